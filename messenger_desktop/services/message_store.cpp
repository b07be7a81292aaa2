/*
 * Copies what an operation needs into a closure as UTF-8 strings and whole milliseconds, hands it
 * to Database::run() and co_awaits the result. The operations get their database from _openDb(),
 * which makes one for the current account key when first needed and hands out that same one until
 * setAccount() lets go of it. A message on its way in passes two gates, the conversation's
 * tombstone (by time) and the message's own (by id), and the insert then leaves a row already held
 * as it is. A message is split between plain columns and a JSON remainder, so extrasOf() and
 * readMessage() have to be changed together.
 */
#include "services/message_store.h"

#include "services/database.h"

#include "model/json_qt.h"
#include "util/json.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

#include <algorithm>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace korvelin {

namespace {

// Version 1 is the layout the files have always had; every statement keeps an existing file's
// data, so a file written before the schema was versioned is adopted as it is. Version 2 adds
// what a bubble showed beyond its body (a row of an older file has none and reads back as it
// always did) and the tombstones of single messages.
const std::vector<std::string> &migrations()
{
    // One entry for each schema version, in order. Files in use may already have run a step, so a
    // change to the schema goes into a new entry at the end, with currentLayout() brought into
    // line. The CREATE statements tolerate a table that is already there, but ADD COLUMN fails
    // when the column exists, so the second step must run once only on a file.
    static const std::vector<std::string> steps = {
    "CREATE TABLE IF NOT EXISTS messages ("
    " conversation_jid TEXT NOT NULL, id TEXT NOT NULL, from_jid TEXT, to_jid TEXT, body TEXT,"
    " timestamp INTEGER, direction TEXT, PRIMARY KEY (conversation_jid, id));"
    "CREATE INDEX IF NOT EXISTS idx_messages_conv ON messages(conversation_jid, timestamp);"
    "CREATE TABLE IF NOT EXISTS outbox ("
    " client_id TEXT PRIMARY KEY, to_jid TEXT NOT NULL, body TEXT NOT NULL, created_at INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS deleted_conversations ("
    " conversation_jid TEXT PRIMARY KEY, deleted_at INTEGER NOT NULL);",
    "ALTER TABLE messages ADD COLUMN extras TEXT;"
    "CREATE TABLE IF NOT EXISTS deleted_messages ("
    " conversation_jid TEXT NOT NULL, id TEXT NOT NULL, deleted_at INTEGER NOT NULL,"
    " PRIMARY KEY (conversation_jid, id));",
    };
    return steps;
}

// What every table of the current version holds, as the statements read it: a file whose version
// says it is current while one of these does not prepare (a column or table missing) does not
// fit, and nor does one that a step cannot bring to the current version.
const std::vector<std::string> &currentLayout()
{
    static const std::vector<std::string> fits = {
        "SELECT conversation_jid, id, from_jid, to_jid, body, timestamp, direction, extras FROM messages",
        "SELECT client_id, to_jid, body, created_at FROM outbox",
        "SELECT conversation_jid, deleted_at FROM deleted_conversations",
        "SELECT conversation_jid, id, deleted_at FROM deleted_messages",
    };
    return fits;
}

// What a message holds beyond the columns of its row (type, status, reply reference, thread,
// subject, metadata), as compact JSON: the message's own JSON form without those columns.
std::string extrasOf(const Message &message)
{
    // The erased values have their own columns, and readMessage() takes them from there. Keeping
    // them here too would store the body twice and leave a stale copy once replaceContent()
    // changes it. The direction is passed beside the message and is not part of this JSON.
    Json extras = message.toJson();
    for (const char *column : {"id", "fromJid", "toJid", "body", "timestamp"})
        extras.erase(column);
    return json::compact(extras);
}

// Milliseconds rounded towards negative infinity.
std::int64_t floorMillis(Timestamp t)
{
    const std::int64_t us = t.micros();
    // Integer division rounds towards zero, which would move times before 1970 forward. For -1500
    // µs the code computes -((1500 + 999) / 1000) = -2, where plain division gives -1; exactly
    // -1000 µs stays -1, and 1999 µs gives 1.
    return us >= 0 ? us / 1000 : -((-us + 999) / 1000);
}

// OR IGNORE makes a second insert of the same conversation and id a silent no-op, so a message
// delivered twice keeps its first row. save() and saveAll() bind the eight values by position: a
// new column has to be added in both.
constexpr const char *kInsertMessage =
    "INSERT OR IGNORE INTO messages (conversation_jid, id, from_jid, to_jid, body, timestamp, direction, extras)"
    " VALUES (?, ?, ?, ?, ?, ?, ?, ?)";
// Matches by id alone, without a time, so a deleted message stays out even if it comes back with a
// later timestamp.
constexpr const char *kMessageTombstone =
    "SELECT 1 FROM deleted_messages WHERE conversation_jid = ? AND id = ? LIMIT 1";

std::string utf8(const QString &text)
{
    return text.toStdString();
}

QString qtext(const std::string &text)
{
    return QString::fromStdString(text);
}

// Moves the legacy file, with its write-ahead log when one is left, to the account's name.
void adoptLegacyFile(const QString &legacy, const QString &target)
{
    // QFile::rename() does not overwrite an existing target; it fails instead, so an account's own
    // file cannot be replaced by the legacy one.
    if (!QFile::rename(legacy, target))
        throw DatabaseError("cannot move " + utf8(legacy) + " to " + utf8(target));
    // The write-ahead log can hold committed rows that are not yet in the main file, and SQLite
    // looks for it under the database's name plus the suffix. Left under the old name, those rows
    // would be missing from the moved file. After a clean close neither file need exist, so
    // absence is no error.
    for (const char *suffix : {"-wal", "-shm"}) {
        const QString from = legacy + QLatin1String(suffix);
        if (QFile::exists(from) && !QFile::rename(from, target + QLatin1String(suffix)))
            throw DatabaseError("cannot move " + utf8(from));
    }
}

} // namespace

