#pragma once
// The self-destruct choices of vapor messages.
//
// A value type around the enumeration, so that callers write VaporTimer::fromSeconds(30) and
// VaporTimer::minute1 and can still switch on it. Wherever seconds travel (vapor bodies, the
// default preference, the sending calls) afterRead is written as -1 (kAfterReadSeconds), not as
// its zero duration.

#include <QDebug>
#include <QString>

#include <array>
#include <chrono>
#include <cstdint>

namespace korvelin {

class VaporTimer {
public:
    // In the order the composer and the settings list offer them.
    enum Value : std::uint8_t {
        seconds5,
        seconds15,
        seconds30,
        minute1,
        minute5,
        minute15,
        hour1,
        afterRead
    };

    static constexpr int kAfterReadSeconds = -1;

    constexpr VaporTimer(Value value) : _value(value) {} // NOLINT(google-explicit-constructor)
    constexpr operator Value() const { return _value; }  // NOLINT(google-explicit-constructor)
    [[nodiscard]] constexpr Value value() const { return _value; }

    // Zero for afterRead.
    [[nodiscard]] std::chrono::seconds duration() const;
    // The duration in whole seconds (0 for afterRead).
    [[nodiscard]] int durationSeconds() const { return static_cast<int>(duration().count()); }
    // The seconds as they travel: -1 for afterRead, else the duration.
    [[nodiscard]] int wireSeconds() const;
    // "5 Sekunden" ... "Nach Lesen".
    [[nodiscard]] QString label() const;
    // "VaporTimer.seconds5".
    [[nodiscard]] QString name() const;

    // The first choice whose whole seconds equal `seconds`, afterRead never matching; minute1
    // when none does (so 0 and -1 give minute1 as well).
    [[nodiscard]] static VaporTimer fromSeconds(int seconds);
    // As travelling seconds are read back: -1 is afterRead, anything else as fromSeconds().
    [[nodiscard]] static VaporTimer fromWireSeconds(int seconds);

    [[nodiscard]] static const std::array<VaporTimer, 8> &values();

private:
    Value _value;
};

QDebug operator<<(QDebug debug, VaporTimer timer);

} // namespace korvelin
