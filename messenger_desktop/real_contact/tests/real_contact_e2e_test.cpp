// Real-life contacts end to end: two real programs, each driven through its own widgets by the
// test driver, against the real local service over TLS. demo's pairing page shows a code whose
// QR code, read from a picture of the window, gives exactly the code shown as text; anna types it
// in, and both lists show the other with the camera sign. A shake tapped on both within the
// service's window pairs them, one alone finds no match. demo finds anna by her mood code and
// "Chat" opens her conversation; demo's changed emoji is still there after a restart; the QR
// share page's code reads as demo's user name.
//
// The programs keep their sealed key in the desktop's secret service, so the case runs where one
// is (scripts/test starts gnome-keyring on a session bus of its own) and skips elsewhere.

#include "dev_service_fixture.h"
#include "driven_program.h"
#include "korvelin_test.h"
#include "zbar_read.h"

#include <QRegularExpression>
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

Json tab(const char *label)
{
    return Json{{"name", "RealContactTab"}, {"where", {{"label", label}}}};
}

// The first tile's user name and sign in the list tab, e.g. "anna 📷".
QString firstContact(DrivenProgram &p)
{
    const Json tile{{"name", "RealContactTile"}};
    return p.property(tile, "username") + QLatin1Char(' ') + p.property(tile, "sign");
}

// Waits until a read matches the pattern, and gives what it read.
QString waitForMatch(const std::function<QString()> &read, const QRegularExpression &pattern)
{
    const QDeadlineTimer deadline(kWait);
    QString last;
    while (!deadline.hasExpired()) {
        last = read();
        if (pattern.match(last).hasMatch())
            return last;
        QTest::qWait(50);
    }
    return last;
}

} // namespace

class RealContactE2eTest : public QObject {
    Q_OBJECT

    std::unique_ptr<DevService> _service;
    std::unique_ptr<DrivenProgram> _demo;
    std::unique_ptr<DrivenProgram> _anna;
    QTemporaryDir _dir;

    void start(std::unique_ptr<DrivenProgram> &program, const char *user, const char *password)
    {
        program = std::make_unique<DrivenProgram>(s(user), _dir.filePath(s(user)));
        program->start(*_service, s("e2e-real-contact-") + s(user));
        QVERIFY2(program->waitForDriver(kWait), "the program's driver did not answer");
        WAIT_FOR(program->page(), s("korvelin::LoginScreen"));
        QVERIFY(program->signIn(user, password));
        WAIT_FOR(program->page(), s("korvelin::MainScreen"));
    }
    void open(DrivenProgram &p, const char *path, const char *page)
    {
        QVERIFY(p.act("go", Json{{"path", path}}));
        WAIT_FOR(p.page(), s(page));
    }
    // What zbarimg reads in a picture of the program's window.
    QString readWindow(DrivenProgram &p, const char *file)
    {
        const QString path = _dir.filePath(s(file));
        if (!p.ok(Json{{"cmd", "grab"}, {"path", path.toStdString()}}))
            return s("<no picture>");
        return korvelin::test::zbarRead(path);
    }

private slots:
    void cleanup()
    {
        korvelin::test::printWhenFailed({_demo.get(), _anna.get()}, _service.get());
        _demo.reset();
        _anna.reset();
        _service.reset();
    }

