// The safety words: the fingerprint of a description, its normal form, and the four words both
// peers derive from the same pair of fingerprints.
#include "security/safety_words.h"

#include "korvelin_test.h"

#include <QCryptographicHash>
#include <QSet>
#include <QTest>

using korvelin::ui::SafetyWords;

namespace {
// Decodes as UTF-8, so the umlauts in the literals below compare as characters; an empty literal
// gives an empty string, not a null one.
QString s(const char *text)
{
    return QString::fromUtf8(text);
}
QStringList words(const char *a, const char *b, const char *c, const char *d)
{
    return {s(a), s(b), s(c), s(d)};
}
} // namespace

class SafetyWordsTest : public QObject {
    Q_OBJECT
private slots:
    void listIsTheProtocolsOwn()
    {
        const auto &list = SafetyWords::woerter();
        QSet<QString> seen;
        for (const char *w : list)
            seen.insert(s(w));
        // The set drops duplicates, so a repeated word would leave the count short; with 256
        // distinct words each value of a digest byte can have its own.
        QCOMPARE(seen.size(), 256);
        // Spot checks across the list, umlauts included, in the stored (not a sorted) order.
        QCOMPARE(s(list[0]), s("Abend"));
        QCOMPARE(s(list[57]), s("Dünger"));
        QCOMPARE(s(list[122]), s("Höhle"));
        QCOMPARE(s(list[133]), s("Jäger"));
        QCOMPARE(s(list[159]), s("Krähe"));
        QCOMPARE(s(list[249]), s("Rübe"));
        QCOMPARE(s(list[254]), s("Säge"));
        QCOMPARE(s(list[255]), s("Salbe"));
    }

    void wordsFromFingerprints_data()
    {
        QTest::addColumn<QString>("local");
        QTest::addColumn<QString>("remote");
        QTest::addColumn<QStringList>("expected");
        const QStringList known = words("Ecke", "Kamm", "Nuss", "Fuchs");
        // The two sides reduce to ABCD and 0123 before hashing, which is why the next two rows,
        // swapped or spelled differently, must give the same four words.
        QTest::newRow("known answer") << s("ab:cd") << s("01:23") << known;
        QTest::newRow("sides swapped") << s("01:23") << s("ab:cd") << known;
        QTest::newRow("case, colons and blanks do not count") << s("  AB:cd\t") << s("0123") << known;
        QTest::newRow("local empty") << s("") << s("01:23") << QStringList();
        // Without its colons and blanks this side is empty, and an empty side gives an empty list
        // rather than words from the other side alone.
        QTest::newRow("remote only colons") << s("ab:cd") << s(" ::: ") << QStringList();
    }
    void wordsFromFingerprints()
    {
        QFETCH(QString, local);
        QFETCH(QString, remote);
        QFETCH(QStringList, expected);
        QCOMPARE(SafetyWords::fromFingerprints(local, remote), expected);
    }

    void wordsAreTheDigestsFirstFourBytes()
    {
        // Same fingerprint on both sides (one process): the words still come from the digest.
        const QString fp = s("3A:8A:D3:5A");
        // Both arguments of the call below normalise to 3A8AD35A, and the hashed text is the two
        // joined by a bar; another separator or lower case would change the words.
        const QByteArray digest = QCryptographicHash::hash("3A8AD35A|3A8AD35A", QCryptographicHash::Sha256);
        QStringList expected;
        // The cast matters where char is signed: a byte 0xE0 would index at -32, while as unsigned
        // it picks entry 224.
        for (int i = 0; i < 4; ++i)
            expected << s(SafetyWords::woerter()[static_cast<unsigned char>(digest[i])]);
        QCOMPARE(SafetyWords::fromFingerprints(fp, fp.toLower()), expected);
    }

    void fingerprintOfDescription_data()
    {
        QTest::addColumn<QString>("sdp");
        QTest::addColumn<QString>("expected");
        QTest::newRow("null") << QString() << QString();
        QTest::newRow("none") << s("v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\n") << QString();
        QTest::newRow("crlf") << s("v=0\r\na=fingerprint:sha-256 AB:CD\r\nm=audio\r\n") << s("AB:CD");
        QTest::newRow("cr only") << s("v=0\ra=fingerprint:sha-256 AB:CD\r") << s("AB:CD");
        // The first line names a hash but carries no value, so it is passed over; the second
        // counts despite its indent and its sha-1, and wins over 33:44.
        QTest::newRow("indented, first usable wins")
            << s("a=fingerprint:sha-256\n  a=fingerprint:sha-1 11:22  \na=fingerprint:sha-256 33:44\n")
            << s("11:22");
        QTest::newRow("prefix is case sensitive")
            << s("A=FINGERPRINT:sha-256 AB\na=fingerprint:x 12") << s("12");
        // A blank after the prefix: the hash name comes second and is what both sides read.
        QTest::newRow("blank after prefix") << s("a=fingerprint: sha-256 AB:CD") << s("sha-256");
    }
    void fingerprintOfDescription()
    {
        QFETCH(QString, sdp);
        QFETCH(QString, expected);
        QCOMPARE(SafetyWords::fingerprintAusSdp(sdp), expected);
    }

    // The two steps chained: a line without a value yields an empty fingerprint, which must
    // suppress the words even though the other side is usable.
    void descriptionWithoutFingerprintGivesNoWords()
    {
        const QString sdp = s("v=0\na=fingerprint:sha-256\n");
        QCOMPARE(SafetyWords::fromFingerprints(SafetyWords::fingerprintAusSdp(sdp), s("AB")), QStringList());
    }
};
KORVELIN_TEST(SafetyWordsTest)

#include "safety_words_test.moc"
