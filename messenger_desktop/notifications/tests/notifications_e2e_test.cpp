// Desktop notifications of the real program, for real: demo's program runs on an X display of
// this test's own (Xvfb) with a session bus of its own, on which a keyring holds its sealed key and
// this test plays the notification server and the tray host. demo's program sets its notifier
// up at start, before anyone signs in; anna's program runs on a session bus of its own with no
// notification server (and no tray): at start it says "Notification init error: " once and
// starts all the same. anna's program writes to demo through the local service. While demo's window is active a message raises nothing; hidden (the
// tray keeps the program running), a message raises "Neue Nachricht" without its text; the click
// on it brings the window back; a muted conversation stays silent; an answer from support to
// demo's new support request raises its notification and shows in the support dialog; the end of the session raises "Sitzung beendet" and leaves the program signed
// in with its connection closed and no reconnection under way.
//
// The case runs where the machine has Xvfb, dbus-daemon and gnome-keyring, and anna's program a
// secret service (scripts/test provides one); elsewhere it skips.

#include "desktop_session.h"
#include "dev_service_fixture.h"
#include "driven_program.h"
#include "korvelin_test.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QFile>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using korvelin::Json;
using korvelin::testing::DevService;

namespace {

constexpr int kWait = korvelin::test::kDriveWait; // the programs run under sanitizers on a shared machine
QString s(const char *text)
{
    return QString::fromUtf8(text);
}
using Program = korvelin::test::DrivenProgram;
using korvelin::test::shoot;

// org.freedesktop.Notifications as a server offers it: it keeps what it was asked to show and
// reports a click on one as its "default" action.
class NotificationServer final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Shown {
        uint id = 0;
        QString app;
        QString summary;
        QString body;
        QStringList actions;
    };
    QList<Shown> shown;

    // "summary|body" of each notification, in order.
    [[nodiscard]] QStringList texts() const
    {
        QStringList out;
        for (const Shown &n : shown)
            out << n.summary + u'|' + n.body;
        return out;
    }
    void click(uint id) { emit ActionInvoked(id, s("default")); }

    // How often a program asked for the capabilities: once per set-up of its notifier.
    int capabilitiesAsked = 0;

public slots:
    QStringList GetCapabilities()
    {
        ++capabilitiesAsked;
        return {s("actions"), s("body")};
    }
    uint Notify(const QString &appName, uint, const QString &, const QString &summary, const QString &body,
                const QStringList &actions, const QVariantMap &, int)
    {
        shown.append(Shown{++_next, appName, summary, body, actions});
        return _next;
    }
    void CloseNotification(uint id) { emit NotificationClosed(id, 3); }

signals:
    void ActionInvoked(uint id, const QString &actionKey);
    void NotificationClosed(uint id, uint reason);

private:
    uint _next = 0;
};

// The desktop's tray host as a StatusNotifierItem tray announces itself on the bus: with it the
// program has a tray, so a hidden window can come back and hiding it does not end the program.
class TrayHost final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ registeredItems)
public:
    QStringList items;
    [[nodiscard]] bool hostRegistered() const { return true; }
    [[nodiscard]] int protocolVersion() const { return 0; }
    [[nodiscard]] QStringList registeredItems() const { return items; }

public slots:
    void RegisterStatusNotifierItem(const QString &service)
    {
        items << service;
        emit StatusNotifierItemRegistered(service);
    }
    void RegisterStatusNotifierHost(const QString &) {}

signals:
    void StatusNotifierItemRegistered(const QString &service);
    void StatusNotifierItemUnregistered(const QString &service);
    void StatusNotifierHostRegistered();
};

} // namespace

class NotificationsE2eTest : public QObject {
    Q_OBJECT

    std::unique_ptr<korvelin::test::DesktopSession> _session;
    // anna's: a bus without a notification server or a tray host.
    std::unique_ptr<korvelin::test::DesktopSession> _bare;
    std::unique_ptr<NotificationServer> _server;
    std::unique_ptr<TrayHost> _tray;
    std::unique_ptr<DevService> _service;
    std::unique_ptr<Program> _demo;
    std::unique_ptr<Program> _anna;

    static constexpr const char *kBusName = "korvelin-notifications-e2e";

