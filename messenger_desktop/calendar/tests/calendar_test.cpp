// The calendar: the event rules as tables, the add-event form offscreen over a real service with
// its pickers, and the calendar page.

#include "korvelin_test.h"
#include "page_test_support.h"

#include "calendar/add_event_screen.h"
#include "calendar/calendar_event.h"
#include "calendar/calendar_screen.h"
#include "calendar/calendar_service.h"
#include "page_parts/time_box.h"
#include "util/timestamp.h"

#include <QCalendarWidget>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimeEdit>

using namespace korvelin;
using korvelin::test::shown;
using korvelin::test::shownAll;
using korvelin::test::ShownPage;

namespace {

// Literals go through UTF-8, so a non-ASCII expected text would compare correctly too.
QString s(const char *text)
{
    return QString::fromUtf8(text);
}

// 2025-03-05 12:34:56 local time, as the form's clock.
ManualClock fifthOfMarch()
{
    return ManualClock(Timestamp::fromFields(2025, 3, 5, 12, 34, 56, 0, false).value());
}

} // namespace

// Checks the static rules of CalendarEvent without any widget. The first two tests are
// table-driven: Qt Test runs the function once for each row of its _data partner.
class CalendarEventTest : public QObject {
    Q_OBJECT
private slots:
    void titleCheck_data()
    {
        // The column names and types must match the QFETCH calls in titleCheck(); a mismatch shows
        // up when the test runs, not when it is built.
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("refused");
        QTest::newRow("empty") << QString() << true;
        QTest::newRow("blanks") << s("   ") << true;
        // A line break counts as whitespace for QString::trimmed(), so this title is as blank as
        // the row of spaces.
        QTest::newRow("a line break") << s("\n") << true;
        QTest::newRow("a title") << s("Treffen") << false;
        QTest::newRow("blanks around") << s("  Treffen ") << false;
    }
    void titleCheck()
    {
        QFETCH(QString, typed);
        QFETCH(bool, refused);
        const auto error = CalendarEvent::titleError(typed);
        // The optional holds the error text, so a value means the title was refused and an empty
        // optional means it was accepted.
        QCOMPARE(error.has_value(), refused);
        if (refused)
            QCOMPARE(*error, s("FEHLER: Titel ist erforderlich"));
    }

    void texts_data()
    {
        QTest::addColumn<QDate>("date");
        QTest::addColumn<QTime>("time");
        QTest::addColumn<QString>("dateText");
        QTest::addColumn<QString>("timeText");
        // The same small numbers take both paths: day 5 and month 3 stay single digits, while hour
        // 7 and minute 5 are padded.
        QTest::newRow("no leading zeros in the date") << QDate(2025, 3, 5) << QTime(7, 5) << s("5.3.2025") << s("07:05");
        QTest::newRow("two digits") << QDate(2099, 12, 31) << QTime(23, 59) << s("31.12.2099") << s("23:59");
        QTest::newRow("midnight") << QDate(2020, 1, 1) << QTime(0, 0) << s("1.1.2020") << s("00:00");
    }
    void texts()
    {
        QFETCH(QDate, date);
        QFETCH(QTime, time);
        QFETCH(QString, dateText);
        QFETCH(QString, timeText);
        QCOMPARE(CalendarEvent::formatDate(date), dateText);
        QCOMPARE(CalendarEvent::formatTime(time), timeText);
    }

    void fromFormTrimsAndTakesTheDay()
    {
        const CalendarEvent::Form form{.title = s("  Treffen "),
                                       .description = s(" im Park\n"),
                                       .date = QDate(2025, 3, 5),
                                       .start = QTime(18, 30, 42),
                                       .end = QTime(9, 0),
                                       .sharedWithJids = {s("alice@localhost")}};
        // The id comes from this argument alone, not from the form's date or times, so the
        // expected text is the same number in decimal.
        const auto event = CalendarEvent::fromForm(form, 1'741'170'896'789);
        QVERIFY(event);
        QCOMPARE(event->id(), s("1741170896789"));
        QCOMPARE(event->title(), s("Treffen"));
        QCOMPARE(event->description(), s("im Park"));
        // Seconds 0, local time, and an end before the start stays as it is.
        QCOMPARE(event->start(), QDateTime(QDate(2025, 3, 5), QTime(18, 30), Qt::LocalTime));
        QCOMPARE(event->end(), QDateTime(QDate(2025, 3, 5), QTime(9, 0), Qt::LocalTime));
        QCOMPARE(event->sharedWithJids(), QStringList{s("alice@localhost")});
        // Date and times are left null here. That does not matter, because the title check returns
        // before they are used.
        QVERIFY(!CalendarEvent::fromForm({.title = s(" ")}, 1));
    }
};

