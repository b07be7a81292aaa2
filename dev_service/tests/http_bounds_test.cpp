// What a hostile client of the same account can make the dev service do over HTTPS: guess the
// parental PIN, send oversized bodies and texts, numbers out of range, hold pairing codes; and
// over the WebSocket: relay without pause or ask for a history beyond every integer.

#include "bounded_server.h"
#include "dev_service_fixture.h"
#include "korvelin_test.h"
#include "https_caller.h"
#include "raw_client.h"
#include "ws_hub.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QSslSocket>
#include <QTest>

#include <memory>

using korvelin::devservice::BoundedSslServer;
using korvelin::devservice::RateBudget;
using korvelin::devservice::testing::Answer;
using korvelin::devservice::testing::Caller;
using korvelin::devservice::testing::trusting;
using korvelin::devservice::testing::payloadOf;
using korvelin::devservice::testing::RawClient;
using korvelin::testing::DevService;

namespace {

// Decodes as UTF-8, which the German error text and the family emoji further down need; a Latin-1
// conversion would garble both.
QString s(const char *text)
{
    return QString::fromUtf8(text);
}

// Gives the lower-case hex SHA-256 of the PIN's UTF-8 bytes, always 64 characters. The tests pass
// it beside the body on guarded routes, where the PIN itself does not appear in the request's
// JSON.
QString hashOf(const QString &pin)
{
    return QString::fromLatin1(QCryptographicHash::hash(pin.toUtf8(), QCryptographicHash::Sha256).toHex());
}

// Signs in over the WebSocket (kept open: the token lives as long as the session).
QString signIn(RawClient &client, const DevService &service, const char *user)
{
    // The password is derived from the name, "anna" giving "anna1234", so it has to match the user
    // list in started(). A failed sign-in yields an empty token.
    if (!client.signIn(service, s(user), s(user) + s("1234")))
        return {};
    return payloadOf(client.frameOfType(s("auth_ok"))).value(s("token")).toString();
}

// A TLS connection that writes raw bytes: a request head can announce what it never sends.
class RawHttps {
public:
    // Connects to the loopback address but checks the certificate against the name "localhost". It
    // blocks until the TLS handshake is done or 30 seconds have passed, so a caller can write
    // straight after a true result.
    bool open(const DevService &service)
    {
        socket.setSslConfiguration(trusting());
        socket.connectToHostEncrypted(s("127.0.0.1"), service.port(), s("localhost"));
        return socket.waitForEncrypted(30000);
    }
    // Everything that arrived until the text holds `until` or the connection ended.
    QByteArray readUntil(const QByteArray &until)
    {
        (void)QTest::qWaitFor(
            [&] {
                // An answer can arrive in several reads with the marker split between two of them,
                // so the text is collected and searched as a whole.
                _got += socket.readAll();
                return _got.contains(until) || socket.state() == QAbstractSocket::UnconnectedState;
            },
            30000);
        _got += socket.readAll();
        // Hands the text over and leaves the buffer empty, so the next call on the same connection
        // begins with the next answer. On a timeout the caller gets whatever came, hence the
        // checks on the returned text.
        return std::exchange(_got, {});
    }
    QSslSocket socket;

private:
    // Bytes received since the last readUntil() returned; they stay here between polls of the
    // wait.
    QByteArray _got;
};

// Builds a complete request head up to and including the blank line. The length is whatever the
// caller claims and is not tied to any body, which lets a test announce 300 MB and send 64 kB.
QByteArray head(const char *verb, const char *path, const QString &token, qint64 length,
                const QByteArray &type = "application/json")
{
    return QByteArray(verb) + ' ' + path + " HTTP/1.1\r\nHost: localhost\r\nAuthorization: Bearer " +
           token.toLatin1() + "\r\nContent-Type: " + type +
           "\r\nContent-Length: " + QByteArray::number(length) + "\r\n\r\n";
}

} // namespace

