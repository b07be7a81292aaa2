/*
 * Works out each user's status from the statuses of their sessions and tells it to their peers.
 * Session statuses live in memory and are dropped when a session ends, while the choice to share
 * is loaded at the start and written to the state file on a change. Whether a user shares is
 * checked by the callers of tellPeers() and send(), not inside them. Peers come from the message
 * log joined with the conversations opened while the service runs.
 */
#include "presence.h"

#include "log.h"
#include "message_log.h"
#include "state_file.h"
#include "ws_hub.h"

namespace korvelin::devservice {

namespace {
const QString offline = QStringLiteral("offline");
constexpr const char *kArea = "presence_scope";
}

PresenceService::PresenceService(WebSocketHub &hub, MessageLog &log, StateFile &state, QObject *parent)
    : QObject(parent), _hub(hub), _log(log), _state(state)
{
    // A record without a boolean "shared" counts as shared, the same default as for a user without
    // a record.
    for (const StateFile::Record &r : _state.load(kArea))
        _shared.insert(r.key, r.object().value(QStringLiteral("shared")).toBool(true));
    // Only sessions added from here on are watched for their end, so this object must be built
    // before the first one is added.
    connect(&_hub.sessions(), &SessionRegistry::sessionAdded, this, [this](Session *s) {
        connect(s, &Session::ended, this, &PresenceService::onSessionEnded);
    });

    _hub.setAuthenticatedHandler(QStringLiteral("presence"), [this](Session &s, const QJsonObject &f) {
        const auto p = WebSocketHub::payloadOrInvalid(s, f);
        if (!p)
            return;
        const QJsonValue status = p->value(QStringLiteral("status"));
        if (!status.isString() || status.toString().trimmed().isEmpty()) {
            WebSocketHub::sendInvalid(s, f, QStringLiteral("status must be a text"));
            return;
        }
        // Stored before statusOf() is asked, so that this session's new word counts. With a phone
        // "online" and a laptop now saying "away", the peers are told "online".
        _sessionStatus.insert(s.id(), status.toString().trimmed());
        const QString now = statusOf(s.user());
        if (_shared.value(s.user(), true))
            tellPeers(s.user(), now);
        // Looks at this session's own status, not the user's: a laptop going "offline" gets no
        // list of peers even while the phone stays online.
        if (status.toString().trimmed() == offline)
            return;
        for (const QString &peer : peersOf(s.user())) {
            const QString theirs = statusOf(peer);
            // Only the peer's choice matters here; a user who does not share still learns the
            // peers' statuses.
            if (_shared.value(peer, true) && theirs != offline)
                WebSocketHub::sendFrame(s, QStringLiteral("presence"),
                                        {{QStringLiteral("username"), _hub.accounts().addressOf(peer)},
                                         {QStringLiteral("status"), theirs}});
        }
    });

    _hub.setAuthenticatedHandler(QStringLiteral("presence_scope"), [this](Session &s, const QJsonObject &f) {
        const auto p = WebSocketHub::payloadOrInvalid(s, f);
        if (!p)
            return;
        const QJsonValue shared = p->value(QStringLiteral("shared"));
        if (!shared.isUndefined() && !shared.isNull() && !shared.isBool()) {
            WebSocketHub::sendInvalid(s, f, QStringLiteral("shared must be a boolean"));
            return;
        }
        const bool before = _shared.value(s.user(), true);
        // An absent or null "shared" only asks for the current value, and setting the value it
        // already has is no change either: nothing is written and only the asking session is
        // answered.
        const bool changed = shared.isBool() && shared.toBool() != before;
        if (changed) {
            _shared.insert(s.user(), shared.toBool());
            _state.put(kArea, QString(), s.user(), QJsonObject{{QStringLiteral("shared"), shared.toBool()}});
            const QString status = statusOf(s.user());
            // tellPeers() does not look at _shared, which is how "offline" still gets out just
            // after sharing was turned off. A user who is offline anyway has nothing to announce.
            if (status != offline)
                tellPeers(s.user(), shared.toBool() ? status : offline);
        }
        const QJsonObject answer{{QStringLiteral("shared"), _shared.value(s.user(), true)}};
        if (!changed) {
            WebSocketHub::sendFrame(s, QStringLiteral("presence_scope"), answer);
            return;
        }
        for (Session *own : _hub.sessions().ofUser(s.user()))
            WebSocketHub::sendFrame(*own, QStringLiteral("presence_scope"), answer);
    });
}

QString PresenceService::statusOf(const QString &user) const
{
    // "online" wins at once. Among other texts the last one in the registry's order stays: "away"
    // then "busy" gives "busy". A session that has not given a status counts as "offline".
    QString other;
    for (const Session *s : _hub.sessions().ofUser(user)) {
        const QString status = _sessionStatus.value(s->id(), offline);
        if (status == QLatin1String("online"))
            return status;
        if (status != offline)
            other = status;
    }
    return other.isEmpty() ? offline : other;
}

QSet<QString> PresenceService::peersOf(const QString &user) const
{
    return _log.peersOf(user) | _met.value(user);
}

void PresenceService::introduce(const QString &a, const QString &b)
{
    // Peers since one of them opened the conversation: they were told then.
    if (!_met.value(a).contains(b))
        tellEachOther(a, b);
}

void PresenceService::meet(const QString &user, const QString &other)
{
    // Opening the same conversation again stops here, so the two are not told twice; a user is not
    // their own peer by this path.
    if (user == other || peersOf(user).contains(other))
        return;
    _met[user].insert(other);
    _met[other].insert(user);
    tellEachOther(user, other);
}

void PresenceService::tellEachOther(const QString &a, const QString &b)
{
    tellUser(a, b);
    tellUser(b, a);
}

void PresenceService::tellUser(const QString &user, const QString &to)
{
    const QString status = statusOf(user);
    if (_shared.value(user, true) && status != offline)
        send(user, status, to);
}

void PresenceService::tellPeers(const QString &user, const QString &status)
{
    for (const QString &peer : peersOf(user))
        send(user, status, peer);
}

void PresenceService::send(const QString &user, const QString &status, const QString &to)
{
    const QJsonObject payload{{QStringLiteral("username"), _hub.accounts().addressOf(user)},
                              {QStringLiteral("status"), status}};
    for (Session *session : _hub.sessions().ofUser(to))
        WebSocketHub::sendFrame(*session, QStringLiteral("presence"), payload);
}

void PresenceService::onSessionEnded(Session *session)
{
    // Taken out before any return, so no entry outlives its session. An empty result means that it
    // gave no status, since the handler refuses blank ones.
    const QString was = _sessionStatus.take(session->id());
    if (!session->isAuthenticated() || was.isEmpty() || was == offline)
        return;
    // The registry forgets a session before this runs, so statusOf() sees the remaining ones.
    const QString user = session->user();
    // While another session still gives a status other than "offline", the peers are sent nothing.
    if (statusOf(user) != offline)
        return;
    qCInfo(lcDev).noquote() << QStringLiteral("last session of ") + user + QStringLiteral(" ended: offline");
    if (_shared.value(user, true))
        tellPeers(user, offline);
}

} // namespace korvelin::devservice
