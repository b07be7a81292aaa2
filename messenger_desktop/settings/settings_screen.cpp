/*
 * Builds the scrolling settings page and turns clicks on its rows into service writes, route
 * changes or dialogs. The constructor sets up a lasting scroll column and ties the services'
 * changed signals to redraw(), which builds a whole new body from what the services hold at that
 * moment. Rows keep no state of their own: a switch is drawn from a model value, hands the
 * opposite value to a service when clicked, and shows the outcome at the next redraw. The first
 * show starts the asynchronous loads, whose results arrive by the same signals. Services may be
 * null, in which case the builders fall back to default texts and values.
 */
#include "settings/settings_screen.h"

#include "app/chat_engine.h"
#include "common/flow_layout.h"
#include "common/icons.h"
#include "common/notice_bar.h"
#include "common/plain_label.h"
#include "common/toggles.h"
#include "navigation/app_router.h"
#include "page_parts/page_frame.h"
#include "page_parts/page_sections.h"
#include "page_parts/setting_row.h"
#include "page_parts/terminal_card.h"
#include "parental/parental_control_service.h"
#include "profile/profile_service.h"
#include "real_contact/real_contact_service.h"
#include "services/preferences_service.h"
#include "services/session_service.h"
#include "services/websocket_bridge_service.h"
#include "settings/settings_texts.h"
#include "settings/support_dialog.h"
#include "settings/verification_block.h"
#include "settings/verification_service.h"
#include "theme/app_theme.h"
#include "util/async.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

namespace korvelin {

using namespace ui;

namespace {

// One line of text cut with an ellipsis at the width it is given.
class ElidedLabel final : public QLabel {
public:
    using QLabel::QLabel;
    // A plain QLabel asks for the full width of its line, so a layout could not make it narrower
    // and nothing would be cut. Width 0 lets it shrink; the height is still the label's own.
    [[nodiscard]] QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }

protected:
    // Replaces QLabel's painting altogether. The cut is worked out at each paint from the current
    // width, so a resize needs no extra handling, and text() keeps the uncut string.
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        // The colour comes from the palette, which is why buildProfileHeader() sets WindowText on
        // this label itself.
        p.setPen(palette().color(QPalette::WindowText));
        p.setFont(font());
        p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter,
                   fontMetrics().elidedText(text(), Qt::ElideRight, width()));
    }
};

QLabel *icon(IconKind kind, const QColor &color = AppColors::accentOrange)
{
    return iconLabel(kind, color, 22);
}

// An icon that the kit does not draw, as a glyph of the page's font.
QLabel *glyph(const QString &text, const QColor &color = AppColors::accentOrange)
{
    QLabel *label = plainLabel(text, AppTheme::textStyle(16, QFont::Bold), color);
    // The same 22 that icon() passes on, so that rows with a glyph and rows with a drawn icon keep
    // their titles in line.
    label->setFixedSize(22, 22);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

QLabel *chevron()
{
    return plainLabel(QStringLiteral("›"), AppTheme::textStyle(20), AppColors::textGrey);
}

// The button comes back without a parent and without a connection; the caller puts it into a
// layout or a row's trailing place and connects the click.
QPushButton *textButton(const QString &text, const QColor &color, const QString &objectName)
{
    auto *button = new QPushButton(text);
    button->setObjectName(objectName);
    button->setCursor(Qt::PointingHandCursor);
    button->setFlat(true);
    button->setFont(AppTheme::textStyle(13, QFont::Bold));
    button->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: transparent; border: none; "
                                         "padding: 4px 8px; }")
                              .arg(AppColors::css(color)));
    return button;
}

// Callers fill this with designated initializers, which C++ accepts in declaration order only, so
// moving a field here breaks the calls that name it.
struct RowSpec {
    // Becomes part of object names: "Trust" gives the row "SettingsTrust". Two rows with the same
    // key could not be told apart by name.
    QString key;
    QString title;
    QString subtitle;
    // Goes to the row made from this spec. A widget has one parent at a time, so make a new one
    // for each row; null leaves the leading place unset.
    QWidget *icon = nullptr;
    // Puts a chevron at the end of the row. Rows with a control of their own leave it false and
    // set the trailing widget after row() returns, as switchRow() and trustRow() do.
    bool opens = false;
    QColor titleColor = AppColors::accentOrange;
};

// Only builds the look of the row. The click is left to the caller, so a row that nobody connects,
// such as the share row before a code is loaded, does nothing.
SettingRow *row(const RowSpec &spec)
{
    auto *r = new SettingRow({spec.title, spec.subtitle, spec.titleColor, AppColors::textGrey});
    r->setObjectName(QStringLiteral("Settings") + spec.key);
    if (spec.icon)
        r->setLeading(spec.icon);
    if (spec.opens)
        r->setTrailing(chevron());
    return r;
}

QFrame *divider()
{
    auto *line = new QFrame;
    line->setFixedHeight(1);
    // No selector is needed, as the line has no children that could inherit the background.
    line->setStyleSheet(QStringLiteral("background: %1;").arg(AppColors::css(AppColors::lineGrey)));
    return line;
}

} // namespace

