#include "services/device_identity.h"

#include "services/platform/json_preference_store.h"

#include "crypto/primitives.h"

#include <QSysInfo>

#include <array>
#include <exception>

namespace korvelin {

DeviceIdentity::DeviceIdentity() : DeviceIdentity(JsonPreferenceStore::desktop()) {}

DeviceIdentity::DeviceIdentity(PreferenceStore &store, std::function<QString()> hostName)
    : _store(store), _hostName(hostName ? std::move(hostName) : std::function<QString()>(&QSysInfo::machineHostName))
{
}

QString DeviceIdentity::makeId()
{
    std::array<std::uint8_t, 16> bytes{};
    signal::secureRandom(bytes);
    const QByteArray hex = QByteArray(reinterpret_cast<const char *>(bytes.data()), qsizetype(bytes.size())).toHex();
    return QStringLiteral("windows-") + QString::fromLatin1(hex);
}

QCoro::Task<QString> DeviceIdentity::get()
{
    // Answers are copies: QCoro moves from a member handed to co_return.
    if (_cached) {
        QString cached = *_cached;
        co_return cached;
    }
    QString answer;
    try {
        std::optional<QString> stored = _store.readText(kStoreKey);
        if (stored && !stored->isEmpty()) {
            answer = *stored;
        } else {
            const QString made = makeId();
            _store.write(kStoreKey, made);
            answer = made;
        }
        _cached = answer;
    } catch (const std::exception &) {
        // The store cannot be read or written: an id for this run only (the next run makes
        // another unless the store works by then).
        if (!_cached)
            _cached = makeId();
        answer = *_cached;
    }
    co_return answer;
}

QString DeviceIdentity::name() const
{
    QString host;
    try {
        host = _hostName();
    } catch (const std::exception &) {
        host.clear();
    }
    return host.isEmpty() ? QStringLiteral("windows") : host;
}

void DeviceIdentity::adopt(const QString &serverDeviceId)
{
    if (serverDeviceId.isEmpty() || (_cached && *_cached == serverDeviceId))
        return;
    _cached = serverDeviceId;
    try {
        _store.write(kStoreKey, serverDeviceId);
    } catch (const std::exception &) {
        // The adopted id still serves this run.
    }
}

} // namespace korvelin
