/*
 * Runs an ApiClient through real HTTPS exchanges with a local responder and checks what goes out
 * and what comes back. Each case sets up a client, by hand or through pointAt, and then blocks on
 * the request coroutine with run(). Afterwards it compares the response, the exception or the
 * requests the responder recorded. The responder is shared by the cases, which count requests from
 * zero and change its default answer, so they rely on the fixture putting it back in between.
 */
#include "api/api_client.h"
#include "responder_test_case.h"
#include "korvelin_test.h"

#include <QCoro/QCoroTask>
#include <QTest>

#include <algorithm>
#include <memory>

using namespace korvelin;
using korvelin::testing::HttpsResponder;
using korvelin::testing::pointAt;
using korvelin::testing::ResponderTestCase;
using namespace std::chrono_literals;

namespace {
template <typename T>
T run(QCoro::Task<T> task)
{
    // A QCoro task can be moved but not copied, so the by-value parameter has to be handed on with
    // std::move.
    return korvelin::testing::runTask(std::move(task));
}
} // namespace

// Qt Test runs the private slots in the order they are declared. A slot with the suffix _data
// fills the table for its namesake, which then runs once per row.
class ApiClientTest : public ResponderTestCase {
    Q_OBJECT
private Q_SLOTS:
    void baseUrl_data()
    {
        QTest::addColumn<bool>("set");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("expected");
        QTest::newRow("no server info") << false << QString() << 0 << QString();
        QTest::newRow("443") << true << QStringLiteral("chat.example") << 443 << QStringLiteral("https://chat.example");
        QTest::newRow("80") << true << QStringLiteral("chat.example") << 80 << QStringLiteral("http://chat.example");
        QTest::newRow("8080") << true << QStringLiteral("chat.example") << 8080
                              << QStringLiteral("http://chat.example:8080");
        QTest::newRow("host with port, 443") << true << QStringLiteral("localhost:8443") << 443
                                             << QStringLiteral("https://localhost:8443");
    }
    void baseUrl()
    {
        QFETCH(bool, set);
        QFETCH(QString, host);
        QFETCH(int, port);
        QFETCH(QString, expected);
        ApiClient client;
        if (set)
            client.setServerInfo(host, port);
        // value_or turns a missing address into an empty string so that one column can hold both
        // outcomes. The has_value check below then tells a missing address from one that is
        // present but empty.
        QCOMPARE(client.baseUrl().value_or(QString()), expected);
        QCOMPARE(client.baseUrl().has_value(), set);
    }

    // Each row takes away exactly one requirement. The row without server info has a working
    // token, and the three token rows have server info, so a request that stays away can have only
    // the one cause.
    void noRequestWithoutServerOrToken_data()
    {
        QTest::addColumn<bool>("serverInfo");
        QTest::addColumn<int>("provider"); // 0 none, 1 answers none, 2 answers "", 3 answers a token
        QTest::newRow("no server info") << false << 3;
        QTest::newRow("no provider") << true << 0;
        QTest::newRow("provider answers none") << true << 1;
        QTest::newRow("provider answers empty") << true << 2;
    }
    void noRequestWithoutServerOrToken()
    {
        QFETCH(bool, serverInfo);
        QFETCH(int, provider);
        ApiClient client;
        // The client trusts the responder's certificate here, so a request sent by mistake would
        // get through and be counted. Without this it would fail in the TLS handshake and the
        // count of zero would prove nothing.
        client.setSslConfiguration(_responder.clientSsl());
        if (serverInfo)
            client.setServerInfo(_responder.host(), 443);
        if (provider == 1)
            client.setTokenProvider([] { return std::optional<QString>(); });
        else if (provider == 2)
            client.setTokenProvider([] { return std::optional<QString>(QString()); });
        else if (provider == 3)
            client.setTokenProvider([] { return std::optional<QString>(QStringLiteral("t")); });

        // The braced list runs all three calls, in this order, before the first check. A request
        // that cannot be made is not an exception: it yields status 0, which no HTTP answer
        // carries, and the shared empty object.
        for (auto response : {run(client.getJson(QStringLiteral("/api/x"))),
                              run(client.postJson(QStringLiteral("/api/x"), Json::object())),
                              run(client.putJson(QStringLiteral("/api/x"), Json::object(),
                                                 ApiClient::Headers{{QStringLiteral("X-A"), QStringLiteral("1")}}))}) {
            QCOMPARE(response.statusCode(), 0);
            QVERIFY(response.hasSharedEmptyData());
        }
        QCOMPARE(_responder.count(), 0);
        // With server info set, the rows differ only in how the token is lacking, so there must be
        // no headers. The row without server info does have a token, and either outcome is
        // accepted for it.
        QVERIFY(!client.authJsonHeaders() || serverInfo == false);
    }

