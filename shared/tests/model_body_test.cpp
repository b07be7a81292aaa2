/*
 * Checks how message bodies, which are either plain text or JSON objects, are written, recognised
 * and turned into what the user sees. The encoder tests compare exact JSON text, the reader tests
 * ask a Message about its raw body, and the display tests follow forDisplay(), fromBody() and the
 * preview functions. Most cases are rows of a *_data() table that Qt Test feeds to the slot of the
 * same name, so the columns and the QFETCH lines have to agree in name and type. The helpers at
 * the top build a message from a body and turn metadata into text and back. The test classes are
 * declared in this .cpp, which is why its .moc is included at the end.
 */
#include "korvelin_test.h"
#include "model/json_qt.h"
#include "model/message.h"
#include "model/message_body.h"
#include "model_test_print.h"

#include <QTest>

using namespace korvelin;

namespace {

// Empty text stands for no metadata. Text that does not parse gives none as well, so a typing
// error in a table's metadata column shows up as missing metadata, not as a parse error.
std::optional<Json> metadataFrom(const QString &text)
{
    if (text.isEmpty())
        return std::nullopt;
    auto value = json::parse(text.toStdString());
    return value ? value : std::nullopt;
}

// Missing metadata becomes an empty text, the counterpart of metadataFrom(). The comparison is
// made on compact text, so the order of the members counts as well as their values.
QString metadataText(const Message &m)
{
    return m.metadata() ? json::compactQString(*m.metadata()) : QString();
}

// Builds the message as it would be stored: the body is not interpreted, and type and metadata
// stay as passed in. Tests that want the interpreted form call forDisplay() on the result or use
// Message::fromBody().
Message withBody(const QString &body, MessageType type = MessageType::text, const QString &metadata = {})
{
    return Message({.id = QStringLiteral("m1"),
                    .fromJid = QStringLiteral("bob@korvelin.local"),
                    .toJid = QStringLiteral("alice@korvelin.local"),
                    .body = body,
                    .type = type,
                    .timestamp = Timestamp::fromMillis(1700000000000),
                    .status = MessageStatus::delivered,
                    .metadata = metadataFrom(metadata)});
}

// An image body whose extra member nests 7,000 arrays deep.
QString deepImageBody()
{
    // The text is well-formed JSON of 47 + 7000 + 7000 + 1 = 14048 characters, so its depth is the
    // only reason to refuse it.
    return QStringLiteral("{\"fileUrl\":\"/uploads/a.png\",\"type\":\"image\",\"m\":") +
           QString(7000, QLatin1Char('[')) + QString(7000, QLatin1Char(']')) + QLatin1Char('}');
}
} // namespace

