/*
 * Builds the ghost-mode page and runs its countdown. The fields for the switch and the chosen
 * minutes are the source of what is shown: setGhostMode() and chooseMinutes() change a field
 * first, then redraw() builds the panels anew from it. A change of the switch is also written to
 * the session. One single-shot timer holds the pending end; switching on or picking a duration
 * restarts it, switching off stops it, and its expiry writes the flag off and redraws.
 */
#include "session_settings/ghost_mode_screen.h"

#include "common/glass_panel.h"
#include "common/icons.h"
#include "common/plain_label.h"
#include "common/toggles.h"
#include "page_parts/page_frame.h"
#include "page_parts/page_sections.h"
#include "page_parts/setting_row.h"
#include "services/session_service.h"
#include "theme/app_theme.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

namespace korvelin {

using namespace ui;

namespace {

// Hands back the label it was given, so the call can be nested directly in addWidget().
QLabel *centred(QLabel *label)
{
    label->setAlignment(Qt::AlignCenter);
    return label;
}

} // namespace

// The flag is copied from the session once, here; the page does not follow later changes made to
// it elsewhere.
GhostModeScreen::GhostModeScreen(SessionService &session, std::function<void()> onClose, QWidget *parent)
    : QWidget(parent), _session(session), _onClose(std::move(onClose)), _ghostModeEnabled(session.ghostModeEnabled())
{
    setObjectName(QStringLiteral("GhostModeScreen"));
    setPageGround(this);
    _reappearTimer.setSingleShot(true);
    connect(&_reappearTimer, &QTimer::timeout, this, [this] {
        // The end writes off and redraws; the minute choice stays as it was.
        _ghostModeEnabled = false;
        // Writes the flag directly instead of going through setGhostMode(false): the single-shot
        // timer is already inactive on expiry, so there is nothing left to stop.
        _session.setGhostModeEnabled(false);
        redraw();
    });
    auto *page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);
    page->addWidget(pageTitleBar(QStringLiteral("Geist-Modus"), QStringLiteral("GhostModeBack"), [this] {
        if (_onClose)
            _onClose();
    }));
    // Holds the part that redraw() exchanges. The title bar sits outside it and therefore survives
    // each redraw.
    _bodyHost = new QVBoxLayout;
    _bodyHost->setContentsMargins(0, 0, 0, 0);
    page->addLayout(_bodyHost, 1);
    // With the choice "Aus" a page opened during ghost mode starts no end.
    if (_ghostModeEnabled)
        _startAutoReappearTimer();
    redraw();
}

// The order matters: the combo box is filled from this list, so a position here is also the index
// of the item there.
const QList<int> &GhostModeScreen::minuteChoices()
{
    static const QList<int> choices{0, 5, 10, 15, 30, 60};
    return choices;
}

QString GhostModeScreen::minuteChoiceLabel(int minutes)
{
    return minutes == 0 ? QStringLiteral("Aus") : QString::number(minutes) + QStringLiteral(" Min");
}

// Tests for exactly 0, which suffices for the page's own value because chooseMinutes() lifts
// negatives to 0.
QString GhostModeScreen::reappearSubtitle(int minutes)
{
    return minutes == 0 ? QStringLiteral("Deaktiviert")
                        : QStringLiteral("Nach ") + QString::number(minutes) + QStringLiteral(" Minuten");
}

// Calling this with true while already on is not a no-op: the countdown begins again from its full
// length.
void GhostModeScreen::setGhostMode(bool on)
{
    // Must be set before redraw(), since the panels read the field and not the argument.
    _ghostModeEnabled = on;
    redraw();
    _session.setGhostModeEnabled(on);
    if (on)
        _startAutoReappearTimer();
    else
        _reappearTimer.stop();
}

void GhostModeScreen::chooseMinutes(int minutes)
{
    // A negative count becomes 0, so -3 is shown as "Deaktiviert" and ends a running countdown.
    // Values outside minuteChoices() are accepted.
    _autoReappearMinutes = std::max(0, minutes);
    redraw();
    // With the switch on the countdown starts again from the whole new duration; off, the choice
    // waits for the next switch-on.
    if (_ghostModeEnabled)
        _startAutoReappearTimer();
}

// Stopping first makes the choice 0 cancel a pending end, as no new start follows then.
void GhostModeScreen::_startAutoReappearTimer()
{
    _reappearTimer.stop();
    // Widened to 64 bits before multiplying, so a large count cannot overflow int. With 15 minutes
    // and the default minute of 60000 ms the wait is 900000 ms. A changed _minuteMs takes effect
    // at the next start, not on a running countdown.
    if (_autoReappearMinutes > 0)
        _reappearTimer.start(std::chrono::milliseconds(qint64(_autoReappearMinutes) * _minuteMs));
}

// Everything below the title bar is created afresh, so pointers to its widgets must not be kept
// across a call. The switch and the combo box come here through their own signals, while their
// handlers are still running.
void GhostModeScreen::redraw()
{
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(16);
    column->addWidget(buildStatusPanel());
    column->addWidget(buildSettingsPanel());
    column->addWidget(buildInfoPanel());
    column->addStretch(1);
    swapShown(_bodyHost, _body, scrollingColumn(content));
}

