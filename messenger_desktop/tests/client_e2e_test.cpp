// Signed-in clients (bridge, session service, encryption) through the real local service over TLS.

#include "dev_service_fixture.h"
#include "in_memory_storage_backend.h"
#include "korvelin_test.h"
#include "responder_test_case.h"
#include "test_await.h"

#include "profile/profile_service.h"
#include "services/encryption_service_base.h"
#include "services/service_bindings.h"
#include "services/session_service.h"
#include "services/websocket_bridge_service.h"
#include "settings/password_service.h"
#include "util/base64.h"
#include "websocket_client.h"

#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>
#include <qfloat16.h>

#include <memory>

using namespace korvelin;
using namespace std::chrono_literals;
using korvelin::testing::DevService;

namespace {

// Tests signed-in clients against a real local service, one layer below the chat engine:
// connection and session, key bundles and history, encrypted envelopes, profile and password. The
// test classes share a base that starts a service for each class, so what a test changes there is
// still changed for the later tests of that class. An Installation wires up the client side and
// collects the frames its bridge emits, while the service records what it receives, so a test can
// check both ends. Sending needs a sign-in first; answers come back through the event loop and are
// awaited or polled for.
constexpr int kWait = 10000; // ms: the upper bound of every wait on the service
// The fixed bundle wait in these tests: long enough for a loopback answer under the sanitizers.
constexpr auto kBundleWait = 1500ms;

// Installation::signIn() builds the password from the name, so an account added here needs one of
// the same form: "ben" goes with "ben1234".
DevService::Options serviceOptions()
{
    DevService::Options o;
    o.users = QStringList{QStringLiteral("anna:anna1234"), QStringLiteral("ben:ben1234"),
                          QStringLiteral("carl:carl1234"), QStringLiteral("dora:dora1234")};
    return o;
}

ServiceEndpoint endpointOf(const DevService &service)
{
    ServiceEndpoint endpoint(service.host());
    // Without this authority the client does not trust the service's certificate and no connection
    // comes about; the "untrusted" case below leaves it out for that reason.
    endpoint.addCaFile(DevService::caFile());
    return endpoint;
}

// One delay of 10 ms, so a test that cuts the connection does not have to sit through longer
// pauses.
void quickReconnects(WebSocketClient &client) { client.setReconnectDelays({10ms}); }

// One signed-in installation: device identity, bridge, session and encryption services.
struct Installation {
    // Has to stay above bridge, which is built with a pointer to it.
    FixedDeviceIdentity identity;
    WebSocketBridgeService bridge;
    SessionService session;
    test::InMemoryStorageBackend storage;
    EncryptionServiceBase encryption{storage};
    PreKeyService preKeys{bridge};
    // Every frame the bridge has emitted since construction, in order of arrival. A sign-out does
    // not empty it; a test that wants to see only new frames clears it itself.
    std::vector<Json> frames;

    Installation(const DevService &service, const QString &deviceId)
        : identity(deviceId, QStringLiteral("Testrechner")), bridge(endpointOf(service), &identity)
    {
        // Both waits get the same bound, so key-bundle and history requests are equally patient.
        bridge.setBundleWait(kBundleWait);
        bridge.setBackupFetchWait(kBundleWait);
        bridge.setClientConfigurator(quickReconnects);
        session.setWebSocketBridge(&bridge);
        // Connected to the bridge and not to its client, so frames are still collected after
        // another sign-in has replaced the client. The lambda holds this, so an Installation has
        // to stay where it was built.
        QObject::connect(&bridge, &WebSocketBridgeService::messageStream, [this](const Json &f) { frames.push_back(f); });
    }

    // Signs in with the account's password in serviceOptions(): its name and "1234".
    [[nodiscard]] bool signIn(const QString &user)
    {
        return test::await(session.login(user, user + QStringLiteral("1234")));
    }

    // Returns copies in order of arrival, which stay valid while further frames come in. A frame
    // without a "type" string matches nothing and is left out; no match gives an empty list.
    [[nodiscard]] std::vector<Json> framesOfType(const std::string &type) const
    {
        std::vector<Json> out;
        for (const Json &f : frames)
            if (json::stringMember(f, "type") == type)
                out.push_back(f);
        return out;
    }
};

Json keysOf(const QString &identity, int oneTimeKeys)
{
    // Starts as an array so that a count of zero gives an empty list and not null.
    // keysOf("ben-otk", 1) gives one key with keyId 0 and publicKey "ben-otk0".
    Json list = Json::array();
    for (int i = 0; i < oneTimeKeys; ++i)
        list.push_back(Json{{"keyId", i}, {"publicKey", QString(identity + QString::number(i)).toStdString()}});
    return list;
}

// The fixture of the test classes here: one local service per class, started once, with the
// accounts of serviceOptions().
class DevServiceTestCase : public QObject {
    Q_OBJECT
protected slots:
    // Qt Test finds this slot by name in the derived classes too, so each of them gets a freshly
    // started service.
    void initTestCase()
    {
        _service = std::make_unique<DevService>(serviceOptions());
        // A failure here keeps Qt Test from running the test functions, which use _service
        // unchecked.
        QVERIFY2(_service->start(), qPrintable(_service->errorText()));
    }
    void cleanupTestCase() { _service.reset(); }

protected:
    std::unique_ptr<DevService> _service;
};

} // namespace