// Pins the exact text of the encoded bodies, member order included, and then reads such bodies
// back through Message. A change in the order or spelling of a member fails here even if the JSON
// would mean the same.
class ModelBodyEncoderTest : public QObject {
    Q_OBJECT
private slots:
    void replyBody_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("preview");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("sender");
        QTest::addColumn<QString>("expected");
        QTest::newRow("full") << "ok"
                              << "hi"
                              << "42"
                              << "bob"
                              << R"({"text":"ok","replyTo":{"id":"42","from":"bob","preview":"hi"}})";
        // An empty sender or preview leaves its member out of replyTo altogether; neither is
        // written as an empty string. The next row shows that the two are dropped independently.
        QTest::newRow("no sender or preview") << "ok"
                                              << ""
                                              << "42"
                                              << ""
                                              << R"({"text":"ok","replyTo":{"id":"42"}})";
        QTest::newRow("preview only") << "ok"
                                      << "hi"
                                      << "42"
                                      << ""
                                      << R"({"text":"ok","replyTo":{"id":"42","preview":"hi"}})";
        QTest::newRow("escapes and unicode")
            << "a \"b\"\n\\ ü 🔥"
            << "x/y"
            << "1"
            << "bob"
            << "{\"text\":\"a \\\"b\\\"\\n\\\\ ü 🔥\",\"replyTo\":{\"id\":\"1\","
               "\"from\":\"bob\",\"preview\":\"x/y\"}}";
    }
    void replyBody()
    {
        QFETCH(QString, text);
        QFETCH(QString, preview);
        QFETCH(QString, id);
        QFETCH(QString, sender);
        QFETCH(QString, expected);
        // The arguments come as text, preview, id, sender, but the object is written as id, from,
        // preview. All four are strings, so a swapped pair would compile and only show in the
        // result.
        QCOMPARE(Message::encodeReplyBody(text, preview, id, sender), expected);
    }

    // The timer is written as a number except for -1, which becomes the text "afterRead". A
    // replyTo object appears only with a non-empty reply id.
    void vaporBody_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("seconds");
        QTest::addColumn<QString>("replyId"); // "-" for none
        QTest::addColumn<QString>("sender");
        QTest::addColumn<QString>("preview");
        QTest::addColumn<QString>("expected");
        QTest::newRow("after read") << "hi" << -1 << "-"
                                    << ""
                                    << ""
                                    << R"({"vapor":true,"text":"hi","vaporTimer":"afterRead"})";
        QTest::newRow("reply id only")
            << "hi" << 30 << "7"
            << ""
            << ""
            << R"({"vapor":true,"text":"hi","vaporTimer":30,"replyTo":{"id":"7"}})";
        QTest::newRow("full reply")
            << "hi" << 3600 << "7"
            << "bob"
            << "ja"
            << R"({"vapor":true,"text":"hi","vaporTimer":3600,"replyTo":{"id":"7","from":"bob","preview":"ja"}})";
        // Without an id there is nothing to refer to, so the sender and preview given here are
        // dropped with it.
        QTest::newRow("empty reply id gives no replyTo") << "hi" << 5 << ""
                                                         << "bob"
                                                         << "ja"
                                                         << R"({"vapor":true,"text":"hi","vaporTimer":5})";
        // Zero must not be mistaken for a missing timer or for "afterRead", and the empty text
        // still gets its member.
        QTest::newRow("zero stays a number") << "" << 0 << "-"
                                             << ""
                                             << ""
                                             << R"({"vapor":true,"text":"","vaporTimer":0})";
    }
    void vaporBody()
    {
        QFETCH(QString, text);
        QFETCH(int, seconds);
        QFETCH(QString, replyId);
        QFETCH(QString, sender);
        QFETCH(QString, preview);
        QFETCH(QString, expected);
        // A QString column cannot hold "absent", so "-" stands for it. That keeps a missing id
        // apart from the empty one, which has its own row.
        const auto id = replyId == QStringLiteral("-") ? std::nullopt : std::optional<QString>(replyId);
        QCOMPARE(Message::encodeVaporBody(text, seconds, id, sender, preview), expected);
    }

    void reactionBody()
    {
        QCOMPARE(Message::encodeReactionBody(QStringLiteral("🔥"), QStringLiteral("42")),
                 QStringLiteral(R"({"reaction":"🔥","toMessage":"42"})"));
    }

    // Runs encoder output through the readers, so that the two sides cannot drift apart. For
    // example, -1 is written as "afterRead" and has to come back as -1.
    void encodedBodiesReadBack()
    {
        const Message vapor = withBody(Message::encodeVaporBody(QStringLiteral("weg"), -1));
        QVERIFY(vapor.isVapor());
        QCOMPARE(vapor.vaporTimerSeconds(), std::optional<int>(-1));
        QCOMPARE(vapor.vaporDisplayText(), QStringLiteral("weg"));
        const Message reaction =
            withBody(Message::encodeReactionBody(QStringLiteral("⚡"), QStringLiteral("9")));
        QVERIFY(reaction.isReaction());
        QCOMPARE(json::qstringMember(*reaction.reactionPayload(), "toMessage"),
                 std::optional<QString>(QStringLiteral("9")));
        // A reply body is still raw JSON in body(), so forDisplay() is needed before the text and
        // the reply id can be read separately.
        const Message reply = withBody(Message::encodeReplyBody(QStringLiteral("ok"), QStringLiteral("hi"),
                                                                QStringLiteral("42"), QStringLiteral("bob")))
                                  .forDisplay();
        QCOMPARE(reply.body(), QStringLiteral("ok"));
        QCOMPARE(reply.replyToId(), std::optional<QString>(QStringLiteral("42")));
    }
};
KORVELIN_TEST(ModelBodyEncoderTest)

