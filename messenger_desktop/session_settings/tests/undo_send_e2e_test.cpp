// Undo send end to end: two real programs through the real local service, driven by the test
// driver. demo sets the undo-send window to 10 s on its page; with the program's clock held, a
// recall 12 s after the sending is refused by the chat engine (the refusal notice, the message
// stays on both sides) and one 8 s after the sending recalls the message on both sides.
//
// The programs keep their sealed key in the desktop's secret service, so the case runs where one
// is (scripts/test starts gnome-keyring on a session bus of its own) and skips elsewhere.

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


} // namespace

class UndoSendE2eTest : public QObject {
    Q_OBJECT

    std::unique_ptr<DevService> _service;
    std::unique_ptr<DrivenProgram> _demo;
    std::unique_ptr<DrivenProgram> _anna;

    static QString count(DrivenProgram &p, const Json &selector) { return QString::number(p.count(selector)); }

    // demo sends it; anna, with the conversation open, sees it.
    void send(const char *text)
    {
        QVERIFY(_demo->act("focus", Json{{"name", "ChatComposerField"}}));
        QVERIFY(_demo->type(s(text)));
        QVERIFY(_demo->ok(Json{{"cmd", "key"}, {"key", "Return"}}));
        WAIT_FOR(count(*_demo, shownMessage(text)), s("1"));
        WAIT_FOR(count(*_anna, shownMessage(text)), s("1"));
    }

private slots:
    void cleanup()
    {
        if (QTest::currentTestFailed()) {
            for (const DrivenProgram *p : {_demo.get(), _anna.get()})
                if (p)
                    qWarning().noquote() << "---- program" << p->name() << "printed:\n" << p->output();
            if (_service)
                qWarning().noquote() << "---- the service printed:\n" << _service->output().right(20000);
        }
        _demo.reset();
        _anna.reset();
        _service.reset();
    }

