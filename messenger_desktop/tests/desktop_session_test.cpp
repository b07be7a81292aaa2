// Tray and notifications on a real X display with a real notification server: scripts/test runs
// this under Xvfb and a session bus; without them it skips.

#include "app/window_manager_service_impl.h"
#include "notifications/desktop_notification_service.h"
#include "notifications/tray_service.h"
#include "services/platform/notification_backend.h"
#include "services/platform/qt_tray_backend.h"
#include "services/platform/window_backend.h"

#include "fakes/desktop_fakes.h"
#include "korvelin_test.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <QCoro/QCoroTask>

using namespace korvelin;

namespace {
// CTest asks every test for the offscreen platform; this one wants the real X display when
// there is one, and must be told before the test main creates the application.
[[maybe_unused]] const bool kPlatformChosen = [] {
    if (!qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "xcb;offscreen"); // offscreen when the display cannot be reached
    return true;
}();
} // namespace

class DesktopSessionTest : public QObject {
    Q_OBJECT
private:
    QProcess _server;
    QTemporaryDir _assets;

    static bool notificationServerRuns()
    {
        return QDBusConnection::sessionBus().interface()->isServiceRegistered(
            QStringLiteral("org.freedesktop.Notifications"));
    }

private slots:
    void initTestCase()
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            KORVELIN_SKIP_STORY("no X display (scripts/test runs this under Xvfb)");
        if (!QDBusConnection::sessionBus().isConnected())
            KORVELIN_SKIP_STORY("no session bus (scripts/test runs this under dbus-run-session)");
        if (!notificationServerRuns()) {
            const QString dunst = QStandardPaths::findExecutable(QStringLiteral("dunst"));
            if (dunst.isEmpty())
                KORVELIN_SKIP_STORY("no notification server: the package dunst is not installed");
            _server.setProgram(dunst);
            _server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            _server.start();
            QVERIFY(_server.waitForStarted());
            QTRY_VERIFY_WITH_TIMEOUT(notificationServerRuns(), 10000);
        }
        QImage icon(32, 32, QImage::Format_ARGB32);
        icon.fill(Qt::darkYellow);
        QVERIFY(QDir().mkpath(_assets.path() + QStringLiteral("/icons")));
        QVERIFY(icon.save(_assets.path() + QStringLiteral("/icons/tray_icon.png")));
        QVERIFY(icon.save(_assets.path() + QStringLiteral("/icons/tray_icon.ico")));
    }

    void cleanupTestCase()
    {
        if (_server.state() != QProcess::NotRunning) {
            _server.terminate();
            if (!_server.waitForFinished(5000))
                _server.kill();
        }
    }

    // Start-up as the entry point does it: the tray without a tray host only logs, and a
    // notification clicked on the server brings the hidden window forward.
    void notificationClickBringsTheWindowForward()
    {
        QWidget window;
        window.resize(400, 300);
        window.setWindowTitle(QStringLiteral("Korvelin Shell"));
        MainWindowBackend::setMainWindow(&window);

        TrayService tray(std::make_unique<WindowManagerServiceImpl>(), std::make_unique<QtTrayBackend>(),
                         _assets.path());
        const bool trayHost = QSystemTrayIcon::isSystemTrayAvailable();
        if (!trayHost)
            QTest::ignoreMessage(QtWarningMsg, "Tray init failed: no system tray available");
        tray.initialize();
        QCOMPARE(tray.isInitialized(), trayHost);

        DesktopNotificationService notifications(&tray.backend());
        const auto setUp = testing::runToEnd(notifications.initialize());
        QVERIFY(setUp.done && !setUp.failed());
        auto *system = qobject_cast<SystemNotificationBackend *>(&notifications.backend());
        QVERIFY(system && qobject_cast<DbusNotificationBackend *>(system->chosen()));

        WindowManagerServiceImpl windowService;
        windowService.close();
        QVERIFY(!window.isVisible());
        int clicks = 0;
        bool shown = false;
        std::function<void()> onClick = [&] {
            ++clicks;
            windowService.show();
        };
        auto show = [](DesktopNotificationService &service, std::function<void()> click, bool &done) -> QCoro::Task<> {
            const QString title = QStringLiteral("Anna");
            const QString body = QStringLiteral("Hallo <b>du</b>");
            co_await service.showNotification(title, body, std::move(click));
            done = true;
        };
        auto task = show(notifications, onClick, shown);
        QTRY_VERIFY_WITH_TIMEOUT(shown, 10000);

        // Invoke the notification's default action on the server, as a click does.
        QDBusMessage click = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
            QStringLiteral("org.dunstproject.cmd0"), QStringLiteral("NotificationAction"));
        click << uint(0);
        const QDBusMessage answer = QDBusConnection::sessionBus().call(click);
        QVERIFY2(answer.type() != QDBusMessage::ErrorMessage, qPrintable(answer.errorMessage()));

        QTRY_COMPARE_WITH_TIMEOUT(clicks, 1, 10000);
        QVERIFY(window.isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(window.isActiveWindow(), 10000);
        MainWindowBackend::setMainWindow(nullptr);
    }
};

KORVELIN_TEST(DesktopSessionTest)
#include "desktop_session_test.moc"