// Drives the form as a user would, finding widgets by object name and sending key presses and
// mouse clicks. Each test makes its own service, clock and page, so no events carry over. The
// object names are therefore part of what these tests depend on.
class AddEventScreenTest : public QObject {
    Q_OBJECT
private slots:
    void aTitleIsRequired()
    {
        CalendarService service;
        // addEvent() emits changed once per appended event, so the spy's count is the number of
        // events saved.
        QSignalSpy added(&service, &CalendarService::changed);
        ManualClock clock = fifthOfMarch();
        ShownPage<AddEventScreen> view(service, clock);
        auto *error = view.page->findChild<QLabel *>(s("EventTitleError"));
        QVERIFY(!error->isVisible());
        // Typed blanks rather than an untouched field: the refusal has to come from the trimmed
        // text, not from the raw length.
        QTest::keyClicks(view.page->findChild<QLineEdit *>(s("EventTitleField")), s("   "));
        QTest::mouseClick(view.page->findChild<QPushButton *>(s("EventSave")), Qt::LeftButton);
        QVERIFY(error->isVisible());
        QCOMPARE(error->text(), s("FEHLER: Titel ist erforderlich"));
        // A refused save must leave both sides alone: no event reaches the service, and the page
        // stays open with the error showing.
        QCOMPARE(added.count(), 0);
        QCOMPARE(view.closes, 0);
    }

    void untouchedDateAndTimesAndTheTickedContacts()
    {
        CalendarService service;
        ManualClock clock = fifthOfMarch();
        ShownPage<AddEventScreen> view(service, clock);
        QCOMPARE(view.page->findChild<QPushButton *>(s("EventDateBox"))->text(), s("5.3.2025"));
        QCOMPARE(view.page->findChild<TimeBox *>(s("EventStartBox"))->time(), s("09:00"));
        QCOMPARE(view.page->findChild<TimeBox *>(s("EventEndBox"))->time(), s("10:00"));

        const QList<QAbstractButton *> rows = shownAll<QAbstractButton>(view.page, "EventContactRow");
        QStringList offered;
        // Name and address are joined into one string per row, so a single comparison checks the
        // rows' texts and their order.
        for (QAbstractButton *row : rows)
            offered << row->accessibleName() + s(" ") + row->property("jid").toString();
        QCOMPARE(offered, (QStringList{s("Alice alice@localhost"), s("Bob bob@localhost"),
                                       s("Charlie charlie@localhost"), s("Diana diana@localhost")}));
        // Bob, then Alice, then Bob off again: only Alice.
        QTest::mouseClick(rows[1], Qt::LeftButton);
        QTest::mouseClick(rows[0], Qt::LeftButton);
        // The selection follows the order of ticking, not the order of the rows: Bob was ticked
        // first and therefore comes first.
        QCOMPARE(view.page->selectedJids(), (QStringList{s("bob@localhost"), s("alice@localhost")}));
        QTest::mouseClick(rows[1], Qt::LeftButton);
        QVERIFY(rows[0]->isChecked() && !rows[1]->isChecked());

        QTest::keyClicks(view.page->findChild<QLineEdit *>(s("EventTitleField")), s(" Treffen "));
        // Moves the clock between opening and saving, from 12:34:56 to 12:35:26, so that an id
        // taken when the page opened would differ from one taken at the save.
        clock.advance(std::chrono::seconds(30));
        QTest::mouseClick(view.page->findChild<QPushButton *>(s("EventSave")), Qt::LeftButton);
        QCOMPARE(view.closes, 1);
        QCOMPARE(service.events().size(), 1);
        // This reference points into the service's list; appending another event could move the
        // element and leave it dangling.
        const CalendarEvent &event = service.events().first();
        QCOMPARE(event.title(), s("Treffen"));
        QVERIFY(event.description().isEmpty());
        QCOMPARE(event.start(), QDateTime(QDate(2025, 3, 5), QTime(9, 0), Qt::LocalTime));
        QCOMPARE(event.end(), QDateTime(QDate(2025, 3, 5), QTime(10, 0), Qt::LocalTime));
        QCOMPARE(event.sharedWithJids(), QStringList{s("alice@localhost")});
        // The manual clock has not been advanced since the save, so reading it now gives the very
        // moment the id was made from.
        QCOMPARE(event.id(), QString::number(clock.now().millis()));
    }

