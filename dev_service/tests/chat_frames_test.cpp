// The chat engine's frames on the dev service: the message log and its wire times on their own,
// then every frame family against bare WebSocket clients, broken frames included.

#include "iso_time.h"
#include "korvelin_test.h"
#include "message_log.h"
#include "raw_client.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>
#include <QUuid>

using korvelin::devservice::isoFromMicros;
using korvelin::devservice::KeptMessage;
using korvelin::devservice::MessageLog;
using korvelin::devservice::microsFromIso;
using korvelin::devservice::testing::payloadOf;
using korvelin::devservice::testing::RawClient;
using korvelin::testing::DevService;

namespace {
// Turns a UTF-8 literal into the QString that the log, the JSON keys and the frames take, and
// keeps both sides of a QCOMPARE the same type.
QString s(const char *text) { return QString::fromUtf8(text); }

// Builds a message ready for log.add() without adding it. The time comes from the log's own
// stamp(), so messages built and added one after the other have strictly rising times, which the
// catch-up tests rely on. Building two and adding them in reverse would break that order.
KeptMessage kept(MessageLog &log, const char *from, const char *to, const char *id)
{
    KeptMessage m;
    m.id = s(id);
    // The server id is derived from id and sender, so id "1" from anna gives "1-srv-anna" and
    // differs from the client's id.
    m.serverId = s(id) + s("-srv-") + s(from);
    m.from = s(from);
    m.to = s(to);
    m.envelope = s("ZW52");
    m.messageType = s("normal");
    m.timeMicros = log.stamp();
    return m;
}

// Reduces a list to its ids in list order, so that one QCOMPARE checks content, order and length
// together. The overload for JSON arrays is brought in by the using-declaration below, and the
// argument's type picks between the two.
QStringList idsOf(const QList<KeptMessage> &list)
{
    QStringList out;
    for (const KeptMessage &m : list)
        out.append(m.id);
    return out;
}
using korvelin::devservice::testing::idsOf;
} // namespace

// Tests the log and the time conversion directly, with no service or socket. Every test builds its
// own MessageLog, so ids such as "1" can be used again from test to test.
class DevServiceMessageLogTest : public QObject {
    Q_OBJECT
private slots:
    void wireTimes_data()
    {
        QTest::addColumn<QString>("text");
        // The expected result is in microseconds since the epoch. The marker -1 can stand for a
        // refusal because no row expects a time before 1970.
        QTest::addColumn<qint64>("micros"); // -1: refused
        QTest::newRow("epoch") << s("1970-01-01T00:00:00.000Z") << qint64(0);
        // 10:00:00 UTC on that day is 1797328800 seconds after the epoch; .123 adds 123000
        // microseconds, giving 1797328800123000.
        QTest::newRow("millis") << s("2026-12-15T10:00:00.123Z") << qint64(1797328800123000);
        QTest::newRow("micros") << s("2026-12-15T10:00:00.123456Z") << qint64(1797328800123456);
        // Digits past the sixth are cut, not rounded: .123456789 gives 123456 microseconds, where
        // rounding would give 123457.
        QTest::newRow("nanos cut") << s("2026-12-15T10:00:00.123456789Z") << qint64(1797328800123456);
        QTest::newRow("no fraction") << s("2026-12-15T10:00:00Z") << qint64(1797328800000000);
        // The offset is taken off the written time: 11:00 at +01:00 is 10:00 UTC, the same value
        // as the row above.
        QTest::newRow("offset") << s("2026-12-15T11:00:00.000+01:00") << qint64(1797328800000000);
        // A text without a zone must not be read as local time, or the result would depend on the
        // machine the test runs on.
        QTest::newRow("no zone is UTC") << s("2026-12-15T10:00:00.000") << qint64(1797328800000000);
        // A date without a time of day is refused and not taken as midnight.
        QTest::newRow("date only") << s("2026-12-15") << qint64(-1);
        QTest::newRow("bad month") << s("2026-13-15T10:00:00Z") << qint64(-1);
        QTest::newRow("garbage") << s("yesterday") << qint64(-1);
        QTest::newRow("empty") << QString() << qint64(-1);
    }
    void wireTimes()
    {
        QFETCH(QString, text);
        QFETCH(qint64, micros);
        const auto got = microsFromIso(text);
        // The parser's empty result becomes -1 here, so accepted and refused rows share one
        // comparison.
        QCOMPARE(got.value_or(-1), micros);
    }
    void wireTimesAreWrittenLikeTheClients()
    {
        // The number of fraction digits depends on the value: whole milliseconds are written with
        // three digits, anything finer with six. The epoch further down still gets its three
        // zeros.
        QCOMPARE(isoFromMicros(1797328800123000), s("2026-12-15T10:00:00.123Z"));
        QCOMPARE(isoFromMicros(1797328800123456), s("2026-12-15T10:00:00.123456Z"));
        QCOMPARE(isoFromMicros(0), s("1970-01-01T00:00:00.000Z"));
        // One microsecond past the full second has to survive writing and reading. If the writer
        // dropped it, a client using the text as its next mark would stand one microsecond before
        // the message and get it again.
        QCOMPARE(microsFromIso(isoFromMicros(1797328800000001)).value_or(-1), qint64(1797328800000001));
    }

    // A thousand calls in a tight loop can be quicker than the clock advances, so stamp() must
    // move on even when the clock reads the same. Equal stamps would make a mark ambiguous,
    // because receivedAfter() tells messages apart by time alone.
    void stampsStrictlyIncrease()
    {
        MessageLog log;
        qint64 last = log.stamp();
        for (int i = 0; i < 1000; ++i) {
            const qint64 next = log.stamp();
            QVERIFY(next > last);
            last = next;
        }
    }

    void catchUpSplitsAtTheNewestMark()
    {
        MessageLog log;
        for (const char *id : {"1", "2", "3"})
            log.add(kept(log, "anna", "ben", id));
        // A message from ben himself, later than the other three. It must be missing from his
        // catch-up, which holds what he received and not what he wrote.
        log.add(kept(log, "ben", "anna", "r1"));
        const auto all = log.receivedAfter(s("ben"), 0);
        QCOMPARE(idsOf(all), (QStringList{s("1"), s("2"), s("3")}));
        // The mark is exclusive: the message whose time equals it is not given again. That lets a
        // client pass the newest time it has seen without adding anything to it.
        QVERIFY(log.receivedAfter(s("ben"), all.last().timeMicros).isEmpty());
        QCOMPARE(idsOf(log.receivedAfter(s("ben"), all.first().timeMicros)), (QStringList{s("2"), s("3")}));
    }

    // Hiding belongs to the viewer and takes nothing out of the log. After ben hides a message or
    // the whole conversation, anna's view stays whole, and what arrives later is visible to ben
    // again.
    void deletionsHideForOneSideOnly()
    {
        MessageLog log;
        log.add(kept(log, "anna", "ben", "1"));
        log.add(kept(log, "anna", "ben", "2"));
        // The result says whether this call hid something: true for the first call, false for a
        // repeat and for an id the log doesn't know.
        QVERIFY(log.hideMessage(s("ben"), s("1")));
        QVERIFY(!log.hideMessage(s("ben"), s("1"))); // already hidden
        QVERIFY(!log.hideMessage(s("ben"), s("nope")));
        // The first name is the viewer and the second the other side. Swapping them, as in the
        // next check, asks for the same conversation as anna sees it.
        QCOMPARE(idsOf(log.conversation(s("ben"), s("anna"), 50)), QStringList{s("2")});
        QCOMPARE(idsOf(log.conversation(s("anna"), s("ben"), 50)), (QStringList{s("1"), s("2")}));

        log.hideConversation(s("ben"), s("anna"));
        QVERIFY(log.conversation(s("ben"), s("anna"), 50).isEmpty());
        QVERIFY(log.conversationsOf(s("ben")).isEmpty());
        // Message 2 was never marked as read, but hidden messages don't count as unread, so no
        // badge remains for a conversation ben can't see.
        QCOMPARE(log.unread(s("ben"), s("anna")), 0);
        QCOMPARE(log.conversationsOf(s("anna")).size(), 1);
        // Presence still knows they share a conversation.
        QVERIFY(log.peersOf(s("ben")).contains(s("anna")));

        log.add(kept(log, "anna", "ben", "3"));
        // Hiding a conversation covers the messages that are in it at that moment. It is not a
        // lasting block: 3 shows up, while 1 and 2 stay hidden.
        QCOMPARE(idsOf(log.conversation(s("ben"), s("anna"), 50)), QStringList{s("3")});
        QCOMPARE(log.unread(s("ben"), s("anna")), 1);
    }