MessageStore::MessageStore(QString directory) : _directory(std::move(directory)), _clock(&SystemClock::instance()) {}

MessageStore::~MessageStore() = default;

QString MessageStore::accountKeyFor(const QString &account)
{
    static const QRegularExpression outside(QStringLiteral("[^a-z0-9_.-]"));
    QString key = account.toLower();
    key.replace(outside, QStringLiteral("_"));
    return key;
}

QString MessageStore::fileNameFor(const QString &accountKey)
{
    // The key is empty until setAccount() is given an account, so a store used before that works
    // on the legacy file itself.
    if (accountKey.isEmpty())
        return kLegacyFileName;
    return QStringLiteral("messages_v1_") + accountKey + QStringLiteral(".db");
}

QString MessageStore::directory() const
{
    if (!_directory.isEmpty())
        return _directory;
    // Only names the folder; _openDb() creates it. Qt answers an empty string when it can
    // determine no location, which _openDb() turns into a DatabaseError.
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

std::shared_ptr<Database> MessageStore::_openDb()
{
    // Later calls share this object, and with it one worker and one commit count. The work on the
    // folder and the legacy file below is therefore done only when no database is held.
    if (_db)
        return _db;
    const QString dir = directory();
    if (dir.isEmpty())
        throw DatabaseError("no application-support folder");
    if (!QDir().mkpath(dir))
        throw DatabaseError("cannot create " + utf8(dir));
    const QDir folder(dir);
    const QString legacy = folder.filePath(kLegacyFileName);
    const QString target = folder.filePath(fileNameFor(_accountKey));
    if (!_accountKey.isEmpty()) {
        const QString marker = folder.filePath(kMarkerFileName);
        // The legacy file goes to the first account that opens without a file of its own. The
        // marker then keeps a legacy file that appears later from being handed to another account.
        // It is written after the move, so a move that throws leaves no marker; only its existence
        // is tested here, not the key inside it.
        if (!QFile::exists(target) && QFile::exists(legacy) && !QFile::exists(marker)) {
            adoptLegacyFile(legacy, target);
            QFile file(marker);
            if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(_accountKey.toUtf8()) < 0)
                throw DatabaseError("cannot write " + utf8(marker));
        }
    }
    // What the store holds comes again from the service: a damaged file, or one whose schema
    // cannot be brought to the current version, is kept aside and a new one made, instead of
    // leaving the account without a store.
    _db = std::make_shared<Database>(target, migrations(), Database::WhenDamaged::setAside, currentLayout());
    return _db;
}

