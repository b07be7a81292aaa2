#pragma once
// A desktop session of a test's own, for real programs that meet the desktop: an X display
// (Xvfb), a session bus and an unlocked keyring on it, in a home folder of the session's own. The
// bus starts none of the desktop's services by itself unless asked to (then it starts those the
// machine installs, as a desktop's bus does: the settings portal and what stands behind it). The
// destructor ends every process it started, last first.

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <vector>

namespace korvelin::test {

class DesktopSession {
public:
    DesktopSession() = default;
    ~DesktopSession()
    {
        for (auto it = _helpers.rbegin(); it != _helpers.rend(); ++it) {
            (*it)->kill();
            (*it)->waitForFinished(5000);
        }
    }
    DesktopSession(const DesktopSession &) = delete;
    DesktopSession &operator=(const DesktopSession &) = delete;

    // False with the reason when the machine cannot give one. `desktopServices`: the bus starts
    // the installed desktop services that a program asks for.
    bool start(QString &why, bool desktopServices = false)
    {
        for (const char *tool : {"Xvfb", "dbus-daemon", "gnome-keyring-daemon"})
            if (QStandardPaths::findExecutable(text(tool)).isEmpty()) {
                why = text(tool) + text(" is not installed");
                return false;
            }
        if (!_dir.isValid()) {
            why = text("no temporary folder");
            return false;
        }
        const QString home = _dir.path();
        for (const char *sub : {"/data", "/config", "/runtime"})
            QDir().mkpath(home + text(sub));
        QFile::setPermissions(home + text("/runtime"),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        _env = QProcessEnvironment::systemEnvironment();
        _env.insert(text("HOME"), home);
        _env.insert(text("XDG_DATA_HOME"), home + text("/data"));
        _env.insert(text("XDG_CONFIG_HOME"), home + text("/config"));
        _env.insert(text("XDG_RUNTIME_DIR"), home + text("/runtime"));
        // No desktop of the machine's picks the services behind the bus.
        _env.remove(text("XDG_CURRENT_DESKTOP"));

        startHelper(text("Xvfb"), {text("-displayfd"), text("1"), text("-screen"), text("0"), text("1280x1024x24"),
                                   text("-nolisten"), text("tcp")});
        const QString number = firstLine(*_helpers.back());
        if (number.isEmpty()) {
            why = text("Xvfb did not start");
            return false;
        }
        _display = text(":") + number;
        _env.insert(text("DISPLAY"), _display);
        QFile config(home + text("/bus.conf"));
        if (!config.open(QIODevice::WriteOnly) ||
            config.write(QByteArray(
                             "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                             " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                             "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen>") +
                         (desktopServices ? "<standard_session_servicedirs/>" : "") +
                         "<auth>EXTERNAL</auth><policy context=\"default\">"
                         "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                         "<allow own=\"*\"/></policy></busconfig>\n") < 0) {
            why = text("cannot write the bus configuration");
            return false;
        }
        config.close();
        startHelper(text("dbus-daemon"),
                    {text("--config-file=") + config.fileName(), text("--nofork"), text("--print-address=1")});
        _busAddress = firstLine(*_helpers.back());
        if (_busAddress.isEmpty()) {
            why = text("dbus-daemon did not start");
            return false;
        }
        _env.insert(text("DBUS_SESSION_BUS_ADDRESS"), _busAddress);
        startHelper(text("gnome-keyring-daemon"),
                    {text("--foreground"), text("--unlock"), text("--components=secrets")});
        _helpers.back()->write("korvelin-e2e");
        _helpers.back()->closeWriteChannel();

        QDBusConnection bus = QDBusConnection::connectToBus(_busAddress, text("korvelin-desktop-session"));
        if (!bus.isConnected()) {
            why = text("cannot reach the test's bus: ") + bus.lastError().message();
            return false;
        }
        // Programs read their sealed key through the keyring: wait until it serves.
        const QDeadlineTimer deadline(20000);
        while (!bus.interface()->isServiceRegistered(text("org.freedesktop.secrets")).value()) {
            if (deadline.hasExpired()) {
                why = text("the keyring did not start on the test's bus");
                return false;
            }
            QTest::qWait(50);
        }
        QDBusConnection::disconnectFromBus(text("korvelin-desktop-session"));
        return true;
    }

    [[nodiscard]] QString path() const { return _dir.path(); }
    [[nodiscard]] QString filePath(const QString &name) const { return _dir.filePath(name); }
    [[nodiscard]] const QString &display() const { return _display; }
    [[nodiscard]] const QString &busAddress() const { return _busAddress; }
    // The session's home, folders, display and bus, over the test's own environment.
    [[nodiscard]] const QProcessEnvironment &environment() const { return _env; }

    // Runs a tool of the desktop in the session and waits for it; its exit code, -1 when it did
    // not run to its end in time.
    int run(const QString &program, const QStringList &arguments, QString *output = nullptr) const
    {
        QProcess process;
        process.setProcessEnvironment(_env);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(program, arguments);
        if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit)
            return -1;
        if (output)
            *output = QString::fromUtf8(process.readAll());
        return process.exitCode();
    }

private:
    static QString text(const char *t) { return QString::fromUtf8(t); }

    void startHelper(const QString &program, const QStringList &arguments)
    {
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(_env);
        process->start(program, arguments);
        _helpers.push_back(std::move(process));
    }

    // The first line the process prints, or "" when it prints none in time.
    static QString firstLine(QProcess &process)
    {
        const QDeadlineTimer deadline(20000);
        while (!process.canReadLine()) {
            if (deadline.hasExpired() || process.state() == QProcess::NotRunning)
                return {};
            process.waitForReadyRead(200);
        }
        return QString::fromUtf8(process.readLine()).trimmed();
    }

    QTemporaryDir _dir;
    QProcessEnvironment _env;
    std::vector<std::unique_ptr<QProcess>> _helpers; // X server, bus, keyring
    QString _display;
    QString _busAddress;
};

} // namespace korvelin::test
