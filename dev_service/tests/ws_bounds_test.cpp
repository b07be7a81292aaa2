// What a hostile client can make the dev service do over the WebSocket, and the bounds that
// hold: relaying with many connections of one user or with large frames, leaving a connection
// unread while others send to it, long device ids and frame types, guessing passwords and
// draining key bundles.

#include "dev_service_fixture.h"
#include "korvelin_test.h"
#include "raw_client.h"
#include "ws_hub.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSslSocket>
#include <QTest>

#include <memory>
#include <vector>

using korvelin::devservice::WebSocketHub;
using korvelin::devservice::testing::payloadOf;
using korvelin::devservice::testing::RawClient;
using korvelin::testing::DevService;

namespace {

QString s(const char *text)
{
    return QString::fromUtf8(text);
}

// A WebSocket client that signs in and then reads nothing more: what the service sends it
// piles up on the service's side once the line's buffers are full.
class StalledClient {
public:
    bool signIn(const DevService &service, const QString &user, const QString &password)
    {
        socket.setSslConfiguration(DevService::trustingSsl());
        socket.connectToHostEncrypted(s("127.0.0.1"), service.port(), s("localhost"));
        if (!socket.waitForEncrypted(30000))
            return false;
        socket.write("GET /ws HTTP/1.1\r\nHost: localhost\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                     "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
        if (!readUntil("\r\n\r\n").startsWith("HTTP/1.1 101"))
            return false;
        sendText(QJsonDocument(QJsonObject{{s("type"), s("auth")},
                                           {s("payload"),
                                            QJsonObject{{s("username"), user}, {s("password"), password}}}})
                     .toJson(QJsonDocument::Compact));
        if (!readUntil("auth_ok").contains("auth_ok"))
            return false;
        // From now on it takes in no more than this.
        socket.setReadBufferSize(4096);
        return true;
    }

private:
    QByteArray readUntil(const QByteArray &what)
    {
        (void)QTest::qWaitFor(
            [&] {
                _got += socket.readAll();
                return _got.contains(what);
            },
            10000);
        return std::exchange(_got, {});
    }
    // A masked text frame, as a client sends it (the mask of zeros leaves the bytes as they are).
    void sendText(const QByteArray &text)
    {
        QByteArray frame("\x81", 1);
        if (text.size() < 126) {
            frame.append(char(0x80 | text.size()));
        } else {
            frame.append(char(0x80 | 126));
            frame.append(char(text.size() >> 8));
            frame.append(char(text.size() & 0xff));
        }
        frame.append(QByteArray(4, '\0'));
        frame.append(text);
        socket.write(frame);
        (void)socket.waitForBytesWritten(10000);
    }

public:
    QSslSocket socket;

private:
    QByteArray _got;
};

QJsonObject bigKnock(const QString &to, qsizetype padBytes)
{
    return {{s("to"), to}, {s("pad"), QString(padBytes, QLatin1Char('p'))}};
}

} // namespace

class DevServiceWebSocketBoundsTest : public QObject {
    Q_OBJECT
    std::unique_ptr<DevService> _service;

    void startService(QStringList extra = {})
    {
        _service = std::make_unique<DevService>(DevService::Options{
            .users = {s("anna:anna1234"), s("ben:ben1234"), s("cleo:cleo1234")}, .extraArguments = extra});
        QVERIFY2(_service->start(), qPrintable(_service->errorText()));
    }

private slots:
    void cleanup() { _service.reset(); }

    // 40 connections of one user relay what one would: the budget is the user's.
    void theRelayBudgetIsPerUser()
    {
        startService({s("--relay-burst"), s("20"), s("--relay-rate"), s("0")});
        RawClient ben;
        QVERIFY(ben.signIn(*_service, s("ben"), s("ben1234")));
        std::vector<std::unique_ptr<RawClient>> anna;
        for (int i = 0; i < 40; ++i) {
            anna.push_back(std::make_unique<RawClient>());
            QVERIFY(anna.back()->signIn(*_service, s("anna"), s("anna1234")));
        }
        for (int round = 0; round < 5; ++round)
            for (auto &c : anna)
                c->send(s("typing"), {{s("to"), s("ben")}});
        for (auto &c : anna)
            QVERIFY(!c->ask(s("conversation_reads"), {}).isEmpty());
        QVERIFY(!ben.ask(s("conversation_reads"), {}).isEmpty());
        QCOMPARE(ben.countOf(s("typing")), 20);
        int refused = 0;
        for (auto &c : anna)
            refused += int(c->errors().count(s("Too many frames: typing")));
        QCOMPARE(refused, 180);
        // Another user's budget is untouched.
        RawClient cleo;
        QVERIFY(cleo.signIn(*_service, s("cleo"), s("cleo1234")));
        cleo.send(s("knock"), {{s("to"), s("ben")}});
        QVERIFY(!cleo.ask(s("conversation_reads"), {}).isEmpty());
        QTRY_COMPARE(ben.countOf(s("knock")), 1);
        QVERIFY(cleo.errors().isEmpty());
    }

