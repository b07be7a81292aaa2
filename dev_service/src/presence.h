#pragma once
// Presence, shared with the users who share a conversation with the user (anyone who exchanged
// a message with them):
//
//   "presence" {status}     the user's status ("online", "offline", any other text kept as
//                           given) goes to every session of those peers as "presence"
//                           {username: user@domain, status}. When it is not "offline", the
//                           sending session also gets one "presence" per peer whose presence
//                           is shared and not "offline", so a device that comes online learns
//                           who is there.
//   "presence_scope" {shared?}
//                           with "shared" sets whether the user's presence is shared (when it
//                           turns off, the peers hear "offline"; when it turns on, the current
//                           status); answers "presence_scope" {shared}, to every session of the
//                           user when the value changed, else to the asking session.
//
// When a user's last session ends while their status is not "offline", the peers hear
// "offline". Presence is shared until a user says otherwise.

#include <QHash>
#include <QObject>
#include <QString>

namespace korvelin::devservice {

class MessageLog;
class Session;
class WebSocketHub;

class PresenceService : public QObject {
    Q_OBJECT
public:
    PresenceService(WebSocketHub &hub, MessageLog &log, QObject *parent = nullptr);

private:
    struct State {
        QString status = QStringLiteral("offline");
        bool shared = true;
    };
    void tellPeers(const QString &user, const QString &status);
    void onSessionEnded(Session *session);

    WebSocketHub &_hub;
    MessageLog &_log;
    QHash<QString, State> _states;
};

} // namespace korvelin::devservice
