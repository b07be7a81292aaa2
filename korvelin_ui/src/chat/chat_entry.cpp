/*
 * Turns a message list into timeline rows in a single forward pass, and keeps the result so that
 * later calls can reuse or extend it. ChatEntryBuilder does the pass: each append() finds the
 * local day, corrects the end mark of the message before, then adds the rows the new message
 * needs. ChatEntryCache sits on top with two entry points that share its fields. entriesFor()
 * compares fingerprints and rebuilds through buildChatEntries(), while entriesWhere() keeps a
 * builder alive and feeds it just the messages added at the end. A held builder marks the last
 * result as coming from entriesWhere(), so switching between the two forces a fresh filter run.
 */
#include "chat/chat_entry.h"

#include <QHashFunctions>

#include <cstdlib>

namespace korvelin::ui {

namespace {

// Five minutes in microseconds: a gap of exactly 300000000 keeps the group, 300000001 splits it.
constexpr std::int64_t kGroupGap = 300LL * 1000000; // strictly more than this opens a group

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
    // Each alternative of the variant must have a toString() member; a new kind without one fails
    // to compile here.
    return std::visit([](const auto &e) { return e.toString(); }, entry);
}

std::size_t qHash(const DateSeparatorEntry &entry, std::size_t seed)
{
    return ::qHash(entry.day.micros(), seed);
}

std::size_t qHash(const SystemNoticeEntry &entry, std::size_t seed)
{
    // Hashes the three fields that the defaulted equality compares; a field added to the struct
    // belongs here only if equal entries still hash alike.
    return qHashMulti(seed, entry.text, entry.kind, entry.time.micros());
}

QString systemNoticeKind(const Message &message)
{
    // A missing value and an empty one both come out as empty text, so isSystemNotice() treats
    // either message as an ordinary one.
    return message.metadataText("system").value_or(QString());
}

bool isSystemNotice(const Message &message)
{
    return !systemNoticeKind(message).isEmpty();
}

QList<ChatEntry> buildChatEntries(const QList<Message> &messages, const std::optional<QString> &firstUnreadId,
                                  const IsMine &isMine)
{
    ChatEntryBuilder builder(firstUnreadId, isMine);
    builder.reserve(messages.size());
    for (const Message &m : messages)
        builder.append(m);
    return builder.entries();
}

ChatEntryBuilder::ChatEntryBuilder(std::optional<QString> firstUnreadId, IsMine isMine)
    : _firstUnreadId(std::move(firstUnreadId)), _isMine(std::move(isMine))
{
}

namespace {

// Whether the instant is local midnight of the given date.
bool isMidnightOf(std::int64_t micros, int year, int month, int day)
{
    const auto f = Timestamp::fromMicros(micros, false).fields();
    return f.year == year && f.month == month && f.day == day && f.hour == 0 && f.minute == 0 &&
           f.second == 0 && f.micros == 0;
}

} // namespace

// Answers from the remembered span [_dayFrom, _dayTo) when the instant falls inside it, and
// otherwise looks the day up and tries to remember its span. The initial values 1 and 0 form an
// empty span, so the first call does the look-up.
ChatEntryBuilder::Day ChatEntryBuilder::localDay(const Timestamp &t)
{
    const std::int64_t at = t.micros();
    if (at >= _dayFrom && at < _dayTo)
        return _day;
    const auto f = t.toLocal().fields();
    _day = {f.year, f.month, f.day};
    // The span from this local midnight to the next one, worked out from the local time (a day
    // of 23 or 25 hours included) and checked: within it every instant has this day.
    constexpr std::int64_t second = 1000000;
    // Steps back by the time of day shown on the local clock: 14:30:05 goes back 52205 seconds. If
    // the clock was changed between midnight and this instant, the result is not midnight, which
    // the check below detects.
    const std::int64_t from =
        at - (std::int64_t(f.hour) * 3600 + f.minute * 60 + f.second) * second - f.micros;
    // Probes 24 hours after midnight and corrects by what the clock reads there. On a 23-hour day
    // it reads 01:00 of the next day, so the end is 24 - 1 = 23 hours on; on a 25-hour day it
    // reads 23:00 of the same day, so the end is 24 + 1 = 25 hours on.
    const auto g = Timestamp::fromMicros(from + 86400 * second, false).fields();
    const std::int64_t sinceMidnight =
        (std::int64_t(g.hour) * 3600 + g.minute * 60 + g.second) * second + g.micros;
    const bool sameDay = g.year == f.year && g.month == f.month && g.day == f.day;
    const std::int64_t to =
        from + 86400 * second + (sameDay ? 86400 * second - sinceMidnight : -sinceMidnight);
    const auto n = Timestamp::fromMicros(to, false).fields();
    // The span is kept only if it starts at this day's midnight, ends at a midnight of another
    // date and contains the instant. A wrong span would silently put later messages under the
    // wrong day.
    if (isMidnightOf(from, f.year, f.month, f.day) && n.hour == 0 && n.minute == 0 && n.second == 0 &&
        n.micros == 0 && !(n.year == f.year && n.month == f.month && n.day == f.day) && from <= at &&
        at < to) {
        _dayFrom = from;
        _dayTo = to;
    } else {
        // An empty span matches no instant, so the next call looks the day up again. The _day
        // returned now is still right, as it came directly from the local fields.
        _dayFrom = 1;
        _dayTo = 0;
    }
    return _day;
}

// Relies on the state left by the previous append(), so messages must come in list order. A row
// already written can still change afterwards in two ways: the last flag of the previous message,
// and the count of the divider.
void ChatEntryBuilder::append(const Message &m)
{
    // Counts messages, filtered ones excluded because they never get here; it is not an index into
    // _entries, which also holds separators and the divider.
    const qsizetype index = _count++;
    const bool notice = isSystemNotice(m);
    const Day day = localDay(m.timestamp());
    // Only the first message with the unread id counts; a later duplicate of the id is ignored.
    if (!_unreadFound && _firstUnreadId && m.id() == *_firstUnreadId) {
        _unreadFound = true;
        _unreadAt = index;
    }

    // Whether this message opens a group decides whether the one before it closes its own.
    bool opens = true;
    if (_hasPrevious) {
        // The gap is negative when a message is older than the one before it, so both directions
        // are tested: 301 seconds backwards also opens a group.
        const std::int64_t gap = m.timestamp().micros() - _previousMicros;
        opens = m.fromJid() != _previousFrom || gap > kGroupGap || gap < -kGroupGap || _previousNotice ||
                !(day == _previousDay);
        // The previous entry was stored with last = true as a guess. If this message continues the
        // group, the flag turns false and that row is reported as changed. After a notice
        // _previousEntry is -1 and there is no flag to correct.
        if (_previousEntry >= 0 && std::get<MessageEntry>(_entries[_previousEntry]).last != opens) {
            std::get<MessageEntry>(_entries[_previousEntry]).last = opens;
            touched(_previousEntry);
        }
    }
    // Has to come before the pushes below, while the size is still the index of the first new row.
    touched(_entries.size());

    // Compares with the last separator written, not with the set of days seen, so a message that
    // falls back to an earlier day gets a separator of its own.
    if (!_lastSeparator || !(*_lastSeparator == day)) {
        // Local midnight of the day; the span just looked up starts there.
        const auto midnight = _dayFrom <= m.timestamp().micros() && m.timestamp().micros() < _dayTo
                                  ? std::optional(Timestamp::fromMicros(_dayFrom, false))
                                  : Timestamp::fromFields(day.year, day.month, day.day, 0, 0, 0, 0, false);
        // Where no midnight can be made from the fields, the message's own local time stands in,
        // so the separator is still written.
        _entries.push_back(DateSeparatorEntry{midnight.value_or(m.timestamp().toLocal())});
        _lastSeparator = day;
    }
    // If the very first message is the unread one, no divider is written. Otherwise it stands
    // after a date separator added for the same message, and it does not break a group: opens was
    // settled without it.
    if (index == _unreadAt && _unreadAt >= 1) {
        _dividerAt = _entries.size();
        _entries.push_back(UnreadDividerEntry{0});
    }
    // The divider counts the peer's messages from the first unread one to the end.
    if (_dividerAt >= 0 && !notice && !(_isMine && _isMine(m))) {
        // The divider starts at 0 and the message that caused it is counted here too, if it counts
        // at all. The row lies further up, so touched() moves the first changed entry back to it.
        std::get<UnreadDividerEntry>(_entries[_dividerAt]).count = ++_dividerCount;
        touched(_dividerAt);
    }
    if (notice) {
        _entries.push_back(SystemNoticeEntry{m.body(), systemNoticeKind(m), m.timestamp()});
        _previousEntry = -1;
    } else {
        _previousEntry = _entries.size();
        // last stays true until a following append() shows that the group goes on, so the newest
        // message always closes its group.
        _entries.push_back(MessageEntry{m, opens, true});
    }
    _hasPrevious = true;
    _previousFrom = m.fromJid();
    _previousMicros = m.timestamp().micros();
    _previousDay = day;
    _previousNotice = notice;
}

// The order matters, since each step multiplies what came before. A single message with identity 5
// gives 1 * 31 + 5 = 36. With both factors cut to 30 bits the 64-bit arithmetic cannot overflow.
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
    _input.clear();
    _carried = _messages.size();
    // Returns the stored entries only if they came from this method; a held builder means
    // entriesWhere() made them, perhaps with another filter.
    if (sameList && _firstUnreadId == firstUnreadId && !_builder)
        return _entries;
    // With the same list and just another unread id, the filtered _messages are kept and only the
    // rows are built again.
    if (!sameList || _builder) {
        _fingerprint = fp;
        _messages = filter ? filter(messages) : messages;
        _carried = 0;
    }
    _builder.reset();
    _pending = false;
    _firstUnreadId = firstUnreadId;
    _entries = buildChatEntries(_messages, firstUnreadId, isMine);
    _firstChanged = 0;
    return _entries;
}