// The small parts on their own: the head reader and the relay budget.
class DevServiceBoundsUnitTest : public QObject {
    Q_OBJECT
private slots:
    // Each row is a head without its closing blank line. Rows that are not followable carry an
    // empty path and length 0 only as fillers; the test does not compare them.
    void requestHeads_data()
    {
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<bool>("followable");
        QTest::addColumn<QString>("path");
        QTest::addColumn<qint64>("length");
        // The query is cut off: "/upload?x=1" must come out as "/upload", so that the path alone
        // identifies the route.
        QTest::newRow("post with length")
            << QByteArray("POST /upload?x=1 HTTP/1.1\r\nContent-Length: 42\r\nHost: h") << true
            << s("/upload") << qint64(42);
        // A missing Content-Length counts as a body of 0 bytes, not as an error.
        QTest::newRow("get without body") << QByteArray("GET /api/users/mood-code HTTP/1.1\r\nHost: h")
                                          << true << s("/api/users/mood-code") << qint64(0);
        // Header names match in any case and blanks around the value are dropped, so "  7 " reads
        // as 7.
        QTest::newRow("length in other case")
            << QByteArray("PUT /a HTTP/1.1\r\ncontent-LENGTH:  7 ") << true << s("/a") << qint64(7);
        // A chunked body has no length stated up front, so its end cannot be told from the head.
        QTest::newRow("chunked") << QByteArray("POST /upload HTTP/1.1\r\nTransfer-Encoding: chunked") << false
                                 << QString() << qint64(0);
        // After an upgrade the connection carries WebSocket frames instead of further requests, so
        // there is no next head to look for.
        QTest::newRow("websocket handshake")
            << QByteArray("GET /ws HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade") << false
            << QString() << qint64(0);
        // With lengths 1 and 9 it is open where the body ends and the next request starts, so
        // neither value may be picked.
        QTest::newRow("two lengths") << QByteArray(
                                            "POST /a HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 9")
                                     << false << QString() << qint64(0);
        // Only plain digits count as a length; "1e9" must be read neither as 1 nor as a billion.
        QTest::newRow("length no count")
            << QByteArray("POST /a HTTP/1.1\r\nContent-Length: 1e9") << false << QString() << qint64(0);
        QTest::newRow("negative length")
            << QByteArray("POST /a HTTP/1.1\r\nContent-Length: -5") << false << QString() << qint64(0);
        QTest::newRow("no request line") << QByteArray("hello world") << false << QString() << qint64(0);
        QTest::newRow("header without colon")
            << QByteArray("POST /a HTTP/1.1\r\nbroken") << false << QString() << qint64(0);
    }
    void requestHeads()
    {
        QFETCH(QByteArray, head);
        QFETCH(bool, followable);
        QFETCH(QString, path);
        QFETCH(qint64, length);
        const BoundedSslServer::Head h = BoundedSslServer::parseHead(head);
        QCOMPARE(h.followable, followable);
        // Path and length have a meaning only for a head that can be followed.
        if (followable) {
            QCOMPARE(h.path, path);
            QCOMPARE(h.length, length);
        }
    }

    void relayBudgetRefillsUpToItsBurst()
    {
        // Burst 3, refilled at 10 frames a second, which is one frame per 100 ms. The time is
        // passed to take() in milliseconds, so the test needs no real waiting.
        RateBudget budget(3, 10);
        for (int i = 0; i < 3; ++i)
            QVERIFY(budget.take(0));
        QVERIFY(!budget.take(0));
        QVERIFY(!budget.take(50)); // half a frame back
        // The refusal at 50 ms must leave the half frame in place: the second half arrives by 100
        // ms and makes it one whole frame, which this take uses up.
        QVERIFY(budget.take(100));
        QVERIFY(!budget.take(100));
        // A long pause gives back the burst, not more.
        for (int i = 0; i < 3; ++i)
            QVERIFY(budget.take(100000));
        // From 100 to 100000 ms is 99.9 seconds, worth 999 frames at this rate, yet the three
        // takes above have already emptied the budget.
        QVERIFY(!budget.take(100000));
        // A clock read out of order takes nothing back.
        QVERIFY(!budget.take(99000));
        // True for the first question after a refusal and false when asked again, however many
        // refusals came before; several takes have been refused by now.
        QVERIFY(budget.firstRefusal());
        QVERIFY(!budget.firstRefusal());

        // A rate of 0 means the burst is all there ever is. relayingHasARateBound relies on this
        // to get exact counts, however long its run takes.
        RateBudget never(2, 0);
        QVERIFY(never.take(0) && never.take(0));
        QVERIFY(!never.take(1000000));
    }
};
KORVELIN_TEST(DevServiceBoundsUnitTest)

class DevServiceBoundsTest : public QObject {
    Q_OBJECT
    // One service for the tables, whose rows leave nothing behind that the next one minds, and
    // one per case for the others.
    std::unique_ptr<DevService> _shared;
    // Set by startService() and dropped in cleanup() after each case or table row. It stays null
    // in the cases that use the shared service.
    std::unique_ptr<DevService> _service;

