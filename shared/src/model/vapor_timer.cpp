/*
 * Maps the vapor timer choices to seconds, labels and names through a constant table indexed by
 * the enumeration value. Enumerators, rows and values() must stay in the same order. Seconds read
 * back are matched against the table.
 */
#include "model/vapor_timer.h"

namespace korvelin {
namespace {

struct Choice {
    int seconds;
    const char16_t *label;
    const char16_t *name;
};

// Indexed by VaporTimer::Value.
constexpr std::array<Choice, 8> kChoices{{
    {5, u"5 Sekunden", u"seconds5"},
    {15, u"15 Sekunden", u"seconds15"},
    {30, u"30 Sekunden", u"seconds30"},
    {60, u"1 Minute", u"minute1"},
    {300, u"5 Minuten", u"minute5"},
    {900, u"15 Minuten", u"minute15"},
    {3600, u"1 Stunde", u"hour1"},
    {0, u"Nach Lesen", u"afterRead"},
}};

} // namespace

std::chrono::seconds VaporTimer::duration() const
{
    return std::chrono::seconds(kChoices[_value].seconds);
}

int VaporTimer::wireSeconds() const
{
    // The table holds 0 for afterRead, so it needs its own case: minute5 gives 300, afterRead
    // gives -1.
    return _value == afterRead ? kAfterReadSeconds : durationSeconds();
}

QString VaporTimer::label() const
{
    return QString::fromUtf16(kChoices[_value].label);
}

QString VaporTimer::name() const
{
    return QStringLiteral("VaporTimer.") + QString::fromUtf16(kChoices[_value].name);
}

VaporTimer VaporTimer::fromSeconds(int seconds)
{
    for (const VaporTimer timer : values()) {
        // Without the afterRead test, 0 seconds would match its zero duration. An unlisted value
        // such as 45 falls through to minute1.
        if (timer != afterRead && timer.durationSeconds() == seconds)
            return timer;
    }
    return minute1;
}

VaporTimer VaporTimer::fromWireSeconds(int seconds)
{
    // The -1 must be caught first, since fromSeconds() would make it minute1. This way each choice
    // survives the trip through wireSeconds() and back.
    return seconds == kAfterReadSeconds ? VaporTimer(afterRead) : fromSeconds(seconds);
}

const std::array<VaporTimer, 8> &VaporTimer::values()
{
    static const std::array<VaporTimer, 8> all{seconds5, seconds15, seconds30, minute1,
                                               minute5,  minute15,  hour1,     afterRead};
    return all;
}

QDebug operator<<(QDebug debug, VaporTimer timer)
{
    QDebugStateSaver saver(debug);
    debug.noquote() << timer.name();
    return debug;
}

} // namespace korvelin
