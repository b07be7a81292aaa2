/*
 * Holds reactions under a conversation and message id until they are taken, and keeps the message
 * lists together with a count of each id per conversation. The parked entries, their per-key
 * counts and the byte total move together, so a lookup can miss cheaply and the bounds can be
 * checked without a walk. List edits go through the methods here because they also update the id
 * counts where needed and record the change in `pending`.
 */
#include "providers/chat/chat_state.h"

namespace korvelin::chat {

QString ParkedReactions::keyOf(const QString &conversation, const QString &messageId)
{
    // No JID holds a line break, so the pair cannot be confused with another.
    return conversation + QLatin1Char('\n') + messageId;
}

// Returns true when a reaction was lost: this one, or older ones pushed out to make room.
bool ParkedReactions::park(const QString &conversation, const QString &messageId, ParkedReaction reaction)
{
    // What a reaction holds in memory: its texts and its key.
    const QString key = keyOf(conversation, messageId);
    // Counted in UTF-16 units of two bytes: a key of 40, an emoji of 2 and a name of 8 give 100
    // bytes.
    const qsizetype size =
        (key.size() + reaction.emoji.size() + reaction.username.size()) * qsizetype(sizeof(QChar));
    // Turned away before it is queued, since keepBounds() would otherwise empty the whole queue
    // for an entry that can never fit.
    if (size > _maxBytes)
        return true;
    _entries.push_back(Entry{key, std::move(reaction), size});
    _perKey[key] += 1;
    _bytes += size;
    return keepBounds();
}

QList<ParkedReaction> ParkedReactions::take(const QString &conversation, const QString &messageId)
{
    const QString key = keyOf(conversation, messageId);
    // The count spares a walk through the queue when nothing is parked for this message.
    const auto counted = _perKey.constFind(key);
    if (counted == _perKey.cend())
        return {};
    QList<ParkedReaction> out;
    // The walk runs from the oldest entry, so the reactions come out in the order they were
    // parked.
    for (auto it = _entries.begin(); it != _entries.end();) {
        if (it->key != key) {
            ++it;
            continue;
        }
        _bytes -= it->bytes;
        out.append(std::move(it->reaction));
        it = _entries.erase(it);
    }
    _perKey.remove(key);
    return out;
}

void ParkedReactions::clear()
{
    _entries.clear();
    _perKey.clear();
    _bytes = 0;
}

void ParkedReactions::setBounds(qsizetype maxCount, qsizetype maxBytes)
{
    _maxCount = std::max<qsizetype>(0, maxCount);
    _maxBytes = std::max<qsizetype>(0, maxBytes);
    (void)keepBounds();
}

// The queue must not be empty. `oldest` refers into it, so the entry is popped only after its key
// and size were used.
void ParkedReactions::dropOldest()
{
    const Entry &oldest = _entries.front();
    auto counted = _perKey.find(oldest.key);
    if (counted != _perKey.end() && --*counted <= 0)
        _perKey.erase(counted);
    _bytes -= oldest.bytes;
    _entries.pop_front();
}

bool ParkedReactions::keepBounds()
{
    bool dropped = false;
    while (!_entries.empty() && (count() > _maxCount || _bytes > _maxBytes)) {
        dropOldest();
        dropped = true;
    }
    return dropped;
}

bool ChatState::holds(const QString &jid, const QString &id) const
{
    const auto it = _idCounts.constFind(jid);
    return it != _idCounts.cend() && it->value(id) > 0;
}

qsizetype ChatState::positionOf(const QString &jid, const QString &id) const
{
    const auto counts = _idCounts.constFind(jid);
    const int count = counts == _idCounts.cend() ? 0 : counts->value(id);
    if (count == 0)
        return -1;
    // A count above zero implies that the list exists, so the lookup is not checked.
    const QList<Message> &list = *messagesByJid.constFind(jid);
    // With a single holder both directions find the same message, and recent ones are near the
    // end; with duplicates the first one is the answer.
    if (count == 1) {
        for (qsizetype i = list.size() - 1; i >= 0; --i)
            if (list[i].id() == id)
                return i;
        return -1;
    }
    for (qsizetype i = 0; i < list.size(); ++i)
        if (list[i].id() == id)
            return i;
    return -1;
}

void ChatState::appendMessage(const QString &jid, const Message &message)
{
    messagesByJid[jid].append(message);
    indexAdd(jid, message.id());
    pending.added(jid, message.id());
}

// The id counts stay as they are, so the copy must carry the id of the message it replaces, and
// `position` must be valid.
void ChatState::replaceMessage(const QString &jid, qsizetype position, const Message &message)
{
    QList<Message> &list = messagesByJid[jid];
    list[position] = message;
    pending.changed(jid, message.id());
}

void ChatState::replaceWhere(const QString &jid,
                             const std::function<std::optional<Message>(const Message &)> &change)
{
    const auto it = messagesByJid.find(jid);
    if (it == messagesByJid.end())
        return;
    for (Message &m : *it)
        if (std::optional<Message> next = change(m)) {
            m = *next;
            pending.changed(jid, m.id());
        }
}

void ChatState::removeMessages(const QString &jid, const QSet<QString> &ids)
{
    const auto it = messagesByJid.find(jid);
    if (it == messagesByJid.end())
        return;
    it->removeIf([&](const Message &m) {
        if (!ids.contains(m.id()))
            return false;
        // Once per removed copy, so duplicates bring the count down to zero together.
        indexRemove(jid, m.id());
        pending.removed(jid, m.id());
        return true;
    });
}

void ChatState::setMessages(const QString &jid, const QList<Message> &messages)
{
    messagesByJid.insert(jid, messages);
    QHash<QString, int> &counts = _idCounts[jid];
    counts.clear();
    counts.reserve(messages.size());
    for (const Message &m : messages)
        ++counts[m.id()];
    pending.replaced(jid);
}

void ChatState::dropMessages(const QString &jid)
{
    messagesByJid.remove(jid);
    _idCounts.remove(jid);
    pending.replaced(jid);
}

void ChatState::clearMessages()
{
    messagesByJid.clear();
    _idCounts.clear();
    pending.everything = true;
}

void ChatState::sortMessages(const QString &jid,
                             const std::function<bool(const Message &, const Message &)> &less)
{
    const auto it = messagesByJid.find(jid);
    // A list already in order returns here, without reporting a replaced list to the listeners.
    if (it == messagesByJid.end() || std::is_sorted(it->cbegin(), it->cend(), less))
        return;
    // Stable, so messages that compare equal keep their order.
    std::stable_sort(it->begin(), it->end(), less);
    pending.replaced(jid);
}

void ChatState::indexAdd(const QString &jid, const QString &id)
{
    ++_idCounts[jid][id];
}

void ChatState::indexRemove(const QString &jid, const QString &id)
{
    const auto it = _idCounts.find(jid);
    if (it == _idCounts.end())
        return;
    const auto c = it->find(id);
    // An id at zero is erased, so the index keeps no entries for messages that are gone.
    if (c != it->end() && --*c <= 0)
        it->erase(c);
}

} // namespace korvelin::chat