    // Only warns when the start fails and still returns the object, so the caller has to check
    // isRunning(). QVERIFY cannot be used here, because it leaves the function with a bare return
    // and this one returns a value.
    static std::unique_ptr<DevService> started(QStringList extra = {})
    {
        auto service = std::make_unique<DevService>(DevService::Options{
            .users = {s("anna:anna1234"), s("ben:ben1234"), s("cleo:cleo1234")}, .extraArguments = extra});
        if (!service->start())
            qWarning().noquote() << service->errorText();
        return service;
    }
    void startService(QStringList extra = {})
    {
        _service = started(std::move(extra));
        QVERIFY(_service->isRunning());
    }

private slots:
    void initTestCase()
    {
        // If this check fails, Qt Test runs none of the cases, so the ones using the shared
        // service can rely on it having started.
        _shared = started();
        QVERIFY(_shared->isRunning());
    }
    void cleanupTestCase() { _shared.reset(); }
    // Qt Test calls this after every table row as well, so each row of pinGuessingIsBounded starts
    // with no wrong guesses counted and no lock. Resetting an empty pointer does nothing.
    void cleanup() { _service.reset(); }

    // Five wrong PINs in a row through any PIN-taking route lock all of them for the account,
    // the right PIN too; a right PIN before that ends the row; other accounts go on.
    void pinGuessingIsBounded_data()
    {
        // The row names only how the wrong PINs are entered. The checks after the lock go through
        // all the routes in every row, which shows that the count is shared between them.
        QTest::addColumn<QString>("route");
        QTest::newRow("verify-pin") << s("verify-pin");
        QTest::newRow("disable") << s("disable");
        QTest::newRow("a guarded change") << s("pause");
        QTest::newRow("setup again") << s("setup");
    }
    void pinGuessingIsBounded()
    {
        QFETCH(QString, route);
        startService();
        // These sockets have to stay alive to the end of the case, since the tokens held by the
        // callers end with their sessions.
        RawClient annaSocket, benSocket;
        Caller anna(*_service, signIn(annaSocket, *_service, "anna"));
        Caller ben(*_service, signIn(benSocket, *_service, "ben"));
        const QString right = s("2468");
        // The first setup needs no PIN hash because there is no PIN yet; the later setups in this
        // case send one.
        QCOMPARE(
            anna.post(s("/api/parental/setup"), {{s("pin"), right}, {s("allowedContacts"), QJsonArray{}}})
                .status,
            200);
        QCOMPARE(
            ben.post(s("/api/parental/setup"), {{s("pin"), s("1357")}, {s("allowedContacts"), QJsonArray{}}})
                .status,
            200);

        // One wrong guess through the row's route; its plain answer.
        const auto guess = [&](int n) {
            // The calls below use n from 0 to 3, 10 to 14 and 20 to 24, giving PINs between 1000
            // and 1024: all different and never the right 2468.
            const QString pin = QString::number(1000 + n);
            if (route == s("verify-pin")) {
                const Answer a = anna.post(s("/api/parental/verify-pin"), {{s("pin"), pin}});
                // This route reports a wrong PIN as 200 with "valid" false, the others as 403.
                // Both are mapped to 0, so the loops can compare against one value; a lock showing
                // too early would give 429 here and 429 - 403 = 26 on the others.
                return a.status == 200 && a.body.value(s("valid")) == QJsonValue(false) ? 0 : a.status;
            }
            if (route == s("disable"))
                return anna.post(s("/api/parental/disable"), {{s("pin"), pin}}).status - 403;
            if (route == s("pause"))
                return anna.put(s("/api/parental/pause"), {{s("paused"), true}}, hashOf(pin)).status - 403;
            // The body carries the new PIN 9999, while the guess at the current one travels as the
            // hash.
            return anna.post(s("/api/parental/setup"),
                             {{s("pin"), s("9999")}, {s("allowedContacts"), QJsonArray{}}}, hashOf(pin))
                       .status -
                   403;
        };
        // Turns the answer into a single text, "valid", "wrong" or status and error code, so a
        // failing comparison prints what the service really said.
        const auto verify = [&](Caller &who, const QString &pin) {
            const Answer a = who.post(s("/api/parental/verify-pin"), {{s("pin"), pin}});
            return a.status == 200
                       ? (a.body.value(s("valid")).toBool() ? s("valid") : s("wrong"))
                       : QString::number(a.status) + QLatin1Char(' ') + a.body.value(s("error")).toString();
        };

        // Four wrong, then the right one: the row starts again.
        for (int i = 0; i < 4; ++i)
            QCOMPARE(guess(i), 0);
        // Without a fresh start here, the next wrong guess would be the fifth in a row and the one
        // after it would already be refused, so the loop below would fail at its second turn.
        QCOMPARE(verify(anna, right), s("valid"));
        // Five wrong: each answered as wrong, then every check is refused, the right PIN too.
        for (int i = 0; i < 5; ++i)
            QCOMPARE(guess(10 + i), 0);
        // The fifth wrong guess is still answered as wrong; the lock shows only from the sixth
        // check on.
        QCOMPARE(verify(anna, right), s("429 TOO_MANY_ATTEMPTS"));
        const Answer refused = anna.post(s("/api/parental/verify-pin"), {{s("pin"), right}});
        // A range instead of one number leaves room for the time that has passed since the lock
        // began.
        QVERIFY(refused.body.value(s("retryAfter")).toInt() > 800);
        QVERIFY(refused.body.value(s("retryAfter")).toInt() <= 900);
        QCOMPARE(anna.post(s("/api/parental/disable"), {{s("pin"), right}}).status, 429);
        QCOMPARE(anna.put(s("/api/parental/pause"), {{s("paused"), true}}, hashOf(right)).status, 429);
        QCOMPARE(
            anna.post(s("/api/parental/age-profile"), {{s("profile"), s("under10")}}, hashOf(right)).status,
            429);
        // Had this gone through, the PIN would now be 0000; the later check that 2468 is valid
        // proves that it did not.
        QCOMPARE(anna.post(s("/api/parental/setup"),
                           {{s("pin"), s("0000")}, {s("allowedContacts"), QJsonArray{}}}, hashOf(right))
                     .status,
                 429);
        // Nothing was switched off or changed; reading the status is no PIN check.
        const Answer status = anna.get(s("/api/parental/status"));
        QCOMPARE(status.status, 200);
        QCOMPARE(status.body.value(s("enabled")), QJsonValue(true));
        // Both the refused request above and, in the "pause" row, the wrong guesses asked for a
        // pause, so false shows that none of them took effect.
        QCOMPARE(status.body.value(s("paused")), QJsonValue(false));
        QCOMPARE(verify(ben, s("1357")), s("valid"));

        // When the lock ends, the right PIN counts again (the control interface shortens it).
        QVERIFY(!_service->controlPost(s("/_control/http/pin-lock"), {{s("ms"), 1}}).isEmpty());
        // There is no wait before this check, so the shortened time has to apply to the lock
        // already running. The right PIN also clears the count, which lets the next five guesses
        // be answered as plainly wrong.
        QCOMPARE(verify(anna, right), s("valid"));
        for (int i = 0; i < 5; ++i)
            QCOMPARE(guess(20 + i), 0);
        // The new lock lasts 1 ms and may still be on at the first try. The macro sends the
        // request again until the answer fits.
        QTRY_COMPARE(verify(anna, right), s("valid"));
    }

