// Registration and recovery in the real program through its test driver and the local service:
// an account is made with an invitation code, its recovery code shown once and confirmed,
// "Weiter" signs it in; after signing out the code resets the password, the new password signs in
// and the old one is refused; a used invitation code and a forced 429 show their texts.
//
// The program keeps its sealed key in the desktop's secret service, so the case runs where one is
// (scripts/test starts gnome-keyring on a session bus of its own) and skips elsewhere.

#include "dev_service_fixture.h"
#include "driven_program.h"
#include "korvelin_test.h"

#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using korvelin::Json;
using korvelin::testing::DevService;

namespace {

constexpr int kWait = korvelin::test::kDriveWait; // the programs run under sanitizers on a shared machine
QString s(const char *text)
{
    return QString::fromUtf8(text);
}
using Program = korvelin::test::DrivenProgram;
using korvelin::test::shoot;

Json named(const char *name)
{
    return Json{{"name", name}};
}

} // namespace

class AccountsE2eTest : public QObject {
    Q_OBJECT

    std::unique_ptr<DevService> _service;
    std::unique_ptr<Program> _a;

    // Types into a field of the shown page, after what it holds is selected (so it is replaced).
    bool fill(const char *field, const QString &text)
    {
        return _a->act("focus", named(field)) && _a->ok(Json{{"cmd", "key"}, {"key", "Ctrl+A"}}) &&
               _a->type(text);
    }
    QString text(const char *name) { return _a->read(Json{{"cmd", "text"}, {"name", name}}, "text"); }

private slots:
    void cleanup()
    {
        if (QTest::currentTestFailed()) {
            if (_a)
                qWarning().noquote() << "---- program" << _a->name() << "printed:\n" << _a->output();
            if (_service)
                qWarning().noquote() << "---- the service printed:\n" << _service->output().right(20000);
        }
        _a.reset();
        _service.reset();
    }

