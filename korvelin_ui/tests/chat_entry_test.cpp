#include "chat/chat_entry.h"
#include "chat/conversation_shelf.h"
#include "korvelin_test.h"
#include "test_support.h"

#include <QSet>
#include <QTest>

using namespace korvelin;
using namespace korvelin::ui;
using namespace korvelin::ui::testing;

namespace {
const QString anna = QStringLiteral("anna@korvelin.local");
const QString bob = QStringLiteral("bob@korvelin.local");
const QString me = QStringLiteral("me@korvelin.local");

// A compact picture of the entries: "S(yyyy-mm-dd)", "M(id,fl)" with f/l for first/last,
// "U(n)", "N(kind)".
QString shape(const QList<ChatEntry> &entries)
{
    QStringList out;
    for (const auto &e : entries) {
        if (const auto *m = std::get_if<MessageEntry>(&e))
            out << QStringLiteral("M(%1,%2%3)")
                       .arg(m->message.id(), m->first ? QStringLiteral("f") : QString(),
                            m->last ? QStringLiteral("l") : QString());
        else if (const auto *d = std::get_if<DateSeparatorEntry>(&e)) {
            const auto f = d->day.toLocal().fields();
            out << QStringLiteral("S(%1-%2-%3)")
                       .arg(f.year)
                       .arg(f.month, 2, 10, QLatin1Char('0'))
                       .arg(f.day, 2, 10, QLatin1Char('0'));
        } else if (const auto *u = std::get_if<UnreadDividerEntry>(&e))
            out << QStringLiteral("U(%1)").arg(u->count);
        else if (const auto *n = std::get_if<SystemNoticeEntry>(&e))
            out << QStringLiteral("N(%1)").arg(n->kind);
    }
    return out.join(QLatin1Char(' '));
}

IsMine mine()
{
    return [](const Message &m) { return m.fromJid() == me; };
}
} // namespace

class ChatEntriesTest : public QObject {
    Q_OBJECT
private slots:
    void emptyListGivesNothing() { QVERIFY(buildChatEntries({}, QStringLiteral("x")).isEmpty()); }

