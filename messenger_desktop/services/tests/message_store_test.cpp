// The per-account message store: file names, the legacy file's adoption, tombstones of
// conversations and messages, the conflict policy, what a message keeps beside its body, a file
// of the first layout, the outbox, and a writer killed mid-write.

#include "korvelin_test.h"
#include "test_await.h"

#include "services/database.h"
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

// The conversation key most cases store under. It is also the sender msg() fills in, and the SQL
// written by hand further down repeats it as a literal, so changing it here alone would leave
// those rows where getForConversation(kConv) does not find them.
const QString kConv = QStringLiteral("ben@korvelin.local");

// Fills in a type, a status and a reaction that differ from what a row shows when its extras
// cannot be read (text, delivered, no metadata). A store that dropped one of them would therefore
// be noticed by the cases that compare what comes back.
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

// Carries the folder from killedWriterLeavesEveryCommittedMessage to its child process. In an
// ordinary run it is unset, which is how MessageStoreWriter knows to skip itself.
const char *const kWriterDirVariable = "KORVELIN_STORE_WRITER_DIR";

// The layout every file had before messages kept more than their body, as those files were made.
const std::string kFirstLayout =
    "CREATE TABLE IF NOT EXISTS messages ("
    " conversation_jid TEXT NOT NULL, id TEXT NOT NULL, from_jid TEXT, to_jid TEXT, body TEXT,"
    " timestamp INTEGER, direction TEXT, PRIMARY KEY (conversation_jid, id));"
    "CREATE INDEX IF NOT EXISTS idx_messages_conv ON messages(conversation_jid, timestamp);"
    "CREATE TABLE IF NOT EXISTS outbox ("
    " client_id TEXT PRIMARY KEY, to_jid TEXT NOT NULL, body TEXT NOT NULL, created_at INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS deleted_conversations ("
    " conversation_jid TEXT PRIMARY KEY, deleted_at INTEGER NOT NULL);";

// The schema version and the columns of "messages" of a store file, read without migrating it.
struct Layout {
    // Minus one cannot be mistaken for a version that was read: SQLite reports 0 for a file where
    // none was ever set.
    int version = -1;
    QStringList messageColumns;
    QStringList tables;
};
// Opens the file through a Database of its own and gathers the whole answer in one piece of work,
// so the store's own code has no part in the reading. It can be called before a MessageStore opens
// the file or while one has it open.
Layout layoutOf(const QString &path)
{
    // The second argument lists the schema steps to apply. With an empty list the file keeps the
    // version and tables it has; with one step, as in aFileOfTheFirstLayoutOpensAsItWas, a new
    // file ends at version 1.
    Database db(path, {});
    auto work = [](Connection &c) {
        Layout out;
        out.version = c.userVersion();
        Statement columns = c.prepare("PRAGMA table_info(messages)");
        while (columns.step())
            out.messageColumns << QString::fromStdString(columns.text(1));
        Statement tables = c.prepare("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name");
        while (tables.step())
            out.tables << QString::fromStdString(tables.text(0));
        return out;
    };
    // The result is awaited before returning because db is local and ends with this function.
    return test::await(db.run(work));
}

} // namespace

// Qt Test runs each private slot as a case, and a slot ending in _data first builds the table
// whose rows the slot of the same name is then run with. Cases that touch files make a
// QTemporaryDir of their own, so they share no stored state. Inner blocks that hold a store or a
// database are there to close it before the next one opens the same folder.
class MessageStoreTest : public QObject {
    Q_OBJECT
private slots:
    // Pairs an account as a user may type it with the file name it must lead to. The names have to
    // stay as they are, since an account whose name mapped differently would no longer find its
    // existing file.
    void accountKeyAndFileName_data()
    {
        QTest::addColumn<QString>("account");
        QTest::addColumn<QString>("file");
        // Capitals are lowered and the blank becomes an underscore, while dot and hyphen stay.
        QTest::newRow("capitals, dot, hyphen, blank")
            << QStringLiteral("Anna.Maria-K Lee") << QStringLiteral("messages_v1_anna.maria-k_lee.db");
        QTest::newRow("plain") << QStringLiteral("ben") << QStringLiteral("messages_v1_ben.db");
        // The at sign and both slashes turn into underscores and the dots remain, so the result is
        // one file name inside the folder and not a path leading out of it.
        QTest::newRow("jid and slash") << QStringLiteral("Ben@X/../y") << QStringLiteral("messages_v1_ben_x_.._y.db");
        // The replacement goes by character, not by byte: the umlaut takes two bytes in UTF-8 but
        // leaves a single underscore.
        QTest::newRow("umlaut") << QStringLiteral("jörg") << QStringLiteral("messages_v1_j_rg.db");
        // Without an account there is no suffix. This is the name a store uses before setAccount,
        // as legacyFileIsAdoptedOnce relies on.
        QTest::newRow("empty is the legacy file") << QString() << QStringLiteral("messages_v1.db");
    }
    void accountKeyAndFileName()
    {
        QFETCH(QString, account);
        QFETCH(QString, file);
        // The name is made in two steps: accountKeyFor reduces the account to its key, and
        // fileNameFor builds the name around that key. Other cases pass "anna" straight to
        // fileNameFor because it already is a key.
        QCOMPARE(MessageStore::fileNameFor(MessageStore::accountKeyFor(account)), file);
    }