QCoro::Task<std::optional<QString>> MessageStore::open()
{
    // The local shared_ptr lives in the coroutine's frame and keeps the Database alive across the
    // co_await, even if setAccount() resets _db meanwhile. The other operations take the same copy
    // for the same reason and do not go through _db after suspending.
    auto db = _openDb();
    co_return co_await db->open();
}

std::shared_ptr<MessageStore> MessageStore::sameFile()
{
    // The new store receives the Database itself, not just the path, so both stores use one worker
    // and their statements stay in turn. Filling _db at once is what pins it: its _openDb()
    // returns early and never works out a file name again.
    auto pinned = std::make_shared<MessageStore>(_directory);
    pinned->_accountKey = _accountKey;
    pinned->_clock = _clock;
    pinned->_db = _openDb();
    return pinned;
}

QCoro::Task<void> MessageStore::setAccount(QString account)
{
    const QString key = accountKeyFor(account);
    // Keys are compared, not account names, so a name that differs only in case counts as the same
    // account and leaves the open file alone.
    if (key == _accountKey && _db)
        co_return;
    // Operations still running keep their own reference to the old file until they end.
    _db.reset();
    // Must follow the reset: while _db is set, _openDb() returns it without looking at the key, so
    // the old account's file would stay in use.
    _accountKey = key;
    co_return;
}

QCoro::Task<void> MessageStore::save(QString conversationJid, Message message, QString direction)
{
    auto db = _openDb();
    // All values are copied out before the closure leaves for the worker, so it refers to nothing
    // the GUI thread may change or destroy while the task waits.
    auto work = [conv = utf8(conversationJid), id = utf8(message.id()), from = utf8(message.fromJid()),
                 to = utf8(message.toJid()), body = utf8(message.body()), ms = floorMillis(message.timestamp()),
                 dir = utf8(direction), extras = extrasOf(message)](Connection &c) {
        Statement tomb = c.prepare("SELECT deleted_at FROM deleted_conversations WHERE conversation_jid = ? LIMIT 1");
        tomb.bind(1, conv);
        // The comparison includes equality: with a tombstone at 5000, a message of 5000 ms is
        // dropped and one of 5001 ms goes on to the next check. Both sides are whole milliseconds,
        // so a message sent later within the millisecond of the deletion is dropped as well.
        if (tomb.step() && !tomb.isNull(0) && tomb.int64(0) >= ms)
            return;
        Statement gone = c.prepare(kMessageTombstone);
        gone.bind(1, conv).bind(2, id);
        if (gone.step())
            return;
        Statement insert = c.prepare(kInsertMessage);
        insert.bind(1, conv).bind(2, id).bind(3, from).bind(4, to).bind(5, body).bind(6, ms).bind(7, dir);
        insert.bind(8, extras);
        insert.step();
    };
    co_await db->run(work);
}

namespace {

// The columns getForConversation and newestForConversation read, as the screens show them.
constexpr const char *kMessageColumns = "SELECT id, from_jid, to_jid, body, timestamp, extras FROM messages";

// A row without extras (written before they were kept) is rebuilt from its body alone, as it
// always was; so is one whose extras do not read, rather than losing the message.
Message readMessage(const Statement &s)
{
    // The column numbers follow the order in kMessageColumns; a column added there belongs at the
    // end, or every index here shifts.
    const QString id = qtext(s.text(0));
    const QString from = qtext(s.text(1));
    const QString to = qtext(s.text(2));
    const QString body = qtext(s.text(3));
    // Only milliseconds were stored, so a time read back has lost its microseconds. A row without
    // a time is placed at the epoch and sorts before later ones.
    const Timestamp time = Timestamp::fromMillis(s.isNull(4) ? 0 : s.int64(4), false);
    std::optional<Json> extras;
    if (!s.isNull(5))
        extras = json::parseObject(s.text(5), "stored message extras");
    if (!extras)
        return Message::fromBody(body, from, id, time, to);
    (*extras)["id"] = json::fromQString(id);
    // extrasOf() removed the id, so it is put back before parsing. The addresses, body and time
    // are set from the row afterwards, so the columns win over anything the JSON says about them.
    const std::optional<Message> kept = Message::fromJson(*extras);
    if (!kept)
        return Message::fromBody(body, from, id, time, to);
    MessageFields fields = kept->fields();
    fields.fromJid = from;
    fields.toJid = to;
    fields.body = body;
    fields.timestamp = time;
    // Exactly the message that was kept: its body is not decoded again (it was stored as shown).
    return Message(std::move(fields));
}

} // namespace