    // Runs one form through a cancelled and an accepted date picker, then an accepted and a
    // cancelled time picker, and finally saves. After each step the boxes show whether only the
    // picked value moved.
    void thePickersChangeOnlyWhatTheyPick()
    {
        CalendarService service;
        ManualClock clock = fifthOfMarch();
        ShownPage<AddEventScreen> view(service, clock);
        auto *dateBox = view.page->findChild<QPushButton *>(s("EventDateBox"));

        // A cancelled date picker changes nothing.
        QTest::mouseClick(dateBox, Qt::LeftButton);
        auto *calendar = shown<QCalendarWidget>(view.page, "EventDateEdit");
        QVERIFY(calendar);
        QCOMPARE(calendar->selectedDate(), QDate(2025, 3, 5));
        QCOMPARE(calendar->minimumDate(), QDate(2020, 1, 1));
        QCOMPARE(calendar->maximumDate(), QDate(2100, 1, 1));
        QTest::mouseClick(shown<QPushButton>(view.page, "EventDateCancel"), Qt::LeftButton);
        // QTRY_ macros run the event loop until the condition holds or a timeout passes, so the
        // picker may close after the click has returned.
        QTRY_VERIFY(!shown(view.page, "EventDatePicker"));
        QCOMPARE(dateBox->text(), s("5.3.2025"));

        QTest::mouseClick(dateBox, Qt::LeftButton);
        // The picker is looked up again because the first one was closed. Selecting a date is only
        // half the step; the box is checked after OK.
        shown<QCalendarWidget>(view.page, "EventDateEdit")->setSelectedDate(QDate(2026, 11, 9));
        QTest::mouseClick(shown<QPushButton>(view.page, "EventDateOk"), Qt::LeftButton);
        QTRY_COMPARE(dateBox->text(), s("9.11.2026"));

        // The end's picker opens at the end time; 7:05 reads 07:05.
        auto *endBox = view.page->findChild<TimeBox *>(s("EventEndBox"));
        QTest::mouseClick(endBox, Qt::LeftButton);
        auto *edit = shown<QTimeEdit>(view.page, "EventTimeEdit");
        QVERIFY(edit);
        QCOMPARE(edit->time(), QTime(10, 0));
        edit->setTime(QTime(7, 5));
        QTest::mouseClick(shown<QPushButton>(view.page, "EventTimeOk"), Qt::LeftButton);
        QTRY_COMPARE(endBox->time(), s("07:05"));
        // Both time boxes use a picker with the same object names, so this makes sure the accepted
        // time went to the end box and not to the start box.
        QCOMPARE(view.page->findChild<TimeBox *>(s("EventStartBox"))->time(), s("09:00"));
        QTest::mouseClick(endBox, Qt::LeftButton);
        QTest::mouseClick(shown<QPushButton>(view.page, "EventTimeCancel"), Qt::LeftButton);
        QTRY_VERIFY(!shown(view.page, "EventTimePicker"));
        QCOMPARE(endBox->time(), s("07:05"));

        QTest::keyClicks(view.page->findChild<QLineEdit *>(s("EventTitleField")), s("Spaet"));
        QTest::mouseClick(view.page->findChild<QPushButton *>(s("EventSave")), Qt::LeftButton);
        const CalendarEvent &event = service.events().first();
        QCOMPARE(event.start(), QDateTime(QDate(2026, 11, 9), QTime(9, 0), Qt::LocalTime));
        // The picked day applies to both ends, and an end of 07:05 before the 09:00 start is saved
        // as it stands.
        QCOMPARE(event.end(), QDateTime(QDate(2026, 11, 9), QTime(7, 5), Qt::LocalTime));
    }

    void closingWithTheCrossSavesNothing()
    {
        CalendarService service;
        ManualClock clock = fifthOfMarch();
        ShownPage<AddEventScreen> view(service, clock);
        // A valid title is typed first, so that the missing event is due to the close button and
        // not to the title check.
        QTest::keyClicks(view.page->findChild<QLineEdit *>(s("EventTitleField")), s("Treffen"));
        QTest::mouseClick(view.page->findChild<QAbstractButton *>(s("AddEventClose")), Qt::LeftButton);
        QCOMPARE(view.closes, 1);
        QVERIFY(service.events().isEmpty());

        // The calendar page is opened over the same service, so its count of 0 also confirms that
        // the closed form added nothing.
        ShownPage<CalendarScreen> calendar(service);
        QCOMPARE(calendar.page->findChild<QLabel *>(s("CalendarNotEnabled"))->text(),
                 s("Geteilter Kalender nicht aktiviert"));
        QCOMPARE(calendar.page->eventCount(), 0);
        QTest::mouseClick(calendar.page->findChild<QAbstractButton *>(s("CalendarBack")), Qt::LeftButton);
        QCOMPARE(calendar.closes, 1);
    }
};

// The test classes carry Q_OBJECT in a .cpp file, so the moc output has to be included at the end
// of this source for their slots to be found.
KORVELIN_TEST(CalendarEventTest)
KORVELIN_TEST(AddEventScreenTest)
#include "calendar_test.moc"
