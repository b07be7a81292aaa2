// Account verification end to end: the real program, driven through its own widgets by the test
// driver, against the real local service over TLS. demo asks for verification on the settings
// page and sees "Anfrage ausstehend"; an administrator's question set through the service's
// control interface shows with its text the next time the page is shown; a role set there turns
// the block into "Status: Geprüft".
//
// The program keeps its sealed key in the desktop's secret service, so the case runs where one
// is (scripts/test starts gnome-keyring on a session bus of its own) and skips elsewhere.

#include "dev_service_fixture.h"
#include "driven_program.h"
#include "korvelin_test.h"

#include <QJsonObject>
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

const Json kBlock{{"name", "VerificationBlock"}};
const Json kRow{{"name", "VerificationRow"}};

} // namespace

class VerificationE2eTest : public QObject {
    Q_OBJECT

    std::unique_ptr<DevService> _service;
    std::unique_ptr<DrivenProgram> _program;
    QTemporaryDir _dir;

    // The settings page shown anew, once it has asked the service for the status.
    void showSettings()
    {
        const auto statusLoads = [this] {
            int n = 0;
            for (const auto &path :
                 _service->controlGet(s("/_control/http/requests")).value(s("paths")).toArray())
                n += path.toString() == s("/api/verification/status") ? 1 : 0;
            return n;
        };
        const int before = statusLoads();
        QVERIFY(_program->act("go", Json{{"path", "/"}}));
        WAIT_FOR(_program->page(), s("korvelin::MainScreen"));
        QVERIFY(_program->act("go", Json{{"path", "/settings"}}));
        WAIT_FOR(_program->page(), s("korvelin::SettingsScreen"));
        QTRY_VERIFY_WITH_TIMEOUT(statusLoads() > before, kWait);
    }

private slots:
    void cleanup()
    {
        korvelin::test::printWhenFailed({_program.get()}, _service.get());
        _program.reset();
        _service.reset();
    }

    void requestInquiryAndRole()
    {
        if (qEnvironmentVariableIsEmpty("KORVELIN_SECRET_SERVICE"))
            KORVELIN_SKIP_STORY("no Secret Service in this run (scripts/test provides one)");
        if (qEnvironmentVariableIsEmpty("KORVELIN_SHELL"))
            KORVELIN_SKIP_STORY("KORVELIN_SHELL is not set (run under CTest)");
        _service = std::make_unique<DevService>(DevService::Options{.users = {s("demo:demo1234")}});
        QVERIFY2(_service->start(), qPrintable(_service->errorText()));
        _program = std::make_unique<DrivenProgram>(s("verification (demo)"), _dir.filePath(s("demo")));
        _program->start(*_service, s("e2e-verification"));
        QVERIFY2(_program->waitForDriver(kWait), "the program's driver did not answer");
        WAIT_FOR(_program->page(), s("korvelin::LoginScreen"));
        QVERIFY(_program->signIn("demo", "demo1234"));
        WAIT_FOR(_program->page(), s("korvelin::MainScreen"));

        showSettings();
        WAIT_FOR(_program->property(kBlock, "state"), s("none"));
        WAIT_FOR(_program->text(kRow), s("Verifizierung beantragen"));

        // The request through the dialog, as a person makes it.
        QVERIFY(_program->act("click", Json{{"name", "VerificationRequestButton"}}));
        WAIT_FOR(QString::number(_program->count(Json{{"name", "VerificationDialog"}})), s("1"));
        WAIT_FOR(_program->read(Json{{"cmd", "focused"}}, "objectName"), s("VerificationReason"));
        QVERIFY(_program->type(s("Ich bin die echte Demo")));
        shoot(*_program, "verification-dialog.png", Json{{"name", "VerificationDialog"}});
        QVERIFY(_program->act("click", Json{{"name", "VerificationSend"}}));
        WAIT_FOR(_program->property(kBlock, "state"), s("pending"));
        WAIT_FOR(_program->text(kRow), s("Anfrage ausstehend"));
        WAIT_FOR(QString::number(_program->count(Json{{"name", "VerificationDialog"}})), s("0"));
        shoot(*_program, "verification-pending.png");

        // The administrator asks back; the page shows the question the next time it is shown.
        QVERIFY(!_service
                     ->controlPost(s("/_control/verification"), {{s("user"), s("demo")},
                                                                 {s("status"), s("inquiry")},
                                                                 {s("message"), s("Welcher Verein?")}})
                     .isEmpty());
        showSettings();
        WAIT_FOR(_program->property(kBlock, "state"), s("inquiry"));
        WAIT_FOR(_program->text(kRow), s("Rückfrage vom Admin"));
        WAIT_FOR(_program->text(Json{{"name", "VerificationInquiryMessage"}}), s("Welcher Verein?"));
        QCOMPARE(_program->count(Json{{"name", "VerificationRetryRow"}}), 1);
        shoot(*_program, "verification-inquiry.png");

        // Verified with a role.
        QVERIFY(!_service
                     ->controlPost(s("/_control/verification"),
                                   {{s("user"), s("demo")}, {s("role"), s("premium")}})
                     .isEmpty());
        showSettings();
        WAIT_FOR(_program->property(kBlock, "state"), s("verified"));
        WAIT_FOR(_program->text(kRow), s("Status: Geprüft"));
        QVERIFY2(_program->running(), "the program ended during the story");
    }
};

KORVELIN_TEST(VerificationE2eTest)
#include "verification_e2e_test.moc"
