// The message actions end to end: three real programs (demo, anna, ben) through the real local
// service, driven by the test driver. demo copies and forwards a message to ben from the context
// menu, opens the action sheet, recalls one message a second past the window (refused, the peer
// keeps it) and one inside it (gone on both sides), ends a selection with Escape, deletes two
// selected messages after the question, reports anna four times (the service takes three) from the profile dialog, which
// shows anna's level, and after a restart the deleted messages are still gone.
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


// The bubble of a message, not the free part of its row.
Json bubbleOf(const char *text)
{
    return Json{
        {"name", "MessageBubbleFrame"}, {"parent", "ChatMessage"}, {"parentWhere", {{"messageText", text}}}};
}

} // namespace

class MessageActionsE2eTest : public QObject {
    Q_OBJECT

    std::unique_ptr<DevService> _service;
    std::unique_ptr<DrivenProgram> _demo;
    std::unique_ptr<DrivenProgram> _anna;
    std::unique_ptr<DrivenProgram> _ben;

    static QString count(DrivenProgram &p, const Json &selector)
    {
        return QString::number(p.count(selector));
    }
    static QString notice(DrivenProgram &p) { return p.property(Json{{"name", "korvelinNotice"}}, "text"); }

    void startAndSignIn(std::unique_ptr<DrivenProgram> &program, const QString &folder, const char *user,
                        const char *password)
    {
        program = std::make_unique<DrivenProgram>(s(user), folder);
        program->start(*_service, s("e2e-actions-") + s(user));
        QVERIFY2(program->waitForDriver(kWait), "a program's driver did not answer");
        WAIT_FOR(program->page(), s("korvelin::LoginScreen"));
        QVERIFY(program->signIn(user, password));
        WAIT_FOR(program->page(), s("korvelin::MainScreen"));
    }

    // demo sends it; `peer` (with the conversation open) sees it.
    void send(const char *text, DrivenProgram &peer)
    {
        QVERIFY(_demo->act("focus", Json{{"name", "ChatComposerField"}}));
        QVERIFY(_demo->type(s(text)));
        QVERIFY(_demo->ok(Json{{"cmd", "key"}, {"key", "Return"}}));
        WAIT_FOR(count(peer, shownMessage(text)), s("1"));
    }

    // A right click on a message's row, then an entry of the menu it opens.
    void fromMenu(const char *text, const char *entry, const char *shot = nullptr)
    {
        Json row = shownMessage(text);
        row["button"] = "right";
        QVERIFY(_demo->act("click", row));
        const Json item{{"name", "MessageMenuEntry"}, {"where", {{"text", entry}}}};
        WAIT_FOR(count(*_demo, item), s("1"));
        if (shot)
            shoot(*_demo, shot, Json{{"name", "ChatMessageMenu"}});
        QVERIFY(_demo->act("click", item));
        WAIT_FOR(count(*_demo, Json{{"name", "ChatMessageMenu"}}), s("0"));
    }

private slots:
    void cleanup()
    {
        korvelin::test::printWhenFailed({_demo.get(), _anna.get(), _ben.get()}, _service.get());
        _demo.reset();
        _anna.reset();
        _ben.reset();
        _service.reset();
    }