    // Texts, lists and numbers beyond their bounds are refused with a clear answer and stored
    // nowhere; bodies beyond the request bound never reach a route.
    void sizesAndRangesAreRefused_data()
    {
        // Two kinds of refusal are told apart: 413 when the whole body is beyond the request
        // bound, 400 with a code of its own when the body is accepted but a value in it is not.
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");
        const auto obj = [](const QJsonObject &o) { return QJsonDocument(o).toJson(QJsonDocument::Compact); };
        // Makes n different words by padding the index on the left: words(501, 3) runs from "ww0"
        // to "500". Being distinct, they would still exceed the bound if duplicates were merged.
        // The length must fit the largest index, since padding does not shorten.
        const auto words = [](int n, int length) {
            QJsonArray list;
            for (int i = 0; i < n; ++i)
                list.append(QString::number(i).rightJustified(length, QLatin1Char('w')));
            return list;
        };
        const QString huge(5 * 1024 * 1024, QLatin1Char('x'));
        QTest::newRow("ticket of 10 MB")
            << QByteArray("POST") << s("/api/support/tickets")
            << obj({{s("subject"), s("s")}, {s("message"), QString(10 * 1024 * 1024, QLatin1Char('m'))}})
            << 413 << s("PAYLOAD_TOO_LARGE");
        QTest::newRow("ticket message too long")
            << QByteArray("POST") << s("/api/support/tickets")
            << obj({{s("subject"), s("s")}, {s("message"), QString(10001, QLatin1Char('m'))}}) << 400
            << s("TOO_LONG");
        QTest::newRow("ticket subject too long")
            << QByteArray("POST") << s("/api/support/tickets")
            << obj({{s("subject"), QString(201, QLatin1Char('s'))}, {s("message"), s("m")}}) << 400
            << s("TOO_LONG");
        QTest::newRow("mood emoji of 5 MB") << QByteArray("PUT") << s("/api/users/mood-emoji")
                                            << obj({{s("emoji"), huge}}) << 413 << s("PAYLOAD_TOO_LARGE");
        QTest::newRow("mood emoji a text")
            << QByteArray("PUT") << s("/api/users/mood-emoji")
            << obj({{s("emoji"), QString(33, QLatin1Char('e'))}}) << 400 << s("INVALID_EMOJI");
        QTest::newRow("age profile of 2 MB")
            << QByteArray("POST") << s("/api/parental/age-profile")
            << obj({{s("profile"), QString(2 * 1024 * 1024, QLatin1Char('p'))}}) << 413
            << s("PAYLOAD_TOO_LARGE");
        QTest::newRow("age profile too long")
            << QByteArray("POST") << s("/api/parental/age-profile")
            << obj({{s("profile"), QString(65, QLatin1Char('p'))}}) << 400 << s("INVALID_VALUE");
        QTest::newRow("contact mode too long")
            << QByteArray("PUT") << s("/api/parental/contact-mode")
            << obj({{s("mode"), QString(65, QLatin1Char('m'))}}) << 400 << s("INVALID_VALUE");
        // Six characters, two quotes and a comma make 9 bytes a word, so about 900 kB in all. That
        // stays under the request bound, and the refusal has to come from the route's own check on
        // the list.
        QTest::newRow("100,000 blocked words")
            << QByteArray("PUT") << s("/api/parental/blocked-words") << obj({{s("words"), words(100000, 6)}})
            << 400 << s("INVALID_VALUE");
        // Together with the accepted row "500 blocked words of 100", this row and the next pin
        // both edges: 500 words pass and 501 do not, 100 characters pass and 101 do not.
        QTest::newRow("501 blocked words") << QByteArray("PUT") << s("/api/parental/blocked-words")
                                           << obj({{s("words"), words(501, 3)}}) << 400 << s("INVALID_VALUE");
        QTest::newRow("a blocked word too long")
            << QByteArray("PUT") << s("/api/parental/blocked-words") << obj({{s("words"), words(1, 101)}})
            << 400 << s("INVALID_VALUE");
        QTest::newRow("501 emergency contacts")
            << QByteArray("PUT") << s("/api/parental/emergency-contacts")
            << obj({{s("contacts"), words(501, 3)}}) << 400 << s("INVALID_VALUE");
        // The limits are written as raw JSON, so the number reaches the service exactly as it
        // stands here.
        QTest::newRow("limit of the int's minimum plus one")
            << QByteArray("PUT") << s("/api/parental/message-limit") << QByteArray(R"({"limit":-2147483647})")
            << 400 << s("INVALID_VALUE");
        QTest::newRow("limit -1") << QByteArray("PUT") << s("/api/parental/message-limit")
                                  << QByteArray(R"({"limit":-1})") << 400 << s("INVALID_VALUE");
        QTest::newRow("limit beyond the bound")
            << QByteArray("PUT") << s("/api/parental/message-limit") << QByteArray(R"({"limit":1000001})")
            << 400 << s("INVALID_VALUE");
        // A valid JSON number and a finite double, but far outside an int. Converting it before
        // checking the range would be undefined behaviour in C++.
        QTest::newRow("limit 1e308") << QByteArray("PUT") << s("/api/parental/message-limit")
                                     << QByteArray(R"({"limit":1e308})") << 400 << s("INVALID_VALUE");
        QTest::newRow("limit -1e308") << QByteArray("PUT") << s("/api/parental/message-limit")
                                      << QByteArray(R"({"limit":-1e308})") << 400 << s("INVALID_VALUE");
        QTest::newRow("setup with too many contacts")
            << QByteArray("POST") << s("/api/parental/setup")
            << obj({{s("pin"), s("2468")}, {s("allowedContacts"), words(501, 3)}}) << 400
            << s("INVALID_VALUE");
        QTest::newRow("setup with a PIN of 65")
            << QByteArray("POST") << s("/api/parental/setup")
            << obj({{s("pin"), QString(65, QLatin1Char('1'))}, {s("allowedContacts"), QJsonArray{}}}) << 400
            << s("INVALID_PIN");
        // What the bounds let through.
        QTest::newRow("limit at the bound") << QByteArray("PUT") << s("/api/parental/message-limit")
                                            << QByteArray(R"({"limit":1000000})") << 200 << QString();
        QTest::newRow("limit 0") << QByteArray("PUT") << s("/api/parental/message-limit")
                                 << QByteArray(R"({"limit":0})") << 200 << QString();
        QTest::newRow("500 blocked words of 100") << QByteArray("PUT") << s("/api/parental/blocked-words")
                                                  << obj({{s("words"), words(500, 100)}}) << 200 << QString();
        // One visible sign made of four emoji and three joiners: 11 UTF-16 units or 25 bytes in
        // UTF-8. A bound that counted on one or two units per emoji would refuse it, while the row
        // of 33 letters has to fail.
        QTest::newRow("a family emoji")
            << QByteArray("PUT") << s("/api/users/mood-emoji")
            << obj({{s("emoji"), s("👨‍👩‍👧‍👦")}}) << 200 << QString();
    }
    void sizesAndRangesAreRefused()
    {
        QFETCH(QByteArray, verb);
        QFETCH(QString, path);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(QString, error);
        RawClient socket;
        // The service is shared between rows, so the status decides whether a setup is due: the
        // first row turns the controls on and later rows find them on with the same PIN.
        Caller anna(*_shared, signIn(socket, *_shared, "anna"));
        // Parental controls on (PIN 2468), as the guarded changes want.
        if (anna.get(s("/api/parental/status")).body.value(s("enabled")) != QJsonValue(true))
            QCOMPARE(anna.post(s("/api/parental/setup"),
                               {{s("pin"), s("2468")}, {s("allowedContacts"), QJsonArray{}}})
                         .status,
                     200);
        // Earlier rows that were accepted may have changed these values, so the state is compared
        // with what it was just before the request and not with fixed values.
        const Answer statusBefore = anna.get(s("/api/parental/status"));
        const Answer moodBefore = anna.get(s("/api/users/mood-code"));
        const Answer ticketsBefore = anna.get(s("/api/support/tickets"));

        // The right PIN hash goes along in every row, so that a refusal comes from the size or the
        // value and not from a missing PIN.
        const Answer a = anna.call(verb, path, body, "application/json", hashOf(s("2468")));
        QCOMPARE(a.status, status);
        // An accepted answer has no error text; the missing key then reads as an empty string,
        // which equals the row's empty QString.
        QCOMPARE(a.body.value(s("error")).toString(), error);
        if (status == 200)
            return;
        // Refused: nothing of it was kept.
        QCOMPARE(anna.get(s("/api/parental/status")).body, statusBefore.body);
        QCOMPARE(anna.get(s("/api/users/mood-code")).body, moodBefore.body);
        QCOMPARE(anna.get(s("/api/support/tickets")).body, ticketsBefore.body);
    }

