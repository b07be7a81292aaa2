/*
 * Keeps preferences in a hash and can fail on demand: all three operations pass checkAvailable()
 * first, and write() also checks its budget before it touches the hash.
 */
#include "services/platform/memory_preference_store.h"

namespace korvelin {

void MemoryPreferenceStore::checkAvailable() const
{
    if (_unavailable)
        throw PlatformError(QStringLiteral("preference store unavailable"));
}

std::optional<PreferenceValue> MemoryPreferenceStore::read(const QString &key)
{
    checkAvailable();
    const auto it = _values.constFind(key);
    if (it == _values.constEnd())
        return std::nullopt;
    return *it;
}

void MemoryPreferenceStore::write(const QString &key, const PreferenceValue &value)
{
    checkAvailable();
    // After failWritesAfter(2) two writes count down to 0 and the third throws before the insert,
    // leaving the old value.
    if (_writesLeft == 0)
        throw PlatformError(QStringLiteral("preference write failed"));
    if (_writesLeft > 0)
        --_writesLeft;
    _values.insert(key, value);
    ++_writeCount;
}

void MemoryPreferenceStore::remove(const QString &key)
{
    checkAvailable();
    _values.remove(key);
}

} // namespace korvelin