// Some tests here count the sessions the service holds for an account, so an Installation must end
// with its test; one that lived on would add to the count.
class BridgeSessionE2eTest : public DevServiceTestCase {
    Q_OBJECT
private slots:
    // Without this, the presence frame that one test looks for could be left over from an earlier
    // one.
    void cleanup() { _service->clearFrames(); }

    void loginPublishesInOrder()
    {
        Installation a(*_service, QStringLiteral("device-a"));
        // One list for all four signals, because the order between them is what is checked. The
        // handlers are connected before the sign-in, so the first signal is caught too.
        QStringList events;
        QObject::connect(&a.session, &SessionService::error, [&](const std::optional<QString> &e) {
            events << (QStringLiteral("error:") + e.value_or(QStringLiteral("none")));
        });
        QObject::connect(&a.session, &SessionService::connectionStatus,
                         [&](ConnectionState s) { events << (QStringLiteral("status:") + valueName(s)); });
        QObject::connect(&a.session, &SessionService::isLoggedIn,
                         [&](bool v) { events << (QStringLiteral("loggedIn:") + (v ? QStringLiteral("true") : QStringLiteral("false"))); });
        QObject::connect(&a.session, &SessionService::currentUser, [&](const std::optional<QString> &u) {
            events << (QStringLiteral("user:") + u.value_or(QStringLiteral("none")));
        });
        QVERIFY(a.signIn(QStringLiteral("anna")));
        // The repeats are part of the expectation: "connecting" comes twice, and "authenticated"
        // comes before the login is reported and again after the user name. A listener to
        // isLoggedIn hears true before currentUser has announced the name.
        QCOMPARE(events, QStringList({QStringLiteral("error:none"), QStringLiteral("status:connecting"),
                                      QStringLiteral("status:connecting"), QStringLiteral("status:authenticating"),
                                      QStringLiteral("status:authenticated"), QStringLiteral("loggedIn:true"),
                                      QStringLiteral("user:anna"), QStringLiteral("status:authenticated")}));
        QCOMPARE(a.session.currentUsername(), std::optional<QString>(QStringLiteral("anna")));
        QVERIFY(a.bridge.token());

        // The auth frame carried the device identity and the platform.
        const auto sessions = _service->sessions(QStringLiteral("anna"));
        // Read from the service's side, so it shows what arrived and not what the client believes
        // it sent.
        QCOMPARE(int(sessions.size()), 1);
        const QJsonObject s = sessions.at(0).toObject();
        QCOMPARE(s.value(QStringLiteral("deviceId")).toString(), QStringLiteral("device-a"));
        QCOMPARE(s.value(QStringLiteral("deviceName")).toString(), QStringLiteral("Testrechner"));
        // The expected platform is a fixed text, whatever system the test runs on.
        QCOMPARE(s.value(QStringLiteral("platform")).toString(), QStringLiteral("windows"));
    }

    void wrongPasswordIsAuthenticationFailed()
    {
        Installation a(*_service, QStringLiteral("device-a"));
        QSignalSpy loggedIn(&a.session, &SessionService::isLoggedIn);
        QVERIFY(!test::await(a.session.login(QStringLiteral("anna"), QStringLiteral("falsch"))));
        QCOMPARE(a.session.lastError(), std::optional<QString>(QStringLiteral("Authentication failed")));
        // A refusal is announced exactly once, as false, so a listener can tell that the attempt
        // has ended.
        QCOMPARE(loggedIn.count(), 1);
        QCOMPARE(loggedIn.at(0).at(0).toBool(), false);
        QVERIFY(!a.session.currentUsername());
    }

