#pragma once
// The rows of the chat timeline: messages grouped by sender and time, a date separator opening
// each local day, an unread divider before the first unread message, and system notices.
// Pure model code; the chat panel owns one ChatEntryCache per chat view.

#include "model/message.h"
#include "util/timestamp.h"

#include <QList>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <variant>

namespace korvelin::ui {

struct MessageEntry {
    Message message;
    // The message opens / closes its group.
    bool first = false;
    bool last = false;
    [[nodiscard]] QString toString() const;
    // The same message instance (not merely equal fields) with the same flags.
    friend bool operator==(const MessageEntry &a, const MessageEntry &b)
    {
        return a.message.isSameInstance(b.message) && a.first == b.first && a.last == b.last;
    }
};

struct DateSeparatorEntry {
    // Local midnight of the day that begins.
    Timestamp day;
    [[nodiscard]] QString toString() const;
    friend bool operator==(const DateSeparatorEntry &a, const DateSeparatorEntry &b) { return a.day == b.day; }
};

struct UnreadDividerEntry {
    int count = 0;
    [[nodiscard]] QString toString() const;
    friend bool operator==(const UnreadDividerEntry &, const UnreadDividerEntry &) = default;
};

struct SystemNoticeEntry {
    QString text;
    // The message's metadata "system" value ("device_added", "knock", ...).
    QString kind;
    // The message timestamp as stored.
    Timestamp time;
    [[nodiscard]] QString toString() const;
    friend bool operator==(const SystemNoticeEntry &, const SystemNoticeEntry &) = default;
};

// Exactly these four kinds; code that shows entries visits the variant.
using ChatEntry = std::variant<MessageEntry, DateSeparatorEntry, UnreadDividerEntry, SystemNoticeEntry>;

[[nodiscard]] QString toString(const ChatEntry &entry);
[[nodiscard]] std::size_t qHash(const DateSeparatorEntry &entry, std::size_t seed = 0);
[[nodiscard]] std::size_t qHash(const SystemNoticeEntry &entry, std::size_t seed = 0);

using IsMine = std::function<bool(const Message &)>;
using MessageFilter = std::function<QList<Message>(const QList<Message> &)>;

// A message whose metadata "system" is a non-empty text.
[[nodiscard]] bool isSystemNotice(const Message &message);
// The value of that "system" member, or an empty text.
[[nodiscard]] QString systemNoticeKind(const Message &message);

// Messages stand oldest first, as the chat engine keeps them; nothing is sorted here. The unread
// divider counts the peer's messages from the first unread one to the end: messages for which
// `isMine` is true and system notices do not count (an empty `isMine` treats none as own).
[[nodiscard]] QList<ChatEntry> buildChatEntries(const QList<Message> &messages,
                                                const std::optional<QString> &firstUnreadId,
                                                const IsMine &isMine = {});

class ChatEntryCache {
public:
    ChatEntryCache() = default;

    // The entries for `messages` (the full list), rebuilt only when the list's fingerprint or the
    // unread id changed; `filter` runs only when the fingerprint changed. `isMine` is not part of
    // the key: it must stay the same while the cache lives (clear() when the account changes).
    QList<ChatEntry> entriesFor(const QList<Message> &messages, const std::optional<QString> &firstUnreadId,
                                const MessageFilter &filter, const IsMine &isMine = {});
    // The filtered list last built from.
    [[nodiscard]] const QList<Message> &messages() const { return _messages; }
    void clear();

    // Count, then for each message: times 31 plus its identity, low 30 bits kept. Identities are
    // never reused while the process runs, so a message replaced by any copy changes it.
    [[nodiscard]] static std::int64_t fingerprintOf(const QList<Message> &messages);

private:
    std::optional<std::int64_t> _fingerprint;
    std::optional<QString> _firstUnreadId;
    QList<Message> _messages;
    QList<ChatEntry> _entries;
};

// The id of the `unreadCount`-th message from the newest that is not the user's own, or none.
[[nodiscard]] std::optional<QString> firstUnreadMessageId(const QList<Message> &messages, const IsMine &isMine,
                                                          int unreadCount);
// The number of messages that are not the user's own after the last one with `lastSeenId`.
[[nodiscard]] int countMessagesSince(const QList<Message> &messages, const IsMine &isMine,
                                     const std::optional<QString> &lastSeenId);

} // namespace korvelin::ui
