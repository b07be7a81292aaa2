#include "presence.h"

#include "log.h"
#include "message_log.h"
#include "ws_hub.h"

namespace korvelin::devservice {

namespace {
const QString offline = QStringLiteral("offline");
}

PresenceService::PresenceService(WebSocketHub &hub, MessageLog &log, QObject *parent)
    : QObject(parent), _hub(hub), _log(log)
{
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
        State &state = _states[s.user()];
        state.status = status.toString().trimmed();
        if (state.shared)
            tellPeers(s.user(), state.status);
        if (state.status == offline)
            return;
        for (const QString &peer : _log.peersOf(s.user())) {
            const State other = _states.value(peer);
            if (other.shared && other.status != offline && !_hub.sessions().ofUser(peer).isEmpty())
                WebSocketHub::sendFrame(s, QStringLiteral("presence"),
                                        {{QStringLiteral("username"), _hub.accounts().addressOf(peer)},
                                         {QStringLiteral("status"), other.status}});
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
        State &state = _states[s.user()];
        const bool changed = shared.isBool() && shared.toBool() != state.shared;
        if (changed) {
            state.shared = shared.toBool();
            if (state.status != offline)
                tellPeers(s.user(), state.shared ? state.status : offline);
        }
        const QJsonObject answer{{QStringLiteral("shared"), state.shared}};
        if (!changed) {
            WebSocketHub::sendFrame(s, QStringLiteral("presence_scope"), answer);
            return;
        }
        for (Session *own : _hub.sessions().ofUser(s.user()))
            WebSocketHub::sendFrame(*own, QStringLiteral("presence_scope"), answer);
    });
}

void PresenceService::tellPeers(const QString &user, const QString &status)
{
    const QJsonObject payload{{QStringLiteral("username"), _hub.accounts().addressOf(user)},
                              {QStringLiteral("status"), status}};
    for (const QString &peer : _log.peersOf(user)) {
        for (Session *to : _hub.sessions().ofUser(peer))
            WebSocketHub::sendFrame(*to, QStringLiteral("presence"), payload);
    }
}

void PresenceService::onSessionEnded(Session *session)
{
    if (!session->isAuthenticated())
        return;
    const QString user = session->user();
    // The registry forgets a session before this runs, so the user's remaining ones are listed.
    bool others = false;
    for (Session *s : _hub.sessions().ofUser(user))
        others = others || s != session;
    const auto it = _states.find(user);
    if (others || it == _states.end() || it->status == offline)
        return;
    it->status = offline;
    qCInfo(lcDev).noquote() << QStringLiteral("last session of ") + user + QStringLiteral(" ended: offline");
    if (it->shared)
        tellPeers(user, offline);
}

} // namespace korvelin::devservice