SettingsScreen::SettingsScreen(const AppServices &services, QWidget *parent)
    : QWidget(parent), _services(services)
{
    setObjectName(QStringLiteral("SettingsScreen"));
    setPageGround(this);
    auto *page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);
    // The column stays; only what it holds is made again, so nothing of the window (a dialog
    // over the page) sees a widget leave it.
    auto *holder = new QWidget;
    // Kept as a member because redraw() swaps the content inside this layout, while the holder and
    // the scroll area around it live as long as the page.
    _bodyHost = new QVBoxLayout(holder);
    _bodyHost->setContentsMargins(0, 0, 0, 0);
    _scroll = scrollingColumn(holder);
    page->addWidget(_scroll, 1);
    // Each service is optional and connected only if present. With the page as receiver, Qt drops
    // these connections when the page is destroyed. The verification service is left out here
    // because its block follows it without the page.
    if (_services.preferences)
        connect(_services.preferences, &PreferencesService::changed, this, &SettingsScreen::redraw);
    if (_services.profile)
        connect(_services.profile, &ProfileService::changed, this, &SettingsScreen::redraw);
    if (_services.realContacts)
        connect(_services.realContacts, &RealContactService::changed, this, &SettingsScreen::redraw);
    if (_services.parental)
        connect(_services.parental, &ParentalControlService::changed, this, &SettingsScreen::redraw);
    // Not tied straight to redraw(): of the engine's state the page shows the presence flag alone,
    // and onChatChanged() filters out the signals that leave it as it was.
    if (_services.chat)
        connect(_services.chat, &ChatEngine::changed, this, &SettingsScreen::onChatChanged);
    // Has to come after _bodyHost and _scroll are set, since redraw() uses both. It also gives
    // _drawnPresence its first value from the engine.
    redraw();
}

// Qt sends this event at every show, also when the user comes back to the page, so the flag limits
// the loads to the first one.
void SettingsScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (_loadsStarted)
        return;
    // Set before the timer fires, not inside it: a second show in between would otherwise queue
    // the loads twice. If the page is destroyed first, the timer's context object goes with it and
    // the lambda does not run.
    _loadsStarted = true;
    // After the first frame, side by side; each service notifies when its data has come.
    QTimer::singleShot(0, this, [this] {
        if (_services.profile)
            startDetached(_services.profile->loadAllProfileData());
        if (_services.verification)
            startDetached(_services.verification->loadStatus());
        if (_services.realContacts)
            startDetached(_services.realContacts->loadContacts());
    });
}

// Compares the engine's flag with the one on screen. Drawn true and still true: nothing happens.
// Drawn true and now false: the page is built again. Without the comparison every change in the
// engine would rebuild all rows.
void SettingsScreen::onChatChanged()
{
    if (_services.chat && _services.chat->anwesenheitGeteilt() != _drawnPresence)
        redraw();
}

// Makes the complete body anew instead of updating single rows, so builders need no update path:
// whatever they read from the services is what the page shows. The scroll position is the one
// thing carried over from the old body.
void SettingsScreen::redraw()
{
    // Recorded before the rows are built, because notificationRows() draws the presence switch
    // from this member. Without an engine it counts as true.
    _drawnPresence = _services.chat ? _services.chat->anwesenheitGeteilt() : true;
    // Read before the swap; afterwards the bar's range belongs to the new content and the old
    // position may already be lost.
    const int scrolled = _scroll->verticalScrollBar()->value();
    // Built without a parent and filled completely before swapShown() puts it in place, so no
    // half-made page is seen.
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 16, 0, 24);
    column->setSpacing(0);
    column->addWidget(buildProfileHeader());
    column->addWidget(buildSections());
    QLabel *footer = plainLabel(QStringLiteral("KorvelinShell Desktop v1.6.5"), AppTheme::textStyle(11),
                                AppColors::withOpacity(AppColors::textGrey, 0.6));
    footer->setObjectName(QStringLiteral("SettingsFooter"));
    footer->setAlignment(Qt::AlignCenter);
    column->addSpacing(24);
    column->addWidget(footer);
    // Takes up spare height when the window is taller than the content, so the sections stay at
    // the top at their own heights.
    column->addStretch(1);
    // The old content may be running the click that led here: it is hidden now and goes later.
    swapShown(_bodyHost, _body, content);
    // At once, rather than by the layout's queued show: a reader right after sees the new rows.
    if (isVisible())
        content->show();
    // Where the user was, once the new content has its height.
    QTimer::singleShot(0, _scroll,
                       [scroll = _scroll, scrolled] { scroll->verticalScrollBar()->setValue(scrolled); });
}

// Gives an empty string both without a session service and without a signed-in name, so callers
// test for one case only.
QString SettingsScreen::signedInUser() const
{
    return _services.session ? _services.session->currentUsername().value_or(QString()) : QString();
}

