// The dev service on its own: its wire behaviour against a bare WebSocket, and its small parts.

#include "accounts.h"
#include "dev_server.h"
#include "dev_service_fixture.h"
#include "korvelin_test.h"
#include "raw_client.h"
#include "service_options.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QTest>
#include <QWebSocket>

using korvelin::devservice::AccountStore;
using korvelin::devservice::DevServer;
using korvelin::devservice::parseOptions;
using korvelin::devservice::ServiceOptions;
using korvelin::devservice::testing::payloadOf;
using korvelin::devservice::testing::RawClient;
using korvelin::testing::DevService;

// Tests the dev service at two levels: one class calls the account store and the option parser
// directly, the other talks to a running service over WebSockets. In the wire tests a RawClient
// sends frames and collects what comes back, while a DevService starts the service and passes it
// control requests. Replies arrive asynchronously, so the tests poll for what must come. To show
// that something did not come, several of them first wait for a later answer on the same
// connection. The service made in init() lasts for one test run, so sessions, recorded frames and
// settings do not carry over.
class DevServiceUnitTest : public QObject {
    Q_OBJECT
private slots:
    void addresses_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("user"); // empty: none
        QTest::newRow("plain") << "Anna" << "anna";
        // The name and the domain both match without regard to case, and the result is the
        // lower-case name.
        QTest::newRow("with domain") << "ANNA@Korvelin.Local" << "anna";
        // What follows the slash is not part of the domain, so this still counts as an address of
        // the store's own domain.
        QTest::newRow("resource") << "anna@korvelin.local/desk" << "anna";
        QTest::newRow("other domain") << "anna@elsewhere.example" << "";
        QTest::newRow("empty") << "" << "";
        QTest::newRow("only domain") << "@korvelin.local" << "";
    }
    void addresses()
    {
        QFETCH(QString, address);
        QFETCH(QString, user);
        // No account is added, so the result depends on the form of the address and its domain,
        // not on whether such a user exists.
        AccountStore accounts(QStringLiteral("korvelin.local"));
        const auto got = accounts.userOfAddress(address);
        // A missing result becomes an empty string here, which is what the rows without a user
        // expect.
        QCOMPARE(got.value_or(QString()), user);
    }
    void passwords()
    {
        AccountStore accounts(QStringLiteral("korvelin.local"));
        // The name goes in as "Anna" and is looked up below as "anna" and "ANNA", so accounts must
        // not depend on case.
        QVERIFY(accounts.addAccount(QStringLiteral("Anna"), QStringLiteral("pw:with:colons")));
        QVERIFY(accounts.checkPassword(QStringLiteral("anna"), QStringLiteral("pw:with:colons")));
        QVERIFY(accounts.checkPassword(QStringLiteral("ANNA"), QStringLiteral("pw:with:colons")));
        // "pw" is the part of the password before its first colon. Refusing it shows that the
        // password is compared whole.
        QVERIFY(!accounts.checkPassword(QStringLiteral("anna"), QStringLiteral("pw")));
        QVERIFY(!accounts.checkPassword(QStringLiteral("ben"), QStringLiteral("pw:with:colons")));
        QVERIFY(!accounts.addAccount(QString(), QStringLiteral("x")));
    }
    void options()
    {
        QString error;
        QString help;
        // "svc" takes the place of the program name. "Demo:a:b" splits at the first colon only,
        // giving the lower-cased user "demo" and the password "a:b".
        auto o = parseOptions({QStringLiteral("svc"), QStringLiteral("--port"), QStringLiteral("0"),
                               QStringLiteral("--cert"), QStringLiteral("c.pem"), QStringLiteral("--key"),
                               QStringLiteral("k.pem"), QStringLiteral("--user"), QStringLiteral("Demo:a:b"),
                               QStringLiteral("--user"), QStringLiteral("anna:x"), QStringLiteral("--control")},
                              &error, &help);
        QVERIFY2(o, qPrintable(error));
        // Port 0 is a valid value, not a missing one: it lets the system pick a free port.
        QCOMPARE(o->port, quint16(0));
        // A repeated "--user" adds to the list in the order given instead of replacing the earlier
        // one.
        QCOMPARE(o->users.size(), 2);
        QCOMPARE(o->users[0].first, QStringLiteral("demo"));
        QCOMPARE(o->users[0].second, QStringLiteral("a:b"));
        QVERIFY(o->control);
        // No domain was passed, so this is the default.
        QCOMPARE(o->domain, QStringLiteral("korvelin.local"));

        // A port has 16 bits and ends at 65535. 70000 has to be refused, because cut to 16 bits it
        // would quietly become 4464.
        QVERIFY(!parseOptions({QStringLiteral("svc"), QStringLiteral("--port"), QStringLiteral("70000"),
                               QStringLiteral("--cert"), QStringLiteral("c"), QStringLiteral("--key"),
                               QStringLiteral("k")},
                              &error, &help));
        QVERIFY(!error.isEmpty());
        // Without a colon there is no password to take, and the whole command line is refused.
        QVERIFY(!parseOptions({QStringLiteral("svc"), QStringLiteral("--user"), QStringLiteral("nopassword"),
                               QStringLiteral("--cert"), QStringLiteral("c"), QStringLiteral("--key"),
                               QStringLiteral("k")},
                              &error, &help));
        QVERIFY(!parseOptions({QStringLiteral("svc")}, &error, &help)); // TLS only: cert and key required
        // The failed calls above may have left text here. It must be empty so that the check after
        // "--help" speaks for that call alone.
        error.clear();
        // Asking for help also returns no options, so a caller tells it from a bad command line by
        // the empty error and the filled help text.
        QVERIFY(!parseOptions({QStringLiteral("svc"), QStringLiteral("--help")}, &error, &help));
        QVERIFY(error.isEmpty());
        QVERIFY(help.contains(QStringLiteral("--control")));
    }
};
KORVELIN_TEST(DevServiceUnitTest)