QCoro::Task<void> MessageStore::saveAll(QList<StoredMessage> messages)
{
    // Returns before _openDb(), so an empty batch neither creates a file nor commits a
    // transaction.
    if (messages.isEmpty())
        co_return;
    auto db = _openDb();
    struct Row {
        std::string conv, id, from, to, body, dir;
        std::int64_t ms;
        std::string extras;
    };
    // The rows are flattened here so that the worker receives plain strings and numbers. The list
    // itself stays with the calling coroutine.
    std::vector<Row> rows;
    rows.reserve(std::size_t(messages.size()));
    for (const StoredMessage &m : messages)
        rows.push_back(Row{utf8(m.conversationJid), utf8(m.message.id()), utf8(m.message.fromJid()),
                           utf8(m.message.toJid()), utf8(m.message.body()), utf8(m.direction),
                           floorMillis(m.message.timestamp()), extrasOf(m.message)});
    auto work = [rows = std::move(rows)](Connection &c) {
        c.transaction([&] {
            // The three statements are prepared once and reused for all rows. SQLite refuses new
            // bindings on a statement that has been stepped and not reset, hence the reset()
            // before each bind() in the loop.
            Statement tomb =
                c.prepare("SELECT deleted_at FROM deleted_conversations WHERE conversation_jid = ? LIMIT 1");
            Statement gone = c.prepare(kMessageTombstone);
            Statement insert = c.prepare(kInsertMessage);
            // Remembers the answer for each conversation, including "no tombstone" as an empty
            // optional, so 200 messages from 3 conversations cost 3 tombstone queries. Nothing in
            // this transaction writes tombstones, so a remembered answer stays right until the
            // batch ends.
            std::unordered_map<std::string, std::optional<std::int64_t>> tombs;
            for (const Row &r : rows) {
                auto found = tombs.find(r.conv);
                if (found == tombs.end()) {
                    tomb.reset();
                    tomb.bind(1, r.conv);
                    std::optional<std::int64_t> at;
                    if (tomb.step() && !tomb.isNull(0))
                        at = tomb.int64(0);
                    found = tombs.emplace(r.conv, at).first;
                }
                // The same rule as in save(), equality included; the two have to change together.
                // A refused row is skipped and the rest of the batch goes on.
                if (found->second && *found->second >= r.ms)
                    continue;
                gone.reset();
                gone.bind(1, r.conv).bind(2, r.id);
                if (gone.step())
                    continue;
                insert.reset();
                insert.bind(1, r.conv).bind(2, r.id).bind(3, r.from).bind(4, r.to).bind(5, r.body).bind(6,
                                                                                                        r.ms);
                insert.bind(7, r.dir).bind(8, r.extras);
                // When two entries of the batch share a conversation and id, the first is stored
                // and the second ignored.
                insert.step();
            }
        });
    };
    co_await db->run(work);
}

QCoro::Task<QList<Message>> MessageStore::getForConversation(QString conversationJid)
{
    auto db = _openDb();
    auto work = [conv = utf8(conversationJid)](Connection &c) {
        Statement s =
            c.prepare(std::string(kMessageColumns) + " WHERE conversation_jid = ? ORDER BY timestamp ASC");
        s.bind(1, conv);
        QList<Message> out;
        while (s.step())
            out.push_back(readMessage(s));
        return out;
    };
    co_return co_await db->run(work);
}