// The name is chosen in steps: the display name from the preferences, else the signed-in user
// name, else placeholders. With an empty display name and the user "anna" the header shows "anna"
// and the avatar "A"; with neither it shows "—" and "?".
QWidget *SettingsScreen::buildProfileHeader()
{
    const PreferencesModel prefs =
        _services.preferences ? _services.preferences->model() : PreferencesModel();
    QString name = prefs.displayName;
    if (name.isEmpty())
        name = signedInUser();
    auto *box = new QFrame;
    box->setObjectName(QStringLiteral("SettingsProfileHeader"));
    // The rule is bound to the object name because QLabel derives from QFrame: a bare QFrame rule
    // would draw the border around the labels inside as well.
    box->setStyleSheet(QStringLiteral("QFrame#SettingsProfileHeader { background: %1; border: 1px solid %2; "
                                      "border-radius: 8px; }")
                           .arg(AppColors::css(AppColors::surface), AppColors::css(AppColors::lineGrey)));
    auto *line = new QHBoxLayout(box);
    line->setContentsMargins(12, 12, 12, 12);
    line->setSpacing(12);
    QLabel *avatar = plainLabel(name.isEmpty() ? QStringLiteral("?") : name.left(1).toUpper(),
                                AppTheme::textStyle(18, QFont::Bold), AppColors::deepBlack);
    avatar->setObjectName(QStringLiteral("SettingsAvatar"));
    avatar->setFixedSize(40, 40);
    avatar->setAlignment(Qt::AlignCenter);
    avatar->setStyleSheet(
        QStringLiteral("background: %1; color: %2; border: none;")
            .arg(AppColors::css(AppColors::accentOrange), AppColors::css(AppColors::deepBlack)));
    line->addWidget(avatar);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    QLabel *nameLabel = plainLabel(name.isEmpty() ? QStringLiteral("—") : name,
                                   AppTheme::textStyle(16, QFont::Bold), AppColors::accentOrange);
    nameLabel->setObjectName(QStringLiteral("SettingsName"));
    // Appended, so that the style plainLabel() gave the label stays in force. This holds as long
    // as that style is bare declarations; after a rule with a selector the added text would not
    // parse.
    nameLabel->setStyleSheet(nameLabel->styleSheet() + QStringLiteral(" border: none;"));
    texts->addWidget(nameLabel);
    // A long status must not widen the page, hence the label that cuts its text instead of a plain
    // one.
    auto *status = new ElidedLabel;
    status->setObjectName(QStringLiteral("SettingsStatus"));
    showPlain(status,
              prefs.statusMessage.isEmpty() ? QStringLiteral("Hey there! Ich nutze KorvelinShell")
                                            : prefs.statusMessage,
              AppTheme::textStyle(12), AppColors::textGrey);
    status->setStyleSheet(status->styleSheet() + QStringLiteral(" border: none;"));
    // ElidedLabel paints with the palette's WindowText, so the grey is set there too. palette()
    // gives a read-only reference, hence the copy that is changed and set back.
    QPalette palette = status->palette();
    palette.setColor(QPalette::WindowText, AppColors::textGrey);
    status->setPalette(palette);
    texts->addWidget(status);
    // The stretch gives the texts all the width the fixed avatar leaves, which is also the width
    // the status is cut at.
    line->addLayout(texts, 1);
    // The wrapper holds the space outside the border; the margins of the box's own layout lie
    // inside it.
    auto *outer = new QWidget;
    auto *margin = new QVBoxLayout(outer);
    margin->setContentsMargins(16, 0, 16, 0);
    margin->addWidget(box);
    return outer;
}

// Puts a heading over a card with the given widgets. Any widget will do as a row, which is how the
// tag area and the verification block get in. The layout takes the widgets over, so a caller must
// not use one in two sections.
QWidget *SettingsScreen::section(const QString &title, const QList<QWidget *> &rows)
{
    auto *block = new QWidget;
    block->setObjectName(QStringLiteral("SettingsSection"));
    // Lets a section be found by its title without searching for the heading label inside; the
    // object name is the same for all sections.
    block->setProperty("sectionTitle", title);
    auto *column = new QVBoxLayout(block);
    column->setContentsMargins(0, 24, 0, 0);
    column->setSpacing(8);
    QLabel *header = sectionTitle(title);
    header->setContentsMargins(16, 0, 16, 0);
    column->addWidget(header);
    auto *inside = new QWidget;
    auto *list = new QVBoxLayout(inside);
    list->setContentsMargins(12, 4, 12, 4);
    list->setSpacing(0);
    for (qsizetype i = 0; i < rows.size(); ++i) {
        // Lines go between rows only: three rows get two dividers, one row gets none. Widgets that
        // should stand together without a line have to come in as one, as in proximityRows().
        if (i > 0)
            list->addWidget(divider());
        list->addWidget(rows[i]);
    }
    column->addWidget(buildTerminalCard(inside, QMargins(16, 0, 16, 0)));
    return block;
}

