// korvelin-shell: the desktop client.
//
//   korvelin-shell [--service-host H] [--jid-domain D] [--ca-file F] [--stun-hosts a,b,c]
//                  [--call-capture device|test] [--call-audio-out device|none]
//                  [--ice-addresses a,b] [--camera-source E] [--audio-in device|test|WAV]
//                  [--audio-out device|FILE] [--profile NAME]
//                  [--test-driver SOCKET] [--help]
//
// --profile keeps a separate installation (data folder and secure-store entries) under NAME,
// so two instances can run side by side as two users on one machine; one program runs each
// profile, and a second start on a profile in use brings the running program's window forward.
// --test-driver exists only in builds configured with KORVELIN_TEST_DRIVER (never a release
// build): end-to-end tests drive the real program through its widgets over a local socket
// (app/test_driver.h). Other builds refuse the option. An unknown option ends the program with
// exit code 2. The command line is read before the application object is made, so --help and a
// wrong option answer where no window system is reachable.

#include "app/app_logging.h"
#include "app/beside_thread.h"
#include "app/encryption_service.h"
#include "app/first_paint_probe.h"
#include "app/font_warm_up.h"
#include "app/messenger_desktop_app.h"
#include "app/single_instance.h"
#include "app/window_manager_service_impl.h"
#include "audio/audio_loader.h"
#include "calls/webrtc_engine_loader.h"
#include "common/painting_threads.h"
#include "config/client_settings.h"
#include "model/jid.h"
#include "notifications/desktop_notification_service.h"
#include "notifications/tray_service.h"
#include "services/device_identity.h"
#include "services/platform/color_scheme.h"
#include "services/platform/secure_store.h"
#include "services/platform/window_backend.h"
#include "services/service_bindings.h"
#include "services/websocket_bridge_service.h"
#include "theme/app_theme.h"
#include "util/json.h"
#ifdef KORVELIN_TEST_DRIVER
#include "app/chat_provider_engine.h"
#include "app/driver_doubles.h"
#include "app/test_driver.h"
#include "services/desktop_secure_storage_backend.h"
#include "calls/webrtc_engine_loader.h"
#include "navigation/app_router.h"
#endif

#include <QCoro/QCoroTask>

#include <QApplication>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QLocale>
#include <QScreen>
#include <QStandardPaths>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>

using namespace korvelin;

namespace {

// The one main window, prepared while hidden so it is never seen at another size or place.
void prepareWindow(QWidget &window)
{
    window.setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint |
                          Qt::WindowCloseButtonHint);
    window.setWindowState(Qt::WindowNoState);
    window.resize(1200, 800);
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        window.move(area.center() - QPoint(600, 400));
    }
    window.setMinimumSize(800, 600);
    QPalette palette = window.palette();
    palette.setColor(QPalette::Window, QColor(0x0D, 0x0D, 0x0D));
    window.setPalette(palette);
    window.setAutoFillBackground(true);
    window.setWindowTitle(QStringLiteral("Korvelin Shell"));
}

// Removes "--name VALUE" or "--name=VALUE" from the arguments; none when absent, an empty text
// when the value is missing.
std::optional<QString> takeOption(QStringList &arguments, const QString &name)
{
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        if (arguments[i] == name) {
            const QString value = i + 1 < arguments.size() ? arguments[i + 1] : QString();
            arguments.remove(i, i + 1 < arguments.size() ? 2 : 1);
            return value;
        }
        if (arguments[i].startsWith(name + QLatin1Char('='))) {
            const QString value = arguments[i].mid(name.size() + 1);
            arguments.remove(i);
            return value;
        }
    }
    return std::nullopt;
}

