// WebSocketClient against the real dev service over TLS on loopback.

#include "dev_service_fixture.h"
#include "frame_envelope.h"
#include "korvelin_test.h"
#include "util/uuid.h"
#include "websocket_client.h"

#include <QCoro/QCoroTask>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <qfloat16.h> // QCOMPARE on Json weighs every qCompare overload

#include <algorithm>
#include <memory>
#include <set>

using namespace korvelin;
using namespace std::chrono_literals;
using korvelin::testing::DevService;

namespace {

// The QTRY macros return as soon as their condition holds, so a generous bound costs time only
// when a test is about to fail.
constexpr int kWait = 30000; // ms: the upper bound of every wait on the service

// Collects what a client publishes, in the order it was delivered.
struct Recorder {
    std::vector<ConnectionState> states;
    std::vector<Json> frames;
    // Milliseconds, one entry for each announced reconnection attempt; a configured delay of 10ms
    // is recorded as 10.
    std::vector<qint64> delays;

    // Signals are not replayed, so a Recorder has to be built before connect() to see
    // "connecting". The lambdas keep the address of this object, so it must stay where it was
    // built and not be copied or moved.
    explicit Recorder(WebSocketClient &client)
    {
        // Without a receiver object Qt calls the lambda directly inside the emission. The vectors
        // are therefore up to date as soon as the client has published something, without another
        // turn of the event loop.
        QObject::connect(&client, &WebSocketClient::connectionStateStream,
                         [this](ConnectionState s) { states.push_back(s); });
        QObject::connect(&client, &WebSocketClient::messageStream, [this](const Json &f) { frames.push_back(f); });
        QObject::connect(&client, &WebSocketClient::reconnectScheduled,
                         [this](int, qint64 delay) { delays.push_back(delay); });
    }
    // A frame without a "type" text matches nothing and is passed over, so tests that inject such
    // frames look at the frames vector instead.
    [[nodiscard]] bool hasFrame(const std::string &type) const
    {
        for (const Json &f : frames) {
            if (json::stringMember(f, "type") == type)
                return true;
        }
        return false;
    }
    // Gives the first frame of that type, or a null Json when there is none. Callers wait for
    // hasFrame() first, because a null value has no members to look into.
    [[nodiscard]] Json frame(const std::string &type) const
    {
        for (const Json &f : frames) {
            if (json::stringMember(f, "type") == type)
                return f;
        }
        return {};
    }
};

// Keeps every log line of the client while it lives; lines still reach the previous handler.
class LogCapture {
public:
    LogCapture()
    {
        // Set before the handler is installed, since a message may arrive at once. The pointer is
        // static and single, so only one LogCapture may exist at a time.
        _instance = this;
        _previous = qInstallMessageHandler(&LogCapture::handle);
    }
    ~LogCapture()
    {
        // The old handler goes back in before the pointer is cleared, so messages already take
        // their usual way again when the capture stops being reachable.
        qInstallMessageHandler(_previous);
        _instance = nullptr;
    }
    // Finds the part anywhere within a line. Tests use it in both directions: an expected message
    // must be there, and a secret placed in a frame must not.
    [[nodiscard]] bool contains(const QString &part) const
    {
        return std::any_of(lines.begin(), lines.end(), [&](const QString &l) { return l.contains(part); });
    }
    QStringList lines;

private:
    // qInstallMessageHandler() takes a plain function pointer, which cannot carry an object, so
    // the function is static and reaches the capture through _instance.
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        // The category may be null and is tested before it is wrapped. Only lines of the client's
        // own category are kept, so output of Qt or of other parts cannot satisfy or spoil a
        // contains() check.
        if (_instance && context.category && QLatin1String(context.category) == QLatin1String("korvelin.websocket_client"))
            _instance->lines.append(message);
        // Lines of every category are forwarded, not just the kept ones. QTest's own handler is
        // normally the previous one, and QTest::ignoreMessage() would miss its message if the line
        // stopped here.
        if (_instance && _instance->_previous)
            _instance->_previous(type, context, message);
    }
    static inline LogCapture *_instance = nullptr;
    QtMessageHandler _previous = nullptr;
};

// One joined text lets a single QCOMPARE check the whole sequence and print it when it differs,
// for example "connecting,authenticating,authenticated". An empty list gives an empty text.
QString stateList(const std::vector<ConnectionState> &states)
{
    QStringList names;
    for (ConnectionState s : states)
        names << valueName(s);
    return names.join(QLatin1Char(','));
}

} // namespace

class WebSocketClientTest : public QObject {
    Q_OBJECT
    std::unique_ptr<DevService> _service;

    // Gives a client that can sign in to this test's service. With trustCa false the service's CA
    // is left out, so the TLS handshake has nothing to verify the certificate against. A host
    // given by the caller replaces the service's own address. The device fields set here show up
    // in each "auth" payload, and the authentication bound is 5 seconds instead of the default 15.
    std::unique_ptr<WebSocketClient> makeClient(bool trustCa = true, const QString &host = {})
    {
        ServiceEndpoint endpoint(host.isEmpty() ? _service->host() : host);
        if (trustCa)
            endpoint.addCaFile(DevService::caFile());
        auto client = std::make_unique<WebSocketClient>(endpoint);
        client->setDeviceId(QStringLiteral("device-1"));
        client->setDeviceName(QStringLiteral("Schreibtisch"));
        client->setPlatform(QStringLiteral("windows"));
        client->setAuthTimeout(5s);
        return client;
    }
    bool connectAs(WebSocketClient &client, const QString &user, const QString &password)
    {
        // waitFor() runs an event loop until the task has finished, so sockets, timers and signals
        // keep working while the test stands on this line.
        return QCoro::waitFor(client.connect(user, password));
    }
    // The JSON frames the service received from a user, as raw texts.
    QStringList jsonTextsOf(const QString &user)
    {
        QStringList out;
        for (const auto &f : _service->frames(user)) {
            // Heartbeats are the bare texts "ping" and "pong", so the first character is enough to
            // tell frames from them, and ping timers cannot disturb the counts. The "auth" frame
            // is not among a signed-in user's texts either: it came in before the session had a
            // user, which is why typedSenders() waits for 2 texts and not 3.
            if (f.text.startsWith(QLatin1Char('{')))
                out << f.text;
        }
        return out;
    }

private slots:
    void init()
    {
        // QTest calls init() and cleanup() around every test function and every data row, so each
        // starts with a service that has no sessions and no recorded frames. Counts such as "one
        // auth frame" depend on that.
        _service = std::make_unique<DevService>();
        QVERIFY2(_service->start(), qPrintable(_service->errorText()));
    }
    // Runs after a failed test too. The clients are locals of the test functions and are therefore
    // destroyed before the service goes away.
    void cleanup() { _service.reset(); }

    void defaults()
    {
        // Nothing is contacted here: connect() is never called, so the host name serves only to
        // build the client.
        WebSocketClient client{ServiceEndpoint(QStringLiteral("example.org"))};
        QCOMPARE(client.state(), ConnectionState::disconnected);
        QCOMPARE(client.authTimeout(), 15s);
        QCOMPARE(client.pingInterval(), 25s);
        QCOMPARE(client.pongCheckInterval(), 30s);
        QCOMPARE(client.pongTimeout(), 60s);
        // Written with the element type milliseconds because QCOMPARE wants the same vector type
        // on both sides. Each delay doubles the one before.
        const std::vector<std::chrono::milliseconds> delays{1s, 2s, 4s, 8s, 16s};
        QCOMPARE(client.reconnectDelays(), delays);
        QVERIFY(!client.token());
    }

    void authenticates()
    {
        auto client = makeClient();
        Recorder rec(*client);
        QVERIFY(connectAs(*client, QStringLiteral("Anna"), QStringLiteral("anna1234")));
        // The state listeners have seen "authenticated" by the time connect() answers.
        QCOMPARE(stateList(rec.states), QStringLiteral("connecting,authenticating,authenticated"));
        QCOMPARE(client->state(), ConnectionState::authenticated);
        // The user signed in as "Anna". The "auth" frame further down carries the name as typed,
        // while username() gives the spelling that came back in "auth_ok".
        QCOMPARE(client->username().value_or(QString()), QStringLiteral("anna"));
        // The first operand guards the second: without a token there is nothing to take the size
        // of, and the check fails instead of reading an empty optional.
        QVERIFY(client->token() && client->token()->size() >= 32);
        QCOMPARE(client->serverDeviceId().value_or(QString()), QStringLiteral("device-1"));

        // The "auth" frame: credentials and device, no token.
        const auto auths = _service->framesOfType(QStringLiteral("auth"));
        QCOMPARE(auths.size(), 1);
        const Json auth = *json::parseObject(auths[0].text.toStdString());
        const Json &p = auth["payload"];
        // Compared as text and not as Json, so the order of the members is checked as well, and a
        // "token" member would show up at once.
        QCOMPARE(QString::fromStdString(json::compact(p)),
                 QStringLiteral(R"({"username":"Anna","password":"anna1234","deviceId":"device-1","deviceName":"Schreibtisch","platform":"windows"})"));
        QVERIFY(isUuidV4(auth["id"].get<std::string>()));
        QVERIFY(auth["timestamp"].get<std::string>().ends_with('Z'));
        QCOMPARE(rec.frames.size(), std::size_t(0)); // "auth_ok" is not passed on
    }

