/*
 * Drives the tray, window and notification services against fake backends and checks what reaches
 * those backends and in which order. A test keeps a raw pointer or reference to a fake, hands the
 * fake to the service, calls the service or emits a fake signal such as a mouse press, then
 * compares the recorded calls. Set-up comes before input in the tray tests, since presses and menu
 * clicks are answered by what initialize() connects. Coroutine results are read through
 * runToEnd(), or through capture() where a call has to stay pending while the test goes on.
 */
#include "app/window_manager_service_impl.h"
#include "notifications/desktop_notification_service.h"
#include "notifications/tray_service.h"

#include "fakes/desktop_fakes.h"
#include "korvelin_test.h"

#include <QCoro/QCoroTask>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

using namespace korvelin;
using namespace korvelin::testing;

namespace {

// A tray service on fakes; the fakes stay owned by the service.
struct TrayFixture {
    // Declared before the service, which reaches it by reference: members are destroyed in reverse
    // order, so the window fake outlives the service.
    FakeWindowBackend window;
    // A raw pointer for the tests to look through; the unique_ptr built from it in the next member
    // takes ownership, so nothing here deletes it. It must stay above the service, whose
    // initializer reads it.
    FakeTrayBackend *tray = new FakeTrayBackend;
    TrayService service{std::make_unique<WindowManagerServiceImpl>(window), std::unique_ptr<TrayBackend>(tray),
                        QStringLiteral("/opt/korvelin/assets")};
};

} // namespace

class TrayServiceTest : public QObject {
    Q_OBJECT
private slots:
    void setUpInOrderOnce()
    {
        TrayFixture f;
        QVERIFY(!f.service.isInitialized());
        // Construction alone must not touch the tray; the first backend call belongs to
        // initialize().
        QVERIFY(f.tray->calls.isEmpty());
        f.service.initialize();
        QVERIFY(f.service.isInitialized());
        QCOMPARE(f.tray->calls, (QStringList{QStringLiteral("icon:tray_icon.png"), QStringLiteral("icon:tray_icon.ico"),
                                             QStringLiteral("tooltip"), QStringLiteral("menu")}));
        // Both icons are set in turn and the later one stays, so the .ico path is what remains
        // after the .png. The path is the assets directory given to the constructor plus "/icons/"
        // and the file name.
        QCOMPARE(f.tray->icon, QStringLiteral("/opt/korvelin/assets/icons/tray_icon.ico"));
        QCOMPARE(f.tray->toolTip, QStringLiteral("Korvelin Shell"));
        f.service.initialize();
        // Still the four calls of the first run: initialize() on a set-up service returns without
        // setting icon, tooltip or menu again.
        QCOMPARE(f.tray->calls.size(), 4);
    }

    void menuHasTheKeysLabelsAndSeparators()
    {
        TrayFixture f;
        f.service.initialize();
        const QList<TrayBackend::MenuItem> &menu = f.tray->menu;
        QStringList rows;
        // Flattens each entry to "key=label", or "--" for a separator, so one comparison covers
        // order, keys, labels and the grouping.
        for (const auto &item : menu)
            rows << (item.isSeparator() ? QStringLiteral("--") : item.key + u'=' + item.label);
        QCOMPARE(rows, (QStringList{QStringLiteral("show=Open Korvelin Shell"), QStringLiteral("--"),
                                    QStringLiteral("status_online=Online"), QStringLiteral("status_away=Away"),
                                    QStringLiteral("status_busy=Busy"), QStringLiteral("status_offline=Offline"),
                                    QStringLiteral("--"), QStringLiteral("always_on_top=Always on Top"),
                                    QStringLiteral("--"), QStringLiteral("quit=Quit")}));
    }

