#pragma once
// History backup on the dev service: the encrypted entries of each account, as uploaded.
//
// "history_backup_upload" {"entries"} appends the entries (an entry with a message id already
// stored replaces it in place); "history_backup_fetch" {"since"?} answers "history_backup"
// {"entries"} with the account's entries in stored order, only those whose "timestamp" is at
// or after "since" when given (inclusive, so that a second entry of the same millisecond is
// never missed; entries with an unreadable time are always sent). The entries are opaque here:
// the service cannot read a body.
//
// With the control interface: GET /_control/backup?user= lists an account's stored entries,
// POST /_control/backup {"user", "entries"} replaces them (to damage one in a test).
//
// The entries are indexed by message id, so an upload costs what it carries, whatever is stored;
// with a state folder they are kept there.

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QObject>

#include <vector>

class QHttpServer;

namespace korvelin::devservice {

class StateFile;
class WebSocketHub;

class HistoryBackupStore : public QObject {
    Q_OBJECT
public:
    // control: where to add the control routes, or null without the control interface.
    HistoryBackupStore(WebSocketHub &hub, StateFile &state, QHttpServer *control, QObject *parent = nullptr);

    [[nodiscard]] QJsonArray entries(const QString &user) const;

private:
    struct Entries {
        std::vector<QJsonObject> list; // in stored order
        QHash<QString, qsizetype> byId; // "msgId" -> place in the list
    };
    // Stores the entry: in place of the one with its message id, else at the end.
    void store(const QString &user, Entries &stored, const QJsonObject &entry);

    StateFile &_state;
    QHash<QString, Entries> _entries;
};

} // namespace korvelin::devservice