    void registerSignOutRecoverSignIn()
    {
        if (qEnvironmentVariableIsEmpty("KORVELIN_SECRET_SERVICE"))
            KORVELIN_SKIP_STORY("no Secret Service in this run (scripts/test provides one)");
        if (qEnvironmentVariableIsEmpty("KORVELIN_SHELL"))
            KORVELIN_SKIP_STORY("KORVELIN_SHELL is not set (run under CTest)");
        _service = std::make_unique<DevService>(DevService::Options{
            .users = {s("anna:anna1234")}, .extraArguments = {s("--invite"), s("Korv-Einladung-1")}});
        QVERIFY2(_service->start(), qPrintable(_service->errorText()));
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        _a = std::make_unique<Program>(s("A (clara)"), dir.filePath(s("a")));
        _a->start(*_service, s("e2e-accounts"));
        QVERIFY2(_a->waitForDriver(kWait), "the program's driver did not answer");
        WAIT_FOR(_a->location(), s("/login"));

        // Registration from the sign-in page's link.
        QVERIFY(_a->act("click", named("LoginRegister")));
        WAIT_FOR(_a->page(), s("korvelin::RegisterScreen"));
        QCOMPARE(_a->location(), s("/register"));
        QVERIFY(fill("RegisterUsername", s("clara")));
        QVERIFY(fill("RegisterPassword", s("geheim123")));
        QVERIFY(fill("RegisterConfirmation", s("geheim123")));
        QVERIFY(fill("RegisterInvite", s("Korv-Einladung-1")));
        QVERIFY(_a->act("click", named("RegisterAge")));
        shoot(*_a, "accounts-register.png");
        QVERIFY(_a->act("click", named("RegisterButton")));

        // The code, once; "Weiter" only after the box is ticked.
        WAIT_FOR(QString::number(_a->count(named("RecoveryCodeCard"))), s("1"));
        const QString code = text("code");
        QVERIFY2(QRegularExpression(s("^\\d{4}-\\d{4}-\\d{4}-\\d{4}$")).match(code).hasMatch(),
                 qPrintable(code));
        QCOMPARE(_a->count(named("RegisterUsername")), 0);
        QCOMPARE(_a->property(named("RecoveryCodeContinue"), "enabled"), s("false"));
        QVERIFY(_a->act("click", named("RecoveryCodeConfirm")));
        WAIT_FOR(_a->property(named("RecoveryCodeContinue"), "enabled"), s("true"));
        shoot(*_a, "accounts-code.png");
        QVERIFY(_a->act("click", named("RecoveryCodeContinue")));
        WAIT_FOR(_a->location(), s("/"));
        WAIT_FOR(_a->page(), s("korvelin::MainScreen"));
        // The root ran the new account's sign-in steps: its keys are published.
        QTRY_VERIFY_WITH_TIMEOUT(!_service->framesOfType(s("keys_upload"), s("clara")).isEmpty(), kWait);

        // Sign out, then "Passwort vergessen?" with the name typed on the sign-in page.
        QVERIFY(_a->act("click", named("SidebarMenuButton")));
        const Json logout{{"name", "SidebarMenuEntry"}, {"where", {{"value", "logout"}}}};
        WAIT_FOR(QString::number(_a->count(logout)), s("1"));
        QVERIFY(_a->act("click", logout));
        WAIT_FOR(QString::number(_a->count(named("LogoutConfirm"))), s("1"));
        QVERIFY(_a->act("click", named("LogoutConfirm")));
        WAIT_FOR(_a->location(), s("/login"));
        WAIT_FOR(_a->page(), s("korvelin::LoginScreen"));
        QVERIFY(fill("LoginUsername", s(" clara ")));
        QVERIFY(_a->act("click", named("LoginForgot")));
        WAIT_FOR(_a->page(), s("korvelin::RecoverScreen"));
        QCOMPARE(text("RecoverUsername"), s("clara"));
        QVERIFY(fill("RecoverCode", code));
        QVERIFY(fill("RecoverPassword", s("neu-geheim-4")));
        QVERIFY(fill("RecoverConfirmation", s("neu-geheim-4")));
        QVERIFY(_a->act("click", named("RecoverButton")));
        WAIT_FOR(QString::number(_a->count(named("RecoveryCodeCard"))), s("1"));
        const QString newCode = text("code");
        QVERIFY2(newCode != code && !newCode.isEmpty(), qPrintable(newCode));
        QVERIFY(_a->act("click", named("RecoveryCodeConfirm")));
        shoot(*_a, "accounts-new-code.png");
        QVERIFY(_a->act("click", named("RecoveryCodeContinue")));
        WAIT_FOR(_a->page(), s("korvelin::LoginScreen"));

        // The old password is refused.
        QVERIFY(fill("LoginUsername", s("clara")));
        QVERIFY(fill("LoginPassword", s("geheim123")));
        QVERIFY(_a->act("click", named("LoginButton")));
        WAIT_FOR(text("LoginError"), s("! Authentication failed"));
        QCOMPARE(_a->location(), s("/login"));

        // Still signed out: a used invitation code and a forced 429 on the registration page.
        QVERIFY(_a->act("click", named("LoginRegister")));
        WAIT_FOR(_a->page(), s("korvelin::RegisterScreen"));
        QVERIFY(fill("RegisterUsername", s("dora")));
        QVERIFY(fill("RegisterPassword", s("geheim123")));
        QVERIFY(fill("RegisterConfirmation", s("geheim123")));
        QVERIFY(fill("RegisterInvite", s("Korv-Einladung-1")));
        QVERIFY(_a->act("click", named("RegisterAge")));
        QVERIFY(_a->act("click", named("RegisterButton")));
        WAIT_FOR(text("RegisterError"), s("! Einladungscode ungültig oder bereits verbraucht"));
        QVERIFY(!_service
                     ->controlPost(s("/_control/http/force"),
                                   {{s("path"), s("/api/auth/register")}, {s("status"), 429}})
                     .isEmpty());
        QVERIFY(_a->act("click", named("RegisterButton")));
        WAIT_FOR(text("RegisterError"), s("! Zu viele Versuche, bitte später erneut"));
        shoot(*_a, "accounts-429.png");

        // Back to the sign-in page: the new password signs in.
        QVERIFY(_a->act("click", named("AccountBack")));
        WAIT_FOR(_a->page(), s("korvelin::LoginScreen"));
        QVERIFY(fill("LoginUsername", s("clara")));
        QVERIFY(fill("LoginPassword", s("neu-geheim-4")));
        QVERIFY(_a->act("click", named("LoginButton")));
        WAIT_FOR(_a->location(), s("/"));
        WAIT_FOR(_a->page(), s("korvelin::MainScreen"));
        QVERIFY2(_a->running(), "the program ended during the story");
    }
};

KORVELIN_TEST(AccountsE2eTest)
#include "accounts_e2e_test.moc"
