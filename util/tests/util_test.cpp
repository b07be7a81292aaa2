/*
 * Tests for the time, Base64, UTF-8, UUID and JSON helpers, run by Qt Test. A slot whose name ends
 * in _data fills a table, and the slot of the same name without that ending runs once for each
 * row, fetching the columns by name. Tests that touch local time fix the zone for their own
 * duration, so results do not depend on the machine. The classes carry Q_OBJECT inside a source
 * file, which is why the generated moc code is included at the end.
 */
#include "korvelin_test.h"
#include "scoped_time_zone.h"
#include "util/base64.h"
#include "util/json.h"
#include "util/timestamp.h"
#include "util/utf8.h"
#include "util/uuid.h"

#include <QTest>

#include <cstdlib>
#include <ctime>
#include <limits>
#include <set>

using namespace korvelin;

namespace {
using korvelin::testing::ScopedTimeZone;
} // namespace

class TimestampTest : public QObject {
    Q_OBJECT
private slots:
    // Rows for formats(), which checks both directions: the instant must give this text, and the
    // text must give back the instant and the flag.
    void formats_data()
    {
        // The column types must be exactly those fetched later. Qt compares them at run time, so
        // the numbers in the rows are wrapped in qint64.
        QTest::addColumn<qint64>("micros");
        QTest::addColumn<bool>("utc");
        QTest::addColumn<QString>("tz");
        QTest::addColumn<QString>("text");
        QTest::newRow("utc whole ms") << qint64(1700000000123000) << true << "UTC"
                                      << "2023-11-14T22:13:20.123Z";
        // Microseconds that are not a whole millisecond bring three more digits.
        QTest::newRow("utc micros") << qint64(1700000000123456) << true << "UTC"
                                    << "2023-11-14T22:13:20.123456Z";
        QTest::newRow("utc zero fraction") << qint64(0) << true << "UTC"
                                           << "1970-01-01T00:00:00.000Z";
        // The milliseconds are zero here, but the fraction must still grow to six digits.
        QTest::newRow("one micro") << qint64(1) << true << "UTC"
                                   << "1970-01-01T00:00:00.000001Z";
        // One step below zero must borrow from the second, minute, hour, day, month and year at
        // once.
        QTest::newRow("before epoch") << qint64(-1) << true << "UTC"
                                      << "1969-12-31T23:59:59.999999Z";
        // The same instant as the first row, one hour later on the clock in winter and without
        // "Z".
        QTest::newRow("local berlin winter") << qint64(1700000000123000) << false << "Europe/Berlin"
                                             << "2023-11-14T23:13:20.123";
        // In summer the offset is two hours: the UTC time of this instant is 04:26:40.
        QTest::newRow("local berlin summer") << qint64(1690000000000000) << false << "Europe/Berlin"
                                             << "2023-07-22T06:26:40.000";
    }
    void formats()
    {
        QFETCH(qint64, micros);
        QFETCH(bool, utc);
        QFETCH(QString, tz);
        QFETCH(QString, text);
        // Must live until the end of the slot, because both the formatting and the reading back of
        // local rows look the zone up.
        ScopedTimeZone zone(tz.toUtf8().constData());
        const auto t = Timestamp::fromMicros(micros, utc);
        QCOMPARE(QString::fromStdString(t.toIso8601()), text);
        const auto back = Timestamp::parse(t.toIso8601());
        QVERIFY(back.has_value());
        QCOMPARE(back->micros(), micros);
        // The flag travels only as the "Z" at the end, so a lost or added letter shows up here.
        QCOMPARE(back->isUtc(), utc);
    }

