/*
 * Clicks and types into the sign-in widgets as a user would and compares what they show, what they
 * tell a screen reader and which callbacks run. The tests go from the recovery code card through
 * the single controls to the painted grid and complete pages. Widgets put into a helper window are
 * created with new, while those tested alone or as a whole page live on the stack. The clipboard
 * and the announcement observer are shared by the whole process, so the tests set the clipboard to
 * a known text first and put the observer back afterwards.
 */
#include "auth/auth_controls.h"
#include "auth/auth_scaffold.h"
#include "auth/recovery_code_card.h"
#include "common/announce.h"
#include "common/glass_panel.h"
#include "common/notice_bar.h"
#include "common/shape_shadow.h"
#include "korvelin_test.h"
#include "shots.h"
#include "theme/app_theme.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QPushButton>
#include <QPainter>
#include <QTest>
#include <QToolButton>
#include <QHBoxLayout>
#include <QVBoxLayout>

using namespace korvelin::ui;
using namespace korvelin::ui::testing;

namespace {

// Collects the announcements made while it lives.
class AnnouncementRecorder {
public:
    // The observer captures this object's address, so the recorder must stay where it is, which is
    // why copying is deleted. The observer that was set before is kept for the destructor.
    AnnouncementRecorder()
    {
        _previous = setAnnouncementObserver([this](QWidget *w, const QString &text) { events.push_back({w, text}); });
    }
    // Without this the process would go on calling an observer that points to a destroyed
    // recorder. Nested recorders work as long as they end in the reverse order of their creation.
    ~AnnouncementRecorder() { setAnnouncementObserver(_previous); }
    AnnouncementRecorder(const AnnouncementRecorder &) = delete;
    AnnouncementRecorder &operator=(const AnnouncementRecorder &) = delete;
    // Looks for the exact pair of widget and text anywhere in the list; order and repeats do not
    // matter. A test that expects silence checks that the list is empty instead.
    [[nodiscard]] bool announced(const QWidget *w, const QString &text) const
    {
        for (const auto &[widget, said] : events)
            if (widget == w && said == text)
                return true;
        return false;
    }
    // Open to the tests so that they can clear it between two steps and tie an announcement to the
    // step that caused it.
    QList<std::pair<QWidget *, QString>> events;

private:
    AnnouncementObserver _previous;
};

// Parameters for a card that is not busy and shows no error unless one is given. The tests compare
// against these texts literally, so a change here has to be made there as well.
RecoveryCodeCard::Params cardParams(std::function<void()> onContinue, std::optional<QString> error = std::nullopt)
{
    return {.code = QStringLiteral("KV7-QX2-M9P"),
            .buttonLabel = QStringLiteral("Weiter"),
            .busyLabel = QStringLiteral("Anmeldung läuft"),
            .busy = false,
            .errorText = std::move(error),
            .onContinue = std::move(onContinue)};
}

} // namespace

