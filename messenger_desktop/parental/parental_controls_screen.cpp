/*
 * Builds the page of the parental settings and runs its dialogs. The page keeps no settings of its
 * own: each changed() from the service makes rebuild() choose one of four forms and build it anew
 * from the service's values. A click starts a detached coroutine that asks for the PIN if needed,
 * lets the user edit and calls the service; the form changes only when the service announces its
 * new state. The page or a dialog may vanish during a wait, so the coroutines take the service as
 * a reference first and check a QPointer before they touch the page again.
 */
#include "parental/parental_controls_screen.h"

#include "chat/bubble_bodies.h"
#include "common/dialog_result.h"
#include "common/glass_dialog.h"
#include "common/icons.h"
#include "common/notice_bar.h"
#include "common/plain_label.h"
#include "common/toggles.h"
#include "parental/parental_control_service.h"
#include "parental/parental_dialogs.h"
#include "parental/parental_rules.h"
#include "parental/parental_widgets.h"
#include "theme/app_theme.h"
#include "util/async.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <memory>

namespace korvelin {

using namespace ui;
using namespace parental;

namespace {

QLabel *centredLine(const QString &text, qreal size, const QColor &color,
                    QFont::Weight weight = QFont::Normal)
{
    QLabel *label = plainLabel(text, AppTheme::textStyle(size, weight), color);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

QFrame *divider()
{
    auto *line = new QFrame;
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background: %1;").arg(AppColors::css(AppColors::lineGrey)));
    return line;
}

SettingRow *row(const QString &objectName, const QString &title, const QString &subtitle = {},
                const QColor &titleColor = AppColors::accentOrange,
                const QColor &subtitleColor = AppColors::textGrey)
{
    auto *r = new SettingRow({title, subtitle, titleColor, subtitleColor});
    r->setObjectName(objectName);
    return r;
}

// A switch at the end of a row; a click on the row or on the switch is one wish.
ToggleSwitch *switchFor(SettingRow *r, const QString &objectName, bool on, const QColor &active,
                        const std::function<void()> &onToggle)
{
    auto *toggle = new ToggleSwitch(on, active);
    toggle->setObjectName(objectName);
    r->setTrailing(toggle);
    // Without a handler the switch only displays a state: it is disabled and the row shows the
    // plain arrow. With one, the row and the switch need a connection each, since a click on the
    // switch emits the switch's own signal and not the row's. The row is the context of both
    // connections, so they end with it.
    if (onToggle) {
        QObject::connect(r, &QAbstractButton::clicked, r, onToggle);
        QObject::connect(toggle, &QAbstractButton::clicked, r, onToggle);
    } else {
        toggle->setEnabled(false);
        r->setCursor(Qt::ArrowCursor);
    }
    return toggle;
}

// A vertically scrolling list of panels with a gap between them.
QWidget *scrolling(const QList<QWidget *> &panels)
{
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(16);
    for (QWidget *panel : panels)
        column->addWidget(panel);
    // Takes up the height left over, so that a few panels stay at the top instead of being spread
    // over the page.
    column->addStretch(1);
    return scrollingColumn(content);
}

} // namespace

ParentalControlsScreen::ParentalControlsScreen(ParentalControlService &service, std::function<void()> onClose,
                                               QWidget *parent)
    : QWidget(parent), _service(service), _onClose(std::move(onClose))
{
    setObjectName(QStringLiteral("ParentalControlsScreen"));
    setPageGround(this);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(
        pageTitleBar(QStringLiteral("Elterliche Kontrollen"), QStringLiteral("ParentalBack"), [this] {
            if (_onClose)
                _onClose();
        }));
    // Only the content of this layout is exchanged by rebuild(); the title bar above it stays for
    // the life of the page.
    _bodyHost = new QVBoxLayout;
    _bodyHost->setContentsMargins(0, 0, 0, 0);
    column->addLayout(_bodyHost, 1);

    connect(&_service, &ParentalControlService::changed, this, &ParentalControlsScreen::rebuild);
    // The first form must be built here, as no notification has come yet. The load queued below is
    // tied to the page, so it is not started if the page is gone by then; it normally brings two
    // rebuilds, one for the spinner and one for the answer.
    rebuild();
    // Every opening shows the service's state, then loads it anew once the page stands.
    QTimer::singleShot(0, this, [this] { startDetached(_service.loadStatus()); });
}

QString ParentalControlsScreen::formName() const
{
    switch (_form) {
    case Form::loading:
        return QStringLiteral("loading");
    case Form::disabled:
        return QStringLiteral("disabled");
    case Form::locked:
        return QStringLiteral("locked");
    case Form::unlocked:
        return QStringLiteral("unlocked");
    }
    return {};
}

// The order of the questions is the rule: loading hides everything else, even an open PIN window,
// and the PIN counts only while the controls are enabled. An accepted change therefore shows the
// spinner during its reload and then a fresh unlocked form, or the locked one if the window has
// ended meanwhile. Widgets of a form must not be kept elsewhere, since every call replaces them.
void ParentalControlsScreen::rebuild()
{
    QWidget *body = nullptr;
    if (_service.isLoading()) {
        _form = Form::loading;
        body = new QWidget;
        auto *centre = new QVBoxLayout(body);
        auto *spinner = new LoadingSpinner(40);
        spinner->setObjectName(QStringLiteral("ParentalLoading"));
        centre->addWidget(spinner, 0, Qt::AlignCenter);
    } else if (!_service.isEnabled()) {
        _form = Form::disabled;
        body = buildDisabledForm();
    } else if (_service.isVerified()) {
        _form = Form::unlocked;
        body = buildUnlockedForm();
    } else {
        _form = Form::locked;
        body = buildLockedForm();
    }
    // The old form may be running the handler that led here.
    swapShown(_bodyHost, _body, body);
}

// Its action needs no PIN check beforehand, because the setup dialog it opens is where the PIN is
// chosen.
QWidget *ParentalControlsScreen::buildDisabledForm()
{
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 8, 0, 0);
    column->setSpacing(12);
    column->addWidget(iconLabel(IconKind::shieldOutline, AppColors::textGrey, 64), 0, Qt::AlignHCenter);
    column->addWidget(centredLine(QStringLiteral("ELTERLICHE KONTROLLEN DEAKTIVIERT"), 16,
                                  AppColors::accentOrange, QFont::Bold));
    column->addWidget(centredLine(QStringLiteral("Aktivieren Sie die elterlichen Kontrollen, um\n"
                                                 "Nachrichten einzuschränken und zu überwachen."),
                                  13, AppColors::textGrey));
    column->addWidget(divider());
    SettingRow *enable =
        row(QStringLiteral("ParentalEnableRow"), QStringLiteral("ELTERLICHE KONTROLLEN AKTIVIEREN"),
            QStringLiteral("PIN einrichten und Einschränkungen konfigurieren"));
    // The switch stays off: the form changes only when the service reports a successful setup.
    switchFor(enable, QStringLiteral("ParentalEnableSwitch"), false, AppColors::accentOrange,
              [this] { startDetached(showSetupPinDialog()); });
    column->addWidget(enable);
    return scrolling({panelAround(content)});
}

QWidget *ParentalControlsScreen::buildLockedForm()
{
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 8, 0, 8);
    column->setSpacing(12);
    column->addWidget(iconLabel(IconKind::lock, AppColors::accentOrange, 64), 0, Qt::AlignHCenter);
    column->addWidget(
        centredLine(QStringLiteral("PIN ERFORDERLICH"), 16, AppColors::accentOrange, QFont::Bold));
    column->addWidget(centredLine(QStringLiteral("Elterliche Kontrollen sind aktiv.\n"
                                                 "PIN eingeben zum Ändern der Einstellungen."),
                                  13, AppColors::textGrey));
    QPushButton *unlock =
        primaryButton(QStringLiteral("PIN EINGEBEN"), QStringLiteral("ParentalUnlockButton"));
    unlock->setIcon(makeIcon(IconKind::key, QColor(Qt::black), 18));
    unlock->setIconSize(QSize(18, 18));
    // A correct PIN opens the window; the service's notification then brings the unlocked form.
    connect(unlock, &QPushButton::clicked, this, [this] { startDetached(showPinDialog()); });
    column->addWidget(unlock, 0, Qt::AlignHCenter);

