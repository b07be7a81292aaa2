/*
 * Keeps each user's history backup in memory, in arrival order, and writes every stored entry to
 * the state file as well. The constructor reloads the saved records, then registers the WebSocket
 * frames for upload and fetch and, given a control server, two HTTP routes that read or replace
 * one user's backup. Uploads and replacements both go through store(), which keeps the list, its
 * id index and the state file in step.
 */
#include "backup_store.h"

#include "log.h"
#include "state_file.h"
#include "ws_hub.h"

#include <QDateTime>
#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponse>
#include <QJsonDocument>
#include <QUuid>

namespace korvelin::devservice {

namespace {
// A missing or non-object payload becomes an empty object, so handlers only need to check the
// fields they read.
QJsonObject payloadOf(const QJsonObject &frame) { return frame.value(QStringLiteral("payload")).toObject(); }

// A missing, non-string or malformed value gives an invalid QDateTime, which callers must test
// for.
QDateTime timeOf(const QJsonValue &value)
{
    return QDateTime::fromString(value.toString(), Qt::ISODateWithMs);
}

QHttpServerResponse forbidden()
{
    return QHttpServerResponse(QJsonObject{{QStringLiteral("error"), QStringLiteral("control is loopback only")}},
                               QHttpServerResponse::StatusCode::Forbidden);
}
} // namespace

namespace {
constexpr const char *kArea = "backup";
// The record's key: the message id, or for an entry without one a key of its own.
QString recordKey(const QString &id)
{
    // The prefixes keep the two kinds of key apart: a message id of "n:1" is kept as "id:n:1". The
    // random UUID gives each entry without an id a record of its own.
    return id.isEmpty() ? QStringLiteral("n:") + QUuid::createUuid().toString(QUuid::WithoutBraces)
                        : QStringLiteral("id:") + id;
}
QString idOf(const QJsonObject &entry) { return entry.value(QStringLiteral("msgId")).toString(); }
} // namespace

QJsonArray HistoryBackupStore::entries(const QString &user) const
{
    QJsonArray out;
    for (const QJsonObject &entry : _entries.value(user).list)
        out.append(entry);
    return out;
}

// Replaces the entry with the same message id in place, or appends a new one. byId holds positions
// in the list, which stay right because entries are never removed singly: after A, B and a second
// A, the list still has two entries, with the newer A at position 0.
void HistoryBackupStore::store(const QString &user, Entries &stored, const QJsonObject &entry)
{
    const QString id = idOf(entry);
    const auto it = id.isEmpty() ? stored.byId.constEnd() : stored.byId.constFind(id);
    if (it != stored.byId.constEnd()) {
        stored.list[std::size_t(*it)] = entry;
    } else {
        // The size is read before the append, when it equals the position the new entry will get.
        if (!id.isEmpty())
            stored.byId.insert(id, qsizetype(stored.list.size()));
        stored.list.push_back(entry);
    }
    _state.put(kArea, user, recordKey(id), entry);
}

// The handlers and routes capture this, so the store must live for as long as the hub or the
// control server can call them.
HistoryBackupStore::HistoryBackupStore(WebSocketHub &hub, StateFile &state, QHttpServer *control, QObject *parent)
    : QObject(parent), _state(state)
{
    // Fills the list and index directly instead of calling store(), which would write every record
    // back and give entries without an id a second record under a new key.
    for (const StateFile::Record &r : _state.load(kArea)) {
        Entries &stored = _entries[r.owner];
        const QJsonObject entry = r.object();
        if (const QString id = idOf(entry); !id.isEmpty())
            stored.byId.insert(id, qsizetype(stored.list.size()));
        stored.list.push_back(entry);
    }

    hub.setAuthenticatedHandler(QStringLiteral("history_backup_upload"), [this](Session &s, const QJsonObject &f) {
        const QJsonValue list = payloadOf(f).value(QStringLiteral("entries"));
        if (!list.isArray()) {
            WebSocketHub::sendError(s, QStringLiteral("Invalid entries"));
            return;
        }
        Entries &stored = _entries[s.user()];
        int added = 0;
        for (const QJsonValue &v : list.toArray()) {
            if (!v.isObject())
                continue;
            store(s.user(), stored, v.toObject());
            // Counts accepted entries, including those that replaced an earlier one, so the logged
            // number can exceed the growth of the list.
            ++added;
        }
        qCInfo(lcDev).noquote() << QStringLiteral("history backup: ") + QString::number(added) +
                                       QStringLiteral(" entries from ") + s.user();
    });

    hub.setAuthenticatedHandler(QStringLiteral("history_backup_fetch"), [this](Session &s, const QJsonObject &f) {
        const QJsonValue sinceValue = payloadOf(f).value(QStringLiteral("since"));
        QDateTime since;
        // An absent or null "since" asks for the whole backup. Anything else has to parse, or the
        // client gets an error instead of a full history it did not ask for.
        if (!sinceValue.isUndefined() && !sinceValue.isNull()) {
            since = timeOf(sinceValue);
            if (!since.isValid()) {
                WebSocketHub::sendError(s, QStringLiteral("Invalid since"));
                return;
            }
        }
        QJsonArray out;
        for (const QJsonObject &entry : _entries.value(s.user()).list) {
            const QDateTime at = timeOf(entry.value(QStringLiteral("timestamp")));
            // The bound is inclusive, and an entry without a readable timestamp is always sent.
            // With since at 10:00, an entry from 09:59 is left out, while one from 10:00 and one
            // with no time are kept.
            if (!since.isValid() || !at.isValid() || at >= since)
                out.append(entry);
        }
        WebSocketHub::sendFrame(s, QStringLiteral("history_backup"), {{QStringLiteral("entries"), out}});
    });

    if (!control)
        return;
    control->route(QStringLiteral("/_control/backup"), QHttpServerRequest::Method::Get,
                   [this](const QHttpServerRequest &request) {
                       if (!request.remoteAddress().isLoopback())
                           return forbidden();
                       // Lower-cased to match the form in which AccountStore keeps user names.
                       const QString user = request.query().queryItemValue(QStringLiteral("user")).toLower();
                       return QHttpServerResponse(QJsonObject{{QStringLiteral("entries"), entries(user)}});
                   });
    control->route(QStringLiteral("/_control/backup"), QHttpServerRequest::Method::Post,
                   [this](const QHttpServerRequest &request) {
                       if (!request.remoteAddress().isLoopback())
                           return forbidden();
                       const QJsonObject body = QJsonDocument::fromJson(request.body()).object();
                       const QString user = body.value(QStringLiteral("user")).toString().toLower();
                       // Checked before anything is removed, so a bad request leaves the old
                       // backup alone. A body that is not JSON parses to an empty object and ends
                       // here too, while an empty array is accepted and clears the backup.
                       if (user.isEmpty() || !body.value(QStringLiteral("entries")).isArray())
                           return QHttpServerResponse(
                               QJsonObject{{QStringLiteral("error"), QStringLiteral("user and entries required")}},
                               QHttpServerResponse::StatusCode::BadRequest);
                       // In place of everything the account held.
                       StateFile::Transaction transaction(_state);
                       // Must come before the store() calls, whose new records it would otherwise
                       // delete. The transaction object lives until the handler returns, so the
                       // removal and all the writes fall within it.
                       _state.removeAll(kArea, user);
                       Entries &stored = _entries[user];
                       // List and index are reset together, since a leftover position in byId
                       // would make store() write outside the emptied list.
                       stored = Entries{};
                       for (const QJsonValue &v : body.value(QStringLiteral("entries")).toArray())
                           store(user, stored, v.toObject());
                       // The size is taken after duplicates have merged: three entries of which
                       // two share a msgId report 2.
                       return QHttpServerResponse(
                           QJsonObject{{QStringLiteral("stored"), static_cast<int>(stored.list.size())}});
                   });
}

} // namespace korvelin::devservice