    // Xvfb, a session bus and an unlocked keyring on it, the notification server and the tray
    // host; false with a reason when the machine cannot.
    bool startSession(QString &why)
    {
        _session = std::make_unique<korvelin::test::DesktopSession>();
        if (!_session->start(why))
            return false;
        QDBusConnection bus = QDBusConnection::connectToBus(_session->busAddress(), s(kBusName));
        if (!bus.isConnected()) {
            why = s("cannot reach the test's bus: ") + bus.lastError().message();
            return false;
        }
        _server = std::make_unique<NotificationServer>();
        if (!bus.registerObject(s("/org/freedesktop/Notifications"), _server.get(),
                                QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals) ||
            !bus.registerService(s("org.freedesktop.Notifications"))) {
            why = s("cannot serve notifications: ") + bus.lastError().message();
            return false;
        }
        _tray = std::make_unique<TrayHost>();
        if (!bus.registerObject(s("/StatusNotifierWatcher"), _tray.get(),
                                QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals |
                                    QDBusConnection::ExportAllProperties) ||
            !bus.registerService(s("org.kde.StatusNotifierWatcher"))) {
            why = s("cannot serve as the tray host: ") + bus.lastError().message();
            return false;
        }
        return true;
    }

    QString window(const char *field, const char *action = nullptr)
    {
        Json request{{"cmd", "window"}};
        if (action)
            request["action"] = action;
        return _demo->read(request, field);
    }
    QString status(const char *field) { return _demo->read(Json{{"cmd", "status"}}, field); }
    // anna writes into her open chat with demo. (A failed check here ends only this helper: the
    // story checks QTest::currentTestFailed() after it.)
    void annaWrites(const char *text)
    {
        WAIT_FOR(_anna->read(Json{{"cmd", "focused"}}, "class"), s("QPlainTextEdit"));
        QVERIFY(_anna->type(s(text)));
        QCOMPARE(_anna->read(Json{{"cmd", "key"}, {"key", "Return"}}, "target"), s("QPlainTextEdit"));
    }
    // A broadcast to demo, and the wait for its notification: every frame before it has been
    // handled (and any notification of it asked for) once this one is shown.
    void syncWith(const char *title)
    {
        const int before = int(_server->shown.size());
        QCOMPARE(_service->injectFrame(s("demo"), {{s("type"), s("system_broadcast")},
                                                   {s("payload"), QJsonObject{{s("title"), s(title)}}}}),
                 1);
        QTRY_VERIFY_WITH_TIMEOUT(_server->texts().contains(s(title) + s("|")), kWait);
        QCOMPARE(_server->texts().mid(before), QStringList{s(title) + s("|")});
    }

private slots:
    void cleanup()
    {
        if (QTest::currentTestFailed()) {
            for (const Program *p : {_demo.get(), _anna.get()})
                if (p)
                    qWarning().noquote() << "---- program" << p->name() << "printed:\n" << p->output();
            if (_service)
                qWarning().noquote() << "---- the service printed:\n" << _service->output().right(20000);
        }
        _demo.reset();
        _anna.reset();
        _service.reset();
        if (_server) {
            QDBusConnection::disconnectFromBus(s(kBusName));
            _server.reset();
            _tray.reset();
        }
        _session.reset();
        _bare.reset();
    }

