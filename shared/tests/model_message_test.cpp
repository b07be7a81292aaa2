/*
 * Checks the chat model's value types: address normalisation, messages with their stored JSON form
 * and reactions, conversations, vapor timers and signal reactions. Most checks are table-driven: a
 * slot whose name ends in _data fills rows, and Qt Test then runs the slot of the same name once
 * per row. The message checks build on one fixed sample message and compare compact JSON text, so
 * member order counts as well as values. Two pieces of process-wide state are touched, the default
 * address domain and the time zone, and they have to be set before the calls that depend on them.
 */
#include "scoped_time_zone.h"
#include "korvelin_test.h"
#include "model/conversation.h"
#include "model/jid.h"
#include "model/json_qt.h"
#include "model/message.h"
#include "model/signal_reaction.h"
#include "model/vapor_timer.h"
#include "model_test_print.h"

#include <QTest>

#include <cstdlib>
#include <ctime>
#include <set>
#include <string>

using namespace korvelin;

namespace {

using korvelin::testing::ScopedTimeZone;

// Central European time as a POSIX rule, so the tests need no zone database.
constexpr const char *kBerlin = "CET-1CEST,M3.5.0,M10.5.0/3";

// Text that does not parse gives a default Json instead of stopping the test. A typo in a row's
// JSON therefore shows up as a failed comparison further on, not as a parse error here.
Json parsed(const QString &text)
{
    auto value = json::parse(text.toStdString());
    return value ? *value : Json();
}

QString compactText(const Json &value)
{
    return json::compactQString(value);
}

// "none" is not valid JSON, so a message without metadata cannot be mistaken for one whose
// metadata is an empty object, which prints as {}.
QString metadataText(const Message &m)
{
    return m.metadata() ? compactText(*m.metadata()) : QStringLiteral("none");
}

Message sample(std::optional<Json> metadata = std::nullopt)
{
    return Message({.id = QStringLiteral("m1"),
                    .fromJid = QStringLiteral("alice@korvelin.local"),
                    .toJid = QStringLiteral("bob@korvelin.local"),
                    .body = QStringLiteral("hallo"),
                    .type = MessageType::text,
                    .timestamp = Timestamp::fromMillis(1700000000123),
                    .status = MessageStatus::sent,
                    .metadata = std::move(metadata)});
}

} // namespace

// Tests for the address helpers. They read a default domain that is global to the process, so a
// test that changes it must not leave it changed.
class ModelJidTest : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this after every test function and after every data row. Without it the row
    // that sets Chat.Example.COM would carry its domain into the tests that follow.
    void cleanup() { setJidDomain(QStringLiteral("korvelin.local")); }

    void normalizes_data()
    {
        QTest::addColumn<QString>("domain");
        QTest::addColumn<QString>("jid");
        QTest::addColumn<QString>("expected");
        const QString dflt = QStringLiteral("korvelin.local");
        // The empty text is the one input that gets no domain; adding one would turn a missing
        // address into "@korvelin.local".
        QTest::newRow("empty stays empty") << dflt << ""
                                           << "";
        QTest::newRow("bare name, mixed case, resource") << dflt << "BoB/Laptop"
                                                         << "bob@korvelin.local";
        QTest::newRow("full jid keeps its own domain") << dflt << "Bob@Example.ORG/phone"
                                                       << "bob@example.org";
        QTest::newRow("only the first slash counts") << dflt << "bob@x.de/a/b"
                                                     << "bob@x.de";
        QTest::newRow("already normal") << dflt << "bob@korvelin.local"
                                        << "bob@korvelin.local";
        // Lower-casing has to cover letters outside ASCII: Ä and Ü change too, in the name and in
        // the domain.
        QTest::newRow("unicode lower case") << dflt << "ÄNNE@MÜNCHEN.DE"
                                            << "änne@münchen.de";
        QTest::newRow("unicode bare name") << dflt << "ÖZLEM"
                                           << "özlem@korvelin.local";
        // The test for a domain is whether an at sign is present, not whether something follows
        // it. "bob@" therefore stays as it is, although its domain part is empty.
        QTest::newRow("at sign anywhere means no domain") << dflt << "bob@"
                                                          << "bob@";
        // The order of steps matters here. Cutting at the slash first leaves "bob", which has no
        // at sign and gets the domain; looking for the at sign first would find the one inside the
        // resource and return plain "bob".
        QTest::newRow("resource with at sign is dropped first") << dflt << "bob/x@y"
                                                                << "bob@korvelin.local";
        // Nothing before the slash still gets the domain: the rule only spares the empty text.
        QTest::newRow("only a resource") << dflt << "/phone"
                                         << "@korvelin.local";
        QTest::newRow("configured domain is lower-cased") << "Chat.Example.COM"
                                                          << "bob"
                                                          << "bob@chat.example.com";
    }
    void normalizes()
    {
        QFETCH(QString, domain);
        QFETCH(QString, jid);
        QFETCH(QString, expected);
        // Must come before normalizeJid, which takes the domain for bare names from this setting.
        setJidDomain(domain);
        QCOMPARE(normalizeJid(jid), expected);
        // Normalising twice changes nothing more.
        QCOMPARE(normalizeJid(normalizeJid(jid)), expected);
    }

    void defaultDomainMatchesTheSettings() { QCOMPARE(jidDomain(), QStringLiteral("korvelin.local")); }

    void userName_data()
    {
        QTest::addColumn<QString>("jid");
        QTest::addColumn<QString>("expected");
        QTest::newRow("full") << "bob@korvelin.local"
                              << "bob";
        QTest::newRow("no at") << "bob"
                               << "bob";
        // The user name ends at the first at sign, so "a@b@c" gives "a" and not "a@b".
        QTest::newRow("first at") << "a@b@c"
                                  << "a";
        QTest::newRow("empty") << ""
                               << "";
    }
    void userName()
    {
        QFETCH(QString, jid);
        QFETCH(QString, expected);
        QCOMPARE(jidUserName(jid), expected);
    }
};
KORVELIN_TEST(ModelJidTest)

