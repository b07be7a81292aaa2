#include "drafts_store.h"

#include "log.h"
#include "state_file.h"
#include "ws_hub.h"

#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponse>
#include <QJsonArray>

#include <algorithm>

namespace korvelin::devservice {

namespace {
constexpr const char *kArea = "draft";
QString peerOf(const QJsonObject &item) { return item.value(QStringLiteral("peer")).toString(); }
} // namespace

bool DraftsStore::keep(const QString &user, const QJsonObject &item)
{
    Drafts &held = _drafts[user];
    const QString peer = peerOf(item);
    if (const auto it = held.byPeer.constFind(peer); it != held.byPeer.constEnd()) {
        held.items[*it] = item;
        _state.put(kArea, user, peer, item);
        return true;
    }
    if (held.items.size() >= maxDrafts) {
        const auto deletion = std::find_if(held.items.cbegin(), held.items.cend(), [](const QJsonObject &d) {
            return d.value(QStringLiteral("blob")).toString().isEmpty();
        });
        if (deletion == held.items.cend())
            return false;
        _state.remove(kArea, user, peerOf(*deletion));
        held.items.erase(deletion);
        held.byPeer.clear();
        for (qsizetype i = 0; i < held.items.size(); ++i)
            held.byPeer.insert(peerOf(held.items.at(i)), i);
    }
    held.byPeer.insert(peer, held.items.size());
    held.items.append(item);
    _state.put(kArea, user, peer, item);
    return true;
}

DraftsStore::DraftsStore(WebSocketHub &hub, StateFile &state, QHttpServer *control, QObject *parent)
    : QObject(parent), _state(state)
{
    for (const StateFile::Record &r : _state.load(kArea)) {
        Drafts &held = _drafts[r.owner];
        held.byPeer.insert(r.key, held.items.size());
        held.items.append(r.object());
    }

    hub.setAuthenticatedHandler(QStringLiteral("draft_put"), [this, &hub](Session &s, const QJsonObject &f) {
        const QJsonObject p = f.value(QStringLiteral("payload")).toObject();
        const QJsonValue peer = p.value(QStringLiteral("peer"));
        const QJsonValue blob = p.value(QStringLiteral("blob"));
        const QJsonValue updatedAt = p.value(QStringLiteral("updatedAt"));
        if (!peer.isString() || peer.toString().isEmpty() || !blob.isString() || !updatedAt.isString()) {
            WebSocketHub::sendError(s, QStringLiteral("Invalid draft"));
            return;
        }
        if (blob.toString().size() > maxBlobChars || peer.toString().size() > maxNameChars ||
            updatedAt.toString().size() > maxNameChars) {
            WebSocketHub::sendError(s, QStringLiteral("Draft too large"));
            return;
        }
        const QJsonObject item{{QStringLiteral("peer"), peer}, {QStringLiteral("blob"), blob},
                               {QStringLiteral("updatedAt"), updatedAt}};
        if (!keep(s.user(), item)) {
            qCInfo(lcDev).noquote() << QStringLiteral("draft of ") + s.user() +
                                           QStringLiteral(" refused: too many drafts");
            WebSocketHub::sendError(s, QStringLiteral("Too many drafts"));
            return;
        }
        for (Session *other : hub.sessions().ofUser(s.user())) {
            if (other != &s)
                WebSocketHub::sendFrame(*other, QStringLiteral("draft_put"), item);
        }
    });

    hub.setAuthenticatedHandler(QStringLiteral("drafts"), [this](Session &s, const QJsonObject &) {
        QJsonArray out;
        for (const QJsonObject &item : _drafts.value(s.user()).items)
            out.append(item);
        WebSocketHub::sendFrame(s, QStringLiteral("drafts"), {{QStringLiteral("drafts"), out}});
    });

    if (!control)
        return;
    control->route(QStringLiteral("/_control/drafts"), QHttpServerRequest::Method::Get,
                   [this](const QHttpServerRequest &request) {
                       if (!request.remoteAddress().isLoopback())
                           return QHttpServerResponse(
                               QJsonObject{{QStringLiteral("error"), QStringLiteral("control is loopback only")}},
                               QHttpServerResponse::StatusCode::Forbidden);
                       const QString user = request.query().queryItemValue(QStringLiteral("user")).toLower();
                       QJsonArray out;
                       for (const QJsonObject &item : _drafts.value(user).items)
                           out.append(item);
                       return QHttpServerResponse(QJsonObject{{QStringLiteral("drafts"), out}});
                   });
}

} // namespace korvelin::devservice