    void groups_data()
    {
        QTest::addColumn<QString>("tz");
        QTest::addColumn<QList<Message>>("messages");
        QTest::addColumn<QString>("expected");
        const Timestamp t = utcAt(2024, 5, 10, 12);
        QTest::newRow("one message") << "UTC" << QList<Message>{textMessage("a", anna, t)} << "S(2024-05-10) M(a,fl)";
        QTest::newRow("exactly 300 s stays together")
            << "UTC" << QList<Message>{textMessage("a", anna, t), textMessage("b", anna, t.addSeconds(300))}
            << "S(2024-05-10) M(a,f) M(b,l)";
        QTest::newRow("300 s and 1 us splits")
            << "UTC"
            << QList<Message>{textMessage("a", anna, t), textMessage("b", anna, t.addSeconds(300).addMicros(1))}
            << "S(2024-05-10) M(a,fl) M(b,fl)";
        QTest::newRow("backwards more than 300 s splits too")
            << "UTC"
            << QList<Message>{textMessage("a", anna, t), textMessage("b", anna, t.addSeconds(-300).addMicros(-1))}
            << "S(2024-05-10) M(a,fl) M(b,fl)";
        QTest::newRow("backwards exactly 300 s stays")
            << "UTC" << QList<Message>{textMessage("a", anna, t), textMessage("b", anna, t.addSeconds(-300))}
            << "S(2024-05-10) M(a,f) M(b,l)";
        QTest::newRow("other sender splits")
            << "UTC" << QList<Message>{textMessage("a", anna, t), textMessage("b", bob, t.addSeconds(1))}
            << "S(2024-05-10) M(a,fl) M(b,fl)";
        QTest::newRow("case differs: other sender")
            << "UTC"
            << QList<Message>{textMessage("a", anna, t), textMessage("b", QStringLiteral("Anna@korvelin.local"), t)}
            << "S(2024-05-10) M(a,fl) M(b,fl)";
        QTest::newRow("resource differs: other sender")
            << "UTC"
            << QList<Message>{textMessage("a", anna, t), textMessage("b", anna + QStringLiteral("/desk"), t)}
            << "S(2024-05-10) M(a,fl) M(b,fl)";
        QTest::newRow("three in a group")
            << "UTC"
            << QList<Message>{textMessage("a", anna, t), textMessage("b", anna, t.addSeconds(60)),
                              textMessage("c", anna, t.addSeconds(120))}
            << "S(2024-05-10) M(a,f) M(b,) M(c,l)";
        QTest::newRow("local midnight splits 3 minutes")
            << "Europe/Berlin"
            << QList<Message>{textMessage("a", anna, utcAt(2024, 5, 10, 21, 58)),
                              textMessage("b", anna, utcAt(2024, 5, 10, 22, 1))}
            << "S(2024-05-10) M(a,fl) S(2024-05-11) M(b,fl)";
        QTest::newRow("utc midnight is no local midnight")
            << "Europe/Berlin"
            << QList<Message>{textMessage("a", anna, utcAt(2024, 5, 10, 23, 58)),
                              textMessage("b", anna, utcAt(2024, 5, 11, 0, 1))}
            << "S(2024-05-11) M(a,f) M(b,l)";
        // 01:58 CET and 03:01 CEST on the night the clocks go forward: 3 real minutes, one day.
        QTest::newRow("spring forward stays one group")
            << "Europe/Berlin"
            << QList<Message>{textMessage("a", anna, utcAt(2024, 3, 31, 0, 58)),
                              textMessage("b", anna, utcAt(2024, 3, 31, 1, 1))}
            << "S(2024-03-31) M(a,f) M(b,l)";
        // 02:59 CEST and 02:01 CET when the clocks go back: the wall clock runs backwards, the
        // instants are 2 minutes apart.
        QTest::newRow("fall back stays one group")
            << "Europe/Berlin"
            << QList<Message>{textMessage("a", anna, utcAt(2024, 10, 27, 0, 59)),
                              textMessage("b", anna, utcAt(2024, 10, 27, 1, 1))}
            << "S(2024-10-27) M(a,f) M(b,l)";
        QTest::newRow("notice breaks the group, same sender")
            << "UTC"
            << QList<Message>{textMessage("a", anna, t), noticeMessage("n", anna, t.addSeconds(10), "knock"),
                              textMessage("b", anna, t.addSeconds(20))}
            << "S(2024-05-10) M(a,f) N(knock) M(b,fl)";
        QTest::newRow("notice of another sender: message before is last")
            << "UTC"
            << QList<Message>{textMessage("a", anna, t), noticeMessage("n", me, t.addSeconds(10), "device_added"),
                              textMessage("b", anna, t.addSeconds(20))}
            << "S(2024-05-10) M(a,fl) N(device_added) M(b,fl)";
        QTest::newRow("notice last in list")
            << "UTC" << QList<Message>{textMessage("a", anna, t), noticeMessage("n", anna, t.addSeconds(1), "x")}
            << "S(2024-05-10) M(a,f) N(x)";
        QTest::newRow("empty system value is a message")
            << "UTC" << QList<Message>{textMessage("a", anna, t), noticeMessage("b", anna, t.addSeconds(1), "")}
            << "S(2024-05-10) M(a,f) M(b,l)";
        QTest::newRow("system value not a text is a message")
            << "UTC" << QList<Message>{textMessage("a", anna, t), noticeMessage("b", anna, t.addSeconds(1), 7)}
            << "S(2024-05-10) M(a,f) M(b,l)";
    }
    void groups()
    {
        QFETCH(QString, tz);
        QFETCH(QList<Message>, messages);
        QFETCH(QString, expected);
        ScopedTimeZone zone(tz.toUtf8().constData());
        QCOMPARE(shape(buildChatEntries(messages, std::nullopt)), expected);
    }

    void separatorIsLocalMidnight()
    {
        ScopedTimeZone zone("Europe/Berlin");
        const auto entries = buildChatEntries({textMessage("a", anna, utcAt(2024, 3, 31, 12))}, std::nullopt);
        const auto &sep = std::get<DateSeparatorEntry>(entries[0]);
        QCOMPARE(sep.day.micros(), utcAt(2024, 3, 30, 23).micros());
        QVERIFY(!sep.day.isUtc());
    }

