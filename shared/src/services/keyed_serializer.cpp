#include "services/keyed_serializer.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace korvelin {

void KeyedSerializer::State::release(const QString &key)
{
    auto it = waiting.find(key);
    if (it == waiting.end() || it->second.empty()) {
        if (it != waiting.end())
            waiting.erase(it);
        busy.erase(key);
        return;
    }
    // The key stays busy and passes straight to the next waiter.
    const std::coroutine_handle<> next = it->second.front();
    it->second.pop_front();
    if (it->second.empty())
        waiting.erase(it);
    QMetaObject::invokeMethod(QCoreApplication::instance(), [next] { next.resume(); }, Qt::QueuedConnection);
}

} // namespace korvelin
