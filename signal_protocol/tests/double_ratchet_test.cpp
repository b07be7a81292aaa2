/*
 * Checks the ratchet through its public interface, with a fresh Alice and Bob for nearly every
 * case. The tests cover the key schedule and byte layout, turns, reordering, the two skip limits,
 * rejected messages and the stored form. Failure cases share one pattern: take state() before,
 * provoke the error, compare state() after, and often decrypt a genuine message to show that the
 * session still works. Since the stored form holds the keys and counters, that comparison would
 * expose a partly applied step.
 */
#include "double_ratchet/double_ratchet.h"
#include "errors/signal_errors.h"
#include "test_support.h"

#include "util/base64.h"
#include "util/json.h"

#include "korvelin_test.h"

#include <QTest>

#include <vector>

using namespace korvelin;
using namespace korvelin::signal;
using namespace korvelin::signal::test;

namespace {

// Alice and Bob right after an agreement.
struct Pair {
    // Members are initialised in declaration order, so the secret and the pre-key pair must stay
    // above the two ratchets built from them.
    Bytes secret = randomBytes(32);
    KeyPairBytes bobSignedPreKey = x25519GenerateKeyPair();
    DoubleRatchet alice = DoubleRatchet::initAlice(secret, bobSignedPreKey.publicKey);
    DoubleRatchet bob = DoubleRatchet::initBob(secret, bobSignedPreKey);
};

std::string text(const Bytes &b)
{
    return std::string(b.begin(), b.end());
}

// Serialises the whole stored form, so comparing two results covers private keys, chain keys,
// counters and skipped keys at once.
std::string state(const DoubleRatchet &r)
{
    return json::compact(r.toJson());
}

// Returns the printed text, which begins with the exception's name, so one comparison checks kind
// and message. A call that does not throw gives "no failure", which shows up in the mismatch
// report.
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

// Qt Test runs each private slot as a test; a slot whose name ends in _data supplies the rows for
// the slot of the same name without that ending.
class DoubleRatchetTest : public QObject {
    Q_OBJECT

private slots:
    // The first message of a chain decrypts with keys derived by hand from the stored state:
    // the derivation constants and the byte layout are what a peer implements.
    void firstMessageFollowsTheKeySchedule()
    {
        Pair p;
        // Taken before encrypt(), because encrypting replaces cks with the next chain key and the
        // derivation below needs the first one.
        const Json before = p.alice.toJson();
        const RatchetMessage m = p.alice.encrypt(asBytes("hello"));
        const Bytes wire = m.serialize();
        // Header, nonce, the five bytes of "hello" and the tag: 73 bytes in total.
        QCOMPARE(wire.size(), 40u + 12u + 5u + 16u);
        QCOMPARE(hex(ByteView(wire).first(32)), hex(p.alice.ratchetPublicKey()));
        // Bytes 32 to 39 are pn and n, both zero for the first message of the first chain.
        QCOMPARE(hex(ByteView(wire).subspan(32, 8)), QByteArray("0000000000000000"));

        // initAlice: (rk, cks) = HKDF(dh(dhs, spk), "korvelin-rk", 64, salt = secret).
        const Bytes cks = *base64::decode(before["cks"].get<std::string>());
        const Bytes dhsPriv = *base64::decode(before["dhsPriv"].get<std::string>());
        const SecretBytes root =
            hkdfSha256(x25519SharedSecret(dhsPriv, p.bobSignedPreKey.publicKey), asBytes("korvelin-rk"), 64, p.secret);
        // The 64 bytes split into the new root key, bytes 0 to 31, and the sending chain key,
        // bytes 32 to 63.
        QCOMPARE(hex(ByteView(root.view()).subspan(32)), hex(cks));
        const SecretBytes mk = hkdfSha256(cks, Bytes{0x01}, 32, Bytes(32, 0));
        const ByteView payload(m.payload);
        // The payload starts with the 12-byte nonce, and the rest is ciphertext plus tag. The 40
        // header bytes must be passed as associated data or the tag does not verify.
        QCOMPARE(text(aesGcmDecrypt(mk, payload.subspan(12), payload.first(12), ByteView(wire).first(40))),
                 std::string("hello"));
        // The next chain key is HKDF(cks, 0x02).
        QCOMPARE(QByteArray::fromStdString(p.alice.toJson()["cks"].get<std::string>()),
                 QByteArray::fromStdString(base64::encode(hkdfSha256(cks, Bytes{0x02}, 32, Bytes(32, 0)).view())));
    }

