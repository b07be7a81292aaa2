// The chat panel between real korvelin-shell processes through the local service: demo on two
// devices and anna. Demo's typing shows in anna's header; the second device, whose typing
// indicator is off, sends no "typing"; a draft typed on the first device waits in the second
// one's composer, and "/suche" there finds what only the first device wrote. On the way: the
// sign-in card's spacing, the vapor toggle and the help notice. Far up a long conversation,
// the jump button takes demo to the end, at the default size and at the minimum width.
//
// The programs keep their sealed key in the desktop's secret service, so the case runs where one
// is (scripts/test starts gnome-keyring on a session bus of its own) and skips elsewhere. Demo's
// saved credentials, which key his history backup and drafts, are put there for both his
// devices, as something else on the desktop would have left them; the programs only read them.

#include "dev_service_fixture.h"
#include "driven_program.h"
#include "korvelin_test.h"

#include "saved_credentials.h"
#include "util/json.h"

#include <QDeadlineTimer>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using korvelin::Json;
using korvelin::testing::DevService;
namespace json = korvelin::json;

namespace {

constexpr int kWait = korvelin::test::kDriveWait;
QString s(const char *text)
{
    return QString::fromUtf8(text);
}
using Program = korvelin::test::DrivenProgram;
using korvelin::test::SavedCredentials;
using korvelin::test::shoot;

// The service's frames of `type` from `user`, and the devices they came from.
QSet<QString> devicesSending(DevService &service, const char *type, const char *user)
{
    QSet<QString> out;
    for (const DevService::Frame &f : service.frames(s(user)))
        if (f.json().value(s("type")).toString() == s(type))
            out.insert(f.deviceId);
    return out;
}

} // namespace

class ChatPanelProgramsE2eTest : public QObject {
    Q_OBJECT

    std::unique_ptr<DevService> _service;
    std::unique_ptr<Program> _demo;
    std::unique_ptr<Program> _anna;
    std::unique_ptr<Program> _second;

private slots:
    void cleanup()
    {
        korvelin::test::printOutputsAfterFailure({_demo.get(), _anna.get(), _second.get()}, _service.get());
        _demo.reset();
        _anna.reset();
        _second.reset();
        _service.reset();
    }

