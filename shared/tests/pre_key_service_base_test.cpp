/*
 * Runs PreKeyServiceBase against in-memory storage and a fake key directory, in both directions.
 * Uploading takes public keys from an EncryptionServiceBase and leaves them in the directory under
 * the user's name; fetching asks the bridge for a peer's answer and parses it into a bundle. The
 * last case joins the two: Bob's upload, altered in the directory, is what Alice fetches and hands
 * to processPreKeyBundle. An upload carries keys once initialize has run on the encryption
 * service.
 */
#include "in_memory_storage_backend.h"
#include "key_directory_fake.h"

#include "services/encryption_service_base.h"
#include "services/pre_key_service_base.h"

#include "errors/signal_errors.h"

#include "util/base64.h"

#include "korvelin_test.h"

#include "test_await.h"
#include <QTest>

using namespace korvelin;
using namespace korvelin::test;

class PreKeyServiceBaseTest : public QObject {
    Q_OBJECT

private slots:
    void uploadCarriesOnlyPublicKeys()
    {
        KeyDirectory directory;
        InMemoryStorageBackend backend;
        EncryptionServiceBase service(backend);
        FakePreKeyBridge bridge(directory, QStringLiteral("alice"));
        PreKeyServiceBase preKeys(bridge);
        // This must come before the upload: it puts the account into the backend that the
        // comparisons below read. Without it the upload would be the empty one of the next case.
        await(service.initialize(QStringLiteral("alice")));
        preKeys.uploadPreKeys(service);

        const KeyDirectory::Upload &u = directory.uploads.at(QStringLiteral("alice"));
        const auto &account = backend.accounts[QStringLiteral("alice")];
        // The directory holds keys as base64 text and the account holds raw bytes, so the stored
        // side is encoded before each comparison.
        QCOMPARE(u.identityKey.toStdString(), base64::encode(account.identity->publicKey));
        QCOMPARE(u.identitySigningKey.toStdString(), base64::encode(account.identity->signingPublicKey));
        QCOMPARE(u.signedPreKeyPublic.toStdString(), base64::encode(account.signedPreKey->publicKey));
        QCOMPARE(u.signedPreKeySignature.toStdString(), base64::encode(account.signedPreKey->signature));
        QCOMPARE(u.signedPreKeyId, account.signedPreKey->id);
        QCOMPARE(u.oneTimePreKeys.size(), 100u);

        // No private key appears anywhere in what left the service.
        const std::string everything = u.identityKey.toStdString() + u.identitySigningKey.toStdString() +
                                       u.signedPreKeyPublic.toStdString() + u.signedPreKeySignature.toStdString() +
                                       json::compact(u.oneTimePreKeys);
        // The secrets are encoded the same way as the uploaded fields, because raw key bytes would
        // not be found in base64 text even if a key had been uploaded.
        std::vector<std::string> secrets{base64::encode(account.identity->privateKey.view()),
                                         base64::encode(account.identity->signingPrivateKey.view()),
                                         base64::encode(account.signedPreKey->privateKey.view())};
        for (const PreKey &k : account.oneTimePreKeys)
            secrets.push_back(base64::encode(k.privateKey.view()));
        for (const std::string &s : secrets)
            QVERIFY(everything.find(s) == std::string::npos);
    }

    // With no initialize call there is no account, yet the upload still reaches the directory,
    // with empty texts, id 0 and no one-time keys. If nothing were sent, at() below would throw.
    void uploadBeforeAnyAccountIsEmpty()
    {
        KeyDirectory directory;
        InMemoryStorageBackend backend;
        EncryptionServiceBase service(backend);
        FakePreKeyBridge bridge(directory, QStringLiteral("alice"));
        PreKeyServiceBase(bridge).uploadPreKeys(service);
        const KeyDirectory::Upload &u = directory.uploads.at(QStringLiteral("alice"));
        QVERIFY(u.identityKey.isEmpty());
        QVERIFY(u.signedPreKeySignature.isEmpty());
        QCOMPARE(u.signedPreKeyId, 0);
        QVERIFY(u.oneTimePreKeys.empty());
    }

