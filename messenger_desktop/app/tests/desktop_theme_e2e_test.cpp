// The light and the dark look of the real program, chosen on a real desktop setting: the
// program runs on a desktop session of the test's own, whose bus starts the desktop's settings
// portal with its GTK back end, and that reads the "color-scheme" key of
// org.gnome.desktop.interface, which the test sets with gsettings as the desktop's own settings
// would. Set to 'prefer-dark' before the start, the program comes up dark (the offscreen platform's
// own palette is light); 'prefer-light' turns the running program light, 'prefer-dark' dark again.
// The page that takes the theme's background (the page of an unknown location) shows it: 0x1A1A1A
// light, 0x0D0D0D dark.
//
// The case runs where the machine has the session's tools, the portal with its GTK back end and
// gsettings, and a secret service for the program (scripts/test provides one); elsewhere it skips.

#include "desktop_session.h"
#include "dev_service_fixture.h"
#include "driven_program.h"
#include "korvelin_test.h"

#include <QFileInfo>
#include <QImage>
#include <QStandardPaths>
#include <QTest>

#include <memory>

using korvelin::Json;
using korvelin::testing::DevService;

namespace {

constexpr int kWait = korvelin::test::kDriveWait;
QString s(const char *text)
{
    return QString::fromUtf8(text);
}
using Program = korvelin::test::DrivenProgram;

} // namespace

class DesktopThemeE2eTest : public QObject {
    Q_OBJECT

    std::unique_ptr<korvelin::test::DesktopSession> _session;
    std::unique_ptr<DevService> _service;
    std::unique_ptr<Program> _demo;
    int _shots = 0;

    // The desktop's setting, written as its settings panel writes it.
    bool setScheme(const char *scheme)
    {
        QString output;
        const int code = _session->run(
            s("gsettings"), {s("set"), s("org.gnome.desktop.interface"), s("color-scheme"), s(scheme)}, &output);
        if (code != 0)
            qWarning().noquote() << "gsettings:" << code << output;
        return code == 0;
    }
    // What the portal itself tells of the setting ("1" dark, "2" light), asked as a program asks it.
    QString portalScheme()
    {
        QString output;
        _session->run(s("gdbus"),
                      {s("call"), s("--session"), s("-d"), s("org.freedesktop.portal.Desktop"), s("-o"),
                       s("/org/freedesktop/portal/desktop"), s("-m"), s("org.freedesktop.portal.Settings.Read"),
                       s("org.freedesktop.appearance"), s("color-scheme")},
                      &output);
        return output.trimmed() == s("(<<uint32 1>>,)")   ? s("1")
               : output.trimmed() == s("(<<uint32 2>>,)") ? s("2")
                                                          : output.trimmed();
    }
    // The colour of the page near the window's lower right corner, from a picture of the window.
    QString pageColour()
    {
        const QString path = _session->filePath(QStringLiteral("theme-%1.png").arg(++_shots));
        if (!_demo->ok(Json{{"cmd", "grab"}, {"path", path.toStdString()}}))
            return s("<no picture>");
        const QImage picture(path);
        if (picture.isNull())
            return s("<no picture>");
        return picture.pixelColor(picture.width() - 12, picture.height() - 12).name();
    }

private slots:
    void cleanup()
    {
        korvelin::test::printOutputsAfterFailure({_demo.get()}, _service.get());
        _demo.reset();
        _service.reset();
        _session.reset();
    }

    void followsTheDesktopsColourScheme()
    {
        if (qEnvironmentVariableIsEmpty("KORVELIN_SECRET_SERVICE"))
            KORVELIN_SKIP_STORY("no Secret Service in this run (scripts/test provides one)");
        if (qEnvironmentVariableIsEmpty("KORVELIN_SHELL"))
            KORVELIN_SKIP_STORY("KORVELIN_SHELL is not set (run under CTest)");
        for (const char *part : {"/usr/libexec/xdg-desktop-portal", "/usr/libexec/xdg-desktop-portal-gtk"})
            if (!QFileInfo::exists(s(part)))
                KORVELIN_SKIP_STORY(qPrintable(s(part) + s(" is not installed")));
        if (QStandardPaths::findExecutable(s("gsettings")).isEmpty())
            KORVELIN_SKIP_STORY("gsettings is not installed");
        _session = std::make_unique<korvelin::test::DesktopSession>();
        QString why;
        if (!_session->start(why, true))
            KORVELIN_SKIP_STORY(qPrintable(s("no desktop session of the test's own: ") + why));

        _service = std::make_unique<DevService>(DevService::Options{.users = {s("demo:demo1234")}});
        QVERIFY2(_service->start(), qPrintable(_service->errorText()));

        // Dark before the program starts.
        QVERIFY(setScheme("prefer-dark"));
        QCOMPARE(portalScheme(), s("1"));
        _demo = std::make_unique<Program>(s("demo"), _session->filePath(s("demo")));
        _demo->setEnv(s("DBUS_SESSION_BUS_ADDRESS"), _session->busAddress());
        _demo->setEnv(s("XDG_RUNTIME_DIR"), _session->path() + s("/runtime"));
        _demo->start(*_service, s("e2e-theme"));
        QVERIFY2(_demo->waitForDriver(kWait), "demo's driver did not answer");
        WAIT_FOR(_demo->location(), s("/login"));
        QVERIFY(_demo->signIn("demo", "demo1234"));
        WAIT_FOR(_demo->page(), s("korvelin::MainScreen"));
        QVERIFY(_demo->act("go", Json{{"path", "/nirgendwo"}}));
        WAIT_FOR(_demo->page(), s("korvelin::PlaceholderPage"));
        WAIT_FOR(pageColour(), s("#0d0d0d"));
        korvelin::test::shoot(*_demo, "theme-dark.png");

        // The running program follows both ways.
        QVERIFY(setScheme("prefer-light"));
        WAIT_FOR(portalScheme(), s("2"));
        WAIT_FOR(pageColour(), s("#1a1a1a"));
        korvelin::test::shoot(*_demo, "theme-light.png");
        QVERIFY(setScheme("prefer-dark"));
        WAIT_FOR(portalScheme(), s("1"));
        WAIT_FOR(pageColour(), s("#0d0d0d"));
        QVERIFY2(_demo->running(), "the program ended during the story");
    }
};

KORVELIN_TEST(DesktopThemeE2eTest)
#include "desktop_theme_e2e_test.moc"
