#pragma once
// New devices: when an account signs in with a device id that the service has not seen for it,
// the account's other signed-in sessions get "peer_device_added" {contactJid: user@domain,
// deviceName?, platform?} (the two only when the new device named them), so the user learns of
// every device that reads their messages. A known device signing in again says nothing. With a
// state folder the known devices are kept there.

#include <QHash>
#include <QObject>
#include <QSet>

namespace korvelin::devservice {

class StateFile;
class WebSocketHub;

class DeviceNotices : public QObject {
    Q_OBJECT
public:
    DeviceNotices(WebSocketHub &hub, StateFile &state, QObject *parent = nullptr);

private:
    QHash<QString, QSet<QString>> _known; // user -> device ids
};

} // namespace korvelin::devservice
