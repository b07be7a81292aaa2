#pragma once
// One account's messages, its offline outbox and the tombstones of deleted conversations and
// messages, in an SQLite file in the application-support folder ("messages_v1_" + account key +
// ".db").
//
// The store keeps what is needed to show a conversation again after a restart as it was shown:
// body and addresses, and beside them the message's type, status, reply reference and metadata
// (its reactions among them). A row written before those were kept is rebuilt from its body
// alone (type text, status delivered), as it always was.
//
// A message the user deleted, or that its sender recalled, leaves a tombstone of its id in its
// conversation: it is never stored again, whatever brings it back (a restore from the history
// backup, a catch-up).
//
// GUI thread. Every statement runs on the database's worker thread with bound parameters; the
// callers co_await the operations. setAccount() with a new key closes the open file (in-flight
// operations finish on it); the next operation opens the new account's file. Messages read back
// are made on the worker too, so a long conversation costs the GUI thread nothing but its list.

#include "model/message.h"
#include "util/timestamp.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace korvelin {

class Database;

// One queued outgoing message: the plaintext body until it is acknowledged.
struct OutboxEntry {
    QString body;
    QString clientId;
    Timestamp createdAt; // local, from the stored milliseconds
    QString toJid;

    friend bool operator==(const OutboxEntry &, const OutboxEntry &) = default;
};

// One message to store by the rules of save(), for saveAll().
struct StoredMessage {
    QString conversationJid;
    Message message;
    QString direction; // "sent" or "received"
};

// A message of one conversation, by id.
struct MessageKey {
    QString conversationJid;
    QString id;
    friend bool operator==(const MessageKey &, const MessageKey &) = default;
};
[[nodiscard]] std::size_t qHash(const MessageKey &key, std::size_t seed = 0);

// What the store holds of a set of messages (lookUp()).
struct MessageLookup {
    // The keys it holds.
    QSet<MessageKey> held;
    // The tombstone of each of their conversations that has one.
    QHash<QString, Timestamp> deletedAt;
    // The keys whose message was deleted or recalled.
    QSet<MessageKey> deleted;
};

class MessageStore {
public:
    // directory: the application-support folder; empty means the platform's one.
    explicit MessageStore(QString directory = {});
    ~MessageStore();
    MessageStore(const MessageStore &) = delete;
    MessageStore &operator=(const MessageStore &) = delete;

    // Lower case, every character outside a-z, 0-9, "_", "." and "-" replaced by "_".
    [[nodiscard]] static QString accountKeyFor(const QString &account);
    // "messages_v1_" + key + ".db", or the legacy "messages_v1.db" for the empty key.
    [[nodiscard]] static QString fileNameFor(const QString &accountKey);
    static inline const QString kLegacyFileName = QStringLiteral("messages_v1.db");
    static inline const QString kMarkerFileName = QStringLiteral("messages_v1.migrated");

    [[nodiscard]] const QString &accountKey() const { return _accountKey; }
    [[nodiscard]] bool isOpen() const { return _db != nullptr; }
    // The folder the files live in (resolved on first open when it was left empty).
    [[nodiscard]] QString directory() const;

    QCoro::Task<void> setAccount(QString account);
    // A store on this store's file of now (opened if it was not), for as long as it lives,
    // whatever account this store switches to meanwhile: where an operation begun for one account
    // writes what it brings after a change of account. Not to be switched itself.
    [[nodiscard]] std::shared_ptr<MessageStore> sameFile();
    // Opens the account's file now. A file that is not a database (or is corrupt), or whose
    // schema version and tables disagree so that it cannot be brought to the current version, is
    // renamed to "<name>.damaged-<UTC time>" and a new one made; the answer is where it went, once.
    QCoro::Task<std::optional<QString>> open();

    // Nothing is stored when the conversation's tombstone is at or after the message's
    // millisecond, nor for a deleted message's id; a row with the same conversation and id is
    // never overwritten.
    QCoro::Task<void> save(QString conversationJid, Message message, QString direction);
    // Each by the rules of save(), all in one transaction (what a catch-up adds).
    QCoro::Task<void> saveAll(QList<StoredMessage> messages);
    // Oldest first.
    QCoro::Task<QList<Message>> getForConversation(QString conversationJid);
    // The newest `limit` messages of the conversation, oldest first: the end of what
    // getForConversation() gives, read through the conversation's time index.
    QCoro::Task<QList<Message>> newestForConversation(QString conversationJid, int limit);
    QCoro::Task<QStringList> conversationJids();
    QCoro::Task<bool> contains(QString conversationJid, QString id);
    // The message goes, and its id is kept as deleted (the tombstone outlives the row).
    QCoro::Task<void> deleteMessage(QString conversationJid, QString id);
    // The stored row of the message (by conversation and id) takes the message's type, status,
    // reply reference and metadata; its body, addresses and time stay. Nothing when no row is held.
    QCoro::Task<void> updateExtras(QString conversationJid, Message message);
    // The stored row of the message (by conversation and id) takes the message's body as well as
    // what updateExtras() takes: what the message has become replaces what it was (an expired
    // vapor message's notice, its text gone). Its addresses and time stay. Nothing when no row
    // is held.
    QCoro::Task<void> replaceContent(QString conversationJid, Message message);
    // Messages and outbox rows of the JID go; the tombstone is set to now (moved forward).
    QCoro::Task<void> deleteConversation(QString conversationJid);
    QCoro::Task<std::optional<Timestamp>> deletedAt(QString conversationJid);
    // contains(), deletedAt() and the deleted ids for many messages in one trip to the worker.
    QCoro::Task<MessageLookup> lookUp(QList<MessageKey> keys);

    // A second enqueue of the same client id keeps the first row.
    QCoro::Task<void> enqueueOutbox(QString clientId, QString toJid, QString body, Timestamp createdAt);
    // Oldest first; entries of one millisecond in the order they were queued.
    QCoro::Task<QList<OutboxEntry>> getOutbox();
    QCoro::Task<void> dequeueOutbox(QString clientId);

    // Runs f on the store's worker, in turn with the statements; tests hold the worker back with
    // it to order a store step against a frame.
    QCoro::Task<void> runOnWorker(std::function<void()> f);

    // The clock of the tombstones (default: system). Not owned.
    void setClock(const Clock &clock) { _clock = &clock; }

    // Transactions committed on the open file since it was opened; 0 while none is open.
    [[nodiscard]] std::uint64_t commits() const;

private:
    std::shared_ptr<Database> _openDb();

    QString _directory;
    QString _accountKey;
    std::shared_ptr<Database> _db;
    const Clock *_clock;
};

} // namespace korvelin