    // A failure is logged and leaves the flag false; a later call tries again, and the listener
    // registered before the failure answers each press once. A desktop without a tray is not
    // asked for an icon at all.
    void failedSetUpIsLoggedAndRetried_data()
    {
        // Counts icon calls from 1; 0 is for the row in which no icon call is meant to fail.
        QTest::addColumn<int>("failingIconCall");
        QTest::addColumn<bool>("trayMissing");
        QTest::addColumn<bool>("listenerRegistered");
        QTest::newRow("first icon") << 1 << false << false;
        // The listener is connected between the two icon calls: a failure at the first leaves
        // presses unanswered, a failure at the second leaves a listener behind although the set-up
        // did not finish.
        QTest::newRow("second icon") << 2 << false << true;
        QTest::newRow("no tray") << 0 << true << false;
    }
    void failedSetUpIsLoggedAndRetried()
    {
        QFETCH(int, failingIconCall);
        QFETCH(bool, trayMissing);
        QFETCH(bool, listenerRegistered);
        TrayFixture f;
        f.tray->failIconCall = failingIconCall;
        f.tray->available = !trayMissing;
        // Must match the whole text, and the test fails if the warning does not come. The same
        // text is expected in all three rows, for a refused icon as well as for a missing tray.
        QTest::ignoreMessage(QtWarningMsg, "Tray init failed: no system tray available");
        f.service.initialize();
        QVERIFY(!f.service.isInitialized());
        QVERIFY(!f.tray->calls.contains(QStringLiteral("menu")));
        // A refused icon call is still recorded, so the list is empty just in the row without a
        // tray.
        QCOMPARE(f.tray->calls.isEmpty(), trayMissing);
        f.window.calls.clear();
        emit f.tray->mouseDown(TrayBackend::MouseButton::Left);
        QCOMPARE(f.window.calls.contains(QStringLiteral("show")), listenerRegistered);

        // failIconCall stays set, so the rows with a failing icon need the fake to refuse that one
        // call and let the retry through.
        f.tray->available = true;
        f.service.initialize();
        QVERIFY(f.service.isInitialized());
        f.window.calls.clear();
        emit f.tray->mouseDown(TrayBackend::MouseButton::Left);
        // Compares the whole list, not just its contents: a retry that connected the listener a
        // second time would give show, focus, show, focus in the "second icon" row.
        QCOMPARE(f.window.calls, (QStringList{QStringLiteral("show"), QStringLiteral("focus")}));
    }

    void mouseButtons()
    {
        TrayFixture f;
        f.service.initialize();
        // Starts hidden so that the visible check at the end can only pass through the left press.
        f.window.visible = false;
        // Only presses act. If releases acted too, one physical click would be answered twice.
        emit f.tray->mouseUp(TrayBackend::MouseButton::Left);
        emit f.tray->mouseUp(TrayBackend::MouseButton::Right);
        QVERIFY(f.window.calls.isEmpty());
        QCOMPARE(f.tray->popUps, 0);
        emit f.tray->mouseDown(TrayBackend::MouseButton::Right);
        QCOMPARE(f.tray->popUps, 1);
        QVERIFY(f.window.calls.isEmpty());
        emit f.tray->mouseDown(TrayBackend::MouseButton::Left);
        QCOMPARE(f.window.calls, (QStringList{QStringLiteral("show"), QStringLiteral("focus")}));
        QVERIFY(f.window.visible && f.window.focused);
    }