class RecoveryCodeCardTest : public QObject {
    Q_OBJECT
private slots:
    // Takes one card through its states in order: unconfirmed, confirmed, unconfirmed and
    // confirmed again through the text, busy, and free again. Each part starts from the state the
    // part before it left.
    void continuesOnlyWhileConfirmedAndNotBusy()
    {
        int continued = 0;
        auto *card = new RecoveryCodeCard(cardParams([&] { ++continued; }));
        QWidget *window = showInWindow(card, 460, 640);
        QVERIFY(!card->continueButton()->isEnabled());
        QVERIFY(!card->continueButton()->hasGlow());
        // The click on the disabled button shows that the callback is really out of reach, beyond
        // the button merely looking disabled.
        QTest::mouseClick(card->continueButton(), Qt::LeftButton);
        QCOMPARE(continued, 0);

        QTest::mouseClick(card->confirmBox(), Qt::LeftButton);
        QVERIFY(card->confirmed());
        QVERIFY(card->continueButton()->isEnabled());
        QVERIFY(card->continueButton()->hasGlow());
        shoot(window, QStringLiteral("recovery_card_confirmed"));
        QTest::mouseClick(card->continueButton(), Qt::LeftButton);
        QCOMPARE(continued, 1);

        // Tapping the row's text toggles as well.
        QWidget *text = card->confirmRow()->findChild<QWidget *>(QStringLiteral("confirmText"));
        // The first click takes the confirmation back and the button with it; the second restores
        // it, because the busy part below needs a confirmed card.
        QTest::mouseClick(text, Qt::LeftButton);
        QVERIFY(!card->confirmed());
        QVERIFY(!card->continueButton()->isEnabled());
        QTest::mouseClick(text, Qt::LeftButton);
        QVERIFY(card->confirmed());

        // Busy: no action, the spinner's label for screen readers, and the confirmation is frozen.
        card->setBusy(true);
        QVERIFY(!card->continueButton()->isEnabled());
        QCOMPARE(card->continueButton()->accessibleName(), QStringLiteral("Anmeldung läuft"));
        QTest::mouseClick(card->confirmBox(), Qt::LeftButton);
        QTest::mouseClick(text, Qt::LeftButton);
        QVERIFY(card->confirmed());
        QTest::mouseClick(card->continueButton(), Qt::LeftButton);
        // Still the one call from before: the click during the busy state added none.
        QCOMPARE(continued, 1);
        shoot(window, QStringLiteral("recovery_card_busy"));
        card->setBusy(false);
        // Once the work is over the button is usable at once, without a new confirmation, and
        // reads its normal label again.
        QVERIFY(card->continueButton()->isEnabled());
        QCOMPARE(card->continueButton()->accessibleName(), QStringLiteral("Weiter"));
        window->close();
    }

    void copiesExactlyTheCode()
    {
        // A different text goes in first, so finding the code there afterwards can only be the
        // work of the click.
        QGuiApplication::clipboard()->setText(QStringLiteral("vorher"));
        auto *card = new RecoveryCodeCard(cardParams([] {}));
        QWidget *window = showInWindow(card, 460, 640);
        QCOMPARE(card->copyButton()->text(), QStringLiteral("Kopieren"));
        // The visible label is short; the accessible name also says what is copied, for a user who
        // does not see the code next to it.
        QCOMPARE(card->copyButton()->accessibleName(), QStringLiteral("Code kopieren"));
        QTest::mouseClick(card->copyButton(), Qt::LeftButton);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("KV7-QX2-M9P"));
        QVERIFY(card->copied());
        QCOMPARE(card->copyButton()->text(), QStringLiteral("Kopiert"));
        // The notice is looked up through the card and checked before use, as QVERIFY leaves the
        // test on a null pointer.
        NoticeBar *notice = NoticeBar::current(card);
        QVERIFY(notice);
        QCOMPARE(notice->text(), QStringLiteral("Wiederherstellungs-Code kopiert"));
        shoot(window, QStringLiteral("recovery_card_copied"));
        // Again at any time; it stays "Kopiert".
        QGuiApplication::clipboard()->setText(QStringLiteral("dazwischen"));
        // The label already says "Kopiert", so it cannot prove a second copy. The text put on the
        // clipboard in between does: it must be gone after this click.
        QTest::mouseClick(card->copyButton(), Qt::LeftButton);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("KV7-QX2-M9P"));
        QCOMPARE(card->copyButton()->text(), QStringLiteral("Kopiert"));
        window->close();
    }

    void readsTheCodeCharacterByCharacter()
    {
        // A blank between the characters makes a screen reader spell the code instead of reading
        // it as a word. The hyphen counts as a character too: "AB-1" becomes "A B - 1".
        QCOMPARE(RecoveryCodeCard::codeSemanticsLabel(QStringLiteral("AB-1")),
                 QStringLiteral("Dein Wiederherstellungs-Code: A B - 1"));
        // This card is not shown: its labels exist from construction on, so findChild reaches them
        // without a window.
        RecoveryCodeCard card(cardParams([] {}, QStringLiteral("Zu viele Versuche")));
        auto *code = card.findChild<QLabel *>(QStringLiteral("code"));
        QVERIFY(code);
        QCOMPARE(code->text(), QStringLiteral("KV7-QX2-M9P"));
        // Selecting with the mouse is a second way to get at the code beside the copy button, so
        // the flag must stay set.
        QVERIFY(code->textInteractionFlags() & Qt::TextSelectableByMouse);
        QVERIFY(card.findChild<AuthErrorText *>());
        QCOMPARE(card.findChild<AuthErrorText *>()->text(), QStringLiteral("! Zu viele Versuche"));
    }
};

