// Two chat engines, each with its own store and keys, through the real local service over TLS.

#include "chat_device.h"
#include "korvelin_test.h"
#include "test_await.h"

#include "double_ratchet/double_ratchet.h"
#include "model/jid.h"
#include "providers/chat/message_recall_service.h"
#include "providers/chat_provider.h"
#include "services/encryption_service_base.h"
#include "services/service_bindings.h"
#include "services/session_service.h"
#include "services/websocket_bridge_service.h"
#include "websocket_client.h"

#include <QDateTime>
#include <QJsonArray>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <qfloat16.h>

#include <future>
#include <memory>

using namespace korvelin;
using namespace std::chrono_literals;
using korvelin::testing::DevService;

namespace {

constexpr int kWait = 15000;

using Device = korvelin::testing::ChatDevice;

QList<QJsonObject> payloadsOf(DevService &service, const QString &type, const QString &user)
{
    QList<QJsonObject> out;
    for (const auto &f : service.framesOfType(type, user))
        out << f.json().value(QStringLiteral("payload")).toObject();
    return out;
}

// The tones the engine starts, counted.
class CountingCallSounds final : public ChatCallSounds {
public:
    void playIncoming() override { ++incoming; }
    void stopRinging() override { ++stops; }
    void playHangup() override { ++hangups; }
    int incoming = 0;
    int stops = 0;
    int hangups = 0;
};

// Holds a message store's worker until released (at the latest when it goes), so a test can put
// a frame between two store steps whatever the machine's speed.
class HeldWorker {
public:
    explicit HeldWorker(MessageStore &store)
        : _held(store.runOnWorker([gate = _gate.get_future().share()] { gate.wait(); }))
    {
    }
    ~HeldWorker()
    {
        release();
        test::await(std::move(_held));
    }
    HeldWorker(const HeldWorker &) = delete;
    HeldWorker &operator=(const HeldWorker &) = delete;
    void release()
    {
        if (!std::exchange(_released, true))
            _gate.set_value();
    }

private:
    std::promise<void> _gate;
    bool _released = false;
    QCoro::Task<void> _held;
};

QString passwordOf(const QString &user)
{
    return user + QStringLiteral("12345678");
}

std::optional<Message> messageWithId(const QList<Message> &list, const QString &id)
{
    for (const Message &m : list)
        if (m.id() == id)
            return m;
    return std::nullopt;
}

} // namespace