    void deviceFieldsOptional()
    {
        // Built by hand because makeClient() would set the device id, name and platform. Fields
        // that are not set must be missing from the payload, not written as null or as empty
        // texts.
        ServiceEndpoint endpoint(_service->host());
        endpoint.addCaFile(DevService::caFile());
        WebSocketClient client(endpoint);
        QVERIFY(connectAs(client, QStringLiteral("ben"), QStringLiteral("ben1234")));
        const auto auths = _service->framesOfType(QStringLiteral("auth"));
        QCOMPARE(auths.size(), 1);
        const Json auth = *json::parseObject(auths[0].text.toStdString());
        QCOMPARE(QString::fromStdString(json::compact(auth["payload"])),
                 QStringLiteral(R"({"username":"ben","password":"ben1234"})"));
        // No device id of its own: the service's fresh one is adopted.
        QVERIFY(client.serverDeviceId() && isUuidV4(client.serverDeviceId()->toStdString()));
    }

    void failures_data()
    {
        // The column kind steers the set-up in failures(). The column error is only the beginning
        // of the expected text, since connection errors go on with details that depend on the
        // system.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("error");
        QTest::newRow("wrong password") << "password" << "Invalid username or password";
        QTest::newRow("unreachable") << "unreachable" << "Connection error: ";
        QTest::newRow("certificate not trusted") << "untrusted" << "Connection error: ";
        QTest::newRow("no answer to auth") << "timeout" << "Authentication timeout";
    }
    void failures()
    {
        QFETCH(QString, kind);
        QFETCH(QString, error);
        std::unique_ptr<WebSocketClient> client;
        if (kind == QLatin1String("unreachable")) {
            // Read before the service stops, so the client aims at a port that was in use a moment
            // ago.
            const quint16 port = _service->port();
            _service->stop(); // nothing listens on the port any more
            client = makeClient(true, QStringLiteral("127.0.0.1:") + QString::number(port));
        } else {
            // In the "untrusted" row the client lacks the service's CA while all else is in order,
            // so the certificate alone makes the connection fail.
            client = makeClient(kind != QLatin1String("untrusted"));
        }
        if (kind == QLatin1String("timeout")) {
            // Has to be set before connect(), otherwise the service could answer the "auth" frame
            // first and the sign-in would succeed.
            QVERIFY(_service->setAuthAnswers(false));
            // The bound counts from the connection's start, handshakes included: short enough to
            // keep the case quick, long enough for a loaded machine to reach "auth" within it.
            client->setAuthTimeout(3s);
        }
        Recorder rec(*client);
        // Only the "password" row uses a wrong password. The other rows send the right one, so
        // that each fails for its own reason.
        QVERIFY(!connectAs(*client, QStringLiteral("anna"),
                           kind == QLatin1String("password") ? QStringLiteral("wrong") : QStringLiteral("anna1234")));
        QCOMPARE(client->state(), ConnectionState::error);
        // state() is read at once above, while the recorded states are given time to catch up.
        QTRY_COMPARE_WITH_TIMEOUT(rec.states.back(), ConnectionState::error, kWait);
        QVERIFY2(client->lastError().value_or(QString()).startsWith(error), qPrintable(client->lastError().value_or(QString())));
        // A first connection is never retried by the client itself.
        QVERIFY(!client->reconnectPending());
        QVERIFY(!client->token());
        // Only these two rows get past the handshakes. In the others the connection ends earlier
        // or the service is already stopped, so there is neither an "authenticating" state nor a
        // session to look for.
        if (kind == QLatin1String("password") || kind == QLatin1String("timeout")) {
            // The channel is closed as well: no socket lingers at the service.
            QTRY_COMPARE_WITH_TIMEOUT(_service->sessions().size(), 0, kWait);
            QVERIFY(std::find(rec.states.begin(), rec.states.end(), ConnectionState::authenticating) != rec.states.end());
        }
    }

    void lateAuthOkIsNotSeen()
    {
        auto client = makeClient();
        QVERIFY(_service->setAuthAnswers(false));
        // Short enough to run out during the handshakes on a slow machine, before "auth" is even
        // sent. The outcome is the same either way: connect() answers false and the channel is
        // closed.
        client->setAuthTimeout(200ms);
        QVERIFY(!connectAs(*client, QStringLiteral("anna"), QStringLiteral("anna1234")));
        QVERIFY(_service->setAuthAnswers(true));
        // The service would now answer; the client's channel is gone, so nothing changes.
        QTRY_COMPARE_WITH_TIMEOUT(_service->sessions().size(), 0, kWait);
        QCOMPARE(client->state(), ConnectionState::error);
    }

    void nothingLeavesBeforeAuthentication()
    {
        auto client = makeClient();
        QVERIFY(_service->setAuthAnswers(false));
        // Longer than kWait, so the client's own bound cannot end the attempt while the test is
        // still polling.
        client->setAuthTimeout(60s);
        // The task starts running on the call and is not awaited yet. The polling macros below
        // turn the event loop, which carries the connection forward until it waits for the answer
        // to "auth".
        auto pending = client->connect(QStringLiteral("anna"), QStringLiteral("anna1234"));
        QTRY_COMPARE_WITH_TIMEOUT(client->state(), ConnectionState::authenticating, kWait);
        // The state changes on the client's side and the frame is recorded on the service's side,
        // so both are awaited. From here on the attempt hangs between "auth" and its answer.
        QTRY_COMPARE_WITH_TIMEOUT(_service->framesOfType(QStringLiteral("auth")).size(), 1, kWait);

        Json raw = Json::object({{"type", "keys_bundle"}, {"payload", Json::object()}});
        // One call for each way out: a raw frame, a typed sender, a request and a call frame. All
        // must answer false, since frames need the state authenticated.
        QVERIFY(!client->sendRaw(raw));
        QVERIFY(!client->sendTyping(QStringLiteral("ben")));
        QVERIFY(!client->requestConversations());
        QVERIFY(!client->sendCallInvite(QStringLiteral("ben"), QStringLiteral("c1"), false, {}));
        // A ping from the service is still answered.
        QCOMPARE(_service->inject({}, QStringLiteral("ping")), 1);
        // The list is tested for being empty first, because last() needs at least one element.
        QTRY_VERIFY_WITH_TIMEOUT(!_service->frames().isEmpty() && _service->frames().last().text == QStringLiteral("pong"),
                                 kWait);
        // Lists everything the service received, in order. The "pong" was sent after the four
        // refused calls on the same connection, so a frame that had slipped out would stand
        // between "auth" and "pong".
        QStringList texts;
        for (const auto &f : _service->frames())
            texts << (f.text.startsWith(QLatin1Char('{')) ? f.json().value(QStringLiteral("type")).toString() : f.text);
        QCOMPARE(texts, QStringList({QStringLiteral("auth"), QStringLiteral("pong")}));

        // disconnect() answers the waiting connect() with false.
        client->disconnect();
        // Without an answer from disconnect() this wait would go on until the 60 second bound ran
        // out and the attempt failed by itself.
        QVERIFY(!QCoro::waitFor(pending));
        QCOMPARE(client->state(), ConnectionState::disconnected);
    }

    void destroyedWhileConnecting()
    {
        auto client = makeClient();
        QVERIFY(_service->setAuthAnswers(false));
        auto pending = client->connect(QStringLiteral("anna"), QStringLiteral("anna1234"));
        QTRY_COMPARE_WITH_TIMEOUT(client->state(), ConnectionState::authenticating, kWait);
        // The connect() coroutine is suspended at this point. Destroying the client must still
        // finish the task with false; if it were just abandoned, the wait on the next line would
        // never return.
        client.reset();
        QVERIFY(!QCoro::waitFor(pending));
    }

