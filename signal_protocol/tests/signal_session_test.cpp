/*
 * Drives SignalSession from key agreement to running conversation, and through its failures. An
 * initiator starts from a Responder's bundle, its first envelope goes to receiveInitial with the
 * matching keys, and from then on both ends use encrypt and decrypt. The first byte of an envelope
 * tells the kinds apart: 0x01 carries the setup header and is sent until a reply has been
 * decrypted, 0x00 is plain. Tests that need to see whether state changed compare the compact JSON
 * of a session before and after a call.
 */
#include "errors/signal_errors.h"
#include "session/signal_session.h"
#include "test_support.h"

#include "util/json.h"

#include "korvelin_test.h"

#include <QTest>

using namespace korvelin;
using namespace korvelin::signal;
using namespace korvelin::signal::test;

namespace {

std::string text(const Bytes &b)
{
    return std::string(b.begin(), b.end());
}

// Runs f and returns the text of its exception, so that the type prefix and the message are
// compared in one step. If nothing is thrown, the words "no failure" come back and show up in the
// failed comparison. The text is copied before the exception goes away.
template <typename F>
QByteArray failureOf(F &&f)
{
    try {
        f();
    } catch (const std::exception &e) {
        return QByteArray(e.what());
    }
    return QByteArray("no failure");
}

} // namespace

class SignalSessionTest : public QObject {
    Q_OBJECT

private slots:
    void firstEnvelopeLayout_data()
    {
        QTest::addColumn<bool>("withOneTimeKey");
        QTest::newRow("one-time key 5") << true;
        QTest::newRow("no one-time key") << false;
    }
    void firstEnvelopeLayout()
    {
        QFETCH(bool, withOneTimeKey);
        const Responder bob;
        const ProtocolIdentityKeyPair alice = generateIdentityKeyPair();
        SignalSession session = SignalSession::initiate(alice, bob.bundle(withOneTimeKey));
        // Until a reply arrives the initiator keeps the setup data in pending(), since each
        // envelope has to repeat it.
        QVERIFY(session.pending());
        QVERIFY(!session.established());
        const Bytes envelope = session.encrypt(asBytes("hi"));
        QCOMPARE(envelope[0], 0x01);
        QCOMPARE(hex(ByteView(envelope).subspan(1, 32)), hex(alice.dhKeyPair.publicKey));
        QCOMPARE(hex(ByteView(envelope).subspan(33, 32)), hex(session.pending()->ephemeralKey));
        // The ratchet message follows the header: 1 type byte and two 32-byte keys make 65, then
        // comes a flag byte. Flag 0 ends the header at 66; flag 1 is followed by a 4-byte id,
        // highest byte first, which ends it at 70.
        const std::size_t ratchetStart = withOneTimeKey ? 70 : 66;
        if (withOneTimeKey)
            QCOMPARE(hex(ByteView(envelope).subspan(65, 5)), QByteArray("0100000005"));
        else
            QCOMPARE(envelope[65], 0x00);
        // After the header come 40 bytes of ratchet header, 12 of nonce, the 2 bytes of "hi" and
        // 16 of tag. That makes 140 bytes with a one-time key and 136 without.
        QCOMPARE(envelope.size(), ratchetStart + 40 + 12 + 2 + 16);
        QCOMPARE(hex(ByteView(envelope).subspan(ratchetStart, 32)), hex(session.ratchet().ratchetPublicKey()));
        QCOMPARE(SignalSession::preKeyOneTimeId(envelope).has_value(), withOneTimeKey);

        auto [responder, plaintext] = SignalSession::receiveInitial(
            envelope, bob.identity, withOneTimeKey ? &bob.oneTimePreKey : nullptr, bob.signedPreKey.keyPair);
        QCOMPARE(text(plaintext), std::string("hi"));
        QVERIFY(responder.established());
        QVERIFY(!responder.pending());
        // The responder keeps the initiator's ephemeral key from the envelope. The initiator's
        // pending() is still there to compare with, as no reply has reached it.
        QCOMPARE(hex(*responder.setupEphemeralKey()), hex(session.pending()->ephemeralKey));
    }

    void envelopesTurnPlainAfterTheFirstReply()
    {
        const Responder bob;
        SignalSession alice = SignalSession::initiate(generateIdentityKeyPair(), bob.bundle(true));
        // Both are encrypted before any reply, so the second must carry the setup header as well.
        const Bytes first = alice.encrypt(asBytes("1"));
        const Bytes second = alice.encrypt(asBytes("2"));
        QCOMPARE(second[0], 0x01);
        auto [bobSession, p1] =
            SignalSession::receiveInitial(first, bob.identity, &bob.oneTimePreKey, bob.signedPreKey.keyPair);
        // A second pre-key envelope goes through the existing session; its header is ignored.
        QCOMPARE(text(bobSession.decrypt(second)), std::string("2"));
        // The responder has no pending setup data, so its very first envelope is already plain.
        const Bytes reply = bobSession.encrypt(asBytes("r"));
        QCOMPARE(reply[0], 0x00);
        QCOMPARE(text(alice.decrypt(reply)), std::string("r"));
        // Decrypting the reply is what changes the state: established is set and pending is
        // dropped together, and the next envelope is therefore plain.
        QVERIFY(alice.established());
        QVERIFY(!alice.pending());
        const Bytes third = alice.encrypt(asBytes("3"));
        QCOMPARE(third[0], 0x00);
        QCOMPARE(text(bobSession.decrypt(third)), std::string("3"));
    }

