#pragma once
// New devices: when an account signs in with a device id that the service has not seen for it,
// the account's other signed-in sessions get "peer_device_added" {contactJid: user@domain,
// deviceName?, platform?} (the two only when the new device named them), so the user learns of
// every device that reads their messages. A known device signing in again says nothing. The
// newest `maxDevicesPerUser` ids of an account are kept (the hub bounds each id's length), with a
// state folder there too; a device forgotten that signs in again is announced again.

#include <QHash>
#include <QObject>
#include <QStringList>

namespace korvelin::devservice {

class StateFile;
class WebSocketHub;

class DeviceNotices : public QObject {
    Q_OBJECT
public:
    DeviceNotices(WebSocketHub &hub, StateFile &state, QObject *parent = nullptr);

    static constexpr qsizetype maxDevicesPerUser = 100;

private:
    // Adds the id as the user's newest; the oldest beyond the bound are forgotten (there too).
    void remember(const QString &user, const QString &deviceId, StateFile &state);

    QHash<QString, QStringList> _known; // user -> device ids, the oldest first
};

} // namespace korvelin::devservice
