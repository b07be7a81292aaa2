#pragma once
// One event of the calendar, as the add-event form makes it, and the form's rules: the title
// check, the date and time texts, and how the form's values become an event. An immutable
// value; nothing reads an event back yet (the shared calendar is not enabled).

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QTime>

#include <optional>

namespace korvelin {

class CalendarEvent {
public:
    // What the add-event form holds when it saves.
    struct Form {
        QString title;       // as typed
        QString description; // as typed
        QDate date;
        QTime start;
        QTime end;
        QStringList sharedWithJids; // in ticking order
    };

    CalendarEvent(QString id, QString title, QString description, QDateTime start, QDateTime end,
                  QStringList sharedWithJids);

    // The event of a form saved at `savedAtMillis`: the id is that moment as decimal text, the
    // texts are trimmed, start and end are the date at the two times in local time, seconds 0.
    // No check that the end lies after the start or the day in the future. None when the title
    // check fails.
    [[nodiscard]] static std::optional<CalendarEvent> fromForm(const Form &form, qint64 savedAtMillis);

    // The title check: "FEHLER: Titel ist erforderlich" for an empty or blank title.
    [[nodiscard]] static std::optional<QString> titleError(const QString &typed);
    // Day, month and year without leading zeros: 5.3.2025.
    [[nodiscard]] static QString formatDate(const QDate &date);
    // Hours and minutes with two digits each: 07:05.
    [[nodiscard]] static QString formatTime(const QTime &time);

    [[nodiscard]] const QString &id() const { return _id; }
    [[nodiscard]] const QString &title() const { return _title; }
    [[nodiscard]] const QString &description() const { return _description; }
    [[nodiscard]] const QDateTime &start() const { return _start; }
    [[nodiscard]] const QDateTime &end() const { return _end; }
    [[nodiscard]] const QStringList &sharedWithJids() const { return _sharedWithJids; }

    friend bool operator==(const CalendarEvent &, const CalendarEvent &) = default;

private:
    QString _id;
    QString _title;
    QString _description;
    QDateTime _start;
    QDateTime _end;
    QStringList _sharedWithJids;
};

} // namespace korvelin
