// The registration and recovery pages against the real local service over TLS: their checks
// (nothing is sent while one fails), the texts of the service's answers, the recovery-code card
// and the sign-in after registering.

#include "dev_service_fixture.h"
#include "korvelin_test.h"

#include "accounts/recover_screen.h"
#include "accounts/register_screen.h"
#include "auth/auth_controls.h"
#include "services/session_service.h"
#include "services/websocket_bridge_service.h"
#include "util/async.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QTest>

using namespace korvelin;
using namespace std::chrono_literals;
using korvelin::testing::DevService;

namespace {

// Milliseconds. An upper limit for the waits, which end as soon as their condition holds.
constexpr int kWait = 20000;

// The expected texts contain umlauts and dashes, so the literals are decoded as UTF-8.
QString s(const char *text)
{
    return QString::fromUtf8(text);
}

// Where a page sent the router.
struct Moves {
    // In the order of the calls, so a comparison with a list also shows a move too many.
    QStringList paths;
    std::function<void(const QString &, const QVariant &)> go()
    {
        // The function holds a pointer to this object. Moves is therefore declared before the
        // pages that use it, and so is destroyed after them.
        return [this](const QString &path, const QVariant &) { paths << path; };
    }
};

// As a person types, key by key.
void type(ui::AuthTextField *field, const QString &text)
{
    // Replaces what the field holds. With an empty text no key is sent and the field stays empty,
    // which the rows with missing input rely on.
    field->lineEdit()->clear();
    QTest::keyClicks(field->lineEdit(), text);
}

// Gives the code as the card displays it. A missing card or label yields "<no card>", so it cannot
// be mistaken for a card whose code is empty.
QString shownCode(const AccountPage &page)
{
    const auto *label = page.codeCard() ? page.codeCard()->findChild<QLabel *>(s("code")) : nullptr;
    return label ? label->text() : s("<no card>");
}

// Ticks the card's box and presses its button, as a person does.
void confirmAndContinue(ui::RecoveryCodeCard &card)
{
    // The click flips the box, so this helper fits a card that is still unticked; called twice on
    // one card it would take the tick away again. A failing QVERIFY leaves this helper and not the
    // test that called it.
    QTest::mouseClick(card.confirmBox(), Qt::LeftButton);
    QVERIFY(card.continueButton()->isEnabled());
    QTest::mouseClick(card.continueButton(), Qt::LeftButton);
}

// Sends a registration that belongs to no page. Its answer is dropped, since the caller needs just
// the moment at which it came. The endpoint is taken by value and so stays alive while the
// coroutine waits.
QCoro::Task<> registerThenMark(ServiceEndpoint endpoint, bool &done)
{
    (void)co_await AuthApi::registerAccount(
        std::move(endpoint), {QStringLiteral("gina"), QStringLiteral("geheim123"), QStringLiteral("X")});
    done = true;
}

} // namespace

// One service runs for the whole class, so accounts and invitation codes made by one test are
// still there in the next. Qt Test runs the slots in the order of their declaration: the rows that
// expect "clara" to be refused for some other reason come before the test that registers "Clara".
// Tests that really create an account bring an invitation code of their own.
class AccountPagesTest : public QObject {
    Q_OBJECT

    std::unique_ptr<DevService> _service;

    ServiceEndpoint endpoint() const
    {
        // The service's own certificate authority is added, so that the TLS connection to it can
        // be verified.
        ServiceEndpoint e(_service->host());
        e.addCaFile(DevService::caFile());
        return e;
    }
    // An endpoint where nothing listens.
    static ServiceEndpoint nobody()
    {
        ServiceEndpoint e(s("127.0.0.1:1"));
        e.addCaFile(DevService::caFile());
        return e;
    }
    // Requests the service has counted so far, or -1 if its answer holds no such number. The tests
    // compare two readings, so requests of earlier tests do not matter.
    int requestCount()
    {
        return _service->controlGet(s("/_control/http/requests")).value(s("count")).toInt(-1);
    }
    void addInvite(const QString &code)
    {
        _service->controlPost(s("/_control/http/invite"), {{s("code"), code}});
    }
    // Makes the service answer the given path with this status and body instead of its own result.
    // cleanup() passes status 0 to go back to the service's own answers.
    void force(const QString &path, int status, const QJsonObject &body = {})
    {
        _service->controlPost(s("/_control/http/force"),
                              {{s("path"), path}, {s("status"), status}, {s("body"), body}});
    }

