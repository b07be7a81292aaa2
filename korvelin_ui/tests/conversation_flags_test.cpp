/*
 * Checks the per-conversation pin, archive and mute flags, the book that maps ids to them, and the
 * preset mute durations. The book is used as a value: a toggle, mute or prune returns the changed
 * book and leaves its source alone, so the cases chain calls and keep the result. Most cases then
 * compare encode(), whose JSON text shows both content and entry order. Times pass in as explicit
 * arguments instead of coming from the clock, which keeps expiry results repeatable.
 */
#include "chat/conversation_flags.h"
#include "korvelin_test.h"

#include <QTest>

using namespace korvelin;
using namespace korvelin::ui;

namespace {
Timestamp utc(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int us = 0)
{
    // The last argument selects UTC; the date-alone case passes false to get local time. The
    // result is dereferenced unchecked, so callers must pass fields that form a real date and
    // time.
    return *Timestamp::fromFields(y, mo, d, h, mi, s, us, true);
}
} // namespace

// Qt Test runs the private slots as cases, and a slot with a _data partner runs once per row of
// that table. Every case builds its own books, so none depends on another having run.
class ConversationFlagsTest : public QObject {
    Q_OBJECT
private slots:
    void unknownIdHasNothingSet()
    {
        const ConversationFlagsBook book;
        const auto f = book.of(QStringLiteral("anna@x"));
        QVERIFY(!f.hasSomethingSet());
        QVERIFY(!f.isMuted(utc(2026, 1, 1)));
        QCOMPARE(book.encode(), QStringLiteral("{}"));
    }

    // The first toggleArchive sets archived and clears the pin. The second clears archived, which
    // leaves no flag set, so the entry itself goes and the book is empty.
    void archivingUnpinsAndUnarchivingDoesNotRepin()
    {
        const QString id = QStringLiteral("a@x");
        auto book = ConversationFlagsBook().togglePin(id).toggleArchive(id);
        QVERIFY(book.of(id).archived());
        QVERIFY(!book.of(id).pinned());
        book = book.toggleArchive(id);
        QVERIFY(!book.of(id).pinned());
        QVERIFY(book.isEmpty());
    }

    // The rule is one-sided: archiving removes a pin, but a later pin leaves the archive flag
    // alone, so both can be set together.
    void pinningArchivedKeepsArchive()
    {
        const QString id = QStringLiteral("a@x");
        const auto book = ConversationFlagsBook().toggleArchive(id).togglePin(id);
        QVERIFY(book.of(id).archived());
        QVERIFY(book.of(id).pinned());
        QCOMPARE(book.encode(), QStringLiteral(R"({"a@x":{"pinned":true,"archived":true}})"));
    }

    // Three ways to reach an entry without flags: toggling a pin twice, muting until nullopt, and
    // storing default flags. None may leave an empty entry behind, or size() and encode() would
    // still count it.
    void entriesWithNothingSetLeave()
    {
        const QString id = QStringLiteral("a@x");
        QVERIFY(ConversationFlagsBook().togglePin(id).togglePin(id).isEmpty());
        const auto muted = ConversationFlagsBook().muteUntil(id, utc(2030, 1, 1));
        QCOMPARE(muted.size(), 1);
        QVERIFY(muted.muteUntil(id, std::nullopt).isEmpty());
        QVERIFY(ConversationFlagsBook().withFlags(id, ConversationFlags()).isEmpty());
    }

    void muteEndsStrictlyAfterNow()
    {
        const Timestamp end = utc(2026, 3, 1, 8);
        const ConversationFlags f(false, end);
        QVERIFY(!f.isMuted(end));
        QVERIFY(f.isMuted(end.addMicros(-1)));
        // The zone of "now" does not matter.
        QVERIFY(f.isMuted(end.addMicros(-1).toLocal()));
        const auto book = ConversationFlagsBook().muteUntil(QStringLiteral("a"), end).togglePin(QStringLiteral("b"));
        // Both ids are listed as known, so only expiry can remove something. The mute of "a" ends
        // exactly at the given time and was its only flag, so its entry goes too.
        const auto pruned = book.prune({QStringLiteral("a"), QStringLiteral("b")}, end);
        QCOMPARE(pruned.size(), 1);
        QVERIFY(pruned.of(QStringLiteral("b")).pinned());
    }

    void muteIsHeldInUtc()
    {
        const Timestamp local = utc(2026, 3, 1, 8).toLocal();
        // The end time goes in as local time and must come out marked as UTC at the same instant,
        // so micros() is equal on both sides.
        const auto book = ConversationFlagsBook().muteUntil(QStringLiteral("a"), local);
        QVERIFY(book.of(QStringLiteral("a")).mutedUntil()->isUtc());
        QCOMPARE(book.of(QStringLiteral("a")).mutedUntil()->micros(), local.micros());
    }

