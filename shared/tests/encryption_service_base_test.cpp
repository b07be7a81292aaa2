/*
 * Plays out encrypted conversations between users in one process and checks the messages, the keys
 * and the stored records. Signing in creates or loads a user's keys and uploads the public ones to
 * a fake key directory; a peer fetches them as a bundle and builds a session from it. Envelopes
 * are handed from send to receive as plain byte arrays, so a case can reorder, repeat or alter
 * them on the way. The storage backend is in memory, and cases read its records, make its saves
 * fail or hold them back to stop an operation halfway. A service must be initialized before it can
 * encrypt or take a bundle.
 */
#include "in_memory_storage_backend.h"
#include "key_directory_fake.h"

#include "services/encryption_service_base.h"
#include "services/pre_key_service_base.h"

#include "errors/signal_errors.h"
#include "session/signal_session.h"

#include "util/base64.h"

#include "korvelin_test.h"

#include "test_await.h"
#include <QTest>

#include <memory>
#include <optional>

using namespace korvelin;
using namespace korvelin::test;

namespace {

// One user of the messenger: key store, encryption service and pre-key service.
struct Party {
    // Members are initialised in the order of their declaration, not of this list. The service
    // needs the backend, the bridge needs the user name and pre-key service needs the bridge, so
    // the fields below must keep their order. Without a store of its own the party gets a fresh
    // one, which makes it a new device even under a known name.
    Party(KeyDirectory &directory, QString name, std::shared_ptr<InMemoryStorageBackend> store = nullptr)
        : user(std::move(name)), backend(store ? std::move(store) : std::make_shared<InMemoryStorageBackend>()),
          service(std::make_unique<EncryptionServiceBase>(*backend)), bridge(directory, user), preKeys(bridge)
    {
    }

    // The order matters: the upload takes its keys from the service, and a service that is not
    // initialized has none to give.
    void signIn()
    {
        await(service->initialize(user));
        preKeys.uploadPreKeys(*service);
    }

    // Needs a peer who has signed in, as the bundle comes from that peer's upload. If there is
    // none, the failed QVERIFY leaves only this helper and the calling case goes on without a
    // session.
    void connectTo(const QString &peer)
    {
        auto bundle = await(preKeys.fetchPreKeyBundle(peer));
        QVERIFY(bundle);
        await(service->processPreKeyBundle(peer, *bundle));
    }

    // A missing envelope, which is what the service gives when there is no session, becomes an
    // empty array here. Cases that check for it call encryptMessage directly. Exceptions pass
    // through.
    QByteArray send(const QString &peer, const QByteArray &text)
    {
        auto envelope = await(service->encryptMessage(peer, text));
        return envelope.value_or(QByteArray());
    }

    // Failures come out as exceptions, which the cases turn into text with failureOf.
    QByteArray receive(const QString &peer, const QByteArray &envelope)
    {
        return await(service->decryptMessage(peer, envelope));
    }

    // The raw stored text, so that two snapshots can be compared byte for byte. The peer is passed
    // on as it is, without cutting the domain or changing case, so callers give the short name.
    std::string stored(const QString &peer) { return backend->storedSession(user, peer.toStdString()); }

    QString user;
    std::shared_ptr<InMemoryStorageBackend> backend;
    // Held by pointer so that a case can put a new service on the same backend, which acts as a
    // restart, or destroy it in the middle of an operation.
    std::unique_ptr<EncryptionServiceBase> service;
    FakePreKeyBridge bridge;
    PreKeyServiceBase preKeys;
};

// Filled with designated initialisers, which C++ accepts only in the order of declaration, so
// moving a field can break the cases that name several.
struct PairSetup {
    bool offerOneTimeKeys = true;
    // Unset leaves the choice of one-time key to the directory, which then starts with key 0.
    std::optional<std::int64_t> preferredOneTimeId;
    // Whether Alice fetches Bob's bundle and sets up her session with him.
    bool connect = true;
    // Null gives Alice a store of her own. A case passes one in when it wants to look into it or
    // share it.
    std::shared_ptr<InMemoryStorageBackend> aliceStore;
};

// Alice and Bob on one key directory, both signed in, and (unless told otherwise) Alice holding
// a session with Bob: where most cases start.
struct Pair {
    // Both parties exist before the body runs, but neither has keys yet. Bob has to sign in before
    // Alice connects, because she needs his uploaded bundle, and the directory's settings must be
    // in place before that fetch.
    explicit Pair(PairSetup setup = {}) : alice(directory, QStringLiteral("alice"), std::move(setup.aliceStore))
    {
        directory.offerOneTimeKeys = setup.offerOneTimeKeys;
        directory.preferredOneTimeId = setup.preferredOneTimeId;
        alice.signIn();
        bob.signIn();
        if (setup.connect)
            alice.connectTo(QStringLiteral("bob"));
    }