// A row with a switch at its end. The position is fixed by the value passed in; a changed value
// comes with a new row at the next redraw.
QWidget *SettingsScreen::switchRow(const QString &key, const QString &title, QWidget *leading, bool on,
                                   std::function<void(bool)> onChange)
{
    SettingRow *r = row({.key = key, .title = title, .icon = leading});
    auto *toggle = new ToggleSwitch(on, AppColors::accentOrange);
    // The switch name builds on the row's: the key "Push" gives "SettingsPush" for the row and
    // "SettingsPushSwitch" for the switch.
    toggle->setObjectName(QStringLiteral("Settings") + key + QStringLiteral("Switch"));
    r->setTrailing(toggle);
    // Sends the opposite of the value the row was drawn with, not the switch's current position.
    // Drawn on, it asks for false, and a second click before the next redraw asks for false again
    // instead of undoing the first.
    const auto flip = [onChange, on] { onChange(!on); };
    // The row and the switch are both buttons and share one handler, so a click beside the switch
    // has the same effect as one on it.
    connect(r, &QAbstractButton::clicked, this, flip);
    connect(toggle, &QAbstractButton::clicked, this, flip);
    return r;
}

// The order of the calls is the order on the page. The builders read the services themselves, and
// the model copy taken here serves the timer row.
QWidget *SettingsScreen::buildSections()
{
    PreferencesService *prefs = _services.preferences;
    const PreferencesModel model = prefs ? prefs->model() : PreferencesModel();
    auto *all = new QWidget;
    auto *column = new QVBoxLayout(all);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    column->addWidget(section(QStringLiteral("MOOD-CODE"), moodCodeRows()));
    column->addWidget(section(QStringLiteral("INTERESSEN"), interestRows()));

    ProfileService *profile = _services.profile;
    QString availability =
        profile ? profile->availabilityDisplayText() : QStringLiteral("🟢 Immer erreichbar");
    // The note follows the state in the same line, as "state · note"; an empty note leaves no
    // dangling separator.
    if (profile && !profile->availabilityNote().isEmpty())
        availability += QStringLiteral(" · ") + profile->availabilityNote();
    SettingRow *availabilityRow = row({.key = QStringLiteral("Availability"),
                                       .title = QStringLiteral("Verfügbarkeit"),
                                       .subtitle = availability,
                                       .icon = icon(IconKind::clock),
                                       .opens = true});
    connect(availabilityRow, &QAbstractButton::clicked, this, &SettingsScreen::showAvailabilityDialog);
    column->addWidget(section(QStringLiteral("VERFÜGBARKEIT"), {availabilityRow}));

    column->addWidget(section(QStringLiteral("SOUNDTRACK"), soundtrackRows()));
    column->addWidget(section(QStringLiteral("NÄHERUNGS-RADAR"), proximityRows()));
    column->addWidget(section(QStringLiteral("VERTRAUENSSTUFE"), {trustRow()}));
    column->addWidget(section(QStringLiteral("BENACHRICHTIGUNGEN"), notificationRows()));
    column->addWidget(section(QStringLiteral("DATENSCHUTZ"), privacyRows()));

    SettingRow *vapor = row({.key = QStringLiteral("VaporTimer"),
                             .title = QStringLiteral("Vapor-Standard-Timer"),
                             .subtitle = vaporTimerLabel(model.vaporDefaultTimer),
                             .icon = glyph(QStringLiteral("ϟ")),
                             .opens = true});
    connect(vapor, &QAbstractButton::clicked, this, &SettingsScreen::showVaporTimerDialog);
    column->addWidget(section(QStringLiteral("VAPOR"), {vapor}));

    // False for a missing service and for one that is switched off. The subtitle then says what
    // the feature offers instead of its state.
    const bool parentalOn = _services.parental && _services.parental->isEnabled();
    SettingRow *parental =
        row({.key = QStringLiteral("Parental"),
             .title = QStringLiteral("Kindersicherung"),
             .subtitle = parentalOn ? QStringLiteral("Aktiv") : QStringLiteral("Kontakt-Whitelist & PIN"),
             .icon = icon(IconKind::child),
             .opens = true});
    connect(parental, &QAbstractButton::clicked, this, [this] { go(QStringLiteral("/parental-controls")); });
    column->addWidget(section(QStringLiteral("KINDERSICHERUNG"), {parental}));

    // The block goes in where other sections pass rows, since it brings its own content.
    column->addWidget(section(QStringLiteral("VERIFIZIERUNG"), {buildVerificationSection()}));
    column->addWidget(section(QStringLiteral("REALER KONTAKT"), realContactRows()));
    column->addWidget(section(QStringLiteral("DARSTELLUNG"), appearanceRows()));
    column->addWidget(section(QStringLiteral("BARRIEREFREIHEIT"), accessibilityRows()));
    column->addWidget(section(QStringLiteral("KONTO"), accountRows()));

    SettingRow *support = row({.key = QStringLiteral("Support"),
                               .title = QStringLiteral("Support kontaktieren"),
                               .subtitle = QStringLiteral("Anfrage stellen und Antworten lesen"),
                               .icon = icon(IconKind::chatOutline),
                               .opens = true});
    connect(support, &QAbstractButton::clicked, this, &SettingsScreen::showSupportDialog);
    column->addWidget(section(QStringLiteral("HILFE & SUPPORT"), {support}));

    // The version text also stands in the footer made by redraw(); the two literals have to be
    // changed together.
    SettingRow *appInfo = row({.key = QStringLiteral("AppInfo"),
                               .title = QStringLiteral("App-Info"),
                               .subtitle = QStringLiteral("KorvelinShell Desktop v1.6.5"),
                               .icon = icon(IconKind::shieldOutline),
                               .opens = true});
    connect(appInfo, &QAbstractButton::clicked, this, &SettingsScreen::showAppInfoDialog);
    SettingRow *licence = row({.key = QStringLiteral("Licence"),
                               .title = QStringLiteral("Lizenz"),
                               .icon = glyph(QStringLiteral("≡")),
                               .opens = true});
    connect(licence, &QAbstractButton::clicked, this, &SettingsScreen::showLicenseDialog);
    column->addWidget(section(QStringLiteral("INFO"), {appInfo, licence}));
    return all;
}