    // The PIN panel comes first, the tiles below it in the order lockedTiles() gives. They only
    // inform: no click is connected to them, so without the PIN the current rules can be read here
    // but not altered.
    QList<QWidget *> panels{panelAround(content)};
    const LockedState state{_service.isPaused(), _service.timeWindowStart(), _service.timeWindowEnd(),
                            _service.dailyMessageLimit(), _service.dailyMessageCount()};
    for (const LockedTile &tile : lockedTiles(state)) {
        // The initial icon and colour are those of the `enabled` tile, so its case only breaks;
        // the other kinds replace both.
        IconKind icon = IconKind::check;
        QColor color = AppColors::onlineGreen;
        switch (tile.kind) {
        case TileKind::enabled:
            break;
        case TileKind::paused:
            icon = IconKind::pause;
            color = AppColors::accentOrange;
            break;
        case TileKind::timeWindow:
            icon = IconKind::clock;
            color = AppColors::infoCyan;
            break;
        case TileKind::messageLimit:
            icon = IconKind::chat;
            color = AppColors::infoCyan;
            break;
        }
        auto *line = new QWidget;
        line->setObjectName(QStringLiteral("ParentalTile"));
        // Label and value are also kept as dynamic properties, because the tiles share one object
        // name and could otherwise be told apart only by their child labels.
        line->setProperty("label", tile.label);
        line->setProperty("value", tile.value);
        auto *tileRow = iconHeading(
            icon, color, plainLabel(tile.label, AppTheme::textStyle(14, QFont::Bold), AppColors::accentOrange), 12);
        line->setLayout(tileRow);
        tileRow->setContentsMargins(0, 0, 0, 0);
        tileRow->addWidget(plainLabel(tile.value, AppTheme::textStyle(14), color));
        panels.append(panelAround(line));
    }
    return scrolling(panels);
}

