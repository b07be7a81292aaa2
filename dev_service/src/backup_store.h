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

#include <QHash>
#include <QJsonArray>
#include <QObject>

class QHttpServer;

namespace korvelin::devservice {

class WebSocketHub;

class HistoryBackupStore : public QObject {
    Q_OBJECT
public:
    // control: where to add the control routes, or null without the control interface.
    HistoryBackupStore(WebSocketHub &hub, QHttpServer *control, QObject *parent = nullptr);

    [[nodiscard]] QJsonArray entries(const QString &user) const { return _entries.value(user); }

private:
    QHash<QString, QJsonArray> _entries;
};

} // namespace korvelin::devservice
