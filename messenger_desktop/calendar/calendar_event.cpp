/*
 * Turns the raw values of an add-event form into an immutable event and renders dates and times as
 * text. fromForm() runs the title check first and builds nothing when it fails; otherwise the
 * title and description are trimmed, and both times are placed on the form's one date.
 */
#include "calendar/calendar_event.h"

namespace korvelin {

CalendarEvent::CalendarEvent(QString id, QString title, QString description, QDateTime start, QDateTime end,
                             QStringList sharedWithJids)
    : _id(std::move(id)),
      _title(std::move(title)),
      _description(std::move(description)),
      _start(std::move(start)),
      _end(std::move(end)),
      _sharedWithJids(std::move(sharedWithJids))
{
}

std::optional<CalendarEvent> CalendarEvent::fromForm(const Form &form, qint64 savedAtMillis)
{
    if (titleError(form.title))
        return std::nullopt;
    // Rebuilding the time from hour and minute drops seconds and milliseconds: 18:30:42 becomes
    // 18:30:00. Both ends share form.date, so an event cannot span two days.
    const auto at = [&form](const QTime &time) {
        return QDateTime(form.date, QTime(time.hour(), time.minute()), Qt::LocalTime);
    };
    return CalendarEvent(QString::number(savedAtMillis), form.title.trimmed(), form.description.trimmed(),
                         at(form.start), at(form.end), form.sharedWithJids);
}

std::optional<QString> CalendarEvent::titleError(const QString &typed)
{
    if (typed.trimmed().isEmpty())
        return QStringLiteral("FEHLER: Titel ist erforderlich");
    return std::nullopt;
}

QString CalendarEvent::formatDate(const QDate &date)
{
    return QStringLiteral("%1.%2.%3").arg(date.day()).arg(date.month()).arg(date.year());
}

QString CalendarEvent::formatTime(const QTime &time)
{
    // Width 2, base 10 and the fill character '0' pad each number.
    return QStringLiteral("%1:%2").arg(time.hour(), 2, 10, QLatin1Char('0')).arg(time.minute(), 2, 10, QLatin1Char('0'));
}

} // namespace korvelin