    // Declared first, so the directory is built before the parties that refer to it and destroyed
    // after them. The cases also unpack a Pair with a structured binding, which goes by this
    // order: directory, alice, bob.
    KeyDirectory directory;
    Party alice;
    Party bob{directory, QStringLiteral("bob")};
};

// Turns the outcome into text, so that a case can compare the exact message or just check that it
// is not "no failure". Exceptions not derived from std::exception are let through.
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

// Reads the store, where oneTimePreKeyIds reads the service. A used key has to vanish from both,
// so the cases check the two separately.
std::vector<std::uint32_t> storedIds(InMemoryStorageBackend &backend, const QString &user)
{
    std::vector<std::uint32_t> ids;
    for (const PreKey &k : backend.accounts[user].oneTimePreKeys)
        ids.push_back(k.id);
    return ids;
}

bool contains(const std::vector<std::uint32_t> &ids, std::uint32_t id)
{
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

} // namespace

// The slots share no state: each builds its own directory, parties and stores, so they can be run
// singly or in another order.
class EncryptionServiceBaseTest : public QObject {
    Q_OBJECT

private slots:
    void newAccountMakesAndStoresKeys()
    {
        KeyDirectory directory;
        Party alice(directory, QStringLiteral("alice"));
        // The clock has to be set before signing in, since that is when the keys are made. The id
        // of the signed pre-key comes from the time: 1765432109876 ms ends in 109876, and that is
        // the id expected below.
        ManualClock clock(Timestamp::fromMillis(1765432109876));
        alice.service->setClock(clock);
        alice.signIn();
        auto &account = alice.backend->accounts[QStringLiteral("alice")];
        QVERIFY(account.identity);
        QVERIFY(account.signedPreKey);
        QCOMPARE(account.signedPreKey->id, 109876);
        QCOMPARE(alice.service->signedPreKeyId(), 109876);
        // A new account starts with 100 one-time keys, numbered from 0 to 99 in the order they are
        // stored.
        QCOMPARE(account.oneTimePreKeys.size(), 100u);
        for (std::uint32_t i = 0; i < 100; ++i)
            QCOMPARE(account.oneTimePreKeys[i].id, i);
        // The signed pre-key is signed by the identity's signing key.
        QVERIFY(signal::ed25519Verify(account.signedPreKey->publicKey, account.signedPreKey->signature,
                                      account.identity->signingPublicKey));

        const Json upload = alice.service->getPreKeyBundleForUpload();
        QCOMPARE(upload.size(), 100u);
        for (const Json &k : upload) {
            // Exactly two fields, the id and the public key. A third would mean that something
            // else, such as the private half, leaves the device.
            QCOMPARE(k.size(), 2u);
            QVERIFY(k["keyId"].is_number_integer());
            QVERIFY(k["publicKey"].is_string());
        }
        QCOMPARE(upload[7]["publicKey"].get<std::string>(), base64::encode(account.oneTimePreKeys[7].publicKey));
    }

    // Before initialize, reading and encrypting give empty results, while setting up a session
    // from a bundle throws.
    void uploadIsEmptyBeforeInitialize()
    {
        InMemoryStorageBackend backend;
        EncryptionServiceBase service(backend);
        QVERIFY(service.getPreKeyBundleForUpload().empty());
        QCOMPARE(service.sessionCount(), 0u);
        QVERIFY(!await(service.encryptMessage(QStringLiteral("bob"), QByteArrayLiteral("x"))));
        signal::PreKeyBundle bundle;
        QVERIFY_THROWS_EXCEPTION(signal::SignalException,
                                 await(service.processPreKeyBundle(QStringLiteral("bob"), bundle)));
    }

