#pragma once
// Runs a block of a test under a fixed time zone and restores the previous one, so local-time
// rules (midnight, daylight-saving changes) are checked the same on every machine.

#include <cstdlib>
#include <ctime>
#include <string>

namespace korvelin::testing {

class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char *tz)
    {
        const char *old = std::getenv("TZ");
        _had = old != nullptr;
        if (_had)
            _old = old;
        setenv("TZ", tz, 1);
        tzset();
    }
    ~ScopedTimeZone()
    {
        if (_had)
            setenv("TZ", _old.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    ScopedTimeZone(const ScopedTimeZone &) = delete;
    ScopedTimeZone &operator=(const ScopedTimeZone &) = delete;

private:
    bool _had = false;
    std::string _old;
};

} // namespace korvelin::testing
