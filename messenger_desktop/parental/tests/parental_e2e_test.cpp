// Parental controls end to end: the real program, driven through its own widgets by the test
// driver, against the real local service over TLS. anna sets up parental controls of her own;
// demo sets them up with PIN 1234, pauses, sets a time window and a limit, restarts the program
// and finds them locked, unlocks with the PIN and reads them back from the service; with the PIN
// window run out the page is locked again, a wrong PIN keeps it locked, the right one unlocks,
// and switching off asks for the PIN. After demo signs out, anna's page is locked: nothing of
// demo's state, and not demo's PIN window, shows.
//
// The program keeps its sealed key in the desktop's secret service, so the case runs where one
// is (scripts/test starts gnome-keyring on a session bus of its own) and skips elsewhere.

#include "dev_service_fixture.h"
#include "driven_program.h"
#include "korvelin_test.h"

#include <QJsonArray>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using korvelin::Json;
using korvelin::test::DrivenProgram;
using korvelin::test::shoot;
using korvelin::testing::DevService;

namespace {

constexpr int kWait = korvelin::test::kDriveWait;
QString s(const char *text)
{
    return QString::fromUtf8(text);
}

const Json kPage{{"name", "ParentalControlsScreen"}};

QString form(DrivenProgram &p)
{
    return p.property(kPage, "form");
}
QString tiles(DrivenProgram &p)
{
    QStringList out;
    for (int i = 0; i < p.count(Json{{"name", "ParentalTile"}}); ++i) {
        const Json tile{{"name", "ParentalTile"}, {"index", i}};
        out << p.property(tile, "label") + QLatin1Char('=') + p.property(tile, "value");
    }
    return out.join(QStringLiteral("; "));
}
QString dialogs(DrivenProgram &p, const char *name)
{
    return QString::number(p.count(Json{{"name", name}}));
}

// Focuses a field and types into it, as a person does.
bool typeInto(DrivenProgram &p, const char *field, const char *text)
{
    return p.act("focus", Json{{"name", field}}) && p.type(s(text));
}

} // namespace

class ParentalE2eTest : public QObject {
    Q_OBJECT

    std::unique_ptr<DevService> _service;
    std::unique_ptr<DrivenProgram> _program;
    QTemporaryDir _dir;

    void start()
    {
        _program = std::make_unique<DrivenProgram>(s("parental (demo, anna)"), _dir.filePath(s("a")));
        _program->start(*_service, s("e2e-parental"));
        QVERIFY2(_program->waitForDriver(kWait), "the program's driver did not answer");
        WAIT_FOR(_program->location(), s("/login"));
    }
    void signIn(const char *user, const char *password)
    {
        WAIT_FOR(_program->page(), s("korvelin::LoginScreen"));
        QVERIFY(_program->signIn(user, password));
        WAIT_FOR(_program->page(), s("korvelin::MainScreen"));
    }
    void signOut()
    {
        QVERIFY(_program->act("go", Json{{"path", "/"}}));
        WAIT_FOR(_program->page(), s("korvelin::MainScreen"));
        // The sidebar's menu, its entry "Abmelden".
        QVERIFY(_program->act("click", Json{{"name", "SidebarMenuButton"}}));
        WAIT_FOR(QString::number(
                     _program->count(Json{{"name", "SidebarMenuEntry"}, {"where", {{"value", "logout"}}}})),
                 s("1"));
        QVERIFY(_program->act("click", Json{{"name", "SidebarMenuEntry"}, {"where", {{"value", "logout"}}}}));
        WAIT_FOR(dialogs(*_program, "LogoutConfirm"), s("1"));
        QVERIFY(_program->act("click", Json{{"name", "LogoutConfirm"}}));
        WAIT_FOR(_program->location(), s("/login"));
    }
    // How many status loads reached the service.
    int statusLoads()
    {
        int n = 0;
        for (const auto &path :
             _service->controlGet(s("/_control/http/requests")).value(s("paths")).toArray())
            n += path.toString() == s("/api/parental/status") ? 1 : 0;
        return n;
    }
    // The page of "/parental-controls", as the settings page opens it, once its load is over: the
    // service has seen the page's load, so the form shows its answer once it is not loading.
    void openPage(const char *expectedForm)
    {
        const int before = statusLoads();
        QVERIFY(_program->act("go", Json{{"path", "/parental-controls"}}));
        WAIT_FOR(_program->page(), s("korvelin::ParentalControlsScreen"));
        QTRY_VERIFY_WITH_TIMEOUT(statusLoads() > before, kWait);
        WAIT_FOR(form(*_program), s(expectedForm));
    }
    void setUp(const char *pin)
    {
        QVERIFY(_program->act("click", Json{{"name", "ParentalEnableRow"}}));
        WAIT_FOR(dialogs(*_program, "ParentalSetupDialog"), s("1"));
        QVERIFY(typeInto(*_program, "ParentalSetupPinField", pin));
        QVERIFY(typeInto(*_program, "ParentalSetupContactField", "ben"));
        QVERIFY(_program->act("click", Json{{"name", "ParentalSetupAdd"}}));
        WAIT_FOR(_program->property(Json{{"name", "ParentalChip"}}, "entry"), s("ben"));
        shoot(*_program, "parental-setup.png", Json{{"name", "ParentalSetupDialog"}});
        QVERIFY(_program->act("click", Json{{"name", "ParentalSetupConfirm"}}));
        WAIT_FOR(form(*_program), s("unlocked"));
    }
    void enterPin(const char *pin)
    {
        WAIT_FOR(dialogs(*_program, "ParentalPinDialog"), s("1"));
        QVERIFY(typeInto(*_program, "ParentalPinField", pin));
        QVERIFY(_program->act("click", Json{{"name", "ParentalPinConfirm"}}));
        WAIT_FOR(dialogs(*_program, "ParentalPinDialog"), s("0"));
    }

private slots:
    void cleanup()
    {
        korvelin::test::printWhenFailed({_program.get()}, _service.get());
        _program.reset();
        _service.reset();
    }