    // Only a refusal by the service is a failed authentication: a connection that could not be
    // made or kept says so, with its reason, so nobody takes it for a wrong password.
    void aConnectionThatFailsIsNoWrongPassword_data()
    {
        // The row's value picks the branches in the test below. "untrusted" and "refused" change
        // the endpoint, "timeout" changes the service and the client.
        QTest::addColumn<QString>("kind");
        QTest::newRow("certificate not trusted") << QStringLiteral("untrusted");
        QTest::newRow("nothing listens") << QStringLiteral("refused");
        QTest::newRow("no answer to auth") << QStringLiteral("timeout");
    }
    void aConnectionThatFailsIsNoWrongPassword()
    {
        QFETCH(QString, kind);
        // Port 1 on the loopback address, where nothing is expected to listen, so the connection
        // is turned down at once.
        ServiceEndpoint endpoint(kind == QLatin1String("refused") ? QStringLiteral("127.0.0.1:1")
                                                                  : _service->host());
        // Leaving the authority out is the only difference in the "untrusted" case: same host,
        // same account, right password.
        if (kind != QLatin1String("untrusted"))
            endpoint.addCaFile(DevService::caFile());
        FixedDeviceIdentity identity(QStringLiteral("device-f"), QStringLiteral("Testrechner"));
        WebSocketBridgeService bridge(endpoint, &identity);
        if (kind == QLatin1String("timeout")) {
            // The service still accepts the connection but leaves the auth frame unanswered, so
            // the client's timeout, cut to 300 ms, has to end the attempt.
            QVERIFY(_service->setAuthAnswers(false));
            bridge.setClientConfigurator([](WebSocketClient &c) { c.setAuthTimeout(300ms); });
        }
        // Wired by hand, because an Installation always trusts the service's authority and always
        // uses its address.
        SessionService session;
        session.setWebSocketBridge(&bridge);
        const bool ok = test::await(session.login(QStringLiteral("anna"), QStringLiteral("anna1234")));
        // Switched back before the first check on the result: a failing QVERIFY leaves the
        // function, and the service, shared by the class, would stay silent for the tests after
        // it.
        QVERIFY(_service->setAuthAnswers(true));
        QVERIFY(!ok);
        const QString error = session.lastError().value_or(QString());
        QVERIFY2(error.startsWith(QStringLiteral("Connection error")), qPrintable(error));
        // Only this case is compared word for word; for the other two the prefix is enough.
        if (kind == QLatin1String("timeout"))
            QCOMPARE(error, QStringLiteral("Connection error: Authentication timeout"));
    }

    void serviceAssignedDeviceIdIsAdoptedBeforeAuthenticatedIsHeard()
    {
        Installation a(*_service, QString()); // no id yet: the service assigns one
        QString heardId;
        // Reads the id at the very moment the state is announced. If it were adopted only
        // afterwards, heardId would stay empty, although the id would be right by the end of the
        // sign-in.
        QObject::connect(&a.bridge, &WebSocketBridgeService::connectionStateStream, [&](ConnectionState s) {
            if (s == ConnectionState::authenticated)
                heardId = a.identity.currentId();
        });
        QVERIFY(a.signIn(QStringLiteral("anna")));
        QVERIFY(!heardId.isEmpty());
        QCOMPARE(std::optional<QString>(heardId), a.bridge.client()->serverDeviceId());
    }

    void signInAfterSignOutReachesTheSameStreams()
    {
        Installation a(*_service, QStringLiteral("device-a"));
        // Connected once, before the first sign-in, and not again: the second sign-in has to
        // arrive through the same connection although the bridge has a new client by then.
        std::vector<ConnectionState> states;
        QObject::connect(&a.bridge, &WebSocketBridgeService::connectionStateStream,
                         [&](ConnectionState s) { states.push_back(s); });
        QVERIFY(a.signIn(QStringLiteral("anna")));
        test::await(a.session.logout());
        QVERIFY(!a.bridge.token());
        // Signed out, the bridge reports by its return value that nothing was sent.
        QVERIFY(!a.bridge.sendPresence(QStringLiteral("online")));
        QVERIFY(a.signIn(QStringLiteral("anna")));
        // One for each sign-in. The bridge announces the state once, whereas the session, as
        // loginPublishesInOrder() shows, publishes it twice.
        QCOMPARE(std::count(states.begin(), states.end(), ConnectionState::authenticated), 2);
        QCOMPARE(states.back(), ConnectionState::authenticated);

        // Drops the frames of both sign-ins, so the typing frame found below is the injected one.
        a.frames.clear();
        // The result is the number of connections reached: 1, so the connection from before the
        // sign-out no longer counts.
        QCOMPARE(_service->injectFrame(QStringLiteral("anna"),
                                       QJsonObject{{QStringLiteral("type"), QStringLiteral("typing")},
                                                   {QStringLiteral("payload"), QJsonObject{}}}),
                 1);
        QTRY_VERIFY_WITH_TIMEOUT(!a.framesOfType("typing").empty(), kWait);
        // The service saw presence "offline" at the sign-out.
        QVERIFY(!_service->framesOfType(QStringLiteral("presence"), QStringLiteral("anna")).isEmpty());
    }

