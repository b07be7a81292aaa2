// Two chat engines, each with its own store and keys, through the real local service over TLS.

#include "dev_service_fixture.h"
#include "in_memory_storage_backend.h"
#include "korvelin_test.h"
#include "test_await.h"

#include "model/jid.h"
#include "providers/chat_provider.h"
#include "services/encryption_service_base.h"
#include "services/message_recall_service.h"
#include "services/service_bindings.h"
#include "services/session_service.h"
#include "services/websocket_bridge_service.h"
#include "websocket_client.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <qfloat16.h>

#include <memory>

using namespace korvelin;
using namespace std::chrono_literals;
using korvelin::testing::DevService;

namespace {

// Runs complete chat engines against one local service that is started once for the class. Each
// Device is an installation of its own with a separate folder, key store and connection; a text
// goes from one engine through encryption and bridge to the service and up into the other engine,
// where the test reads it back. What crossed the wire is checked through the frames the service
// recorded. Effects that arrive over the connection are polled for, with kWait (milliseconds) as
// the upper bound, so a passing test goes on as soon as the condition holds.
constexpr int kWait = 15000;

// One installation as the application root wires it.
struct Device {
    // Declared first so that it is destroyed last: the folder has to outlive chat, whose store
    // writes into it.
    QTemporaryDir dir;
    FixedDeviceIdentity identity;
    // Built with a pointer to identity, so identity must stay declared above it.
    WebSocketBridgeService bridge;
    SessionService session;
    test::InMemoryStorageBackend storage;
    EncryptionServiceBase encryption{storage};
    FileUploadService upload;
    MessageRecallService recall;
    PreKeyService preKeys{bridge};
    // Built from the services above, so it stays the last member: constructed after them and
    // destroyed before them.
    ChatProvider chat{encryption, upload, recall, preKeys, session, bridge};

    // The store's worker runs in order: one more read lets the started writes end before the
    // folder goes.
    ~Device() { (void)test::await(chat.messageStore().conversationJids()); }

    Device(const DevService &service, const QString &deviceId)
        : identity(deviceId, QStringLiteral("Testrechner")), bridge(endpointOf(service), &identity)
    {
        // The domain is set through a free function, not on a member, so it is not tied to this
        // device. Two devices in one test agree because both are built from the same service.
        setJidDomain(service.domain());
        bridge.setBundleWait(400ms);
        // A function and not a setting, since the bridge makes a new client for a new sign-in. The
        // single delay of 10 ms keeps a reconnection far below kWait.
        bridge.setClientConfigurator([](WebSocketClient &c) { c.setReconnectDelays({10ms}); });
        session.setWebSocketBridge(&bridge);
        // Has to come before the first switchAccount(), so that the account's file is made in this
        // device's folder and two devices in one test share no store.
        chat.setStoreDirectory(dir.path());
    }

    // Static because the constructor calls it in its initializer list, before bridge exists.
    static ServiceEndpoint endpointOf(const DevService &service)
    {
        ServiceEndpoint endpoint(service.host());
        endpoint.addCaFile(DevService::caFile());
        return endpoint;
    }

    // The root's per-user steps after the session reports the sign-in.
    bool signIn(DevService &service, const QString &user, const QString &password)
    {
        // After a failed login none of the later steps run: no keys go out and no account is
        // selected.
        if (!test::await(session.login(user, password)))
            return false;
        // Comes before the upload, which takes its keys from encryption.
        test::await(encryption.initialize(user));
        // Counted before the upload because the user may already have uploaded in this test. With
        // one earlier frame the wait below ends at two, not at the old one.
        const int uploads = int(service.framesOfType(QStringLiteral("keys_upload"), user).size());
        preKeys.uploadPreKeys(encryption);
        chat.setCurrentUser(user);
        test::await(chat.switchAccount(user));
        // Returns only when the service has received the keys; otherwise a peer that writes right
        // after the sign-in could ask for a bundle that is not there yet.
        return QTest::qWaitFor(
            [&] { return int(service.framesOfType(QStringLiteral("keys_upload"), user).size()) > uploads; }, kWait);
    }

