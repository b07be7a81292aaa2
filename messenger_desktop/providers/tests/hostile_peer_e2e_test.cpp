// Hostile peers against a real chat engine through the local service over TLS: a bare client
// sends what no honest program sends (reactions to messages of others, reactions far too large,
// bursts of knocks), each as many times as it likes.

#include "chat_device.h"
#include "hostile_peer.h"
#include "korvelin_test.h"
#include "raw_client.h"
#include "test_await.h"

#include "model/jid.h"
#include "providers/chat_provider.h"

#include <QLoggingCategory>
#include <QTest>

#include <algorithm>
#include <memory>

using namespace korvelin;
using namespace std::chrono_literals;
using korvelin::devservice::testing::RawClient;
using korvelin::testing::DevService;

namespace {

constexpr int kWait = 30000;
constexpr int kRows = 8;

using Device = korvelin::testing::ChatDevice;
using korvelin::testing::HostilePeer;

QString s(const char *text)
{
    return QString::fromUtf8(text);
}

class CountingSounds final : public ChatCallSounds {
public:
    void playIncoming() override { ++incoming; }
    void stopRinging() override {}
    void playHangup() override {}
    int incoming = 0;
};

} // namespace

class HostilePeerE2eTest : public QObject {
    Q_OBJECT

    std::unique_ptr<DevService> _service;
    int _row = 0;

    // Three fresh accounts per case, so that no case meets what the service kept of another.
    [[nodiscard]] QString user(const char *role) const { return QString::fromLatin1(role) + QString::number(_row); }

    [[nodiscard]] static bool arrived(Device &victim, const QString &conv, const QString &id)
    {
        const QList<Message> list = victim.chat.getMessagesForConversation(conv);
        return std::any_of(list.cbegin(), list.cend(), [&](const Message &m) { return m.id() == id; });
    }

private slots:
    void initTestCase()
    {
        // The client notes every frame it receives: thousands of knocks would bury the log.
        QLoggingCategory::setFilterRules(s("korvelin.websocket_client.debug=false"));
        DevService::Options o;
        o.users.clear();
        for (int i = 0; i < kRows; ++i)
            for (const char *role : {"opfer", "mallory", "oskar"})
                o.users << QString::fromLatin1(role) + QString::number(i) + QLatin1Char(':') +
                               QString::fromLatin1(role) + QString::number(i) + s("-pw");
        _service = std::make_unique<DevService>(o);
        QVERIFY2(_service->start(), qPrintable(_service->errorText()));
    }
    void cleanupTestCase()
    {
        _service.reset();
        QLoggingCategory::setFilterRules(QString());
    }
    void init() { QVERIFY(_row < kRows); }
    void cleanup() { ++_row; }

    // Reactions to ids the victim does not hold wait only for a message of the sender's own
    // conversation, and what waits is bounded. Steps: "r mallory x1" mallory reacts to x1 ("#N":
    // with a reaction of N characters), "m oskar x1" oskar's message x1 arrives; the result
    // lists who reacted to each message that arrived.
    void parkedReactionsOfAPeer_data()
    {
        QTest::addColumn<int>("maxCount");
        QTest::addColumn<QString>("steps");
        QTest::addColumn<QString>("reacted");
        QTest::newRow("on another sender's message: none")
            << 1000 << s("r mallory x1, r mallory y1, m oskar x1, m mallory y1")
            << s("oskar/x1[] mallory/y1[mallory]");
        QTest::newRow("past the count the oldest go")
            << 3
            << s("r mallory a1, r mallory a2, r mallory a3, r mallory a4, m mallory a1, m mallory a2, m mallory a4")
            << s("mallory/a1[] mallory/a2[mallory] mallory/a4[mallory]");
        // Two characters a byte each are 2 MB in memory: over the whole size bound.
        QTest::newRow("a reaction of a megabyte is not kept")
            << 1000 << s("r mallory b1 #1000000, r mallory b2, m mallory b1, m mallory b2")
            << s("mallory/b1[] mallory/b2[mallory]");
    }
    void parkedReactionsOfAPeer()
    {
        QFETCH(int, maxCount);
        QFETCH(QString, steps);
        QFETCH(QString, reacted);
        Device victim(*_service, s("dev-victim"));
        victim.chat.setParkedReactionBounds(maxCount, 1024 * 1024);
        QVERIFY(victim.signIn(*_service, user("opfer"), user("opfer") + s("-pw")));
        const QString victimJid = _service->address(user("opfer"));
        HostilePeer mallory(*_service, user("mallory"));
        HostilePeer oskar(*_service, user("oskar"));
        QVERIFY(mallory.signIn(*_service));
        QVERIFY(oskar.signIn(*_service));
        const QString tag = QString::number(_row) + QLatin1Char('-');

        int reactions = 0;
        QStringList got;
        for (const QString &step : steps.split(s(", "))) {
            const QStringList parts = step.split(QLatin1Char(' '));
            HostilePeer &peer = parts.at(1) == s("mallory") ? mallory : oskar;
            const QString id = tag + parts.at(2);
            if (parts.at(0) == s("r")) {
                const QString emoji =
                    parts.size() > 3 ? QString(parts.at(3).mid(1).toInt(), QLatin1Char('x')) : s("👎");
                QVERIFY(peer.send(victimJid, tag + s("r") + QString::number(++reactions),
                                  Message::encodeReactionBody(emoji, id)));
                continue;
            }
            QVERIFY(peer.send(victimJid, id, s("text ") + id));
            const QString conv = _service->address(peer.user);
            QTRY_VERIFY_WITH_TIMEOUT(arrived(victim, conv, id), kWait);
            QStringList users;
            for (const Message &m : victim.chat.getMessagesForConversation(conv))
                if (m.id() == id)
                    for (const ReactionMap::Entry &r : m.reactions())
                        users << (r.userName == mallory.user ? s("mallory")
                                  : r.userName == oskar.user ? s("oskar")
                                                             : r.userName);
            got << parts.at(1) + QLatin1Char('/') + parts.at(2) + QLatin1Char('[') + users.join(QLatin1Char(',')) +
                       QLatin1Char(']');
        }
        QCOMPARE(got.join(QLatin1Char(' ')), reacted);
        // Nothing parked showed up as a message of its own.
        for (const QString &who : {user("mallory"), user("oskar")})
            for (const Message &m : victim.chat.getMessagesForConversation(_service->address(who)))
                QVERIFY2(!m.isReaction(), qPrintable(m.id()));
    }