    void twoPartiesAgreeThroughABundle_data()
    {
        QTest::addColumn<bool>("oneTimeKey");
        QTest::newRow("with one-time key") << true;
        QTest::newRow("without one-time key") << false;
    }
    void twoPartiesAgreeThroughABundle()
    {
        QFETCH(bool, oneTimeKey);
        Pair pair({.offerOneTimeKeys = oneTimeKey});
        auto &[directory, alice, bob] = pair;
        const std::uint32_t offered = 0; // the directory hands out the first key first

        QVERIFY(alice.service->hasSession(QStringLiteral("bob")));
        QVERIFY(!alice.stored(QStringLiteral("bob")).empty());
        // Beside the sessions the store holds an index entry with the version of their layout. It
        // is read again when a service is initialized.
        QCOMPARE(alice.stored(QStringLiteral("__sessions_meta")), std::string(R"({"v":2})"));

        const QByteArray first = alice.send(QStringLiteral("bob"), QByteArrayLiteral("hallo bob"));
        // The first byte tells the kind of envelope: 1 for a pre-key message, which can set up a
        // session at the receiver, and 0 for a plain one within a session.
        QCOMPARE(first.at(0), '\x01');
        QCOMPARE(signal::SignalSession::preKeyOneTimeId(signal::asBytes(first.toStdString())).has_value(), oneTimeKey);
        if (oneTimeKey)
            QCOMPARE(*signal::SignalSession::preKeyOneTimeId(signal::asBytes(first.toStdString())), offered);

        // Key 0 is still there in both rows, so its absence after the receive can only come from
        // that message.
        QVERIFY(contains(bob.service->oneTimePreKeyIds(), offered));
        QCOMPARE(bob.receive(QStringLiteral("alice@korvelin.example"), first), QByteArrayLiteral("hallo bob"));
        // The used one-time key is gone from memory and from the store; nothing else is.
        QCOMPARE(contains(bob.service->oneTimePreKeyIds(), offered), !oneTimeKey);
        QCOMPARE(contains(storedIds(*bob.backend, bob.user), offered), !oneTimeKey);
        // One of the 100 keys is used up when the bundle offered one, which leaves 99. Without an
        // offer all 100 remain.
        QCOMPARE(bob.service->oneTimePreKeyIds().size(), oneTimeKey ? 99u : 100u);

        // Bob never fetched a bundle for Alice: her first message gave him the session. His answer
        // is therefore a plain envelope, and once Alice has read it, hers are plain too.
        const QByteArray reply = bob.send(QStringLiteral("alice"), QByteArrayLiteral("hallo alice"));
        QCOMPARE(reply.at(0), '\x00');
        QCOMPARE(alice.receive(QStringLiteral("bob"), reply), QByteArrayLiteral("hallo alice"));
        const QByteArray later = alice.send(QStringLiteral("bob"), QByteArrayLiteral("und weiter"));
        QCOMPARE(later.at(0), '\x00');
        QCOMPARE(bob.receive(QStringLiteral("alice"), later), QByteArrayLiteral("und weiter"));
    }

    void sessionKeysIgnoreDomainAndCase()
    {
        QCOMPARE(EncryptionServiceBase::sessionKey(QStringLiteral("Bob@Example.ORG")), QStringLiteral("bob"));
        QCOMPARE(EncryptionServiceBase::sessionKey(QStringLiteral("bob")), QStringLiteral("bob"));
        QCOMPARE(EncryptionServiceBase::sessionKey(QStringLiteral("a@b@c")), QStringLiteral("a"));
        Pair pair;
        auto &[directory, alice, bob] = pair;
        QVERIFY(alice.service->hasSession(QStringLiteral("Bob@Korvelin.Example")));
        QVERIFY(!alice.stored(QStringLiteral("bob")).empty());
    }