    void menuItems_data()
    {
        QTest::addColumn<QStringList>("keys");
        QTest::addColumn<QStringList>("windowCalls");
        QTest::addColumn<bool>("onTopAfter");
        const auto s = [](const char *t) { return QString::fromLatin1(t); };
        // "quit" hides the window and leaves the tray service working, which is why "show" can
        // bring the window back afterwards.
        QTest::newRow("quit hides, show brings back")
            << QStringList{s("quit"), s("show")} << QStringList{s("hide"), s("show"), s("focus")} << false;
        QTest::newRow("always on top") << QStringList{s("always_on_top")} << QStringList{s("onTop:true")} << true;
        // The item toggles: the first click turns the state from false to true, the second from
        // true to false, so the flag ends where it began.
        QTest::newRow("always on top twice")
            << QStringList{s("always_on_top"), s("always_on_top")} << QStringList{s("onTop:true"), s("onTop:false")}
            << false;
        QTest::newRow("status items change nothing")
            << QStringList{s("status_online"), s("status_away"), s("status_busy"), s("status_offline")}
            << QStringList{} << false;
    }
    void menuItems()
    {
        QFETCH(QStringList, keys);
        QFETCH(QStringList, windowCalls);
        QFETCH(bool, onTopAfter);
        TrayFixture f;
        f.service.initialize();
        // All keys go to one service in the given order, so later clicks see the state left by
        // earlier ones.
        for (const QString &key : keys)
            emit f.tray->menuItemClicked(key);
        // The list is not cleared after initialize(), so this also requires that setting up the
        // tray makes no window call.
        QCOMPARE(f.window.calls, windowCalls);
        QCOMPARE(f.window.onTop, onTopAfter);
    }
};

class WindowManagerServiceTest : public QObject {
    Q_OBJECT
private slots:
    void actsOnTheBackend()
    {
        FakeWindowBackend backend;
        WindowManagerServiceImpl window(backend);
        window.close();
        QVERIFY(!backend.visible);
        window.show();
        // close() arrives as "hide", so the window can be shown again; show() also asks for the
        // focus.
        QCOMPARE(backend.calls, (QStringList{QStringLiteral("hide"), QStringLiteral("show"), QStringLiteral("focus")}));
        QVERIFY(backend.focused);
        QVERIFY(!window.isAlwaysOnTop());
        window.setAlwaysOnTop(true);
        QVERIFY(window.isAlwaysOnTop());
        QCOMPARE(window.getSize(), QSize(1200, 800));
        QCOMPARE(window.getPosition(), QPoint(40, 30));
    }

    // The default constructor takes no backend; with no main window set, each call must be
    // harmless and each getter must return a default.
    void withoutAMainWindowNothingHappens()
    {
        WindowManagerServiceImpl window;
        window.show();
        window.close();
        window.setAlwaysOnTop(true);
        // The request for true is not remembered: the getter reports the window's state, and there
        // is no window.
        QVERIFY(!window.isAlwaysOnTop());
        // QSize() is the invalid size -1 x -1, which callers can tell from a real one. QPoint()
        // below is 0,0 and looks like a real position.
        QCOMPARE(window.getSize(), QSize());
        QCOMPARE(window.getPosition(), QPoint());
    }
};

class DesktopNotificationServiceTest : public QObject {
    Q_OBJECT
private slots:
    // The set-up waits for the desktop's answer without holding the event loop; a second call
    // while it runs waits for the same set-up, and one after it asks nothing more.
    void initializeOnceAsKorvelinShell()
    {
        auto *backend = new FakeNotificationBackend;
        DesktopNotificationService service{std::unique_ptr<NotificationBackend>(backend)};
        QVERIFY(!service.isInitialized());
        QCOMPARE(backend->initializeCount, 0);
        // Keeps the set-up pending until answer(), so that the second call arrives while the first
        // is still running.
        backend->holdInitialize = true;
        Outcome<Nothing> first;
        Outcome<Nothing> second;
        // The task is kept in a local so that it lives while pending; its result is read from the
        // Outcome, declared earlier and so destroyed later.
        [[maybe_unused]] auto one = detail::capture(service.initialize(), &first);
        [[maybe_unused]] auto two = detail::capture(service.initialize(), &second);
        bool loopRan = false;
        // A zero timer fires only when the event loop turns, so loopRan shows that the pending
        // set-up does not block it.
        QTimer::singleShot(0, [&] { loopRan = true; });
        QTRY_VERIFY(loopRan);
        QVERIFY(!first.done && !second.done);
        // One answer has to finish both waiting calls.
        backend->answer();
        QTRY_VERIFY(first.done && second.done);
        QVERIFY(!first.failed() && !second.failed());
        QVERIFY(runToEnd(service.initialize()).value);
        QVERIFY(service.isInitialized());
        // Three initialize() calls, two during the set-up and one after it, made a single request
        // to the backend.
        QCOMPARE(backend->initializeCount, 1);
        QCOMPARE(service.setUpAttempts(), 1);
        QCOMPARE(backend->appName, QStringLiteral("Korvelin Shell"));
        QCOMPARE(backend->shortcutPolicy, QStringLiteral("requireCreate"));
    }