    // Demo reads back far up a long conversation with anna; she writes once more: the jump button
    // counts one unread message, and a click on it takes him to the end, where her message is,
    // and goes. Again from farther up, at the program's minimum width.
    void theJumpButtonTakesTheReaderToTheEnd()
    {
        if (qEnvironmentVariableIsEmpty("KORVELIN_SECRET_SERVICE"))
            KORVELIN_SKIP_STORY("no Secret Service in this run (scripts/test provides one)");
        if (qEnvironmentVariableIsEmpty("KORVELIN_SHELL"))
            KORVELIN_SKIP_STORY("KORVELIN_SHELL is not set (run under CTest)");
        _service = std::make_unique<DevService>(DevService::Options{.users = {s("demo:demo1234"), s("anna:anna1234")}});
        QVERIFY2(_service->start(), qPrintable(_service->errorText()));
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        _demo = std::make_unique<Program>(s("demo"), dir.filePath(s("a")));
        _anna = std::make_unique<Program>(s("anna"), dir.filePath(s("b")));
        _demo->start(*_service, s("e2e-jump-a"));
        _anna->start(*_service, s("e2e-jump-b"));
        QVERIFY2(_demo->waitForDriver(kWait), "demo's driver did not answer");
        QVERIFY2(_anna->waitForDriver(kWait), "anna's driver did not answer");
        for (Program *p : {_demo.get(), _anna.get()})
            WAIT_FOR(p->page(), s("korvelin::LoginScreen"));
        QVERIFY(_anna->signIn("anna", "anna1234"));
        QVERIFY(_demo->signIn("demo", "demo1234"));
        for (Program *p : {_demo.get(), _anna.get()})
            WAIT_FOR(p->page(), s("korvelin::MainScreen"));
        for (const char *user : {"demo", "anna"})
            QTRY_VERIFY_WITH_TIMEOUT(!_service->framesOfType(s("keys_upload"), s(user)).isEmpty(), kWait);

        // Anna writes more than three screens of messages; demo reads them at the end.
        const auto message = [](const QString &text) {
            return Json{{"name", "ChatMessage"}, {"where", {{"messageText", text.toStdString()}}}};
        };
        const auto line = [](int i) -> QString { return s("zeile ") + QString::number(i); };
        QVERIFY(_anna->startChat("demo"));
        const int lines = 36;
        for (int i = 1; i <= lines; ++i) {
            QVERIFY(_anna->type(line(i)));
            QVERIFY(_anna->ok(Json{{"cmd", "key"}, {"key", "Return"}}));
        }
        const Json annaRow{{"name", "ConversationRow"},
                           {"where", {{"peerJid", _service->address(s("anna")).toStdString()}}}};
        WAIT_FOR(QString::number(_demo->count(annaRow)), s("1"));
        QVERIFY(_demo->act("click", annaRow));
        WAIT_FOR(QString::number(_demo->count(message(line(lines)))), s("1"));
        const Json scroll{{"name", "ChatTimelineScrollBar"}};
        const auto atEnd = [&] {
            return _demo->property(scroll, "value") == _demo->property(scroll, "maximum") ? s("end") : s("away");
        };
        WAIT_FOR(atEnd(), s("end"));
        const Json button{{"name", "ChatJumpToEnd"}};

        for (const int width : {0, 800}) {
            if (width > 0)
                QVERIFY(_demo->ok(Json{{"cmd", "window"}, {"action", "resize"}, {"width", width}, {"height", 600}}));
            // Far up, as the wheel takes him; the button comes without a count.
            QVERIFY(_demo->ok(Json{{"cmd", "setProperty"}, {"name", "ChatTimelineScrollBar"}, {"property", "value"},
                                   {"value", 0}}));
            WAIT_FOR(QString::number(_demo->count(button)), s("1"));
            WAIT_FOR(_demo->property(button, "accessibleName"), s("Zum Ende springen"));
            // Anna writes once more: one unread message, and demo stays where he reads.
            const QString more = s("noch eine, ") + QString::number(width);
            QVERIFY(_anna->type(more));
            QVERIFY(_anna->ok(Json{{"cmd", "key"}, {"key", "Return"}}));
            WAIT_FOR(_demo->property(button, "accessibleName"), s("Zum Ende springen, 1 ungelesen"));
            QCOMPARE(_demo->property(scroll, "value"), s("0"));
            shoot(*_demo, width > 0 ? "panel-jump-button-800.png" : "panel-jump-button.png");

            // One click: the whole way to the end, her message on screen, the button gone.
            const Json clicked = _demo->call(Json{{"cmd", "click"}, {"name", "ChatJumpToEnd"}});
            QVERIFY2(clicked.value("ok", false), json::compact(clicked).c_str());
            QCOMPARE(QString::fromStdString(clicked.value("target", std::string())), s("korvelin::ui::ScrollToBottomButton"));
            WAIT_FOR(atEnd(), s("end"));
            WAIT_FOR(QString::number(_demo->count(button)), s("0"));
            const Json shown = _demo->call(Json{{"cmd", "geometry"}, {"name", "ChatMessage"},
                                                {"where", {{"messageText", more.toStdString()}}}});
            QCOMPARE(shown.value("shown", false), true);
            shoot(*_demo, width > 0 ? "panel-jump-end-800.png" : "panel-jump-end.png");
        }
    }