    void unreadAndReadMarks()
    {
        MessageLog log;
        log.add(kept(log, "anna", "ben", "1"));
        log.add(kept(log, "ben", "anna", "2"));
        log.add(kept(log, "anna", "ben", "3"));
        log.add(kept(log, "cleo", "ben", "4"));
        // Unread counts go by reader and sender. Of the three messages between the two, 1 and 3
        // wait for ben and 2 waits for anna; cleo's message 4 belongs to another count.
        QCOMPARE(log.unread(s("ben"), s("anna")), 2);
        QCOMPARE(log.unread(s("anna"), s("ben")), 1);
        // The first name is the reader, the second the peer whose messages were read. The mark
        // covers what is there now, so message 5, added below, counts as unread again.
        log.markRead(s("ben"), s("anna"));
        QCOMPARE(log.unread(s("ben"), s("anna")), 0);
        QCOMPARE(log.unread(s("ben"), s("cleo")), 1);
        log.add(kept(log, "anna", "ben", "5"));
        QCOMPARE(log.unread(s("ben"), s("anna")), 1);

        // Message 5 came after cleo's 4, so anna's conversation moves to the front. Without it
        // cleo would be first.
        const auto list = log.conversationsOf(s("ben"));
        QCOMPARE(list.size(), 2);
        QCOMPARE(list[0].peer, s("anna")); // latest activity first
        QCOMPARE(list[0].last.id, s("5"));
        QCOMPARE(list[1].peer, s("cleo"));
        QCOMPARE(list[1].unread, 1);
    }

    // The limit cuts off the old end, yet what is left still runs from old to new: of 1 to 4 with
    // limit 2 come 3 and 4, in that order.
    void historyLimitKeepsTheNewest()
    {
        MessageLog log;
        for (const char *id : {"1", "2", "3", "4"})
            log.add(kept(log, "anna", "ben", id));
        QCOMPARE(idsOf(log.conversation(s("ben"), s("anna"), 2)), (QStringList{s("3"), s("4")}));
        QCOMPARE(log.conversation(s("ben"), s("anna"), 50).size(), 4);
    }

    // A recall has to match sender, recipient and id together. The last argument is the time of
    // the recall, passed in by the caller, so these tests can pretend any delay without waiting.
    void onlyTheSenderRecalls()
    {
        MessageLog log;
        log.add(kept(log, "anna", "ben", "1"));
        // The log's own time for the message is the base for the recall times below.
        const qint64 sent = log.all().front().timeMicros;
        QVERIFY(!log.recall(s("ben"), s("anna"), s("1"), sent));  // not ben's message
        QVERIFY(!log.recall(s("anna"), s("cleo"), s("1"), sent)); // not sent to cleo
        // The two refused attempts must leave the message in the log.
        QVERIFY(log.findById(s("1")));
        // One millisecond after the sending is well inside the window. The recalled message is
        // handed back, so the caller can still tell whom and what it concerned.
        const auto taken = log.recall(s("anna"), s("ben"), s("1"), sent + 1000);
        QVERIFY(taken);
        QCOMPARE(taken->id, s("1"));
        QVERIFY(log.receivedAfter(s("ben"), 0).isEmpty());
        // The same call once more finds nothing, because the first one removed the message.
        QVERIFY(!log.recall(s("anna"), s("ben"), s("1"), sent + 1000));
    }

    // A recall is taken within a minute of the sending (the largest undo-send window), not later.
    void recallWithinAMinute_data()
    {
        QTest::addColumn<qint64>("afterMicros");
        QTest::addColumn<bool>("taken");
        // The limit itself still counts: 60 000 000 microseconds is taken, and one millisecond
        // more, 60 001 000, is refused.
        QTest::newRow("45 s") << qint64(45'000'000) << true;
        QTest::newRow("60 s") << qint64(60'000'000) << true;
        QTest::newRow("60.001 s") << qint64(60'001'000) << false;
        QTest::newRow("an hour") << qint64(3'600'000'000) << false;
    }
    void recallWithinAMinute()
    {
        QFETCH(qint64, afterMicros);
        QFETCH(bool, taken);
        MessageLog log;
        log.add(kept(log, "anna", "ben", "1"));
        const qint64 sent = log.all().front().timeMicros;
        // The given delay is added to the sending time, so the hour row runs as fast as the
        // others.
        QCOMPARE(log.recall(s("anna"), s("ben"), s("1"), sent + afterMicros).has_value(), taken);
        // A refused recall leaves the message where it was.
        QCOMPARE(log.receivedAfter(s("ben"), 0).size(), taken ? 0 : 1);
    }
};
KORVELIN_TEST(DevServiceMessageLogTest)

class DevServiceChatFramesTest : public QObject {
    Q_OBJECT
    std::unique_ptr<DevService> _service;

    // The password is the user name followed by "1234", so "anna" signs in with "anna1234"; this
    // has to match the accounts listed in init(). Tests that depend on telling devices apart pass
    // a device id of their own.
    bool signIn(RawClient &c, const char *user, const QString &deviceId = {}, const QString &name = {},
                const QString &platform = {})
    {
        const QString u = s(user);
        return c.signIn(*_service, u, u + s("1234"), deviceId, name, platform);
    }
    // Once this answer is in, the service has handled everything the client sent before, and
    // whatever it sent this client before has arrived.
    static bool sync(RawClient &c) { return !c.ask(s("conversation_reads"), {}).isEmpty(); }
    // Sends the frame and waits for the next "message_ack"; empty after 10 s.
    static QJsonObject acknowledged(RawClient &c, const QJsonObject &f)
    {
        // The count is taken before sending. Waiting merely for some "message_ack" would be
        // satisfied by an earlier one, and the caller would read the answer to another message.
        const qsizetype before = c.countOf(s("message_ack"));
        c.send(f);
        // qWaitFor keeps the event loop running, so the sockets can receive while the test waits.
        // On a timeout the caller gets an empty object, which the tests catch with isEmpty() or
        // through a missing status.
        if (!QTest::qWaitFor([&] { return c.countOf(s("message_ack")) > before; }, 10000))
            return {};
        return c.lastOfType(s("message_ack"));
    }
    // Sends a new message under a fresh UUID, so it can't meet the handling of repeated ids. The
    // payload also carries a token and a false sender on purpose: the relay test checks that
    // neither reaches the recipient.
    static QJsonObject send(RawClient &c, const char *to, const char *envelope = "ZW52ZWxvcGU=")
    {
        return acknowledged(
            c, korvelin::devservice::testing::frame(s("encrypted_message"),
                                                    {{s("destinationUser"), s(to)},
                                                     {s("message"), s(envelope)},
                                                     {s("messageType"), s("normal")},
                                                     {s("token"), s("the-token")},
                                                     {s("from"), s("mallory@korvelin.local")}},
                                                    QUuid::createUuid().toString(QUuid::WithoutBraces)));
    }
    // The same with an id chosen by the test, for cases that look for the message later or send it
    // again under the same id.
    static QJsonObject sendWithId(RawClient &c, const char *to, const char *id)
    {
        return acknowledged(c, korvelin::devservice::testing::frame(s("encrypted_message"),
                                                                    {{s("destinationUser"), s(to)},
                                                                     {s("message"), s("ZW52ZWxvcGU=")},
                                                                     {s("messageType"), s("normal")}},
                                                                    s(id)));
    }

private slots:
    // Qt Test calls this before every test function and every data row. Each one gets a newly
    // built service, so the tests can use the same ids and count the kept messages from zero.
    void init()
    {
        DevService::Options options;
        options.users = QStringList{s("anna:anna1234"), s("ben:ben1234"), s("cleo:cleo1234")};
        _service = std::make_unique<DevService>(options);
        // When this check fails, Qt Test skips the test function, so a service that didn't start
        // is reported here with its reason and not as a timeout further on.
        QVERIFY2(_service->start(), qPrintable(_service->errorText()));
    }
    // Runs after every test function, by which time the clients, which are local to the test, are
    // already gone.
    void cleanup() { _service.reset(); }

