#pragma once
// The events of the run, in memory only and in the order they were added; empty at start.
// Made by the application root, kept for the whole run and not disposed. GUI thread only.

#include "calendar/calendar_event.h"

#include <QList>
#include <QObject>

namespace korvelin {

class CalendarService : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Appends the event and notifies.
    void addEvent(const CalendarEvent &event)
    {
        _events.append(event);
        emit changed();
    }
    [[nodiscard]] const QList<CalendarEvent> &events() const { return _events; }

signals:
    void changed();

private:
    QList<CalendarEvent> _events;
};

} // namespace korvelin
