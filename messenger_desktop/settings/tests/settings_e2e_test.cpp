// The settings page end to end: real programs through the real local service, driven by the test
// driver.
//   - demo, in a German desktop's environment, finds the licence box's buttons in the toolkit's
//     English ("View licenses", "Close");
//   - demo switches "Lesebestätigungen senden" off; the switch is still off after a restart, and
//     when demo then reads anna's message no read receipt leaves demo's program: anna's message
//     stays delivered while demo's answer reaches her.
//   - the password dialog: a new password of five characters is refused before anything is sent,
//     a wrong old password gets the service's refusal in words, a right change lands on the
//     sign-in page, and afterwards only the new password signs in.
//
// The programs keep their sealed key in the desktop's secret service, so the cases run where one
// is (scripts/test starts gnome-keyring on a session bus of its own) and skip elsewhere.

#include "dev_service_fixture.h"
#include "driven_program.h"
#include "korvelin_test.h"

#include <QTemporaryDir>
#include <QTest>

#include <memory>

using korvelin::Json;
using korvelin::test::DrivenProgram;
using korvelin::test::shownMessage;
using korvelin::test::shoot;
using korvelin::testing::DevService;

namespace {

constexpr int kWait = korvelin::test::kDriveWait;
QString s(const char *text)
{
    return QString::fromUtf8(text);
}

Json named(const char *name)
{
    return Json{{"name", name}};
}


} // namespace

class SettingsE2eTest : public QObject {
    Q_OBJECT

    QTemporaryDir _dir;
    std::unique_ptr<DevService> _service;
    std::unique_ptr<DrivenProgram> _demo;
    std::unique_ptr<DrivenProgram> _anna;

    static QString count(DrivenProgram &p, const Json &selector)
    {
        return QString::number(p.count(selector));
    }

    void startService()
    {
        _service = std::make_unique<DevService>(
            DevService::Options{.users = {s("demo:demo1234"), s("anna:anna1234")}});
        QVERIFY2(_service->start(), qPrintable(_service->errorText()));
    }

    // A program on the profile `user` in its own folder (the same one again after a restart),
    // signed in and on the main screen with its keys published; `german`: in a German desktop's
    // environment.
    void startSignedIn(std::unique_ptr<DrivenProgram> &program, const char *user, const char *password,
                       bool german = false)
    {
        const QString folder = s(QTest::currentTestFunction()) + QLatin1Char('/') + s(user);
        program = std::make_unique<DrivenProgram>(s(user), _dir.filePath(folder));
        if (german) {
            program->setEnv(s("LANG"), s("de_DE.UTF-8"));
            program->setEnv(s("LANGUAGE"), s("de_DE:de"));
        }
        program->start(*_service, s("e2e-settings-") + s(user));
        QVERIFY2(program->waitForDriver(kWait), "a program's driver did not answer");
        WAIT_FOR(program->page(), s("korvelin::LoginScreen"));
        QVERIFY(program->signIn(user, password));
        WAIT_FOR(program->page(), s("korvelin::MainScreen"));
        QTRY_VERIFY_WITH_TIMEOUT(!_service->framesOfType(s("keys_upload"), s(user)).isEmpty(), kWait);
    }

    // Replaces what a field holds with `text`.
    static bool fill(DrivenProgram &p, const char *field, const char *text)
    {
        return p.act("focus", named(field)) && p.ok(Json{{"cmd", "key"}, {"key", "Ctrl+A"}}) &&
               p.ok(Json{{"cmd", "key"}, {"key", "Backspace"}}) && p.type(s(text));
    }

