/*
 * Shows the user's own mood code and trust level, and finds other users by their code. The upper
 * panels are thrown away and rebuilt from ProfileService whenever it signals a change, while the
 * search panel is built once and brought up to date by showSearchState() from the search fields.
 * Searching and changing the emoji are detached coroutines: each looks up or updates through the
 * service, then checks that the page still exists before touching it. Closing the page and opening
 * a chat are left to the two callbacks given to the constructor.
 */
#include "real_contact/mood_code_screen.h"

#include "chat/bubble_bodies.h"
#include "common/avatar_tile.h"
#include "common/emoji_grid.h"
#include "common/flow_layout.h"
#include "common/glass_dialog.h"
#include "common/glass_panel.h"
#include "common/icons.h"
#include "common/notice_bar.h"
#include "common/plain_label.h"
#include "page_parts/page_frame.h"
#include "profile/profile_service.h"
#include "real_contact/qr_code_view.h"
#include "theme/app_theme.h"
#include "util/async.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

namespace korvelin {

using namespace ui;

namespace {

// Hands the label back so that it can be named inside an addWidget() call. The name is read as
// Latin-1, so keep it to plain ASCII.
QLabel *named(QLabel *label, const char *objectName)
{
    label->setObjectName(QString::fromLatin1(objectName));
    return label;
}

// The button comes without a parent; the layout or dialog that takes it in gives it one. Only the
// filled style has a look for the disabled state, which the search button needs while a search
// runs.
QPushButton *button(const QString &text, const char *objectName, bool outlined)
{
    auto *b = new QPushButton(text);
    b->setObjectName(QString::fromLatin1(objectName));
    b->setCursor(Qt::PointingHandCursor);
    b->setFont(AppTheme::textStyle(14, QFont::Bold));
    b->setStyleSheet(
        outlined ? QStringLiteral("QPushButton { background: transparent; color: %1; border: 1px solid %1;"
                                  " border-radius: 8px; padding: 9px 16px; }")
                       .arg(AppColors::css(AppColors::accentOrange))
                 : QStringLiteral("QPushButton { background: %1; color: #000000; border: none;"
                                  " border-radius: 8px; padding: 10px 16px; }"
                                  " QPushButton:disabled { background: %2; }")
                       .arg(AppColors::css(AppColors::accentOrange), AppColors::css(AppColors::raisedGrey)));
    return b;
}

QWidget *panel(QWidget *content, std::optional<QColor> border = std::nullopt)
{
    return new GlassPanel(content, {.borderColor = border, .padding = QMargins(20, 20, 20, 20)});
}

} // namespace

// The list is built on the first call and shared by later ones, so the returned reference stays
// valid. The sun carries U+FE0F, which asks for the colour form; without it the entry would be a
// different string and no longer equal to a stored choice that has it.
const QStringList &moodEmojiChoices()
{
    static const QStringList choices{
        QStringLiteral("👋"), QStringLiteral("🦊"), QStringLiteral("🌸"),    QStringLiteral("🔥"),
        QStringLiteral("💚"), QStringLiteral("🌟"),    QStringLiteral("🎵"),    QStringLiteral("🦋"),
        QStringLiteral("🐱"), QStringLiteral("🌙"),    QStringLiteral("⚡"),    QStringLiteral("🌈"),
        QStringLiteral("🍀"), QStringLiteral("💎"),    QStringLiteral("🦄"), QStringLiteral("☀\uFE0F"),
        QStringLiteral("🎯"), QStringLiteral("🎨"),    QStringLiteral("🌊"),    QStringLiteral("🍕"),
    };
    return choices;
}

// No level gives an empty string, so a caller can tell "unknown" from the lowest sign. Levels 1, 0
// and below give the seedling, 2 gives the herb, 3 and above give the tree.
QString trustEmojiForLevel(std::optional<int> level)
{
    if (!level)
        return {};
    if (*level < 2)
        return QStringLiteral("🌱");
    if (*level == 2)
        return QStringLiteral("🌿");
    return QStringLiteral("🌳");
}

// Returns plain text: level 2 with the label "Bekannt" gives "Stufe 2: Bekannt", and a missing
// label leaves just "Stufe 2: ". The label goes in unescaped, so whoever puts the result into rich
// text has to escape it, as buildResultCard() does.
QString trustTooltip(int level, const std::optional<QString> &label)
{
    return QStringLiteral("Stufe ") + QString::number(level) + QStringLiteral(": ") +
           label.value_or(QString());
}

MoodCodeScreen::MoodCodeScreen(ProfileService &profile, std::function<void()> onClose,
                               std::function<void(const QString &)> onChat, QWidget *parent)
    : QWidget(parent), _profile(profile), _onClose(std::move(onClose)), _onChat(std::move(onChat))
{
    setObjectName(QStringLiteral("MoodCodeScreen"));
    setPageGround(this);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addWidget(pageTitleBar(QStringLiteral("Mood-Code"), QStringLiteral("MoodCodeBack"), [this] {
        if (_onClose)
            _onClose();
    }));

    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(16);
    // Holds the place above the search for the panels that rebuildOwnPanels() swaps in, so a
    // rebuild leaves the typed text and the search result alone.
    _ownHost = new QVBoxLayout;
    _ownHost->setContentsMargins(0, 0, 0, 0);
    column->addLayout(_ownHost);

    // The search, built once: its field and outcome live as long as the page.
    auto *search = new QWidget;
    auto *searchColumn = new QVBoxLayout(search);
    searchColumn->setContentsMargins(0, 0, 0, 0);
    searchColumn->setSpacing(12);
    searchColumn->addWidget(plainLabel(QStringLiteral("NUTZER SUCHEN"), AppTheme::textStyle(14, QFont::Bold),
                                       AppColors::accentOrange));
    auto *entry = new QHBoxLayout;
    entry->setSpacing(12);
    _searchField = new QLineEdit;
    _searchField->setObjectName(QStringLiteral("MoodSearchField"));
    _searchField->setPlaceholderText(QStringLiteral("Mood-Code eingeben..."));
    _searchField->addAction(makeIcon(IconKind::search, AppColors::textGrey, 18), QLineEdit::LeadingPosition);
    _searchField->setFont(AppTheme::textStyle(15));
    _searchField->setStyleSheet(QStringLiteral("QLineEdit { background: %1; color: %2; border: 1px solid %3;"
                                               " border-radius: 10px; padding: 8px 10px; }")
                                    .arg(AppColors::css(AppColors::pageBlack),
                                         AppColors::css(AppColors::accentOrange),
                                         AppColors::css(AppColors::lineGrey)));
    // Enter searches also while a search runs.
    connect(_searchField, &QLineEdit::returnPressed, this,
            [this] { startDetached(searchByCode(_searchField->text())); });
    entry->addWidget(_searchField, 1);
    _searchButton = button(QStringLiteral("Suchen"), "MoodSearchButton", false);
    // While a search runs the text is emptied and the spinner shown instead; the minimum width
    // keeps the button from shrinking to almost nothing then.
    _searchButton->setMinimumWidth(96);
    // A layout inside the button centres the spinner over its face. The button draws its own text
    // independently of this layout, which is why showSearchState() clears the text while the
    // spinner is visible.
    auto *inButton = new QHBoxLayout(_searchButton);
    inButton->setContentsMargins(0, 0, 0, 0);
    _searchSpinner = new LoadingSpinner(18);
    inButton->addWidget(_searchSpinner, 0, Qt::AlignCenter);
    connect(_searchButton, &QPushButton::clicked, this,
            [this] { startDetached(searchByCode(_searchField->text())); });
    entry->addWidget(_searchButton);
    searchColumn->addLayout(entry);
    _errorLine =
        named(plainLabel(QString(), AppTheme::textStyle(13), AppColors::alertRed), "MoodSearchError");
    searchColumn->addWidget(_errorLine);
    _resultHost = new QVBoxLayout;
    _resultHost->setContentsMargins(0, 0, 0, 0);
    searchColumn->addLayout(_resultHost);
    column->addWidget(panel(search));
    // Takes up the spare height, so that the panels stay at the top of a tall window instead of
    // spreading out.
    column->addStretch(1);
    outer->addWidget(scrollingColumn(content), 1);

    // The signal covers later changes only, so the first panels are built by the direct call that
    // follows.
    connect(&_profile, &ProfileService::changed, this, &MoodCodeScreen::rebuildOwnPanels);
    rebuildOwnPanels();
    // Brings the new search widgets into line with the search fields; child widgets are visible by
    // default, so the empty error line would otherwise take up room from the start.
    showSearchState();
    // Once the page stands: the code and the trust level, when the code is not known yet.
    QTimer::singleShot(0, this, [this] {
        // A code that is already known was drawn by rebuildOwnPanels() above and needs no request.
        // Since the page is the timer's context object, the call is dropped if the page is
        // destroyed first.
        if (!_profile.moodCode())
            startDetached(_profile.loadAllProfileData());
    });
}

// Builds both panels anew inside one container, so that a single swap replaces them together and
// no label has to be updated by hand. Pointers to widgets inside the old panels must not be kept
// across a call.
void MoodCodeScreen::rebuildOwnPanels()
{
    auto *panels = new QWidget;
    auto *column = new QVBoxLayout(panels);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);
    column->addWidget(buildOwnCodePanel());
    column->addWidget(buildTrustPanel());
    // The old panels may be running the handler that led here (a change of the emoji).
    swapShown(_ownHost, _ownPanels, panels);
}

