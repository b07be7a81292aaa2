// The preference pickers (font size, vapor default) and the information dialogs (keyboard
// shortcuts, trust levels, application information, licences) of the settings page.
#include "settings/settings_screen.h"

#include "common/glass_dialog.h"
#include "common/plain_label.h"
#include "model/vapor_timer.h"
#include "services/preferences_service.h"
#include "settings/dialog_parts.h"
#include "theme/app_theme.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace korvelin {

using namespace ui;

namespace {

// Display text for the shortcuts dialog, shown in the order of the table. It binds no keys:
// changing an entry here changes what the dialog says, not what a key does. The strings hold
// arrows and umlauts, so they are read with fromUtf8.
struct ShortcutEntry {
    const char *keys;
    const char *action;
};
constexpr ShortcutEntry kShortcuts[] = {
    {"Ctrl+N", "Neuer Chat"},
    {"Ctrl+Shift+E", "Nachrichteneingabe fokussieren"},
    {"Ctrl+,", "Einstellungen öffnen"},
    {"Ctrl+↓ / Ctrl+↑", "Chat wechseln"},
    {"Ctrl+Shift+M", "Sprachaufnahme starten/stoppen"},
    {"Ctrl+Shift+A", "Datei anhängen"},
    {"Esc", "Zurück/Schließen"},
    {"Enter", "Nachricht senden"},
    {"Shift+Enter", "Zeilenumbruch"},
};

// Display text for the trust dialog, one block per entry in table order. The level number is part
// of the title text and is not derived from the position, so inserting or moving an entry means
// editing the titles too.
struct TrustRow {
    const char *emoji;
    const char *title;
    const char *description;
};
constexpr TrustRow kTrustRows[] = {
    {"🌱", "Stufe 0: Neu", "Frisch registriert."},
    {"🌿", "Stufe 1: Aktiv", "Regelmäßig aktiv."},
    {"🌲", "Stufe 2: Bestätigt", "Reale Kontakte vorhanden."},
    {"🌳", "Stufe 3: Vertrauenswürdig", "Viele reale Kontakte und langlebiges Konto."},
    {"🏆", "Stufe 4: Verifiziert", "Vom Admin geprüft."},
};

// A row of a picker: its text, and a check mark at its end when it is the stored value.
QPushButton *choiceRow(const QString &text, bool marked, const QColor &markedColor, const QString &objectName)
{
    // The button gets no text of its own; the labels in its layout show it. That allows the text
    // at the left and the check mark at the right to have their own fonts and colours.
    auto *row = new QPushButton;
    row->setObjectName(objectName);
    row->setProperty("marked", marked);
    row->setAutoDefault(false);
    row->setFlat(true);
    row->setCursor(Qt::PointingHandCursor);
    // QPushButton takes its size hint from its own text and icon, not from a layout placed inside
    // it. Without a minimum height the empty button could be lower than its label.
    row->setMinimumHeight(36);
    row->setStyleSheet(QStringLiteral("QPushButton { background: transparent; border: none; }"
                                      "QPushButton:hover { background: %1; border-radius: 6px; }")
                           .arg(AppColors::css(AppColors::withOpacity(AppColors::accentOrange, 0.08))));
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(8, 4, 8, 4);
    QLabel *label = plainLabel(text, AppTheme::textStyle(14, marked ? QFont::Bold : QFont::Normal),
                               marked ? markedColor : AppColors::accentOrange);
    label->setObjectName(QStringLiteral("ChoiceText"));
    // The stretch of 1 gives the label the free width and so pushes the check mark to the right
    // edge.
    layout->addWidget(label, 1);
    if (marked) {
        QLabel *check = plainLabel(QStringLiteral("✓"), AppTheme::textStyle(16, QFont::Bold), markedColor);
        check->setObjectName(QStringLiteral("ChoiceCheck"));
        layout->addWidget(check);
    }
    // The button's own text is empty, so a screen reader would find no name for it without this.
    row->setAccessibleName(text);
    return row;
}

} // namespace