class ModelMessageTest : public QObject {
    Q_OBJECT
private slots:
    void copyWithoutChangesIsEqualButANewInstance()
    {
        const Message m = sample(parsed(QStringLiteral(R"({"k":1})")));
        // An empty change set still builds a new message: the values compare equal, but the
        // identity is a new one. Code that compares identities sees a copy as a different message.
        const Message copy = m.copyWith({});
        QCOMPARE(copy.fields(), m.fields());
        QVERIFY(copy == m);
        QVERIFY(!copy.isSameInstance(m));
        QVERIFY(copy.identity() != m.identity());
    }

    void copyWithReplacesOnlyWhatIsGiven()
    {
        // Every field is filled, with a local timestamp and old values that differ from the
        // replacements, so a field that copyWith drops or resets shows up in the comparisons
        // below.
        const Message m = Message({.id = QStringLiteral("m1"),
                                   .fromJid = QStringLiteral("a@x"),
                                   .toJid = QStringLiteral("b@x"),
                                   .body = QStringLiteral("old"),
                                   .type = MessageType::text,
                                   .timestamp = Timestamp::fromMillis(5, false),
                                   .status = MessageStatus::sending,
                                   .threadId = QStringLiteral("t"),
                                   .subject = QStringLiteral("s"),
                                   .replyToId = QStringLiteral("r0"),
                                   .metadata = parsed(QStringLiteral(R"({"a":1})"))});
        const Message c = m.copyWith({.body = QStringLiteral("new"), .status = MessageStatus::read});
        QCOMPARE(c.body(), QStringLiteral("new"));
        QCOMPARE(c.status(), MessageStatus::read);
        QCOMPARE(c.id(), m.id());
        QCOMPARE(c.fromJid(), m.fromJid());
        QCOMPARE(c.toJid(), m.toJid());
        QCOMPARE(c.type(), m.type());
        QCOMPARE(c.timestamp(), m.timestamp());
        QCOMPARE(c.threadId(), m.threadId());
        QCOMPARE(c.subject(), m.subject());
        QCOMPARE(c.replyToId(), m.replyToId());
        QCOMPARE(c.metadata(), m.metadata());
        // The original never changes.
        QCOMPARE(m.body(), QStringLiteral("old"));

        // Metadata is replaced as a whole and not merged: {"a":1} becomes {"b":2}, with no trace
        // of "a". Designated initialisers must follow declaration order, which for the change set
        // differs from that of the message's own fields.
        const Message d = m.copyWith({.metadata = parsed(QStringLiteral(R"({"b":2})")),
                                      .replyToId = QStringLiteral("r1"),
                                      .type = MessageType::file});
        QCOMPARE(metadataText(d), QStringLiteral(R"({"b":2})"));
        QCOMPARE(d.replyToId(), std::optional<QString>(QStringLiteral("r1")));
        QCOMPARE(d.type(), MessageType::file);
    }