    void newSignInClosesThePreviousClient()
    {
        Installation a(*_service, QStringLiteral("device-a"));
        // Uses the bridge directly, without the session service and without a sign-out in between.
        QVERIFY(test::await(a.bridge.connect(QStringLiteral("anna"), QStringLiteral("anna1234"))));
        // A QPointer turns null when its object is destroyed, which lets the test watch the old
        // client go without keeping it alive.
        QPointer<WebSocketClient> first = a.bridge.client();
        QVERIFY(test::await(a.bridge.connect(QStringLiteral("ben"), QStringLiteral("ben1234"))));
        QVERIFY(a.bridge.client() != first);
        // The first client is closed for good and gone, so it cannot reconnect as anna.
        QTRY_VERIFY_WITH_TIMEOUT(first.isNull(), kWait);
        // The service notices the closed connection a little later than the client, hence the
        // polling; ben's session is already there, as his connect was awaited.
        QTRY_COMPARE_WITH_TIMEOUT(int(_service->sessions(QStringLiteral("anna")).size()), 0, kWait);
        QCOMPARE(int(_service->sessions(QStringLiteral("ben")).size()), 1);
    }

    void tokenFollowsReconnection()
    {
        // A local HTTPS server that keeps the requests it gets, so the Authorization header can be
        // read as it was sent.
        testing::HttpsResponder responder;
        QVERIFY(responder.start());
        Installation a(*_service, QStringLiteral("device-a"));
        ApiClient api;
        testing::pointAt(api, responder);
        // The provider is set once, before there is a token. The checks below hold only if it asks
        // the bridge anew for each request.
        api.setTokenProvider(bridgeTokenProvider(a.bridge));

        // Before the first sign-in nothing is sent.
        QCOMPARE(test::await(api.getJson(QStringLiteral("/api/users/trust-level"))).statusCode(), 0);
        // Status 0 together with no request at the responder: the call ended inside the client.
        QCOMPARE(responder.count(), 0);

        QVERIFY(a.signIn(QStringLiteral("anna")));
        // Copied, because the bridge's token is replaced by the reconnection.
        const QString first = *a.bridge.token();
        (void)test::await(api.getJson(QStringLiteral("/api/users/trust-level")));
        QCOMPARE(responder.last().header("Authorization"), QByteArray("Bearer ") + first.toUtf8());

        // Created after the sign-in, so it counts only the changes caused by the cut connection.
        QSignalSpy states(&a.bridge, &WebSocketBridgeService::connectionStateStream);
        QCOMPARE(_service->closeConnections(QStringLiteral("anna")), 1);
        // The state alone would not do, as it still reads authenticated until the loss is noticed.
        // More than one change means it went away and came back, and a different token means the
        // new sign-in is complete.
        QTRY_VERIFY_WITH_TIMEOUT(a.bridge.connectionState() == ConnectionState::authenticated && states.count() > 1 &&
                                     a.bridge.token() != std::optional<QString>(first),
                                 kWait);
        const QString second = *a.bridge.token();
        (void)test::await(api.getJson(QStringLiteral("/api/users/trust-level")));
        QCOMPARE(responder.last().header("Authorization"), QByteArray("Bearer ") + second.toUtf8());
        QVERIFY(a.session.currentUsername()); // a reconnection does not sign out

        test::await(a.session.logout());
        QCOMPARE(test::await(api.getJson(QStringLiteral("/api/users/trust-level"))).statusCode(), 0);
        // One request before the reconnection and one after it; the calls made without a token, at
        // the start and here, add nothing.
        QCOMPARE(responder.count(), 2);
    }

    void sessionDestroyedDuringLogin()
    {
        Installation a(*_service, QStringLiteral("device-a"));
        // A session apart from the Installation's own, so that it can be destroyed while the
        // bridge lives on.
        auto session = std::make_unique<SessionService>();
        session->setWebSocketBridge(&a.bridge);
        // A QCoro task starts running when it is called, so the login is already under way when
        // the session goes in the next line.
        auto task = session->login(QStringLiteral("anna"), QStringLiteral("anna1234"));
        session.reset();
        // The task has to come to an end with false, without its session and without a hang.
        QVERIFY(!test::await(std::move(task)));
    }
};

// The tests of this class share one service and its record is not emptied between them. The first
// test expects exactly two key uploads in all, so no test that uploads may stand before it; and no
// test may upload keys for dora, because unknownUserGivesNoBundle() needs her without any.
class KeyBundleE2eTest : public DevServiceTestCase {
    Q_OBJECT
private slots:

    void overlappingRequestsForTwoPeersGetTheirOwnBundles()
    {
        Installation a(*_service, QStringLiteral("device-a"));
        Installation b(*_service, QStringLiteral("device-b"));
        Installation c(*_service, QStringLiteral("device-c"));
        QVERIFY(a.signIn(QStringLiteral("anna")));
        QVERIFY(b.signIn(QStringLiteral("ben")));
        QVERIFY(c.signIn(QStringLiteral("carl")));
        // The texts only have to be recognisable, as the service hands them on and nothing here
        // encrypts with them. Anna gets two one-time keys and ben one, so ben's run out first.
        QVERIFY(a.bridge.sendKeysUpload(QStringLiteral("ANNA-ID"), QStringLiteral("ANNA-SIGN"), keysOf(QStringLiteral("anna-otk"), 2),
                                        QStringLiteral("ANNA-SPK"), 7, QStringLiteral("ANNA-SIG")));
        QVERIFY(b.bridge.sendKeysUpload(QStringLiteral("BEN-ID"), QStringLiteral("BEN-SIGN"), keysOf(QStringLiteral("ben-otk"), 1),
                                        QStringLiteral("BEN-SPK"), 8, QStringLiteral("BEN-SIG")));
        // The uploads are handled in order before carl's requests reach the service.
        QTRY_COMPARE_WITH_TIMEOUT(int(_service->framesOfType(QStringLiteral("keys_upload")).size()), 2, kWait);

        // Both requests are started before either is awaited. One names the peer by full address
        // and the other by bare name, so the answers also have to be matched across the two forms.
        auto forBen = c.bridge.fetchPreKeyBundle(QStringLiteral("ben@") + _service->domain());
        auto forAnna = c.bridge.fetchPreKeyBundle(QStringLiteral("anna"));
        // Awaited in the opposite order of the requests, so a mix-up of the answers would show.
        const auto anna = test::await(std::move(forAnna));
        const auto ben = test::await(std::move(forBen));
        QVERIFY(anna && ben);
        QCOMPARE(json::stringMember(*anna, "identityKey"), std::optional<std::string>("ANNA-ID"));
        QCOMPARE(json::stringMember(*ben, "identityKey"), std::optional<std::string>("BEN-ID"));
        QCOMPARE((*anna)["signedPreKey"]["keyId"], Json(7));
        // The first key of each uploaded list is given out: index 0 of "anna-otk" is "anna-otk0".
        QCOMPARE((*anna)["oneTimePreKey"]["publicKey"], Json("anna-otk0"));
        QCOMPARE((*ben)["oneTimePreKey"]["publicKey"], Json("ben-otk0"));

        // Each one-time key is handed out once; then the bundle comes without one.
        const auto benAgain = test::await(c.bridge.fetchPreKeyBundle(QStringLiteral("ben")));
        QVERIFY(benAgain);
        QCOMPARE(json::stringMember(*benAgain, "identityKey"), std::optional<std::string>("BEN-ID"));
        // Ben's only one-time key went with the first request; the rest of his bundle still comes.
        QVERIFY(!benAgain->contains("oneTimePreKey"));
        // The upload frame carried the token first and only public material.
        const QJsonObject upload = _service->framesOfType(QStringLiteral("keys_upload"), QStringLiteral("anna")).at(0).json();
        const QJsonObject payload = upload.value(QStringLiteral("payload")).toObject();
        QCOMPARE(payload.value(QStringLiteral("token")).toString(), *a.bridge.token());
        QCOMPARE(payload.value(QStringLiteral("signedPreKey")).toObject().value(QStringLiteral("keyId")).toInt(), 7);
    }

    void unknownUserGivesNoBundle()
    {
        Installation c(*_service, QStringLiteral("device-c"));
        QVERIFY(c.signIn(QStringLiteral("carl")));
        // Dora has an account but no keys. The pre-key service turns that into no bundle at all,
        // whereas the bridge by itself returns the answer that holds just the name, as the next
        // test shows.
        QVERIFY(!test::await(c.preKeys.fetchPreKeyBundle(QStringLiteral("dora"))));
    }

    void laterAnswerChangesNothing()
    {
        Installation d(*_service, QStringLiteral("device-d"));
        QVERIFY(d.signIn(QStringLiteral("dora")));
        // The service answers for a user without keys with the name alone; a second, unnamed
        // answer after it is not taken.
        auto task = d.bridge.fetchPreKeyBundle(QStringLiteral("nobody"));
        // The real answer has to be seen first; only then is it certain that the injected one is
        // the later of the two.
        QTRY_VERIFY_WITH_TIMEOUT(!d.framesOfType("keys_bundle_response").empty(), kWait);
        // Carries no username, so nothing but its time of arrival could tie it to the open
        // request.
        QCOMPARE(_service->injectFrame(QStringLiteral("dora"),
                                       QJsonObject{{QStringLiteral("type"), QStringLiteral("keys_bundle_response")},
                                                   {QStringLiteral("payload"),
                                                    QJsonObject{{QStringLiteral("identityKey"), QStringLiteral("WHO")}}}}),
                 1);
        // With two frames collected, the second has passed through the bridge before the task's
        // result is looked at.
        QTRY_COMPARE_WITH_TIMEOUT(d.framesOfType("keys_bundle_response").size(), std::size_t(2), kWait);
        const auto took = test::await(std::move(task));
        QVERIFY(took);
        QCOMPARE(json::stringMember(*took, "username"), std::optional<std::string>("nobody"));
        // The key from the injected answer must not have been mixed into the first one.
        QVERIFY(!took->contains("identityKey"));
    }