    void conversationTurnsBothWays()
    {
        Pair p;
        // Bob has no sending chain until he has decrypted something, so Alice has to open the
        // conversation.
        QCOMPARE(text(p.bob.decrypt(p.alice.encrypt(asBytes("a1")))), std::string("a1"));
        for (int turn = 0; turn < 4; ++turn) {
            // Read before Alice's reply reaches Bob, since decrypting her new ratchet key is what
            // makes him replace his own. Bob sends twice per turn so that a chain longer than one
            // message is covered as well.
            const Bytes bobKey = p.bob.ratchetPublicKey();
            QCOMPARE(text(p.alice.decrypt(p.bob.encrypt(asBytes("b")))), std::string("b"));
            QCOMPARE(text(p.alice.decrypt(p.bob.encrypt(asBytes("b2")))), std::string("b2"));
            QCOMPARE(text(p.bob.decrypt(p.alice.encrypt(asBytes("a")))), std::string("a"));
            QVERIFY(p.bob.ratchetPublicKey() != bobKey); // a new ratchet key at every turn
        }
        // Everything arrived in order, so no turn may leave a stored key behind.
        QCOMPARE(p.alice.skippedCount(), 0u);
        QCOMPARE(p.bob.skippedCount(), 0u);
    }

    void responderCannotSendFirst()
    {
        Pair p;
        QCOMPARE(failureOf([&] { (void)p.bob.encrypt(asBytes("x")); }),
                 QByteArray("SignalException: No sending chain established yet"));
        (void)p.bob.decrypt(p.alice.encrypt(asBytes("x")));
        // Decrypting the first message also creates the sending chain, which is what lifts the
        // refusal above.
        QVERIFY(p.bob.hasSendingChain());
    }

    void outOfOrderThreeOneTwo()
    {
        Pair p;
        const RatchetMessage m1 = p.alice.encrypt(asBytes("1"));
        const RatchetMessage m2 = p.alice.encrypt(asBytes("2"));
        const RatchetMessage m3 = p.alice.encrypt(asBytes("3"));
        // m3 has number 2 while Bob expects 0, so the keys for 0 and 1 are stored. Each late
        // message then uses up its own key, taking the count from 2 to 1 to 0.
        QCOMPARE(text(p.bob.decrypt(m3)), std::string("3"));
        QCOMPARE(p.bob.skippedCount(), 2u);
        QVERIFY(p.bob.hasSkipped(DoubleRatchet::skipId(m1.dh, 0)));
        QCOMPARE(text(p.bob.decrypt(m1)), std::string("1"));
        QCOMPARE(p.bob.skippedCount(), 1u);
        QCOMPARE(text(p.bob.decrypt(m2)), std::string("2"));
        QCOMPARE(p.bob.skippedCount(), 0u);
    }

