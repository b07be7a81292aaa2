#pragma once
// Runs a block of a test under a fixed time zone and restores the previous one, so local-time
// rules (midnight, daylight-saving changes) are checked the same on every machine.
//
// The zone is set through Qt's qputenv/qunsetenv, which hold the lock that Qt's own readers of
// the environment take: Qt Test's watchdog thread reads the environment while a test runs, and
// a plain setenv beside that read may move the environment under it (a crash in getenv).

#include <QByteArray>
#include <QtGlobal>

#include <ctime>

namespace korvelin::testing {

class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char *tz)
        : _had(qEnvironmentVariableIsSet("TZ")), _old(qgetenv("TZ"))
    {
        qputenv("TZ", QByteArray(tz));
        tzset();
    }
    ~ScopedTimeZone()
    {
        if (_had)
            qputenv("TZ", _old);
        else
            qunsetenv("TZ");
        tzset();
    }
    ScopedTimeZone(const ScopedTimeZone &) = delete;
    ScopedTimeZone &operator=(const ScopedTimeZone &) = delete;

private:
    bool _had = false;
    QByteArray _old;
};

} // namespace korvelin::testing
