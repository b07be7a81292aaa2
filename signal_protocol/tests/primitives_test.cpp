/*
 * Checks the X25519, Ed25519, AES-256-GCM, HKDF, HMAC and SHA-256 functions against published
 * vectors and against their rules for bad input, then the random bytes, the SecretBytes buffer and
 * the run-time binding of libcrypto. Qt Test calls the private slots: one named with the ending
 * _data fills a table, and the slot of the same name without it runs once per row. Vectors stay
 * hex text in the tables, go through fromHex before a call and are compared as hex, so a mismatch
 * prints readably. The slots share no members, so they need no order among themselves.
 */
#include "crypto/libcrypto.h"
#include "crypto/primitives.h"
#include "errors/signal_errors.h"
#include "test_support.h"

#include "korvelin_test.h"

#include <QTest>

using namespace korvelin::signal;
using namespace korvelin::signal::test;

Q_DECLARE_METATYPE(std::string)

class PrimitivesTest : public QObject {
    Q_OBJECT

private slots:
    void x25519KnownAnswers_data()
    {
        // QFETCH finds a column by the name and type of its variable, so these strings and the
        // variables in x25519KnownAnswers have to change together. The same holds for the other
        // tables.
        QTest::addColumn<QByteArray>("scalar");
        QTest::addColumn<QByteArray>("ownPublic"); // empty: not given by the vector
        QTest::addColumn<QByteArray>("u");
        QTest::addColumn<QByteArray>("expected");
        // RFC 7748 section 5.2, first vector.
        QTest::newRow("rfc7748 5.2")
            << QByteArray("a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4") << QByteArray()
            << QByteArray("e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c")
            << QByteArray("c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552");
        // RFC 7748 section 6.1, both directions of the Diffie-Hellman example.
        QTest::newRow("rfc7748 6.1 alice")
            << QByteArray("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a")
            << QByteArray("8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a")
            << QByteArray("de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f")
            << QByteArray("4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");
        // The same example from the other end: each side's public key is the other side's u, and
        // both rows must reach one shared secret.
        QTest::newRow("rfc7748 6.1 bob")
            << QByteArray("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb")
            << QByteArray("de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f")
            << QByteArray("8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a")
            << QByteArray("4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");
    }
    void x25519KnownAnswers()
    {
        QFETCH(QByteArray, scalar);
        QFETCH(QByteArray, ownPublic);
        QFETCH(QByteArray, u);
        QFETCH(QByteArray, expected);
        const Bytes k = fromHex(scalar.constData());
        const Bytes peer = fromHex(u.constData());
        // The secret is reached by three routes: the free function, a key object made from the
        // private bytes, and one made from a whole pair. All must agree with the vector. The
        // comparison is on text, so the vectors must use the letter case that hex() gives.
        QCOMPARE(hex(x25519SharedSecret(k, peer)), expected);
        QCOMPARE(hex(X25519PrivateKey::fromBytes(k).agree(peer)), expected);
        // The pair's public key is taken as given, not computed: the vector's own, or the computed
        // one where the vector gives none.
        const Bytes own = ownPublic.isEmpty() ? x25519PublicKey(k) : fromHex(ownPublic.constData());
        QCOMPARE(hex(X25519PrivateKey::fromPair(KeyPairBytes{SecretBytes(k), own}).agree(peer)), expected);
    }