// A click on a size stores it and closes the dialog at once; OK closes it without storing
// anything. Without a preferences service no dialog appears.
void SettingsScreen::showFontSizeDialog()
{
    PreferencesService *prefs = _services.preferences;
    if (!prefs)
        return;
    // The rows are added to this column after the dialog has been opened, because their click
    // handlers need the dialog pointer. The content widget stays the same, so rows put in its
    // layout appear in the dialog.
    QWidget *content = dialogColumn(0, 2);
    const QString current = prefs->model().fontSize;
    QPushButton *ok = plainButton(QStringLiteral("OK"), QStringLiteral("FontSizeOk"));
    GlassDialog *dialog =
        openSettingsDialog(this, QStringLiteral("FontSizeDialog"), QStringLiteral("Schriftgröße"), content,
                           {ok}, AppColors::accentOrange, true);
    connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
    // The first pair spells out its type so that the braced list can be deduced; the others take
    // that type from it. The first text is the stored value, the second the label shown.
    for (const auto &[value, label] :
         {std::pair{"small", "Klein"}, {"medium", "Mittel"}, {"large", "Groß"}}) {
        const QString size = QString::fromLatin1(value);
        // The comparison is exact, so a stored string other than the three values leaves the rows
        // unmarked.
        QPushButton *row = choiceRow(QString::fromUtf8(label), size == current, AppColors::accentOrange,
                                     QStringLiteral("FontSizeOption"));
        row->setProperty("value", size);
        // The size is captured by value because the loop variable is gone when the click comes.
        // The dialog pointer can be raw: the row is inside the dialog, so it cannot be clicked
        // once the dialog is deleted.
        connect(row, &QPushButton::clicked, this, [prefs, size, dialog] {
            prefs->setFontSize(size);
            dialog->accept();
        });
        content->layout()->addWidget(row);
    }
    // The dialog was opened around an empty column, so its size has to be worked out again now
    // that the rows are in it.
    dialog->adjustSize();
}

// Works like showFontSizeDialog, with the choices taken from VaporTimer::values() and the
// preference kept as a number of seconds. Abbrechen rejects the dialog and leaves the stored value
// alone.
void SettingsScreen::showVaporTimerDialog()
{
    PreferencesService *prefs = _services.preferences;
    if (!prefs)
        return;
    QWidget *content = dialogColumn(0, 2);
    const int current = prefs->model().vaporDefaultTimer;
    QPushButton *cancel = plainButton(QStringLiteral("Abbrechen"), QStringLiteral("VaporTimerCancel"));
    GlassDialog *dialog =
        openSettingsDialog(this, QStringLiteral("VaporTimerDialog"), QStringLiteral("Vapor-Standard-Timer"),
                           content, {cancel}, AppColors::infoCyan, true);
    connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    for (const VaporTimer timer : VaporTimer::values()) {
        // A stored value that no choice has (45) marks none.
        const int seconds = timer.wireSeconds();
        // The same number of seconds decides the mark, goes into the row's property and is saved
        // by the click, so display and storage use one unit.
        QPushButton *row = choiceRow(QStringLiteral("⚡ ") + timer.label(), seconds == current,
                                     AppColors::infoCyan, QStringLiteral("VaporTimerOption"));
        row->setProperty("seconds", seconds);
        connect(row, &QPushButton::clicked, this, [prefs, seconds, dialog] {
            prefs->setVaporDefaultTimer(seconds);
            dialog->accept();
        });
        content->layout()->addWidget(row);
    }
    // As in the font size dialog, the rows came after the opening, so the size is computed again.
    dialog->adjustSize();
}