    void pinRulesRoundTripAndSignOut()
    {
        if (qEnvironmentVariableIsEmpty("KORVELIN_SECRET_SERVICE"))
            KORVELIN_SKIP_STORY("no Secret Service in this run (scripts/test provides one)");
        if (qEnvironmentVariableIsEmpty("KORVELIN_SHELL"))
            KORVELIN_SKIP_STORY("KORVELIN_SHELL is not set (run under CTest)");
        QVERIFY(_dir.isValid());
        _service = std::make_unique<DevService>(
            DevService::Options{.users = {s("demo:demo1234"), s("anna:anna1234"), s("ben:ben1234")}});
        QVERIFY2(_service->start(), qPrintable(_service->errorText()));

        // anna's own parental controls, PIN 9876.
        STEP(start());
        STEP(signIn("anna", "anna1234"));
        STEP(openPage("disabled"));
        STEP(setUp("9876"));
        STEP(signOut());

        // demo: set up with 1234; the unlocked form at once.
        STEP(signIn("demo", "demo1234"));
        STEP(openPage("disabled"));
        shoot(*_program, "parental-disabled.png");
        STEP(setUp("1234"));

        // A pause, a time window (the picker's 7:05 goes out as 07:05) and a daily limit.
        QVERIFY(_program->act("click", Json{{"name", "ParentalPauseRow"}}));
        WAIT_FOR(form(*_program), s("unlocked"));
        WAIT_FOR(_program->property(Json{{"name", "ParentalPauseSwitch"}}, "on"), s("true"));
        QVERIFY(_program->act("click", Json{{"name", "ParentalTimeFrom"}}));
        WAIT_FOR(dialogs(*_program, "ParentalTimePicker"), s("1"));
        QVERIFY(typeInto(*_program, "ParentalTimeEdit", "7:05"));
        shoot(*_program, "parental-time-picker.png", Json{{"name", "ParentalTimePicker"}});
        QVERIFY(_program->act("click", Json{{"name", "ParentalTimeOk"}}));
        WAIT_FOR(_program->property(Json{{"name", "ParentalTimeFrom"}}, "time"), s("07:05"));
        QVERIFY(_program->act("click", Json{{"name", "ParentalLimitRow"}}));
        WAIT_FOR(dialogs(*_program, "ParentalLimitDialog"), s("1"));
        QVERIFY(typeInto(*_program, "ParentalLimitField", " 30 "));
        shoot(*_program, "parental-limit.png", Json{{"name", "ParentalLimitDialog"}});
        QVERIFY(_program->act("click", Json{{"name", "ParentalLimitSave"}}));
        WAIT_FOR(_program->property(Json{{"name", "ParentalLimitRow"}}, "subtitle"),
                 s("30 Nachrichten (0 gesendet)"));
        WAIT_FOR(form(*_program), s("unlocked"));
        shoot(*_program, "parental-unlocked.png");

        // A new start of the program: locked, the tiles read from the service.
        _program.reset();
        STEP(start());
        STEP(signIn("demo", "demo1234"));
        STEP(openPage("locked"));
        WAIT_FOR(tiles(*_program), s("AKTIVIERT=Ja; PAUSIERT=Ja; ZEITFENSTER=07:05 - --:--; "
                                     "NACHRICHTENLIMIT=30/Tag (0 gesendet)"));
        shoot(*_program, "parental-locked.png");
        QVERIFY(_program->act("click", Json{{"name", "ParentalUnlockButton"}}));
        shoot(*_program, "parental-pin-dialog.png", Json{{"name", "ParentalPinDialog"}});
        STEP(enterPin("1234"));
        WAIT_FOR(form(*_program), s("unlocked"));
        WAIT_FOR(_program->property(Json{{"name", "ParentalPauseSwitch"}}, "on"), s("true"));
        WAIT_FOR(_program->property(Json{{"name", "ParentalTimeFrom"}}, "time"), s("07:05"));
        WAIT_FOR(_program->property(Json{{"name", "ParentalTimeTo"}}, "time"), s("20:00"));
        WAIT_FOR(_program->property(Json{{"name", "ParentalLimitRow"}}, "subtitle"),
                 s("30 Nachrichten (0 gesendet)"));

        // Five minutes later the window has run out: the next opening is locked.
        QVERIFY(_program->act("advanceClock", Json{{"ms", 300000}}));
        QVERIFY(_program->act("click", Json{{"name", "ParentalBack"}}));
        WAIT_FOR(_program->location(), s("/settings")); // nothing below it: the settings
        STEP(openPage("locked"));
        // A wrong PIN closes the dialog, says nothing and stays locked; the right one unlocks.
        QVERIFY(_program->act("click", Json{{"name", "ParentalUnlockButton"}}));
        STEP(enterPin("0000"));
        QCOMPARE(form(*_program), s("locked"));
        QCOMPARE(_program->count(Json{{"name", "korvelinNotice"}}), 0);
        QVERIFY(_program->act("click", Json{{"name", "ParentalUnlockButton"}}));
        STEP(enterPin("1234"));
        WAIT_FOR(form(*_program), s("unlocked"));

        // Switching off asks for the PIN although the window is open; cancelled, nothing changes.
        QVERIFY(_program->act("click", Json{{"name", "ParentalDisable"}}));
        WAIT_FOR(dialogs(*_program, "ParentalPinDialog"), s("1"));
        QVERIFY(_program->act("click", Json{{"name", "ParentalPinCancel"}}));
        WAIT_FOR(dialogs(*_program, "ParentalPinDialog"), s("0"));
        QCOMPARE(form(*_program), s("unlocked"));

        // demo signs out with the window open; anna's page asks for her PIN and shows only hers.
        STEP(signOut());
        STEP(signIn("anna", "anna1234"));
        STEP(openPage("locked"));
        WAIT_FOR(tiles(*_program), s("AKTIVIERT=Ja"));
        QVERIFY(_program->act("click", Json{{"name", "ParentalUnlockButton"}}));
        STEP(enterPin("1234"));
        QCOMPARE(form(*_program), s("locked"));
        QVERIFY(_program->act("click", Json{{"name", "ParentalUnlockButton"}}));
        STEP(enterPin("9876"));
        WAIT_FOR(form(*_program), s("unlocked"));
        WAIT_FOR(_program->property(Json{{"name", "ParentalPauseSwitch"}}, "on"), s("false"));
        WAIT_FOR(_program->property(Json{{"name", "ParentalLimitRow"}}, "subtitle"), s("Kein Limit"));

        // anna switches hers off with her PIN: the disabled form.
        QVERIFY(_program->act("click", Json{{"name", "ParentalDisable"}}));
        STEP(enterPin("9876"));
        WAIT_FOR(form(*_program), s("disabled"));
        QVERIFY2(_program->running(), "the program ended during the story");
    }