    // Follows one client's catch-up: ask from the epoch, take the newest timestamp as the next
    // mark, and ask again with it. The messages must come once, in sending order, whether they
    // were sent while ben was away or while he was connected.
    void catchUpGivesKeptMessagesOnceInOrder()
    {
        RawClient anna;
        QVERIFY(signIn(anna, "anna"));
        for (const char *id : {"m1", "m2", "m3"}) {
            const QJsonObject ack = payloadOf(sendWithId(anna, "ben", id));
            QCOMPARE(ack.value(s("originalId")).toString(), s(id));
            QCOMPARE(ack.value(s("status")).toString(), s("sent")); // ben is offline: kept
        }

        RawClient ben;
        QVERIFY(signIn(ben, "ben"));
        // The epoch as mark means everything kept for ben. The answer repeats the mark it was
        // asked with, so a client can tell which question it belongs to.
        const QJsonObject first =
            payloadOf(ben.ask(s("messages_since"), {{s("token"), s("t")}, {s("since"), s("1970-01-01T00:00:00.000Z")}}));
        const QJsonArray entries = first.value(s("messages")).toArray();
        QCOMPARE(idsOf(entries), (QStringList{s("m1"), s("m2"), s("m3")}));
        QCOMPARE(first.value(s("since")).toString(), s("1970-01-01T00:00:00.000Z"));
        // Starts below any time the service can give, so the first entry passes the comparison
        // too.
        qint64 last = -1;
        for (const QJsonValue &v : entries) {
            const QJsonObject e = v.toObject();
            // The test signed in and addressed plain user names; the entries name both sides in
            // full, with the domain.
            QCOMPARE(e.value(s("from")).toString(), s("anna@korvelin.local"));
            QCOMPARE(e.value(s("to")).toString(), s("ben@korvelin.local"));
            QVERIFY(!e.value(s("serverId")).toString().isEmpty());
            // The body is the kept envelope in the form a client tells from a plaintext.
            const QJsonObject body = QJsonDocument::fromJson(e.value(s("body")).toString().toUtf8()).object();
            // The body is itself a JSON text inside the JSON frame, so it has to be parsed a
            // second time before the envelope can be read.
            QCOMPARE(body.value(s("message")).toString(), s("ZW52ZWxvcGU="));
            QVERIFY(e.value(s("body")).toString().startsWith(QLatin1Char('{')));
            const auto at = microsFromIso(e.value(s("timestamp")).toString());
            QVERIFY(at);
            // Times must rise strictly, not just stay level. If two messages shared one time, a
            // client whose mark stood on the first would never be given the second.
            QVERIFY(*at > last);
            last = *at;
        }
        // The newest time seen as the next mark: nothing comes again.
        const QString mark = entries.last().toObject().value(s("timestamp")).toString();
        // The timestamp goes back exactly as it was received. It must therefore carry the full
        // precision of the kept time, or the last message would come again.
        const QJsonObject second = payloadOf(ben.ask(s("messages_since"), {{s("since"), mark}}));
        QVERIFY(second.value(s("messages")).toArray().isEmpty());
        QCOMPARE(second.value(s("since")).toString(), mark);

        // Live messages are kept as well and come after the mark; anna's own are never in her catch-up.
        QCOMPARE(payloadOf(sendWithId(anna, "ben", "m4")).value(s("status")).toString(), s("delivered"));
        // The mark is still the time of m3, so m4 alone is newer, although it was already relayed
        // to ben live.
        const QJsonObject third = payloadOf(ben.ask(s("messages_since"), {{s("since"), mark}}));
        QCOMPARE(idsOf(third.value(s("messages")).toArray()), QStringList{s("m4")});
        // Asked from the epoch, anna still gets nothing, because all four messages are hers.
        const QJsonObject annas = payloadOf(anna.ask(s("messages_since"), {{s("since"), s("1970-01-01T00:00:00.000Z")}}));
        QVERIFY(annas.value(s("messages")).toArray().isEmpty());

        // The service holds ciphertext only.
        const QJsonObject log = _service->controlGet(s("/_control/messages"));
        // Four are kept: m1 to m3 from ben's absence and m4 from the live relay. Neither delivery
        // nor catch-up removes a message or stores it a second time.
        QCOMPARE(log.value(s("messages")).toArray().size(), 4);
    }

    void liveRelayTakesTheSenderFromTheConnection()
    {
        RawClient anna, ben;
        QVERIFY(signIn(anna, "anna"));
        QVERIFY(signIn(ben, "ben"));
        // The recipient is found regardless of upper or lower case and with the domain attached.
        // The status is "delivered" because ben is connected; the same sending to an absent user
        // is answered with "sent".
        QCOMPARE(payloadOf(send(anna, "BEN@korvelin.local")).value(s("status")).toString(), s("delivered"));
        // The acknowledgement comes on anna's connection and the message on ben's, so having the
        // first doesn't mean the second has arrived. Hence the wait.
        QTRY_VERIFY_WITH_TIMEOUT(ben.hasType(s("encrypted_message")), 10000);
        const QJsonObject p = payloadOf(ben.frameOfType(s("encrypted_message")));
        // The frame claimed mallory as its sender. What ben sees is the user anna's connection
        // signed in as, so a payload can't speak for somebody else.
        QCOMPARE(p.value(s("from")).toString(), s("anna@korvelin.local"));
        QVERIFY(!p.contains(s("token")));
        QVERIFY(microsFromIso(p.value(s("timestamp")).toString()));
    }

    // Covers a client that sends again because it missed the acknowledgement. The repeat gets a
    // full answer, so the client can stop trying, but the recipient sees the message once.
    void resendUnderAKnownIdIsAcknowledgedNotRepeated()
    {
        RawClient anna, ben;
        QVERIFY(signIn(anna, "anna"));
        QVERIFY(signIn(ben, "ben"));
        const QJsonObject first = payloadOf(sendWithId(anna, "ben", "1765800000000"));
        const QJsonObject again = payloadOf(sendWithId(anna, "ben", "1765800000000"));
        // The same server id shows that the second answer speaks of the message already kept and
        // not of a new one.
        QCOMPARE(again.value(s("serverId")), first.value(s("serverId")));
        QCOMPARE(again.value(s("status")).toString(), s("delivered"));
        // A missing second copy can't be waited for. After this answer everything the service sent
        // ben before has arrived, so the count below is final.
        QVERIFY(sync(ben));
        QCOMPARE(ben.countOf(s("encrypted_message")), 1);
        QCOMPARE(_service->controlGet(s("/_control/messages")).value(s("messages")).toArray().size(), 1);
    }

    // Ids are unique in the log: a deletion names a message by its id alone, so a second message
    // under a kept id (another sender's, or the same sender's to somebody else) would be deleted
    // with the first. It is refused, neither kept nor relayed; the sender's outbox keeps it.
    void anIdAlreadyKeptIsRefusedToAnyOtherMessage()
    {
        RawClient anna, ben, cleo;
        QVERIFY(signIn(anna, "anna"));
        QVERIFY(signIn(ben, "ben"));
        QVERIFY(signIn(cleo, "cleo"));
        QVERIFY(!sendWithId(anna, "cleo", "1765800000000").isEmpty());
        // Sends another envelope under the id already in use and reports whether exactly the
        // expected error came back. It works with the growth of the error list, since a client may
        // be used more than once.
        const auto refused = [&](RawClient &from, const char *to) {
            // Remembered before sending, so that an error from an earlier call can't pass for this
            // one.
            const qsizetype errors = from.errors().size();
            from.send(korvelin::devservice::testing::frame(s("encrypted_message"),
                                                           {{s("destinationUser"), s(to)},
                                                            {s("message"), s("b3RoZXI=")},
                                                            {s("messageType"), s("normal")}},
                                                           s("1765800000000")));
            return QTest::qWaitFor([&] { return from.errors().size() > errors; }, 10000) &&
                   from.errors().last() == s("Invalid encrypted_message: id already used");
        };
        // The same id from another sender, to the original recipient.
        QVERIFY(refused(ben, "cleo"));
        // The same id from the original sender, but to somebody else; a matching sender alone
        // doesn't make it a resend.
        QVERIFY(refused(anna, "ben"));
        // Both possible recipients are brought up to date before the checks below claim that
        // nothing more reached them.
        QVERIFY(sync(cleo));
        QVERIFY(sync(ben));
        QCOMPARE(cleo.countOf(s("encrypted_message")), 1);
        QVERIFY(!ben.hasType(s("encrypted_message")));
        // A refused message gets the error and no acknowledgement besides; otherwise ben's client
        // would take it as sent.
        QVERIFY(!ben.hasType(s("message_ack")));
        QCOMPARE(_service->controlGet(s("/_control/messages")).value(s("messages")).toArray().size(), 1);
        const QJsonObject h = payloadOf(cleo.ask(s("history"), {{s("contactJid"), s("anna")}}));
        // The first message is still in cleo's history, neither replaced nor doubled by the
        // refused ones.
        QCOMPARE(idsOf(h.value(s("messages")).toArray()), QStringList{s("1765800000000")});
    }

