// The dialogs through which the settings page edits the own profile values: sharing the mood
// code, the mood emoji, the interests, the availability and the soundtrack. Only the emoji goes to
// the service; the others live in the profile service's memory.
#include "settings/settings_screen.h"

#include "common/emoji_grid.h"
#include "common/flow_layout.h"
#include "common/glass_dialog.h"
#include "common/notice_bar.h"
#include "common/plain_label.h"
#include "common/toggles.h"
#include "page_parts/page_sections.h"
#include "profile/profile_service.h"
#include "settings/dialog_parts.h"
#include "theme/app_theme.h"
#include "util/async.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>

namespace korvelin {

using namespace ui;

namespace {

// Built on the first call and kept for the rest of the run; later calls return the same list. The
// entries are strings, not single characters, because some emoji, such as the plane, consist of
// more than one code point.
const QStringList &emojiCells()
{
    static const QStringList cells = [] {
        QStringList out;
        for (const char *emoji : {"👋", "😊",    "😎", "🤔",   "😴", "🤩", "🥳", "😇",       "🤓", "🧐",
                                  "😏", "🤗", "😐", "🙃",   "😜", "🤠", "🎮",    "🎧",       "⚽",    "📚",
                                  "🎬", "💻",    "🎨", "✈️", "🍳", "📸", "🎵",    "🏋️", "🌱",    "🎲",
                                  "🐕", "☕",    "🎭", "🔬",      "📱", "🧘", "🏄",    "🎸",       "🧩", "🎪"})
            out << QString::fromUtf8(emoji);
        return out;
    }();
    return cells;
}

// `value` is what gets saved, `label` what the user reads. showAvailabilityDialog spells out
// "always" and "custom" again, so renaming one of those here has to be repeated there.
struct Rhythm {
    const char *value;
    const char *label;
};
constexpr Rhythm kRhythms[] = {{"always", "Immer verfügbar"}, {"mornings", "Morgens"},
                               {"evenings", "Abends"},        {"weekends", "Wochenende"},
                               {"rarely", "Selten"},          {"custom", "Benutzerdefiniert"}};

// Adds a focus colour to the form field. The addition is a full rule with a selector, so
// formField's own sheet has to consist of full rules as well; replacing it instead of appending
// would lose the field's other styling.
QLineEdit *dialogField(const QString &hint, const QString &objectName, const QColor &accent)
{
    QLineEdit *field = formField(hint, objectName);
    field->setStyleSheet(field->styleSheet() +
                         QStringLiteral("QLineEdit:focus { border-color: %1; }").arg(AppColors::css(accent)));
    return field;
}

} // namespace

void SettingsScreen::showShareMoodCodeDialog()
{
    if (!_services.profile)
        return;
    // Read once and captured by value, so the copy button puts exactly the code on display into
    // the clipboard, even if the profile's code changes while the dialog is open.
    const QString code = _services.profile->fullMoodCode();
    QWidget *content = dialogColumn(0, 8);
    auto *column = static_cast<QVBoxLayout *>(content->layout());
    column->addWidget(
        plainLabel(QStringLiteral("Dein Mood-Code:"), AppTheme::textStyle(13), AppColors::textGrey));
    QLabel *box = plainLabel(code, AppTheme::textStyle(18, QFont::Bold), AppColors::infoCyan);
    box->setObjectName(QStringLiteral("ShareMoodCodeValue"));
    box->setAlignment(Qt::AlignCenter);
    // Appended to the label's existing sheet as bare declarations, which fits only a sheet without
    // selectors.
    box->setStyleSheet(box->styleSheet() +
                       QStringLiteral(" border: 1px solid %1; border-radius: 8px; padding: 10px;")
                           .arg(AppColors::css(AppColors::withOpacity(AppColors::infoCyan, 0.5))));
    column->addWidget(box);
    QPushButton *copy = filledButton(QStringLiteral("Kopieren"), AppColors::infoCyan, AppColors::deepBlack,
                                     QStringLiteral("ShareMoodCodeCopy"));
    QPushButton *close = plainButton(QStringLiteral("Schließen"), QStringLiteral("ShareMoodCodeClose"));
    GlassDialog *dialog =
        openSettingsDialog(this, QStringLiteral("ShareMoodCodeDialog"), QStringLiteral("Mood-Code teilen"),
                           content, {close, copy}, AppColors::infoCyan, true);
    connect(close, &QPushButton::clicked, dialog, &QDialog::reject);
    // The notice is shown on the page, not in the dialog, which has been accepted by then. If the
    // page is no longer the shown one, the code is still copied but no notice appears.
    connect(copy, &QPushButton::clicked, this, [this, dialog, code] {
        if (QClipboard *clipboard = QGuiApplication::clipboard())
            clipboard->setText(code);
        dialog->accept();
        if (isShownPage())
            NoticeBar::show(this, QStringLiteral("Mood-Code kopiert: ") + code, AppColors::onlineGreen);
    });
}

// The grid itself is the content here, without a dialogColumn around it. There is no save button:
// choosing an emoji starts the update straight away.
void SettingsScreen::showEmojiPickerDialog()
{
    if (!_services.profile)
        return;
    // The designated initializers have to stay in the order in which the fields are declared.
    // Forty choices in six columns fill six rows and leave four emoji for a seventh.
    auto *grid = new EmojiGrid({.choices = emojiCells(),
                                .current = _services.profile->moodEmoji(),
                                .columns = 6,
                                .spacing = 6,
                                .cellSize = 48,
                                .emojiSize = 24,
                                .currentTint = 0.15});
    QPushButton *cancel = plainButton(QStringLiteral("Abbrechen"), QStringLiteral("MoodEmojiCancel"));
    GlassDialog *dialog =
        openSettingsDialog(this, QStringLiteral("MoodEmojiDialog"), QStringLiteral("Mood-Emoji"), grid,
                           {cancel}, AppColors::accentOrange, true);
    connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    // The update takes time, and the user can close the dialog meanwhile, which deletes it. The
    // QPointer then turns null, where a raw pointer as in the other dialogs would dangle.
    connect(grid, &EmojiGrid::chosen, this,
            [this, dialog = QPointer<GlassDialog>(dialog)](const QString &emoji) {
                // The slot cannot await, so the coroutine is started on its own and closes the
                // dialog when it is done.
                startDetached(chooseMoodEmoji(dialog, emoji));
            });
}

// The parameters are taken by value because the coroutine runs on after the signal handler has
// returned, when a reference to the emitted emoji could already be invalid.
QCoro::Task<void> SettingsScreen::chooseMoodEmoji(QPointer<GlassDialog> dialog, QString emoji)
{
    QPointer<SettingsScreen> self(this);
    // Success or not, the dialog closes; a refusal leaves the old emoji.
    co_await _services.profile->updateMoodEmoji(emoji);
    // After the wait both the page and the dialog may be gone. If the user closed the dialog
    // earlier, there is nothing left to accept, but the update has still been carried out.
    if (self && dialog)
        dialog->accept();
}

// Edits a copy of the interests. Adding and removing change only the working list, and the profile
// gets it when Speichern is clicked; Abbrechen or a click outside drops it.
void SettingsScreen::showInterestsDialog()
{
    ProfileService *profile = _services.profile;
    if (!profile)
        return;
    // Shared, because the redraw function, the chips, the add handler and the save handler have to
    // see the same list after this method has returned.
    auto working = std::make_shared<QStringList>(profile->interests());
    QWidget *content = dialogColumn(360, 12);
    auto *column = static_cast<QVBoxLayout *>(content->layout());
    auto *chips = new QWidget;
    chips->setObjectName(QStringLiteral("InterestChips"));
    auto *flow = new FlowLayout(chips, 6, 6);
    flow->setContentsMargins(0, 0, 0, 0);
    // Adding the container to the column makes it a child of the content. That has to come before
    // the first redraw, since setVisible(true) on a widget without a parent would open it as a
    // window.
    column->addWidget(chips);
    auto *addLine = new QHBoxLayout;
    QLineEdit *input = dialogField(QStringLiteral("Interesse hinzufügen"), QStringLiteral("InterestInput"),
                                   AppColors::accentOrange);
    addLine->addWidget(input, 1);
    QPushButton *add = filledButton(QStringLiteral("+"), AppColors::accentOrange, AppColors::deepBlack,
                                    QStringLiteral("InterestAdd"));
    // This button is not among the dialog's actions, so openSettingsDialog does not switch its
    // auto default off. Left on, Enter in the field could press it in addition to the
    // returnPressed connection.
    add->setAutoDefault(false);
    addLine->addWidget(add);
    column->addLayout(addLine);

    // The chips are drawn again from the working list after each change.
    auto redrawChips = std::make_shared<std::function<void()>>();
    *redrawChips = [chips, flow, working, weak = std::weak_ptr<std::function<void()>>(redrawChips)] {
        // Empties the layout until takeAt returns null. The redraw can run inside the click of one
        // of these chips, so a chip is hidden now and deleted later; deleting it directly would
        // destroy the sender during its own signal. The layout item is no longer owned by the
        // layout and is deleted by hand.
        while (QLayoutItem *item = flow->takeAt(0)) {
            if (QWidget *w = item->widget()) {
                w->hide();
                w->deleteLater();
            }
            delete item;
        }
        for (const QString &interest : *working) {
            auto *chip = new QPushButton(interest + QStringLiteral("  ✕"));
            chip->setObjectName(QStringLiteral("InterestChip"));
            chip->setProperty("interest", interest);
            chip->setAutoDefault(false);
            chip->setCursor(Qt::PointingHandCursor);
            chip->setFont(AppTheme::textStyle(12));
            chip->setStyleSheet(
                QStringLiteral("QPushButton { color: %1; background: %2; border: 1px solid %3; "
                               "border-radius: 12px; padding: 4px 10px; }")
                    .arg(AppColors::css(AppColors::accentOrange),
                         AppColors::css(AppColors::withOpacity(AppColors::accentOrange, 0.1)),
                         AppColors::css(AppColors::withOpacity(AppColors::accentOrange, 0.5))));
            // The handler holds the redraw function weakly, because a strong pointer kept by the
            // chips or by the function itself could keep it alive in a cycle. The strong ones sit
            // in the add connections, which end with the input field, so lock() succeeds while the
            // dialog's field exists. `interest` is a copy and stays valid when the list changes.
            QObject::connect(chip, &QPushButton::clicked, chips, [working, interest, weak] {
                working->removeOne(interest);
                if (const auto again = weak.lock())
                    (*again)();
            });
            flow->addWidget(chip);
        }
        // Without interests the container is hidden, so the column keeps no empty row and no
        // spacing for it.
        chips->setVisible(!working->isEmpty());
    };
    (*redrawChips)();
    // Takes the trimmed text unless it is empty or already in the list; in those cases the field
    // keeps what was typed. With "Musik" in the list, " Musik " is trimmed and ignored, while
    // "musik" is added, because the comparison is case sensitive.
    const auto addInterest = [input, working, redrawChips] {
        const QString text = input->text().trimmed();
        if (text.isEmpty() || working->contains(text))
            return;
        working->append(text);
        input->clear();
        (*redrawChips)();
    };
    connect(add, &QPushButton::clicked, input, addInterest);
    connect(input, &QLineEdit::returnPressed, input, addInterest);

    QPushButton *cancel = plainButton(QStringLiteral("Abbrechen"), QStringLiteral("InterestsCancel"));
    QPushButton *save = filledButton(QStringLiteral("Speichern"), AppColors::accentOrange,
                                     AppColors::deepBlack, QStringLiteral("InterestsSave"));
    GlassDialog *dialog =
        openSettingsDialog(this, QStringLiteral("InterestsDialog"), QStringLiteral("Interessen"), content,
                           {cancel, save}, AppColors::accentOrange, true);
    connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    // Saves the working list as the chips show it. Text still in the field that was not added is
    // not part of it.
    connect(save, &QPushButton::clicked, this, [profile, working, dialog] {
        profile->setInterests(*working);
        dialog->accept();
    });
}

// Offers the rhythms as radio rows and a note that is visible only for "custom". One shared string
// holds the choice; a click changes it and lets `show` bring the rows and the note in line with
// it. The profile is written on Speichern.
void SettingsScreen::showAvailabilityDialog()
{
    ProfileService *profile = _services.profile;
    if (!profile)
        return;
    QWidget *content = dialogColumn(360, 4);
    auto *column = static_cast<QVBoxLayout *>(content->layout());
    // The dialog always opens on "always", whatever is stored; the note starts as stored.
    auto selected = std::make_shared<QString>(QStringLiteral("always"));
    QLineEdit *note =
        dialogField(QStringLiteral("Notiz"), QStringLiteral("AvailabilityNote"), AppColors::onlineGreen);
    note->setText(profile->availabilityNote());
    QList<QPair<QPushButton *, QString>> rows;
    for (const Rhythm &rhythm : kRhythms) {
        const QString value = QString::fromLatin1(rhythm.value);
        auto *line = new QPushButton;
        line->setObjectName(QStringLiteral("AvailabilityOption"));
        line->setProperty("rhythm", value);
        line->setAutoDefault(false);
        line->setFlat(true);
        line->setCursor(Qt::PointingHandCursor);
        line->setStyleSheet(
            QStringLiteral("QPushButton { background: transparent; border: none; text-align: left; }"));
        // As in choiceRow, the button has no text and would not take its height from the layout
        // inside it.
        line->setMinimumHeight(36);
        auto *layout = new QHBoxLayout(line);
        layout->setContentsMargins(4, 4, 4, 4);
        layout->setSpacing(12);
        auto *mark = new RadioMark(false, AppColors::onlineGreen);
        mark->setObjectName(QStringLiteral("AvailabilityMark"));
        // The mark lies on top of the button and would otherwise receive the clicks itself; this
        // lets them through to the row.
        mark->setAttribute(Qt::WA_TransparentForMouseEvents);
        layout->addWidget(mark);
        QLabel *label =
            plainLabel(QString::fromUtf8(rhythm.label), AppTheme::textStyle(14), AppColors::textGrey);
        label->setObjectName(QStringLiteral("AvailabilityLabel"));
        layout->addWidget(label, 1);
        column->addWidget(line);
        rows.append({line, value});
    }
    column->addWidget(note);
    // `rows` is copied at this point, so the loop above has to have filled it first. `selected` is
    // a shared pointer, so the copies of this function in the click handlers read the same choice.
    const auto show = [rows, selected, note] {
        for (const auto &[line, value] : rows) {
            const bool on = value == *selected;
            line->setProperty("selected", on);
            // Finds the mark by its type alone, which works because a row holds one RadioMark. The
            // label is looked up by its object name, so that name must match the one set above.
            line->findChild<RadioMark *>()->setSelected(on);
            auto *label = line->findChild<QLabel *>(QStringLiteral("AvailabilityLabel"));
            showPlain(label, label->text(), AppTheme::textStyle(14, on ? QFont::Bold : QFont::Normal),
                      on ? AppColors::onlineGreen : AppColors::textGrey);
        }
        // Hidden, the note keeps its text.
        note->setVisible(*selected == QLatin1String("custom"));
    };
    for (const auto &[line, value] : rows)
        connect(line, &QPushButton::clicked, line, [selected, value, show] {
            *selected = value;
            show();
        });
    // The marks were created unselected and the note visible; this first call marks "always" and
    // hides the note before the dialog opens.
    show();
    QPushButton *cancel = plainButton(QStringLiteral("Abbrechen"), QStringLiteral("AvailabilityCancel"));
    QPushButton *save = filledButton(QStringLiteral("Speichern"), AppColors::onlineGreen,
                                     AppColors::deepBlack, QStringLiteral("AvailabilitySave"));
    GlassDialog *dialog =
        openSettingsDialog(this, QStringLiteral("AvailabilityDialog"), QStringLiteral("Verfügbarkeit"),
                           content, {cancel, save}, AppColors::onlineGreen, true);
    connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    connect(save, &QPushButton::clicked, this, [profile, selected, note, dialog] {
        // The note is saved whatever the rhythm.
        profile->setAvailabilityRhythm(*selected, note->text().trimmed());
        dialog->accept();
    });
}

// Edits the soundtrack as a single line of text. Löschen is offered next to Abbrechen and
// Speichern if a song is set, and removes it without a further question.
void SettingsScreen::showMoodSongDialog()
{
    ProfileService *profile = _services.profile;
    if (!profile)
        return;
    QWidget *content = dialogColumn(360, 6);
    auto *column = static_cast<QVBoxLayout *>(content->layout());
    column->addWidget(
        plainLabel(QStringLiteral("Titel / Künstler"), AppTheme::textStyle(12), AppColors::textGrey));
    QLineEdit *input = dialogField(QStringLiteral("z.B. Song - Artist"), QStringLiteral("MoodSongInput"),
                                   AppColors::signalYellow);
    input->setText(profile->moodSongLabel().value_or(QString()));
    column->addWidget(input);
    QList<QWidget *> actions;
    QPushButton *remove = nullptr;
    // Tests whether a label exists, not whether it has text: an optional holding an empty string
    // is true, so Löschen also appears with an empty field. `remove` stays null otherwise, which
    // the connect below checks.
    if (profile->moodSongLabel()) {
        remove = filledButton(QStringLiteral("Löschen"), AppColors::alertRed, Qt::white,
                              QStringLiteral("MoodSongDelete"));
        actions << remove;
    }
    QPushButton *cancel = plainButton(QStringLiteral("Abbrechen"), QStringLiteral("MoodSongCancel"));
    QPushButton *save = filledButton(QStringLiteral("Speichern"), AppColors::signalYellow,
                                     AppColors::deepBlack, QStringLiteral("MoodSongSave"));
    actions << cancel << save;
    GlassDialog *dialog =
        openSettingsDialog(this, QStringLiteral("MoodSongDialog"), QStringLiteral("Mein Soundtrack"), content,
                           actions, AppColors::signalYellow, true);
    // Done after the opening, when the field stands in the dialog, so the user can type at once.
    input->setFocus();
    connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    if (remove)
        connect(remove, &QPushButton::clicked, this, [profile, dialog] {
            profile->deleteMoodSong();
            dialog->accept();
        });
    connect(save, &QPushButton::clicked, this, [profile, input, dialog] {
        // An empty text is kept as an empty label, which counts as set.
        const QString text = input->text().trimmed();
        // The one text typed is passed for both arguments.
        profile->setMoodSong(text, text);
        dialog->accept();
    });
}

} // namespace korvelin