    void pairShakeFindAndShare()
    {
        if (qEnvironmentVariableIsEmpty("KORVELIN_SECRET_SERVICE"))
            KORVELIN_SKIP_STORY("no Secret Service in this run (scripts/test provides one)");
        if (qEnvironmentVariableIsEmpty("KORVELIN_SHELL"))
            KORVELIN_SKIP_STORY("KORVELIN_SHELL is not set (run under CTest)");
        QVERIFY(_dir.isValid());
        _service = std::make_unique<DevService>(
            DevService::Options{.users = {s("demo:demo1234"), s("anna:anna1234")}});
        QVERIFY2(_service->start(), qPrintable(_service->errorText()));
        STEP(start(_demo, "demo", "demo1234"));
        STEP(start(_anna, "anna", "anna1234"));

        // demo shows a code: its QR code reads as exactly the code shown as text.
        STEP(open(*_demo, "/real-contact", "korvelin::RealContactScreen"));
        const QString code = waitForMatch(
            [&] {
                return _demo->read(Json{{"cmd", "text"}, {"name", "PairingCodeText"}}, "text");
            },
            QRegularExpression(s("^[A-Z0-9]{6}$")));
        QVERIFY2(QRegularExpression(s("^[A-Z0-9]{6}$")).match(code).hasMatch(), qPrintable(code));
        QCOMPARE(_demo->property(Json{{"name", "PairingQr"}}, "text"), code);
        QCOMPARE(readWindow(*_demo, "pairing.png"), code);
        shoot(*_demo, "real-contact-code.png");

        // anna types it in small letters; the field makes capitals of them, and the pairing stands.
        STEP(open(*_anna, "/real-contact", "korvelin::RealContactScreen"));
        QVERIFY(_anna->act("focus", Json{{"name", "PairingCodeField"}}));
        QVERIFY(_anna->type(code.toLower()));
        WAIT_FOR(_anna->read(Json{{"cmd", "text"}, {"name", "PairingCodeField"}}, "text"), code);
        QVERIFY(_anna->act("click", Json{{"name", "PairingSubmit"}}));
        WAIT_FOR(_anna->read(Json{{"cmd", "text"}, {"name", "PairingCodeField"}}, "text"), QString());
        QCOMPARE(QString::number(_anna->count(Json{{"name", "PairingError"}})), s("0"));
        QVERIFY(_anna->act("click", tab("Meine Kontakte")));
        WAIT_FOR(firstContact(*_anna), s("demo 📷"));
        shoot(*_anna, "real-contact-list-anna.png");
        // demo's list, loaded when the page opens again.
        STEP(open(*_demo, "/", "korvelin::MainScreen"));
        STEP(open(*_demo, "/real-contact", "korvelin::RealContactScreen"));
        QVERIFY(_demo->act("click", tab("Meine Kontakte")));
        WAIT_FOR(firstContact(*_demo), s("anna 📷"));
        WAIT_FOR(_demo->read(Json{{"cmd", "text"}, {"name", "ContactsCount"}}, "text"),
                 s("1 reale Kontakte"));
        shoot(*_demo, "real-contact-list-demo.png");

        // Both tap within the service's window (the countdown shortened): a match on both sides.
        QVERIFY(_service->controlPost(s("/_control/http/shake-window"), {{s("ms"), 2500}})
                    .value(s("ok"))
                    .toBool());
        for (DrivenProgram *p : {_demo.get(), _anna.get()}) {
            QVERIFY(p->ok(Json{{"cmd", "setProperty"},
                               {"name", "RealContactScreen"},
                               {"property", "countdownStepMs"},
                               {"value", 20}}));
            QVERIFY(p->act("click", tab("Schütteln")));
            WAIT_FOR(QString::number(p->count(Json{{"name", "ShakeTile"}})), s("1"));
        }
        shoot(*_demo, "real-contact-shake.png");
        QVERIFY(_demo->act("click", Json{{"name", "ShakeTile"}}));
        QVERIFY(_anna->act("click", Json{{"name", "ShakeTile"}}));
        WAIT_FOR(_demo->property(Json{{"name", "ShakeResult"}}, "text"), s("Kontakt mit anna bestätigt!"));
        WAIT_FOR(_anna->property(Json{{"name", "ShakeResult"}}, "text"), s("Kontakt mit demo bestätigt!"));
        shoot(*_demo, "real-contact-shake-matched.png");
        // demo alone: no partner within the window.
        QVERIFY(_demo->act("click", Json{{"name", "ShakeAgain"}}));
        WAIT_FOR(_demo->property(Json{{"name", "ShakeResult"}}, "text"),
                 s("Kein Match gefunden. Bitte versucht es gleichzeitig."));
        QCOMPARE(_demo->property(Json{{"name", "ShakeResult"}}, "matched"), s("false"));
        shoot(*_demo, "real-contact-shake-alone.png");

        // anna's mood code, pasted in full on demo's mood-code page, finds her; "Chat" opens her
        // conversation in the main window.
        STEP(open(*_anna, "/mood-code", "korvelin::MoodCodeScreen"));
        const QString annaCode = waitForMatch(
            [&] {
                return _anna->read(Json{{"cmd", "text"}, {"name", "MoodCodeText"}}, "text");
            },
            QRegularExpression(s("^👋-[0-9]{6}$")));
        QVERIFY2(annaCode.startsWith(s("👋-")), qPrintable(annaCode));
        STEP(open(*_demo, "/mood-code", "korvelin::MoodCodeScreen"));
        QVERIFY(_demo->act("focus", Json{{"name", "MoodSearchField"}}));
        QVERIFY(_demo->type(annaCode));
        QVERIFY(_demo->act("click", Json{{"name", "MoodSearchButton"}}));
        WAIT_FOR(_demo->read(Json{{"cmd", "text"}, {"name", "MoodResultName"}}, "text"), s("anna"));
        WAIT_FOR(_demo->read(Json{{"cmd", "text"}, {"name", "MoodResultCode"}}, "text"), annaCode);
        shoot(*_demo, "mood-code-found.png");
        QVERIFY(_demo->act("click", Json{{"name", "MoodResultChat"}}));
        WAIT_FOR(_demo->location(), s("/"));
        WAIT_FOR(_demo->read(Json{{"cmd", "text"}, {"name", "ChatPeerName"}}, "text"), s("anna"));
        shoot(*_demo, "mood-code-chat.png");

        // demo changes the emoji; the code and its QR code show it, and so does a new start.
        STEP(open(*_demo, "/mood-code", "korvelin::MoodCodeScreen"));
        const QString demoCode = waitForMatch(
            [&] {
                return _demo->read(Json{{"cmd", "text"}, {"name", "MoodCodeText"}}, "text");
            },
            QRegularExpression(s("^👋-[0-9]{6}$")));
        const QString changed = s("🦊-") + demoCode.section(QLatin1Char('-'), 1);
        QVERIFY(_demo->act("click", Json{{"name", "MoodEmojiButton"}}));
        WAIT_FOR(QString::number(_demo->count(Json{{"name", "MoodEmojiCell"}})), s("20"));
        shoot(*_demo, "mood-code-picker.png", Json{{"name", "MoodEmojiPicker"}});
        QVERIFY(_demo->act("click", Json{{"name", "MoodEmojiCell"}, {"where", {{"emoji", "🦊"}}}}));
        WAIT_FOR(_demo->read(Json{{"cmd", "text"}, {"name", "MoodCodeText"}}, "text"), changed);
        WAIT_FOR(QString::number(_demo->count(Json{{"name", "MoodEmojiPicker"}})), s("0"));
        QCOMPARE(readWindow(*_demo, "mood.png"), changed);
        shoot(*_demo, "mood-code.png");
        // Reached by a replacing go, the back arrow leads to the settings.
        QVERIFY(_demo->act("click", Json{{"name", "MoodCodeBack"}}));
        WAIT_FOR(_demo->location(), s("/settings"));

        _demo.reset();
        STEP(start(_demo, "demo", "demo1234"));
        STEP(open(*_demo, "/mood-code", "korvelin::MoodCodeScreen"));
        WAIT_FOR(_demo->read(Json{{"cmd", "text"}, {"name", "MoodCodeText"}}, "text"), changed);

        // The QR share page: its code reads as demo's name, and "Teilen" hands the text on.
        STEP(open(*_demo, "/qr-share", "korvelin::QrShareScreen"));
        QCOMPARE(_demo->read(Json{{"cmd", "text"}, {"name", "QrShareName"}}, "text"), s("demo"));
        QCOMPARE(readWindow(*_demo, "share.png"), s("demo"));
        shoot(*_demo, "qr-share.png");
        QVERIFY(_demo->act("click", Json{{"name", "QrShareButton"}}));
        WAIT_FOR(_demo->property(Json{{"name", "korvelinNotice"}}, "accessibleName"),
                 s("In die Zwischenablage kopiert: My username: demo"));
        QVERIFY2(_demo->running() && _anna->running(), "a program ended during the story");
    }
};

KORVELIN_TEST(RealContactE2eTest)
#include "real_contact_e2e_test.moc"
