#include "app/messenger_desktop_app.h"

#include "app/app_logging.h"
#include "app/chat_provider_engine.h"
#include "app/encryption_service.h"
#include "app/notification_wiring.h"
#include "app/page_table.h"
#include "app/theme_follower.h"
#include "calendar/calendar_service.h"
#include "calls/call_signalling.h"
#include "calls/call_sound_service.h"
#include "calls/webrtc_engine_loader.h"
#include "common/audio_out.h"
#include "common/image_loader.h"
#include "common/media_fetcher.h"
#include "common/notice_bar.h"
#include "config/app_config.h"
#include "navigation/app_router.h"
#include "navigation/page_stack.h"
#include "page_parts/placeholder_page.h"
#include "parental/parental_control_service.h"
#include "personas/persona_service.h"
#include "profile/module_camera.h"
#include "profile/profile_service.h"
#include "providers/chat/message_recall_service.h"
#include "real_contact/real_contact_service.h"
#include "screens/chat/audio_recording_service.h"
#include "screens/main_screen.h"
#include "services/platform/file_picker.h"
#include "services/platform/image_picker.h"
#include "services/platform/json_preference_store.h"
#include "services/platform/secure_store.h"
#include "services/platform/share_sheet.h"
#include "services/preferences_service.h"
#include "services/secure_storage_service.h"
#include "services/service_bindings.h"
#include "services/session_service.h"
#include "services/websocket_bridge_service.h"
#include "settings/password_service.h"
#include "settings/verification_service.h"
#include "shell/conversation_flags_service.h"
#include "shell/main_shell.h"
#include "theme/app_theme.h"
#include "util/async.h"

#include <QGuiApplication>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QStackedLayout>
#include <QTimer>

namespace korvelin {

namespace {
// Notices about the stored data stay longer than the usual ones: they tell of something the
// user did not do and should not miss.
constexpr std::chrono::seconds kStorageNoticeTime{15};

// Media requests trust what the real-time channel trusts (the endpoint's CA file on top of the
// system's roots), without changing the process-wide TLS default.
class EndpointNetworkAccess final : public QNetworkAccessManager {
public:
    explicit EndpointNetworkAccess(SslConfigurationSource ssl) : _ssl(std::move(ssl)) {}

protected:
    QNetworkReply *createRequest(Operation op, const QNetworkRequest &request, QIODevice *data) override
    {
        QNetworkRequest withTrust(request);
        withTrust.setSslConfiguration(sslConfigurationFrom(_ssl));
        return QNetworkAccessManager::createRequest(op, withTrust, data);
    }

private:
    SslConfigurationSource _ssl;
};
} // namespace

MessengerDesktopApp::MessengerDesktopApp(WindowManagerService *windowService,
                                         DesktopNotificationService *notificationService,
                                         EncryptionService &encryptionService, PreKeyService &preKeyService,
                                         WebSocketBridgeService &bridge, Options options, QWidget *parent)
    : QWidget(parent),
      _windowService(windowService),
      _notificationService(notificationService),
      _encryption(encryptionService),
      _preKeys(preKeyService),
      _bridge(bridge),
      _options(std::move(options)),
      _lifecycleState(QGuiApplication::applicationState())
{
    setObjectName(QStringLiteral("MessengerDesktopApp"));
    _stack = new QStackedLayout(this);
    _stack->setContentsMargins(0, 0, 0, 0);
    _loading = new QLabel(QStringLiteral("LOADING..."));
    _loading->setObjectName(QStringLiteral("LoadingPage"));
    static_cast<QLabel *>(_loading)->setAlignment(Qt::AlignCenter);
    static_cast<QLabel *>(_loading)->setTextFormat(Qt::PlainText);
    _loading->setStyleSheet(QStringLiteral("background: #FF9800; color: #000000; font-size: 16px;"));
    _stack->addWidget(_loading);

    connect(qApp, &QGuiApplication::applicationStateChanged, this, &MessengerDesktopApp::onApplicationState);
    // The light and the dark terminal theme, as the system chooses between them.
    if (_options.colorScheme)
        _themeFollower = std::make_unique<ThemeFollower>(*_options.colorScheme, this);
    // The graph is built from the event loop, so the first frame shows the loading page.
    QTimer::singleShot(0, this, [this] { startDetached(initializeServices()); });
}

MessengerDesktopApp::~MessengerDesktopApp()
{
    dispose();
    // Pages hold references to the services below; they go first.
    qDeleteAll(findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly));
}