    void showBeforeInitializeSetsUpFirstAndClicksRunTheCallback()
    {
        auto *backend = new FakeNotificationBackend;
        DesktopNotificationService service{std::unique_ptr<NotificationBackend>(backend)};
        int clicks = 0;
        QVERIFY(runToEnd(service.showNotification(QStringLiteral("Anna"), QStringLiteral("Hallo"), [&] { ++clicks; }))
                    .value);
        QCOMPARE(backend->initializeCount, 1);
        QVERIFY(service.isInitialized());
        QCOMPARE(backend->shown, QStringList{QStringLiteral("Anna|Hallo")});
        QCOMPARE(clicks, 0);
        backend->click();
        backend->click();
        // The callback is kept after it runs, so a second click on the same notification runs it
        // again.
        QCOMPARE(clicks, 2);
    }

    // A set-up that failed at start is tried once more, before the first notification. When that
    // one succeeds the notifications show; when it fails too, its failure reaches the caller once
    // and later notifications ask nothing and fail nothing: there is no notifier to show them.
    void aFailedSetUpIsTriedOnceMore_data()
    {
        QTest::addColumn<bool>("secondSucceeds");
        QTest::newRow("the second set-up succeeds") << true;
        QTest::newRow("the second set-up fails too") << false;
    }
    void aFailedSetUpIsTriedOnceMore()
    {
        QFETCH(bool, secondSucceeds);
        auto *backend = new FakeNotificationBackend;
        DesktopNotificationService service{std::unique_ptr<NotificationBackend>(backend)};
        backend->failInitialize = true;
        QVERIFY(runToEnd(service.initialize()).failed());
        QVERIFY(!service.isInitialized());
        QCOMPARE(backend->initializeCount, 1);

        backend->failInitialize = !secondSucceeds;
        const auto first = runToEnd(service.showNotification(QStringLiteral("t"), QStringLiteral("1"), {}));
        QVERIFY(first.done);
        QCOMPARE(first.failed(), !secondSucceeds);
        QCOMPARE(backend->initializeCount, 2);
        QCOMPARE(service.isInitialized(), secondSucceeds);

        // The backend would now succeed, yet the count stays at 2: after two failures the service
        // no longer asks, and after a success it has no need to.
        backend->failInitialize = false;
        for (const char *body : {"2", "3"}) {
            const auto next = runToEnd(service.showNotification(QStringLiteral("t"), QString::fromUtf8(body), {}));
            QVERIFY(next.done && !next.failed());
        }
        QCOMPARE(backend->initializeCount, 2);
        // In the failing row even "t|1" is missing, and "2" and "3" are dropped without an error.
        QCOMPARE(backend->shown, secondSucceeds ? QStringList({QStringLiteral("t|1"), QStringLiteral("t|2"),
                                                               QStringLiteral("t|3")})
                                                : QStringList());
        // A set-up notifier whose showing fails tells each caller.
        if (secondSucceeds) {
            backend->failShow = true;
            QVERIFY(runToEnd(service.showNotification(QStringLiteral("t"), QStringLiteral("4"), {})).failed());
        }
    }