    // A message of the previous chain that arrives after the turn uses a key skipped at the turn.
    void lateMessageOfPreviousChain()
    {
        Pair p;
        (void)p.bob.decrypt(p.alice.encrypt(asBytes("a0")));
        // This is number 1 of Alice's first chain, and it is held back until she has moved on to a
        // new chain.
        const RatchetMessage late = p.alice.encrypt(asBytes("late"));
        (void)p.alice.decrypt(p.bob.encrypt(asBytes("b0")));
        const RatchetMessage next = p.alice.encrypt(asBytes("a-next"));
        // The old chain held "a0" and "late", hence pn = 2. Bob has received one of them, so on
        // the turn he stores a single key, the one "late" needs.
        QCOMPARE(next.pn, 2u);
        QCOMPARE(text(p.bob.decrypt(next)), std::string("a-next"));
        QCOMPARE(p.bob.skippedCount(), 1u);
        QCOMPARE(text(p.bob.decrypt(late)), std::string("late"));
    }

    void skipLimitPerStep_data()
    {
        QTest::addColumn<int>("ahead");
        QTest::addColumn<bool>("passes");
        // Both sides of kMaxSkipPerStep: exactly 1000 skipped keys are accepted, one more is
        // refused.
        QTest::newRow("1000 ahead") << 1000 << true;
        QTest::newRow("1001 ahead") << 1001 << false;
    }
    void skipLimitPerStep()
    {
        QFETCH(int, ahead);
        QFETCH(bool, passes);
        Pair p;
        (void)p.bob.decrypt(p.alice.encrypt(asBytes("first")));
        std::vector<RatchetMessage> messages;
        // Creates ahead + 1 messages, numbered from 1 because "first" took 0. With ahead = 1000
        // the last is number 1001 while Bob expects 1, so he skips 1000 keys.
        for (int i = 0; i <= ahead; ++i)
            messages.push_back(p.alice.encrypt(asBytes("m")));
        const std::string before = state(p.bob);
        if (passes) {
            QCOMPARE(text(p.bob.decrypt(messages.back())), std::string("m"));
            QCOMPARE(p.bob.skippedCount(), static_cast<std::size_t>(ahead));
            // The front message is the oldest skipped one, which shows that keys at the far end of
            // the gap were really kept.
            QCOMPARE(text(p.bob.decrypt(messages.front())), std::string("m"));
        } else {
            QCOMPARE(failureOf([&] { (void)p.bob.decrypt(messages.back()); }),
                     QByteArray("SignalException: Too many skipped messages"));
            QCOMPARE(state(p.bob), before);
            // After the refusal Bob still expects number 1, so the next message in order decrypts
            // normally.
            QCOMPARE(text(p.bob.decrypt(messages.front())), std::string("m"));
        }
    }

    void skipLimitAppliesToThePreviousChainToo()
    {
        Pair p;
        (void)p.bob.decrypt(p.alice.encrypt(asBytes("a0")));
        // Together with "a0" the chain has 1002 messages. Bob has received one, so closing it
        // would take 1001 skipped keys, one above the limit, although the new message itself is
        // number 0.
        for (int i = 0; i < 1001; ++i)
            (void)p.alice.encrypt(asBytes("lost"));
        // Alice turns without Bob having seen those 1001; her header says pn = 1002.
        (void)p.alice.decrypt(p.bob.encrypt(asBytes("b0")));
        const std::string before = state(p.bob);
        QCOMPARE(failureOf([&] { (void)p.bob.decrypt(p.alice.encrypt(asBytes("a1"))); }),
                 QByteArray("SignalException: Too many skipped messages"));
        QCOMPARE(state(p.bob), before);
    }