    // The column op picks the call in typedSenders(), and type is the frame type it must produce.
    // Two ops may share a type, as both presence_scope rows do. The token's place belongs to the
    // expected format: it comes first in conversation_read and messages_since, and last wherever
    // else it has company.
    void typedSenders_data()
    {
        QTest::addColumn<QString>("op");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("payload"); // TOKEN stands for the session token
        QTest::newRow("conversation_read") << "sendConversationRead" << "conversation_read"
                                           << R"({"token":TOKEN,"contactJid":"ben@korvelin.local"})";
        QTest::newRow("read_receipt") << "sendReadReceipt" << "read_receipt"
                                      << R"({"to":"ben@korvelin.local","messageIds":["m1","m2"],"token":TOKEN})";
        // The call gives no limit, so 50 is the sender's default.
        QTest::newRow("history") << "loadHistory" << "history"
                                 << R"({"contactJid":"ben@korvelin.local","limit":50,"token":TOKEN})";
        QTest::newRow("conversations") << "requestConversations" << "conversations" << R"({"token":TOKEN})";
        QTest::newRow("presence") << "sendPresence" << "presence" << R"({"status":"online","token":TOKEN})";
        QTest::newRow("drafts") << "requestDrafts" << "drafts" << R"({"token":TOKEN})";
        QTest::newRow("presence_scope bare") << "setPresenceShared" << "presence_scope" << R"({"token":TOKEN})";
        QTest::newRow("presence_scope shared") << "setPresenceSharedFalse" << "presence_scope"
                                               << R"({"shared":false,"token":TOKEN})";
        QTest::newRow("conversation_reads") << "requestConversationReads" << "conversation_reads"
                                            << R"({"token":TOKEN})";
        QTest::newRow("messages_since") << "requestMessagesSince" << "messages_since"
                                        << R"({"token":TOKEN,"since":"2024-01-02T03:04:05.006Z"})";
        // The call hands in local time. The expected text is UTC again with all six fractional
        // digits, so .006007 must not be shortened to milliseconds.
        QTest::newRow("draft_put") << "putDraft" << "draft_put"
                                   << R"({"peer":"ben@korvelin.local","blob":"YmxvYg==","updatedAt":"2024-01-02T03:04:05.006007Z","token":TOKEN})";
        QTest::newRow("knock") << "sendKnock" << "knock" << R"({"to":"ben@korvelin.local","token":TOKEN})";
        QTest::newRow("typing") << "sendTyping" << "typing" << R"({"to":"ben@korvelin.local","typing":true,"token":TOKEN})";
        // The reason is handed in with blanks and a line break around it and must arrive trimmed,
        // with the umlaut written as it is and not as an escape.
        QTest::newRow("call_invite") << "sendCallInvite" << "call_invite"
                                     << R"({"to":"ben@korvelin.local","callId":"c-1","isVideo":true,"callType":"1to1","reason":"Kurz was klären","token":TOKEN})";
        // Three blanks trim down to nothing, and then the member "reason" is left out entirely
        // instead of being sent empty.
        QTest::newRow("call_invite blank reason") << "sendCallInviteBlank" << "call_invite"
                                                  << R"({"to":"ben@korvelin.local","callId":"c-1","isVideo":false,"callType":"1to1","token":TOKEN})";
        // In this raw string \r\n is the JSON escape, four characters. The call passes a real
        // carriage return and line feed, so the row also checks that control characters are
        // escaped.
        QTest::newRow("call_offer") << "sendCallOffer" << "call_offer"
                                    << R"({"to":"ben@korvelin.local","callId":"c-1","sdp":{"sdp":"v=0\r\n","type":"offer"},"token":TOKEN})";
        QTest::newRow("call_answer") << "sendCallAnswer" << "call_answer"
                                     << R"({"to":"ben@korvelin.local","callId":"c-1","sdp":{"sdp":"v=0\r\n","type":"answer"},"token":TOKEN})";
        QTest::newRow("call_ice_candidate") << "sendCallIceCandidate" << "call_ice_candidate"
                                            << R"({"to":"ben@korvelin.local","callId":"c-1","candidate":{"candidate":"candidate:1 1 udp 1 10.0.0.1 5000 typ host","sdpMid":"0","sdpMLineIndex":0},"token":TOKEN})";
        QTest::newRow("call_terminate") << "sendCallTerminate" << "call_terminate"
                                        << R"({"to":"ben@korvelin.local","callId":"c-1","reason":"declined","token":TOKEN})";
    }
    void typedSenders()
    {
        QFETCH(QString, op);
        QFETCH(QString, type);
        QFETCH(QString, payload);
        auto client = makeClient();
        QVERIFY(connectAs(*client, QStringLiteral("anna"), QStringLiteral("anna1234")));
        const QString ben = QStringLiteral("ben@korvelin.local");
        const QString call = QStringLiteral("c-1");
        const Timestamp updated = *Timestamp::parse("2024-01-02T03:04:05.006007Z");
        // Maps the names in the column op to calls. The lambdas capture by reference, which holds
        // because they are run only inside this function, while client, ben, call and updated are
        // alive.
        const std::map<QString, std::function<bool()>> ops{
            {QStringLiteral("sendConversationRead"), [&] { return client->sendConversationRead(ben); }},
            {QStringLiteral("sendReadReceipt"),
             [&] { return client->sendReadReceipt(ben, {QStringLiteral("m1"), QStringLiteral("m2")}); }},
            {QStringLiteral("loadHistory"), [&] { return client->loadHistory(ben); }},
            {QStringLiteral("requestConversations"), [&] { return client->requestConversations(); }},
            {QStringLiteral("sendPresence"), [&] { return client->sendPresence(QStringLiteral("online")); }},
            {QStringLiteral("requestDrafts"), [&] { return client->requestDrafts(); }},
            {QStringLiteral("setPresenceShared"), [&] { return client->setPresenceShared(); }},
            {QStringLiteral("setPresenceSharedFalse"), [&] { return client->setPresenceShared(false); }},
            {QStringLiteral("requestConversationReads"), [&] { return client->requestConversationReads(); }},
            {QStringLiteral("requestMessagesSince"),
             [&] { return client->requestMessagesSince(QStringLiteral("2024-01-02T03:04:05.006Z")); }},
            {QStringLiteral("putDraft"), [&] { return client->putDraft(ben, QStringLiteral("YmxvYg=="), updated.toLocal()); }},
            {QStringLiteral("sendKnock"), [&] { return client->sendKnock(ben); }},
            {QStringLiteral("sendTyping"), [&] { return client->sendTyping(ben); }},
            {QStringLiteral("sendCallInvite"),
             [&] { return client->sendCallInvite(ben, call, true, QStringLiteral("  Kurz was klären \n")); }},
            {QStringLiteral("sendCallInviteBlank"),
             [&] { return client->sendCallInvite(ben, call, false, QStringLiteral("   ")); }},
            {QStringLiteral("sendCallOffer"),
             [&] { return client->sendCallOffer(ben, call, Json::object({{"sdp", "v=0\r\n"}, {"type", "offer"}})); }},
            {QStringLiteral("sendCallAnswer"),
             [&] { return client->sendCallAnswer(ben, call, Json::object({{"sdp", "v=0\r\n"}, {"type", "answer"}})); }},
            {QStringLiteral("sendCallIceCandidate"),
             [&] {
                 // The candidate must go out with its members in the order given here, and
                 // sdpMLineIndex as a number next to the text sdpMid.
                 return client->sendCallIceCandidate(
                     ben, call,
                     Json::object({{"candidate", "candidate:1 1 udp 1 10.0.0.1 5000 typ host"},
                                   {"sdpMid", "0"},
                                   {"sdpMLineIndex", 0}}));
             }},
            {QStringLiteral("sendCallTerminate"),
             [&] { return client->sendCallTerminate(ben, call, QStringLiteral("declined")); }},
        };
        // A row whose op has no entry here is reported as a failed check, before at() would throw.
        QVERIFY(ops.count(op) == 1);
        QVERIFY(ops.at(op)());
        QVERIFY(ops.at(op)()); // twice: two frames with different ids

        QTRY_COMPARE_WITH_TIMEOUT(jsonTextsOf(QStringLiteral("anna")).size(), 2, kWait);
        const QStringList texts = jsonTextsOf(QStringLiteral("anna"));
        // Dumping the token as a Json value adds the quotes and any escapes, so it can replace the
        // unquoted TOKEN in the expected payload directly.
        const QString token = QString::fromStdString(json::compact(Json(client->token()->toStdString())));
        std::set<std::string> ids;
        // Both texts are checked against the same template. QString::replace() changes its object
        // in place, so each pass works on a copy of payload and TOKEN is still there for the
        // second.
        for (const QString &text : texts) {
            const Json frame = *json::parseObject(text.toStdString());
            // The id and the time differ on each run. They are checked for their form and then set
            // into the expected text, which leaves all the remaining bytes fixed.
            const std::string id = frame["id"].get<std::string>();
            const std::string ts = frame["timestamp"].get<std::string>();
            QVERIFY(isUuidV4(id));
            QVERIFY(Timestamp::parse(ts) && ts.ends_with('Z'));
            ids.insert(id);
            // Byte-exact: member order, compact form, the token in its place.
            const QString expected = QStringLiteral("{\"type\":\"") + type + QStringLiteral("\",\"payload\":") +
                                     QString(payload).replace(QStringLiteral("TOKEN"), token) +
                                     QStringLiteral(",\"id\":\"") + QString::fromStdString(id) +
                                     QStringLiteral("\",\"timestamp\":\"") + QString::fromStdString(ts) +
                                     QStringLiteral("\"}");
            QCOMPARE(text, expected);
        }
        // A set drops duplicates, so a size of 2 means that each call drew an id of its own.
        QCOMPARE(ids.size(), std::size_t(2));
    }