    // A head that announces a body beyond the bound is answered 413 before the body is sent,
    // also late on a connection that carried other requests; the service goes on serving.
    void oversizedBodiesAreRefusedBeforeTheyAreRead()
    {
        // A service of its own, because the number of stored uploads is counted at the end.
        startService();
        RawClient socket;
        const QString token = signIn(socket, *_service, "anna");
        Caller anna(*_service, token);

        RawHttps raw;
        QVERIFY(raw.open(*_service));
        // First an upload of 300 kB, written in pieces, and a small request after it.
        QByteArray bytes(300 * 1024, Qt::Uninitialized);
        // 31 is odd, so the pattern runs through all 256 byte values before it repeats. Zero
        // bytes, line ends and dashes inside the file must not disturb the form's parsing.
        for (qsizetype i = 0; i < bytes.size(); ++i)
            bytes[i] = char(i * 31);
        const QByteArray form =
            "--b0und\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.bin\"\r\n\r\n" + bytes +
            "\r\n--b0und--\r\n";
        // The announced length covers the whole form with its boundary lines, a little more than
        // the 307200 bytes of the file.
        raw.socket.write(head("POST", "/upload", token, form.size(), "multipart/form-data; boundary=b0und"));
        for (qsizetype at = 0; at < form.size(); at += 16 * 1024) {
            raw.socket.write(form.mid(at, 16 * 1024));
            // No event loop runs inside this loop, so the wait is what pushes each piece out and
            // makes the body arrive bit by bit.
            QVERIFY(raw.socket.waitForBytesWritten(30000));
        }
        // 300 * 1024 = 307200: the size reported is that of the file alone, without the form
        // around it.
        QVERIFY(raw.readUntil("\"fileSize\":307200").startsWith("HTTP/1.1 201"));
        // This works only if the service found the exact end of the upload's body; one byte off
        // and the new head would be misread.
        raw.socket.write(head("GET", "/api/users/mood-code", token, 0));
        QVERIFY(raw.readUntil("moodCode").startsWith("HTTP/1.1 200"));
        // Then 300 MB announced: refused at once, with 64 kB of it sent.
        raw.socket.write(
            head("POST", "/upload", token, 300LL * 1024 * 1024, "multipart/form-data; boundary=b0und"));
        // Far less than the announced length, so an answer now can rest only on the head and not
        // on a body read to its end.
        raw.socket.write(QByteArray(64 * 1024, 'x'));
        const QByteArray answer = raw.readUntil("PAYLOAD_TOO_LARGE");
        QVERIFY2(answer.startsWith("HTTP/1.1 413"), answer.left(200).constData());
        // The rest of the announced body never comes, so no further request could be told apart on
        // this connection.
        QVERIFY(answer.contains("Connection: close"));

        // A JSON route takes far less than an upload.
        RawHttps json;
        QVERIFY(json.open(*_service));
        // No body byte follows at all. The announced 2 MB is enough for the refusal, although it
        // is tiny beside the 300 MB above.
        json.socket.write(head("PUT", "/api/users/mood-emoji", token, 2 * 1024 * 1024));
        QVERIFY(json.readUntil("PAYLOAD_TOO_LARGE").startsWith("HTTP/1.1 413"));

        // The accepted upload lies on disk, byte for byte, and is served from there.
        const QJsonArray files =
            _service->controlGet(s("/_control/http/uploads")).value(s("files")).toArray();
        // Exactly one entry: the refused upload has left nothing behind, not even its first 64 kB.
        QCOMPARE(files.size(), 1);
        const QJsonObject file = files.first().toObject();
        QCOMPARE(file.value(s("size")).toInteger(), qint64(bytes.size()));
        QFile stored(file.value(s("path")).toString());
        QVERIFY(stored.open(QIODevice::ReadOnly));
        QCOMPARE(stored.readAll(), bytes);
        QNetworkAccessManager network;
        QNetworkRequest request{QUrl(s("https://") + _service->host() + file.value(s("url")).toString())};
        request.setSslConfiguration(trusting());
        // Declared after the manager and so destroyed before it. The manager is the reply's parent
        // and would otherwise delete it a second time.
        std::unique_ptr<QNetworkReply> reply(network.get(request));
        // The reply finishes only once the event loop runs, so a spy created after get() still
        // sees the signal.
        QSignalSpy finished(reply.get(), &QNetworkReply::finished);
        QVERIFY(finished.wait(30000));
        QCOMPARE(reply->readAll(), bytes);
        QCOMPARE(anna.get(s("/api/users/mood-code")).status, 200);
    }