class ModelBodyReaderTest : public QObject {
    Q_OBJECT
private slots:
    // A body counts as vapor when its first character is a brace, it parses, and both the vapor
    // and vaporTimer members are present. A reaction needs reaction and toMessage in the same way.
    // The display text is the text member of a vapor body, or empty if that is no string; for
    // other bodies it is the whole body.
    void readers_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<bool>("vapor");
        QTest::addColumn<int>("seconds"); // INT_MIN for none
        QTest::addColumn<QString>("display");
        QTest::addColumn<bool>("reaction");
        // The marker has to lie outside the real answers: -1 already means after reading, and 0 is
        // a valid number of seconds.
        constexpr int none = std::numeric_limits<int>::min();
        QTest::newRow("plain text") << "hallo" << false << none << "hallo" << false;
        QTest::newRow("empty") << "" << false << none << "" << false;
        QTest::newRow("vapor seconds")
            << R"({"vapor":true,"text":"hi","vaporTimer":30})" << true << 30 << "hi" << false;
        QTest::newRow("vapor after read")
            << R"({"vapor":true,"text":"hi","vaporTimer":"afterRead"})" << true << -1 << "hi" << false;
        // Presence decides, not the value: even "vapor":false makes a vapor message. With no text
        // member the display text is empty, not the raw JSON.
        QTest::newRow("vapor values not looked at")
            << R"({"vapor":false,"vaporTimer":5})" << true << 5 << "" << false;
        QTest::newRow("vapor without timer")
            << R"({"vapor":true,"text":"hi"})" << false << none << R"({"vapor":true,"text":"hi"})" << false;
        // A null timer is still a present member, so the body stays vapor but has no number of
        // seconds. The row before it, with no timer member at all, is not vapor.
        QTest::newRow("null timer") << R"({"vapor":true,"text":"hi","vaporTimer":null})" << true << none
                                    << "hi" << false;
        QTest::newRow("null text") << R"({"vapor":true,"text":null,"vaporTimer":5})" << true << 5 << ""
                                   << false;
        // A real number is accepted if it is whole, so 30.0 gives 30. The next row has 2.5, which
        // gives no timer and is not rounded.
        QTest::newRow("whole real timer")
            << R"({"vapor":true,"vaporTimer":30.0})" << true << 30 << "" << false;
        QTest::newRow("fractional timer")
            << R"({"vapor":true,"vaporTimer":2.5})" << true << none << "" << false;
        QTest::newRow("other text timer")
            << R"({"vapor":true,"vaporTimer":"30"})" << true << none << "" << false;
        QTest::newRow("list timer, list text")
            << R"({"vapor":true,"text":["a"],"vaporTimer":[1]})" << true << none << "" << false;
        // 99999999999 does not fit a 32-bit int. It has to give no timer, not a wrapped or clipped
        // number.
        QTest::newRow("timer beyond int")
            << R"({"vapor":true,"vaporTimer":99999999999})" << true << none << "" << false;
        // 1e400 is beyond the range of a double. Here the whole body is refused, so it is plain
        // text, unlike the row above, which stays vapor without a timer.
        QTest::newRow("huge real timer") << R"({"vapor":true,"vaporTimer":1e400})" << false << none
                                         << R"({"vapor":true,"vaporTimer":1e400})" << false;
        // JSON itself allows blanks before the object, but the readers want the brace as the very
        // first character, so this body is plain text.
        QTest::newRow("blank before brace")
            << R"( {"vapor":true,"text":"hi","vaporTimer":30})" << false << none
            << R"( {"vapor":true,"text":"hi","vaporTimer":30})" << false;
        QTest::newRow("json array") << R"([{"vapor":true,"vaporTimer":30}])" << false << none
                                    << R"([{"vapor":true,"vaporTimer":30}])" << false;
        QTest::newRow("broken json") << R"({"vapor":true,"vaporTimer":30)" << false << none
                                     << R"({"vapor":true,"vaporTimer":30)" << false;
        QTest::newRow("brace text") << "{ich bin kein JSON}" << false << none << "{ich bin kein JSON}"
                                    << false;
        // A line break after the object does no harm, unlike a blank before it. The number 1
        // serves for vapor as well as true does.
        QTest::newRow("trailing blank is fine") << "{\"vapor\":1,\"vaporTimer\":15}\n"
                                                << true << 15 << "" << false;
        QTest::newRow("reaction") << R"({"reaction":"🔥","toMessage":"42"})" << false << none
                                  << R"({"reaction":"🔥","toMessage":"42"})" << true;
        QTest::newRow("reaction values not looked at")
            << R"({"reaction":null,"toMessage":1})" << false << none << R"({"reaction":null,"toMessage":1})"
            << true;
        QTest::newRow("reaction without target")
            << R"({"reaction":"🔥"})" << false << none << R"({"reaction":"🔥"})" << false;
        QTest::newRow("reaction after blank") << R"( {"reaction":"🔥","toMessage":"42"})" << false << none
                                              << R"( {"reaction":"🔥","toMessage":"42"})" << false;
        QTest::newRow("lone surrogate escape")
            << R"({"vapor":true,"vaporTimer":5,"text":"\ud800"})" << false << none
            << R"({"vapor":true,"vaporTimer":5,"text":"\ud800"})" << false;
    }
    void readers()
    {
        QFETCH(QString, body);
        QFETCH(bool, vapor);
        QFETCH(int, seconds);
        QFETCH(QString, display);
        QFETCH(bool, reaction);
        const Message m = withBody(body);
        QCOMPARE(m.isVapor(), vapor);
        // The payload has to be present exactly when the flag says so, because callers dereference
        // it after asking isVapor(). The same holds for isReaction() and reactionPayload() below.
        QCOMPARE(m.vaporPayload().has_value(), vapor);
        const auto s = m.vaporTimerSeconds();
        QCOMPARE(s.value_or(std::numeric_limits<int>::min()), seconds);
        QCOMPARE(m.vaporDisplayText(), display);
        QCOMPARE(m.isReaction(), reaction);
        QCOMPARE(m.reactionPayload().has_value(), reaction);
    }

    // Hostile bodies from a faulty or malicious peer: nothing throws, each is shown as its text.
    void malformedBodiesNeverThrow_data()
    {
        QTest::addColumn<QString>("body");
        QTest::newRow("deep nesting") << QStringLiteral("{\"a\":") + QString(5000, QLatin1Char('[')) +
                                             QString(5000, QLatin1Char(']')) + QLatin1Char('}');
        // The braces are never closed and an object needs a key after its brace, so this is an
        // error in the syntax as well as a nested text.
        QTest::newRow("unterminated nesting") << QStringLiteral("{\"a\":") + QString(5000, QLatin1Char('{'));
        QTest::newRow("deep nesting in a media body") << deepImageBody();
        // The length of 14 is needed: without it the conversion would stop at the NUL, after "a",
        // and the row would test a cut-off text instead.
        QTest::newRow("nul inside") << QString::fromUtf8("{\"text\":\"a\0b\"}", 14);
        QTest::newRow("bad escape") << R"({"text":"\x"})";
        // Here the unpaired unit itself stands in the string, not its escape. It has no valid
        // UTF-8 form, so this row also covers the conversion from QString.
        QTest::newRow("lone surrogate in the text")
            << QStringLiteral("{\"text\":\"") + QChar(0xD800) + QStringLiteral("\"}");
        // The second fileUrl contradicts the first. The row leaves open which one wins and asks
        // only that reading does not throw.
        QTest::newRow("duplicate keys") << R"({"fileUrl":"u","fileUrl":null,"type":"image"})";
        QTest::newRow("only a brace") << "{";
        QTest::newRow("comment") << R"({"fileUrl":"u"/*x*/})";
    }
    void malformedBodiesNeverThrow()
    {
        QFETCH(QString, body);
        const Message m = withBody(body);
        // The results are thrown away on purpose: these rows check that no reader throws, not what
        // it answers. fromBody() is called as well, since it interprets the body while building
        // the message.
        QVERIFY_THROWS_NO_EXCEPTION({
            (void)m.isVapor();
            (void)m.vaporTimerSeconds();
            (void)m.vaporDisplayText();
            (void)m.isReaction();
            (void)m.previewText();
            const Message shown = m.forDisplay();
            const Message built = Message::fromBody(body, m.fromJid(), m.id(), m.timestamp(), m.toJid());
            (void)shown;
            (void)built;
        });
    }

    // An image body nesting deeper than any body format (some 14 KB that any peer can send) is
    // refused when it is read: it is shown as its text and never merged into the metadata, whose
    // copies recurse once per level.
    void deeplyNestedMediaBodyIsShownAsText()
    {
        const QString body = deepImageBody();
        const Message m = Message::fromBody(body, QStringLiteral("bob@x"), QStringLiteral("1"),
                                            Timestamp::fromMillis(1), QStringLiteral("alice@x"));
        // The body names itself an image, so the type text shows that none of it was used. The
        // full body and the missing metadata confirm that nothing was taken over in part.
        QCOMPARE(m.type(), MessageType::text);
        QCOMPARE(m.body(), body);
        QCOMPARE(m.metadata(), std::optional<Json>());
        // One level less than the bound is a body like any other.
        const QString shallow = QStringLiteral("{\"fileUrl\":\"/uploads/a.png\",\"type\":\"image\",\"m\":") +
                                QString(63, QLatin1Char('[')) + QString(63, QLatin1Char(']')) +
                                QLatin1Char('}');
        // The 63 arrays sit inside the outer object, which makes 64 levels in all. Such a body is
        // still read as an image.
        QCOMPARE(Message::fromBody(shallow, QStringLiteral("bob@x"), QStringLiteral("2"),
                                   Timestamp::fromMillis(1), QStringLiteral("alice@x"))
                     .type(),
                 MessageType::image);
    }

    void malformedBodyIsShownAsText()
    {
        // The two closing braces are missing. Text and reply id could be picked out by eye, but a
        // body that does not parse is used as a whole or not at all, so no reply id may appear.
        const QString body = QStringLiteral(R"({"text":"ok","replyTo":{"id":"42")");
        const Message m = Message::fromBody(body, QStringLiteral("bob@x"), QStringLiteral("1"),
                                            Timestamp::fromMillis(1), QStringLiteral("alice@x"));
        QCOMPARE(m.body(), body);
        QCOMPARE(m.type(), MessageType::text);
        QCOMPARE(m.previewText(), body);
        QCOMPARE(m.replyToId(), std::optional<QString>());
        QCOMPARE(m.metadata(), std::optional<Json>());
    }

    void bodyHelpers()
    {
        QVERIFY(body::parseObject(QStringLiteral("{}")).has_value());
        QVERIFY(!body::parseObject(QStringLiteral(" {}")).has_value());
        QVERIFY(!body::parseObject(QStringLiteral("[]")).has_value());
        // Only the id is required of a reference. The empty sender and the preview, a number here,
        // are each treated as absent and do not spoil the rest.
        const Json ref = Json::object({{"id", "5"}, {"from", ""}, {"preview", 3}});
        const auto r = body::replyReference(&ref);
        QVERIFY(r.has_value());
        QCOMPARE(r->id, QStringLiteral("5"));
        QVERIFY(!r->from && !r->preview);
        QVERIFY(!body::replyReference(nullptr));
        const Json number = 5;
        // A reply reference can come from any JSON value, so a null pointer and a value that is no
        // object both have to give none.
        QVERIFY(!body::replyReference(&number));
        // Merging nothing into nothing gives no metadata, not an empty object, so messages without
        // metadata stay recognisable as such.
        QCOMPARE(body::mergeMetadata(std::nullopt, Json::object()), std::optional<Json>());
    }
};
KORVELIN_TEST(ModelBodyReaderTest)

