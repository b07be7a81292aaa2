/*
 * Runs both ends of the key agreement against each other with freshly generated keys and compares
 * the secrets as hex. Each test plays the responder with the private keys of a Responder and hands
 * it the header that x3dhInitiate returned, or one built by hand. One test also recomputes the
 * derivation from single DH outputs, so two sides that share a mistake do not pass. Other cases
 * alter one part of a bundle or header and check for the exception or the changed secret. The
 * slots share no state; a slot ending in _data supplies the rows for the slot of the same name.
 */
#include "errors/signal_errors.h"
#include "test_support.h"
#include "x3dh/x3dh.h"

#include "korvelin_test.h"

#include <QTest>

#include <cstring>

using namespace korvelin::signal;
using namespace korvelin::signal::test;

class X3DHTest : public QObject {
    Q_OBJECT

    // The agreement as written out by hand: HKDF over 0xFF x 32 and the DH outputs.
    static QByteArray expectedSecret(std::initializer_list<const SecretBytes *> dhs)
    {
        // Parentheses make this 32 bytes of 0xFF; braces would make two bytes, 32 and 255.
        Bytes ikm(32, 0xFF);
        for (const SecretBytes *dh : dhs)
            ikm.insert(ikm.end(), dh->view().begin(), dh->view().end());
        // The salt is spelled out as 32 zero bytes, so the expected value does not lean on the
        // constants in x3dh.cpp.
        return hex(hkdfSha256(ikm, asBytes("korvelin-X3DH"), 32, Bytes(32, 0)));
    }

private slots:
    void signedPreKeyIsSignedByIdentity()
    {
        const Responder r;
        QVERIFY(ed25519Verify(r.signedPreKey.keyPair.publicKey, r.signedPreKey.signature,
                              r.identity.signingKeyPair.publicKey));
        // The agreement key and the signing key come from separate generators; equal public keys
        // would mean one pair was returned twice.
        QVERIFY(r.identity.dhKeyPair.publicKey != r.identity.signingKeyPair.publicKey);
    }

    void bothSidesAgree_data()
    {
        QTest::addColumn<bool>("withOneTimeKey");
        QTest::newRow("with one-time key") << true;
        QTest::newRow("without one-time key") << false;
    }
    void bothSidesAgree()
    {
        QFETCH(bool, withOneTimeKey);
        const Responder bob;
        const ProtocolIdentityKeyPair alice = generateIdentityKeyPair();
        const X3DHInitiatorResult result = x3dhInitiate(alice, bob.bundle(withOneTimeKey));
        QCOMPARE(result.sharedSecret.size(), 32u);
        // The header must carry the X25519 identity key, not the Ed25519 one, because the
        // responder computes DH1 from it.
        QCOMPARE(hex(result.initialKeys.identityKey), hex(alice.dhKeyPair.publicKey));
        QCOMPARE(result.initialKeys.ephemeralKey.size(), 32u);
        // The id must appear exactly when the bundle offered the key, since the responder decides
        // by it whether DH4 goes in.
        QCOMPARE(result.initialKeys.oneTimePreKeyId.has_value(), withOneTimeKey);
        // 5 is the default id in Responder. The condition also keeps the empty optional from being
        // dereferenced in the other row.
        if (withOneTimeKey)
            QCOMPARE(*result.initialKeys.oneTimePreKeyId, 5u);

        // The responder holds its one-time key in both cases; it uses it only when named.
        const SecretBytes responder =
            x3dhRespond(bob.identity, result.initialKeys, &bob.oneTimePreKey, bob.signedPreKey.keyPair);
        QCOMPARE(hex(responder), hex(result.sharedSecret));

        // The derivation over 128 (or 160) bytes of input, recomputed from the DH outputs.
        const Bytes &ek = result.initialKeys.ephemeralKey;
        // x3dhInitiate does not return the ephemeral private key, so the DH outputs are rebuilt
        // from the responder's private halves; X25519 gives the same value from either side.
        const SecretBytes dh1 = x25519SharedSecret(bob.signedPreKey.keyPair.privateKey, alice.dhKeyPair.publicKey);
        const SecretBytes dh2 = x25519SharedSecret(bob.identity.dhKeyPair.privateKey, ek);
        const SecretBytes dh3 = x25519SharedSecret(bob.signedPreKey.keyPair.privateKey, ek);
        const SecretBytes dh4 = x25519SharedSecret(bob.oneTimePreKey.privateKey, ek);
        QCOMPARE(hex(result.sharedSecret),
                 withOneTimeKey ? expectedSecret({&dh1, &dh2, &dh3, &dh4}) : expectedSecret({&dh1, &dh2, &dh3}));
    }