    // Fills the form through key presses and mouse clicks, as a user would, so the fields' and the
    // box's own signals run.
    static void fillRegistration(RegisterScreen &page, const QString &user, const QString &password,
                                 const QString &confirmation, const QString &invite, bool age)
    {
        type(page.usernameField(), user);
        type(page.passwordField(), password);
        type(page.confirmationField(), confirmation);
        type(page.inviteField(), invite);
        // A click flips the box, so it is made just when the state differs: on a fresh page, false
        // needs no click and true needs one.
        if (age != page.ageConfirmed())
            QTest::mouseClick(page.ageBox(), Qt::LeftButton);
    }

private slots:
    // The account "anna" exists from the start; the rows about a taken name and about recovery use
    // it.
    void initTestCase()
    {
        _service = std::make_unique<DevService>(DevService::Options{.users = {s("anna:anna1234")}});
        QVERIFY2(_service->start(), qPrintable(_service->errorText()));
    }
    void cleanupTestCase() { _service.reset(); }
    // Runs after each test function and each data row, also after a failed one, so a forced answer
    // or refused connections do not reach the next row.
    void cleanup()
    {
        force(s("/api/auth/register"), 0);
        force(s("/api/auth/recover"), 0);
        _service->setRefuseConnections(false);
    }

    // ---- registration ----

    void registrationChecks_data()
    {
        // Each row breaks one check, or several at once to fix which of them is reported first.
        // focusOnConfirmation is true where the page is expected to move the focus.
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("confirmation");
        QTest::addColumn<QString>("invite");
        QTest::addColumn<bool>("age");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("focusOnConfirmation");
        const QString required = s("Benutzername und Passwort sind erforderlich");
        QTest::addRow("no user name")
            << QString() << s("geheim123") << s("geheim123") << s("C") << true << required << false;
        // Three blanks are trimmed to an empty name, so this counts as missing.
        QTest::addRow("blank user name")
            << s("   ") << s("geheim123") << s("geheim123") << s("C") << true << required << false;
        // The two empty passwords are equal, so comparing them would find nothing; the check for
        // empty input has to catch this.
        QTest::addRow("no password") << s("clara") << QString() << QString() << s("C") << true << required
                                     << false;
        // The code is missed before the passwords are compared and the age is looked at.
        QTest::addRow("no code, passwords differ") << s("clara") << s("geheim123") << s("anders") << QString()
                                                   << false << s("Einladungscode ist erforderlich") << false;
        // The code is trimmed before the check, so two blanks count as no code.
        QTest::addRow("blank code") << s("clara") << s("geheim123") << s("geheim123") << s("  ") << true
                                    << s("Einladungscode ist erforderlich") << false;
        // Two checks fail here; the differing passwords are reported and the missing age is not.
        QTest::addRow("passwords differ, age missing")
            << s("clara") << s("geheim123") << s("geheim12") << s("C") << false
            << s("Passwörter stimmen nicht überein") << true;
        // Passwords are compared untrimmed, so one trailing blank is a difference.
        QTest::addRow("passwords differ by a blank")
            << s("clara") << s("geheim123") << s("geheim123 ") << s("C") << true
            << s("Passwörter stimmen nicht überein") << true;
        // Everything before the last check is in order, so the age alone stops the request.
        QTest::addRow("age not confirmed") << s("clara") << s("geheim123") << s("geheim123") << s("C")
                                           << false << s("Bitte Altersbestätigung setzen") << false;
    }
    void registrationChecks()
    {
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(QString, confirmation);
        QFETCH(QString, invite);
        QFETCH(bool, age);
        QFETCH(QString, error);
        QFETCH(bool, focusOnConfirmation);
        SessionService session;
        Moves moves;
        // The endpoint is the running service, so a request sent by mistake would show up in its
        // count.
        RegisterScreen page(session, endpoint(), moves.go());
        page.show();
        // QApplication::focusWidget() reports a field only while its window is active, so the
        // focus comparison below needs this.
        QVERIFY(QTest::qWaitForWindowActive(&page));
        fillRegistration(page, user, password, confirmation, invite, age);
        // The focus stays where it is, unless the passwords differ.
        page.usernameField()->lineEdit()->setFocus();
        // Read after the form is filled and right before submit(), so the comparison covers
        // submit() alone.
        const int before = requestCount();
        page.submit();
        QCOMPARE(page.errorText(), std::optional<QString>(error));
        QVERIFY(page.errorLine()->isVisible());
        // The error line puts "! " before the text, while errorText() holds it without.
        QCOMPARE(page.errorLine()->text(), s("! ") + error);
        QCOMPARE(QApplication::focusWidget(), focusOnConfirmation ? page.confirmationField()->lineEdit()
                                                                  : page.usernameField()->lineEdit());
        // With no request running after submit() returns, the count can be compared at once,
        // without waiting.
        QVERIFY(!page.isLoading());
        QCOMPARE(requestCount(), before);
        QVERIFY(moves.paths.isEmpty());
    }

