/*
 * Looks up the texts of a quick reaction in a constant table, using the enumeration value as the
 * index. Finding a reaction by its emoji goes the other way, walking values() and comparing. A new
 * reaction therefore needs its enumerator, its table row at the same position and its entry in
 * values().
 */
#include "model/signal_reaction.h"

namespace korvelin {
namespace {

struct Quick {
    const char16_t *emoji;
    const char16_t *label;
    const char16_t *name;
};

// Indexed by SignalReaction::Value.
constexpr std::array<Quick, 4> kQuick{{
    {u"\U0001F480", u"Dead Drop", u"deadDrop"},
    {u"\u26A1", u"Zap", u"zap"},
    {u"\U0001F525", u"Burn", u"burn"},
    {u"\U0001F441", u"Seen", u"seen"},
}};

} // namespace

QString SignalReaction::emoji() const
{
    return QString::fromUtf16(kQuick[_value].emoji);
}

QString SignalReaction::label() const
{
    return QString::fromUtf16(kQuick[_value].label);
}

QString SignalReaction::name() const
{
    return QStringLiteral("SignalReaction.") + QString::fromUtf16(kQuick[_value].name);
}

std::optional<SignalReaction> SignalReaction::fromEmoji(const QString &text)
{
    for (const SignalReaction reaction : values()) {
        if (reaction.emoji() == text)
            return reaction;
    }
    return std::nullopt;
}

const std::array<SignalReaction, 4> &SignalReaction::values()
{
    static const std::array<SignalReaction, 4> all{deadDrop, zap, burn, seen};
    return all;
}

QDebug operator<<(QDebug debug, SignalReaction reaction)
{
    // Restores the caller's quoting on return, so noquote() affects this name only.
    QDebugStateSaver saver(debug);
    debug.noquote() << reaction.name();
    return debug;
}

} // namespace korvelin
