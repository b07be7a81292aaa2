#include "drafts_store.h"

#include "ws_hub.h"

#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponse>
#include <QJsonArray>

namespace korvelin::devservice {

DraftsStore::DraftsStore(WebSocketHub &hub, QHttpServer *control, QObject *parent) : QObject(parent)
{
    hub.setAuthenticatedHandler(QStringLiteral("draft_put"), [this, &hub](Session &s, const QJsonObject &f) {
        const QJsonObject p = f.value(QStringLiteral("payload")).toObject();
        const QJsonValue peer = p.value(QStringLiteral("peer"));
        const QJsonValue blob = p.value(QStringLiteral("blob"));
        const QJsonValue updatedAt = p.value(QStringLiteral("updatedAt"));
        if (!peer.isString() || peer.toString().isEmpty() || !blob.isString() || !updatedAt.isString()) {
            WebSocketHub::sendError(s, QStringLiteral("Invalid draft"));
            return;
        }
        const QJsonObject item{{QStringLiteral("peer"), peer}, {QStringLiteral("blob"), blob},
                               {QStringLiteral("updatedAt"), updatedAt}};
        QList<QJsonObject> &list = _drafts[s.user()];
        bool replaced = false;
        for (QJsonObject &held : list) {
            if (held.value(QStringLiteral("peer")) == peer) {
                held = item;
                replaced = true;
                break;
            }
        }
        if (!replaced)
            list.append(item);
        for (Session *other : hub.sessions().ofUser(s.user())) {
            if (other != &s)
                WebSocketHub::sendFrame(*other, QStringLiteral("draft_put"), item);
        }
    });

    hub.setAuthenticatedHandler(QStringLiteral("drafts"), [this](Session &s, const QJsonObject &) {
        QJsonArray out;
        for (const QJsonObject &item : _drafts.value(s.user()))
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
                       for (const QJsonObject &item : _drafts.value(user))
                           out.append(item);
                       return QHttpServerResponse(QJsonObject{{QStringLiteral("drafts"), out}});
                   });
}

} // namespace korvelin::devservice