    void identityFollowsThePayloadNotTheValue()
    {
        // Plain C++ copies, whether by value or inside a list, keep the identity; only building a
        // message anew, as sample() does, gives another one.
        const Message a = sample();
        Message byValue = a;
        QList<Message> list{a};
        QCOMPARE(byValue.identity(), a.identity());
        QCOMPARE(list.first().identity(), a.identity());
        QVERIFY(list.first().isSameInstance(a));

        // Messages made and dropped one after another (so their memory is reused) never share
        // an identity.
        std::set<std::uint64_t> seen{a.identity()};
        // Each message dies at the end of its pass, so the next may land at the same address. An
        // identity taken from the address would repeat here.
        for (int i = 0; i < 200; ++i) {
            const Message m = sample();
            // insert() reports false in second when the value is already in the set. As the set
            // starts with a's identity, this compares against a as well as against the earlier
            // passes.
            QVERIFY(seen.insert(m.identity()).second);
        }
        // Equal values, different instances.
        QVERIFY(sample() == sample());
        // Both temporaries live until the end of the full expression, so they are two messages
        // existing at once.
        QVERIFY(!sample().isSameInstance(sample()));
    }

    void valueEquality_data()
    {
        QTest::addColumn<QString>("metaA");
        QTest::addColumn<QString>("metaB");
        QTest::addColumn<bool>("equal");
        QTest::newRow("both none") << ""
                                   << "" << true;
        // Missing metadata and an empty object are different values, just as they are written
        // differently: null against {}.
        QTest::newRow("none and empty object") << ""
                                               << "{}" << false;
        QTest::newRow("same members") << R"({"a":1,"b":"x"})"
                                      << R"({"a":1,"b":"x"})" << true;
        // Member order is part of the written form, so it is part of equality.
        QTest::newRow("other member order") << R"({"a":1,"b":"x"})"
                                            << R"({"b":"x","a":1})" << false;
        QTest::newRow("other value") << R"({"a":1})"
                                     << R"({"a":2})" << false;
    }
    void valueEquality()
    {
        QFETCH(QString, metaA);
        QFETCH(QString, metaB);
        QFETCH(bool, equal);
        // An empty cell stands for no metadata at all. This keeps it apart from the cell "{}",
        // which becomes an empty object.
        auto meta = [](const QString &text) -> std::optional<Json> {
            if (text.isEmpty())
                return std::nullopt;
            return parsed(text);
        };
        QCOMPARE(sample(meta(metaA)) == sample(meta(metaB)), equal);
    }

    void nonObjectMetadataIsNone()
    {
        // Metadata is either an object or absent. An array or a JSON null handed to the
        // constructor is dropped, so readers of metadata() never meet another kind.
        QCOMPARE(sample(Json::array({1, 2})).metadata(), std::optional<Json>());
        QCOMPARE(sample(Json(nullptr)).metadata(), std::optional<Json>());
    }

    void isOutgoingComparesExactly_data()
    {
        QTest::addColumn<QString>("own");
        QTest::addColumn<bool>("outgoing");
        QTest::newRow("same") << "alice@korvelin.local" << true;
        QTest::newRow("case differs") << "Alice@korvelin.local" << false;
        QTest::newRow("bare user name") << "alice" << false;
        QTest::newRow("empty") << "" << false;
    }
    void isOutgoingComparesExactly()
    {
        QFETCH(QString, own);
        QFETCH(bool, outgoing);
        QCOMPARE(sample().isOutgoing(own), outgoing);
    }

