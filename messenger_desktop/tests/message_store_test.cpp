// The per-account message store: file names, the legacy file's adoption, tombstones, the
// conflict policy, the outbox, and a writer killed mid-write.

#include "korvelin_test.h"
#include "test_await.h"

#include "services/message_store.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace korvelin;

namespace {

const QString kConv = QStringLiteral("ben@korvelin.local");

// Type, status and reactions are deliberately ones that a read from the store does not give back,
// so a test can tell what was really stored from what was merely passed in.
Message msg(const QString &id, std::int64_t ms, const QString &body = QStringLiteral("hallo"))
{
    return Message({.id = id,
                    .fromJid = kConv,
                    .toJid = QStringLiteral("anna@korvelin.local"),
                    .body = body,
                    .type = MessageType::image,
                    .timestamp = Timestamp::fromMillis(ms),
                    .status = MessageStatus::sending,
                    .metadata = Json{{"reactions", Json{{"anna", "👍"}}}}});
}

// Carries the folder from the kill test to its child process; where it is not set, the writer test
// skips itself.
const char *const kWriterDirVariable = "KORVELIN_STORE_WRITER_DIR";

} // namespace

// Each test that needs files has its own temporary folder, so no store sees another test's files
// and the order of the tests does not matter.
class MessageStoreTest : public QObject {
    Q_OBJECT
private slots:
    void accountKeyAndFileName_data()
    {
        QTest::addColumn<QString>("account");
        QTest::addColumn<QString>("file");
        // Capitals become small and the blank an underscore, while dot and hyphen stay.
        QTest::newRow("capitals, dot, hyphen, blank")
            << QStringLiteral("Anna.Maria-K Lee") << QStringLiteral("messages_v1_anna.maria-k_lee.db");
        QTest::newRow("plain") << QStringLiteral("ben") << QStringLiteral("messages_v1_ben.db");
        // "@" and each slash turn into an underscore, so no path separator is left and the name
        // stays within the store's folder; the two dots remain as plain characters.
        QTest::newRow("jid and slash") << QStringLiteral("Ben@X/../y") << QStringLiteral("messages_v1_ben_x_.._y.db");
        // A letter outside the plain Latin ones becomes a single underscore, not one for each of
        // its UTF-8 bytes.
        QTest::newRow("umlaut") << QStringLiteral("jörg") << QStringLiteral("messages_v1_j_rg.db");
        QTest::newRow("empty is the legacy file") << QString() << QStringLiteral("messages_v1.db");
    }
    void accountKeyAndFileName()
    {
        QFETCH(QString, account);
        QFETCH(QString, file);
        QCOMPARE(MessageStore::fileNameFor(MessageStore::accountKeyFor(account)), file);
    }