    // The life of one-time key 17: consumed by the first message that names it; a second
    // message of that session still decrypts; a new first message naming it again fails.
    void oneTimeKeyIsConsumedOnce()
    {
        Pair pair({.preferredOneTimeId = 17, .connect = false});
        auto &[directory, alice, bob] = pair;
        // A copy, taken before Alice connects, so it still offers key 17 after the directory has
        // handed that key out.
        const auto staleBundle = directory.uploads[QStringLiteral("bob")];
        alice.connectTo(QStringLiteral("bob"));
        // Both are written before Bob answers, so both still name key 17. The second can be read
        // only because the first has already given Bob a session.
        const QByteArray m1 = alice.send(QStringLiteral("bob"), QByteArrayLiteral("1"));
        const QByteArray m2 = alice.send(QStringLiteral("bob"), QByteArrayLiteral("2"));
        QCOMPARE(bob.receive(QStringLiteral("alice"), m1), QByteArrayLiteral("1"));
        QVERIFY(!contains(bob.service->oneTimePreKeyIds(), 17));
        QVERIFY(!contains(storedIds(*bob.backend, bob.user), 17));
        // Using up a one-time key saves the remaining ones. If this count stays the same over the
        // second message, no key was looked for or removed.
        const int savesAfterFirst = bob.backend->oneTimeSaves;
        QCOMPARE(bob.receive(QStringLiteral("alice"), m2), QByteArrayLiteral("2"));
        QCOMPARE(bob.backend->oneTimeSaves, savesAfterFirst); // went through the session

        // Alice on a new device, with the bundle as it was before key 17 was handed out.
        KeyDirectory old;
        old.uploads[QStringLiteral("bob")] = staleBundle;
        old.preferredOneTimeId = 17;
        // This party gets a new store and so a new identity under the same name. For Bob it is the
        // known peer writing from another device.
        Party alice2(old, QStringLiteral("alice"));
        alice2.signIn();
        alice2.connectTo(QStringLiteral("bob"));
        const QByteArray again = alice2.send(QStringLiteral("bob"), QByteArrayLiteral("x"));
        // Taken before the refused message, to show that the failed attempt does not replace or
        // alter the session Bob has with the first device.
        const std::string before = bob.stored(QStringLiteral("alice"));
        QCOMPARE(failureOf([&] { bob.receive(QStringLiteral("alice"), again); }),
                 QByteArrayLiteral("X3DHException: Missing one-time pre-key for id 17"));
        QCOMPARE(bob.stored(QStringLiteral("alice")), before);
        // The established session still works.
        QCOMPARE(bob.receive(QStringLiteral("alice"), alice.send(QStringLiteral("bob"), QByteArrayLiteral("3"))),
                 QByteArrayLiteral("3"));
    }

    // A peer's new first message (new device, no one-time key) replaces the old session.
    void newFirstMessageReplacesTheSession()
    {
        Pair pair({.offerOneTimeKeys = false});
        auto &[directory, alice, bob] = pair;
        (void)bob.receive(QStringLiteral("alice"), alice.send(QStringLiteral("bob"), QByteArrayLiteral("old")));
        Party alice2(directory, QStringLiteral("alice"));
        alice2.signIn();
        alice2.connectTo(QStringLiteral("bob"));
        QCOMPARE(bob.receive(QStringLiteral("alice"), alice2.send(QStringLiteral("bob"), QByteArrayLiteral("new"))),
                 QByteArrayLiteral("new"));
        // That the new device can read the answer shows that Bob now writes on the new session and
        // not on the old one.
        QCOMPARE(alice2.receive(QStringLiteral("bob"), bob.send(QStringLiteral("alice"), QByteArrayLiteral("ok"))),
                 QByteArrayLiteral("ok"));
    }

    // A peer whose account has two devices: each sets up its own session, and the messages of
    // both get through in any order, also after a restart. The answers go to the device that
    // wrote last; the first message of either, sent again, is still a replay.
    void bothDevicesOfOnePeerGetThrough()
    {
        Pair pair({.offerOneTimeKeys = false});
        auto &[directory, alice, bob] = pair;
        const QString a = QStringLiteral("alice");
        const QString b = QStringLiteral("bob");
        QCOMPARE(bob.receive(a, alice.send(b, "eins")), QByteArrayLiteral("eins"));
        // The answer moves the first device on to plain messages. From here on its envelopes
        // cannot set up a session, so Bob must still have the old one to read them.
        QCOMPARE(alice.receive(b, bob.send(a, "r1")), QByteArrayLiteral("r1"));

        Party second(directory, a);
        second.signIn();
        second.connectTo(b);
        const QByteArray secondFirst = second.send(b, "zwei");
        QCOMPARE(bob.receive(a, secondFirst), QByteArrayLiteral("zwei"));
        // The first device goes on writing on its own session.
        QCOMPARE(bob.receive(a, alice.send(b, "drei")), QByteArrayLiteral("drei"));
        // The first device has just written, so Bob's next message has to be readable there. Two
        // lines on the same holds for the second device.
        QCOMPARE(alice.receive(b, bob.send(a, "an eins")), QByteArrayLiteral("an eins"));
        QCOMPARE(bob.receive(a, second.send(b, "vier")), QByteArrayLiteral("vier"));
        QCOMPARE(second.receive(b, bob.send(a, "an zwei")), QByteArrayLiteral("an zwei"));

        // A restart: the new service knows only what the backend holds, so both sessions must have
        // been stored, not just the current one.
        bob.service = std::make_unique<EncryptionServiceBase>(*bob.backend);
        await(bob.service->initialize(b));
        QCOMPARE(bob.receive(a, alice.send(b, "fünf")), QByteArrayLiteral("fünf"));
        QCOMPARE(bob.receive(a, second.send(b, "sechs")), QByteArrayLiteral("sechs"));

        // The replay comes from a session Bob still keeps, and it has to be recognised after the
        // restart as well. The refusal must not write anything.
        const std::string before = bob.stored(a);
        QCOMPARE(failureOf([&] { bob.receive(a, secondFirst); }),
                 QByteArrayLiteral("SignalException: Replayed pre-key message"));
        QCOMPARE(bob.stored(a), before);
    }

