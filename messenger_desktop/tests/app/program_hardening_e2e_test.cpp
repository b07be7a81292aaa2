// The real program against what a person may do to it from outside: its command line, a window
// hidden or closed where no tray could bring it back, a second start on a profile in use, and a
// message store or key store damaged before the start.

#include "dev_service_fixture.h"
#include "driven_program.h"
#include "korvelin_test.h"
#include "raw_client.h"

#include "services/platform/secure_store.h"
#include "services/secure_storage_service.h"
#include "test_await.h"

#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <memory>

using korvelin::Json;
using korvelin::devservice::testing::RawClient;
using korvelin::testing::DevService;

namespace {

constexpr int kWait = korvelin::test::kDriveWait;
using Program = korvelin::test::DrivenProgram;
using korvelin::test::plainMessage;
using korvelin::test::shoot;
QString s(const char *text) { return QString::fromUtf8(text); }

// The program's data folder for a profile under a Program's folder (XDG_DATA_HOME = folder/data).
QString dataFolder(const QString &programFolder, const QString &profile)
{
    return programFolder + s("/data/korvelin/korvelin-shell-") + profile;
}

// The same bytes every run, none of them a database's.
QByteArray garbage()
{
    QByteArray bytes(16384, Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = char((i * 2654435761u) >> 13);
    return bytes;
}

bool overwrite(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// Whether a message store file holds a message with this id (read beside the running program).
bool storeHolds(const QString &path, const char *id)
{
    sqlite3 *db = nullptr;
    bool held = false;
    if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt *statement = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT 1 FROM messages WHERE id = ?", -1, &statement, nullptr) ==
            SQLITE_OK) {
            sqlite3_bind_text(statement, 1, id, -1, SQLITE_STATIC);
            held = sqlite3_step(statement) == SQLITE_ROW;
        }
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return held;
}

// A user's saved credentials in one profile's secure store for as long as the object lives, as
// something else on the desktop would have left them; the program only reads them.
class SavedCredentials {
public:
    SavedCredentials(const QString &profile, const char *user, const char *password)
        : _store(s("korvelin-shell-") + profile)
    {
        const QJsonObject entry{{s("username"), s(user)}, {s("password"), s(password)}};
        korvelin::test::await(_store.write(korvelin::SecureStorageService::kEntry,
                                           QJsonDocument(entry).toJson(QJsonDocument::Compact)));
    }
    ~SavedCredentials() { korvelin::test::await(_store.remove(korvelin::SecureStorageService::kEntry)); }
    SavedCredentials(const SavedCredentials &) = delete;
    SavedCredentials &operator=(const SavedCredentials &) = delete;

private:
    korvelin::KeychainSecureStore _store;
};

} // namespace

class ProgramHardeningE2eTest : public QObject {
    Q_OBJECT

    std::unique_ptr<DevService> _service;
    std::unique_ptr<Program> _a;
    std::unique_ptr<Program> _b;

private slots:
    void init()
    {
        if (qEnvironmentVariableIsEmpty("KORVELIN_SHELL"))
            KORVELIN_SKIP_STORY("KORVELIN_SHELL is not set (run under CTest)");
    }
    void cleanup()
    {
        korvelin::test::printOutputsAfterFailure({_a.get(), _b.get()}, _service.get());
        _a.reset();
        _b.reset();
        _service.reset();
    }

