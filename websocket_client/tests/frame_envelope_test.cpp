// The envelope, the token rule, the send gate and frame decoding, without a connection.

#include "connection_state.h"
#include "frame_envelope.h"
#include "kept_secret.h"
#include "korvelin_test.h"
#include "util/uuid.h"

#include <QTest>
#include <qfloat16.h> // QCOMPARE on Json weighs every qCompare overload

using namespace korvelin;

// QTest keeps each column value in a QVariant, and QFETCH reads it back by type, so the Outgoing
// column of sendGate_data() needs this declaration. The macro specializes a Qt template and
// therefore has to stand outside every other namespace.
Q_DECLARE_METATYPE(frames::Outgoing)

namespace {
// The last six digits, 123000 microseconds, are exactly 123 milliseconds, so the text form has
// three fractional digits. Any value with a remainder below one millisecond would print six digits
// and break the expected texts here.
const Timestamp kNow = Timestamp::fromMicros(1700000000123000); // 2023-11-14T22:13:20.123Z
}

// QTest runs each private slot as a test, and a slot named like it with _data fills its table of
// rows first. Since a class with Q_OBJECT stands in a .cpp file, the generated .moc must be
// included at the end, or its meta-object code is missing.
class FrameEnvelopeTest : public QObject {
    Q_OBJECT
private slots:
    // The log form carries the prefix "ConnectionState.", unlike valueName(), which the client
    // test uses to list bare names such as "connecting".
    void stateNames_data()
    {
        QTest::addColumn<ConnectionState>("state");
        QTest::addColumn<QString>("text");
        QTest::newRow("disconnected") << ConnectionState::disconnected << "ConnectionState.disconnected";
        QTest::newRow("connecting") << ConnectionState::connecting << "ConnectionState.connecting";
        QTest::newRow("authenticating") << ConnectionState::authenticating << "ConnectionState.authenticating";
        QTest::newRow("authenticated") << ConnectionState::authenticated << "ConnectionState.authenticated";
        QTest::newRow("error") << ConnectionState::error << "ConnectionState.error";
    }
    void stateNames()
    {
        QFETCH(ConnectionState, state);
        QFETCH(QString, text);
        QCOMPARE(logName(state), text);
    }

    void envelopeOrderAndTime()
    {
        // "b" goes in before "a" on purpose: the expected text has them in this order, so a Json
        // type that sorted its members would fail here.
        Json payload = Json::object();
        payload["b"] = 1;
        payload["a"] = "x";
        const Json frame = frames::envelope("demo", payload, kNow);
        const std::string text = json::compact(frame);
        // The id is random, so it is read out of the frame, checked for its form, and then set
        // into the expected text.
        const std::string id = frame["id"].get<std::string>();
        QVERIFY(isUuidV4(id));
        QCOMPARE(QString::fromStdString(text),
                 QStringLiteral("{\"type\":\"demo\",\"payload\":{\"b\":1,\"a\":\"x\"},\"id\":\"") +
                     QString::fromStdString(id) + QStringLiteral("\",\"timestamp\":\"2023-11-14T22:13:20.123Z\"}"));
        // A fourth argument is taken as the id as it stands, with no UUID check. Without it each
        // call draws a new one, which is why the next line expects a difference from the first
        // frame.
        QCOMPARE(frames::envelope("demo", payload, kNow, "own-id")["id"], Json("own-id"));
        QVERIFY(frames::envelope("demo", payload, kNow)["id"] != frame["id"]);
        // Microseconds show only when they are not zero; local times are written in UTC.
        QCOMPARE(frames::timestampText(kNow.addMicros(456)), std::string("2023-11-14T22:13:20.123456Z"));
        // toLocal() changes only how the instant is shown, so the result is the same in whatever
        // time zone the machine runs.
        QCOMPARE(frames::timestampText(kNow.toLocal()), std::string("2023-11-14T22:13:20.123Z"));
    }

