#pragma once
// Drafts on the dev service: the latest "draft_put" of each account per partner.
//
// "draft_put" {"peer", "blob", "updatedAt"} keeps the blob (an empty blob is kept too, as the
// deletion that other devices must learn) and pushes "draft_put" {"peer", "blob", "updatedAt"}
// to the account's other sessions; "drafts" answers "drafts" {"drafts": [...]}. Blobs are
// opaque here.
//
// With the control interface: GET /_control/drafts?user= lists an account's stored drafts.

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>

class QHttpServer;

namespace korvelin::devservice {

class WebSocketHub;

class DraftsStore : public QObject {
    Q_OBJECT
public:
    DraftsStore(WebSocketHub &hub, QHttpServer *control, QObject *parent = nullptr);

private:
    // Per user: the items in order of first put, each {"peer", "blob", "updatedAt"}.
    QHash<QString, QList<QJsonObject>> _drafts;
};

} // namespace korvelin::devservice