    void legacyFileIsAdoptedOnce()
    {
        QTemporaryDir dir;
        {
            // A store that was given no account writes to the legacy file. The block ends its life
            // before the next store takes the file over.
            MessageStore legacy(dir.path());
            test::await(legacy.save(kConv, msg(QStringLiteral("old"), 5), QStringLiteral("received")));
        }
        QVERIFY(QFile::exists(dir.filePath(QStringLiteral("messages_v1.db"))));

        MessageStore store(dir.path());
        test::await(store.setAccount(QStringLiteral("Anna")));
        const QList<Message> adopted = test::await(store.getForConversation(kConv));
        QCOMPARE(adopted.size(), 1);
        QCOMPARE(adopted.at(0).id(), QStringLiteral("old"));
        // The legacy file is gone after the adoption: its rows now belong to this account alone.
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("messages_v1.db"))));
        QFile marker(dir.filePath(QStringLiteral("messages_v1.migrated")));
        QVERIFY(marker.open(QIODevice::ReadOnly));
        // The marker holds the account's key and not the name as typed, hence "anna" for "Anna".
        QCOMPARE(marker.readAll(), QByteArray("anna"));

        // A later account starts empty, also when a legacy file appears again.
        {
            // Puts a second legacy file beside the marker, to show that the marker and not a
            // missing file prevents another adoption.
            MessageStore legacy(dir.path());
            test::await(legacy.save(kConv, msg(QStringLiteral("again"), 6), QStringLiteral("received")));
        }
        test::await(store.setAccount(QStringLiteral("ben")));
        QVERIFY(test::await(store.getForConversation(kConv)).isEmpty());
        // The new legacy file is left where it is, neither adopted nor deleted.
        QVERIFY(QFile::exists(dir.filePath(QStringLiteral("messages_v1.db"))));
        QVERIFY(QFile::exists(dir.filePath(QStringLiteral("messages_v1_ben.db"))));
    }

    void sameAccountKeepsTheFileOpen()
    {
        QTemporaryDir dir;
        MessageStore store(dir.path());
        test::await(store.setAccount(QStringLiteral("anna")));
        (void)test::await(store.conversationJids());
        QVERIFY(store.isOpen());
        // Both spellings give the key "anna", so this is no change of account and the open file is
        // kept.
        test::await(store.setAccount(QStringLiteral("ANNA")));
        QVERIFY(store.isOpen());
        // A change of account closes the old file at once; the new one is opened only when a later
        // call needs it, so isOpen() is false here.
        test::await(store.setAccount(QStringLiteral("ben")));
        QVERIFY(!store.isOpen());
    }

    // A file that is no database is kept aside, untouched, and a new store is made in its
    // place: the account keeps a working store (its conversations come again from the service).
    void damagedFileIsKeptAsideForANewOne()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(MessageStore::fileNameFor(QStringLiteral("anna")));
        QByteArray garbage(8192, Qt::Uninitialized);
        // A fixed pattern, 13, 151, 38 and so on, makes the damage the same in each run and lets
        // the kept copy be compared byte by byte.
        for (qsizetype i = 0; i < garbage.size(); ++i)
            garbage[i] = char((i * 7919 + 13) % 251);
        {
            // The block closes the file, so that all bytes are written out before the store looks
            // at it.
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(garbage);
        }
        MessageStore store(dir.path());
        test::await(store.setAccount(QStringLiteral("anna")));
        // open() answers with the path under which a damaged file was put aside, or with nothing
        // when the file was usable.
        const std::optional<QString> keptAs = test::await(store.open());
        QVERIFY(keptAs);
        // Only the beginning of the name is fixed; the test leaves open what follows ".damaged-".
        QVERIFY2(keptAs->startsWith(file + QStringLiteral(".damaged-")), qPrintable(*keptAs));
        QFile kept(*keptAs);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), garbage);
        // Told once; the new store works.
        QCOMPARE(test::await(store.open()), std::nullopt);
        test::await(store.save(kConv, msg(QStringLiteral("m1"), 1000), QStringLiteral("received")));
        QVERIFY(test::await(store.contains(kConv, QStringLiteral("m1"))));
        // A healthy file opens as it is.
        MessageStore second(dir.path());
        // The first store is still alive here, so this also shows two stores working on the same
        // file.
        test::await(second.setAccount(QStringLiteral("anna")));
        QCOMPARE(test::await(second.open()), std::nullopt);
        QVERIFY(test::await(second.contains(kConv, QStringLiteral("m1"))));
    }

    void tombstoneRefusesUpToItsMillisecond()
    {
        QTemporaryDir dir;
        // The deletion takes its time from this clock, so the tombstone lies at exactly 10000 ms.
        ManualClock clock(Timestamp::fromMillis(10000));
        MessageStore store(dir.path());
        store.setClock(clock);
        test::await(store.setAccount(QStringLiteral("anna")));
        test::await(store.save(kConv, msg(QStringLiteral("a"), 9000), QStringLiteral("received")));
        test::await(store.enqueueOutbox(QStringLiteral("q1"), kConv, QStringLiteral("wartet"), Timestamp::fromMillis(9500)));
        // Removes the stored message and also the text still waiting in the outbox for this
        // conversation, and leaves the tombstone.
        test::await(store.deleteConversation(kConv));
        QVERIFY(test::await(store.getForConversation(kConv)).isEmpty());
        QVERIFY(test::await(store.getOutbox()).isEmpty());
        QCOMPARE(test::await(store.deletedAt(kConv)), std::optional<Timestamp>(Timestamp::fromMillis(10000, false)));

        // The same millisecond (with microseconds beyond it) is refused, one later is taken.
        Message same = msg(QStringLiteral("same"), 0);
        // 10000999 µs lie after the deletion but in its millisecond: cut to whole milliseconds
        // they give 10000, which is not later than the tombstone, so the message is refused.
        same = Message({.id = QStringLiteral("same"), .fromJid = kConv, .body = QStringLiteral("x"),
                        .timestamp = Timestamp::fromMicros(10000999)});
        test::await(store.save(kConv, same, QStringLiteral("received")));
        test::await(store.save(kConv, msg(QStringLiteral("later"), 10001), QStringLiteral("received")));
        const QList<Message> kept = test::await(store.getForConversation(kConv));
        QCOMPARE(kept.size(), 1);
        QCOMPARE(kept.at(0).id(), QStringLiteral("later"));
        // A conversation that was never deleted has no time of deletion.
        QVERIFY(!test::await(store.deletedAt(QStringLiteral("other@korvelin.local"))));
    }

    void firstRowWinsAndOnlyTheBodyComesBack()
    {
        QTemporaryDir dir;
        MessageStore store(dir.path());
        test::await(store.setAccount(QStringLiteral("anna")));
        test::await(store.save(kConv, msg(QStringLiteral("m"), 2000, QStringLiteral("erste")), QStringLiteral("received")));
        // The same id in the same conversation is ignored without an error: text and time of the
        // first save stay.
        test::await(store.save(kConv, msg(QStringLiteral("m"), 3000, QStringLiteral("zweite")), QStringLiteral("received")));
        // Saved last but with the earliest time, so it shows that reading sorts by time and not by
        // order of saving.
        test::await(store.save(kConv, msg(QStringLiteral("n"), 1000, QStringLiteral("früher")), QStringLiteral("sent")));
        const QList<Message> back = test::await(store.getForConversation(kConv));
        QCOMPARE(back.size(), 2);
        QCOMPARE(back.at(0).id(), QStringLiteral("n")); // oldest first
        QCOMPARE(back.at(1).body(), QStringLiteral("erste"));
        // The message went in as `sending`; what comes back follows from the "received" given to
        // save.
        QCOMPARE(back.at(1).status(), MessageStatus::delivered);
        // It was saved as an image with a reaction; neither is kept, and it returns as plain text
        // without reactions.
        QCOMPARE(back.at(1).type(), MessageType::text);
        QVERIFY(back.at(1).reactions().isEmpty());
        QCOMPARE(back.at(1).timestamp(), Timestamp::fromMillis(2000, false));
        QVERIFY(test::await(store.contains(kConv, QStringLiteral("m"))));
        // A message is found by conversation and id together, so the same id elsewhere does not
        // count.
        QVERIFY(!test::await(store.contains(QStringLiteral("x@korvelin.local"), QStringLiteral("m"))));
        test::await(store.deleteMessage(kConv, QStringLiteral("m")));
        QVERIFY(!test::await(store.contains(kConv, QStringLiteral("m"))));
        // "n" is still there, so the conversation remains listed after one of its messages is
        // deleted.
        QCOMPARE(test::await(store.conversationJids()), QStringList{kConv});
    }

    void hostileTextsAreOnlyData()
    {
        QTemporaryDir dir;
        MessageStore store(dir.path());
        test::await(store.setAccount(QStringLiteral("anna")));
        // Used as conversation, id and body at once: pasted into a statement, the quote would end
        // the literal and the lookups below would fail.
        const QString evil = QStringLiteral("x'); DROP TABLE messages; --");
        test::await(store.save(evil, msg(evil, 1, evil), QStringLiteral("received")));
        QVERIFY(test::await(store.contains(evil, evil)));
        QCOMPARE(test::await(store.getForConversation(evil)).at(0).body(), evil);
    }

    // saveAll keeps save()'s rules (the tombstone, the first row of an id wins) and writes the
    // whole batch in one transaction, where single saves commit one each.
    void aBatchIsWrittenInOneTransaction()
    {
        QTemporaryDir dir;
        ManualClock clock(Timestamp::fromMillis(5000));
        MessageStore store(dir.path());
        store.setClock(clock);
        test::await(store.setAccount(QStringLiteral("anna")));
        const QString gone = QStringLiteral("gone@korvelin.local");
        // Puts a tombstone at 5000 ms, against which the two `gone` messages of the batch are
        // measured.
        test::await(store.deleteConversation(gone));
        // Taken after the deletion, so that only the saves are counted.
        std::uint64_t before = store.commits();
        for (int i = 0; i < 3; ++i)
            test::await(store.save(kConv, msg(QStringLiteral("single%1").arg(i), 100 + i),
                                   QStringLiteral("received")));
        QCOMPARE(store.commits(), before + 3);

        QList<StoredMessage> batch;
        for (int i = 0; i < 300; ++i)
            batch.append({kConv, msg(QStringLiteral("b%1").arg(i), 1000 + i), QStringLiteral("received")});
        // A second "b0" with a later time and another text; the first one, earlier in the same
        // batch, must win.
        batch.append(
            {kConv, msg(QStringLiteral("b0"), 9000, QStringLiteral("zweite")), QStringLiteral("received")});
        // 4000 lies before the tombstone at 5000 and is refused, 6000 in the next entry lies after
        // it and is kept.
        batch.append({gone, msg(QStringLiteral("old"), 4000), QStringLiteral("received")});
        batch.append({gone, msg(QStringLiteral("new"), 6000), QStringLiteral("sent")});
        before = store.commits();
        test::await(store.saveAll(batch));
        // One commit for all 303 entries; the refused ones neither split the transaction nor undo
        // it.
        QCOMPARE(store.commits(), before + 1);

        const QList<Message> kept = test::await(store.getForConversation(kConv));
        // Three single saves and b0 to b299; the repeated "b0" adds nothing.
        QCOMPARE(kept.size(), 303);
        // The single messages at 100 to 102 ms take places 0 to 2, so "b0" at 1000 ms is fourth.
        // Had its second copy won, with 9000 ms, it would be last.
        QCOMPARE(kept.at(3).id(), QStringLiteral("b0"));
        QCOMPARE(kept.at(3).body(), QStringLiteral("hallo"));
        const QList<Message> after = test::await(store.getForConversation(gone));
        QCOMPARE(after.size(), 1);
        QCOMPARE(after.at(0).id(), QStringLiteral("new"));
        // An empty batch opens no transaction, so the count does not move.
        test::await(store.saveAll({}));
        QCOMPARE(store.commits(), before + 1);
    }

    // The newest N are the end of the whole conversation, in its order, ties of time included.
    void newestAreTheEndOfTheConversation_data()
    {
        QTest::addColumn<int>("limit");
        QTest::newRow("none") << 0;
        QTest::newRow("one") << 1;
        // Five cuts through a group: the four messages at 3000 ms and one of the four at 2000 ms.
        QTest::newRow("across equal times") << 5;
        QTest::newRow("all") << 12;
        QTest::newRow("more than there are") << 40;
    }
    void newestAreTheEndOfTheConversation()
    {
        QFETCH(int, limit);
        QTemporaryDir dir;
        MessageStore store(dir.path());
        test::await(store.setAccount(QStringLiteral("anna")));
        QList<StoredMessage> batch;
        // Twelve messages, four at each of three times, stored out of time order; and another
        // conversation around them.
        for (int i = 0; i < 12; ++i) {
            // The remainder of i by 3 picks the time: m0, m3, m6 and m9 get 3000, m1 and its like
            // 2000, m2 and its like 1000.
            batch.append({kConv, msg(QStringLiteral("m%1").arg(i), 3000 - (i % 3) * 1000),
                          QStringLiteral("received")});
            // 2500 falls between the times above, so a query that forgot the conversation would
            // return some of these among the newest.
            batch.append({QStringLiteral("x@korvelin.local"), msg(QStringLiteral("x%1").arg(i), 2500),
                          QStringLiteral("received")});
        }
        test::await(store.saveAll(batch));
        // The full read is the measure: the test does not say how equal times are ordered, only
        // that both reads order them alike.
        const QList<Message> all = test::await(store.getForConversation(kConv));
        const QList<Message> newest = test::await(store.newestForConversation(kConv, limit));
        QCOMPARE(newest.size(), std::min<qsizetype>(limit, all.size()));
        for (qsizetype i = 0; i < newest.size(); ++i) {
            // Lines the result up with the end of the full list: for a limit of 5 it is compared
            // with places 7 to 11 of the twelve.
            const Message &want = all.at(all.size() - newest.size() + i);
            QCOMPARE(newest.at(i).id(), want.id());
            QCOMPARE(newest.at(i).timestamp(), want.timestamp());
            QCOMPARE(newest.at(i).body(), want.body());
        }
    }

    void lookUpAnswersForManyMessagesAtOnce()
    {
        QTemporaryDir dir;
        ManualClock clock(Timestamp::fromMillis(7000));
        MessageStore store(dir.path());
        store.setClock(clock);
        test::await(store.setAccount(QStringLiteral("anna")));
        const QString other = QStringLiteral("x@korvelin.local");
        // "a" exists in both conversations but "b" only in the first, so a lookup that compared
        // ids alone would wrongly find "b" in the other one.
        test::await(store.saveAll({{kConv, msg(QStringLiteral("a"), 1), QStringLiteral("received")},
                                   {kConv, msg(QStringLiteral("b"), 2), QStringLiteral("received")},
                                   {other, msg(QStringLiteral("a"), 3), QStringLiteral("received")}}));
        // A tombstone needs no messages: this conversation never had any, and its deletion is
        // still remembered.
        test::await(store.deleteConversation(QStringLiteral("gone@korvelin.local")));
        const MessageLookup found =
            test::await(store.lookUp({{kConv, QStringLiteral("a")},
                                      {kConv, QStringLiteral("c")},
                                      {other, QStringLiteral("b")},
                                      {other, QStringLiteral("a")},
                                      {QStringLiteral("gone@korvelin.local"), QStringLiteral("a")}}));
        QCOMPARE(found.held, (QSet<MessageKey>{{kConv, QStringLiteral("a")}, {other, QStringLiteral("a")}}));
        // Only conversations with a tombstone appear here; the two living ones asked for are left
        // out.
        QCOMPARE(found.deletedAt.size(), 1);
        QCOMPARE(found.deletedAt.value(QStringLiteral("gone@korvelin.local")),
                 Timestamp::fromMillis(7000, false));
        QVERIFY(test::await(store.lookUp({})).held.isEmpty());
    }

    void outboxIsOldestFirstAndKeepsTheFirstEnqueue()
    {
        QTemporaryDir dir;
        MessageStore store(dir.path());
        test::await(store.setAccount(QStringLiteral("anna")));
        // Put in newest first, so the order read back must come from the times.
        test::await(store.enqueueOutbox(QStringLiteral("2"), kConv, QStringLiteral("zwei"), Timestamp::fromMillis(200)));
        test::await(store.enqueueOutbox(QStringLiteral("1"), kConv, QStringLiteral("eins"), Timestamp::fromMillis(100)));
        // The client id is already waiting, so this changes nothing. Had it replaced the entry,
        // its 300 ms would have moved "1" behind "2".
        test::await(store.enqueueOutbox(QStringLiteral("1"), kConv, QStringLiteral("anders"), Timestamp::fromMillis(300)));
        QList<OutboxEntry> box = test::await(store.getOutbox());
        QCOMPARE(box.size(), 2);
        QCOMPARE(box.at(0), (OutboxEntry{QStringLiteral("eins"), QStringLiteral("1"), Timestamp::fromMillis(100, false), kConv}));
        QCOMPARE(box.at(1).clientId, QStringLiteral("2"));
        test::await(store.dequeueOutbox(QStringLiteral("1")));
        box = test::await(store.getOutbox());
        QCOMPARE(box.size(), 1);
        QCOMPARE(box.at(0).clientId, QStringLiteral("2"));
    }

    void killedWriterLeavesEveryCommittedMessage()
    {
        QTemporaryDir dir;
        QProcess child;
        // The child's error output goes to this process's own, while its standard output stays
        // readable here for the reports.
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(kWriterDirVariable), dir.path());
        child.setProcessEnvironment(env);
        // Starts this same executable with only the writer class, which finds the folder through
        // the environment.
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("-class"), QStringLiteral("MessageStoreWriter")});
        QVERIFY(child.waitForStarted(10000));
        // No report yet; the numbers start at 0, so -1 also fits the count `committed + 1` below.
        int committed = -1;
        QByteArray pending;
        while (committed < 40) {
            // A failed check returns from the test, and the destructor of `child` then kills the
            // writer.
            QVERIFY2(child.waitForReadyRead(20000), "the writer reported nothing");
            // A read may end in the middle of a line; the rest stays in `pending` until its
            // newline arrives.
            pending += child.readAllStandardOutput();
            qsizetype nl;
            while ((nl = pending.indexOf('\n')) >= 0) {
                const QByteArray line = pending.left(nl);
                pending.remove(0, nl + 1);
                // Other lines on the child's output, such as those of the test framework, are
                // passed over. The prefix has ten characters, so "committed 41" gives 41.
                if (line.startsWith("committed "))
                    committed = line.mid(10).toInt();
            }
        }
        ::kill(pid_t(child.processId()), SIGKILL);
        QVERIFY(child.waitForFinished(10000));
        // The writer went on between the last read and the kill; its final reports count as
        // promises too.
        pending += child.readAllStandardOutput();
        for (const QByteArray &line : pending.split('\n'))
            if (line.startsWith("committed "))
                committed = line.mid(10).toInt();

        MessageStore store(dir.path());
        test::await(store.setAccount(QStringLiteral("anna")));
        const QList<Message> back = test::await(store.getForConversation(kConv));
        // At least, not exactly: the kill can fall between a finished save and its report, which
        // leaves one message more than was told.
        QVERIFY(back.size() >= committed + 1);
        // The times 1000 + i rise with the number, so message i must stand at place i; a gap would
        // shift all later ones and fail.
        for (int i = 0; i <= committed; ++i)
            QCOMPARE(back.at(i).id(), QString::number(i));
        // The file takes new writes.
        test::await(store.save(kConv, msg(QStringLiteral("after"), 999999), QStringLiteral("received")));
        // Shows that the file also takes writes after the kill, not only reads.
        QVERIFY(test::await(store.contains(kConv, QStringLiteral("after"))));
    }
};

