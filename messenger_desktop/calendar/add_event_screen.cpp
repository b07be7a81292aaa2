/*
 * Builds the form for a new calendar event and keeps its input in two places: title and
 * description stay in their text fields, while the day, the times and the ticked contacts live in
 * members. Clicks and pickers change those members first and then call redraw(), which copies them
 * to the widgets, so no value is ever read back from a button's text. Saving gathers both halves
 * into a CalendarEvent::Form. If that yields an event, it goes to the service and the close
 * callback runs; otherwise the error label appears and the page stays.
 */
#include "calendar/add_event_screen.h"

#include "calendar/calendar_service.h"
#include "common/avatar_tile.h"
#include "common/glass_panel.h"
#include "common/icons.h"
#include "common/plain_label.h"
#include "page_parts/page_frame.h"
#include "page_parts/page_sections.h"
#include "page_parts/picker_dialogs.h"
#include "page_parts/time_box.h"
#include "theme/app_theme.h"
#include "util/async.h"
#include "util/timestamp.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace korvelin {

using namespace ui;

namespace {

// The range handed to the day picker in _pickDate().
const QDate kFirstDay(2020, 1, 1);
const QDate kLastDay(2100, 1, 1);

// A contact's row: its avatar, name and address, and a check box that follows `checked`.
class ContactCheckRow : public QAbstractButton {
public:
    // A checkable button flips its own state on a click, before clicked() is emitted; redraw()
    // then sets the state again from the page's list, which has the last word. The fixed vertical
    // policy keeps the row at the height its layout asks for.
    ContactCheckRow()
    {
        setCheckable(true);
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

protected:
    // Paints the check box alone: the avatar and the texts are child widgets that draw themselves.
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The box sits 16 px from the right edge, centred vertically: in a row of 300 by 56 its
        // corner is at x = 262, y = 17. The right margin in buildContactRow() must leave room for
        // it.
        const QRectF box(width() - 16 - 22, (height() - 22) / 2.0, 22, 22);
        p.setPen(QPen(isChecked() ? AppColors::accentOrange : AppColors::textGrey, 2));
        p.setBrush(isChecked() ? AppColors::accentOrange : QColor(Qt::transparent));
        // The 2 px pen is centred on the outline, so the outline is drawn 1 px inside the box to
        // keep the whole stroke within its 22 px.
        p.drawRoundedRect(box.adjusted(1, 1, -1, -1), 4, 4);
        if (isChecked())
            paintIcon(p, box.adjusted(3, 3, -3, -3), IconKind::check, Qt::black);
    }
};

} // namespace

// The list is built on the first call and lives until the program ends, so the returned reference
// stays valid.
const QList<AddEventScreen::DemoContact> &AddEventScreen::demoContacts()
{
    static const QList<DemoContact> contacts{
        {QStringLiteral("Alice"), QStringLiteral("alice@localhost")},
        {QStringLiteral("Bob"), QStringLiteral("bob@localhost")},
        {QStringLiteral("Charlie"), QStringLiteral("charlie@localhost")},
        {QStringLiteral("Diana"), QStringLiteral("diana@localhost")},
    };
    return contacts;
}