    void conversationListAndReadMarks()
    {
        // ben has two sessions with different device ids, because a read mark set on one has to
        // reach the other.
        RawClient anna, ben, benDesk;
        QVERIFY(signIn(anna, "anna"));
        QVERIFY(signIn(ben, "ben", s("ben-phone")));
        QVERIFY(signIn(benDesk, "ben", s("ben-desk")));
        QVERIFY(!sendWithId(anna, "ben", "a1").isEmpty());
        QVERIFY(!sendWithId(anna, "ben", "a2").isEmpty());
        QVERIFY(!sendWithId(ben, "anna", "b1").isEmpty());
        RawClient cleo;
        QVERIFY(signIn(cleo, "cleo"));
        // cleo writes last, which puts her conversation at the top of ben's list.
        QVERIFY(!sendWithId(cleo, "ben", "c1").isEmpty());

        const QJsonArray list = payloadOf(ben.ask(s("conversations"), {{s("token"), s("t")}}))
                                    .value(s("conversations"))
                                    .toArray();
        QCOMPARE(list.size(), 2);
        const QJsonObject latest = list.at(0).toObject();
        QCOMPARE(latest.value(s("jid")).toString(), s("cleo@korvelin.local"));
        QCOMPARE(latest.value(s("unreadCount")).toInt(), 1);
        const QJsonObject withAnna = list.at(1).toObject();
        QCOMPARE(withAnna.value(s("jid")).toString(), s("anna@korvelin.local"));
        // a1 and a2 are still unread although ben wrote b1 after them: answering doesn't mark a
        // conversation as read, and his own message isn't counted.
        QCOMPARE(withAnna.value(s("unreadCount")).toInt(), 2);
        const QJsonObject lastMessage = withAnna.value(s("lastMessage")).toObject();
        // The preview shows the newest message of either side, here ben's own b1.
        QCOMPARE(lastMessage.value(s("id")).toString(), s("b1"));
        // Both texts have to be identical, so the list can be ordered and displayed by one time
        // without a second rule.
        QCOMPARE(withAnna.value(s("lastActivity")).toString(), lastMessage.value(s("timestamp")).toString());
        QVERIFY(microsFromIso(withAnna.value(s("lastActivity")).toString()));

        // This answer is keyed by plain user names such as "anna", unlike the conversation list,
        // which gives full addresses.
        QJsonObject unread = payloadOf(ben.ask(s("conversation_reads"), {})).value(s("unread")).toObject();
        QCOMPARE(unread.value(s("anna")).toInt(), 2);
        QCOMPARE(unread.value(s("cleo")).toInt(), 1);

        // Read on the phone: the desk learns it, anna's own count is untouched.
        ben.send(s("conversation_read"), {{s("token"), s("t")}, {s("contactJid"), s("anna")}});
        // The notice goes to another connection than the one that sent the mark, so it has to be
        // waited for.
        QTRY_VERIFY_WITH_TIMEOUT(benDesk.hasType(s("conversation_read")), 10000);
        QCOMPARE(payloadOf(benDesk.frameOfType(s("conversation_read"))).value(s("contactJid")).toString(),
                 s("anna@korvelin.local"));
        // The mark and this question travel on the same connection and are handled in order, so
        // the count already reflects the mark without a wait.
        unread = payloadOf(ben.ask(s("conversation_reads"), {})).value(s("unread")).toObject();
        QCOMPARE(unread.value(s("anna")).toInt(), 0);
        QCOMPARE(unread.value(s("cleo")).toInt(), 1);
        // The session that set the mark gets no echo; the answer just received proves that one
        // would have been here by now.
        QVERIFY(!ben.hasType(s("conversation_read")));
        // ben's b1 is still unread for anna. A read mark changes the reader's count and not the
        // one kept for the other side.
        QCOMPARE(payloadOf(anna.ask(s("conversation_reads"), {})).value(s("unread")).toObject().value(s("ben")).toInt(), 1);

        // A user without messages has no conversations.
        RawClient fresh;
        QVERIFY(signIn(fresh, "cleo"));
        QVERIFY(payloadOf(anna.ask(s("conversations"), {})).value(s("conversations")).toArray().size() == 1);
    }

    void historyOfOneConversation()
    {
        RawClient anna, ben;
        QVERIFY(signIn(anna, "anna"));
        QVERIFY(signIn(ben, "ben"));
        for (const char *id : {"1", "2", "3"})
            QVERIFY(!sendWithId(anna, "ben", id).isEmpty());
        // ben's own message belongs to the history as well, unlike the catch-up, which leaves out
        // what the asking user wrote.
        QVERIFY(!sendWithId(ben, "anna", "4").isEmpty());
        RawClient cleo;
        QVERIFY(signIn(cleo, "cleo"));
        // Lies in another conversation of ben's and must not turn up in the one with anna.
        QVERIFY(!sendWithId(cleo, "ben", "5").isEmpty());

        QJsonObject h = payloadOf(ben.ask(s("history"), {{s("contactJid"), s("Anna@korvelin.local")}, {s("limit"), 50}}));
        // Asked with a capital A, the answer carries the address in lower case, so clients can
        // match it with the conversation they hold.
        QCOMPARE(h.value(s("contactJid")).toString(), s("anna@korvelin.local"));
        QCOMPARE(idsOf(h.value(s("messages")).toArray()), (QStringList{s("1"), s("2"), s("3"), s("4")}));
        // A bare user name works like the full address. Limit 2 leaves the newest two of the four,
        // still with the older one first.
        h = payloadOf(ben.ask(s("history"), {{s("contactJid"), s("anna")}, {s("limit"), 2}}));
        QCOMPARE(idsOf(h.value(s("messages")).toArray()), (QStringList{s("3"), s("4")}));
        // cleo sees only her own conversation with ben.
        h = payloadOf(cleo.ask(s("history"), {{s("contactJid"), s("anna")}}));
        // cleo and anna both wrote to ben but not to each other, so the history is empty. It is an
        // ordinary answer that still names the contact, not an error.
        QVERIFY(h.value(s("messages")).toArray().isEmpty());
        QCOMPARE(h.value(s("contactJid")).toString(), s("anna@korvelin.local"));
    }

    void deletionsAreOwnOnly()
    {
        RawClient anna, ben;
        QVERIFY(signIn(anna, "anna"));
        QVERIFY(signIn(ben, "ben"));
        for (const char *id : {"1", "2"})
            QVERIFY(!sendWithId(anna, "ben", id).isEmpty());

        // A deletion has no answer of its own. The history asked for next on the same connection
        // is handled after it and shows the result.
        ben.send(s("delete_message"), {{s("messageId"), s("1")}, {s("token"), s("t")}});
        QJsonObject h = payloadOf(ben.ask(s("history"), {{s("contactJid"), s("anna")}}));
        QCOMPARE(idsOf(h.value(s("messages")).toArray()), QStringList{s("2")});
        // anna's history still holds both messages: ben removed message 1 from his view and not
        // from hers.
        h = payloadOf(anna.ask(s("history"), {{s("contactJid"), s("ben")}}));
        QCOMPARE(idsOf(h.value(s("messages")).toArray()), (QStringList{s("1"), s("2")}));
        // An id the service never kept is no fault.
        ben.send(s("delete_message"), {{s("messageId"), s("outbox-only")}});
        // An error for the unknown id would be sent before this answer, so an empty error list
        // afterwards really means there was none.
        QVERIFY(sync(ben));
        QVERIFY(ben.errors().isEmpty());

        ben.send(s("delete_conversation"), {{s("contactJid"), s("anna@korvelin.local")}, {s("token"), s("t")}});
        QVERIFY(payloadOf(ben.ask(s("conversations"), {})).value(s("conversations")).toArray().isEmpty());
        // Catch-up from the epoch has to respect the deletion too. Otherwise a client starting
        // afresh would bring back everything ben deleted.
        QVERIFY(payloadOf(ben.ask(s("messages_since"), {{s("since"), s("1970-01-01T00:00:00.000Z")}}))
                    .value(s("messages"))
                    .toArray()
                    .isEmpty());
        QCOMPARE(payloadOf(anna.ask(s("conversations"), {})).value(s("conversations")).toArray().size(), 1);
        // A new message opens the conversation again, with only itself.
        QVERIFY(!sendWithId(anna, "ben", "3").isEmpty());
        h = payloadOf(ben.ask(s("history"), {{s("contactJid"), s("anna")}}));
        QCOMPARE(idsOf(h.value(s("messages")).toArray()), QStringList{s("3")});
    }