    void sendsBearerAndJsonHeadersReadAtEachRequest()
    {
        ApiClient client;
        pointAt(client, _responder);
        QString token = QStringLiteral("first");
        // The provider captures the variable by reference, so the assignment between the two
        // requests is seen only if the client asks again for each one. A token remembered from the
        // first request would send "Bearer first" twice.
        client.setTokenProvider([&token] { return std::optional<QString>(token); });

        QCOMPARE(run(client.getJson(QStringLiteral("/api/users/trust-level"))).statusCode(), 200);
        token = QStringLiteral("second");
        QCOMPARE(run(client.postJson(QStringLiteral("/api/p"), Json{{"b", 1}, {"a", "x"}})).statusCode(), 200);

        QCOMPARE(_responder.count(), 2);
        const auto &get = _responder.requests().at(0);
        QCOMPARE(get.method, QByteArray("GET"));
        QCOMPARE(get.path, QByteArray("/api/users/trust-level"));
        QCOMPARE(get.header("Authorization"), QByteArray("Bearer first"));
        QCOMPARE(get.header("Content-Type"), QByteArray("application/json"));
        const auto &post = _responder.requests().at(1);
        QCOMPARE(post.method, QByteArray("POST"));
        QCOMPARE(post.header("Authorization"), QByteArray("Bearer second"));
        // The comparison is of exact bytes: "b" stays before "a" as in the initialiser, so the
        // keys must go out in insertion order and without spaces.
        QCOMPARE(post.body, QByteArray(R"({"b":1,"a":"x"})"));
    }

    // Header names are matched without regard to case, so the extra "content-type" takes the place
    // of the standard "Content-Type". The Authorization header, which no extra names, has to
    // survive.
    void extraHeadersReplaceStandardOnes()
    {
        ApiClient client;
        pointAt(client, _responder, QStringLiteral("tok-1"));
        const ApiClient::Headers extra{{QStringLiteral("content-type"), QStringLiteral("text/plain")},
                                       {QStringLiteral("X-Parental-Pin"), QStringLiteral("abc")}};
        QCOMPARE(run(client.putJson(QStringLiteral("/api/q"), Json{{"k", true}}, extra)).statusCode(), 200);
        const auto &r = _responder.last();
        QCOMPARE(r.method, QByteArray("PUT"));
        QCOMPARE(r.header("Content-Type"), QByteArray("text/plain"));
        QCOMPARE(r.header("X-Parental-Pin"), QByteArray("abc"));
        QCOMPARE(r.header("Authorization"), QByteArray("Bearer tok-1"));
        // A lookup by name gives one value and would not show a second header under another
        // spelling, so the raw list is counted.
        int contentTypes = 0;
        for (const auto &h : r.headers)
            contentTypes += h.first.compare("content-type", Qt::CaseInsensitive) == 0 ? 1 : 0;
        QCOMPARE(contentTypes, 1);

        // Two standard headers and two extras with one name in common make 3. The entry that stays
        // has the spelling of the extra, which is why the standard spelling is no longer a key.
        const auto merged = ApiClient::mergeHeaders(*client.authJsonHeaders(), extra);
        QCOMPARE(merged.size(), 3);
        QVERIFY(!merged.contains(QStringLiteral("Content-Type")));
    }