    // Rows for parses(). Where ok is false, the last two columns are mere fillers that no check
    // reads.
    void parses_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<qint64>("micros");
        QTest::addColumn<bool>("utc");
        // An offset is taken off and the result counts as UTC: 23:13:20 at +01:00 is 22:13:20.
        QTest::newRow("offset") << "2023-11-14T23:13:20.123+01:00" << true << qint64(1700000000123000)
                                << true;
        // The other sign moves the other way, 21:13:20 at -01:00 being 22:13:20 too, and the colon
        // may be left out.
        QTest::newRow("offset no colon")
            << "2023-11-14T21:13:20-0100" << true << qint64(1700000000000000) << true;
        // Digits seven to nine are dropped without rounding; rounding would end in 457.
        QTest::newRow("nanoseconds cut")
            << "2023-11-14T22:13:20.123456789Z" << true << qint64(1700000000123456) << true;
        // One digit means tenths, so it must become 100000 microseconds and not 1.
        QTest::newRow("one fraction digit")
            << "2023-11-14T22:13:20.1Z" << true << qint64(1700000000100000) << true;
        // The missing seconds count as zero, 20 seconds before the instant of the other rows.
        QTest::newRow("no seconds") << "2023-11-14T22:13Z" << true << qint64(1699999980000000) << true;
        QTest::newRow("blank separator")
            << "2023-11-14 22:13:20Z" << true << qint64(1700000000000000) << true;
        // Without a zone the text is local. The test runs in UTC, so midnight of the second day is
        // still 86400 seconds.
        QTest::newRow("date only local") << "1970-01-02" << true << qint64(86400000000) << false;
        QTest::newRow("far future") << "9999-01-01T00:00:00.000Z" << true << qint64(253370764800000000)
                                    << true;
        QTest::newRow("empty") << "" << false << qint64(0) << false;
        QTest::newRow("garbage") << "yesterday" << false << qint64(0) << false;
        // This row and the next two have the right shape but fields out of range, so they pass the
        // digit reading and fail in fromFields().
        QTest::newRow("month 13") << "2023-13-01T00:00:00Z" << false << qint64(0) << false;
        QTest::newRow("feb 30") << "2023-02-30T00:00:00Z" << false << qint64(0) << false;
        QTest::newRow("hour 24") << "2023-01-01T24:00:00Z" << false << qint64(0) << false;
        // Everything up to the "Z" is valid; the leftover character alone refuses the text.
        QTest::newRow("trailing junk") << "2023-01-01T00:00:00Zx" << false << qint64(0) << false;
        // A point must be followed by at least one digit.
        QTest::newRow("empty fraction") << "2023-01-01T00:00:00.Z" << false << qint64(0) << false;
    }
    void parses()
    {
        QFETCH(QString, text);
        QFETCH(bool, ok);
        QFETCH(qint64, micros);
        QFETCH(bool, utc);
        ScopedTimeZone zone("UTC");
        const auto t = Timestamp::parse(text.toStdString());
        QCOMPARE(t.has_value(), ok);
        // A refused text leaves the optional empty, so it may be dereferenced only here.
        if (ok) {
            QCOMPARE(t->micros(), micros);
            QCOMPARE(t->isUtc(), utc);
        }
    }

    // Plain division would give 0 for -1 microsecond. The last line makes sure that an exact
    // multiple is not pushed one further down.
    void millisRoundDown()
    {
        QCOMPARE(Timestamp::fromMicros(1999).millis(), qint64(1));
        QCOMPARE(Timestamp::fromMicros(-1).millis(), qint64(-1));
        QCOMPARE(Timestamp::fromMicros(-1000).millis(), qint64(-1));
    }

    // Spans as long as 64 bits hold reach the arithmetic (a typed mute length, a peer's number):
    // a sum or a scaling beyond the range stays at its end instead of wrapping round (the
    // sanitizer build aborts on the overflow).
    void arithmeticSaturates_data()
    {
        // The limits as qint64, so that the expressions in the rows have the column type without a
        // cast.
        constexpr qint64 max = std::numeric_limits<qint64>::max();
        constexpr qint64 min = std::numeric_limits<qint64>::min();
        QTest::addColumn<qint64>("start");
        QTest::addColumn<QString>("op");
        QTest::addColumn<qint64>("by");
        QTest::addColumn<qint64>("micros");
        QTest::newRow("micros in range") << qint64(1700000000000000) << "micros" << qint64(-5)
                                         << qint64(1699999999999995);
        // Together with the next row this marks the edge: adding 10 just fits, adding 11 does not,
        // and both end at the same value.
        QTest::newRow("micros to the top exactly") << max - 10 << "micros" << qint64(10) << max;
        QTest::newRow("micros past the top") << max - 10 << "micros" << qint64(11) << max;
        QTest::newRow("largest span from now") << qint64(1700000000000000) << "micros" << max << max;
        QTest::newRow("micros past the bottom") << min + 10 << "micros" << qint64(-11) << min;
        // Two negative operands, the second being the lowest value there is.
        QTest::newRow("largest negative span") << qint64(-1) << "micros" << min << min;
        QTest::newRow("millis in range") << qint64(0) << "millis" << qint64(-3) << qint64(-3000);
        // Dividing by 999 and multiplying by 1000 lands just beyond the end, so the scaling to
        // microseconds overflows before any sum is made.
        QTest::newRow("millis scaled past the top") << qint64(0) << "millis" << max / 999 << max;
        QTest::newRow("millis scaled past the bottom") << qint64(0) << "millis" << min / 999 << min;
        // Here the scaling fits, 2 seconds being 2000000 microseconds, and only the sum goes past
        // the top.
        QTest::newRow("seconds summed past the top") << max - 1000000 << "seconds" << qint64(2) << max;
        // 9.3e12 seconds are 9.3e18 microseconds, a little above the largest 64-bit value of about
        // 9.22e18.
        QTest::newRow("seconds scaled past the top") << qint64(0) << "seconds" << qint64(9300000000000) << max;
        QTest::newRow("seconds scaled past the bottom")
            << qint64(0) << "seconds" << qint64(-9300000000000) << min;
        // The static constructor scales as well and has to saturate in the same way; the start
        // column is not used for it.
        QTest::newRow("fromMillis past the top") << qint64(0) << "fromMillis" << max << max;
        QTest::newRow("fromMillis past the bottom") << qint64(0) << "fromMillis" << min << min;
    }
    void arithmeticSaturates()
    {
        QFETCH(qint64, start);
        QFETCH(QString, op);
        QFETCH(qint64, by);
        QFETCH(qint64, micros);
        // Flagged local on purpose. A result that lost the flag would fall back to the default,
        // UTC, and fail the check at the end.
        const Timestamp t = Timestamp::fromMicros(start, false);
        Timestamp got;
        if (op == QLatin1String("micros"))
            got = t.addMicros(by);
        else if (op == QLatin1String("millis"))
            got = t.addMillis(by);
        else if (op == QLatin1String("seconds"))
            got = t.addSeconds(by);
        else
            got = Timestamp::fromMillis(by, false);
        // Reached by all four operations, so a row needs only its expected microseconds.
        QCOMPARE(got.micros(), micros);
        QVERIFY(!got.isUtc());
        // Still a time that can be shown and written.
        QVERIFY(!got.toIso8601().empty());
    }

    void localFieldsAcrossDaylightSaving()
    {
        ScopedTimeZone zone("Europe/Berlin");
        // 2024-03-31 01:59:59 UTC+1 is followed by 03:00:00 UTC+2.
        const auto before = Timestamp::fromFields(2024, 3, 31, 1, 59, 59, 0, false);
        // Also keeps the dereference below from touching an empty optional.
        QVERIFY(before);
        // The second is added to the instant, not to the wall clock, so the hour from 2 to 3 that
        // the clock skips needs no special handling.
        const auto after = before->addSeconds(1);
        QCOMPARE(after.fields().hour, 3);
        QCOMPARE(after.fields().minute, 0);
    }
};
KORVELIN_TEST(TimestampTest)