    void openSettings(DrivenProgram &p)
    {
        QVERIFY(p.act("go", Json{{"path", "/settings"}}));
        WAIT_FOR(p.page(), s("korvelin::SettingsScreen"));
    }

private slots:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("KORVELIN_SECRET_SERVICE"))
            KORVELIN_SKIP_STORY("no Secret Service in this run (scripts/test provides one)");
        if (qEnvironmentVariableIsEmpty("KORVELIN_SHELL"))
            KORVELIN_SKIP_STORY("KORVELIN_SHELL is not set (run under CTest)");
        QVERIFY(_dir.isValid());
    }

    void cleanup()
    {
        korvelin::test::printWhenFailed({_demo.get(), _anna.get()}, _service.get());
        _demo.reset();
        _anna.reset();
        _service.reset();
    }

    void readReceiptsOffSurviveARestartAndStayHome()
    {
        STEP(startService());
        STEP(startSignedIn(_demo, "demo", "demo1234", true));
        STEP(startSignedIn(_anna, "anna", "anna1234"));

        STEP(openSettings(*_demo));
        const Json receipts = named("SettingsReadReceiptsSwitch");
        WAIT_FOR(_demo->property(receipts, "on"), s("true"));
        QVERIFY(_demo->act("click", receipts));
        WAIT_FOR(_demo->property(receipts, "on"), s("false"));
        shoot(*_demo, "settings-page.png");

        // In a German desktop the program's texts are German and the toolkit's own English: the
        // licence box's buttons, its Close the toolkit's standard button.
        QVERIFY(_demo->act("click", named("SettingsLicence")));
        WAIT_FOR(_demo->text(named("LicenseClose")), s("Close"));
        QCOMPARE(_demo->text(named("LicenseViewLicenses")), s("View licenses"));
        shoot(*_demo, "settings-licence.png", named("LicenseDialog"));
        QVERIFY(_demo->act("click", named("LicenseClose")));
        WAIT_FOR(count(*_demo, named("LicenseDialog")), s("0"));

        // The same profile started again keeps the switch off.
        _demo.reset();
        STEP(startSignedIn(_demo, "demo", "demo1234"));
        STEP(openSettings(*_demo));
        WAIT_FOR(_demo->property(receipts, "on"), s("false"));
        QVERIFY(_demo->act("go", Json{{"path", "/"}}));
        WAIT_FOR(_demo->page(), s("korvelin::MainScreen"));

        // anna writes to demo.
        QVERIFY(_anna->startChat("demo"));
        QVERIFY(_anna->type(s("hallo")));
        QVERIFY(_anna->ok(Json{{"cmd", "key"}, {"key", "Return"}}));
        WAIT_FOR(_anna->property(shownMessage("hallo"), "messageStatus"), s("delivered"));

        // demo opens it, which marks it read, and answers.
        const Json row{{"name", "ConversationRow"},
                       {"where", {{"peerJid", _service->address(s("anna")).toStdString()}}}};
        WAIT_FOR(_demo->property(row, "unreadCount"), s("1"));
        QVERIFY(_demo->act("click", row));
        WAIT_FOR(count(*_demo, shownMessage("hallo")), s("1"));
        WAIT_FOR(_demo->property(row, "unreadCount"), s("0"));
        WAIT_FOR(_demo->read(Json{{"cmd", "focused"}}, "class"), s("QPlainTextEdit"));
        QVERIFY(_demo->type(s("zurück")));
        QVERIFY(_demo->ok(Json{{"cmd", "key"}, {"key", "Return"}}));

        // The answer left after the reading; once anna has it, a receipt sent before it would be
        // there too.
        WAIT_FOR(count(*_anna, shownMessage("zurück")), s("1"));
        QVERIFY(_service->framesOfType(s("read_receipt"), s("demo")).isEmpty());
        QCOMPARE(_anna->property(shownMessage("hallo"), "messageStatus"), s("delivered"));
        shoot(*_anna, "settings-receipts-anna.png");
        QVERIFY(_demo->running() && _anna->running());
    }

    void passwordChange()
    {
        STEP(startService());
        STEP(startSignedIn(_demo, "demo", "demo1234"));
        STEP(openSettings(*_demo));
        QVERIFY(_demo->act("click", named("SettingsChangePassword")));
        WAIT_FOR(count(*_demo, named("PasswordDialog")), s("1"));

        // Five characters: refused by the dialog itself.
        QVERIFY(fill(*_demo, "PasswordOld", "demo1234"));
        QVERIFY(fill(*_demo, "PasswordNew", "abcde"));
        QVERIFY(fill(*_demo, "PasswordConfirm", "abcde"));
        QVERIFY(_demo->act("click", named("PasswordSave")));
        WAIT_FOR(_demo->text(named("PasswordError")), s("! Neues Passwort muss mindestens 6 Zeichen haben"));

        // A wrong old password: the service's refusal in words; the dialog stays.
        QVERIFY(fill(*_demo, "PasswordOld", "falsch99"));
        QVERIFY(fill(*_demo, "PasswordNew", "neues-pw"));
        QVERIFY(fill(*_demo, "PasswordConfirm", "neues-pw"));
        QVERIFY(_demo->act("click", named("PasswordSave")));
        WAIT_FOR(_demo->text(named("PasswordError")), s("! Altes Passwort ist falsch"));
        WAIT_FOR(_demo->property(named("PasswordSave"), "enabled"), s("true"));
        shoot(*_demo, "settings-password-refused.png", named("PasswordDialog"));

        // The right one: signed out onto the sign-in page.
        QVERIFY(fill(*_demo, "PasswordOld", "demo1234"));
        QVERIFY(_demo->act("click", named("PasswordSave")));
        WAIT_FOR(_demo->page(), s("korvelin::LoginScreen"));
        WAIT_FOR(_demo->location(), s("/login"));
        shoot(*_demo, "settings-password-changed.png");

        // The old password no longer signs in, the new one does.
        QVERIFY(fill(*_demo, "LoginUsername", "demo"));
        QVERIFY(fill(*_demo, "LoginPassword", "demo1234"));
        QVERIFY(_demo->act("click", named("LoginButton")));
        WAIT_FOR(_demo->text(named("LoginError")).contains(s("Authentication failed")) ? s("refused")
                                                                                       : s("not yet"),
                 s("refused"));
        QCOMPARE(_demo->page(), s("korvelin::LoginScreen"));
        QVERIFY(fill(*_demo, "LoginPassword", "neues-pw"));
        QVERIFY(_demo->act("click", named("LoginButton")));
        WAIT_FOR(_demo->page(), s("korvelin::MainScreen"));
        QVERIFY(_demo->running());
    }
};

KORVELIN_TEST(SettingsE2eTest)
#include "settings_e2e_test.moc"