    // The expected texts are whole frames, because the place of each member counts: a member that
    // is already there is overwritten where it stands, and a missing one goes to the end, the id
    // before the timestamp.
    void rawFrames_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<bool>("withToken");
        QTest::addColumn<QString>("expected"); // ID stands for a fresh UUID
        const QString ts = QStringLiteral("2023-11-14T22:13:20.123Z");
        QTest::newRow("text id kept, token added at the end")
            << R"({"type":"keys_bundle","payload":{"username":"ben"},"id":"m-1"})" << true
            << QStringLiteral(R"({"type":"keys_bundle","payload":{"username":"ben","token":"T"},"id":"m-1","timestamp":")") + ts + QStringLiteral(R"("})");
        QTest::newRow("no id: fresh one, then timestamp")
            << R"({"type":"x","payload":{}})" << true
            << QStringLiteral(R"({"type":"x","payload":{"token":"T"},"id":"ID","timestamp":")") + ts + QStringLiteral(R"("})");
        // Shows both rules at once: "timestamp" stays first and "token" stays ahead of "a"
        // although both values change, while the missing id is appended after the payload.
        QTest::newRow("caller's timestamp replaced in place")
            << R"({"timestamp":"old","type":"x","payload":{"token":"old","a":1}})" << true
            << QStringLiteral(R"({"timestamp":")") + ts + QStringLiteral(R"(","type":"x","payload":{"token":"T","a":1},"id":"ID"})");
        QTest::newRow("numeric id replaced")
            << R"({"type":"x","payload":{},"id":7})" << true
            << QStringLiteral(R"({"type":"x","payload":{"token":"T"},"id":"ID","timestamp":")") + ts + QStringLiteral(R"("})");
        QTest::newRow("no token known: none added")
            << R"({"type":"x","payload":{"a":1},"id":"i"})" << false
            << QStringLiteral(R"({"type":"x","payload":{"a":1},"id":"i","timestamp":")") + ts + QStringLiteral(R"("})");
        QTest::newRow("payload not an object: no token")
            << R"({"type":"x","payload":[1],"id":"i"})" << true
            << QStringLiteral(R"({"type":"x","payload":[1],"id":"i","timestamp":")") + ts + QStringLiteral(R"("})");
    }
    void rawFrames()
    {
        QFETCH(QString, input);
        QFETCH(bool, withToken);
        QFETCH(QString, expected);
        // The result is dereferenced at once, so every input in the table must be a JSON object.
        // Other kinds of value are tried in rawRejectsNonObjects().
        Json frame = *json::parseObject(input.toStdString());
        QVERIFY(frames::prepareRaw(frame, withToken ? std::optional<std::string>("T") : std::nullopt, kNow));
        QString got = QString::fromStdString(json::compact(frame));
        // Only rows that expect a generated id hold the marker in quotes. Rows with an id of their
        // own, such as "m-1", skip this and are compared as they are.
        if (expected.contains(QStringLiteral("\"ID\""))) {
            const std::string id = frame["id"].get<std::string>();
            QVERIFY(isUuidV4(id));
            got.replace(QString::fromStdString(id), QStringLiteral("ID"));
        }
        QCOMPARE(got, expected);
    }
    void rawRejectsNonObjects()
    {
        Json notObject = Json::array();
        QVERIFY(!frames::prepareRaw(notObject, std::string("T"), kNow));
        // A refused value must come back untouched, still an empty array.
        QCOMPARE(notObject, Json::array());
    }

    void tokenValue()
    {
        // An unknown token becomes JSON null, not an empty text. This differs from prepareRaw(),
        // which leaves the member out when it has no token.
        QCOMPARE(frames::tokenValue(std::nullopt), Json(nullptr));
        QCOMPARE(frames::tokenValue(std::string("abc")), Json("abc"));
    }

    void sendGate_data()
    {
        QTest::addColumn<ConnectionState>("state");
        QTest::addColumn<frames::Outgoing>("kind");
        QTest::addColumn<bool>("allowed");
        using O = frames::Outgoing;
        using S = ConnectionState;
        // Five states times four kinds make 20 rows. For authenticating, for example, frame and
        // ping are refused while pong and auth are allowed; a pong passes in every state, even in
        // error.
        for (S s : {S::disconnected, S::connecting, S::authenticating, S::authenticated, S::error}) {
            const QByteArray n = valueName(s).toLatin1();
            QTest::addRow("%s frame", n.constData()) << s << O::frame << (s == S::authenticated);
            QTest::addRow("%s ping", n.constData()) << s << O::ping << (s == S::authenticated);
            QTest::addRow("%s pong", n.constData()) << s << O::pong << true;
            QTest::addRow("%s auth", n.constData()) << s << O::auth << (s == S::authenticating);
        }
    }
    void sendGate()
    {
        QFETCH(ConnectionState, state);
        QFETCH(frames::Outgoing, kind);
        QFETCH(bool, allowed);
        QCOMPARE(frames::sendGateAllows(state, kind), allowed);
    }

    void decode_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("ok");
        QTest::newRow("object") << R"({"type":"x","payload":{}})" << true;
        QTest::newRow("object without type") << R"({"payload":{}})" << true;
        QTest::newRow("frame of type ping") << R"({"type":"ping"})" << true;
        QTest::newRow("array") << "[1,2]" << false;
        QTest::newRow("number") << "42" << false;
        QTest::newRow("string") << R"("hello")" << false;
        QTest::newRow("not json") << "hello world" << false;
        QTest::newRow("cut off with a token") << "{\"token\":\"SECRET-TOKEN" /* unbalanced on purpose; no raw string, moc would choke */ << false;
        QTest::newRow("empty") << "" << false;
    }
    void decode()
    {
        QFETCH(QString, text);
        QFETCH(bool, ok);
        const auto d = frames::decode(text.toStdString());
        // Exactly one of the two is set: a frame with an empty error, or an error without a frame.
        // The check below looks for four characters from index 2, "llo " for "hello world"; "42"
        // and the empty text are too short for it.
        QCOMPARE(d.frame.has_value(), ok);
        QCOMPARE(d.error.empty(), ok);
        // The error never quotes the text.
        if (!ok && text.size() > 3)
            QVERIFY2(!QString::fromStdString(d.error).contains(text.mid(2, 4)), d.error.c_str());
    }

    void keptSecret()
    {
        KeptSecret s;
        QVERIFY(!s.has());
        QString given = QStringLiteral("geheim");
        s.assign(given);
        QString copy = s.copy();
        QCOMPARE(copy, QStringLiteral("geheim"));
        // The copy must be independent of what s keeps: after this wipe, s.copy() still has to
        // give the full text.
        wipe(copy);
        QVERIFY(copy.isEmpty());
        QCOMPARE(given, QStringLiteral("geheim")); // the caller's text is its own
        QCOMPARE(s.copy(), QStringLiteral("geheim"));
        s.clear();
        QVERIFY(!s.has());
        QVERIFY(s.copy().isEmpty());

        // Wiping an unshared text overwrites its buffer in place.
        QString unshared(QStringLiteral("abcdef").constData(), 6);
        // constData() does not detach, so this is the address of the buffer that alias shares
        // next. Comparing it at the end proves that the wipe of alias neither moved nor replaced
        // this buffer.
        const QChar *buffer = unshared.constData();
        QString alias = unshared; // shares the buffer
        wipe(alias);              // detaches: the shared buffer is left alone
        QCOMPARE(unshared, QStringLiteral("abcdef"));
        QCOMPARE(unshared.constData(), buffer);
    }
};
KORVELIN_TEST(FrameEnvelopeTest)

#include "frame_envelope_test.moc"
