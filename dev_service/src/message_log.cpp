/*
 * Keeps messages in a map ordered by time and uses that unique time as the handle by which the id,
 * recipient and conversation indexes refer to them. Loaded and added messages go through the same
 * index() step. Readers walk a sorted list of times and leave out what the user's hides and clear
 * mark cover, so a user's deletion leaves the message itself alone; recall() is what takes one out
 * of the map, the lists and the state file. _lastStamp never falls, which keeps new stamps above
 * old messages and marks.
 */
#include "message_log.h"

#include "iso_time.h"

#include <QHashFunctions>
#include <QJsonObject>

#include <algorithm>

namespace korvelin::devservice {

namespace {
constexpr const char *kMessages = "message";
constexpr const char *kHidden = "hidden";
constexpr const char *kCleared = "cleared";
constexpr const char *kRead = "read";

void insertTime(std::vector<qint64> &times, qint64 t)
{
    // Messages come in time order: the end, nearly always.
    times.insert(std::upper_bound(times.begin(), times.end(), t), t);
}
void eraseTime(std::vector<qint64> &times, qint64 t)
{
    // lower_bound may stop at a later time, hence the comparison; a time that is not listed
    // changes nothing.
    const auto it = std::lower_bound(times.begin(), times.end(), t);
    if (it != times.end() && *it == t)
        times.erase(it);
}
// JSON numbers are doubles, which hold whole microseconds exactly up to 2^53, a time in the 23rd
// century.
QJsonObject mark(qint64 until) { return {{QStringLiteral("until"), double(until)}}; }
qint64 markOf(const StateFile::Record &r)
{
    return qint64(r.object().value(QStringLiteral("until")).toDouble());
}
} // namespace

MessageLog::MessageLog(StateFile &state) : _state(state) { load(); }

void MessageLog::load()
{
    for (const StateFile::Record &r : _state.load(kMessages)) {
        const QJsonObject o = r.object();
        KeptMessage m;
        m.id = o.value(QStringLiteral("id")).toString();
        m.serverId = r.key;
        m.from = o.value(QStringLiteral("from")).toString();
        m.to = o.value(QStringLiteral("to")).toString();
        m.envelope = o.value(QStringLiteral("envelope")).toString();
        m.messageType = o.value(QStringLiteral("messageType")).toString();
        m.timeMicros = qint64(o.value(QStringLiteral("time")).toDouble());
        m.ackStatus = o.value(QStringLiteral("ack")).toString();
        // A second message at a taken time is skipped: the map would refuse it, while the lists
        // would name that time twice.
        if (m.id.isEmpty() || m.from.isEmpty() || m.to.isEmpty() || _byTime.count(m.timeMicros))
            continue;
        _lastStamp = std::max(_lastStamp, m.timeMicros);
        index(std::move(m));
    }
    for (const StateFile::Record &r : _state.load(kHidden))
        _hidden[r.owner].insert(r.key);
    for (const StateFile::Record &r : _state.load(kCleared)) {
        _clearedUntil.insert(Pair{r.owner, r.key}, markOf(r));
        // Marks raise the stamp as well, since the newest message may have been recalled after the
        // mark was set. With a mark at 500, the next stamp is at least 501 and its message shows.
        _lastStamp = std::max(_lastStamp, markOf(r));
    }
    for (const StateFile::Record &r : _state.load(kRead)) {
        _readUntil.insert(Pair{r.owner, r.key}, markOf(r));
        _lastStamp = std::max(_lastStamp, markOf(r));
    }
}

qint64 MessageLog::stamp()
{
    // If the clock stands still or is set back, the stamp goes on by one: after 100, a clock of 90
    // gives 101.
    _lastStamp = std::max(nowMicros(), _lastStamp + 1);
    return _lastStamp;
}

// Sorting the names gives both directions one key. The clear and read marks use (user, peer)
// unsorted instead, since they belong to one side.
MessageLog::Pair MessageLog::between(const QString &a, const QString &b) { return a < b ? Pair{a, b} : Pair{b, a}; }

// Expects a time not yet in the map. The message is moved in last, because the other indexes still
// read its id and names.
void MessageLog::index(KeptMessage message)
{
    const qint64 t = message.timeMicros;
    _timeOfId.insert(message.id, t);
    insertTime(_receivedBy[message.to], t);
    insertTime(_between[between(message.from, message.to)], t);
    _peers[message.from].insert(message.to);
    _peers[message.to].insert(message.from);
    _byTime.emplace(t, std::move(message));
}

void MessageLog::add(KeptMessage message)
{
    // Times are unique in the log (stamp() makes them so); one that is not keeps apart.
    if (_byTime.count(message.timeMicros))
        message.timeMicros = stamp();
    // A message may bring a time ahead of the clock; later stamps have to stay above it.
    _lastStamp = std::max(_lastStamp, message.timeMicros);
    // Spares building a record, envelope included, when nothing is persisted.
    if (_state.persistent())
        _state.put(kMessages, QString(), message.serverId,
                   QJsonObject{{QStringLiteral("id"), message.id},
                               {QStringLiteral("from"), message.from},
                               {QStringLiteral("to"), message.to},
                               {QStringLiteral("envelope"), message.envelope},
                               {QStringLiteral("messageType"), message.messageType},
                               {QStringLiteral("time"), double(message.timeMicros)},
                               {QStringLiteral("ack"), message.ackStatus}});
    index(std::move(message));
}

std::optional<KeptMessage> MessageLog::findById(const QString &id) const
{
    const auto it = _timeOfId.constFind(id);
    if (id.isEmpty() || it == _timeOfId.constEnd())
        return std::nullopt;
    // Returns a copy, which stays valid when the message is recalled later.
    return at(*it);
}

// A message to oneself gives the user's own name; an empty result means the user is on neither
// side, which visibleTo() takes as not visible.
QString MessageLog::peerOf(const KeptMessage &m, const QString &user)
{
    if (m.from == user)
        return m.to;
    if (m.to == user)
        return m.from;
    return {};
}

bool MessageLog::hiddenFrom(const KeptMessage &m, const QString &user) const
{
    const auto it = _hidden.constFind(user);
    return it != _hidden.constEnd() && it->contains(m.serverId);
}

bool MessageLog::visibleTo(const KeptMessage &m, const QString &user) const
{
    const QString peer = peerOf(m, user);
    if (peer.isEmpty() || hiddenFrom(m, user))
        return false;
    // The mark is inclusive: cleared at 500, a message of 500 is gone and one of 501 shows.
    const auto cleared = _clearedUntil.constFind(Pair{user, peer});
    return cleared == _clearedUntil.constEnd() || m.timeMicros > *cleared;
}

// A negative limit means no limit, and hidden messages do not count towards it: with times 10, 20
// and 30, 30 hidden and a limit of 2, the result is 10 and 20.
QList<KeptMessage> MessageLog::conversation(const QString &user, const QString &peer, int limit) const
{
    QList<KeptMessage> out;
    const auto times = _between.constFind(between(user, peer));
    if (times == _between.constEnd())
        return out;
    const qint64 cleared = _clearedUntil.value(Pair{user, peer}, -1);
    // From the newest back: deleted messages end the walk, hidden ones are passed.
    for (auto t = times->crbegin(); t != times->crend() && (limit < 0 || out.size() < limit) && *t > cleared; ++t) {
        const KeptMessage &m = at(*t);
        if (!hiddenFrom(m, user))
            out.append(m);
    }
    std::reverse(out.begin(), out.end());
    return out;
}

QList<KeptMessage> MessageLog::receivedAfter(const QString &user, qint64 afterMicros) const
{
    QList<KeptMessage> out;
    // No kept message is later than _lastStamp, so this bound leaves none out.
    forEachReceived(user, afterMicros, _lastStamp, [&out](const KeptMessage &m) {
        out.append(m);
        return true;
    });
    return out;
}

void MessageLog::forEachReceived(const QString &user, qint64 afterMicros, qint64 untilMicros,
                                 const std::function<bool(const KeptMessage &)> &f) const
{
    const auto times = _receivedBy.constFind(user);
    if (times == _receivedBy.constEnd())
        return;
    // The start is exclusive and the end inclusive: after 20 until 30 gives only 30, so ranges
    // that follow each other neither repeat nor miss a message. The loop holds iterators into the
    // list, so `f` must not add or recall messages.
    for (auto t = std::upper_bound(times->cbegin(), times->cend(), afterMicros);
         t != times->cend() && *t <= untilMicros; ++t) {
        const KeptMessage &m = at(*t);
        if (visibleTo(m, user) && !f(m))
            return;
    }
}

int MessageLog::unread(const QString &user, const QString &peer) const
{
    const auto times = _between.constFind(between(user, peer));
    if (times == _between.constEnd())
        return 0;
    // Clearing a conversation also ends its unread count, so the later of the two marks is where
    // counting starts.
    const qint64 from = std::max(_readUntil.value(Pair{user, peer}, 0), _clearedUntil.value(Pair{user, peer}, 0));
    int n = 0;
    for (auto t = std::upper_bound(times->cbegin(), times->cend(), from); t != times->cend(); ++t) {
        const KeptMessage &m = at(*t);
        // The list holds both directions; the user's own messages are not unread.
        if (m.to == user && m.from == peer && !hiddenFrom(m, user))
            ++n;
    }
    return n;
}

// The pointer leads into the map, whose entries stay in place when others are added or erased; it
// is valid until this message is recalled.
const KeptMessage *MessageLog::lastVisible(const QString &user, const QString &peer) const
{
    const auto times = _between.constFind(between(user, peer));
    if (times == _between.constEnd())
        return nullptr;
    const qint64 cleared = _clearedUntil.value(Pair{user, peer}, -1);
    for (auto t = times->crbegin(); t != times->crend() && *t > cleared; ++t) {
        const KeptMessage &m = at(*t);
        if (!hiddenFrom(m, user))
            return &m;
    }
    return nullptr;
}

QList<ConversationSummary> MessageLog::conversationsOf(const QString &user) const
{
    QList<ConversationSummary> out;
    for (const QString &peer : _peers.value(user)) {
        // _peers keeps names after a clear or a recall, so a peer with nothing left to show is
        // dropped here.
        if (const KeptMessage *last = lastVisible(user, peer))
            out.append(ConversationSummary{peer, *last, unread(user, peer)});
    }
    std::sort(out.begin(), out.end(), [](const ConversationSummary &a, const ConversationSummary &b) {
        return a.last.timeMicros > b.last.timeMicros;
    });
    return out;
}

QSet<QString> MessageLog::peersOf(const QString &user) const
{
    QSet<QString> out;
    for (const QString &peer : _peers.value(user)) {
        const auto times = _between.constFind(between(user, peer));
        // A peer whose messages were all recalled has an empty list and is left out. Hides and
        // clear marks are not looked at, and users are not their own peers.
        if (peer != user && times != _between.constEnd() && !times->empty())
            out.insert(peer);
    }
    return out;
}

bool MessageLog::hideMessage(const QString &user, const QString &id)
{
    const auto it = _timeOfId.constFind(id);
    // Hiding a message a second time also gives false, since it is no longer visible.
    if (it == _timeOfId.constEnd() || !visibleTo(at(*it), user))
        return false;
    const QString serverId = at(*it).serverId;
    _hidden[user].insert(serverId);
    _state.put(kHidden, user, serverId, QByteArray());
    return true;
}

void MessageLog::hideConversation(const QString &user, const QString &peer)
{
    // The mark is the last stamp and not the clock: at 500 it covers every kept message, and the
    // next stamp() is at least 501.
    _clearedUntil.insert(Pair{user, peer}, _lastStamp);
    _state.put(kCleared, user, peer, mark(_lastStamp));
}

void MessageLog::markRead(const QString &user, const QString &peer)
{
    _readUntil.insert(Pair{user, peer}, _lastStamp);
    _state.put(kRead, user, peer, mark(_lastStamp));
}

std::optional<KeptMessage> MessageLog::recall(const QString &from, const QString &to, const QString &id,
                                              qint64 atMicros)
{
    const auto time = _timeOfId.constFind(id);
    if (time == _timeOfId.constEnd())
        return std::nullopt;
    const auto it = _byTime.find(*time);
    // The window includes its end: a difference of 60000000 passes, 60000001 does not.
    if (it->second.from != from || it->second.to != to || atMicros - it->second.timeMicros > recallWindowMicros)
        return std::nullopt;
    // Moved out before the erase destroys the entry; the names and time are needed below to find
    // the other indexes.
    KeptMessage taken = std::move(it->second);
    _byTime.erase(it);
    _timeOfId.remove(id);
    // Both lists have to drop the time, since at() throws for one the map no longer holds.
    eraseTime(_receivedBy[taken.to], taken.timeMicros);
    eraseTime(_between[between(taken.from, taken.to)], taken.timeMicros);
    _state.remove(kMessages, QString(), taken.serverId);
    // Hides of the message go with it, or they would stay behind in memory and in the state file.
    for (const QString &side : {taken.from, taken.to}) {
        if (_hidden[side].remove(taken.serverId))
            _state.remove(kHidden, side, taken.serverId);
    }
    return taken;
}

QList<KeptMessage> MessageLog::all() const
{
    QList<KeptMessage> out;
    out.reserve(qsizetype(_byTime.size()));
    for (const auto &[time, m] : _byTime)
        out.append(m);
    return out;
}

} // namespace korvelin::devservice
