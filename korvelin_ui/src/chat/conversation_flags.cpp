/*
 * Keeps pin, mute and archive flags per conversation and converts them to and from a JSON text. A
 * book holds its entries in a vector, with a hash index from id to position; set() keeps the two
 * in step and drops an entry once nothing is set in it. Toggling, muting and pruning leave the
 * book alone and return a changed copy, so the caller has to keep the result. A mute is stored as
 * its end, and an endless one uses a far date, so expiry checks need no special case.
 */
#include "chat/conversation_flags.h"

#include <functional>
#include <set>

namespace korvelin::ui {

namespace {
std::size_t mix(std::size_t seed, std::size_t v)
{
    // The shifted seed makes the order of the arguments count, so that pinned alone and archived
    // alone do not simply cancel out to the same value.
    return seed ^ (v + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}
} // namespace

ConversationFlags::ConversationFlags(bool pinned, std::optional<Timestamp> mutedUntil, bool archived)
    : _pinned(pinned), _archived(archived)
{
    // copyWith() and fromJson() end here too, so their mute ends are brought to UTC as well.
    if (mutedUntil)
        _mutedUntil = mutedUntil->toUtc();
}

Timestamp ConversationFlags::foreverEnd()
{
    static const Timestamp t = *Timestamp::fromFields(9999, 1, 1, 0, 0, 0, 0, true);
    return t;
}

bool ConversationFlags::isMuted(const Timestamp &now) const
{
    // An end equal to now no longer mutes; prune() draws the line at the same point.
    return _mutedUntil && _mutedUntil->micros() > now.micros();
}

ConversationFlags ConversationFlags::copyWith(const Changes &c) const
{
    // An empty field in c means "keep", so mutedUntil cannot express removal. clearMute does that,
    // and wins when both are given.
    std::optional<Timestamp> mute = c.clearMute ? std::nullopt : (c.mutedUntil ? c.mutedUntil : _mutedUntil);
    return ConversationFlags(c.pinned.value_or(_pinned), mute, c.archived.value_or(_archived));
}

Json ConversationFlags::toJson() const
{
    // Flags that are not set are left out: a conversation that is just pinned gives
    // {"pinned":true}.
    Json out = Json::object();
    if (_pinned)
        out["pinned"] = true;
    if (_archived)
        out["archived"] = true;
    if (_mutedUntil)
        out["mutedUntil"] = _mutedUntil->toUtc().toIso8601();
    return out;
}

ConversationFlags ConversationFlags::fromJson(const Json &o)
{
    // A missing key or a value of another type reads as false, so a stored 1 does not pin.
    auto isTrue = [&](const char *key) {
        const auto it = o.find(key);
        return it != o.end() && it->is_boolean() && it->get<bool>();
    };
    std::optional<Timestamp> mute;
    if (const auto it = o.find("mutedUntil"); it != o.end() && it->is_string())
        mute = Timestamp::parse(it->get_ref<const std::string &>());
    return ConversationFlags(isTrue("pinned"), mute, isTrue("archived"));
}

std::size_t ConversationFlags::hash() const
{
    std::size_t h = mix(std::hash<bool>{}(_pinned), std::hash<bool>{}(_archived));
    return mix(h, _mutedUntil ? std::hash<std::int64_t>{}(_mutedUntil->micros()) : 0x51ed);
}

// ---------------------------------------------------------------------------------------------

ConversationFlags ConversationFlagsBook::of(const QString &id) const
{
    const auto it = _index.constFind(id);
    return it == _index.constEnd() ? ConversationFlags() : _entries[size_t(*it)].second;
}

void ConversationFlagsBook::set(const QString &id, const ConversationFlags &flags)
{
    const auto it = _index.constFind(id);
    if (flags.hasSomethingSet()) {
        if (it != _index.constEnd()) {
            _entries[size_t(*it)].second = flags;
        } else {
            // The size before the append is the position the new entry is about to get.
            _index.insert(id, int(_entries.size()));
            _entries.emplace_back(id, flags);
        }
        return;
    }
    if (it == _index.constEnd())
        return;
    // Erasing moves the later entries down by one (removing position 1 of 3 turns position 2 into
    // 1), so the whole index is rebuilt. The position has to be read before clear() invalidates
    // the iterator.
    _entries.erase(_entries.begin() + *it);
    _index.clear();
    for (size_t i = 0; i < _entries.size(); ++i)
        _index.insert(_entries[i].first, int(i));
}

ConversationFlagsBook ConversationFlagsBook::withFlags(const QString &id, const ConversationFlags &flags) const
{
    ConversationFlagsBook out = *this;
    out.set(id, flags);
    return out;
}

ConversationFlagsBook ConversationFlagsBook::togglePin(const QString &id) const
{
    const ConversationFlags f = of(id);
    return withFlags(id, f.copyWith({.pinned = !f.pinned()}));
}

ConversationFlagsBook ConversationFlagsBook::toggleArchive(const QString &id) const
{
    const ConversationFlags f = of(id);
    if (f.archived())
        return withFlags(id, f.copyWith({.archived = false}));
    // Archiving also unpins; taking the conversation out of the archive does not bring the pin
    // back.
    return withFlags(id, f.copyWith({.pinned = false, .archived = true}));
}

ConversationFlagsBook ConversationFlagsBook::muteUntil(const QString &id, std::optional<Timestamp> until) const
{
    const ConversationFlags f = of(id);
    if (until)
        return withFlags(id, f.copyWith({.mutedUntil = until->toUtc()}));
    return withFlags(id, f.copyWith({.clearMute = true}));
}

ConversationFlagsBook ConversationFlagsBook::prune(const QList<QString> &keepIds, const Timestamp &now) const
{
    const std::set<QString> keep(keepIds.begin(), keepIds.end());
    ConversationFlagsBook out;
    for (const auto &[id, flags] : _entries) {
        if (!keep.contains(id))
            continue;
        ConversationFlags f = flags;
        // With now at 1000, an end of 1000 is cleared and 1001 stays. If nothing else was set,
        // set() then adds no entry at all.
        if (f.mutedUntil() && !(f.mutedUntil()->micros() > now.micros()))
            f = f.copyWith({.clearMute = true});
        out.set(id, f);
    }
    return out;
}

QString ConversationFlagsBook::encode() const
{
    Json out = Json::object();
    for (const auto &[id, flags] : _entries)
        out[id.toStdString()] = flags.toJson();
    return QString::fromStdString(json::compact(out));
}

ConversationFlagsBook ConversationFlagsBook::decode(const std::optional<QString> &text)
{
    if (!text || text->isEmpty())
        return {};
    try {
        const auto parsed = json::parseObject(text->toStdString(), "conversation flags");
        if (!parsed)
            return {};
        ConversationFlagsBook out;
        for (const auto &[key, value] : parsed->items()) {
            // A value of the wrong shape costs just its own entry; the others are still read.
            if (!value.is_object())
                continue;
            const ConversationFlags f = ConversationFlags::fromJson(value);
            if (f.hasSomethingSet())
                out.set(QString::fromStdString(key), f);
        }
        return out;
    } catch (...) {
        // Whatever else goes wrong while reading a stored text leaves the user without flags,
        // never without a working list.
        return {};
    }
}

std::size_t ConversationFlagsBook::hash() const
{
    std::size_t h = 0;
    // A sum comes out the same in any order. operator== ignores the order too, and equal books
    // must hash alike.
    for (const auto &[id, flags] : _entries)
        h += mix(std::hash<std::u16string_view>{}(std::u16string_view(
                     reinterpret_cast<const char16_t *>(id.utf16()), size_t(id.size()))),
                 flags.hash());
    return mix(h, _entries.size());
}

bool operator==(const ConversationFlagsBook &a, const ConversationFlagsBook &b)
{
    // Ids are unique within a book, so with equal sizes it is enough to find each entry of a in b.
    if (a._entries.size() != b._entries.size())
        return false;
    for (const auto &[id, flags] : a._entries) {
        const auto it = b._index.constFind(id);
        if (it == b._index.constEnd() || !(b._entries[size_t(*it)].second == flags))
            return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------

std::optional<std::chrono::microseconds> MuteDuration::duration() const
{
    using namespace std::chrono;
    switch (_value) {
    case achtStunden:
        return duration_cast<microseconds>(hours(8));
    case eineWoche:
        // A fixed 168 hours, so across a daylight saving change the mute ends at a different local
        // clock time.
        return duration_cast<microseconds>(hours(24 * 7));
    case immer:
        return std::nullopt;
    }
    return std::nullopt;
}

QString MuteDuration::label() const
{
    switch (_value) {
    case achtStunden:
        return QStringLiteral("8 Stunden");
    case eineWoche:
        return QStringLiteral("1 Woche");
    case immer:
        return QStringLiteral("Immer");
    }
    return {};
}

Timestamp MuteDuration::until(const Timestamp &now) const
{
    // No duration means endless. Eight hours add 28,800,000,000 microseconds to now.
    const auto d = duration();
    if (!d)
        return ConversationFlags::foreverEnd();
    return now.toUtc().addMicros(d->count());
}

} // namespace korvelin::ui
