/*
 * Checks how PreKeyBundleParser::parse turns a pre-key bundle in JSON into byte arrays, and what
 * it does with incomplete or malformed input. The table-driven cases start from one complete
 * bundle and change a single top-level key, by merging or erasing. Three outcomes are kept apart:
 * a parsed bundle, no value when the identity key is absent or null, and
 * InvalidPreKeyBundleException when something present has the wrong type, range or encoding.
 */
#include "services/pre_key_bundle_parser.h"

#include "errors/signal_errors.h"

#include "korvelin_test.h"

#include <QTest>

using namespace korvelin;

namespace {
// base64 of the bytes 01 02 03 and 04 05.
const char *kA = "AQID";
// The two samples differ in length, 3 bytes against 2, so the size columns below can tell them
// apart. Two bytes need one padding character, which also puts padded input through the decoder.
const char *kB = "BAU=";

// Neighbouring fields use different samples, so a parser that mixed up the two identity keys, or
// the signed key and its signature, would fail the full case.
Json fullBundle()
{
    return Json{{"identityKey", kA},
                {"identitySigningKey", kB},
                {"signedPreKey", {{"keyId", 3}, {"publicKey", kB}, {"signature", kA}}},
                {"oneTimePreKey", {{"keyId", 17}, {"publicKey", kA}}}};
}
// Replaces whole top-level values and does not merge nested objects. Overriding signedPreKey with
// {"keyId":3,"signature":1} therefore leaves no publicKey behind from the full bundle.
void merge(Json &bundle, const QByteArray &change)
{
    const Json overrides = json::parseObject(change.toStdString()).value();
    for (auto it = overrides.begin(); it != overrides.end(); ++it)
        bundle[it.key()] = it.value();
}
} // namespace

class PreKeyBundleParserTest : public QObject {
    Q_OBJECT

private slots:
    // The trailing underscore matters: a slot named fullBundle would hide the free function of
    // that name, and the call inside would find the slot itself.
    void fullBundle_()
    {
        const auto bundle = PreKeyBundleParser::parse(fullBundle());
        QVERIFY(bundle);
        QCOMPARE(bundle->identityKey, (signal::Bytes{1, 2, 3}));
        QCOMPARE(bundle->identitySigningKey, (signal::Bytes{4, 5}));
        QCOMPARE(bundle->signedPreKeyPublic, (signal::Bytes{4, 5}));
        QCOMPARE(bundle->signedPreKeySignature, (signal::Bytes{1, 2, 3}));
        QCOMPARE(bundle->oneTimePreKeyId.value(), 17u);
        QCOMPARE(bundle->oneTimePreKeyPublic.value(), (signal::Bytes{1, 2, 3}));
    }

