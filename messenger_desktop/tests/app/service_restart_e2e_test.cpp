// What the local service held survives its restart on its state folder, as the demo's restart
// does it: anna changes her mood emoji and sets up parental controls, then closes her program;
// demo writes to her while she is away, a text and a picture, and closes his. The service is
// killed and started again on its state folder (and its port). anna's program, started again,
// gets each message once, shows the picture from the service's uploads, her emoji and her
// parental controls.
//
// The programs keep their sealed key in the desktop's secret service, so the case runs where one
// is (scripts/test starts gnome-keyring on a session bus of its own) and skips elsewhere.

#include "dev_service_fixture.h"
#include "driven_program.h"
#include "korvelin_test.h"

#include <QImage>
#include <QJsonArray>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using korvelin::Json;
using korvelin::test::DrivenProgram;
using korvelin::test::shownMessage;
using korvelin::testing::DevService;

namespace {

constexpr int kWait = korvelin::test::kDriveWait;
QString s(const char *text)
{
    return QString::fromUtf8(text);
}


} // namespace

class ServiceRestartE2eTest : public QObject {
    Q_OBJECT

    std::unique_ptr<DevService> _service;
    std::unique_ptr<DrivenProgram> _anna;
    std::unique_ptr<DrivenProgram> _demo;

    static QString count(DrivenProgram &p, const Json &selector) { return QString::number(p.count(selector)); }

    void startAndSignIn(std::unique_ptr<DrivenProgram> &program, const QString &folder, const char *user,
                        const char *password)
    {
        korvelin::test::startSignedIn(program, *_service, folder, s("e2e-service-restart-") + s(user), user, password);
    }
    static void open(DrivenProgram &p, const char *path, const char *page)
    {
        QVERIFY(p.act("go", Json{{"path", path}}));
        WAIT_FOR(p.page(), s(page));
    }
    static QString moodCode(DrivenProgram &p) { return p.text(Json{{"name", "MoodCodeText"}}); }
    // The mood code's form, its digits as "#".
    static QString moodCodeForm(DrivenProgram &p)
    {
        static const QRegularExpression digit(QStringLiteral("[0-9]"));
        return moodCode(p).replace(digit, QStringLiteral("#"));
    }
    static QString parentalForm(DrivenProgram &p)
    {
        return p.property(Json{{"name", "ParentalControlsScreen"}}, "form");
    }

private slots:
    void cleanup()
    {
        korvelin::test::printWhenFailed({_anna.get(), _demo.get()}, _service.get());
        _anna.reset();
        _demo.reset();
        _service.reset();
    }

