#pragma once
// The state the parts of the chat engine share: conversations, live message lists, presence,
// the parked reactions, the waiting recalls and the timers of vapor messages. Owned by
// ChatProvider; GUI thread only.

#include <QCoro/QCoroTask>

#include "model/conversation.h"
#include "model/message.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <optional>

namespace korvelin::chat {

// A reaction that arrived before its message.
struct ParkedReaction {
    QString emoji;
    QString username;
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
    // Keyed by normalised JID.
    QMap<QString, Conversation> conversationsByJid;
    // The message list of each conversation, oldest first.
    QMap<QString, QList<Message>> messagesByJid;
    QSet<QString> onlineUsers;
    // Pending expiry timers of vapor messages, by message id.
    QHash<QString, QTimer *> vaporTimers;
    // Reactions that arrived before their message, by target message id, in arrival order.
    QHash<QString, QList<ParkedReaction>> pendingReactions;
    // Recalls waiting for their acknowledgement, by message id.
    QHash<QString, RecallWait *> pendingRecalls;
    std::optional<QString> currentUserJid;
    std::optional<QString> currentChatJid;
    // The catch-up mark of each account (by normalised own JID, "" before any sign-in).
    QHash<QString, QString> lastSyncByAccount;
    // The unread counts of the latest "conversation_reads" answer (user name -> count) and how
    // many answers were applied: the service answers it after a catch-up it was asked for
    // earlier, so its counts already include that catch-up's messages, and a merge that
    // overlapped one takes them instead of adding its own.
    QHash<QString, int> readStateCounts;
    std::uint64_t readStateSeq = 0;
    // Message ids a read receipt went out for; never cleared.
    QSet<QString> receiptsSent;
    bool anwesenheitGeteilt = true;
};

} // namespace korvelin::chat