    // Someone signed in to the same account guesses the PIN: after five wrong ones the service
    // refuses every check, the right PIN too, and the page says so and stays locked, until the
    // lock ends (the control interface shortens it).
    void fiveWrongPinsLockThePage()
    {
        if (qEnvironmentVariableIsEmpty("KORVELIN_SECRET_SERVICE"))
            KORVELIN_SKIP_STORY("no Secret Service in this run (scripts/test provides one)");
        if (qEnvironmentVariableIsEmpty("KORVELIN_SHELL"))
            KORVELIN_SKIP_STORY("KORVELIN_SHELL is not set (run under CTest)");
        QVERIFY(_dir.isValid());
        _service = std::make_unique<DevService>(DevService::Options{.users = {s("demo:demo1234")}});
        QVERIFY2(_service->start(), qPrintable(_service->errorText()));

        STEP(start());
        STEP(signIn("demo", "demo1234"));
        STEP(openPage("disabled"));
        STEP(setUp("1234"));
        QVERIFY(_program->act("advanceClock", Json{{"ms", 300000}}));
        QVERIFY(_program->act("click", Json{{"name", "ParentalBack"}}));
        WAIT_FOR(_program->location(), s("/settings"));
        STEP(openPage("locked"));

        for (const char *pin : {"0000", "1111", "2222", "3333", "4444"}) {
            QVERIFY(_program->act("click", Json{{"name", "ParentalUnlockButton"}}));
            STEP(enterPin(pin));
            QCOMPARE(form(*_program), s("locked"));
            QCOMPARE(_program->count(Json{{"name", "korvelinNotice"}}), 0);
        }
        QVERIFY(_program->act("click", Json{{"name", "ParentalUnlockButton"}}));
        STEP(enterPin("1234"));
        WAIT_FOR(_program->property(Json{{"name", "korvelinNotice"}}, "text"),
                 s("Zu viele Versuche, bitte später erneut"));
        shoot(*_program, "parental-pin-refused.png");
        QCOMPARE(form(*_program), s("locked"));

        QVERIFY(!_service->controlPost(s("/_control/http/pin-lock"), {{s("ms"), 1}}).isEmpty());
        QVERIFY(_program->act("click", Json{{"name", "ParentalUnlockButton"}}));
        STEP(enterPin("1234"));
        WAIT_FOR(form(*_program), s("unlocked"));
        QVERIFY2(_program->running(), "the program ended during the story");
    }
};

KORVELIN_TEST(ParentalE2eTest)
#include "parental_e2e_test.moc"
