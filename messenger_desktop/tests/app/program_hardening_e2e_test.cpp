// The real program against what a person may do to it from outside: its command line, a window
// hidden or closed where no tray could bring it back, a second start on a profile in use, and a
// message store damaged before the start.

#include "dev_service_fixture.h"
#include "driven_program.h"
#include "korvelin_test.h"
#include "raw_client.h"

#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

#include <memory>

using korvelin::Json;
using korvelin::devservice::testing::RawClient;
using korvelin::testing::DevService;

namespace {

constexpr int kWait = korvelin::test::kDriveWait;
using Program = korvelin::test::DrivenProgram;
using korvelin::test::shoot;
QString s(const char *text) { return QString::fromUtf8(text); }

// The program's data folder for a profile under a Program's folder (XDG_DATA_HOME = folder/data).
QString dataFolder(const QString &programFolder, const QString &profile)
{
    return programFolder + s("/data/korvelin/korvelin-shell-") + profile;
}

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
        QVERIFY(_a->output().contains(s("Tray init failed: no system tray available")));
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
    // start from their defaults, the conversations come again from the service.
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
        QByteArray garbage(16384, Qt::Uninitialized);
        for (qsizetype i = 0; i < garbage.size(); ++i)
            garbage[i] = char((i * 2654435761u) >> 13);
        for (const char *file : {"/messages_v1_demo.db", "/preferences.json"}) {
            QFile damaged(data + s(file));
            QVERIFY(damaged.open(QIODevice::WriteOnly));
            damaged.write(garbage);
        }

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
        WAIT_FOR(_a->property(notice, "accessibleName"), s("Der Nachrichtenspeicher war beschädigt und wurde "
                                                           "beiseitegelegt; die Unterhaltungen kommen neu "
                                                           "vom Dienst."));
        shoot(*_a, "hardening-store-notice.png");
        // The conversation list comes from the service and shows at the engine's next change:
        // anna starts typing once the service has answered demo's request for the list.
        QTRY_VERIFY_WITH_TIMEOUT(!_service->framesOfType(s("conversations"), s("demo")).isEmpty(), kWait);
        anna.send(s("typing"), {{s("to"), s("demo")}});
        const Json row{{"name", "ConversationRow"},
                       {"where", {{"peerJid", _service->address(s("anna")).toStdString()}}}};
        WAIT_FOR(QString::number(_a->count(row)), s("1"));

        // The damaged files are kept as they were; new ones took their place.
        for (const char *name : {"messages_v1_demo.db.damaged-*", "preferences.json.damaged-*"}) {
            QStringList kept;
            for (QDirIterator it(data, {s(name)}, QDir::Files); it.hasNext();)
                kept << it.next();
            QCOMPARE(kept.size(), 1);
            QFile keptFile(kept.first());
            QVERIFY(keptFile.open(QIODevice::ReadOnly));
            QCOMPARE(keptFile.readAll(), garbage);
        }
        QFile fresh(data + s("/messages_v1_demo.db"));
        QVERIFY(fresh.open(QIODevice::ReadOnly));
        QVERIFY(fresh.read(16).startsWith("SQLite format 3"));
        QVERIFY(_a->running());
    }
};

KORVELIN_TEST(ProgramHardeningE2eTest)
#include "program_hardening_e2e_test.moc"