    // The command line is answered before any window system is needed: the program runs with no
    // display, no platform named and no session bus, where making the application object aborts.
    void helpAndUnknownOptions_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("stdoutHas");
        QTest::addColumn<QString>("stderrHas");
        const QString usage = s("Usage: korvelin-shell [options]");
        QTest::newRow("--help") << QStringList{s("--help")} << 0 << usage << QString();
        QTest::newRow("-h after other options")
            << QStringList{s("--service-host"), s("127.0.0.1:1"), s("-h")} << 0 << usage << QString();
        QTest::newRow("--help beside the window system's own option")
            << QStringList{s("-platform"), s("offscreen"), s("--help")} << 0 << usage << QString();
        QTest::newRow("an unknown option")
            << QStringList{s("--service-host"), s("127.0.0.1:1"), s("--bogus")} << 2 << QString()
            << s("unknown option --bogus");
        QTest::newRow("an unknown option beside the window system's own")
            << QStringList{s("--style=fusion"), s("-display"), s(":99"), s("--bogus")} << 2 << QString()
            << s("unknown option --bogus");
        QTest::newRow("a choice the option does not offer")
            << QStringList{s("--call-capture"), s("camera")} << 2 << QString()
            << s("--call-capture takes device or test");
        QTest::newRow("an option without its value")
            << QStringList{s("--ca-file")} << 2 << QString() << s("--ca-file needs a value");
        QTest::newRow("a profile name that is no folder name")
            << QStringList{s("--profile"), s("../x")} << 2 << QString() << s("invalid --profile");
    }
    void helpAndUnknownOptions()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QString, stdoutHas);
        QFETCH(QString, stderrHas);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "DBUS_SESSION_BUS_ADDRESS"})
            env.remove(s(name));
        QProcess program;
        program.setProcessEnvironment(env);
        program.start(qEnvironmentVariable("KORVELIN_SHELL"), arguments);
        QVERIFY(program.waitForFinished(kWait));
        const QString out = QString::fromUtf8(program.readAllStandardOutput());
        const QString err = QString::fromUtf8(program.readAllStandardError());
        QVERIFY2(program.exitStatus() == QProcess::NormalExit, qPrintable(err));
        QVERIFY2(program.exitCode() == exitCode, qPrintable(QString::number(program.exitCode()) + s(": ") + err));
        QVERIFY2(out.contains(stdoutHas), qPrintable(out));
        QVERIFY2(err.contains(stderrHas), qPrintable(err));
        if (exitCode == 0)
            for (const char *option : {"--service-host", "--jid-domain", "--ca-file", "--stun-hosts",
                                       "--call-capture", "--call-audio-out", "--ice-addresses", "--camera-source",
                                       "--audio-in", "--audio-out", "--profile", "KORVELIN_SERVICE_HOST",
                                       "KORVELIN_CA_FILE"})
                QVERIFY2(out.contains(s(option)), option);
    }

    // Under the offscreen platform there is no system tray, and nothing could show a hidden window
    // again: hiding it with Ctrl+Q ends the program as closing it does.
    void withoutATrayHidingOrClosingTheWindowEndsTheProgram_data()
    {
        QTest::addColumn<bool>("ctrlQ");
        QTest::newRow("Ctrl+Q on the main screen") << true;
        QTest::newRow("the window's close button") << false;
    }
    void withoutATrayHidingOrClosingTheWindowEndsTheProgram()
    {
        QFETCH(bool, ctrlQ);
        if (qEnvironmentVariableIsEmpty("KORVELIN_SECRET_SERVICE"))
            KORVELIN_SKIP_STORY("no Secret Service in this run (scripts/test provides one)");
        _service = std::make_unique<DevService>(DevService::Options{.users = {s("demo:demo1234")}});
        QVERIFY2(_service->start(), qPrintable(_service->errorText()));
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        _a = std::make_unique<Program>(s("A (no tray)"), dir.filePath(s("a")));
        _a->start(*_service, s("e2e-no-tray"));
        QVERIFY2(_a->waitForDriver(kWait), "program A's driver did not answer");
        WAIT_FOR(_a->location(), s("/login"));
        // Its output comes through a pipe of its own, maybe after the driver's answers.
        QTRY_VERIFY_WITH_TIMEOUT(_a->output().contains(s("Tray init failed: no system tray available")), kWait);
        QCOMPARE(_a->read(Json{{"cmd", "window"}}, "visible"), s("true"));
        if (ctrlQ) {
            QVERIFY(_a->signIn("demo", "demo1234"));
            WAIT_FOR(_a->page(), s("korvelin::MainScreen"));
        }
        // The answer may or may not make it out before the program ends.
        (void)_a->call(ctrlQ ? Json{{"cmd", "key"}, {"key", "Ctrl+Q"}} : Json{{"cmd", "window"}, {"action", "close"}});
        QVERIFY2(_a->waitForExit(kWait), "the program runs on with its window gone");
        QCOMPARE(_a->exitCode(), 0);
    }

    // Two programs on one profile would share one message store and key store and break each
    // other's sessions: the second start brings the first one's window forward and ends.
    void aSecondStartOnAProfileInUseBringsTheFirstForward()
    {
        _service = std::make_unique<DevService>(DevService::Options{.users = {s("demo:demo1234")}});
        QVERIFY2(_service->start(), qPrintable(_service->errorText()));
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString folder = dir.filePath(s("a"));
        _a = std::make_unique<Program>(s("A (first)"), folder);
        _a->start(*_service, s("e2e-one-profile"));
        QVERIFY2(_a->waitForDriver(kWait), "program A's driver did not answer");
        WAIT_FOR(_a->location(), s("/login"));

        // The same folders and profile, as a second start by the same person would have them.
        _b = std::make_unique<Program>(s("B (second)"), folder);
        _b->start(*_service, s("e2e-one-profile"));
        QVERIFY2(_b->waitForExit(kWait), "the second program did not end");
        QCOMPARE(_b->exitCode(), 0);
        QVERIFY(_b->output().contains(
            s("the profile is in use; the running program's window was brought forward")));
        QTRY_VERIFY_WITH_TIMEOUT(
            _a->output().contains(s("started again on this profile: window brought forward")), kWait);
        QVERIFY(_a->running());
        QCOMPARE(_a->location(), s("/login"));
        // The second program never reached the service.
        QVERIFY(_service->sessions().size() <= 1);

        // With the service gone, a sign-in fails at the connection, and the page says so instead
        // of taking it for a wrong password.
        _service->stop();
        QVERIFY(_a->signIn("demo", "demo1234"));
        WAIT_FOR(_a->read(Json{{"cmd", "text"}, {"name", "LoginError"}}, "text").left(20), s("! Connection error: "));
        shoot(*_a, "hardening-connection-error.png");
    }

    // A preferences file and a message store overwritten with random bytes before the start: each
    // is kept aside untouched and replaced by a new one, and the window says so; the preferences
    // start from their defaults, the conversations come again from the service, and the notice
    // says that without saved credentials the messages already received do not.
    void damagedFilesAreKeptAsideAndTheWindowSaysSo()
    {
        if (qEnvironmentVariableIsEmpty("KORVELIN_SECRET_SERVICE"))
            KORVELIN_SKIP_STORY("no Secret Service in this run (scripts/test provides one)");
        _service = std::make_unique<DevService>(
            DevService::Options{.users = {s("demo:demo1234"), s("anna:anna1234")}});
        QVERIFY2(_service->start(), qPrintable(_service->errorText()));
        // anna wrote to demo before: the service keeps the conversation.
        RawClient anna;
        QVERIFY(anna.signIn(*_service, s("anna"), s("anna1234")));
        anna.send(korvelin::devservice::testing::frame(
            s("encrypted_message"), {{s("destinationUser"), s("demo")}, {s("message"), s("ZW52ZWxvcGU=")}},
            s("m-1")));
        QTRY_VERIFY_WITH_TIMEOUT(anna.hasType(s("message_ack")), kWait);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString folder = dir.filePath(s("a"));
        const QString data = dataFolder(folder, s("e2e-damaged-store"));
        QVERIFY(QDir().mkpath(data));
        for (const char *file : {"/messages_v1_demo.db", "/preferences.json"})
            QVERIFY(overwrite(data + s(file), garbage()));

        _a = std::make_unique<Program>(s("A (demo)"), folder);
        _a->start(*_service, s("e2e-damaged-store"));
        QVERIFY2(_a->waitForDriver(kWait), "program A's driver did not answer");
        WAIT_FOR(_a->location(), s("/login"));
        const Json notice{{"name", "korvelinNotice"}};
        WAIT_FOR(
            _a->property(notice, "accessibleName"),
            s("Die Einstellungen waren beschädigt und wurden beiseitegelegt; es gelten die Standardwerte."));
        shoot(*_a, "hardening-preferences-notice.png");
        QVERIFY(_a->signIn("demo", "demo1234"));
        WAIT_FOR(_a->location(), s("/"));
        WAIT_FOR(
            _a->property(notice, "accessibleName"),
            s("Der Nachrichtenspeicher war beschädigt und wurde beiseitegelegt; die Unterhaltungen kommen "
              "neu vom Dienst. Schon empfangene Nachrichten kommen nur aus der Verlaufssicherung wieder, "
              "und die braucht gespeicherte Anmeldedaten."));
        shoot(*_a, "hardening-store-notice.png");
        // The conversation list comes from the service and shows as soon as it is there; anna
        // sends nothing more.
        const Json row{{"name", "ConversationRow"},
                       {"where", {{"peerJid", _service->address(s("anna")).toStdString()}}}};
        WAIT_FOR(QString::number(_a->count(row)), s("1"));
        QVERIFY(_service->framesOfType(s("typing"), s("anna")).isEmpty());

        // The damaged files are kept as they were; new ones took their place.
        for (const char *name : {"messages_v1_demo.db.damaged-*", "preferences.json.damaged-*"}) {
            QStringList kept;
            for (QDirIterator it(data, {s(name)}, QDir::Files); it.hasNext();)
                kept << it.next();
            QCOMPARE(kept.size(), 1);
            QFile keptFile(kept.first());
            QVERIFY(keptFile.open(QIODevice::ReadOnly));
            QCOMPARE(keptFile.readAll(), garbage());
        }
        QFile fresh(data + s("/messages_v1_demo.db"));
        QVERIFY(fresh.open(QIODevice::ReadOnly));
        QVERIFY(fresh.read(16).startsWith("SQLite format 3"));
        QVERIFY(_a->running());
    }

    // What damage to one stored file leaves of the account, after a run in which anna wrote to
    // demo (a message the service kept, and one it relayed in plain text, which the program stored
    // and, with saved credentials, backed up): with a damaged message store the conversation
    // comes again from the service and, with saved credentials, its message from the history
    // backup; with a damaged key store the intact message store still shows it. The notice says
    // what happened and nothing that does not.
    void aDamagedFileLeavesWhatTheRestHolds_data()
    {
        QTest::addColumn<QString>("damaged");
        QTest::addColumn<bool>("saved");
        QTest::addColumn<QString>("notice");
        QTest::newRow("message store, saved credentials")
            << s("messages_v1_demo.db") << true
            << s("Der Nachrichtenspeicher war beschädigt und wurde beiseitegelegt; die Unterhaltungen "
                 "kommen neu vom Dienst, ihre Nachrichten aus der Verlaufssicherung.");
        QTest::newRow("key store")
            << s("signal_keys_v2.db") << false
            << s("Die Schlüssel sind nicht verfügbar (Schlüsselspeicher beschädigt oder Schlüsselbund nicht "
                 "erreichbar); Nachrichten können nicht verschlüsselt werden.");
    }
    void aDamagedFileLeavesWhatTheRestHolds()
    {
        QFETCH(QString, damaged);
        QFETCH(bool, saved);
        QFETCH(QString, notice);
        if (qEnvironmentVariableIsEmpty("KORVELIN_SECRET_SERVICE"))
            KORVELIN_SKIP_STORY("no Secret Service in this run (scripts/test provides one)");
        _service = std::make_unique<DevService>(
            DevService::Options{.users = {s("demo:demo1234"), s("anna:anna1234")}});
        QVERIFY2(_service->start(), qPrintable(_service->errorText()));
        RawClient anna;
        QVERIFY(anna.signIn(*_service, s("anna"), s("anna1234")));
        anna.send(korvelin::devservice::testing::frame(
            s("encrypted_message"), {{s("destinationUser"), s("demo")}, {s("message"), s("ZW52ZWxvcGU=")}},
            s("m-1")));
        QTRY_VERIFY_WITH_TIMEOUT(anna.hasType(s("message_ack")), kWait);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString folder = dir.filePath(s("a"));
        // A profile of its own per row: a row's keyring entries never meet another's.
        const QString profile = s("e2e-damaged-") + damaged.section(QLatin1Char('_'), 0, 0);
        const QString data = dataFolder(folder, profile);
        std::unique_ptr<SavedCredentials> credentials;
        if (saved)
            credentials = std::make_unique<SavedCredentials>(profile, "demo", "demo1234");
        const Json row{{"name", "ConversationRow"},
                       {"where", {{"peerJid", _service->address(s("anna")).toStdString()}}}};
        const Json message{{"name", "ChatMessage"}, {"where", {{"messageText", "Hallo, bis morgen"}}}};

        // The first run: the plain message shows in the open chat as it arrives, and is stored.
        _a = std::make_unique<Program>(s("A (demo, first run)"), folder);
        _a->start(*_service, profile);
        QVERIFY2(_a->waitForDriver(kWait), "program A's driver did not answer");
        WAIT_FOR(_a->location(), s("/login"));
        QVERIFY(_a->signIn("demo", "demo1234"));
        WAIT_FOR(_a->location(), s("/"));
        WAIT_FOR(QString::number(_a->count(row)), s("1"));
        QVERIFY(_a->act("click", row));
        QCOMPARE(_service->injectFrame(s("demo"),
                                       plainMessage(*_service, "anna", "demo", "Hallo, bis morgen", "p-1")),
                 1);
        WAIT_FOR(QString::number(_a->count(message)), s("1"));
        QTRY_VERIFY_WITH_TIMEOUT(storeHolds(data + s("/messages_v1_demo.db"), "p-1"), kWait);
        if (saved)
            QTRY_VERIFY_WITH_TIMEOUT(!_service->framesOfType(s("history_backup_upload"), s("demo")).isEmpty(),
                                     kWait);
        _a.reset();

        QVERIFY(overwrite(data + s("/") + damaged, garbage()));
        for (const char *log : {"-wal", "-shm"})
            QFile::remove(data + s("/") + damaged + s(log));

        // The second run: the notice, the conversation, and in it the message.
        _a = std::make_unique<Program>(s("A (demo, after the damage)"), folder);
        _a->start(*_service, profile);
        QVERIFY2(_a->waitForDriver(kWait), "program A's driver did not answer");
        WAIT_FOR(_a->location(), s("/login"));
        QVERIFY(_a->signIn("demo", "demo1234"));
        WAIT_FOR(_a->location(), s("/"));
        WAIT_FOR(_a->property(Json{{"name", "korvelinNotice"}}, "accessibleName"), notice);
        WAIT_FOR(QString::number(_a->count(row)), s("1"));
        QVERIFY(_a->act("click", row));
        WAIT_FOR(QString::number(_a->count(message)), s("1"));
        shoot(*_a, "hardening-damaged-file.png");
        // Nothing was deleted: the damaged file is still there, as it was.
        QStringList kept;
        for (QDirIterator it(data, {damaged + s("*")}, QDir::Files); it.hasNext();) {
            QFile file(it.next());
            if (file.open(QIODevice::ReadOnly) && file.readAll() == garbage())
                kept << file.fileName();
        }
        QCOMPARE(kept.size(), 1);
        QVERIFY(_a->running());
    }
};

KORVELIN_TEST(ProgramHardeningE2eTest)
#include "program_hardening_e2e_test.moc"