// Works in two states. Until the profile holds a code there are two rows, with "Laden..." and
// "Noch kein Code"; once it does, the rows show the code, sharing is connected and the emoji row
// joins them. The profile's changed signal brings the page from one to the other.
QList<QWidget *> SettingsScreen::moodCodeRows()
{
    ProfileService *profile = _services.profile;
    // True only with a profile service present, so the uses of profile behind this flag need no
    // null check of their own.
    const bool loaded = profile && profile->moodCode().has_value();
    SettingRow *code = row({.key = QStringLiteral("MoodCode"),
                            .title = QStringLiteral("Mood-Code"),
                            .subtitle = loaded ? profile->fullMoodCode() : QStringLiteral("Laden..."),
                            .icon = icon(IconKind::qrCode),
                            .opens = true});
    connect(code, &QAbstractButton::clicked, this, [this] { go(QStringLiteral("/mood-code")); });
    SettingRow *share = row({.key = QStringLiteral("ShareMoodCode"),
                             .title = QStringLiteral("Mood-Code teilen"),
                             .subtitle = loaded ? QStringLiteral("Code in Zwischenablage kopieren")
                                                : QStringLiteral("Noch kein Code"),
                             .icon = icon(IconKind::share)});
    // Before a code is there the row is shown but left unconnected, as there is nothing to copy.
    if (loaded)
        connect(share, &QAbstractButton::clicked, this, &SettingsScreen::showShareMoodCodeDialog);
    QList<QWidget *> rows{code, share};
    if (loaded) {
        SettingRow *emoji = row({.key = QStringLiteral("MoodEmoji"),
                                 .title = QStringLiteral("Emoji ändern"),
                                 .subtitle = QStringLiteral("Aktuell: ") + profile->moodEmoji(),
                                 .icon = glyph(QStringLiteral("☺")),
                                 .opens = true});
        connect(emoji, &QAbstractButton::clicked, this, &SettingsScreen::showEmojiPickerDialog);
        rows.append(emoji);
    }
    return rows;
}

// Returns the edit row alone without interests, else the row and a tag area as a second entry, so
// section() draws its line between them. Three interests give "3 Interessen" and three tags.
QList<QWidget *> SettingsScreen::interestRows()
{
    const QStringList interests = _services.profile ? _services.profile->interests() : QStringList();
    SettingRow *edit = row(
        {.key = QStringLiteral("Interests"),
         .title = QStringLiteral("Interessen bearbeiten"),
         .subtitle = interests.isEmpty() ? QStringLiteral("Noch keine ausgewählt")
                                         : QString::number(interests.size()) + QStringLiteral(" Interessen"),
         .icon = glyph(QStringLiteral("▦")),
         .opens = true});
    connect(edit, &QAbstractButton::clicked, this, &SettingsScreen::showInterestsDialog);
    if (interests.isEmpty())
        return {edit};
    auto *tags = new QWidget;
    tags->setObjectName(QStringLiteral("SettingsInterestTags"));
    // Tags differ in width, so they flow and wrap with the page instead of sitting in a single
    // line that could force it wider.
    auto *flow = new FlowLayout(tags, 6, 6);
    flow->setContentsMargins(4, 8, 4, 8);
    for (const QString &interest : interests) {
        QLabel *tag = plainLabel(interest, AppTheme::textStyle(11), AppColors::accentOrange);
        tag->setObjectName(QStringLiteral("SettingsInterestTag"));
        // Fill and border are the text's accent colour at 0.1 and 0.4 opacity, so a change of the
        // accent carries through the whole tag.
        tag->setStyleSheet(
            QStringLiteral("color: %1; background: %2; border: 1px solid %3; border-radius: 4px; "
                           "padding: 2px 6px;")
                .arg(AppColors::css(AppColors::accentOrange),
                     AppColors::css(AppColors::withOpacity(AppColors::accentOrange, 0.1)),
                     AppColors::css(AppColors::withOpacity(AppColors::accentOrange, 0.4))));
        flow->addWidget(tag);
    }
    return {edit, tags};
}

