// The real program while the account changes under its waits: every step of a sign-in, an upload
// and a reaction acts for the account that began it, and nothing is consumed that could not be
// read. The waits are held through the driver's doubles inside the program.
//
// - demo signs in while the load of his keys, the switch of his message store or the read of his
//   saved credentials is held, signs out in that wait, and anna signs in: demo's steps stop, and
//   anna sees her own conversation, none of demo's, no notice of his and no restore of his backup
//   (his saved credentials would key it), and the service sees only anna's keys from her.
// - demo signs in while his key store cannot be reached: the window tells him, and what lea sent
//   meanwhile (in the catch-up and live) is not taken; his next sign-in with the keys shows every
//   message once.
// - demo's upload ends after he signed out: the message waits in his outbox and reaches lea at
//   his next sign-in.
// - demo's reaction waits for the key bundle of a peer without keys, and the program is killed in
//   that wait: after the restart the message shows no reaction (none went out).
//
// The programs keep their sealed key in the desktop's secret service, so the story runs where one
// is (scripts/test starts gnome-keyring on a session bus of its own) and skips elsewhere.

#include "chat_device.h"
#include "dev_service_fixture.h"
#include "driven_program.h"
#include "korvelin_test.h"
#include "saved_credentials.h"

#include <QFile>
#include <QJsonObject>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>

#include <memory>

using korvelin::Json;
using korvelin::test::DrivenProgram;
using korvelin::test::shownMessage;
using korvelin::test::plainMessage;
using korvelin::test::SavedCredentials;
using korvelin::testing::ChatDevice;
using korvelin::testing::DevService;

namespace {

constexpr int kWait = korvelin::test::kDriveWait;
constexpr const char *kProfile = "e2e-accounts";
QString s(const char *text)
{
    return QString::fromUtf8(text);
}


// Whether the store file holds a message whose stored extras contain `text`.
bool storedExtrasContain(const QString &path, const char *id, const char *text)
{
    sqlite3 *db = nullptr;
    bool found = false;
    if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt *statement = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT 1 FROM messages WHERE id = ? AND instr(extras, ?) > 0", -1, &statement,
                               nullptr) == SQLITE_OK) {
            sqlite3_bind_text(statement, 1, id, -1, SQLITE_STATIC);
            sqlite3_bind_text(statement, 2, text, -1, SQLITE_STATIC);
            found = sqlite3_step(statement) == SQLITE_ROW;
        }
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return found;
}

} // namespace

class AccountChangesE2eTest : public QObject {
    Q_OBJECT

    std::unique_ptr<DevService> _service;
    std::unique_ptr<DrivenProgram> _program;
    QString _folder;

    static QString count(DrivenProgram &p, const Json &selector) { return QString::number(p.count(selector)); }
    [[nodiscard]] Json row(const char *peer) const
    {
        return Json{{"name", "ConversationRow"}, {"where", {{"peerJid", _service->address(s(peer)).toStdString()}}}};
    }
    // The callers held in one of the program's waits now.
    QString waiting(const char *wait)
    {
        return _program->read(Json{{"cmd", "hold"}, {"wait", wait}}, "waiting");
    }
    void hold(const char *wait, bool held)
    {
        QVERIFY(_program->ok(Json{{"cmd", "hold"}, {"wait", wait}, {"hold", held}}));
    }

    void start()
    {
        _program = std::make_unique<DrivenProgram>(s("demo"), _folder);
        _program->start(*_service, s(kProfile));
        QVERIFY2(_program->waitForDriver(kWait), "the program's driver did not answer");
        WAIT_FOR(_program->page(), s("korvelin::LoginScreen"));
    }
    // Signed in; with `steps`, also until the sign-in's steps have ended (the program tells the
    // service it is online only then).
    void signIn(const char *user, bool steps = true)
    {
        _service->clearFrames();
        QVERIFY(_program->signIn(user, (std::string(user) + "1234").c_str()));
        WAIT_FOR(_program->page(), s("korvelin::MainScreen"));
        if (steps)
            QTRY_VERIFY_WITH_TIMEOUT(!_service->framesOfType(s("presence"), s(user)).isEmpty(), kWait);
    }
    void signOut()
    {
        DrivenProgram &p = *_program;
        QVERIFY(p.act("click", Json{{"name", "SidebarMenuButton"}}));
        const Json entry{{"name", "SidebarMenuEntry"}, {"where", {{"value", "logout"}}}};
        WAIT_FOR(count(p, entry), s("1"));
        QVERIFY(p.act("click", entry));
        WAIT_FOR(count(p, Json{{"name", "LogoutConfirm"}}), s("1"));
        QVERIFY(p.act("click", Json{{"name", "LogoutConfirm"}}));
        WAIT_FOR(p.location(), s("/login"));
    }
    void open(const char *peer)
    {
        WAIT_FOR(count(*_program, row(peer)), s("1"));
        QVERIFY(_program->act("click", row(peer)));
    }
    // The identity keys the service got from `user` since the frames were last cleared.
    QSet<QString> uploadedKeys(const char *user)
    {
        QSet<QString> keys;
        for (const DevService::Frame &f : _service->framesOfType(s("keys_upload"), s(user)))
            keys.insert(f.json().value(s("payload")).toObject().value(s("identityKey")).toString());
        return keys;
    }
    // Whether the device got a file of that name from `peer`.
    static bool gotFile(ChatDevice &device, const QString &peer, const char *name)
    {
        for (const korvelin::Message &m : device.chat.getMessagesForConversation(peer)) {
            const Json *fileName = m.metadataValue("fileName");
            if (fileName && fileName->is_string() && fileName->get<std::string>() == name)
                return true;
        }
        return false;
    }