// Each control that can be clicked starts a method that checks the PIN window anew or asks for the
// PIN outright, because this form can still be on screen after the window has run out: its end
// sends no notification.
QWidget *ParentalControlsScreen::buildUnlockedForm()
{
    QList<QWidget *> sections{buildStatusSection(), buildTimeWindowSection()};

    SettingRow *limit = row(QStringLiteral("ParentalLimitRow"), QStringLiteral("LIMIT PRO TAG"),
                            limitSummary(_service.dailyMessageLimit(), _service.dailyMessageCount()));
    limit->setTrailing(iconLabel(IconKind::edit, AppColors::accentOrange, 20));
    connect(limit, &QAbstractButton::clicked, this, [this] { startDetached(updateMessageLimit()); });
    sections.append(sectionPanel(IconKind::chat, QStringLiteral("NACHRICHTENLIMIT"), {limit}));

    const QStringList words = _service.blockedWords();
    SettingRow *wordsRow = row(QStringLiteral("ParentalWordsRow"), QStringLiteral("WÖRTER BEARBEITEN"),
                               blockedWordsSummary(words), AppColors::accentOrange,
                               words.isEmpty() ? AppColors::textGrey : AppColors::alertRed);
    wordsRow->setTrailing(iconLabel(IconKind::edit, AppColors::accentOrange, 20));
    connect(wordsRow, &QAbstractButton::clicked, this, [this] { startDetached(updateBlockedWords()); });
    sections.append(sectionPanel(IconKind::block, QStringLiteral("GESPERRTE WÖRTER"), {wordsRow}));

    sections.append(buildContactModeSection());

    SettingRow *media = row(QStringLiteral("ParentalMediaRow"), QStringLiteral("MEDIEN SPERREN"),
                            QStringLiteral("Bilder, Videos und Sprachnachrichten blockieren"));
    // The click asks for the opposite of the state this form shows, not of the state at the moment
    // of the click. With media allowed, two quick clicks on the same form both ask for true, so
    // the second does not undo the first.
    const bool blocked = _service.blockMedia();
    switchFor(media, QStringLiteral("ParentalMediaSwitch"), blocked, AppColors::alertRed,
              [this, blocked] { startDetached(setBlockMedia(!blocked)); });
    sections.append(sectionPanel(IconKind::photo, QStringLiteral("MEDIEN"), {media}));

    const QStringList contacts = _service.emergencyContacts();
    SettingRow *contactsRow =
        row(QStringLiteral("ParentalContactsRow"), QStringLiteral("KONTAKTE BEARBEITEN"),
            emergencyContactsSummary(contacts), AppColors::accentOrange,
            contacts.isEmpty() ? AppColors::textGrey : AppColors::infoCyan);
    contactsRow->setTrailing(iconLabel(IconKind::edit, AppColors::accentOrange, 20));
    connect(contactsRow, &QAbstractButton::clicked, this,
            [this] { startDetached(updateEmergencyContacts()); });
    sections.append(sectionPanel(IconKind::emergency, QStringLiteral("NOTFALLKONTAKTE"), {contactsRow}));

    sections.append(buildAgeProfileSection());
    return scrolling(sections);
}