    // Skipped keys are capped in total; the oldest go first.
    void skippedKeysAreCappedInTotal()
    {
        Pair p;
        std::vector<RatchetMessage> firsts;
        // Three chains of Alice's, each with 1000 messages Bob never sees.
        for (int chain = 0; chain < 3; ++chain) {
            std::vector<RatchetMessage> chainMessages;
            // Numbers 0 to 1000; decrypting only the last one stores 1000 keys per chain.
            for (int i = 0; i <= 1000; ++i)
                chainMessages.push_back(p.alice.encrypt(asBytes("m")));
            firsts.push_back(chainMessages.front());
            QCOMPARE(text(p.bob.decrypt(chainMessages.back())), std::string("m"));
            (void)p.alice.decrypt(p.bob.encrypt(asBytes("turn")));
        }
        // Three chains produce 3000 skipped keys and the cap keeps 2000, so the whole first chain
        // has been dropped. That is why firsts[0] fails below while firsts[1] and firsts[2] still
        // decrypt.
        QCOMPARE(p.bob.skippedCount(), DoubleRatchet::kMaxSkippedTotal);
        QVERIFY_THROWS_EXCEPTION(std::exception, (void)p.bob.decrypt(firsts[0]));
        QCOMPARE(text(p.bob.decrypt(firsts[1])), std::string("m"));
        QCOMPARE(text(p.bob.decrypt(firsts[2])), std::string("m"));
        // The cap survives the stored form.
        QCOMPARE(DoubleRatchet::fromJson(p.bob.toJson()).skippedCount(), DoubleRatchet::kMaxSkippedTotal - 2);
    }

    void replayFailsAndChangesNothing()
    {
        Pair p;
        const RatchetMessage m1 = p.alice.encrypt(asBytes("1"));
        const RatchetMessage m2 = p.alice.encrypt(asBytes("2"));
        QCOMPARE(text(p.bob.decrypt(m1)), std::string("1"));
        const std::string before = state(p.bob);
        // Number 0 has already been received and no skipped key is held for it, so the replay must
        // fail as an authentication error without moving the chain.
        QVERIFY_THROWS_EXCEPTION(AuthenticationException, (void)p.bob.decrypt(m1));
        QCOMPARE(state(p.bob), before);
        QCOMPARE(text(p.bob.decrypt(m2)), std::string("2"));
        // A skipped key is used once.
        const RatchetMessage m3 = p.alice.encrypt(asBytes("3"));
        const RatchetMessage m4 = p.alice.encrypt(asBytes("4"));
        (void)p.bob.decrypt(m4);
        QCOMPARE(text(p.bob.decrypt(m3)), std::string("3"));
        const std::string after = state(p.bob);
        QVERIFY_THROWS_EXCEPTION(std::exception, (void)p.bob.decrypt(m3));
        QCOMPARE(state(p.bob), after);
    }

    // Tampering with any part fails and leaves the state byte-identical; the genuine message
    // still decrypts afterwards. Rows cover a turn (new dh) as well as the running chain.
    void tamperingFailsAndChangesNothing_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<bool>("afterTurn");
        for (bool afterTurn : {false, true}) {
            const char *when = afterTurn ? "turn" : "chain";
            // The numbers are offsets into the serialised message: dh 0 to 31, pn 32 to 35, n 36
            // to 39, nonce 40 to 51, ciphertext 52 to 59 for the eight bytes of "payload!", then
            // the tag from 60. Changing the plaintext length would move the tag row.
            QTest::addRow("%s dh", when) << 3 << afterTurn;
            QTest::addRow("%s pn", when) << 35 << afterTurn;
            QTest::addRow("%s n", when) << 39 << afterTurn;
            QTest::addRow("%s nonce", when) << 45 << afterTurn;
            QTest::addRow("%s ciphertext", when) << 53 << afterTurn;
            QTest::addRow("%s tag", when) << 60 << afterTurn;
        }
    }
    void tamperingFailsAndChangesNothing()
    {
        QFETCH(int, index);
        QFETCH(bool, afterTurn);
        Pair p;
        (void)p.bob.decrypt(p.alice.encrypt(asBytes("a0")));
        // Bob's reply makes Alice switch to a new ratchet key, so the damaged message reaches Bob
        // as a turn. Without it the message continues the chain he already holds.
        if (afterTurn)
            (void)p.alice.decrypt(p.bob.encrypt(asBytes("b0")));
        const RatchetMessage good = p.alice.encrypt(asBytes("payload!"));
        const Bytes wire = good.serialize();
        const std::string before = state(p.bob);
        const RatchetMessage bad = RatchetMessage::deserialize(flipped(wire, static_cast<std::size_t>(index)));
        QVERIFY_THROWS_EXCEPTION(std::exception, (void)p.bob.decrypt(bad));
        QCOMPARE(state(p.bob), before);
        // Decrypting the untouched original shows that the failed attempt did not use up its key.
        QCOMPARE(text(p.bob.decrypt(good)), std::string("payload!"));
    }