    // In São Paulo the clocks went forward at midnight in 2018: that day began at 01:00.
    void separatorOnDayWithoutMidnight()
    {
        ScopedTimeZone zone("America/Sao_Paulo");
        const auto entries = buildChatEntries({textMessage("a", anna, utcAt(2018, 11, 4, 15))}, std::nullopt);
        const auto f = std::get<DateSeparatorEntry>(entries[0]).day.toLocal().fields();
        QCOMPARE(f.year, 2018);
        QCOMPARE(f.month, 11);
        QCOMPARE(f.day, 4);
    }

    void noticeEntryFields()
    {
        const Timestamp at = utcAt(2024, 5, 10, 12);
        const auto entries = buildChatEntries({noticeMessage("n", anna, at, "knock", QStringLiteral("Anna klopft"))},
                                              std::nullopt);
        QCOMPARE(entries.size(), 2);
        const SystemNoticeEntry expected{QStringLiteral("Anna klopft"), QStringLiteral("knock"), at};
        QVERIFY(std::get<SystemNoticeEntry>(entries[1]) == expected);
        QCOMPARE(qHash(std::get<SystemNoticeEntry>(entries[1])), qHash(expected));
        QCOMPARE(toString(entries[1]), QStringLiteral("SystemNoticeEntry(knock, Anna klopft)"));
    }

    void divider_data()
    {
        QTest::addColumn<QList<Message>>("messages");
        QTest::addColumn<QString>("firstUnread");
        QTest::addColumn<QString>("expected");
        const Timestamp t = utcAt(2024, 5, 10, 12);
        const QList<Message> abcd{textMessage("A", anna, t), textMessage("B", anna, t.addSeconds(1)),
                                  textMessage("C", anna, t.addSeconds(2)), textMessage("D", anna, t.addSeconds(3))};
        QTest::newRow("before C") << abcd << "C" << "S(2024-05-10) M(A,f) M(B,) U(2) M(C,) M(D,l)";
        QTest::newRow("first at the top: none") << abcd << "A" << "S(2024-05-10) M(A,f) M(B,) M(C,) M(D,l)";
        QTest::newRow("unknown id: none") << abcd << "Z" << "S(2024-05-10) M(A,f) M(B,) M(C,) M(D,l)";
        QTest::newRow("no id: none") << abcd << "" << "S(2024-05-10) M(A,f) M(B,) M(C,) M(D,l)";
        // Only the peer's messages below the divider count: not own messages, not notices.
        QTest::newRow("own and notices do not count")
            << QList<Message>{textMessage("A", anna, t), textMessage("C", anna, t.addSeconds(2)),
                              textMessage("D", me, t.addSeconds(3)), noticeMessage("N", anna, t.addSeconds(4), "knock"),
                              textMessage("F", anna, t.addSeconds(5))}
            << "C" << "S(2024-05-10) M(A,f) U(2) M(C,l) M(D,fl) N(knock) M(F,fl)";
        QTest::newRow("only own below: zero")
            << QList<Message>{textMessage("A", anna, t), textMessage("B", me, t.addSeconds(2))} << "B"
            << "S(2024-05-10) M(A,fl) U(0) M(B,fl)";
        QTest::newRow("divider after the new day's separator")
            << QList<Message>{textMessage("A", anna, t), textMessage("B", anna, t.addSeconds(86400))} << "B"
            << "S(2024-05-10) M(A,fl) S(2024-05-11) U(1) M(B,fl)";
    }
    void divider()
    {
        QFETCH(QList<Message>, messages);
        QFETCH(QString, firstUnread);
        QFETCH(QString, expected);
        ScopedTimeZone zone("UTC");
        const auto id = firstUnread.isEmpty() ? std::nullopt : std::optional<QString>(firstUnread);
        QCOMPARE(shape(buildChatEntries(messages, id, mine())), expected);
    }