    // The account's file stays selected afterwards;
    // anotherAccountOnTheSameEngineGetsNothingOfTheFirst() queues a text in it after this call.
    void signOut()
    {
        test::await(session.logout());
        chat.setCurrentUser(QString());
        chat.clearLocalState();
    }
};

// Gives one object for each matching frame, so the size of the list is the number of frames: a
// frame without a payload object adds an empty one, as toObject() does for a missing value.
QList<QJsonObject> payloadsOf(DevService &service, const QString &type, const QString &user)
{
    QList<QJsonObject> out;
    for (const auto &f : service.framesOfType(type, user))
        out << f.json().value(QStringLiteral("payload")).toObject();
    return out;
}

} // namespace

// The service and its accounts are shared by all tests here, while every test builds new Devices
// with new keys. A test must therefore not expect an account to be unused, and uses device ids of
// its own.
class ChatE2eTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        DevService::Options o;
        // Each entry is name and password with a colon between them, the same pair the tests hand
        // to signIn().
        o.users = QStringList{QStringLiteral("anna:anna1234"), QStringLiteral("ben:ben1234"),
                              QStringLiteral("carl:carl1234"), QStringLiteral("dora:dora1234")};
        _service = std::make_unique<DevService>(o);
        // If this fails, Qt Test runs none of the test functions, so they can use _service without
        // a check.
        QVERIFY2(_service->start(), qPrintable(_service->errorText()));
    }
    void cleanupTestCase() { _service.reset(); }
    // Runs after each test, also after a failed one, so that checks for exactly one frame of a
    // type start from zero.
    void cleanup() { _service->clearFrames(); }

    void halloArrivesDecryptedStoredAndDelivered()
    {
        Device a(*_service, QStringLiteral("dev-a"));
        Device b(*_service, QStringLiteral("dev-b"));
        QVERIFY(a.signIn(*_service, QStringLiteral("anna"), QStringLiteral("anna1234")));
        QVERIFY(b.signIn(*_service, QStringLiteral("ben"), QStringLiteral("ben1234")));
        const QString annaJid = _service->address(QStringLiteral("anna"));
        const QString benJid = _service->address(QStringLiteral("ben"));

        // The peer is named by the bare user name here and by the full address further down; both
        // texts end up in one conversation.
        QVERIFY(test::await(a.chat.sendMessage(QStringLiteral("ben"), QStringLiteral("hallo"))));
        const QList<Message> sent = a.chat.getMessagesForConversation(benJid);
        QCOMPARE(sent.size(), 1);
        const QString id = sent.at(0).id();
        QTRY_COMPARE_WITH_TIMEOUT(b.chat.getMessagesForConversation(annaJid).size(), 1, kWait);
        const Message got = b.chat.getMessagesForConversation(annaJid).at(0);
        QCOMPARE(got.body(), QStringLiteral("hallo"));
        QCOMPARE(got.id(), id);
        QCOMPARE(b.chat.getConversation(annaJid)->unreadCount(), 1);
        // The message shows in the engine before its write has to be finished, so the store is
        // polled as well.
        QTRY_VERIFY_WITH_TIMEOUT(test::await(b.chat.messageStore().contains(annaJid, id)), kWait);
        // The status changes only when the service's answer has come back to A.
        QTRY_COMPARE_WITH_TIMEOUT(a.chat.getMessagesForConversation(benJid).at(0).status(), MessageStatus::delivered, kWait);
        // Acknowledged: nothing is left in the outbox.
        QTRY_VERIFY_WITH_TIMEOUT(test::await(a.chat.messageStore().getOutbox()).isEmpty(), kWait);
        // The service never saw the text.
        for (const auto &f : _service->frames())
            QVERIFY(!f.text.contains(QStringLiteral("hallo")));

        // A second text while B has the conversation open leaves the count at 0.
        b.chat.setCurrentChatJid(annaJid);
        // Opening the conversation takes the count from 1 to 0 at once; the receipt goes over the
        // connection and is waited for.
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
        // Ben comes first so that his keys are on the service when anna's waiting text needs them
        // for encryption.
        QVERIFY(b.signIn(*_service, QStringLiteral("ben"), QStringLiteral("ben1234")));
        const QString annaJid = _service->address(QStringLiteral("anna"));
        const QString benJid = _service->address(QStringLiteral("ben"));
        // Before the sign-in: the text is queued at once.
        a.chat.setCurrentUser(QStringLiteral("anna"));
        // Selecting the account without a login gives the engine a store to queue in while there
        // is no connection.
        test::await(a.chat.switchAccount(QStringLiteral("anna")));
        QVERIFY(test::await(a.chat.sendMessage(benJid, QStringLiteral("später"))));
        const QList<OutboxEntry> queued = test::await(a.chat.messageStore().getOutbox());
        QCOMPARE(queued.size(), 1);
        // The id given when the text was queued has to be the one the receiver sees.
        const QString id = queued.at(0).clientId;

        // Nothing is sent by hand after this: the sign-in alone has to get the queued text out.
        QVERIFY(a.signIn(*_service, QStringLiteral("anna"), QStringLiteral("anna1234")));
        QTRY_COMPARE_WITH_TIMEOUT(b.chat.getMessagesForConversation(annaJid).size(), 1, kWait);
        QCOMPARE(b.chat.getMessagesForConversation(annaJid).at(0).id(), id);
        QCOMPARE(b.chat.getMessagesForConversation(annaJid).at(0).body(), QStringLiteral("später"));
        QTRY_VERIFY_WITH_TIMEOUT(test::await(a.chat.messageStore().getOutbox()).isEmpty(), kWait);

        // A later flush sends nothing again.
        test::await(a.chat.flushOutbox());
        // Counts all of anna's message frames in this test, so a text sent twice would show as 2.
        QCOMPARE(int(payloadsOf(*_service, QStringLiteral("encrypted_message"), QStringLiteral("anna")).size()), 1);
        QCOMPARE(b.chat.getMessagesForConversation(annaJid).size(), 1);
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
        // Returns how many connections were closed: 1, as anna has one device here. The entry was
        // put straight into the store, past sendMessage(), so it leaves only with a flush.
        QCOMPARE(_service->closeConnections(QStringLiteral("anna")), 1);
        // No new login is made; the client comes back by itself after its reconnect delay.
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
        // Waits until the engine's own catch-up request is out before the answer is put in by
        // hand.
        QTRY_VERIFY_WITH_TIMEOUT(!_service->framesOfType(QStringLiteral("messages_since"), QStringLiteral("anna")).isEmpty(), kWait);
        // A catch-up answer moves anna's mark.
        e.chat.handleIncomingMessage(Json{{"type", "messages_since"},
                                          {"payload",
                                           {{"messages", Json::array({Json{{"from", "dora"},
                                                                           {"body", "alt"},
                                                                           {"id", "d1"},
                                                                           {"timestamp", "2026-04-01T00:00:00.000Z"}}})}}}});
        // If this mark outlived the sign-out, carl's request below would start at it and not at
        // the beginning.
        QTRY_VERIFY_WITH_TIMEOUT(e.chat.lastSync(), kWait);
        e.signOut();
        // Queued for anna while signed out (anna's file is still selected).
        e.chat.setCurrentUser(QStringLiteral("anna"));
        QVERIFY(test::await(e.chat.sendMessage(benJid, QStringLiteral("nur für anna"))));
        e.chat.setCurrentUser(QString());
        e.chat.clearLocalState();
        // From here on the record holds only what follows anna's sign-out.
        _service->clearFrames();

        QVERIFY(e.signIn(*_service, QStringLiteral("carl"), QStringLiteral("carl1234")));
        QTRY_VERIFY_WITH_TIMEOUT(!_service->framesOfType(QStringLiteral("messages_since"), QStringLiteral("carl")).isEmpty(), kWait);
        const QJsonObject since = payloadsOf(*_service, QStringLiteral("messages_since"), QStringLiteral("carl")).at(0);
        // Unix time zero stands for no mark: carl asks for everything.
        QCOMPARE(since.value(QStringLiteral("since")).toString(), QStringLiteral("1970-01-01T00:00:00.000Z"));
        // Reads carl's store now; the text queued for anna must not turn up in it.
        QVERIFY(test::await(e.chat.messageStore().getOutbox()).isEmpty());
        QVERIFY(e.chat.getMessagesForConversation(_service->address(QStringLiteral("dora"))).isEmpty());
        test::await(e.chat.flushOutbox());
        QVERIFY(_service->framesOfType(QStringLiteral("encrypted_message"), QStringLiteral("carl")).isEmpty());
        // The sign-in's reaction asked once for each of its frames.
        QCOMPARE(int(_service->framesOfType(QStringLiteral("conversation_reads"), QStringLiteral("carl")).size()), 1);
        QCOMPARE(int(_service->framesOfType(QStringLiteral("drafts"), QStringLiteral("carl")).size()), 1);
        const auto scope = payloadsOf(*_service, QStringLiteral("presence_scope"), QStringLiteral("carl"));
        QCOMPARE(int(scope.size()), 1);
        // The member has to be absent, not merely false or empty.
        QVERIFY(!scope.at(0).contains(QStringLiteral("shared")));
    }

    // Ben does not sign in: the check is on the frames the service received from anna.
    void knockAndTypingReachThePeer()
    {
        Device a(*_service, QStringLiteral("dev-a4"));
        QVERIFY(a.signIn(*_service, QStringLiteral("anna"), QStringLiteral("anna1234")));
        a.chat.klopfe(_service->address(QStringLiteral("ben")));
        a.chat.sendTypingIndicator(QStringLiteral("Ben"));
        QTRY_COMPARE_WITH_TIMEOUT(int(payloadsOf(*_service, QStringLiteral("knock"), QStringLiteral("anna")).size()), 1, kWait);
        // The two frames name the peer differently: a knock to the full address goes out with the
        // bare name "ben", while typing to "Ben" goes out with the full address in lower case.
        QCOMPARE(payloadsOf(*_service, QStringLiteral("knock"), QStringLiteral("anna")).at(0).value(QStringLiteral("to")).toString(),
                 QStringLiteral("ben"));
        QTRY_COMPARE_WITH_TIMEOUT(int(payloadsOf(*_service, QStringLiteral("typing"), QStringLiteral("anna")).size()), 1, kWait);
        QCOMPARE(payloadsOf(*_service, QStringLiteral("typing"), QStringLiteral("anna")).at(0).value(QStringLiteral("to")).toString(),
                 _service->address(QStringLiteral("ben")));
        // With the typing indicator off nothing goes out.
        PreferencesModel off;
        off.typingIndicators = false;
        // The lambda holds its own copy of the preferences, so later changes to the local variable
        // would not reach the engine.
        a.chat.setPreferenceSource([off] { return off; });
        a.chat.sendTypingIndicator(QStringLiteral("ben"));
        a.chat.klopfe(QStringLiteral("ben"));
        // The knock was sent after the suppressed typing call on the same connection. Once it is
        // here, a typing frame would be here too, so the next check needs no wait.
        QTRY_COMPARE_WITH_TIMEOUT(int(payloadsOf(*_service, QStringLiteral("knock"), QStringLiteral("anna")).size()), 2, kWait);
        QCOMPARE(int(payloadsOf(*_service, QStringLiteral("typing"), QStringLiteral("anna")).size()), 1);
    }

private:
    // Exists from initTestCase() to cleanupTestCase(), so it outlives the Devices, which are local
    // to the tests.
    std::unique_ptr<DevService> _service;
};

// The moc include below is needed because a class with Q_OBJECT is defined in a .cpp; without it
// the meta-object code would be missing at link time.
KORVELIN_TEST(ChatE2eTest)
#include "chat_e2e_test.moc"