    void pruneKeepsOrderAndPinWhenMuteEnds()
    {
        const Timestamp now = utc(2026, 1, 1);
        // Insertion order is c, gone, a, b; the later mute of "c" changes its entry in place.
        // Pruning drops "gone" despite its endless mute because the id is not in the list, and
        // takes from "c" only the mute that ended a second ago. The order of the id list has no
        // effect.
        auto book = ConversationFlagsBook()
                        .togglePin(QStringLiteral("c"))
                        .muteUntil(QStringLiteral("gone"), ConversationFlags::foreverEnd())
                        .toggleArchive(QStringLiteral("a"))
                        .muteUntil(QStringLiteral("c"), now.addSeconds(-1))
                        .muteUntil(QStringLiteral("b"), now.addSeconds(60));
        const auto pruned = book.prune({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}, now);
        QCOMPARE(pruned.encode(),
                 QStringLiteral(R"({"c":{"pinned":true},"a":{"archived":true},"b":{"mutedUntil":"2026-01-01T00:01:00.000Z"}})"));
    }

    void encodes_data()
    {
        QTest::addColumn<QString>("expected");
        // Rows hold only the expected text; this number picks the matching switch branch in
        // encodes(), so the two must be changed together.
        QTest::addColumn<int>("which");
        QTest::newRow("forever") << R"({"a@x":{"mutedUntil":"9999-01-01T00:00:00.000Z"}})" << 0;
        // The fraction has six digits when microseconds need them and three otherwise: 123456
        // gives .123456, while 123000 in the next row gives .123.
        QTest::newRow("micros") << R"({"a@x":{"mutedUntil":"2026-03-01T08:15:30.123456Z"}})" << 1;
        QTest::newRow("all three in member order") << R"({"a@x":{"pinned":true,"mutedUntil":"2026-03-01T08:15:30.123Z"}})" << 2;
        QTest::newRow("not ascii unescaped") << R"({"jörg@x":{"archived":true}})" << 3;
        QTest::newRow("order of insertion, change keeps place") << R"({"b":{"pinned":true,"archived":true},"a":{"pinned":true}})" << 4;
    }
    void encodes()
    {
        QFETCH(QString, expected);
        QFETCH(int, which);
        const QString a = QStringLiteral("a@x");
        ConversationFlagsBook book;
        switch (which) {
        case 0:
            book = book.muteUntil(a, MuteDuration(MuteDuration::immer).until(utc(2026, 1, 1)));
            break;
        case 1:
            book = book.muteUntil(a, utc(2026, 3, 1, 8, 15, 30, 123456));
            break;
        case 2:
            // The mute is set before the pin, yet pinned is written first: members have a fixed
            // order, unlike entries.
            book = book.muteUntil(a, utc(2026, 3, 1, 8, 15, 30, 123000)).togglePin(a);
            break;
        case 3:
            book = book.toggleArchive(QStringLiteral("jörg@x"));
            break;
        case 4:
            book = book.toggleArchive(QStringLiteral("b")).togglePin(QStringLiteral("a")).togglePin(QStringLiteral("b"));
            break;
        }
        QCOMPARE(book.encode(), expected);
        // What is written reads back to an equal book, in the same order.
        QCOMPARE(ConversationFlagsBook::decode(book.encode()), book);
        // Book equality ignores entry order, so only this comparison of text proves that decoding
        // kept it.
        QCOMPARE(ConversationFlagsBook::decode(book.encode()).encode(), expected);
    }

    void decodes_data()
    {
        QTest::addColumn<QString>("text");
        // True passes nullopt to decode(), which separates a missing value from an empty string.
        QTest::addColumn<bool>("absent");
        QTest::addColumn<QString>("expected");
        QTest::newRow("absent") << QString() << true << "{}";
        QTest::newRow("empty") << "" << false << "{}";
        QTest::newRow("empty object") << "{}" << false << "{}";
        QTest::newRow("array") << "[]" << false << "{}";
        QTest::newRow("null") << "null" << false << "{}";
        QTest::newRow("number") << "42" << false << "{}";
        QTest::newRow("bad json") << "{\"a\":" << false << "{}";
        QTest::newRow("not json") << "pinned" << false << "{}";
        QTest::newRow("pinned as text") << R"({"a":{"pinned":"true"}})" << false << "{}";
        QTest::newRow("pinned as number") << R"({"a":{"pinned":1}})" << false << "{}";
        QTest::newRow("pinned false") << R"({"a":{"pinned":false,"archived":null}})" << false << "{}";
        QTest::newRow("entry not an object") << R"({"a":true,"b":[1],"c":{"pinned":true}})" << false
                                             << R"({"c":{"pinned":true}})";
        // A bad member is dropped alone; the valid ones beside it survive.
        QTest::newRow("bad mute keeps archive") << R"({"a":{"archived":true,"mutedUntil":"morgen"}})" << false
                                                << R"({"a":{"archived":true}})";
        QTest::newRow("mute of another type") << R"({"a":{"mutedUntil":12345}})" << false << "{}";
        QTest::newRow("date alone") << R"({"a":{"mutedUntil":"2026-03-01"}})" << true << "";
        QTest::newRow("offset converts to utc") << R"({"a":{"mutedUntil":"2026-03-01T10:00:00+02:00"}})" << false
                                                << R"({"a":{"mutedUntil":"2026-03-01T08:00:00.000Z"}})";
        // Digits past microseconds are cut, not rounded: .1234567 becomes .123456.
        QTest::newRow("blank for T, long fraction") << R"({"a":{"mutedUntil":"2026-03-01 08:00:00.1234567Z"}})"
                                                    << false << R"({"a":{"mutedUntil":"2026-03-01T08:00:00.123456Z"}})";
        // decode() takes no current time, so an ended mute stays until prune() is called.
        QTest::newRow("ended mute stays") << R"({"a":{"mutedUntil":"2000-01-01T00:00:00.000Z"}})" << false
                                          << R"({"a":{"mutedUntil":"2000-01-01T00:00:00.000Z"}})";
        QTest::newRow("unknown members ignored") << R"({"a":{"pinned":true,"colour":"red"}})" << false
                                                 << R"({"a":{"pinned":true}})";
    }
    void decodes()
    {
        QFETCH(QString, text);
        QFETCH(bool, absent);
        QFETCH(QString, expected);
        // The UTC text for local midnight depends on the machine's time zone, so this row is
        // compared by instant and its expected column plays no part.
        if (QByteArray(QTest::currentDataTag()) == "date alone") {
            // A date alone is local midnight of that day, held in UTC.
            const auto book = ConversationFlagsBook::decode(text);
            QCOMPARE(book.size(), 1);
            const auto until = book.of(QStringLiteral("a")).mutedUntil();
            QVERIFY(until && until->isUtc());
            QCOMPARE(until->micros(), Timestamp::fromFields(2026, 3, 1, 0, 0, 0, 0, false)->micros());
            return;
        }
        const auto book = ConversationFlagsBook::decode(absent ? std::nullopt : std::optional<QString>(text));
        QCOMPARE(book.encode(), expected);
    }