    void reactionsRead_data()
    {
        QTest::addColumn<QString>("metadata");
        QTest::addColumn<QString>("expected");
        QTest::newRow("no metadata") << ""
                                     << "{}";
        QTest::newRow("no reactions key") << R"({"x":1})"
                                          << "{}";
        // Anything under "reactions" that is not an object reads as an empty map, whether a list,
        // a text or null.
        QTest::newRow("a list") << R"({"reactions":["🔥"]})"
                                << "{}";
        QTest::newRow("a text") << R"({"reactions":"🔥"})"
                                << "{}";
        QTest::newRow("null") << R"({"reactions":null})"
                              << "{}";
        QTest::newRow("a map keeps order") << R"({"reactions":{"zed":"⚡","amy":"🔥"}})"
                                           << R"({"zed":"⚡","amy":"🔥"})";
        // Values that are not texts are kept in written form: 5 becomes "5" and null becomes
        // "null", so the user's entry does not vanish.
        QTest::newRow("values turned into text") << R"({"reactions":{"a":5,"b":true,"c":null}})"
                                                 << R"({"a":"5","b":"true","c":"null"})";
        // A reaction is one emoji: one stored before reactions had a bound is left out.
        QTest::newRow("64 bytes kept, 65 left out")
            << QString(QStringLiteral(R"({"reactions":{"a":")") + QString(64, u'x') + QStringLiteral(R"(","b":")") +
                       QString(65, u'y') + QStringLiteral(R"(","c":"🔥"}})"))
            << QString(QStringLiteral(R"({"a":")") + QString(64, u'x') + QStringLiteral(R"(","c":"🔥"})"));
        // 1 << 20 is 1,048,576 characters, far past the 64-byte bound. The only entry is left out,
        // so the result is an empty map.
        QTest::newRow("a megabyte left out")
            << QString(QStringLiteral(R"({"reactions":{"a":")") + QString(1 << 20, u'x') + QStringLiteral(R"("}})"))
            << "{}";
    }
    void reactionsRead()
    {
        QFETCH(QString, metadata);
        QFETCH(QString, expected);
        // An empty cell is passed on as no metadata, because parsing the empty text would not
        // yield an object.
        const Message m = sample(metadata.isEmpty() ? std::nullopt : std::optional<Json>(parsed(metadata)));
        QCOMPARE(compactText(m.reactions().toJson()), expected);
    }

    void addReactionToggles_data()
    {
        QTest::addColumn<QString>("metadata");
        QTest::addColumn<QStringList>("steps"); // "user:emoji"
        QTest::addColumn<QString>("expected");
        QTest::newRow("first reaction without metadata")
            << "" << QStringList{QStringLiteral("alice:🔥")} << R"({"reactions":{"alice":"🔥"}})";
        // The second identical step removes alice but leaves the "reactions" key with an empty
        // map, so the metadata does not go back to none.
        QTest::newRow("same again toggles off")
            << "" << QStringList{QStringLiteral("alice:🔥"), QStringLiteral("alice:🔥")}
            << R"({"reactions":{}})";
        QTest::newRow("another emoji replaces")
            << "" << QStringList{QStringLiteral("alice:🔥"), QStringLiteral("alice:⚡")}
            << R"({"reactions":{"alice":"⚡"}})";
        // Replacing happens in place. After alice, bob and alice again, alice is still first with
        // the new emoji; removing and appending would move her behind bob.
        QTest::newRow("users keep their places")
            << ""
            << QStringList{QStringLiteral("alice:🔥"), QStringLiteral("bob:💀"), QStringLiteral("alice:⚡")}
            << R"({"reactions":{"alice":"⚡","bob":"💀"}})";
        // The new entry goes to the end of the inner map, while "reactions" keeps its position
        // between "fileUrl" and "vapor". Unrelated keys must survive, since all of them share the
        // one metadata object.
        QTest::newRow("other metadata survives in place")
            << R"({"fileUrl":"u","reactions":{"bob":"👁"},"vapor":true})"
            << QStringList{QStringLiteral("alice:🔥")}
            << R"({"fileUrl":"u","reactions":{"bob":"👁","alice":"🔥"},"vapor":true})";
        QTest::newRow("reactions appended after other keys")
            << R"({"system":"knock"})" << QStringList{QStringLiteral("alice:🔥")}
            << R"({"system":"knock","reactions":{"alice":"🔥"}})";
        // A value of the wrong kind is overwritten with a fresh map; the old list entries are not
        // carried over.
        QTest::newRow("a list under reactions is replaced")
            << R"({"reactions":[1,2]})" << QStringList{QStringLiteral("alice:🔥")}
            << R"({"reactions":{"alice":"🔥"}})";
        QTest::newRow("removing the last keeps an empty map")
            << R"({"reactions":{"alice":"🔥"},"x":1})" << QStringList{QStringLiteral("alice:🔥")}
            << R"({"reactions":{},"x":1})";
    }
    void addReactionToggles()
    {
        QFETCH(QString, metadata);
        QFETCH(QStringList, steps);
        QFETCH(QString, expected);
        const Message original =
            sample(metadata.isEmpty() ? std::nullopt : std::optional<Json>(parsed(metadata)));
        Message m = original;
        for (const QString &step : steps) {
            // Splits at the first colon, so "alice:🔥" gives the user "alice" and the emoji "🔥".
            // User names in the steps must not contain a colon.
            const qsizetype colon = step.indexOf(QLatin1Char(':'));
            const Message next = m.addReaction(step.left(colon), step.mid(colon + 1));
            // Adding, replacing and toggling off each return a new instance, and the message it is
            // called on stays as it was. A caller that ignores the result loses the change.
            QVERIFY(!next.isSameInstance(m));
            m = next;
        }
        QCOMPARE(metadataText(m), expected);
        // The starting message must still print its first metadata after all steps. This compares
        // with the row's own text, so metadata cells have to be written compactly, without spaces.
        QCOMPARE(metadataText(original), metadata.isEmpty() ? QStringLiteral("none") : metadata);
        QCOMPARE(m.body(), original.body());
        QCOMPARE(m.id(), original.id());
    }

    void toJsonOrderAndTimeForm_data()
    {
        QTest::addColumn<qint64>("micros");
        QTest::addColumn<bool>("utc");
        QTest::addColumn<QString>("time");
        // The fraction has three digits when the microseconds are a multiple of 1000, as with
        // 123000, and six otherwise, as with 123456. The trailing Z appears only for UTC times.
        QTest::newRow("utc milliseconds") << qint64(1700000000123000) << true << "2023-11-14T22:13:20.123Z";
        QTest::newRow("utc microseconds")
            << qint64(1700000000123456) << true << "2023-11-14T22:13:20.123456Z";
        QTest::newRow("utc whole second") << qint64(1700000000000000) << true << "2023-11-14T22:13:20.000Z";
        // The same instant as the first row, 22:13:20 UTC, but written in local time: one hour
        // ahead in winter gives 23:13:20, with no Z.
        QTest::newRow("local winter") << qint64(1700000000123000) << false << "2023-11-14T23:13:20.123";
        // Summer time is two hours ahead, so 04:26:40 UTC is written as 06:26:40. The 7
        // microseconds are padded to .000007.
        QTest::newRow("local summer micros")
            << qint64(1690000000000007) << false << "2023-07-22T06:26:40.000007";
    }
    void toJsonOrderAndTimeForm()
    {
        QFETCH(qint64, micros);
        QFETCH(bool, utc);
        QFETCH(QString, time);
        // Stays in force until the end of the test. A local time is written without an offset, so
        // writing it and reading it back below must happen in the same zone.
        ScopedTimeZone zone(kBerlin);
        const Message m({.id = QStringLiteral("42"),
                         .fromJid = QStringLiteral("alice@korvelin.local"),
                         .toJid = QStringLiteral("bob@korvelin.local"),
                         .body = QStringLiteral("hi ü/du"),
                         .type = MessageType::audio,
                         .timestamp = Timestamp::fromMicros(micros, utc),
                         .status = MessageStatus::delivered});
        // Absent optional fields are written as null and not left out, and type and status are
        // written as index numbers: audio is 3 and delivered is 2. Reordering the enumerations
        // would change the meaning of stored messages.
        const QString expected =
            QString::fromUtf8(R"({"id":"42","fromJid":"alice@korvelin.local","toJid":"bob@korvelin.local",)"
                              R"("body":"hi ü/du","type":3,"timestamp":"%1","status":2,"threadId":null,)"
                              R"("subject":null,"replyToId":null,"metadata":null})")
                .arg(time);
        QCOMPARE(compactText(m.toJson()), expected);
        // The stored form reads back to the same values, local or UTC as held.
        const auto back = Message::fromJson(m.toJson());
        // Returns from the test when nothing was read, so the dereference on the next line is
        // reached only with a message.
        QVERIFY(back.has_value());
        QCOMPARE(back->fields(), m.fields());
    }

    void toJsonWithEveryField()
    {
        const Message m({.id = QStringLiteral("7"),
                         .fromJid = QStringLiteral("a@x"),
                         .toJid = QStringLiteral("b@x"),
                         .body = QStringLiteral("ok"),
                         .type = MessageType::file,
                         .timestamp = Timestamp::fromMillis(0),
                         .status = MessageStatus::read,
                         .threadId = QStringLiteral("t"),
                         .subject = QStringLiteral("s"),
                         .replyToId = QStringLiteral("6"),
                         .metadata = parsed(QStringLiteral(R"({"z":1,"a":[true]})"))});
        // Metadata is embedded as nested JSON, not as quoted text, and keeps its member order: "z"
        // stays before "a".
        QCOMPARE(compactText(m.toJson()),
                 QStringLiteral(R"({"id":"7","fromJid":"a@x","toJid":"b@x","body":"ok","type":4,)"
                                R"("timestamp":"1970-01-01T00:00:00.000Z","status":3,"threadId":"t",)"
                                R"("subject":"s","replyToId":"6","metadata":{"z":1,"a":[true]}})"));
        QCOMPARE(Message::fromJson(m.toJson())->fields(), m.fields());
    }

    void fromJsonTolerates_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("read");
        QTest::addColumn<QString>("expected"); // toJson of what was read
        // Only three things make a message unreadable: text that is not JSON, a top level that is
        // not an object, and an id that is missing or not a text. All other damage falls back to
        // defaults.
        QTest::newRow("not json") << "{oops" << false << "";
        QTest::newRow("an array") << R"([{"id":"1"}])" << false << "";
        QTest::newRow("no id") << R"({"body":"x"})" << false << "";
        QTest::newRow("id not a text") << R"({"id":5})" << false << "";
        // Shows the defaults: empty texts, type 0, the epoch in UTC and null for the optional
        // fields. Status falls back to 2, delivered, and not to the first index.
        QTest::newRow("only an id")
            << R"({"id":"1"})" << true
            << R"({"id":"1","fromJid":"","toJid":"","body":"","type":0,"timestamp":"1970-01-01T00:00:00.000Z",)"
               R"("status":2,"threadId":null,"subject":null,"replyToId":null,"metadata":null})";
        // Each field falls back by itself. Type 9 is past the last index 4, status -1 is below the
        // first, "gestern" is no time, and metadata given as a list becomes null.
        QTest::newRow("wrong kinds fall back")
            << R"({"id":"1","fromJid":3,"toJid":null,"body":["x"],"type":9,"timestamp":"gestern","status":-1,)"
               R"("threadId":1,"subject":{},"replyToId":false,"metadata":[1]})"
            << true
            << R"({"id":"1","fromJid":"","toJid":"","body":"","type":0,"timestamp":"1970-01-01T00:00:00.000Z",)"
               R"("status":2,"threadId":null,"subject":null,"replyToId":null,"metadata":null})";
        // The number 1.0 is not accepted as an index although its value is whole, so type becomes
        // 0, while the integer status 1 is kept. The fraction .5 is read as 500 milliseconds.
        QTest::newRow("a real type index falls back")
            << R"({"id":"1","type":1.0,"status":1,"timestamp":"2023-11-14T22:13:20.5Z"})" << true
            << R"({"id":"1","fromJid":"","toJid":"","body":"","type":0,"timestamp":"2023-11-14T22:13:20.500Z",)"
               R"("status":1,"threadId":null,"subject":null,"replyToId":null,"metadata":null})";
    }
    void fromJsonTolerates()
    {
        QFETCH(QString, text);
        QFETCH(bool, read);
        QFETCH(QString, expected);
        std::optional<Message> m;
        // The result is assigned to a variable declared outside the macro so that it can be
        // examined afterwards. Bad input must show as an empty result, not as an exception.
        QVERIFY_THROWS_NO_EXCEPTION(m = Message::fromJsonText(text));
        QCOMPARE(m.has_value(), read);
        // Rows that are not read leave the expected text empty, and there is no message to
        // dereference.
        if (read)
            QCOMPARE(compactText(m->toJson()), expected);
    }

    void enumerationsPrintWithTheirTypeName()
    {
        QCOMPARE(enumName(MessageType::text), QStringLiteral("MessageType.text"));
        QCOMPARE(enumName(MessageType::file), QStringLiteral("MessageType.file"));
        QCOMPARE(enumName(MessageStatus::sending), QStringLiteral("MessageStatus.sending"));
        QCOMPARE(enumName(MessageStatus::read), QStringLiteral("MessageStatus.read"));
        QCOMPARE(VaporTimer(VaporTimer::afterRead).name(), QStringLiteral("VaporTimer.afterRead"));
        QCOMPARE(SignalReaction(SignalReaction::deadDrop).name(), QStringLiteral("SignalReaction.deadDrop"));
        // Index 4 is the last message type, so 5 gives nothing, and a negative status index gives
        // nothing either. The lookups check the range instead of casting blindly.
        QCOMPARE(messageTypeFromIndex(4), std::optional<MessageType>(MessageType::file));
        QCOMPARE(messageTypeFromIndex(5), std::optional<MessageType>());
        QCOMPARE(messageStatusFromIndex(-1), std::optional<MessageStatus>());
    }
};
KORVELIN_TEST(ModelMessageTest)

