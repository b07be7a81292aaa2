#pragma once
// Fire-and-forget coroutines.
//
// A task that nobody awaits is started on purpose through startDetached(): it runs to its end
// on the event loop, and no exception ever leaves it into the event loop. Callers that owe a
// log line for a failure catch inside their own coroutine; this is only the last guard.

#include <QCoro/QCoroTask>
#include <QLoggingCategory>

#include <exception>
#include <utility>

namespace korvelin {

Q_DECLARE_LOGGING_CATEGORY(lcAsync)

namespace detail {
template <typename T>
QCoro::Task<> runDetached(QCoro::Task<T> task)
{
    try {
        co_await std::move(task);
    } catch (const std::exception &e) {
        qCWarning(lcAsync) << "Detached task failed:" << e.what();
    } catch (...) {
        qCWarning(lcAsync) << "Detached task failed";
    }
}
} // namespace detail

template <typename T>
void startDetached(QCoro::Task<T> task)
{
    // QCoro tasks start eagerly and keep their frame alive until they end, also when the
    // returned handle is dropped here.
    [[maybe_unused]] auto handle = detail::runDetached(std::move(task));
}

} // namespace korvelin
