#pragma once
// What one change notification of the chat engine changed, so that a screen updates only what
// it shows of it: a conversation list the rows of the conversations named, a timeline the rows
// of the messages named.
//
// The engine emits changedIn(change) right before every changed(), for the same change, and
// collects into it what changed since the previous notification. The ids name messages, not
// places: where a message stands is its place in the engine's list (getMessagesForConversation),
// which a catch-up also sorts. A change the engine cannot name precisely says `everything`.

#include <QHash>
#include <QMetaType>
#include <QSet>
#include <QString>

namespace korvelin {

// The messages of one conversation (by message id).
struct MessageListChange {
    QSet<QString> added;
    // Replaced by a changed copy (status, reactions, a vapor message that expired).
    QSet<QString> changed;
    QSet<QString> removed;
    // The whole list was replaced or put in another order (read again from the store, sorted
    // after a catch-up, the conversation dropped).
    bool replaced = false;

    [[nodiscard]] bool isEmpty() const
    {
        return added.isEmpty() && changed.isEmpty() && removed.isEmpty() && !replaced;
    }
    friend bool operator==(const MessageListChange &, const MessageListChange &) = default;
};

struct ChatChange {
    // Anything may have changed: read everything again.
    bool everything = false;
    // Conversation entries that changed (unread count, typing, last activity, their messages),
    // added or removed, by normalised JID.
    QSet<QString> conversations;
    // The message lists that changed, by the same key.
    QHash<QString, MessageListChange> messages;
    // JIDs whose online state changed.
    QSet<QString> presence;
    // Something outside conversations and presence (drafts, whether presence is shared).
    bool other = false;

    [[nodiscard]] bool isEmpty() const
    {
        return !everything && conversations.isEmpty() && messages.isEmpty() && presence.isEmpty() && !other;
    }
    // Whether the message list of `jid` may have changed.
    [[nodiscard]] bool touchesMessagesOf(const QString &jid) const
    {
        return everything || messages.contains(jid);
    }
    [[nodiscard]] bool touchesConversation(const QString &jid) const
    {
        return everything || conversations.contains(jid) || messages.contains(jid);
    }

    void added(const QString &jid, const QString &id) { messages[jid].added.insert(id); }
    void changed(const QString &jid, const QString &id) { messages[jid].changed.insert(id); }
    void removed(const QString &jid, const QString &id) { messages[jid].removed.insert(id); }
    void replaced(const QString &jid) { messages[jid].replaced = true; }
    void conversation(const QString &jid) { conversations.insert(jid); }

    friend bool operator==(const ChatChange &, const ChatChange &) = default;
};

} // namespace korvelin

Q_DECLARE_METATYPE(korvelin::ChatChange)
