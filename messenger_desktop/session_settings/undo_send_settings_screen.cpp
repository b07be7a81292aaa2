/*
 * Draws the undo-send page from two copied values and rebuilds its whole body whenever one of them
 * changes. The constructor takes the values from the session and sets up a fixed title bar above a
 * host layout for the body. A click ends in setUndoSend() or chooseWindow(), which update the
 * copy, call redraw() and then write to the session. The panel builders read only the copies, so a
 * copy must be changed before redraw(). Nothing here listens to the session, so a change made
 * elsewhere shows up only when the page is opened again.
 */
#include "session_settings/undo_send_settings_screen.h"

#include "common/flow_layout.h"
#include "common/glass_panel.h"
#include "common/icons.h"
#include "common/plain_label.h"
#include "common/toggles.h"
#include "page_parts/page_frame.h"
#include "page_parts/page_sections.h"
#include "page_parts/setting_row.h"
#include "services/session_service.h"
#include "theme/app_theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace korvelin {

using namespace ui;

namespace {

QLabel *heading(const QString &text)
{
    return plainLabel(text, AppTheme::textStyle(12, QFont::Bold, 1.5), AppColors::accentOrange);
}

} // namespace

UndoSendSettingsScreen::UndoSendSettingsScreen(SessionService &session, std::function<void()> onClose,
                                               QWidget *parent)
    : QWidget(parent),
      _session(session),
      _onClose(std::move(onClose)),
      _undoSendEnabled(session.undoSendEnabled()),
      _undoSendSeconds(session.undoSendSeconds())
{
    setObjectName(QStringLiteral("UndoSendSettingsScreen"));
    setPageGround(this);
    auto *page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);
    // The title bar sits outside `_bodyHost`, so it survives each redraw. The callback may be
    // empty, hence the check.
    page->addWidget(pageTitleBar(QStringLiteral("Nachricht zurückholen"), QStringLiteral("UndoSendBack"), [this] {
        if (_onClose)
            _onClose();
    }));
    _bodyHost = new QVBoxLayout;
    _bodyHost->setContentsMargins(0, 0, 0, 0);
    page->addLayout(_bodyHost, 1);
    // Needs `_bodyHost` in place, because redraw() puts the body into it.
    redraw();
}

// The list is built on the first call and lives until the program ends, so the returned reference
// stays valid. Its order is the order of the chips.
const QList<int> &UndoSendSettingsScreen::windowOptions()
{
    static const QList<int> options{10, 20, 30, 45, 60};
    return options;
}

// The click comes from a widget inside the body that redraw() swaps out, so nothing after redraw()
// may touch that widget.
void UndoSendSettingsScreen::setUndoSend(bool on)
{
    _undoSendEnabled = on;
    redraw();
    _session.setUndoSendEnabled(on);
}

void UndoSendSettingsScreen::chooseWindow(int seconds)
{
    // This is what makes the chips inert while the switch is off; the buttons themselves are never
    // disabled. The kept window is neither redrawn nor written.
    if (!_undoSendEnabled)
        return;
    // `seconds` is a copy, so it stays usable after redraw() has replaced the chip whose handler
    // passed it in.
    _undoSendSeconds = seconds;
    redraw();
    _session.setUndoSendSeconds(seconds);
}

void UndoSendSettingsScreen::redraw()
{
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(16);
    column->addWidget(buildSwitchPanel());
    column->addWidget(buildWindowPanel());
    column->addWidget(buildInfoPanel());
    column->addStretch(1);
    // `_body` tracks the body now shown, so that the next redraw can replace it; the new content
    // is wrapped in a scroll area first.
    swapShown(_bodyHost, _body, scrollingColumn(content));
}