// The child of killedWriterLeavesEveryCommittedMessage: the test executable runs itself with
// "-class MessageStoreWriter" and the folder in the environment; it saves messages one after
// another and reports each once its save has completed, until it is killed.
class MessageStoreWriter : public QObject {
    Q_OBJECT
private slots:
    void writeUntilKilled()
    {
        // Empty in an ordinary run of all tests, where the writer must not start its long loop.
        const QString dir = qEnvironmentVariable(kWriterDirVariable);
        if (dir.isEmpty())
            QSKIP("runs only as the child of the kill test");
        MessageStore store{dir};
        test::await(store.setAccount(QStringLiteral("anna")));
        for (int i = 0; i < 1000000; ++i) {
            // The report follows only after the save has completed. Printed earlier, it would
            // promise a message that the kill could still take away.
            test::await(store.save(kConv, msg(QString::number(i), 1000 + i), QStringLiteral("received")));
            std::printf("committed %d\n", i);
            // Output into a pipe is buffered in blocks, so without this the parent would wait
            // while the reports pile up here.
            std::fflush(stdout);
        }
        // Ends the process at once, without destructors or the rest of the test run; reached only
        // if nobody killed it within a million saves.
        std::_Exit(0);
    }
};

KORVELIN_TEST(MessageStoreTest)
KORVELIN_TEST(MessageStoreWriter)
#include "message_store_test.moc"