    // Tries a recall from the wrong side, with the wrong recipient, correctly, with an incomplete
    // or unknown recipient, and a second time. Every attempt is answered with an acknowledgement
    // whose "success" tells the outcome.
    void recallBySenderOnly()
    {
        RawClient anna, ben, benDesk;
        QVERIFY(signIn(anna, "anna"));
        QVERIFY(signIn(ben, "ben", s("ben-1")));
        QVERIFY(signIn(benDesk, "ben", s("ben-2")));
        QVERIFY(!sendWithId(anna, "ben", "1765800000001").isEmpty());
        QVERIFY(!sendWithId(anna, "ben", "keep").isEmpty());

        // The recipient cannot recall what anna sent; anna hears nothing of it.
        QJsonObject ack = payloadOf(ben.ask(s("recall_message"),
                                            {{s("messageId"), s("1765800000001")}, {s("to"), s("anna@korvelin.local")}},
                                            s("recall_message_ack")));
        QCOMPARE(ack.value(s("messageId")).toString(), s("1765800000001"));
        // Compared as a JSON value and not through toBool(), which would also give false if
        // "success" were missing from the answer.
        QCOMPARE(ack.value(s("success")), QJsonValue(false));
        // Nor can anna recall it as sent to somebody else.
        ack = payloadOf(anna.ask(s("recall_message"), {{s("messageId"), s("1765800000001")}, {s("to"), s("cleo")}},
                                 s("recall_message_ack")));
        QCOMPARE(ack.value(s("success")), QJsonValue(false));
        // Notices of the two failed attempts would have arrived before this answer.
        QVERIFY(sync(anna));
        QVERIFY(!anna.hasType(s("message_recalled")));

        ack = payloadOf(anna.ask(s("recall_message"),
                                 {{s("messageId"), s("1765800000001")}, {s("to"), s("ben@korvelin.local")}, {s("token"), s("t")}},
                                 s("recall_message_ack")));
        QCOMPARE(ack.value(s("success")), QJsonValue(true));
        // Both of ben's devices may already show the message, so both have to be told to take it
        // away.
        for (RawClient *c : {&ben, &benDesk}) {
            QTRY_VERIFY_WITH_TIMEOUT(c->hasType(s("message_recalled")), 10000);
            const QJsonObject p = payloadOf(c->frameOfType(s("message_recalled")));
            QCOMPARE(p.value(s("from")).toString(), s("anna@korvelin.local"));
            QCOMPARE(p.value(s("messageId")).toString(), s("1765800000001"));
            QCOMPARE(p.value(s("clientId")).toString(), s("1765800000001"));
        }
        QVERIFY(!anna.hasType(s("message_recalled")));
        const QJsonObject since = payloadOf(ben.ask(s("messages_since"), {{s("since"), s("1970-01-01T00:00:00.000Z")}}));
        // The recalled message is gone from the catch-up as well, so a device that was away will
        // not receive it later. The other message is untouched.
        QCOMPARE(idsOf(since.value(s("messages")).toArray()), QStringList{s("keep")});
        // A recall without a recipient, or to nobody, is answered once, as a failed recall.
        for (const QJsonObject &p : {QJsonObject{{s("messageId"), s("keep")}},
                                     QJsonObject{{s("messageId"), s("keep")}, {s("to"), s("nobody")}}}) {
            // Together with the comparison after the sync, this shows that no error frame comes in
            // addition to the failed acknowledgement.
            const qsizetype errors = anna.errors().size();
            ack = payloadOf(anna.ask(s("recall_message"), p, s("recall_message_ack")));
            QCOMPARE(ack.value(s("success")), QJsonValue(false));
            QVERIFY(sync(anna));
            QCOMPARE(anna.errors().size(), errors);
        }
        // Twice is once.
        ack = payloadOf(anna.ask(s("recall_message"), {{s("messageId"), s("1765800000001")}, {s("to"), s("ben")}},
                                 s("recall_message_ack")));
        QCOMPARE(ack.value(s("success")), QJsonValue(false));
    }

    void presenceGoesToPeersWhoShareAConversation()
    {
        RawClient anna, ben, cleo;
        QVERIFY(signIn(anna, "anna"));
        QVERIFY(signIn(ben, "ben"));
        QVERIFY(signIn(cleo, "cleo"));
        // This message makes anna and ben peers. cleo has written to nobody, so she is the one who
        // must hear nothing.
        QVERIFY(!sendWithId(anna, "ben", "hi").isEmpty());

        anna.send(s("presence"), {{s("status"), s("online")}, {s("token"), s("t")}});
        QTRY_VERIFY_WITH_TIMEOUT(ben.hasType(s("presence")), 10000);
        QJsonObject p = payloadOf(ben.frameOfType(s("presence")));
        QCOMPARE(p.value(s("username")).toString(), s("anna@korvelin.local"));
        QCOMPARE(p.value(s("status")).toString(), s("online"));
        QVERIFY(!p.contains(s("token")));
        // The order matters: anna's answer shows that her status has been handled, and only then
        // does cleo's answer show that nothing was sent to her because of it.
        QVERIFY(sync(anna));
        QVERIFY(sync(cleo));
        QVERIFY(!cleo.hasType(s("presence")));

        // Coming online, ben hears who is there.
        ben.send(s("presence"), {{s("status"), s("online")}});
        QTRY_VERIFY_WITH_TIMEOUT(anna.hasType(s("presence")), 10000);
        // The first frame was anna's own announcement; the second answers ben's coming online and
        // tells him who is already there.
        QTRY_COMPARE_WITH_TIMEOUT(ben.countOf(s("presence")), 2, 10000);
        QCOMPARE(payloadOf(ben.lastOfType(s("presence"))).value(s("username")).toString(), s("anna@korvelin.local"));

        // Sharing off: the peers hear offline, and nothing more while it stays off.
        QJsonObject scope = payloadOf(anna.ask(s("presence_scope"), {{s("shared"), false}, {s("token"), s("t")}}));
        QCOMPARE(scope.value(s("shared")), QJsonValue(false));
        // Third frame: switching the sharing off is announced as "offline", so ben can't tell
        // hiding from leaving.
        QTRY_COMPARE_WITH_TIMEOUT(ben.countOf(s("presence")), 3, 10000);
        QCOMPARE(payloadOf(ben.lastOfType(s("presence"))).value(s("status")).toString(), s("offline"));
        // anna announces herself while hidden. The service must keep this from ben, which the
        // unchanged count of 3 below confirms.
        anna.send(s("presence"), {{s("status"), s("online")}});
        // Without "shared" the frame is a question and changes nothing. Its answer also shows that
        // the status sent just before has been handled.
        scope = payloadOf(anna.ask(s("presence_scope"), {{s("token"), s("t")}})); // only asks
        QCOMPARE(scope.value(s("shared")), QJsonValue(false));
        QVERIFY(sync(ben));
        QCOMPARE(ben.countOf(s("presence")), 3);
        // A device coming online does not learn of a hidden user.
        const qsizetype annaSeen = anna.countOf(s("presence"));
        // ben announces himself again. anna still hears it, as hiding works in one direction, but
        // ben must not be told in return that she is there.
        ben.send(s("presence"), {{s("status"), s("online")}});
        QVERIFY(sync(ben));
        QTRY_COMPARE_WITH_TIMEOUT(anna.countOf(s("presence")), annaSeen + 1, 10000);
        QVERIFY(sync(anna));
        QCOMPARE(ben.countOf(s("presence")), 3);

        scope = payloadOf(anna.ask(s("presence_scope"), {{s("shared"), true}}));
        QCOMPARE(scope.value(s("shared")), QJsonValue(true));
        // Fourth frame: switching the sharing on again announces anna at once, without her sending
        // a new status.
        QTRY_COMPARE_WITH_TIMEOUT(ben.countOf(s("presence")), 4, 10000);
        QCOMPARE(payloadOf(ben.lastOfType(s("presence"))).value(s("status")).toString(), s("online"));

        // anna's last session ends: ben hears offline.
        anna.socket.close();
        // Fifth frame: closing the socket is enough, no "offline" status has to be sent first.
        QTRY_COMPARE_WITH_TIMEOUT(ben.countOf(s("presence")), 5, 10000);
        p = payloadOf(ben.lastOfType(s("presence")));
        QCOMPARE(p.value(s("username")).toString(), s("anna@korvelin.local"));
        QCOMPARE(p.value(s("status")).toString(), s("offline"));
    }