class ModelConversationTest : public QObject {
    Q_OBJECT
private slots:
    void copyWithKeepsJidAndName()
    {
        const Conversation c({.jid = QStringLiteral("bob@korvelin.local"),
                              .name = QStringLiteral("bob"),
                              .messages = {sample()},
                              .lastActivity = Timestamp::fromMillis(1),
                              .unreadCount = 2,
                              .isTyping = false});
        QCOMPARE(c.copyWith({}), c);
        // Made with copyWith, so it has its own identity; that lets the check below tell this very
        // message from an equal copy.
        const Message next = sample().copyWith({.body = QStringLiteral("neu")});
        const Conversation d = c.copyWith({.isTyping = true,
                                           .lastActivity = Timestamp::fromMillis(9),
                                           .messages = QList<Message>{sample(), next},
                                           .unreadCount = 0});
        QCOMPARE(d.jid(), c.jid());
        QCOMPARE(d.name(), c.name());
        QVERIFY(d.isTyping());
        QCOMPARE(d.lastActivity(), Timestamp::fromMillis(9));
        QCOMPARE(d.unreadCount(), 0);
        QCOMPARE(d.messages().size(), 2);
        // The list keeps the message instance it was given. Had copyWith rebuilt the messages,
        // their values would match but this identity check would fail.
        QVERIFY(d.messages().last().isSameInstance(next));
        // The conversation that was copied from still holds its single message; the longer list
        // belongs to the copy alone.
        QCOMPARE(c.messages().size(), 1);
        QVERIFY(!(d == c));
    }
};
KORVELIN_TEST(ModelConversationTest)