const char kUsage[] =
    "Usage: korvelin-shell [options]\n"
    "Korvelin Shell, the desktop client of the Korvelin messenger.\n"
    "\n"
    "Options:\n"
    "  -h, --help              Show this help.\n"
    "  --service-host H        The service host with an optional \":port\", for the WebSocket and\n"
    "                          HTTPS (default localhost:8443; environment KORVELIN_SERVICE_HOST).\n"
    "  --jid-domain D          The domain of user addresses (default korvelin.local;\n"
    "                          KORVELIN_JID_DOMAIN).\n"
    "  --ca-file F             A PEM file of CA certificates trusted besides the system's\n"
    "                          (KORVELIN_CA_FILE). TLS verification is never switched off.\n"
    "  --stun-hosts a,b,c      The STUN servers of calls, port 19302 (KORVELIN_STUN_HOSTS).\n"
    "  --call-capture device|test\n"
    "                          Where calls capture from: the microphone and camera, or a\n"
    "                          generated tone and picture (KORVELIN_CALL_CAPTURE).\n"
    "  --call-audio-out device|none\n"
    "                          Where the peer's voice goes: the speakers, or nowhere\n"
    "                          (KORVELIN_CALL_AUDIO_OUT).\n"
    "  --ice-addresses a,b     The only local addresses calls gather on; default every\n"
    "                          interface (KORVELIN_ICE_ADDRESSES).\n"
    "  --camera-source E       The picture source element of the profile's selfie (default\n"
    "                          v4l2src; KORVELIN_CAMERA_SOURCE).\n"
    "  --audio-in device|test|WAV\n"
    "                          What voice messages record from: the microphone, a generated\n"
    "                          tone, or the samples of a WAV file (KORVELIN_AUDIO_IN).\n"
    "  --audio-out device|FILE Where voice messages and tones play: the speakers, or a file\n"
    "                          that gets the raw samples (KORVELIN_AUDIO_OUT).\n"
    "  --profile NAME          A separate installation (data folder and secure-store entries)\n"
    "                          under NAME: letters, digits, - and _. One program per profile.\n"
    "  --test-driver SOCKET    Test builds only: answer the test driver on SOCKET.\n"
    "\n"
    "Options given on the command line win over the environment. Qt's own options (-platform,\n"
    "-display, -style, ...) are passed on to Qt.\n";

// Where refusals of too deeply nested JSON are told: the program's log.
void logJsonRefusal(const std::string &line)
{
    qCWarning(lcApp).noquote() << QString::fromStdString(line);
}

// What the command line asks for, read before the application object exists, so that "--help"
// and a wrong option answer on a machine without any window system.
struct CommandLine {
    // Set when the program answers at once and ends with this code.
    std::optional<int> exitCode;
    QString profile;
    std::optional<QString> testDriver;
    ClientSettings settings;
};

// The window system's own options (with one dash or two, "name value" or "name=value"), which the
// application object takes out of the arguments itself; the first list takes a value.
const char *const kQtOptionsWithValue[] = {"platform", "platformpluginpath", "platformtheme", "plugin",
                                            "qwindowgeometry", "qwindowicon", "qwindowtitle", "session",
                                            "display", "geometry", "style", "stylesheet", "name", "title",
                                            "visual"};
const char *const kQtFlags[] = {"reverse", "widgetcount", "nograb", "dograb", "sync", "qmljsdebugger"};

// The arguments after the program's name, without the window system's options.
QStringList programArguments(int argc, char **argv)
{
    QStringList out;
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        QString bare = arg.startsWith(QLatin1String("--")) ? arg.mid(2)
                       : arg.startsWith(QLatin1Char('-')) ? arg.mid(1)
                                                          : QString();
        const bool withEquals = bare.contains(QLatin1Char('='));
        bare = bare.section(QLatin1Char('='), 0, 0);
        bool qtOption = false;
        for (const char *name : kQtOptionsWithValue)
            if (bare == QLatin1String(name)) {
                qtOption = true;
                if (!withEquals)
                    ++i; // its value
            }
        for (const char *name : kQtFlags)
            qtOption = qtOption || bare == QLatin1String(name);
        if (!qtOption)
            out << arg;
    }
    return out;
}

// Only ASCII letters, digits, "-" and "_" name a profile, at most 32 of them: it becomes part of
// a folder name. Checked by hand rather than with a regular expression, whose engine would be
// loaded and its pattern compiled at every start for this one test.
bool isProfileName(const QString &name)
{
    if (name.isEmpty() || name.size() > 32)
        return false;
    return std::all_of(name.begin(), name.end(), [](QChar c) {
        const char16_t u = c.unicode();
        return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'-' ||
               u == u'_';
    });
}

