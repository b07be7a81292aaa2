#include "device_notices.h"

#include "log.h"
#include "state_file.h"
#include "ws_hub.h"

namespace korvelin::devservice {

DeviceNotices::DeviceNotices(WebSocketHub &hub, StateFile &state, QObject *parent) : QObject(parent)
{
    for (const StateFile::Record &r : state.load("device"))
        _known[r.owner].insert(r.key);
    connect(&hub, &WebSocketHub::sessionAuthenticated, this, [this, &hub, &state](Session *session) {
        QSet<QString> &known = _known[session->user()];
        if (known.contains(session->deviceId()))
            return;
        known.insert(session->deviceId());
        state.put("device", session->user(), session->deviceId(), QByteArray());
        QJsonObject notice{{QStringLiteral("contactJid"), hub.accounts().addressOf(session->user())}};
        if (!session->deviceName().isEmpty())
            notice.insert(QStringLiteral("deviceName"), session->deviceName());
        if (!session->platform().isEmpty())
            notice.insert(QStringLiteral("platform"), session->platform());
        int told = 0;
        for (Session *other : hub.sessions().ofUser(session->user())) {
            if (other == session)
                continue;
            WebSocketHub::sendFrame(*other, QStringLiteral("peer_device_added"), notice);
            ++told;
        }
        qCInfo(lcDev).noquote() << QStringLiteral("new device for ") + session->user() + QStringLiteral(", ") +
                                       QString::number(told) + QStringLiteral(" sessions told");
    });
}

} // namespace korvelin::devservice
