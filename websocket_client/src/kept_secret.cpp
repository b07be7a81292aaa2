#include "kept_secret.h"

#include <cstring>

namespace korvelin {

namespace {
// A plain memset may be dropped by the optimiser when the buffer dies right after.
void secureZero(void *data, std::size_t size)
{
    volatile auto *p = static_cast<volatile unsigned char *>(data);
    while (size-- > 0)
        *p++ = 0;
}
} // namespace

void wipe(QString &text)
{
    if (!text.isEmpty()) {
        QChar *data = text.data(); // detaches a shared buffer; an unshared one is wiped in place
        secureZero(data, static_cast<std::size_t>(text.size()) * sizeof(QChar));
    }
    text.clear();
}

void wipe(std::string &text)
{
    if (!text.empty())
        secureZero(text.data(), text.size());
    text.clear();
}

void KeptSecret::assign(const QString &value)
{
    clear();
    _value = QString(value.constData(), value.size());
}

void KeptSecret::clear()
{
    if (_value) {
        wipe(*_value);
        _value.reset();
    }
}

QString KeptSecret::copy() const
{
    return _value ? QString(_value->constData(), _value->size()) : QString();
}

} // namespace korvelin