    // What the page shows for the service's answers (status first, then the answer's code).
    void registrationAnswers_data()
    {
        // forcedStatus 0 leaves the answer to the service itself; any other value is forced
        // together with forcedCode. With reachable false the page is given an address where no
        // service listens.
        QTest::addColumn<int>("forcedStatus");
        QTest::addColumn<QString>("forcedCode");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("invite");
        QTest::addColumn<bool>("reachable");
        QTest::addColumn<QString>("error");
        // The status wins over the code: despite USERNAME_TAKEN the text about too many attempts
        // is expected.
        QTest::addRow("429 whatever the code")
            << 429 << s("USERNAME_TAKEN") << s("clara") << s("geheim123") << s("OK-1") << true
            << s("Zu viele Versuche, bitte später erneut");
        // "Anna" collides with the existing "anna", so names are the same regardless of case.
        QTest::addRow("name taken") << 0 << QString() << s("Anna") << s("geheim123") << s("OK-1") << true
                                    << s("Benutzername bereits vergeben");
        // The known code is "OK-1". "ok-1" is refused, so the case of a code matters.
        QTest::addRow("unknown invitation") << 0 << QString() << s("clara") << s("geheim123") << s("ok-1")
                                            << true << s("Einladungscode ungültig oder bereits verbraucht");
        // "kurz" has 4 characters, fewer than the 8 required. The page has no check for the
        // length, so this refusal comes from the service.
        QTest::addRow("weak password") << 0 << QString() << s("clara") << s("kurz") << s("OK-1") << true
                                       << s("Passwort: mind. 8 Zeichen");
        // "c!" breaks both parts of the rule: 2 characters are fewer than 3, and "!" is not among
        // the permitted ones.
        QTest::addRow("invalid name") << 0 << QString() << s("c!") << s("geheim123") << s("OK-1") << true
                                      << s("Benutzername: 3–30 Zeichen, nur a–z 0–9 . _ -");
        QTest::addRow("registration closed")
            << 403 << s("REGISTRATION_CLOSED") << s("clara") << s("geheim123") << s("OK-1") << true
            << s("Registrierung ist derzeit geschlossen");
        // Has to be forced, because the page does not send a form whose age box is unticked.
        QTest::addRow("age refused") << 400 << s("AGE_NOT_CONFIRMED") << s("clara") << s("geheim123")
                                     << s("OK-1") << true << s("Bitte Altersbestätigung setzen");
        // Neither the status nor a code says more, so the general text is expected.
        QTest::addRow("other failure") << 500 << QString() << s("clara") << s("geheim123") << s("OK-1")
                                       << true << s("Registrierung fehlgeschlagen, bitte erneut versuchen");
        QTest::addRow("no service")
            << 0 << QString() << s("clara") << s("geheim123") << s("OK-1") << false
            << s("Verbindung zum Server fehlgeschlagen. Bitte später erneut versuchen.");
    }
    void registrationAnswers()
    {
        QFETCH(int, forcedStatus);
        QFETCH(QString, forcedCode);
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(QString, invite);
        QFETCH(bool, reachable);
        QFETCH(QString, error);
        addInvite(s("OK-1")); // never used up here: every row fails
        if (forcedStatus)
            force(s("/api/auth/register"), forcedStatus,
                  forcedCode.isEmpty() ? QJsonObject{} : QJsonObject{{s("error"), forcedCode}});
        SessionService session;
        Moves moves;
        RegisterScreen page(session, reachable ? endpoint() : nobody(), moves.go());
        page.show();
        // The password is typed twice alike and the age is confirmed, so the page's own checks
        // pass and the answer decides the result.
        fillRegistration(page, user, password, password, invite, true);
        // The checks that follow directly need no waiting: the click switches the page to busy
        // before it returns, and the answer is handled later, when the event loop runs.
        QTest::mouseClick(page.submitButton()->button(), Qt::LeftButton);
        // Busy: the fields and the box are disabled and the button has no action.
        QVERIFY(page.isLoading());
        QVERIFY(!page.usernameField()->isEnabled() && !page.inviteField()->isEnabled());
        QVERIFY(!page.ageBox()->isEnabled());
        QVERIFY(page.submitButton()->button()->busy());
        // Waiting runs the event loop, which lets the answer arrive.
        QTRY_VERIFY_WITH_TIMEOUT(!page.isLoading(), kWait);
        QCOMPARE(page.errorText(), std::optional<QString>(error));
        // A refused registration must not lead to the code card.
        QVERIFY(!page.codeCard());
        QVERIFY(page.usernameField()->isEnabled() && !page.submitButton()->button()->busy());
        // The form keeps what was typed.
        QCOMPARE(page.passwordField()->lineEdit()->text(), password);
    }