    void cacheAnswersTheSameListUntilSomethingChanges()
    {
        const Timestamp t = utcAt(2024, 5, 10, 12);
        QList<Message> list{textMessage("a", anna, t), textMessage("b", anna, t.addSeconds(1)),
                            textMessage("r", anna, t.addSeconds(2), Message::encodeReactionBody(QStringLiteral("🔥"), QStringLiteral("a")))};
        int filtered = 0;
        const MessageFilter dropReactions = [&](const QList<Message> &all) {
            ++filtered;
            QList<Message> out;
            for (const auto &m : all)
                if (!m.isReaction())
                    out << m;
            return out;
        };
        ChatEntryCache cache;
        const auto first = cache.entriesFor(list, std::nullopt, dropReactions);
        QCOMPARE(filtered, 1);
        QCOMPARE(cache.messages().size(), 2);
        const auto second = cache.entriesFor(list, std::nullopt, dropReactions);
        QCOMPARE(filtered, 1);
        QVERIFY(second.isSharedWith(first));

        // Only the unread id changed: rebuilt, but the filter does not run again.
        const auto withUnread = cache.entriesFor(list, QStringLiteral("b"), dropReactions);
        QCOMPARE(filtered, 1);
        QVERIFY(!withUnread.isSharedWith(first));
        QCOMPARE(shape(withUnread), QStringLiteral("S(2024-05-10) M(a,f) U(1) M(b,l)"));

        // An edited copy, and a copy whose fields are all equal, both rebuild.
        list[1] = list[1].copyWith({.body = QStringLiteral("edited")});
        const auto edited = cache.entriesFor(list, QStringLiteral("b"), dropReactions);
        QCOMPARE(filtered, 2);
        QCOMPARE(std::get<MessageEntry>(edited[3]).message.body(), QStringLiteral("edited"));
        list[0] = list[0].copyWith({});
        cache.entriesFor(list, QStringLiteral("b"), dropReactions);
        QCOMPARE(filtered, 3);

        cache.clear();
        QVERIFY(cache.messages().isEmpty());
        cache.entriesFor(list, QStringLiteral("b"), dropReactions);
        QCOMPARE(filtered, 4);
    }

    // A list that grows at its end extends the entries: the same entries as a build of the whole
    // list, while only the new messages are looked at, and the cache names the first entry that
    // changed (every one before it is as it was). Messages arrive one at a time, across a group
    // gap, a notice, a reaction that stays out, midnight (local time), own messages and the first
    // unread message, which arrives after the id was taken.
    void growingListExtendsTheEntries_data()
    {
        QTest::addColumn<QString>("firstUnread");
        QTest::newRow("no unread id") << QString();
        QTest::newRow("unread id among the old messages") << QStringLiteral("b");
        QTest::newRow("unread id of a message still to come") << QStringLiteral("f");
        QTest::newRow("unread id of the first message") << QStringLiteral("a");
    }
    void growingListExtendsTheEntries()
    {
        QFETCH(QString, firstUnread);
        ScopedTimeZone zone("Europe/Berlin");
        const Timestamp t = localAt(2024, 3, 30, 23, 50);
        const QList<Message> all{
            textMessage("a", anna, t),
            textMessage("b", anna, t.addSeconds(60)),
            textMessage("o", me, t.addSeconds(90)),
            noticeMessage("n", anna, t.addSeconds(120), Json("knock")),
            textMessage("c", anna, t.addSeconds(150)),
            textMessage("r", anna, t.addSeconds(160),
                        Message::encodeReactionBody(QStringLiteral("🔥"), QStringLiteral("c"))),
            textMessage("d", anna, t.addSeconds(15 * 60)), // after midnight
            textMessage("e", anna, t.addSeconds(16 * 60)),
            textMessage("p", me, t.addSeconds(190 * 60)), // after the clocks went forward
            textMessage("f", anna, t.addSeconds(191 * 60)),
            textMessage("g", anna, t.addSeconds(200 * 60)),
        };
        const auto id = firstUnread.isEmpty() ? std::nullopt : std::optional<QString>(firstUnread);
        int looked = 0;
        const auto keep = [&looked](const Message &m) {
            ++looked;
            return !m.isReaction();
        };
        ChatEntryCache cache;
        QList<Message> list;
        QList<ChatEntry> before;
        for (qsizetype n = 1; n <= all.size(); ++n) {
            list.append(all[n - 1]);
            looked = 0;
            const QList<ChatEntry> grown = cache.entriesWhere(list, id, keep, mine());
            QCOMPARE(looked, 1);
            qsizetype same = 0;
            while (same < before.size() && same < grown.size() && before[same] == grown[same])
                ++same;
            QCOMPARE(cache.takeFirstChanged(), same);
            before = grown;
            QList<Message> kept;
            for (const Message &m : list)
                if (!m.isReaction())
                    kept << m;
            const QList<ChatEntry> whole = buildChatEntries(kept, id, mine());
            QCOMPARE(shape(grown), shape(whole));
            QVERIFY(grown == whole);
            QCOMPARE(cache.messages().size(), kept.size());
        }
        // Asked again with the same list: nothing is looked at, nothing changed.
        looked = 0;
        (void)cache.entriesWhere(list, id, keep, mine());
        QCOMPARE(looked, 0);
        QCOMPARE(cache.takeFirstChanged(), before.size());
    }