QWidget *UndoSendSettingsScreen::buildSwitchPanel()
{
    auto *row =
        new SettingRow({QStringLiteral("Nachricht zurückholen"),
                        QStringLiteral("Gesendete Nachrichten innerhalb des Zeitfensters zurückholen"),
                        AppColors::accentOrange, AppColors::textGrey});
    row->setObjectName(QStringLiteral("UndoSendRow"));
    row->setLeading(iconLabel(IconKind::clock, AppColors::accentOrange, 24));
    auto *toggle = new ToggleSwitch(_undoSendEnabled, AppColors::accentOrange);
    toggle->setObjectName(QStringLiteral("UndoSendSwitch"));
    row->setTrailing(toggle);
    // Row and switch share one handler. A click on the switch is taken there and does not also
    // reach the row, so it flips once. The new state comes from `_undoSendEnabled`, not from the
    // switch widget.
    const auto flip = [this] { setUndoSend(!_undoSendEnabled); };
    connect(row, &QAbstractButton::clicked, this, flip);
    connect(toggle, &QAbstractButton::clicked, this, flip);
    return panelAround(row);
}

QWidget *UndoSendSettingsScreen::buildWindowPanel()
{
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    column->addWidget(heading(QStringLiteral("// ZEITFENSTER")));
    column->addWidget(wrappedPlainLabel(
        QStringLiteral("Wählen Sie, wie viele Sekunden Sie haben, um eine Nachricht zurückzuholen"),
        AppTheme::textStyle(13), AppColors::textGrey));
    auto *chips = new QWidget;
    auto *flow = new FlowLayout(chips, 8, 8);
    flow->setContentsMargins(0, 0, 0, 0);
    const QString orange = AppColors::css(AppColors::accentOrange);
    for (const int seconds : windowOptions()) {
        // A session value outside windowOptions() marks no chip; 25, for example, would leave all
        // five plain.
        const bool marked = seconds == _undoSendSeconds;
        auto *chip = new QPushButton(QString::number(seconds) + QStringLiteral("s"));
        chip->setObjectName(QStringLiteral("UndoSendChip"));
        // The chips share one object name, so these two properties tell them apart from outside:
        // `seconds` for the value and `marked` for the choice.
        chip->setProperty("seconds", seconds);
        chip->setProperty("marked", marked);
        chip->setFont(AppTheme::textStyle(13, marked ? QFont::Bold : QFont::Normal));
        // While the switch is off only the cursor changes; the marked chip keeps its colours, so
        // the kept window stays readable.
        chip->setCursor(_undoSendEnabled ? Qt::PointingHandCursor : Qt::ArrowCursor);
        // In the marked style %1 serves both text and border, and %2 is the same orange at 15 %
        // opacity. The plain style needs a third colour for its border.
        chip->setStyleSheet(
            marked ? QStringLiteral("QPushButton { color: %1; background: %2; border: 1px solid %1;"
                                    " border-radius: 8px; padding: 8px 16px; font-weight: bold; }")
                         .arg(orange, AppColors::css(AppColors::withOpacity(AppColors::accentOrange, 0.15)))
                   : QStringLiteral("QPushButton { color: %1; background: %2; border: 1px solid %3;"
                                    " border-radius: 8px; padding: 8px 16px; }")
                         .arg(AppColors::css(AppColors::textGrey), AppColors::css(AppColors::raisedGrey),
                              AppColors::css(AppColors::lineGrey)));
        // `seconds` is captured by value because the loop variable is gone by the time of the
        // click.
        connect(chip, &QPushButton::clicked, this, [this, seconds] { chooseWindow(seconds); });
        flow->addWidget(chip);
    }
    column->addWidget(chips);
    return panelAround(content);
}

// Depends on neither of the two values; it is rebuilt only because redraw() replaces the body as a
// whole.
QWidget *UndoSendSettingsScreen::buildInfoPanel()
{
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    column->addLayout(iconHeading(IconKind::infoOutline, AppColors::accentOrange,
                                  heading(QStringLiteral("// SO FUNKTIONIERT ES"))));
    column->addWidget(wrappedPlainLabel(
        QStringLiteral(
            "Nach dem Senden einer Nachricht können Sie diese innerhalb des gewählten Zeitfensters "
            "zurückholen. Die Nachricht wird für Sie und den Empfänger gelöscht."),
        AppTheme::textStyle(13), AppColors::accentOrange));
    column->addWidget(wrappedPlainLabel(
        QStringLiteral("Diese Funktion kann jederzeit in den Einstellungen deaktiviert werden."),
        AppTheme::textStyle(13), AppColors::textGrey));
    return panelAround(content);
}

} // namespace korvelin
