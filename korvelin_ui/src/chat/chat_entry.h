#pragma once
// The rows of the chat timeline: messages grouped by sender and time, a date separator opening
// each local day, an unread divider before the first unread message, and system notices.
// Pure model code; the chat panel owns one ChatEntryCache per chat view.

#include "model/message.h"
#include "util/timestamp.h"

#include <QList>
#include <QString>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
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

// Builds the entries one message at a time, as buildChatEntries does for a whole list, so that a
// list that grew at its end extends its entries instead of building them again.
class ChatEntryBuilder {
public:
    explicit ChatEntryBuilder(std::optional<QString> firstUnreadId = std::nullopt, IsMine isMine = {});
    void append(const Message &message);
    // Room for this many more messages: a long list grows in one allocation instead of several
    // (a short growth is left to the list's own doubling).
    void reserve(qsizetype more)
    {
        if (more > 64)
            _entries.reserve(_entries.size() + more + more / 8);
    }
    [[nodiscard]] const QList<ChatEntry> &entries() const { return _entries; }
    // The first entry appended or changed (a group's end, the unread divider's count) since the
    // last call, or the number of entries when none was; the next call counts from there.
    [[nodiscard]] qsizetype takeFirstTouched()
    {
        return std::exchange(_firstTouched, _entries.size());
    }

private:
    void touched(qsizetype index) { _firstTouched = std::min(_firstTouched, index); }
    struct Day {
        int year = 0, month = 0, day = 0;
        friend bool operator==(const Day &, const Day &) = default;
    };
    [[nodiscard]] Day localDay(const Timestamp &t);

    std::optional<QString> _firstUnreadId;
    IsMine _isMine;
    QList<ChatEntry> _entries;
    qsizetype _count = 0;
    qsizetype _firstTouched = 0;
    bool _unreadFound = false;
    qsizetype _unreadAt = -1;
    qsizetype _dividerAt = -1;
    int _dividerCount = 0;
    // The message before the next one: its sender, time, day, whether it was a notice and where
    // its message entry stands (-1 for a notice).
    bool _hasPrevious = false;
    QString _previousFrom;
    std::int64_t _previousMicros = 0;
    Day _previousDay;
    bool _previousNotice = false;
    qsizetype _previousEntry = -1;
    std::optional<Day> _lastSeparator;
    // The local day last looked up, as the span of instants it covers (a local time look-up each
    // time would cost more than the rest of the entry).
    std::int64_t _dayFrom = 1;
    std::int64_t _dayTo = 0;
    Day _day;
};

class ChatEntryCache {
public:
    ChatEntryCache() = default;

    // The entries for `messages` (the full list), rebuilt only when the list's fingerprint or the
    // unread id changed; `filter` runs only when the fingerprint changed. `isMine` is not part of
    // the key: it must stay the same while the cache lives (clear() when the account changes).
    QList<ChatEntry> entriesFor(const QList<Message> &messages, const std::optional<QString> &firstUnreadId,
                                const MessageFilter &filter, const IsMine &isMine = {});
    // The same with a filter that keeps each message for which `keep` is true. A list that only
    // grew at its end (the previous list's very message instances first) extends the
    // previous entries: one more message costs one more entry, not a new timeline.
    // With a `growthLimit` above 0, a list that grew by more than that many messages at its end
    // takes only the next `growthLimit` of them this time (pending() holds then): a screen extends
    // its entries over several turns instead of holding the window up for all of them.
    QList<ChatEntry> entriesWhere(const QList<Message> &messages, const std::optional<QString> &firstUnreadId,
                                  const std::function<bool(const Message &)> &keep,
                                  const IsMine &isMine = {}, qsizetype growthLimit = 0);
    // The last call left messages at the end of its list for a later one (growthLimit).
    [[nodiscard]] bool pending() const { return _pending; }
    // The filtered list last built from.
    [[nodiscard]] const QList<Message> &messages() const { return _messages; }
    // The first entry that may differ from the entries as they were at the last call of this
    // (every entry before it is the same entry at the same place), over all the calls since; the
    // entries' number when none may. A list that grew at its end changes only its last entries.
    [[nodiscard]] qsizetype takeFirstChanged() { return std::exchange(_firstChanged, _entries.size()); }
    // How many messages at the front of messages() the last call kept from the call before (all
    // of them when nothing changed, the earlier ones when the list grew, none when filtered anew).
    [[nodiscard]] qsizetype carried() const { return _carried; }
    void clear();

    // Count, then for each message: times 31 plus its identity, low 30 bits kept. Identities are
    // never reused while the process runs, so a message replaced by any copy changes it.
    [[nodiscard]] static std::int64_t fingerprintOf(const QList<Message> &messages);

private:
    // entriesFor: the fingerprint of the list last given.
    std::optional<std::int64_t> _fingerprint;
    // entriesWhere: a copy of the list last given, in a list of the cache's own.
    QList<Message> _input;
    std::optional<QString> _firstUnreadId;
    QList<Message> _messages;
    QList<ChatEntry> _entries;
    qsizetype _carried = 0;
    // entriesWhere: the builder that made the entries, and the length of the list it was given.
    std::optional<ChatEntryBuilder> _builder;
    qsizetype _builtFrom = 0;
    bool _pending = false;
    qsizetype _firstChanged = 0;
};

// The id of the `unreadCount`-th message from the newest that is not the user's own, or none.
[[nodiscard]] std::optional<QString> firstUnreadMessageId(const QList<Message> &messages, const IsMine &isMine,
                                                          int unreadCount);
// The number of messages that are not the user's own after the last one with `lastSeenId`.
[[nodiscard]] int countMessagesSince(const QList<Message> &messages, const IsMine &isMine,
                                     const std::optional<QString> &lastSeenId);

} // namespace korvelin::ui