    // A long growth taken a part at a time: each call extends the entries by at most the limit,
    // every part is what a build of the list up to there gives (groups closed across the parts, the
    // divider counting on), and the last part leaves nothing pending and the whole list's entries.
    // A change before the growth is done builds anew, from the whole list.
    void aLongGrowthComesInParts()
    {
        ScopedTimeZone zone("UTC");
        const Timestamp t = utcAt(2024, 5, 10, 12);
        QList<Message> list;
        for (int i = 0; i < 3; ++i)
            list << textMessage(QStringLiteral("o%1").arg(i), anna, t.addSeconds(i));
        const auto keep = [](const Message &m) { return !m.isReaction(); };
        const std::optional<QString> unread = QStringLiteral("n2");
        ChatEntryCache cache;
        (void)cache.entriesWhere(list, unread, keep, mine(), 5);
        QVERIFY(!cache.pending());
        for (int i = 0; i < 23; ++i)
            list << textMessage(QStringLiteral("n%1").arg(i), i % 4 == 0 ? me : anna,
                                t.addSeconds(100 + i * (i % 5 == 0 ? 400 : 10)));
        list.insert(12, textMessage("r", anna, t.addSeconds(150), Message::encodeReactionBody(QStringLiteral("🔥"), QStringLiteral("n1"))));
        qsizetype shown = 3;
        for (int call = 0; call < 10 && (call == 0 || cache.pending()); ++call) {
            const QList<ChatEntry> part = cache.entriesWhere(list, unread, keep, mine(), 5);
            shown = std::min(list.size(), shown + 5);
            QCOMPARE(cache.pending(), shown < list.size());
            QList<Message> kept;
            for (const Message &m : list.first(shown))
                if (keep(m))
                    kept << m;
            QCOMPARE(shape(part), shape(buildChatEntries(kept, unread, mine())));
            QCOMPARE(cache.messages().size(), kept.size());
        }
        QVERIFY(!cache.pending());
        QCOMPARE(shown, list.size());

        // A message of the shown part replaced while a growth is pending: the whole list at once.
        for (int i = 0; i < 12; ++i)
            list << textMessage(QStringLiteral("m%1").arg(i), anna, t.addSeconds(9000 + i));
        (void)cache.entriesWhere(list, unread, keep, mine(), 5);
        QVERIFY(cache.pending());
        list[0] = list[0].copyWith({.status = MessageStatus::read});
        QList<Message> kept;
        for (const Message &m : std::as_const(list))
            if (keep(m))
                kept << m;
        QVERIFY(cache.entriesWhere(list, unread, keep, mine(), 5) == buildChatEntries(kept, unread, mine()));
        QVERIFY(!cache.pending());
    }

