// What the users did stays done across a restart of both programs, with their saved credentials
// in the secure store, so each restart also restores the history backup: a message anna deleted
// and one that demo recalled are still gone on both sides (although the backup still holds
// them), the others are there; anna's reply still shows its quote, and the reactions given on
// both sides are still shown. A message anna sent to dissolve after 15 s counts down on demo's
// screen from when he sees it; once its time has run out (the programs' clocks moved on) its text
// is gone from the chat and from the chat list, when demo leaves the chat and comes back, and
// after the restart, on both sides.
//
// The programs keep their sealed key in the desktop's secret service, so the case runs where one
// is (scripts/test starts gnome-keyring on a session bus of its own) and skips elsewhere.

#include "dev_service_fixture.h"
#include "driven_program.h"
#include "korvelin_test.h"
#include "saved_credentials.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using korvelin::Json;
using korvelin::test::DrivenProgram;
using korvelin::test::shownMessage;
using korvelin::test::SavedCredentials;
using korvelin::testing::DevService;

namespace {

constexpr int kWait = korvelin::test::kDriveWait;
QString s(const char *text)
{
    return QString::fromUtf8(text);
}


} // namespace

class RestartKeepsMessagesE2eTest : public QObject {
    Q_OBJECT

    std::unique_ptr<DevService> _service;
    std::unique_ptr<DrivenProgram> _demo;
    std::unique_ptr<DrivenProgram> _anna;

    static QString count(DrivenProgram &p, const Json &selector) { return QString::number(p.count(selector)); }

    void startAndSignIn(std::unique_ptr<DrivenProgram> &program, const QString &folder, const char *user,
                        const char *password)
    {
        korvelin::test::startSignedIn(program, *_service, folder, s("e2e-restart-") + s(user), user, password);
    }

    // `from` writes it into the open conversation; `to` (with the conversation open) sees it.
    static void send(DrivenProgram &from, const char *text, DrivenProgram &to)
    {
        QVERIFY(from.act("focus", Json{{"name", "ChatComposerField"}}));
        QVERIFY(from.type(s(text)));
        QVERIFY(from.ok(Json{{"cmd", "key"}, {"key", "Return"}}));
        WAIT_FOR(count(to, shownMessage(text)), s("1"));
    }

    // A right click on a message's row, then an entry of the menu it opens.
    static void fromMenu(DrivenProgram &p, const char *text, const char *entry)
    {
        Json row = shownMessage(text);
        row["button"] = "right";
        QVERIFY(p.act("click", row));
        const Json item{{"name", "MessageMenuEntry"}, {"where", {{"text", entry}}}};
        WAIT_FOR(count(p, item), s("1"));
        QVERIFY(p.act("click", item));
        WAIT_FOR(count(p, Json{{"name", "ChatMessageMenu"}}), s("0"));
    }

    // A reaction from the action sheet of a long press on the message.
    static void react(DrivenProgram &p, const char *text, const char *reaction)
    {
        Json press = shownMessage(text);
        press["cmd"] = "longPress";
        press["ms"] = 900;
        QVERIFY(p.ok(press));
        WAIT_FOR(count(p, Json{{"name", "MessageActionSheet"}}), s("1"));
        QVERIFY(p.act("click", Json{{"name", "MessageSheetEntry"}, {"where", {{"text", "Reaktion"}}}}));
        WAIT_FOR(count(p, Json{{"name", "ReactionPicker"}}), s("1"));
        QVERIFY(p.act("click", Json{{"name", "ReactionPickerTile"}, {"where", {{"reaction", reaction}}}}));
        WAIT_FOR(count(p, Json{{"name", "ReactionPicker"}}), s("0"));
    }