// An empty optional stands for both no service and no song; it gives the placeholder text and
// leaves out the line with the delete button.
QList<QWidget *> SettingsScreen::soundtrackRows()
{
    const std::optional<QString> label =
        _services.profile ? _services.profile->moodSongLabel() : std::nullopt;
    SettingRow *song = row({.key = QStringLiteral("MoodSong"),
                            .title = QStringLiteral("Mein Soundtrack"),
                            .subtitle = label ? *label : QStringLiteral("Nicht festgelegt"),
                            .icon = glyph(QStringLiteral("♪")),
                            .opens = true});
    connect(song, &QAbstractButton::clicked, this, &SettingsScreen::showMoodSongDialog);
    if (!label)
        return {song};
    auto *line = new QWidget;
    line->setObjectName(QStringLiteral("SettingsMoodSongLine"));
    auto *layout = new QHBoxLayout(line);
    layout->setContentsMargins(4, 4, 4, 4);
    // The stretch gives the song the free width and so keeps the delete button at the right edge.
    layout->addWidget(
        plainLabel(QStringLiteral("🎵 ") + *label, AppTheme::textStyle(13), AppColors::accentOrange), 1);
    QPushButton *remove =
        textButton(QStringLiteral("Löschen"), AppColors::alertRed, QStringLiteral("SettingsMoodSongDelete"));
    connect(remove, &QPushButton::clicked, this, [this] {
        if (_services.profile)
            _services.profile->deleteMoodSong();
    });
    layout->addWidget(remove);
    return {song, line};
}

// The switch and its note are returned as one widget, because section() would draw a divider
// between two.
QList<QWidget *> SettingsScreen::proximityRows()
{
    PreferencesService *prefs = _services.preferences;
    const bool on = prefs && prefs->model().proximityEnabled;
    // The callback holds the raw service pointer, so the service has to outlive the rows. Without
    // one the switch is drawn off and a click has no effect.
    QWidget *radar = switchRow(QStringLiteral("Proximity"), QStringLiteral("Näherungs-Radar aktiv"),
                               glyph(QStringLiteral("◎")), on, [prefs](bool value) {
                                   if (prefs)
                                       prefs->setProximityEnabled(value);
                               });
    QLabel *note = wrappedPlainLabel(
        QStringLiteral("Erlaubt es, Nutzer in der Nähe zu finden. Sendet alle 30 Sek. deinen Standort."),
        AppTheme::textStyle(11), AppColors::textGrey);
    note->setContentsMargins(4, 0, 4, 8);
    auto *box = new QWidget;
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(radar);
    column->addWidget(note);
    return {box};
}

// Without a profile the row reads "🌱 Stufe 0: Neu". The row itself has no click handler; its Info
// button is what opens the explanation.
QWidget *SettingsScreen::trustRow()
{
    ProfileService *profile = _services.profile;
    const int level = profile ? profile->trustLevel() : 0;
    const QString emoji = profile ? profile->trustEmoji() : QStringLiteral("🌱");
    const QString label = profile ? profile->trustLabel() : QStringLiteral("Neu");
    // Levels 0 and 1 give a yellow badge, 2 and above a green one.
    QLabel *badge = icon(IconKind::verified, level < 2 ? AppColors::signalYellow : AppColors::onlineGreen);
    badge->setObjectName(QStringLiteral("SettingsTrustBadge"));
    // Keeps the colour readable as text, which the drawn icon does not offer. The condition is the
    // same as for the icon above and has to change with it.
    badge->setProperty("badgeColor", (level < 2 ? AppColors::signalYellow : AppColors::onlineGreen).name());
    SettingRow *r = row(
        {.key = QStringLiteral("Trust"),
         .title = emoji + QStringLiteral(" Stufe ") + QString::number(level) + QStringLiteral(": ") + label,
         .icon = badge});
    QPushButton *info =
        textButton(QStringLiteral("Info"), AppColors::accentOrange, QStringLiteral("SettingsTrustInfo"));
    connect(info, &QPushButton::clicked, this, &SettingsScreen::showTrustInfoDialog);
    r->setTrailing(info);
    return r;
}

