#pragma once
// The application root: builds every service in a fixed order, wires them, hosts the router
// with its pages, runs the per-user steps at each sign-in and empties the chat engine at each
// sign-out, and tears the services down when it ends.
//
// Ownership: the root owns the five services the entry point hands it and every service it
// builds, for the whole run; the tray service is not the root's. Screens get references through
// AppServices and own nothing of them. GUI thread only.

#include <QCoro/QCoroTask>

#include "app/chat_engine.h"
#include "calls/webrtc_service.h"
#include "connection_state.h"
#include "navigation/app_router.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QStackedLayout;

namespace korvelin {

namespace ui {
class AudioOut;
class ImageLoader;
class MediaFetcher;
} // namespace ui

class AudioRecordingService;
class BridgeCallSignalling;
class CallTones;
class CalendarService;
class ColorSchemeSource;
class ConversationFlagsService;
class DesktopNotificationService;
class EncryptionService;
class FileUploadService;
class HostCameraService;
class FilePicker;
class ImagePicker;
class MessageRecallService;
class PageStack;
class NotificationWiring;
class ParentalControlService;
class PasswordService;
class PersonaService;
class PreKeyService;
class PreferencesService;
class ProfileService;
class RealContactService;
class VerificationService;
class SecureStorageService;
class SecureStore;
class SessionService;
class ShareSheet;
class WebRtcEngineLoader;
class ThemeFollower;
class WebSocketBridgeService;
class WindowManagerService;
class Clock;

// What the screens reach; each pointer lives as long as the root.
struct AppServices {
    SessionService *session = nullptr;
    ChatEngine *chat = nullptr;
    MessageRecallService *recall = nullptr;
    FileUploadService *upload = nullptr;
    AudioRecordingService *recorder = nullptr;
    ProfileService *profile = nullptr;
    PreferencesService *preferences = nullptr;
    ConversationFlagsService *flags = nullptr;
    PasswordService *password = nullptr;
    WebSocketBridgeService *bridge = nullptr;
    Router *router = nullptr;
    // The media layers of the message bubbles, the lightbox and the contact panel: one each for
    // the whole application, never one per bubble.
    ui::ImageLoader *images = nullptr;
    ui::MediaFetcher *mediaFetcher = nullptr;
    ui::AudioOut *audio = nullptr;
    ParentalControlService *parental = nullptr;
    // The call service, for the incoming-call overlay, the chat panel's calls and the call page.
    WebRtcService *calls = nullptr;
    RealContactService *realContacts = nullptr;
    VerificationService *verification = nullptr;
    // The system's share facility.
    ShareSheet *share = nullptr;
    PersonaService *personas = nullptr;
    CalendarService *calendar = nullptr;
    // The platform's image picker and the host camera service behind its camera source.
    ImagePicker *imagePicker = nullptr;
    HostCameraService *hostCamera = nullptr;
    // The chooser of the chat's videos and files.
    FilePicker *filePicker = nullptr;
    // The clock of the rules that compare times and of the ids made from the time.
    const Clock *clock = nullptr;
};

// What the chat engine is built with (step 6 of the graph).
struct AppEngineDeps {
    EncryptionService &encryption;
    FileUploadService &upload;
    MessageRecallService &recall;
    PreKeyService &preKeys;
    SessionService &session;
    WebSocketBridgeService &bridge;
};
using AppEngineFactory = std::function<std::unique_ptr<ChatEngine>(const AppEngineDeps &)>;

struct AppOptions {
    // The secure store of the saved credentials; null: the system's (owned by the root).
    SecureStore *secureStore = nullptr;
    // The chat engine; null: the engine of this build.
    AppEngineFactory engineFactory;
    // The media upload service; null: the service of this build.
    std::function<std::unique_ptr<FileUploadService>()> uploadFactory;
    // Pages for locations; null, or null for a location: the root's own (tests hand in lighter ones).
    std::function<QWidget *(const QString &location)> pageFactory;
    // The clock of the rules that compare times (the parental PIN window, the recall window, the
    // ids of personas and events); null: the system's.
    const Clock *clock = nullptr;
    // Calls: their media and network settings, the engine's loader (null: the program's module)
    // and the tones (null: the application's CallSoundService).
    CallSettings calls;
    WebRtcEngineLoader *callEngines = nullptr;
    CallTones *callTones = nullptr;
    // The program that prepares the call module in a process of its own after a sign-in (see
    // WebRtcEngineLoader::prepare()); empty: none does.
    QString callsPreparer;
    // The image picker of the profile page; null: the desktop's file chooser (owned by the root).
    ImagePicker *imagePicker = nullptr;
    // The picture source of the host camera service behind the picker's camera (through the
    // media module that `callEngines` loads).
    QString cameraSource = QStringLiteral("v4l2src");
    // The operating system's choice between light and dark, which the root's theme follows;
    // null: the theme installed stays (not owned; outlives the root).
    ColorSchemeSource *colorScheme = nullptr;
};

class MessengerDesktopApp : public QWidget {
    Q_OBJECT
public:
    using EngineDeps = AppEngineDeps;
    using EngineFactory = AppEngineFactory;
    using Options = AppOptions;