CommandLine readCommandLine(QStringList arguments)
{
    CommandLine line;
    if (arguments.contains(QStringLiteral("--help")) || arguments.contains(QStringLiteral("-h"))) {
        std::fputs(kUsage, stdout);
        line.exitCode = 0;
        return line;
    }
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        if (arguments[i] == QLatin1String("--profile") && i + 1 < arguments.size()) {
            line.profile = arguments[i + 1];
            arguments.remove(i, 2);
            break;
        }
        if (arguments[i].startsWith(QLatin1String("--profile="))) {
            line.profile = arguments[i].mid(10);
            arguments.remove(i);
            break;
        }
    }
    line.testDriver = takeOption(arguments, QStringLiteral("--test-driver"));
#ifdef KORVELIN_TEST_DRIVER
    if (line.testDriver && line.testDriver->isEmpty()) {
        std::fprintf(stderr, "korvelin-shell: --test-driver needs a socket name\n");
        line.exitCode = 2;
        return line;
    }
#else
    if (line.testDriver) {
        std::fprintf(stderr, "korvelin-shell: --test-driver is only in test builds (KORVELIN_TEST_DRIVER)\n");
        line.exitCode = 2;
        return line;
    }
#endif
    const auto parsed = ClientSettings::load(line.settings, arguments);
    if (!parsed.ok) {
        std::fprintf(stderr, "korvelin-shell: %s\n", qPrintable(parsed.error));
        line.exitCode = 2;
        return line;
    }
    if (!parsed.remaining.isEmpty()) {
        std::fprintf(stderr, "korvelin-shell: unknown option %s (see --help)\n", qPrintable(parsed.remaining.first()));
        line.exitCode = 2;
        return line;
    }
    if (!line.profile.isEmpty() && !isProfileName(line.profile)) {
        std::fprintf(stderr, "korvelin-shell: invalid --profile (letters, digits, - and _ only)\n");
        line.exitCode = 2;
    }
    return line;
}

} // namespace