    // Anything but growth at the end builds the entries again: a replaced message, one taken out,
    // another unread id.
    void otherChangesBuildTheEntriesAgain()
    {
        ScopedTimeZone zone("UTC");
        const Timestamp t = utcAt(2024, 5, 10, 12);
        QList<Message> list{textMessage("a", anna, t), textMessage("b", anna, t.addSeconds(1)),
                            textMessage("c", me, t.addSeconds(2))};
        int looked = 0;
        const auto keep = [&looked](const Message &) {
            ++looked;
            return true;
        };
        ChatEntryCache cache;
        (void)cache.entriesWhere(list, std::nullopt, keep, mine());
        QCOMPARE(looked, 3);

        looked = 0;
        (void)cache.takeFirstChanged();
        list[1] = list[1].copyWith({.status = MessageStatus::read});
        const auto replaced = cache.entriesWhere(list, std::nullopt, keep, mine());
        QCOMPARE(looked, 3);
        QVERIFY(std::get<MessageEntry>(replaced[2]).message.isSameInstance(list[1]));
        // Built anew: every entry may have changed, and stays so counted over a later call.
        (void)cache.entriesWhere(list, std::nullopt, keep, mine());
        QCOMPARE(cache.takeFirstChanged(), 0);

        looked = 0;
        list.removeAt(1);
        QCOMPARE(shape(cache.entriesWhere(list, std::nullopt, keep, mine())),
                 QStringLiteral("S(2024-05-10) M(a,fl) M(c,fl)"));
        QCOMPARE(looked, 2);

        // Another unread id builds again from the kept messages, without looking at them again.
        looked = 0;
        QVERIFY(cache.entriesWhere(list, QStringLiteral("c"), keep, mine()) ==
                buildChatEntries(list, QStringLiteral("c"), mine()));
        QCOMPARE(looked, 0);
    }

    // A list given anew, each time with a message made after the caller let the last list go
    // (where the allocator may hand out the same memory): each is noticed as another message.
    void aListGivenAnewIsNoticedThoughItsMemoryIsReused()
    {
        const Timestamp t = utcAt(2024, 5, 10, 12);
        ChatEntryCache cache;
        for (int i = 0; i < 50; ++i) {
            const QList<Message> list{textMessage(QStringLiteral("a"), anna, t)};
            const QList<ChatEntry> entries = cache.entriesWhere(list, std::nullopt, {}, mine());
            QVERIFY(std::get<MessageEntry>(entries.back()).message.isSameInstance(list[0]));
        }
    }

    // The cache keeps no share of the caller's list: the conversation's own list, grown by a
    // message, grows in place instead of being copied whole.
    void theCallersListIsNotHeld()
    {
        const Timestamp t = utcAt(2024, 5, 10, 12);
        QList<Message> list;
        for (int i = 0; i < 100; ++i)
            list.append(textMessage(QString::number(i), i % 2 ? anna : me, t.addSeconds(i)));
        ChatEntryCache cache;
        const auto keep = [](const Message &) { return true; };
        for (int i = 0; i < 3; ++i) {
            (void)cache.entriesWhere(list, std::nullopt, keep, mine());
            QVERIFY(list.isDetached());
            list.append(textMessage(QStringLiteral("n") + QString::number(i), anna, t.addSeconds(200 + i)));
        }
        QVERIFY(cache.entriesWhere(list, std::nullopt, keep, mine()) == buildChatEntries(list, std::nullopt, mine()));
        QVERIFY(list.isDetached());
    }

    // A message built after another was freed may live at the same address; it must still count
    // as a different message.
    void fingerprintSurvivesAddressReuse()
    {
        const Timestamp t = utcAt(2024, 5, 10, 12);
        QSet<qint64> seen;
        for (int i = 0; i < 200; ++i) {
            const QList<Message> list{textMessage(QStringLiteral("a"), anna, t)};
            seen.insert(ChatEntryCache::fingerprintOf(list));
        }
        QCOMPARE(seen.size(), 200);
        // Copies by value are the same message.
        const QList<Message> one{textMessage("a", anna, t)};
        const QList<Message> copy = QList<Message>{one[0]};
        QCOMPARE(ChatEntryCache::fingerprintOf(copy), ChatEntryCache::fingerprintOf(one));
        QVERIFY(ChatEntryCache::fingerprintOf({}) == 0);
    }

