// The real program against the volume a peer can send it: a catch-up of messages of 14 MB and one
// of 800 messages, each larger together than one frame may be, at sign-in; reactions of a
// kilobyte to ten megabytes; a quote, a file name and a call's reason of a megabyte; texts of 100,000 characters and of a megabyte, and a word of
// 20,000 characters. The program keeps the user in (signed in, on one connection), shows every
// message once and in order, drops what is no reaction, and shows every text whole.
//
// The peer is a bare client whose own engine only makes the envelopes. The program keeps its
// sealed key in the desktop's secret service, so the story runs where one is (scripts/test starts
// gnome-keyring on a session bus of its own) and skips elsewhere.

#include "dev_service_fixture.h"
#include "driven_program.h"
#include "hostile_peer.h"
#include "korvelin_test.h"

#include "model/message.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using korvelin::Json;
using korvelin::Message;
using korvelin::test::DrivenProgram;
using korvelin::testing::DevService;
using korvelin::testing::HostilePeer;
using korvelin::testing::peerText;

namespace {

constexpr int kWait = korvelin::test::kDriveWait;
constexpr int kVolumeWait = 5 * 60 * 1000;
QString s(const char *text)
{
    return QString::fromUtf8(text);
}

} // namespace

// What the stories share: one service, demo's program driven, anna a bare peer, and what she sent.
// Each story is a class of its own, so that the long ones run side by side.
class PeerVolumeStory : public QObject {
protected:
    std::unique_ptr<DevService> _service;
    std::unique_ptr<DrivenProgram> _demo;
    std::unique_ptr<HostilePeer> _anna;
    QTemporaryDir _dir;
    QStringList _ids;          // anna's messages, in the order she sent them
    QList<qsizetype> _lengths; // and the lengths of their texts as shown
    qint64 _session = -1;      // the service's session of the program's sign-in

    [[nodiscard]] QString anna() const { return _service->address(s("anna")); }

    void startDemo(const char *name)
    {
        _demo = std::make_unique<DrivenProgram>(s(name), _dir.filePath(s("demo")));
        _demo->start(*_service, s("e2e-peer-volume"));
        QVERIFY2(_demo->waitForDriver(kWait), "the program's driver did not answer");
        WAIT_FOR(_demo->page(), s("korvelin::LoginScreen"));
        QVERIFY(_demo->signIn("demo", "demo1234"));
        WAIT_FOR(_demo->page(), s("korvelin::MainScreen"));
        WAIT_FOR(_demo->read(Json{{"cmd", "status"}}, "connection"), s("authenticated"));
        // The connection of the program that went before may linger for a moment: read at once
        // when only the signed-in one is left.
        WAIT_FOR(QString::number(signedInSession()), s("1"));
    }
    // 1 once the service holds one connection of demo and it is signed in, taken as the
    // sign-in's; 0 until then.
    int signedInSession()
    {
        const QJsonArray sessions = _service->sessions(s("demo"));
        if (sessions.size() != 1 || !sessions.at(0).toObject().value(s("authenticated")).toBool())
            return 0;
        _session = sessions.at(0).toObject().value(s("id")).toInteger();
        return 1;
    }

    // `shown`: the length of the message's text as the conversation holds it, when that is not
    // the body (a reply's text).
    void send(const QString &id, const QString &body, qsizetype shown = -1)
    {
        QVERIFY2(_anna->send(_service->address(s("demo")), id, body, kWait), qPrintable(id));
        _ids << id;
        _lengths << (shown < 0 ? body.size() : shown);
    }

    // What the program holds of anna's conversation against what she sent: empty when it holds
    // every message once, in order, with its whole text; else where the two part first (a short
    // text, since a failure prints it).
    QString differs()
    {
        const Json answer = _demo->call(Json{{"cmd", "chat"}, {"peer", anna().toStdString()}});
        const Json messages = answer.value("messages", Json::array());
        const qsizetype held = qsizetype(messages.size());
        for (qsizetype i = 0; i < std::max(held, _ids.size()); ++i) {
            const QString got = i < held ? QString::fromStdString(messages[std::size_t(i)].value("id", "")) +
                                               QLatin1Char(':') +
                                               QString::number(messages[std::size_t(i)].value("length", 0))
                                         : s("nothing");
            const QString want =
                i < _ids.size() ? _ids[i] + QLatin1Char(':') + QString::number(_lengths[i]) : s("nothing");
            if (got != want)
                return QStringLiteral("%1 of %2 held; at %3 %4 instead of %5")
                    .arg(held)
                    .arg(_ids.size())
                    .arg(i)
                    .arg(got, want);
        }
        return {};
    }
    // Until the program holds all of anna's messages: a catch-up of a hundred megabytes takes a
    // program under the sanitizers longer than one step of a story usually may.
    void holdsAll()
    {
        QString last;
        QVERIFY2(korvelin::test::eventually([&] { return differs(); }, QString(), last, kVolumeWait),
                 qPrintable(last));
    }