    void typingDraftsAndSearchBetweenPrograms()
    {
        if (qEnvironmentVariableIsEmpty("KORVELIN_SECRET_SERVICE"))
            KORVELIN_SKIP_STORY("no Secret Service in this run (scripts/test provides one)");
        if (qEnvironmentVariableIsEmpty("KORVELIN_SHELL"))
            KORVELIN_SKIP_STORY("KORVELIN_SHELL is not set (run under CTest)");
        _service = std::make_unique<DevService>(
            DevService::Options{.users = {s("demo:demo1234"), s("anna:anna1234"), s("ben:ben12345")}});
        QVERIFY2(_service->start(), qPrintable(_service->errorText()));
        const SavedCredentials first("e2e-panel-a", "demo", "demo1234");
        const SavedCredentials second("e2e-panel-c", "demo", "demo1234");

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        _demo = std::make_unique<Program>(s("demo, first device"), dir.filePath(s("a")));
        _anna = std::make_unique<Program>(s("anna"), dir.filePath(s("b")));
        _demo->start(*_service, s("e2e-panel-a"));
        _anna->start(*_service, s("e2e-panel-b"));
        QVERIFY2(_demo->waitForDriver(kWait), "demo's driver did not answer");
        QVERIFY2(_anna->waitForDriver(kWait), "anna's driver did not answer");

        // The sign-in card with its error line: the fields, the error and the button apart.
        WAIT_FOR(_demo->page(), s("korvelin::LoginScreen"));
        QVERIFY(_demo->act("click", Json{{"name", "LoginButton"}}));
        WAIT_FOR(_demo->text(Json{{"name", "LoginError"}}),
                 s("! Benutzername und Passwort sind erforderlich"));
        shoot(*_demo, "panel-sign-in-error.png");
        const auto top = [&](const char *name) {
            return _demo->call(Json{{"cmd", "geometry"}, {"name", name}}).value("y", 0);
        };
        const auto bottom = [&](const char *name) {
            const Json g = _demo->call(Json{{"cmd", "geometry"}, {"name", name}});
            return g.value("y", 0) + g.value("height", 0);
        };
        QVERIFY(top("LoginError") >= bottom("LoginPassword") + 16);
        QVERIFY(top("LoginButton") >= bottom("LoginError") + 24);

        QVERIFY(_anna->signIn("anna", "anna1234"));
        QVERIFY(_demo->signIn("demo", "demo1234"));
        for (Program *p : {_demo.get(), _anna.get()})
            WAIT_FOR(p->page(), s("korvelin::MainScreen"));
        for (const char *user : {"demo", "anna"})
            QTRY_VERIFY_WITH_TIMEOUT(!_service->framesOfType(s("keys_upload"), s(user)).isEmpty(), kWait);

        // Demo writes to anna.
        QVERIFY(_demo->startChat("anna"));
        QVERIFY(_demo->type(s("die wohnung ist frei")));
        QVERIFY(_demo->ok(Json{{"cmd", "key"}, {"key", "Return"}}));
        const Json own{{"name", "ChatMessage"}, {"where", {{"messageText", "die wohnung ist frei"}}}};
        WAIT_FOR(QString::number(_demo->count(own)), s("1"));

        // The vapor toggle, off and on, and the help over the chat panel.
        shoot(*_demo, "panel-vapor-off.png");
        QVERIFY(_demo->act("click", Json{{"name", "ChatComposerVapor"}}));
        shoot(*_demo, "panel-vapor-on.png");
        QVERIFY(_demo->act("click", Json{{"name", "ChatComposerVapor"}}));
        QVERIFY(_demo->act("focus", Json{{"name", "ChatComposerField"}}));
        QVERIFY(_demo->type(s("/hilfe")));
        QVERIFY(_demo->ok(Json{{"cmd", "key"}, {"key", "Return"}}));
        shoot(*_demo, "panel-help.png");

        // Anna opens the conversation; demo types, and her header says so.
        const Json demoRow{{"name", "ConversationRow"},
                           {"where", {{"peerJid", _service->address(s("demo")).toStdString()}}}};
        WAIT_FOR(QString::number(_anna->count(demoRow)), s("1"));
        QVERIFY(_anna->act("click", demoRow));
        WAIT_FOR(QString::number(_anna->count(own)), s("1"));
        QVERIFY(_demo->act("focus", Json{{"name", "ChatComposerField"}}));
        QVERIFY(_demo->type(s("Bis morgen")));
        WAIT_FOR(_anna->text(Json{{"name", "ChatPeerStatus"}}), s("tippt..."));
        shoot(*_anna, "panel-typing.png");
        const QSet<QString> typingDevices = devicesSending(*_service, "typing", "demo");
        QCOMPARE(typingDevices.size(), 1);
        const QString firstDevice = *typingDevices.begin();
        // Two seconds after the last key the text is demo's draft, sent on to his other devices.
        QTRY_VERIFY_WITH_TIMEOUT(!_service->framesOfType(s("draft_put"), s("demo")).isEmpty(), kWait);

        // Demo's second device, whose typing indicator is off; the conversation with anna is in
        // its list.
        const QString secondFolder = dir.filePath(s("c"));
        _second = std::make_unique<Program>(s("demo, second device"), secondFolder);
        _second->start(*_service, s("e2e-panel-c"));
        QVERIFY2(_second->waitForDriver(kWait), "the second device's driver did not answer");
        WAIT_FOR(_second->page(), s("korvelin::LoginScreen"));
        QVERIFY(_second->signIn("demo", "demo1234"));
        WAIT_FOR(_second->page(), s("korvelin::MainScreen"));
        const Json annaRow{{"name", "ConversationRow"},
                           {"where", {{"peerJid", _service->address(s("anna")).toStdString()}}}};
        WAIT_FOR(QString::number(_second->count(annaRow)), s("1"));
        QVERIFY(_second->act("go", Json{{"path", "/settings"}}));
        WAIT_FOR(_second->page(), s("korvelin::SettingsScreen"));
        const Json typingSwitch{{"name", "SettingsTypingSwitch"}};
        WAIT_FOR(_second->property(typingSwitch, "on"), s("true"));
        QVERIFY(_second->act("click", typingSwitch));
        WAIT_FOR(_second->property(typingSwitch, "on"), s("false"));
        QVERIFY(_second->act("go", Json{{"path", "/"}}));
        WAIT_FOR(_second->page(), s("korvelin::MainScreen"));

        // The draft waits in the composer there. A conversation takes its draft when it opens:
        // until the drafts have reached this device, it opens another one and comes back.
        const Json composer{{"name", "ChatComposerField"}};
        const Json header{{"name", "ChatPeerName"}};
        const QDeadlineTimer draftDeadline(kWait);
        for (;;) {
            QVERIFY(_second->act("click", annaRow));
            WAIT_FOR(_second->text(header), s("anna"));
            const QDeadlineTimer round(1500);
            while (_second->text(composer) != s("Bis morgen") && !round.hasExpired())
                QTest::qWait(50);
            if (_second->text(composer) == s("Bis morgen"))
                break;
            QVERIFY2(!draftDeadline.hasExpired(), "the draft did not reach the second device");
            QVERIFY(_second->startChat("ben"));
            WAIT_FOR(_second->text(header), s("ben"));
        }

        // Typing and sending there: the message arrives; no "typing" ever comes from that device.
        QVERIFY(_second->act("focus", composer));
        QVERIFY(_second->ok(Json{{"cmd", "key"}, {"key", "Ctrl+A"}}));
        QVERIFY(_second->ok(Json{{"cmd", "key"}, {"key", "Backspace"}}));
        QVERIFY(_second->type(s("ohne Tippen")));
        QVERIFY(_second->ok(Json{{"cmd", "key"}, {"key", "Return"}}));
        WAIT_FOR(QString::number(_anna->count(
                     Json{{"name", "ChatMessage"}, {"where", {{"messageText", "ohne Tippen"}}}})),
                 s("1"));
        QVERIFY(devicesSending(*_service, "encrypted_message", "demo").size() == 2);

        // The first device sends its draft after the second one has written to anna from a session
        // of its own: anna reads both. The message is in the backup, not on the second device.
        const qsizetype uploads = _service->framesOfType(s("history_backup_upload"), s("demo")).size();
        QVERIFY(_demo->act("focus", composer));
        QVERIFY(_demo->ok(Json{{"cmd", "key"}, {"key", "Return"}}));
        const Json sentDraft{{"name", "ChatMessage"}, {"where", {{"messageText", "Bis morgen"}}}};
        WAIT_FOR(QString::number(_anna->count(sentDraft)), s("1"));
        QTRY_VERIFY_WITH_TIMEOUT(
            _service->framesOfType(s("history_backup_upload"), s("demo")).size() > uploads, kWait);
        QCOMPARE(_second->count(sentDraft), 0);

        // "/suche" on the second device finds it, marked as held only elsewhere.
        QVERIFY(_second->act("focus", composer));
        QVERIFY(_second->type(s("/suche MORGEN bis")));
        QVERIFY(_second->ok(Json{{"cmd", "key"}, {"key", "Return"}}));
        WAIT_FOR(QString::number(_second->count(Json{{"name", "SearchResultDialog"}})), s("1"));
        WAIT_FOR(_second->property(Json{{"name", "SearchHitText"}}, "accessibleName"), s("Bis morgen"));
        QCOMPARE(_second->count(Json{{"name", "SearchHit"}}), 1);
        QCOMPARE(_second->count(Json{{"name", "SearchHitOtherDevice"}}), 1);
        shoot(*_second, "panel-search-other-device.png", Json{{"name", "SearchResultDialog"}});
        QVERIFY(_second->act("click", Json{{"name", "SearchResultClose"}}));
        WAIT_FOR(QString::number(_second->count(Json{{"name", "SearchResultDialog"}})), s("0"));
        QCOMPARE(devicesSending(*_service, "typing", "demo"), QSet<QString>{firstDevice});

        QVERIFY2(_demo->running() && _anna->running() && _second->running(),
                 "a program ended during the story");
    }
};

KORVELIN_TEST(ChatPanelProgramsE2eTest)
#include "chat_panel_programs_e2e_test.moc"
