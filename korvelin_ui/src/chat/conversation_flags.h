#pragma once
// Per-conversation flags (pinned, archived, muted until), the book that holds them for every
// conversation with its stored JSON text, and the mute choices offered to the user. All values
// are immutable: every operation answers a new value.

#include "util/json.h"
#include "util/timestamp.h"

#include <QHash>
#include <QList>
#include <QString>

#include <chrono>
#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

namespace korvelin::ui {

class ConversationFlags {
public:
    ConversationFlags() = default;
    // `mutedUntil` is kept in UTC.
    explicit ConversationFlags(bool pinned, std::optional<Timestamp> mutedUntil = std::nullopt, bool archived = false);

    // 9999-01-01T00:00:00.000Z: the end of a mute without end ("Immer"). Not called "forever",
    // which Qt defines as a macro.
    [[nodiscard]] static Timestamp foreverEnd();

    [[nodiscard]] bool pinned() const { return _pinned; }
    [[nodiscard]] const std::optional<Timestamp> &mutedUntil() const { return _mutedUntil; }
    [[nodiscard]] bool archived() const { return _archived; }

    [[nodiscard]] bool hasSomethingSet() const { return _pinned || _archived || _mutedUntil.has_value(); }
    // True while the mute ends strictly after `now`.
    [[nodiscard]] bool isMuted(const Timestamp &now) const;

    struct Changes {
        std::optional<bool> pinned;
        std::optional<Timestamp> mutedUntil;
        std::optional<bool> archived;
        bool clearMute = false;
    };
    [[nodiscard]] ConversationFlags copyWith(const Changes &changes) const;

    // The member object of the stored text: "pinned", "archived", "mutedUntil", each only when set.
    [[nodiscard]] Json toJson() const;
    // Never fails: wrongly typed members count as unset.
    [[nodiscard]] static ConversationFlags fromJson(const Json &object);

    [[nodiscard]] std::size_t hash() const;
    friend bool operator==(const ConversationFlags &a, const ConversationFlags &b)
    {
        return a._pinned == b._pinned && a._archived == b._archived && a._mutedUntil == b._mutedUntil;
    }

private:
    bool _pinned = false;
    std::optional<Timestamp> _mutedUntil;
    bool _archived = false;
};

class ConversationFlagsBook {
public:
    ConversationFlagsBook() = default;

    // The flags of `id`, or the value with nothing set.
    [[nodiscard]] ConversationFlags of(const QString &id) const;
    [[nodiscard]] ConversationFlagsBook withFlags(const QString &id, const ConversationFlags &flags) const;
    [[nodiscard]] ConversationFlagsBook togglePin(const QString &id) const;
    // Archiving unpins; taking out of the archive leaves the pin as it is.
    [[nodiscard]] ConversationFlagsBook toggleArchive(const QString &id) const;
    // With `until` none the mute is cleared.
    [[nodiscard]] ConversationFlagsBook muteUntil(const QString &id, std::optional<Timestamp> until) const;
    // Keeps only `keepIds`, drops mutes that have ended at `now`, and entries left with nothing.
    [[nodiscard]] ConversationFlagsBook prune(const QList<QString> &keepIds, const Timestamp &now) const;

    // Compact JSON text, members in the book's order; "{}" for the empty book.
    [[nodiscard]] QString encode() const;
    // Never fails: anything unreadable gives the empty book, a bad entry is skipped.
    [[nodiscard]] static ConversationFlagsBook decode(const std::optional<QString> &text);

    // Ids in insertion order, with their flags.
    [[nodiscard]] const std::vector<std::pair<QString, ConversationFlags>> &entries() const { return _entries; }
    [[nodiscard]] bool isEmpty() const { return _entries.empty(); }
    [[nodiscard]] int size() const { return int(_entries.size()); }

    // Order-independent.
    [[nodiscard]] std::size_t hash() const;
    friend bool operator==(const ConversationFlagsBook &a, const ConversationFlagsBook &b);

private:
    void set(const QString &id, const ConversationFlags &flags);

    std::vector<std::pair<QString, ConversationFlags>> _entries;
    QHash<QString, int> _index;
};

class MuteDuration {
public:
    enum Value { achtStunden, eineWoche, immer };
    constexpr MuteDuration(Value v) : _value(v) {}
    [[nodiscard]] constexpr Value value() const { return _value; }
    [[nodiscard]] static QList<MuteDuration> values() { return {achtStunden, eineWoche, immer}; }

    // None for `immer`.
    [[nodiscard]] std::optional<std::chrono::microseconds> duration() const;
    [[nodiscard]] QString label() const;
    // foreverEnd() for `immer`, else `now` in UTC plus the duration.
    [[nodiscard]] Timestamp until(const Timestamp &now) const;

    friend constexpr bool operator==(MuteDuration a, MuteDuration b) { return a._value == b._value; }

private:
    Value _value;
};

} // namespace korvelin::ui