class ModelBodyDisplayTest : public QObject {
    Q_OBJECT
private slots:
    // The rows fix an order of precedence: vapor first, then reply, then media. A vapor body keeps
    // its text and type and may gain a reply reference, a reply is replaced by its inner text, and
    // a media body stays but sets the type and the metadata.
    void forDisplay_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<int>("type"); // MessageType index of the message before
        QTest::addColumn<QString>("metadata");
        QTest::addColumn<bool>("changed");
        QTest::addColumn<QString>("shownBody"); // "=" for the body unchanged
        QTest::addColumn<QString>("replyToId");
        QTest::addColumn<int>("shownType");
        QTest::addColumn<QString>("shownMetadata");
        // These numbers are cast to MessageType in the test below, so they have to follow the
        // order of that enum.
        const int text = 0, image = 1, video = 2, audio = 3, file = 4;

        // Replies.
        QTest::newRow("reply by id text") << R"({"text":"ok","replyTo":"42"})" << text << "" << true << "ok"
                                          << "42" << text << "";
        // The reference is split up: the id goes to replyToId, while from and preview go into the
        // metadata as replyFallbackSender and replyFallbackText.
        QTest::newRow("reply with fallback")
            << R"({"text":"ok","replyTo":{"id":"42","from":"bob","preview":"hi"}})" << text << "" << true
            << "ok"
            << "42" << text << R"({"replyFallbackSender":"bob","replyFallbackText":"hi"})";
        QTest::newRow("reply, empty sender skipped")
            << R"({"text":"ok","replyTo":{"id":"42","from":"","preview":"hi"}})" << text << "" << true << "ok"
            << "42" << text << R"({"replyFallbackText":"hi"})";
        // Derived members come first, but a value already in the metadata wins. So the sender
        // "bob" is added, "alt" stays instead of "hi", and x follows at the end.
        QTest::newRow("reply, existing keys win")
            << R"({"text":"ok","replyTo":{"id":"42","from":"bob","preview":"hi"}})" << text
            << R"({"x":1,"replyFallbackText":"alt"})" << true << "ok"
            << "42" << text << R"({"replyFallbackSender":"bob","replyFallbackText":"alt","x":1})";
        // A reference without a usable id is no reply. This row and the next three (empty text,
        // number, null) have nothing else to offer, so the message comes back unchanged with its
        // raw JSON.
        QTest::newRow("reply with empty id")
            << R"({"text":"ok","replyTo":{"id":""}})" << text << "" << false << "="
            << "" << text << "";
        QTest::newRow("reply with empty id text")
            << R"({"text":"ok","replyTo":""})" << text << "" << false << "="
            << "" << text << "";
        QTest::newRow("reply with numeric id")
            << R"({"text":"ok","replyTo":{"id":42}})" << text << "" << false << "="
            << "" << text << "";
        QTest::newRow("reply with null reference")
            << R"({"text":"ok","replyTo":null})" << text << "" << false << "="
            << "" << text << "";
        // The text member has to be a string too; a good reply id alone does not make a reply.
        QTest::newRow("reply text not a text") << R"({"text":5,"replyTo":"42"})" << text << "" << false << "="
                                               << "" << text << "";
        QTest::newRow("reply wins over media")
            << R"({"text":"ok","replyTo":"42","fileUrl":"u","type":"image"})" << text << "" << true << "ok"
            << "42" << text << "";
        // The empty reference fails as a reply, so the media check gets its turn. All members of
        // the body go into the metadata, text and replyTo included, and the missing type makes it
        // a file.
        QTest::newRow("no reply reference falls through to media")
            << R"({"text":"ok","replyTo":"","fileUrl":"u"})" << text << "" << true << "="
            << "" << file << R"({"text":"ok","replyTo":"","fileUrl":"u"})";