class ChatE2eTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        DevService::Options o;
        o.users = QStringList{
            QStringLiteral("anna:anna1234"), QStringLiteral("ben:ben1234"), QStringLiteral("carl:carl1234"),
            QStringLiteral("dora:dora1234"),
            // One pair per case below, so that no case sees another's kept messages.
            QStringLiteral("eva:eva12345"), QStringLiteral("finn:finn1234"), QStringLiteral("gina:gina1234"),
            QStringLiteral("hugo:hugo1234"), QStringLiteral("ida:ida12345"), QStringLiteral("jan:jan12345"),
            QStringLiteral("kai:kai12345"), QStringLiteral("lea:lea12345"), QStringLiteral("mia:mia12345"),
            QStringLiteral("nils:nils1234"), QStringLiteral("olaf:olaf1234"), QStringLiteral("paul:paul1234"),
            QStringLiteral("rita:rita1234"), QStringLiteral("sven:sven1234"), QStringLiteral("tina:tina1234"),
            QStringLiteral("uwe:uwe12345"), QStringLiteral("vera:vera1234"), QStringLiteral("walt:walt1234"),
            QStringLiteral("xaver:xaver123"), QStringLiteral("yara:yara1234"),
            QStringLiteral("zora:zora1234"), QStringLiteral("ulf:ulf12345"), QStringLiteral("otto:otto1234"),
            QStringLiteral("pia:pia12345"), QStringLiteral("quirin:quirin12"),
            QStringLiteral("rolf:rolf1234"), QStringLiteral("sara:sara1234"),
            QStringLiteral("theo:theo1234"), QStringLiteral("wim:wim12345"), QStringLiteral("ruth:ruth1234"),
            QStringLiteral("stan:stan1234")};
        // Writer, other account and receiver of each case of the account change during a send.
        for (const char *name : {"ada", "bert", "cleo", "dana", "emil", "fritz", "gert", "hans", "ines"})
            o.users << QString::fromLatin1(name) + QLatin1Char(':') + passwordOf(QString::fromLatin1(name));
        _service = std::make_unique<DevService>(o);
        QVERIFY2(_service->start(), qPrintable(_service->errorText()));
    }
    void cleanupTestCase() { _service.reset(); }
    void cleanup() { _service->clearFrames(); }

    void halloArrivesDecryptedStoredAndDelivered()
    {
        Device a(*_service, QStringLiteral("dev-a"));
        Device b(*_service, QStringLiteral("dev-b"));
        QVERIFY(a.signIn(*_service, QStringLiteral("anna"), QStringLiteral("anna1234")));
        QVERIFY(b.signIn(*_service, QStringLiteral("ben"), QStringLiteral("ben1234")));
        const QString annaJid = _service->address(QStringLiteral("anna"));
        const QString benJid = _service->address(QStringLiteral("ben"));

        QVERIFY(test::await(a.chat.sendMessage(QStringLiteral("ben"), QStringLiteral("hallo"))));
        const QList<Message> sent = a.chat.getMessagesForConversation(benJid);
        QCOMPARE(sent.size(), 1);
        const QString id = sent.at(0).id();
        QTRY_COMPARE_WITH_TIMEOUT(b.chat.getMessagesForConversation(annaJid).size(), 1, kWait);
        const Message got = b.chat.getMessagesForConversation(annaJid).at(0);
        QCOMPARE(got.body(), QStringLiteral("hallo"));
        QCOMPARE(got.id(), id);
        QCOMPARE(b.chat.getConversation(annaJid)->unreadCount(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(test::await(b.chat.messageStore().contains(annaJid, id)), kWait);
        QTRY_COMPARE_WITH_TIMEOUT(a.chat.getMessagesForConversation(benJid).at(0).status(), MessageStatus::delivered, kWait);
        // Acknowledged: nothing is left in the outbox.
        QTRY_VERIFY_WITH_TIMEOUT(test::await(a.chat.messageStore().getOutbox()).isEmpty(), kWait);
        // The service never saw the text.
        for (const auto &f : _service->frames())
            QVERIFY(!f.text.contains(QStringLiteral("hallo")));

        // A second text while B has the conversation open leaves the count at 0.
        b.chat.setCurrentChatJid(annaJid);
        QCOMPARE(b.chat.getConversation(annaJid)->unreadCount(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(int(payloadsOf(*_service, QStringLiteral("read_receipt"), QStringLiteral("ben")).size()), 1,
                                  kWait);
        QCOMPARE(payloadsOf(*_service, QStringLiteral("read_receipt"), QStringLiteral("ben")).at(0).value(QStringLiteral("to")).toString(),
                 annaJid);
        QVERIFY(test::await(a.chat.sendMessage(benJid, QStringLiteral("noch was"))));
        QTRY_COMPARE_WITH_TIMEOUT(b.chat.getMessagesForConversation(annaJid).size(), 2, kWait);
        QCOMPARE(b.chat.getConversation(annaJid)->unreadCount(), 0);
    }

    void offlineTextWaitsAndGoesOutOnceUnderItsId()
    {
        Device a(*_service, QStringLiteral("dev-a2"));
        Device b(*_service, QStringLiteral("dev-b2"));
        QVERIFY(b.signIn(*_service, QStringLiteral("ben"), QStringLiteral("ben1234")));
        const QString annaJid = _service->address(QStringLiteral("anna"));
        const QString benJid = _service->address(QStringLiteral("ben"));
        // Before the sign-in: the text is queued at once.
        a.chat.setCurrentUser(QStringLiteral("anna"));
        test::await(a.chat.switchAccount(QStringLiteral("anna")));
        QVERIFY(test::await(a.chat.sendMessage(benJid, QStringLiteral("später"))));
        const QList<OutboxEntry> queued = test::await(a.chat.messageStore().getOutbox());
        QCOMPARE(queued.size(), 1);
        const QString id = queued.at(0).clientId;

        QVERIFY(a.signIn(*_service, QStringLiteral("anna"), QStringLiteral("anna1234")));
        QTRY_COMPARE_WITH_TIMEOUT(b.chat.getMessagesForConversation(annaJid).size(), 1, kWait);
        QCOMPARE(b.chat.getMessagesForConversation(annaJid).at(0).id(), id);
        QCOMPARE(b.chat.getMessagesForConversation(annaJid).at(0).body(), QStringLiteral("später"));
        QTRY_VERIFY_WITH_TIMEOUT(test::await(a.chat.messageStore().getOutbox()).isEmpty(), kWait);

        // A later flush sends nothing again.
        test::await(a.chat.flushOutbox());
        QCOMPARE(int(payloadsOf(*_service, QStringLiteral("encrypted_message"), QStringLiteral("anna")).size()), 1);
        QCOMPARE(b.chat.getMessagesForConversation(annaJid).size(), 1);
    }

    // A text to a user the service has no keys of (none by that name) stays queued and visibly
    // unsent, and the screens hear of each such message once: not again at the next flush.
    void aTextToAnUnknownUserStaysUnsentAndIsToldOnce()
    {
        Device a(*_service, QStringLiteral("dev-wim"));
        QVERIFY(a.signIn(*_service, QStringLiteral("wim"), QStringLiteral("wim12345")));
        const QString nobody = _service->address(QStringLiteral("niemand"));
        QSignalSpy held(&a.chat, &ChatProvider::heldWithoutKeys);
        QVERIFY(test::await(a.chat.sendMessage(nobody, QStringLiteral("hallo?"))));
        QTRY_COMPARE_WITH_TIMEOUT(held.count(), 1, kWait);
        QCOMPARE(held.at(0).at(0).toString(), nobody);
        test::await(a.chat.flushOutbox());
        QCOMPARE(held.count(), 1);
        QVERIFY(test::await(a.chat.sendMessage(nobody, QStringLiteral("noch da?"))));
        QTRY_COMPARE_WITH_TIMEOUT(held.count(), 2, kWait);
        QCOMPARE(int(test::await(a.chat.messageStore().getOutbox()).size()), 2);
        for (const Message &m : a.chat.getMessagesForConversation(nobody))
            QCOMPARE(m.status(), MessageStatus::sending);
        QVERIFY(payloadsOf(*_service, QStringLiteral("encrypted_message"), QStringLiteral("wim")).isEmpty());
    }

    void connectionLostBeforeTheAckKeepsTheEntry()
    {
        Device a(*_service, QStringLiteral("dev-a3"));
        Device b(*_service, QStringLiteral("dev-b3"));
        QVERIFY(a.signIn(*_service, QStringLiteral("anna"), QStringLiteral("anna1234")));
        QVERIFY(b.signIn(*_service, QStringLiteral("ben"), QStringLiteral("ben1234")));
        const QString annaJid = _service->address(QStringLiteral("anna"));
        const QString benJid = _service->address(QStringLiteral("ben"));
        // A first message sets the session up.
        QVERIFY(test::await(a.chat.sendMessage(benJid, QStringLiteral("eins"))));
        QTRY_COMPARE_WITH_TIMEOUT(b.chat.getMessagesForConversation(annaJid).size(), 1, kWait);

        // The service stops answering: an entry that went out but got no acknowledgement stays.
        test::await(a.chat.messageStore().enqueueOutbox(QStringLiteral("x-1"), benJid, QStringLiteral("zwei"),
                                                        Timestamp::fromMillis(1)));
        QCOMPARE(_service->closeConnections(QStringLiteral("anna")), 1);
        QTRY_VERIFY_WITH_TIMEOUT(a.bridge.connectionState() == ConnectionState::authenticated, kWait);
        // The reconnection's flush sent it once; the acknowledgement took it out.
        QTRY_COMPARE_WITH_TIMEOUT(b.chat.getMessagesForConversation(annaJid).size(), 2, kWait);
        QTRY_VERIFY_WITH_TIMEOUT(test::await(a.chat.messageStore().getOutbox()).isEmpty(), kWait);
        QCOMPARE(b.chat.getMessagesForConversation(annaJid).at(1).body(), QStringLiteral("zwei"));
    }

    void anotherAccountOnTheSameEngineGetsNothingOfTheFirst()
    {
        Device e(*_service, QStringLiteral("dev-e"));
        const QString benJid = _service->address(QStringLiteral("ben"));
        QVERIFY(e.signIn(*_service, QStringLiteral("anna"), QStringLiteral("anna1234")));
        QTRY_VERIFY_WITH_TIMEOUT(!_service->framesOfType(QStringLiteral("messages_since"), QStringLiteral("anna")).isEmpty(), kWait);
        // A catch-up answer moves anna's mark.
        e.chat.handleIncomingMessage(Json{{"type", "messages_since"},
                                          {"payload",
                                           {{"messages", Json::array({Json{{"from", "dora"},
                                                                           {"body", "alt"},
                                                                           {"id", "d1"},
                                                                           {"timestamp", "2026-04-01T00:00:00.000Z"}}})}}}});
        QTRY_VERIFY_WITH_TIMEOUT(e.chat.lastSync(), kWait);
        e.signOut();
        // Queued for anna while signed out (anna's file is still selected).
        e.chat.setCurrentUser(QStringLiteral("anna"));
        QVERIFY(test::await(e.chat.sendMessage(benJid, QStringLiteral("nur für anna"))));
        e.chat.setCurrentUser(QString());
        e.chat.clearLocalState();
        _service->clearFrames();

        QVERIFY(e.signIn(*_service, QStringLiteral("carl"), QStringLiteral("carl1234")));
        QTRY_VERIFY_WITH_TIMEOUT(!_service->framesOfType(QStringLiteral("messages_since"), QStringLiteral("carl")).isEmpty(), kWait);
        const QJsonObject since = payloadsOf(*_service, QStringLiteral("messages_since"), QStringLiteral("carl")).at(0);
        QCOMPARE(since.value(QStringLiteral("since")).toString(), QStringLiteral("1970-01-01T00:00:00.000Z"));
        QVERIFY(test::await(e.chat.messageStore().getOutbox()).isEmpty());
        QVERIFY(e.chat.getMessagesForConversation(_service->address(QStringLiteral("dora"))).isEmpty());
        test::await(e.chat.flushOutbox());
        QVERIFY(_service->framesOfType(QStringLiteral("encrypted_message"), QStringLiteral("carl")).isEmpty());
        // The sign-in's reaction asked once for each of its frames.
        QCOMPARE(int(_service->framesOfType(QStringLiteral("conversation_reads"), QStringLiteral("carl")).size()), 1);
        QCOMPARE(int(_service->framesOfType(QStringLiteral("drafts"), QStringLiteral("carl")).size()), 1);
        const auto scope = payloadsOf(*_service, QStringLiteral("presence_scope"), QStringLiteral("carl"));
        QCOMPARE(int(scope.size()), 1);
        QVERIFY(!scope.at(0).contains(QStringLiteral("shared")));
    }

    // Between a new sign-in and the engine's switch to that account, neither periodic tick may
    // act: the previous account's queue would go out, or its catch-up be asked for, over the new
    // login.
    void periodicWorkWaitsForTheSignedInAccount()
    {
        Device e(*_service, QStringLiteral("dev-e5"));
        const QString uweJid = _service->address(QStringLiteral("uwe"));
        QVERIFY(e.signIn(*_service, QStringLiteral("tina"), QStringLiteral("tina1234")));
        e.signOut();
        // Queued for tina while signed out (tina's file is still selected).
        e.chat.setCurrentUser(QStringLiteral("tina"));
        QVERIFY(test::await(e.chat.sendMessage(uweJid, QStringLiteral("nur für tina"))));
        e.chat.setCurrentUser(QString());
        e.chat.clearLocalState();
        e.chat.setRefreshInterval(10ms);
        e.chat.setSyncInterval(10ms);
        _service->clearFrames();

        // uwe signs in; the root's steps (keys, user, store) have not run yet.
        QVERIFY(test::await(e.session.login(QStringLiteral("uwe"), QStringLiteral("uwe12345"))));
        QSignalSpy refreshTicks(e.chat.findChild<QTimer *>(QStringLiteral("ChatRefreshTimer")),
                                &QTimer::timeout);
        QSignalSpy syncTicks(e.chat.findChild<QTimer *>(QStringLiteral("ChatSyncTimer")), &QTimer::timeout);
        QTRY_VERIFY_WITH_TIMEOUT(refreshTicks.count() >= 2 && syncTicks.count() >= 2, kWait);
        // The engine's own slot ran before each spy saw the tick; the answer to this request comes
        // after anything those ticks sent.
        QVERIFY(e.bridge.client()->requestConversationReads());
        QTRY_VERIFY_WITH_TIMEOUT(
            !_service->framesOfType(QStringLiteral("conversation_reads"), QStringLiteral("uwe")).isEmpty(),
            kWait);
        for (const char *type : {"encrypted_message", "conversations", "messages_since", "keys_bundle"})
            QVERIFY2(_service->framesOfType(QString::fromLatin1(type), QStringLiteral("uwe")).isEmpty(),
                     type);
        QCOMPARE(test::await(e.chat.messageStore().getOutbox()).size(), 1);

        // Once switched to uwe, the ticks do their work for uwe.
        QVERIFY(e.signIn(*_service, QStringLiteral("uwe"), QStringLiteral("uwe12345")));
        QTRY_VERIFY_WITH_TIMEOUT(
            _service->framesOfType(QStringLiteral("conversations"), QStringLiteral("uwe")).size() >= 2,
            kWait);
        QVERIFY(test::await(e.chat.messageStore().getOutbox()).isEmpty());
        QVERIFY(_service->framesOfType(QStringLiteral("encrypted_message"), QStringLiteral("uwe")).isEmpty());
    }

    // An envelope already held is handled once; the same id from another peer is another
    // conversation's message and kept beside it; a frame without sender, envelope or id is
    // dropped before anything is decrypted, so it touches no session and no one-time key.
    void duplicatesAndIncompleteFramesOfLivePeers()
    {
        Device v(*_service, QStringLiteral("dev-v"));
        Device w(*_service, QStringLiteral("dev-w"));
        Device x(*_service, QStringLiteral("dev-x"));
        Device y(*_service, QStringLiteral("dev-y"));
        QVERIFY(v.signIn(*_service, QStringLiteral("vera"), QStringLiteral("vera1234")));
        QVERIFY(w.signIn(*_service, QStringLiteral("walt"), QStringLiteral("walt1234")));
        QVERIFY(x.signIn(*_service, QStringLiteral("xaver"), QStringLiteral("xaver123")));
        QVERIFY(y.signIn(*_service, QStringLiteral("yara"), QStringLiteral("yara1234")));
        const QString veraJid = _service->address(QStringLiteral("vera"));
        const QString waltJid = _service->address(QStringLiteral("walt"));
        const QString xaverJid = _service->address(QStringLiteral("xaver"));
        const QString yaraJid = _service->address(QStringLiteral("yara"));
        int framesSeen = 0;
        QObject context;
        QObject::connect(&v.bridge, &WebSocketBridgeService::messageStream, &context, [&] { ++framesSeen; });
        const auto envelopeFrom = [](Device &d, const QString &to, const QString &text) {
            const std::optional<QByteArray> envelope = test::await(d.chat.encryptForPeer(to, text));
            return envelope ? QString::fromLatin1(envelope->toBase64()) : QString();
        };
        const auto deliver = [&](const QJsonObject &payload) {
            const int before = framesSeen;
            if (_service->injectFrame(QStringLiteral("vera"),
                                      {{QStringLiteral("type"), QStringLiteral("encrypted_message")},
                                       {QStringLiteral("payload"), payload}}) != 1)
                return false;
            // The engine heard the frame before this counter did.
            return QTest::qWaitFor([&] { return framesSeen > before; }, kWait);
        };

        QVERIFY(test::await(w.chat.sendMessage(veraJid, QStringLiteral("erste"))));
        QTRY_COMPARE_WITH_TIMEOUT(v.chat.getMessagesForConversation(waltJid).size(), 1, kWait);
        const Message first = v.chat.getMessagesForConversation(waltJid).at(0);
        const DevService::Frame sent =
            _service->framesOfType(QStringLiteral("encrypted_message"), QStringLiteral("walt")).at(0);
        const QString envelope = sent.json()
                                     .value(QStringLiteral("payload"))
                                     .toObject()
                                     .value(QStringLiteral("message"))
                                     .toString();
        QCOMPARE(sent.json().value(QStringLiteral("id")).toString(), first.id());

        // The same frame once more: handled once, no undecryptable copy.
        QVERIFY(deliver({{QStringLiteral("from"), waltJid},
                         {QStringLiteral("message"), envelope},
                         {QStringLiteral("messageType"), QStringLiteral("normal")},
                         {QStringLiteral("id"), first.id()}}));
        QCOMPARE(v.chat.getMessagesForConversation(waltJid).size(), 1);

        // xaver's message under walt's id: kept in xaver's conversation, beside walt's.
        const QString xavers = envelopeFrom(x, veraJid, QStringLiteral("zweite"));
        QVERIFY(!xavers.isEmpty());
        QVERIFY(deliver({{QStringLiteral("from"), xaverJid},
                         {QStringLiteral("message"), xavers},
                         {QStringLiteral("id"), first.id()}}));
        QTRY_COMPARE_WITH_TIMEOUT(v.chat.getMessagesForConversation(xaverJid).size(), 1, kWait);
        QCOMPARE(v.chat.getMessagesForConversation(xaverJid).at(0).body(), QStringLiteral("zweite"));
        QCOMPARE(v.chat.getMessagesForConversation(waltJid).at(0).body(), QStringLiteral("erste"));
        QTRY_VERIFY_WITH_TIMEOUT(test::await(v.chat.messageStore().contains(xaverJid, first.id())), kWait);
        QVERIFY(test::await(v.chat.messageStore().contains(waltJid, first.id())));

        // yara's first envelope sets a session up and uses one of vera's one-time keys: not
        // while the frame lacks its sender, envelope or id.
        const QString yaras = envelopeFrom(y, veraJid, QStringLiteral("hallo"));
        QVERIFY(!yaras.isEmpty());
        const std::vector<std::uint32_t> keys = v.encryption.oneTimePreKeyIds();
        QVERIFY(deliver({{QStringLiteral("message"), yaras}, {QStringLiteral("id"), QStringLiteral("y1")}}));
        QVERIFY(deliver({{QStringLiteral("from"), yaraJid}, {QStringLiteral("id"), QStringLiteral("y1")}}));
        QVERIFY(deliver({{QStringLiteral("from"), yaraJid}, {QStringLiteral("message"), yaras}}));
        QVERIFY(deliver({{QStringLiteral("from"), QStringLiteral("  ")},
                         {QStringLiteral("message"), yaras},
                         {QStringLiteral("id"), QStringLiteral("y1")}}));
        QVERIFY(!v.encryption.hasSession(QStringLiteral("yara")));
        QVERIFY(v.encryption.oneTimePreKeyIds() == keys);
        QVERIFY(v.chat.getMessagesForConversation(yaraJid).isEmpty());
        // Whole, the same envelope decrypts: it was good all along.
        QVERIFY(deliver({{QStringLiteral("from"), yaraJid},
                         {QStringLiteral("message"), yaras},
                         {QStringLiteral("id"), QStringLiteral("y1")}}));
        QTRY_COMPARE_WITH_TIMEOUT(v.chat.getMessagesForConversation(yaraJid).size(), 1, kWait);
        QCOMPARE(v.chat.getMessagesForConversation(yaraJid).at(0).body(), QStringLiteral("hallo"));
        QVERIFY(v.encryption.hasSession(QStringLiteral("yara")));
        QCOMPARE(v.encryption.oneTimePreKeyIds().size(), keys.size() - 1);
    }

    // A peer's body that nests deeper than any body format (an image body of 7,000 arrays, some
    // 14 KB) is shown as its text; the receiver's copies of it never recurse that deep.
    void aDeeplyNestedBodyFromAPeerIsShownAsText()
    {
        Device a(*_service, QStringLiteral("dev-zora"));
        Device b(*_service, QStringLiteral("dev-ulf"));
        QVERIFY(a.signIn(*_service, QStringLiteral("zora"), QStringLiteral("zora1234")));
        QVERIFY(b.signIn(*_service, QStringLiteral("ulf"), QStringLiteral("ulf12345")));
        const QString zoraJid = _service->address(QStringLiteral("zora"));
        const QString ulfJid = _service->address(QStringLiteral("ulf"));
        const QString deep = QStringLiteral(R"({"fileUrl":"/uploads/a.png","type":"image","m":)") +
                             QString(7000, QLatin1Char('[')) + QString(7000, QLatin1Char(']')) +
                             QLatin1Char('}');
        QVERIFY(test::await(a.chat.sendMessage(ulfJid, deep)));
        QVERIFY(test::await(a.chat.sendMessage(ulfJid, QStringLiteral("danach"))));
        QTRY_COMPARE_WITH_TIMEOUT(b.chat.getMessagesForConversation(zoraJid).size(), 2, kWait);
        const Message shown = b.chat.getMessagesForConversation(zoraJid).at(0);
        QCOMPARE(shown.body(), deep);
        QCOMPARE(shown.type(), MessageType::text);
        QCOMPARE(b.chat.getMessagesForConversation(zoraJid).at(1).body(), QStringLiteral("danach"));
    }

    void catchUpCutOffBySignOutAddsNothingAfterwards()
    {
        Device e(*_service, QStringLiteral("dev-e2"));
        QVERIFY(e.signIn(*_service, QStringLiteral("dora"), QStringLiteral("dora1234")));
        const QString carlJid = _service->address(QStringLiteral("carl"));
        // The answer's run waits for the store, held back until the sign-out has come.
        HeldWorker held(e.chat.messageStore());
        e.chat.handleIncomingMessage(Json{{"type", "messages_since"},
                                          {"payload",
                                           {{"messages", Json::array({Json{{"from", "carl"},
                                                                           {"body", "spät"},
                                                                           {"id", "late-1"},
                                                                           {"timestamp", "2026-04-01T00:00:00.000Z"}}})}}}});
        e.chat.setCurrentUser(QString());
        e.chat.clearLocalState();
        held.release();
        // The store's worker runs in order: after these the run has had every answer it waited for.
        for (int i = 0; i < 4; ++i)
            (void)test::await(e.chat.messageStore().conversationJids());
        QVERIFY(e.chat.getMessagesForConversation(carlJid).isEmpty());
        QVERIFY(e.chat.conversations().isEmpty());
        QVERIFY(!test::await(e.chat.messageStore().contains(carlJid, QStringLiteral("late-1"))));
    }

    void readStateDuringACatchUpIsNotAddedTo()
    {
        // Not signed in: no answer of the service comes between the two frames below.
        Device e(*_service, QStringLiteral("dev-e3"));
        e.chat.setCurrentUser(QStringLiteral("dora"));
        test::await(e.chat.switchAccount(QStringLiteral("dora")));
        // Batches of two, so the merge waits for the store between them.
        e.chat.setCatchUpBatch(2);
        const QString carlJid = _service->address(QStringLiteral("carl"));
        // The store's worker is held, so the merge below waits at its first store step.
        HeldWorker held(e.chat.messageStore());
        Json entries = Json::array();
        for (int i = 1; i <= 5; ++i)
            entries.push_back(Json{{"from", "carl"},
                                   {"to", "dora"},
                                   {"body", "m" + std::to_string(i)},
                                   {"id", "c-" + std::to_string(i)},
                                   {"timestamp", "2026-04-01T00:00:0" + std::to_string(i) + ".000Z"}});
        e.chat.handleIncomingMessage(Json{{"type", "messages_since"}, {"payload", {{"messages", entries}}}});
        QVERIFY(e.chat.getMessagesForConversation(carlJid).isEmpty());
        // The read state the service answers after that catch-up already counts all five.
        e.chat.handleIncomingMessage(Json{{"type", "conversation_reads"}, {"payload", {{"unread", {{"carl", 5}}}}}});
        held.release();
        QTRY_COMPARE_WITH_TIMEOUT(e.chat.getMessagesForConversation(carlJid).size(), 5, kWait);
        QTRY_VERIFY_WITH_TIMEOUT(e.chat.lastSync(), kWait);
        QCOMPARE(e.chat.getConversation(carlJid)->unreadCount(), 5);
    }

    void knockAndTypingReachThePeer()
    {
        Device a(*_service, QStringLiteral("dev-a4"));
        QVERIFY(a.signIn(*_service, QStringLiteral("anna"), QStringLiteral("anna1234")));
        a.chat.klopfe(_service->address(QStringLiteral("ben")));
        a.chat.sendTypingIndicator(QStringLiteral("Ben"));
        QTRY_COMPARE_WITH_TIMEOUT(int(payloadsOf(*_service, QStringLiteral("knock"), QStringLiteral("anna")).size()), 1, kWait);
        QCOMPARE(payloadsOf(*_service, QStringLiteral("knock"), QStringLiteral("anna")).at(0).value(QStringLiteral("to")).toString(),
                 QStringLiteral("ben"));
        QTRY_COMPARE_WITH_TIMEOUT(int(payloadsOf(*_service, QStringLiteral("typing"), QStringLiteral("anna")).size()), 1, kWait);
        QCOMPARE(payloadsOf(*_service, QStringLiteral("typing"), QStringLiteral("anna")).at(0).value(QStringLiteral("to")).toString(),
                 _service->address(QStringLiteral("ben")));
        // With the typing indicator off nothing goes out.
        PreferencesModel off;
        off.typingIndicators = false;
        a.chat.setPreferenceSource([off] { return off; });
        a.chat.sendTypingIndicator(QStringLiteral("ben"));
        a.chat.klopfe(QStringLiteral("ben"));
        QTRY_COMPARE_WITH_TIMEOUT(int(payloadsOf(*_service, QStringLiteral("knock"), QStringLiteral("anna")).size()), 2, kWait);
        QCOMPARE(int(payloadsOf(*_service, QStringLiteral("typing"), QStringLiteral("anna")).size()), 1);
    }

    void offlinePeerCatchesUpOnceInOrder()
    {
        Device a(*_service, QStringLiteral("dev-eva"));
        Device b(*_service, QStringLiteral("dev-finn"));
        const QString evaJid = _service->address(QStringLiteral("eva"));
        const QString finnJid = _service->address(QStringLiteral("finn"));
        // B has keys at the service, then leaves.
        QVERIFY(b.signIn(*_service, QStringLiteral("finn"), QStringLiteral("finn1234")));
        b.signOut();
        QTRY_VERIFY_WITH_TIMEOUT(_service->sessions(QStringLiteral("finn")).isEmpty(), kWait);
        QVERIFY(a.signIn(*_service, QStringLiteral("eva"), QStringLiteral("eva12345")));
        const QStringList texts{QStringLiteral("eins"), QStringLiteral("zwei"), QStringLiteral("drei")};
        for (const QString &t : texts)
            QVERIFY(test::await(a.chat.sendMessage(finnJid, t)));
        // Kept only: acknowledged as sent, not delivered.
        QTRY_VERIFY_WITH_TIMEOUT(test::await(a.chat.messageStore().getOutbox()).isEmpty(), kWait);
        for (const Message &m : a.chat.getMessagesForConversation(finnJid))
            QCOMPARE(m.status(), MessageStatus::sent);
        QVERIFY(b.chat.getMessagesForConversation(evaJid).isEmpty());

        QVERIFY(b.signIn(*_service, QStringLiteral("finn"), QStringLiteral("finn1234")));
        QTRY_COMPARE_WITH_TIMEOUT(b.chat.getMessagesForConversation(evaJid).size(), 3, kWait);
        QStringList got;
        for (const Message &m : b.chat.getMessagesForConversation(evaJid))
            got << m.body();
        QCOMPARE(got, texts);
        QCOMPARE(b.chat.getConversation(evaJid)->unreadCount(), 3);

        // A second catch-up, from the very start, adds nothing.
        // The bridge hands each frame to the engine first, so the answer is merged once it is seen here.
        int answers = 0;
        QObject::connect(&b.bridge, &WebSocketBridgeService::messageStream, &b.chat, [&answers](const Json &f) {
            if (f.value("type", "") == "messages_since")
                ++answers;
        });
        b.chat.requestMessagesSince(std::nullopt);
        QTRY_COMPARE_WITH_TIMEOUT(answers, 1, kWait);
        QCOMPARE(b.chat.getMessagesForConversation(evaJid).size(), 3);
        QCOMPARE(b.chat.getConversation(evaJid)->unreadCount(), 3);
        QCOMPARE(test::await(b.chat.messageStore().getForConversation(evaJid)).size(), 3);
    }

    // A long catch-up comes in pages, several "messages_since" frames back to back. They are merged
    // in the order they came, one after the other: the second page's first message is more than a
    // ratchet step may skip ahead of the first page's first, so merged beside the first page it
    // could not be decrypted, nor the first page's rest after it.
    void aCatchUpInPagesReachesTheSessionInOrder()
    {
        Device a(*_service, QStringLiteral("dev-ruth"));
        Device b(*_service, QStringLiteral("dev-stan"));
        QVERIFY(a.signIn(*_service, QStringLiteral("ruth"), QStringLiteral("ruth1234")));
        QVERIFY(b.signIn(*_service, QStringLiteral("stan"), QStringLiteral("stan1234")));
        const QString ruthJid = _service->address(QStringLiteral("ruth"));
        const QString stanJid = _service->address(QStringLiteral("stan"));
        // Batches of 16, so the first page's merge waits for the store and the keys many times.
        b.chat.setCatchUpBatch(16);
        constexpr int firstPage = int(signal::DoubleRatchet::kMaxSkipPerStep) + 40;
        constexpr int total = firstPage + 20;
        Json pages[2] = {Json::array(), Json::array()};
        for (int i = 0; i < total; ++i) {
            const QString text = QStringLiteral("m%1").arg(i);
            const std::optional<QByteArray> envelope = test::await(a.chat.encryptForPeer(stanJid, text));
            QVERIFY(envelope);
            const QString body = QStringLiteral(R"({"message":"%1"})").arg(QString::fromLatin1(envelope->toBase64()));
            pages[i < firstPage ? 0 : 1].push_back(
                Json{{"from", "ruth"},
                     {"to", "stan"},
                     {"body", body.toStdString()},
                     {"id", "page-" + std::to_string(i)},
                     {"timestamp", QDateTime::fromMSecsSinceEpoch(1775000000000LL + 1000LL * i, Qt::UTC)
                                       .toString(Qt::ISODateWithMs)
                                       .toStdString()}});
        }
        for (const Json &page : pages)
            b.chat.handleIncomingMessage(Json{{"type", "messages_since"}, {"payload", {{"messages", page}}}});
        QTRY_COMPARE_WITH_TIMEOUT(b.chat.getMessagesForConversation(ruthJid).size(), total, 60000);
        const QList<Message> list = b.chat.getMessagesForConversation(ruthJid);
        for (int i = 0; i < total; ++i)
            QCOMPARE(list.at(i).body(), QStringLiteral("m%1").arg(i));
    }

    void statusGoesSendingDeliveredRead()
    {
        Device a(*_service, QStringLiteral("dev-gina"));
        Device b(*_service, QStringLiteral("dev-hugo"));
        QVERIFY(a.signIn(*_service, QStringLiteral("gina"), QStringLiteral("gina1234")));
        QVERIFY(b.signIn(*_service, QStringLiteral("hugo"), QStringLiteral("hugo1234")));
        const QString ginaJid = _service->address(QStringLiteral("gina"));
        const QString hugoJid = _service->address(QStringLiteral("hugo"));
        QList<MessageStatus> seen;
        QObject::connect(&a.chat, &ChatProvider::changed, &a.chat, [&] {
            const QList<Message> list = a.chat.getMessagesForConversation(hugoJid);
            if (!list.isEmpty() && (seen.isEmpty() || seen.last() != list.at(0).status()))
                seen << list.at(0).status();
        });
        QVERIFY(test::await(a.chat.sendMessage(hugoJid, QStringLiteral("hallo"))));
        QTRY_COMPARE_WITH_TIMEOUT(b.chat.getMessagesForConversation(ginaJid).size(), 1, kWait);
        QTRY_COMPARE_WITH_TIMEOUT(seen.size(), 2, kWait);
        QCOMPARE(seen, (QList<MessageStatus>{MessageStatus::sending, MessageStatus::delivered}));
        QCOMPARE(b.chat.getConversation(ginaJid)->unreadCount(), 1);

        b.chat.setCurrentChatJid(ginaJid);
        QCOMPARE(b.chat.getConversation(ginaJid)->unreadCount(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(a.chat.getMessagesForConversation(hugoJid).at(0).status(), MessageStatus::read, kWait);
        QCOMPARE(seen, (QList<MessageStatus>{MessageStatus::sending, MessageStatus::delivered, MessageStatus::read}));
    }

    void replyVaporAndReactionReachThePeer()
    {
        Device a(*_service, QStringLiteral("dev-kai"));
        Device b(*_service, QStringLiteral("dev-lea"));
        QVERIFY(a.signIn(*_service, QStringLiteral("kai"), QStringLiteral("kai12345")));
        QVERIFY(b.signIn(*_service, QStringLiteral("lea"), QStringLiteral("lea12345")));
        const QString kaiJid = _service->address(QStringLiteral("kai"));
        const QString leaJid = _service->address(QStringLiteral("lea"));
        QVERIFY(test::await(a.chat.sendMessage(leaJid, QStringLiteral("Frage?"))));
        QTRY_COMPARE_WITH_TIMEOUT(b.chat.getMessagesForConversation(kaiJid).size(), 1, kWait);
        const Message question = b.chat.getMessagesForConversation(kaiJid).at(0);

        // B's reply carries the reference to A's message.
        QVERIFY(test::await(b.chat.sendReply(kaiJid, QStringLiteral("Antwort"), question)));
        QTRY_COMPARE_WITH_TIMEOUT(a.chat.getMessagesForConversation(leaJid).size(), 2, kWait);
        const Message reply = a.chat.getMessagesForConversation(leaJid).at(1);
        QCOMPARE(reply.body(), QStringLiteral("Antwort"));
        QCOMPARE(reply.replyToId(), std::optional<QString>(question.id()));
        QCOMPARE(reply.metadataText("replyFallbackSender"), std::optional<QString>(QStringLiteral("kai")));

        // B's reaction lands on A's message, not as a message of its own.
        QVERIFY(test::await(b.chat.sendReaction(kaiJid, question.id(), SignalReaction::zap)));
        QTRY_COMPARE_WITH_TIMEOUT(a.chat.getMessagesForConversation(leaJid).at(0).reactions().emojiOf(QStringLiteral("lea")),
                                  std::optional<QString>(SignalReaction(SignalReaction::zap).emoji()), kWait);
        QCOMPARE(a.chat.getMessagesForConversation(leaJid).size(), 2);

        // A vapor message read on B dissolves there after the read delay.
        b.chat.setVaporReadDelay(20ms);
        QVERIFY(test::await(a.chat.sendVaporMessage(leaJid, QStringLiteral("geheim"), -1)));
        QTRY_COMPARE_WITH_TIMEOUT(b.chat.getMessagesForConversation(kaiJid).size(), 3, kWait);
        const Message vapor = b.chat.getMessagesForConversation(kaiJid).at(2);
        QVERIFY(vapor.isVapor());
        QCOMPARE(vapor.vaporDisplayText(), QStringLiteral("geheim"));
        b.chat.markVaporRead(vapor.id());
        QTRY_COMPARE_WITH_TIMEOUT(messageWithId(b.chat.getMessagesForConversation(kaiJid), vapor.id())->body(),
                                  QStringLiteral("💤 Nachricht aufgelöst"), kWait);
        // A timed one dissolves on the sender's side by its own lifetime.
        a.chat.setVaporSecond(10ms);
        QVERIFY(test::await(a.chat.sendVaporMessage(leaJid, QStringLiteral("kurz"), 2)));
        const QString timedId = a.chat.getMessagesForConversation(leaJid).last().id();
        QTRY_COMPARE_WITH_TIMEOUT(messageWithId(a.chat.getMessagesForConversation(leaJid), timedId)->body(),
                                  QStringLiteral("💤 Nachricht aufgelöst"), kWait);
        // The service never saw a plaintext.
        for (const auto &f : _service->frames())
            QVERIFY(!f.text.contains(QStringLiteral("geheim")) && !f.text.contains(QStringLiteral("Antwort")));
    }

    void recallWithinTheWindowOnlyRemovesOnBothSides()
    {
        Device a(*_service, QStringLiteral("dev-mia"));
        Device b(*_service, QStringLiteral("dev-nils"));
        QVERIFY(a.signIn(*_service, QStringLiteral("mia"), QStringLiteral("mia12345")));
        QVERIFY(b.signIn(*_service, QStringLiteral("nils"), QStringLiteral("nils1234")));
        const QString miaJid = _service->address(QStringLiteral("mia"));
        const QString nilsJid = _service->address(QStringLiteral("nils"));
        QVERIFY(test::await(a.chat.sendMessage(nilsJid, QStringLiteral("ups"))));
        QVERIFY(test::await(a.chat.sendMessage(nilsJid, QStringLiteral("bleibt"))));
        QTRY_COMPARE_WITH_TIMEOUT(b.chat.getMessagesForConversation(miaJid).size(), 2, kWait);
        const QString oops = a.chat.getMessagesForConversation(nilsJid).at(0).id();
        const QString stays = a.chat.getMessagesForConversation(nilsJid).at(1).id();
        QTRY_VERIFY_WITH_TIMEOUT(test::await(b.chat.messageStore().contains(miaJid, oops)), kWait);

        a.recallClock.advance(29s);
        QVERIFY(test::await(a.chat.recallMessage(nilsJid, oops)));
        QVERIFY(!messageWithId(a.chat.getMessagesForConversation(nilsJid), oops));
        QTRY_VERIFY_WITH_TIMEOUT(!messageWithId(b.chat.getMessagesForConversation(miaJid), oops), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(!test::await(b.chat.messageStore().contains(miaJid, oops)), kWait);
        QCOMPARE(b.chat.getMessagesForConversation(miaJid).size(), 1);
        // Gone from the service's log as well: a later catch-up cannot bring it back.
        const QJsonArray log = _service->controlGet(QStringLiteral("/_control/messages")).value(QStringLiteral("messages")).toArray();
        for (const QJsonValue &entry : log)
            QVERIFY(entry.toObject().value(QStringLiteral("id")).toString() != oops);

        // Past the window: refused before anything goes out.
        a.recallClock.advance(2s);
        QVERIFY(!test::await(a.chat.recallMessage(nilsJid, stays)));
        a.chat.klopfe(nilsJid); // a later frame: once it is seen, an earlier one would be too
        QTRY_COMPARE_WITH_TIMEOUT(int(payloadsOf(*_service, QStringLiteral("knock"), QStringLiteral("mia")).size()), 1, kWait);
        QCOMPARE(int(payloadsOf(*_service, QStringLiteral("recall_message"), QStringLiteral("mia")).size()), 1);
        QVERIFY(messageWithId(a.chat.getMessagesForConversation(nilsJid), stays));
        QVERIFY(messageWithId(b.chat.getMessagesForConversation(miaJid), stays));
    }

    void knockRingsAndTypingMarkClears()
    {
        Device a(*_service, QStringLiteral("dev-olaf"));
        Device b(*_service, QStringLiteral("dev-paul"));
        CountingCallSounds sounds;
        b.chat.setCallSounds(&sounds);
        b.chat.setTypingClearDelay(50ms);
        QVERIFY(a.signIn(*_service, QStringLiteral("olaf"), QStringLiteral("olaf1234")));
        QVERIFY(b.signIn(*_service, QStringLiteral("paul"), QStringLiteral("paul1234")));
        const QString olafJid = _service->address(QStringLiteral("olaf"));
        const QString paulJid = _service->address(QStringLiteral("paul"));
        QVERIFY(test::await(a.chat.sendMessage(paulJid, QStringLiteral("hi"))));
        QTRY_COMPARE_WITH_TIMEOUT(b.chat.getMessagesForConversation(olafJid).size(), 1, kWait);

        a.chat.klopfe(paulJid);
        QTRY_COMPARE_WITH_TIMEOUT(sounds.incoming, 1, kWait);
        const Message notice = b.chat.getMessagesForConversation(olafJid).last();
        QCOMPARE(notice.body(), QStringLiteral("olaf hat angeklopft"));
        QCOMPARE(notice.metadataText("system"), std::optional<QString>(QStringLiteral("knock")));

        QList<bool> typing;
        QObject::connect(&b.chat, &ChatProvider::changed, &b.chat, [&] {
            const bool now = b.chat.getConversation(olafJid)->isTyping();
            if (typing.isEmpty() || typing.last() != now)
                typing << now;
        });
        a.chat.sendTypingIndicator(paulJid);
        QTRY_COMPARE_WITH_TIMEOUT(typing, (QList<bool>{true, false}), kWait);
        QVERIFY(!b.chat.getConversation(olafJid)->isTyping());
    }

    void draftsFollowTheAccountToItsOtherDevice()
    {
        Device one(*_service, QStringLiteral("dev-ida-1"));
        Device two(*_service, QStringLiteral("dev-ida-2"));
        QVERIFY(one.signIn(*_service, QStringLiteral("ida"), QStringLiteral("ida12345")));
        QVERIFY(two.signIn(*_service, QStringLiteral("ida"), QStringLiteral("ida12345")));
        test::await(one.chat.startHistory(QStringLiteral("ida"), QStringLiteral("ida12345")));
        test::await(two.chat.startHistory(QStringLiteral("ida"), QStringLiteral("ida12345")));
        const QString janJid = _service->address(QStringLiteral("jan"));

        test::await(one.chat.merkeEntwurf(janJid, QStringLiteral("Bis morgen ")));
        QTRY_VERIFY_WITH_TIMEOUT(two.chat.entwurfFuer(janJid).has_value(), kWait);
        QCOMPARE(two.chat.entwurfFuer(janJid)->text, QStringLiteral("Bis morgen "));
        // The service holds it encrypted only.
        const QJsonArray held = _service->controlGet(QStringLiteral("/_control/drafts?user=ida")).value(QStringLiteral("drafts")).toArray();
        QCOMPARE(held.size(), 1);
        QVERIFY(!held.at(0).toObject().value(QStringLiteral("blob")).toString().contains(QStringLiteral("morgen")));

        // A device that signs in later asks for the list and gets it.
        Device three(*_service, QStringLiteral("dev-ida-3"));
        QVERIFY(three.signIn(*_service, QStringLiteral("ida"), QStringLiteral("ida12345")));
        test::await(three.chat.startHistory(QStringLiteral("ida"), QStringLiteral("ida12345")));
        QTRY_VERIFY_WITH_TIMEOUT(three.chat.entwurfFuer(janJid).has_value(), kWait);
        QCOMPARE(three.chat.entwurfFuer(janJid)->text, QStringLiteral("Bis morgen "));

        // Clearing it on the second device clears it on the others.
        test::await(two.chat.merkeEntwurf(janJid, QString()));
        QTRY_VERIFY_WITH_TIMEOUT(!one.chat.entwurfFuer(janJid).has_value(), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(!three.chat.entwurfFuer(janJid).has_value(), kWait);
    }

    void connectionDroppedDuringTheFlushLosesAndRepeatsNothing()
    {
        Device a(*_service, QStringLiteral("dev-rita"));
        Device b(*_service, QStringLiteral("dev-sven"));
        QVERIFY(b.signIn(*_service, QStringLiteral("sven"), QStringLiteral("sven1234")));
        const QString ritaJid = _service->address(QStringLiteral("rita"));
        const QString svenJid = _service->address(QStringLiteral("sven"));
        // Queued before the sign-in, so the sign-in's flush sends them all in one run.
        a.chat.setCurrentUser(QStringLiteral("rita"));
        test::await(a.chat.switchAccount(QStringLiteral("rita")));
        QStringList texts;
        for (int i = 1; i <= 6; ++i) {
            texts << QStringLiteral("Nachricht %1").arg(i);
            QVERIFY(test::await(a.chat.sendMessage(svenJid, texts.last())));
        }
        QStringList ids;
        for (const OutboxEntry &e : test::await(a.chat.messageStore().getOutbox()))
            ids << e.clientId;
        QCOMPARE(ids.size(), 6);

        // The first acknowledgement cuts the connection while the rest of the flush is under way.
        bool cut = false;
        QObject::connect(&a.bridge, &WebSocketBridgeService::messageStream, &a.chat, [&](const Json &f) {
            if (!cut && f.value("type", "") == "message_ack") {
                cut = true;
                _service->closeConnections(QStringLiteral("rita"));
            }
        });
        QVERIFY(a.signIn(*_service, QStringLiteral("rita"), QStringLiteral("rita1234")));
        QTRY_VERIFY_WITH_TIMEOUT(cut, kWait);
        QTRY_COMPARE_WITH_TIMEOUT(b.chat.getMessagesForConversation(ritaJid).size(), 6, kWait);
        QTRY_VERIFY_WITH_TIMEOUT(test::await(a.chat.messageStore().getOutbox()).isEmpty(), kWait);
        QStringList got, gotIds;
        for (const Message &m : b.chat.getMessagesForConversation(ritaJid)) {
            got << m.body();
            gotIds << m.id();
        }
        QCOMPARE(got, texts);
        QCOMPARE(gotIds, ids);
        // The service kept each once, under its first id.
        QStringList logged;
        const QJsonArray log = _service->controlGet(QStringLiteral("/_control/messages")).value(QStringLiteral("messages")).toArray();
        for (const QJsonValue &entry : log)
            if (entry.toObject().value(QStringLiteral("from")).toString() == ritaJid)
                logged << entry.toObject().value(QStringLiteral("id")).toString();
        QCOMPARE(logged, ids);
        QCOMPARE(test::await(b.chat.messageStore().getForConversation(ritaJid)).size(), 6);
    }

    // A peer's presence shows when the service tells it, also when the peer was online before this
    // device signed in and says nothing more; a lost connection takes the online marks with it,
    // and saying "online" on the new connection (as the root does) brings them back.
    void presenceShowsWhenToldAndGoesWithTheConnection()
    {
        Device a(*_service, QStringLiteral("dev-sara"));
        Device b(*_service, QStringLiteral("dev-theo"));
        QVERIFY(a.signIn(*_service, QStringLiteral("sara"), QStringLiteral("sara1234")));
        QVERIFY(b.signIn(*_service, QStringLiteral("theo"), QStringLiteral("theo1234")));
        const QString saraJid = _service->address(QStringLiteral("sara"));
        const QString theoJid = _service->address(QStringLiteral("theo"));
        // A first message makes them peers at the service.
        QVERIFY(test::await(a.chat.sendMessage(theoJid, QStringLiteral("hallo"))));
        QTRY_COMPARE_WITH_TIMEOUT(b.chat.getMessagesForConversation(saraJid).size(), 1, kWait);
        QSignalSpy changes(&a.chat, &ChatProvider::changedIn);
        auto toldOfTheo = [&] {
            for (const QList<QVariant> &c : std::as_const(changes))
                if (c.at(0).value<ChatChange>().presence.contains(theoJid))
                    return true;
            return false;
        };
        // Both say "online" as the root does after the sign-in.
        QVERIFY(b.bridge.sendPresence(QStringLiteral("online")));
        QVERIFY(a.bridge.sendPresence(QStringLiteral("online")));
        QTRY_VERIFY_WITH_TIMEOUT(a.chat.isUserOnline(theoJid), kWait);
        QVERIFY(toldOfTheo());

        // The connection is lost: theo is no longer shown online, and the screens are told.
        QSignalSpy states(&a.bridge, &WebSocketBridgeService::connectionStateStream);
        changes.clear();
        QCOMPARE(_service->closeConnections(QStringLiteral("sara")), 1);
        QTRY_VERIFY_WITH_TIMEOUT(!a.chat.isUserOnline(theoJid), kWait);
        QVERIFY(toldOfTheo());
        QTRY_VERIFY_WITH_TIMEOUT(!states.isEmpty() && states.last().at(0).value<ConnectionState>() ==
                                                          ConnectionState::authenticated,
                                 kWait);
        QVERIFY(!a.chat.isUserOnline(theoJid));
        // On the new connection "online" again: theo, who sent nothing since, is shown online.
        changes.clear();
        QVERIFY(a.bridge.sendPresence(QStringLiteral("online")));
        QTRY_VERIFY_WITH_TIMEOUT(a.chat.isUserOnline(theoJid), kWait);
        QVERIFY(toldOfTheo());
    }

    // The connection dies and comes back while a flush waits for the key store: the flush that
    // the reconnection asks for must not be lost to the one still running, or a message that went
    // out on the dead line waits for the periodic refresh; and what the peer receives is in the
    // order it was written: the message lost on the dead line is not overtaken by a newer one that
    // was on its way while the line changed, whether that one was queued before the flush or
    // written while the line was dead.
    void reconnectionDuringAFlushFlushesAgainInTheOrderWritten_data()
    {
        QTest::addColumn<QStringList>("users"); // sender, its password, receiver, its password
        QTest::addColumn<bool>("queuedBefore");
        QTest::newRow("queued before the flush")
            << QStringList{QStringLiteral("otto"), QStringLiteral("otto1234"), QStringLiteral("pia"),
                           QStringLiteral("pia12345")}
            << true;
        QTest::newRow("written while the line is dead")
            << QStringList{QStringLiteral("quirin"), QStringLiteral("quirin12"), QStringLiteral("rolf"),
                           QStringLiteral("rolf1234")}
            << false;
    }
    void reconnectionDuringAFlushFlushesAgainInTheOrderWritten()
    {
        QFETCH(QStringList, users);
        QFETCH(bool, queuedBefore);
        const QString &sender = users.at(0);
        const QString &receiver = users.at(2);
        Device a(*_service, QStringLiteral("dev-") + sender);
        Device b(*_service, QStringLiteral("dev-") + receiver);
        QSignalSpy states(&a.bridge, &WebSocketBridgeService::connectionStateStream);
        QVERIFY(a.signIn(*_service, sender, users.at(1)));
        QVERIFY(b.signIn(*_service, receiver, users.at(3)));
        const QString senderJid = _service->address(sender);
        const QString receiverJid = _service->address(receiver);
        QVERIFY(test::await(a.chat.sendMessage(receiverJid, QStringLiteral("eins"))));
        const QString firstId = a.chat.getMessagesForConversation(receiverJid).last().id();
        QTRY_COMPARE_WITH_TIMEOUT(b.chat.getMessagesForConversation(senderJid).size(), 1, kWait);
        QTRY_VERIFY_WITH_TIMEOUT(test::await(a.chat.messageStore().getOutbox()).isEmpty(), kWait);

        // The line goes dead unnoticed: "zwei" goes out on it and is never acknowledged.
        QCOMPARE(_service->deafenConnections(sender), 1);
        QVERIFY(test::await(a.chat.sendMessage(receiverJid, QStringLiteral("zwei"))));
        const QString lostId = a.chat.getMessagesForConversation(receiverJid).last().id();
        QTRY_VERIFY_WITH_TIMEOUT(!a.chat.flushing(), kWait);
        // "drei" is being encrypted, its session save held back, when the line changes.
        a.storage.hold();
        QString thirdId;
        std::optional<QCoro::Task<void>> flush;
        std::optional<QCoro::Task<bool>> sending;
        if (queuedBefore) {
            // Another entry waits behind the lost one; a flush starts and stops at that entry's
            // session save, after skipping the lost one, whose acknowledgement was still awaited.
            thirdId = QStringLiteral("x-drei");
            test::await(a.chat.messageStore().enqueueOutbox(thirdId, receiverJid, QStringLiteral("drei"),
                                                            Timestamp::fromMillis(4'000'000'000'000)));
            flush.emplace(a.chat.flushOutbox());
            QVERIFY(a.chat.flushing());
        } else {
            sending.emplace(a.chat.sendMessage(receiverJid, QStringLiteral("drei")));
        }
        QTRY_COMPARE_WITH_TIMEOUT(a.storage.waitingSaves(), std::size_t(1), kWait);

        // The connection is lost and comes back: for the queued one while its encryption is held;
        // for the one being written once its encryption has ended, while what its sending asks of
        // the message store next is held back.
        std::optional<HeldWorker> worker;
        if (!queuedBefore) {
            worker.emplace(a.chat.messageStore());
            a.storage.release();
        }
        states.clear();
        QCOMPARE(_service->closeConnections(sender), 1);
        QTRY_VERIFY_WITH_TIMEOUT(!states.isEmpty() && states.last().at(0).value<ConnectionState>() ==
                                                          ConnectionState::authenticated,
                                 kWait);
        if (queuedBefore) {
            QVERIFY(a.chat.flushing());
            a.storage.release();
        }
        if (worker)
            worker->release();
        if (flush)
            test::await(std::move(*flush));
        if (sending) {
            QVERIFY(test::await(std::move(*sending)));
            thirdId = a.chat.getMessagesForConversation(receiverJid).last().id();
        }

        // All arrive, each once and in the order written; the outbox empties.
        QTRY_COMPARE_WITH_TIMEOUT(b.chat.getMessagesForConversation(senderJid).size(), 3, kWait);
        QTRY_VERIFY_WITH_TIMEOUT(test::await(a.chat.messageStore().getOutbox()).isEmpty(), kWait);
        QStringList bodies;
        for (const Message &m : b.chat.getMessagesForConversation(senderJid))
            bodies << m.body();
        QCOMPARE(bodies,
                 (QStringList{QStringLiteral("eins"), QStringLiteral("zwei"), QStringLiteral("drei")}));
        QTRY_COMPARE_WITH_TIMEOUT(a.chat.getMessagesForConversation(receiverJid).last().status(),
                                  MessageStatus::delivered, kWait);
        QStringList logged;
        const QJsonArray log = _service->controlGet(QStringLiteral("/_control/messages"))
                                   .value(QStringLiteral("messages"))
                                   .toArray();
        for (const QJsonValue &entry : log)
            if (entry.toObject().value(QStringLiteral("from")).toString() == senderJid)
                logged << entry.toObject().value(QStringLiteral("id")).toString();
        const QStringList once{firstId, lostId, thirdId};
        QCOMPARE(logged, once);
        // What reached the service at all: each message once, none twice.
        QStringList arrived;
        for (const auto &f : _service->framesOfType(QStringLiteral("encrypted_message"), sender))
            arrived << f.json().value(QStringLiteral("id")).toString();
        QCOMPARE(arrived, once);
    }

    // A send that waits for a key bundle while its account signs out and another signs in on
    // the same installation sends nothing under the other account and leaves nothing in its
    // state or store; what was queued goes out once at the writer's next sign-in, and its copy
    // is in the writer's store. A vapor message, never queued, is not sent at all.
    void aSendWaitingAcrossAnAccountChangeStaysWithItsAccount_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QStringList>("users"); // writer, other account, receiver
        QTest::newRow("a text sent while signed in") << QStringLiteral("text")
                                                     << QStringList{QStringLiteral("ada"), QStringLiteral("bert"),
                                                                    QStringLiteral("cleo")};
        QTest::newRow("the outbox flush of the sign-in") << QStringLiteral("flush")
                                                         << QStringList{QStringLiteral("dana"), QStringLiteral("emil"),
                                                                        QStringLiteral("fritz")};
        QTest::newRow("a vapor message") << QStringLiteral("vapor")
                                         << QStringList{QStringLiteral("gert"), QStringLiteral("hans"),
                                                        QStringLiteral("ines")};
    }
    void aSendWaitingAcrossAnAccountChangeStaysWithItsAccount()
    {
        QFETCH(QString, kind);
        QFETCH(QStringList, users);
        const QString writer = users.at(0);
        const QString other = users.at(1);
        const QString receiver = users.at(2);
        Device e(*_service, QStringLiteral("dev-") + writer);
        Device r(*_service, QStringLiteral("dev-") + receiver);
        QVERIFY(r.signIn(*_service, receiver, passwordOf(receiver)));
        const QString writerJid = _service->address(writer);
        const QString receiverJid = _service->address(receiver);
        const QString text = QStringLiteral("nur von ") + writer;
        // Everything the installation sent so far has reached the service once this has.
        auto roundTrip = [&](const QString &user) {
            const qsizetype before = _service->framesOfType(QStringLiteral("conversation_reads"), user).size();
            return e.bridge.client()->requestConversationReads() &&
                   QTest::qWaitFor(
                       [&] {
                           return _service->framesOfType(QStringLiteral("conversation_reads"), user).size() > before;
                       },
                       kWait);
        };

        e.keyFetches.hold();
        std::optional<QCoro::Task<bool>> sending;
        if (kind == QLatin1String("flush")) {
            // Queued before the sign-in, whose flush then waits for the receiver's keys.
            e.chat.setCurrentUser(writer);
            test::await(e.chat.switchAccount(writer));
            QVERIFY(test::await(e.chat.sendMessage(receiverJid, text)));
            QVERIFY(e.signIn(*_service, writer, passwordOf(writer)));
        } else {
            QVERIFY(e.signIn(*_service, writer, passwordOf(writer)));
            if (kind == QLatin1String("text"))
                sending = e.chat.sendMessage(receiverJid, text);
            else
                sending = e.chat.sendVaporMessage(receiverJid, text, 30);
        }
        QTRY_COMPARE_WITH_TIMEOUT(e.keyFetches.held(), 1, kWait);

        e.signOut();
        QVERIFY(e.signIn(*_service, other, passwordOf(other)));
        e.keyFetches.release();
        if (sending)
            QCOMPARE(test::await(std::move(*sending)), kind == QLatin1String("text"));
        QTRY_VERIFY_WITH_TIMEOUT(!e.chat.flushing(), kWait);
        QVERIFY(roundTrip(other));
        QVERIFY(_service->framesOfType(QStringLiteral("encrypted_message"), other).isEmpty());
        QVERIFY(e.chat.getMessagesForConversation(receiverJid).isEmpty());
        QVERIFY(!e.chat.getConversation(receiverJid));
        QVERIFY(test::await(e.chat.messageStore().getOutbox()).isEmpty());
        QVERIFY(test::await(e.chat.messageStore().getForConversation(receiverJid)).isEmpty());
        // The bundle fetched for the writer set up nothing with the other account's keys.
        QVERIFY(!e.encryption.hasSession(receiver));
        QVERIFY(_service->framesOfType(QStringLiteral("encrypted_message"), writer).isEmpty());

        e.signOut();
        QVERIFY(e.signIn(*_service, writer, passwordOf(writer)));
        if (kind == QLatin1String("vapor")) {
            QTRY_VERIFY_WITH_TIMEOUT(!e.chat.flushing(), kWait);
            QVERIFY(roundTrip(writer));
            QVERIFY(_service->framesOfType(QStringLiteral("encrypted_message"), writer).isEmpty());
            QVERIFY(test::await(e.chat.messageStore().getForConversation(receiverJid)).isEmpty());
            QVERIFY(r.chat.getMessagesForConversation(writerJid).isEmpty());
            return;
        }
        QTRY_COMPARE_WITH_TIMEOUT(r.chat.getMessagesForConversation(writerJid).size(), 1, kWait);
        const Message got = r.chat.getMessagesForConversation(writerJid).at(0);
        QCOMPARE(got.body(), text);
        QTRY_VERIFY_WITH_TIMEOUT(test::await(e.chat.messageStore().getOutbox()).isEmpty(), kWait);
        const QList<Message> own = test::await(e.chat.messageStore().getForConversation(receiverJid));
        QCOMPARE(own.size(), 1);
        QCOMPARE(own.at(0).id(), got.id());
        QCOMPARE(own.at(0).body(), text);
        QCOMPARE(_service->framesOfType(QStringLiteral("encrypted_message"), writer).size(), qsizetype(1));
    }

private:
    std::unique_ptr<DevService> _service;
};

KORVELIN_TEST(ChatE2eTest)
#include "chat_e2e_test.moc"
