#pragma once
// The installation's device id and name, sent with "auth" by the bridge at every sign-in.
//
// The id lives in the preference store under "korvelin_device_id": made once ("windows-" and 32
// lower-case hex digits from the secure random source), replaced when the service assigns one
// (adopt()). get() never fails: without a working store it answers an id kept for this run
// only. The name is the computer's host name, "windows" when that is empty.
//
// The application makes one for the whole run and hands it to the bridge; the cached id lives
// as long as the object. The store is not owned and outlives it. GUI thread only.

#include "services/websocket_bridge_service.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <optional>

namespace korvelin {

class PreferenceStore;

class DeviceIdentity final : public BridgeDeviceIdentity {
public:
    static inline const QString kStoreKey = QStringLiteral("korvelin_device_id");

    // On the desktop's preference file and this computer's host name.
    DeviceIdentity();
    explicit DeviceIdentity(PreferenceStore &store, std::function<QString()> hostName = {});

    // The device id (never empty).
    QCoro::Task<QString> get();
    [[nodiscard]] QString name() const override;
    // An empty id changes nothing; another id is used at once and then stored (a failed write is
    // ignored: the id still serves this run).
    void adopt(const QString &serverDeviceId) override;

    // BridgeDeviceIdentity
    QCoro::Task<QString> id() override { return get(); }

    // "windows-" and 32 lower-case hexadecimal digits.
    [[nodiscard]] static QString makeId();

private:
    PreferenceStore &_store;
    std::function<QString()> _hostName;
    std::optional<QString> _cached;
};

} // namespace korvelin
