#pragma once
// The page of "/add-event": a form that makes a CalendarEvent (title, description, day, start
// and end time, contacts to share it with) and hands it to CalendarService. The title is checked
// only when saving: a blank one shows "FEHLER: Titel ist erforderlich" and the page stays. The
// day and the times come from the toolkit's pickers; a cancelled picker changes nothing.
//
// GUI thread. The service and the clock are not owned and outlive the page; the pickers are the
// page's children and go with it. The typed input lives as long as the page.

#include "calendar/calendar_event.h"

#include <QCoro/QCoroTask>
#include <QDate>
#include <QList>
#include <QStringList>
#include <QTime>
#include <QWidget>

#include <functional>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace korvelin {

class CalendarService;
class Clock;
class TimeBox;

class AddEventScreen : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString date READ dateText)
    Q_PROPERTY(QStringList selectedJids READ selectedJids)
public:
    struct DemoContact {
        QString name;
        QString jid;
    };
    // Alice, Bob, Charlie and Diana, with addresses on the local host.
    [[nodiscard]] static const QList<DemoContact> &demoContacts();

    // onClose: the cross and the end of a save (the router's close).
    AddEventScreen(CalendarService &service, const Clock &clock, std::function<void()> onClose,
                   QWidget *parent = nullptr);

    [[nodiscard]] QString dateText() const { return CalendarEvent::formatDate(_selectedDate); }
    [[nodiscard]] QStringList selectedJids() const { return _selectedJids; }

private:
    [[nodiscard]] QWidget *buildContactRow(const DemoContact &contact);
    void toggleContact(const QString &jid);
    QCoro::Task<void> _pickDate();
    QCoro::Task<void> _pickTime(bool start);
    void redraw();
    void _saveEvent();

    CalendarService &_service;
    const Clock &_clock;
    std::function<void()> _onClose;
    QLineEdit *_titleController = nullptr;
    QLabel *_titleError = nullptr;
    QPlainTextEdit *_descriptionController = nullptr;
    QPushButton *_dateBox = nullptr;
    TimeBox *_startBox = nullptr;
    TimeBox *_endBox = nullptr;
    QDate _selectedDate;
    QTime _startTime{9, 0};
    QTime _endTime{10, 0};
    QStringList _selectedJids;
};

} // namespace korvelin