QList<QWidget *> SettingsScreen::notificationRows()
{
    PreferencesService *prefs = _services.preferences;
    const PreferencesModel model = prefs ? prefs->model() : PreferencesModel();
    ChatEngine *chat = _services.chat;
    // Makes a switch callback out of a setter. The inner lambda copies the service pointer and the
    // setter, so it stays valid after this method has returned. It fits only setters that take one
    // bool and return nothing.
    const auto write = [prefs](void (PreferencesService::*setter)(bool)) {
        return [prefs, setter](bool value) {
            if (prefs)
                (prefs->*setter)(value);
        };
    };
    // The presence switch uses _drawnPresence instead of asking the engine again, so the screen
    // shows exactly the value that onChatChanged() compares with later.
    return {
        // Not a preference: the service is asked, and the engine's flag follows its answer.
        switchRow(QStringLiteral("Presence"), QStringLiteral("Anwesenheit zeigen (und sehen)"),
                  icon(IconKind::visibility), _drawnPresence,
                  [chat](bool value) {
                      if (chat)
                          chat->zeigeAnwesenheit(value);
                  }),
        switchRow(QStringLiteral("Push"), QStringLiteral("Push-Benachrichtigungen"),
                  icon(IconKind::notificationsActive), model.notificationsEnabled,
                  write(&PreferencesService::setNotificationsEnabled)),
        switchRow(QStringLiteral("Sound"), QStringLiteral("Ton"), glyph(QStringLiteral("◁)")),
                  model.soundEnabled, write(&PreferencesService::setSoundEnabled)),
        switchRow(QStringLiteral("Previews"), QStringLiteral("Vorschau zeigen"), glyph(QStringLiteral("▭")),
                  model.showPreviews, write(&PreferencesService::setShowPreviews)),
    };
}

// Without a preferences service the switches show the defaults of PreferencesModel, and the null
// check inside the callbacks turns a click into nothing.
QList<QWidget *> SettingsScreen::privacyRows()
{
    PreferencesService *prefs = _services.preferences;
    const PreferencesModel model = prefs ? prefs->model() : PreferencesModel();
    return {
        switchRow(QStringLiteral("ReadReceipts"), QStringLiteral("Lesebestätigungen senden"),
                  glyph(QStringLiteral("✓✓")), model.readReceipts,
                  [prefs](bool value) {
                      if (prefs)
                          prefs->setReadReceipts(value);
                  }),
        switchRow(QStringLiteral("Typing"), QStringLiteral("Tipp-Indikatoren anzeigen"), icon(IconKind::edit),
                  model.typingIndicators,
                  [prefs](bool value) {
                      if (prefs)
                          prefs->setTypingIndicators(value);
                  }),
    };
}

// Gives two rows, or three with the last contact in the middle. All of them lead to the same
// route, hence the one shared handler.
QList<QWidget *> SettingsScreen::realContactRows()
{
    RealContactService *contacts = _services.realContacts;
    const int count = contacts ? contacts->contactCount() : 0;
    SettingRow *all =
        row({.key = QStringLiteral("RealContacts"),
             .title = QStringLiteral("Reale Kontakte"),
             .subtitle = realContactLine(contacts ? contacts->contactBadge() : QString(), count),
             .icon = icon(IconKind::handshake),
             .opens = true});
    const auto open = [this] { go(QStringLiteral("/real-contact")); };
    connect(all, &QAbstractButton::clicked, this, open);
    QList<QWidget *> rows{all};
    // Covers a missing service and an empty contact list alike: both give no value, and the row is
    // left out instead of being shown empty.
    if (const std::optional<RealContact> last = contacts ? contacts->lastContact() : std::nullopt) {
        SettingRow *latest =
            row({.key = QStringLiteral("LastContact"),
                 .title = QStringLiteral("Letzter Kontakt"),
                 .subtitle = last->contactUsername + QStringLiteral(" · ") + last->formattedDate(),
                 .icon = icon(IconKind::calendar),
                 .opens = true});
        connect(latest, &QAbstractButton::clicked, this, open);
        rows.append(latest);
    }
    SettingRow *confirm = row({.key = QStringLiteral("NewRealContact"),
                               .title = QStringLiteral("Neuen Kontakt bestätigen"),
                               .subtitle = QStringLiteral("QR-Code oder Schütteln"),
                               .icon = icon(IconKind::qrCode),
                               .opens = true});
    connect(confirm, &QAbstractButton::clicked, this, open);
    rows.append(confirm);
    return rows;
}

// The font size has more than two values, so it gets a row that opens a dialog, while the Enter
// setting is a plain switch.
QList<QWidget *> SettingsScreen::appearanceRows()
{
    PreferencesService *prefs = _services.preferences;
    const PreferencesModel model = prefs ? prefs->model() : PreferencesModel();
    SettingRow *font = row({.key = QStringLiteral("FontSize"),
                            .title = QStringLiteral("Schriftgröße"),
                            .subtitle = fontSizeLabel(model.fontSize),
                            .icon = glyph(QStringLiteral("Aa")),
                            .opens = true});
    connect(font, &QAbstractButton::clicked, this, &SettingsScreen::showFontSizeDialog);
    return {font, switchRow(QStringLiteral("EnterSends"), QStringLiteral("Enter sendet Nachricht"),
                            glyph(QStringLiteral("➤")), model.enterSends, [prefs](bool value) {
                                if (prefs)
                                    prefs->setEnterSends(value);
                            })};
}