    void preKeyMessageTests_data()
    {
        QTest::addColumn<QByteArray>("envelope");
        QTest::addColumn<bool>("isPreKey");
        QTest::addColumn<int>("oneTimeId"); // -1: none
        // 64 filler bytes take the place of the two 32-byte keys, which these two functions do not
        // judge. A lone 0x01 already counts as a pre-key message, so a true answer says nothing
        // about the length.
        const QByteArray keys(64, 'k');
        QTest::newRow("empty") << QByteArray() << false << -1;
        QTest::newRow("single 0x01") << QByteArray(1, 0x01) << true << -1;
        QTest::newRow("plain") << QByteArray(80, 0x00) << false << -1;
        QTest::newRow("flag 0") << (QByteArray(1, 0x01) + keys + QByteArray(1, 0x00) + QByteArray(50, 'x')) << true << -1;
        // 1 + 64 + 5 = 70 bytes, the shortest envelope that holds an id. The last four bytes are
        // the id, and 0x11 is 17.
        QTest::newRow("flag 1, id 17") << (QByteArray(1, 0x01) + keys + QByteArray::fromHex("0100000011")) << true << 17;
        // Only 69 bytes: the id would run past the end.
        QTest::newRow("flag 1, 69 bytes") << (QByteArray(1, 0x01) + keys + QByteArray::fromHex("01000000")) << true << -1;
        // The length would allow an id, but a flag other than 1 names none. The result is empty
        // and not an exception.
        QTest::newRow("flag 2") << (QByteArray(1, 0x01) + keys + QByteArray::fromHex("0200000011")) << true << -1;
    }
    void preKeyMessageTests()
    {
        QFETCH(QByteArray, envelope);
        QFETCH(bool, isPreKey);
        QFETCH(int, oneTimeId);
        const Bytes e(envelope.begin(), envelope.end());
        QCOMPARE(SignalSession::isPreKeyMessage(e), isPreKey);
        const auto id = SignalSession::preKeyOneTimeId(e);
        QCOMPARE(id ? static_cast<int>(*id) : -1, oneTimeId);
    }

    void malformedEnvelopes_data()
    {
        QTest::addColumn<QByteArray>("envelope");
        QTest::addColumn<QByteArray>("failure");
        QTest::newRow("empty") << QByteArray() << QByteArray("SignalException: Empty envelope");
        QTest::newRow("type 2") << QByteArray(1, 0x02) << QByteArray("SignalException: Unknown envelope type 2");
        // The type must be read as an unsigned byte, or the message would say -1.
        QTest::newRow("type 255") << QByteArray(1, char(0xFF)) << QByteArray("SignalException: Unknown envelope type 255");
        QTest::newRow("plain, no message") << QByteArray(1, 0x00) << QByteArray("SignalException: RatchetMessage too short");
        QTest::newRow("pre-key, no header") << QByteArray(1, 0x01) << QByteArray("SignalException: Pre-key envelope too short");
        // The flag promises a 4-byte id and one byte of it is there: 67 bytes where 70 are needed.
        QTest::newRow("pre-key, id cut") << (QByteArray(1, 0x01) + QByteArray(64, 'k') + QByteArray::fromHex("0100"))
                                         << QByteArray("SignalException: Pre-key envelope too short");
        // The setup header is complete here, so the failure comes from the ratchet message, one
        // byte short of its 40-byte header.
        QTest::newRow("pre-key, message short") << (QByteArray(1, 0x01) + QByteArray(64, 'k') + QByteArray(1, 0x00) + QByteArray(39, 'm'))
                                                << QByteArray("SignalException: RatchetMessage too short");
    }
    void malformedEnvelopes()
    {
        QFETCH(QByteArray, envelope);
        QFETCH(QByteArray, failure);
        const Responder bob;
        SignalSession alice = SignalSession::initiate(generateIdentityKeyPair(), bob.bundle(false));
        // Taken before the bad envelope is given to decrypt; the same text afterwards shows that
        // neither keys nor counters moved.
        const std::string before = json::compact(alice.toJson());
        const Bytes e(envelope.begin(), envelope.end());
        QCOMPARE(failureOf([&] { (void)alice.decrypt(e); }), failure);
        QCOMPARE(json::compact(alice.toJson()), before);
    }

    void receiveInitialNeedsAPreKeyMessage()
    {
        const Responder bob;
        // Long enough for a plain envelope with an empty text (type byte, 40 of header, 12 + 16
        // for nonce and tag), so the type is the reason for the refusal.
        Bytes plain(1 + 40 + 28, 0);
        QCOMPARE(failureOf([&] {
                     (void)SignalSession::receiveInitial(plain, bob.identity, nullptr, bob.signedPreKey.keyPair);
                 }),
                 QByteArray("SignalException: Not a pre-key message"));
    }