int main(int argc, char **argv)
{
    // The program's own process that has the media framework list its plug-ins before the first
    // call (WebRtcEngineLoader::prepare()): no window, no profile, and it ends.
    if (argc == 2 && std::strcmp(argv[1], WebRtcEngineLoader::kPrepareArgument) == 0) {
        QCoreApplication app(argc, argv);
        return WebRtcEngineLoader::program().prepareHere();
    }
    const CommandLine line = readCommandLine(programArguments(argc, argv));
    if (line.exitCode)
        return *line.exitCode;
    const QString &profile = line.profile;
    [[maybe_unused]] const std::optional<QString> &testDriver = line.testDriver;
    const ClientSettings &settings = line.settings;

    // Before the application object: its worker reads the font configuration meanwhile.
    const FontConfigWarmUp fontConfig;
    QApplication app(argc, argv);
    // Two threads beside the window thread for the toolkit's fills; the program's own jobs run on a
    // pool of their own (backgroundJobs()), so painting never waits behind them.
    ui::limitPaintingThreads();

    const QString appName = profile.isEmpty() ? QStringLiteral("korvelin-shell")
                                              : QStringLiteral("korvelin-shell-") + profile;
    QCoreApplication::setApplicationName(appName);
    QCoreApplication::setOrganizationName(QStringLiteral("korvelin"));
    // One program per profile: before anything of the profile is opened.
    SingleInstance instance(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
    switch (instance.claim()) {
    case SingleInstance::Claim::first:
        break;
    case SingleInstance::Claim::forwarded:
        std::fprintf(
            stdout,
            "korvelin-shell: the profile is in use; the running program's window was brought forward\n");
        return 0;
    case SingleInstance::Claim::inUse:
        std::fprintf(
            stderr,
            "korvelin-shell: the profile is in use by another program (process %lld) that does not answer\n",
            static_cast<long long>(instance.holderPid()));
        return 1;
    }
    json::setRefusalLog(&logJsonRefusal);
    setJidDomain(settings.jidDomain);
    // The program runs in the one locale en-US whatever the system's: what the toolkit writes
    // itself (its standard buttons, date and time pickers, numbers in its fields) is American
    // English; the program's own texts are German in any case.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    ui::AppTheme::registerFontFamilies();
    // Filling the font database takes several milliseconds; it runs on a worker, once the system's
    // font configuration has been read, while the window and the services are set up, and the
    // first text the page lays out waits for it under the font database's own lock. Joined before
    // the application object goes.
    const BesideThread fontWarmUp([&fontConfig] {
        fontConfig.wait();
        (void)QFontDatabase::families();
    });
    ui::AppTheme::applySystemTheme(app);
    // From then on the root follows the desktop's own light or dark setting.
    SystemColorScheme colorScheme(ui::AppTheme::startBrightness(app));

    QWidget window;
    prepareWindow(window);
    MainWindowBackend::setMainWindow(&window);
    QObject::connect(&instance, &SingleInstance::raiseRequested, &window, [&window] {
        qCInfo(lcApp) << "DesktopApp: started again on this profile: window brought forward";
        window.setWindowState(window.windowState() & ~Qt::WindowMinimized);
        window.show();
        window.raise();
        window.activateWindow();
    });
    window.show();
    window.raise();
    window.activateWindow();
    // The still empty window is painted once now, where the platform has shown it already: it
    // appears in its dark background at once, and its backing store is made and filled while the
    // font worker is still reading the fonts, not in the first frame of the sign-in page.
    QCoreApplication::processEvents();

    auto windowService = std::make_unique<WindowManagerServiceImpl>();
    auto tray = std::make_unique<TrayService>(std::make_unique<WindowManagerServiceImpl>());
    auto notifications = std::make_unique<DesktopNotificationService>(&tray->backend());
    ServiceEndpoint endpoint(settings.serviceHost);
    if (!settings.caFile.isEmpty() && !endpoint.addCaFile(settings.caFile))
        qCWarning(lcApp) << "DesktopApp: the CA file could not be read:" << settings.caFile;
    // The installation's own device id, kept in its preferences (made on the first sign-in), so
    // the service and the peers see the same device at every start.
    DeviceIdentity identity;
    auto bridge = std::make_unique<WebSocketBridgeService>(endpoint, &identity);
    KeychainSecureStore secureStore(appName);
    std::unique_ptr<EncryptionService> encryption;
#ifdef KORVELIN_TEST_DRIVER
    // A driven run's waits can be held and its key store made unreachable by the driver.
    DriverDoubles doubles;
    doubles.bridge = bridge.get();
    DriverSecureStore driverSecureStore(secureStore, doubles);
    if (testDriver)
        encryption = std::make_unique<EncryptionService>(
            std::make_unique<DriverKeyStore>(std::make_unique<DesktopSecureStorageBackend>(secureStore), doubles));
#endif
    if (!encryption)
        encryption = std::make_unique<EncryptionService>(secureStore);
    auto preKeys = std::make_unique<PreKeyService>(*bridge);

    try {
        tray->initialize();
    } catch (const std::exception &e) {
        qCWarning(lcApp).noquote() << QString(QStringLiteral("Tray init error: ") + QString::fromUtf8(e.what()));
    }
    if (!tray->isInitialized()) {
        // Only the tray brings a hidden window back: without it, hiding the window (Ctrl+Q) ends
        // the program as closing it does.
        MainWindowBackend::setHidingEnds(true);
        qCInfo(lcApp) << "DesktopApp: no system tray: hiding the window ends the program";
    }
    // The desktop notifier is set up next and waited for, while the event loop runs (the window
    // paints, a second start is answered): a notifier that cannot be set up is only logged, and
    // the notification service tries once more before its first notification. Then the root.
    MessengerDesktopApp *root = nullptr;
#ifdef KORVELIN_TEST_DRIVER
    std::unique_ptr<TestDriver> driver;
    // A driven run's clock can be moved forward by the driver.
    DriverClock driverClock;
#endif
    const auto start = [&]() -> QCoro::Task<> {
        try {
            co_await notifications->initialize();
        } catch (const std::exception &e) {
            qCWarning(lcApp).noquote() << QString(QStringLiteral("Notification init error: ") +
                                                  QString::fromUtf8(e.what()));
        }
        MessengerDesktopApp::Options options;
        options.secureStore = &secureStore;
        options.callsPreparer = QCoreApplication::applicationFilePath();
        options.colorScheme = &colorScheme;
#ifdef KORVELIN_TEST_DRIVER
        if (testDriver) {
            options.clock = &driverClock;
            options.secureStore = &driverSecureStore;
            options.engineFactory = [&doubles](const AppEngineDeps &deps) -> std::unique_ptr<ChatEngine> {
                return std::make_unique<DriverChatEngine>(deps.encryption, deps.upload, deps.recall, deps.preKeys,
                                                          deps.session, deps.bridge, doubles);
            };
            options.uploadFactory = [&doubles]() -> std::unique_ptr<FileUploadService> {
                return std::make_unique<DriverFileUpload>(doubles);
            };
        }
#endif
        options.calls.stunHosts = settings.stunHosts;
        options.calls.capture =
            settings.callCapture == QLatin1String("test") ? calls::CaptureSource::Test : calls::CaptureSource::Device;
        options.calls.iceAddresses = settings.iceAddresses;
        options.calls.playAudio = settings.callAudioOut != QLatin1String("none");
        options.cameraSource = settings.cameraSource;
        // The sound module stands in for a microphone or speakers the machine lacks.
        AudioLoader::program().setStandIns(
            {.input = settings.audioIn == QLatin1String("device") ? QString() : settings.audioIn,
             .output = settings.audioOut == QLatin1String("device") ? QString() : settings.audioOut});
        root = new MessengerDesktopApp(windowService.get(), notifications.get(), *encryption, *preKeys, *bridge,
                                       std::move(options));
        // The start-up benchmark waits for a line once the sign-in page has been painted.
        if (qEnvironmentVariableIsSet("KORVELIN_STARTUP_PROBE"))
            QObject::connect(root, &MessengerDesktopApp::pageChanged, root, [root = root](const QString &location) {
                if (location == QLatin1String("/login") && root->currentPage())
                    new FirstPaintProbe(root->currentPage());
            });
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(root);
#ifdef KORVELIN_TEST_DRIVER
        if (testDriver) {
            driver = std::make_unique<TestDriver>(&window);
            driver->setCallProvider([root = root] {
                return TestDriver::Calls{root->services().calls, &WebRtcEngineLoader::program()};
            });
            driver->setRouteProvider([root = root] {
                QWidget *page = root->currentPage();
                return TestDriver::Route{root->router() ? root->router()->location() : QString(),
                                         page ? QString::fromLatin1(page->metaObject()->className()) : QString()};
            });
            driver->setNavigator([root = root](const QString &path) {
                if (root->router())
                    root->router()->go(path);
            });
            driver->setClock(&driverClock);
            driver->setDoubles(&doubles);
            driver->setStatusProvider([root = root, bridge = bridge.get()] {
                WebSocketClient *client = bridge->client();
                return Json{{"signedIn", root->isAuthenticated()},
                            {"connection", valueName(bridge->connectionState()).toStdString()},
                            {"reconnectPending", client && client->reconnectPending()}};
            });
            driver->setChatProvider([root = root](const Json &request) {
                auto *engine = dynamic_cast<ChatProviderEngine *>(root->services().chat);
                if (!engine)
                    return Json{{"error", "no chat engine"}};
                ChatProvider &chat = engine->provider();
                if (const auto ms = json::intMember(request, "refreshMs"))
                    chat.setRefreshInterval(std::chrono::milliseconds(std::max<std::int64_t>(1, *ms)));
                Json answer = Json::object();
                const std::optional<QString> sync = chat.lastSync();
                answer["lastSync"] = sync ? Json(sync->toStdString()) : Json(nullptr);
                if (const auto peer = json::stringMember(request, "peer")) {
                    const QString jid = QString::fromStdString(*peer);
                    Json messages = Json::array();
                    for (const Message &m : chat.getMessagesForConversation(jid))
                        messages.push_back(Json{{"id", m.id().toStdString()}, {"length", m.body().size()}});
                    answer["messages"] = std::move(messages);
                    const std::optional<Conversation> conversation = chat.getConversation(jid);
                    answer["unread"] = conversation ? conversation->unreadCount() : 0;
                }
                return answer;
            });
            if (!driver->listen(*testDriver)) {
                std::fprintf(stderr, "korvelin-shell: the test driver cannot listen on %s: %s\n",
                             qPrintable(*testDriver), qPrintable(driver->errorString()));
                driver.reset();
                delete std::exchange(root, nullptr);
                // Posted: the event loop may not run yet when the set-up needed no wait.
                QMetaObject::invokeMethod(qApp, [] { QCoreApplication::exit(2); }, Qt::QueuedConnection);
            }
        }
#endif
    };
    // Runs up to the set-up's first wait now; the rest follows from the event loop.
    QCoro::Task<> started = start();

    const int code = app.exec();
#ifdef KORVELIN_TEST_DRIVER
    driver.reset();
#endif
    delete root;
    return code;
}