QList<QWidget *> SettingsScreen::accessibilityRows()
{
    PreferencesService *prefs = _services.preferences;
    const PreferencesModel model = prefs ? prefs->model() : PreferencesModel();
    // The same helper as in notificationRows(), local to each method; a change to how settings are
    // written belongs in both.
    const auto write = [prefs](void (PreferencesService::*setter)(bool)) {
        return [prefs, setter](bool value) {
            if (prefs)
                (prefs->*setter)(value);
        };
    };
    // Made ahead of the list because the click has to be connected through its pointer first; its
    // place on the page is still the last one.
    SettingRow *shortcuts = row({.key = QStringLiteral("Shortcuts"),
                                 .title = QStringLiteral("Tastenkürzel anzeigen"),
                                 .subtitle = QStringLiteral("Übersicht aller Kürzel"),
                                 .icon = icon(IconKind::keyboard),
                                 .opens = true});
    connect(shortcuts, &QAbstractButton::clicked, this, &SettingsScreen::showShortcutsDialog);
    return {
        switchRow(QStringLiteral("HighContrast"), QStringLiteral("Hoher Kontrast"),
                  glyph(QStringLiteral("◐")), model.highContrast,
                  write(&PreferencesService::setHighContrast)),
        switchRow(QStringLiteral("ReducedMotion"), QStringLiteral("Reduzierte Animationen"),
                  glyph(QStringLiteral("≋")), model.reducedMotion,
                  write(&PreferencesService::setReducedMotion)),
        switchRow(QStringLiteral("LargerTargets"), QStringLiteral("Größere Bedienelemente"),
                  glyph(QStringLiteral("☝")), model.largerTouchTargets,
                  write(&PreferencesService::setLargerTouchTargets)),
        shortcuts,
    };
}

// Reads no service, so these rows come out the same at each redraw; what they need is left to the
// dialogs they open.
QList<QWidget *> SettingsScreen::accountRows()
{
    SettingRow *info = row({.key = QStringLiteral("AccountInfo"),
                            .title = QStringLiteral("Konto-Info"),
                            .icon = icon(IconKind::infoOutline),
                            .opens = true});
    connect(info, &QAbstractButton::clicked, this, &SettingsScreen::showAccountInfoDialog);
    SettingRow *password = row({.key = QStringLiteral("ChangePassword"),
                                .title = QStringLiteral("Passwort ändern"),
                                .icon = icon(IconKind::lock),
                                .opens = true});
    connect(password, &QAbstractButton::clicked, this, &SettingsScreen::showChangePasswordDialog);
    // Red icon and title set this row apart, and it has no chevron. The click goes to a dialog
    // method, not straight to the session.
    SettingRow *logout = row({.key = QStringLiteral("Logout"),
                              .title = QStringLiteral("Abmelden"),
                              .icon = glyph(QStringLiteral("⇥"), AppColors::alertRed),
                              .titleColor = AppColors::alertRed});
    connect(logout, &QAbstractButton::clicked, this, &SettingsScreen::showLogoutDialog);
    return {info, password, logout};
}

// The block takes the service by reference, so it is made only when there is one. Otherwise an
// empty widget with a name of its own fills the card, and the section keeps its place on the page.
QWidget *SettingsScreen::buildVerificationSection()
{
    // The block follows the service by itself; its request dialog belongs to the page, which
    // makes the block again at each of its redraws.
    if (_services.verification)
        return new VerificationBlock(*_services.verification, [this] { showVerificationRequestDialog(); });
    auto *block = new QWidget;
    block->setObjectName(QStringLiteral("SettingsVerificationBlock"));
    return block;
}

// Checks the service again because it dereferences it. The dialog runs as a detached task with the
// page as its parent, so this call does not wait for an answer.
void SettingsScreen::showVerificationRequestDialog()
{
    if (_services.verification)
        startDetached(VerificationBlock::showRequestDialog(this, *_services.verification));
}

// Support needs a token. No bridge, no token and an empty token all end in the same notice, and no
// dialog is opened.
void SettingsScreen::showSupportDialog()
{
    const std::optional<QString> token = _services.bridge ? _services.bridge->token() : std::nullopt;
    if (!token || token->isEmpty()) {
        NoticeBar::show(this, QStringLiteral("Nicht angemeldet, bitte erneut anmelden"),
                        AppColors::accentOrange);
        return;
    }
    // A token can only have come from a bridge, so the bridge is known to be there from here on.
    openSupportDialog(*token);
}

// Precondition: _services.bridge is set. It is used here without a check, which
// showSupportDialog() has already done by way of the token.
void SettingsScreen::openSupportDialog(const QString &token)
{
    // Address and TLS settings come from the same endpoint as the bridge's, so the dialog speaks
    // to the same server. The parent is the page and not the body, so a redraw behind the open
    // dialog leaves it alone.
    auto *dialog = new SupportDialog(_services.bridge->endpoint().httpsBase(), token,
                                     _services.bridge->endpoint().sslConfiguration(), this);
    // open() makes the dialog modal to its window and returns at once, so the page goes on
    // handling signals meanwhile.
    dialog->open();
}

// The way out to other pages for the rows in this class; without a router the click simply has no
// effect.
void SettingsScreen::go(const QString &path)
{
    if (_services.router)
        _services.router->go(path);
}

// Qt counts a widget as visible only if its parents are shown too, so this is false while the page
// sits in a hidden container.
bool SettingsScreen::isShownPage() const
{
    return isVisible();
}

} // namespace korvelin
