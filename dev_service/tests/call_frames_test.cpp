// The call frames on the wire: relayed to every session of the recipient with the sender taken
// from the connection, "call_taken" to the callee's other sessions when one answers, a clear
// error for a malformed frame, and the control that alters a description's fingerprints.

#include "dev_service_fixture.h"
#include "korvelin_test.h"
#include "raw_client.h"

#include <QJsonArray>
#include <QTest>

using korvelin::devservice::testing::payloadOf;
using korvelin::devservice::testing::RawClient;
using korvelin::testing::DevService;

namespace {
QString s(const char *text)
{
    return QString::fromUtf8(text);
}

// The tamper test compares this text character by character after the fingerprint is altered, so a
// change here needs the same change there.
const QJsonObject kSdp{{s("type"), s("offer")}, {s("sdp"), s("v=0\r\na=fingerprint:sha-256 AB:CD:EF\r\n")}};
} // namespace

class DevServiceCallFramesTest : public QObject {
    Q_OBJECT
    std::unique_ptr<DevService> _service;

    // Relies on the accounts set up in init(), whose passwords are the user name followed by 1234:
    // "anna" signs in with "anna1234".
    bool signIn(RawClient &c, const char *user, const QString &deviceId = {})
    {
        const QString u = s(user);
        return c.signIn(*_service, u, u + s("1234"), deviceId);
    }
    // Once this answer is in, the service has handled everything the client sent before.
    static bool sync(RawClient &c) { return !c.ask(s("conversation_reads"), {}).isEmpty(); }

private slots:
    void init()
    {
        // A new service for each test and each data row, so no session, tamper setting or kept
        // frame carries over. Cleo is there as the user who takes no part in a call.
        _service = std::make_unique<DevService>(
            DevService::Options{.users = {s("anna:anna1234"), s("ben:ben1234"), s("cleo:cleo1234")}});
        QVERIFY2(_service->start(), qPrintable(_service->errorText()));
    }
    void cleanup() { _service.reset(); }