    // Signed in, on the connection of the sign-in: it was never lost and made again.
    void staysConnected()
    {
        QCOMPARE(_demo->read(Json{{"cmd", "status"}}, "connection"), s("authenticated"));
        const QJsonArray sessions = _service->sessions(s("demo"));
        QCOMPARE(sessions.size(), 1);
        QCOMPARE(sessions.at(0).toObject().value(s("id")).toInteger(), _session);
    }

    // The row of one of anna's messages in the open chat.
    static Json row(const QString &id) { return Json{{"name", "ChatMessage"}, {"where", {{"messageId", id.toStdString()}}}}; }
    static Json in(const QString &id, const char *name)
    {
        return Json{{"name", name}, {"parent", "ChatMessage"}, {"parentWhere", {{"messageId", id.toStdString()}}}};
    }

    // Each step goes on from where the one before left the program; after a failed one the
    // rest have nothing to go on.
    void goOn()
    {
        if (!_demo)
            QFAIL("a step before this one failed");
    }

    // anna's chat opened, down to her newest message.
    void openChat()
    {
        const Json conversation{{"name", "ConversationRow"}, {"where", {{"peerJid", anna().toStdString()}}}};
        WAIT_FOR(QString::number(_demo->count(conversation)), s("1"));
        QVERIFY(_demo->act("click", conversation));
        WAIT_FOR(QString::number(_demo->count(row(_ids.constLast()))), s("1"));
    }

    // The service with both accounts; demo signs in once, so that its keys are published, and
    // goes; anna signs in.
    void begin()
    {
        QVERIFY(_dir.isValid());
        _service = std::make_unique<DevService>(DevService::Options{.users = {s("demo:demo1234"), s("anna:anna1234")}});
        QVERIFY2(_service->start(), qPrintable(_service->errorText()));
        STEP(startDemo("demo (first start)"));
        QTRY_VERIFY_WITH_TIMEOUT(!_service->framesOfType(s("keys_upload"), s("demo")).isEmpty(), kWait);
        _demo.reset();
        _anna = std::make_unique<HostilePeer>(*_service, s("anna"), s("anna1234"));
        QVERIFY(_anna->signIn(*_service));
    }

    void skipWithoutProgram()
    {
        if (qEnvironmentVariableIsEmpty("KORVELIN_SHELL"))
            KORVELIN_SKIP_STORY("KORVELIN_SHELL is not set (run under CTest)");
        if (qEnvironmentVariableIsEmpty("KORVELIN_SECRET_SERVICE"))
            KORVELIN_SKIP_STORY("no Secret Service in this run (scripts/test provides one)");
    }
    void printAfterFailure()
    {
        korvelin::test::printOutputsAfterFailure({_demo.get()}, _service.get());
        if (QTest::currentTestFailed())
            _demo.reset();
    }
    void end()
    {
        _demo.reset();
        _anna.reset();
        _service.reset();
    }
};

// The catch-up of many messages, then what a peer sends to an open chat that is no message:
// reactions that are no emoji, names and quotes of a megabyte.
class PeerManyMessagesE2eTest : public PeerVolumeStory {
    Q_OBJECT

private slots:
    void init() { skipWithoutProgram(); }
    void cleanup() { printAfterFailure(); }
    void cleanupTestCase() { end(); }

    // 800 messages of 100 KiB while demo is away: 110 MB of frames, more than a frame may be.
    void catchUpOfManyMessages()
    {
        STEP(begin());
        // Sent one after another without waiting for each acknowledgement: the service keeps
        // them in the order they came.
        const qsizetype acks = _anna->acknowledged();
        for (int i = 1; i <= 800; ++i) {
            const QString id = QStringLiteral("m-%1").arg(i, 3, 10, QLatin1Char('0'));
            const QString body = peerText(QStringLiteral("klein %1").arg(i), 100 * 1024);
            QVERIFY(_anna->post(_service->address(s("demo")), id, body));
            _ids << id;
            _lengths << body.size();
        }
        QTRY_VERIFY_WITH_TIMEOUT(_anna->acknowledged() >= acks + 800, kVolumeWait);
        STEP(startDemo("demo (after 800 messages)"));
        STEP(holdsAll());
        STEP(staysConnected());
    }

    // Reactions that are no emoji, from a kilobyte to ten megabytes, to a message of hers:
    // dropped, said once; the real one after them shows.
    void reactionsThatAreNoEmoji()
    {
        STEP(goOn());
        STEP(openChat());
        STEP(send(s("ziel"), s("ziel")));
        WAIT_FOR(QString::number(_demo->count(row(s("ziel")))), s("1"));
        int reaction = 0;
        for (const qsizetype length : {1024LL, 64 * 1024LL, 1024 * 1024LL, 10 * 1024 * 1024LL}) {
            QVERIFY(_anna->send(_service->address(s("demo")), QStringLiteral("r-%1").arg(++reaction),
                                Message::encodeReactionBody(QString(length, u'x'), s("ziel")), kWait));
        }
        QVERIFY(_anna->send(_service->address(s("demo")), s("r-echt"), Message::encodeReactionBody(s("🔥"), s("ziel")),
                            kWait));
        WAIT_FOR(_demo->property(row(s("ziel")), "messageReactions"), s("🔥"));
        QCOMPARE(_demo->output().count(s("Reaction dropped: its emoji is longer than 64 bytes")), 1);
        STEP(staysConnected());
    }