QWidget *ParentalControlsScreen::buildStatusSection()
{
    // This section belongs to the unlocked form, so the switch stands on. With no handler it
    // cannot be clicked; switching off goes through the DEAKTIVIEREN row, which asks for the PIN.
    SettingRow *enabled = row(QStringLiteral("ParentalEnabledRow"), QStringLiteral("AKTIVIERT"));
    switchFor(enabled, QStringLiteral("ParentalEnabledSwitch"), _service.isEnabled(), AppColors::accentOrange,
              nullptr);

    SettingRow *pause = row(QStringLiteral("ParentalPauseRow"), QStringLiteral("PAUSIERT"),
                            QStringLiteral("Einschränkungen vorübergehend aussetzen"));
    const bool paused = _service.isPaused();
    switchFor(pause, QStringLiteral("ParentalPauseSwitch"), paused, AppColors::accentOrange,
              [this, paused] { startDetached(setPaused(!paused)); });

    SettingRow *off =
        row(QStringLiteral("ParentalDisable"), QStringLiteral("DEAKTIVIEREN"), {}, AppColors::alertRed);
    off->setLeading(iconLabel(IconKind::key, AppColors::alertRed, 20));
    connect(off, &QAbstractButton::clicked, this, [this] { startDetached(deactivate()); });
    return sectionPanel(IconKind::shield, QStringLiteral("STATUS"), {enabled, pause, off});
}

QWidget *ParentalControlsScreen::buildTimeWindowSection()
{
    auto *boxes = new QWidget;
    auto *column = new QVBoxLayout(boxes);
    column->setContentsMargins(0, 4, 0, 0);
    column->setSpacing(8);
    auto *pair = new QHBoxLayout;
    pair->setSpacing(12);
    // A missing bound is drawn with its default text, which is for display only: pickTime() reads
    // the stored bound again, so the default is not sent along when the other bound is chosen.
    auto *from = new TimeBox(QStringLiteral("VON"), _service.timeWindowStart().value_or(defaultStartText));
    from->setObjectName(QStringLiteral("ParentalTimeFrom"));
    auto *to = new TimeBox(QStringLiteral("BIS"), _service.timeWindowEnd().value_or(defaultEndText));
    to->setObjectName(QStringLiteral("ParentalTimeTo"));
    connect(from, &QAbstractButton::clicked, this, [this] { startDetached(pickTime(true)); });
    connect(to, &QAbstractButton::clicked, this, [this] { startDetached(pickTime(false)); });
    pair->addWidget(from, 1);
    pair->addWidget(
        plainLabel(QStringLiteral("-"), AppTheme::textStyle(20, QFont::Bold), AppColors::textGrey));
    pair->addWidget(to, 1);
    column->addLayout(pair);
    if (_service.timeWindowStart()) {
        auto *clear = new QPushButton(QStringLiteral("ZEITFENSTER ENTFERNEN"));
        clear->setObjectName(QStringLiteral("ParentalTimeClear"));
        clear->setCursor(Qt::PointingHandCursor);
        clear->setFont(AppTheme::textStyle(13, QFont::Bold));
        clear->setStyleSheet(
            QStringLiteral("QPushButton { background: transparent; color: %1; border: none; padding: 6px; }")
                .arg(AppColors::css(AppColors::alertRed)));
        connect(clear, &QPushButton::clicked, this, [this] { startDetached(clearTimeWindow()); });
        column->addWidget(clear, 0, Qt::AlignHCenter);
    }
    return sectionPanel(IconKind::clock, QStringLiteral("ZEITFENSTER"), {boxes});
}