    // The payload column is both what is sent and what must arrive; the test adds the fields that
    // the service has to remove or replace.
    void callFramesAreRelayedFromTheConnection_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QJsonObject>("payload");
        // Both fields must be texts; the call id looks like a number but is quoted.
        const QJsonObject to{{s("to"), s("ben@korvelin.local")}, {s("callId"), s("1700000000000")}};
        // Works on a copy, so the rows do not inherit each other's fields.
        const auto with = [&](const QJsonObject &more) {
            QJsonObject p = to;
            for (auto it = more.begin(); it != more.end(); ++it)
                p.insert(it.key(), it.value());
            return p;
        };
        QTest::newRow("invite") << s("call_invite")
                                << with({{s("isVideo"), true},
                                         {s("callType"), s("1to1")},
                                         {s("reason"), s("Termin")}});
        QTest::newRow("offer") << s("call_offer") << with({{s("sdp"), kSdp}});
        QTest::newRow("answer") << s("call_answer") << with({{s("sdp"), kSdp}});
        QTest::newRow("candidate") << s("call_ice_candidate")
                                   << with({{s("candidate"),
                                             QJsonObject{{s("candidate"),
                                                          s("candidate:1 1 UDP 1 127.0.0.1 5000 typ host")},
                                                         {s("sdpMid"), s("0")},
                                                         {s("sdpMLineIndex"), 0}}}});
        QTest::newRow("terminate") << s("call_terminate") << with({{s("reason"), s("ended")}});
    }
    // Two sessions of the same user with different device ids show that a frame reaches every
    // device, not just one.
    void callFramesAreRelayedFromTheConnection()
    {
        QFETCH(QString, type);
        QFETCH(QJsonObject, payload);
        RawClient anna, ben, benDesk;
        QVERIFY(signIn(anna, "anna"));
        QVERIFY(signIn(ben, "ben", s("b-1")));
        QVERIFY(signIn(benDesk, "ben", s("b-2")));
        QJsonObject sent = payload;
        // Neither this token nor the false sender below may reach the recipient.
        sent.insert(s("token"), s("secret-token"));
        sent.insert(s("from"), s("mallory@korvelin.local"));
        anna.send(type, sent);
        for (RawClient *c : {&ben, &benDesk}) {
            QTRY_VERIFY_WITH_TIMEOUT(c->hasType(type), 10000);
            QJsonObject got = payloadOf(c->frameOfType(type));
            QVERIFY(!got.contains(s("token")));
            // take() also removes "from" from the object, so the comparison that follows covers
            // all remaining fields: nothing lost, changed or added on the way.
            QCOMPARE(got.take(s("from")).toString(), s("anna@korvelin.local"));
            QCOMPARE(got, payload);
        }
        // That something did not arrive can only be checked once a later answer is in; without it
        // the two checks below could pass simply by being early.
        QVERIFY(sync(anna));
        QVERIFY(!anna.hasType(type));
        QVERIFY(anna.errors().isEmpty());
    }

    // The device that answers is one of two on which the call rings; the other must learn that it
    // can stop.
    void answerOnOneDeviceTellsTheOthers()
    {
        RawClient anna, benPhone, benDesk, cleo;
        QVERIFY(signIn(anna, "anna"));
        QVERIFY(signIn(benPhone, "ben", s("b-phone")));
        QVERIFY(signIn(benDesk, "ben", s("b-desk")));
        QVERIFY(signIn(cleo, "cleo"));
        // The recipient is a bare name here and a full address in the answer below; both forms
        // have to resolve to a user.
        anna.send(s("call_invite"), {{s("to"), s("ben")}, {s("callId"), s("42")}, {s("isVideo"), false}});
        // Both devices must have the invitation before one answers, or the order of events would
        // be left to chance.
        QTRY_VERIFY_WITH_TIMEOUT(benPhone.hasType(s("call_invite")) && benDesk.hasType(s("call_invite")),
                                 10000);

        benDesk.send(s("call_answer"),
                     {{s("to"), s("anna@korvelin.local")}, {s("callId"), s("42")}, {s("sdp"), kSdp}});
        QTRY_VERIFY_WITH_TIMEOUT(anna.hasType(s("call_answer")), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(benPhone.hasType(s("call_taken")), 10000);
        // Compares the whole payload, so the notice may carry nothing but the call id, in
        // particular no session description.
        QCOMPARE(payloadOf(benPhone.frameOfType(s("call_taken"))), (QJsonObject{{s("callId"), s("42")}}));
        // Not to the device that answered, not to the caller, not to anyone else.
        for (RawClient *c : {&benDesk, &anna, &cleo}) {
            // The answer to sync() was sent after the call was answered, so a stray "call_taken"
            // would have arrived before it.
            QVERIFY(sync(*c));
            QVERIFY(!c->hasType(s("call_taken")));
        }
    }

    // Each row breaks one rule and names the full error text, since clients get that text and not
    // a code. The row for the missing candidate uses the base fields alone, which are valid in
    // themselves.
    void malformedCallFramesReachNobody_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QJsonObject>("payload");
        QTest::addColumn<QString>("error");
        const QJsonObject to{{s("to"), s("ben")}, {s("callId"), s("1")}};
        QTest::newRow("no call id") << s("call_invite") << QJsonObject{{s("to"), s("ben")}}
                                    << s("Invalid call_invite: to and callId must be texts");
        // The number 1 is not converted to the text "1"; the frame is refused.
        QTest::newRow("call id a number")
            << s("call_terminate") << QJsonObject{{s("to"), s("ben")}, {s("callId"), 1}}
            << s("Invalid call_terminate: to and callId must be texts");
        QTest::newRow("video flag a text")
            << s("call_invite")
            << QJsonObject{{s("to"), s("ben")}, {s("callId"), s("1")}, {s("isVideo"), s("ja")}}
            << s("Invalid call_invite: isVideo must be a boolean");
        QTest::newRow("description a text")
            << s("call_offer")
            << QJsonObject{{s("to"), s("ben")}, {s("callId"), s("1")}, {s("sdp"), s("v=0")}}
            << s("Invalid call_offer: sdp must be an object with the texts sdp and type");
        QTest::newRow("candidate missing")
            << s("call_ice_candidate") << to
            << s("Invalid call_ice_candidate: candidate must be an object with the text candidate");
        // Well formed, so it passes the check of the fields and fails only at the lookup of the
        // recipient in relay().
        QTest::newRow("unknown recipient")
            << s("call_terminate") << QJsonObject{{s("to"), s("nobody")}, {s("callId"), s("1")}}
            << s("Unknown recipient");
    }
    void malformedCallFramesReachNobody()
    {
        QFETCH(QString, type);
        QFETCH(QJsonObject, payload);
        QFETCH(QString, error);
        RawClient anna, ben;
        QVERIFY(signIn(anna, "anna"));
        QVERIFY(signIn(ben, "ben"));
        // Counts every text and not just frames of the tested type, so an error or altered frame
        // that reached ben by mistake would show up too.
        const qsizetype before = ben.texts.size();
        anna.send(type, payload);
        QTRY_VERIFY_WITH_TIMEOUT(!anna.errors().isEmpty(), 10000);
        // The list is compared as a whole: one malformed frame gives exactly one error.
        QCOMPARE(anna.errors(), QStringList{error});
        QVERIFY(sync(ben));
        QCOMPARE(ben.texts.size(), before + 1); // only its own sync answer
    }

    // The control acts on one frame only. Two identical offers are sent after a single request:
    // the first arrives altered, the second untouched.
    void tamperControlAltersTheNextDescription()
    {
        RawClient anna, ben;
        QVERIFY(signIn(anna, "anna"));
        QVERIFY(signIn(ben, "ben"));
        QVERIFY(_service->controlPost(s("/_control/calls/tamper"), {{s("type"), s("call_offer")}})
                    .value(s("ok"))
                    .toBool());
        const QJsonObject offer{{s("to"), s("ben")}, {s("callId"), s("1")}, {s("sdp"), kSdp}};
        anna.send(s("call_offer"), offer);
        anna.send(s("call_offer"), offer);
        // Waiting for both makes the indexes below valid; the offers come from one connection, so
        // they stand in the order sent.
        QTRY_COMPARE_WITH_TIMEOUT(ben.countOf(s("call_offer")), 2, 10000);
        const auto offers = ben.framesOfType(s("call_offer"));
        const QString altered = payloadOf(offers[0]).value(s("sdp")).toObject().value(s("sdp")).toString();
        // Each hex digit becomes 0, so AB:CD:EF turns into 00:00:00, while the algorithm name, the
        // colons and the line ends stay.
        QCOMPARE(altered, s("v=0\r\na=fingerprint:sha-256 00:00:00\r\n"));
        QCOMPARE(payloadOf(offers[1]).value(s("sdp")).toObject(), kSdp);
        // An invitation carries no description to alter, so the control refuses this type; its
        // reply then has no "ok" field at all, not one set to false.
        QVERIFY(!_service->controlPost(s("/_control/calls/tamper"), {{s("type"), s("call_invite")}})
                     .contains(s("ok")));
    }
};
KORVELIN_TEST(DevServiceCallFramesTest)

#include "call_frames_test.moc"