void SettingsScreen::showShortcutsDialog()
{
    QWidget *content = dialogColumn(360, 6);
    // The key boxes are 160 px wide, or as wide as the longest combination needs; an action
    // longer than the rest of the row wraps under itself.
    const QFont keysFont = AppTheme::textStyle(12, QFont::Bold);
    // One width for the whole key column keeps the actions aligned. To the text come 6 px padding
    // and 1 px border on both sides and 1 px to spare, 15 px together: a combination 140 px wide
    // needs 155 and leaves the 160, one of 150 px raises it to 165. The 6 and the 1 have to match
    // the style sheet below.
    int keysWidth = 160;
    for (const ShortcutEntry &entry : kShortcuts)
        keysWidth = std::max(keysWidth, QFontMetrics(keysFont).horizontalAdvance(QString::fromUtf8(entry.keys)) +
                                            2 * (6 + 1) + 1);
    for (const ShortcutEntry &entry : kShortcuts) {
        auto *line = new QHBoxLayout;
        line->setSpacing(12);
        QLabel *keys = plainLabel(QString::fromUtf8(entry.keys), keysFont, AppColors::accentOrange);
        keys->setObjectName(QStringLiteral("ShortcutKeys"));
        keys->setFixedWidth(keysWidth);
        // setStyleSheet replaces the whole sheet, so the one plainLabel may have set is kept and
        // added to. The addition is bare declarations without a selector, which parses only if the
        // existing text is empty or of the same form and ends in a semicolon.
        keys->setStyleSheet(keys->styleSheet() + QStringLiteral(" border: 1px solid %1; border-radius: 4px; "
                                                                "padding: 2px 6px;")
                                                     .arg(AppColors::css(AppColors::lineGrey)));
        line->addWidget(keys, 0, Qt::AlignTop);
        QLabel *action =
            wrappedPlainLabel(QString::fromUtf8(entry.action), AppTheme::textStyle(13), AppColors::textGrey);
        action->setObjectName(QStringLiteral("ShortcutAction"));
        line->addWidget(action, 1);
        // QLayout has no addLayout, hence the cast. It is valid because dialogColumn gives its
        // widget a QVBoxLayout.
        static_cast<QVBoxLayout *>(content->layout())->addLayout(line);
    }
    QPushButton *close = plainButton(QStringLiteral("Schließen"), QStringLiteral("ShortcutsClose"));
    // The column is complete before the dialog opens, so no adjustSize is needed here, unlike in
    // the two pickers.
    GlassDialog *dialog =
        openSettingsDialog(this, QStringLiteral("ShortcutsDialog"), QStringLiteral("Tastenkürzel"), content,
                           {close}, AppColors::accentOrange, true);
    connect(close, &QPushButton::clicked, dialog, &QDialog::accept);
}

// Builds one line per trust level, the emoji at the left and title over description at the right.
// It reads nothing from the services and does not point out the user's own level.
void SettingsScreen::showTrustInfoDialog()
{
    QWidget *content = dialogColumn(360, 12);
    for (const TrustRow &row : kTrustRows) {
        auto *line = new QHBoxLayout;
        line->setSpacing(12);
        line->addWidget(
            plainLabel(QString::fromUtf8(row.emoji), AppTheme::emojiStyle(22), AppColors::accentOrange), 0,
            Qt::AlignTop);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(6);
        QLabel *title = plainLabel(QString::fromUtf8(row.title), AppTheme::textStyle(14, QFont::Bold),
                                   AppColors::accentOrange);
        title->setObjectName(QStringLiteral("TrustTitle"));
        texts->addWidget(title);
        texts->addWidget(wrappedPlainLabel(QString::fromUtf8(row.description), AppTheme::textStyle(12),
                                           AppColors::textGrey));
        // The stretch gives the texts the width left beside the emoji; the description wraps
        // within it.
        line->addLayout(texts, 1);
        static_cast<QVBoxLayout *>(content->layout())->addLayout(line);
    }
    QPushButton *close = plainButton(QStringLiteral("Schließen"), QStringLiteral("TrustInfoClose"));
    GlassDialog *dialog =
        openSettingsDialog(this, QStringLiteral("TrustInfoDialog"), QStringLiteral("Vertrauensstufen"),
                           content, {close}, AppColors::accentOrange, true);
    connect(close, &QPushButton::clicked, dialog, &QDialog::accept);
}