    // The body decides, not the status: an object is kept even with 403, while an array with 200,
    // a bare number, HTML and an empty body all give the shared empty object.
    void answersDecodeToObjectsOnly_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("expected"); // compact data, empty for the shared empty object
        QTest::newRow("object") << 200 << QByteArray(R"({"level":2,"a":[1]})") << QByteArray("application/json")
                                << QByteArray(R"({"level":2,"a":[1]})");
        QTest::newRow("204 empty") << 204 << QByteArray() << QByteArray("application/json") << QByteArray();
        QTest::newRow("array") << 200 << QByteArray("[1,2]") << QByteArray("application/json") << QByteArray();
        QTest::newRow("html 500") << 500 << QByteArray("<html>oops</html>") << QByteArray("text/html") << QByteArray();
        QTest::newRow("number") << 404 << QByteArray("7") << QByteArray("application/json") << QByteArray();
        QTest::newRow("object on 403") << 403 << QByteArray(R"({"error":"PIN"})") << QByteArray("application/json")
                                       << QByteArray(R"({"error":"PIN"})");
    }
    void answersDecodeToObjectsOnly()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, expected);
        _responder.setDefaultAnswer({.status = status, .body = body, .contentType = contentType});
        ApiClient client;
        pointAt(client, _responder);
        const auto response = run(client.getJson(QStringLiteral("/api/any")));
        QCOMPARE(response.statusCode(), status);
        // An empty expectation marks the rows whose body is dropped. Their data is still an
        // object, so a caller can look up keys without checking the type first.
        if (expected.isEmpty()) {
            QVERIFY(response.hasSharedEmptyData());
            QVERIFY(response.data().is_object() && response.data().empty());
        } else {
            QCOMPARE(QByteArray::fromStdString(json::compact(response.data())), expected);
        }
    }

    // The escapes must arrive untouched. Decoding %26 would put a bare & into the query and split
    // the value in two, and encoding once more would turn %20 into %2520.
    void queryReachesTheServiceAsEncoded()
    {
        ApiClient client;
        pointAt(client, _responder);
        (void)run(client.getJson(QStringLiteral("/api/users/lookup?username=A%20b%26c")));
        QCOMPARE(_responder.last().path, QByteArray("/api/users/lookup"));
        QCOMPARE(_responder.last().query, QByteArray("username=A%20b%26c"));
    }

    void failedExchangeThrows()
    {
        ApiClient client;
        // Port 1 on the loopback interface is expected to have no listener, so the connection
        // fails without any outside network. Unlike a missing server or token, a failed exchange
        // throws instead of giving status 0.
        client.setServerInfo(QStringLiteral("127.0.0.1:1"), 443);
        client.setTokenProvider([] { return std::optional<QString>(QStringLiteral("t")); });
        QVERIFY_THROWS_EXCEPTION(http::RequestError, run(client.getJson(QStringLiteral("/api/x"))));
    }

    void untrustedCertificateFails()
    {
        ApiClient client;
        client.setServerInfo(_responder.host(), 443);
        // The token is there so that the request is really attempted and the missing trust is the
        // only reason left for the failure.
        client.setTokenProvider([] { return std::optional<QString>(QStringLiteral("t")); });
        // Without the local CA the certificate is not trusted and nothing is answered.
        QVERIFY_THROWS_EXCEPTION(http::RequestError, run(client.getJson(QStringLiteral("/api/x"))));
        QCOMPARE(_responder.count(), 0);
    }

    // The trust is asked for when a request goes out, not when the client is set up (building it
    // loads the TLS backend), and what the source gives is what the request trusts.
    void trustComesFromTheSourceWhenARequestGoesOut_data()
    {
        QTest::addColumn<bool>("trusted");
        QTest::newRow("the local CA") << true;
        QTest::newRow("the system's roots only") << false;
    }
    void trustComesFromTheSourceWhenARequestGoesOut()
    {
        QFETCH(bool, trusted);
        ApiClient client;
        int asked = 0;
        client.setServerInfo(_responder.host(), 443);
        client.setTokenProvider([] { return std::optional<QString>(QStringLiteral("t")); });
        // The source counts its calls. It must still be at 0 after the set-up and at exactly 1
        // after one request, whether that request succeeds or fails.
        client.setSslConfigurationSource([&] {
            ++asked;
            return trusted ? _responder.clientSsl() : QSslConfiguration::defaultConfiguration();
        });
        QCOMPARE(asked, 0);
        if (trusted)
            QCOMPARE(run(client.getJson(QStringLiteral("/api/x"))).statusCode(), 200);
        else
            QVERIFY_THROWS_EXCEPTION(http::RequestError, run(client.getJson(QStringLiteral("/api/x"))));
        QCOMPARE(asked, 1);
        QCOMPARE(_responder.count(), trusted ? 1 : 0);
    }

    void timeoutFailsTheExchange()
    {
        _responder.setDefaultAnswer({.hold = true});
        ApiClient client;
        pointAt(client, _responder);
        // Zero is the initial value and does not mean that time is up at once, since the other
        // cases get their answers with it.
        QCOMPARE(client.timeout(), 0ms);
        client.setTimeout(50ms);
        // The exception is caught by hand because its kind matters as well: a refused connection
        // would throw the same type.
        try {
            (void)run(client.getJson(QStringLiteral("/api/slow")));
            QFAIL("no time-out");
        } catch (const http::RequestError &e) {
            QCOMPARE(e.kind(), http::RequestError::Kind::Timeout);
        }
    }

    // Answers that come at the moment their time runs out: each exchange ends once, as an
    // answer or as a time-out, and nothing of it runs after it ended.
    void anAnswerAsTheTimeRunsOut()
    {
        ApiClient client;
        pointAt(client, _responder);
        int answers = 0;
        int timeouts = 0;
        for (int i = 0; i < 100; ++i) {
            // The limit runs through 1 to 6 ms: i = 0 gives 1, i = 5 gives 6 and i = 6 gives 1
            // again. That spreads the expiry over the time an answer takes.
            client.setTimeout(std::chrono::milliseconds(1 + i % 6));
            try {
                (void)run(client.getJson(QStringLiteral("/api/users/mood-code")));
                ++answers;
            } catch (const http::RequestError &e) {
                QCOMPARE(e.kind(), http::RequestError::Kind::Timeout);
                ++timeouts;
            }
            // What a finished exchange might still have queued runs here.
            QCoreApplication::sendPostedEvents();
        }
        // How the rounds divide depends on the machine, so only the sum is fixed. A round that
        // ended in neither way would leave it below 100.
        QCOMPARE(answers + timeouts, 100);
    }

    void ownerDestroyedMidRequest()
    {
        auto client = std::make_unique<ApiClient>();
        pointAt(*client, _responder);
        // A QCoro task starts running when it is called, so the request is already under way when
        // the client goes in the next line. The coroutine has to finish with what it holds itself
        // and must not reach back into the client.
        auto task = client->getJson(QStringLiteral("/api/users/mood-code"));
        client.reset();
        const auto response = run(std::move(task));
        QCOMPARE(response.statusCode(), 200);
        // Count only this path: the request held back by the time-out case before can still
        // reach the responder while this one runs.
        const auto &requests = _responder.requests();
        QCOMPARE(std::count_if(requests.begin(), requests.end(),
                               [](const HttpsResponder::Recorded &r) { return r.path == "/api/users/mood-code"; }),
                 1);
    }
};

// The generated moc code is included after the class because a Q_OBJECT class declared in a source
// file, not in a header, needs its definition in sight there.
KORVELIN_TEST(ApiClientTest)
#include "api_client_test.moc"