    // Only the newest sessions of a peer are kept: the plain messages of a device whose session
    // has been replaced by that many newer ones no longer get through.
    void keptSessionsAreBounded()
    {
        Pair pair({.offerOneTimeKeys = false});
        auto &[directory, alice, bob] = pair;
        const QString a = QStringLiteral("alice");
        const QString b = QStringLiteral("bob");
        QCOMPARE(bob.receive(a, alice.send(b, "alt")), QByteArrayLiteral("alt"));
        // The devices are kept alive because the first of them writes once more at the end.
        std::vector<std::unique_ptr<Party>> others;
        for (std::size_t i = 0; i < EncryptionServiceBase::kKeptSessions; ++i) {
            others.push_back(std::make_unique<Party>(directory, a));
            others.back()->signIn();
            others.back()->connectTo(b);
            QCOMPARE(bob.receive(a, others.back()->send(b, "neu")), QByteArrayLiteral("neu"));
            // Answered, so that device's next message is a plain one.
            QCOMPARE(others.back()->receive(b, bob.send(a, "ok")), QByteArrayLiteral("ok"));
        }
        // After kKeptSessions newer devices the first session is still readable, so the limit
        // counts the replaced sessions and leaves out the current one. Reading this message also
        // makes Alice's session the current one, and the oldest replaced session is now that of
        // the first device in the list.
        QCOMPARE(bob.receive(a, alice.send(b, "noch da")), QByteArrayLiteral("noch da"));

        // One more: the session that has been replaced longest goes.
        Party last(directory, a);
        last.signIn();
        last.connectTo(b);
        QCOMPARE(bob.receive(a, last.send(b, "neu")), QByteArrayLiteral("neu"));
        // Alice gets through again although hers was the first session of all: what counts is when
        // a session was last replaced, not when it was made. The place was taken from
        // others.front(), whose plain message fails below.
        QCOMPARE(bob.receive(a, alice.send(b, "noch da")), QByteArrayLiteral("noch da"));
        QVERIFY(failureOf([&] { bob.receive(a, others.front()->send(b, "weg")); }) != "no failure");
    }

    // Replayed and tampered envelopes fail and leave the stored session byte-identical; the next
    // good message still decrypts. The replayed first message never sets the session up again.
    void badEnvelopesChangeNothing_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("replayed first message") << QStringLiteral("replay-first");
        QTest::newRow("replayed plain message") << QStringLiteral("replay-plain");
        QTest::newRow("tampered plain message") << QStringLiteral("tamper-plain");
        QTest::newRow("tampered pre-key message") << QStringLiteral("tamper-prekey");
        QTest::newRow("unknown type") << QStringLiteral("unknown");
    }
    void badEnvelopesChangeNothing()
    {
        QFETCH(QString, kind);
        Pair pair({.offerOneTimeKeys = false}); // the replay must not be stopped by a missing key
        auto &[directory, alice, bob] = pair;
        const QByteArray first = alice.send(QStringLiteral("bob"), QByteArrayLiteral("first"));
        QCOMPARE(bob.receive(QStringLiteral("alice"), first), QByteArrayLiteral("first"));
        // Bob's answer is needed so that Alice's next envelope is a plain one. Without it the
        // plain rows would work on pre-key messages.
        QCOMPARE(alice.receive(QStringLiteral("bob"), bob.send(QStringLiteral("alice"), QByteArrayLiteral("r"))),
                 QByteArrayLiteral("r"));
        const QByteArray plain = alice.send(QStringLiteral("bob"), QByteArrayLiteral("plain"));
        QCOMPARE(bob.receive(QStringLiteral("alice"), plain), QByteArrayLiteral("plain"));

        QByteArray bad;
        if (kind == QLatin1String("replay-first")) {
            bad = first;
        } else if (kind == QLatin1String("replay-plain")) {
            bad = plain;
        } else if (kind == QLatin1String("tamper-plain")) {
            // A new message that Bob never gets intact. Its number stays unused on his side, so
            // the good message at the end must also be readable across that gap.
            bad = alice.send(QStringLiteral("bob"), QByteArrayLiteral("tampered"));
            bad[bad.size() - 1] = char(bad.at(bad.size() - 1) ^ 0x01);
        } else if (kind == QLatin1String("tamper-prekey")) {
            bad = first;
            // The changed copy of the first message must fail on its own account. That Bob has
            // already read the original does not matter, as the row asks only for some failure and
            // an unchanged session.
            bad[100] = char(bad.at(100) ^ 0x01);
        } else {
            // The leading byte 7 is neither of the two known kinds, 0 and 1. The escape ends
            // before the "r", which is not a hexadecimal digit.
            bad = QByteArrayLiteral("\x07rest");
        }
        const std::string before = bob.stored(QStringLiteral("alice"));
        // The count is taken as well as the text, since saving the same record again would leave
        // the text equal and go unnoticed.
        const int savesBefore = bob.backend->sessionSaves;
        const QByteArray failure = failureOf([&] { bob.receive(QStringLiteral("alice"), bad); });
        QVERIFY2(failure != "no failure", failure.constData());
        if (kind == QLatin1String("replay-first"))
            QCOMPARE(failure, QByteArrayLiteral("SignalException: Replayed pre-key message"));
        QCOMPARE(bob.stored(QStringLiteral("alice")), before);
        QCOMPARE(bob.backend->sessionSaves, savesBefore);
        QCOMPARE(bob.receive(QStringLiteral("alice"), alice.send(QStringLiteral("bob"), QByteArrayLiteral("next"))),
                 QByteArrayLiteral("next"));
    }