QCoro::Task<void> MessengerDesktopApp::initializeServices()
{
    QPointer<MessengerDesktopApp> self(this);

    // 1-5
    SecureStore *store = _options.secureStore;
    if (!store) {
        _ownSecureStore = std::make_unique<KeychainSecureStore>();
        store = _ownSecureStore.get();
    }
    _secureStorageService = std::make_unique<SecureStorageService>(*store);
    _sessionService = std::make_unique<SessionService>();
    _sessionService->setWebSocketBridge(&_bridge);
    // The recall window is the undo-send window chosen at the time of each check.
    _messageRecallService = std::make_unique<MessageRecallService>(
        clock(), [session = _sessionService.get()] { return session->undoSendSeconds(); });
    _fileUploadService = _options.uploadFactory ? _options.uploadFactory() : std::make_unique<FileUploadService>();
    _audioRecordingService = std::make_unique<AudioRecordingService>();
    // 6-7
    const EngineDeps deps{_encryption, *_fileUploadService, *_messageRecallService, _preKeys, *_sessionService, _bridge};
    _chatProvider = _options.engineFactory
                        ? _options.engineFactory(deps)
                        : std::make_unique<ChatProviderEngine>(_encryption, *_fileUploadService, *_messageRecallService,
                                                               _preKeys, *_sessionService, _bridge);
    _profileService = std::make_unique<ProfileService>(_bridge);
    _chatProvider->attachProfileService(_profileService.get());
    // Vapor countdowns are told on the clock the screens show them on.
    _chatProvider->attachCountdownClock(&clock());
    // Told at the end of the sign-in's steps, once it is known what comes back and from where.
    connect(_chatProvider.get(), &ChatEngine::messageStoreReplaced, this, [this] { _storeReplaced = true; });
    connect(&_bridge, &WebSocketBridgeService::connectionStateStream, this,
            &MessengerDesktopApp::onConnectionState);
    // 8
    _realContactService = std::make_unique<RealContactService>(_bridge);
    // 9
    _parentalControlService = std::make_unique<ParentalControlService>(_bridge, clock());
    // 10
    _verificationService = std::make_unique<VerificationService>(_bridge);
    // 11-15
    _preferencesService = std::make_unique<PreferencesService>();
    _conversationFlagsService = std::make_unique<ConversationFlagsService>();
    _personaService = std::make_unique<PersonaService>(Persona::defaultPersonas(), QStringLiteral("arbeit"));
    _personaService->attachSessionService(_sessionService.get());
    _calendarService = std::make_unique<CalendarService>();
    _passwordService = std::make_unique<PasswordService>(_bridge);
    _chatProvider->attachPreferences(_preferencesService.get());
    // 16
    _profileService->setServerInfo();
    _realContactService->setServerInfo();
    _parentalControlService->setServerInfo();
    _verificationService->setServerInfo();
    _passwordService->setServerInfo();
    _fileUploadService->setServerInfo(_bridge);
    // 17: the call service, on the bridge and the engine's call events; the engine and the call
    // service share one set of call tones, and the engine's tones follow the call service's call.
    CallTones *tones = _options.callTones ? _options.callTones : &CallSoundService::instance();
    _callSignalling = std::make_unique<BridgeCallSignalling>(_bridge);
    _webRtcService = std::make_unique<WebRtcService>(
        *_callSignalling, callEngines(), tones);
    _webRtcService->setSettings(_options.calls);
    connect(_chatProvider.get(), &ChatEngine::callEvents, _webRtcService.get(), &WebRtcService::handleCallEvent);
    // A call ends when its sign-in does, and the peer is told before the connection goes.
    connect(_sessionService.get(), &SessionService::signingOut, _webRtcService.get(), &WebRtcService::signOut);
    _chatProvider->attachCallSounds(tones, [calls = QPointer<WebRtcService>(_webRtcService.get())](
                                               const std::string &type, const Json &payload) {
        return !calls || calls->concernsCallTones(type, payload);
    });

    // The media layers, once for the application; media addresses resolve against the host the
    // channel uses.
    AppConfig::setServiceHost(_bridge.endpoint().host());
    // Their network is made at the first download: nothing before the sign-in downloads.
    const ui::NetworkSource mediaNetwork = [this] {
        if (!_mediaNetwork)
            _mediaNetwork = std::make_unique<EndpointNetworkAccess>(bridgeSslSource(_bridge));
        return _mediaNetwork.get();
    };
    _imageLoader = std::make_unique<ui::NetworkImageLoader>(mediaNetwork, _bridge.endpoint().host());
    _mediaFetcher = std::make_unique<ui::NetworkMediaFetcher>(mediaNetwork, _bridge.endpoint().host());
    _audioOut = std::make_unique<ui::QtAudioOut>();
    _shareSheet = std::make_unique<ClipboardShareSheet>();

    _services = AppServices{_sessionService.get(),      _chatProvider.get(),       _messageRecallService.get(),
                            _fileUploadService.get(),   _audioRecordingService.get(), _profileService.get(),
                            _preferencesService.get(),  _conversationFlagsService.get(), _passwordService.get(),
                            &_bridge,                   nullptr};
    _services.calls = _webRtcService.get();
    _services.images = _imageLoader.get();
    _services.mediaFetcher = _mediaFetcher.get();
    _services.audio = _audioOut.get();
    _services.parental = _parentalControlService.get();
    _services.realContacts = _realContactService.get();
    _services.verification = _verificationService.get();
    _services.share = _shareSheet.get();
    _services.personas = _personaService.get();
    _services.calendar = _calendarService.get();
    if (!_options.imagePicker)
        _ownImagePicker = std::make_unique<DesktopImagePicker>();
    _services.imagePicker = _options.imagePicker ? _options.imagePicker : _ownImagePicker.get();
    _filePicker = std::make_unique<DesktopFilePicker>();
    _services.filePicker = _filePicker.get();
    // The camera loads the media module at its first photo, not now.
    _hostCamera = std::make_unique<ModuleCamera>(
        callEngines(), _options.cameraSource, clock());
    _services.hostCamera = _hostCamera.get();
    _services.clock = &clock();

    // The notification wiring, once the services exist and before any session.
    if (_notificationService)
        _notificationWiring = std::make_unique<NotificationWiring>(
            _bridge, *_notificationService, *_conversationFlagsService, *_preferencesService, _windowService,
            [this] { return _lifecycleState == Qt::ApplicationActive; });

    // 19
    bool restored = false;
    try {
        restored = co_await _sessionService->restoreSession();
    } catch (const std::exception &e) {
        qCWarning(lcApp) << "DesktopApp: session restore failed:" << e.what();
    }
    // A root removed meanwhile sets no flag.
    if (!self)
        co_return;
    // 20
    AppRouter::setAuthenticated(restored);
    AppRouter::windowService = _windowService;
    _isAuthenticated = restored;
    _servicesReady = true;
    _router = AppRouter::createRouter();
    _services.router = _router.get();
    _pageStack = new PageStack(
        *_router, [this](const Router::Entry &entry, QWidget *parent) { return buildPage(entry, parent); },
        [this](QWidget *parent) {
            return new MainShell(*_router, _sessionService.get(), AppRouter::windowService, parent);
        },
        this);
    connect(_pageStack, &PageStack::pageChanged, this, &MessengerDesktopApp::pageChanged);
    _stack->addWidget(_pageStack);
    _stack->setCurrentWidget(_pageStack);
    emit pageChanged(_router->location());
    // The preference store of the services above, read now if it was not yet.
    if (JsonPreferenceStore::desktop().damagedFileKeptAs())
        showStorageNotice(QStringLiteral("Die Einstellungen waren beschädigt und wurden beiseitegelegt; "
                                         "es gelten die Standardwerte."));
    // 22 (before 21 runs, so a sign-in during the steps is not missed)
    connect(_sessionService.get(), &SessionService::isLoggedIn, this, &MessengerDesktopApp::onLoggedIn);
    // 21
    if (restored)
        co_await onAuthenticated(_sessionService->currentUsername().value_or(QString()));
}