    // A pairing code lives for its lifetime only, and a user holds the newest few.
    void pairingCodesExpireAndAreBounded()
    {
        startService();
        RawClient annaSocket, benSocket;
        Caller anna(*_service, signIn(annaSocket, *_service, "anna"));
        Caller ben(*_service, signIn(benSocket, *_service, "ben"));
        // Kept in order of issue. Of the five, indexes 0 and 1 must be gone and index 4 must pair,
        // which fits a user holding the newest three; indexes 2 and 3 are not tried.
        QStringList codes;
        for (int i = 0; i < 5; ++i)
            codes << anna.post(s("/api/real-contact/pairing-code"), {}).body.value(s("code")).toString();
        // The two oldest are gone; the newest pairs.
        for (int i = 0; i < 2; ++i)
            QCOMPARE(ben.post(s("/api/real-contact/pair"), {{s("code"), codes[i]}}).status, 404);
        QCOMPARE(ben.post(s("/api/real-contact/pair"), {{s("code"), codes[4]}}).body.value(s("success")),
                 QJsonValue(true));

        // Set before the next code is made. 3000 ms is long enough for the first probe to find the
        // code alive and short enough for the retry below, which waits up to five seconds by
        // default.
        QVERIFY(!_service->controlPost(s("/_control/http/pairing-lifetime"), {{s("ms"), 3000}}).isEmpty());
        const QString code =
            anna.post(s("/api/real-contact/pairing-code"), {}).body.value(s("code")).toString();
        // Using one's own code leaves it in place: a probe of its life.
        const auto own = [&] { return anna.post(s("/api/real-contact/pair"), {{s("code"), code}}).status; };
        QCOMPARE(own(), 200);
        QTRY_COMPARE(own(), 404);
        const Answer late = ben.post(s("/api/real-contact/pair"), {{s("code"), code}});
        QCOMPARE(late.status, 404);
        QCOMPARE(late.body.value(s("error")).toString(), s("Code ungültig oder abgelaufen"));
    }

