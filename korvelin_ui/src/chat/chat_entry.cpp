#include "chat/chat_entry.h"

#include <QHashFunctions>

#include <cstdlib>

namespace korvelin::ui {

namespace {

constexpr std::int64_t kGroupGap = 300LL * 1000000; // strictly more than this opens a group

struct Day {
    int year, month, day;
    friend bool operator==(const Day &, const Day &) = default;
};

Day localDay(const Timestamp &t)
{
    const auto f = t.toLocal().fields();
    return {f.year, f.month, f.day};
}

QString iso(const Timestamp &t)
{
    return QString::fromStdString(t.toIso8601());
}

} // namespace

QString MessageEntry::toString() const
{
    return QStringLiteral("MessageEntry(") + message.id() + QStringLiteral(", first: ")
        + (first ? QStringLiteral("true") : QStringLiteral("false")) + QStringLiteral(", last: ")
        + (last ? QStringLiteral("true") : QStringLiteral("false")) + QLatin1Char(')');
}

QString DateSeparatorEntry::toString() const
{
    return QStringLiteral("DateSeparatorEntry(") + iso(day) + QLatin1Char(')');
}

QString UnreadDividerEntry::toString() const
{
    return QStringLiteral("UnreadDividerEntry(") + QString::number(count) + QLatin1Char(')');
}

QString SystemNoticeEntry::toString() const
{
    return QStringLiteral("SystemNoticeEntry(") + kind + QStringLiteral(", ") + text + QLatin1Char(')');
}

QString toString(const ChatEntry &entry)
{
    return std::visit([](const auto &e) { return e.toString(); }, entry);
}

std::size_t qHash(const DateSeparatorEntry &entry, std::size_t seed)
{
    return ::qHash(entry.day.micros(), seed);
}

std::size_t qHash(const SystemNoticeEntry &entry, std::size_t seed)
{
    return qHashMulti(seed, entry.text, entry.kind, entry.time.micros());
}

QString systemNoticeKind(const Message &message)
{
    return message.metadataText("system").value_or(QString());
}

bool isSystemNotice(const Message &message)
{
    return !systemNoticeKind(message).isEmpty();
}

QList<ChatEntry> buildChatEntries(const QList<Message> &messages, const std::optional<QString> &firstUnreadId,
                                  const IsMine &isMine)
{
    QList<ChatEntry> out;
    const qsizetype n = messages.size();
    if (n == 0)
        return out;

    qsizetype unreadAt = -1;
    if (firstUnreadId) {
        for (qsizetype i = 0; i < n; ++i) {
            if (messages[i].id() == *firstUnreadId) {
                unreadAt = i;
                break;
            }
        }
    }
    int dividerCount = 0;
    if (unreadAt >= 1) {
        for (qsizetype i = unreadAt; i < n; ++i) {
            const Message &m = messages[i];
            if (!isSystemNotice(m) && !(isMine && isMine(m)))
                ++dividerCount;
        }
    }

    std::vector<bool> opens(size_t(n), false);
    std::vector<bool> notice(size_t(n), false);
    std::vector<Day> days(static_cast<size_t>(n));
    for (qsizetype i = 0; i < n; ++i) {
        notice[size_t(i)] = isSystemNotice(messages[i]);
        days[size_t(i)] = localDay(messages[i].timestamp());
    }
    opens[0] = true;
    for (qsizetype i = 1; i < n; ++i) {
        const Message &m = messages[i];
        const Message &prev = messages[i - 1];
        const std::int64_t gap = m.timestamp().micros() - prev.timestamp().micros();
        opens[size_t(i)] = m.fromJid() != prev.fromJid() || gap > kGroupGap || gap < -kGroupGap
            || notice[size_t(i - 1)] || !(days[size_t(i)] == days[size_t(i - 1)]);
    }

    std::optional<Day> lastSeparator;
    for (qsizetype i = 0; i < n; ++i) {
        const Message &m = messages[i];
        const Day day = days[size_t(i)];
        if (!lastSeparator || !(*lastSeparator == day)) {
            const auto midnight = Timestamp::fromFields(day.year, day.month, day.day, 0, 0, 0, 0, false);
            out.push_back(DateSeparatorEntry{midnight.value_or(m.timestamp().toLocal())});
            lastSeparator = day;
        }
        if (i == unreadAt && unreadAt >= 1)
            out.push_back(UnreadDividerEntry{dividerCount});
        if (notice[size_t(i)]) {
            out.push_back(SystemNoticeEntry{m.body(), systemNoticeKind(m), m.timestamp()});
        } else {
            const bool last = i == n - 1 || opens[size_t(i + 1)];
            out.push_back(MessageEntry{m, opens[size_t(i)], last});
        }
    }
    return out;
}

std::int64_t ChatEntryCache::fingerprintOf(const QList<Message> &messages)
{
    constexpr std::uint64_t mask = 0x3fffffff;
    std::uint64_t fp = std::uint64_t(messages.size()) & mask;
    for (const Message &m : messages)
        fp = (fp * 31 + (m.identity() & mask)) & mask;
    return std::int64_t(fp);
}

QList<ChatEntry> ChatEntryCache::entriesFor(const QList<Message> &messages,
                                            const std::optional<QString> &firstUnreadId, const MessageFilter &filter,
                                            const IsMine &isMine)
{
    const std::int64_t fp = fingerprintOf(messages);
    const bool sameList = _fingerprint && *_fingerprint == fp;
    if (sameList && _firstUnreadId == firstUnreadId)
        return _entries;
    if (!sameList) {
        _fingerprint = fp;
        _messages = filter ? filter(messages) : messages;
    }
    _firstUnreadId = firstUnreadId;
    _entries = buildChatEntries(_messages, firstUnreadId, isMine);
    return _entries;
}

void ChatEntryCache::clear()
{
    _fingerprint.reset();
    _firstUnreadId.reset();
    _messages.clear();
    _entries.clear();
}

std::optional<QString> firstUnreadMessageId(const QList<Message> &messages, const IsMine &isMine, int unreadCount)
{
    if (unreadCount <= 0)
        return std::nullopt;
    int met = 0;
    for (qsizetype i = messages.size() - 1; i >= 0; --i) {
        if (isMine && isMine(messages[i]))
            continue;
        if (++met == unreadCount)
            return messages[i].id();
    }
    return std::nullopt;
}

int countMessagesSince(const QList<Message> &messages, const IsMine &isMine, const std::optional<QString> &lastSeenId)
{
    if (!lastSeenId)
        return 0;
    qsizetype at = -1;
    for (qsizetype i = messages.size() - 1; i >= 0; --i) {
        if (messages[i].id() == *lastSeenId) {
            at = i;
            break;
        }
    }
    if (at < 0)
        return 0;
    int count = 0;
    for (qsizetype i = at + 1; i < messages.size(); ++i)
        if (!(isMine && isMine(messages[i])))
            ++count;
    return count;
}

} // namespace korvelin::ui