class DevServiceWireTest : public QObject {
    Q_OBJECT
    std::unique_ptr<DevService> _service;

private slots:
    // Qt Test calls this before every test function and again for every data row. If a check in
    // here fails, the test function itself is not run.
    void init()
    {
        _service = std::make_unique<DevService>();
        QVERIFY2(_service->start(), qPrintable(_service->errorText()));
    }
    // The clients are locals of the test functions, so they are gone before the service they were
    // connected to.
    void cleanup() { _service.reset(); }

    void authOkAndError()
    {
        RawClient good;
        QVERIFY(good.open(*_service));
        // The name is sent as "Anna" but has to come back as "anna", while the device id given
        // here comes back unchanged.
        good.auth(QStringLiteral("Anna"), QStringLiteral("anna1234"), QStringLiteral("dev-1"));
        QTRY_VERIFY_WITH_TIMEOUT(good.hasType(QStringLiteral("auth_ok")), 10000);
        const QJsonObject ok = payloadOf(good.frameOfType(QStringLiteral("auth_ok")));
        QCOMPARE(ok.value(QStringLiteral("username")).toString(), QStringLiteral("anna"));
        QCOMPARE(ok.value(QStringLiteral("deviceId")).toString(), QStringLiteral("dev-1"));
        QVERIFY(ok.value(QStringLiteral("token")).toString().size() >= 32);

        // A second device of the same user gets its own token and a fresh device id.
        RawClient second;
        QVERIFY(second.open(*_service));
        // No device id is passed this time, so the one in the answer has to come from the service.
        second.auth(QStringLiteral("anna"), QStringLiteral("anna1234"));
        QTRY_VERIFY_WITH_TIMEOUT(second.hasType(QStringLiteral("auth_ok")), 10000);
        const QJsonObject ok2 = payloadOf(second.frameOfType(QStringLiteral("auth_ok")));
        QVERIFY(ok2.value(QStringLiteral("token")).toString() != ok.value(QStringLiteral("token")).toString());
        // 36 characters is the length of a UUID without braces: 32 hex digits and 4 hyphens.
        QCOMPARE(ok2.value(QStringLiteral("deviceId")).toString().size(), 36);
        // Both connections count, so a second sign-in does not push out the first.
        QCOMPARE(_service->sessions(QStringLiteral("anna")).size(), 2);

        RawClient bad;
        QVERIFY(bad.open(*_service));
        bad.auth(QStringLiteral("anna"), QStringLiteral("wrong"));
        QTRY_VERIFY_WITH_TIMEOUT(bad.hasType(QStringLiteral("auth_error")), 10000);
        QVERIFY(!payloadOf(bad.frameOfType(QStringLiteral("auth_error"))).value(QStringLiteral("message")).toString().isEmpty());
    }