AddEventScreen::AddEventScreen(CalendarService &service, const Clock &clock, std::function<void()> onClose,
                               QWidget *parent)
    : QWidget(parent), _service(service), _clock(clock), _onClose(std::move(onClose))
{
    setObjectName(QStringLiteral("AddEventScreen"));
    setPageGround(this);
    // The form starts on the user's own calendar day: at UTC+2, 23:30 UTC on 31 May already gives
    // 1 June.
    const Timestamp::Fields today = _clock.now().toLocal().fields();
    _selectedDate = QDate(today.year, today.month, today.day);

    auto *page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);
    // The callback is tested before the call because calling an empty std::function throws.
    QWidget *bar = pageTitleBar(QStringLiteral("Termin hinzufügen"), QStringLiteral("AddEventClose"), [this] {
        if (_onClose)
            _onClose();
    });
    // This page closes with a cross and saves nothing.
    if (auto *close = bar->findChild<QToolButton *>(QStringLiteral("AddEventClose"))) {
        close->setIcon(makeIcon(IconKind::close, AppColors::accentOrange, 24));
        close->setToolTip(QStringLiteral("Schließen"));
        close->setAccessibleName(QStringLiteral("Schließen"));
    }
    page->addWidget(bar);

    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(8);

    column->addWidget(sectionTitle(QStringLiteral("TITEL *")));
    _titleController = formField(QStringLiteral("Termintitel"), QStringLiteral("EventTitleField"));
    column->addWidget(_titleController);
    _titleError = plainLabel(QString(), AppTheme::textStyle(12), AppColors::alertRed);
    _titleError->setObjectName(QStringLiteral("EventTitleError"));
    // A hidden widget takes no room in the layout, so the fields below move down only once the
    // error is shown.
    _titleError->hide();
    column->addWidget(_titleError);
    column->addSpacing(12);

    column->addWidget(sectionTitle(QStringLiteral("BESCHREIBUNG")));
    _descriptionController =
        formTextArea(QStringLiteral("Optionale Beschreibung"), QStringLiteral("EventDescriptionField"), 3);
    column->addWidget(_descriptionController);
    column->addSpacing(12);

    column->addWidget(sectionTitle(QStringLiteral("DATUM")));
    _dateBox = new QPushButton;
    _dateBox->setObjectName(QStringLiteral("EventDateBox"));
    _dateBox->setIcon(makeIcon(IconKind::calendar, AppColors::accentOrange, 22));
    _dateBox->setIconSize(QSize(22, 22));
    _dateBox->setFont(AppTheme::textStyle(16, QFont::Bold));
    _dateBox->setCursor(Qt::PointingHandCursor);
    _dateBox->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: %2; border: 1px solid %3; border-radius: 10px;"
                       " padding: 14px 16px; text-align: left; }"
                       "QPushButton:hover { border: 1px solid %2; }")
            .arg(AppColors::css(AppColors::deepBlack), AppColors::css(AppColors::accentOrange),
                 AppColors::css(AppColors::lineGrey)));
    // A slot cannot await, so the picker coroutine is started detached and the click returns while
    // the picker is still open.
    connect(_dateBox, &QPushButton::clicked, this, [this] { startDetached(_pickDate()); });
    column->addWidget(_dateBox);
    column->addSpacing(12);

    column->addWidget(sectionTitle(QStringLiteral("ZEIT")));
    auto *times = new QHBoxLayout;
    times->setSpacing(12);
    _startBox = new TimeBox(QStringLiteral("VON"), CalendarEvent::formatTime(_startTime));
    _startBox->setObjectName(QStringLiteral("EventStartBox"));
    _endBox = new TimeBox(QStringLiteral("BIS"), CalendarEvent::formatTime(_endTime));
    _endBox->setObjectName(QStringLiteral("EventEndBox"));
    connect(_startBox, &QAbstractButton::clicked, this, [this] { startDetached(_pickTime(true)); });
    connect(_endBox, &QAbstractButton::clicked, this, [this] { startDetached(_pickTime(false)); });
    times->addWidget(_startBox);
    times->addWidget(_endBox);
    column->addLayout(times);
    column->addSpacing(12);

    column->addWidget(sectionTitle(QStringLiteral("MIT KONTAKTEN TEILEN")));
    auto *contacts = new QWidget;
    auto *rows = new QVBoxLayout(contacts);
    rows->setContentsMargins(0, 4, 0, 4);
    rows->setSpacing(0);
    for (const DemoContact &contact : demoContacts())
        rows->addWidget(buildContactRow(contact));
    column->addWidget(new GlassPanel(contacts, {}));
    column->addSpacing(24);

    QPushButton *save = wideButton(QStringLiteral("Termin speichern"), QStringLiteral("EventSave"));
    connect(save, &QPushButton::clicked, this, &AddEventScreen::_saveEvent);
    column->addWidget(save);
    column->addStretch(1);
    page->addWidget(scrollingColumn(content), 1);
    // Has to follow the adding of the content to the page, because redraw() finds the contact rows
    // among the page's descendants. It also gives the day button its first text.
    redraw();
    _titleController->setFocus();
}