class ModelVaporTimerTest : public QObject {
    Q_OBJECT
private slots:
    void fromSeconds_data()
    {
        QTest::addColumn<int>("seconds");
        QTest::addColumn<int>("expected"); // VaporTimer::Value
        QTest::newRow("5") << 5 << int(VaporTimer::seconds5);
        QTest::newRow("15") << 15 << int(VaporTimer::seconds15);
        QTest::newRow("30") << 30 << int(VaporTimer::seconds30);
        QTest::newRow("60") << 60 << int(VaporTimer::minute1);
        QTest::newRow("300") << 300 << int(VaporTimer::minute5);
        QTest::newRow("900") << 900 << int(VaporTimer::minute15);
        QTest::newRow("3600") << 3600 << int(VaporTimer::hour1);
        // The duration of afterRead is 0 seconds, yet 0 does not map back to it. It falls to one
        // minute like any other unlisted number, for instance 61.
        QTest::newRow("0 is not afterRead") << 0 << int(VaporTimer::minute1);
        QTest::newRow("-1 falls back too") << -1 << int(VaporTimer::minute1);
        QTest::newRow("unlisted") << 61 << int(VaporTimer::minute1);
        QTest::newRow("negative") << -300 << int(VaporTimer::minute1);
    }
    void fromSeconds()
    {
        QFETCH(int, seconds);
        QFETCH(int, expected);
        QCOMPARE(int(VaporTimer::fromSeconds(seconds).value()), expected);
    }