void SettingsScreen::showAppInfoDialog()
{
    QWidget *content = dialogColumn(0, 0);
    auto *layout = static_cast<QVBoxLayout *>(content->layout());
    // The rows come first because their measured width decides the width of the column. With
    // labels under 120 px and a widest value of 260 px the result is 120 + 8 + 261 = 389, so the
    // column becomes 389 px wide; with a value of 180 px it is 309 and the 360 applies.
    const int rowsWidth = addInfoRows(layout, {{QStringLiteral("Version"), QStringLiteral("1.6.5")},
                                               {QStringLiteral("Plattform"), QStringLiteral("Desktop (macOS/Windows/Linux)")},
                                               {QStringLiteral("Verschlüsselung"), QStringLiteral("Signal Protocol (E2E)")},
                                               {QStringLiteral("Protokoll"), QStringLiteral("WebSocket + XMPP")}});
    // 360 px, or what the rows need to stand on one line each; the text below wraps in it.
    content->setFixedWidth(std::max(360, rowsWidth));
    layout->addSpacing(12);
    layout->addWidget(wrappedPlainLabel(
        QStringLiteral(
            "KorvelinShell nutzt das Signal Protocol für Ende-zu-Ende-Verschlüsselung. Nachrichten können "
            "nur vom Sender und Empfänger gelesen werden."),
        AppTheme::textStyle(12), AppColors::textGrey));
    QPushButton *ok = plainButton(QStringLiteral("OK"), QStringLiteral("AppInfoOk"));
    GlassDialog *dialog =
        openSettingsDialog(this, QStringLiteral("AppInfoDialog"), QStringLiteral("KorvelinShell"), content,
                           {ok}, AppColors::accentOrange, true);
    connect(ok, &QPushButton::clicked, dialog, &QDialog::accept);
}

void SettingsScreen::showLicenseDialog()
{
    // The toolkit's own about box: the name, the version, an icon and one line; its own buttons,
    // in the toolkit's English, show the licences of the toolkit's components (the toolkit's
    // about box) or close it.
    auto *box = new QMessageBox(this);
    box->setObjectName(QStringLiteral("LicenseDialog"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowTitle(QStringLiteral("KorvelinShell"));
    // As plain text the message is not searched for markup, and the newline puts the version on a
    // line of its own.
    box->setTextFormat(Qt::PlainText);
    box->setText(QStringLiteral("KorvelinShell\n1.6.5"));
    box->setInformativeText(QStringLiteral("E2E verschlüsselter Messenger mit Signal Protokoll"));
    QPixmap icon(64, 64);
    // A new QPixmap has undefined content. The square drawn below leaves a margin of 4 px on each
    // side (4 + 56 + 4 = 64) and rounded corners, which have to be transparent.
    icon.fill(Qt::transparent);
    {
        // The inner block destroys the painter, and so ends the painting, before the pixmap is
        // handed to the box.
        QPainter p(&icon);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(AppColors::accentOrange);
        p.drawRoundedRect(QRectF(4, 4, 56, 56), 12, 12);
        // The square was drawn without a pen to have no outline, but drawText draws with the pen,
        // so one is set again for the letter.
        p.setPen(AppColors::deepBlack);
        p.setFont(AppTheme::textStyle(30, QFont::Bold));
        p.drawText(QRectF(4, 4, 56, 56), Qt::AlignCenter, QStringLiteral("K"));
    }
    box->setIconPixmap(icon);
    // The selector is the object name Qt itself gives the informative label. If Qt named it
    // differently, the rule would match nothing and the text would keep its default colour.
    box->setStyleSheet(QStringLiteral("QLabel#qt_msgbox_informativelabel { color: %1; }")
                           .arg(AppColors::css(AppColors::textGrey)));
    QPushButton *licences = box->addButton(QStringLiteral("View licenses"), QMessageBox::ActionRole);
    licences->setObjectName(QStringLiteral("LicenseViewLicenses"));
    // Close has the reject role and is the one button here that has it, so QMessageBox takes it as
    // the escape button. Without an escape button the box would ignore Esc and close(), which the
    // licences handler relies on.
    QPushButton *close = box->addButton(QMessageBox::Close);
    close->setObjectName(QStringLiteral("LicenseClose"));
    // An action button would leave the box open; the licences replace it.
    licences->disconnect();
    // Connected after the disconnect() above, which would otherwise drop this handler too. The
    // parent is read before close(), since closing marks the box for deletion, and the about box
    // is placed over that parent because it blocks until the user closes it.
    connect(licences, &QPushButton::clicked, box, [box] {
        QWidget *parent = box->parentWidget();
        box->close();
        QMessageBox::aboutQt(parent);
    });
    // open() returns at once; the box lives on without a local owner until closing it deletes it.
    box->open();
}

} // namespace korvelin