void MessengerDesktopApp::onLoggedIn(bool loggedIn)
{
    if (_disposed)
        return;
    AppRouter::setAuthenticated(loggedIn);
    _isAuthenticated = loggedIn;
    if (loggedIn) {
        startDetached(onAuthenticated(_sessionService->currentUsername().value_or(QString())));
        return;
    }
    _authenticatedUser.reset();
    _presenceAnnounced = false;
    // Steps of the sign-in still waiting stop at their next step.
    ++_signInEpoch;
    // A call does not outlive its sign-in.
    _webRtcService->signOut();
    // The account's state leaves with it: the upload token, and the engine's user and data.
    _fileUploadService->setToken(std::nullopt);
    _chatProvider->setCurrentUser(QString());
    _chatProvider->clearLocalState();
    // Nothing of the parental controls of the account that left stays, its PIN window included.
    _parentalControlService->clearAccountState();
    // Nor the real-life contacts of the account that left.
    _realContactService->clearAccountState();
    // Nor its verification state.
    _verificationService->clearAccountState();
    // Nor its profile values.
    _profileService->clearAccountState();
    MainScreenController::clearLastSelection();
}

QCoro::Task<void> MessengerDesktopApp::onAuthenticated(QString username)
{
    QPointer<MessengerDesktopApp> self(this);
    if (username.isEmpty() || username == _authenticatedUser)
        co_return;
    _authenticatedUser = username;
    _presenceAnnounced = false;
    _storeReplaced = false;
    // Every step acts for this sign-in's account: after each wait the steps go on only while that
    // account is still the one signed in. A sign-out (or another sign-in) meanwhile has emptied the
    // engine for the next account; going on would put this account's user, history, backup and
    // drafts into it.
    const std::uint64_t epoch = ++_signInEpoch;
    auto changed = [&] {
        if (!self)
            return true;
        if (_signInEpoch == epoch)
            return false;
        qCInfo(lcApp).noquote() << QStringLiteral("DesktopApp: the sign-in's steps for ") + username +
                                       QStringLiteral(" stopped: the account changed meanwhile");
        return true;
    };
    QStringList notices;
    try {
        co_await _encryption.initialize(username);
        if (changed())
            co_return;
        _preKeys.uploadPreKeys(_encryption);
    } catch (const std::exception &e) {
        // Overtaken by the next account's keys, the failure is not this account's to report.
        if (changed())
            co_return;
        qCWarning(lcApp).noquote() << QString(
            QStringLiteral("DesktopApp: Encryption init error (non-fatal): ") + QString::fromUtf8(e.what()));
        notices << QStringLiteral(
            "Die Schlüssel sind nicht verfügbar (Schlüsselspeicher beschädigt oder "
            "Schlüsselbund nicht erreichbar); Nachrichten können nicht verschlüsselt werden.");
    }
    // Without keys nothing can be encrypted or read anew, but what the store and the service
    // hold is the account's all the same: the window shows it rather than staying empty.
    try {
        _chatProvider->setCurrentUser(username);
        co_await _chatProvider->switchAccount(username);
        if (changed())
            co_return;
        const StoredCredentials credentials = co_await _secureStorageService->getCredentials();
        if (changed())
            co_return;
        // Saved credentials of another account never key this account's backup.
        const bool usable = credentials.password && !credentials.password->isEmpty() &&
                            SecureStorageService::belongsTo(credentials, username);
        if (usable)
            co_await _chatProvider->startHistory(username, *credentials.password);
        else
            co_await _chatProvider->loadLocalHistory();
        if (changed())
            co_return;
        // What a new store gets back: the conversations from the service's list, the messages
        // only from the history backup (a message already read here cannot be decrypted again).
        if (_storeReplaced)
            notices << (usable ? QStringLiteral(
                                     "Der Nachrichtenspeicher war beschädigt und wurde beiseitegelegt; "
                                     "die Unterhaltungen kommen neu vom Dienst, ihre Nachrichten aus "
                                     "der Verlaufssicherung.")
                               : QStringLiteral(
                                     "Der Nachrichtenspeicher war beschädigt und wurde beiseitegelegt; "
                                     "die Unterhaltungen kommen neu vom Dienst. Schon empfangene "
                                     "Nachrichten kommen nur aus der Verlaufssicherung wieder, und die "
                                     "braucht gespeicherte Anmeldedaten."));
        _bridge.sendPresence(QStringLiteral("online"));
        _presenceAnnounced = true;
        QTimer::singleShot(_secondPresenceDelay, this, [this] { _bridge.sendPresence(QStringLiteral("online")); });
        _chatProvider->requestConversations();
        if (const auto token = _bridge.token(); token && !token->isEmpty())
            _fileUploadService->setToken(*token);
    } catch (const std::exception &e) {
        if (changed())
            co_return;
        qCWarning(lcApp).noquote() << QString(QStringLiteral("DesktopApp: Encryption init error (non-fatal): ") + QString::fromUtf8(e.what()));
        notices << QStringLiteral("Die Anmeldung ist unvollständig: ") + QString::fromUtf8(e.what());
    }
    if (!self)
        co_return;
    // The window would otherwise look whole while it is not: the user is told why.
    if (!notices.isEmpty())
        showStorageNotice(notices.join(QLatin1Char('\n')));
    // Calls can come now: a new user's call module is prepared for the first one, in a process of
    // its own.
    callEngines().prepare(_options.callsPreparer);
    emit perUserStepsFinished(username);
}