    void payloadLengths()
    {
        Pair p;
        const RatchetMessage empty = p.alice.encrypt({});
        // An empty plaintext still carries the 12-byte nonce and the 16-byte tag, so 28 is the
        // smallest valid payload. Removing one byte must be refused by the length check, before
        // any state changes.
        QCOMPARE(empty.payload.size(), 28u);
        RatchetMessage shortened = empty;
        shortened.payload.pop_back();
        const std::string before = state(p.bob);
        QCOMPARE(failureOf([&] { (void)p.bob.decrypt(shortened); }),
                 QByteArray("SignalException: Ratchet payload too short"));
        QCOMPARE(state(p.bob), before);
        QVERIFY(p.bob.decrypt(empty).empty());
    }

    void deserializeNeedsTheHeader()
    {
        // 39 and 40 bytes lie on either side of the header size. A bare header parses with an
        // empty payload, because the minimum payload length is enforced by decrypt() and not here.
        QCOMPARE(failureOf([] { (void)RatchetMessage::deserialize(Bytes(39, 0)); }),
                 QByteArray("SignalException: RatchetMessage too short"));
        const RatchetMessage m = RatchetMessage::deserialize(Bytes(40, 0));
        QVERIFY(m.payload.empty());
        // The bytes of pn and n all differ, so a swapped order or swapped fields would show in the
        // hex text.
        RatchetMessage big{Bytes(32, 7), 0x01020304, 0xA0B0C0D0, Bytes{9}};
        QCOMPARE(hex(ByteView(big.serialize()).subspan(32)), QByteArray("01020304a0b0c0d009"));
        const RatchetMessage back = RatchetMessage::deserialize(big.serialize());
        QCOMPARE(back.pn, 0x01020304u);
        QCOMPARE(back.n, 0xA0B0C0D0u);
    }

    void skipIdForm()
    {
        Bytes dh(32, 0);
        // 0x0A checks that a small byte keeps its leading zero and that the digits are lower case,
        // while 42 checks that the number is written in decimal and not as 2a.
        dh[0] = 0x0A;
        dh[31] = 0xFF;
        const std::string id = DoubleRatchet::skipId(dh, 42);
        QCOMPARE(QByteArray::fromStdString(id),
                 QByteArray("0a000000000000000000000000000000000000000000000000000000000000ff:42"));
    }

    void storedFormContinuesBothChains()
    {
        Pair p;
        (void)p.bob.decrypt(p.alice.encrypt(asBytes("a0")));
        // Held back so that Bob's stored form contains a skipped key as well as both chains.
        const RatchetMessage skippedOne = p.alice.encrypt(asBytes("skipped"));
        (void)p.bob.decrypt(p.alice.encrypt(asBytes("a2")));
        const Json stored = p.bob.toJson();
        std::vector<std::string> keys;
        for (auto it = stored.begin(); it != stored.end(); ++it)
            keys.push_back(it.key());
        // Comparing lists pins the order of the members too, not just their presence.
        QCOMPARE(keys, (std::vector<std::string>{"dhsPriv", "dhsPub", "dhr", "rk", "cks", "ckr", "ns", "nr", "pn",
                                                  "skipped"}));
        // Goes through JSON text rather than the object alone, so writing and parsing are part of
        // the check.
        DoubleRatchet bob = DoubleRatchet::fromJson(json::parseObject(json::compact(stored)).value());
        QCOMPARE(state(bob), state(p.bob));
        // The three decryptions exercise the restored parts in turn: the skipped key, the sending
        // chain, and the turn that follows Alice's answer.
        QCOMPARE(text(bob.decrypt(skippedOne)), std::string("skipped"));
        QCOMPARE(text(p.alice.decrypt(bob.encrypt(asBytes("b0")))), std::string("b0"));
        QCOMPARE(text(bob.decrypt(p.alice.encrypt(asBytes("a3")))), std::string("a3"));

        DoubleRatchet alice = DoubleRatchet::fromJson(p.alice.toJson());
        QCOMPARE(text(bob.decrypt(alice.encrypt(asBytes("a4")))), std::string("a4"));
    }