class Base64Test : public QObject {
    Q_OBJECT
private slots:
    // The rows run through all remainders of the length by three, and with them no, one and two
    // padding characters.
    void roundTrip_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");
        // RFC 4648 section 10.
        QTest::newRow("empty") << QByteArray() << "";
        QTest::newRow("f") << QByteArray("f") << "Zg==";
        QTest::newRow("fo") << QByteArray("fo") << "Zm8=";
        QTest::newRow("foo") << QByteArray("foo") << "Zm9v";
        QTest::newRow("foob") << QByteArray("foob") << "Zm9vYg==";
        QTest::newRow("fooba") << QByteArray("fooba") << "Zm9vYmE=";
        QTest::newRow("foobar") << QByteArray("foobar") << "Zm9vYmFy";
        // The length is given because the zero byte would otherwise end the C string after two
        // bytes. The first six-bit groups are 63, which also covers the last character of the
        // alphabet.
        QTest::newRow("high bytes") << QByteArray("\xff\xfe\x00\x01", 4) << "//4AAQ==";
    }
    void roundTrip()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        QCOMPARE(QString::fromStdString(base64::encode(std::string_view(bytes.constData(), bytes.size()))),
                 text);
        const auto back = base64::decode(text.toStdString());
        QVERIFY(back.has_value());
        // Built from pointer and size, so zero bytes take part in the comparison.
        QCOMPARE(QByteArray(reinterpret_cast<const char *>(back->data()), qsizetype(back->size())), bytes);
    }

    void rejects_data()
    {
        QTest::addColumn<QString>("text");
        // Two characters are no full group; padding is required, not optional.
        QTest::newRow("no padding") << "Zg";
        // '-' and '_' belong to the URL variant and have no entry in the reverse table.
        QTest::newRow("url alphabet") << "-_8=";
        // This row and the next have nine and five characters, so the length test already turns
        // them away.
        QTest::newRow("blank") << "Zm9v Zm9v";
        QTest::newRow("newline") << "Zm9v\n";
        // Padding is allowed in the last group only, so two padded texts cannot be joined.
        QTest::newRow("pad inside") << "Zg==Zm9v";
        // With one data character there are just six bits, too few for a byte.
        QTest::newRow("three pads") << "Z===";
        QTest::newRow("data after pad") << "Zg=a";
        // 'h' is 33 where 'g' is 32, so a bit is set that belongs to no byte. Accepting it would
        // give one byte two spellings.
        QTest::newRow("stray bits") << "Zh==";
        // '9' is 61, whose two low bits should be zero before a single '='.
        QTest::newRow("stray bits one pad") << "Zm9=";
    }
    void rejects()
    {
        QFETCH(QString, text);
        QVERIFY(!base64::decode(text.toStdString()).has_value());
    }
};
KORVELIN_TEST(Base64Test)