        // Vapor bodies.
        QTest::newRow("vapor reply reference")
            << R"({"vapor":true,"text":"hi","vaporTimer":30,"replyTo":{"id":"7","from":"bob","preview":"ja"}})"
            << text << "" << true << "="
            << "7" << text << R"({"replyFallbackSender":"bob","replyFallbackText":"ja"})";
        // A reference given as a bare id brings no sender or preview, so the metadata is left
        // alone. The message still counts as changed, because it now has a reply id.
        QTest::newRow("vapor reply by id, metadata untouched")
            << R"({"vapor":true,"text":"hi","vaporTimer":30,"replyTo":"7"})" << text << R"({"vapor":true})"
            << true << "="
            << "7" << text << R"({"vapor":true})";
        QTest::newRow("vapor without reference")
            << R"({"vapor":true,"text":"hi","vaporTimer":30})" << text << "" << false << "="
            << "" << text << "";
        // Vapor is decided before media, so fileUrl and type are ignored and the message itself is
        // returned.
        QTest::newRow("vapor never read as media")
            << R"({"vapor":true,"text":"hi","vaporTimer":30,"fileUrl":"u","type":"image"})" << text << ""
            << false << "="
            << "" << text << "";

        // Media bodies.
        QTest::newRow("video") << R"({"fileUrl":"u","type":"video","fileName":"n"})" << text << "" << true
                               << "="
                               << "" << video << R"({"fileUrl":"u","type":"video","fileName":"n"})";
        QTest::newRow("image") << R"({"fileUrl":"u","type":"image"})" << text << "" << true << "="
                               << "" << image << R"({"fileUrl":"u","type":"image"})";
        QTest::newRow("audio with duration")
            << R"({"fileUrl":"u","type":"audio","duration":12})" << text << "" << true << "="
            << "" << audio << R"({"fileUrl":"u","type":"audio","duration":12})";
        QTest::newRow("no type is a file") << R"({"fileUrl":"u","fileSize":3})" << text << "" << true << "="
                                           << "" << file << R"({"fileUrl":"u","fileSize":3})";
        // The type names are compared with their case: "Image" is not "image" and falls back to
        // file, while the metadata keeps the text as it was sent.
        QTest::newRow("other type text is a file")
            << R"({"fileUrl":"u","type":"Image"})" << text << "" << true << "="
            << "" << file << R"({"fileUrl":"u","type":"Image"})";
        // The body's members are laid down first and the existing metadata over them: fileName
        // keeps its place but becomes "mine", and r, unknown to the body, is appended.
        QTest::newRow("existing metadata key wins")
            << R"({"fileUrl":"u","type":"video","fileName":"n"})" << text << R"({"fileName":"mine","r":0})"
            << true << "="
            << "" << video << R"({"fileUrl":"u","type":"video","fileName":"mine","r":0})";
        // A null fileUrl counts as missing, so this is no media body. Any other value will do, as
        // the row with 0 further down shows.
        QTest::newRow("file url null") << R"({"fileUrl":null})" << text << "" << false << "="
                                       << "" << text << "";
        QTest::newRow("type not a text") << R"({"fileUrl":"u","type":3})" << text << "" << false << "="
                                         << "" << text << "";
        // A type that is present must be a string. Null is refused like the number above, whereas
        // leaving the member out gives a file.
        QTest::newRow("type null is not absent")
            << R"({"fileUrl":"u","type":null})" << text << "" << false << "="
            << "" << text << "";
        // Starting from audio shows that the type is replaced by the one read from the body, even
        // if the message had another before.
        QTest::newRow("any file url value counts") << R"({"fileUrl":0})" << audio << "" << true << "="
                                                   << "" << file << R"({"fileUrl":0})";