    // demo's sign-in with one of its waits held, a sign-out in that wait and anna's sign-in: demo's
    // steps stop at the end of the wait; anna's run whole, for anna only.
    void aWaitOvertakenByAnotherAccount(const char *wait, int round, const QString &demoKey)
    {
        hold(wait, true);
        STEP(signIn("demo", false));
        WAIT_FOR(waiting(wait), s("1"));
        STEP(signOut());
        STEP(signIn("anna", false));
        // anna's own steps wait at the same place.
        WAIT_FOR(waiting(wait), s("2"));
        hold(wait, false);
        QTRY_VERIFY_WITH_TIMEOUT(!_service->framesOfType(s("presence"), s("anna")).isEmpty(), kWait);
        const QString stopped = s("the sign-in's steps for demo stopped: the account changed meanwhile");
        QTRY_COMPARE_WITH_TIMEOUT(int(_program->output().count(stopped)), round, kWait);
        WAIT_FOR(count(*_program, row("lea")), s("1"));
        QCOMPARE(count(*_program, row("ben")), s("0"));
        QCOMPARE(count(*_program, Json{{"name", "korvelinNotice"}}), s("0"));
        QVERIFY(_service->framesOfType(s("history_backup_fetch"), s("anna")).isEmpty());
        const QSet<QString> keys = uploadedKeys("anna");
        QCOMPARE(keys.size(), 1);
        QVERIFY(!keys.contains(demoKey));
        STEP(signOut());
    }

private slots:
    void cleanup()
    {
        korvelin::test::printWhenFailed({_program.get()}, _service.get());
        _program.reset();
        _service.reset();
    }