QWidget *GhostModeScreen::buildStatusPanel()
{
    const bool on = _ghostModeEnabled;
    const QColor color = on ? AppColors::onlineGreen : AppColors::accentOrange;
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 16, 0, 16);
    column->setSpacing(8);
    column->addWidget(iconLabel(on ? IconKind::visibilityOff : IconKind::visibility, color, 64), 0, Qt::AlignHCenter);
    QLabel *state = centred(plainLabel(on ? QStringLiteral("UNSICHTBAR") : QStringLiteral("SICHTBAR"),
                                       AppTheme::textStyle(28, QFont::Bold, 2), color));
    state->setObjectName(QStringLiteral("GhostStatus"));
    column->addWidget(state);
    column->addWidget(centred(plainLabel(on ? QStringLiteral("Sie erscheinen für andere als offline")
                                            : QStringLiteral("Sie sind für andere sichtbar"),
                                         AppTheme::textStyle(14), AppColors::textGrey)));
    // Left at its defaults while visible; the green border and glow mark the invisible state.
    GlassPanel::Params look;
    if (on) {
        look.borderColor = AppColors::onlineGreen;
        look.glowColor = AppColors::onlineGreen;
    }
    QWidget *panel = panelAround(content, look);
    panel->setObjectName(QStringLiteral("GhostStatusPanel"));
    return panel;
}

QWidget *GhostModeScreen::buildSettingsPanel()
{
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);

    auto *ghost = new SettingRow({QStringLiteral("Geist-Modus"),
                                  QStringLiteral("Offline erscheinen, aber weiterhin Nachrichten empfangen"),
                                  AppColors::accentOrange, AppColors::textGrey});
    ghost->setObjectName(QStringLiteral("GhostModeRow"));
    ghost->setLeading(iconLabel(IconKind::visibilityOff, AppColors::accentOrange, 24));
    auto *toggle = new ToggleSwitch(_ghostModeEnabled, AppColors::onlineGreen);
    toggle->setObjectName(QStringLiteral("GhostModeSwitch"));
    ghost->setTrailing(toggle);
    // Derives the new state from the field, not from the toggle's own checked state, so a click on
    // the row and one on the switch share the same handler.
    const auto flip = [this] { setGhostMode(!_ghostModeEnabled); };
    connect(ghost, &QAbstractButton::clicked, this, flip);
    connect(toggle, &QAbstractButton::clicked, this, flip);
    column->addWidget(ghost);

    auto *timer =
        new SettingRow({QStringLiteral("Auto-Wiedererscheinen"), reappearSubtitle(_autoReappearMinutes),
                        AppColors::accentOrange, AppColors::textGrey});
    timer->setObjectName(QStringLiteral("GhostTimerRow"));
    // This row has no click handler, so it shows the plain arrow; the combo box inside sets the
    // hand cursor for itself.
    timer->setCursor(Qt::ArrowCursor);
    timer->setLeading(iconLabel(IconKind::timer, AppColors::accentOrange, 24));
    auto *minutes = new QComboBox;
    minutes->setObjectName(QStringLiteral("GhostMinutes"));
    minutes->setFont(AppTheme::textStyle(13, QFont::Bold));
    minutes->setCursor(Qt::PointingHandCursor);
    minutes->setStyleSheet(
        QStringLiteral("QComboBox { background: %1; color: %2; border: 1px solid %3; border-radius: 8px;"
                       " padding: 4px 10px; }"
                       "QComboBox QAbstractItemView { background: %1; color: %2;"
                       " selection-background-color: %2; selection-color: #000000; }")
            .arg(AppColors::css(AppColors::surface), AppColors::css(AppColors::accentOrange),
                 AppColors::css(AppColors::lineGrey)));
    // The minutes travel as item data, so the handler need not parse the translated label.
    for (const int choice : minuteChoices())
        minutes->addItem(minuteChoiceLabel(choice), choice);
    // A value not among the choices, such as 7, gives index -1: the box then shows no selection
    // while the subtitle still reads "Nach 7 Minuten".
    minutes->setCurrentIndex(int(minuteChoices().indexOf(_autoReappearMinutes)));
    // Connected after filling and selecting. Adding the first item already moves the index from -1
    // to 0, which would otherwise call chooseMinutes(0), lose the stored choice and redraw in the
    // middle of building. The item data is read before chooseMinutes() runs, as that call replaces
    // this very box.
    connect(minutes, &QComboBox::currentIndexChanged, this, [this, minutes](int index) {
        // An empty choice counts as 0.
        chooseMinutes(index < 0 ? 0 : minutes->itemData(index).toInt());
    });
    timer->setTrailing(minutes);
    column->addWidget(timer);
    return panelAround(content);
}

QWidget *GhostModeScreen::buildInfoPanel()
{
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    column->addWidget(plainLabel(QStringLiteral("// SO FUNKTIONIERT GEIST-MODUS:"),
                                 AppTheme::textStyle(12, QFont::Bold, 1.5), AppColors::onlineGreen));
    // Appends to the column at once, so the order of the calls below is the order on the page.
    const auto infoRow = [&](IconKind icon, const QString &text) {
        column->addLayout(iconHeading(icon, AppColors::accentOrange,
                                      wrappedPlainLabel(text, AppTheme::textStyle(13), AppColors::textGrey), 12,
                                      Qt::AlignTop));
    };
    infoRow(IconKind::visibilityOff, QStringLiteral("Andere sehen Sie als offline"));
    infoRow(IconKind::inbox, QStringLiteral("Sie empfangen Nachrichten weiterhin in Echtzeit"));
    infoRow(IconKind::timer, QStringLiteral("Timer setzen um automatisch wieder zu erscheinen"));
    return panelAround(content);
}

} // namespace korvelin