QCoro::Task<QList<Message>> MessageStore::newestForConversation(QString conversationJid, int limit)
{
    auto db = _openDb();
    auto work = [conv = utf8(conversationJid), limit](Connection &c) {
        // Rows of equal time stand in row order in the index, as getForConversation reads them.
        Statement s = c.prepare(std::string(kMessageColumns) +
                                " WHERE conversation_jid = ? ORDER BY timestamp DESC, rowid DESC LIMIT ?");
        // SQLite reads a negative LIMIT as no limit at all, so -1 would fetch the whole
        // conversation; clamped to 0 it gives an empty list.
        s.bind(1, conv).bind(2, std::int64_t(std::max(0, limit)));
        QList<Message> out;
        while (s.step())
            out.push_back(readMessage(s));
        // The query runs newest first so that LIMIT cuts off the old end. With times 1, 2, 3, 4
        // and a limit of 2 it yields 4, 3, which is turned round to 3, 4.
        std::reverse(out.begin(), out.end());
        return out;
    };
    co_return co_await db->run(work);
}

QCoro::Task<QStringList> MessageStore::conversationJids()
{
    auto db = _openDb();
    auto work = [](Connection &c) {
        // Reads the messages table alone: a conversation with nothing but queued outbox rows or a
        // tombstone is not listed. No order is asked for, so callers must not rely on one.
        Statement s = c.prepare("SELECT DISTINCT conversation_jid FROM messages");
        std::vector<std::string> jids;
        while (s.step())
            jids.push_back(s.text(0));
        return jids;
    };
    const std::vector<std::string> jids = co_await db->run(work);
    QStringList out;
    for (const auto &j : jids)
        out << qtext(j);
    co_return out;
}

QCoro::Task<bool> MessageStore::contains(QString conversationJid, QString id)
{
    auto db = _openDb();
    auto work = [conv = utf8(conversationJid), mid = utf8(id)](Connection &c) {
        // Answers for stored rows only; a deleted message gives false, the same as one never seen.
        // lookUp() tells the two apart.
        Statement s = c.prepare("SELECT id FROM messages WHERE conversation_jid = ? AND id = ? LIMIT 1");
        s.bind(1, conv).bind(2, mid);
        return s.step();
    };
    co_return co_await db->run(work);
}

QCoro::Task<void> MessageStore::deleteMessage(QString conversationJid, QString id)
{
    auto db = _openDb();
    // The clock is read here, when the deletion is asked for, not when the worker reaches it, so
    // time spent in the worker's queue does not move the tombstone.
    auto work = [conv = utf8(conversationJid), mid = utf8(id), now = floorMillis(_clock->now())](Connection &c) {
        // Both steps commit together. If the row went without its tombstone, a later restore could
        // store the message again.
        c.transaction([&] {
            Statement s = c.prepare("DELETE FROM messages WHERE conversation_jid = ? AND id = ?");
            s.bind(1, conv).bind(2, mid);
            s.step();
            // Written even when no row was held, so a message deleted before it arrives is refused
            // later. OR IGNORE keeps the time of the first deletion when it is repeated.
            Statement t = c.prepare(
                "INSERT OR IGNORE INTO deleted_messages (conversation_jid, id, deleted_at) VALUES (?, ?, ?)");
            t.bind(1, conv).bind(2, mid).bind(3, now);
            t.step();
        });
    };
    co_await db->run(work);
}

QCoro::Task<void> MessageStore::updateExtras(QString conversationJid, Message message)
{
    auto db = _openDb();
    auto work = [conv = utf8(conversationJid), mid = utf8(message.id()), extras = extrasOf(message)](Connection &c) {
        // The extras are replaced as a whole, not merged: the message passed in has to carry all
        // the metadata that should remain, not just what changed.
        Statement s = c.prepare("UPDATE messages SET extras = ? WHERE conversation_jid = ? AND id = ?");
        s.bind(1, extras).bind(2, conv).bind(3, mid);
        s.step();
    };
    co_await db->run(work);
}