// Has two forms: without a code just the heading and a loading line, with one the code, its QR
// image and the two buttons. The change from one to the other comes through rebuildOwnPanels().
QWidget *MoodCodeScreen::buildOwnCodePanel()
{
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    column->addWidget(
        plainLabel(QStringLiteral("Dein Mood-Code"), AppTheme::textStyle(12), AppColors::textGrey));
    // Leaves before the QR image and the buttons are made, since they all need a code to work
    // with.
    if (!_profile.moodCode()) {
        column->addWidget(
            named(plainLabel(QStringLiteral("Laden..."), AppTheme::textStyle(14), AppColors::textGrey),
                  "MoodCodeLoading"));
        return panel(content);
    }
    const QString full = _profile.fullMoodCode();
    QLabel *code =
        named(plainLabel(full, AppTheme::textStyle(32, QFont::Bold), AppColors::infoCyan), "MoodCodeText");
    code->setAlignment(Qt::AlignCenter);
    code->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(code);
    // Encodes the same string that the label shows and copyMoodCode() copies, so a scanned, typed
    // or pasted code is the same one.
    auto *qr = new QrCodeView(full, 180);
    qr->setObjectName(QStringLiteral("MoodCodeQr"));
    column->addWidget(qr, 0, Qt::AlignHCenter);
    auto *actions = new QHBoxLayout;
    actions->setSpacing(12);
    actions->addStretch(1);
    QPushButton *copy = button(QStringLiteral("Code kopieren"), "MoodCodeCopy", false);
    copy->setIcon(makeIcon(IconKind::copy, QColor(Qt::black), 18));
    connect(copy, &QPushButton::clicked, this, &MoodCodeScreen::copyMoodCode);
    actions->addWidget(copy);
    // The emoji is written into the button's text here, so a new choice shows up on it only after
    // the panel is rebuilt.
    QPushButton *change =
        button(_profile.moodEmoji() + QStringLiteral(" Emoji ändern"), "MoodEmojiButton", true);
    connect(change, &QPushButton::clicked, this, &MoodCodeScreen::showEmojiPicker);
    actions->addWidget(change);
    actions->addStretch(1);
    column->addLayout(actions);
    return panel(content);
}