    void notificationsOfDemosProgram()
    {
        if (qEnvironmentVariableIsEmpty("KORVELIN_SECRET_SERVICE"))
            KORVELIN_SKIP_STORY("no Secret Service in this run (scripts/test provides one)");
        if (qEnvironmentVariableIsEmpty("KORVELIN_SHELL"))
            KORVELIN_SKIP_STORY("KORVELIN_SHELL is not set (run under CTest)");
        QString why;
        if (!startSession(why))
            KORVELIN_SKIP_STORY(qPrintable(s("no desktop session of the test's own: ") + why));

        _service = std::make_unique<DevService>(
            DevService::Options{.users = {s("demo:demo1234"), s("anna:anna1234")}});
        QVERIFY2(_service->start(), qPrintable(_service->errorText()));
        _bare = std::make_unique<korvelin::test::DesktopSession>();
        if (!_bare->start(why))
            KORVELIN_SKIP_STORY(qPrintable(s("no second desktop session: ") + why));
        _demo = std::make_unique<Program>(s("demo"), _session->filePath(s("demo")));
        _demo->setEnv(s("QT_QPA_PLATFORM"), s("xcb"));
        _demo->setEnv(s("DISPLAY"), _session->display());
        _demo->setEnv(s("DBUS_SESSION_BUS_ADDRESS"), _session->busAddress());
        _demo->setEnv(s("XDG_RUNTIME_DIR"), _session->path() + s("/runtime"));
        _anna = std::make_unique<Program>(s("anna"), _bare->filePath(s("anna")));
        _anna->setEnv(s("DBUS_SESSION_BUS_ADDRESS"), _bare->busAddress());
        _anna->setEnv(s("XDG_RUNTIME_DIR"), _bare->path() + s("/runtime"));
        _demo->start(*_service, s("e2e-notify-demo"));
        _anna->start(*_service, s("e2e-notify-anna"));
        QVERIFY2(_demo->waitForDriver(kWait), "demo's driver did not answer");
        QVERIFY2(_anna->waitForDriver(kWait), "anna's driver did not answer");
        for (Program *p : {_demo.get(), _anna.get()})
            WAIT_FOR(p->location(), s("/login"));
        // Both set their notifiers up at start, before anyone signs in: demo's asked the server
        // once; anna's found none on her bus, said so once and started all the same.
        QTRY_COMPARE_WITH_TIMEOUT(_server->capabilitiesAsked, 1, kWait);
        QTRY_VERIFY_WITH_TIMEOUT(
            _anna->output().contains(s("Notification init error: no notification server on the session bus")),
            kWait);
        QVERIFY(_demo->signIn("demo", "demo1234"));
        QVERIFY(_anna->signIn("anna", "anna1234"));
        for (Program *p : {_demo.get(), _anna.get()})
            WAIT_FOR(p->page(), s("korvelin::MainScreen"));
        for (const char *user : {"demo", "anna"})
            QTRY_VERIFY_WITH_TIMEOUT(!_service->framesOfType(s("keys_upload"), s(user)).isEmpty(), kWait);

        // demo's program has the tray: hiding its window leaves it running.
        QVERIFY2(!_demo->output().contains(s("Tray init failed")), qPrintable(_demo->output()));
        QTRY_VERIFY_WITH_TIMEOUT(!_tray->items.isEmpty(), kWait);

        // demo's window has the focus: anna's first message raises nothing.
        WAIT_FOR(window("state"), s("active"));
        QVERIFY(_anna->startChat("demo"));
        annaWrites("eins");
        if (QTest::currentTestFailed())
            return; // a failed step ends the story
        const std::string anna = _service->address(s("anna")).toStdString();
        const Json annasRow{{"name", "ConversationRow"}, {"where", {{"peerJid", anna}}}};
        WAIT_FOR(_demo->property(annasRow, "unreadCount"), s("1"));
        syncWith("Abgleich 1");
        if (QTest::currentTestFailed())
            return; // a failed step ends the story
        // Set up once, at start; nothing failed since.
        QCOMPARE(_server->capabilitiesAsked, 1);
        QCOMPARE(_anna->output().count(s("Notification init error: ")), 1);
        QVERIFY2(!_demo->output().contains(s("Notification error: ")), qPrintable(_demo->output()));

        // Hidden, as the tray's "Quit" leaves it: the next message is announced, without its text.
        QCOMPARE(window("visible", "hide"), s("false"));
        WAIT_FOR(window("state"), s("inactive"));
        annaWrites("zwei");
        if (QTest::currentTestFailed())
            return; // a failed step ends the story
        QTRY_COMPARE_WITH_TIMEOUT(int(_server->shown.size()), 2, kWait);
        const NotificationServer::Shown message = _server->shown.last();
        QCOMPARE(message.summary, s("Neue Nachricht"));
        QCOMPARE(message.body, s("Von anna"));
        QCOMPARE(message.app, s("Korvelin Shell"));
        QVERIFY(message.actions.contains(s("default")));
        for (const QString &t : _server->texts())
            QVERIFY2(!t.contains(s("zwei")) && !t.contains(s("eins")), qPrintable(t));

        // The click brings the window back with the focus; the conversation is not opened.
        _server->click(message.id);
        WAIT_FOR(window("visible"), s("true"));
        WAIT_FOR(window("state"), s("active"));
        WAIT_FOR(window("active"), s("true"));
        QCOMPARE(_demo->count(Json{{"name", "ChatDetailPanel"}}), 0);

        // Muted for a day with the chat command: anna's next message stays silent.
        QVERIFY(_demo->act("click", annasRow));
        WAIT_FOR(_demo->read(Json{{"cmd", "focused"}}, "class"), s("QPlainTextEdit"));
        QVERIFY(_demo->type(s("/still 1d")));
        QVERIFY(_demo->ok(Json{{"cmd", "key"}, {"key", "Return"}}));
        QCOMPARE(window("visible", "hide"), s("false"));
        WAIT_FOR(window("state"), s("inactive"));
        annaWrites("drei");
        if (QTest::currentTestFailed())
            return; // a failed step ends the story
        WAIT_FOR(QString::number(_demo->count(Json{
                     {"name", "ChatMessage"}, {"visible", false}, {"where", {{"messageText", "drei"}}}})),
                 s("1"));
        syncWith("Abgleich 2");
        if (QTest::currentTestFailed())
            return; // a failed step ends the story

        // Support: a request from the settings page; support's answer is announced, and the dialog
        // opened again shows it as support's bubble.
        QCOMPARE(window("visible", "show"), s("true"));
        QVERIFY(_demo->act("go", Json{{"path", "/settings"}}));
        WAIT_FOR(_demo->page(), s("korvelin::SettingsScreen"));
        QVERIFY(_demo->act("click", Json{{"name", "SettingsSupport"}}));
        WAIT_FOR(_demo->property(Json{{"name", "SupportDialog"}}, "loading"), s("false"));
        QVERIFY(_demo->act("click", Json{{"name", "SupportNewTicket"}}));
        QVERIFY(_demo->act("focus", Json{{"name", "SupportSubject"}}));
        QVERIFY(_demo->type(s("Frage zum Konto")));
        QVERIFY(_demo->act("focus", Json{{"name", "SupportMessage"}}));
        QVERIFY(_demo->type(s("Wie exportiere ich?")));
        QVERIFY(_demo->act("click", Json{{"name", "SupportCreate"}}));
        WAIT_FOR(_demo->text(Json{{"name", "SupportTicketLine"}}).section(s("  ·  "), 0, 1), s("Offen  ·  1 Nachricht"));
        const QJsonObject answer = _service->controlPost(
            s("/_control/support/answer"), {{s("user"), s("demo")}, {s("message"), s("Unter Einstellungen.")}});
        QCOMPARE(answer.value(s("sent")).toInt(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(
            _server->texts().contains(s("korvelin Support|Neue Antwort auf deine Support-Anfrage")), kWait);
        QVERIFY(_demo->act("click", Json{{"name", "SupportClose"}}));
        WAIT_FOR(QString::number(_demo->count(Json{{"name", "SupportDialog"}})), s("0"));
        QVERIFY(_demo->act("click", Json{{"name", "SettingsSupport"}}));
        WAIT_FOR(_demo->text(Json{{"name", "SupportTicketLine"}}).section(s("  ·  "), 0, 1), s("Offen  ·  2 Nachrichten"));
        QVERIFY(_demo->act("click", Json{{"name", "SupportTicketCard"}}));
        const Json supportBubble{{"name", "SupportBubble"}, {"where", {{"sender", "Support"}}}};
        WAIT_FOR(QString::number(_demo->count(supportBubble)), s("1"));
        QCOMPARE(_demo->text(Json{{"name", "SupportBubbleBody"}, {"parent", "SupportBubble"}, {"index", 1}}),
                 s("Unter Einstellungen."));
        shoot(*_demo, "support-thread.png", Json{{"name", "SupportDialog"}});
        QVERIFY(_demo->act("click", Json{{"name", "SupportClose"}}));
        QVERIFY(_demo->act("go", Json{{"path", "/"}}));
        WAIT_FOR(_demo->page(), s("korvelin::MainScreen"));

        // The service ends the session: announced, still signed in, the connection closed for good.
        QCOMPARE(_service->terminateSession(s("demo")), 1);
        QTRY_VERIFY_WITH_TIMEOUT(_server->texts().contains(s(
                                     "Sitzung beendet|Deine Sitzung wurde von einem Administrator beendet.")),
                                 kWait);
        WAIT_FOR(QString::number(_service->sessions(s("demo")).size()), s("0"));
        WAIT_FOR(status("connection"), s("disconnected"));
        QCOMPARE(status("reconnectPending"), s("false"));
        QCOMPARE(status("signedIn"), s("true"));
        QCOMPARE(_demo->location(), s("/"));
        QCOMPARE(_demo->page(), s("korvelin::MainScreen"));
        QCOMPARE(window("visible", "show"), s("true"));
        shoot(*_demo, "notifications-demo.png");
        QVERIFY2(_demo->running() && _anna->running(), "a program ended during the story");
    }
};

KORVELIN_TEST(NotificationsE2eTest)
#include "notifications_e2e_test.moc"