    void theChosenWindowIsTheRecallWindow()
    {
        if (qEnvironmentVariableIsEmpty("KORVELIN_SECRET_SERVICE"))
            KORVELIN_SKIP_STORY("no Secret Service in this run (scripts/test provides one)");
        if (qEnvironmentVariableIsEmpty("KORVELIN_SHELL"))
            KORVELIN_SKIP_STORY("KORVELIN_SHELL is not set (run under CTest)");
        _service = std::make_unique<DevService>(DevService::Options{.users = {s("demo:demo1234"), s("anna:anna1234")}});
        QVERIFY2(_service->start(), qPrintable(_service->errorText()));
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        _demo = std::make_unique<DrivenProgram>(s("demo"), dir.filePath(s("demo")));
        _anna = std::make_unique<DrivenProgram>(s("anna"), dir.filePath(s("anna")));
        _demo->start(*_service, s("e2e-undo-demo"));
        _anna->start(*_service, s("e2e-undo-anna"));
        for (DrivenProgram *p : {_demo.get(), _anna.get()}) {
            QVERIFY2(p->waitForDriver(kWait), "a program's driver did not answer");
            WAIT_FOR(p->page(), s("korvelin::LoginScreen"));
        }
        QVERIFY(_anna->signIn("anna", "anna1234"));
        QVERIFY(_demo->signIn("demo", "demo1234"));
        for (DrivenProgram *p : {_demo.get(), _anna.get()})
            WAIT_FOR(p->page(), s("korvelin::MainScreen"));
        for (const char *user : {"demo", "anna"})
            QTRY_VERIFY_WITH_TIMEOUT(!_service->framesOfType(s("keys_upload"), s(user)).isEmpty(), kWait);

        // The window of 10 s, chosen on the page, held by the session.
        QVERIFY(_demo->act("go", Json{{"path", "/undo-send-settings"}}));
        WAIT_FOR(_demo->page(), s("korvelin::UndoSendSettingsScreen"));
        WAIT_FOR(_demo->property(Json{{"name", "UndoSendChip"}, {"where", {{"marked", true}}}}, "seconds"), s("30"));
        QVERIFY(_demo->act("click", Json{{"name", "UndoSendChip"}, {"where", {{"seconds", 10}}}}));
        WAIT_FOR(_demo->property(Json{{"name", "UndoSendChip"}, {"where", {{"marked", true}}}}, "seconds"), s("10"));
        shoot(*_demo, "undo-send-10s.png");
        QVERIFY(_demo->act("click", Json{{"name", "UndoSendBack"}}));
        WAIT_FOR(_demo->location(), s("/settings"));

        // A chat with anna; a first message sets the session up.
        QVERIFY(_demo->act("go", Json{{"path", "/"}}));
        WAIT_FOR(_demo->page(), s("korvelin::MainScreen"));
        QVERIFY(_demo->startChat("anna"));
        QVERIFY(_demo->type(s("hallo")));
        QVERIFY(_demo->ok(Json{{"cmd", "key"}, {"key", "Return"}}));
        WAIT_FOR(_demo->property(shownMessage("hallo"), "messageStatus"), s("delivered"));
        const Json row{{"name", "ConversationRow"}, {"where", {{"peerJid", _service->address(s("demo")).toStdString()}}}};
        WAIT_FOR(_anna->property(row, "unreadCount"), s("1"));
        QVERIFY(_anna->act("click", row));
        WAIT_FOR(count(*_anna, shownMessage("hallo")), s("1"));

        // From here the rules' clock moves only when the case moves it.
        QVERIFY(_demo->ok(Json{{"cmd", "holdClock"}, {"hold", true}}));

        // 12 s after the sending: the action offered while the window ran is refused.
        STEP(send("eins"));
        // A long press on the bubble opens its own dialog (beside it, the panel's sheet).
        QVERIFY(_demo->ok(Json{{"cmd", "longPress"}, {"name", "MessageBubbleFrame"}, {"parent", "ChatMessage"},
                               {"parentWhere", {{"messageText", "eins"}}}, {"ms", 900}}));
        const Json recallAction{{"name", "MessageAction"}, {"where", {{"text", "↩ Zurückholen"}}}};
        WAIT_FOR(count(*_demo, recallAction), s("1"));
        QVERIFY(_demo->ok(Json{{"cmd", "advanceClock"}, {"ms", 12000}}));
        QVERIFY(_demo->act("click", recallAction));
        WAIT_FOR(_demo->property(Json{{"name", "korvelinNotice"}}, "text").left(25), s("Zurückholen nicht möglich"));
        shoot(*_demo, "undo-send-refused.png");
        QCOMPARE(count(*_demo, shownMessage("eins")), s("1"));
        QCOMPARE(count(*_anna, shownMessage("eins")), s("1"));
        // Its link is gone too.
        WAIT_FOR(count(*_demo, Json{{"name", "RecallLink"}}), s("0"));

        // 8 s after the sending: the link recalls it, on both sides.
        STEP(send("zwei"));
        QVERIFY(_demo->ok(Json{{"cmd", "advanceClock"}, {"ms", 8000}}));
        WAIT_FOR(count(*_demo, Json{{"name", "RecallLink"}}), s("1"));
        QVERIFY(_demo->act("click", Json{{"name", "RecallLink"}}));
        WAIT_FOR(count(*_demo, shownMessage("zwei")), s("0"));
        WAIT_FOR(count(*_anna, shownMessage("zwei")), s("0"));
        QCOMPARE(count(*_anna, shownMessage("eins")), s("1"));
        QCOMPARE(count(*_demo, shownMessage("eins")), s("1"));
        shoot(*_demo, "undo-send-demo.png");
        shoot(*_anna, "undo-send-anna.png");
        QVERIFY(_demo->running() && _anna->running());
    }
};

KORVELIN_TEST(UndoSendE2eTest)
#include "undo_send_e2e_test.moc"