    // One connection relays up to its budget; beyond it each frame gets "error" and reaches nobody.
    void relayingHasARateBound()
    {
        // With a rate of 0 nothing flows back during the test, so the counts below are exact on a
        // slow machine too.
        startService({s("--relay-burst"), s("20"), s("--relay-rate"), s("0")});
        RawClient anna, ben;
        QVERIFY(anna.signIn(*_service, s("anna"), s("anna1234")));
        QVERIFY(ben.signIn(*_service, s("ben"), s("ben1234")));
        for (int i = 0; i < 30; ++i)
            anna.send(s("typing"), {{s("to"), s("ben")}, {s("typing"), i % 2 == 0}});
        anna.send(korvelin::devservice::testing::frame(
            s("encrypted_message"), {{s("destinationUser"), s("ben")}, {s("message"), s("ZW52")}}, s("m-1")));
        // Acts as a barrier: a connection's frames are handled in order, so this answer means that
        // all 31 frames before it have been dealt with. It also shows that a request which relays
        // nothing is still answered when the budget is spent.
        QVERIFY(!anna.ask(s("conversation_reads"), {}).isEmpty());
        // The same for the receiving side: what was relayed to ben was queued ahead of this
        // answer, so the counts below are final.
        QVERIFY(!ben.ask(s("conversation_reads"), {}).isEmpty());
        QCOMPARE(ben.countOf(s("typing")), 20);
        QCOMPARE(ben.countOf(s("encrypted_message")), 0);
        // The sender must not get an acknowledgement for a message that was dropped, or its client
        // would take it as delivered.
        QCOMPARE(anna.countOf(s("message_ack")), 0);
        // 30 typing frames against a burst of 20 leave 10 refused, each with an error of its own;
        // the encrypted message is the 31st frame and adds one more.
        QCOMPARE(int(anna.errors().count(s("Too many frames: typing"))), 10);
        QCOMPARE(int(anna.errors().count(s("Too many frames: encrypted_message"))), 1);
        // Another connection has a budget of its own.
        RawClient cleo;
        QVERIFY(cleo.signIn(*_service, s("cleo"), s("cleo1234")));
        cleo.send(s("knock"), {{s("to"), s("ben")}});
        QVERIFY(!cleo.ask(s("conversation_reads"), {}).isEmpty());
        QVERIFY(!ben.ask(s("conversation_reads"), {}).isEmpty());
        // anna's budget is still empty at this point, so the knock can arrive only if cleo's
        // connection is counted separately.
        QCOMPARE(ben.countOf(s("knock")), 1);
    }

