/*
 * Turns microsecond counts into the wire's ISO-8601 text and back. Writing splits a count into
 * whole seconds, which Qt formats, and a remainder that becomes the fraction. Reading matches one
 * anchored pattern, leaves the calendar and clock checks to Qt, then adds the fraction and takes
 * off the zone offset.
 */
#include "iso_time.h"

#include <QDateTime>
#include <QRegularExpression>

#include <chrono>

namespace korvelin::devservice {

qint64 nowMicros()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

QString isoFromMicros(qint64 micros)
{
    // Division truncates towards zero, so a time before 1970 leaves a negative remainder: -1 gives
    // 0 and -1, which the borrow below turns into second -1 and 999999.
    qint64 seconds = micros / 1000000;
    qint64 rest = micros % 1000000;
    if (rest < 0) {
        rest += 1000000;
        --seconds;
    }
    const QString base = QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
    const QString fraction = rest % 1000 == 0 ? QStringLiteral("%1").arg(rest / 1000, 3, 10, QLatin1Char('0'))
                                              : QStringLiteral("%1").arg(rest, 6, 10, QLatin1Char('0'));
    return base + QLatin1Char('.') + fraction + QLatin1Char('Z');
}

std::optional<qint64> microsFromIso(const QString &text)
{
    static const QRegularExpression form(QStringLiteral(
        "^(\\d{4})-(\\d{2})-(\\d{2})T(\\d{2}):(\\d{2}):(\\d{2})(?:\\.(\\d{1,9}))?(Z|[+-]\\d{2}:\\d{2})?$"));
    const auto m = form.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    const QTime time(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt());
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    qint64 micros = QDateTime(date, time, Qt::UTC).toSecsSinceEpoch() * 1000000;
    // Padding, then cutting, scales the fraction to microseconds: "5" becomes 500000, and no
    // fraction becomes 0.
    const QString fraction = QString(m.captured(7) + QStringLiteral("000000")).left(6);
    micros += fraction.toLongLong();
    const QString zone = m.captured(8);
    if (zone.size() == 6) {
        const qint64 offsetMinutes = zone.mid(1, 2).toInt() * 60 + zone.mid(4, 2).toInt();
        if (zone.mid(1, 2).toInt() > 23 || zone.mid(4, 2).toInt() > 59)
            return std::nullopt;
        // A zone ahead of UTC is subtracted: 12:00+02:00 is 10:00 UTC.
        micros -= (zone.at(0) == QLatin1Char('+') ? 1 : -1) * offsetMinutes * 60 * 1000000;
    }
    return micros;
}

} // namespace korvelin::devservice