        // Not JSON objects.
        QTest::newRow("plain text") << "hallo" << text << "" << false << "="
                                    << "" << text << "";
        QTest::newRow("blank before brace")
            << R"( {"fileUrl":"u","type":"image"})" << text << "" << false << "="
            << "" << text << "";
        QTest::newRow("json array") << R"([{"fileUrl":"u"}])" << text << "" << false << "="
                                    << "" << text << "";
        QTest::newRow("not json") << "{fileUrl: u}" << text << "" << false << "="
                                  << "" << text << "";
        // A valid object with none of the known members changes nothing, and the type image given
        // beforehand is kept.
        QTest::newRow("empty object") << "{}" << image << "" << false << "="
                                      << "" << image << "";
    }
    void forDisplay()
    {
        QFETCH(QString, body);
        QFETCH(int, type);
        QFETCH(QString, metadata);
        QFETCH(bool, changed);
        QFETCH(QString, shownBody);
        QFETCH(QString, replyToId);
        QFETCH(int, shownType);
        QFETCH(QString, shownMetadata);
        const Message m = withBody(body, static_cast<MessageType>(type), metadata);
        const Message shown = m.forDisplay();
        // With nothing to change, forDisplay() has to hand back the same instance, not an equal
        // copy. A fresh copy without changes fails here.
        QCOMPARE(!shown.isSameInstance(m), changed);
        QCOMPARE(shown.body(), shownBody == QStringLiteral("=") ? body : shownBody);
        // No reply id is compared as an empty text, which is also how the table writes it.
        QCOMPARE(shown.replyToId().value_or(QString()), replyToId);
        QCOMPARE(int(shown.type()), shownType);
        QCOMPARE(metadataText(shown), shownMetadata);
        // These fields do not depend on the body, so they have to survive the rewriting in every
        // row.
        QCOMPARE(shown.id(), m.id());
        QCOMPARE(shown.status(), m.status());
        QCOMPARE(shown.timestamp(), m.timestamp());
    }

    void fromBodyBuildsADeliveredTextMessage()
    {
        // The time is 456 microseconds past a full millisecond, a part that a detour through
        // milliseconds would lose.
        const auto at = Timestamp::fromMicros(1700000000123456, false);
        const Message plain = Message::fromBody(QStringLiteral("hallo"), QStringLiteral("bob@x"),
                                                QStringLiteral("9"), at, QStringLiteral("alice@x"));
        QCOMPARE(plain.id(), QStringLiteral("9"));
        QCOMPARE(plain.fromJid(), QStringLiteral("bob@x"));
        QCOMPARE(plain.toJid(), QStringLiteral("alice@x"));
        QCOMPARE(plain.body(), QStringLiteral("hallo"));
        QCOMPARE(plain.type(), MessageType::text);
        QCOMPARE(plain.status(), MessageStatus::delivered);
        QCOMPARE(plain.timestamp(), at);
        QCOMPARE(plain.replyToId(), std::optional<QString>());
        QCOMPARE(plain.metadata(), std::optional<Json>());

        // fromBody() has already interpreted the body when it returns: type and metadata are set
        // without a call of forDisplay().
        const Message media =
            Message::fromBody(QStringLiteral(R"({"fileUrl":"u","type":"image"})"), QStringLiteral("bob@x"),
                              QStringLiteral("9"), at, QStringLiteral("alice@x"));
        QCOMPARE(media.type(), MessageType::image);
        QCOMPARE(media.metadataText("fileUrl"), std::optional<QString>(QStringLiteral("u")));
        QCOMPARE(media.status(), MessageStatus::delivered);
    }

    // Media messages get a fixed label whatever their body holds, here "x". Vapor is checked
    // before the type, so its label appears even on an image and the text "hi" stays out of the
    // preview.
    void previewText_data()
    {
        QTest::addColumn<QString>("body");
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("expected");
        QTest::newRow("text") << "hallo" << 0 << "hallo";
        QTest::newRow("image") << "x" << 1 << "📷 Foto";
        QTest::newRow("video") << "x" << 2 << "🎥 Video";
        QTest::newRow("audio") << "x" << 3 << "🎤 Sprachnachricht";
        QTest::newRow("file") << "x" << 4 << "📎 Datei";
        QTest::newRow("vapor even as image")
            << R"({"vapor":true,"text":"hi","vaporTimer":5})" << 1 << "💨 Vapor-Nachricht";
        QTest::newRow("vapor text") << R"({"vapor":true,"text":"hi","vaporTimer":5})" << 0
                                    << "💨 Vapor-Nachricht";
        // There is no label for reactions here: such a body in a text message is previewed as its
        // raw JSON.
        QTest::newRow("reaction body as text")
            << R"({"reaction":"🔥","toMessage":"1"})" << 0 << R"({"reaction":"🔥","toMessage":"1"})";
    }
    void previewText()
    {
        QFETCH(QString, body);
        QFETCH(int, type);
        QFETCH(QString, expected);
        QCOMPARE(withBody(body, static_cast<MessageType>(type)).previewText(), expected);
    }

    // The limit counts UTF-16 units, and the ellipsis is added on top of it, so a cut text can be
    // one unit longer than the limit. A cut never goes through a surrogate pair.
    void previewForReply_data()
    {
        const QString a79(79, QLatin1Char('a'));
        const QString a80(80, QLatin1Char('a'));
        const QString grin = QStringLiteral("😀"); // two UTF-16 units
        const QString ellipsis(QChar(0x2026));
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("max");
        QTest::addColumn<QString>("expected");
        QTest::newRow("80 units unchanged") << a80 << 80 << a80;
        QTest::newRow("81 units cut to 80") << a80 + QLatin1Char('b') << 80 << a80 + ellipsis;
        // The text has 79 + 2 = 81 units, and a cut at 80 would leave half of the emoji. The cut
        // moves back to 79, which gives 80 units with the ellipsis.
        QTest::newRow("pair across the cut backs off") << a79 + grin << 80 << a79 + ellipsis;
        // 78 + 2 = 80, so the cut falls right behind the emoji. It must not back off here; only
        // the "b" is lost.
        QTest::newRow("pair ending at the cut stays")
            << a79.left(78) + grin + QLatin1Char('b') << 80 << a79.left(78) + grin + ellipsis;
        QTest::newRow("pair after the cut") << a80 + grin << 80 << a80 + ellipsis;
        QTest::newRow("pair exactly filling") << a79.left(78) + grin << 80 << a79.left(78) + grin;
        // Each ü is one UTF-16 unit but two bytes in UTF-8. A count in bytes would cut after 20 of
        // them, not after 40.
        QTest::newRow("counted in units not characters")
            << QString(41, QChar(0x00FC)) << 40 << QString(40, QChar(0x00FC)) + ellipsis;
        QTest::newRow("empty") << "" << 80 << "";
        QTest::newRow("max 60") << a80 << 60 << a80.left(60) + ellipsis;
        // The only place to cut is inside the pair, so backing off leaves nothing but the
        // ellipsis.
        QTest::newRow("max 1 before a pair") << grin << 1 << ellipsis;
        QTest::newRow("max 0") << "a" << 0 << ellipsis;
        // A negative limit is treated as 0 and does not reach the string functions, where a
        // negative length can mean "everything".
        QTest::newRow("negative max as 0") << "a" << -5 << ellipsis;
    }
    void previewForReply()
    {
        QFETCH(QString, text);
        QFETCH(int, max);
        QFETCH(QString, expected);
        QCOMPARE(Message::previewForReply(text, max), expected);
    }

    // Calls without a limit: 81 units give 81 again, the 80 kept plus the ellipsis, and a text of
    // exactly 80 comes back unchanged.
    void previewForReplyDefaultsTo80()
    {
        const QString a81(81, QLatin1Char('a'));
        QCOMPARE(Message::previewForReply(a81).size(), 81);
        QCOMPARE(Message::previewForReply(a81.left(80)), a81.left(80));
    }
};
KORVELIN_TEST(ModelBodyDisplayTest)

#include "model_body_test.moc"
