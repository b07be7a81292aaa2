#pragma once
// Drafts on the dev service: the latest "draft_put" of each account per partner.
//
// "draft_put" {"peer", "blob", "updatedAt"} keeps the blob (an empty blob is kept too, as the
// deletion that other devices must learn) and pushes "draft_put" {"peer", "blob", "updatedAt"}
// to the account's other sessions; "drafts" answers "drafts" {"drafts": [...]}. Blobs are
// opaque here.
//
// Bounds: a blob of more than `maxBlobChars`, a peer or time text of more than `maxNameChars`
// is refused with "error" {"message": "Draft too large"}; an account holds at most `maxDrafts`
// drafts (so that its "drafts" answer stays far below a client's frame bound). A draft for one
// more peer takes the place of the account's oldest deletion (an empty blob, kept only to tell
// other devices), and without one is refused with "error" {"message": "Too many drafts"}. The
// drafts are indexed by peer; with a state folder they are kept there.
//
// With the control interface: GET /_control/drafts?user= lists an account's stored drafts.

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>

class QHttpServer;

namespace korvelin::devservice {

class StateFile;
class WebSocketHub;

class DraftsStore : public QObject {
    Q_OBJECT
public:
    DraftsStore(WebSocketHub &hub, StateFile &state, QHttpServer *control, QObject *parent = nullptr);

    static constexpr qsizetype maxBlobChars = 256 * 1024;
    static constexpr qsizetype maxNameChars = 256;
    static constexpr qsizetype maxDrafts = 100;

private:
    struct Drafts {
        QList<QJsonObject> items;         // in order of first put, each {"peer", "blob", "updatedAt"}
        QHash<QString, qsizetype> byPeer; // peer -> place in the list
    };
    // Keeps the item as the user's draft for its peer; false when the user holds too many.
    bool keep(const QString &user, const QJsonObject &item);

    StateFile &_state;
    QHash<QString, Drafts> _drafts;
};

} // namespace korvelin::devservice