    void noTokenKnownIsNull()
    {
        // An "auth_ok" that gives no token leaves the typed senders writing null, and sendRaw
        // writing none. The service is kept from answering, and the answer is handed in instead.
        auto client = makeClient();
        QVERIFY(_service->setAuthAnswers(false));
        QCoro::Task<bool> connecting = client->connect(QStringLiteral("anna"), QStringLiteral("anna1234"));
        // The client accepts "auth_ok" only as the answer to its own "auth", so the answer may not
        // be handed in before that frame has reached the service.
        QTRY_VERIFY_WITH_TIMEOUT(!_service->framesOfType(QStringLiteral("auth")).isEmpty(), kWait);
        // The payload names the user but holds no token. The empty user name addresses the session
        // that has not signed in, and the result 1 confirms that exactly one was reached.
        QCOMPARE(_service->injectFrame(QString(),
                                       {{QStringLiteral("type"), QStringLiteral("auth_ok")},
                                        {QStringLiteral("payload"),
                                         QJsonObject{{QStringLiteral("username"), QStringLiteral("anna")}}}}),
                 1);
        // The sign-in counts as successful although no token came with it.
        QVERIFY(QCoro::waitFor(std::move(connecting)));
        QVERIFY(!client->token());
        QVERIFY(client->requestDrafts());
        Json raw = Json::object({{"type", "keys_bundle"}, {"payload", Json::object({{"username", "ben"}})}});
        QVERIFY(client->sendRaw(raw));
        // The service's session never signed in: what it received carries no user.
        const auto sent = [this] {
            // Reads the service's record anew on each call, as the polling below needs. The "auth"
            // frame belongs to the same nameless session and is left out, so that the count covers
            // just the two frames under test.
            QStringList out;
            for (const QString &t : jsonTextsOf(QString()))
                if (!t.contains(QStringLiteral(R"("type":"auth")")))
                    out << t;
            return out;
        };
        QTRY_COMPARE_WITH_TIMEOUT(sent().size(), 2, kWait);
        const QStringList texts = sent();
        // The typed sender writes the member with null.
        QVERIFY2(texts[0].contains(QStringLiteral(R"("payload":{"token":null})")), qPrintable(texts[0]));
        // The closing brace and comma right after "ben" show that the raw frame's payload ends
        // there, with no token member at all.
        QVERIFY2(texts[1].contains(QStringLiteral(R"("payload":{"username":"ben"},)")), qPrintable(texts[1]));
    }

    void sendRawCompletesTheFrame()
    {
        auto client = makeClient();
        QVERIFY(connectAs(*client, QStringLiteral("anna"), QStringLiteral("anna1234")));
        // The id is a text but no UUID, and the time is long past, so it is visible afterwards
        // which of the two the client keeps and which it replaces.
        Json frame = Json::object({{"type", "encrypted_message"},
                                   {"payload", Json::object({{"to", "ben@korvelin.local"}, {"envelope", "AAEC"}})},
                                   {"id", "1700000000123"},
                                   {"timestamp", "1999-01-01T00:00:00.000Z"}});
        QVERIFY(client->sendRaw(frame));
        // Changed in place: the caller's id kept, the time replaced, the token added last.
        QCOMPARE(frame["id"], Json("1700000000123"));
        QVERIFY(frame["timestamp"] != Json("1999-01-01T00:00:00.000Z"));
        QCOMPARE(frame["payload"]["token"], Json(client->token()->toStdString()));
        QTRY_COMPARE_WITH_TIMEOUT(jsonTextsOf(QStringLiteral("anna")).size(), 1, kWait);
        // What the service received is exactly what the caller's object holds after the call, so a
        // caller may store that object as the frame that was sent.
        QCOMPARE(jsonTextsOf(QStringLiteral("anna")).first(), QString::fromStdString(json::compact(frame)));

        // A frame without a payload is sent too. There is no object to put the token into, and
        // none may be created for it.
        Json empty = Json::object({{"type", "x"}});
        QVERIFY(client->sendRaw(empty));
        QVERIFY(!empty.contains("payload"));

        // An empty receipt list sends nothing.
        QVERIFY(!client->sendReadReceipt(QStringLiteral("ben"), {}));
    }

    void sendCallInviteLogsRefusal()
    {
        auto client = makeClient();
        // The expectation has to be in place before the call. QTest fails the test if the message
        // never comes, so this line is the actual check of the log text. The client is never
        // connected, hence the state disconnected in it.
        QTest::ignoreMessage(QtDebugMsg,
                             "[WSClient] sendCallInvite FAILED: state=ConnectionState.disconnected (not authenticated)");
        QVERIFY(!client->sendCallInvite(QStringLiteral("ben"), QStringLiteral("c"), true, QStringLiteral("r")));
    }