    void plainEnvelopeWithoutSessionFails()
    {
        KeyDirectory directory;
        Party bob(directory, QStringLiteral("bob"));
        bob.signIn();
        // Eighty zero bytes start with 0 and so pass for a plain envelope, which needs an existing
        // session. The refusal must not leave an empty session behind, hence the count below.
        QCOMPARE(failureOf([&] { bob.receive(QStringLiteral("alice"), QByteArray(80, '\0')); }),
                 QByteArrayLiteral("SignalException: No session for this peer"));
        QCOMPARE(bob.service->sessionCount(), 0u);
    }

    // Once the domain is cut off, the first name equals the key of the index entry, and a session
    // stored under it would overwrite the layout version. The second name is empty. Both envelopes
    // start with 1, the kind that can set up a session.
    void reservedPeerNamesAreRefused()
    {
        KeyDirectory directory;
        Party bob(directory, QStringLiteral("bob"));
        bob.signIn();
        QVERIFY_THROWS_EXCEPTION(signal::SignalException,
                                 bob.receive(QStringLiteral("__sessions_meta@korvelin.example"), QByteArray(80, '\1')));
        QVERIFY_THROWS_EXCEPTION(signal::SignalException, bob.receive(QString(), QByteArray(80, '\1')));
    }

    void failedStoreChangesNothing()
    {
        Pair pair;
        auto &[directory, alice, bob] = pair;
        (void)bob.receive(QStringLiteral("alice"), alice.send(QStringLiteral("bob"), QByteArrayLiteral("1")));
        const std::string before = alice.stored(QStringLiteral("bob"));
        // Makes the save within the send fail. The switch has to be turned back before the next
        // send, which is meant to succeed.
        alice.backend->failSessionSaves = true;
        QVERIFY_THROWS_EXCEPTION(std::exception, alice.send(QStringLiteral("bob"), QByteArrayLiteral("lost")));
        alice.backend->failSessionSaves = false;
        QCOMPARE(alice.stored(QStringLiteral("bob")), before);
        // The failed send did not advance the chain: the next message is number 1, not 2.
        const QByteArray next = alice.send(QStringLiteral("bob"), QByteArrayLiteral("2"));
        // "ns" stands at 2 after the two sends that were stored. Had the lost one counted too, it
        // would be 3.
        QCOMPARE(json::parseObject(alice.stored(QStringLiteral("bob")))->at("ratchet")["ns"].get<int>(), 2);
        QCOMPARE(bob.receive(QStringLiteral("alice"), next), QByteArrayLiteral("2"));
    }