class Utf8Test : public QObject {
    Q_OBJECT
private slots:
    void validity_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("valid");
        QTest::newRow("ascii") << QByteArray("hallo") << true;
        // The valid rows cover sequences of two and four bytes besides ASCII.
        QTest::newRow("umlaut") << QByteArray("\xc3\xa4") << true;
        QTest::newRow("emoji") << QByteArray("\xf0\x9f\x94\xa5") << true;
        // U+10FFFF, the last code point; the next row is U+110000, which has the same four-byte
        // shape.
        QTest::newRow("max") << QByteArray("\xf4\x8f\xbf\xbf") << true;
        QTest::newRow("past max") << QByteArray("\xf4\x90\x80\x80") << false;
        // Spells '/' (0x2F) in two bytes, and the next row does so in three. Both must fail, as a
        // character has only its shortest form.
        QTest::newRow("overlong slash") << QByteArray("\xc0\xaf") << false;
        QTest::newRow("overlong three") << QByteArray("\xe0\x80\xaf") << false;
        // Would be U+D800, half of a UTF-16 pair and no character of its own.
        QTest::newRow("surrogate") << QByteArray("\xed\xa0\x80") << false;
        // The first two bytes of the euro sign; the lead byte promises a third.
        QTest::newRow("truncated") << QByteArray("\xe2\x82") << false;
        // Matches none of the lead byte patterns, and neither does the 0xFF below.
        QTest::newRow("lone continuation") << QByteArray("\x80") << false;
        QTest::newRow("ff") << QByteArray("\xff") << false;
    }
    void validity()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, valid);
        QCOMPARE(utf8::isValid(std::string_view(bytes.constData(), bytes.size())), valid);
        // Decoding must accept exactly what the check accepts, so both are held against the same
        // column.
        QCOMPARE(utf8::decode(std::string_view(bytes.constData(), bytes.size())).has_value(), valid);
    }
    void encodeDecode()
    {
        // One code point for each encoded length, from one byte to four.
        const std::u32string cps = {U'h', U'\u00e4', U'\u20ac', U'\U0001F525'};
        const auto text = utf8::encode(cps);
        QCOMPARE(QString::fromStdString(text), QString::fromUtf8("h\xc3\xa4\xe2\x82\xac\xf0\x9f\x94\xa5"));
        QCOMPARE(utf8::decode(text).value(), cps);
    }
};
KORVELIN_TEST(Utf8Test)