    void receiveInitialFailsWithoutTheNamedOneTimeKey()
    {
        const Responder bob;
        SignalSession alice = SignalSession::initiate(generateIdentityKeyPair(), bob.bundle(true));
        const Bytes first = alice.encrypt(asBytes("x"));
        QCOMPARE(failureOf([&] {
                     (void)SignalSession::receiveInitial(first, bob.identity, nullptr, bob.signedPreKey.keyPair);
                 }),
                 QByteArray("X3DHException: Missing one-time pre-key for id 5"));
        // A responder with other keys cannot read it either.
        const Responder mallory;
        // A one-time key is passed this time, so the check for a missing key is met and the
        // failure has to come from the wrong keys. Its type is left open.
        QVERIFY_THROWS_EXCEPTION(std::exception, (void)SignalSession::receiveInitial(first, mallory.identity, &mallory.oneTimePreKey,
                                                                                     mallory.signedPreKey.keyPair));
    }

    void failedDecryptKeepsTheSession()
    {
        const Responder bob;
        SignalSession alice = SignalSession::initiate(generateIdentityKeyPair(), bob.bundle(false));
        auto [bobSession, p] =
            SignalSession::receiveInitial(alice.encrypt(asBytes("1")), bob.identity, nullptr, bob.signedPreKey.keyPair);
        Bytes reply = bobSession.encrypt(asBytes("r"));
        // The last byte belongs to the tag, so the envelope still parses and fails at
        // authentication. By then a new ratchet key has been read from it, and decrypt may keep
        // what it derived only once the tag has matched.
        reply.back() ^= 0x01;
        const std::string before = json::compact(alice.toJson());
        QVERIFY_THROWS_EXCEPTION(AuthenticationException, (void)alice.decrypt(reply));
        QCOMPARE(json::compact(alice.toJson()), before);
        QVERIFY(alice.pending()); // still sending pre-key messages
    }

    void storedForm()
    {
        const Responder bob;
        SignalSession alice = SignalSession::initiate(generateIdentityKeyPair(), bob.bundle(true));
        const Json stored = alice.toJson();
        std::vector<std::string> keys;
        for (auto it = stored.begin(); it != stored.end(); ++it)
            keys.push_back(it.key());
        // The order is checked too: sorted by name, "established" would come first, so the JSON
        // type has to keep the order of insertion. An initiator's stored form has no "setupEph".
        QCOMPARE(keys, (std::vector<std::string>{"ratchet", "established", "pending"}));
        QCOMPARE(stored["pending"]["otk"].get<int>(), 5);
        QCOMPARE(QByteArray::fromStdString(json::compact(stored["pending"])).left(7), QByteArray("{\"idh\":"));

        // Goes through text, as a stored session would, and the restored one must still be able to
        // send its first envelope.
        SignalSession restored = SignalSession::fromJson(json::parseObject(json::compact(stored)).value());
        QCOMPARE(json::compact(restored.toJson()), json::compact(stored));
        auto [bobSession, p] = SignalSession::receiveInitial(restored.encrypt(asBytes("after restore")), bob.identity,
                                                             &bob.oneTimePreKey, bob.signedPreKey.keyPair);
        QCOMPARE(text(p), std::string("after restore"));
        const Json bobStored = bobSession.toJson();
        QVERIFY(bobStored["pending"].is_null());
        QVERIFY(bobStored.contains("setupEph"));
        QCOMPARE(hex(*SignalSession::fromJson(bobStored).setupEphemeralKey()), hex(*bobSession.setupEphemeralKey()));

        // A stored form with nothing but the ratchet still loads: a missing flag reads as false,
        // the missing setup data as none.
        Json old = bobStored;
        old.erase("established");
        old.erase("pending");
        old.erase("setupEph");
        const SignalSession legacy = SignalSession::fromJson(old);
        QVERIFY(!legacy.established());
        QVERIFY(!legacy.pending());
        QVERIFY(!legacy.setupEphemeralKey());
    }

    void storedFormRejectsBrokenSessions()
    {
        // The ratchet is the part that cannot be missing, nor be of another JSON type.
        QVERIFY_THROWS_EXCEPTION(SignalException, (void)SignalSession::fromJson(Json::object()));
        QVERIFY_THROWS_EXCEPTION(SignalException, (void)SignalSession::fromJson(Json{{"ratchet", "x"}}));
        const Responder bob;
        Json stored = SignalSession::initiate(generateIdentityKeyPair(), bob.bundle(true)).toJson();
        // A number written as a string is refused and not converted.
        stored["pending"]["otk"] = "5";
        QVERIFY_THROWS_EXCEPTION(SignalException, (void)SignalSession::fromJson(stored));
    }
};

KORVELIN_TEST(SignalSessionTest)
#include "signal_session_test.moc"
