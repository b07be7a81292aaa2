// Registration and recovery requests against a recording HTTPS responder.
#include "accounts/auth_api.h"
#include "korvelin_test.h"
#include "responder_test_case.h"

#include <QTest>

using namespace korvelin;
using korvelin::testing::ResponderTestCase;
using korvelin::testing::runTask;
using namespace std::chrono_literals;

// The data rows of answersToTexts pair a canned answer with the outcome expected from it; the
// other two tests check the bytes sent and the exchanges that fail. The timeout belongs to AuthApi
// as a whole and not to one call, so a test that changes it affects whatever runs after it.
class AuthApiTest : public ResponderTestCase {
    Q_OBJECT
private Q_SLOTS:
    // QtTest calls this before each test function and before each data row, so the 50 ms timeout
    // of failuresGiveTheConnectionText does not carry over even when a failed QCOMPARE leaves that
    // test early.
    void init()
    {
        resetResponder();
        AuthApi::setTimeout(15000ms);
    }
    // Runs once after the last test, when no further init() follows to undo a short timeout.
    void cleanupTestCase() { AuthApi::setTimeout(15000ms); }

    // The values of a row must follow the order of the addColumn calls, with the same types: a
    // plain string literal would not do for the QByteArray column.
    void answersToTexts_data()
    {
        QTest::addColumn<bool>("recover");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("error"); // empty: success
        const QString regFailed = QStringLiteral("Registrierung fehlgeschlagen, bitte erneut versuchen");
        const QString recFailed = QStringLiteral("Wiederherstellung fehlgeschlagen, bitte erneut versuchen");
        const QString wrong = QStringLiteral("Benutzername oder Wiederherstellungs-Code falsch");
        const QString rate = QStringLiteral("Zu viele Versuche, bitte später erneut");
        QTest::newRow("reg 200 object") << false << 200 << QByteArray(R"({"recoveryCode":"R-1"})") << QString();
        QTest::newRow("reg 200 array") << false << 200 << QByteArray("[]") << regFailed;
        QTest::newRow("reg 200 text") << false << 200 << QByteArray("ok") << regFailed;
        QTest::newRow("reg 200 empty") << false << 200 << QByteArray() << regFailed;
        // Success takes status 200 and a JSON object together: 201 with {} fails just as 200 with
        // [] does.
        QTest::newRow("reg 201 object") << false << 201 << QByteArray("{}") << regFailed;
        // Here the status wins over the body: going by USERNAME_TAKEN would give the text of the
        // next row instead.
        QTest::newRow("reg 429 before code") << false << 429 << QByteArray(R"({"error":"USERNAME_TAKEN"})") << rate;
        QTest::newRow("reg taken") << false << 409 << QByteArray(R"({"error":"USERNAME_TAKEN"})")
                                   << QStringLiteral("Benutzername bereits vergeben");
        QTest::newRow("reg weak") << false << 400 << QByteArray(R"({"error":"WEAK_PASSWORD"})")
                                  << QStringLiteral("Passwort: mind. 8 Zeichen");
        QTest::newRow("reg invite") << false << 400 << QByteArray(R"({"error":"INVALID_INVITE"})")
                                    << QStringLiteral("Einladungscode ungültig oder bereits verbraucht");
        QTest::newRow("reg age") << false << 400 << QByteArray(R"({"error":"AGE_NOT_CONFIRMED"})")
                                 << QStringLiteral("Bitte Altersbestätigung setzen");
        QTest::newRow("reg closed") << false << 403 << QByteArray(R"({"error":"REGISTRATION_CLOSED"})")
                                    << QStringLiteral("Registrierung ist derzeit geschlossen");
        QTest::newRow("reg username") << false << 400 << QByteArray(R"({"error":"INVALID_USERNAME"})")
                                      << QStringLiteral("Benutzername: 3\u201330 Zeichen, nur a\u2013z 0\u20139 . _ -");
        QTest::newRow("reg 401 no code") << false << 401 << QByteArray() << regFailed;
        QTest::newRow("reg unknown code") << false << 400 << QByteArray(R"({"error":"NOPE"})") << regFailed;
        // An error member that is not a string, here the number 7, ends in the general text like
        // an unknown code.
        QTest::newRow("reg code not text") << false << 400 << QByteArray(R"({"error":7})") << regFailed;
        QTest::newRow("rec 200 object") << true << 200 << QByteArray(R"({"recoveryCode":"R-2"})") << QString();
        QTest::newRow("rec 200 array") << true << 200 << QByteArray("[1]") << recFailed;
        QTest::newRow("rec 429") << true << 429 << QByteArray(R"({"error":"INVALID_RECOVERY"})") << rate;
        // For a recovery 401 is enough to mean wrong details, even with an empty body; the same
        // answer to a registration gives its general text.
        QTest::newRow("rec 401") << true << 401 << QByteArray() << wrong;
        QTest::newRow("rec invalid") << true << 400 << QByteArray(R"({"error":"INVALID_RECOVERY"})") << wrong;
        QTest::newRow("rec weak") << true << 400 << QByteArray(R"({"error":"WEAK_PASSWORD"})")
                                  << QStringLiteral("Passwort: mind. 8 Zeichen");
        QTest::newRow("rec 500 html") << true << 500 << QByteArray("<html>") << recFailed;
    }
    void answersToTexts()
    {
        QFETCH(bool, recover);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, error);
        _responder.setDefaultAnswer({.status = status, .body = body});
        // Both requests give the same result type, so one set of checks serves both columns of
        // behaviour.
        const auto result = recover ? runTask(AuthApi::recover(_responder.endpoint(), {.username = QStringLiteral("anna"),
                                                                                       .recoveryCode = QStringLiteral("R-1"),
                                                                                       .newPassword = QStringLiteral("neu12345")}))
                                    : runTask(AuthApi::registerAccount(_responder.endpoint(),
                                                                       {.username = QStringLiteral("anna"),
                                                                        .password = QStringLiteral("geheim123"),
                                                                        .inviteCode = QStringLiteral("INV-1")}));
        QCOMPARE(result.ok(), error.isEmpty());
        // A missing error becomes an empty string, which is how the success rows state their
        // expectation.
        QCOMPARE(result.error().value_or(QString()), error);
        QCOMPARE(result.data().has_value(), error.isEmpty());
        // data() holds a value just for the success rows, hence the guard. A new success row needs
        // a recoveryCode in its body to pass.
        if (result.ok())
            QVERIFY(result.data()->contains("recoveryCode"));
    }

    void requestsCarryNoTokenAndTheirBodies()
    {
        // The results are dropped on purpose, as this test looks at what was sent and not at the
        // outcome.
        _responder.setDefaultAnswer({.body = "{}"});
        (void)runTask(AuthApi::registerAccount(_responder.endpoint(), {.username = QStringLiteral("anna"),
                                                                       .password = QStringLiteral("pw \"x\""),
                                                                       .inviteCode = QStringLiteral("INV")}));
        auto r = _responder.last();
        QCOMPARE(r.method, QByteArray("POST"));
        QCOMPARE(r.path, QByteArray("/api/auth/register"));
        // Compared byte for byte, so member order, spacing and escaping all count: the password pw
        // "x" must arrive with a backslash before each quote. ageConfirmed is expected as true
        // although the call does not set it.
        QCOMPARE(r.body, QByteArray("{\"username\":\"anna\",\"password\":\"pw \\\"x\\\"\",\"inviteCode\":\"INV\",\"ageConfirmed\":true}"));
        QCOMPARE(r.header("Content-Type"), QByteArray("application/json"));
        QVERIFY(!r.hasHeader("Authorization"));

        (void)runTask(AuthApi::recover(_responder.endpoint(), {.username = QStringLiteral("anna"),
                                                               .recoveryCode = QStringLiteral("C"),
                                                               .newPassword = QStringLiteral("N")}));
        // r is a copy of the first request and has to be fetched again after the second call.
        r = _responder.last();
        QCOMPARE(r.path, QByteArray("/api/auth/recover"));
        QCOMPARE(r.body, QByteArray(R"({"username":"anna","recoveryCode":"C","newPassword":"N"})"));
        QVERIFY(!r.hasHeader("Authorization"));
    }

    void failuresGiveTheConnectionText()
    {
        const QString text = QStringLiteral("Verbindung zum Server fehlgeschlagen. Bitte später erneut versuchen.");
        // Relies on init() having set 15 seconds, and shows that the getter returns what was set.
        QCOMPARE(AuthApi::timeout(), 15000ms);
        // Stays in force for all three calls below, which keeps the held one from waiting the full
        // 15 seconds.
        AuthApi::setTimeout(50ms);
        _responder.setDefaultAnswer({.hold = true});
        // Without member names the values go by declaration order: username, password, inviteCode.
        const auto slow = runTask(AuthApi::registerAccount(_responder.endpoint(), {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}));
        QCOMPARE(slow.error().value_or(QString()), text);

        // Port 1 on the loopback interface normally has no listener, so the connection is refused
        // without the responder taking part.
        ServiceEndpoint unreachable(QStringLiteral("127.0.0.1:1"));
        const auto refused = runTask(AuthApi::recover(unreachable, {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}));
        QCOMPARE(refused.error().value_or(QString()), text);

        // Without the local CA the certificate is not trusted: no exchange, the same text.
        _responder.setDefaultAnswer({});
        // The endpoint is built from the host alone instead of taken from endpoint(). The held
        // answer is replaced first, since it would run into the timeout and produce the same text
        // for another reason.
        const auto untrusted = runTask(AuthApi::recover(ServiceEndpoint(_responder.host()), {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}));
        QCOMPARE(untrusted.error().value_or(QString()), text);
    }
};

// The moc include has to come after the class, because a Q_OBJECT class defined in a .cpp needs
// its generated code in the same translation unit.
KORVELIN_TEST(AuthApiTest)
#include "auth_api_test.moc"
