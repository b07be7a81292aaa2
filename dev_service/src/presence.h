#pragma once
// Presence, shared with the users who share a conversation with the user (anyone who exchanged
// a message with them):
//
//   "presence" {status}     sets the status of the sending session ("online", "offline", any
//                           other text kept as given). The user's status is that of their
//                           sessions: "offline" only when every session is (or says so), else
//                           "online" when one says so, else the other text one gave. It goes to
//                           every session of those peers as "presence" {username: user@domain,
//                           status}. When it is not "offline", the sending session also gets
//                           one "presence" per peer whose presence is shared and not "offline",
//                           so a device that comes online learns who is there. One device
//                           signing out thus leaves the user online while another is.
//   "presence_scope" {shared?}
//                           with "shared" sets whether the user's presence is shared (when it
//                           turns off, the peers hear "offline"; when it turns on, the current
//                           status); answers "presence_scope" {shared}, to every session of the
//                           user when the value changed, else to the asking session.
//
// When a user's last session that was not "offline" ends, the peers hear "offline". Two users
// who start a conversation (its first message, or one of them opening it: "history" naming the
// other) become peers and learn each other's shared, not "offline" status at once, as if each
// had just come online for the other; a conversation opened before its first message makes
// peers for as long as the service runs. Presence is shared until a user says otherwise; with a
// state folder what the user said is kept there.

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>

namespace korvelin::devservice {

class MessageLog;
class Session;
class StateFile;
class WebSocketHub;

class PresenceService : public QObject {
    Q_OBJECT
public:
    PresenceService(WebSocketHub &hub, MessageLog &log, StateFile &state, QObject *parent = nullptr);

    // The users just became peers: each one's sessions hear the other's status.
    void introduce(const QString &a, const QString &b);
    // The user opened the conversation with `other`: unless they are peers already, they become
    // peers and are introduced.
    void meet(const QString &user, const QString &other);

private:
    // Who shares a conversation with the user: in the message log, or opened before it has one.
    [[nodiscard]] QSet<QString> peersOf(const QString &user) const;
    // The user's status from their sessions' statuses.
    [[nodiscard]] QString statusOf(const QString &user) const;
    void tellPeers(const QString &user, const QString &status);
    void tellEachOther(const QString &a, const QString &b);
    // The user's shared, not "offline" status goes to every session of `to`.
    void tellUser(const QString &user, const QString &to);
    // "presence" {username: user@domain, status} to every session of `to`.
    void send(const QString &user, const QString &status, const QString &to);
    void onSessionEnded(Session *session);

    WebSocketHub &_hub;
    MessageLog &_log;
    StateFile &_state;
    QHash<quint64, QString> _sessionStatus; // by session id; absent means "offline"
    QHash<QString, bool> _shared;           // by user; absent means shared
    QHash<QString, QSet<QString>> _met;     // peers by an opened conversation, both ways
};

} // namespace korvelin::devservice