    void eachAgreementIsFresh()
    {
        const Responder bob;
        const ProtocolIdentityKeyPair alice = generateIdentityKeyPair();
        // Identity and bundle are the same in both calls, which leaves the ephemeral key as the
        // one input that can make the secrets differ.
        const auto a = x3dhInitiate(alice, bob.bundle(true));
        const auto b = x3dhInitiate(alice, bob.bundle(true));
        QVERIFY(a.initialKeys.ephemeralKey != b.initialKeys.ephemeralKey);
        QVERIFY(hex(a.sharedSecret) != hex(b.sharedSecret));
    }

    // An id without its key, or a key without its id, is no one-time key on either side.
    void halfOneTimeKeyIsIgnored_data()
    {
        QTest::addColumn<bool>("keepId");
        QTest::newRow("id only") << true;
        QTest::newRow("key only") << false;
    }
    void halfOneTimeKeyIsIgnored()
    {
        QFETCH(bool, keepId);
        const Responder bob;
        PreKeyBundle bundle = bob.bundle(true);
        if (keepId)
            bundle.oneTimePreKeyPublic.reset();
        else
            bundle.oneTimePreKeyId.reset();
        const ProtocolIdentityKeyPair alice = generateIdentityKeyPair();
        const auto result = x3dhInitiate(alice, bundle);
        QVERIFY(!result.initialKeys.oneTimePreKeyId);
        // Null is accepted here because the header names no id; with an id in it this call would
        // throw.
        QCOMPARE(hex(x3dhRespond(bob.identity, result.initialKeys, nullptr, bob.signedPreKey.keyPair)),
                 hex(result.sharedSecret));
    }

    void badSignatureStopsTheAgreement_data()
    {
        QTest::addColumn<int>("field");
        QTest::newRow("signed pre-key byte") << 0;
        QTest::newRow("signature byte") << 1;
        QTest::newRow("other signing key") << 2;
    }
    void badSignatureStopsTheAgreement()
    {
        QFETCH(int, field);
        const Responder bob;
        PreKeyBundle bundle = bob.bundle(true);
        // A single changed bit must be enough. The third row leaves key and signature intact and
        // swaps the key they are verified with.
        if (field == 0)
            bundle.signedPreKeyPublic[7] ^= 0x01;
        else if (field == 1)
            bundle.signedPreKeySignature[40] ^= 0x80;
        else
            bundle.identitySigningKey = ed25519GenerateKeyPair().publicKey;
        try {
            (void)x3dhInitiate(generateIdentityKeyPair(), bundle);
            QFAIL("bad bundle accepted");
        } catch (const InvalidPreKeyBundleException &e) {
            QCOMPARE(QByteArray(e.what()), QByteArray("X3DHException: Signed pre-key signature invalid"));
        }
    }

    void bundleWithWrongSizedKeysFails()
    {
        const Responder bob;
        PreKeyBundle bundle = bob.bundle(false);
        bundle.identitySigningKey.clear(); // a parser gives empty bytes for an absent key
        // This key is used in the signature check alone, the first step of x3dhInitiate, so the
        // call has to fail before any DH is computed.
        QVERIFY_THROWS_EXCEPTION(CryptoException, (void)x3dhInitiate(generateIdentityKeyPair(), bundle));
    }

    void missingOneTimeKeyIsNamed()
    {
        const Responder bob;
        // Both header keys are valid and fresh, so the three DH steps succeed and the absent pair
        // for id 7 is what makes the call throw.
        InitialMessageKeys header{generateIdentityKeyPair().dhKeyPair.publicKey, x25519GenerateKeyPair().publicKey, 7u};
        try {
            (void)x3dhRespond(bob.identity, header, nullptr, bob.signedPreKey.keyPair);
            QFAIL("agreement without the named one-time key");
        } catch (const X3DHException &e) {
            QCOMPARE(QByteArray::fromStdString(e.message()), QByteArray("Missing one-time pre-key for id 7"));
            QCOMPARE(QByteArray(e.what()), QByteArray("X3DHException: Missing one-time pre-key for id 7"));
            // The handler catches the base type; the pointer cast gives null, not an exception, if
            // the thrown type is a different one.
            QVERIFY(dynamic_cast<const InvalidPreKeyBundleException *>(&e));
        }
    }

    void wrongOneTimeKeyGivesAnotherSecret()
    {
        const Responder bob;
        const auto result = x3dhInitiate(generateIdentityKeyPair(), bob.bundle(true));
        const KeyPairBytes other = x25519GenerateKeyPair();
        // The responder cannot notice a wrong pair: DH4 differs and a secret comes back without an
        // error, so the mismatch shows only when the secrets are compared or used.
        QVERIFY(hex(x3dhRespond(bob.identity, result.initialKeys, &other, bob.signedPreKey.keyPair)) !=
                hex(result.sharedSecret));
    }
};

KORVELIN_TEST(X3DHTest)
#include "x3dh_test.moc"
