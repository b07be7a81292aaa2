#pragma once
// The state the parts of the chat engine share: conversations, live message lists, presence,
// the parked reactions, the waiting recalls and the timers of vapor messages. Owned by
// ChatProvider; GUI thread only.

#include <QCoro/QCoroTask>

#include "model/conversation.h"
#include "model/message.h"
#include "providers/chat/chat_change.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

namespace korvelin::chat {

// A reaction that arrived before its message.
struct ParkedReaction {
    QString emoji;
    QString username;
};

// Reactions that arrived before their message, each under the conversation it came in and the
// id it names, in arrival order. A peer chooses both the ids and the texts, so what it can make
// the engine keep here is bounded: past either bound the oldest go first, and a reaction larger
// than the whole size bound is not kept at all.
class ParkedReactions {
public:
    static constexpr qsizetype kDefaultMaxCount = 1000;
    static constexpr qsizetype kDefaultMaxBytes = 1024 * 1024;

    // Whether anything was dropped to keep the bounds (older ones, or this one).
    bool park(const QString &conversation, const QString &messageId, ParkedReaction reaction);
    // The reactions for a message of this conversation, oldest first; they leave the parking.
    [[nodiscard]] QList<ParkedReaction> take(const QString &conversation, const QString &messageId);
    void clear();
    // Tighter bounds drop the oldest at once.
    void setBounds(qsizetype maxCount, qsizetype maxBytes);
    [[nodiscard]] qsizetype count() const { return qsizetype(_entries.size()); }
    [[nodiscard]] qsizetype bytes() const { return _bytes; }

private:
    struct Entry {
        QString key;
        ParkedReaction reaction;
        qsizetype bytes = 0;
    };
    [[nodiscard]] static QString keyOf(const QString &conversation, const QString &messageId);
    void dropOldest();
    bool keepBounds();

    std::deque<Entry> _entries;
    // How many parked entries each key has: a message without any is passed over without a scan.
    QHash<QString, int> _perKey;
    qsizetype _bytes = 0;
    qsizetype _maxCount = kDefaultMaxCount;
    qsizetype _maxBytes = kDefaultMaxBytes;
};

// One recall waiting for its acknowledgement; answered() fires once.
class RecallWait : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    bool completed = false;
    void complete(bool success)
    {
        if (completed)
            return;
        completed = true;
        emit answered(success);
    }
signals:
    void answered(bool success);
};

// One session set-up while it runs; finished() fires once at its end.
class SetupWait : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
signals:
    void finished();
};

// A frame member of the wrong type: fails that one frame.
class FrameError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct ChatState {
    // Keyed by normalised JID. Every change of an entry is noted in `pending` (noteConversation).
    QMap<QString, Conversation> conversationsByJid;
    // The message list of each conversation, oldest first. Read freely; changed only through the
    // operations below, which keep the id index and `pending` with it.
    QMap<QString, QList<Message>> messagesByJid;
    QSet<QString> onlineUsers;
    // Pending expiry timers of vapor messages, by message id.
    QHash<QString, QTimer *> vaporTimers;
    // When each of those timers began, on the countdown clock (its monotonic time), by message id.
    QHash<QString, std::chrono::microseconds> vaporStarted;
    // Reactions that arrived before their message.
    ParkedReactions pendingReactions;
    // Recalls waiting for their acknowledgement, by message id.
    QHash<QString, RecallWait *> pendingRecalls;
    std::optional<QString> currentUserJid;
    std::optional<QString> currentChatJid;
    // The catch-up mark of each account (by normalised own JID, "" before any sign-in).
    QHash<QString, QString> lastSyncByAccount;
    // The time of the first message an account could not read since its sign-in because its keys
    // were not loaded (a damaged key store, an unreachable keyring): its mark stays before it.
    QHash<QString, Timestamp> unreadSince;
    // The unread counts of the latest "conversation_reads" answer (user name -> count) and how
    // many answers were applied: the service answers it after a catch-up it was asked for
    // earlier, so its counts already include that catch-up's messages, and a merge that
    // overlapped one takes them instead of adding its own.
    QHash<QString, int> readStateCounts;
    std::uint64_t readStateSeq = 0;
    // Message ids a read receipt went out for; never cleared.
    QSet<QString> receiptsSent;
    // The service's conversation list arrived since the last sign-out.
    bool conversationListArrived = false;
    bool anwesenheitGeteilt = true;

    // What changed since the last notification; the engine hands it on with the next one.
    ChatChange pending;

    // ---- The message lists ------------------------------------------------------------------
    // Whether the list of `jid` holds a message with this id (a look-up, not a scan).
    [[nodiscard]] bool holds(const QString &jid, const QString &id) const;
    // The position of the first message with this id in the list of `jid`, or -1. Looked for
    // from the end when the id is there once (what changes is mostly recent).
    [[nodiscard]] qsizetype positionOf(const QString &jid, const QString &id) const;
    [[nodiscard]] const Message &messageAt(const QString &jid, qsizetype position) const
    {
        return messagesByJid.constFind(jid)->at(position);
    }
    void appendMessage(const QString &jid, const Message &message);
    // The message at `position` becomes `message`, which keeps its id.
    void replaceMessage(const QString &jid, qsizetype position, const Message &message);
    // Every message of `jid` for which `change` gives a new value takes it (the id stays).
    void replaceWhere(const QString &jid,
                      const std::function<std::optional<Message>(const Message &)> &change);
    // Every message of `jid` with one of these ids goes.
    void removeMessages(const QString &jid, const QSet<QString> &ids);
    void setMessages(const QString &jid, const QList<Message> &messages);
    void dropMessages(const QString &jid);
    void clearMessages();
    // Sorts the list of `jid` (stably) unless it is in order already.
    void sortMessages(const QString &jid, const std::function<bool(const Message &, const Message &)> &less);
    void noteConversation(const QString &jid) { pending.conversation(jid); }
    // A conversation entry's own message list, taken out of it so that it changes in place rather
    // than being copied (the entry holds an empty list until it is given the list back).
    [[nodiscard]] static QList<Message> takeMessages(Conversation &entry)
    {
        QList<Message> list = entry.messages();
        entry = entry.copyWith({.messages = QList<Message>()});
        return list;
    }

private:
    void indexAdd(const QString &jid, const QString &id);
    void indexRemove(const QString &jid, const QString &id);
    // How often each conversation's list holds each id.
    QHash<QString, QHash<QString, int>> _idCounts;
};

} // namespace korvelin::chat