QList<ChatEntry> ChatEntryCache::entriesWhere(const QList<Message> &messages,
                                              const std::optional<QString> &firstUnreadId,
                                              const std::function<bool(const Message &)> &keep,
                                              const IsMine &isMine, qsizetype growthLimit)
{
    // How far the list is the one given last time, message instance for message instance: a copy
    // of the last list is held, so no message made since can share a payload with one of it. The
    // copy is the cache's own (sharing the caller's list would make the caller copy all of it at
    // its next append), and only its part that differs is copied again.
    const qsizetype before = _builder ? _builtFrom : -1;
    // With 1000 messages built, 1500 given and a limit of 200, this call stops at 1200. The value
    // -1 means that all of the growth is taken.
    const qsizetype limitedEnd = growthLimit > 0 && before >= 0 && messages.size() - before > growthLimit
                                     ? before + growthLimit
                                     : -1;
    qsizetype common = 0;
    const qsizetype shorter = std::min(messages.size(), _input.size());
    while (common < shorter && messages.at(common).isSameInstance(_input.at(common)))
        ++common;
    const bool sameList = common == messages.size() && common == _input.size();
    if (!sameList) {
        _input.resize(common);
        if (messages.size() - common > 64)
            _input.reserve(messages.size());
        for (qsizetype i = common; i < messages.size(); ++i)
            _input.append(messages[i]);
    }
    // Makes a later entriesFor() filter anew, because _messages now holds the result of keep.
    _fingerprint.reset();
    const bool sameUnread = _firstUnreadId == firstUnreadId;
    _carried = _messages.size();
    // While messages are still pending, the same list must not return here, or the rest would
    // never be added.
    if (_builder && sameUnread && sameList && !_pending)
        return _entries;

    // Only the part already built has to be unchanged. Messages beyond it may differ from last
    // time, since no rows were made from them yet.
    const bool grew = _builder && sameUnread && before >= 0 && messages.size() > before && common >= before;
    if (grew) {
        // The growth taken this time, and what its part of the list is known by next time.
        const qsizetype end = limitedEnd >= 0 ? limitedEnd : messages.size();
        // Dropped first, so the cache's lists change in place rather than being copied.
        _entries.clear();
        if (end - before > 64)
            _messages.reserve(_messages.size() + (end - before));
        _builder->reserve(end - before);
        for (qsizetype i = before; i < end; ++i) {
            const Message &m = messages[i];
            if (keep && !keep(m))
                continue;
            _messages.append(m);
            _builder->append(m);
        }
        _pending = end < messages.size();
        _builtFrom = end;
        _firstUnreadId = firstUnreadId;
        _entries = _builder->entries();
        // Takes the minimum because several calls may pass before takeFirstChanged() is called: an
        // unread mark at 25 survives a new change at 40.
        _firstChanged = std::min(_firstChanged, _builder->takeFirstTouched());
        return _entries;
    } else {
        // The same list with another unread divider keeps what it filtered; any other list (or
        // one taken only in part so far) is filtered anew.
        if (!sameList || _pending || !_builder) {
            _carried = 0;
            _messages.clear();
            _messages.reserve(messages.size());
            for (const Message &m : messages)
                if (!keep || keep(m))
                    _messages.append(m);
        }
        _entries.clear();
        // The builder keeps this isMine for all later growth; the one passed to a growing call is
        // not used.
        _builder.emplace(firstUnreadId, isMine);
        _builder->reserve(_messages.size());
        for (const Message &m : std::as_const(_messages))
            _builder->append(m);
    }
    _pending = false;
    // A full build takes the whole list, whatever growthLimit says.
    _builtFrom = messages.size();
    _firstUnreadId = firstUnreadId;
    // The builder's own mark is then consumed, so that the next growth reports its own changes and
    // not this build.
    _entries = _builder->entries();
    (void)_builder->takeFirstTouched();
    _firstChanged = 0;
    return _entries;
}

void ChatEntryCache::clear()
{
    _fingerprint.reset();
    _input.clear();
    _firstUnreadId.reset();
    _messages.clear();
    _entries.clear();
    _builder.reset();
    _builtFrom = 0;
    _carried = 0;
    _pending = false;
    _firstChanged = 0;
}

// Walks from the newest message backwards, skipping own ones. With a count of 2 and the newest
// three being peer, own, peer, it returns the third. Fewer matching messages than unreadCount give
// no id.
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
    // Searching from the end makes the last of several messages with the same id the starting
    // point. An id that is not in the list yields 0, not the full length.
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