    // A first message is delivered even when the remaining one-time keys cannot be stored.
    void oneTimeKeyStoreFailureStillDelivers()
    {
        Pair pair;
        auto &[directory, alice, bob] = pair;
        bob.backend->failOneTimeSaves = true;
        QCOMPARE(bob.receive(QStringLiteral("alice"), alice.send(QStringLiteral("bob"), QByteArrayLiteral("1"))),
                 QByteArrayLiteral("1"));
        // The key is gone from memory even though the store could not be updated, so the running
        // service cannot use it a second time.
        QVERIFY(!contains(bob.service->oneTimePreKeyIds(), 0));
    }

    void reopenedServiceContinuesItsSessions()
    {
        Pair pair;
        auto &[directory, alice, bob] = pair;
        (void)bob.receive(QStringLiteral("alice"), alice.send(QStringLiteral("bob"), QByteArrayLiteral("1")));
        // Written before both services are replaced and read afterwards, so it depends on Bob's
        // stored session being complete.
        const QByteArray pending = alice.send(QStringLiteral("bob"), QByteArrayLiteral("2"));

        bob.service = std::make_unique<EncryptionServiceBase>(*bob.backend);
        alice.service = std::make_unique<EncryptionServiceBase>(*alice.backend);
        await(bob.service->initialize(QStringLiteral("bob")));
        await(alice.service->initialize(QStringLiteral("alice")));
        QVERIFY(bob.service->hasSession(QStringLiteral("alice")));
        // 100 keys less the one used by the first message. A count of 100 would mean that the used
        // key had come back from the store.
        QCOMPARE(bob.service->oneTimePreKeyIds().size(), 99u);
        QCOMPARE(bob.receive(QStringLiteral("alice"), pending), QByteArrayLiteral("2"));
        QCOMPARE(alice.receive(QStringLiteral("bob"), bob.send(QStringLiteral("alice"), QByteArrayLiteral("3"))),
                 QByteArrayLiteral("3"));
        // No new keys for an existing identity.
        QCOMPARE(bob.service->signedPreKeyId(), bob.backend->accounts[QStringLiteral("bob")].signedPreKey->id);
    }

    void accountsShareNothing()
    {
        auto shared = std::make_shared<InMemoryStorageBackend>();
        Pair pair({.aliceStore = shared});
        auto &[directory, alice, bob] = pair;
        // A copy, because the same service object shows Carol's key after the next initialize.
        const signal::Bytes aliceIdentity = alice.service->identityPublicKey();

        // Carol signs in on the same machine and the same service object.
        await(alice.service->initialize(QStringLiteral("carol")));
        QVERIFY(!alice.service->hasSession(QStringLiteral("bob")));
        QVERIFY(alice.service->identityPublicKey() != aliceIdentity);
        QVERIFY(!await(alice.service->encryptMessage(QStringLiteral("bob"), QByteArrayLiteral("x"))));
        // The refused send to Bob must not leave a record under Carol's account.
        QVERIFY(shared->accounts[QStringLiteral("carol")].sessions.empty());

        // Signing in as Alice again has to bring back her sessions and identity from the store,
        // not create new ones.
        await(alice.service->initialize(QStringLiteral("alice")));
        QVERIFY(alice.service->hasSession(QStringLiteral("bob")));
        QCOMPARE(alice.service->identityPublicKey(), aliceIdentity);
    }

    // Sessions are kept from version 2 on. A fraction does not lift a number to the next one: 2.7
    // counts as good enough, 1.9 does not.
    void oldSessionLayoutIsDiscarded_data()
    {
        QTest::addColumn<QByteArray>("meta"); // empty: no index entry
        QTest::addColumn<bool>("kept");
        QTest::newRow("no index entry") << QByteArray() << false;
        QTest::newRow("v 1") << QByteArray(R"({"v":1})") << false;
        QTest::newRow("v 2") << QByteArray(R"({"v":2})") << true;
        QTest::newRow("v 2.7") << QByteArray(R"({"v":2.7})") << true;
        QTest::newRow("v 1.9") << QByteArray(R"({"v":1.9})") << false;
    }
    void oldSessionLayoutIsDiscarded()
    {
        QFETCH(QByteArray, meta);
        QFETCH(bool, kept);
        Pair pair;
        auto &[directory, alice, bob] = pair;
        // A reference into the store, not a copy, so the checks at the end see what initialize
        // removed or wrote.
        auto &sessions = alice.backend->accounts[QStringLiteral("alice")].sessions;
        sessions.erase("__sessions_meta");
        if (!meta.isEmpty())
            sessions["__sessions_meta"] = meta.toStdString();

        alice.service = std::make_unique<EncryptionServiceBase>(*alice.backend);
        await(alice.service->initialize(QStringLiteral("alice")));
        QCOMPARE(alice.service->hasSession(QStringLiteral("bob")), kept);
        QCOMPARE(sessions.contains("bob"), kept);
        QVERIFY(sessions.contains("__sessions_meta"));
        // When the sessions are dropped, the index must be written anew with version 2. Otherwise
        // the next start would drop the new sessions as well.
        if (!kept)
            QCOMPARE(sessions["__sessions_meta"], std::string(R"({"v":2})"));
    }