WebRtcEngineLoader &MessengerDesktopApp::callEngines() const
{
    return _options.callEngines ? *_options.callEngines : WebRtcEngineLoader::program();
}

void MessengerDesktopApp::onConnectionState(ConnectionState state)
{
    // The service counts a new connection offline until it hears otherwise, and only then tells
    // it who is online: after a reconnection the user's presence goes again. The sign-in's own
    // steps send the first one.
    if (_disposed || state != ConnectionState::authenticated || !_presenceAnnounced)
        return;
    _bridge.sendPresence(QStringLiteral("online"));
}

void MessengerDesktopApp::showStorageNotice(const QString &text)
{
    qCWarning(lcApp).noquote() << QStringLiteral("DesktopApp: told the user: ") + text;
    ui::NoticeBar::show(this, text, ui::AppColors::alertRed, kStorageNoticeTime);
}

void MessengerDesktopApp::onApplicationState(Qt::ApplicationState state)
{
    _lifecycleState = state;
    if (state != Qt::ApplicationActive || !_isAuthenticated || !_chatProvider || _disposed)
        return;
    _chatProvider->requestConversations();
    if (const auto open = _chatProvider->currentChatJid())
        _chatProvider->loadHistory(*open);
}

QWidget *MessengerDesktopApp::currentPage() const
{
    return _pageStack ? _pageStack->currentPage() : nullptr;
}