    void fetchAnswers_data()
    {
        QTest::addColumn<QByteArray>("answer"); // "none": the bridge answers none
        QTest::addColumn<bool>("hasBundle");
        // "none" is not JSON but a marker that the test turns into answerNone. An answer without
        // identityKey ends the same way for the caller: no bundle and no exception.
        QTest::newRow("no answer") << QByteArray("none") << false;
        QTest::newRow("no identityKey") << QByteArray(R"({"identitySigningKey":"AQID"})") << false;
        QTest::newRow("identityKey only") << QByteArray(R"({"identityKey":"AQID"})") << true;
    }
    void fetchAnswers()
    {
        QFETCH(QByteArray, answer);
        QFETCH(bool, hasBundle);
        KeyDirectory directory;
        FakePreKeyBridge bridge(directory, QStringLiteral("alice"));
        if (answer == "none")
            bridge.answerNone = true;
        else
            bridge.answerOverride = json::parseObject(answer.toStdString());
        PreKeyServiceBase preKeys(bridge);
        QCOMPARE(await(preKeys.fetchPreKeyBundle(QStringLiteral("bob"))).has_value(), hasBundle);
        // One call makes one request, so an empty answer is not asked for again.
        QCOMPARE(bridge.fetches, 1);
    }

    void malformedBundleFails()
    {
        KeyDirectory directory;
        FakePreKeyBridge bridge(directory, QStringLiteral("alice"));
        // The identity key is present but contains characters outside base64, so the parser's
        // exception has to come out through the awaited task and not turn into an empty result.
        bridge.answerOverride = Json{{"identityKey", "not base64!"}};
        PreKeyServiceBase preKeys(bridge);
        QVERIFY_THROWS_EXCEPTION(signal::InvalidPreKeyBundleException,
                                 await(preKeys.fetchPreKeyBundle(QStringLiteral("bob"))));
    }

    // A bundle whose signed pre-key was swapped by the service is refused and no session is made.
    void forgedBundleSetsUpNoSession()
    {
        // Both bridges share this directory, which is how Bob's upload becomes the answer to
        // Alice's fetch.
        KeyDirectory directory;
        InMemoryStorageBackend aliceStore, bobStore;
        EncryptionServiceBase alice(aliceStore), bob(bobStore);
        FakePreKeyBridge aliceBridge(directory, QStringLiteral("alice")), bobBridge(directory, QStringLiteral("bob"));
        PreKeyServiceBase alicePreKeys(aliceBridge), bobPreKeys(bobBridge);
        await(alice.initialize(QStringLiteral("alice")));
        await(bob.initialize(QStringLiteral("bob")));
        bobPreKeys.uploadPreKeys(bob);
        // The new key is a valid X25519 key, but the signature next to it still belongs to the key
        // Bob uploaded. The bundle therefore parses, and the mismatch appears when the signature
        // is verified.
        directory.uploads[QStringLiteral("bob")].signedPreKeyPublic =
            QString::fromStdString(base64::encode(signal::x25519GenerateKeyPair().publicKey));
        auto bundle = await(alicePreKeys.fetchPreKeyBundle(QStringLiteral("bob")));
        QVERIFY(bundle);
        try {
            // The refusal is expected here and not in the fetch above, which checks the form of
            // the bundle. The comparison in the handler pins the message too, since malformed
            // bundles raise the same exception type.
            await(alice.processPreKeyBundle(QStringLiteral("bob"), *bundle));
            QFAIL("forged bundle accepted");
        } catch (const signal::InvalidPreKeyBundleException &e) {
            QCOMPARE(QByteArray(e.what()), QByteArrayLiteral("X3DHException: Signed pre-key signature invalid"));
        }
        // Checked both through the service and in the backend, so a session that was stored before
        // the refusal would be noticed as well.
        QVERIFY(!alice.hasSession(QStringLiteral("bob")));
        QVERIFY(aliceStore.accounts[QStringLiteral("alice")].sessions.empty());
    }
};

KORVELIN_TEST(PreKeyServiceBaseTest)
#include "pre_key_service_base_test.moc"
