#include "message_log.h"

#include "iso_time.h"

#include <QHashFunctions>

#include <algorithm>

namespace korvelin::devservice {

qint64 MessageLog::stamp()
{
    _lastStamp = std::max(nowMicros(), _lastStamp + 1);
    return _lastStamp;
}

void MessageLog::add(KeptMessage message)
{
    _lastStamp = std::max(_lastStamp, message.timeMicros);
    _messages.push_back(std::move(message));
}

std::optional<KeptMessage> MessageLog::findById(const QString &id) const
{
    if (id.isEmpty())
        return std::nullopt;
    for (const KeptMessage &m : _messages) {
        if (m.id == id)
            return m;
    }
    return std::nullopt;
}

QString MessageLog::peerOf(const KeptMessage &m, const QString &user)
{
    if (m.from == user)
        return m.to;
    if (m.to == user)
        return m.from;
    return {};
}

bool MessageLog::visibleTo(const KeptMessage &m, const QString &user) const
{
    const QString peer = peerOf(m, user);
    if (peer.isEmpty())
        return false;
    if (_hidden.value(user).contains(m.serverId))
        return false;
    const auto cleared = _clearedUntil.constFind(Pair{user, peer});
    return cleared == _clearedUntil.constEnd() || m.timeMicros > *cleared;
}

QList<KeptMessage> MessageLog::conversation(const QString &user, const QString &peer, int limit) const
{
    QList<KeptMessage> out;
    for (const KeptMessage &m : _messages) {
        if (peerOf(m, user) == peer && visibleTo(m, user))
            out.append(m);
    }
    if (limit >= 0 && out.size() > limit)
        out.remove(0, out.size() - limit);
    return out;
}

QList<KeptMessage> MessageLog::receivedAfter(const QString &user, qint64 afterMicros) const
{
    QList<KeptMessage> out;
    for (const KeptMessage &m : _messages) {
        if (m.to == user && m.timeMicros > afterMicros && visibleTo(m, user))
            out.append(m);
    }
    return out;
}

void MessageLog::forEachReceived(const QString &user, qint64 afterMicros, qint64 untilMicros,
                                 const std::function<bool(const KeptMessage &)> &f) const
{
    for (const KeptMessage &m : _messages) {
        if (m.timeMicros > untilMicros)
            return;
        if (m.to == user && m.timeMicros > afterMicros && visibleTo(m, user) && !f(m))
            return;
    }
}

int MessageLog::unread(const QString &user, const QString &peer) const
{
    const qint64 readUntil = _readUntil.value(Pair{user, peer}, 0);
    int n = 0;
    for (const KeptMessage &m : _messages) {
        if (m.to == user && m.from == peer && m.timeMicros > readUntil && visibleTo(m, user))
            ++n;
    }
    return n;
}

QList<ConversationSummary> MessageLog::conversationsOf(const QString &user) const
{
    QHash<QString, qsizetype> index;
    QList<ConversationSummary> out;
    for (const KeptMessage &m : _messages) {
        if (!visibleTo(m, user))
            continue;
        const QString peer = peerOf(m, user);
        const auto it = index.constFind(peer);
        if (it == index.constEnd()) {
            index.insert(peer, out.size());
            out.append(ConversationSummary{peer, m, 0});
        } else {
            out[*it].last = m;
        }
    }
    for (ConversationSummary &c : out)
        c.unread = unread(user, c.peer);
    std::stable_sort(out.begin(), out.end(), [](const ConversationSummary &a, const ConversationSummary &b) {
        return a.last.timeMicros > b.last.timeMicros;
    });
    return out;
}

QSet<QString> MessageLog::peersOf(const QString &user) const
{
    QSet<QString> out;
    for (const KeptMessage &m : _messages) {
        const QString peer = peerOf(m, user);
        if (!peer.isEmpty() && peer != user)
            out.insert(peer);
    }
    return out;
}

bool MessageLog::hideMessage(const QString &user, const QString &id)
{
    bool any = false;
    for (const KeptMessage &m : _messages) {
        if (m.id == id && visibleTo(m, user)) {
            _hidden[user].insert(m.serverId);
            any = true;
        }
    }
    return any;
}

void MessageLog::hideConversation(const QString &user, const QString &peer)
{
    _clearedUntil.insert(Pair{user, peer}, _lastStamp);
}

void MessageLog::markRead(const QString &user, const QString &peer) { _readUntil.insert(Pair{user, peer}, _lastStamp); }

std::optional<KeptMessage> MessageLog::recall(const QString &from, const QString &to, const QString &id,
                                              qint64 atMicros)
{
    const auto it = std::find_if(_messages.begin(), _messages.end(), [&](const KeptMessage &m) {
        return m.from == from && m.to == to && m.id == id;
    });
    if (it == _messages.end() || atMicros - it->timeMicros > recallWindowMicros)
        return std::nullopt;
    KeptMessage taken = std::move(*it);
    _messages.erase(it);
    return taken;
}

} // namespace korvelin::devservice