    // Two users online before they ever wrote: the first message makes them peers, and each
    // hears the other is there (a third user hears nothing).
    void firstMessageIntroducesPeersWhoAreOnline()
    {
        RawClient anna, ben, cleo;
        QVERIFY(signIn(anna, "anna"));
        QVERIFY(signIn(ben, "ben"));
        QVERIFY(signIn(cleo, "cleo"));
        // All three are announced as online, but nobody has written yet, so there is no one to
        // tell and the counts stay at zero.
        anna.send(s("presence"), {{s("status"), s("online")}});
        ben.send(s("presence"), {{s("status"), s("online")}});
        cleo.send(s("presence"), {{s("status"), s("online")}});
        QVERIFY(sync(anna));
        QVERIFY(sync(ben));
        QCOMPARE(anna.countOf(s("presence")), 0);
        QCOMPARE(ben.countOf(s("presence")), 0);

        QVERIFY(!sendWithId(anna, "ben", "hi").isEmpty());
        // The introduction follows from the message alone; neither side sends its status again.
        QTRY_COMPARE_WITH_TIMEOUT(ben.countOf(s("presence")), 1, 10000);
        QCOMPARE(payloadOf(ben.lastOfType(s("presence"))).value(s("username")).toString(), s("anna@korvelin.local"));
        QTRY_COMPARE_WITH_TIMEOUT(anna.countOf(s("presence")), 1, 10000);
        QCOMPARE(payloadOf(anna.lastOfType(s("presence"))).value(s("username")).toString(), s("ben@korvelin.local"));
        QCOMPARE(payloadOf(anna.lastOfType(s("presence"))).value(s("status")).toString(), s("online"));
        // Later messages introduce nobody again.
        QVERIFY(!sendWithId(ben, "anna", "ho").isEmpty());
        // ben's answer comes after an acknowledged message, so a second introduction would be
        // among the frames counted here.
        QVERIFY(sync(anna));
        QVERIFY(sync(ben));
        QCOMPARE(anna.countOf(s("presence")), 1);
        QCOMPARE(ben.countOf(s("presence")), 1);
        QVERIFY(sync(cleo));
        QCOMPARE(cleo.countOf(s("presence")), 0);
    }

    // A client opens a conversation (asks for its history) before anything was written: the two
    // become peers, each hears the other is there, and later changes reach them; the first
    // message introduces nobody again, asking again neither, and a third user hears nothing.
    void openingAConversationIntroducesPeers()
    {
        RawClient anna, ben, cleo;
        QVERIFY(signIn(anna, "anna"));
        QVERIFY(signIn(ben, "ben"));
        QVERIFY(signIn(cleo, "cleo"));
        for (RawClient *c : {&anna, &ben, &cleo})
            c->send(s("presence"), {{s("status"), s("online")}});
        QVERIFY(sync(anna));
        QVERIFY(sync(ben));
        QCOMPARE(anna.countOf(s("presence")), 0);

        // There is nothing to show yet, but asking is what counts: from here on the two are peers.
        QVERIFY(!anna.ask(s("history"), {{s("contactJid"), s("ben")}}).isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(anna.countOf(s("presence")), 1, 10000);
        QCOMPARE(payloadOf(anna.lastOfType(s("presence"))).value(s("username")).toString(), s("ben@korvelin.local"));
        QCOMPARE(payloadOf(anna.lastOfType(s("presence"))).value(s("status")).toString(), s("online"));
        // ben didn't ask for anything; being opened by anna is enough for him to hear of her too.
        QTRY_COMPARE_WITH_TIMEOUT(ben.countOf(s("presence")), 1, 10000);
        QCOMPARE(payloadOf(ben.lastOfType(s("presence"))).value(s("username")).toString(), s("anna@korvelin.local"));

        // Everything that could introduce them a second time: the same question again, the
        // question from the other side, and the first message.
        QVERIFY(!anna.ask(s("history"), {{s("contactJid"), s("ben")}}).isEmpty());
        QVERIFY(!ben.ask(s("history"), {{s("contactJid"), s("anna")}}).isEmpty());
        QVERIFY(!sendWithId(anna, "ben", "hi").isEmpty());
        QVERIFY(sync(anna));
        QVERIFY(sync(ben));
        QCOMPARE(anna.countOf(s("presence")), 1);
        QCOMPARE(ben.countOf(s("presence")), 1);

        // Peers now: ben's going reaches anna.
        ben.socket.close();
        // Second frame for anna: without the bond made by the history question, ben's leaving
        // would not be passed to her.
        QTRY_COMPARE_WITH_TIMEOUT(anna.countOf(s("presence")), 2, 10000);
        QCOMPARE(payloadOf(anna.lastOfType(s("presence"))).value(s("status")).toString(), s("offline"));
        QVERIFY(sync(cleo));
        QCOMPARE(cleo.countOf(s("presence")), 0);
    }

    // A user's presence sums up all sessions. The frames a peer gets tell of anna as a whole, so
    // one device going away must not make her look offline while another is still online.
    void oneDeviceSigningOutLeavesTheUserOnline()
    {
        RawClient phone, desk, ben;
        QVERIFY(signIn(phone, "anna", s("a-phone")));
        QVERIFY(signIn(desk, "anna", s("a-desk")));
        QVERIFY(signIn(ben, "ben"));
        // Makes ben a peer of anna before any status is sent, so he hears all of them.
        QVERIFY(!sendWithId(ben, "anna", "hi").isEmpty());
        phone.send(s("presence"), {{s("status"), s("online")}});
        desk.send(s("presence"), {{s("status"), s("online")}});
        // Each device's announcement reaches ben, the second one too, though anna was already
        // online by then.
        QTRY_COMPARE_WITH_TIMEOUT(ben.countOf(s("presence")), 2, 10000);

        // The phone signs out: anna is still online on the desk.
        phone.send(s("presence"), {{s("status"), s("offline")}});
        // The phone's "offline" does lead to a third frame, but that frame carries the state of
        // the whole user, which is still "online".
        QTRY_COMPARE_WITH_TIMEOUT(ben.countOf(s("presence")), 3, 10000);
        QCOMPARE(payloadOf(ben.lastOfType(s("presence"))).value(s("status")).toString(), s("online"));
        phone.socket.close();
        // The closing is noticed by the service in its own time. A sync on ben's connection says
        // nothing about it, so the test first waits until the phone's session is gone and then
        // checks that ben heard nothing.
        QTRY_COMPARE_WITH_TIMEOUT(_service->sessions(s("anna")).size(), 1, 10000);
        QVERIFY(sync(ben));
        QCOMPARE(ben.countOf(s("presence")), 3);

        // The desk's connection drops: now she is gone.
        desk.socket.close();
        // The desk never sent "offline"; losing the last online session is what makes the service
        // announce it.
        QTRY_COMPARE_WITH_TIMEOUT(ben.countOf(s("presence")), 4, 10000);
        QCOMPARE(payloadOf(ben.lastOfType(s("presence"))).value(s("status")).toString(), s("offline"));
        // A user who never said anything is not announced when leaving.
        RawClient cleo;
        QVERIFY(signIn(cleo, "cleo"));
        // Makes cleo a peer of ben, so the silence below comes from her never having sent a status
        // and not from a missing bond.
        QVERIFY(!sendWithId(cleo, "ben", "yo").isEmpty());
        cleo.socket.close();
        QTRY_COMPARE_WITH_TIMEOUT(_service->sessions(s("cleo")).size(), 0, 10000);
        QVERIFY(sync(ben));
        QCOMPARE(ben.countOf(s("presence")), 4);
    }

    void presenceScopeChangeReachesEveryOwnSession()
    {
        RawClient one, two;
        QVERIFY(signIn(one, "anna", s("a-1")));
        QVERIFY(signIn(two, "anna", s("a-2")));
        // The setting belongs to the user and not to the device: the other session is told, and
        // the one that made the change gets its answer as well.
        one.send(s("presence_scope"), {{s("shared"), false}});
        QTRY_VERIFY_WITH_TIMEOUT(two.hasType(s("presence_scope")), 10000);
        QCOMPARE(payloadOf(two.frameOfType(s("presence_scope"))).value(s("shared")), QJsonValue(false));
        QTRY_VERIFY_WITH_TIMEOUT(one.hasType(s("presence_scope")), 10000);
    }

    void typingKnockAndReceiptsAreRelayed_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QJsonObject>("payload");
        // Checked as a subset: further members in the relayed frame don't make a row fail.
        QTest::addColumn<QJsonObject>("expected"); // members the recipient must see
        QTest::newRow("typing") << s("typing") << QJsonObject{{s("to"), s("ben@korvelin.local")}, {s("typing"), true}}
                                << QJsonObject{{s("from"), s("anna@korvelin.local")}, {s("typing"), true}};
        // Leaving out the flag means typing has begun, so the recipient sees true.
        QTest::newRow("typing without flag") << s("typing") << QJsonObject{{s("to"), s("ben")}}
                                             << QJsonObject{{s("typing"), true}};
        // The recipient is given as a bare name with a capital letter, to cover both forms beside
        // the full address.
        QTest::newRow("knock by user name") << s("knock") << QJsonObject{{s("to"), s("Ben")}}
                                            << QJsonObject{{s("from"), s("anna@korvelin.local")}};
        QTest::newRow("read receipt") << s("read_receipt")
                                      << QJsonObject{{s("to"), s("ben@korvelin.local")},
                                                     {s("messageIds"), QJsonArray{s("1"), s("2")}}}
                                      << QJsonObject{{s("from"), s("anna@korvelin.local")},
                                                     {s("messageIds"), QJsonArray{s("1"), s("2")}}};
    }
    void typingKnockAndReceiptsAreRelayed()
    {
        QFETCH(QString, type);
        QFETCH(QJsonObject, payload);
        QFETCH(QJsonObject, expected);
        RawClient anna, ben, benDesk;
        QVERIFY(signIn(anna, "anna"));
        QVERIFY(signIn(ben, "ben", s("b-1")));
        QVERIFY(signIn(benDesk, "ben", s("b-2")));
        // The token must not be passed on to other users, and the false sender must be replaced.
        // Both are put into every row here, so each relayed type is checked for them.
        payload.insert(s("token"), s("secret-token"));
        payload.insert(s("from"), s("mallory@korvelin.local"));
        anna.send(type, payload);
        // All of the recipient's sessions get the frame, not just one.
        for (RawClient *c : {&ben, &benDesk}) {
            QTRY_VERIFY_WITH_TIMEOUT(c->hasType(type), 10000);
            const QJsonObject got = payloadOf(c->frameOfType(type));
            QVERIFY(!got.contains(s("token")));
            QCOMPARE(got.value(s("from")).toString(), s("anna@korvelin.local"));
            for (auto it = expected.begin(); it != expected.end(); ++it)
                QCOMPARE(got.value(it.key()), it.value());
        }
        // Shows that the frame was handled without an echo or an error for the sender.
        QVERIFY(sync(anna));
        QVERIFY(!anna.hasType(type));
        QVERIFY(anna.errors().isEmpty());
    }

