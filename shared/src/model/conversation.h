#pragma once
// One conversation of the chat engine: an immutable value that the engine replaces whole.
// The peer's JID and display name never change through copyWith().

#include "model/message.h"
#include "util/timestamp.h"

#include <QList>
#include <QMetaType>
#include <QString>

#include <optional>

namespace korvelin {

struct ConversationFields {
    // The peer's normalised JID; the key of the engine's conversation map.
    QString jid;
    // Display name; the engine starts it as the JID's user name.
    QString name;
    // Oldest first.
    QList<Message> messages;
    Timestamp lastActivity;
    int unreadCount = 0;
    bool isTyping = false;

    friend bool operator==(const ConversationFields &, const ConversationFields &) = default;
};

struct ConversationChanges {
    std::optional<bool> isTyping;
    std::optional<Timestamp> lastActivity;
    std::optional<QList<Message>> messages;
    std::optional<int> unreadCount;
};

class Conversation {
public:
    Conversation() = default;
    explicit Conversation(ConversationFields fields) : _f(std::move(fields)) {}

    [[nodiscard]] const QString &jid() const { return _f.jid; }
    [[nodiscard]] const QString &name() const { return _f.name; }
    [[nodiscard]] const QList<Message> &messages() const { return _f.messages; }
    [[nodiscard]] Timestamp lastActivity() const { return _f.lastActivity; }
    [[nodiscard]] int unreadCount() const { return _f.unreadCount; }
    [[nodiscard]] bool isTyping() const { return _f.isTyping; }
    [[nodiscard]] const ConversationFields &fields() const { return _f; }

    // jid and name are always kept.
    [[nodiscard]] Conversation copyWith(const ConversationChanges &changes) const;

    // Value equality; messages compare by value.
    friend bool operator==(const Conversation &, const Conversation &) = default;

private:
    ConversationFields _f;
};

} // namespace korvelin

Q_DECLARE_METATYPE(korvelin::Conversation)
