/*
 * Converts between microseconds since the epoch, calendar fields and ISO-8601 text, and reads the
 * system's clocks. The calendar arithmetic is done here on whole days, with no library call for
 * UTC; only local values ask the C library for the zone. parse() collects fields from the text and
 * hands them to fromFields(), which checks them and makes the instant; toIso8601() goes the other
 * way through fields(). The local paths depend on the process's time zone at the moment of the
 * call.
 */
#include "util/timestamp.h"

#include <cstdio>
#include <ctime>

namespace korvelin {
namespace {

constexpr std::int64_t kMicrosPerSecond = 1000000;

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
constexpr std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d)
{
    // The year is taken to begin on 1 March, so a leap day falls at its end and shifts no month.
    // For 1970-01-01 this gives y 1969, era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 +
    // 135080 - 719468 is 0.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// The inverse of daysFromCivil, with the same March-based year. Day 0 gives era 4, doe 135080, yoe
// 369, doy 306 and mp 10, which is month 1; January and February then move the year on from 1969
// to 1970.
constexpr void civilFromDays(std::int64_t z, int &year, int &month, int &day)
{
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = static_cast<int>(y + (month <= 2));
}

// Rounds towards minus infinity, where C++ division rounds towards zero: -1 by 1000000 gives -1,
// so times before the epoch land in the right second and day.
constexpr std::int64_t floorDiv(std::int64_t a, std::int64_t b)
{
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

bool validDate(int y, int m, int d)
{
    // The month is checked before it indexes kDays.
    if (m < 1 || m > 12 || d < 1)
        return false;
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    const int max = (m == 2 && leap) ? 29 : kDays[m - 1];
    return d <= max;
}

// Offset of local time from UTC, in seconds, at the given UTC instant.
long localOffsetAt(std::int64_t utcSeconds)
{
    // The zeroed tm leaves the offset at 0 if the conversion fails.
    const std::time_t t = static_cast<std::time_t>(utcSeconds);
    std::tm tm{};
    localtime_r(&t, &tm);
    return tm.tm_gmtoff;
}

} // namespace

std::optional<Timestamp> Timestamp::fromFields(int year, int month, int day, int hour, int minute,
                                               int second, int micros, bool utc)
{
    // The day arithmetic below checks nothing itself, so the fields must be sound first. Second 60
    // is refused, so a leap second has no representation.
    if (!validDate(year, month, day) || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
        second < 0 || second > 59 || micros < 0 || micros >= kMicrosPerSecond)
        return std::nullopt;
    const std::int64_t wallSeconds =
        daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
        hour * 3600 + minute * 60 + second;
    if (utc)
        return fromMicros(wallSeconds * kMicrosPerSecond + micros, true);
    // Local wall time to an instant: let mktime resolve the zone (and a daylight-saving gap).
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // Lets mktime find out whether daylight saving applies; the 0 left by the initializer would
    // claim standard time even in summer.
    tm.tm_isdst = -1;
    const std::time_t t = std::mktime(&tm);
    // -1 is also the true answer for the last second before the epoch. The fallback gives that
    // instant again as long as the zone's offset is the same at both times looked up.
    if (t == static_cast<std::time_t>(-1)) {
        // mktime failed (out of range): fall back to the offset at that wall time.
        const std::int64_t guess = wallSeconds - localOffsetAt(wallSeconds);
        return fromMicros(guess * kMicrosPerSecond + micros, false);
    }
    return fromMicros(static_cast<std::int64_t>(t) * kMicrosPerSecond + micros, false);
}

Timestamp::Fields Timestamp::fields() const
{
    std::int64_t seconds = floorDiv(_micros, kMicrosPerSecond);
    // From the remainder, not from seconds * 10^6: at the bottom of the range that product
    // no longer fits.
    const std::int64_t rest = _micros % kMicrosPerSecond;
    // Matches the floored second above: -1 microsecond is second -1 plus 999999 microseconds.
    const int micros = static_cast<int>(rest < 0 ? rest + kMicrosPerSecond : rest);
    if (!_utc)
        seconds += localOffsetAt(seconds);
    // The offset has been added by now, so a local value can fall on another day than the same
    // instant in UTC. Day -1 with second 86399 is 1969-12-31 23:59:59.
    const std::int64_t days = floorDiv(seconds, 86400);
    const std::int64_t secOfDay = seconds - days * 86400;
    Fields f{};
    civilFromDays(days, f.year, f.month, f.day);
    f.hour = static_cast<int>(secOfDay / 3600);
    f.minute = static_cast<int>(secOfDay / 60 % 60);
    f.second = static_cast<int>(secOfDay % 60);
    f.micros = micros;
    return f;
}

std::string Timestamp::toIso8601() const
{
    const Fields f = fields();
    char buf[64];
    const char *yearFormat = (f.year >= 0 && f.year <= 9999) ? "%04d" : (f.year < 0 ? "-%06d" : "+%06d");
    int n = std::snprintf(buf, sizeof buf, yearFormat, f.year < 0 ? -f.year : f.year);
    n += std::snprintf(buf + n, sizeof buf - n, "-%02d-%02dT%02d:%02d:%02d.%03d", f.month, f.day, f.hour,
                       f.minute, f.second, f.micros / 1000);
    // Tells whether digits four to six are needed: 123456 adds "456", 123000 adds nothing.
    if (f.micros % 1000 != 0)
        n += std::snprintf(buf + n, sizeof buf - n, "%03d", f.micros % 1000);
    std::string out(buf, static_cast<std::size_t>(n));
    if (_utc)
        out += 'Z';
    return out;
}

std::optional<Timestamp> Timestamp::parse(std::string_view s)
{
    std::size_t i = 0;
    // Reads exactly count digits. The position and the result change only on success.
    auto digits = [&](std::size_t count, int &out) {
        if (i + count > s.size())
            return false;
        int v = 0;
        for (std::size_t k = 0; k < count; ++k) {
            const char c = s[i + k];
            if (c < '0' || c > '9')
                return false;
            v = v * 10 + (c - '0');
        }
        out = v;
        i += count;
        return true;
    };
    auto accept = [&](char c) {
        if (i < s.size() && s[i] == c) {
            ++i;
            return true;
        }
        return false;
    };

    int sign = 1;
    if (accept('-'))
        sign = -1;
    else
        accept('+');
    int year = 0;
    if (i + 6 <= s.size() && s.size() > i + 6 && s[i + 6] == '-' && sign != 1) {
        if (!digits(6, year))
            return std::nullopt;
    } else if (!digits(4, year)) {
        return std::nullopt;
    }
    year *= sign;
    int month = 0, day = 0;
    if (!accept('-') || !digits(2, month) || !accept('-') || !digits(2, day))
        return std::nullopt;
    int hour = 0, minute = 0, second = 0, micros = 0;
    // Stays false when no zone follows, which makes the text local time.
    bool utc = false;
    if (i < s.size() && (s[i] == 'T' || s[i] == 't' || s[i] == ' ')) {
        ++i;
        if (!digits(2, hour))
            return std::nullopt;
        if (accept(':')) {
            if (!digits(2, minute))
                return std::nullopt;
            if (accept(':')) {
                if (!digits(2, second))
                    return std::nullopt;
                if (accept('.') || accept(',')) {
                    int count = 0;
                    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
                        if (count < 6)
                            micros = micros * 10 + (s[i] - '0');
                        ++count;
                        ++i;
                    }
                    if (count == 0)
                        return std::nullopt;
                    // Brings short fractions up to microseconds: ".1" has read 1 and becomes
                    // 100000. A longer one has count above 6 and is left alone.
                    for (int k = count; k < 6; ++k)
                        micros *= 10;
                }
            }
        }
        if (accept('Z') || accept('z')) {
            utc = true;
        } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
            const int offSign = s[i] == '-' ? -1 : 1;
            ++i;
            int oh = 0, om = 0;
            if (!digits(2, oh))
                return std::nullopt;
            accept(':');
            // The minutes may be missing only at the end of the text, so "+01" is one hour.
            if (i < s.size() && !digits(2, om))
                return std::nullopt;
            if (oh > 23 || om > 59)
                return std::nullopt;
            auto base = fromFields(year, month, day, hour, minute, second, micros, true);
            if (!base || i != s.size())
                return std::nullopt;
            // The fields were taken as UTC, so the offset is removed: 23:13:20+01:00 becomes
            // 22:13:20, and a negative offset is added.
            return base->addSeconds(-offSign * (oh * 3600 + om * 60));
        }
    }
    if (i != s.size())
        return std::nullopt;
    return fromFields(year, month, day, hour, minute, second, micros, utc);
}

Timestamp SystemClock::now() const
{
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    // The value is flagged local, so it is shown and written as wall-clock time unless toUtc() is
    // applied.
    return Timestamp::fromMicros(us.count(), false);
}

std::chrono::microseconds SystemClock::elapsed() const
{
    return std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
}

const SystemClock &SystemClock::instance()
{
    // Built on the first call; the language makes that initialization thread-safe.
    static const SystemClock clock;
    return clock;
}

} // namespace korvelin