    void fromWireSecondsMapsAfterRead()
    {
        // On the wire -1 means afterRead, while fromSeconds turns the same -1 into one minute.
        // Values that arrive in wire form must go through fromWireSeconds, or afterRead is lost.
        QCOMPARE(VaporTimer::fromWireSeconds(-1).value(), VaporTimer::afterRead);
        QCOMPARE(VaporTimer::fromWireSeconds(300).value(), VaporTimer::minute5);
        QCOMPARE(VaporTimer::fromWireSeconds(0).value(), VaporTimer::minute1);
    }

    void choicesInOrderWithLabelsAndSeconds()
    {
        QStringList labels;
        QList<int> wire;
        for (const VaporTimer t : VaporTimer::values()) {
            labels << t.label();
            wire << t.wireSeconds();
        }
        // The extra parentheses are needed: the preprocessor does not treat braces as grouping and
        // would split the list at its commas into further macro arguments.
        QCOMPARE(labels, (QStringList{QStringLiteral("5 Sekunden"), QStringLiteral("15 Sekunden"),
                                      QStringLiteral("30 Sekunden"), QStringLiteral("1 Minute"),
                                      QStringLiteral("5 Minuten"), QStringLiteral("15 Minuten"),
                                      QStringLiteral("1 Stunde"), QStringLiteral("Nach Lesen")}));
        QCOMPARE(wire, (QList<int>{5, 15, 30, 60, 300, 900, 3600, -1}));
        // As a duration afterRead counts 0 seconds, though its wire value is -1. The two numbers
        // are not interchangeable.
        QCOMPARE(VaporTimer(VaporTimer::afterRead).duration(), std::chrono::seconds(0));
        QCOMPARE(VaporTimer(VaporTimer::afterRead).durationSeconds(), 0);
    }
};
KORVELIN_TEST(ModelVaporTimerTest)