    // Bursts of knocks from one peer: one notice and one ring per ten seconds; during a call a
    // knock is shown and never rings. Steps: "500" knocks sent at once, "+10" seconds pass on the
    // victim's clock, "call" a call is under way from then on.
    void knockBursts_data()
    {
        QTest::addColumn<QString>("steps");
        QTest::addColumn<int>("notices");
        QTest::addColumn<int>("rings");
        QTest::newRow("one burst") << s("500") << 1 << 1;
        QTest::newRow("three bursts, ten seconds apart") << s("300, +10, 300, +10, 300") << 3 << 3;
        QTest::newRow("three bursts within the span") << s("300, +4, 300, +4, 300") << 1 << 1;
        QTest::newRow("during a call") << s("call, 300") << 1 << 0;
    }
    void knockBursts()
    {
        QFETCH(QString, steps);
        QFETCH(int, notices);
        QFETCH(int, rings);
        ManualClock clock(Timestamp::fromMillis(1'765'000'000'000)); // outlives the victim
        Device victim(*_service, s("dev-victim"));
        victim.chat.setClock(clock);
        CountingSounds sounds;
        victim.chat.setCallSounds(&sounds);
        bool call = false;
        victim.chat.setCallToneGate([&](const std::string &type, const Json &) { return type != "knock" || !call; });
        QVERIFY(victim.signIn(*_service, user("opfer"), user("opfer") + s("-pw")));
        RawClient mallory;
        QVERIFY(mallory.signIn(*_service, user("mallory"), user("mallory") + s("-pw")));
        int knocksHeard = 0;
        QObject context;
        QObject::connect(&victim.bridge, &WebSocketBridgeService::messageStream, &context, [&](const Json &f) {
            if (f.is_object() && f.value("type", Json()) == "knock")
                ++knocksHeard;
        });

        int sent = 0;
        for (const QString &step : steps.split(s(", "))) {
            if (step == s("call")) {
                call = true;
            } else if (step.startsWith(QLatin1Char('+'))) {
                clock.advance(std::chrono::seconds(step.mid(1).toInt()));
            } else {
                for (int i = 0; i < step.toInt(); ++i)
                    mallory.send(s("knock"), {{s("to"), user("opfer")}});
                sent += step.toInt();
                QTRY_COMPARE_WITH_TIMEOUT(knocksHeard, sent, kWait);
            }
        }
        const QList<Message> shown = victim.chat.getMessagesForConversation(_service->address(user("mallory")));
        QCOMPARE(int(shown.size()), notices);
        for (const Message &m : shown)
            QCOMPARE(m.body(), user("mallory") + s(" hat angeklopft"));
        QCOMPARE(sounds.incoming, rings);
    }
};

KORVELIN_TEST(HostilePeerE2eTest)
#include "hostile_peer_e2e_test.moc"