    // Started again on its folder and signed in; the conversation with `peer` opened once the
    // sign-in's steps, the restore of the backup among them, have ended (the program tells the
    // service it is online only then).
    void restart(std::unique_ptr<DrivenProgram> &program, const QString &folder, const char *user,
                 const char *password, const char *peer)
    {
        program.reset();
        _service->clearFrames();
        STEP(startAndSignIn(program, folder, user, password));
        QTRY_VERIFY_WITH_TIMEOUT(!_service->framesOfType(s("history_backup_fetch"), s(user)).isEmpty(), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(!_service->framesOfType(s("presence"), s(user)).isEmpty(), kWait);
        const Json row{{"name", "ConversationRow"}, {"where", {{"peerJid", _service->address(s(peer)).toStdString()}}}};
        WAIT_FOR(count(*program, row), s("1"));
        QVERIFY(program->act("click", row));
    }

    // The message ids the backup of `user` holds.
    QSet<QString> backedUp(const char *user)
    {
        QSet<QString> ids;
        const QJsonArray entries = _service->controlGet(s("/_control/backup?user=") + s(user))
                                       .value(s("entries"))
                                       .toArray();
        for (const QJsonValue &e : entries)
            ids.insert(e.toObject().value(s("msgId")).toString());
        return ids;
    }

    // What both programs show after the restart.
    static void checkShown(DrivenProgram &p, const QStringList &shown, const QStringList &gone, const QString &quoted,
                           const QString &answerStatus)
    {
        for (const QString &text : shown)
            WAIT_FOR(count(p, shownMessage(text.toUtf8().constData())), s("1"));
        for (const QString &text : gone)
            QCOMPARE(count(p, shownMessage(text.toUtf8().constData())), s("0"));
        WAIT_FOR(p.property(shownMessage("antwort"), "messageReplyTo"), quoted);
        WAIT_FOR(p.property(shownMessage("antwort"), "messageReactions"), s("🔥"));
        WAIT_FOR(p.property(shownMessage("vier"), "messageReactions"), s("⚡"));
        WAIT_FOR(p.property(shownMessage("antwort"), "messageStatus"), answerStatus);
    }

private slots:
    void cleanup()
    {
        korvelin::test::printWhenFailed({_demo.get(), _anna.get()}, _service.get());
        _demo.reset();
        _anna.reset();
        _service.reset();
    }

    void deletionsRecallsRepliesAndReactionsSurviveARestart()
    {
        if (qEnvironmentVariableIsEmpty("KORVELIN_SECRET_SERVICE"))
            KORVELIN_SKIP_STORY("no Secret Service in this run (scripts/test provides one)");
        if (qEnvironmentVariableIsEmpty("KORVELIN_SHELL"))
            KORVELIN_SKIP_STORY("KORVELIN_SHELL is not set (run under CTest)");
        _service = std::make_unique<DevService>(
            DevService::Options{.users = {s("demo:demo1234"), s("anna:anna1234")}});
        QVERIFY2(_service->start(), qPrintable(_service->errorText()));
        const SavedCredentials demoCredentials("e2e-restart-demo", "demo", "demo1234");
        const SavedCredentials annaCredentials("e2e-restart-anna", "anna", "anna1234");
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString annaFolder = dir.filePath(s("anna"));
        const QString demoFolder = dir.filePath(s("demo"));
        STEP(startAndSignIn(_anna, annaFolder, "anna", "anna1234"));
        STEP(startAndSignIn(_demo, demoFolder, "demo", "demo1234"));
        for (const char *user : {"demo", "anna"})
            QTRY_VERIFY_WITH_TIMEOUT(!_service->framesOfType(s("keys_upload"), s(user)).isEmpty(), kWait);

        QVERIFY(_demo->startChat("anna"));
        QVERIFY(_demo->type(s("eins")));
        QVERIFY(_demo->ok(Json{{"cmd", "key"}, {"key", "Return"}}));
        WAIT_FOR(_demo->property(shownMessage("eins"), "messageStatus"), s("delivered"));
        const Json demoRow{{"name", "ConversationRow"},
                           {"where", {{"peerJid", _service->address(s("demo")).toStdString()}}}};
        WAIT_FOR(count(*_anna, demoRow), s("1"));
        QVERIFY(_anna->act("click", demoRow));
        WAIT_FOR(count(*_anna, shownMessage("eins")), s("1"));
        const QString einsId = _anna->property(shownMessage("eins"), "messageId");
        STEP(send(*_demo, "zwei", *_anna));
        // demo's recall window (the undo-send window) runs on his program's held clock.
        QVERIFY(_demo->ok(Json{{"cmd", "holdClock"}, {"hold", true}}));
        STEP(send(*_demo, "drei", *_anna));
        STEP(send(*_demo, "vier", *_anna));
        const QString zweiId = _anna->property(shownMessage("zwei"), "messageId");
        const QString dreiId = _anna->property(shownMessage("drei"), "messageId");

        // anna deletes "zwei"; demo recalls "drei", which goes on both sides.
        STEP(fromMenu(*_anna, "zwei", "Löschen"));
        WAIT_FOR(count(*_anna, shownMessage("zwei")), s("0"));
        const Json link{
            {"name", "RecallLink"}, {"parent", "ChatMessage"}, {"parentWhere", {{"messageText", "drei"}}}};
        WAIT_FOR(count(*_demo, link), s("1"));
        QVERIFY(_demo->act("click", link));
        WAIT_FOR(count(*_demo, shownMessage("drei")), s("0"));
        WAIT_FOR(count(*_anna, shownMessage("drei")), s("0"));
        QVERIFY(_demo->ok(Json{{"cmd", "holdClock"}, {"hold", false}}));

        // anna answers "eins"; demo reacts to the answer, anna to "vier".
        STEP(fromMenu(*_anna, "eins", "Antworten"));
        STEP(send(*_anna, "antwort", *_demo));
        WAIT_FOR(_demo->property(shownMessage("antwort"), "messageReplyTo"), einsId);
        WAIT_FOR(_anna->property(shownMessage("antwort"), "messageReplyTo"), einsId);
        STEP(react(*_demo, "antwort", "SignalReaction.burn"));
        WAIT_FOR(_anna->property(shownMessage("antwort"), "messageReactions"), s("🔥"));
        STEP(react(*_anna, "vier", "SignalReaction.zap"));
        WAIT_FOR(_demo->property(shownMessage("vier"), "messageReactions"), s("⚡"));

        // anna sends a message that dissolves 15 s after demo has seen it.
        QVERIFY(_anna->act("click", Json{{"name", "ChatComposerVapor"}}));
        const Json fifteen{{"name", "VaporTimerChip"}, {"where", {{"text", "15 Sekunden"}}}};
        WAIT_FOR(count(*_anna, fifteen), s("1"));
        QVERIFY(_anna->act("click", fifteen));
        STEP(send(*_anna, "geheim", *_demo));
        const Json annaRow{{"name", "ConversationRow"},
                           {"where", {{"peerJid", _service->address(s("anna")).toStdString()}}}};
        const Json countdown{{"name", "VaporCountdown"}, {"parent", "ChatMessage"},
                             {"parentWhere", {{"messageText", "geheim"}}}};
        WAIT_FOR(_demo->text(countdown).left(4), s("⏱ 0:"));
        WAIT_FOR(_demo->property(annaRow, "preview"), s("💨 geheim"));
        shoot(*_demo, "vapor-counting-demo.png");
        // Its time runs out on demo's clock: the text goes from the chat and from the list.
        const QString notice = s("💤 Nachricht aufgelöst");
        QVERIFY(_demo->ok(Json{{"cmd", "advanceClock"}, {"ms", 16000}}));
        WAIT_FOR(count(*_demo, shownMessage("geheim")), s("0"));
        WAIT_FOR(count(*_demo, shownMessage(notice.toUtf8().constData())), s("1"));
        WAIT_FOR(_demo->property(annaRow, "preview"), notice);
        shoot(*_demo, "vapor-dissolved-demo.png");
        // demo leaves the chat and opens it again: the message stays dissolved.
        QVERIFY(_demo->act("go", Json{{"path", "/settings"}}));
        WAIT_FOR(_demo->page(), s("korvelin::SettingsScreen"));
        QVERIFY(_demo->act("go", Json{{"path", "/"}}));
        WAIT_FOR(_demo->page(), s("korvelin::MainScreen"));
        QVERIFY(_demo->act("click", annaRow));
        WAIT_FOR(count(*_demo, shownMessage("vier")), s("1"));
        WAIT_FOR(count(*_demo, shownMessage(notice.toUtf8().constData())), s("1"));
        QCOMPARE(count(*_demo, shownMessage("geheim")), s("0"));
        QCOMPARE(_demo->property(annaRow, "preview"), notice);
        // anna's own copy runs out on her clock.
        QVERIFY(_anna->ok(Json{{"cmd", "advanceClock"}, {"ms", 16000}}));
        WAIT_FOR(count(*_anna, shownMessage("geheim")), s("0"));
        WAIT_FOR(count(*_anna, shownMessage(notice.toUtf8().constData())), s("1"));

        // The backups still hold what was deleted and recalled: only the programs' tombstones
        // keep those out of the restore.
        QTRY_VERIFY_WITH_TIMEOUT(backedUp("anna").contains(zweiId) && backedUp("anna").contains(dreiId), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(backedUp("demo").contains(dreiId), kWait);

        // How far anna's answer got (the service has it at least; demo may have read it).
        const QString answerStatus = _anna->property(shownMessage("antwort"), "messageStatus");
        QVERIFY2(answerStatus == s("delivered") || answerStatus == s("read"), qPrintable(answerStatus));

        STEP(restart(_anna, annaFolder, "anna", "anna1234", "demo"));
        STEP(restart(_demo, demoFolder, "demo", "demo1234", "anna"));
        STEP(checkShown(*_anna, {s("eins"), s("vier"), s("antwort"), notice}, {s("zwei"), s("drei"), s("geheim")},
                        einsId, answerStatus));
        STEP(checkShown(*_demo, {s("eins"), s("zwei"), s("vier"), s("antwort"), notice}, {s("drei"), s("geheim")},
                        einsId, s("delivered")));
        WAIT_FOR(_demo->property(annaRow, "preview"), notice);
        QVERIFY(_demo->running() && _anna->running());
    }
};

KORVELIN_TEST(RestartKeepsMessagesE2eTest)
#include "restart_keeps_messages_e2e_test.moc"