// Reads the values as the profile holds them now and does not wait for the code, so the panel also
// stands while the other one still says "Laden...". The contact count appears from one upwards;
// zero leaves the label out.
QWidget *MoodCodeScreen::buildTrustPanel()
{
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    column->addLayout(iconHeading(IconKind::verified, AppColors::onlineGreen,
                                  plainLabel(QStringLiteral("VERTRAUENSSTUFE"),
                                             AppTheme::textStyle(14, QFont::Bold), AppColors::accentOrange)));
    auto *row = new QHBoxLayout;
    row->setSpacing(14);
    row->addWidget(named(plainLabel(_profile.trustEmoji(), AppTheme::emojiStyle(36), AppColors::accentOrange),
                         "MoodTrustEmoji"));
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(named(plainLabel(QStringLiteral("Stufe ") + QString::number(_profile.trustLevel()),
                                      AppTheme::textStyle(16, QFont::Bold), AppColors::accentOrange),
                           "MoodTrustLevel"));
    texts->addWidget(named(plainLabel(_profile.trustLabel(), AppTheme::textStyle(13), AppColors::textGrey),
                           "MoodTrustLabel"));
    row->addLayout(texts, 1);
    if (_profile.realContactCount() > 0)
        row->addWidget(
            named(plainLabel(QString::number(_profile.realContactCount()) + QStringLiteral(" reale Kontakte"),
                             AppTheme::textStyle(13, QFont::Bold), AppColors::infoCyan),
                  "MoodTrustContacts"));
    column->addLayout(row);
    return panel(content, AppColors::accentOrange);
}