class AuthControlsTest : public QObject {
    Q_OBJECT
private slots:
    void primaryButtonLabels_data()
    {
        QTest::addColumn<QString>("label");
        QTest::addColumn<bool>("busy");
        QTest::addColumn<QString>("read");
        // The rule behind these rows: the first "> " is cut out wherever it stands, and the rest
        // is kept. "a > b > c" loses the two characters after "a " and becomes "a b > c";
        // ">Anmelden" has no blank after the sign and stays whole. While busy, the busy label
        // replaces all of this.
        QTest::newRow("prompt removed") << "> Anmelden" << false << "Anmelden";
        QTest::newRow("first occurrence only") << "a > b > c" << false << "a b > c";
        QTest::newRow("no prompt") << "Konto erstellen" << false << "Konto erstellen";
        QTest::newRow("without blank unchanged") << ">Anmelden" << false << ">Anmelden";
        QTest::newRow("busy reads busy label") << "> Anmelden" << true << "Anmeldung läuft";
    }
    void primaryButtonLabels()
    {
        QFETCH(QString, label);
        QFETCH(bool, busy);
        QFETCH(QString, read);
        AuthPrimaryButton button(label, QStringLiteral("Anmeldung läuft"), busy, [] {});
        QCOMPARE(button.accessibleName(), read);
        // The static function and the built button must agree for the same input, so both are
        // checked against the same column.
        QCOMPARE(AuthPrimaryButton::semanticsLabelFor(label, QStringLiteral("Anmeldung läuft"), busy), read);
    }

    // All three buttons share one column and, where they have a callback, one counter, so a click
    // that gets through on the wrong button shows up in the count.
    void primaryButtonStates()
    {
        int pressed = 0;
        auto *idle = new AuthPrimaryButton(QStringLiteral("Anmelden"), QStringLiteral("Anmeldung läuft"), false,
                                           [&] { ++pressed; });
        auto *busy = new AuthPrimaryButton(QStringLiteral("Anmelden"), QStringLiteral("Anmeldung läuft"), true,
                                           [&] { ++pressed; });
        // An empty callback is what disables this button; it is not busy and nothing else sets it
        // apart from the first.
        auto *disabled = new AuthPrimaryButton(QStringLiteral("Anmelden"), QStringLiteral("Anmeldung läuft"), false, {});
        auto *column = new QWidget;
        auto *layout = new QVBoxLayout(column);
        layout->setSpacing(16);
        layout->addWidget(idle);
        layout->addWidget(busy);
        layout->addWidget(disabled);
        QWidget *window = showInWindow(column, 360, 240);
        shoot(window, QStringLiteral("auth_primary_buttons"));
        // The glow is checked twice: as the button's own answer and as the shadow object that
        // belongs to it. Busy and disabled buttons must have neither.
        QVERIFY(idle->hasGlow() && ShapeShadowUnderlay::of(idle));
        QVERIFY(!busy->hasGlow() && !ShapeShadowUnderlay::of(busy));
        QVERIFY(!disabled->hasGlow() && !disabled->isEnabled());
        QVERIFY(idle->height() >= 48);
        QTest::mouseClick(busy, Qt::LeftButton);
        QTest::mouseClick(disabled, Qt::LeftButton);
        // The two inert buttons are clicked before the live one, so the count must still be zero
        // here and exactly one after the last click.
        QCOMPARE(pressed, 0);
        QTest::mouseClick(idle, Qt::LeftButton);
        QCOMPARE(pressed, 1);
        window->close();
    }