    // Tells a user's sessions about a device id not seen before for that user, so an unexpected
    // sign-in gets noticed. Repeated sign-ins and other users' devices stay silent.
    void newDeviceIsAnnouncedToTheOtherSessions()
    {
        RawClient phone;
        QVERIFY(signIn(phone, "anna", s("anna-phone")));
        RawClient desk;
        QVERIFY(signIn(desk, "anna", s("anna-desk"), s("Schreibtisch"), s("windows")));
        QTRY_VERIFY_WITH_TIMEOUT(phone.hasType(s("peer_device_added")), 10000);
        const QJsonObject p = payloadOf(phone.frameOfType(s("peer_device_added")));
        QCOMPARE(p.value(s("contactJid")).toString(), s("anna@korvelin.local"));
        QCOMPARE(p.value(s("deviceName")).toString(), s("Schreibtisch"));
        QCOMPARE(p.value(s("platform")).toString(), s("windows"));
        // The new device is not told about itself; its own answer arrives after any such notice
        // would have.
        QVERIFY(sync(desk));
        QVERIFY(!desk.hasType(s("peer_device_added")));

        // A known device signing in again says nothing; an unnamed new one comes without a name.
        RawClient phoneAgain;
        // A second session under the phone's existing device id. It counts as a known device,
        // which the count of 1 on the desk proves: that one is the tablet.
        QVERIFY(signIn(phoneAgain, "anna", s("anna-phone")));
        RawClient tablet;
        QVERIFY(signIn(tablet, "anna", s("anna-tablet")));
        QTRY_COMPARE_WITH_TIMEOUT(desk.countOf(s("peer_device_added")), 1, 10000);
        const QJsonObject unnamed = payloadOf(desk.frameOfType(s("peer_device_added")));
        // Members without a value are left out and not sent as empty texts, so a client can go by
        // their presence.
        QVERIFY(!unnamed.contains(s("deviceName")));
        QVERIFY(!unnamed.contains(s("platform")));
        // Two for the phone: the desk and the tablet.
        QTRY_COMPARE_WITH_TIMEOUT(phone.countOf(s("peer_device_added")), 2, 10000);
        // One for the phone's second session: the tablet. The desk was announced before it signed
        // in, and such notices aren't sent later.
        QTRY_COMPARE_WITH_TIMEOUT(phoneAgain.countOf(s("peer_device_added")), 1, 10000);

        // Another user's sign-in is no concern of anna's.
        RawClient ben;
        QVERIFY(signIn(ben, "ben", s("ben-new")));
        QVERIFY(sync(phone));
        QCOMPARE(phone.countOf(s("peer_device_added")), 2);
    }