class ModelSignalReactionTest : public QObject {
    Q_OBJECT
private slots:
    void fromEmoji_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("expected"); // -1 for none
        QTest::newRow("dead drop") << "\U0001F480" << int(SignalReaction::deadDrop);
        QTest::newRow("zap") << "\u26A1" << int(SignalReaction::zap);
        QTest::newRow("burn") << "\U0001F525" << int(SignalReaction::burn);
        QTest::newRow("bare eye") << "\U0001F441" << int(SignalReaction::seen);
        // Matching is on the exact code points. U+FE0F, which many keyboards add to ask for the
        // coloured form, makes the text a different one, so it is no signal reaction.
        QTest::newRow("eye with variation selector") << "\U0001F441\uFE0F" << -1;
        QTest::newRow("zap with variation selector") << "\u26A1\uFE0F" << -1;
        QTest::newRow("other emoji") << "\U0001F44D" << -1;
        QTest::newRow("label is no emoji") << "Zap" << -1;
        QTest::newRow("empty") << "" << -1;
    }
    void fromEmoji()
    {
        QFETCH(QString, text);
        QFETCH(int, expected);
        const auto reaction = SignalReaction::fromEmoji(text);
        // An empty result is mapped to -1, the table's mark for none, so both outcomes fit one
        // integer column.
        QCOMPARE(reaction ? int(reaction->value()) : -1, expected);
    }

    void fourInOrder()
    {
        QStringList labels;
        for (const SignalReaction r : SignalReaction::values()) {
            labels << r.label();
            // Emoji and kind must map back to each other; every emoji listed by values() has to be
            // one that fromEmoji accepts.
            QCOMPARE(SignalReaction::fromEmoji(r.emoji())->value(), r.value());
        }
        QCOMPARE(labels, (QStringList{QStringLiteral("Dead Drop"), QStringLiteral("Zap"),
                                      QStringLiteral("Burn"), QStringLiteral("Seen")}));
        // size() counts UTF-16 units: U+26A1 takes one and U+1F441 a surrogate pair of two. A
        // trailing variation selector would add one more, so these sizes also pin the bare forms.
        QCOMPARE(SignalReaction(SignalReaction::zap).emoji().size(), 1);
        QCOMPARE(SignalReaction(SignalReaction::seen).emoji().size(), 2);
    }
};
KORVELIN_TEST(ModelSignalReactionTest)

#include "model_message_test.moc"