    void badInputIsDropped_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("not json") << "this is not json";
        // Well-formed JSON with a frame inside, yet dropped, because only an object at the top
        // level counts as a frame.
        QTest::newRow("array") << R"([{"type":"message"}])";
        QTest::newRow("number") << "42";
        // Part of a token stands in the text that cannot be read. It is there so that the test can
        // prove the error line does not repeat its input.
        QTest::newRow("cut off, holding a token") << "{\"type\":\"message\",\"payload\":{\"token\":\"SECRET-7f3a" /* no raw string: moc */;
        // Deeper than any frame of the protocol: copying it would recurse once per level.
        QTest::newRow("nested 20,000 deep")
            << QString(QStringLiteral("{\"type\":\"drafts\",\"payload\":{\"drafts\":") +
                       QString(20000, u'[') + QString(20000, u']') + QStringLiteral("}}"));
    }
    void badInputIsDropped()
    {
        QFETCH(QString, text);
        auto client = makeClient();
        Recorder rec(*client);
        QVERIFY(connectAs(*client, QStringLiteral("anna"), QStringLiteral("anna1234")));
        LogCapture logs;
        // The length counts UTF-8 bytes, which is what travels on the connection; "42" must be
        // logged as length=2.
        const QString length = QString::number(text.toUtf8().size());
        // The reason in the middle differs from row to row and is left open. The anchors at both
        // ends fix the rest of the line, with the closing bracket as its last character.
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("^WebSocketClient: json decode failed: .+ \\(length=") +
                                                            length + QStringLiteral("\\)$")));
        QCOMPARE(_service->inject(QStringLiteral("anna"), text), 1);
        // A good frame after the bad one still arrives: the connection stays.
        QCOMPARE(_service->inject(QStringLiteral("anna"), QStringLiteral(R"({"type":"after","payload":{}})")), 1);
        QTRY_VERIFY_WITH_TIMEOUT(rec.hasFrame("after"), kWait);
        // Only "after" was published, so the bad text did not reach the listeners in some other
        // form either.
        QCOMPARE(rec.frames.size(), std::size_t(1));
        QCOMPARE(client->state(), ConnectionState::authenticated);
        QVERIFY(!logs.contains(QStringLiteral("SECRET")));
        // The token check above fits a single row; this one covers all of them by looking for the
        // whole input text.
        QVERIFY(!logs.contains(text));
    }

    void framesPassedOnWhole()
    {
        auto client = makeClient();
        Recorder rec(*client);
        // A listener may also take the frames queued (the frame type travels through the event loop).
        std::vector<Json> queued;
        // A queued connection needs a receiver object, and this one serves only for that. It is
        // declared after the vector and so destroyed before it, which cuts the connection while
        // the vector still exists.
        QObject context;
        QObject::connect(client.get(), &WebSocketClient::messageStream, &context,
                         [&queued](const Json &f) { queued.push_back(f); }, Qt::QueuedConnection);
        QVERIFY(connectAs(*client, QStringLiteral("anna"), QStringLiteral("anna1234")));
        // Received members beyond "type" and "payload" are kept; an object without "type" and a
        // frame of type "ping" are ordinary frames; "error" is passed on and remembered.
        QCOMPARE(_service->inject(QStringLiteral("anna"), QStringLiteral(R"({"type":"presence","payload":{"from":"ben@korvelin.local","status":"online"},"extra":1})")), 1);
        QCOMPARE(_service->inject(QStringLiteral("anna"), QStringLiteral(R"({"payload":{"a":1}})")), 1);
        QCOMPARE(_service->inject(QStringLiteral("anna"), QStringLiteral(R"({"type":"ping"})")), 1);
        QCOMPARE(_service->inject(QStringLiteral("anna"), QStringLiteral(R"({"type":"error","payload":{}})")), 1);
        QTRY_COMPARE_WITH_TIMEOUT(rec.frames.size(), std::size_t(4), kWait);
        // The text form shows that the unknown member "extra" has survived and that the order of
        // the members is the one received.
        QCOMPARE(QString::fromStdString(json::compact(rec.frames[0])),
                 QStringLiteral(R"({"type":"presence","payload":{"from":"ben@korvelin.local","status":"online"},"extra":1})"));
        QCOMPARE(QString::fromStdString(json::compact(rec.frames[1])), QStringLiteral(R"({"payload":{"a":1}})"));
        QCOMPARE(rec.frames[2]["type"], Json("ping"));
        QTRY_COMPARE_WITH_TIMEOUT(queued.size(), std::size_t(4), kWait);
        // The queued listener got its frames as copies through the event loop; they must match the
        // direct ones in content and in order.
        QVERIFY(queued == rec.frames);
        // The "error" frame has no message in its payload, so lastError() gives the default text.
        // The state stays authenticated: such a frame reports a problem and does not end the
        // connection.
        QCOMPARE(client->lastError().value_or(QString()), QStringLiteral("Server error"));
        QCOMPARE(client->state(), ConnectionState::authenticated);
        // A JSON "ping" is no heartbeat: nothing answered it.
        for (const auto &f : _service->frames(QStringLiteral("anna")))
            QVERIFY(f.text != QStringLiteral("pong"));
    }

    void answersServicePings()
    {
        auto client = makeClient();
        QVERIFY(connectAs(*client, QStringLiteral("anna"), QStringLiteral("anna1234")));
        // This is the bare text, the heartbeat of the protocol, and not a JSON frame of type
        // "ping", which framesPassedOnWhole() shows to go unanswered.
        QCOMPARE(_service->inject(QStringLiteral("anna"), QStringLiteral("ping")), 1);
        QTRY_VERIFY_WITH_TIMEOUT(!_service->frames(QStringLiteral("anna")).isEmpty() &&
                                     _service->frames(QStringLiteral("anna")).last().text == QStringLiteral("pong"),
                                 kWait);
    }

    // "auth_ok" and "auth_error" count only as the answer to the client's own "auth": later ones
    // would rename the signed-in user, change the device id or end the connection.
    void authAnswersOutsideSignInAreDropped()
    {
        auto client = makeClient();
        Recorder rec(*client);
        QVERIFY(connectAs(*client, QStringLiteral("anna"), QStringLiteral("anna1234")));
        // Kept from the real sign-in, to be compared once the late answers have come through.
        const auto token = client->token();
        const auto device = client->serverDeviceId();
        LogCapture logs;
        // Each of the three values differs from the one of the sign-in, so taking over even a
        // single one would show below.
        QCOMPARE(_service->injectFrame(QStringLiteral("anna"),
                                       {{QStringLiteral("type"), QStringLiteral("auth_ok")},
                                        {QStringLiteral("payload"),
                                         QJsonObject{{QStringLiteral("token"), QStringLiteral("t2")},
                                                     {QStringLiteral("username"), QStringLiteral("mallory")},
                                                     {QStringLiteral("deviceId"), QStringLiteral("d2")}}}}),
                 1);
        QCOMPARE(_service->injectFrame(QStringLiteral("anna"),
                                       {{QStringLiteral("type"), QStringLiteral("auth_error")}}),
                 1);
        // Sent last on the same connection, this frame serves as a marker: once it has arrived,
        // both late answers have been dealt with, and the checks need no waiting time of their
        // own.
        QCOMPARE(_service->inject(QStringLiteral("anna"), QStringLiteral(R"({"type":"after","payload":{}})")),
                 1);
        QTRY_VERIFY_WITH_TIMEOUT(rec.hasFrame("after"), kWait);
        // The late answers changed nothing and were not handed to the listeners either; only the
        // marker was.
        QCOMPARE(rec.frames.size(), std::size_t(1));
        QCOMPARE(stateList(rec.states), QStringLiteral("connecting,authenticating,authenticated"));
        QCOMPARE(client->state(), ConnectionState::authenticated);
        QCOMPARE(client->token(), token);
        QCOMPARE(client->username().value_or(QString()), QStringLiteral("anna"));
        QCOMPARE(client->serverDeviceId(), device);
        QVERIFY(logs.contains(QStringLiteral("WebSocketClient: auth_ok outside sign-in dropped")));
        QVERIFY(logs.contains(QStringLiteral("WebSocketClient: auth_error outside sign-in dropped")));
        // The late "auth_error" did not make the client close its connection.
        QCOMPARE(_service->sessions(QStringLiteral("anna")).size(), 1);
    }

    // Another user cannot hand this client what only the service sends: the service refuses to
    // pass it on, and the client keeps its sign-in.
    void forgedServiceFramesFromAnotherUserChangeNothing()
    {
        auto mallory = makeClient();
        auto ben = makeClient();
        Recorder malloryRec(*mallory);
        Recorder benRec(*ben);
        QVERIFY(connectAs(*mallory, QStringLiteral("anna"), QStringLiteral("anna1234")));
        QVERIFY(connectAs(*ben, QStringLiteral("ben"), QStringLiteral("ben1234")));
        // Read before the forged frames go out, to show afterwards that the sign-in of ben is
        // still the same one.
        const auto token = ben->token();
        // Each payload has what its type could use: a reason for ending the session, and a user
        // name and device id for replacing the sign-in. sendRaw() itself passes any type, so the
        // refusal checked here is the service's.
        for (const char *type : {"session_terminated", "auth_ok", "auth_error"}) {
            Json forged = Json::object({{"type", type},
                                        {"payload", Json::object({{"to", "ben"},
                                                                  {"reason", "Neues Gerät"},
                                                                  {"username", "mallory"},
                                                                  {"deviceId", "forged"}})}});
            QVERIFY(mallory->sendRaw(forged));
        }
        // The service answers each refused frame with one of its own. Three answers mean that all
        // three forged frames have been handled before ben is looked at.
        QTRY_VERIFY_WITH_TIMEOUT(malloryRec.frames.size() == 3, kWait);
        for (const Json &e : malloryRec.frames)
            QVERIFY(json::stringMember(e["payload"], "message").value_or("").starts_with("Not relayed: "));
        // A frame ben asks for now comes after anything the service sent him before.
        QVERIFY(ben->requestConversations());
        QTRY_VERIFY_WITH_TIMEOUT(benRec.hasFrame("conversations"), kWait);
        // The answer to his own request is all that ben received.
        QCOMPARE(benRec.frames.size(), std::size_t(1));
        QCOMPARE(ben->state(), ConnectionState::authenticated);
        QCOMPARE(ben->token(), token);
        QCOMPARE(ben->username().value_or(QString()), QStringLiteral("ben"));
        QCOMPARE(ben->serverDeviceId().value_or(QString()), QStringLiteral("device-1"));
    }

    // The socket refuses a frame longer than the bound from its header on, so the frame is never
    // held: the connection ends, is made again, and goes on; a frame at the bound passes.
    void oversizedFramesAreRefusedUnread_data()
    {
        // The bound is 1000 in every row, so the lengths 1000 and 1001 test both sides of it: a
        // frame of exactly 1000 bytes must still pass.
        QTest::addColumn<int>("length");
        QTest::addColumn<bool>("refused");
        QTest::newRow("one byte over the bound") << 1001 << true;
        QTest::newRow("far over the bound") << 200000 << true;
        QTest::newRow("at the bound") << 1000 << false;
    }
    void oversizedFramesAreRefusedUnread()
    {
        QFETCH(int, length);
        QFETCH(bool, refused);
        auto client = makeClient();
        Recorder rec(*client);
        client->setMaxIncomingFrameSize(1000);
        // Keeps the wait for the new connection short in the refused rows. The list has one entry,
        // which serves for every attempt.
        client->setReconnectDelays({20ms});
        QVERIFY(connectAs(*client, QStringLiteral("anna"), QStringLiteral("anna1234")));
        LogCapture logs;
        // A whole frame, padded with white space to its length (still a frame once decoded).
        QString big = QStringLiteral(R"({"type":"big","payload":{"text":"SECRET"}})");
        // The frame itself has 42 characters, so 959 blanks are added for the length 1001. It is
        // plain ASCII, so characters and UTF-8 bytes are equal in number, which the next line
        // makes sure of.
        big += QString(length - big.size(), QLatin1Char(' '));
        QCOMPARE(big.toUtf8().size(), length);
        QCOMPARE(_service->inject(QStringLiteral("anna"), big), 1);
        if (refused) {
            QTRY_VERIFY_WITH_TIMEOUT(logs.contains(QStringLiteral("WebSocketClient: frame too large, refused (length over 1000)")),
                                     kWait);
            // Lost and made again: signed in as before.
            QTRY_VERIFY_WITH_TIMEOUT(std::count(rec.states.begin(), rec.states.end(),
                                                ConnectionState::authenticated) == 2,
                                     kWait);
            // The count above looks at the published states; this makes sure that the client has
            // stayed signed in and is not on its way to another attempt.
            QTRY_COMPARE_WITH_TIMEOUT(client->state(), ConnectionState::authenticated, kWait);
        }
        // The service may still hold the ended connection for a moment.
        QVERIFY(_service->inject(QStringLiteral("anna"), QStringLiteral(R"({"type":"after","payload":{}})")) >= 1);
        QTRY_VERIFY_WITH_TIMEOUT(rec.hasFrame("after"), kWait);
        // Padding does not make a frame invalid, so at the bound "big" must arrive like any other
        // frame, and over it the listeners must not see it at all.
        QCOMPARE(rec.hasFrame("big"), !refused);
        QVERIFY(!logs.contains(QStringLiteral("SECRET")));
        QCOMPARE(client->state(), ConnectionState::authenticated);
        // At the bound the connection may not have been replaced behind the test's back, so a
        // single sign-in is expected.
        if (!refused)
            QCOMPARE(std::count(rec.states.begin(), rec.states.end(), ConnectionState::authenticated), 1);
    }

    // A connection ended for a frame over the bound is a failed attempt: each time the service
    // sends one again after the sign-in, the next attempt waits longer, as after any failure;
    // a connection that ends otherwise is made again after the first delay.
    void oversizedFramesGrowTheBackOff_data()
    {
        // Each entry says how one connection ends, and the entry at the same index in delays says
        // how long the client waits after it.
        QTest::addColumn<QStringList>("ends");
        QTest::addColumn<QList<qint64>>("delays");
        const auto big = QStringLiteral("big");
        const auto close = QStringLiteral("close");
        QTest::newRow("one oversized frame") << QStringList{big} << QList<qint64>{10};
        // The table set in the test has four entries, so the fifth failure in a row takes the last
        // one again: 80 after 80.
        QTest::newRow("oversized after every sign-in")
            << QStringList{big, big, big, big, big} << QList<qint64>{10, 20, 40, 80, 80};
        // The close at the end follows three oversized frames, yet it gets 10 and not 80: the
        // sign-in before it had worked, and no oversized frame undid that.
        QTest::newRow("a close by the service after them starts over")
            << QStringList{big, big, big, close} << QList<qint64>{10, 20, 40, 10};
        // The close takes the first delay. The oversized frame after the next sign-in goes on to
        // 20 instead of starting at 10 again, because a connection ended in that way does not
        // count as a success.
        QTest::newRow("oversized after a close") << QStringList{close, big, big} << QList<qint64>{10, 20, 40};
    }
    void oversizedFramesGrowTheBackOff()
    {
        QFETCH(QStringList, ends);
        QFETCH(QList<qint64>, delays);
        auto client = makeClient();
        Recorder rec(*client);
        client->setMaxIncomingFrameSize(1000);
        client->setReconnectDelays({10ms, 20ms, 40ms, 80ms});
        LogCapture logs;
        QVERIFY(connectAs(*client, QStringLiteral("anna"), QStringLiteral("anna1234")));
        // The padding of 2000 characters alone puts it over the bound of 1000. The text inside
        // must not appear in the log.
        const QString big = QStringLiteral(R"({"type":"big","payload":{"text":"SECRET)") + QString(2000, u'x') +
                            QStringLiteral(R"("}})");
        // Each round waits for its own sign-in, ends that connection and waits for the delay to be
        // recorded. Without the last wait, the next end could fall into the same attempt.
        for (qsizetype i = 0; i < ends.size(); ++i) {
            // Signed in again (the first time by connect()): the service sends the next one.
            QTRY_VERIFY_WITH_TIMEOUT(std::count(rec.states.begin(), rec.states.end(), ConnectionState::authenticated) ==
                                         i + 1,
                                     kWait);
            // The service may keep the previous session for a moment after the client has a new
            // one. Waiting for exactly one makes the results 1 below reliable.
            QTRY_COMPARE_WITH_TIMEOUT(_service->sessions(QStringLiteral("anna")).size(), 1, kWait);
            if (ends[i] == QLatin1String("big"))
                QCOMPARE(_service->inject(QStringLiteral("anna"), big), 1);
            else
                QCOMPARE(_service->closeConnections(QStringLiteral("anna")), 1);
            QTRY_COMPARE_WITH_TIMEOUT(rec.delays.size(), std::size_t(i + 1), kWait);
        }
        // Converted to a QList to match the type of the column.
        QCOMPARE(QList<qint64>(rec.delays.begin(), rec.delays.end()), delays);
        QTRY_COMPARE_WITH_TIMEOUT(client->state(), ConnectionState::authenticated, kWait);
        QVERIFY(!rec.hasFrame("big"));
        QVERIFY(!logs.contains(QStringLiteral("SECRET")));
    }

    // A long frame is read off the window's thread; frames after it, short ones too, wait for it,
    // so every frame is passed on in the order the service sent it, and so is the end of the
    // connection. The reading keeps its rules: a long frame nested too deep or over the bound is
    // dropped with its length, never its text.
    void longFramesKeepTheirPlace_data()
    {
        // The length 10 is less than the frame needs without padding, so such a frame simply has
        // its smallest size of 57 bytes, well under the threshold of 1000 set in the test.
        QTest::addColumn<QList<int>>("lengths"); // negative: a frame nested too deep of that length
        QTest::newRow("short frames") << QList<int>{10, 10, 10};
        QTest::newRow("short after long") << QList<int>{300000, 10, 10};
        QTest::newRow("long, short, long, short") << QList<int>{200000, 10, 900000, 10, 10};
        // The second frame may leave no gap in time or order: f0, f2 and f3 are expected, and its
        // rejection is logged with its length.
        QTest::newRow("a nested long frame is dropped in its place") << QList<int>{10, -200000, 10, 200000};
    }
    void longFramesKeepTheirPlace()
    {
        QFETCH(QList<int>, lengths);
        auto client = makeClient();
        // Frames of this length or more are read on another thread; shorter ones are read
        // directly, but must still wait for a long one ahead of them.
        client->setReadOffThreadFrom(1000);
        // The test ends with a closed connection and looks at the last state. An hour's delay
        // keeps a reconnection from adding "connecting" behind "disconnected".
        client->setReconnectDelays({1h});
        Recorder rec(*client);
        QVERIFY(connectAs(*client, QStringLiteral("anna"), QStringLiteral("anna1234")));
        LogCapture logs;
        QStringList expected;
        for (int i = 0; i < lengths.size(); ++i) {
            // The sign only marks the nested frames; the length itself is the absolute value.
            const int length = std::abs(lengths[i]);
            QString text = QStringLiteral(R"({"type":"f)") + QString::number(i) +
                           QStringLiteral(R"(","payload":{"token":"SECRET","n":)");
            // The 65 arrays exceed the 64 levels that the log line below names even without
            // counting the two objects around them.
            if (lengths[i] < 0)
                text += QString(65, u'[') + QString(65, u']');
            else
                text += QStringLiteral("1");
            text += QStringLiteral(R"(,"pad":")");
            // The 3 stands for the closing quote and the two braces. For f0 with length 200000 the
            // text before the padding has 54 characters, so 199943 are added and the sum is exact.
            // For length 10 the result would be negative, and max() makes it 0.
            text += QString(std::max<qsizetype>(0, length - text.size() - 3), u'x') + QStringLiteral(R"("}})");
            // The index is part of the type, so a frame that is missing or out of place can be
            // told from the failure message.
            if (lengths[i] > 0)
                expected << QStringLiteral("f") + QString::number(i);
            QCOMPARE(_service->inject(QStringLiteral("anna"), text), 1);
        }
        // The end of the connection comes after every frame sent before it.
        QCOMPARE(_service->closeConnections(QStringLiteral("anna")), 1);
        QTRY_VERIFY_WITH_TIMEOUT(rec.states.back() == ConnectionState::disconnected, kWait);
        QStringList got;
        for (const Json &f : rec.frames)
            got << QString::fromStdString(json::stringMember(f, "type").value_or(""));
        QCOMPARE(got, expected);
        QVERIFY(!logs.contains(QStringLiteral("SECRET")));
        // The logged length equals the one asked for, so the frame was dropped for its nesting
        // after it had arrived in full.
        if (lengths.contains(-200000))
            QVERIFY(logs.contains(QStringLiteral("json decode failed: nesting deeper than 64 levels (length=200000)")));
    }

    // Frames that become ready together (the short ones held back behind a long frame read on a
    // worker) are passed on one per turn of the event loop: the window gets its turn between
    // them instead of after the last. A listener can keep the frame it is handed.
    void framesReadyTogetherArePassedOnOnePerTurn()
    {
        auto client = makeClient();
        // The padding of g0 is far above this bound, so g0 is read on a worker while g1 and g2
        // arrive and wait behind it. That produces the group of frames that become ready together.
        client->setReadOffThreadFrom(1000);
        client->setReconnectDelays({1h});
        QVERIFY(connectAs(*client, QStringLiteral("anna"), QStringLiteral("anna1234")));
        QStringList seen;
        // Only the frames g0 to g2 are of interest here, so frames of other types are passed over.
        QObject::connect(client.get(), &WebSocketClient::messageStream, client.get(), [&](const Json &f) {
            const QString type = QString::fromStdString(json::stringMember(f, "type").value_or(""));
            if (!type.startsWith(u'g'))
                return;
            seen << type;
            // A timer of 0 fires when the event loop next gets its turn. If g1 were passed on
            // within the same turn as g0, "g1" would be entered before "turn after g0".
            QTimer::singleShot(0, client.get(), [&seen, type] { seen << QStringLiteral("turn after ") + type; });
        });
        // While a frame is passed on, a listener can keep that very frame, shared; nothing else.
        std::vector<std::shared_ptr<const Json>> kept;
        int copiesHeld = 0;
        QObject::connect(client.get(), &WebSocketClient::messageStream, client.get(), [&](const Json &f) {
            if (!json::stringMember(f, "type").value_or("").starts_with('g'))
                return;
            // Same content at another address: heldFrame() has to go by the object it is given and
            // not by comparing contents, so a copy must not be recognised.
            const Json copy = f;
            copiesHeld += client->heldFrame(copy) ? 1 : 0;
            std::shared_ptr<const Json> held = client->heldFrame(f);
            // The pointer must lead to the very object that was handed in, not to a copy of it.
            // Otherwise a null entry is stored, which the loop below reports.
            kept.push_back(held && held.get() == &f ? held : nullptr);
        });
        QStringList texts{QStringLiteral(R"({"type":"g0","payload":{"pad":")") + QString(300000, u'x') +
                          QStringLiteral(R"("}})")};
        for (const char *type : {"g1", "g2"})
            texts << QStringLiteral(R"({"type":"%1","payload":{}})").arg(QLatin1String(type));
        for (const QString &text : texts)
            QCOMPARE(_service->inject(QStringLiteral("anna"), text), 1);
        // Three frames and three timer entries.
        QTRY_COMPARE_WITH_TIMEOUT(seen.size(), 6, kWait);
        QCOMPARE(kept.size(), std::size_t(3));
        QCOMPARE(copiesHeld, 0);
        // The kept pointers are still valid, but heldFrame() answers only during the delivery.
        // Afterwards it gives null even for the same object.
        for (const auto &held : kept)
            QVERIFY(held && !client->heldFrame(*held));
        // The frame can still be read long after its delivery, because the listener's pointer
        // shares its ownership.
        QCOMPARE(json::stringMember(*kept.front(), "type"), std::optional<std::string>("g0"));
        QCOMPARE(seen, (QStringList{QStringLiteral("g0"), QStringLiteral("turn after g0"), QStringLiteral("g1"),
                                    QStringLiteral("turn after g1"), QStringLiteral("g2"),
                                    QStringLiteral("turn after g2")}));
    }

    void relayTakesTheSenderFromTheConnection()
    {
        auto anna = makeClient();
        auto ben = makeClient();
        Recorder benRec(*ben);
        QVERIFY(connectAs(*anna, QStringLiteral("anna"), QStringLiteral("anna1234")));
        QVERIFY(connectAs(*ben, QStringLiteral("ben"), QStringLiteral("ben1234")));
        QVERIFY(anna->sendTyping(QStringLiteral("ben@korvelin.local")));
        // Claims another sender in "from". The receiver is written in capitals and without a
        // domain, and still has to be recognised as ben.
        Json forged = Json::object({{"type", "knock"},
                                    {"payload", Json::object({{"to", "BEN"}, {"from", "mallory@korvelin.local"}})}});
        QVERIFY(anna->sendRaw(forged));
        // Both frames are awaited before either is looked at, so frame() below cannot give a null
        // value.
        QTRY_VERIFY_WITH_TIMEOUT(benRec.hasFrame("typing") && benRec.hasFrame("knock"), kWait);
        for (const char *type : {"typing", "knock"}) {
            const Json f = benRec.frame(type);
            // The address comes from the sender's sign-in: it overwrites the forged "from" in
            // "knock" and is added to "typing", which had none.
            QCOMPARE(f["payload"]["from"], Json("anna@korvelin.local"));
            // The client puts its session token into what it sends, so the service has to take it
            // out before passing the frame on, or the receiver would learn it.
            QVERIFY(!f["payload"].contains("token"));
        }
        QCOMPARE(benRec.frame("typing")["payload"]["typing"], Json(true));
    }

    void sessionTerminated()
    {
        auto client = makeClient();
        Recorder rec(*client);
        QVERIFY(connectAs(*client, QStringLiteral("anna"), QStringLiteral("anna1234")));
        QCOMPARE(_service->terminateSession(QStringLiteral("anna"), QStringLiteral("Auf anderem Gerät angemeldet")), 1);
        // How many sessions this reaches is not checked. The frame comes after the end of the
        // session, and what matters is that it never appears in the recorder.
        _service->inject(QStringLiteral("anna"), QStringLiteral(R"({"type":"after","payload":{}})"));
        QTRY_VERIFY_WITH_TIMEOUT(rec.hasFrame("session_terminated"), kWait);
        QCOMPARE(client->state(), ConnectionState::disconnected);
        // The state reached the listeners before the frame.
        QCOMPARE(rec.states.back(), ConnectionState::disconnected);
        QCOMPARE(client->lastError().value_or(QString()), QStringLiteral("Auf anderem Gerät angemeldet"));
        // A session ended by the service must not be made again by the client itself, unlike one
        // whose connection was merely closed.
        QVERIFY(!client->reconnectPending());
        // The client closed the channel itself; nothing of the ended session is passed on.
        QTRY_COMPARE_WITH_TIMEOUT(_service->sessions().size(), 0, kWait);
        // Gives events that are still queued on the client's side a chance to be delivered before
        // the frames are counted.
        QCoreApplication::processEvents();
        QCOMPARE(rec.frames.size(), std::size_t(1));
        QVERIFY(!rec.hasFrame("after"));
        // reconnectPending() shows only the present moment; the empty list shows that no attempt
        // was announced at any time.
        QVERIFY(rec.delays.empty());
        QVERIFY(!client->sendPresence(QStringLiteral("online")));

        // Without a reason the default text is kept.
        auto second = makeClient();
        // The first client is disconnected but still exists; a second one for the same user can
        // sign in.
        QVERIFY(connectAs(*second, QStringLiteral("anna"), QStringLiteral("anna1234")));
        QCOMPARE(_service->terminateSession(QStringLiteral("anna")), 1);
        QTRY_COMPARE_WITH_TIMEOUT(second->state(), ConnectionState::disconnected, kWait);
        QCOMPARE(second->lastError().value_or(QString()), QStringLiteral("Sitzung wurde beendet"));
    }

    void terminatedWhileAuthenticating()
    {
        auto client = makeClient();
        Recorder rec(*client);
        QVERIFY(_service->setAuthAnswers(false));
        // Above kWait, so that the termination ends the attempt and not the client's own bound.
        client->setAuthTimeout(60s);
        auto pending = client->connect(QStringLiteral("anna"), QStringLiteral("anna1234"));
        // The termination has to arrive while the client waits for the answer to "auth", so the
        // test goes on only when that frame has been received.
        QTRY_COMPARE_WITH_TIMEOUT(_service->framesOfType(QStringLiteral("auth")).size(), 1, kWait);
        QCOMPARE(_service->terminateSession({}), 1); // the session has no user yet
        // The waiting connect() must be answered when the session is terminated, or this line
        // would hang until the bound ran out.
        QVERIFY(!QCoro::waitFor(pending));
        QCOMPARE(client->state(), ConnectionState::disconnected);
        // The listeners get the frame even though the sign-in never finished. Other frames are
        // refused or held to stricter rules in that state, but this one explains why the
        // connection ended.
        QVERIFY(rec.hasFrame("session_terminated"));
        QVERIFY(!client->reconnectPending());
        QTRY_COMPARE_WITH_TIMEOUT(_service->sessions().size(), 0, kWait);
    }

    void reconnectsAfterTheServiceClosed()
    {
        auto client = makeClient();
        client->setReconnectDelays({10ms});
        Recorder rec(*client);
        QVERIFY(connectAs(*client, QStringLiteral("Anna"), QStringLiteral("anna1234")));
        // Copied, because the client's token is replaced by the next sign-in and the two are
        // compared below.
        const QString firstToken = *client->token();
        QCOMPARE(_service->closeConnections(QStringLiteral("anna")), 1);
        // Waits for the announcement first: right after the close the client may still be in its
        // old state authenticated, and the next line would be satisfied too early.
        QTRY_COMPARE_WITH_TIMEOUT(rec.delays.size(), std::size_t(1), kWait);
        QTRY_COMPARE_WITH_TIMEOUT(client->state(), ConnectionState::authenticated, kWait);
        // The count returns to 0 once the reconnection's connect() has answered, which comes after
        // the state "authenticated".
        QTRY_COMPARE_WITH_TIMEOUT(client->reconnectAttempts(), 0, kWait);
        QVERIFY(*client->token() != firstToken);
        // The whole sequence is compared, so the loss must be published once as "disconnected"
        // before the new attempt, with no "error" in between.
        QCOMPARE(stateList(rec.states),
                 QStringLiteral("connecting,authenticating,authenticated,disconnected,connecting,authenticating,authenticated"));
        // The reconnection used the user name of "auth_ok" and the kept password.
        const auto auths = _service->framesOfType(QStringLiteral("auth"));
        QCOMPARE(auths.size(), 2);
        QCOMPARE(auths[1].json().value(QStringLiteral("payload")).toObject().value(QStringLiteral("username")).toString(),
                 QStringLiteral("anna"));
    }

    void pongTimeoutAndBackOff()
    {
        auto client = makeClient();
        // A ping leaves every 20 ms, and every 40 ms the client checks how long ago the last pong
        // came. Once the pongs stop, the loss is noticed at the first check after 400 ms.
        client->setPingInterval(20ms);
        client->setPongCheckInterval(40ms);
        client->setPongTimeout(400ms); // well above the ping interval, so a slow machine loses no pong early
        client->setReconnectDelays({10ms, 20ms, 40ms, 80ms, 160ms});
        Recorder rec(*client);
        LogCapture logs;
        QVERIFY(connectAs(*client, QStringLiteral("anna"), QStringLiteral("anna1234")));
        // Comes before the pongs are switched off, so that every attempt after the loss is refused
        // and none can succeed in between.
        QVERIFY(_service->setRefuseConnections(true)); // the open connection stays
        QVERIFY(_service->setPongs(false));

        QTRY_VERIFY_WITH_TIMEOUT(rec.delays.size() >= 6, kWait);
        QVERIFY(logs.contains(QStringLiteral("[WSClient] Connection lost: pong timeout")));
        // The table has five entries, so the sixth attempt uses the last one again and waits 160
        // ms.
        const std::vector<qint64> expected{10, 20, 40, 80, 160, 160};
        // Only the first six are compared, because further attempts may have been recorded since
        // the wait ended.
        QCOMPARE(std::vector<qint64>(rec.delays.begin(), rec.delays.begin() + 6), expected);
        // The log gives the delay in seconds: 10 ms become 0.01s.
        QVERIFY(logs.contains(QStringLiteral("[WSClient] Reconnect attempt 1 in 0.01s")));
        QVERIFY(logs.contains(QStringLiteral("[WSClient] Attempting reconnect to 127.0.0.1:")));
        QVERIFY(logs.contains(QStringLiteral("[WSClient] Reconnect failed (auth=false, err=")));
        QVERIFY(client->reconnectAttempts() >= 6);

        // Switched on before connections are accepted again. In the other order a new connection
        // could start without pongs and be lost once more.
        QVERIFY(_service->setPongs(true));
        QVERIFY(_service->setRefuseConnections(false));
        QTRY_COMPARE_WITH_TIMEOUT(client->state(), ConnectionState::authenticated, kWait);
        QTRY_COMPARE_WITH_TIMEOUT(client->reconnectAttempts(), 0, kWait);
        QVERIFY(logs.contains(QStringLiteral("[WSClient] Reconnected successfully")));

        // After the success the table starts from its first entry again.
        rec.delays.clear();
        // The same loss as in reconnectsAfterTheServiceClosed(), now after a long row of failures:
        // the delay must be 10 again and not the 160 reached before.
        QCOMPARE(_service->closeConnections(QStringLiteral("anna")), 1);
        QTRY_VERIFY_WITH_TIMEOUT(!rec.delays.empty(), kWait);
        QCOMPARE(rec.delays.front(), qint64(10));
    }

    void disconnectCancelsReconnection()
    {
        auto client = makeClient();
        // Long enough that the attempt is still pending when disconnect() is called, and that it
        // cannot start during the test.
        client->setReconnectDelays({1h});
        Recorder rec(*client);
        QVERIFY(connectAs(*client, QStringLiteral("anna"), QStringLiteral("anna1234")));
        QCOMPARE(_service->closeConnections(QStringLiteral("anna")), 1);
        // The client learns of the close only through its event loop, so the pending attempt has
        // to be awaited before it can be cancelled.
        QTRY_VERIFY_WITH_TIMEOUT(client->reconnectPending(), kWait);
        client->disconnect();
        QVERIFY(!client->reconnectPending());
        QCOMPARE(client->state(), ConnectionState::disconnected);
        QCOMPARE(client->reconnectAttempts(), 0);
        // The token and user name stay for the owner.
        QVERIFY(client->token());
        QCOMPARE(client->username().value_or(QString()), QStringLiteral("anna"));
        // Keeping the token does not open the way for frames: what counts is the state, and that
        // is disconnected.
        QVERIFY(!client->requestConversations());

        // A later connect() works again.
        QVERIFY(connectAs(*client, QStringLiteral("anna"), QStringLiteral("anna1234")));
    }

    void disconnectWhileAuthenticated()
    {
        auto client = makeClient();
        Recorder rec(*client);
        QVERIFY(connectAs(*client, QStringLiteral("anna"), QStringLiteral("anna1234")));
        client->disconnect();
        // The service sees the connection go, so disconnect() really closes the channel and does
        // not just change the state.
        QTRY_COMPARE_WITH_TIMEOUT(_service->sessions().size(), 0, kWait);
        // The socket's own report of the close may come in after disconnect() has returned. It is
        // processed here, because it must not be taken for a lost connection and start an attempt.
        QCoreApplication::processEvents();
        QCOMPARE(client->state(), ConnectionState::disconnected);
        QVERIFY(!client->reconnectPending());
        QVERIFY(rec.delays.empty());
        QCOMPARE(rec.states.back(), ConnectionState::disconnected);
    }
};
KORVELIN_TEST(WebSocketClientTest)

#include "websocket_client_test.moc"