    // One row for each fault in a frame, with the exact error text. Faulty forms name the frame
    // type and the member; a well-formed name that belongs to nobody gets a shorter "Unknown"
    // text.
    void malformedFramesGetAClearError_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QJsonValue>("payload");
        QTest::addColumn<QString>("error");
        const QJsonValue none;
        QTest::newRow("history without payload") << s("history") << none << s("Invalid history: payload must be an object");
        QTest::newRow("history payload text") << s("history") << QJsonValue(s("anna"))
                                              << s("Invalid history: payload must be an object");
        QTest::newRow("history without contact") << s("history") << QJsonValue(QJsonObject{{s("limit"), 50}})
                                                 << s("Invalid history: contactJid must be a text");
        QTest::newRow("history contact number") << s("history") << QJsonValue(QJsonObject{{s("contactJid"), 7}})
                                                << s("Invalid history: contactJid must be a text");
        // Zero doesn't mean "no limit". It is refused like a text or a fraction, while leaving the
        // limit out altogether is allowed.
        QTest::newRow("history limit zero")
            << s("history") << QJsonValue(QJsonObject{{s("contactJid"), s("ben")}, {s("limit"), 0}})
            << s("Invalid history: limit must be a positive integer");
        QTest::newRow("history limit text")
            << s("history") << QJsonValue(QJsonObject{{s("contactJid"), s("ben")}, {s("limit"), s("50")}})
            << s("Invalid history: limit must be a positive integer");
        QTest::newRow("history limit fraction")
            << s("history") << QJsonValue(QJsonObject{{s("contactJid"), s("ben")}, {s("limit"), 2.5}})
            << s("Invalid history: limit must be a positive integer");
        // The form is right but there is no such user, so the error speaks of the contact and not
        // of an invalid frame.
        QTest::newRow("history unknown contact")
            << s("history") << QJsonValue(QJsonObject{{s("contactJid"), s("nobody")}}) << s("Unknown contact");
        // ben exists here, but not under this domain. The domain must be compared and not just cut
        // off, or a foreign address would reach the local ben.
        QTest::newRow("history other domain")
            << s("history") << QJsonValue(QJsonObject{{s("contactJid"), s("ben@elsewhere.example")}})
            << s("Unknown contact");
        QTest::newRow("since missing") << s("messages_since") << QJsonValue(QJsonObject{})
                                       << s("Invalid messages_since: since must be an ISO-8601 time");
        QTest::newRow("since garbage") << s("messages_since") << QJsonValue(QJsonObject{{s("since"), s("gestern")}})
                                       << s("Invalid messages_since: since must be an ISO-8601 time");
        // A number is refused even where it could be read as the epoch; the mark has to be a text.
        QTest::newRow("since number") << s("messages_since") << QJsonValue(QJsonObject{{s("since"), 0}})
                                      << s("Invalid messages_since: since must be an ISO-8601 time");
        QTest::newRow("read without contact") << s("conversation_read") << QJsonValue(QJsonObject{})
                                              << s("Invalid conversation_read: contactJid must be a text");
        QTest::newRow("delete without id") << s("delete_message") << QJsonValue(QJsonObject{{s("messageId"), 5}})
                                           << s("Invalid delete_message: messageId must be a text");
        // A name made of blanks counts as missing, so this gets the same error as a wrong type.
        QTest::newRow("delete conversation blank")
            << s("delete_conversation") << QJsonValue(QJsonObject{{s("contactJid"), s("  ")}})
            << s("Invalid delete_conversation: contactJid must be a text");
        // A recall without an id gets an error, as there is nothing an acknowledgement could name.
        // One without a recipient is different: it gets a failed "recall_message_ack".
        QTest::newRow("recall without id") << s("recall_message") << QJsonValue(QJsonObject{{s("to"), s("ben")}})
                                           << s("Invalid recall_message: messageId must be a text");
        QTest::newRow("presence without status") << s("presence") << QJsonValue(QJsonObject{})
                                                 << s("Invalid presence: status must be a text");
        QTest::newRow("presence scope text") << s("presence_scope") << QJsonValue(QJsonObject{{s("shared"), s("yes")}})
                                             << s("Invalid presence_scope: shared must be a boolean");
        // The text "true" isn't converted to a boolean.
        QTest::newRow("typing flag text")
            << s("typing") << QJsonValue(QJsonObject{{s("to"), s("ben")}, {s("typing"), s("true")}})
            << s("Invalid typing: typing must be a boolean");
        QTest::newRow("typing without to") << s("typing") << QJsonValue(QJsonObject{{s("typing"), true}})
                                           << s("Invalid typing: to must be a text");
        QTest::newRow("knock to list") << s("knock") << QJsonValue(QJsonObject{{s("to"), QJsonArray{s("ben")}}})
                                       << s("Invalid knock: to must be a text");
        // Frames that are relayed speak of a "recipient", while the history rows above get
        // "Unknown contact".
        QTest::newRow("knock unknown") << s("knock") << QJsonValue(QJsonObject{{s("to"), s("nobody")}})
                                       << s("Unknown recipient");
        QTest::newRow("receipt ids text")
            << s("read_receipt") << QJsonValue(QJsonObject{{s("to"), s("ben")}, {s("messageIds"), s("1")}})
            << s("Invalid read_receipt: messageIds must be a list of texts");
        // An empty list would be a receipt for nothing and is refused with the same text as a
        // wrong type.
        QTest::newRow("receipt ids empty")
            << s("read_receipt") << QJsonValue(QJsonObject{{s("to"), s("ben")}, {s("messageIds"), QJsonArray{}}})
            << s("Invalid read_receipt: messageIds must be a list of texts");
        // One wrong entry refuses the whole receipt; the valid "1" is not passed on by itself.
        QTest::newRow("receipt id number")
            << s("read_receipt") << QJsonValue(QJsonObject{{s("to"), s("ben")}, {s("messageIds"), QJsonArray{s("1"), 2}}})
            << s("Invalid read_receipt: messageIds must be a list of texts");
        QTest::newRow("encrypted payload list") << s("encrypted_message") << QJsonValue(QJsonArray{})
                                                << s("Invalid encrypted_message: payload must be an object");
        // The rows' frames carry no id of their own.
        const QJsonObject message{{s("destinationUser"), s("ben")}, {s("message"), s("ZW52")}};
        // The acknowledgement names a message by the id its sender gave it, so a message without
        // one is refused.
        QTest::newRow("encrypted without id") << s("encrypted_message") << QJsonValue(message)
                                              << s("Invalid encrypted_message: id must be a text");
        // Differs from the valid payload in the message type alone. The frame has no id either, so
        // the expected text also fixes the order: the type is checked before the id.
        QJsonObject urgent = message;
        urgent.insert(s("messageType"), s("urgent"));
        QTest::newRow("encrypted unknown type")
            << s("encrypted_message") << QJsonValue(urgent)
            << s("Invalid encrypted_message: messageType must be \"normal\"");
    }
    void malformedFramesGetAClearError()
    {
        QFETCH(QString, type);
        QFETCH(QJsonValue, payload);
        QFETCH(QString, error);
        RawClient anna, ben;
        QVERIFY(signIn(anna, "anna"));
        QVERIFY(signIn(ben, "ben"));
        // Leaves one unread message in the log. It is the witness for the checks at the end: a
        // faulty deletion or read mark that took effect after all would change it.
        QVERIFY(!sendWithId(ben, "anna", "before").isEmpty());
        // Taken after ben's message is acknowledged, so that answer is already included in the
        // count.
        const qsizetype benBefore = ben.texts.size();

        QJsonObject f{{s("type"), type}};
        if (!payload.isUndefined())
            f.insert(s("payload"), payload);
        anna.send(f);
        QTRY_VERIFY_WITH_TIMEOUT(!anna.errors().isEmpty(), 10000);
        // The whole list is compared, so a second error for the same frame would fail the test as
        // well.
        QCOMPARE(anna.errors(), QStringList{error});

        // Nothing reached the peer, nothing changed, and the connection keeps working.
        QVERIFY(sync(ben));
        // Counting all texts, not one type, also catches a frame of an unexpected kind.
        QCOMPARE(ben.texts.size(), benBefore + 1); // only its own sync answer
        const QJsonObject h = payloadOf(anna.ask(s("history"), {{s("contactJid"), s("ben")}}));
        QCOMPARE(idsOf(h.value(s("messages")).toArray()), QStringList{s("before")});
        // Still one unread: neither the faulty frame nor asking for the history marks anything as
        // read.
        QCOMPARE(payloadOf(anna.ask(s("conversation_reads"), {})).value(s("unread")).toObject().value(s("ben")).toInt(), 1);
    }

    // The sign-in is checked before the payload. Several of these frames lack members their type
    // needs, such as the time for "messages_since", and still get "Not authenticated" and not a
    // hint about their form.
    void framesBeforeSignInAreRefused()
    {
        RawClient anon, ben;
        QVERIFY(anon.open(*_service));
        QVERIFY(signIn(ben, "ben"));
        // One payload with the members of several types serves all six frames.
        for (const char *type : {"conversations", "history", "messages_since", "presence", "knock", "recall_message"})
            anon.send(s(type), {{s("to"), s("ben")}, {s("contactJid"), s("ben")}, {s("status"), s("online")}});
        // One error for each of the six frames; the connection stays open after the first refusal,
        // or the later ones would go unanswered.
        QTRY_COMPARE_WITH_TIMEOUT(anon.errors().size(), 6, 10000);
        for (const QString &e : anon.errors())
            QCOMPARE(e, s("Not authenticated"));
        QVERIFY(sync(ben));
        QCOMPARE(ben.texts.size(), 2); // auth_ok and its sync answer
    }
};
KORVELIN_TEST(DevServiceChatFramesTest)

#include "chat_frames_test.moc"