    void firstUnread_data()
    {
        QTest::addColumn<int>("unread");
        QTest::addColumn<QString>("expected");
        QTest::newRow("2") << 2 << "other1";
        QTest::newRow("1") << 1 << "other2";
        QTest::newRow("3: fewer than asked") << 3 << "";
        QTest::newRow("0") << 0 << "";
        QTest::newRow("negative") << -4 << "";
    }
    void firstUnread()
    {
        QFETCH(int, unread);
        QFETCH(QString, expected);
        const Timestamp t = utcAt(2024, 5, 10, 12);
        const QList<Message> list{textMessage("other1", anna, t), textMessage("own1", me, t),
                                  textMessage("other2", anna, t), textMessage("own2", me, t)};
        const auto id = firstUnreadMessageId(list, mine(), unread);
        QCOMPARE(id.value_or(QString()), expected);
    }

    void countSince_data()
    {
        QTest::addColumn<QString>("lastSeen");
        QTest::addColumn<int>("expected");
        QTest::newRow("after x") << "x" << 2;
        QTest::newRow("repeated id counts from the later one") << "dup" << 1;
        QTest::newRow("unknown") << "nope" << 0;
        QTest::newRow("none") << "" << 0;
        QTest::newRow("last message") << "tail" << 0;
    }
    void countSince()
    {
        QFETCH(QString, lastSeen);
        QFETCH(int, expected);
        const Timestamp t = utcAt(2024, 5, 10, 12);
        const QList<Message> list{textMessage("x", anna, t),   textMessage("o1", anna, t),
                                  textMessage("m1", me, t),    textMessage("dup", anna, t),
                                  textMessage("o2", anna, t),  textMessage("dup", anna, t),
                                  textMessage("tail", anna, t)};
        // Over [x, other, own, other, ...]: x as last seen counts the others after it.
        const QList<Message> head = list.mid(0, 5);
        const auto id = lastSeen.isEmpty() ? std::nullopt : std::optional<QString>(lastSeen);
        if (lastSeen == QLatin1String("x"))
            QCOMPARE(countMessagesSince(head.mid(0, 4), mine(), id), expected);
        else
            QCOMPARE(countMessagesSince(list, mine(), id), expected);
    }
};

class ConversationShelfTest : public QObject {
    Q_OBJECT
private slots:
    void emptyList()
    {
        const auto shelf = buildConversationShelf({}, ConversationFlagsBook());
        QVERIFY(shelf.active.isEmpty());
        QVERIFY(shelf.archived.isEmpty());
        QCOMPARE(shelf.archivedUnread, 0);
    }

    void splitsAndSortsStably()
    {
        auto conv = [](const char *jid, Timestamp at, int unread = 0) {
            return Conversation({.jid = QString::fromLatin1(jid), .name = QString(), .lastActivity = at,
                                 .unreadCount = unread});
        };
        const Timestamp t = utcAt(2024, 5, 10, 12);
        const QList<Conversation> all{conv("a", t),
                                      conv("b", t.addSeconds(10)),
                                      conv("p1", t.addSeconds(-100)),
                                      conv("c", t),
                                      conv("arch1", t, 3),
                                      conv("p2", t.addSeconds(-100)),
                                      conv("arch2", t.addSeconds(5), 4),
                                      conv("pinArch", t.addSeconds(-5), 1),
                                      // The same instant in local time counts as equal.
                                      conv("d", t.toLocal())};
        const auto book = ConversationFlagsBook()
                              .togglePin(QStringLiteral("p1"))
                              .togglePin(QStringLiteral("p2"))
                              .toggleArchive(QStringLiteral("arch1"))
                              .toggleArchive(QStringLiteral("arch2"))
                              .toggleArchive(QStringLiteral("pinArch"))
                              .togglePin(QStringLiteral("pinArch"));
        const auto shelf = buildConversationShelf(all, book);
        QStringList active;
        for (const auto &c : shelf.active)
            active << c.jid();
        QStringList archived;
        for (const auto &c : shelf.archived)
            archived << c.jid();
        QCOMPARE(active, words("p1 p2 b a c d"));
        QCOMPARE(archived, words("arch2 arch1 pinArch"));
        QCOMPARE(shelf.archivedUnread, 8);
    }
};

KORVELIN_TEST(ChatEntriesTest)
KORVELIN_TEST(ConversationShelfTest)
#include "chat_entry_test.moc"