    // The agreement follows the private key alone, whatever public key the pair carries.
    void x25519PairAgreesByItsPrivateKey_data()
    {
        // publicSize counts the bytes of the other pair's public key to carry. When ownPublic is
        // true it is not used, and the whole of a's own key is carried.
        QTest::addColumn<int>("publicSize");
        QTest::addColumn<bool>("ownPublic");
        QTest::newRow("own public key") << 32 << true;
        QTest::newRow("another key's public key") << 32 << false;
        QTest::newRow("public key too short") << 31 << false;
        QTest::newRow("public key missing") << 0 << false;
    }
    void x25519PairAgreesByItsPrivateKey()
    {
        QFETCH(int, publicSize);
        QFETCH(bool, ownPublic);
        const KeyPairBytes a = x25519GenerateKeyPair();
        const KeyPairBytes b = x25519GenerateKeyPair();
        // With 31 the pair carries the first 31 bytes of b's key, with 0 an empty buffer. A size
        // above 32 would read past the end of that key.
        const Bytes carried =
            ownPublic ? a.publicKey : Bytes(b.publicKey.begin(), b.publicKey.begin() + publicSize);
        const X25519PrivateKey key = X25519PrivateKey::fromPair(KeyPairBytes{a.privateKey.clone(), carried});
        // The expected value comes from b's private key and a's real public key. The carried key
        // has no part in it, so a key object that let the carried bytes into its result would
        // differ here.
        QCOMPARE(hex(key.agree(b.publicKey)), hex(x25519SharedSecret(b.privateKey, a.publicKey)));
    }