    void unreadableSessionRecordIsSkipped()
    {
        Pair pair;
        auto &[directory, alice, bob] = pair;
        // Valid JSON with an empty ratchet, so it parses but holds no usable session. One such
        // record must neither stop the sign-in nor cost the other sessions.
        alice.backend->accounts[QStringLiteral("alice")].sessions["dave"] = R"({"ratchet":{}})";
        alice.service = std::make_unique<EncryptionServiceBase>(*alice.backend);
        await(alice.service->initialize(QStringLiteral("alice")));
        QVERIFY(alice.service->hasSession(QStringLiteral("bob")));
        QVERIFY(!alice.service->hasSession(QStringLiteral("dave")));
    }

    // Two sends to one peer started together run one after the other.
    void onePeersOperationsRunInTurn()
    {
        Pair pair;
        auto &[directory, alice, bob] = pair;
        (void)bob.receive(QStringLiteral("alice"), alice.send(QStringLiteral("bob"), QByteArrayLiteral("0")));

        // While the backend holds, a save waits until it is released. That stops the first send
        // after it has encrypted but before it has finished.
        alice.backend->hold();
        auto first = alice.service->encryptMessage(QStringLiteral("bob"), QByteArrayLiteral("1"));
        auto second = alice.service->encryptMessage(QStringLiteral("bob"), QByteArrayLiteral("2"));
        // Gives both sends the chance to run as far as they can, so that a count of one waiting
        // save means something.
        QCoreApplication::processEvents();
        QCOMPARE(alice.backend->waitingSaves(), 1u); // the second has not even started
        // Lets the first send finish. The second takes its turn only then and has a save of its
        // own, so it gets its own release further down.
        alice.backend->release();
        const QByteArray e1 = await(std::move(first)).value();
        alice.backend->release();
        const QByteArray e2 = await(std::move(second)).value();
        // Each got its own message number.
        QCOMPARE(bob.receive(QStringLiteral("alice"), e2), QByteArrayLiteral("2"));
        QCOMPARE(bob.receive(QStringLiteral("alice"), e1), QByteArrayLiteral("1"));
    }

    // An operation overtaken by a sign-in of another account never touches the new account.
    void accountSwitchDuringAnOperation()
    {
        Pair pair;
        auto &[directory, alice, bob] = pair;
        alice.backend->hold();
        auto sending = alice.service->encryptMessage(QStringLiteral("bob"), QByteArrayLiteral("1"));
        QCoreApplication::processEvents();
        QCOMPARE(alice.backend->waitingSaves(), 1u);
        // The sign-in starts while the send is waiting for its save. When the release lets the
        // send go on, the service may belong to Carol, so the send has to throw instead of storing
        // Alice's session.
        auto switching = alice.service->initialize(QStringLiteral("carol")); // its new keys are not held back
        alice.backend->release();
        QVERIFY_THROWS_EXCEPTION(signal::SignalException, await(std::move(sending)));
        await(std::move(switching));
        QCOMPARE(alice.service->username(), QStringLiteral("carol"));
        QVERIFY(!alice.service->hasSession(QStringLiteral("bob")));
        // Looks in the store as well as the service, since a late save could land under the new
        // account without showing in memory.
        QVERIFY(alice.backend->accounts[QStringLiteral("carol")].sessions.empty());
    }

    void serviceDestroyedDuringAnOperation()
    {
        Pair pair;
        auto &[directory, alice, bob] = pair;
        alice.backend->hold();
        auto sending = alice.service->encryptMessage(QStringLiteral("bob"), QByteArrayLiteral("1"));
        QCoreApplication::processEvents();
        // The send is still suspended when its service goes. The backend belongs to the party and
        // lives on, so the release can resume the coroutine, which must end with an exception and
        // not use the destroyed service.
        alice.service.reset();
        alice.backend->release();
        QVERIFY_THROWS_EXCEPTION(signal::SignalException, await(std::move(sending)));
    }
};

KORVELIN_TEST(EncryptionServiceBaseTest)
#include "encryption_service_base_test.moc"