QWidget *ParentalControlsScreen::buildContactModeSection()
{
    struct Mode {
        const char *title;
        const char *line;
        const char *value;
    };
    // Titles and lines may hold umlauts and are read as UTF-8; the values are plain ASCII, in the
    // form the service reports the mode and takes it back.
    static const Mode modes[] = {{"WHITELIST", "Nur erlaubte Kontakte", "whitelist"},
                                 {"GENEHMIGUNG", "Neue Kontakte müssen genehmigt werden", "approval"}};
    QList<QWidget *> rows;
    for (const Mode &mode : modes) {
        const QString value = QString::fromLatin1(mode.value);
        // A mode of neither kind selects no row, and either can then be chosen.
        const bool selected = _service.contactApprovalMode() == value;
        SettingRow *r = row(QStringLiteral("ParentalModeRow"), QString::fromUtf8(mode.title),
                            QString::fromUtf8(mode.line));
        r->setProperty("mode", value);
        r->setProperty("selected", selected);
        auto *radio = new RadioMark(selected, AppColors::accentOrange);
        radio->setObjectName(QStringLiteral("ParentalModeRadio"));
        r->setLeading(radio);
        // Row and radio share this handler. A click on the mode already in force is dropped, which
        // spares a PIN dialog, a request and a reload.
        const auto choose = [this, value, selected] {
            if (!selected)
                startDetached(setContactMode(value));
        };
        connect(r, &QAbstractButton::clicked, this, choose);
        connect(radio, &QAbstractButton::clicked, this, choose);
        rows.append(r);
    }
    return sectionPanel(IconKind::people, QStringLiteral("KONTAKTMODUS"), rows);
}

QWidget *ParentalControlsScreen::buildAgeProfileSection()
{
    QList<QWidget *> rows;
    const QList<AgeProfileOption> &options = ageProfileOptions();
    // The index, not the option, goes into the handlers; applyProfile() looks the option up by it,
    // so both must use the same list.
    for (int i = 0; i < options.size(); ++i) {
        // An account without a profile compares unequal to every option, so no row is selected.
        const bool selected = _service.ageProfile() == options[i].value;
        SettingRow *r = row(QStringLiteral("ParentalProfileRow"), options[i].title, options[i].line);
        r->setProperty("profile", options[i].value);
        r->setProperty("selected", selected);
        auto *radio = new RadioMark(selected, AppColors::accentOrange);
        radio->setObjectName(QStringLiteral("ParentalProfileRadio"));
        r->setLeading(radio);
        // The row applies its profile again even when it is the selected one; the radio only
        // changes the choice.
        connect(r, &QAbstractButton::clicked, this, [this, i] { startDetached(applyProfile(i)); });
        connect(radio, &QAbstractButton::clicked, this, [this, i, selected] {
            if (!selected)
                startDetached(applyProfile(i));
        });
        rows.append(r);
    }
    return sectionPanel(IconKind::child, QStringLiteral("ALTERSPROFIL"), rows);
}

// ---- the PIN gate and the dialogs ---------------------------------------------------------------

QCoro::Task<bool> ParentalControlsScreen::requirePinVerification()
{
    // Inside an open window nothing is asked. Otherwise the dialog decides, and a cancelled
    // dialog, a wrong PIN and a refusal all count as no.
    if (_service.isVerified())
        co_return true;
    co_return co_await showPinDialog();
}

QCoro::Task<bool> ParentalControlsScreen::showPinDialog()
{
    // The PIN itself is let go here; the service has taken its hash by then, and that is what the
    // rule changes send.
    const std::optional<QString> pin = co_await askPin();
    co_return pin.has_value();
}