    void errorTextIsAnnounced()
    {
        // The recorder has to exist before the error text does, or an announcement made during
        // construction would be missed and the check for silence would prove nothing.
        AnnouncementRecorder recorder;
        auto *error = new AuthErrorText(QStringLiteral("Falsches Passwort"));
        QCOMPARE(error->text(), QStringLiteral("! Falsches Passwort"));
        // Plain text keeps markup in a message from being interpreted: the "<b>" further down must
        // appear on the screen as typed.
        QCOMPARE(error->textFormat(), Qt::PlainText);
        QCOMPARE(error->accessibleName(), QStringLiteral("Fehler: Falsches Passwort"));
        // Not announced before it shows.
        QVERIFY(recorder.events.isEmpty());
        QWidget *window = showInWindow(error, 360, 80);
        QVERIFY(recorder.announced(error, QStringLiteral("Fehler: Falsches Passwort")));
        // Emptied so that the next match comes from setMessage and not from the moment the label
        // was shown.
        recorder.events.clear();
        error->setMessage(QStringLiteral("<b>Server</b> nicht erreichbar"));
        QVERIFY(recorder.announced(error, QStringLiteral("Fehler: <b>Server</b> nicht erreichbar")));
        QCOMPARE(error->text(), QStringLiteral("! <b>Server</b> nicht erreichbar"));
        // The same message again is no new error.
        recorder.events.clear();
        error->setMessage(QStringLiteral("<b>Server</b> nicht erreichbar"));
        // Setting an unchanged message must stay silent, so a caller may set the same error
        // repeatedly without the screen reader repeating it.
        QVERIFY(recorder.events.isEmpty());
        shoot(window, QStringLiteral("auth_error_text"));
        window->close();
    }

    void linkNeedsACallback()
    {
        int taps = 0;
        AuthLink live(QStringLiteral("Registrieren"), [&] { ++taps; });
        AuthLink dead(QStringLiteral("Passwort vergessen?"), {});
        // The colour follows the callback: a link that leads somewhere is orange, one with an
        // empty callback is grey and disabled.
        QCOMPARE(live.textColor(), AppColors::accentOrange);
        QCOMPARE(dead.textColor(), AppColors::textGrey);
        QVERIFY(!dead.isEnabled());
        QCOMPARE(live.accessibleName(), QStringLiteral("Registrieren"));
        live.show();
        dead.show();
        QTest::mouseClick(&dead, Qt::LeftButton);
        QTest::mouseClick(&live, Qt::LeftButton);
        // Both links were clicked, but the dead one has no callback to run, so one tap is the full
        // count.
        QCOMPARE(taps, 1);
    }

    void textField()
    {
        QStringList submitted;
        // Named fields that are left out keep their defaults; the three fields below each set a
        // different selection of them.
        auto *code = new AuthTextField({.label = QStringLiteral("Wiederherstellungs-Code"),
                                        .icon = IconKind::key,
                                        .semanticLabel = QStringLiteral("Code eingeben"),
                                        .textInputAction = AuthTextField::InputAction::done,
                                        .onSubmitted = [&](const QString &t) { submitted << t; },
                                        .textCapitalization = AuthTextField::Capitalization::characters});
        auto *password = new AuthTextField({.label = QStringLiteral("Passwort"),
                                            .icon = IconKind::lock,
                                            .semanticLabel = QStringLiteral("Passwort eingeben"),
                                            .obscureText = true,
                                            .suffix = new QToolButton,
                                            .autofillHints = {QStringLiteral("password")}});
        auto *off = new AuthTextField({.label = QStringLiteral("Benutzername"),
                                       .semanticLabel = QStringLiteral("Benutzername eingeben"),
                                       .enabled = false});
        auto *column = new QWidget;
        auto *layout = new QVBoxLayout(column);
        layout->addWidget(code);
        layout->addWidget(password);
        layout->addWidget(off);
        QWidget *window = showInWindow(column, 380, 240);
        // The accessible name sits on the inner line edit, since that is the widget that takes the
        // focus, and it comes from semanticLabel, not from the visible label.
        QCOMPARE(code->lineEdit()->accessibleName(), QStringLiteral("Code eingeben"));
        QCOMPARE(password->lineEdit()->echoMode(), QLineEdit::Password);
        QCOMPARE(code->lineEdit()->echoMode(), QLineEdit::Normal);
        QVERIFY(!off->lineEdit()->isEnabled());
        code->lineEdit()->setFocus();
        // Capitals are asked of on-screen keyboards only: the text stays as typed.
        QVERIFY(code->lineEdit()->inputMethodHints() & Qt::ImhPreferUppercase);
        // Mixed case on purpose: a field that changed the letters itself would turn "ab" into "AB"
        // here.
        QTest::keyClicks(code->lineEdit(), QStringLiteral("ab-C1"));
        QCOMPARE(code->lineEdit()->text(), QStringLiteral("ab-C1"));
        QTest::keyClick(code->lineEdit(), Qt::Key_Return);
        // Return hands over the current text, and comparing the whole list shows that it did so
        // once.
        QCOMPARE(submitted, QStringList{QStringLiteral("ab-C1")});
        QTest::keyClicks(password->lineEdit(), QStringLiteral("geheim"));
        shoot(window, QStringLiteral("auth_text_fields"));
        window->close();
    }