    // The default budget lets a burst of ordinary size through untouched.
    void anOrdinaryBurstPasses()
    {
        // Started without relay options, so the service's defaults are what is tested here.
        startService();
        RawClient anna, ben;
        QVERIFY(anna.signIn(*_service, s("anna"), s("anna1234")));
        QVERIFY(ben.signIn(*_service, s("ben"), s("ben1234")));
        for (int i = 0; i < 500; ++i)
            anna.send(s("typing"), {{s("to"), s("ben")}, {s("typing"), true}});
        QVERIFY(!anna.ask(s("conversation_reads"), {}).isEmpty());
        QVERIFY(!ben.ask(s("conversation_reads"), {}).isEmpty());
        // All 500 have to arrive, so the default burst and what flows back during the sending must
        // together cover them.
        QCOMPARE(ben.countOf(s("typing")), 500);
        QVERIFY(anna.errors().isEmpty());
    }

    // A history limit beyond every integer is a large limit, not a conversion out of range
    // (which the sanitizer build ends the service on); what is no whole number is refused.
    void historyLimitsBeyondTheIntegers_data()
    {
        QTest::addColumn<QByteArray>("limit");
        QTest::addColumn<QString>("error"); // empty: answered
        QTest::newRow("1e308") << QByteArray("1e308") << QString();
        QTest::newRow("the largest double") << QByteArray("1.7976931348623157e308") << QString();
        // This is 2 to the power of 64, one more than the largest unsigned 64-bit integer.
        QTest::newRow("just beyond 64 bits") << QByteArray("18446744073709551616") << QString();
        QTest::newRow("-1e308") << QByteArray("-1e308")
                                << s("Invalid history: limit must be a positive integer");
        // Above zero, but cut to an integer it would become 0, so a check for a positive number
        // alone would let it through.
        QTest::newRow("a tiny fraction")
            << QByteArray("1e-300") << s("Invalid history: limit must be a positive integer");
        QTest::newRow("1.5") << QByteArray("1.5") << s("Invalid history: limit must be a positive integer");
    }
    void historyLimitsBeyondTheIntegers()
    {
        QFETCH(QByteArray, limit);
        QFETCH(QString, error);
        RawClient anna;
        QVERIFY(anna.signIn(*_shared, s("anna"), s("anna1234")));
        // Written by hand: the number goes out exactly as the row has it.
        anna.socket.sendTextMessage(s(R"({"type":"history","payload":{"contactJid":"ben","limit":)") +
                                    QString::fromLatin1(limit) + s("}}"));
        // Once this answer is in, the history request sent before it has been handled, so a
        // missing "history" frame means a refusal and not a delay.
        QVERIFY(!anna.ask(s("conversation_reads"), {}).isEmpty());
        if (error.isEmpty()) {
            QVERIFY(anna.hasType(s("history")));
            QVERIFY(anna.errors().isEmpty());
        } else {
            QVERIFY(!anna.hasType(s("history")));
            // Exactly one error and no other: the refusal neither repeats nor brings a second
            // complaint with it.
            QCOMPARE(anna.errors(), QStringList{error});
        }
        // The service is shared between the rows, so a crash is to show in the row that caused it
        // and not in the next one.
        QVERIFY(_shared->isRunning());
    }
};
KORVELIN_TEST(DevServiceBoundsTest)

#include "http_bounds_test.moc"