// Derives the whole search area from _isSearching, _searchError and _foundProfile, so it has to be
// called after any of them changes. During a search the button is disabled and shows the spinner,
// with neither error nor card; afterwards either the error line or a fresh card appears.
void MoodCodeScreen::showSearchState()
{
    _searchButton->setEnabled(!_isSearching);
    _searchButton->setText(_isSearching ? QString() : QStringLiteral("Suchen"));
    _searchSpinner->setVisible(_isSearching);
    _errorLine->setVisible(_searchError.has_value());
    _errorLine->setText(_searchError.value_or(QString()));
    // The card goes at once, not through swapShown() as the own panels do: this method is reached
    // from the constructor and from searchByCode(), not from a handler of the card's own button.
    delete _resultCard;
    if (_foundProfile) {
        _resultCard = buildResultCard(*_foundProfile);
        _resultHost->addWidget(_resultCard);
    }
}

// Leaves out whatever the profile lacks: trust sign, code, chat button or interests. The reference
// is read only while the card is being built, so later handlers need copies of their own.
QWidget *MoodCodeScreen::buildResultCard(const UserProfile &profile)
{
    auto *card = new QFrame;
    card->setObjectName(QStringLiteral("MoodResultCard"));
    // The selector names the card itself because style sheets reach down to children and QLabel is
    // a QFrame: a bare "QFrame" rule would draw the border and background around each label too.
    card->setStyleSheet(
        QStringLiteral("QFrame#MoodResultCard { background: %1; border: 1px solid %2; border-radius: 12px; }")
            .arg(AppColors::css(AppColors::deepBlack),
                 AppColors::css(AppColors::withOpacity(AppColors::onlineGreen, 0.3))));
    auto *column = new QVBoxLayout(card);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(10);
    auto *row = new QHBoxLayout;
    row->setSpacing(12);
    row->addWidget(new AvatarTile({.size = 40,
                                   .name = profile.username,
                                   .backgroundColor = AppColors::withOpacity(AppColors::accentOrange, 0.15),
                                   .foregroundColor = AppColors::accentOrange}));
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto *nameRow = new QHBoxLayout;
    nameRow->setSpacing(6);
    nameRow->addWidget(
        named(plainLabel(profile.username, AppTheme::textStyle(16, QFont::Bold), AppColors::accentOrange),
              "MoodResultName"));
    // The sign by the found level, whatever the profile's own emoji says.
    if (profile.trustLevel) {
        QLabel *trust = named(plainLabel(trustEmojiForLevel(profile.trustLevel), AppTheme::emojiStyle(16),
                                         AppColors::accentOrange),
                              "MoodResultTrust");
        // The label comes from the service: shown as it is, never as markup.
        trust->setToolTip(QStringLiteral("<p style=\"white-space:pre\">") +
                          trustTooltip(*profile.trustLevel, profile.trustLabel).toHtmlEscaped() +
                          QStringLiteral("</p>"));
        nameRow->addWidget(trust);
    }
    nameRow->addStretch(1);
    texts->addLayout(nameRow);
    if (profile.moodCode)
        texts->addWidget(
            named(plainLabel(profile.fullMoodCode(), AppTheme::textStyle(13), AppColors::infoCyan),
                  "MoodResultCode"));
    row->addLayout(texts, 1);
    // A result without a user name leads to no conversation.
    if (!profile.username.isEmpty()) {
        QPushButton *chat = button(QStringLiteral("Chat"), "MoodResultChat", false);
        // Copies the name, because the profile passed in is _foundProfile, which the next search
        // resets. The click hands over the plain user name, not an address; turning it into a
        // conversation is up to the callback.
        connect(chat, &QPushButton::clicked, this, [this, name = profile.username] {
            if (_onChat)
                _onChat(name);
        });
        row->addWidget(chat);
    }
    column->addLayout(row);
    // Without interests the heading is left out as well, so it never stands above an empty row.
    if (!profile.interests.isEmpty()) {
        column->addWidget(
            plainLabel(QStringLiteral("Interessen:"), AppTheme::textStyle(12), AppColors::textGrey));
        auto *chips = new QWidget;
        auto *flow = new FlowLayout(chips, 6, 6);
        for (const QString &interest : profile.interests) {
            QLabel *chip = named(plainLabel(interest, AppTheme::textStyle(12), AppColors::accentOrange),
                                 "MoodResultInterest");
            chip->setStyleSheet(
                QStringLiteral("color: %1; background: %2; border: 1px solid %3; border-radius: 6px;"
                               " padding: 3px 8px;")
                    .arg(AppColors::css(AppColors::accentOrange),
                         AppColors::css(AppColors::withOpacity(AppColors::accentOrange, 0.12)),
                         AppColors::css(AppColors::withOpacity(AppColors::accentOrange, 0.35))));
            flow->addWidget(chip);
        }
        column->addWidget(chips);
    }
    return card;
}

