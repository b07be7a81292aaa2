// The root's service graph, the sign-in page and the per-user sign-in steps, end to end through
// the real local service over TLS (the chat engine is a recording fake).

#include "app_fakes.h"
#include "dev_service_fixture.h"
#include "fakes/fake_calls.h"
#include "in_memory_storage_backend.h"
#include "korvelin_test.h"

#include "app/encryption_service.h"
#include "app/messenger_desktop_app.h"
#include "audio/audio_loader.h"
#include "auth/auth_controls.h"
#include "calls/webrtc_engine_loader.h"
#include "common/notice_bar.h"
#include "navigation/app_router.h"
#include "navigation/login_screen.h"
#include "screens/main_screen.h"
#include "services/platform/secure_store.h"
#include "services/service_bindings.h"
#include "services/session_service.h"
#include "services/websocket_bridge_service.h"
#include "shell/conversation_list.h"
#include "util/async.h"

#include <QJsonObject>
#include <QLineEdit>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

using namespace korvelin;
using namespace std::chrono_literals;
using korvelin::testing::DevService;

namespace {

constexpr int kWait = 20000; // ms: the upper bound of every wait on the service

QString s(const char *text) { return QString::fromUtf8(text); }

// One program instance: the entry point's five services and the root on them.
struct Instance {
    FixedDeviceIdentity identity{s("device"), s("Testrechner")};
    WebSocketBridgeService bridge;
    test::InMemoryStorageBackend *storage = new test::InMemoryStorageBackend;
    EncryptionService encryption{std::unique_ptr<SecureStorageBackend>(storage)};
    PreKeyService preKeys{bridge};
    test::HeldSecureStore secureStore;
    test::FakeChatEngine *engine = nullptr;
    testing::FakeEngine callEngine;
    WebRtcEngineLoader callEngines{callEngine};
    testing::RecordingTones tones;
    std::unique_ptr<MessengerDesktopApp> root;

    // trusted: whether the program trusts the service's CA (as with its CA file given).
    explicit Instance(const DevService &service, bool trusted = true)
        : bridge(endpointOf(service, trusted), &identity)
    {
        bridge.setClientConfigurator([](WebSocketClient &c) { c.setReconnectDelays({10ms}); });
    }
    static ServiceEndpoint endpointOf(const DevService &service, bool trusted)
    {
        ServiceEndpoint endpoint(service.host());
        if (trusted)
            endpoint.addCaFile(DevService::caFile());
        return endpoint;
    }
    void start()
    {
        MessengerDesktopApp::Options options;
        options.secureStore = &secureStore;
        options.callEngines = &callEngines;
        options.callTones = &tones;
        options.engineFactory = [this](const MessengerDesktopApp::EngineDeps &deps) {
            auto e = std::make_unique<test::FakeChatEngine>(&deps.bridge);
            engine = e.get();
            return e;
        };
        root = std::make_unique<MessengerDesktopApp>(nullptr, nullptr, encryption, preKeys, bridge, std::move(options));
        root->setSecondPresenceDelay(30ms);
        root->resize(1200, 800);
        root->show();
    }
    [[nodiscard]] LoginScreen *login() const { return qobject_cast<LoginScreen *>(root->currentPage()); }
    [[nodiscard]] MainScreen *main() const { return qobject_cast<MainScreen *>(root->currentPage()); }
    void typeAndSignIn(const QString &user, const QString &password) const
    {
        login()->usernameField()->lineEdit()->setText(user);
        login()->passwordField()->lineEdit()->setText(password);
        // As a person does: the button's own click, which replaces that very button with its
        // busy form.
        QTest::mouseClick(login()->loginButton(), Qt::LeftButton);
    }
    ~Instance()
    {
        root.reset();
        AppRouter::setAuthenticated(false);
        MainScreenController::clearLastSelection();
    }
};

// The frames of the sign-in steps as the service received them: "keys_upload", "presence:STATUS"
// and "conversations", in arrival order.
QStringList stepFrames(DevService &service, const QString &user)
{
    QStringList out;
    for (const DevService::Frame &f : service.frames(user)) {
        const QJsonObject o = f.json();
        const QString type = o.value(s("type")).toString();
        if (type == s("keys_upload") || type == s("conversations"))
            out << type;
        else if (type == s("presence"))
            out << s("presence:") + o.value(s("payload")).toObject().value(s("status")).toString();
    }
    return out;
}

} // namespace

class SignInTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        DevService::Options o;
        o.users = QStringList{s("anna:anna1234"), s("ben:ben1234")};
        _service = std::make_unique<DevService>(o);
        QVERIFY2(_service->start(), qPrintable(_service->errorText()));
    }
    void cleanupTestCase() { _service.reset(); }
    void cleanup() { _service->clearFrames(); }

    void loadingThenSignInPage()
    {
        Instance app(*_service);
        app.start();
        // Until the session service has answered, the window shows "LOADING...".
        QVERIFY(!app.root->servicesReady());
        QCOMPARE(app.root->currentPage(), nullptr);
        QVERIFY(app.root->loadingPage()->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(app.login() != nullptr, kWait);
        QVERIFY(app.root->servicesReady());
        QCOMPARE(app.root->router()->location(), s("/login"));
        // The service graph holds the voice playback and the recorder, but the sound module
        // (beside this test as beside the program) loads at the first sound only.
        QVERIFY(app.root->services().audio);
        QVERIFY(app.root->services().recorder);
        QCOMPARE(AudioLoader::program().state(), AudioLoader::State::NotLoaded);
    }

    void signInPageRefusesEmptyFields_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addRow("both empty") << QString() << QString();
        QTest::addRow("blank user name") << s("   ") << s("anna1234");
        QTest::addRow("empty password") << s("anna") << QString();
    }
    void signInPageRefusesEmptyFields()
    {
        QFETCH(QString, user);
        QFETCH(QString, password);
        Instance app(*_service);
        app.start();
        QTRY_VERIFY_WITH_TIMEOUT(app.login() != nullptr, kWait);
        app.typeAndSignIn(user, password);
        QCOMPARE(app.login()->errorText(), std::optional<QString>(s("Benutzername und Passwort sind erforderlich")));
        QVERIFY(!app.login()->isLoading());
        QVERIFY(_service->sessions(s("anna")).isEmpty());
    }

    void failedSignInKeepsTheTextsAndClearsTheEngine()
    {
        Instance app(*_service);
        app.start();
        QTRY_VERIFY_WITH_TIMEOUT(app.login() != nullptr, kWait);
        app.typeAndSignIn(s("anna"), s(" falsch "));
        QVERIFY(app.login()->isLoading());
        QVERIFY(!app.login()->forgotLink()->isEnabled());
        QVERIFY(!app.login()->registerLink()->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(!app.login()->isLoading(), kWait);
        QCOMPARE(app.login()->errorText(), std::optional<QString>(s("Authentication failed")));
        QCOMPARE(app.login()->usernameField()->lineEdit()->text(), s("anna"));
        QCOMPARE(app.login()->passwordField()->lineEdit()->text(), s(" falsch "));
        QCOMPARE(app.root->router()->location(), s("/login"));
        // A failed attempt is reported as signed out: the engine has no user and no state.
        QVERIFY(app.engine->calls.contains(s("setCurrentUser:")));
        QVERIFY(app.engine->calls.contains(s("clearLocalState")));
        QVERIFY(!app.engine->calls.contains(s("switchAccount:anna")));
    }

    // Without the CA file the connection fails in TLS: the page says so, and never that the
    // password was wrong.
    void aFailedConnectionIsNoWrongPasswordOnThePage()
    {
        Instance app(*_service, false);
        app.start();
        QTRY_VERIFY_WITH_TIMEOUT(app.login() != nullptr, kWait);
        app.typeAndSignIn(s("anna"), s("anna1234"));
        QTRY_VERIFY_WITH_TIMEOUT(!app.login()->isLoading(), kWait);
        const QString error = app.login()->errorText().value_or(QString());
        QVERIFY2(error.startsWith(s("Connection error: ")), qPrintable(error));
        QCOMPARE(app.root->router()->location(), s("/login"));
    }

    void forgotPasswordCarriesTheTrimmedName()
    {
        Instance app(*_service);
        app.start();
        QTRY_VERIFY_WITH_TIMEOUT(app.login() != nullptr, kWait);
        app.login()->usernameField()->lineEdit()->setText(s("  anna  "));
        app.login()->forgotLink()->click();
        QCOMPARE(app.root->router()->location(), s("/recover"));
        QCOMPARE(app.root->router()->extra().toString(), s("anna"));
    }

    // keys_upload, presence online, the conversation list, the second presence online.
    void signInRunsTheStepsInOrder()
    {
        Instance app(*_service);
        app.start();
        QTRY_VERIFY_WITH_TIMEOUT(app.login() != nullptr, kWait);
        QSignalSpy finished(app.root.get(), &MessengerDesktopApp::perUserStepsFinished);
        app.typeAndSignIn(s("  anna "), s("anna1234"));
        QVERIFY(finished.wait(kWait));
        QTRY_VERIFY_WITH_TIMEOUT(app.main() != nullptr, kWait);
        QCOMPARE(app.root->router()->location(), s("/"));
        QTRY_COMPARE_WITH_TIMEOUT(stepFrames(*_service, s("anna")),
                                  QStringList({s("keys_upload"), s("presence:online"), s("conversations"),
                                               s("presence:online")}),
                                  kWait);
        QCOMPARE(app.engine->calls,
                 QStringList({s("setCurrentUser:anna"), s("switchAccount:anna"), s("loadLocalHistory"),
                              s("requestConversations")}));
        QCOMPARE(app.root->authenticatedUser(), std::optional<QString>(s("anna")));
        QVERIFY(app.root->services().upload->token());
        QCOMPARE(*app.root->services().upload->token(), *app.bridge.token());
    }

    // Keys that cannot be made or read are told, and the rest of the steps still run: the window
    // shows what the store and the service hold instead of staying empty.
    void aKeyFailureIsToldAndTheOtherStepsStillRun()
    {
        Instance app(*_service);
        app.storage->failOneTimeSaves = true; // the new account's keys cannot be stored
        app.start();
        QTRY_VERIFY_WITH_TIMEOUT(app.login() != nullptr, kWait);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(s("^DesktopApp: Encryption init error \\(non-fatal\\): .+")));
        QSignalSpy finished(app.root.get(), &MessengerDesktopApp::perUserStepsFinished);
        app.typeAndSignIn(s("ben"), s("ben1234"));
        QVERIFY(finished.wait(kWait));
        QTRY_VERIFY_WITH_TIMEOUT(app.main() != nullptr, kWait);
        QCOMPARE(app.engine->calls, QStringList({s("setCurrentUser:ben"), s("switchAccount:ben"),
                                                 s("loadLocalHistory"), s("requestConversations")}));
        const ui::NoticeBar *notice = ui::NoticeBar::current(app.root.get());
        QVERIFY(notice);
        QVERIFY2(notice->text().startsWith(s("Die Schlüssel sind nicht verfügbar")),
                 qPrintable(notice->text()));
        // No keys were published; the rest went as at every sign-in.
        QTRY_COMPARE_WITH_TIMEOUT(
            stepFrames(*_service, s("ben")),
            QStringList({s("presence:online"), s("conversations"), s("presence:online")}), kWait);
    }

    // The service counts a new connection offline: after a reconnection the root says "online"
    // again, once, and runs none of the sign-in's other steps again.
    void aReconnectionSaysOnlineAgain()
    {
        Instance app(*_service);
        app.start();
        QTRY_VERIFY_WITH_TIMEOUT(app.login() != nullptr, kWait);
        QSignalSpy finished(app.root.get(), &MessengerDesktopApp::perUserStepsFinished);
        app.typeAndSignIn(s("anna"), s("anna1234"));
        QVERIFY(finished.wait(kWait));
        QTRY_COMPARE_WITH_TIMEOUT(int(stepFrames(*_service, s("anna")).count(s("presence:online"))), 2,
                                  kWait);
        QSignalSpy states(&app.bridge, &WebSocketBridgeService::connectionStateStream);
        QVERIFY(_service->closeConnections(s("anna")) >= 1);
        QTRY_VERIFY_WITH_TIMEOUT(!states.isEmpty() && states.last().at(0).value<ConnectionState>() ==
                                                          ConnectionState::authenticated,
                                 kWait);
        QTRY_COMPARE_WITH_TIMEOUT(stepFrames(*_service, s("anna")),
                                  QStringList({s("keys_upload"), s("presence:online"), s("conversations"),
                                               s("presence:online"), s("presence:online")}),
                                  kWait);
        QCOMPARE(app.engine->calls, QStringList({s("setCurrentUser:anna"), s("switchAccount:anna"),
                                                 s("loadLocalHistory"), s("requestConversations")}));
    }

    // Saved credentials key the history only when they are the signed-in account's.
    void savedCredentials_data()
    {
        QTest::addColumn<QByteArray>("entry");
        QTest::addColumn<QString>("historyCall");
        QTest::addRow("none") << QByteArray() << s("loadLocalHistory");
        QTest::addRow("same account") << QByteArray(R"({"username":"Anna","password":"pw"})") << s("startHistory:anna:pw");
        QTest::addRow("another account") << QByteArray(R"({"username":"ben","password":"pw"})") << s("loadLocalHistory");
        QTest::addRow("empty password") << QByteArray(R"({"username":"anna","password":""})") << s("loadLocalHistory");
        // An unreadable entry is an error of the sign-in steps: logged, and the rest skipped.
        QTest::addRow("not JSON") << QByteArray("anna:pw") << QString();
    }
    void savedCredentials()
    {
        QFETCH(QByteArray, entry);
        QFETCH(QString, historyCall);
        Instance app(*_service);
        if (!entry.isEmpty())
            app.secureStore.inner.entries[s("user_credentials")] = entry;
        app.start();
        QTRY_VERIFY_WITH_TIMEOUT(app.login() != nullptr, kWait);
        QSignalSpy finished(app.root.get(), &MessengerDesktopApp::perUserStepsFinished);
        app.typeAndSignIn(s("anna"), s("anna1234"));
        QVERIFY(finished.wait(kWait));
        QCOMPARE(app.engine->calls.value(2), historyCall);
    }

    // Each step of a sign-in acts for its account: when the account signs out while one of the
    // steps' waits is held (the keys, the store's switch, the saved credentials) and another
    // signs in, the first account's steps stop at the end of that wait. Nothing of them reaches
    // the second account's engine (no user, store, history or backup keyed with the first
    // account's password), nor its window (no notice of the first account's keys), nor the
    // service under the second account (no key upload but its own).
    void theStepsStopWhenTheAccountChangesInAWait_data()
    {
        QTest::addColumn<QString>("wait");
        QTest::newRow("the keys") << s("keys");
        QTest::newRow("the store's switch") << s("store");
        QTest::newRow("the saved credentials") << s("credentials");
    }
    void theStepsStopWhenTheAccountChangesInAWait()
    {
        QFETCH(QString, wait);
        Instance app(*_service);
        app.secureStore.inner.entries[s("user_credentials")] = QByteArray(R"({"username":"anna","password":"pw"})");
        app.start();
        QTRY_VERIFY_WITH_TIMEOUT(app.login() != nullptr, kWait);
        QSignalSpy finished(app.root.get(), &MessengerDesktopApp::perUserStepsFinished);
        auto held = [&] {
            if (wait == s("keys"))
                return app.storage->waitingLoads();
            if (wait == s("store"))
                return app.engine->waitingSwitches;
            return app.secureStore.waiting;
        };
        if (wait == s("keys"))
            app.storage->holdLoads();
        else if (wait == s("store"))
            app.engine->holdSwitch = true;
        app.secureStore.heldEntry = s("user_credentials");
        app.secureStore.holding = wait == s("credentials");

        app.typeAndSignIn(s("anna"), s("anna1234"));
        QTRY_COMPARE_WITH_TIMEOUT(held(), 1, kWait);
        QTRY_VERIFY_WITH_TIMEOUT(app.main() != nullptr, kWait);
        app.main()->logout();
        QTRY_VERIFY_WITH_TIMEOUT(app.login() != nullptr, kWait);
        app.engine->calls.clear();
        app.typeAndSignIn(s("ben"), s("ben1234"));
        // The second account's steps wait at the same place.
        QTRY_COMPARE_WITH_TIMEOUT(held(), 2, kWait);
        app.storage->release();
        app.engine->holdSwitch = false;
        app.secureStore.release();
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, kWait);
        QCOMPARE(finished.at(0).at(0).toString(), s("ben"));
        QCOMPARE(app.engine->calls, QStringList({s("setCurrentUser:ben"), s("switchAccount:ben"),
                                                 s("loadLocalHistory"), s("requestConversations")}));
        QCOMPARE(app.engine->userJid, std::optional<QString>(s("ben@korvelin.local")));
        QCOMPARE(app.root->authenticatedUser(), std::optional<QString>(s("ben")));
        QVERIFY(!ui::NoticeBar::current(app.root.get()));
        QTRY_COMPARE_WITH_TIMEOUT(int(stepFrames(*_service, s("ben")).count(s("presence:online"))), 2, kWait);
        QStringList keys;
        for (const DevService::Frame &f : _service->framesOfType(s("keys_upload"), s("ben")))
            keys << f.json().value(s("payload")).toObject().value(s("identityKey")).toString();
        QCOMPARE(keys.size(), 1);
        QCOMPARE(keys.at(0), QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(
                                                                app.encryption.identityPublicKey().data()),
                                                            qsizetype(app.encryption.identityPublicKey().size()))
                                                     .toBase64()));
        QCOMPARE(app.encryption.username(), s("ben"));
        QVERIFY(app.encryption.hasKeys());
    }

    // The call service joins the graph on the engine's call events and shares its tones; the
    // engine's tones follow the call service's call; sign-out ends the call under way.
    void callServiceJoinsTheGraph()
    {
        Instance app(*_service);
        app.start();
        QTRY_VERIFY_WITH_TIMEOUT(app.login() != nullptr, kWait);
        WebRtcService *calls = app.root->services().calls;
        QVERIFY(calls);
        QCOMPARE(app.engine->callSounds, static_cast<ChatCallSounds *>(&app.tones));
        QVERIFY(app.engine->callToneGate);
        // Loaded at the first call only.
        QVERIFY(app.callEngine.captures.empty());

        QSignalSpy finished(app.root.get(), &MessengerDesktopApp::perUserStepsFinished);
        app.typeAndSignIn(s("anna"), s("anna1234"));
        QVERIFY(finished.wait(kWait));
        const Json invite{{"type", "call_invite"}, {"callId", "5"}, {"from", "ben@korvelin.local"}};
        QVERIFY(app.engine->callToneGate("call_invite", invite));
        emit app.engine->callEvents(invite);
        QCOMPARE(calls->pendingInvitation()->callId, s("5"));
        startDetached(calls->acceptCall(s("5")));
        QCOMPARE(calls->callState(), CallState::connected);
        // Another caller's invitation now neither rings nor shows.
        QVERIFY(
            !app.engine->callToneGate("call_invite", Json{{"callId", "6"}, {"from", "cleo@korvelin.local"}}));

        QTRY_VERIFY_WITH_TIMEOUT(app.main() != nullptr, kWait);
        app.main()->logout();
        QTRY_COMPARE_WITH_TIMEOUT(app.root->router()->location(), s("/login"), kWait);
        QVERIFY(calls->callState() == CallState::ended || calls->callState() == CallState::idle);
        QCOMPARE(app.tones.played.last(), s("hangup"));
        QVERIFY(!calls->callId());
    }

    // Sign-out clears the account state; the next account sees nothing of the first.
    void signOutClearsTheAccount()
    {
        Instance app(*_service);
        app.start();
        QTRY_VERIFY_WITH_TIMEOUT(app.login() != nullptr, kWait);
        QSignalSpy finished(app.root.get(), &MessengerDesktopApp::perUserStepsFinished);
        app.typeAndSignIn(s("anna"), s("anna1234"));
        QVERIFY(finished.wait(kWait));
        QTRY_VERIFY_WITH_TIMEOUT(app.main() != nullptr, kWait);
        const QString peer = s("ben@korvelin.local");
        app.engine->convs.insert(peer, Conversation(ConversationFields{.jid = peer, .name = s("ben"), .unreadCount = 2}));
        app.engine->notify();
        app.main()->selectChat(s("ben"));
        QCOMPARE(app.main()->chatList()->view()->rows().size(), 1);
        app.engine->calls.clear();

        app.main()->logout();
        QTRY_COMPARE_WITH_TIMEOUT(app.root->router()->location(), s("/login"), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(app.login() != nullptr, kWait);
        QVERIFY(app.engine->calls.contains(s("setCurrentUser:")));
        QVERIFY(app.engine->calls.contains(s("clearLocalState")));
        QVERIFY(app.engine->convs.isEmpty());
        QVERIFY(!app.root->authenticatedUser());
        QVERIFY(!app.root->services().upload->token());
        QVERIFY(!MainScreenController::lastSelectedJid());
        QVERIFY(!app.bridge.token());
        QTRY_VERIFY_WITH_TIMEOUT(stepFrames(*_service, s("anna")).contains(s("presence:offline")), kWait);

        // Another account on the same program: its own steps, nothing selected, no rows.
        app.engine->calls.clear();
        app.typeAndSignIn(s("ben"), s("ben1234"));
        QVERIFY(finished.wait(kWait));
        QTRY_VERIFY_WITH_TIMEOUT(app.main() != nullptr, kWait);
        QCOMPARE(app.engine->calls.mid(0, 2), QStringList({s("setCurrentUser:ben"), s("switchAccount:ben")}));
        QVERIFY(!app.main()->selectedJid());
        QCOMPARE(app.main()->chatList()->view()->rows().size(), 0);
    }

private:
    std::unique_ptr<DevService> _service;
};

KORVELIN_TEST(SignInTest)
#include "sign_in_test.moc"