    MessengerDesktopApp(WindowManagerService *windowService, DesktopNotificationService *notificationService,
                        EncryptionService &encryptionService, PreKeyService &preKeyService,
                        WebSocketBridgeService &bridge, Options options = {}, QWidget *parent = nullptr);
    ~MessengerDesktopApp() override;

    // The delay of the second presence "online" after a sign-in (500 ms).
    void setSecondPresenceDelay(std::chrono::milliseconds d) { _secondPresenceDelay = d; }
    [[nodiscard]] std::chrono::milliseconds secondPresenceDelay() const { return _secondPresenceDelay; }

    [[nodiscard]] bool servicesReady() const { return _servicesReady; }
    [[nodiscard]] bool isAuthenticated() const { return _isAuthenticated; }
    [[nodiscard]] const std::optional<QString> &authenticatedUser() const { return _authenticatedUser; }
    [[nodiscard]] const AppServices &services() const { return _services; }
    [[nodiscard]] Router *router() const { return _router.get(); }
    // The page shown for the router's location (none while loading).
    [[nodiscard]] QWidget *currentPage() const;
    [[nodiscard]] QWidget *loadingPage() const { return _loading; }
    // The stack of pages the router's stack shows (none while loading).
    [[nodiscard]] PageStack *pageStack() const { return _pageStack; }
    // The theme's follower of the system's choice (none without a colour-scheme source).
    [[nodiscard]] ThemeFollower *themeFollower() const { return _themeFollower.get(); }

    // The tear-down of the services, in the product's order; also run by the destructor.
    void dispose();

    // The clock of the options, else the system's.
    [[nodiscard]] const Clock &clock() const;

signals:
    // After the per-user steps for a user ended (also when a step failed).
    void perUserStepsFinished(const QString &username);
    void pageChanged(const QString &location);

private:
    QCoro::Task<void> initializeServices();
    void onLoggedIn(bool loggedIn);
    // The loader of the call module: the options' or the program's.
    [[nodiscard]] WebRtcEngineLoader &callEngines() const;
    QCoro::Task<void> onAuthenticated(QString username);
    void onConnectionState(ConnectionState state);
    void onApplicationState(Qt::ApplicationState state);
    // A notice at the bottom of the window about stored data that could not be used.
    void showStorageNotice(const QString &text);
    // The page of a route from the page table; a route without one shows the placeholder.
    [[nodiscard]] QWidget *buildPage(const Router::Entry &entry, QWidget *parent);

    WindowManagerService *_windowService;
    DesktopNotificationService *_notificationService;
    EncryptionService &_encryption;
    PreKeyService &_preKeys;
    WebSocketBridgeService &_bridge;
    Options _options;

    std::unique_ptr<SecureStore> _ownSecureStore;
    std::unique_ptr<SecureStorageService> _secureStorageService;
    std::unique_ptr<SessionService> _sessionService;
    std::unique_ptr<MessageRecallService> _messageRecallService;
    std::unique_ptr<FileUploadService> _fileUploadService;
    std::unique_ptr<AudioRecordingService> _audioRecordingService;
    std::unique_ptr<ChatEngine> _chatProvider;
    std::unique_ptr<ProfileService> _profileService;
    std::unique_ptr<RealContactService> _realContactService;
    std::unique_ptr<ParentalControlService> _parentalControlService;
    std::unique_ptr<VerificationService> _verificationService;
    std::unique_ptr<PreferencesService> _preferencesService;
    std::unique_ptr<ConversationFlagsService> _conversationFlagsService;
    std::unique_ptr<PersonaService> _personaService;
    std::unique_ptr<CalendarService> _calendarService;
    std::unique_ptr<PasswordService> _passwordService;
    std::unique_ptr<BridgeCallSignalling> _callSignalling;
    std::unique_ptr<WebRtcService> _webRtcService;
    std::unique_ptr<ImagePicker> _ownImagePicker;
    std::unique_ptr<FilePicker> _filePicker;
    std::unique_ptr<HostCameraService> _hostCamera;
    std::unique_ptr<NotificationWiring> _notificationWiring;
    std::unique_ptr<Router> _router;
    std::unique_ptr<QNetworkAccessManager> _mediaNetwork;
    std::unique_ptr<ui::ImageLoader> _imageLoader;
    std::unique_ptr<ui::MediaFetcher> _mediaFetcher;
    std::unique_ptr<ui::AudioOut> _audioOut;
    std::unique_ptr<ShareSheet> _shareSheet;
    std::unique_ptr<ThemeFollower> _themeFollower;
    AppServices _services;

    QStackedLayout *_stack = nullptr;
    QWidget *_loading = nullptr;
    PageStack *_pageStack = nullptr;

    bool _servicesReady = false;
    bool _isAuthenticated = false;
    std::optional<QString> _authenticatedUser;
    // Moves on at every sign-out and at the start of every sign-in's steps: steps that waited
    // across one belong to an account that is no longer the one signed in, and stop.
    std::uint64_t _signInEpoch = 0;
    // The sign-in's steps have told the service that the user is online; from then on every
    // reconnection tells it again.
    bool _presenceAnnounced = false;
    // The account's message store was found damaged during the sign-in's steps.
    bool _storeReplaced = false;
    Qt::ApplicationState _lifecycleState;
    bool _disposed = false;
    std::chrono::milliseconds _secondPresenceDelay{500};
};

} // namespace korvelin