    void legacyFileIsAdoptedOnce()
    {
        QTemporaryDir dir;
        {
            // No account is set on this store, so its message lands in the file without a suffix.
            // The block ends the store before another one takes that file over.
            MessageStore legacy(dir.path());
            test::await(legacy.save(kConv, msg(QStringLiteral("old"), 5), QStringLiteral("received")));
        }
        QVERIFY(QFile::exists(dir.filePath(QStringLiteral("messages_v1.db"))));

        MessageStore store(dir.path());
        test::await(store.setAccount(QStringLiteral("Anna")));
        // The message was saved without an account and is now read under one, which shows that the
        // content moved along with the file.
        const QList<Message> adopted = test::await(store.getForConversation(kConv));
        QCOMPARE(adopted.size(), 1);
        QCOMPARE(adopted.at(0).id(), QStringLiteral("old"));
        // Adoption leaves no legacy file behind, so its rows cannot be picked up a second time by
        // another account.
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("messages_v1.db"))));
        // The marker outlives the legacy file and records who adopted it, by account key: "anna",
        // although the account was given as "Anna".
        QFile marker(dir.filePath(QStringLiteral("messages_v1.migrated")));
        QVERIFY(marker.open(QIODevice::ReadOnly));
        QCOMPARE(marker.readAll(), QByteArray("anna"));

        // A later account starts empty, also when a legacy file appears again.
        {
            MessageStore legacy(dir.path());
            test::await(legacy.save(kConv, msg(QStringLiteral("again"), 6), QStringLiteral("received")));
        }
        test::await(store.setAccount(QStringLiteral("ben")));
        QVERIFY(test::await(store.getForConversation(kConv)).isEmpty());
        // The second legacy file stays where it is, since the marker from the first adoption is
        // present. Reading from the empty account was enough to create ben's own file.
        QVERIFY(QFile::exists(dir.filePath(QStringLiteral("messages_v1.db"))));
        QVERIFY(QFile::exists(dir.filePath(QStringLiteral("messages_v1_ben.db"))));
    }

    // Whether the account changed is decided by its key, not by its spelling. A needless switch
    // would close a file that is in use.
    void sameAccountKeepsTheFileOpen()
    {
        QTemporaryDir dir;
        MessageStore store(dir.path());
        test::await(store.setAccount(QStringLiteral("anna")));
        (void)test::await(store.conversationJids());
        QVERIFY(store.isOpen());
        // "ANNA" and "anna" give the same key, so this call must leave the open file alone.
        test::await(store.setAccount(QStringLiteral("ANNA")));
        QVERIFY(store.isOpen());
        test::await(store.setAccount(QStringLiteral("ben")));
        // Switching closes the old account's file at once, while the new one is opened only when
        // something first needs it. That is why the store reports itself closed here.
        QVERIFY(!store.isOpen());
    }

    // A file that is no database is kept aside, untouched, and a new store is made in its
    // place: the account keeps a working store (its conversations come again from the service).
    void damagedFileIsKeptAsideForANewOne()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(MessageStore::fileNameFor(QStringLiteral("anna")));
        // Left uninitialized because the loop below writes every byte of it.
        QByteArray garbage(8192, Qt::Uninitialized);
        // A fixed pattern keeps the run repeatable and makes the later byte comparison meaningful.
        // It starts with 13 and 151, so it cannot pass for the header of an SQLite file, which
        // begins with the letter S.
        for (qsizetype i = 0; i < garbage.size(); ++i)
            garbage[i] = char((i * 7919 + 13) % 251);
        {
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(garbage);
        }
        MessageStore store(dir.path());
        test::await(store.setAccount(QStringLiteral("anna")));
        // open() answers with the path the unusable file was moved to, or with nothing when the
        // file could be used.
        const std::optional<QString> keptAs = test::await(store.open());
        QVERIFY(keptAs);
        // Only the part before the suffix's variable end is compared; what follows ".damaged-" is
        // left open.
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
        test::await(second.setAccount(QStringLiteral("anna")));
        QCOMPARE(test::await(second.open()), std::nullopt);
        QVERIFY(test::await(second.contains(kConv, QStringLiteral("m1"))));
    }

    // A file that opens but whose schema version and tables disagree cannot be brought to the
    // current version (every statement would fail on it): it is kept aside, with what it held, as
    // a damaged one is, and a new store takes its place. A file that only lags behind is
    // brought up to date in place.
    void aSchemaThatDoesNotFitItsVersionIsKeptAside_data()
    {
        // Each row gives the SQL that builds the file, the version number written into it, and
        // whether the two contradict each other. Version 2 stands for a messages table with the
        // extras column together with the table of deleted messages; both parts are left out in
        // turn.
        QTest::addColumn<QString>("layout");
        QTest::addColumn<int>("version");
        QTest::addColumn<bool>("keptAside");
        const QString first = QString::fromStdString(kFirstLayout);
        const QString extras = QStringLiteral("ALTER TABLE messages ADD COLUMN extras TEXT;");
        const QString deleted = QStringLiteral(
            "CREATE TABLE deleted_messages (conversation_jid TEXT NOT NULL, id TEXT NOT NULL,"
            " deleted_at INTEGER NOT NULL, PRIMARY KEY (conversation_jid, id));");
        QTest::newRow("version 2 without the extras column") << first + deleted << 2 << true;
        QTest::newRow("version 2 without the table of deleted messages") << first + extras << 2 << true;
        // Versions 0 and 1 belong to files that do not have the extras column yet. Where it is
        // already there the number is wrong, and SQLite refuses to add a column twice.
        QTest::newRow("version 0 with the extras column") << first + extras << 0 << true;
        QTest::newRow("version 1 with the extras column") << first + extras + deleted << 1 << true;
        // A higher number than the current one does not excuse the missing column: the file is
        // judged by what it contains.
        QTest::newRow("version 3, newer, without the extras column") << first + deleted << 3 << true;
        // Here number and tables agree and the file is merely older, so it is upgraded in place
        // and its row stays.
        QTest::newRow("version 1 of the first layout") << first << 1 << false;
        QTest::newRow("version 2 as it is made") << first + extras + deleted << 2 << false;
    }
    void aSchemaThatDoesNotFitItsVersionIsKeptAside()
    {
        QFETCH(QString, layout);
        QFETCH(int, version);
        QFETCH(bool, keptAside);
        QTemporaryDir dir;
        const QString file = dir.filePath(MessageStore::fileNameFor(QStringLiteral("anna")));
        {
            // No schema steps are passed, so the version is left to the lambda below, which can
            // then write a number that does not match the tables.
            Database made(file, {});
            auto fill = [layout = layout.toStdString(), version](Connection &c) {
                c.exec(layout);
                // The columns are named because the layouts differ: messages has seven columns in
                // some rows and eight, with extras, in others. An insert without names would have
                // to supply a value for each column and would fail on the wider table.
                c.exec("INSERT INTO messages (conversation_jid, id, from_jid, to_jid, body, timestamp, direction)"
                       " VALUES ('ben@korvelin.local', 'old', 'ben@korvelin.local', 'anna@korvelin.local',"
                       " 'von vorher', 1000, 'received')");
                c.exec("PRAGMA user_version = " + std::to_string(version));
            };
            test::await(made.run(fill));
        }
        MessageStore store(dir.path());
        test::await(store.setAccount(QStringLiteral("anna")));
        const std::optional<QString> keptAs = test::await(store.open());
        QCOMPARE(keptAs.has_value(), keptAside);
        if (keptAs) {
            QVERIFY2(keptAs->startsWith(file + QStringLiteral(".damaged-")), qPrintable(*keptAs));
            // Kept with what it held.
            Database kept(*keptAs, {});
            // Reads the body alone, a column each of the tested layouts has, whatever else the
            // file lacks.
            auto rows = [](Connection &c) {
                Statement s = c.prepare("SELECT body FROM messages");
                QStringList out;
                while (s.step())
                    out << QString::fromStdString(s.text(0));
                return out;
            };
            QCOMPARE(test::await(kept.run(rows)), QStringList{QStringLiteral("von vorher")});
        }
        // Either way the store works: what it held (in place) or nothing (a new file), and what
        // comes now.
        QCOMPARE(test::await(store.getForConversation(kConv)).size(), keptAside ? 0 : 1);
        // The next three calls each need a different part of the schema: the extras of a message,
        // the outbox, and the table of deleted messages. A file wrongly accepted would fail on one
        // of them.
        test::await(store.save(kConv, msg(QStringLiteral("m1"), 2000), QStringLiteral("received")));
        test::await(store.enqueueOutbox(QStringLiteral("q1"), kConv, QStringLiteral("wartet"), Timestamp::fromMillis(2500)));
        // "old" exists only where the file was upgraded in place; in a new file the deletion finds
        // no row and must still succeed. Both ways m1 is the one message left, so the checks below
        // need no distinction.
        test::await(store.deleteMessage(kConv, QStringLiteral("old")));
        const QList<Message> back = test::await(store.getForConversation(kConv));
        QCOMPARE(back.size(), 1);
        QCOMPARE(back.at(0).reactions().emojiOf(QStringLiteral("anna")), std::optional<QString>(QStringLiteral("👍")));
        QCOMPARE(test::await(store.getOutbox()).size(), 1);
        // Even the file that claimed version 3 ends at 2 here, because a new one took its place.
        QCOMPARE(layoutOf(file).version, 2);
    }

    // Deleting a conversation records the moment of deletion, and later saves are measured against
    // it, so that old messages delivered again do not revive the conversation while newer ones
    // start it afresh.
    void tombstoneRefusesUpToItsMillisecond()
    {
        QTemporaryDir dir;
        // The clock stands still at 10000, which makes the recorded time of deletion exact. With
        // the system clock the boundary of one millisecond could not be tested.
        ManualClock clock(Timestamp::fromMillis(10000));
        MessageStore store(dir.path());
        store.setClock(clock);
        test::await(store.setAccount(QStringLiteral("anna")));
        test::await(store.save(kConv, msg(QStringLiteral("a"), 9000), QStringLiteral("received")));
        // An entry still waiting to be sent belongs to the conversation too and has to go with it,
        // as the empty outbox below shows.
        test::await(store.enqueueOutbox(QStringLiteral("q1"), kConv, QStringLiteral("wartet"), Timestamp::fromMillis(9500)));
        test::await(store.deleteConversation(kConv));
        QVERIFY(test::await(store.getForConversation(kConv)).isEmpty());
        QVERIFY(test::await(store.getOutbox()).isEmpty());
        QCOMPARE(test::await(store.deletedAt(kConv)), std::optional<Timestamp>(Timestamp::fromMillis(10000, false)));

        // The same millisecond (with microseconds beyond it) is refused, one later is taken.
        Message same = msg(QStringLiteral("same"), 0);
        // 10000999 microseconds are 10000 milliseconds and 999 microseconds. Compared in whole
        // milliseconds this equals the tombstone's 10000 and is refused; a comparison in
        // microseconds would let it through. The message at 10001 is the first that counts as
        // later.
        same = Message({.id = QStringLiteral("same"), .fromJid = kConv, .body = QStringLiteral("x"),
                        .timestamp = Timestamp::fromMicros(10000999)});
        test::await(store.save(kConv, same, QStringLiteral("received")));
        test::await(store.save(kConv, msg(QStringLiteral("later"), 10001), QStringLiteral("received")));
        const QList<Message> kept = test::await(store.getForConversation(kConv));
        QCOMPARE(kept.size(), 1);
        QCOMPARE(kept.at(0).id(), QStringLiteral("later"));
        // A conversation that was not deleted has no time of deletion at all, as opposed to a time
        // of zero.
        QVERIFY(!test::await(store.deletedAt(QStringLiteral("other@korvelin.local"))));
    }

    // Conversation and id together identify a row. Saving the same pair again changes nothing in
    // it, so a message delivered twice keeps the text, time and state it had at first.
    void firstRowWinsAndKeepsWhatItShowed()
    {
        QTemporaryDir dir;
        MessageStore store(dir.path());
        test::await(store.setAccount(QStringLiteral("anna")));
        test::await(store.save(kConv, msg(QStringLiteral("m"), 2000, QStringLiteral("erste")), QStringLiteral("received")));
        test::await(store.save(kConv, msg(QStringLiteral("m"), 3000, QStringLiteral("zweite")), QStringLiteral("received")));
        // Saved last but with the earliest time, so it must come out first: order follows the
        // timestamp, not the order of saving.
        test::await(store.save(kConv, msg(QStringLiteral("n"), 1000, QStringLiteral("früher")), QStringLiteral("sent")));
        const QList<Message> back = test::await(store.getForConversation(kConv));
        QCOMPARE(back.size(), 2);
        QCOMPARE(back.at(0).id(), QStringLiteral("n")); // oldest first
        QCOMPARE(back.at(1).body(), QStringLiteral("erste"));
        QCOMPARE(back.at(1).status(), MessageStatus::sending);
        QCOMPARE(back.at(1).type(), MessageType::image);
        QCOMPARE(back.at(1).reactions().emojiOf(QStringLiteral("anna")), std::optional<QString>(QStringLiteral("👍")));
        // Still 2000 and not the 3000 of the second save. Stored times come back in whole
        // milliseconds, and the expected values are built with fromMillis(ms, false) throughout.
        QCOMPARE(back.at(1).timestamp(), Timestamp::fromMillis(2000, false));
        QVERIFY(test::await(store.contains(kConv, QStringLiteral("m"))));
        // The id exists, but in another conversation, and does not count there.
        QVERIFY(!test::await(store.contains(QStringLiteral("x@korvelin.local"), QStringLiteral("m"))));
        test::await(store.deleteMessage(kConv, QStringLiteral("m")));
        QVERIFY(!test::await(store.contains(kConv, QStringLiteral("m"))));
        // The conversation is still listed after the deletion because "n" remains in it, and it is
        // listed once.
        QCOMPARE(test::await(store.conversationJids()), QStringList{kConv});
    }

    // What a bubble showed beyond its body comes back as it was stored, and as a later change of
    // status or reactions left it; the body, addresses and time of the row never change.
    void whatAMessageShowedComesBack_data()
    {
        QTest::addColumn<Message>("message");
        // Built in the form the store gives back, so that the whole message can be compared for
        // equality and not just field by field.
        const Timestamp at = Timestamp::fromMillis(4000, false);
        const QString anna = QStringLiteral("anna@korvelin.local");
        QTest::newRow("reply with its quote")
            << Message({.id = QStringLiteral("r"), .fromJid = anna, .toJid = kConv, .body = QStringLiteral("genau"),
                        .timestamp = at, .status = MessageStatus::read, .replyToId = QStringLiteral("q1"),
                        .metadata = Json{{"replyFallbackSender", "ben"}, {"replyFallbackPreview", "Kommst du?"}}});
        // "ben" stands before "anna" on purpose: alphabetical order would turn them round.
        QTest::newRow("reactions of two users in their order")
            << Message({.id = QStringLiteral("x"), .fromJid = kConv, .toJid = anna, .body = QStringLiteral("hallo"),
                        .timestamp = at, .status = MessageStatus::delivered,
                        .metadata = Json{{"reactions", Json{{"ben", "🎉"}, {"anna", "👍"}}}}});
        QTest::newRow("image with its file, still sending")
            << Message({.id = QStringLiteral("i"), .fromJid = anna, .toJid = kConv,
                        .body = QStringLiteral(R"({"fileUrl":"/u/a.png","type":"image"})"), .type = MessageType::image,
                        .timestamp = at, .status = MessageStatus::sending,
                        .metadata = Json{{"fileUrl", "/u/a.png"}, {"fileName", "a.png"}, {"fileSize", 12}}});
        // Message::fromBody would take such a body for a quoted reply. This message has no
        // replyToId, and that must survive: what was stored beside the body wins over what the
        // body seems to say.
        QTest::newRow("a body that looks like a reply, shown as typed")
            << Message({.id = QStringLiteral("t"), .fromJid = kConv, .toJid = anna,
                        .body = QStringLiteral(R"({"text":"a","replyTo":{"id":"z"}})"), .timestamp = at,
                        .status = MessageStatus::delivered});
        QTest::newRow("thread, subject, forwarded")
            << Message({.id = QStringLiteral("f"), .fromJid = anna, .toJid = kConv, .body = QStringLiteral("weiter"),
                        .type = MessageType::file, .timestamp = at, .status = MessageStatus::sent,
                        .threadId = QStringLiteral("th"), .subject = QStringLiteral("Betreff"),
                        .metadata = Json{{"forwarded", true}, {"originalFrom", "carl@korvelin.local"}}});
    }
    void whatAMessageShowedComesBack()
    {
        QFETCH(Message, message);
        QTemporaryDir dir;
        {
            // The first store ends with this block, so the second one has to read the message from
            // the file and cannot answer from memory.
            MessageStore store(dir.path());
            test::await(store.setAccount(QStringLiteral("anna")));
            test::await(store.saveAll({{kConv, message, QStringLiteral("sent")}}));
        }
        MessageStore store(dir.path());
        test::await(store.setAccount(QStringLiteral("anna")));
        QList<Message> back = test::await(store.getForConversation(kConv));
        QCOMPARE(back.size(), 1);
        QCOMPARE(back.at(0), message);

        // A change in place is kept; what the row holds beside it is not touched by it.
        const Message changed = message.copyWith({.body = QStringLiteral("nicht gespeichert"),
                                                  .status = MessageStatus::read})
                                    .addReaction(QStringLiteral("carl"), QStringLiteral("❤"));
        test::await(store.updateExtras(kConv, changed));
        // There is no such row in this conversation. The update must not create one, which the
        // last line of this case checks.
        test::await(store.updateExtras(QStringLiteral("x@korvelin.local"), changed));
        // The updated row is read through the other query, so both ways of reading a conversation
        // are held to the same result.
        back = test::await(store.newestForConversation(kConv, 1));
        QCOMPARE(back.size(), 1);
        // The expected message is the changed one with its original body put back.
        QCOMPARE(back.at(0), changed.copyWith({.body = message.body()}));
        QVERIFY(test::await(store.getForConversation(QStringLiteral("x@korvelin.local"))).isEmpty());
    }

    // A deleted or recalled message never comes back into its conversation: not by a single
    // save, not in a batch (a restore, a catch-up), not after the file was opened again. Its id
    // in another conversation is another message.
    void aDeletedMessageStaysGone()
    {
        QTemporaryDir dir;
        const QString other = QStringLiteral("x@korvelin.local");
        {
            // This store is closed again before anything is saved anew, so the refusals below can
            // only come from what the file itself remembers.
            MessageStore store(dir.path());
            test::await(store.setAccount(QStringLiteral("anna")));
            // The id "a" is used in two conversations. Deleting it in one must leave the other
            // untouched, which a tombstone kept by id alone would not manage.
            test::await(store.saveAll({{kConv, msg(QStringLiteral("a"), 1), QStringLiteral("received")},
                                       {kConv, msg(QStringLiteral("b"), 2), QStringLiteral("received")},
                                       {other, msg(QStringLiteral("a"), 3), QStringLiteral("received")}}));
            test::await(store.deleteMessage(kConv, QStringLiteral("a")));
            // Gone before it ever came: a recall that overtook its message.
            test::await(store.deleteMessage(kConv, QStringLiteral("early")));
        }
        MessageStore store(dir.path());
        test::await(store.setAccount(QStringLiteral("anna")));
        test::await(store.save(kConv, msg(QStringLiteral("a"), 1), QStringLiteral("received")));
        // Two of the three entries are refused, yet "c" must still be written: a refused entry is
        // passed over and does not fail its batch.
        test::await(store.saveAll({{kConv, msg(QStringLiteral("a"), 5), QStringLiteral("sent")},
                                   {kConv, msg(QStringLiteral("early"), 6), QStringLiteral("received")},
                                   {kConv, msg(QStringLiteral("c"), 7), QStringLiteral("received")}}));
        QStringList ids;
        for (const Message &m : test::await(store.getForConversation(kConv)))
            ids << m.id();
        QCOMPARE(ids, (QStringList{QStringLiteral("b"), QStringLiteral("c")}));
        QVERIFY(test::await(store.contains(other, QStringLiteral("a"))));
        const MessageLookup found = test::await(store.lookUp(
            {{kConv, QStringLiteral("a")}, {kConv, QStringLiteral("b")}, {other, QStringLiteral("a")},
             {kConv, QStringLiteral("early")}}));
        // "early" counts as deleted although no row of it ever existed. The answer comes from the
        // tombstones, so a caller can tell a deleted message from one that is merely unknown.
        QCOMPARE(found.deleted, (QSet<MessageKey>{{kConv, QStringLiteral("a")}, {kConv, QStringLiteral("early")}}));
        QCOMPARE(found.held, (QSet<MessageKey>{{kConv, QStringLiteral("b")}, {other, QStringLiteral("a")}}));
    }

    // A file made before messages kept more than their body (with its schema version, or from
    // before versions were kept) opens: every row, queued entry and tombstone stays, each row
    // reads back exactly as it always did, and the file takes the new layout for what follows.
    void aFileOfTheFirstLayoutOpensAsItWas_data()
    {
        QTest::addColumn<bool>("versioned");
        QTest::newRow("schema version 1") << true;
        QTest::newRow("no schema version") << false;
    }
    void aFileOfTheFirstLayoutOpensAsItWas()
    {
        QFETCH(bool, versioned);
        QTemporaryDir dir;
        const QString file = dir.filePath(MessageStore::fileNameFor(QStringLiteral("anna")));
        // In the first layout a quote lives inside the body as JSON, since the table has no other
        // place for it. Reading such a row therefore has to take the body apart.
        const QString reply = QStringLiteral(R"({"text":"ja","replyTo":{"id":"m1","from":"ben","preview":"Kino?"}})");
        {
            // With the one step given, Database makes the tables and sets version 1. Without it
            // the lambda makes the same tables itself and the version stays 0.
            Database old(file, versioned ? std::vector<std::string>{kFirstLayout} : std::vector<std::string>{});
            auto fill = [versioned, reply = reply.toStdString()](Connection &c) {
                if (!versioned)
                    c.exec(kFirstLayout);
                // These inserts name no columns and so depend on the seven of kFirstLayout in
                // exactly that order.
                c.exec("INSERT INTO messages VALUES"
                       " ('ben@korvelin.local', 'm1', 'ben@korvelin.local', 'anna@korvelin.local', 'Kino?', 1000, 'received'),"
                       " ('ben@korvelin.local', 'gone', 'ben@korvelin.local', 'anna@korvelin.local', 'weg', 1500, 'received');");
                // The JSON body is bound as a parameter, so its many quotation marks need no
                // escaping inside the SQL text.
                Statement s = c.prepare("INSERT INTO messages VALUES (?, 'm2', 'anna@korvelin.local', ?, ?, 2000, 'sent')");
                s.bind(1, "ben@korvelin.local").bind(2, "ben@korvelin.local").bind(3, reply);
                s.step();
                c.exec("INSERT INTO outbox VALUES ('q1', 'ben@korvelin.local', 'wartet', 2500);"
                       "INSERT INTO deleted_conversations VALUES ('carl@korvelin.local', 3000);");
            };
            test::await(old.run(fill));
        }
        // Confirms the starting point before the store opens the file; otherwise a file already at
        // the new version would pass the rest without testing the upgrade.
        QCOMPARE(layoutOf(file).version, versioned ? 1 : 0);

        MessageStore store(dir.path());
        test::await(store.setAccount(QStringLiteral("anna")));
        const QList<Message> back = test::await(store.getForConversation(kConv));
        QCOMPARE(back.size(), 3);
        const QString anna = QStringLiteral("anna@korvelin.local");
        // Without extras a row has to equal what Message::fromBody makes of its body, addresses,
        // id and time.
        QCOMPARE(back.at(0), Message::fromBody(QStringLiteral("Kino?"), kConv, QStringLiteral("m1"),
                                               Timestamp::fromMillis(1000, false), anna));
        const Message quoted = Message::fromBody(reply, anna, QStringLiteral("m2"), Timestamp::fromMillis(2000, false), kConv);
        // By time the rows are m1 at 1000, "gone" at 1500 and m2 at 2000, so the quoted reply is
        // at index 2.
        QCOMPARE(back.at(2), quoted);
        QCOMPARE(back.at(2).replyToId(), std::optional<QString>(QStringLiteral("m1")));
        QCOMPARE(test::await(store.getOutbox()).size(), 1);
        QCOMPARE(test::await(store.deletedAt(QStringLiteral("carl@korvelin.local"))),
                 std::optional<Timestamp>(Timestamp::fromMillis(3000, false)));

        const Layout now = layoutOf(file);
        QCOMPARE(now.version, 2);
        QVERIFY(now.messageColumns.contains(QStringLiteral("extras")));
        QVERIFY(now.tables.contains(QStringLiteral("deleted_messages")));

        // The old rows take what follows like new ones.
        test::await(store.updateExtras(kConv, back.at(0).addReaction(QStringLiteral("anna"), QStringLiteral("👍"))));
        // Uses the table the upgrade added. The save on the next line must be refused, which takes
        // the count from three rows to two.
        test::await(store.deleteMessage(kConv, QStringLiteral("gone")));
        test::await(store.save(kConv, msg(QStringLiteral("gone"), 1500), QStringLiteral("received")));
        const QList<Message> after = test::await(store.getForConversation(kConv));
        QCOMPARE(after.size(), 2);
        QCOMPARE(after.at(0).reactions().emojiOf(QStringLiteral("anna")), std::optional<QString>(QStringLiteral("👍")));
        QCOMPARE(after.at(0).body(), QStringLiteral("Kino?"));
        QCOMPARE(after.at(1), quoted);
    }

    // Extras that do not read (a file written by something else, a damaged value) leave the row
    // as its body alone shows it.
    void unreadableExtrasFallBackToTheBody()
    {
        QTemporaryDir dir;
        {
            MessageStore store(dir.path());
            test::await(store.setAccount(QStringLiteral("anna")));
            test::await(store.save(kConv, msg(QStringLiteral("a"), 1000), QStringLiteral("received")));
            test::await(store.save(kConv, msg(QStringLiteral("b"), 2000), QStringLiteral("received")));
        }
        {
            // Opened without schema steps once the store above is closed, so only the two values
            // change and version and tables remain valid. The store thus meets a sound file with
            // unreadable content in it.
            Database db(dir.filePath(MessageStore::fileNameFor(QStringLiteral("anna"))), {});
            auto spoil = [](Connection &c) {
                // Two kinds of failure: the first value is cut off and is not JSON at all, the
                // second is valid JSON but an array where an object is needed.
                c.exec("UPDATE messages SET extras = '{\"status\":' WHERE id = 'a';"
                       "UPDATE messages SET extras = '[1,2]' WHERE id = 'b';");
            };
            test::await(db.run(spoil));
        }
        MessageStore store(dir.path());
        test::await(store.setAccount(QStringLiteral("anna")));
        const QList<Message> back = test::await(store.getForConversation(kConv));
        QCOMPARE(back.size(), 2);
        // Both were saved as images that were still sending, with a reaction. Text, delivered and
        // no metadata show that none of this was guessed from the broken extras, while the body is
        // intact.
        for (const Message &m : back) {
            QCOMPARE(m.status(), MessageStatus::delivered);
            QCOMPARE(m.type(), MessageType::text);
            QCOMPARE(m.body(), QStringLiteral("hallo"));
            QVERIFY(!m.metadata());
        }
    }

    void hostileTextsAreOnlyData()
    {
        QTemporaryDir dir;
        MessageStore store(dir.path());
        test::await(store.setAccount(QStringLiteral("anna")));
        // Pasted into a statement, this text would close its quoted string and drop the table. It
        // is used as conversation, id and body alike, and finding it again afterwards needs both
        // the exact text and the table.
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
        test::await(store.deleteConversation(gone));
        // The counter runs on for the life of the store, so only differences are compared. It is
        // read after the conversation was deleted, which keeps that write out of the count.
        std::uint64_t before = store.commits();
        for (int i = 0; i < 3; ++i)
            test::await(store.save(kConv, msg(QStringLiteral("single%1").arg(i), 100 + i),
                                   QStringLiteral("received")));
        QCOMPARE(store.commits(), before + 3);

        QList<StoredMessage> batch;
        for (int i = 0; i < 300; ++i)
            batch.append({kConv, msg(QStringLiteral("b%1").arg(i), 1000 + i), QStringLiteral("received")});
        // Repeats the id of the batch's first entry with another body and a later time, so the
        // rule of the first row is also tested within a single transaction.
        batch.append(
            {kConv, msg(QStringLiteral("b0"), 9000, QStringLiteral("zweite")), QStringLiteral("received")});
        // The conversation was deleted at 5000: the entry at 4000 is refused and the one at 6000
        // is taken.
        batch.append({gone, msg(QStringLiteral("old"), 4000), QStringLiteral("received")});
        batch.append({gone, msg(QStringLiteral("new"), 6000), QStringLiteral("sent")});
        before = store.commits();
        test::await(store.saveAll(batch));
        QCOMPARE(store.commits(), before + 1);

        const QList<Message> kept = test::await(store.getForConversation(kConv));
        // Three single saves and 300 from the batch; the repeated b0 adds none.
        QCOMPARE(kept.size(), 303);
        // The single saves have the times 100 to 102 and fill the indexes 0 to 2, so b0 follows at
        // index 3 with its time of 1000. Had the repeat won, it would stand last with 9000.
        QCOMPARE(kept.at(3).id(), QStringLiteral("b0"));
        QCOMPARE(kept.at(3).body(), QStringLiteral("hallo"));
        const QList<Message> after = test::await(store.getForConversation(gone));
        QCOMPARE(after.size(), 1);
        QCOMPARE(after.at(0).id(), QStringLiteral("new"));
        // An empty batch does not open a transaction of its own, so the counter stays where the
        // large batch left it.
        test::await(store.saveAll({}));
        QCOMPARE(store.commits(), before + 1);
    }

    // The newest N are the end of the whole conversation, in its order, ties of time included.
    void newestAreTheEndOfTheConversation_data()
    {
        // The limits cover both ends and the middle: 0 gives an empty list, 12 is the exact size,
        // and 40 must give the twelve that exist without an error.
        QTest::addColumn<int>("limit");
        QTest::newRow("none") << 0;
        QTest::newRow("one") << 1;
        // Four messages share the newest time, so a limit of 5 takes these and just one of the
        // four at the time before. Which one is decided by how ties are ordered.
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
            // The times go 3000, 2000, 1000 and round again as i counts up, so neither the order
            // of saving nor the ids follow the time.
            batch.append({kConv, msg(QStringLiteral("m%1").arg(i), 3000 - (i % 3) * 1000),
                          QStringLiteral("received")});
            // 2500 lies between two times of the tested conversation. A limit applied before the
            // conversation is filtered would count these rows and return too few.
            batch.append({QStringLiteral("x@korvelin.local"), msg(QStringLiteral("x%1").arg(i), 2500),
                          QStringLiteral("received")});
        }
        test::await(store.saveAll(batch));
        const QList<Message> all = test::await(store.getForConversation(kConv));
        const QList<Message> newest = test::await(store.newestForConversation(kConv, limit));
        QCOMPARE(newest.size(), std::min<qsizetype>(limit, all.size()));
        for (qsizetype i = 0; i < newest.size(); ++i) {
            // The expected message is counted from the end. With a limit of 5 the first one is
            // compared with index 12 - 5 + 0 = 7 of the full list. The order of ties is not fixed
            // here; both queries just have to agree on it.
            const Message &want = all.at(all.size() - newest.size() + i);
            QCOMPARE(newest.at(i).id(), want.id());
            QCOMPARE(newest.at(i).timestamp(), want.timestamp());
            QCOMPARE(newest.at(i).body(), want.body());
        }
    }

    // lookUp answers for a mixed list of keys in one call and sorts its answer into held messages,
    // deleted messages and times of deletion by conversation. A key that fits none of them simply
    // does not appear.
    void lookUpAnswersForManyMessagesAtOnce()
    {
        QTemporaryDir dir;
        ManualClock clock(Timestamp::fromMillis(7000));
        MessageStore store(dir.path());
        store.setClock(clock);
        test::await(store.setAccount(QStringLiteral("anna")));
        const QString other = QStringLiteral("x@korvelin.local");
        test::await(store.saveAll({{kConv, msg(QStringLiteral("a"), 1), QStringLiteral("received")},
                                   {kConv, msg(QStringLiteral("b"), 2), QStringLiteral("received")},
                                   {other, msg(QStringLiteral("a"), 3), QStringLiteral("received")}}));
        test::await(store.deleteConversation(QStringLiteral("gone@korvelin.local")));
        // "c" exists nowhere, and "b" exists but only in the other conversation. Matching
        // conversations and ids separately, instead of as pairs, would wrongly report the latter
        // as held.
        const MessageLookup found =
            test::await(store.lookUp({{kConv, QStringLiteral("a")},
                                      {kConv, QStringLiteral("c")},
                                      {other, QStringLiteral("b")},
                                      {other, QStringLiteral("a")},
                                      {QStringLiteral("gone@korvelin.local"), QStringLiteral("a")}}));
        QCOMPARE(found.held, (QSet<MessageKey>{{kConv, QStringLiteral("a")}, {other, QStringLiteral("a")}}));
        // Only the deleted conversation has an entry, so a missing one means that no tombstone
        // exists.
        QCOMPARE(found.deletedAt.size(), 1);
        QCOMPARE(found.deletedAt.value(QStringLiteral("gone@korvelin.local")),
                 Timestamp::fromMillis(7000, false));
        QVERIFY(test::await(store.lookUp({})).held.isEmpty());
    }

    // The client id identifies an entry. Enqueuing the same id again must not alter the text or
    // its place in the queue.
    void outboxIsOldestFirstAndKeepsTheFirstEnqueue()
    {
        QTemporaryDir dir;
        MessageStore store(dir.path());
        test::await(store.setAccount(QStringLiteral("anna")));
        test::await(store.enqueueOutbox(QStringLiteral("2"), kConv, QStringLiteral("zwei"), Timestamp::fromMillis(200)));
        // Enqueued second but created earlier, so it has to come out first.
        test::await(store.enqueueOutbox(QStringLiteral("1"), kConv, QStringLiteral("eins"), Timestamp::fromMillis(100)));
        // The same id with another text and a later time is ignored: the entry below still reads
        // "eins" at 100.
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

    // Lets a second process write to a store, kills it at an arbitrary moment and opens the same
    // files here. Each message the child reported as saved must be present, and the file must
    // accept further writes.
    void killedWriterLeavesEveryCommittedMessage()
    {
        QTemporaryDir dir;
        QProcess child;
        // Errors of the child go to this process's own error output, while its standard output is
        // still captured, since the reports are read from there.
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(kWriterDirVariable), dir.path());
        child.setProcessEnvironment(env);
        // The child is this same executable restricted to the writer class; the folder reaches it
        // through the environment set above.
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("-class"), QStringLiteral("MessageStoreWriter")});
        QVERIFY(child.waitForStarted(10000));
        // Minus one means that nothing was reported yet, as message numbers start at 0.
        int committed = -1;
        QByteArray pending;
        // Waiting for number 40 makes sure that at least 41 messages are in the store and the
        // child is in the middle of its work when it is killed.
        while (committed < 40) {
            QVERIFY2(child.waitForReadyRead(20000), "the writer reported nothing");
            // A read can end in the middle of a line. The bytes are collected here and only
            // complete lines are taken out, so "committed 1" is not evaluated while the rest of
            // "committed 17" is still on its way.
            pending += child.readAllStandardOutput();
            qsizetype nl;
            while ((nl = pending.indexOf('\n')) >= 0) {
                const QByteArray line = pending.left(nl);
                pending.remove(0, nl + 1);
                if (line.startsWith("committed "))
                    committed = line.mid(10).toInt();
            }
        }
        ::kill(pid_t(child.processId()), SIGKILL);
        // The kill signal cannot be caught, so the child closes nothing in an orderly way. The
        // wait makes sure it is gone before its files are opened here.
        QVERIFY(child.waitForFinished(10000));
        // Reports written just before the kill may still be in the pipe. Reading them raises the
        // number to the last message the child declared saved, which makes the check below as
        // strict as it can be.
        pending += child.readAllStandardOutput();
        for (const QByteArray &line : pending.split('\n'))
            if (line.startsWith("committed "))
                committed = line.mid(10).toInt();

        MessageStore store(dir.path());
        test::await(store.setAccount(QStringLiteral("anna")));
        const QList<Message> back = test::await(store.getForConversation(kConv));
        // There may be more than were reported, because the child can be killed between completing
        // a save and printing its line. There must not be fewer.
        QVERIFY(back.size() >= committed + 1);
        // The writer gives message i the time 1000 + i, so position and id agree, and a gap would
        // shift the ids after it.
        for (int i = 0; i <= committed; ++i)
            QCOMPARE(back.at(i).id(), QString::number(i));
        // The file takes new writes.
        test::await(store.save(kConv, msg(QStringLiteral("after"), 999999), QStringLiteral("received")));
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
        // Read from the environment because the command line is taken up by the choice of the test
        // class.
        const QString dir = qEnvironmentVariable(kWriterDirVariable);
        if (dir.isEmpty())
            QSKIP("runs only as the child of the kill test");
        MessageStore store{dir};
        test::await(store.setAccount(QStringLiteral("anna")));
        // The bound is far beyond what the parent waits for; normally the kill ends this loop.
        for (int i = 0; i < 1000000; ++i) {
            // The save is awaited before its number is printed. In the opposite order the parent
            // could count a message that was never committed.
            test::await(store.save(kConv, msg(QString::number(i), 1000 + i), QStringLiteral("received")));
            std::printf("committed %d\n", i);
            // Output to a pipe is buffered in blocks. Without the flush the parent would receive
            // the lines late and in bulk, and reported numbers would lag far behind the saves.
            std::fflush(stdout);
        }
        // Ends the process on the spot, without destructors or a test report, should the loop ever
        // run to its end.
        std::_Exit(0);
    }
};

// The writer is registered like an ordinary test class so that the child can select it by name.
KORVELIN_TEST(MessageStoreTest)
KORVELIN_TEST(MessageStoreWriter)
#include "message_store_test.moc"