    void historyFetchesRunOneAtATime()
    {
        Installation d(*_service, QStringLiteral("device-d"));
        QVERIFY(d.signIn(QStringLiteral("dora")));
        // The record still holds the frames of earlier tests, and the counts below are totals for
        // the service.
        _service->clearFrames();
        QVERIFY(!d.bridge.sendHistoryBackup({})); // an empty list sends nothing
        const Json entry{{"messageId", "m1"}, {"timestamp", "2026-02-01T00:00:00.000Z"}, {"body", "c2VhbGVk"}};
        QVERIFY(d.bridge.sendHistoryBackup({entry}));
        QTRY_COMPARE_WITH_TIMEOUT(int(_service->framesOfType(QStringLiteral("history_backup_upload")).size()), 1, kWait);

        d.bridge.setBackupFetchWait(kBundleWait);
        auto first = d.bridge.fetchHistoryBackup(QStringLiteral("2026-01-01T00:00:00.000Z"));
        // Without a start time the request has to leave out "since" altogether, which the last
        // check of this test looks at.
        auto second = d.bridge.fetchHistoryBackup(std::nullopt);
        // While the first fetch waits, the service has seen one fetch at most. The count is read
        // before the first is asked whether it is done, so a count of two beside a first fetch
        // still waiting means the second went out early, however slow the machine.
        while (!first.isReady()) {
            const int seen = int(_service->framesOfType(QStringLiteral("history_backup_fetch")).size());
            if (!first.isReady())
                QVERIFY2(seen <= 1, "the second fetch went out while the first one waited");
            // Runs the event loop for 20 ms; without it no answer could arrive and the loop would
            // not end.
            QTest::qWait(20);
        }
        const auto firstEntries = test::await(std::move(first));
        // The second request goes out only now that the first is finished, which brings the total
        // from 1 to 2.
        QTRY_COMPARE_WITH_TIMEOUT(int(_service->framesOfType(QStringLiteral("history_backup_fetch")).size()), 2, kWait);
        const auto secondEntries = test::await(std::move(second));
        // The saved entry is dated February 2026 and the first fetch asks from January 2026 on, so
        // it falls inside the range; the second fetch has no lower bound.
        QCOMPARE(firstEntries.size(), std::size_t(1));
        QCOMPARE(firstEntries.front()["messageId"], Json("m1"));
        QCOMPARE(secondEntries.size(), std::size_t(1));
        const auto fetches = _service->framesOfType(QStringLiteral("history_backup_fetch"));
        QCOMPARE(fetches.at(0).json().value(QStringLiteral("payload")).toObject().value(QStringLiteral("since")).toString(),
                 QStringLiteral("2026-01-01T00:00:00.000Z"));
        QVERIFY(!fetches.at(1).json().value(QStringLiteral("payload")).toObject().contains(QStringLiteral("since")));
    }
};

// Does by hand what the chat engine does when it sends: fetch the bundle, set up the session,
// encrypt, encode and send. The steps depend on each other in that order.
class EncryptedMessageE2eTest : public DevServiceTestCase {
    Q_OBJECT
private slots:

    void envelopeTravelsAndTheServiceSeesNoPlaintext()
    {
        Installation a(*_service, QStringLiteral("device-a"));
        Installation b(*_service, QStringLiteral("device-b"));
        QVERIFY(a.signIn(QStringLiteral("anna")));
        QVERIFY(b.signIn(QStringLiteral("ben")));
        test::await(a.encryption.initialize(QStringLiteral("anna")));
        test::await(b.encryption.initialize(QStringLiteral("ben")));
        // Only the receiver uploads keys. The sender builds the session from them, and the
        // receiver needs no bundle of the sender to read the first envelope.
        a.preKeys.uploadPreKeys(a.encryption);
        // Ben's request travels on another connection, so the upload has to have reached the
        // service before he asks.
        QTRY_COMPARE_WITH_TIMEOUT(int(_service->framesOfType(QStringLiteral("keys_upload"), QStringLiteral("anna")).size()), 1,
                                  kWait);

        const QString annaJid = _service->address(QStringLiteral("anna"));
        const QString benJid = _service->address(QStringLiteral("ben"));
        const auto bundle = test::await(b.preKeys.fetchPreKeyBundle(QStringLiteral("anna")));
        QVERIFY(bundle);
        // The bundle was fetched under the bare name, but the session is kept under the address
        // given here. encryptMessage() has to be called with the same address to find it.
        test::await(b.encryption.processPreKeyBundle(annaJid, *bundle));
        QVERIFY(b.encryption.hasSession(annaJid));

        const QByteArray plaintext = QByteArrayLiteral("Treffen um acht am Brunnen");
        const auto envelope = test::await(b.encryption.encryptMessage(annaJid, plaintext));
        QVERIFY(envelope);
        // The envelope is binary and the frame is JSON text, so it travels as base64 and is
        // decoded again on the other side.
        const std::string b64 = base64::encode(std::string_view(envelope->constData(), size_t(envelope->size())));
        const QString messageId = QStringLiteral("1765791234567");
        QVERIFY(b.bridge.sendEncryptedMessage(messageId, QString::fromStdString(b64), annaJid));

        QTRY_VERIFY_WITH_TIMEOUT(!a.framesOfType("encrypted_message").empty(), kWait);
        const Json in = a.framesOfType("encrypted_message").front();
        // The sender passed no sender address; the one that arrives is ben's full address, which
        // the receiver needs to pick the session.
        QCOMPARE(in["payload"]["from"], Json(benJid.toStdString()));
        QCOMPARE(in["payload"]["id"], Json(messageId.toStdString()));
        // The token that a client sends along must not be handed on to the peer.
        QVERIFY(!in["payload"].contains("token"));
        const auto bytes = base64::decode(in["payload"]["message"].get<std::string>());
        QVERIFY(bytes);
        const QByteArray received(reinterpret_cast<const char *>(bytes->data()), qsizetype(bytes->size()));
        // Decrypted under the sender's address, just as ben encrypted under the receiver's.
        QCOMPARE(test::await(a.encryption.decryptMessage(benJid, received)), plaintext);

        QTRY_VERIFY_WITH_TIMEOUT(!b.framesOfType("message_ack").empty(), kWait);
        const Json ack = b.framesOfType("message_ack").front()["payload"];
        // The acknowledgement repeats the sender's own id, which lets it be matched to the
        // message; the service's id comes in addition to it.
        QCOMPARE(ack["originalId"], Json(messageId.toStdString()));
        // "delivered" because anna is connected; the next test has the same call end in "sent".
        QCOMPARE(ack["status"], Json("delivered"));
        QVERIFY(ack["serverId"].is_string());

        // Nothing the service received holds the plaintext.
        for (const auto &f : _service->frames())
            QVERIFY2(!f.text.contains(QString::fromUtf8(plaintext)), qPrintable(f.text.left(80)));
    }

    void toAnOfflineUserIsKeptAndAcknowledgedAsSent()
    {
        Installation b(*_service, QStringLiteral("device-b"));
        QVERIFY(b.signIn(QStringLiteral("ben")));
        // No session and no keys are needed here: the service passes the message text on without
        // reading it, so a short one will do.
        QVERIFY(b.bridge.sendEncryptedMessage(QStringLiteral("m-offline"), QStringLiteral("AAEC"),
                                              _service->address(QStringLiteral("dora"))));
        QTRY_VERIFY_WITH_TIMEOUT(!b.framesOfType("message_ack").empty(), kWait);
        const Json ack = b.framesOfType("message_ack").front()["payload"];
        QCOMPARE(ack["originalId"], Json("m-offline"));
        QCOMPARE(ack["status"], Json("sent"));
    }

    void toAnUnknownUserIsAnError()
    {
        Installation b(*_service, QStringLiteral("device-b"));
        QVERIFY(b.signIn(QStringLiteral("ben")));
        // True only means that the frame went out. The refusal comes later, as a frame of its own.
        QVERIFY(b.bridge.sendEncryptedMessage(QStringLiteral("m-x"), QStringLiteral("AAEC"), QStringLiteral("niemand")));
        QTRY_VERIFY_WITH_TIMEOUT(!b.framesOfType("error").empty(), kWait);
        // Checked once the error is here, so the service has already dealt with the message.
        QVERIFY(b.framesOfType("message_ack").empty());
    }
};

// Each test signs in with another account because the changes stay in the service:
// passwordChange() leaves dora with a new password, so a later signIn() for her in this class
// would fail.
class ProfilePasswordE2eTest : public DevServiceTestCase {
    Q_OBJECT
private slots:

    void profileFollowsTheSignedInAccount()
    {
        Installation a(*_service, QStringLiteral("device-a"));
        ProfileService profile(a.bridge);
        profile.setServerInfo();
        QVERIFY(a.signIn(QStringLiteral("anna")));
        // Created after the sign-in, so only the loading is counted.
        QSignalSpy changed(&profile, &ProfileService::changed);
        test::await(profile.loadAllProfileData());
        // One loading of all the data announces two changes.
        QCOMPARE(changed.count(), 2);
        QVERIFY(profile.moodCode());
        QCOMPARE(profile.moodEmoji(), QStringLiteral("👋"));
        QCOMPARE(profile.trustLabel(), QStringLiteral("Neu"));
        // The full code is the emoji, a hyphen and the code.
        QCOMPARE(profile.fullMoodCode(), QStringLiteral("👋-") + *profile.moodCode());

        QVERIFY(test::await(profile.updateMoodEmoji(QStringLiteral("🦊"))));
        QCOMPARE(profile.moodEmoji(), QStringLiteral("🦊"));
        const auto found = test::await(profile.lookupByCode(*profile.moodCode()));
        QVERIFY(found);
        QCOMPARE(found->username, QStringLiteral("anna"));
        // Answers at once from what the service object holds, without a request; after
        // clearAccountState() it finds nothing, as the next test shows.
        QVERIFY(profile.getProfile(QStringLiteral("anna")));
        QVERIFY(test::await(profile.checkUserExists(QStringLiteral("ben"))));
        QVERIFY(!test::await(profile.checkUserExists(QStringLiteral("niemand"))));
    }

    // A sign-out while the answers are under way: they were the signed-out account's and change
    // nothing of what the service holds now; a change the service took stays taken there.
    void answersThatArriveAfterASignOutAreDropped()
    {
        Installation a(*_service, QStringLiteral("device-e"));
        ProfileService profile(a.bridge);
        profile.setServerInfo();
        QVERIFY(a.signIn(QStringLiteral("carl")));
        // Loaded once beforehand, so that there is a code to look up and something to clear.
        test::await(profile.loadAllProfileData());
        const QString code = profile.moodCode().value_or(QString());
        QVERIFY(!code.isEmpty());
        QVERIFY(profile.setInterests({QStringLiteral("Musik")}));

        QSignalSpy changed(&profile, &ProfileService::changed);
        // All three requests are started and none is awaited, so their answers are still to come
        // when the state is cleared.
        auto loading = profile.loadAllProfileData();
        auto updating = profile.updateMoodEmoji(QStringLiteral("🐙"));
        auto looking = profile.lookupByCode(code);
        profile.clearAccountState();
        // The clearing itself is the one change announced.
        QCOMPARE(changed.count(), 1);
        test::await(std::move(loading));
        // True, since the service did take the change, although the object no longer shows it.
        QVERIFY(test::await(std::move(updating)));
        // The code is valid and would be found; the result is withheld because the account that
        // asked is gone.
        QVERIFY(!test::await(std::move(looking)));
        // Still 1 after all three answers: none of them announced anything.
        QCOMPARE(changed.count(), 1);
        QVERIFY(!profile.moodCode());
        // The defaults are back, not the values loaded before and not the emoji just sent.
        QCOMPARE(profile.moodEmoji(), QStringLiteral("👋"));
        QCOMPARE(profile.trustLabel(), QStringLiteral("Neu"));
        QVERIFY(profile.interests().isEmpty());
        QVERIFY(!profile.getProfile(QStringLiteral("carl")));

        test::await(profile.loadAllProfileData());
        QCOMPARE(profile.moodCode(), std::optional<QString>(code));
        // Loading again brings the emoji from the update, which shows that only the local answer
        // was dropped.
        QCOMPARE(profile.moodEmoji(), QStringLiteral("🐙"));
    }

    void passwordChange()
    {
        Installation d(*_service, QStringLiteral("device-d"));
        PasswordService password(d.bridge);
        password.setServerInfo();
        QVERIFY(d.signIn(QStringLiteral("dora")));
        QSignalSpy changed(&password, &PasswordService::changed);
        // The wrong attempt comes first, while the old password still holds, so the second call
        // also shows that a refusal leaves it in force.
        const auto wrong = test::await(password.changePassword(QStringLiteral("falsch"), QStringLiteral("neues-pw-1")));
        QVERIFY(!wrong.success);
        QCOMPARE(wrong.error, std::optional<QString>(QStringLiteral("INVALID_OLD_PASSWORD")));
        // One attempt announces two changes, also when it is refused.
        QCOMPARE(changed.count(), 2);
        const auto ok = test::await(password.changePassword(QStringLiteral("dora1234"), QStringLiteral("neues-pw-1")));
        QVERIFY(ok.success);
        test::await(d.session.logout());
        // Calls the session directly, because Installation::signIn() would use the old password.
        QVERIFY(test::await(d.session.login(QStringLiteral("dora"), QStringLiteral("neues-pw-1"))));
    }
};

// Each test class has a line of its own here. The moc include below also covers the shared base
// class, since it too is defined in this .cpp with Q_OBJECT.
KORVELIN_TEST(BridgeSessionE2eTest)
KORVELIN_TEST(KeyBundleE2eTest)
KORVELIN_TEST(EncryptedMessageE2eTest)
KORVELIN_TEST(ProfilePasswordE2eTest)

#include "client_e2e_test.moc"