QCoro::Task<std::optional<QString>> ParentalControlsScreen::askPin()
{
    ParentalControlService &service = _service;
    _pinField.clear();
    auto *pin = new PinInput(QStringLiteral("PIN eingeben"), QStringLiteral("ParentalPin"));
    pin->setMinimumWidth(300);
    QPushButton *cancel = GlassDialog::cancelButton(QStringLiteral("ABBRECHEN"));
    cancel->setObjectName(QStringLiteral("ParentalPinCancel"));
    QPushButton *confirm = primaryButton(QStringLiteral("BESTÄTIGEN"), QStringLiteral("ParentalPinConfirm"));
    makeNonDefault({cancel, confirm});
    // A click beside it does not close it: the PIN must be answered or cancelled.
    auto *dialog = new GlassDialog(QStringLiteral("PIN EINGEBEN"), pin, {cancel, confirm},
                                   AppColors::accentOrange, std::nullopt, this);
    // The dialog's parent is the page and not the form. That matters because an accepted PIN makes
    // the service notify, so rebuild() replaces the form before checkPin() returns and the dialog
    // is closed.
    dialog->setObjectName(QStringLiteral("ParentalPinDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(pin->lineEdit(), &QLineEdit::textChanged, this,
            [this](const QString &text) { _pinField = text; });
    // However the dialog ends, the page keeps nothing of what was typed.
    connect(dialog, &QDialog::finished, this, [this] { _pinField.clear(); });
    connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    // The PIN the service accepted, for the caller that sends it on (the deactivation).
    auto accepted = std::make_shared<std::optional<QString>>();
    // The accepted PIN sits in shared storage because it is read when the dialog may already be
    // gone: this handler, the running check and askPin() each hold a share.
    connect(confirm, &QPushButton::clicked, dialog, [this, dialog, pin, svc = &service, accepted] {
        // Outer spaces are cut, so " 1234 " is checked as 1234. An empty entry does nothing and
        // leaves the dialog open.
        const QString text = pin->lineEdit()->text().trimmed();
        if (text.isEmpty())
            return;
        // No busy state: the buttons stay as they are while the service answers.
        startDetached([](QPointer<QDialog> d, QPointer<ParentalControlsScreen> page, ParentalControlService &s,
                         QString p, std::shared_ptr<std::optional<QString>> out) -> QCoro::Task<void> {
            // The lambda captures nothing and gets its data as parameters, because a coroutine
            // keeps its parameters but not the closure it was called on, and this closure ends
            // with the statement. The service is passed as a plain reference, since it outlives
            // the page.
            const PinCheck check = co_await s.checkPin(p);
            // If the dialog was cancelled during the check, the answer is not passed on; the
            // service may still have opened its PIN window.
            if (!d || !d->isVisible())
                co_return;
            if (check == PinCheck::valid)
                *out = std::move(p);
            // Must follow the assignment above, since done() ends the wait in askPin(), which then
            // reads the stored PIN. A wrong PIN and a refusal both close the dialog as rejected,
            // so another attempt starts with a new dialog.
            d->done(check == PinCheck::valid ? QDialog::Accepted : QDialog::Rejected);
            // A wrong PIN says nothing; the service's refusal is told, and the page stays locked.
            if (check == PinCheck::refused && page)
                NoticeBar::showOn(page, pinRefusedNotice, AppColors::alertRed, QColor(Qt::white));
        }(dialog, this, *svc, text, accepted));
    });
    dialog->open();
    pin->lineEdit()->setFocus();
    const std::optional<int> code = co_await dialogResult(dialog);
    // An empty code is unequal to Accepted too, so a dialog that ended without a result is treated
    // as cancelled.
    if (code != QDialog::Accepted)
        co_return std::nullopt;
    co_return *accepted;
}

// Gathers a new PIN and the allowed contacts and sends both in one request. Nothing is returned:
// on success the service marks itself enabled, opens the PIN window and notifies, and rebuild()
// then shows the unlocked form.
QCoro::Task<void> ParentalControlsScreen::showSetupPinDialog()
{
    ParentalControlService &service = _service;

    auto *content = new QWidget;
    content->setMinimumWidth(360);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    auto *pin = new PinInput(QStringLiteral("Neue PIN"), QStringLiteral("ParentalSetupPin"));
    column->addWidget(pin);
    column->addWidget(plainLabel(QStringLiteral("ERLAUBTE KONTAKTE:"), AppTheme::textStyle(13, QFont::Bold),
                                 AppColors::accentOrange));
    auto *contact = new PromptField(QStringLiteral("Kontakt hinzufügen"));
    contact->lineEdit()->setObjectName(QStringLiteral("ParentalSetupContactField"));
    QToolButton *add =
        iconButton(IconKind::add, AppColors::accentOrange, QStringLiteral("ParentalSetupAdd"), 24);
    auto *addRow = new QHBoxLayout;
    addRow->setSpacing(8);
    addRow->addWidget(contact, 1);
    addRow->addWidget(add);
    column->addLayout(addRow);
    auto *chips = new ChipList(AppColors::onlineGreen);
    column->addWidget(chips);

    QPushButton *cancel = GlassDialog::cancelButton(QStringLiteral("ABBRECHEN"));
    cancel->setObjectName(QStringLiteral("ParentalSetupCancel"));
    QPushButton *confirm =
        primaryButton(QStringLiteral("EINRICHTEN"), QStringLiteral("ParentalSetupConfirm"));
    makeNonDefault({cancel, confirm});
    auto *dialog = new GlassDialog(QStringLiteral("PIN EINRICHTEN"), content, {cancel, confirm},
                                   AppColors::accentOrange, std::nullopt, this);
    dialog->setObjectName(QStringLiteral("ParentalSetupDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);

    // Only the plus button adds (Enter in the field adds nothing); names compare exactly.
    connect(add, &QToolButton::clicked, dialog, [contact, chips] {
        // The present entries are passed along so that the new text can be compared with them. If
        // entryToAdd() gives nothing, the text stays in the field and the chips stay as they are.
        const auto entry = entryToAdd(contact->lineEdit()->text(), chips->entries(), EntryCase::asTyped);
        if (!entry)
            return;
        chips->setEntries(chips->entries() + QStringList{*entry});
        contact->lineEdit()->clear();
    });
    connect(chips, &ChipList::removeRequested, dialog, [chips](int index) {
        QStringList entries = chips->entries();
        entries.removeAt(index);
        chips->setEntries(entries);
    });
    connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    connect(confirm, &QPushButton::clicked, dialog, [this, dialog, pin, chips, svc = &service] {
        // Trimming comes before the length check: " 123 " has five characters but counts as three
        // and is turned down, with the dialog left open and its entries kept.
        const QString text = pin->lineEdit()->text().trimmed();
        // Only the length is checked: letters pass.
        if (text.size() < 4) {
            NoticeBar::showOn(this, QStringLiteral("PIN muss mindestens 4 Stellen haben"),
                              AppColors::alertRed, QColor(Qt::white));
            return;
        }
        // Only the chips are sent; a name still standing in the field without a click on plus is
        // left out. As in askPin(), the data travels as parameters so that it outlives this
        // handler.
        startDetached([](QPointer<QDialog> d, QPointer<ParentalControlsScreen> page,
                         ParentalControlService &s, QString p, QStringList allowed) -> QCoro::Task<void> {
            const bool ok = co_await s.setupParentalControls(std::move(p), std::move(allowed));
            // A dialog closed meanwhile shows nothing; a success still switches the service on.
            if (!d || !d->isVisible())
                co_return;
            // A failure closes the dialog as well, so its notice is shown on the page, where it
            // can outlast the dialog.
            d->done(ok ? QDialog::Accepted : QDialog::Rejected);
            if (!ok && page)
                NoticeBar::showOn(page, QStringLiteral("Einrichtung fehlgeschlagen"), AppColors::alertRed,
                                  QColor(Qt::white));
        }(dialog, this, *svc, text, chips->entries()));
    });
    dialog->open();
    pin->lineEdit()->setFocus();
    co_await dialogResult(dialog);
}

// ---- the changes --------------------------------------------------------------------------------

QCoro::Task<void> ParentalControlsScreen::setPaused(bool paused)
{
    // Taken before the wait, because the page may be gone afterwards; from then on only this
    // reference and the parameter are used, so no QPointer is needed.
    ParentalControlService &service = _service;
    const bool pass = co_await requirePinVerification();
    if (!pass)
        co_return;
    co_await service.updatePaused(paused);
}

QCoro::Task<void> ParentalControlsScreen::deactivate()
{
    QPointer<ParentalControlsScreen> self(this);
    ParentalControlService &service = _service;
    // Switching off always asks for the PIN, also inside an open PIN window, and sends the one
    // just confirmed.
    const std::optional<QString> pin = co_await askPin();
    if (!pin || !self)
        co_return;
    co_await service.disableParentalControls(*pin);
}

QCoro::Task<void> ParentalControlsScreen::pickTime(bool start)
{
    QPointer<ParentalControlsScreen> self(this);
    ParentalControlService &service = _service;
    const bool pass = co_await requirePinVerification();
    // The page must still exist at this point, because it is handed to the picker below.
    if (!pass || !self)
        co_return;
    const QTime initial = pickerStartTime(start ? service.timeWindowStart() : service.timeWindowEnd());
    // The namespace is needed: inside the class the plain name pickTime means this method.
    const std::optional<QTime> chosen = co_await korvelin::pickTime(this, initial, QStringLiteral("ParentalTime"));
    if (!chosen)
        co_return;
    const QString text = formatTimeOfDay(*chosen);
    // The other bound goes as it is stored, none included.
    const std::optional<QString> from = start ? std::optional<QString>(text) : service.timeWindowStart();
    // The stored bound is read after the picker has closed, so a reload in the meantime is
    // respected. With 08:00 to 20:00 stored, choosing 21:30 in the BIS box sends 08:00 and 21:30;
    // with no start stored, the start goes out empty.
    const std::optional<QString> to = start ? service.timeWindowEnd() : std::optional<QString>(text);
    co_await service.updateTimeWindow(from, to);
}

QCoro::Task<void> ParentalControlsScreen::clearTimeWindow()
{
    ParentalControlService &service = _service;
    const bool pass = co_await requirePinVerification();
    if (!pass)
        co_return;
    co_await service.updateTimeWindow(std::nullopt, std::nullopt);
}

QCoro::Task<void> ParentalControlsScreen::setContactMode(QString mode)
{
    ParentalControlService &service = _service;
    const bool pass = co_await requirePinVerification();
    if (!pass)
        co_return;
    co_await service.updateContactMode(std::move(mode));
}

QCoro::Task<void> ParentalControlsScreen::setBlockMedia(bool block)
{
    ParentalControlService &service = _service;
    const bool pass = co_await requirePinVerification();
    if (!pass)
        co_return;
    co_await service.updateBlockMedia(block);
}

QCoro::Task<void> ParentalControlsScreen::applyProfile(int option)
{
    QPointer<ParentalControlsScreen> self(this);
    ParentalControlService &service = _service;
    // `option` comes from the loop in buildAgeProfileSection() and must be a valid index, as at()
    // requires one. The option is copied, so that nothing refers to the list during the waits.
    const AgeProfileOption profile = ageProfileOptions().at(option);
    const bool pass = co_await requirePinVerification();
    if (!pass)
        co_return;
    const bool applied = co_await service.applyAgeProfile(profile.value);
    // The reload has run by now, as the service waits for it before it answers, so the notice
    // comes after the form was rebuilt. A change that was not accepted gives no notice.
    if (applied && self)
        NoticeBar::showOn(self, profileAppliedNotice(profile),
                          AppColors::withOpacity(AppColors::onlineGreen, 0.2), AppColors::onlineGreen);
}

// Words and emergency contacts share editRuleList() and differ in the look, the EntryCase and the
// pair of service methods: words use `lower`, contacts `asTyped`. Getter and setter must belong to
// the same list, because the edited copy of what the one returns is sent through the other.
QCoro::Task<void> ParentalControlsScreen::updateBlockedWords()
{
    return editRuleList({QStringLiteral("GESPERRTE WÖRTER"), QStringLiteral("Wort eingeben"),
                         EntryCase::lower, AppColors::alertRed},
                        &ParentalControlService::blockedWords, &ParentalControlService::updateBlockedWords);
}

QCoro::Task<void> ParentalControlsScreen::updateEmergencyContacts()
{
    return editRuleList({QStringLiteral("NOTFALLKONTAKTE"), QStringLiteral("Kontakt hinzufügen"),
                         EntryCase::asTyped, AppColors::infoCyan},
                        &ParentalControlService::emergencyContacts,
                        &ParentalControlService::updateEmergencyContacts);
}

QCoro::Task<void> ParentalControlsScreen::editRuleList(ListEditorLook look, ListGetter current,
                                                       ListSetter save)
{
    QPointer<ParentalControlsScreen> self(this);
    ParentalControlService &service = _service;
    const bool pass = co_await requirePinVerification();
    if (!pass || !self)
        co_return;
    // The editor works on a copy; the service's list changes only through the reload.
    const std::optional<QStringList> list = co_await editList(this, std::move(look), (service.*current)());
    // No list means that the editor gave no answer. An empty list is an answer: it is sent like
    // any other, and the setter takes the complete list, not the difference.
    if (!list)
        co_return;
    co_await (service.*save)(*list);
}

QCoro::Task<void> ParentalControlsScreen::updateMessageLimit()
{
    QPointer<ParentalControlsScreen> self(this);
    ParentalControlService &service = _service;
    const bool pass = co_await requirePinVerification();
    if (!pass || !self)
        co_return;
    // The outer optional says only whether the editor gave an answer; the value to send is in its
    // `limit`. The current limit is read after the PIN check, as the settings may have been
    // reloaded while the dialog was open.
    const std::optional<LimitChange> change = co_await editLimit(this, service.dailyMessageLimit());
    if (!change)
        co_return;
    co_await service.updateMessageLimit(change->limit);
}

} // namespace korvelin