class UuidJsonTest : public QObject {
    Q_OBJECT
private slots:
    // Checks the generator against the recognizer over many values, then the recognizer alone with
    // texts it must refuse.
    void uuidForm()
    {
        std::set<std::string> seen;
        for (int i = 0; i < 200; ++i) {
            const auto id = uuidV4();
            QVERIFY2(isUuidV4(id), id.c_str());
            seen.insert(id);
        }
        // A repeated value would make the set smaller than the number of calls.
        QCOMPARE(seen.size(), std::size_t(200));
        // Has the right length, dashes and variant digit; the version digit is 1 instead of 4.
        QVERIFY(!isUuidV4("00000000-0000-1000-8000-000000000000"));
        // Version and variant are in order here, so it is the upper case alone that fails.
        QVERIFY(!isUuidV4("6F9619FF-8B86-4011-B42D-00CF4FC964FF"));
    }
    // Members must come out in the order they were added: "type" before "payload" before "id", and
    // "b" before "a", none of which is alphabetical.
    void orderedCompact()
    {
        Json j;
        j["type"] = "x";
        j["payload"] = Json::object({{"b", 1}, {"a", 2.5}});
        j["id"] = nullptr;
        QCOMPARE(QString::fromStdString(json::compact(j)),
                 QStringLiteral(R"({"type":"x","payload":{"b":1,"a":2.5},"id":null})"));
        // The two bytes of the character must appear unchanged in the output instead of as an
        // escape.
        Json u = "\xc3\xa4";
        QCOMPARE(QString::fromStdString(json::compact(u)), QString::fromUtf8("\"\xc3\xa4\""));
    }
    // Valid JSON that is no object and text that is no JSON give the same answer, none. An
    // exception would end the slot as a failure.
    void parsingNeverThrows_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("isObject");
        QTest::newRow("object") << R"({"a":1})" << true;
        QTest::newRow("array") << "[1,2]" << false;
        QTest::newRow("number") << "42" << false;
        QTest::newRow("text") << "hallo" << false;
        QTest::newRow("broken") << R"({"a":)" << false;
        QTest::newRow("empty") << "" << false;
    }
    void parsingNeverThrows()
    {
        QFETCH(QString, text);
        QFETCH(bool, isObject);
        QCOMPARE(json::parseObject(text.toStdString()).has_value(), isObject);
    }
    void typedMembers()
    {
        const Json j = Json::parse(R"({"s":"x","i":3,"r":3.5,"b":true,"o":{}})");
        QCOMPARE(json::stringMember(j, "s").value(), std::string("x"));
        QVERIFY(!json::stringMember(j, "i"));
        QCOMPARE(json::intMember(j, "i").value(), std::int64_t(3));
        // A real number is not rounded into an integer member, unlike in intValue() further down.
        QVERIFY(!json::intMember(j, "r"));
        QVERIFY(json::boolMember(j, "b").value());
        QVERIFY(json::objectMember(j, "o") != nullptr);
        // The key exists but holds a string, which counts as absent; the next line asks a holder
        // that is an array.
        QVERIFY(json::objectMember(j, "s") == nullptr);
        QVERIFY(!json::stringMember(Json::array(), "s"));
        // An integer no int64 holds counts as absent, as a wrong type does.
        QVERIFY(!json::intMember(Json::parse(R"({"i":18446744073709551615})"), "i"));
    }

    // Every number read into an integer is range-checked first: out of range is none.
    void integersInRange_data()
    {
        QTest::addColumn<QString>("number");
        // The lowest qint64 lies far outside the range of int, so it cannot be mistaken for a
        // value that was read.
        QTest::addColumn<qint64>("asInt"); // INT64_MIN: none
        constexpr qint64 none = std::numeric_limits<qint64>::min();
        QTest::newRow("integer") << "42" << qint64(42);
        QTest::newRow("negative") << "-7" << qint64(-7);
        // Reals are cut towards zero, so 2.9 gives 2 and -2.9 gives -2, not -3.
        QTest::newRow("real truncated") << "2.9" << qint64(2);
        QTest::newRow("negative real truncated") << "-2.9" << qint64(-2);
        // The largest int passes; one more, and one less than the smallest, must not wrap round.
        QTest::newRow("top of int") << "2147483647" << qint64(2147483647);
        QTest::newRow("above int") << "2147483648" << none;
        QTest::newRow("below int") << "-2147483649" << none;
        // The exponent makes this a real for the parser, while the next row is an integer, so two
        // branches of integerIn() are covered.
        QTest::newRow("unread count of 1e10") << "1e10" << none;
        QTest::newRow("unread count of 3e9") << "3000000000" << none;
        QTest::newRow("huge real") << "1e300" << none;
        // The parser keeps this one as unsigned. Read as signed it would be -1, which would fit an
        // int.
        QTest::newRow("unsigned past int64") << "18446744073709551615" << none;
        // A number inside a string is not converted.
        QTest::newRow("text") << R"("5")" << none;
        QTest::newRow("bool") << "true" << none;
    }
    void integersInRange()
    {
        QFETCH(QString, number);
        QFETCH(qint64, asInt);
        const Json value = Json::parse(number.toStdString());
        const std::optional<int> got = json::intValue(value);
        QCOMPARE(got ? qint64(*got) : std::numeric_limits<qint64>::min(), asInt);
        // The int64 range is checked the same way, its own edges included.
        QVERIFY(!json::integerIn(Json(9.3e18), INT64_MIN, INT64_MAX));
        // Stored as a signed value and equal to the upper limit, so the limits are inclusive.
        QCOMPARE(json::integerIn(Json(9223372036854775807LL), INT64_MIN, INT64_MAX).value(), INT64_MAX);
        // Fails on the lower limit: 5 is below 6.
        QVERIFY(!json::integerIn(Json(5), 6, 9));
    }

    // Rows around the limit of 64 levels, and rows where brackets inside a string must not be
    // counted.
    void nesting_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("tooDeep");
        QTest::newRow("64 levels") << QString(QString(64, u'[') + QString(64, u']')) << false;
        QTest::newRow("65 levels") << QString(QString(65, u'[') + QString(65, u']')) << true;
        // 32 arrays and 33 objects make 65 levels; counted apart, neither would reach the limit.
        QTest::newRow("objects count too")
            << QString(QString(32, u'[') + QStringLiteral(R"({"a":)").repeated(33) + u'1' +
                       QString(33, u'}') + QString(32, u']'))
            << true;
        QTest::newRow("brackets in a text do not count")
            << QString(u'"' + QString(100, u'[') + u'"') << false;
        // The text is one array with one string. If the escaped quote ended the string, the 70
        // brackets behind it would count.
        QTest::newRow("an escaped quote keeps the text open")
            << QString(QStringLiteral("[\"\\\"") + QString(70, u'[') + QStringLiteral("\"]")) << false;
        // The reverse case: the second backslash is the escaped one, so the quote does end the
        // string and the brackets count, 71 levels in all.
        QTest::newRow("an escaped backslash ends before the quote")
            << QString(QStringLiteral("[\"\\\\\",") + QString(70, u'[') + QString(70, u']') + u']') << true;
        // Never closed, so the depth must be judged while reading and not from matched pairs.
        QTest::newRow("cut off deep") << QString(20000, u'[') << true;
    }
    void nesting()
    {
        QFETCH(QString, text);
        QFETCH(bool, tooDeep);
        const std::string bytes = text.toStdString();
        QCOMPARE(json::nestsDeeperThan(bytes), tooDeep);
        if (tooDeep) {
            QVERIFY(!json::parse(bytes));
            // The cut-off row is also a syntax error, but the nesting is tested first and decides
            // the message.
            QCOMPARE(QString::fromStdString(json::parseError(bytes)),
                     QStringLiteral("nesting deeper than 64 levels"));
        }
    }

    // What comes from outside is refused at decoding when it nests too deep: with one line that
    // names its kind and length (never its text), and once for the same text read again.
    void deepInputIsRefusedWithALogLine()
    {
        // Static, so that the lambda can reach it without a capture; only a lambda without
        // captures converts to the plain function pointer the setter stores.
        static QStringList lines;
        lines.clear();
        // Setting the function also clears the remembered line, so a refusal from an earlier test
        // cannot swallow the first one here.
        json::setRefusalLog([](const std::string &line) { lines << QString::fromStdString(line); });
        // The brackets sit inside an ordinary object, 7001 levels deep with it.
        const std::string deep = R"({"fileUrl":"/u/x.png","type":"image","meta":)" + std::string(7000, '[') +
                                 std::string(7000, ']') + "}";
        // Refused both times, but the second line would be identical and is therefore not logged.
        QVERIFY(!json::parseObject(deep, "message body"));
        QVERIFY(!json::parseObject(deep, "message body"));
        QCOMPARE(lines,
                 QStringList{QStringLiteral("JSON refused: message body of ") + QString::number(deep.size()) +
                             QStringLiteral(" bytes nests deeper than 64 levels")});
        // Another kind and length make another line. Without a kind the message says "text", and
        // the length counts bytes, 100 opening and 100 closing.
        QVERIFY(!json::parse(std::string(100, '[') + std::string(100, ']')));
        QCOMPARE(lines.size(), 2);
        QVERIFY(lines.last().startsWith(QStringLiteral("JSON refused: text of 200 bytes")));
        // Puts the standard error output back, so later refusals no longer end up in this list.
        json::setRefusalLog(nullptr);
    }
};
KORVELIN_TEST(UuidJsonTest)

#include "util_test.moc"