QWidget *MessengerDesktopApp::buildPage(const Router::Entry &entry, QWidget *parent)
{
    QWidget *page = nullptr;
    if (_options.pageFactory)
        page = _options.pageFactory(entry.location);
    if (page)
        page->setParent(parent);
    else
        page = buildRoutePage(entry, _services, parent);
    if (!page) {
        // Pages of the table that are not in this build, and paths of no route.
        Router *router = _router.get();
        page = new PlaceholderPage(
            entry.location, AppRouter::find(entry.location).has_value(), [router] { router->closePage(); },
            parent);
    }
    page->setProperty("korvelinLocation", entry.location);
    return page;
}

const Clock &MessengerDesktopApp::clock() const
{
    return _options.clock ? *_options.clock : static_cast<const Clock &>(SystemClock::instance());
}

void MessengerDesktopApp::dispose()
{
    if (_disposed)
        return;
    _disposed = true;
    disconnect(qApp, &QGuiApplication::applicationStateChanged, this, nullptr);
    _notificationWiring.reset();
    if (_sessionService)
        _sessionService->dispose();
    if (_chatProvider)
        _chatProvider->dispose();
    if (_realContactService)
        _realContactService->dispose();
    if (_parentalControlService)
        _parentalControlService->dispose();
    if (_verificationService)
        _verificationService->dispose();
    if (_webRtcService)
        _webRtcService->dispose();
    _bridge.disconnect();
    // Closing the key store is the last step; it finishes on the database's worker.
    startDetached(_encryption.dispose());
}

} // namespace korvelin