    void messagesPictureAndSettingsSurviveARestartOfTheService()
    {
        if (qEnvironmentVariableIsEmpty("KORVELIN_SECRET_SERVICE"))
            KORVELIN_SKIP_STORY("no Secret Service in this run (scripts/test provides one)");
        if (qEnvironmentVariableIsEmpty("KORVELIN_SHELL"))
            KORVELIN_SKIP_STORY("KORVELIN_SHELL is not set (run under CTest)");
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        _service = std::make_unique<DevService>(
            DevService::Options{.users = {s("demo:demo1234"), s("anna:anna1234")},
                                .extraArguments = {s("--state"), dir.filePath(s("service"))}});
        QVERIFY2(_service->start(), qPrintable(_service->errorText()));
        const QString annaFolder = dir.filePath(s("anna"));

        // anna: her emoji and parental controls (PIN 2468, demo allowed), then she is gone.
        STEP(startAndSignIn(_anna, annaFolder, "anna", "anna1234"));
        QTRY_VERIFY_WITH_TIMEOUT(!_service->framesOfType(s("keys_upload"), s("anna")).isEmpty(), kWait);
        STEP(open(*_anna, "/mood-code", "korvelin::MoodCodeScreen"));
        // Her code, once the page has it from the service, with the emoji everybody starts with.
        WAIT_FOR(moodCodeForm(*_anna), s("👋-######"));
        QVERIFY(_anna->act("click", Json{{"name", "MoodEmojiButton"}}));
        WAIT_FOR(count(*_anna, Json{{"name", "MoodEmojiCell"}}), s("20"));
        QVERIFY(_anna->act("click", Json{{"name", "MoodEmojiCell"}, {"where", {{"emoji", "🦊"}}}}));
        WAIT_FOR(moodCodeForm(*_anna), s("🦊-######"));
        const QString code = moodCode(*_anna);
        STEP(open(*_anna, "/parental-controls", "korvelin::ParentalControlsScreen"));
        WAIT_FOR(parentalForm(*_anna), s("disabled"));
        QVERIFY(_anna->act("click", Json{{"name", "ParentalEnableRow"}}));
        WAIT_FOR(count(*_anna, Json{{"name", "ParentalSetupDialog"}}), s("1"));
        for (const auto &[field, text] :
             {std::pair{"ParentalSetupPinField", "2468"}, std::pair{"ParentalSetupContactField", "demo"}})
            QVERIFY(_anna->act("focus", Json{{"name", field}}) && _anna->type(s(text)));
        QVERIFY(_anna->act("click", Json{{"name", "ParentalSetupAdd"}}));
        WAIT_FOR(_anna->property(Json{{"name", "ParentalChip"}}, "entry"), s("demo"));
        QVERIFY(_anna->act("click", Json{{"name", "ParentalSetupConfirm"}}));
        WAIT_FOR(parentalForm(*_anna), s("unlocked"));
        _anna.reset();
        QTRY_VERIFY_WITH_TIMEOUT(_service->sessions(s("anna")).isEmpty(), kWait);

        // demo writes while she is away: a text, another one and a picture, kept for her.
        STEP(startAndSignIn(_demo, dir.filePath(s("demo")), "demo", "demo1234"));
        QTRY_VERIFY_WITH_TIMEOUT(!_service->framesOfType(s("keys_upload"), s("demo")).isEmpty(), kWait);
        QVERIFY(_demo->startChat("anna"));
        for (const char *text : {"eins", "zwei"}) {
            QVERIFY(_demo->act("focus", Json{{"name", "ChatComposerField"}}) && _demo->type(s(text)));
            QVERIFY(_demo->ok(Json{{"cmd", "key"}, {"key", "Return"}}));
        }
        const auto kept = [this] {
            return _service->controlGet(s("/_control/messages")).value(s("messages")).toArray().size();
        };
        QTRY_COMPARE_WITH_TIMEOUT(kept(), 2, kWait);
        QImage picture(120, 80, QImage::Format_RGB32);
        picture.fill(QColor(0x20, 0x90, 0xD0));
        const QString picturePath = dir.filePath(s("bild.png"));
        QVERIFY(picture.save(picturePath));
        QVERIFY(korvelin::test::attach(*_demo, "Bild", "ImageFileChooser", picturePath));
        QTRY_COMPARE_WITH_TIMEOUT(kept(), 3, kWait);
        _demo.reset();

        // The service goes down and comes back on its state folder.
        QVERIFY2(_service->restart(), qPrintable(_service->errorText()));

        STEP(startAndSignIn(_anna, annaFolder, "anna", "anna1234"));
        const Json demoRow{{"name", "ConversationRow"},
                           {"where", {{"peerJid", _service->address(s("demo")).toStdString()}}}};
        WAIT_FOR(count(*_anna, demoRow), s("1"));
        QVERIFY(_anna->act("click", demoRow));
        WAIT_FOR(count(*_anna, Json{{"name", "ChatMessage"}}), s("3"));
        QCOMPARE(count(*_anna, shownMessage("eins")), s("1"));
        QCOMPARE(count(*_anna, shownMessage("zwei")), s("1"));
        Json media{{"cmd", "media"}, {"name", "ChatMessage"}, {"index", 2}};
        WAIT_FOR(_anna->read(media, "kind"), s("image"));
        WAIT_FOR(_anna->read(media, "state"), s("picture"));

        STEP(open(*_anna, "/mood-code", "korvelin::MoodCodeScreen"));
        WAIT_FOR(moodCode(*_anna), code);
        STEP(open(*_anna, "/parental-controls", "korvelin::ParentalControlsScreen"));
        WAIT_FOR(parentalForm(*_anna), s("locked"));
        const Json enabled{{"name", "ParentalTile"}, {"index", 0}};
        QCOMPARE(_anna->property(enabled, "label") + QLatin1Char('=') + _anna->property(enabled, "value"),
                 s("AKTIVIERT=Ja"));
        QVERIFY2(_anna->running(), "the program ended during the story");
    }
};

KORVELIN_TEST(ServiceRestartE2eTest)
#include "service_restart_e2e_test.moc"