    // Which changes give which one-time key: none, or the full pair.
    void variants_data()
    {
        QTest::addColumn<QByteArray>("change"); // JSON object merged over the full bundle ("-key" removes)
        QTest::addColumn<bool>("hasBundle");
        QTest::addColumn<bool>("hasOneTimeKey");
        QTest::addColumn<int>("signingKeySize");
        QTest::addColumn<int>("signedPreKeySize");
        QTest::newRow("full") << QByteArray("{}") << true << true << 2 << 2;
        QTest::newRow("no identityKey") << QByteArray("-identityKey") << false << false << 0 << 0;
        QTest::newRow("null identityKey") << QByteArray(R"({"identityKey":null})") << false << false << 0 << 0;
        QTest::newRow("no oneTimePreKey") << QByteArray("-oneTimePreKey") << true << false << 2 << 2;
        QTest::newRow("null oneTimePreKey") << QByteArray(R"({"oneTimePreKey":null})") << true << false << 2 << 2;
        // Half a pair counts as no one-time key, and the rest of the bundle is still accepted.
        // This row and the next two leave out the key, leave out the id, and set the key to null.
        QTest::newRow("one-time id only") << QByteArray(R"({"oneTimePreKey":{"keyId":17}})") << true << false << 2 << 2;
        QTest::newRow("one-time key only") << QByteArray(R"({"oneTimePreKey":{"publicKey":"AQID"}})") << true << false << 2 << 2;
        QTest::newRow("one-time key null") << QByteArray(R"({"oneTimePreKey":{"keyId":17,"publicKey":null}})") << true << false << 2 << 2;
        // A missing signing key or signed pre-key does not reject the bundle; the field comes back
        // with size 0 instead. Just the identity key decides whether there is a bundle.
        QTest::newRow("no signing key") << QByteArray("-identitySigningKey") << true << true << 0 << 2;
        QTest::newRow("no signed pre-key") << QByteArray("-signedPreKey") << true << true << 2 << 0;
        QTest::newRow("signed pre-key without id") << QByteArray(R"({"signedPreKey":{"publicKey":"BAU=","signature":"AQID"}})") << true << true << 2 << 2;
    }
    void variants()
    {
        QFETCH(QByteArray, change);
        QFETCH(bool, hasBundle);
        QFETCH(bool, hasOneTimeKey);
        QFETCH(int, signingKeySize);
        QFETCH(int, signedPreKeySize);
        Json bundle = fullBundle();
        // A JSON object cannot start with '-', so the marker is unambiguous: "-identityKey" erases
        // the key "identityKey", while "{}" goes to merge and changes nothing.
        if (change.startsWith('-'))
            bundle.erase(change.mid(1).toStdString());
        else
            merge(bundle, change);
        const auto parsed = PreKeyBundleParser::parse(bundle);
        QCOMPARE(parsed.has_value(), hasBundle);
        // Without a bundle there is nothing to dereference, so the 0 sizes in those rows are
        // fillers that are not compared.
        if (!parsed)
            return;
        // Id and key are held against the same flag, so a result with one but not the other fails
        // whichever value the row expects.
        QCOMPARE(parsed->oneTimePreKeyId.has_value(), hasOneTimeKey);
        QCOMPARE(parsed->oneTimePreKeyPublic.has_value(), hasOneTimeKey);
        QCOMPARE(static_cast<int>(parsed->identitySigningKey.size()), signingKeySize);
        QCOMPARE(static_cast<int>(parsed->signedPreKeyPublic.size()), signedPreKeySize);
    }

    void malformed_data()
    {
        QTest::addColumn<QByteArray>("change");
        QTest::newRow("identityKey not base64") << QByteArray(R"({"identityKey":"A*=="})");
        QTest::newRow("identityKey a number") << QByteArray(R"({"identityKey":5})");
        // These characters all belong to the base64 alphabet; the text is refused for its length,
        // three characters without the padding that would make four.
        QTest::newRow("signing key not base64") << QByteArray(R"({"identitySigningKey":"abc"})");
        QTest::newRow("signedPreKey an array") << QByteArray(R"({"signedPreKey":[]})");
        QTest::newRow("signed keyId a text") << QByteArray(R"({"signedPreKey":{"keyId":"3","publicKey":"BAU="}})");
        QTest::newRow("signature a number") << QByteArray(R"({"signedPreKey":{"keyId":3,"signature":1}})");
        QTest::newRow("oneTimePreKey a text") << QByteArray(R"({"oneTimePreKey":"x"})");
        QTest::newRow("one-time keyId a real") << QByteArray(R"({"oneTimePreKey":{"keyId":1.5,"publicKey":"AQID"}})");
        QTest::newRow("one-time keyId negative") << QByteArray(R"({"oneTimePreKey":{"keyId":-1,"publicKey":"AQID"}})");
        // 4294967296 is 2^32, one more than an unsigned 32-bit integer can hold. An unchecked
        // narrowing would turn it into 0 and pass for a valid id.
        QTest::newRow("one-time keyId too large") << QByteArray(R"({"oneTimePreKey":{"keyId":4294967296,"publicKey":"AQID"}})");
        QTest::newRow("one-time key not base64") << QByteArray(R"({"oneTimePreKey":{"keyId":1,"publicKey":"%%%%"}})");
    }
    void malformed()
    {
        QFETCH(QByteArray, change);
        Json bundle = fullBundle();
        merge(bundle, change);
        QVERIFY_THROWS_EXCEPTION(signal::InvalidPreKeyBundleException, (void)PreKeyBundleParser::parse(bundle));
    }

    void notAnObject()
    {
        // An array is an error, unlike an object without identityKey, which gives no value.
        QVERIFY_THROWS_EXCEPTION(signal::InvalidPreKeyBundleException, (void)PreKeyBundleParser::parse(Json::array()));
    }
};

KORVELIN_TEST(PreKeyBundleParserTest)
#include "pre_key_bundle_parser_test.moc"