    void heartbeatBothWays()
    {
        RawClient c;
        QVERIFY(c.open(*_service));
        // The heartbeat is bare text, not a JSON frame, and it is answered even before the client
        // signs in.
        c.socket.sendTextMessage(QStringLiteral("ping"));
        QTRY_VERIFY_WITH_TIMEOUT(c.texts.contains(QStringLiteral("pong")), 10000);
        c.auth(QStringLiteral("anna"), QStringLiteral("anna1234"));
        QTRY_VERIFY_WITH_TIMEOUT(c.hasType(QStringLiteral("auth_ok")), 10000);
        // The result is the number of connections reached. The text is addressed to a user, so the
        // client has to be signed in by now.
        QVERIFY(_service->inject(QStringLiteral("anna"), QStringLiteral("ping")) == 1);
        QTRY_VERIFY_WITH_TIMEOUT(c.texts.contains(QStringLiteral("ping")), 10000);

        QVERIFY(_service->setPongs(false));
        // The "pong" from the start of the test is still in this list and would spoil the last
        // check.
        c.texts.clear();
        c.socket.sendTextMessage(QStringLiteral("ping"));
        // The marker follows the ping on the same connection, so once it is recorded the service
        // has already got past the ping.
        c.send({{QStringLiteral("type"), QStringLiteral("marker")}, {QStringLiteral("payload"), QJsonObject{}}});
        // Frames before "auth_ok" are recorded without a user, so only the two later ones count.
        QTRY_COMPARE_WITH_TIMEOUT(_service->frames(QStringLiteral("anna")).size(), 2, 10000);
        QVERIFY(!c.texts.contains(QStringLiteral("pong")));
    }

    void relayTakesSenderFromConnection()
    {
        // Two connections for ben show that a frame goes to every device of the recipient, not
        // just to one.
        RawClient anna, ben1, ben2;
        for (RawClient *c : {&anna, &ben1, &ben2})
            QVERIFY(c->open(*_service));
        anna.auth(QStringLiteral("anna"), QStringLiteral("anna1234"));
        ben1.auth(QStringLiteral("ben"), QStringLiteral("ben1234"));
        ben2.auth(QStringLiteral("ben"), QStringLiteral("ben1234"));
        for (RawClient *c : {&anna, &ben1, &ben2})
            QTRY_VERIFY_WITH_TIMEOUT(c->hasType(QStringLiteral("auth_ok")), 10000);

        // The sender claims to be someone else and includes a token. The service has to put in the
        // signed-in sender and drop the token, but pass on "typing" and the frame id. The
        // recipient is written in upper case with a domain, so address matching is covered too.
        anna.send({{QStringLiteral("type"), QStringLiteral("typing")},
                   {QStringLiteral("payload"),
                    QJsonObject{{QStringLiteral("to"), QStringLiteral("BEN@korvelin.local")},
                                {QStringLiteral("from"), QStringLiteral("mallory@korvelin.local")},
                                {QStringLiteral("typing"), true},
                                {QStringLiteral("token"), QStringLiteral("secret")}}},
                   {QStringLiteral("id"), QStringLiteral("frame-1")}});
        for (RawClient *c : {&ben1, &ben2}) {
            QTRY_VERIFY_WITH_TIMEOUT(c->hasType(QStringLiteral("typing")), 10000);
            const QJsonObject f = c->frameOfType(QStringLiteral("typing"));
            const QJsonObject p = payloadOf(f);
            QCOMPARE(p.value(QStringLiteral("from")).toString(), QStringLiteral("anna@korvelin.local"));
            QVERIFY(!p.contains(QStringLiteral("token")));
            QCOMPARE(p.value(QStringLiteral("typing")).toBool(), true);
            QCOMPARE(f.value(QStringLiteral("id")).toString(), QStringLiteral("frame-1"));
            // The frame sent above sets no timestamp, yet the relayed one must carry one.
            QVERIFY(!f.value(QStringLiteral("timestamp")).toString().isEmpty());
        }
        // The sender gets no copy of its own frame.
        QVERIFY(!anna.hasType(QStringLiteral("typing")));

        // Unknown recipients get an error; nothing reaches anybody.
        anna.send({{QStringLiteral("type"), QStringLiteral("knock")},
                   {QStringLiteral("payload"), QJsonObject{{QStringLiteral("to"), QStringLiteral("nobody")}}}});
        QTRY_VERIFY_WITH_TIMEOUT(anna.hasType(QStringLiteral("error")), 10000);
    }