    void storedFormDefaults()
    {
        Pair p;
        Json stored = p.alice.toJson();
        // A non-zero value first shows that pn is read at all, since the default checked further
        // down is 0.
        stored["pn"] = 7;
        QCOMPARE(DoubleRatchet::fromJson(stored).previousCount(), 7u);
        stored.erase("pn");
        stored.erase("skipped");
        // Null and absent are both accepted for members a ratchet may lack: ckr is set to null,
        // dhr is removed.
        stored["ckr"] = nullptr;
        stored.erase("dhr");
        const DoubleRatchet r = DoubleRatchet::fromJson(stored);
        QCOMPARE(r.previousCount(), 0u);
        QCOMPARE(r.skippedCount(), 0u);
        // A fresh responder has no sending chain; this must be stored as null and remain null
        // after loading and storing again.
        QVERIFY(DoubleRatchet::fromJson(DoubleRatchet::initBob(p.secret, p.bobSignedPreKey).toJson()).toJson()["cks"].is_null());
    }

    void storedFormRejectsBrokenState_data()
    {
        QTest::addColumn<QByteArray>("member");
        QTest::addColumn<QByteArray>("value"); // JSON text; empty means: remove the member
        QTest::newRow("no dhsPriv") << QByteArray("dhsPriv") << QByteArray();
        QTest::newRow("no rk") << QByteArray("rk") << QByteArray();
        QTest::newRow("rk not base64") << QByteArray("rk") << QByteArray("\"***\"");
        // "AAAA" is valid base64 but decodes to three bytes, so this row reaches the length check
        // rather than the decoder's.
        QTest::newRow("rk short") << QByteArray("rk") << QByteArray("\"AAAA\"");
        QTest::newRow("ns text") << QByteArray("ns") << QByteArray("\"1\"");
        QTest::newRow("ns negative") << QByteArray("nr") << QByteArray("-1");
        QTest::newRow("skipped array") << QByteArray("skipped") << QByteArray("[]");
    }
    void storedFormRejectsBrokenState()
    {
        QFETCH(QByteArray, member);
        QFETCH(QByteArray, value);
        Pair p;
        // Starts from a valid stored form and damages one member, so the rejection can only come
        // from that member.
        Json stored = p.alice.toJson();
        if (value.isEmpty())
            stored.erase(member.toStdString());
        else
            stored[member.toStdString()] = json::parse(value.toStdString()).value();
        QVERIFY_THROWS_EXCEPTION(SignalException, (void)DoubleRatchet::fromJson(stored));
    }

    void cloneIsIndependent()
    {
        Pair p;
        // Copied before either side encrypts, so both ratchets hold the same chain key and
        // counter. Had they shared state, the second message would carry number 1 instead of 0.
        DoubleRatchet copy = p.alice.clone();
        const RatchetMessage a = p.alice.encrypt(asBytes("x"));
        const RatchetMessage b = copy.encrypt(asBytes("y"));
        QCOMPARE(a.n, b.n); // both started from the same state
        QCOMPARE(text(p.bob.decrypt(b)), std::string("y"));
    }
};

KORVELIN_TEST(DoubleRatchetTest)
#include "double_ratchet_test.moc"