QCoro::Task<void> MessageStore::replaceContent(QString conversationJid, Message message)
{
    auto db = _openDb();
    auto work = [conv = utf8(conversationJid), mid = utf8(message.id()), body = utf8(message.body()),
                 extras = extrasOf(message)](Connection &c) {
        // One statement sets both columns, so a reader finds either the old content or the new,
        // never the new body with the old extras. The timestamp is left alone, so the message
        // keeps its place in the conversation.
        Statement s = c.prepare("UPDATE messages SET body = ?, extras = ? WHERE conversation_jid = ? AND id = ?");
        s.bind(1, body).bind(2, extras).bind(3, conv).bind(4, mid);
        s.step();
    };
    co_await db->run(work);
}

QCoro::Task<void> MessageStore::deleteConversation(QString conversationJid)
{
    auto db = _openDb();
    auto work = [conv = utf8(conversationJid), now = floorMillis(_clock->now())](Connection &c) {
        Statement m = c.prepare("DELETE FROM messages WHERE conversation_jid = ?");
        m.bind(1, conv);
        m.step();
        // Takes queued messages to this JID out of the outbox too, so getOutbox() no longer offers
        // them for sending.
        Statement o = c.prepare("DELETE FROM outbox WHERE to_jid = ?");
        o.bind(1, conv);
        o.step();
        // REPLACE, unlike the IGNORE for single messages, because here the time matters: a second
        // deletion must also cover messages that arrived after the first. With a tombstone at
        // 10000, a message of 10001 ms opens the conversation again.
        Statement t = c.prepare("INSERT OR REPLACE INTO deleted_conversations (conversation_jid, deleted_at) VALUES (?, ?)");
        t.bind(1, conv).bind(2, now);
        t.step();
    };
    co_await db->run(work);
}

QCoro::Task<std::optional<Timestamp>> MessageStore::deletedAt(QString conversationJid)
{
    auto db = _openDb();
    // The return type is spelled out because the branches return nullopt and a number, from which
    // a lambda cannot deduce one type. No value means no tombstone, which differs from a tombstone
    // at 0.
    auto work = [conv = utf8(conversationJid)](Connection &c) -> std::optional<std::int64_t> {
        Statement s = c.prepare("SELECT deleted_at FROM deleted_conversations WHERE conversation_jid = ? LIMIT 1");
        s.bind(1, conv);
        if (!s.step())
            return std::nullopt;
        return s.isNull(0) ? 0 : s.int64(0);
    };
    const std::optional<std::int64_t> ms = co_await db->run(work);
    if (!ms)
        co_return std::nullopt;
    co_return Timestamp::fromMillis(*ms, false);
}

std::size_t qHash(const MessageKey &key, std::size_t seed)
{
    // Hashes the two fields that operator== compares; a field added to one must be added to the
    // other, or equal keys could be missed in a QSet.
    return qHashMulti(seed, key.conversationJid, key.id);
}