    void everyStepActsForItsOwnAccount()
    {
        if (qEnvironmentVariableIsEmpty("KORVELIN_SECRET_SERVICE"))
            KORVELIN_SKIP_STORY("no Secret Service in this run (scripts/test provides one)");
        if (qEnvironmentVariableIsEmpty("KORVELIN_SHELL"))
            KORVELIN_SKIP_STORY("KORVELIN_SHELL is not set (run under CTest)");
        _service = std::make_unique<DevService>(DevService::Options{
            .users = {s("demo:demo1234"), s("anna:anna1234"), s("ben:ben1234"), s("lea:lea1234")}});
        QVERIFY2(_service->start(), qPrintable(_service->errorText()));
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        _folder = dir.filePath(s("program"));
        // demo's saved credentials key his history backup at each of his sign-ins.
        const SavedCredentials demoCredentials(kProfile, "demo", "demo1234");
        STEP(start());

        // Each account's own: ben wrote to demo (kept in demo's store and backup), lea to anna.
        STEP(signIn("demo"));
        const QString demoKey = *uploadedKeys("demo").cbegin();
        QCOMPARE(_service->injectFrame(s("demo"), plainMessage(*_service, "ben", "demo", "von ben", "p-ben")), 1);
        WAIT_FOR(count(*_program, row("ben")), s("1"));
        QTRY_VERIFY_WITH_TIMEOUT(!_service->framesOfType(s("history_backup_upload"), s("demo")).isEmpty(), kWait);
        STEP(signOut());
        STEP(signIn("anna"));
        QCOMPARE(_service->injectFrame(s("anna"), plainMessage(*_service, "lea", "anna", "von lea", "p-lea")), 1);
        WAIT_FOR(count(*_program, row("lea")), s("1"));
        STEP(signOut());

        int round = 0;
        for (const char *wait : {"keyStore", "storeSwitch", "credentials"}) {
            qInfo() << "held:" << wait;
            STEP(aWaitOvertakenByAnotherAccount(wait, ++round, demoKey));
        }
        // demo's own are still his.
        STEP(signIn("demo"));
        STEP(open("ben"));
        WAIT_FOR(count(*_program, shownMessage("von ben")), s("1"));
        QCOMPARE(count(*_program, row("lea")), s("0"));

        // lea writes to demo, who reads it; then she writes while he is away.
        ChatDevice lea(*_service, s("device-lea"));
        QVERIFY(lea.signIn(*_service, s("lea"), s("lea1234")));
        const QString demoJid = _service->address(s("demo"));
        QVERIFY(korvelin::test::await(lea.chat.sendMessage(demoJid, s("eins"))));
        STEP(open("lea"));
        WAIT_FOR(count(*_program, shownMessage("eins")), s("1"));
        STEP(signOut());
        QVERIFY(korvelin::test::await(lea.chat.sendMessage(demoJid, s("zwei"))));

        // Signed in with the key store out of reach: told, and nothing encrypted is taken.
        QVERIFY(_program->ok(Json{{"cmd", "keyStore"}, {"reachable", false}}));
        STEP(signIn("demo"));
        WAIT_FOR(count(*_program, Json{{"name", "korvelinNotice"}}), s("1"));
        QVERIFY(_program->property(Json{{"name", "korvelinNotice"}}, "accessibleName")
                    .startsWith(s("Die Schlüssel sind nicht verfügbar")));
        QTRY_VERIFY_WITH_TIMEOUT(
            _program->output().contains(s("encrypted entries left for a sign-in with the account's keys")), kWait);
        QVERIFY(korvelin::test::await(lea.chat.sendMessage(demoJid, s("drei"))));
        QTRY_VERIFY_WITH_TIMEOUT(
            _program->output().contains(s("Encrypted message left for a sign-in with the account's keys")), kWait);
        STEP(open("lea"));
        WAIT_FOR(count(*_program, shownMessage("eins")), s("1"));
        QCOMPARE(count(*_program, shownMessage("zwei")), s("0"));
        QCOMPARE(count(*_program, shownMessage("drei")), s("0"));
        STEP(signOut());

        // With the keys again: every message, each once.
        QVERIFY(_program->ok(Json{{"cmd", "keyStore"}, {"reachable", true}}));
        STEP(signIn("demo"));
        STEP(open("lea"));
        for (const char *text : {"zwei", "drei"})
            WAIT_FOR(count(*_program, shownMessage(text)), s("1"));
        QCOMPARE(count(*_program, Json{{"name", "ChatMessage"}}), s("3"));

        // A file whose upload ends after demo signed out: it leaves at his next sign-in.
        QTemporaryDir files;
        const QString filePath = files.filePath(s("notiz.txt"));
        {
            QFile file(filePath);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("eine Notiz");
        }
        hold("upload", true);
        QVERIFY(korvelin::test::attach(*_program, "Datei", "FileChooser", filePath));
        WAIT_FOR(waiting("upload"), s("1"));
        STEP(signOut());
        hold("upload", false);
        QTRY_VERIFY_WITH_TIMEOUT(_program->output().contains(s("its message waits in the sender's outbox")), kWait);
        QVERIFY(!gotFile(lea, demoJid, "notiz.txt"));
        STEP(signIn("demo"));
        QTRY_VERIFY_WITH_TIMEOUT(gotFile(lea, demoJid, "notiz.txt"), kWait);
        STEP(open("lea"));
        WAIT_FOR(count(*_program, Json{{"name", "ChatMessage"}}), s("4"));
        WAIT_FOR(_program->read(Json{{"cmd", "media"}, {"name", "ChatMessage"}, {"index", 3}}, "fileName"),
                 s("notiz.txt"));

        // A reaction to ben's message waits for ben's key bundle (he has none), and the program
        // ends in that wait: it is kept as unsent, and the next start does not show it.
        QVERIFY(_program->ok(Json{{"cmd", "keyBundleWait"}, {"ms", 600000}}));
        STEP(open("ben"));
        Json press = shownMessage("von ben");
        press["cmd"] = "longPress";
        press["ms"] = 900;
        QVERIFY(_program->ok(press));
        WAIT_FOR(count(*_program, Json{{"name", "MessageActionSheet"}}), s("1"));
        QVERIFY(_program->act("click", Json{{"name", "MessageSheetEntry"}, {"where", {{"text", "Reaktion"}}}}));
        WAIT_FOR(count(*_program, Json{{"name", "ReactionPicker"}}), s("1"));
        QVERIFY(_program->act("click", Json{{"name", "ReactionPickerTile"}, {"where", {{"reaction", "SignalReaction.zap"}}}}));
        WAIT_FOR(_program->property(shownMessage("von ben"), "messageReactions"), s("⚡"));
        const QString store = _folder + s("/data/korvelin/korvelin-shell-") + s(kProfile) + s("/messages_v1_demo.db");
        QTRY_VERIFY_WITH_TIMEOUT(storedExtrasContain(store, "p-ben", "reactionUnsent"), kWait);
        _program.reset();
        STEP(start());
        STEP(signIn("demo"));
        STEP(open("ben"));
        WAIT_FOR(count(*_program, shownMessage("von ben")), s("1"));
        QCOMPARE(_program->property(shownMessage("von ben"), "messageReactions"), QString());
        QTRY_VERIFY_WITH_TIMEOUT(!storedExtrasContain(store, "p-ben", "reactionUnsent"), kWait);
    }
};

KORVELIN_TEST(AccountChangesE2eTest)
#include "account_changes_e2e_test.moc"