// Takes the text by value, because the coroutine runs on after the handler that started it has
// returned. Surrounding blanks are cut off, and input that is empty after that returns early,
// leaving the previous result or error on the page.
QCoro::Task<void> MoodCodeScreen::searchByCode(QString text)
{
    const QString code = text.trimmed();
    if (code.isEmpty())
        co_return;
    // Must be set up before the co_await: the page can be closed while the lookup runs, and the
    // pointer then turns null, whereas "this" would dangle.
    QPointer<MoodCodeScreen> self(this);
    // The old outcome is cleared and drawn before the wait, so that a card or error from an
    // earlier code does not stand beside the new one's spinner.
    _isSearching = true;
    _foundProfile.reset();
    _searchError.reset();
    showSearchState();
    // The lookup sends only the digits: a pasted full code finds the same user.
    std::optional<UserProfile> found = co_await _profile.lookupByCode(code);
    if (!self)
        co_return;
    // Reset before showSearchState() is called below, or the button would stay disabled with its
    // spinner showing.
    _isSearching = false;
    _foundProfile = std::move(found);
    // An empty result is the only sign looked at here, so whatever led lookupByCode() to return
    // one, the user reads the same message.
    if (!_foundProfile)
        _searchError = QStringLiteral("Kein Nutzer mit diesem Code gefunden");
    showSearchState();
}

// Reads the code again at the click instead of keeping the one the panel was built with. An empty
// code changes nothing and shows no notice.
void MoodCodeScreen::copyMoodCode()
{
    const QString code = _profile.fullMoodCode();
    if (code.isEmpty())
        return;
    if (QClipboard *clipboard = QGuiApplication::clipboard())
        clipboard->setText(code);
    NoticeBar::show(this, QStringLiteral("Mood-Code kopiert: ") + code, AppColors::onlineGreen);
}

// Opens the picker without blocking: show() returns at once and the choice arrives later through
// the grid's signal. The current emoji is passed along so that the grid knows which one is in use.
void MoodCodeScreen::showEmojiPicker()
{
    auto *grid = new EmojiGrid({.choices = moodEmojiChoices(),
                                .current = _profile.moodEmoji(),
                                .cellColor = AppColors::pageBlack,
                                .cellBorder = AppColors::lineGrey});
    // Each tap sends its update, the dialog staying open until the answer.
    connect(grid, &EmojiGrid::chosen, this,
            [this](const QString &emoji) { startDetached(chooseEmoji(emoji)); });
    QPushButton *cancel = GlassDialog::cancelButton(QStringLiteral("Abbrechen"));
    cancel->setObjectName(QStringLiteral("MoodEmojiCancel"));
    // Push buttons in a QDialog are auto-default, so without this the Enter key could press
    // "Abbrechen".
    cancel->setAutoDefault(false);
    auto *dialog = new GlassDialog(QStringLiteral("Emoji wählen"), grid, {cancel}, AppColors::accentOrange,
                                   std::nullopt, this);
    dialog->setObjectName(QStringLiteral("MoodEmojiPicker"));
    // Each opening builds a new dialog with the page as parent; without this attribute the closed
    // ones would pile up until the page itself is destroyed.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setDismissOnOutsideClick(true);
    connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    // Remembered so that chooseEmoji() can close the dialog once the answer is there.
    _picker = dialog;
    dialog->show();
}

// Waits for the service before closing the picker, whether the update worked or not. Success is
// not announced here, while a failure brings a red notice on the page. The emoji is taken by value
// because it has to outlive the signal that delivered it.
QCoro::Task<void> MoodCodeScreen::chooseEmoji(QString emoji)
{
    QPointer<MoodCodeScreen> self(this);
    const bool ok = co_await _profile.updateMoodEmoji(emoji);
    if (!self)
        co_return;
    // The user may have dismissed the picker while the update was under way, which does not cancel
    // the update, so there may be nothing left to close.
    if (_picker)
        _picker->close();
    if (!ok)
        NoticeBar::show(this, QStringLiteral("Fehler beim Ändern"), AppColors::alertRed);
}

} // namespace korvelin