QCoro::Task<MessageLookup> MessageStore::lookUp(QList<MessageKey> keys)
{
    auto db = _openDb();
    // Entry i is keys[i] in UTF-8. The worker answers with positions, and the original keys, kept
    // in this coroutine's frame, are picked by them after the await, so the two lists must keep
    // the same order.
    std::vector<std::pair<std::string, std::string>> wanted;
    wanted.reserve(std::size_t(keys.size()));
    for (const MessageKey &k : keys)
        wanted.emplace_back(utf8(k.conversationJid), utf8(k.id));
    struct Found {
        std::vector<std::size_t> held;
        std::vector<std::size_t> deleted;
        std::vector<std::pair<std::string, std::int64_t>> tombs;
    };
    auto work = [wanted = std::move(wanted)](Connection &c) {
        Found out;
        Statement held = c.prepare("SELECT 1 FROM messages WHERE conversation_jid = ? AND id = ? LIMIT 1");
        Statement gone = c.prepare(kMessageTombstone);
        Statement tomb =
            c.prepare("SELECT deleted_at FROM deleted_conversations WHERE conversation_jid = ? LIMIT 1");
        std::unordered_set<std::string> asked;
        for (std::size_t i = 0; i < wanted.size(); ++i) {
            const auto &[conv, id] = wanted[i];
            held.reset();
            held.bind(1, conv).bind(2, id);
            if (held.step())
                out.held.push_back(i);
            gone.reset();
            gone.bind(1, conv).bind(2, id);
            if (gone.step())
                out.deleted.push_back(i);
            // The tombstone is asked for once per conversation. This has to stay behind the two
            // checks above, because the continue would otherwise skip them for a conversation's
            // second and later keys.
            if (!asked.insert(conv).second)
                continue;
            tomb.reset();
            tomb.bind(1, conv);
            if (tomb.step())
                out.tombs.emplace_back(conv, tomb.isNull(0) ? 0 : tomb.int64(0));
        }
        return out;
    };
    const Found found = co_await db->run(work);
    MessageLookup result;
    for (std::size_t i : found.held)
        result.held.insert(keys[qsizetype(i)]);
    for (std::size_t i : found.deleted)
        result.deleted.insert(keys[qsizetype(i)]);
    for (const auto &[conv, ms] : found.tombs)
        result.deletedAt.insert(qtext(conv), Timestamp::fromMillis(ms, false));
    co_return result;
}

std::uint64_t MessageStore::commits() const
{
    return _db ? _db->commits() : 0;
}

QCoro::Task<void> MessageStore::enqueueOutbox(QString clientId, QString toJid, QString body, Timestamp createdAt)
{
    auto db = _openDb();
    auto work = [id = utf8(clientId), to = utf8(toJid), text = utf8(body), ms = floorMillis(createdAt)](Connection &c) {
        // The client id is the primary key, so queueing a retry under the same id changes neither
        // the text nor the entry's place in the queue.
        Statement s = c.prepare("INSERT OR IGNORE INTO outbox (client_id, to_jid, body, created_at) VALUES (?, ?, ?, ?)");
        s.bind(1, id).bind(2, to).bind(3, text).bind(4, ms);
        s.step();
    };
    co_await db->run(work);
}

QCoro::Task<QList<OutboxEntry>> MessageStore::getOutbox()
{
    auto db = _openDb();
    struct Row {
        std::string id, to, body;
        std::int64_t ms;
    };
    auto work = [](Connection &c) {
        // Creation times are whole milliseconds, so two quick messages can tie; rowid grows with
        // each insert here and puts them in queueing order. Reading removes nothing: an entry is
        // returned again until dequeueOutbox() is called for it.
        Statement s = c.prepare(
            "SELECT client_id, to_jid, body, created_at FROM outbox ORDER BY created_at ASC, rowid ASC");
        std::vector<Row> rows;
        while (s.step())
            rows.push_back(Row{s.text(0), s.text(1), s.text(2), s.int64(3)});
        return rows;
    };
    const std::vector<Row> rows = co_await db->run(work);
    QList<OutboxEntry> out;
    // The values follow the field order of OutboxEntry (body, client id, time, recipient), not
    // that of the columns. Three of them are strings, so a swap would still compile.
    for (const Row &r : rows)
        out.push_back(OutboxEntry{qtext(r.body), qtext(r.id), Timestamp::fromMillis(r.ms, false), qtext(r.to)});
    co_return out;
}

QCoro::Task<void> MessageStore::dequeueOutbox(QString clientId)
{
    auto db = _openDb();
    auto work = [id = utf8(clientId)](Connection &c) {
        // An id that is not queued deletes no row and is no error, so a repeated acknowledgement
        // does no harm.
        Statement s = c.prepare("DELETE FROM outbox WHERE client_id = ?");
        s.bind(1, id);
        s.step();
    };
    co_await db->run(work);
}

QCoro::Task<void> MessageStore::runOnWorker(std::function<void()> f)
{
    auto db = _openDb();
    // f is given no connection and runs on the worker's thread, so it must not touch GUI objects;
    // database work queued after it waits until it returns.
    auto work = [f = std::move(f)](Connection &) { f(); };
    co_await db->run(work);
}

} // namespace korvelin