    // The floating label sits in a gap of the outline, and its descenders reach below that gap:
    // they are painted there, inside the field ("bestätigen" keeps its "g").
    void floatingLabelKeepsItsDescenders()
    {
        // A label made of nothing but "g" has a descender at every letter, which gives the pixel
        // count below the most to find.
        AuthTextField field({.label = QStringLiteral("gggg"), .semanticLabel = QStringLiteral("g")});
        field.resize(300, 56);
        // With text in the field the label has to leave the middle and float up to the outline.
        field.lineEdit()->setText(QStringLiteral("x"));
        const QImage image = field.grab().toImage();
        // Measures the label in the 12-pixel style to know how far to the right the search must
        // go; the row and column bounds below hold for the fixed size of 300 by 56.
        const QFontMetricsF fm(AppTheme::textStyle(12));
        int inked = 0;
        for (int y = 13; y < 20; ++y)
            for (int x = 44; x < 44 + int(fm.horizontalAdvance(QStringLiteral("gggg"))) + 8; ++x)
                if (qRed(image.pixel(x, y)) > 90)
                    ++inked;
        // Asks for more than a few stray pixels, and prints the number found when the test fails.
        QVERIFY2(inked > 4, qPrintable(QString::number(inked)));
    }
};

class AuthScaffoldTest : public QObject {
    Q_OBJECT
private slots:
    void gridLines()
    {
        // Lines stand at 0, 28, 56 and so on, strictly below the length. For 84 the next multiple
        // is 84 itself, one past the last pixel, so it is left out; for 100 it still fits. A
        // length of zero has no room even for the line at 0.
        QCOMPARE(AuthGridPainter::linePositions(100), (std::vector<int>{0, 28, 56, 84}));
        QCOMPARE(AuthGridPainter::linePositions(84), (std::vector<int>{0, 28, 56}));
        QVERIFY(AuthGridPainter::linePositions(0).empty());
    }

    // The painted grid: lines on every multiple of the spacing across the whole area, nothing
    // between them, a crossing as two strokes over each other.
    void gridPaint()
    {
        QImage img(70, 60, QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::black);
        {
            // The inner block ends the painter before the image is read, as the drawing must be
            // finished by then.
            QPainter p(&img);
            AuthGridPainter::paint(p, img.size());
        }
        const auto red = [&](int x, int y) { return qRed(img.pixel(x, y)); };
        // The point (56, 5) lies on a vertical line and between two horizontal ones, so it shows a
        // single stroke. Its value serves as the reference for the other points, which spares the
        // test an exact rounding: 3 % of 255 is about 7.65.
        const int line = red(56, 5);
        QVERIFY2(line > 0 && line < 20, qPrintable(QString::number(line))); // 3 % of orange on black
        // The points take in both directions and the far edges: the last row at (0, 59) and the
        // last column at (69, 28) show that the lines run across the whole image.
        for (const QPoint at : {QPoint(0, 59), QPoint(28, 40), QPoint(69, 28), QPoint(10, 56)})
            QCOMPARE(red(at.x(), at.y()), line);
        // The pixels right beside a line, at 27 and 29, must stay black: a line is one pixel wide
        // and does not blur into its neighbours.
        for (const QPoint at : {QPoint(5, 5), QPoint(27, 27), QPoint(29, 30), QPoint(69, 59)})
            QCOMPARE(red(at.x(), at.y()), 0);
        // At a crossing the second stroke is laid over the first, so the value rises from about 8
        // to about 15.
        QVERIFY(red(28, 28) > line);
    }