    void equalityIgnoresOrder()
    {
        const auto one = ConversationFlagsBook().togglePin(QStringLiteral("a")).toggleArchive(QStringLiteral("b"));
        const auto two = ConversationFlagsBook().toggleArchive(QStringLiteral("b")).togglePin(QStringLiteral("a"));
        QVERIFY(one == two);
        // Equal books must hash alike, so the hash may not depend on entry order either, although
        // encode() does.
        QCOMPARE(one.hash(), two.hash());
        QVERIFY(one.encode() != two.encode());
        QVERIFY(!(one == one.togglePin(QStringLiteral("c"))));
        QVERIFY(!(one == ConversationFlagsBook().togglePin(QStringLiteral("a")).togglePin(QStringLiteral("b"))));
        const ConversationFlags f(true, utc(2026, 1, 1));
        QVERIFY(f == ConversationFlags(true, utc(2026, 1, 1).toLocal()));
        QCOMPARE(f.hash(), ConversationFlags(true, utc(2026, 1, 1).toLocal()).hash());
        QVERIFY(!(f == ConversationFlags(true)));
    }

    void copyWith()
    {
        const ConversationFlags f(true, utc(2026, 1, 1), false);
        QVERIFY(f.copyWith({}) == f);
        // An unset mutedUntil means keep the old one, so removing a mute needs clearMute, which
        // also wins when both are given.
        QVERIFY(!f.copyWith({.clearMute = true}).mutedUntil());
        QVERIFY(!f.copyWith({.mutedUntil = utc(2027, 1, 1), .clearMute = true}).mutedUntil());
        QCOMPARE(f.copyWith({.mutedUntil = utc(2027, 1, 1)}).mutedUntil()->micros(), utc(2027, 1, 1).micros());
        QVERIFY(f.copyWith({.archived = true}).pinned());
    }

    void muteDurations()
    {
        const QList<MuteDuration> all = MuteDuration::values();
        QCOMPARE(all.size(), 3);
        QCOMPARE(all[0].label(), QStringLiteral("8 Stunden"));
        QCOMPARE(all[1].label(), QStringLiteral("1 Woche"));
        QCOMPARE(all[2].label(), QStringLiteral("Immer"));
        const Timestamp now = utc(2026, 5, 1, 12).toLocal();
        const Timestamp eight = all[0].until(now);
        QVERIFY(eight.isUtc());
        // 8 hours is 28,800,000,000 microseconds, beyond a 32-bit int, hence the LL factor. The
        // week is likewise a fixed 604,800 seconds, not calendar days.
        QCOMPARE(eight.micros(), now.micros() + 8LL * 3600 * 1000000);
        QCOMPARE(all[1].until(now).micros(), now.micros() + 7LL * 86400 * 1000000);
        QVERIFY(!all[2].duration());
        QCOMPARE(QString::fromStdString(all[2].until(now).toIso8601()), QStringLiteral("9999-01-01T00:00:00.000Z"));
        // The endless mute has no duration but still yields an ordinary, far-off end time, so
        // isMuted() compares it like any other.
        QVERIFY(ConversationFlags(false, all[2].until(now)).isMuted(utc(2999, 1, 1)));
    }
};

// The class sits in a source file, so the moc include below is needed to supply the meta-object
// through which Qt Test finds the slots.
KORVELIN_TEST(ConversationFlagsTest)
#include "conversation_flags_test.moc"