    void messageActionsAcrossThreePrograms()
    {
        if (qEnvironmentVariableIsEmpty("KORVELIN_SECRET_SERVICE"))
            KORVELIN_SKIP_STORY("no Secret Service in this run (scripts/test provides one)");
        if (qEnvironmentVariableIsEmpty("KORVELIN_SHELL"))
            KORVELIN_SKIP_STORY("KORVELIN_SHELL is not set (run under CTest)");
        _service = std::make_unique<DevService>(
            DevService::Options{.users = {s("demo:demo1234"), s("anna:anna1234"), s("ben:ben1234")}});
        QVERIFY2(_service->start(), qPrintable(_service->errorText()));
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        STEP(startAndSignIn(_anna, dir.filePath(s("anna")), "anna", "anna1234"));
        STEP(startAndSignIn(_ben, dir.filePath(s("ben")), "ben", "ben1234"));
        STEP(startAndSignIn(_demo, dir.filePath(s("demo")), "demo", "demo1234"));
        for (const char *user : {"demo", "anna", "ben"})
            QTRY_VERIFY_WITH_TIMEOUT(!_service->framesOfType(s("keys_upload"), s(user)).isEmpty(), kWait);
        const Json demoRow{{"name", "ConversationRow"},
                           {"where", {{"peerJid", _service->address(s("demo")).toStdString()}}}};
        const Json annaRow{{"name", "ConversationRow"},
                           {"where", {{"peerJid", _service->address(s("anna")).toStdString()}}}};

        // A chat with ben, then one with anna; each peer opens its chat with demo.
        QVERIFY(_demo->startChat("ben"));
        QVERIFY(_demo->type(s("servus")));
        QVERIFY(_demo->ok(Json{{"cmd", "key"}, {"key", "Return"}}));
        WAIT_FOR(_demo->property(shownMessage("servus"), "messageStatus"), s("delivered"));
        WAIT_FOR(count(*_ben, demoRow), s("1"));
        QVERIFY(_ben->act("click", demoRow));
        WAIT_FOR(count(*_ben, shownMessage("servus")), s("1"));
        QVERIFY(_demo->startChat("anna"));
        QVERIFY(_demo->type(s("hallo")));
        QVERIFY(_demo->ok(Json{{"cmd", "key"}, {"key", "Return"}}));
        WAIT_FOR(_demo->property(shownMessage("hallo"), "messageStatus"), s("delivered"));
        WAIT_FOR(count(*_anna, demoRow), s("1"));
        QVERIFY(_anna->act("click", demoRow));
        WAIT_FOR(count(*_anna, shownMessage("hallo")), s("1"));

        // The context menu copies the text the user sees.
        STEP(fromMenu("hallo", "Kopieren", "actions-menu.png"));
        WAIT_FOR(notice(*_demo), s("Kopiert"));
        QCOMPARE(_demo->read(Json{{"cmd", "clipboard"}}, "text"), s("hallo"));

        // Forwarded to ben, the third account: it arrives there.
        STEP(fromMenu("hallo", "Weiterleiten"));
        WAIT_FOR(count(*_demo, Json{{"name", "ForwardDialog"}}), s("1"));
        // The open conversation is not offered.
        QCOMPARE(count(*_demo, Json{{"name", "ForwardTarget"}}), s("1"));
        QVERIFY(_demo->act("click", Json{{"name", "ForwardTarget"},
                                         {"where", {{"jid", _service->address(s("ben")).toStdString()}}}}));
        WAIT_FOR(_demo->property(Json{{"name", "ForwardTarget"}}, "selected"), s("true"));
        shoot(*_demo, "actions-forward.png", Json{{"name", "ForwardDialog"}});
        QVERIFY(_demo->act("click", Json{{"name", "ForwardConfirm"}}));
        WAIT_FOR(notice(*_demo), s("1 weitergeleitet"));
        WAIT_FOR(count(*_ben, shownMessage("hallo")), s("1"));
        QCOMPARE(count(*_anna, shownMessage("hallo")), s("1"));

        // A long press beside the bubble opens the panel's sheet; its "Kopieren" copies the body.
        QVERIFY(_demo->ok(Json{{"cmd", "longPress"},
                               {"name", "ChatMessage"},
                               {"where", {{"messageText", "hallo"}}},
                               {"ms", 900}}));
        WAIT_FOR(count(*_demo, Json{{"name", "MessageActionSheet"}}), s("1"));
        shoot(*_demo, "actions-sheet.png", Json{{"name", "MessageActionSheet"}});
        QVERIFY(_demo->act("click", Json{{"name", "MessageSheetEntry"}, {"where", {{"text", "Reaktion"}}}}));
        WAIT_FOR(count(*_demo, Json{{"name", "ReactionPicker"}}), s("1"));
        shoot(*_demo, "actions-reactions.png", Json{{"name", "ReactionPicker"}});
        QVERIFY(_demo->act(
            "click", Json{{"name", "ReactionPickerTile"}, {"where", {{"reaction", "SignalReaction.burn"}}}}));
        WAIT_FOR(count(*_demo, Json{{"name", "ReactionPicker"}}), s("0"));

        // The recall window is the undo-send window (30 s by default) on the program's held clock.
        QVERIFY(_demo->ok(Json{{"cmd", "holdClock"}, {"hold", true}}));
        STEP(send("eins", *_anna));
        Json press = bubbleOf("eins");
        press["cmd"] = "longPress";
        press["ms"] = 900;
        QVERIFY(_demo->ok(press));
        const Json recallAction{{"name", "MessageAction"}, {"where", {{"text", "↩ Zurückholen"}}}};
        WAIT_FOR(count(*_demo, recallAction), s("1"));
        // One second past the window: refused, and nothing changes at the peer.
        QVERIFY(_demo->ok(Json{{"cmd", "advanceClock"}, {"ms", 31000}}));
        QVERIFY(_demo->act("click", recallAction));
        WAIT_FOR(notice(*_demo), s("Zurückholen nicht möglich — die Nachricht bleibt zugestellt"));
        QCOMPARE(count(*_demo, shownMessage("eins")), s("1"));
        QCOMPARE(count(*_anna, shownMessage("eins")), s("1"));
        // Inside the window: gone on both sides.
        STEP(send("zwei", *_anna));
        QVERIFY(_demo->ok(Json{{"cmd", "advanceClock"}, {"ms", 29000}}));
        const Json link{
            {"name", "RecallLink"}, {"parent", "ChatMessage"}, {"parentWhere", {{"messageText", "zwei"}}}};
        WAIT_FOR(count(*_demo, link), s("1"));
        QVERIFY(_demo->act("click", link));
        WAIT_FOR(notice(*_demo), s("Nachricht zurückgeholt"));
        shoot(*_demo, "actions-recalled.png");
        WAIT_FOR(count(*_demo, shownMessage("zwei")), s("0"));
        WAIT_FOR(count(*_anna, shownMessage("zwei")), s("0"));
        QVERIFY(_demo->ok(Json{{"cmd", "holdClock"}, {"hold", false}}));

        // Two selected, the question, "LÖSCHEN". First Escape ends a selection: nothing is deleted
        // and the main screen stays.
        STEP(send("drei", *_anna));
        STEP(send("vier", *_anna));
        STEP(fromMenu("drei", "Auswählen"));
        WAIT_FOR(_demo->text(Json{{"name", "SelectionTitle"}}), s("1 markiert"));
        QVERIFY(_demo->ok(Json{{"cmd", "key"}, {"key", "Escape"}}));
        WAIT_FOR(count(*_demo, Json{{"name", "SelectionTitle"}}), s("0"));
        QCOMPARE(count(*_demo, shownMessage("drei")), s("1"));
        QCOMPARE(_demo->location(), s("/"));
        STEP(fromMenu("drei", "Auswählen"));
        STEP(fromMenu("vier", "Auswählen"));
        WAIT_FOR(_demo->text(Json{{"name", "SelectionTitle"}}), s("2 markiert"));
        QVERIFY(_demo->act("click", Json{{"name", "SelectionDelete"}}));
        WAIT_FOR(count(*_demo, Json{{"name", "DeleteSelectionDialog"}}), s("1"));
        shoot(*_demo, "actions-delete-question.png", Json{{"name", "DeleteSelectionDialog"}});
        QVERIFY(_demo->act("click", Json{{"name", "DeleteSelectionConfirm"}}));
        WAIT_FOR(count(*_demo, shownMessage("drei")), s("0"));
        WAIT_FOR(count(*_demo, shownMessage("vier")), s("0"));
        WAIT_FOR(count(*_demo, Json{{"name", "SelectionDelete"}}), s("0"));

        // anna's profile: her level (none is cached for her, so the first one).
        const Json menuButton{{"name", "ChatHeaderButton"}, {"where", {{"toolTip", "Menü"}}}};
        QVERIFY(_demo->act("click", menuButton));
        WAIT_FOR(count(*_demo, Json{{"name", "ProfileDialog"}}), s("1"));
        QCOMPARE(_demo->text(Json{{"name", "ProfileTrust"}}), s("🌱 Stufe 0: Neu"));
        QCOMPARE(_demo->text(Json{{"name", "ProfileHandle"}}), s("@anna"));
        shoot(*_demo, "actions-profile.png", Json{{"name", "ProfileDialog"}});

        // Four reports: the service takes three and refuses the fourth.
        for (int n = 1; n <= 4; ++n) {
            if (n > 1) {
                QVERIFY(_demo->act("click", menuButton));
                WAIT_FOR(count(*_demo, Json{{"name", "ProfileDialog"}}), s("1"));
            }
            QVERIFY(_demo->act("click", Json{{"name", "ProfileReport"}}));
            WAIT_FOR(count(*_demo, Json{{"name", "ReportDialog"}}), s("1"));
            QVERIFY(_demo->act("focus", Json{{"name", "ReportReason"}}));
            QVERIFY(_demo->type(s("Belästigung")));
            if (n == 1)
                shoot(*_demo, "actions-report.png", Json{{"name", "ReportDialog"}});
            QVERIFY(_demo->act("click", Json{{"name", "ReportSend"}}));
            WAIT_FOR(count(*_demo, Json{{"name", "ReportDialog"}}), s("0"));
            WAIT_FOR(notice(*_demo),
                     n < 4 ? s("Meldung gesendet — danke!") : s("Zu viele Meldungen. Bitte später erneut."));
        }
        shoot(*_demo, "actions-report-refused.png");

        // Started again: the deleted ones stay gone, the others are there.
        _demo.reset();
        STEP(startAndSignIn(_demo, dir.filePath(s("demo")), "demo", "demo1234"));
        WAIT_FOR(count(*_demo, annaRow), s("1"));
        QVERIFY(_demo->act("click", annaRow));
        WAIT_FOR(count(*_demo, shownMessage("hallo")), s("1"));
        WAIT_FOR(count(*_demo, shownMessage("eins")), s("1"));
        QCOMPARE(count(*_demo, shownMessage("drei")), s("0"));
        QCOMPARE(count(*_demo, shownMessage("vier")), s("0"));
        QCOMPARE(count(*_demo, shownMessage("zwei")), s("0"));
        QVERIFY(_demo->running() && _anna->running() && _ben->running());
    }
};

KORVELIN_TEST(MessageActionsE2eTest)
#include "message_actions_e2e_test.moc"