    void signInPage()
    {
        auto *user = new AuthTextField({.label = QStringLiteral("Benutzername"),
                                        .icon = IconKind::person,
                                        .semanticLabel = QStringLiteral("Benutzername eingeben")});
        auto *password = new AuthTextField({.label = QStringLiteral("Passwort"),
                                            .icon = IconKind::lock,
                                            .semanticLabel = QStringLiteral("Passwort eingeben"),
                                            .obscureText = true});
        auto *error = new AuthErrorText(QStringLiteral("Anmeldung fehlgeschlagen"));
        auto *button = new AuthPrimaryButton(QStringLiteral("> Anmelden"), QStringLiteral("Anmeldung läuft"), false, [] {});
        auto *links = new QWidget;
        auto *row = new QHBoxLayout(links);
        row->setContentsMargins(0, 12, 0, 0);
        row->addWidget(new AuthLink(QStringLiteral("Passwort vergessen?"), [] {}));
        row->addStretch(1);
        // A link without a callback, so the page is also built with a disabled one in its row.
        row->addWidget(new AuthLink(QStringLiteral("Registrieren"), {}));
        auto *spacer = new QWidget;
        spacer->setFixedHeight(16);
        auto *spacer2 = new QWidget;
        spacer2->setFixedHeight(16);
        // The children are listed from top to bottom; the two spacers separate the fields from
        // each other and the error from the button.
        auto *card = new AuthCard(QStringLiteral("// Anmeldung"), {user, spacer, password, error, spacer2, button, links});
        AuthScaffold page(QStringLiteral("korvelin Anmeldung"), QStringLiteral("// E2E-verschlüsselt"), card);
        page.resize(520, 1000);
        page.show();
        // Sizes and pictures mean something once the window is on the screen, so the test waits
        // for that and stops if it does not happen.
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        shoot(&page, QStringLiteral("auth_sign_in_page"));
        QCOMPARE(page.accessibleName(), QStringLiteral("korvelin Anmeldung"));
        // No leading widget was passed, so the page must report none rather than an empty
        // placeholder.
        QVERIFY(!page.leading());
        QCOMPARE(page.brandMark()->size(), QSize(120, 120));
        // The mark is decoration: an empty name leaves it without a text of its own, while the
        // page itself carries the name that is read.
        QVERIFY(page.brandMark()->accessibleName().isEmpty());
        QCOMPARE(page.productWord()->text(), QStringLiteral("korvelin"));
        QCOMPARE(page.subtitleLabel()->text(), QStringLiteral("// E2E-verschlüsselt"));
        // The page is 520 wide, so the card must limit itself to 400 instead of filling the width.
        QVERIFY(card->width() <= 400);
        QVERIFY(card->panel()->params().frosted);
        QCOMPARE(card->panel()->params().glowColor, std::optional<QColor>(AppColors::accentOrange));
        auto *signature = page.findChild<VireldeSignature *>();
        QVERIFY(signature);
        QCOMPARE(signature->accessibleName(), QStringLiteral("made mit Liebe aus der Virelde"));
        // The page is page black under the faint grid.
        const QImage shot = page.grab().toImage();
        // The point (5, 5) lies between the grid lines and shows the bare page colour; (28, 5)
        // lies on the second vertical line, where the thin orange lifts the red from 13 to about
        // 20.
        QCOMPARE(QColor(shot.pixel(5, 5)).rgb(), AppColors::pageBlack.rgb());
        QVERIFY(QColor(shot.pixel(28, 5)).red() > AppColors::pageBlack.red());
    }

    void leadingAtTopLeft()
    {
        auto *back = new QToolButton;
        // A fixed size keeps the button from being stretched, so its position below depends on the
        // page's margin alone.
        back->setFixedSize(40, 40);
        AuthScaffold page(QStringLiteral("korvelin Registrierung"), QStringLiteral("// E2E-verschlüsselt"),
                          new RecoveryCodeCard(cardParams([] {})), back);
        page.resize(480, 900);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        // The page must hand back the very widget it was given, placed 8 pixels from the left and
        // the top.
        QCOMPARE(page.leading(), back);
        QCOMPARE(back->pos(), QPoint(8, 8));
        shoot(&page, QStringLiteral("auth_recovery_page"));
    }
};

KORVELIN_TEST(RecoveryCodeCardTest)
KORVELIN_TEST(AuthControlsTest)
KORVELIN_TEST(AuthScaffoldTest)
#include "auth_test.moc"