    // Derives Alice's public key from her private key alone, which the agreement vectors do not
    // check for her, since their row supplies that key.
    void x25519PublicKeysOfRfcExample()
    {
        QCOMPARE(hex(x25519PublicKey(fromHex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a"))),
                 QByteArray("8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a"));
    }

    void x25519GeneratedPairsAgree()
    {
        const KeyPairBytes a = x25519GenerateKeyPair();
        const KeyPairBytes b = x25519GenerateKeyPair();
        QCOMPARE(a.privateKey.size(), 32u);
        QCOMPARE(a.publicKey.size(), 32u);
        // Equal public keys would mean that the generator repeats itself; by chance this is too
        // rare to matter.
        QVERIFY(a.publicKey != b.publicKey);
        // The public half must follow from the private half that was returned with it. Otherwise a
        // pair could be handed out whose owner cannot agree with anyone who uses its public key.
        QCOMPARE(hex(x25519PublicKey(a.privateKey)), hex(a.publicKey));
        QCOMPARE(hex(x25519SharedSecret(a.privateKey, b.publicKey)), hex(x25519SharedSecret(b.privateKey, a.publicKey)));
    }

    // Small-order peer keys make the agreement all zero; such a secret must never be used.
    void x25519RejectsAllZeroSecret_data()
    {
        QTest::addColumn<QByteArray>("u");
        // 64 characters of '0' decode to 32 zero bytes, so the length is right and the refusal has
        // to come from the result of the agreement.
        QTest::newRow("zero") << QByteArray(64, '0');
        // X25519 reads u with the lowest byte first, so 01 in front means u = 1.
        QTest::newRow("one") << QByteArray("0100000000000000000000000000000000000000000000000000000000000000");
        QTest::newRow("order 8")
            << QByteArray("e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800");
    }
    void x25519RejectsAllZeroSecret()
    {
        QFETCH(QByteArray, u);
        const KeyPairBytes a = x25519GenerateKeyPair();
        // A fresh private key is enough for each row. X25519 clamps the scalar to a multiple of 8,
        // so a point whose order divides 8 gives zero with whatever key is used.
        QVERIFY_THROWS_EXCEPTION(CryptoException, (void)x25519SharedSecret(a.privateKey, fromHex(u.constData())));
    }

    void x25519RejectsWrongSizes()
    {
        const KeyPairBytes a = x25519GenerateKeyPair();
        // Each check spoils one length and keeps the other input good, so the exception can be put
        // down to that one: a peer key of 31 bytes, then a private key of 33.
        QVERIFY_THROWS_EXCEPTION(CryptoException, (void)x25519SharedSecret(a.privateKey, Bytes(31, 9)));
        QVERIFY_THROWS_EXCEPTION(CryptoException, (void)x25519SharedSecret(Bytes(33, 9), a.publicKey));
        // A private key of the wrong length is refused when the pair is taken in. This differs
        // from the pair's public key, which x25519PairAgreesByItsPrivateKey shows may be short or
        // empty.
        QVERIFY_THROWS_EXCEPTION(CryptoException, (void)X25519PrivateKey::fromPair(
                                                      KeyPairBytes{SecretBytes(Bytes(33, 9)), a.publicKey}));
        // The pair is good here, so it is agree() that has to check the peer's length.
        QVERIFY_THROWS_EXCEPTION(CryptoException, (void)X25519PrivateKey::fromPair(a).agree(Bytes(31, 9)));
    }

    void ed25519KnownAnswers_data()
    {
        // The seed is the 32-byte private key from which the pair is derived. A signature is 64
        // bytes, thus 128 hex characters.
        QTest::addColumn<QByteArray>("seed");
        QTest::addColumn<QByteArray>("publicKey");
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<QByteArray>("signature");
        // RFC 8032 section 7.1, tests 1 to 3.
        QTest::newRow("test 1") << QByteArray("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60")
                                << QByteArray("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a")
                                << QByteArray("")
                                << QByteArray("e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b");
        QTest::newRow("test 2") << QByteArray("4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb")
                                << QByteArray("3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c")
                                << QByteArray("72")
                                << QByteArray("92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00");
        QTest::newRow("test 3") << QByteArray("c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7")
                                << QByteArray("fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025")
                                << QByteArray("af82")
                                << QByteArray("6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a");
    }
    void ed25519KnownAnswers()
    {
        QFETCH(QByteArray, seed);
        QFETCH(QByteArray, publicKey);
        QFETCH(QByteArray, message);
        QFETCH(QByteArray, signature);
        const Bytes s = fromHex(seed.constData());
        const Bytes m = fromHex(message.constData());
        const KeyPairBytes pair = ed25519KeyPairFromSeed(s);
        QCOMPARE(hex(pair.publicKey), publicKey);
        // Ed25519 signatures are deterministic: the same message and seed give the same 64 bytes,
        // which is why the signature can be compared outright and not just verified. The message
        // comes first, then the seed.
        QCOMPARE(hex(ed25519Sign(m, s)), signature);
        const Bytes sig = fromHex(signature.constData());
        QVERIFY(ed25519Verify(m, sig, pair.publicKey));
        // A changed message, signature or key must not verify.
        QVERIFY(!ed25519Verify(Bytes{0x01}, sig, pair.publicKey));
        // Bytes 0 to 31 of a signature hold R and bytes 32 to 63 hold S, so indexes 10 and 63
        // change one half each.
        QVERIFY(!ed25519Verify(m, flipped(sig, 10), pair.publicKey));
        QVERIFY(!ed25519Verify(m, flipped(sig, 63, 0x10), pair.publicKey));
        // The foreign key is a properly generated one, so the answer must come from the signature
        // equation and not from a key that cannot be decoded.
        QVERIFY(!ed25519Verify(m, sig, ed25519GenerateKeyPair().publicKey));
    }

    void ed25519GeneratedSeedSignsForItsPublicKey()
    {
        const KeyPairBytes pair = ed25519GenerateKeyPair();
        // What the generator returns as private key must work as a seed: deriving from it again
        // has to give the same public key.
        QCOMPARE(hex(ed25519KeyPairFromSeed(pair.privateKey).publicKey), hex(pair.publicKey));
        const Bytes message{1, 2, 3};
        QVERIFY(ed25519Verify(message, ed25519Sign(message, pair.privateKey), pair.publicKey));
    }

    void ed25519RejectsWrongSizes()
    {
        // Two kinds of failure are kept apart: a signature or key of the wrong length throws,
        // while one of the right length that does not match makes ed25519Verify return false, as
        // in ed25519KnownAnswers. Callers have to handle both.
        const KeyPairBytes pair = ed25519GenerateKeyPair();
        const Bytes sig = ed25519Sign(Bytes{1}, pair.privateKey);
        QVERIFY_THROWS_EXCEPTION(CryptoException, (void)ed25519Verify(Bytes{1}, Bytes(63, 0), pair.publicKey));
        QVERIFY_THROWS_EXCEPTION(CryptoException, (void)ed25519Verify(Bytes{1}, sig, Bytes(31, 0)));
        QVERIFY_THROWS_EXCEPTION(CryptoException, (void)ed25519Sign(Bytes{1}, Bytes(16, 0)));
    }

    void aesGcmKnownAnswers_data()
    {
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QByteArray>("nonce");
        QTest::addColumn<QByteArray>("plaintext");
        QTest::addColumn<QByteArray>("aad");
        QTest::addColumn<QByteArray>("expected"); // ciphertext || tag
        // The GCM specification's test cases 13, 14 and 16 (AES-256), as used by NIST CAVP.
        const QByteArray zeroKey(64, '0');
        // Hex lengths again: 64 characters make the 32-byte key and 24 the 12-byte nonce.
        const QByteArray zeroNonce(24, '0');
        QTest::newRow("case 13") << zeroKey << zeroNonce << QByteArray() << QByteArray()
                                 << QByteArray("530f8afbc74536b9a963b4f1c4cb738b");
        QTest::newRow("case 14") << zeroKey << zeroNonce << QByteArray(32, '0') << QByteArray()
                                 << QByteArray("cea7403d4d606b6e074ec5d3baf39d18d0d1c8a799996bf0265b98b5d48ab919");
        // The row with aad, and with a plaintext that ends inside a block: 60 bytes are three
        // blocks of 16 and 12 more. The expected text holds 76 bytes, the 60 of ciphertext and
        // then the 16 of the tag.
        QTest::newRow("case 16")
            << QByteArray("feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308")
            << QByteArray("cafebabefacedbaddecaf888")
            << QByteArray("d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b39")
            << QByteArray("feedfacedeadbeeffeedfacedeadbeefabaddad2")
            << QByteArray("522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662"
                          "76fc6ece0f4e1768cddf8853bb2d551b");
    }
    void aesGcmKnownAnswers()
    {
        QFETCH(QByteArray, key);
        QFETCH(QByteArray, nonce);
        QFETCH(QByteArray, plaintext);
        QFETCH(QByteArray, aad);
        QFETCH(QByteArray, expected);
        const Bytes k = fromHex(key.constData());
        const Bytes iv = fromHex(nonce.constData());
        const Bytes pt = fromHex(plaintext.constData());
        const Bytes ad = fromHex(aad.constData());
        // The order is key, data, nonce, aad. These variables share one type, so swapping two of
        // them still compiles; the vectors are what would show it.
        const Bytes sealed = aesGcmEncrypt(k, pt, iv, ad);
        QCOMPARE(hex(sealed), expected);
        QCOMPARE(hex(aesGcmDecrypt(k, sealed, iv, ad)), plaintext);
    }

    void aesGcmEmptyPlaintextIsTagOnly()
    {
        const Bytes key = randomBytes(32);
        const Bytes nonce = randomBytes(12);
        // Leaving out the last argument means no aad. GCM adds no padding, so the sealed size is
        // the plaintext size plus 16, here 0 + 16.
        const Bytes sealed = aesGcmEncrypt(key, {}, nonce);
        QCOMPARE(sealed.size(), 16u);
        // 16 bytes is the shortest input that may decrypt; the next test takes 15. Together they
        // pin the length limit on both sides.
        QVERIFY(aesGcmDecrypt(key, sealed, nonce).empty());
    }

    void aesGcmTooShortFailsBeforeDecrypting()
    {
        // A try block is used because the text of the exception is checked too, and the macro
        // looks at the type alone. QFAIL leaves the slot, so a call that returns cannot pass.
        try {
            (void)aesGcmDecrypt(Bytes(32, 1), Bytes(15, 0), Bytes(12, 0));
            QFAIL("15 bytes decrypted");
        } catch (const InvalidArgumentException &e) {
            // what() starts with the name of the exception type, message() is the bare text. Both
            // forms are fixed here.
            QCOMPARE(QByteArray(e.what()), QByteArray("InvalidArgumentException: cipherText too short for GCM tag"));
            QCOMPARE(QByteArray::fromStdString(e.message()), QByteArray("cipherText too short for GCM tag"));
        }
        // The length rule comes first, also with a key of the wrong size.
        QVERIFY_THROWS_EXCEPTION(InvalidArgumentException, (void)aesGcmDecrypt(Bytes(3, 1), Bytes(15, 0), Bytes(1, 0)));
    }

    // Any changed bit of ciphertext, tag, nonce, aad or key fails authentication.
    void aesGcmTamperingFails_data()
    {
        // For "ct" the index counts into the sealed bytes: the plaintext has 21 bytes, so 0 to 20
        // are ciphertext and 21 to 36 are the tag. A change in the plaintext's length moves these
        // borders. The other indexes must stay below 12 for the nonce, 5 for the aad and 32 for
        // the key.
        QTest::addColumn<QString>("part");
        QTest::addColumn<int>("index");
        QTest::newRow("ciphertext first") << QStringLiteral("ct") << 0;
        QTest::newRow("ciphertext last") << QStringLiteral("ct") << 20;
        QTest::newRow("tag first") << QStringLiteral("ct") << 21;
        QTest::newRow("tag last") << QStringLiteral("ct") << 36;
        QTest::newRow("nonce") << QStringLiteral("nonce") << 11;
        QTest::newRow("aad") << QStringLiteral("aad") << 3;
        QTest::newRow("key") << QStringLiteral("key") << 31;
    }
    void aesGcmTamperingFails()
    {
        QFETCH(QString, part);
        QFETCH(int, index);
        const Bytes key = randomBytes(32);
        const Bytes nonce = randomBytes(12);
        const Bytes aad{1, 2, 3, 4, 5};
        const Bytes sealed = aesGcmEncrypt(key, asBytes("twenty-one bytes here"), nonce, aad);
        // 21 bytes of ciphertext and 16 of tag. This guards the indexes in the table, which would
        // otherwise point at other parts without notice.
        QCOMPARE(sealed.size(), 37u);
        const auto i = static_cast<std::size_t>(index);
        // One of the copies is changed and the originals stay as they were, since the last check
        // of the slot needs them intact. A part name that matches none of the three tests below
        // ends in the key branch.
        Bytes k = key, n = nonce, a = aad, c = sealed;
        if (part == QLatin1String("ct"))
            c = flipped(c, i);
        else if (part == QLatin1String("nonce"))
            n = flipped(n, i);
        else if (part == QLatin1String("aad"))
            a = flipped(a, i);
        else
            k = flipped(k, i);
        // Another type of exception is not caught here, so a length or argument error cannot pass
        // for a failed authentication.
        try {
            (void)aesGcmDecrypt(k, c, n, a);
            QFAIL("tampered input decrypted");
        } catch (const AuthenticationException &e) {
            QVERIFY(QByteArray(e.what()).startsWith("AuthenticationException: "));
        }
        // Missing aad counts as a change too.
        QVERIFY_THROWS_EXCEPTION(AuthenticationException, (void)aesGcmDecrypt(key, sealed, nonce));
    }

    void aesGcmRejectsWrongSizes()
    {
        // AES itself knows 16-byte keys and GCM allows nonces of other lengths, yet these
        // functions refuse both. The first call spoils the key length, the second the nonce
        // length.
        QVERIFY_THROWS_EXCEPTION(CryptoException, (void)aesGcmEncrypt(Bytes(16, 0), Bytes{1}, Bytes(12, 0)));
        QVERIFY_THROWS_EXCEPTION(CryptoException, (void)aesGcmEncrypt(Bytes(32, 0), Bytes{1}, Bytes(16, 0)));
    }

    void hkdfKnownAnswers_data()
    {
        // The three inputs are hex, but length is a count of output bytes: 42 stands beside an okm
        // of 84 characters.
        QTest::addColumn<QByteArray>("ikm");
        QTest::addColumn<QByteArray>("salt");
        QTest::addColumn<QByteArray>("info");
        QTest::addColumn<int>("length");
        QTest::addColumn<QByteArray>("okm");
        // RFC 5869 appendix A, test cases 1 to 3 (SHA-256).
        QTest::newRow("case 1") << QByteArray("0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b")
                                << QByteArray("000102030405060708090a0b0c") << QByteArray("f0f1f2f3f4f5f6f7f8f9") << 42
                                << QByteArray("3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865");
        // The inputs of case 2 are runs of 80 consecutive byte values, built here and turned to
        // hex because the test slot decodes each column. Values above 0x7f may become negative as
        // char, but the stored byte is the same. The 82 output bytes need three SHA-256 blocks: 32
        // + 32 + 18.
        QByteArray ikm2, salt2, info2;
        for (int i = 0x00; i <= 0x4f; ++i)
            ikm2.append(char(i));
        for (int i = 0x60; i <= 0xaf; ++i)
            salt2.append(char(i));
        for (int i = 0xb0; i <= 0xff; ++i)
            info2.append(char(i));
        QTest::newRow("case 2") << ikm2.toHex() << salt2.toHex() << info2.toHex() << 82
                                << QByteArray("b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c59045a99cac7827271cb41c65e590e09da3275600c2f09b8367793a9aca3db71cc30c58179ec3e87c14c01d5c1f3434f1d87");
        QTest::newRow("case 3") << QByteArray("0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b") << QByteArray() << QByteArray() << 42
                                << QByteArray("8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8");
    }
    void hkdfKnownAnswers()
    {
        QFETCH(QByteArray, ikm);
        QFETCH(QByteArray, salt);
        QFETCH(QByteArray, info);
        QFETCH(int, length);
        QFETCH(QByteArray, okm);
        // The salt comes last, after info and length, although HKDF uses it first.
        QCOMPARE(hex(hkdfSha256(fromHex(ikm.constData()), fromHex(info.constData()), static_cast<std::size_t>(length),
                                fromHex(salt.constData()))),
                 okm);
    }

    void hkdfEmptySaltIsThirtyTwoZeros()
    {
        const Bytes ikm = randomBytes(32);
        const Bytes info{0x01};
        // HMAC fills a short key up to its block size with zeros, so no salt and 32 zero bytes
        // lead to the same result. The 64 bytes reach into a second output block.
        QCOMPARE(hex(hkdfSha256(ikm, info, 64, {})), hex(hkdfSha256(ikm, info, 64, Bytes(32, 0))));
        // Without this line a function that ignored its salt would pass the one before.
        QVERIFY(hex(hkdfSha256(ikm, info, 32, {})) != hex(hkdfSha256(ikm, info, 32, Bytes(32, 1))));
    }

    void hkdfPairEqualsTwoDerivations()
    {
        const Bytes ikm = randomBytes(32);
        const Bytes salt = randomBytes(32);
        SecretBytes a, b;
        // Here the salt is the second argument, while hkdfSha256 takes it last. The two results
        // come back through a and b, in the order of the two info values.
        hkdfSha256Pair(ikm, salt, Bytes{0x01}, Bytes{0x02}, a, b);
        QCOMPARE(hex(a), hex(hkdfSha256(ikm, Bytes{0x01}, 32, salt)));
        QCOMPARE(hex(b), hex(hkdfSha256(ikm, Bytes{0x02}, 32, salt)));
        // The info byte is the one input that differs, so it alone has to separate the two keys.
        QVERIFY(hex(a) != hex(b));
    }

    // The digest matches when the literals go in without their closing zero byte, so this also
    // holds asBytes to that. The same goes for "abc" in sha256KnownAnswers.
    void hmacKnownAnswer()
    {
        // RFC 4231 test case 2.
        QCOMPARE(hex(hmacSha256(asBytes("Jefe"), asBytes("what do ya want for nothing?"))),
                 QByteArray("5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"));
    }

    void sha256KnownAnswers()
    {
        QCOMPARE(hex(sha256({})), QByteArray("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
        QCOMPARE(hex(sha256(asBytes("abc"))),
                 QByteArray("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
    }

    void randomBytesDiffer()
    {
        // A request for nothing gives an empty buffer and is no error.
        QCOMPARE(randomBytes(0).size(), 0u);
        QVERIFY(randomBytes(32) != randomBytes(32));
    }

    void secretBytesMoveAndClone()
    {
        SecretBytes a(Bytes{1, 2, 3});
        SecretBytes b = a.clone();
        QVERIFY(b.equals(Bytes{1, 2, 3}));
        // The move passes on the content of a, and b keeps its own clone. C++ alone promises
        // little about a moved-from object; that a is empty afterwards is a rule of SecretBytes
        // that has to be kept.
        SecretBytes c = std::move(a);
        QVERIFY(a.empty()); // NOLINT: the moved-from buffer is gone, not left behind
        QVERIFY(c.equals(Bytes{1, 2, 3}));
        QVERIFY(!c.equals(Bytes{1, 2, 4}));
        // A different length counts as unequal and must not throw or read past the shorter buffer.
        QVERIFY(!c.equals(Bytes{1, 2}));
        QVERIFY(constantTimeEqual({}, {}));
        // The two bytes differ in the top bit alone, so a comparison that loses bit 7 while
        // gathering differences would call them equal.
        QVERIFY(!constantTimeEqual(Bytes{0x80}, Bytes{0x00}));
    }

    void secureWipeZeroesEveryByte()
    {
        Bytes secret{1, 2, 3, 4, 5};
        // The wipe starts at the second byte and covers three, so the 1 and the 5 at the ends show
        // that it writes neither before nor behind its range.
        secureWipe(secret.data() + 1, 3);
        // The extra parentheses keep the commas of the braced list from being read as more macro
        // arguments.
        QCOMPARE(secret, (Bytes{1, 0, 0, 0, 5}));
        secureWipe(nullptr, 4); // nothing to wipe
    }

    // The library is bound by its soname at the first primitive. What cannot be bound says why,
    // and leaves the table as it was: the primitives then fail with that reason instead of
    // calling through a missing function.
    void libCryptoBinding_data()
    {
        // An empty error means that the binding must succeed. Otherwise the text is the start of
        // the expected reason.
        QTest::addColumn<QString>("soname");
        QTest::addColumn<QString>("error");
        QTest::newRow("the system's") << QString::fromLatin1(detail::libCryptoSoname()) << QString();
        QTest::newRow("missing") << QStringLiteral("libkorvelin-no-such-library.so.3")
                                 << QStringLiteral("cannot open libkorvelin-no-such-library.so.3");
        // The C library opens without trouble, so this row reaches the lookup of functions. The
        // expected text stops before the name of the function, which leaves the order of the
        // lookups free.
        QTest::newRow("not libcrypto") << QStringLiteral("libc.so.6") << QStringLiteral("libc.so.6 lacks");
    }
    void libCryptoBinding()
    {
        QFETCH(QString, soname);
        QFETCH(QString, error);
        // Each row binds into a table of its own, so nothing bound by the first row can show up in
        // the rows that must fail.
        detail::LibCrypto table;
        const std::string why = detail::bindLibCrypto(soname.toLatin1().constData(), table);
        if (error.isEmpty()) {
            QVERIFY2(why.empty(), why.c_str());
            QVERIFY(table.EVP_PKEY_derive && table.RAND_bytes);
            // OpenSSL keeps the major version in the top four bits of this number: 0x30000000
            // shifted right by 28 is 3. The suffix ul gives both sides the same type, which
            // QCOMPARE needs.
            QCOMPARE(table.OpenSSL_version_num() >> 28, 3ul);
        } else {
            QVERIFY2(QString::fromStdString(why).startsWith(error), why.c_str());
            // A pointer left set after a failure would mean that the table was partly filled.
            QVERIFY(!table.OpenSSL_version_num);
        }
    }
};

KORVELIN_TEST(PrimitivesTest)
#include "primitives_test.moc"