    // A quote, its sender's name, a file name and a call's reason of a megabyte: kept as they
    // came, shown cut.
    void longNamesAndQuotes()
    {
        STEP(goOn());
        const QString quote = QString(1024 * 1024, u'q');
        STEP(send(s("antwort"),
                  QString::fromStdString(korvelin::json::compact(
                      Json{{"text", "antwort"},
                           {"replyTo",
                            {{"id", "nicht-da"},
                             {"from", QString(1024 * 1024, u'n').toStdString()},
                             {"preview", quote.toStdString()}}}})),
                  7));
        WAIT_FOR(_demo->text(in(s("antwort"), "ReplyPreviewText")), QString(80, u'q') + QChar(0x2026));
        QCOMPARE(_demo->text(in(s("antwort"), "ReplyPreviewSender")), QString(24, u'n') + QChar(0x2026));
        const QString fileName = QString(1024 * 1024, u'f') + s(".txt");
        STEP(send(s("datei"), QString::fromStdString(korvelin::json::compact(Json{{"fileUrl", "/media/datei"},
                                                                                  {"type", "file"},
                                                                                  {"fileName", fileName.toStdString()},
                                                                                  {"fileSize", 12},
                                                                                  {"fileType", "text/plain"}}))));
        WAIT_FOR(QString::number(_demo->count(row(s("datei")))), s("1"));
        Json media = row(s("datei"));
        media["cmd"] = "media";
        QCOMPARE(_demo->read(media, "fileName").size(), fileName.size());

        _anna->raw.send(s("call_invite"), {{s("to"), s("demo")},
                                           {s("callId"), s("anruf-1")},
                                           {s("isVideo"), false},
                                           {s("callType"), s("1to1")},
                                           {s("reason"), QString(1024 * 1024, u'g')}});
        WAIT_FOR(_demo->text(Json{{"name", "IncomingCallReason"}}),
                 QChar(0x201E) + QString(256, u'g') + QChar(0x2026) + QLatin1Char('"'));
        QVERIFY(_demo->ok(Json{{"cmd", "callAction"}, {"action", "decline"}, {"callId", "anruf-1"}}));
        STEP(staysConnected());
    }

};

// The catch-up of a few large messages.
class PeerLargeMessagesE2eTest : public PeerVolumeStory {
    Q_OBJECT

private slots:
    void init() { skipWithoutProgram(); }
    void cleanup() { printAfterFailure(); }
    void cleanupTestCase() { end(); }

    // Five of 14 MB each (as frames, under the service's bound; 10 MB of text each).
    void catchUpOfLargeMessages()
    {
        STEP(begin());
        for (int i = 1; i <= 5; ++i)
            STEP(send(QStringLiteral("gross-%1").arg(i), peerText(QStringLiteral("gross %1").arg(i), 10'400'000)));
        STEP(startDemo("demo (after five large messages)"));
        STEP(holdsAll());
        STEP(staysConnected());
    }
};

// Long texts from a peer, in an open chat.
class PeerLongTextsE2eTest : public PeerVolumeStory {
    Q_OBJECT

private slots:
    void init() { skipWithoutProgram(); }
    void cleanup() { printAfterFailure(); }
    void cleanupTestCase() { end(); }

    // Long texts show whole, a long word wrapped anywhere within the bubble.
    void longTextsShowWhole()
    {
        STEP(begin());
        STEP(startDemo("demo"));
        STEP(send(s("hallo"), s("hallo")));
        STEP(openChat());
        struct Long {
            const char *id;
            qsizetype length;
            int word;
        };
        for (const Long &l : {Long{"lang", 100'000, 7}, Long{"megabyte", 1024 * 1024, 9}, Long{"wort", 20'000, 0}}) {
            const QString id = s(l.id);
            STEP(send(id, peerText(id, l.length, l.word)));
            const Json text = in(id, "MessageLongText");
            WAIT_FOR(_demo->property(text, "shownLength"), QString::number(l.length));
            const int widest = _demo->property(text, "widestLine").toInt();
            const int width = _demo->read(Json{{"cmd", "geometry"}, {"name", "MessageLongText"},
                                               {"parent", "ChatMessage"}, {"parentWhere", {{"messageId", l.id}}}},
                                          "width")
                                  .toInt();
            QVERIFY2(widest > 0 && widest <= width, qPrintable(QString::number(widest) + s(" > ") + QString::number(width)));
            QVERIFY(_demo->property(text, "lineCount").toInt() > 10);
            if (id == s("wort"))
                korvelin::test::shoot(*_demo, "peer-volume-long-word.png");
        }
        STEP(staysConnected());
        QCOMPARE(differs(), QString());
    }
};

KORVELIN_TEST(PeerManyMessagesE2eTest)
KORVELIN_TEST(PeerLargeMessagesE2eTest)
KORVELIN_TEST(PeerLongTextsE2eTest)
#include "peer_volume_e2e_test.moc"