    // Only the frames that clients send each other go from one user to another; a frame that only
    // the service may send, addressed to another user, reaches nobody and its sender hears why.
    void onlyFramesClientsSendEachOtherAreRelayed_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<bool>("relayed");
        for (const char *t : {"typing", "knock", "read_receipt"})
            QTest::newRow(t) << QString::fromLatin1(t) << true;
        // The last row is a type nobody defines. It must be refused like the others, so a new type
        // is not relayed until the service is told to.
        for (const char *t : {"auth_ok", "auth_error", "session_terminated", "message_ack",
                              "message_recalled", "peer_device_added", "call_taken", "no_such_type"})
            QTest::newRow(t) << QString::fromLatin1(t) << false;
    }
    void onlyFramesClientsSendEachOtherAreRelayed()
    {
        QFETCH(QString, type);
        QFETCH(bool, relayed);
        // The client called mallory signs in as anna. The name "mallory" appears only as a forged
        // value inside the payload.
        RawClient mallory, ben;
        QVERIFY(mallory.signIn(*_service, QStringLiteral("anna"), QStringLiteral("anna1234")));
        QVERIFY(ben.signIn(*_service, QStringLiteral("ben"), QStringLiteral("ben1234")));
        // In the "auth_ok" row ben already has one such frame, so the checks below look at how the
        // count grows, not at the count itself.
        const qsizetype before = ben.countOf(type); // ben's own "auth_ok"
        // One payload serves all rows, so it carries fields that belong to different frame types.
        mallory.send(type, {{QStringLiteral("to"), QStringLiteral("ben")},
                            {QStringLiteral("username"), QStringLiteral("mallory")},
                            {QStringLiteral("deviceId"), QStringLiteral("forged")},
                            {QStringLiteral("messageIds"), QJsonArray{QStringLiteral("m1")}}});
        // The sender's next answer comes after everything the service did with the frame.
        QVERIFY(!mallory.ask(QStringLiteral("conversations"), {}).isEmpty());
        // Anything relayed to ben was sent before this answer on his connection. Both questions
        // are needed: the sender's shows the frame was handled, ben's shows that he has received
        // what came of it.
        QVERIFY(!ben.ask(QStringLiteral("conversations"), {}).isEmpty());
        if (relayed) {
            QCOMPARE(ben.countOf(type), before + 1);
            QCOMPARE(payloadOf(ben.lastOfType(type)).value(QStringLiteral("from")).toString(),
                     QStringLiteral("anna@korvelin.local"));
            // A successful relay gives the sender no error.
            QVERIFY(mallory.errors().isEmpty());
        } else {
            QCOMPARE(ben.countOf(type), before);
            // The whole list is compared, so there must be exactly one error, and it must name the
            // refused type.
            QCOMPARE(mallory.errors(), QStringList{QStringLiteral("Not relayed: ") + type});
        }
    }

    void connectionsThatDoNotSignInAreClosed()
    {
        // This test needs its own service, because the short time-out of 300 ms is a start option
        // and the one from init() runs without it.
        DevService service(DevService::Options{
            .extraArguments = {QStringLiteral("--auth-timeout-ms"), QStringLiteral("300")}});
        QVERIFY2(service.start(), qPrintable(service.errorText()));
        // Opened first, so its time-out would have come first too.
        RawClient signedIn;
        QVERIFY(signedIn.signIn(service, QStringLiteral("anna"), QStringLiteral("anna1234")));
        RawClient silent, refused;
        QVERIFY(silent.open(service));
        QVERIFY(refused.open(service));
        // A failed attempt does not count as signing in, so this connection has to end as well.
        refused.auth(QStringLiteral("anna"), QStringLiteral("wrong"));
        for (RawClient *c : {&silent, &refused})
            QTRY_COMPARE_WITH_TIMEOUT(c->socket.state(), QAbstractSocket::UnconnectedState, 10000);
        // The close code is checked only for the silent client, which did nothing but let the time
        // run out.
        QCOMPARE(silent.socket.closeCode(), QWebSocketProtocol::CloseCodePolicyViolated);
        QCOMPARE(signedIn.socket.state(), QAbstractSocket::ConnectedState);
        // A real answer shows that the connection still works, which its state alone would not
        // prove.
        QVERIFY(!signedIn.ask(QStringLiteral("conversations"), {}).isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(service.sessions().size(), 1, 10000);
    }

    void oversizedFramesEndTheConnection()
    {
        // The limit lies between the two frames below: 60000 characters plus the JSON around them
        // stay under 65536, 70000 go over. An "x" takes one byte in UTF-8, so characters and bytes
        // agree here.
        DevService service(DevService::Options{
            .extraArguments = {QStringLiteral("--max-frame-size"), QStringLiteral("65536")}});
        QVERIFY2(service.start(), qPrintable(service.errorText()));
        RawClient small, large;
        QVERIFY(small.signIn(service, QStringLiteral("anna"), QStringLiteral("anna1234")));
        QVERIFY(large.signIn(service, QStringLiteral("ben"), QStringLiteral("ben1234")));
        small.send(QStringLiteral("marker"), {{QStringLiteral("text"), QString(60000, QLatin1Char('x'))}});
        large.send(QStringLiteral("marker"), {{QStringLiteral("text"), QString(70000, QLatin1Char('x'))}});
        QTRY_COMPARE_WITH_TIMEOUT(large.socket.state(), QAbstractSocket::UnconnectedState, 10000);
        QCOMPARE(large.socket.closeCode(), QWebSocketProtocol::CloseCodeTooMuchData);
        // The limit ends only the connection that broke it; the other client is still answered.
        QVERIFY(!small.ask(QStringLiteral("conversations"), {}).isEmpty());
        QCOMPARE(small.socket.state(), QAbstractSocket::ConnectedState);
    }

    // What the service receives is kept only for the control interface, and then only the newest.
    void framesAreRecordedOnlyForTheControlInterface()
    {
        // The server object lives in the test itself here, so its hub can be read directly even in
        // the round without the control interface.
        for (const bool control : {false, true}) {
            ServiceOptions options;
            options.port = 0;
            options.certFile = DevService::certsDir() + QStringLiteral("/server.pem");
            options.keyFile = DevService::certsDir() + QStringLiteral("/server.key");
            options.users = {{QStringLiteral("anna"), QStringLiteral("anna1234")}};
            options.control = control;
            DevServer server(options);
            QString error;
            QVERIFY2(server.start(&error), qPrintable(error));
            // The limit of 3 frames is set before the client connects, so it applies to everything
            // the client sends.
            if (control)
                server.hub().setRecording(true, 3, 1 << 20);
            RawClient c;
            // Port 0 was requested, so the actual port is known only after start().
            c.start(QStringLiteral("127.0.0.1:") + QString::number(server.port()));
            QTRY_COMPARE_WITH_TIMEOUT(c.socket.state(), QAbstractSocket::ConnectedState, 10000);
            c.auth(QStringLiteral("anna"), QStringLiteral("anna1234"));
            QTRY_VERIFY_WITH_TIMEOUT(c.hasType(QStringLiteral("auth_ok")), 10000);
            for (int i = 0; i < 5; ++i)
                c.send(QStringLiteral("marker"), {{QStringLiteral("n"), i}});
            // The answer shows that the service has handled the markers sent before it on this
            // connection, so the record can be read now.
            QVERIFY(!c.ask(QStringLiteral("conversations"), {}).isEmpty());
            const auto &kept = server.hub().received();
            if (!control) {
                QVERIFY(kept.empty());
                continue;
            }
            // The client sent its sign-in, the markers 0 to 4 and then the question. The newest
            // three are marker 3, marker 4 and "conversations", so the oldest one kept is n = 3.
            QCOMPARE(int(kept.size()), 3);
            QVERIFY(kept.back().text.contains(QStringLiteral("conversations")));
            // The text is searched literally, so this relies on the client writing JSON without a
            // space after the colon.
            QVERIFY(kept.front().text.contains(QStringLiteral("\"n\":3")));
        }
    }

    void unauthenticatedFramesAreNotRelayed()
    {
        RawClient anon, ben;
        QVERIFY(anon.open(*_service));
        QVERIFY(ben.open(*_service));
        // The recipient has to be signed in. With nobody to deliver to, a missing "typing" frame
        // would prove nothing.
        ben.auth(QStringLiteral("ben"), QStringLiteral("ben1234"));
        QTRY_VERIFY_WITH_TIMEOUT(ben.hasType(QStringLiteral("auth_ok")), 10000);
        anon.send({{QStringLiteral("type"), QStringLiteral("typing")},
                   {QStringLiteral("payload"), QJsonObject{{QStringLiteral("to"), QStringLiteral("ben")}}}});
        // The error shows that the service has dealt with the frame before ben's side is checked.
        QTRY_VERIFY_WITH_TIMEOUT(anon.hasType(QStringLiteral("error")), 10000);
        QVERIFY(!ben.hasType(QStringLiteral("typing")));
    }

    void controlKnobs()
    {
        RawClient c;
        QVERIFY(c.open(*_service));
        c.auth(QStringLiteral("anna"), QStringLiteral("anna1234"));
        QTRY_VERIFY_WITH_TIMEOUT(c.hasType(QStringLiteral("auth_ok")), 10000);

        // The result is the number of sessions told. The umlaut in the reason has to survive both
        // the control request and the frame to the client.
        QCOMPARE(_service->terminateSession(QStringLiteral("anna"), QStringLiteral("Neues Gerät")), 1);
        QTRY_VERIFY_WITH_TIMEOUT(c.hasType(QStringLiteral("session_terminated")), 10000);
        QCOMPARE(payloadOf(c.frameOfType(QStringLiteral("session_terminated"))).value(QStringLiteral("reason")).toString(),
                 QStringLiteral("Neues Gerät"));

        // The spy has to exist before the connection is closed, or the signal could be missed.
        QSignalSpy closed(&c.socket, &QWebSocket::disconnected);
        // One connection is still there to close, so terminateSession() sent its frame without
        // ending the connection.
        QCOMPARE(_service->closeConnections(QStringLiteral("anna")), 1);
        QTRY_VERIFY_WITH_TIMEOUT(closed.count() > 0, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(_service->sessions().size(), 0, 10000);

        QVERIFY(_service->setRefuseConnections(true));
        RawClient refused;
        QSignalSpy refusedClosed(&refused.socket, &QWebSocket::disconnected);
        // start() is used because this connection is meant to fail, and what the test waits for is
        // the disconnect.
        refused.start(*_service);
        QTRY_VERIFY_WITH_TIMEOUT(refusedClosed.count() > 0, 10000);
        // Connections are accepted again without restarting the service.
        QVERIFY(_service->setRefuseConnections(false));
        RawClient again;
        QVERIFY(again.open(*_service));

        // Only "/ws" is a WebSocket.
        RawClient wrongPath;
        QSignalSpy wrongClosed(&wrongPath.socket, &QWebSocket::disconnected);
        wrongPath.start(*_service, QStringLiteral("/other"));
        QTRY_VERIFY_WITH_TIMEOUT(wrongClosed.count() > 0, 10000);
    }

    // A dead line: the connection stays open, but nothing sent on it arrives (no answer, no
    // relay, no record) until it is replaced by a new connection, which is heard again.
    void aDeafenedConnectionIsADeadLine()
    {
        RawClient anna, ben;
        for (RawClient *c : {&anna, &ben})
            QVERIFY(c->open(*_service));
        anna.auth(QStringLiteral("anna"), QStringLiteral("anna1234"));
        ben.auth(QStringLiteral("ben"), QStringLiteral("ben1234"));
        QTRY_VERIFY_WITH_TIMEOUT(
            anna.hasType(QStringLiteral("auth_ok")) && ben.hasType(QStringLiteral("auth_ok")), 10000);
        // Clearing the record here means the later check that anna has no frames concerns only
        // what she sends on the dead line.
        QVERIFY(_service->clearFrames());

        QCOMPARE(_service->deafenConnections(QStringLiteral("anna")), 1);
        anna.socket.sendTextMessage(QStringLiteral("ping"));
        // ben is signed in and would get this message at once if the service heard it, so its
        // absence means something.
        anna.send(QStringLiteral("encrypted_message"),
                  {{QStringLiteral("destinationUser"), QStringLiteral("ben")},
                   {QStringLiteral("message"), QStringLiteral("ZW52")}},
                  QStringLiteral("m-dead"));
        // The line closes from the client's side: the service has taken in all it sent before.
        QSignalSpy closed(&anna.socket, &QWebSocket::disconnected);
        anna.socket.close();
        QTRY_VERIFY_WITH_TIMEOUT(closed.count() > 0, 10000);
        // When the session has gone, the service has noticed the close, so the checks for missing
        // answers and records can follow.
        QTRY_COMPARE_WITH_TIMEOUT(_service->sessions(QStringLiteral("anna")).size(), 0, 10000);
        QVERIFY(!anna.texts.contains(QStringLiteral("pong")));
        QVERIFY(!anna.hasType(QStringLiteral("message_ack")));
        QVERIFY(_service->frames(QStringLiteral("anna")).isEmpty());
        // Whatever the service sent ben before, it sent before this answer.
        ben.socket.sendTextMessage(QStringLiteral("ping"));
        QTRY_VERIFY_WITH_TIMEOUT(ben.texts.contains(QStringLiteral("pong")), 10000);
        QVERIFY(!ben.hasType(QStringLiteral("encrypted_message")));

        // A new connection is heard.
        RawClient again;
        QVERIFY(again.open(*_service));
        again.auth(QStringLiteral("anna"), QStringLiteral("anna1234"));
        QTRY_VERIFY_WITH_TIMEOUT(again.hasType(QStringLiteral("auth_ok")), 10000);
        // The same message id is used again. The first try was never taken in, so this one must be
        // acknowledged and delivered as new, not dropped as a repeat.
        again.send(QStringLiteral("encrypted_message"),
                   {{QStringLiteral("destinationUser"), QStringLiteral("ben")},
                    {QStringLiteral("message"), QStringLiteral("ZW52")}},
                   QStringLiteral("m-dead"));
        QTRY_VERIFY_WITH_TIMEOUT(again.hasType(QStringLiteral("message_ack")), 10000);
        // ben had no such message until now, as checked above, so this one can only come from the
        // new connection.
        QTRY_VERIFY_WITH_TIMEOUT(ben.hasType(QStringLiteral("encrypted_message")), 10000);
    }

    void controlNeedsTheFlag()
    {
        // The other tests rely on control being on by default; here it is switched off.
        DevService plain(DevService::Options{.control = false});
        QVERIFY2(plain.start(), qPrintable(plain.errorText()));
        QVERIFY(plain.controlGet(QStringLiteral("/_control/sessions")).isEmpty());
        // An empty reply could also mean that the request never got through. The "not found" text
        // shows that the service answered and does not offer this path.
        QVERIFY(plain.lastControlError().contains(QStringLiteral("not found"), Qt::CaseInsensitive));
    }
};
KORVELIN_TEST(DevServiceWireTest)

#include "dev_service_test.moc"
