/*
 * Shows a time or date picker over a page and hands the choice back through a coroutine.
 * pickTime() and pickDate() each build an editor, give it to pickerOver() for the dialog and its
 * buttons, then wait for the dialog to close. The editor may be gone by then, because the dialog
 * deletes itself on closing, so the choice travels in a shared value that is written before the
 * dialog is accepted. Each way of accepting set up here must keep that order.
 */
#include "page_parts/picker_dialogs.h"

#include "common/dialog_result.h"
#include "common/glass_dialog.h"
#include "page_parts/page_frame.h"
#include "theme/app_theme.h"

#include <QCalendarWidget>
#include <QDialog>
#include <QLocale>
#include <QPushButton>
#include <QTextCharFormat>
#include <QTimeEdit>

#include <memory>

namespace korvelin {

using namespace ui;

namespace {

// A picker over `page` with "CANCEL" and "OK"; `accepted` runs when "OK" closes it.
GlassDialog *pickerOver(QWidget *page, const QString &title, QWidget *content, const QString &objectPrefix,
                        std::function<void()> accepted)
{
    QPushButton *cancel = GlassDialog::cancelButton(QStringLiteral("CANCEL"));
    cancel->setObjectName(objectPrefix + QStringLiteral("Cancel"));
    QPushButton *ok = primaryButton(QStringLiteral("OK"), objectPrefix + QStringLiteral("Ok"));
    // Enter typed in the time editor or the calendar would otherwise go to a button of the dialog,
    // possibly to Cancel.
    makeNonDefault({cancel, ok});
    auto *dialog = new GlassDialog(title, content, {cancel, ok}, AppColors::accentOrange, std::nullopt, page);
    dialog->setObjectName(objectPrefix + QStringLiteral("Picker"));
    // The dialog is made anew for each pick and frees itself, with its content, once closed;
    // nobody else deletes it.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setDismissOnOutsideClick(true);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    // The value is stored before accept(), because closing lets the waiting coroutine go on and
    // read it. In the other order it could read a value not yet set.
    QObject::connect(ok, &QPushButton::clicked, dialog, [dialog, accepted = std::move(accepted)] {
        accepted();
        dialog->accept();
    });
    return dialog;
}

QString editorStyle(const char *type)
{
    return QStringLiteral("%1 { background: %2; color: %3; border: 1px solid %4; border-radius: 10px;"
                          " padding: 8px; selection-background-color: %3; selection-color: #000000; }")
        .arg(QLatin1String(type), AppColors::css(AppColors::deepBlack), AppColors::css(AppColors::accentOrange),
             AppColors::css(AppColors::lineGrey));
}

} // namespace

// Entries that are not push buttons are skipped. Both flags are cleared: autoDefault lets a dialog
// choose the button for Enter by itself, and default marks it outright.
void makeNonDefault(const QList<QWidget *> &buttons)
{
    for (QWidget *w : buttons)
        if (auto *button = qobject_cast<QPushButton *>(w)) {
            button->setAutoDefault(false);
            button->setDefault(false);
        }
}

// A QCoro task starts running when called, so the dialog is already up when the caller receives
// the task. `page` is used only before the wait, since it may be destroyed while the dialog is
// open.
QCoro::Task<std::optional<QTime>> pickTime(QWidget *page, QTime initial, QString objectPrefix)
{
    auto *edit = new QTimeEdit(initial);
    edit->setObjectName(objectPrefix + QStringLiteral("Edit"));
    edit->setDisplayFormat(QStringLiteral("HH:mm"));
    // Stepping past an end goes round: up from hour 23 gives 00.
    edit->setWrapping(true);
    edit->setFont(AppTheme::textStyle(28, QFont::Bold));
    edit->setAlignment(Qt::AlignCenter);
    edit->setStyleSheet(editorStyle("QTimeEdit"));
    // Shared by the "OK" handler and this coroutine, so it outlives the editor. It holds an
    // invalid time until "OK" writes to it.
    auto chosen = std::make_shared<QTime>();
    GlassDialog *dialog =
        pickerOver(page, QStringLiteral("SELECT TIME"), edit, objectPrefix, [edit, chosen] { *chosen = edit->time(); });
    dialog->show();
    edit->setFocus();
    // Typing starts with the hour.
    edit->setSelectedSection(QDateTimeEdit::HourSection);
    const std::optional<int> code = co_await dialogResult(dialog);
    // An empty code, the answer when the dialog was destroyed without a result, is unequal to
    // Accepted as well, so it ends as none just like a cancel.
    if (code != QDialog::Accepted)
        co_return std::nullopt;
    co_return *chosen;
}

QCoro::Task<std::optional<QDate>> pickDate(QWidget *page, QDate initial, QDate first, QDate last,
                                           QString objectPrefix)
{
    auto *calendar = new QCalendarWidget;
    calendar->setObjectName(objectPrefix + QStringLiteral("Edit"));
    // Fixes the month and day names to English and the week to start on Sunday, whatever the
    // system's locale is.
    calendar->setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    calendar->setDateRange(first, last);
    // A day outside the range is moved to its nearest end: with `first` on 10 March, an initial 3
    // March selects 10 March.
    calendar->setSelectedDate(initial);
    calendar->setGridVisible(false);
    calendar->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    calendar->setFont(AppTheme::textStyle(13));
    const QString orange = AppColors::css(AppColors::accentOrange);
    const QString dark = AppColors::css(AppColors::deepBlack);
    calendar->setStyleSheet(
        QStringLiteral("QCalendarWidget QWidget { background: %1; color: %2; alternate-background-color: %1; }"
                       "QCalendarWidget QAbstractItemView { selection-background-color: %2;"
                       " selection-color: #000000; }"
                       "QCalendarWidget QAbstractItemView:disabled { color: %3; }"
                       "QCalendarWidget QToolButton { color: %2; background: transparent; font-weight: bold; }"
                       "QCalendarWidget QSpinBox { color: %2; background: %1; }")
            .arg(dark, orange, AppColors::css(AppColors::textGrey)));
    // Qt draws Saturdays and Sundays in red unless their weekday format says otherwise.
    QTextCharFormat weekend;
    weekend.setForeground(AppColors::accentOrange);
    calendar->setWeekdayTextFormat(Qt::Saturday, weekend);
    calendar->setWeekdayTextFormat(Qt::Sunday, weekend);
    calendar->setMinimumSize(320, 240);
    auto chosen = std::make_shared<QDate>();
    GlassDialog *dialog = pickerOver(page, QStringLiteral("SELECT DATE"), calendar, objectPrefix,
                                     [calendar, chosen] { *chosen = calendar->selectedDate(); });
    // A double click or Enter on a day picks it, as "OK" does.
    QObject::connect(calendar, &QCalendarWidget::activated, dialog, [dialog, calendar, chosen] {
        *chosen = calendar->selectedDate();
        dialog->accept();
    });
    dialog->show();
    calendar->setFocus();
    const std::optional<int> code = co_await dialogResult(dialog);
    if (code != QDialog::Accepted)
        co_return std::nullopt;
    co_return *chosen;
}

} // namespace korvelin
