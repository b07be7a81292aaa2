#pragma once
// A point in time with microsecond precision and a UTC/local flag.
//
// QDateTime keeps only milliseconds, but stored and wire texts carry microseconds, so the
// client's times are held here. A local value remembers that it is to be shown and written as
// wall-clock time of the machine's time zone; both kinds compare by the instant they denote.

#include <chrono>
#include <compare>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace korvelin {

class Timestamp {
public:
    constexpr Timestamp() = default;

    [[nodiscard]] static constexpr Timestamp fromMicros(std::int64_t micros, bool utc = true)
    {
        Timestamp t;
        t._micros = micros;
        t._utc = utc;
        return t;
    }
    [[nodiscard]] static constexpr Timestamp fromMillis(std::int64_t millis, bool utc = true)
    {
        return fromMicros(scaled(millis, 1000), utc);
    }
    // Builds a time from wall-clock fields. With utc false the fields are local time.
    [[nodiscard]] static std::optional<Timestamp> fromFields(int year, int month, int day, int hour = 0,
                                                             int minute = 0, int second = 0,
                                                             int micros = 0, bool utc = true);

    [[nodiscard]] constexpr std::int64_t micros() const { return _micros; }
    // Whole milliseconds since the epoch, rounded towards minus infinity.
    [[nodiscard]] constexpr std::int64_t millis() const
    {
        return _micros >= 0 ? _micros / 1000 : -((-_micros + 999) / 1000);
    }
    [[nodiscard]] constexpr bool isUtc() const { return _utc; }

    [[nodiscard]] constexpr Timestamp toUtc() const { return fromMicros(_micros, true); }
    [[nodiscard]] constexpr Timestamp toLocal() const { return fromMicros(_micros, false); }
    // The arithmetic saturates at the ends of the range: a span typed by the user or sent by a
    // peer can be as long as 64 bits hold, and the sum must stay a defined, ordered value.
    [[nodiscard]] constexpr Timestamp addMicros(std::int64_t d) const
    {
        std::int64_t sum = 0;
        if (__builtin_add_overflow(_micros, d, &sum))
            sum = d > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
        return fromMicros(sum, _utc);
    }
    [[nodiscard]] constexpr Timestamp addMillis(std::int64_t d) const { return addMicros(scaled(d, 1000)); }
    [[nodiscard]] constexpr Timestamp addSeconds(std::int64_t d) const { return addMicros(scaled(d, 1000000)); }

    // Broken-down wall-clock fields, in UTC or local time as the value is flagged.
    struct Fields {
        int year, month, day, hour, minute, second, micros;
    };
    [[nodiscard]] Fields fields() const;

    // ISO-8601 extended form: "YYYY-MM-DDTHH:MM:SS.mmm", three more fraction digits when the
    // microseconds are not zero, and "Z" only for a UTC value.
    [[nodiscard]] std::string toIso8601() const;

    // Reads the ISO-8601 forms the service and stored texts use: a date, optionally "T" or a blank
    // and a time (minutes, seconds and a fraction optional; fraction digits beyond six are cut),
    // then "Z" or an offset (the result is UTC) or nothing (the result is local time).
    [[nodiscard]] static std::optional<Timestamp> parse(std::string_view text);

    // Equal when they denote the same instant and carry the same flag.
    friend constexpr bool operator==(const Timestamp &a, const Timestamp &b) = default;
    friend constexpr std::strong_ordering operator<=>(const Timestamp &a, const Timestamp &b)
    {
        return a._micros <=> b._micros;
    }

private:
    // count * factor (factor > 0), held at the ends of the range when it does not fit.
    [[nodiscard]] static constexpr std::int64_t scaled(std::int64_t count, std::int64_t factor)
    {
        std::int64_t product = 0;
        if (__builtin_mul_overflow(count, factor, &product))
            return count > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
        return product;
    }

    std::int64_t _micros = 0;
    bool _utc = true;
};

// What rules that compare times ask for: the wall clock and a monotonic clock.
class Clock {
public:
    virtual ~Clock() = default;
    [[nodiscard]] virtual Timestamp now() const = 0;
    // Monotonic time since an arbitrary origin; never jumps with the wall clock.
    [[nodiscard]] virtual std::chrono::microseconds elapsed() const = 0;
};

class SystemClock final : public Clock {
public:
    [[nodiscard]] Timestamp now() const override;
    [[nodiscard]] std::chrono::microseconds elapsed() const override;
    // The process-wide instance, for code that is given no clock of its own.
    [[nodiscard]] static const SystemClock &instance();
};

// A clock that moves only when told to; for tests.
class ManualClock final : public Clock {
public:
    explicit ManualClock(Timestamp start = Timestamp::fromMicros(0)) : _now(start) {}
    [[nodiscard]] Timestamp now() const override { return _now; }
    [[nodiscard]] std::chrono::microseconds elapsed() const override { return _elapsed; }
    void advance(std::chrono::microseconds d)
    {
        _now = _now.addMicros(d.count());
        _elapsed += d;
    }
    void set(Timestamp t) { _now = t; }

private:
    Timestamp _now;
    std::chrono::microseconds _elapsed{0};
};

} // namespace korvelin