// The row's object name and its "jid" property are what redraw() uses to find it and match it to
// the selection; changing either here means changing it there.
QWidget *AddEventScreen::buildContactRow(const DemoContact &contact)
{
    auto *row = new ContactCheckRow;
    row->setObjectName(QStringLiteral("EventContactRow"));
    row->setProperty("jid", contact.jid);
    row->setAccessibleName(contact.name);
    auto *line = new QHBoxLayout(row);
    // The right margin is the box's 16 px distance from the edge, its 22 px width and a 12 px gap,
    // 50 px in all, so the texts never run under the painted box.
    line->setContentsMargins(16, 10, 16 + 22 + 12, 10);
    line->setSpacing(12);
    line->addWidget(new AvatarTile({.size = 36, .name = contact.name, .backgroundColor = AppColors::raisedGrey}));
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(plainLabel(contact.name, AppTheme::textStyle(14, QFont::Bold), AppColors::accentOrange));
    texts->addWidget(plainLabel(contact.jid, AppTheme::textStyle(11), AppColors::textGrey));
    line->addLayout(texts, 1);
    const QString jid = contact.jid;
    connect(row, &QAbstractButton::clicked, this, [this, jid] { toggleContact(jid); });
    return row;
}

// removeOne() returns false when the address is absent, and only then is it appended. So an
// address is never listed twice, and the order is that of ticking: Bob, Alice, then Bob again
// leaves only Alice.
void AddEventScreen::toggleContact(const QString &jid)
{
    if (!_selectedJids.removeOne(jid))
        _selectedJids.append(jid);
    redraw();
}

void AddEventScreen::redraw()
{
    _dateBox->setText(CalendarEvent::formatDate(_selectedDate));
    _dateBox->setProperty("date", _dateBox->text());
    _startBox->setTime(CalendarEvent::formatTime(_startTime));
    _endBox->setTime(CalendarEvent::formatTime(_endTime));
    for (auto *row : findChildren<QAbstractButton *>(QStringLiteral("EventContactRow"))) {
        const bool ticked = _selectedJids.contains(row->property("jid").toString());
        // setChecked() does not emit clicked(), so this update cannot loop back into
        // toggleContact().
        row->setChecked(ticked);
    }
}

QCoro::Task<void> AddEventScreen::_pickDate()
{
    // The page can be destroyed while the picker is open. This guard lives in the coroutine's
    // frame rather than in the page, so it can still be tested after the co_await, before any
    // member is touched.
    QPointer<AddEventScreen> self(this);
    const std::optional<QDate> picked =
        co_await pickDate(this, _selectedDate, kFirstDay, kLastDay, QStringLiteral("EventDate"));
    if (!self || !picked)
        co_return;
    _selectedDate = *picked;
    redraw();
}

// Serves both time boxes: `start` is taken by value and so is still there after the wait, when it
// decides which member gets the picked time.
QCoro::Task<void> AddEventScreen::_pickTime(bool start)
{
    QPointer<AddEventScreen> self(this);
    const std::optional<QTime> picked =
        co_await pickTime(this, start ? _startTime : _endTime, QStringLiteral("EventTime"));
    if (!self || !picked)
        co_return;
    (start ? _startTime : _endTime) = *picked;
    redraw();
}

void AddEventScreen::_saveEvent()
{
    const CalendarEvent::Form form{.title = _titleController->text(),
                                   .description = _descriptionController->toPlainText(),
                                   .date = _selectedDate,
                                   .start = _startTime,
                                   .end = _endTime,
                                   .sharedWithJids = _selectedJids};
    const std::optional<CalendarEvent> event = CalendarEvent::fromForm(form, _clock.now().millis());
    if (!event) {
        // The message is worked out from the same title text; if titleError() has none to give,
        // the label is shown empty.
        _titleError->setText(CalendarEvent::titleError(form.title).value_or(QString()));
        _titleError->show();
        return;
    }
    _titleError->hide();
    // The event is handed over before the page is closed, and no member is used after the close
    // callback, which may end the page's life.
    _service.addEvent(*event);
    if (_onClose)
        _onClose();
}

} // namespace korvelin