    // Where no notification server runs the tray's balloon shows the latest notification.
    void trayBalloon()
    {
        FakeTrayBackend tray;
        TrayBalloonNotificationBackend balloon(tray);
        tray.messages = false;
        QVERIFY(runToEnd(balloon.initialize(QStringLiteral("Korvelin Shell"), {})).failed());
        tray.messages = true;
        QVERIFY(runToEnd(balloon.initialize(QStringLiteral("Korvelin Shell"), {})).value);
        // Initializing twice must not connect the click signal twice, or the single click below
        // would append "B" two times.
        QVERIFY(runToEnd(balloon.initialize(QStringLiteral("Korvelin Shell"), {})).value);
        QStringList clicked;
        QCoro::waitFor(balloon.show(QStringLiteral("A"), QStringLiteral("eins"), [&] { clicked << QStringLiteral("A"); }));
        QCoro::waitFor(balloon.show(QStringLiteral("B"), QStringLiteral("zwei"), [&] { clicked << QStringLiteral("B"); }));
        QCOMPARE(tray.shown, (QStringList{QStringLiteral("A|eins"), QStringLiteral("B|zwei")}));
        emit tray.messageClicked();
        // Only the callback of the latest show() is kept: showing B replaces A's, so A's never
        // runs.
        QCOMPARE(clicked, QStringList{QStringLiteral("B")});
    }

    // A bus without a notification server: the balloon takes over, or the set-up fails with
    // both reasons when the tray shows no balloon either.
    void systemBackendFallsBackToTheBalloon()
    {
        // A private connection to a socket path that does not exist, so the result does not depend
        // on a session bus on the machine.
        const QDBusConnection noBus =
            QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/korvelin-bus"), QStringLiteral("none"));
        QVERIFY(!noBus.isConnected());
        SystemNotificationBackend withoutTray(nullptr, noBus);
        QVERIFY(runToEnd(withoutTray.initialize(QStringLiteral("Korvelin Shell"), {})).failed());
        QVERIFY(!withoutTray.chosen());

        FakeTrayBackend tray;
        SystemNotificationBackend backend(&tray, noBus);
        tray.messages = false;
        const auto refused = runToEnd(backend.initialize(QStringLiteral("Korvelin Shell"), {}));
        QVERIFY2(refused.failed(), "set-up without server and balloon succeeded");
        // The outcome carries the failure as an exception pointer; rethrowing it is the way to
        // reach the message. Another exception type would leave the test uncaught.
        try {
            std::rethrow_exception(refused.error);
        } catch (const PlatformError &e) {
            QVERIFY2(e.message().contains(QLatin1String("no session bus")) &&
                         e.message().contains(QLatin1String("the system tray shows no messages")),
                     qPrintable(e.message()));
        }
        // The same backend object is used again: a refused set-up leaves nothing chosen and can be
        // repeated once the tray shows messages.
        tray.messages = true;
        QVERIFY(runToEnd(backend.initialize(QStringLiteral("Korvelin Shell"), {})).value);
        QVERIFY(qobject_cast<TrayBalloonNotificationBackend *>(backend.chosen()));
        int clicks = 0;
        QCoro::waitFor(backend.show(QStringLiteral("Anna"), QStringLiteral("Hallo"), [&] { ++clicks; }));
        QCOMPARE(tray.shown, QStringList{QStringLiteral("Anna|Hallo")});
        emit tray.messageClicked();
        QCOMPARE(clicks, 1);
        // Drops the entry that connectToBus() registered under this name for the whole process.
        QDBusConnection::disconnectFromBus(QStringLiteral("none"));
    }
};

// The moc include below has to stay in this source file, after the classes: their Q_OBJECT code is
// generated from here and needs the full definitions.
KORVELIN_TEST(TrayServiceTest)
KORVELIN_TEST(WindowManagerServiceTest)
KORVELIN_TEST(DesktopNotificationServiceTest)
#include "desktop_services_test.moc"