    // Follows one page the whole way: form, code card, a sign-in that fails, a second one that
    // succeeds. The bridge and the identity are declared before the session and the page, so they
    // are destroyed after the objects that use them.
    void registrationLeadsThroughTheCodeToTheSignIn()
    {
        addInvite(s("Ein-Lad-7"));
        FixedDeviceIdentity identity(s("device"), s("Testrechner"));
        WebSocketBridgeService bridge(endpoint(), &identity);
        // A reconnect delay of 10 ms keeps the test from waiting long after the refused
        // connection.
        bridge.setClientConfigurator([](WebSocketClient &c) { c.setReconnectDelays({10ms}); });
        SessionService session;
        session.setWebSocketBridge(&bridge);
        Moves moves;
        RegisterScreen page(session, endpoint(), moves.go());
        page.show();
        QCOMPARE(page.pageLabel(), s("korvelin Registrierung"));
        QVERIFY(page.backButton()->isVisible());
        QCOMPARE(page.backButton()->toolTip(), s("Zurück"));
        QCOMPARE(page.backButton()->accessibleName(), s("Zurück zur Anmeldung"));

        // The eye shows and hides both password fields; the age text flips the box.
        QCOMPARE(page.confirmationField()->lineEdit()->echoMode(), QLineEdit::Password);
        // One click must change both fields, since both were added to the same eye.
        page.eyeButton()->click();
        QCOMPARE(page.passwordField()->lineEdit()->echoMode(), QLineEdit::Normal);
        QCOMPARE(page.confirmationField()->lineEdit()->echoMode(), QLineEdit::Normal);
        QCOMPARE(page.eyeButton()->toolTip(), s("Passwort verbergen"));
        page.eyeButton()->click();
        QCOMPARE(page.passwordField()->lineEdit()->echoMode(), QLineEdit::Password);
        // The click lands on the label and reaches the box through the page's event filter.
        QTest::mouseClick(page.ageText(), Qt::LeftButton);
        QVERIFY(page.ageConfirmed() && page.ageBox()->isChecked());
        // Flipped back, so that filling the form below starts from an unticked box and has to tick
        // it itself.
        QTest::mouseClick(page.ageText(), Qt::LeftButton);
        QVERIFY(!page.ageConfirmed());

        // The code is sent as typed, without the blanks around it: the service knows it so.
        fillRegistration(page, s(" Clara "), s("geheim123"), s("geheim123"), s("  Ein-Lad-7 "), true);
        // Name and code carry blanks on both sides. The service knows the code as "Ein-Lad-7", so
        // the registration succeeds only if they are trimmed.
        QTest::mouseClick(page.submitButton()->button(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(page.codeCard(), kWait);
        // Four groups of four digits joined by hyphens, in the form of 0000-0000-0000-0000.
        QVERIFY2(QRegularExpression(s("^\\d{4}-\\d{4}-\\d{4}-\\d{4}$")).match(shownCode(page)).hasMatch(),
                 qPrintable(shownCode(page)));
        QCOMPARE(page.recoveryCode(), std::optional<QString>(shownCode(page)));
        QCOMPARE(page.pageLabel(), s("korvelin Wiederherstellungs-Code"));
        QVERIFY(!page.backButton()->isVisible());
        // The field is hidden but keeps its text, which the sign-in after the card reads.
        QVERIFY(!page.usernameField()->isVisible());
        // Kept as a reference and compared further down: a failed sign-in must leave this same
        // card in place and not build another.
        ui::RecoveryCodeCard &card = *page.codeCard();
        // "Weiter" only once the box is ticked.
        QVERIFY(!card.continueButton()->isEnabled());

        // A sign-in that fails leaves the code with the reason under it; the user may try again.
        QVERIFY(_service->setRefuseConnections(true));
        // Connections are refused only from here on, after the registration, so the failure hits
        // the sign-in alone.
        confirmAndContinue(card);
        QVERIFY(page.isContinuing());
        QVERIFY(card.continueButton()->busy() && !card.confirmBox()->isEnabled());
        // isContinuing() goes back to false just on a failure; after a success it stays set.
        QTRY_VERIFY_WITH_TIMEOUT(!page.isContinuing(), kWait);
        // The service could not be reached: that is said, and is no wrong password.
        QVERIFY2(page.continueError() && page.continueError()->startsWith(s("Connection error")),
                 qPrintable(page.continueError().value_or(s("<none>"))));
        QVERIFY(card.findChild<ui::AuthErrorText *>(s("RecoveryCodeError")));
        // A failed sign-in must not leave the page.
        QVERIFY(moves.paths.isEmpty());
        QCOMPARE(page.codeCard(), &card);

        QVERIFY(_service->setRefuseConnections(false));
        QVERIFY(card.continueButton()->isEnabled());
        // The box is still ticked from the first attempt, so the button alone is pressed;
        // confirmAndContinue() would untick the box.
        QTest::mouseClick(card.continueButton(), Qt::LeftButton);
        // Exactly one move over both attempts, so the failed one added none.
        QTRY_COMPARE_WITH_TIMEOUT(moves.paths, QStringList{s("/")}, kWait);
        // Signed in under the trimmed name, with its capital letter kept.
        QCOMPARE(session.currentUsername(), std::optional<QString>(s("Clara")));
        QVERIFY(!page.continueError());
        bridge.disconnect();
    }

    // A page left while its request waits is gone when the answer comes: nothing touches it.
    void aPageLeftWhileItsRequestWaitsDoesNothing()
    {
        // The answer is held back for 300 ms, long enough for the page to be destroyed while its
        // request is open. force() has no delay, so the control call is made directly.
        _service->controlPost(
            s("/_control/http/force"),
            {{s("path"), s("/api/auth/register")}, {s("status"), 500}, {s("delayMs"), 300}});
        SessionService session;
        Moves moves;
        // Held by pointer so that it can be destroyed in the middle of the test.
        auto page = std::make_unique<RegisterScreen>(session, endpoint(), moves.go());
        page->show();
        fillRegistration(*page, s("gina"), s("geheim123"), s("geheim123"), s("X"), true);
        page->submit();
        QVERIFY(page->isLoading());
        page.reset();
        // A second request with the same delay, sent later: once it is answered, so is the first.
        bool done = false;
        // This request is independent of the page, and waiting for it keeps the event loop running
        // past the moment at which the first answer arrives.
        startDetached(registerThenMark(endpoint(), done));
        QTRY_VERIFY_WITH_TIMEOUT(done, kWait);
        QVERIFY(moves.paths.isEmpty());
    }

    // A success that names no code still shows the card, with an empty code; back goes to "/login".
    void successWithoutCodeAndTheBackArrow()
    {
        // The body reports success but has no recovery code.
        force(s("/api/auth/register"), 200, {{s("success"), true}});
        SessionService session;
        Moves moves;
        RegisterScreen page(session, endpoint(), moves.go());
        page.show();
        // Moves just records the path, so the page stays and can still be used for the
        // registration below.
        page.backButton()->click();
        QCOMPARE(moves.paths, QStringList{s("/login")});
        fillRegistration(page, s("ella"), s("geheim123"), s("geheim123"), s("X"), true);
        QTest::mouseClick(page.submitButton()->button(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(page.codeCard(), kWait);
        // The optional holds an empty string and is not empty itself; that is how a success
        // without a code differs from no success.
        QCOMPARE(page.recoveryCode(), std::optional<QString>(QString()));
        QCOMPARE(shownCode(page), QString());
        QVERIFY(!page.codeCard()->continueButton()->isEnabled());
        // An empty code does not block the way on: ticking the box enables the button as usual.
        QTest::mouseClick(page.codeCard()->confirmBox(), Qt::LeftButton);
        QVERIFY(page.codeCard()->continueButton()->isEnabled());
    }

    // ---- recovery ----

    void recoveryChecks_data()
    {
        // The recovery form has one text for missing input, whichever field is empty, and a second
        // for passwords that differ.
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("confirmation");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("focusOnConfirmation");
        const QString all = s("Alle Felder sind erforderlich");
        QTest::addRow("no user name")
            << QString() << s("1111") << s("neu12345") << s("neu12345") << all << false;
        QTest::addRow("blank code") << s("anna") << s("  ") << s("neu12345") << s("neu12345") << all << false;
        // Both are empty and therefore equal; missing input has to be found before the comparison.
        QTest::addRow("no new password nor confirmation")
            << s("anna") << s("1111") << QString() << QString() << all << false;
        // Here the passwords differ as well, but the missing one is reported and the focus stays.
        QTest::addRow("no new password, a confirmation")
            << s("anna") << s("1111") << QString() << s("x") << all << false;
        QTest::addRow("passwords differ") << s("anna") << s("1111") << s("neu12345") << s("neu1234")
                                          << s("Passwörter stimmen nicht überein") << true;
    }
    void recoveryChecks()
    {
        QFETCH(QString, user);
        QFETCH(QString, code);
        QFETCH(QString, password);
        QFETCH(QString, confirmation);
        QFETCH(QString, error);
        QFETCH(bool, focusOnConfirmation);
        Moves moves;
        // The name is given to the constructor and not typed, so the first row starts with an
        // empty name field.
        RecoverScreen page(endpoint(), user, moves.go());
        page.show();
        QVERIFY(QTest::qWaitForWindowActive(&page));
        type(page.codeField(), code);
        type(page.passwordField(), password);
        type(page.confirmationField(), confirmation);
        // The focus is put on a field other than the confirmation, so that a move to it, or its
        // absence, can be seen.
        page.usernameField()->lineEdit()->setFocus();
        const int before = requestCount();
        page.submit();
        QCOMPARE(page.errorText(), std::optional<QString>(error));
        QCOMPARE(page.errorLine()->text(), s("! ") + error);
        QCOMPARE(QApplication::focusWidget(), focusOnConfirmation ? page.confirmationField()->lineEdit()
                                                                  : page.usernameField()->lineEdit());
        QVERIFY(!page.isLoading());
        QCOMPARE(requestCount(), before);
    }

    void recoveryAnswers_data()
    {
        // As for the registration, forcedStatus 0 means the service's own answer.
        QTest::addColumn<int>("forcedStatus");
        QTest::addColumn<QString>("forcedCode");
        QTest::addColumn<bool>("reachable");
        QTest::addColumn<QString>("error");
        const QString wrong = s("Benutzername oder Wiederherstellungs-Code falsch");
        // 429 wins over the code INVALID_RECOVERY.
        QTest::addRow("429") << 429 << s("INVALID_RECOVERY") << true
                             << s("Zu viele Versuche, bitte später erneut");
        // The status alone is enough for this text; the next but one row shows that the code alone
        // is enough too.
        QTest::addRow("401 without a code") << 401 << QString() << true << wrong;
        QTest::addRow("wrong code (the service's own answer)") << 0 << QString() << true << wrong;
        QTest::addRow("INVALID_RECOVERY with another status")
            << 400 << s("INVALID_RECOVERY") << true << wrong;
        // Forced, because the test types "neu12345", whose 8 characters are long enough.
        QTest::addRow("weak password") << 400 << s("WEAK_PASSWORD") << true << s("Passwort: mind. 8 Zeichen");
        QTest::addRow("other failure")
            << 500 << QString() << true << s("Wiederherstellung fehlgeschlagen, bitte erneut versuchen");
        QTest::addRow("no service")
            << 0 << QString() << false
            << s("Verbindung zum Server fehlgeschlagen. Bitte später erneut versuchen.");
    }
    void recoveryAnswers()
    {
        QFETCH(int, forcedStatus);
        QFETCH(QString, forcedCode);
        QFETCH(bool, reachable);
        QFETCH(QString, error);
        if (forcedStatus)
            force(s("/api/auth/recover"), forcedStatus,
                  forcedCode.isEmpty() ? QJsonObject{} : QJsonObject{{s("error"), forcedCode}});
        Moves moves;
        RecoverScreen page(reachable ? endpoint() : nobody(), s("anna"), moves.go());
        page.show();
        // Has the form of a code but is not the one of "anna", so the row without a forced answer
        // gets a real refusal.
        type(page.codeField(), s("0000-0000-0000-0000"));
        type(page.passwordField(), s("neu12345"));
        type(page.confirmationField(), s("neu12345"));
        QTest::mouseClick(page.submitButton()->button(), Qt::LeftButton);
        QVERIFY(page.isLoading());
        QVERIFY(!page.codeField()->isEnabled() && page.submitButton()->button()->busy());
        QTRY_VERIFY_WITH_TIMEOUT(!page.isLoading(), kWait);
        QCOMPARE(page.errorText(), std::optional<QString>(error));
        QVERIFY(!page.codeCard());
        QVERIFY(page.codeField()->isEnabled());
    }

    // Registers an account to obtain a real code, spends that code on a new password and then
    // tries it once more. All three pages share one Moves, so an unwanted move by any of them
    // would show in it.
    void recoveryShowsTheNewCodeOnce()
    {
        // An account with a code of its own.
        addInvite(s("R-1"));
        SessionService session;
        Moves moves;
        RegisterScreen registration(session, endpoint(), moves.go());
        registration.show();
        fillRegistration(registration, s("frida"), s("alt12345"), s("alt12345"), s("R-1"), true);
        QTest::mouseClick(registration.submitButton()->button(), Qt::LeftButton);
        // Waits for the optional to be filled, which happens when the registration has succeeded.
        QTRY_VERIFY_WITH_TIMEOUT(registration.recoveryCode(), kWait);
        const QString first = *registration.recoveryCode();

        RecoverScreen page(endpoint(), s("frida"), moves.go());
        page.show();
        QCOMPARE(page.usernameField()->lineEdit()->text(), s("frida"));
        QCOMPARE(page.pageLabel(), s("korvelin Passwort-Wiederherstellung"));
        QVERIFY(page.backButton()->isVisible());
        // Blanks around the code, as they come with copied text, must not make it wrong.
        type(page.codeField(), s(" ") + first + s(" "));
        type(page.passwordField(), s("neu12345"));
        type(page.confirmationField(), s("neu12345"));
        // Enter in the confirmation field runs the recovery.
        page.confirmationField()->lineEdit()->setFocus();
        QTest::keyClick(page.confirmationField()->lineEdit(), Qt::Key_Return);
        QVERIFY(page.isLoading());
        QTRY_VERIFY_WITH_TIMEOUT(page.codeCard(), kWait);
        QCOMPARE(page.pageLabel(), s("korvelin neuer Wiederherstellungs-Code"));
        QVERIFY(!page.backButton()->isVisible());
        // A recovery replaces the code, so the new one has to differ from the one just used.
        QVERIFY(page.recoveryCode() && *page.recoveryCode() != first);
        QCOMPARE(shownCode(page), *page.recoveryCode());
        QVERIFY(!page.codeCard()->continueButton()->isEnabled());
        QVERIFY(moves.paths.isEmpty());
        confirmAndContinue(*page.codeCard());
        // Compared without waiting: unlike after a registration, "Weiter" signs nobody in here and
        // moves to "/login" at once.
        QCOMPARE(moves.paths, QStringList{s("/login")});
        // The old code is used up.
        RecoverScreen again(endpoint(), s("frida"), moves.go());
        // Name and new password are acceptable, so the refusal below can come only from the used
        // code. Its text is the same as for a code that was wrong from the start.
        type(again.codeField(), first);
        type(again.passwordField(), s("noch12345"));
        type(again.confirmationField(), s("noch12345"));
        again.submit();
        QTRY_VERIFY_WITH_TIMEOUT(!again.isLoading(), kWait);
        QCOMPARE(again.errorText(),
                 std::optional<QString>(s("Benutzername oder Wiederherstellungs-Code falsch")));
    }

    // The name handed over by the caller is what the field starts with, and an empty one leaves it
    // empty. No request is sent, so the pages need not be shown.
    void recoveryStartsWithTheGivenName()
    {
        Moves moves;
        RecoverScreen named(endpoint(), s("anna"), moves.go());
        QCOMPARE(named.usernameField()->lineEdit()->text(), s("anna"));
        RecoverScreen plain(endpoint(), QString(), moves.go());
        QCOMPARE(plain.usernameField()->lineEdit()->text(), QString());
        plain.backButton()->click();
        QCOMPARE(moves.paths, QStringList{s("/login")});
    }
};

// The class with Q_OBJECT is defined in this source file, so its generated moc code has to be
// included below it.
KORVELIN_TEST(AccountPagesTest)
#include "accounts_test.moc"