    // Large frames draw on a budget of bytes: past it, the sender's connections are not read
    // until the bytes are back, so its frames go through at the byte rate, none lost, while
    // another user's frames are read and relayed meanwhile.
    void theRelayBudgetCountsBytes()
    {
        startService({s("--relay-burst-bytes"), s("4194304"), s("--relay-rate-bytes"), s("1048576")});
        RawClient anna, ben, cleo;
        QVERIFY(anna.signIn(*_service, s("anna"), s("anna1234")));
        QVERIFY(ben.signIn(*_service, s("ben"), s("ben1234")));
        QVERIFY(cleo.signIn(*_service, s("cleo"), s("cleo1234")));
        const auto knocksFrom = [&](const QString &user) {
            int n = 0;
            for (const QJsonObject &k : ben.framesOfType(s("knock")))
                n += payloadOf(k).value(s("from")).toString().startsWith(user + QLatin1Char('@')) ? 1 : 0;
            return n;
        };
        QElapsedTimer clock;
        clock.start();
        for (int i = 0; i < 10; ++i)
            anna.send(s("knock"), bigKnock(s("ben"), 1024 * 1024));
        QTRY_VERIFY(_service->output().contains(s("user anna relays more bytes than its budget")));
        cleo.send(s("knock"), {{s("to"), s("ben")}});
        QVERIFY(!cleo.ask(s("conversation_reads"), {}).isEmpty());
        QTRY_COMPARE(knocksFrom(s("cleo")), 1);
        QVERIFY2(knocksFrom(s("anna")) < 10, "cleo's knock waited for all of anna's frames");
        // All of anna's arrive, at the byte rate: the 6 MiB past the burst take 5 s and more.
        QTRY_COMPARE_WITH_TIMEOUT(knocksFrom(s("anna")), 10, 60000);
        QVERIFY2(clock.elapsed() >= 4500, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(anna.errors().isEmpty());
        QVERIFY(cleo.errors().isEmpty());
    }

    // Frames are handed on one per turn, and those that arrived just before the connection
    // closed are handed on still: the last word of a client that signs out counts.
    void framesBeforeTheCloseAreHandled()
    {
        startService();
        RawClient anna, ben;
        QVERIFY(anna.signIn(*_service, s("anna"), s("anna1234")));
        QVERIFY(ben.signIn(*_service, s("ben"), s("ben1234")));
        for (int i = 0; i < 3; ++i)
            anna.send(s("knock"), {{s("to"), s("ben")}, {s("n"), i}});
        anna.socket.close();
        QTRY_COMPARE(ben.countOf(s("knock")), 3);
        for (int i = 0; i < 3; ++i)
            QCOMPARE(payloadOf(ben.framesOfType(s("knock")).at(i)).value(s("n")).toInt(), i);
    }

    // A connection that reads nothing while frames are relayed to it is closed once what waits
    // for it is over the bound; the same user's other connection, and everyone else, go on.
    void aRecipientThatStopsReadingIsClosed()
    {
        startService({s("--max-pending-output"), s("16777216")});
        StalledClient stalled;
        QVERIFY(stalled.signIn(*_service, s("ben"), s("ben1234")));
        RawClient anna, ben;
        QVERIFY(anna.signIn(*_service, s("anna"), s("anna1234")));
        QVERIFY(ben.signIn(*_service, s("ben"), s("ben1234")));
        QCOMPARE(_service->sessions(s("ben")).size(), 2);
        for (int i = 0; i < 60; ++i) {
            anna.send(s("knock"), bigKnock(s("ben"), 1024 * 1024));
            // Sent as they go, so that the reading connection keeps up.
            anna.socket.flush();
            QTest::qWait(5);
        }
        QTRY_VERIFY_WITH_TIMEOUT(_service->output().contains(s("the client does not keep up, closed")),
                                 30000);
        QTRY_COMPARE(_service->sessions(s("ben")).size(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(ben.countOf(s("knock")), 60, 30000);
        QVERIFY(!anna.ask(s("conversation_reads"), {}).isEmpty());
        QVERIFY(anna.errors().isEmpty());
        QVERIFY(_service->isRunning());
    }

    // A device id is bounded (a longer one is refused), a long device name cut; an account keeps
    // the newest ids only, and one it forgot is announced again.
    void deviceIdsAreBounded()
    {
        startService();
        RawClient tooLong;
        QVERIFY(tooLong.open(*_service));
        tooLong.auth(s("anna"), s("anna1234"), QString(WebSocketHub::maxDeviceIdChars + 1, QLatin1Char('d')));
        QTRY_VERIFY(tooLong.hasType(s("auth_error")));
        QCOMPARE(payloadOf(tooLong.frameOfType(s("auth_error"))).value(s("message")).toString(),
                 s("Invalid device id"));
        QVERIFY(!tooLong.hasType(s("auth_ok")));

        RawClient listener, other;
        QVERIFY(listener.signIn(*_service, s("anna"), s("anna1234"), s("listener")));
        QVERIFY(other.signIn(*_service, s("anna"), s("anna1234"),
                             QString(WebSocketHub::maxDeviceIdChars, QLatin1Char('d')),
                             QString(10 * 1024 * 1024, QLatin1Char('n'))));
        QTRY_COMPARE(listener.countOf(s("peer_device_added")), 1);
        const QString told =
            payloadOf(listener.frameOfType(s("peer_device_added"))).value(s("deviceName")).toString();
        QCOMPARE(told.size(), WebSocketHub::maxDeviceNameChars + 1);
        for (const QJsonValue &session : _service->sessions(s("anna")))
            QVERIFY(session.toObject().value(s("deviceName")).toString().size() <=
                    WebSocketHub::maxDeviceNameChars + 1);

        // Signing in again on the same connection under 101 new ids: the oldest is forgotten.
        for (int i = 0; i < 101; ++i)
            other.auth(s("anna"), s("anna1234"), s("id-") + QString::number(i));
        QTRY_COMPARE(other.countOf(s("auth_ok")), 102);
        QTRY_COMPARE(listener.countOf(s("peer_device_added")), 102);
        other.auth(s("anna"), s("anna1234"), s("id-100"));
        other.auth(s("anna"), s("anna1234"), s("id-0"));
        QTRY_COMPARE(other.countOf(s("auth_ok")), 104);
        QTRY_COMPARE(listener.countOf(s("peer_device_added")), 103);
    }

    // An unknown frame type is quoted cut, in the error and in the log.
    void unknownTypesAreQuotedCut()
    {
        startService();
        RawClient anna;
        QVERIFY(anna.signIn(*_service, s("anna"), s("anna1234")));
        const QString type(1024 * 1024, QLatin1Char('t'));
        for (int i = 0; i < 5; ++i)
            anna.send(type, {{s("to"), s("ben")}});
        QTRY_COMPARE(anna.errors().size(), 5);
        const QString expected =
            s("Not relayed: ") + QString(WebSocketHub::maxQuotedChars, QLatin1Char('t')) + QChar(0x2026);
        for (const QString &e : anna.errors())
            QCOMPARE(e, expected);
        QTRY_VERIFY(_service->output().count(s("not relaying ")) == 5);
        QVERIFY(!_service->output().contains(QString(WebSocketHub::maxQuotedChars + 1, QLatin1Char('t'))));
    }

    // Five wrong passwords within a minute lock the account's sign-ins, whichever
    // connection asks and with the right password too; each lock twice the last (up to the
    // longest); a right sign-in after a lock starts over. Other accounts are untouched.
    void wrongPasswordsLockTheAccount()
    {
        startService({s("--auth-lock-ms"), s("1000"), s("--auth-lock-max-ms"), s("2000")});
        // One sign-in on a connection of its own; its answer's message and "retryAfter".
        const auto signIn = [this](const char *user, const char *password) {
            RawClient c;
            if (!c.open(*_service))
                return std::pair<QString, int>{s("no connection"), 0};
            c.auth(s(user), s(password));
            if (!QTest::qWaitFor([&] { return c.hasType(s("auth_ok")) || c.hasType(s("auth_error")); },
                                 10000))
                return std::pair<QString, int>{s("no answer"), 0};
            if (c.hasType(s("auth_ok")))
                return std::pair<QString, int>{s("ok"), 0};
            const QJsonObject p = payloadOf(c.frameOfType(s("auth_error")));
            return std::pair<QString, int>{p.value(s("message")).toString(),
                                           p.value(s("retryAfter")).toInt()};
        };
        const QString wrong = s("Invalid username or password");
        const QString locked = s("Too many wrong passwords: try again later");
        // Four wrong, then the right one: the row starts again.
        for (int i = 0; i < 4; ++i)
            QCOMPARE(signIn("anna", "guess").first, wrong);
        QCOMPARE(signIn("anna", "anna1234").first, s("ok"));
        // Five wrong lock the account, the right password included; others sign in.
        const auto fiveWrong = [&] {
            for (int i = 0; i < 5; ++i)
                QCOMPARE(signIn("anna", "guess").first, wrong);
        };
        fiveWrong();
        const auto refused = signIn("anna", "anna1234");
        QCOMPARE(refused.first, locked);
        QCOMPARE(refused.second, 1);
        QCOMPARE(signIn("ben", "ben1234").first, s("ok"));
        // Names that are no account never lock anything.
        for (int i = 0; i < 6; ++i)
            QCOMPARE(signIn("nobody", "guess").first, wrong);
        QVERIFY(QTest::qWaitFor([&] { return signIn("anna", "anna1234").first == s("ok"); }, 10000));

        // Without a right one between them, the next lock is twice as long, then no longer.
        QElapsedTimer clock;
        for (const int expected : {1000, 2000, 2000}) {
            // (A lock still running would answer these as locked.)
            fiveWrong();
            clock.start();
            QCOMPARE(signIn("anna", "anna1234").first, locked);
            if (expected > 1000) {
                // Still refused past the first lock's length (when the machine answers in time).
                QTest::qWait(std::max<int>(0, 1200 - int(clock.elapsed())));
                const auto later = signIn("anna", "anna1234");
                if (clock.elapsed() < 1900)
                    QCOMPARE(later.first, locked);
            }
            // The lock's end is waited for without a sign-in (a right one would start over).
            QTest::qWait(std::max<int>(0, expected + 200 - int(clock.elapsed())));
        }
        QCOMPARE(signIn("anna", "anna1234").first, s("ok"));
    }

    // A requester gets one one-time pre-key per target per interval; later bundles come
    // without one, and another requester gets its own.
    void bundlesAreNotDrained()
    {
        startService({s("--prekey-interval-ms"), s("2000")});
        RawClient anna, ben, cleo;
        QVERIFY(anna.signIn(*_service, s("anna"), s("anna1234")));
        QVERIFY(ben.signIn(*_service, s("ben"), s("ben1234")));
        QVERIFY(cleo.signIn(*_service, s("cleo"), s("cleo1234")));
        QJsonArray keys;
        for (int i = 0; i < 100; ++i)
            keys.append(QJsonObject{{s("keyId"), i + 1},
                                    {s("publicKey"), QString(s("otk-") + QString::number(i + 1))}});
        ben.send(s("keys_upload"),
                 {{s("identityKey"), s("ik")},
                  {s("identitySigningKey"), s("isk")},
                  {s("signedPreKey"), QJsonObject{{s("keyId"), 1}, {s("publicKey"), s("spk")}}},
                  {s("oneTimePreKeys"), keys}});
        QVERIFY(!ben.ask(s("conversation_reads"), {}).isEmpty());
        for (int i = 0; i < 100; ++i)
            anna.send(s("keys_bundle"), {{s("username"), s("ben")}});
        QTRY_COMPARE(anna.countOf(s("keys_bundle_response")), 100);
        int withKey = 0;
        for (const QJsonObject &f : anna.framesOfType(s("keys_bundle_response"))) {
            QCOMPARE(payloadOf(f).value(s("identityKey")).toString(), s("ik"));
            withKey += payloadOf(f).contains(s("oneTimePreKey")) ? 1 : 0;
        }
        QCOMPARE(withKey, 1);
        QCOMPARE(payloadOf(anna.frameOfType(s("keys_bundle_response")))
                     .value(s("oneTimePreKey"))
                     .toObject()
                     .value(s("keyId")),
                 QJsonValue(1));
        const QJsonObject forCleo =
            cleo.ask(s("keys_bundle"), {{s("username"), s("ben")}}, s("keys_bundle_response"));
        QCOMPARE(payloadOf(forCleo).value(s("oneTimePreKey")).toObject().value(s("keyId")), QJsonValue(2));
        // After the interval, anna gets the next one (asked until then: each ask is one request).
        QVERIFY(QTest::qWaitFor(
            [&] {
                return payloadOf(
                           anna.ask(s("keys_bundle"), {{s("username"), s("ben")}}, s("keys_bundle_response")))
                    .contains(s("oneTimePreKey"));
            },
            10000));
    }
};
KORVELIN_TEST(DevServiceWebSocketBoundsTest)

#include "ws_bounds_test.moc"
