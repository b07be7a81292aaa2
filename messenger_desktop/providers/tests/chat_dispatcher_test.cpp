// The chat engine without a connection: the dispatcher's case table, message handling,
// catch-up merging, reactions, recall acknowledgements, vapor expiry and the offline outbox.

#include "in_memory_storage_backend.h"
#include "korvelin_test.h"
#include "test_await.h"

#include "model/jid.h"
#include "providers/chat/message_recall_service.h"
#include "providers/chat_provider.h"
#include "services/encryption_service_base.h"
#include "services/service_bindings.h"
#include "services/session_service.h"
#include "services/websocket_bridge_service.h"

#include <QCoro/QCoroSignal>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <qfloat16.h>

#include <algorithm>

using namespace korvelin;
using namespace std::chrono_literals;

namespace {

// Frames mostly name people by the bare user name ("anna", "ben"), while the engine keys
// conversations by full JID. These constants spell out the normalised form, so their domain has to
// stay the one that the constructor of Engine passes to setJidDomain, or look-ups by kAnna and
// kBen would find nothing.
const QString kAnna = QStringLiteral("anna@korvelin.local");
const QString kBen = QStringLiteral("ben@korvelin.local");

// Stands in for the real tones: each call leaves one word in a list, so a test can check which
// tones were asked for and in which order, without playing a sound.
class RecordingSounds : public ChatCallSounds {
public:
    QStringList calls;
    void playIncoming() override { calls << QStringLiteral("incoming"); }
    void stopRinging() override { calls << QStringLiteral("stop"); }
    void playHangup() override { calls << QStringLiteral("hangup"); }
};

// The upload service with an answer of its own that a test can hold back: the upload has ended
// at the service, its answer waits until the test lets it go.
class HeldUpload final : public QObject, public FileUploadService {
    Q_OBJECT
public:
    // Read once, when an upload starts. It must therefore be set before the file is sent: an
    // upload that began while it was false goes to the real service and cannot be held back
    // afterwards.
    bool holding = false;
    // How many uploads are suspended at this moment. It goes up before the wait begins, so a test
    // that has just started a send can see from a value of 1 that the upload really reached the
    // wait and did not end early.
    int waiting = 0;
    void release()
    {
        // Cleared before the signal goes out. Code that continues on the signal may start a
        // further upload; with the flag still set that one would wait for a signal that has
        // already been sent.
        holding = false;
        emit released();
    }
    QCoro::Task<std::optional<FileUploadResult>> uploadFile(QByteArray bytes, QString fileName, QString contentType,
                                                            std::optional<QString> token) override
    {
        if (!holding)
            co_return co_await FileUploadService::uploadFile(std::move(bytes), std::move(fileName),
                                                              std::move(contentType), std::move(token));
        ++waiting;
        // Suspends this upload until release() emits the signal. The parameters were taken by
        // value, so they live in the coroutine's frame and are still there when it continues,
        // however long ago the caller went on. This object has to outlive the wait, since the wait
        // is on its signal.
        co_await qCoro(this, &HeldUpload::released);
        --waiting;
        // The answer is made up from what was handed in: the three bytes "PNG" sent as "bild.png"
        // give the URL "/uploads/bild.png" and the size 3. The test of the account change compares
        // exactly these values in the queued body.
        co_return FileUploadResult{QStringLiteral("/uploads/") + fileName, fileName, qint64(bytes.size()), contentType};
    }
signals:
    void released();
};

// The peer's keys made for `peerName` and its session to `account` (signed in as `accountName`)
// set up from that account's bundle, so the peer can write envelopes to it.
void openSession(EncryptionServiceBase &peer, const QString &peerName, EncryptionServiceBase &account,
                 const QString &accountName)
{
    // The peer needs keys of its own before it can work on a bundle, so this comes first. The
    // account must have been initialised by the caller already, because its public keys are read
    // in the next statement.
    test::await(peer.initialize(peerName));
    // Both one-time pre-key fields stay empty, so the session is built on the identity keys and
    // the signed pre-key alone, and none of the account's one-time pre-keys is named in it.
    const signal::PreKeyBundle bundle{account.identityPublicKey(), account.identitySigningPublicKey(),
                                      account.signedPreKeyPublic(), account.signedPreKeySignature(), std::nullopt,
                                      std::nullopt};
    test::await(peer.processPreKeyBundle(accountName, bundle));
}

// One engine over real services that have no connection.
struct Engine {
    // The order of these members matters. They are built from top to bottom and destroyed from
    // bottom to top: the folder is removed last, after the engine with its store is gone, and the
    // storage outlives the encryption service that refers to it.
    QTemporaryDir dir;
    test::InMemoryStorageBackend storage;
    EncryptionServiceBase encryption{storage};
    HeldUpload upload;
    MessageRecallService recall;
    WebSocketBridgeService bridge{ServiceEndpoint(QStringLiteral("127.0.0.1:1"))};
    PreKeyService preKeys{bridge};
    SessionService session;
    RecordingSounds sounds;
    // Declared last because it is given references to the services above it. It is thus built once
    // they all exist and is the first to go, so it cannot reach into a destroyed service.
    ChatProvider chat{encryption, upload, recall, preKeys, session, bridge};

    // The store's worker runs in order: one more read lets the started writes end before the
    // folder goes.
    ~Engine() { (void)test::await(chat.messageStore().conversationJids()); }

    Engine()
    {
        // A setting of the whole process and not of one engine. It comes first so that each name
        // normalised from here on, beginning with the account's own, gets the domain that kAnna
        // and kBen carry.
        setJidDomain(QStringLiteral("korvelin.local"));
        // Has to be set before switchAccount below, so that the account's store is opened in this
        // engine's temporary folder. With a folder for each engine, no test finds messages that
        // another one stored.
        chat.setStoreDirectory(dir.path());
        chat.setCallSounds(&sounds);
        // A sign-in takes two steps, here and wherever a test signs in again with its store: name
        // the user, then switch the store to the account. The switch is awaited, so the first
        // frame of a test meets a store that is ready.
        chat.setCurrentUser(QStringLiteral("anna"));
        test::await(chat.switchAccount(QStringLiteral("anna")));
        // Sending to a peer without a session first asks the service for the peer's key bundle.
        // Without a connection no answer comes, so the send goes on only when this wait has run
        // out; one millisecond keeps those tests quick.
        bridge.setBundleWait(1ms);
    }

    // The text must be valid JSON, since the result of the parse is used without a check. The
    // frame goes straight into the handler, the same entry point that the tests with frames built
    // in code use.
    void frame(const char *text) { chat.handleIncomingMessage(*json::parse(text)); }

    // A plaintext "message" from ben to anna.
    void fromBen(const std::string &body, const std::string &id)
    {
        // Built as a Json value and not pasted into a string, so that bodies which are JSON
        // themselves (encoded reactions and vapor messages) are escaped properly. There is no
        // timestamp, so the message does not depend on a fixed date. The id must be new in the
        // conversation, or the frame is ignored as a duplicate.
        Json f = {{"type", "message"}, {"payload", {{"from", "ben"}, {"to", "anna"}, {"body", body}, {"clientId", id}}}};
        chat.handleIncomingMessage(f);
    }

    // Ben's conversation with one message of his (m1) and one of Anna's (o1, sending).
    void seed()
    {
        // The entry exists with a count of zero before the message comes, so the message below
        // raises it to exactly one unread. Tests that want to start from zero must reset the count
        // themselves, as caseTable does.
        frame(R"({"type":"conversations","payload":{"conversations":[{"jid":"ben@korvelin.local","unreadCount":0}]}})");
        // The fixed time puts m1 one minute before the message that ownMessage() adds, which gives
        // the two a known order in the list.
        frame(R"({"type":"message","payload":{"from":"ben","to":"anna","body":"hi","clientId":"m1","timestamp":"2026-01-01T10:00:00.000Z"}})");
        // Acknowledges an id that no message has, so the set-up also sends an acknowledgement
        // without a match through the dispatcher; m1 keeps its status.
        chat.handleIncomingMessage(Json{{"type", "message_ack"}, {"payload", {{"serverId", "s"}, {"originalId", "none"}}}});
    }

    // The sender is the account itself, so the message is filed under the other side, Ben, and not
    // under Anna. The time of 10:01 makes it the conversation's latest activity, which the rows
    // with a "lastActivity" of 10:01 rely on to bring nothing new.
    void ownMessage(const QString &id)
    {
        // An own copy as the senders record it.
        Json f = {{"type", "message"},
                  {"payload",
                   {{"from", "anna"}, {"to", "ben"}, {"body", "von mir"}, {"clientId", id.toStdString()},
                    {"timestamp", "2026-01-01T10:01:00.000Z"}}}};
        chat.handleIncomingMessage(f);
    }

    // Conversations and online users in one line: "ben:2:typing[m1/delivered,o1/sent] online=bob".
    [[nodiscard]] QString probe() const
    {
        QStringList parts;
        const auto convs = chat.conversations();
        for (auto it = convs.begin(); it != convs.end(); ++it) {
            QStringList ids;
            // The name of a status comes with its type in front. "MessageStatus." is 14 characters
            // long, so mid(14) turns "MessageStatus.delivered" into "delivered". If the enum were
            // renamed, this number would have to change with it.
            for (const Message &m : chat.getMessagesForConversation(it.key()))
                ids << m.id() + QLatin1Char('/') + enumName(m.status()).mid(14);
            parts << jidUserName(it.key()) + QLatin1Char(':') + QString::number(it->unreadCount()) +
                         (it->isTyping() ? QStringLiteral(":typing") : QString()) + QLatin1Char('[') +
                         ids.join(QLatin1Char(',')) + QLatin1Char(']');
        }
        QStringList online;
        // Only these three users are asked about, and in this order. A row that puts somebody else
        // online would not see it in the result, so a new name has to be added here as well.
        for (const QString &user : {QStringLiteral("bob"), QStringLiteral("ben"), QStringLiteral("carl")})
            if (chat.isUserOnline(user))
                online << user;
        parts << QStringLiteral("online=") + online.join(QLatin1Char(','));
        parts << QStringLiteral("shared=") + (chat.anwesenheitGeteilt() ? QStringLiteral("1") : QStringLiteral("0"));
        return parts.join(QLatin1Char(' '));
    }
};

// "conv:ben +ben/m2 ~ben/o1 -ben/m1 =ben presence:carl other", every part sorted; notice ids
// ("sys-..." with a time in them) as "sys".
QString describe(const ChatChange &c)
{
    // When everything is marked as changed, the finer lists are not looked at and this one word is
    // the whole description. clearLocalState() is the call that leads here in these tests.
    if (c.everything)
        return QStringLiteral("everything");
    auto user = [](const QString &jid) { return jidUserName(jid); };
    QStringList parts;
    QStringList convs;
    for (const QString &jid : c.conversations)
        convs << QStringLiteral("conv:") + user(jid);
    // The changed conversations, messages and presences are sets without a defined order. Sorting
    // each group makes the text the same in every run, so that it can be compared as a plain
    // string.
    convs.sort();
    parts << convs;
    QStringList keys = c.messages.keys();
    keys.sort();
    for (const QString &jid : keys) {
        const MessageListChange &m = c.messages.value(jid);
        QStringList ids;
        // The mark goes in front of the user and the id. Notices get an id with the current time
        // in it, which no expected text could name, so any id that begins with "sys-" is shortened
        // to "sys": a knock of Ben gives "+ben/sys".
        auto add = [&](const QSet<QString> &set, QChar mark) {
            for (const QString &id : set)
                ids << mark + user(jid) + QLatin1Char('/') +
                           (id.startsWith(QStringLiteral("sys-")) ? QStringLiteral("sys") : id);
        };
        add(m.added, QLatin1Char('+'));
        add(m.changed, QLatin1Char('~'));
        add(m.removed, QLatin1Char('-'));
        // The mark is part of the sorted text, so the entries are grouped by it: "+" sorts before
        // "-" and "-" before "~". Two changed messages of Ben come out as "~ben/m1 ~ben/o1",
        // whatever order the frame named them in.
        ids.sort();
        parts << ids;
        // Says that the list was exchanged as a whole, for which the sets of single ids are no
        // measure. Reading the history back gives "conv:ben =ben", with no ids at all.
        if (m.replaced)
            parts << QLatin1Char('=') + user(jid);
    }
    QStringList presence;
    for (const QString &jid : c.presence)
        presence << QStringLiteral("presence:") + user(jid);
    presence.sort();
    parts << presence;
    if (c.other)
        parts << QStringLiteral("other");
    return parts.join(QLatin1Char(' '));
}

} // namespace

// Each test function builds an Engine of its own and drives it with frames handed directly to the
// engine, so no test depends on another. Plain frames have taken effect when the handler returns
// and are checked at once. What needs the store, the keys or a timer ends later, and is awaited or
// polled with the QTRY macros.
class ChatDispatcherTest : public QObject {
    Q_OBJECT
private slots:
    void caseTable_data()
    {
        QTest::addColumn<QStringList>("frames");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<int>("notifications");
        // The state caseTable sets up before it plays a row's frames: both messages delivered and
        // nothing unread. A row that expects this text again says that its frames changed nothing
        // visible, or that they undid their own change.
        const QString base = QStringLiteral("ben:0[m1/delivered,o1/delivered]");
        auto row = [](const char *name, QStringList frames, const QString &expected, int n) {
            QTest::newRow(name) << frames << expected << n;
        };
        // "Bob " with a capital and a trailing blank must end up as the user "bob", and the key
        // "userId" serves as well as "username" in the rows below.
        row("presence userId trimmed and normalised",
            {QStringLiteral(R"({"type":"presence","payload":{"status":"online","userId":"Bob "}})")},
            base + QStringLiteral(" online=bob shared=1"), 1);
        // The status is compared exactly. "Online" is not "online" and so counts as not online:
        // the first frame sets Ben's mark, the second takes it away, which makes two
        // notifications.
        row("presence status in other letter case removes",
            {QStringLiteral(R"({"type":"presence","payload":{"status":"online","username":"ben"}})"),
             QStringLiteral(R"({"type":"presence","payload":{"status":"Online","username":"ben"}})")},
            base + QStringLiteral(" online= shared=1"), 2);
        // Three frames and one notification: the second repeats what is known, and the third puts
        // somebody offline who was not online. Only a real change of the set of online users is
        // passed on.
        row("presence said again notifies nobody",
            {QStringLiteral(R"({"type":"presence","payload":{"status":"online","username":"carl"}})"),
             QStringLiteral(R"({"type":"presence","payload":{"status":"online","username":"carl"}})"),
             QStringLiteral(R"({"type":"presence","payload":{"status":"offline","username":"bob"}})")},
            base + QStringLiteral(" online=carl shared=1"), 1);
        row("presence without payload", {QStringLiteral(R"({"type":"presence"})")}, base + QStringLiteral(" online= shared=1"), 0);
        row("unknown type", {QStringLiteral(R"({"type":"weather","payload":{"jid":"x"}})")},
            base + QStringLiteral(" online= shared=1"), 0);
        // The frame with a number as its type must not throw out of the handler, or the loop in
        // caseTable would stop there. The presence frame behind it is still handled and gives the
        // one notification.
        row("type not a text fails that frame only",
            {QStringLiteral(R"({"type":7,"payload":{}})"),
             QStringLiteral(R"({"type":"presence","payload":{"status":"online","username":"carl"}})")},
            base + QStringLiteral(" online=carl shared=1"), 1);
        row("payload not an object", {QStringLiteral(R"({"type":"presence_scope","payload":[1]})")},
            base + QStringLiteral(" online= shared=1"), 0);
        // An acknowledgement cannot make a message read; that is left to the read receipts. The
        // status is also replaced without ranking old against new: o1 starts as delivered and
        // stands at sent afterwards.
        row("ack read maps to sent",
            {QStringLiteral(R"({"type":"message_ack","payload":{"serverId":"s1","originalId":"o1","status":"read"}})")},
            QStringLiteral("ben:0[m1/delivered,o1/sent] online= shared=1"), 1);
        // The end looks like the start, so the count of two is what shows that both
        // acknowledgements were applied: delivered became sent, and sent became delivered again.
        row("ack sent, then delivered",
            {QStringLiteral(R"({"type":"message_ack","payload":{"serverId":"s1","originalId":"o1","status":"sent"}})"),
             QStringLiteral(R"({"type":"message_ack","payload":{"serverId":"s1","originalId":"o1","status":"delivered"}})")},
            QStringLiteral("ben:0[m1/delivered,o1/delivered] online= shared=1"), 2);
        row("ack without status is queued, so sent",
            {QStringLiteral(R"({"type":"message_ack","payload":{"serverId":"s1","originalId":"o1"}})")},
            QStringLiteral("ben:0[m1/delivered,o1/sent] online= shared=1"), 1);
        row("ack without serverId", {QStringLiteral(R"({"type":"message_ack","payload":{"originalId":"o1","status":"delivered"}})")},
            base + QStringLiteral(" online= shared=1"), 0);
        // The sender of a typing frame is looked up as it stands, unlike that of a message or a
        // presence. The full JID finds the conversation; the bare name in the next row finds none
        // and changes nothing.
        row("typing under the full JID",
            {QStringLiteral(R"({"type":"typing","payload":{"from":"ben@korvelin.local","typing":true}})")},
            QStringLiteral("ben:0:typing[m1/delivered,o1/delivered] online= shared=1"), 1);
        row("typing under a bare user name changes nothing",
            {QStringLiteral(R"({"type":"typing","payload":{"from":"ben","typing":true}})")}, base + QStringLiteral(" online= shared=1"), 0);
        row("typing not a bool fails the frame",
            {QStringLiteral(R"({"type":"typing","payload":{"from":"ben@korvelin.local","typing":"yes"}})")},
            base + QStringLiteral(" online= shared=1"), 0);
        // A count with a fraction is cut and not rounded, so 2.9 becomes 2. The item with the
        // empty JID is passed over without failing the frame, "Carl" is filed in lower case, and
        // the whole list makes one notification.
        row("conversations truncate and skip empty JIDs",
            {QStringLiteral(
                R"({"type":"conversations","payload":{"conversations":[{"jid":""},{"jid":"Carl","unreadCount":2.9,"lastActivity":"2026-01-01T00:00:00.000Z"}]}})")},
            base + QStringLiteral(" carl:2[] online= shared=1"), 1);
        // Both values equal what is already there: the count of zero and 10:01, the time of o1.
        // The engine compares before it notifies; without that, each repeated list would make the
        // listeners draw again.
        row("a conversation list that changes nothing notifies nobody",
            {QStringLiteral(
                R"({"type":"conversations","payload":{"conversations":[{"jid":"ben@korvelin.local","unreadCount":0,"lastActivity":"2026-01-01T10:01:00.000Z"}]}})")},
            base + QStringLiteral(" online= shared=1"), 0);
        row("a conversation list that changes an entry notifies",
            {QStringLiteral(
                R"({"type":"conversations","payload":{"conversations":[{"jid":"ben@korvelin.local","unreadCount":4,"lastActivity":"2026-01-01T10:01:00.000Z"}]}})")},
            QStringLiteral("ben:4[m1/delivered,o1/delivered] online= shared=1"), 1);
        // An int ends at 2147483647 and at -2147483648, so 1e10 and -3000000000 lie outside it.
        // They are not clamped to the nearest value but treated as if the field were not there,
        // which gives zero for a new entry.
        row("an unread count no int holds counts as absent",
            {QStringLiteral(
                R"({"type":"conversations","payload":{"conversations":[{"jid":"carl","unreadCount":1e10},{"jid":"dora","unreadCount":-3000000000}]}})")},
            base + QStringLiteral(" carl:0[] dora:0[] online= shared=1"), 1);
        // Items take effect one by one. Carl is in the list before the number 5 ends the frame, so
        // he stays and is notified, while Dora behind it is not reached. A frame that fails is
        // therefore not rolled back.
        row("conversations item not an object fails after the items before it",
            {QStringLiteral(
                R"({"type":"conversations","payload":{"conversations":[{"jid":"carl"},5,{"jid":"dora"}]}})")},
            base + QStringLiteral(" carl:0[] online= shared=1"), 1);
        // Here the failing item is the first, and its time is read before its entry is made, so
        // Carl does not appear and nobody is notified.
        row("conversations with a bad time fails",
            {QStringLiteral(R"({"type":"conversations","payload":{"conversations":[{"jid":"carl","lastActivity":"gestern"}]}})")},
            base + QStringLiteral(" online= shared=1"), 0);
        row("contacts never rename and add missing",
            {QStringLiteral(
                R"({"type":"contacts","payload":{"contacts":[{"jid":"ben","name":"Benno"},{"jid":"carl","name":"Carlo"}]}})")},
            base + QStringLiteral(" carl:0[] online= shared=1"), 1);
        row("history ensures an entry",
            {QStringLiteral(R"({"type":"history","payload":{"contactJid":"dora"}})")},
            base + QStringLiteral(" dora:0[] online= shared=1"), 1);
        row("history of a known conversation notifies nobody",
            {QStringLiteral(R"({"type":"history","payload":{"contactJid":"ben"}})")},
            base + QStringLiteral(" online= shared=1"), 0);
        // A missing "shared" counts as true. Unlike a repeated presence, this frame notifies
        // although the sharing was already on.
        row("presence scope empty is shared", {QStringLiteral(R"({"type":"presence_scope","payload":{}})")},
            base + QStringLiteral(" online= shared=1"), 1);
        row("presence scope false", {QStringLiteral(R"({"type":"presence_scope","payload":{"shared":false}})")},
            base + QStringLiteral(" online= shared=0"), 1);
        // The number 3 is not an id and "zz" names no message; both are skipped without spoiling
        // o1 beside them. The second receipt finds o1 read already, so the two frames make one
        // notification.
        row("read receipt marks only unread ones",
            {QStringLiteral(R"({"type":"read_receipt","payload":{"from":"ben","messageIds":["o1",3,"zz"]}})"),
             QStringLiteral(R"({"type":"read_receipt","payload":{"from":"ben","messageIds":["o1"]}})")},
            QStringLiteral("ben:0[m1/delivered,o1/read] online= shared=1"), 1);
        row("read receipt with ids not a list fails",
            {QStringLiteral(R"({"type":"read_receipt","payload":{"from":"ben","messageIds":"o1"}})")},
            base + QStringLiteral(" online= shared=1"), 0);
        row("conversation reads set every count",
            {QStringLiteral(R"({"type":"conversation_reads","payload":{"unread":{"ben":3.7}}})")},
            QStringLiteral("ben:3[m1/delivered,o1/delivered] online= shared=1"), 1);
        // The first frame raises the count to 2. The second holds 3000000000, more than an int can
        // hold, and is taken as no count, which sets it back to zero. The result equals the start,
        // and the two notifications show that both frames counted.
        row("conversation reads with a count no int holds count it as absent",
            {QStringLiteral(R"({"type":"conversation_reads","payload":{"unread":{"ben":2}}})"),
             QStringLiteral(R"({"type":"conversation_reads","payload":{"unread":{"ben":3000000000}}})")},
            base + QStringLiteral(" online= shared=1"), 2);
        row("conversation read of an already read one",
            {QStringLiteral(R"({"type":"conversation_read","payload":{"contactJid":"ben"}})")},
            base + QStringLiteral(" online= shared=1"), 0);
        row("recall of the peer's own message",
            {QStringLiteral(R"({"type":"message_recalled","payload":{"from":"ben","messageId":"m1","clientId":"m1"}})")},
            QStringLiteral("ben:0[o1/delivered] online= shared=1"), 1);
        // The three messages raise the count to 3 and the recall of the middle one takes it to 2,
        // so m2 and m4 stay unread. Each of the four frames notifies once.
        row("recall of an unread message leaves the others unread",
            {QStringLiteral(
                 R"({"type":"message","payload":{"from":"ben","to":"anna","body":"a","id":"m2","timestamp":"2026-01-01T11:00:00.000Z"}})"),
             QStringLiteral(
                 R"({"type":"message","payload":{"from":"ben","to":"anna","body":"b","id":"m3","timestamp":"2026-01-01T11:01:00.000Z"}})"),
             QStringLiteral(
                 R"({"type":"message","payload":{"from":"ben","to":"anna","body":"c","id":"m4","timestamp":"2026-01-01T11:02:00.000Z"}})"),
             QStringLiteral(R"({"type":"message_recalled","payload":{"from":"ben","messageId":"m3"}})")},
            QStringLiteral("ben:2[m1/delivered,o1/delivered,m2/delivered,m4/delivered] online= shared=1"), 4);
        // Counterpart of the row above: m1 was read before m2 came, so taking it away must not
        // lower the count. Were the count reduced on each recall, it would be 0 here, with m2
        // still unread.
        row("recall of a read message leaves the unread count",
            {QStringLiteral(
                 R"({"type":"message","payload":{"from":"ben","to":"anna","body":"a","id":"m2","timestamp":"2026-01-01T11:00:00.000Z"}})"),
             QStringLiteral(R"({"type":"message_recalled","payload":{"from":"ben","messageId":"m1"}})")},
            QStringLiteral("ben:1[o1/delivered,m2/delivered] online= shared=1"), 2);
        // A recall only works on a message of the one who sends it. Ben names o1, which Anna
        // wrote, and in the next row Carl names m1, which Ben wrote; neither message goes.
        row("recall naming an own message changes nothing",
            {QStringLiteral(R"({"type":"message_recalled","payload":{"from":"ben","messageId":"o1"}})")},
            base + QStringLiteral(" online= shared=1"), 0);
        row("recall from someone else changes nothing",
            {QStringLiteral(R"({"type":"message_recalled","payload":{"from":"carl","messageId":"m1"}})")},
            base + QStringLiteral(" online= shared=1"), 0);
        // The id decides and not the text: m1 is known, so the frame with the body "dup" neither
        // replaces the message nor raises the count.
        row("a plaintext message with a known id is ignored",
            {QStringLiteral(R"({"type":"message","payload":{"from":"ben","to":"anna","body":"dup","clientId":"m1"}})")},
            base + QStringLiteral(" online= shared=1"), 0);
        // The id comes as "id" here and as "clientId" elsewhere; both are accepted. "Ben " is
        // normalised, so the message lands in the existing conversation and does not open a second
        // one.
        row("a plaintext message raises unread and shows at once",
            {QStringLiteral(
                R"({"type":"message","payload":{"from":"Ben ","to":"anna","body":"neu","id":"m2","timestamp":"2026-01-01T11:00:00.000Z"}})")},
            QStringLiteral("ben:1[m1/delivered,o1/delivered,m2/delivered] online= shared=1"), 1);
        row("a plaintext message with a bad time is lost",
            {QStringLiteral(R"({"type":"message","payload":{"from":"ben","to":"anna","body":"x","id":"m3","timestamp":"nie"}})")},
            base + QStringLiteral(" online= shared=1"), 0);
    }
    void caseTable()
    {
        QFETCH(QStringList, frames);
        QFETCH(QString, expected);
        QFETCH(int, notifications);
        Engine e;
        e.seed();
        e.ownMessage(QStringLiteral("o1"));
        // The own copy raised nothing of interest here; start from zero unread.
        e.frame(R"({"type":"conversation_reads","payload":{"unread":{"ben":0}}})");
        // Made after the set-up, because seed(), ownMessage() and the reset of the counts notify
        // as well. From here on only the frames of the row are counted.
        QSignalSpy changed(&e.chat, &ChatProvider::changed);
        for (const QString &f : frames)
            e.chat.handleIncomingMessage(*json::parse(f.toStdString()));
        QCOMPARE(e.probe(), expected);
        // The count is checked beside the state because the two can go wrong apart: a repeated
        // frame may leave the state right and still wake each listener for nothing.
        QCOMPARE(changed.count(), notifications);
    }

    // Every notification comes with what changed since the one before: the conversations, the
    // messages by id, the presence. What the frames that do not notify changed comes with the
    // next notification.
    void changeNotificationsSayWhatChanged_data()
    {
        QTest::addColumn<QStringList>("frames");
        QTest::addColumn<QStringList>("changes");
        auto row = [](const char *name, QStringList frames, QStringList changes) {
            QTest::newRow(name) << frames << changes;
        };
        // The conversation itself is not named: the status of a message belongs to the message,
        // and its entry with the unread count is untouched.
        row("an acknowledgement changes one message",
            {QStringLiteral(
                R"({"type":"message_ack","payload":{"serverId":"s1","originalId":"o1","status":"delivered"}})")},
            {QStringLiteral("~ben/o1")});
        // The receipt goes by the ids it names. m1 is Ben's own message, and it is marked as
        // changed together with o1.
        row("a read receipt changes the messages it names",
            {QStringLiteral(R"({"type":"read_receipt","payload":{"from":"ben","messageIds":["o1","m1"]}})")},
            {QStringLiteral("~ben/m1 ~ben/o1")});
        row("typing names only the conversation",
            {QStringLiteral(R"({"type":"typing","payload":{"from":"ben@korvelin.local","typing":true}})")},
            {QStringLiteral("conv:ben")});
        // One expected text for each notification. The later ones must not repeat "+ben/m2": what
        // has been reported is cleared before the next change is collected.
        row("a plaintext message and presence each say what they changed",
            {QStringLiteral(
                 R"({"type":"message","payload":{"from":"ben","to":"anna","body":"neu","id":"m2"}})"),
             QStringLiteral(R"({"type":"presence","payload":{"status":"online","username":"carl"}})"),
             QStringLiteral(R"({"type":"typing","payload":{"from":"ben@korvelin.local","typing":true}})")},
            {QStringLiteral("conv:ben +ben/m2"), QStringLiteral("presence:carl"),
             QStringLiteral("conv:ben")});
        // Ben is in the list too, with the values he already has, so only Carl is reported.
        row("a conversation list names the entries it changed",
            {QStringLiteral(
                R"({"type":"conversations","payload":{"conversations":[{"jid":"ben@korvelin.local","unreadCount":0,"lastActivity":"2026-01-01T10:01:00.000Z"},{"jid":"carl","unreadCount":1}]}})")},
            {QStringLiteral("conv:carl")});
        row("a recall removes the message",
            {QStringLiteral(R"({"type":"message_recalled","payload":{"from":"ben","messageId":"m1"}})")},
            {QStringLiteral("conv:ben -ben/m1")});
        row("a knock adds its notice",
            {QStringLiteral(R"({"type":"knock","payload":{"from":"ben@korvelin.local"}})")},
            {QStringLiteral("conv:ben +ben/sys")});
        row("read counts name their conversations",
            {QStringLiteral(R"({"type":"conversation_reads","payload":{"unread":{"ben":3}}})"),
             QStringLiteral(R"({"type":"conversation_read","payload":{"contactJid":"ben"}})")},
            {QStringLiteral("conv:ben"), QStringLiteral("conv:ben")});
        row("the presence sharing is something else",
            {QStringLiteral(R"({"type":"presence_scope","payload":{"shared":false}})")},
            {QStringLiteral("other")});
    }
    void changeNotificationsSayWhatChanged()
    {
        QFETCH(QStringList, frames);
        QFETCH(QStringList, changes);
        Engine e;
        e.seed();
        e.ownMessage(QStringLiteral("o1"));
        e.frame(R"({"type":"conversation_reads","payload":{"unread":{"ben":0}}})");
        // Sent before the listeners are connected. Changes that the set-up made without a
        // notification travel with the next one; this frame lets them go out here, so that they do
        // not turn up in the first text of a row.
        e.frame(R"({"type":"typing","payload":{"from":"ben@korvelin.local","typing":false}})");
        QStringList seen;
        int changed = 0;
        // changedIn carries the details and comes first; changed follows without them. Comparing
        // the number of texts with the counter inside the second listener checks this pairing at
        // each single notification, which a comparison at the end could not do.
        connect(&e.chat, &ChatProvider::changedIn, this, [&](const ChatChange &c) { seen << describe(c); });
        connect(&e.chat, &ChatProvider::changed, this, [&] {
            ++changed;
            QCOMPARE(seen.size(), changed); // each changed() right after its changedIn()
        });
        for (const QString &f : frames)
            e.chat.handleIncomingMessage(*json::parse(f.toStdString()));
        QCOMPARE(seen, changes);
    }

    // Without the service nothing is known of anyone's presence: every state but authenticated
    // clears the online marks at once, in one notification that names them, and presence sets
    // them again.
    void aLostConnectionClearsTheOnlineMarks_data()
    {
        QTest::addColumn<ConnectionState>("state");
        QTest::newRow("disconnected") << ConnectionState::disconnected;
        QTest::newRow("error") << ConnectionState::error;
        QTest::newRow("connecting again") << ConnectionState::connecting;
        QTest::newRow("authenticating again") << ConnectionState::authenticating;
    }
    void aLostConnectionClearsTheOnlineMarks()
    {
        QFETCH(ConnectionState, state);
        Engine e;
        e.seed();
        e.frame(R"({"type":"presence","payload":{"status":"online","username":"ben"}})");
        e.frame(R"({"type":"presence","payload":{"status":"online","username":"carl"}})");
        QVERIFY(e.chat.isUserOnline(kBen));
        QStringList seen;
        connect(&e.chat, &ChatProvider::changedIn, this, [&](const ChatChange &c) { seen << describe(c); });
        // The bridge's own signal is emitted by hand, which puts the engine through a change of
        // state without a socket. The check follows directly, so the marks have to be gone when
        // the signal returns.
        emit e.bridge.connectionStateStream(state);
        QVERIFY(!e.chat.isUserOnline(kBen));
        QVERIFY(!e.chat.isUserOnline(QStringLiteral("carl")));
        // Two users lose their mark and one text is expected, so the engine must collect both into
        // a single notification.
        QCOMPARE(seen, QStringList{QStringLiteral("presence:ben presence:carl")});
        // Nothing left to clear: another lost state tells nobody.
        emit e.bridge.connectionStateStream(ConnectionState::disconnected);
        QCOMPARE(seen.size(), 1);
        e.frame(R"({"type":"presence","payload":{"status":"online","username":"ben"}})");
        QVERIFY(e.chat.isUserOnline(kBen));
        QCOMPARE(seen.last(), QStringLiteral("presence:ben"));
    }

    void readingTheHistoryAndSigningOutChangeWholeLists()
    {
        Engine e;
        e.seed();
        // As in the test of the notifications above: lets out what the set-up left to report, so
        // that the text checked below holds just what reading the history changed.
        e.frame(R"({"type":"typing","payload":{"from":"ben@korvelin.local","typing":false}})");
        QSignalSpy changes(&e.chat, &ChatProvider::changedIn);
        test::await(e.chat.loadLocalHistory());
        // Reading the history exchanges Ben's list as a whole, so "=ben" stands there and no
        // single ids. A listener that only followed ids would miss this change.
        QCOMPARE(describe(changes.last().at(0).value<ChatChange>()), QStringLiteral("conv:ben =ben"));
        e.chat.clearLocalState();
        QCOMPARE(describe(changes.last().at(0).value<ChatChange>()), QStringLiteral("everything"));
    }

    // Each step: "<ms> true" / "<ms> false" is a "typing" frame from Ben at that time on the
    // engine's clock; "<ms> ?1" / "<ms> ?0" looks whether the mark is up then.
    void typingMarkLastsTheDelayFromTheLatestFrame_data()
    {
        QTest::addColumn<QString>("steps"); // steps apart by ", "
        // The second frame at 4000 ms starts the five seconds again, so the mark ends at 4000 +
        // 5000 = 9000 ms. It is still up at 8999, although the delay of the first frame ended at
        // 5000. At exactly 9000 it is gone: the end belongs to the time without the mark.
        QTest::newRow("a second frame keeps the mark up past the first one's delay")
            << QStringLiteral("0 true, 4000 true, 8000 ?1, 8999 ?1, 9000 ?0");
        QTest::newRow("one frame ends after five seconds")
            << QStringLiteral("0 true, 4999 ?1, 5000 ?0, 20000 ?0");
        // After the "false" at 1000 ms nothing is left of the first frame. The one at 3000 ms gets
        // its full delay and ends at 3000 + 5000 = 8000 ms.
        QTest::newRow("false ends the mark at once; a later frame starts afresh")
            << QStringLiteral("0 true, 1000 false, 1000 ?0, 3000 true, 7000 ?1, 8000 ?0");
        // Four frames three seconds apart: only the last counts, so the mark ends at 9000 + 5000 =
        // 14000 ms.
        QTest::newRow("a stream of frames keeps the mark up until it stops")
            << QStringLiteral("0 true, 3000 true, 6000 true, 9000 true, 13000 ?1, 14000 ?0");
    }
    void typingMarkLastsTheDelayFromTheLatestFrame()
    {
        QFETCH(QString, steps);
        ManualClock clock; // outlives the engine
        Engine e;
        e.chat.setClock(clock);
        e.seed();
        std::int64_t at = 0;
        for (const QString &step : steps.split(QStringLiteral(", "))) {
            const QStringList parts = step.split(QLatin1Char(' '));
            const std::int64_t ms = parts.at(0).toLongLong();
            // The steps give absolute times, while the clock moves by a difference, so the time of
            // the step before is taken off. The steps must be in order; two at the same time, as
            // "1000 false, 1000 ?0", move the clock by nothing.
            clock.advance(std::chrono::milliseconds(ms - at));
            at = ms;
            if (parts.at(1).startsWith(QLatin1Char('?'))) {
                // The manual clock moves without any timer firing, as the event loop gets no
                // chance to run here. The engine is therefore told to compare its marks with the
                // clock before the mark is looked at.
                e.chat.clearStaleTypingMarks();
                QVERIFY2(e.chat.getConversation(kBen)->isTyping() == (parts.at(1) == QLatin1String("?1")),
                         qPrintable(step));
            } else {
                const Json f = {
                    {"type", "typing"},
                    {"payload",
                     {{"from", "ben@korvelin.local"}, {"typing", parts.at(1) == QLatin1String("true")}}}};
                e.chat.handleIncomingMessage(f);
            }
        }
    }

    void typingMarkClearsAfterItsDelay()
    {
        Engine e;
        e.seed();
        // The way through the real timer, which the test with the manual clock leaves out. The 30
        // seconds further down are a limit for slow machines and not an expected time; normally
        // the mark goes soon after 20 ms.
        e.chat.setTypingClearDelay(20ms);
        e.frame(R"({"type":"typing","payload":{"from":"ben@korvelin.local","typing":true}})");
        QVERIFY(e.chat.getConversation(kBen)->isTyping());
        QTRY_VERIFY_WITH_TIMEOUT(!e.chat.getConversation(kBen)->isTyping(), 30000);
    }

    void callEventsCarryThePayloadAfterTheTones()
    {
        Engine e;
        QSignalSpy events(&e.chat, &ChatProvider::callEvents);
        e.frame(R"({"type":"call_invite","payload":{"from":"ben","callId":"c1"}})");
        e.frame(R"({"type":"call_offer","payload":{"type":"eigen","sdp":{"a":1}}})");
        e.frame(R"({"type":"call_terminate","payload":{"callId":"c1"}})");
        // No payload: dropped.
        e.frame(R"({"type":"call_taken"})");
        // The tones are asked for inside the handler, while the events for the call service are
        // delivered later through the event loop. None may have come yet at this point; the next
        // line runs the loop until the three are there.
        QCOMPARE(events.count(), 0); // delivered after the handler returned
        QTRY_COMPARE(events.count(), 3);
        // The frame's type is put in front of the fields of its payload, so that the receiver gets
        // both in one object. The payload of the second frame has a "type" of its own, and there
        // that one is kept: "eigen" and not "call_offer".
        QCOMPARE(json::compact(events.at(0).at(0).value<Json>()), std::string(R"({"type":"call_invite","from":"ben","callId":"c1"})"));
        QCOMPARE(json::compact(events.at(1).at(0).value<Json>()), std::string(R"({"type":"eigen","sdp":{"a":1}})"));
        QCOMPARE(e.sounds.calls, QStringList({QStringLiteral("incoming"), QStringLiteral("stop"), QStringLiteral("hangup")}));
    }

    void callTonesFollowTheGate()
    {
        Engine e;
        QStringList asked;
        // The gate gets the frame's type and its payload and answers whether the tone may sound.
        // This one lets through only the call named "mine", and notes each question, so the test
        // can see that it is asked once for each of the three frames.
        e.chat.setCallToneGate([&](const std::string &type, const Json &payload) {
            asked << QString::fromStdString(type + ":" + payload.value("callId", std::string()));
            return payload.value("callId", std::string()) == "mine";
        });
        QSignalSpy events(&e.chat, &ChatProvider::callEvents);
        e.frame(R"({"type":"call_invite","payload":{"from":"ben","callId":"other"}})");
        e.frame(R"({"type":"call_terminate","payload":{"callId":"other"}})");
        e.frame(R"({"type":"call_invite","payload":{"from":"ben","callId":"mine"}})");
        QCOMPARE(asked, (QStringList{QStringLiteral("call_invite:other"), QStringLiteral("call_terminate:other"),
                                     QStringLiteral("call_invite:mine")}));
        // Only the tones are gated: every event still reaches the call service.
        QCOMPARE(e.sounds.calls, QStringList{QStringLiteral("incoming")});
        QTRY_COMPARE(events.count(), 3);
    }

    void knockAndDeviceNotices()
    {
        Engine e;
        e.seed();
        QSignalSpy changed(&e.chat, &ChatProvider::changed);
        // The knock comes from another domain and with a device behind the slash; the notice is
        // still filed under the user's name in the own domain. The text keeps the name as it was
        // written, "Alice", with its capital.
        e.frame(R"({"type":"knock","payload":{"from":"Alice@x.org/laptop"}})");
        const QList<Message> alice = e.chat.getMessagesForConversation(QStringLiteral("alice@korvelin.local"));
        QCOMPARE(alice.size(), 1);
        QCOMPARE(alice.at(0).body(), QStringLiteral("Alice hat angeklopft"));
        QCOMPARE(alice.at(0).metadataText("system"), std::optional<QString>(QStringLiteral("knock")));
        // A notice alone does not open an entry in the list of conversations: the message can be
        // read under the JID, but Alice does not appear among the chats.
        QVERIFY(!e.chat.getConversation(QStringLiteral("alice@korvelin.local")));
        QCOMPARE(e.sounds.calls, QStringList{QStringLiteral("incoming")});

        // The JID is Anna's own, so this is a device of the account itself. There is no chat with
        // oneself to hold the notice, and it shows in Ben's conversation. Without a "deviceName"
        // the text falls back to "ein Gerät" and adds the platform in brackets.
        e.frame(R"({"type":"peer_device_added","payload":{"contactJid":"anna@korvelin.local","platform":"windows"}})");
        QCOMPARE(e.chat.getConversation(kBen)->messages().last().body(),
                 QStringLiteral("Neues Gerät an deinem Konto: ein Gerät (windows)"));
        // A device of the peer is reported in the conversation with that peer, by its name; there
        // is no platform in the frame, and so no brackets in the text.
        e.frame(R"({"type":"peer_device_added","payload":{"contactJid":"ben","deviceName":"Tablet"}})");
        QCOMPARE(e.chat.getMessagesForConversation(kBen).last().body(),
                 QStringLiteral("ben hat ein neues Gerät angemeldet: Tablet"));
        QCOMPARE(changed.count(), 3);
        // Notices never reach the store.
        QVERIFY(!test::await(e.chat.messageStore().contains(kBen, e.chat.getMessagesForConversation(kBen).last().id())));
    }

    // Knocks of one peer within ten seconds of the one shown make no further notice and no further
    // ring; each peer counts for itself; during a call a knock is shown but never rings. Steps:
    // "ben" a knock of ben, "+9999" milliseconds pass, "call" a call is under way from then on.
    void knockBurstsMakeOneNoticeAndOneRing_data()
    {
        QTest::addColumn<QString>("steps");
        QTest::addColumn<QString>("notices"); // per peer, in the order the notices came
        QTest::addColumn<int>("rings");
        // The last knock comes 3000 + 6999 = 9999 ms after the first, plus a few microseconds that
        // the test adds itself. That is still inside the ten seconds, so all five knocks make one
        // notice.
        QTest::newRow("a burst") << QStringLiteral("ben, ben, ben, +3000, ben, +6999, ben") << QStringLiteral("ben")
                                 << 1;
        // Counted from the first knock, the one at 6000 ms is swallowed and does not start the
        // span again, so the one at 10000 ms is shown. From there 9999 ms are too early and one
        // millisecond more is enough, which gives three notices. If swallowed knocks counted,
        // steady knocking could suppress the notice without end.
        QTest::newRow("the span counts from the knock shown")
            << QStringLiteral("ben, +6000, ben, +4000, ben, +9999, ben, +1, ben")
            << QStringLiteral("ben ben ben") << 3;
        // Ben and Carl each get their first notice although Carl knocks right after Ben, and the
        // second knock of each is swallowed. Ten seconds later Carl is shown again: three notices,
        // three rings.
        QTest::newRow("each peer for itself") << QStringLiteral("ben, carl, ben, carl, +10000, carl")
                                              << QStringLiteral("ben carl carl") << 3;
        QTest::newRow("during a call, shown without the ring")
            << QStringLiteral("call, ben, ben, +10000, ben") << QStringLiteral("ben ben") << 0;
    }
    void knockBurstsMakeOneNoticeAndOneRing()
    {
        QFETCH(QString, steps);
        QFETCH(QString, notices);
        QFETCH(int, rings);
        ManualClock clock(Timestamp::fromMillis(1'765'000'000'000)); // outlives the engine
        Engine e;
        e.chat.setClock(clock);
        bool call = false;
        QStringList asked;
        // Answers for a call under way by refusing the tone. The list of questions is compared at
        // the end with the number of notices, so a knock that is swallowed must not even get as
        // far as asking.
        e.chat.setCallToneGate([&](const std::string &type, const Json &) {
            asked << QString::fromStdString(type);
            return !call;
        });
        QSignalSpy changed(&e.chat, &ChatProvider::changed);
        int shown = 0;
        for (const QString &step : steps.split(QStringLiteral(", "))) {
            if (step.startsWith(QLatin1Char('+'))) {
                clock.advance(std::chrono::milliseconds(step.mid(1).toInt()));
            } else if (step == QLatin1String("call")) {
                call = true;
            } else {
                e.chat.handleIncomingMessage(Json{{"type", "knock"}, {"payload", {{"from", step.toStdString()}}}});
                // Microseconds apart, so that no two notices share an id.
                clock.advance(std::chrono::microseconds(1));
            }
        }
        QStringList got;
        QList<std::pair<Timestamp, QString>> all;
        for (const QString &peer : {QStringLiteral("ben"), QStringLiteral("carl")})
            for (const Message &m : e.chat.getMessagesForConversation(normalizeJid(peer))) {
                QCOMPARE(m.body(), peer + QStringLiteral(" hat angeklopft"));
                all.append({m.timestamp(), peer});
            }
        // The notices were collected peer by peer, so they have to be brought into the order of
        // their times before they can be compared with the expected one. The microsecond after
        // each knock keeps the times apart.
        std::stable_sort(all.begin(), all.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
        for (const auto &n : all)
            got << n.second;
        shown = int(all.size());
        QCOMPARE(got.join(QLatin1Char(' ')), notices);
        QCOMPARE(int(e.sounds.calls.count(QStringLiteral("incoming"))), rings);
        // A knock that adds nothing tells nobody of a change.
        QCOMPARE(int(changed.count()), shown);
        QCOMPARE(int(asked.size()), shown);
    }

    void earlyReactionIsParkedAndAppliedToItsMessage()
    {
        Engine e;
        e.seed();
        // The reaction names m9, which has not come yet. The engine cannot put it on a message, so
        // it keeps it aside and applies it when the message with this id arrives in Ben's
        // conversation.
        e.fromBen(Message::encodeReactionBody(QStringLiteral("🔥"), QStringLiteral("m9")).toStdString(), "r1");
        QCOMPARE(e.chat.getMessagesForConversation(kBen).size(), 1); // the reaction is not shown
        e.frame(R"({"type":"message","payload":{"from":"ben","to":"anna","body":"spät","clientId":"m9"}})");
        const Message m9 = e.chat.getMessagesForConversation(kBen).last();
        QCOMPARE(m9.id(), QStringLiteral("m9"));
        QCOMPARE(m9.reactions().emojiOf(QStringLiteral("ben")), std::optional<QString>(QStringLiteral("🔥")));
        // The same emoji again withdraws it.
        e.fromBen(Message::encodeReactionBody(QStringLiteral("🔥"), QStringLiteral("m9")).toStdString(), "r2");
        // Giving the emoji a second time takes it back, so a reaction that is applied twice by
        // mistake would vanish. This is why each of the two frames needs its own id, "r1" and
        // "r2".
        QVERIFY(e.chat.getMessagesForConversation(kBen).last().reactions().isEmpty());
    }

    // A reaction is one emoji: a longer one is dropped, whether its message is at hand or not
    // yet, and said once; one of 64 bytes still counts.
    void reactionsLongerThanAnEmojiAreDropped()
    {
        Engine e;
        e.seed();
        // The letter x takes one byte in UTF-8, so here the length in characters is also the
        // length in bytes and the limit of 64 can be met exactly.
        auto react = [&e](qsizetype length, const char *to, const char *id) {
            e.fromBen(Message::encodeReactionBody(QString(length, u'x'), QString::fromLatin1(to)).toStdString(), id);
        };
        QTest::ignoreMessage(QtWarningMsg, "Reaction dropped: its emoji is longer than 64 bytes (length=65)");
        // The message announced in the line above is used up by the first warning. Any further one
        // fails the test, which is how "said once" is checked: the drops of 1 MiB and 10 MiB after
        // it must be silent.
        QTest::failOnWarning(QRegularExpression(QStringLiteral("^Reaction dropped")));
        react(65, "m1", "r1");
        react(1 << 20, "m1", "r2");
        // Its message arrives only later. A reaction that is too long must be refused before it is
        // set aside; otherwise 10 MiB would be kept in memory and then put on the message when it
        // comes.
        react(10 << 20, "spaeter", "r3");
        // Exactly 64 bytes are still allowed. Being the only reaction of Ben that gets through, it
        // is the one found on m1 below.
        react(64, "m1", "r4");
        e.frame(R"({"type":"message","payload":{"from":"ben","to":"anna","body":"später","clientId":"spaeter"}})");
        const QList<Message> list = e.chat.getMessagesForConversation(kBen);
        QCOMPARE(list.size(), 2);
        QCOMPARE(list.at(0).reactions().emojiOf(QStringLiteral("ben")), std::optional<QString>(QString(64, u'x')));
        QCOMPARE(list.at(1).id(), QStringLiteral("spaeter"));
        QVERIFY(list.at(1).reactions().isEmpty());
    }

    // A reaction waits for its message only in the conversation it came in, and what waits is
    // bounded: past the count or the size the oldest go first, and one larger than the whole size
    // bound waits not at all. Steps: "r carl m9" parks carl's reaction to m9 ("r ben a2 #100":
    // one of 100 characters), "m ben m9" is ben's message m9; the result lists who reacted to
    // each message that arrived.
    void parkedReactionsKeepToTheirConversationAndBounds_data()
    {
        QTest::addColumn<int>("maxCount");
        QTest::addColumn<int>("maxBytes");
        QTest::addColumn<QString>("steps");
        QTest::addColumn<QString>("reacted");
        // One parked reaction of ben to "a1" holds 26 characters: its key, emoji and user name.
        QTest::newRow("another sender's message with that id gets none")
            << 1000 << (1 << 20) << QStringLiteral("r carl m9, m ben m9, m carl m9")
            << QStringLiteral("ben/m9[] carl/m9[carl]");
        // The bound of 2 is passed when a3 comes, and the oldest, a1, is dropped. So the messages
        // a2 and a3 get their reaction and a1 gets none.
        QTest::newRow("past the count the oldest go")
            << 2 << (1 << 20) << QStringLiteral("r ben a1, r ben a2, r ben a3, m ben a1, m ben a2, m ben a3")
            << QStringLiteral("ben/a1[] ben/a2[ben] ben/a3[ben]");
        // A QString takes two bytes for each character, so a reaction of 26 characters counts 52
        // bytes. Two make 104 and fit into 120; the third would make 156, so the oldest has to go.
        // The count of 1000 plays no part in it.
        QTest::newRow("past the size the oldest go")
            << 1000 << 120 << QStringLiteral("r ben a1, r ben a2, r ben a3, m ben a1, m ben a2, m ben a3")
            << QStringLiteral("ben/a1[] ben/a2[ben] ben/a3[ben]");
        // The flame takes 2 of the 26 characters; 60 letters in its place make 84 characters, or
        // 168 bytes, more than the 120 allowed altogether. It is refused without pushing out a1,
        // since dropping others could not make room for it.
        QTest::newRow("one larger than the size bound waits not at all")
            << 1000 << 120 << QStringLiteral("r ben a1, r ben a2 #60, m ben a1, m ben a2")
            << QStringLiteral("ben/a1[ben] ben/a2[]");
        QTest::newRow("the other conversation's reaction to the same id waits for its own message")
            << 1000 << (1 << 20) << QStringLiteral("r ben a1, r carl a1, m carl a1, m ben a1")
            << QStringLiteral("carl/a1[carl] ben/a1[ben]");
    }
    void parkedReactionsKeepToTheirConversationAndBounds()
    {
        QFETCH(int, maxCount);
        QFETCH(int, maxBytes);
        QFETCH(QString, steps);
        QFETCH(QString, reacted);
        Engine e;
        e.chat.setParkedReactionBounds(maxCount, maxBytes);
        // Numbers the frames of the reactions. Each needs an id of its own, because a message with
        // a known id is ignored as a duplicate and the reaction in it would be lost.
        int reactionIds = 0;
        QStringList got;
        for (const QString &step : steps.split(QStringLiteral(", "))) {
            const QStringList parts = step.split(QLatin1Char(' '));
            const std::string from = parts.at(1).toStdString();
            const QString id = parts.at(2);
            if (parts.at(0) == QLatin1String("r")) {
                // An optional fourth part such as "#60" gives a length: without its first
                // character it is the number 60, and the emoji becomes sixty letters x. Without
                // that part it is a normal emoji.
                const QString emoji = parts.size() > 3 ? QString(parts.at(3).mid(1).toInt(), QLatin1Char('x'))
                                                       : QStringLiteral("🔥");
                const Json f = {{"type", "message"},
                                {"payload",
                                 {{"from", from},
                                  {"to", "anna"},
                                  {"body", Message::encodeReactionBody(emoji, id).toStdString()},
                                  {"clientId", "r" + std::to_string(++reactionIds)}}}};
                e.chat.handleIncomingMessage(f);
                continue;
            }
            const QString conv = normalizeJid(parts.at(1));
            e.chat.handleIncomingMessage(
                Json{{"type", "message"},
                     {"payload", {{"from", from}, {"to", "anna"}, {"body", "text"}, {"clientId", id.toStdString()}}}});
            // Lists who reacted to the message at the moment it arrived. A reaction must therefore
            // be applied in the same step as its message is added, and not at some later time.
            QStringList users;
            for (const Message &m : e.chat.getMessagesForConversation(conv))
                if (m.id() == id)
                    for (const ReactionMap::Entry &r : m.reactions())
                        users << r.userName;
            got << parts.at(1) + QLatin1Char('/') + id + QLatin1Char('[') + users.join(QLatin1Char(',')) +
                       QLatin1Char(']');
        }
        QCOMPARE(got.join(QLatin1Char(' ')), reacted);
    }

    // Each live frame waits for the store and the keys; whichever of them finishes first, a
    // sender's messages appear in the order they arrived, each once. Here the first one's
    // session set-up is held while a damaged frame and a second message come in behind it.
    void liveMessagesKeepTheirOrderWhileTheFirstIsStillDecrypted()
    {
        Engine e;
        // The engine's constructor creates no keys. They are needed here before openSession() can
        // read the account's public keys for the bundle.
        test::await(e.encryption.initialize(QStringLiteral("anna")));
        test::InMemoryStorageBackend benKeys;
        EncryptionServiceBase ben(benKeys);
        openSession(ben, QStringLiteral("ben"), e.encryption, QStringLiteral("anna"));
        auto frame = [](const QByteArray &envelope, const std::string &id) {
            return Json{{"type", "encrypted_message"},
                        {"payload", {{"from", "ben"}, {"message", envelope.toBase64().toStdString()}, {"id", id}}}};
        };
        auto fromBen = [&](const char *text, const std::string &id) {
            return frame(test::await(ben.encryptMessage(QStringLiteral("anna"), QByteArray(text))).value(), id);
        };
        // Both envelopes are written before the storage is held back, and in the order in which
        // they arrive, so the wait concerns only Anna's side.
        const Json first = fromBen("eins", "e1");
        const Json third = fromBen("drei", "e3");

        // From here on saves are held. Opening the first message sets up a session that has to be
        // saved, so its handling stops in the middle while the frames behind it come in.
        e.storage.hold();
        e.chat.handleIncomingMessage(first);
        e.chat.handleIncomingMessage(frame(QByteArrayLiteral("kaputt"), "e2"));
        e.chat.handleIncomingMessage(third);
        e.chat.handleIncomingMessage(first); // the service delivered it twice
        // Waits until the first frame is known to hang at its save, since before that an empty
        // list would prove nothing. There is exactly one: the messages behind it do not get to a
        // save of their own while the first is unfinished.
        QTRY_COMPARE(e.storage.waitingSaves(), std::size_t(1));
        // Every store look-up started so far has ended and its frame has gone on.
        test::await(e.chat.messageStore().runOnWorker([] {}));
        // Not even the damaged e2 may show, though it needs no save: it has to wait for its turn
        // behind e1, or the order on the screen would depend on which frame finished first.
        QVERIFY(e.chat.getMessagesForConversation(kBen).isEmpty());

        e.storage.release();
        QTRY_COMPARE(e.chat.getMessagesForConversation(kBen).size(), 3);
        // One more turn of the store's worker gives the repeated first frame time to do harm, so
        // that a second copy would be seen in the list below.
        test::await(e.chat.messageStore().runOnWorker([] {}));
        QStringList got;
        for (const Message &m : e.chat.getMessagesForConversation(kBen))
            got << m.id() + QLatin1Char('=') + m.body();
        // The damaged envelope is not dropped in a live conversation: it keeps its place between
        // the two others with a text that stands for it.
        QCOMPARE(got, QStringList({QStringLiteral("e1=eins"), QStringLiteral("e2=[Verschlüsselt — keine Session]"),
                                   QStringLiteral("e3=drei")}));
        // Three and not four: the damaged message counts as unread like the others, and the
        // repeated one does not count again.
        QCOMPARE(e.chat.getConversation(kBen)->unreadCount(), 3);
    }

    void catchUpMergesOnceInOrder()
    {
        Engine e;
        // With the account's keys: an envelope without a session to open it (c5) can never be
        // read and is passed over.
        test::await(e.encryption.initialize(QStringLiteral("anna")));
        QSignalSpy changed(&e.chat, &ChatProvider::changed);
        QVERIFY(!e.chat.lastSync());
        // The entries mix two ways of naming the fields, such as "sender_username", "content" and
        // "created_at" beside "from", "body" and "timestamp", and both must be understood. They
        // are out of order in time, and the last one, the number 7, is no entry at all and is
        // passed over.
        Json answer = {{"type", "messages_since"},
                       {"payload",
                        {{"since", "2026-01-01T00:00:00.000Z"},
                         {"messages",
                          Json::array({Json{{"sender_username", "ben"}, {"destinationUser", "anna"}, {"content", "zwei"},
                                            {"serverId", 2}, {"created_at", "2026-01-02T10:00:02.000Z"}},
                                       Json{{"from", "ben"}, {"to", "anna"}, {"body", "eins"}, {"id", "c1"},
                                            {"timestamp", "2026-01-02T10:00:01.000Z"}},
                                       Json{{"from", "anna"}, {"to", "ben"}, {"body", "eigen"}, {"id", "c3"},
                                            {"timestamp", "2026-01-02T10:00:09.000Z"}},
                                       Json{{"from", "ben"}, {"body", "{kein json"}, {"id", "c4"},
                                            {"timestamp", "2026-01-02T10:00:03.000Z"}},
                                       Json{{"from", "ben"}, {"body", json::compact(Json{{"message", "AAAA"}})}, {"id", "c5"},
                                            {"timestamp", "2026-01-02T10:00:04.000Z"}},
                                       Json(7)})}}}};
        e.chat.handleIncomingMessage(answer);
        QTRY_COMPARE(changed.count(), 1);
        QStringList bodies;
        for (const Message &m : e.chat.getMessagesForConversation(kBen))
            bodies << m.body();
        // Sorted by time and not by place in the answer, so "eins" (10:00:01) comes before "zwei"
        // (10:00:02). "{kein json" only looks like an envelope; as it cannot be parsed, it is
        // shown as the plain text it is.
        QCOMPARE(bodies, QStringList({QStringLiteral("eins"), QStringLiteral("zwei"), QStringLiteral("{kein json")}));
        QCOMPARE(e.chat.getConversation(kBen)->unreadCount(), 3);
        // The own entry is not merged but moves the mark.
        QCOMPARE(e.chat.lastSync(), std::optional<QString>(QStringLiteral("2026-01-02T10:00:09.000Z")));
        // The entry that Anna wrote to Ben must not open a conversation of Anna with herself.
        QVERIFY(!e.chat.getConversation(kAnna));
        // The number 2 given as "serverId" serves as the message's id and is stored as the text
        // "2".
        QTRY_VERIFY(test::await(e.chat.messageStore().contains(kBen, QStringLiteral("2"))));

        // A second answer with the same entries adds nothing and notifies nobody.
        e.chat.handleIncomingMessage(answer);
        QTest::qWait(0);
        QTRY_COMPARE(e.chat.lastSync(), std::optional<QString>(QStringLiteral("2026-01-02T10:00:09.000Z")));
        QCOMPARE(e.chat.getMessagesForConversation(kBen).size(), 3);
        QCOMPARE(e.chat.getConversation(kBen)->unreadCount(), 3);

        // An empty list copies "since".
        e.frame(R"({"type":"messages_since","payload":{"since":"2026-02-01T00:00:00.000Z","messages":[]}})");
        QTRY_COMPARE(e.chat.lastSync(), std::optional<QString>(QStringLiteral("2026-02-01T00:00:00.000Z")));
        // Neither the repeated answer nor the empty one added a message, so the count is still
        // that of the first merge. The mark moved all the same, which shows that it may move
        // without a notification.
        QCOMPARE(changed.count(), 1);
    }

    // A long answer is merged in batches: each batch asks the store once and writes what it
    // added in one transaction, other frames are handled between batches, an entry repeated in
    // a later batch is merged once, and the listeners hear of it all once, at the end.
    void aLongCatchUpMergesInBatches()
    {
        Engine e;
        e.chat.setCatchUpBatch(50);
        (void)test::await(e.chat.messageStore().conversationJids());
        // Taken after a read of the store, which runs behind whatever the set-up still had to
        // write. The difference at the end then holds only the transactions of this test.
        const std::uint64_t commits = e.chat.messageStore().commits();
        Json entries = Json::array();
        // Turns a number of seconds into a time from 10:10 on: for entry 61 the second is 122,
        // which gives 10:12:02. The leading zero is put in by hand, because a time such as 10:12:2
        // would not be in the right form.
        auto entry = [](int i, int second) {
            return Json{{"from", "ben"},
                        {"to", "anna"},
                        {"body", "n" + std::to_string(i)},
                        {"id", "c" + std::to_string(i)},
                        {"timestamp", "2026-01-02T10:" + std::to_string(10 + second / 60) + ":" +
                                          (second % 60 < 10 ? "0" : "") + std::to_string(second % 60) +
                                          ".000Z"}};
        };
        // Two seconds apart, so all entries fall on even seconds and an odd one is free for the
        // live message to land between two of them.
        for (int i = 0; i < 230; ++i)
            entries.push_back(entry(i, 2 * i));
        // Repeats entry 10, which belongs to the first batch. This one is number 231, and with
        // batches of 50 it falls into the fifth, so it has to be recognised from what earlier
        // batches merged and not just within its own.
        entries.push_back(entry(10, 20));
        QSignalSpy changed(&e.chat, &ChatProvider::changed);
        QSignalSpy changes(&e.chat, &ChatProvider::changedIn);
        // A live message, handled while the merge waits for the store, shows at once (with what
        // the merge added so far) and lands in time order.
        QTimer::singleShot(0, &e.chat, [&e] {
            // Shows that the merge is still under way when this runs. If the whole answer were
            // handled in one go, the timer would not get its turn before all 230 messages were
            // there.
            QVERIFY(e.chat.getMessagesForConversation(kBen).size() < 230);
            e.frame(
                R"({"type":"message","payload":{"from":"ben","to":"anna","body":"live","clientId":"live1","timestamp":"2026-01-02T10:12:01.000Z"}})");
        });
        e.chat.handleIncomingMessage(Json{{"type", "messages_since"}, {"payload", {{"messages", entries}}}});
        // The live message's notification, then the merge's own at its end.
        QTRY_COMPARE(changed.count(), 2);

        const QList<Message> list = e.chat.getMessagesForConversation(kBen);
        QCOMPARE(list.size(), 231);
        QStringList ids;
        for (const Message &m : list)
            ids << m.id();
        QCOMPARE(ids.count(QStringLiteral("c10")), 1);
        QCOMPARE(ids.first(), QStringLiteral("c0"));
        // c0 to c60 are 61 messages, at the places 0 to 60, so the live one is at place 61.
        QCOMPARE(ids.indexOf(QStringLiteral("live1")), 61); // between c60 (10:12:00) and c61 (10:12:02)
        QVERIFY(std::is_sorted(list.cbegin(), list.cend(), [](const Message &a, const Message &b) {
            return a.timestamp() < b.timestamp();
        }));
        // The conversation's own list and the one asked for by JID are compared in size, as both
        // have to take in the live message and the merge.
        QCOMPARE(e.chat.getConversation(kBen)->messages().size(), 231);
        QCOMPARE(e.chat.getConversation(kBen)->unreadCount(), 231);
        // Together the two name every message added, and each names the conversation.
        QSet<QString> added;
        // A message may be named in either notification, depending on how far the merge had come
        // when the live message went out. So the ids of both are put together before they are
        // counted.
        for (const QList<QVariant> &c : std::as_const(changes)) {
            const ChatChange change = c.at(0).value<ChatChange>();
            added += change.messages.value(kBen).added;
            QVERIFY(change.conversations.contains(kBen));
        }
        QCOMPARE(added.size(), 231);

        // One transaction per batch of 50 (five), where a save per message would be 230.
        QTRY_VERIFY(test::await(e.chat.messageStore().contains(kBen, QStringLiteral("c229"))));
        QCOMPARE(test::await(e.chat.messageStore().getForConversation(kBen)).size(), 231);
        // 231 entries in batches of 50 make four full ones and one of 31, so five transactions,
        // and the live message is saved in one of its own.
        QCOMPARE(e.chat.messageStore().commits() - commits, std::uint64_t(5 + 1));
    }

    // A long catch-up comes in several answers, oldest first, handed on as fast as they arrive:
    // they are merged one after another, each over several batches (store trips) of its own,
    // and each moves the sync time to its newest entry, so the mark never falls back behind a
    // page that was merged before. An entry that two answers both bring is merged once.
    void catchUpPagesMergeInOrder_data()
    {
        QTest::addColumn<QList<QList<int>>>("pages"); // the seconds of each page's entries (ids "c" + second)
        QTest::addColumn<QStringList>("syncs");       // the sync time at each page's notification
        QTest::addColumn<int>("messages");
        QTest::newRow("one page") << QList<QList<int>>{{1, 2, 3}} << QStringList{QStringLiteral("03")} << 3;
        // With batches of two, the pages of 7, 5 and 3 entries need four, three and two batches.
        // Each page must be finished before the next begins, which the three marks in rising order
        // show.
        QTest::newRow("three pages over several batches each")
            << QList<QList<int>>{{1, 2, 3, 4, 5, 6, 7}, {8, 9, 10, 11, 12}, {13, 14, 15}}
            << QStringList{QStringLiteral("07"), QStringLiteral("12"), QStringLiteral("15")} << 15;
        // The short page has a single batch and would be done long before the six batches of the
        // long one. If it were merged first, the mark would go to 12 and then fall back to 11.
        QTest::newRow("a long page before a short one")
            << QList<QList<int>>{{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, {12}}
            << QStringList{QStringLiteral("11"), QStringLiteral("12")} << 12;
        // The third page brings c1 to c7 again and adds only c8. So there are 8 messages, and the
        // mark ends at that new one.
        QTest::newRow("a second answer repeating the pages")
            << QList<QList<int>>{{1, 2, 3, 4, 5}, {6, 7}, {1, 2, 3, 4, 5, 6, 7, 8}}
            << QStringList{QStringLiteral("05"), QStringLiteral("07"), QStringLiteral("08")} << 8;
    }
    void catchUpPagesMergeInOrder()
    {
        QFETCH(QList<QList<int>>, pages);
        QFETCH(QStringList, syncs);
        QFETCH(int, messages);
        Engine e;
        e.chat.setCatchUpBatch(2);
        (void)test::await(e.chat.messageStore().conversationJids());
        auto time = [](int second) {
            return QStringLiteral("2026-01-02T10:00:%1.000Z").arg(second, 2, 10, QLatin1Char('0'));
        };
        // Holds the mark as it stands at each notification, not just at the end. The engine has to
        // move it before it notifies, or the first text would be empty.
        QStringList seen;
        QObject::connect(&e.chat, &ChatProvider::changed, &e.chat,
                         [&] { seen << e.chat.lastSync().value_or(QString()); });
        for (const QList<int> &page : std::as_const(pages)) {
            Json entries = Json::array();
            for (int second : page)
                entries.push_back(Json{{"from", "ben"},
                                       {"to", "anna"},
                                       {"body", "n" + std::to_string(second)},
                                       {"id", "c" + std::to_string(second)},
                                       {"timestamp", time(second).toStdString()}});
            // Handed in one after another without waiting, while the first page is still being
            // merged. The engine itself has to put the later ones in a queue.
            e.chat.handleIncomingMessage(Json{{"type", "messages_since"},
                                              {"payload", {{"messages", entries}, {"since", "2026-01-01T00:00:00.000Z"}}}});
        }
        QStringList expected;
        for (const QString &second : std::as_const(syncs))
            expected << QStringLiteral("2026-01-02T10:00:") + second + QStringLiteral(".000Z");
        QTRY_COMPARE(seen, expected);
        QCOMPARE(e.chat.lastSync(), std::optional<QString>(expected.last()));
        QStringList ids;
        for (const Message &m : e.chat.getMessagesForConversation(kBen))
            ids << m.id();
        QStringList inOrder;
        for (int i = 1; i <= messages; ++i)
            inOrder << QStringLiteral("c") + QString::number(i);
        // Compares the ids in order, so it fails on a lost message, on one that was merged twice
        // and on one in the wrong place.
        QCOMPARE(ids, inOrder);
        QCOMPARE(e.chat.getConversation(kBen)->unreadCount(), messages);
    }

    void catchUpRespectsTheTombstoneAndTheOpenChat()
    {
        Engine e;
        e.seed();
        // Deleting a conversation also stores the time at which it was deleted. A catch-up
        // measures each entry of the conversation against that time.
        test::await(e.chat.deleteConversation(kBen));
        e.chat.setCurrentChatJid(QStringLiteral("carl@korvelin.local"));
        QSignalSpy changed(&e.chat, &ChatProvider::changed);
        // t1 is older than the deletion and stays away. t2 is dated far ahead, so that it is later
        // than the deletion whenever the test runs, and it opens the conversation again. t3
        // belongs to the open chat and must not count as unread.
        e.frame(R"({"type":"messages_since","payload":{"messages":[
            {"from":"ben","body":"alt","id":"t1","timestamp":"2026-01-01T00:00:00.000Z"},
            {"from":"ben","body":"neu","id":"t2","timestamp":"2099-01-01T00:00:00.000Z"},
            {"from":"carl","body":"offen","id":"t3","timestamp":"2026-01-01T00:00:00.000Z"}]}})");
        QTRY_COMPARE(changed.count(), 1);
        QCOMPARE(e.chat.getMessagesForConversation(kBen).size(), 1);
        QCOMPARE(e.chat.getMessagesForConversation(kBen).at(0).id(), QStringLiteral("t2"));
        QCOMPARE(e.chat.getConversation(QStringLiteral("carl@korvelin.local"))->unreadCount(), 0);
    }

    void catchUpMarkIsPerAccount()
    {
        Engine e;
        e.frame(R"({"type":"messages_since","payload":{"messages":[{"from":"ben","body":"x","id":"k1","timestamp":"2026-03-01T00:00:00.000Z"}]}})");
        // The answer is merged after the handler has returned. Signing out before that would leave
        // no mark to look for.
        QTRY_VERIFY(e.chat.lastSync());
        e.chat.setCurrentUser(QString());
        e.chat.clearLocalState();
        e.chat.setCurrentUser(QStringLiteral("ben"));
        // Ben has had no catch-up on this device. Were the mark shared between accounts, his first
        // request would start from Anna's and miss what he was sent before it.
        QVERIFY(!e.chat.lastSync());
        e.chat.setCurrentUser(QStringLiteral("anna"));
        // Signing out and clearing the local state must leave the mark in place, so that Anna's
        // next catch-up goes on from where the last one ended.
        QCOMPARE(e.chat.lastSync(), std::optional<QString>(QStringLiteral("2026-03-01T00:00:00.000Z")));
    }

    void recallAckCompletesOnlyTheWaitingRecall()
    {
        Engine e;
        // Without a client nothing is sent and the answer is false at once.
        e.recall.sendMessage(QStringLiteral("o1"));
        QVERIFY(!test::await(e.chat.recallMessage(kBen, QStringLiteral("o1"))));
        // A late acknowledgement finds nothing and changes nothing.
        e.frame(R"({"type":"recall_message_ack","payload":{"messageId":"o1","success":true}})");
        // The acknowledgement claims success, but no recall is waiting for it, as the attempt
        // above has already ended. It must not count as a recall, so the message can still be
        // recalled.
        QVERIFY(e.recall.canRecall(QStringLiteral("o1")));
    }

    // An expired vapor message is replaced in place, in the list and in the message store: read
    // back (a reopened chat, a restart) it is the notice, its text gone.
    void vaporExpiresInPlaceAndForGood()
    {
        Engine e;
        // Shortens what the engine takes for a second, so the message with a time of 2 lasts about
        // 10 ms and not two seconds.
        e.chat.setVaporSecond(5ms);
        const bool sent = test::await(e.chat.sendVaporMessage(kBen, QStringLiteral("geheim"), 2));
        QVERIFY(!sent); // no session: not sent, visibly unsent
        // A copy from before the end, kept for its id: the notice has to carry the same one, or it
        // would be a new message and not the old one replaced.
        Message local = e.chat.getMessagesForConversation(kBen).last();
        QCOMPARE(local.status(), MessageStatus::sending);
        QTRY_COMPARE(e.chat.getMessagesForConversation(kBen).last().body(), QStringLiteral("💤 Nachricht aufgelöst"));
        const Message expired = e.chat.getMessagesForConversation(kBen).last();
        QVERIFY(expired.metadataFlag("vaporExpired"));
        QCOMPARE(expired.id(), local.id());
        QCOMPARE(e.chat.getConversation(kBen)->messages().last().body(), QStringLiteral("💤 Nachricht aufgelöst"));
        QTRY_VERIFY(test::await(e.chat.messageStore().contains(kBen, local.id())));
        const QList<Message> stored = test::await(e.chat.messageStore().getForConversation(kBen));
        QCOMPARE(stored.size(), 1);
        // Stored as an ordinary message. If it were still a timed one, reading it back could start
        // a countdown again.
        QVERIFY(!stored.at(0).isVapor());
        QCOMPARE(stored.at(0).body(), QStringLiteral("💤 Nachricht aufgelöst"));
        QVERIFY(stored.at(0).metadataFlag("vaporExpired"));
        test::await(e.chat.loadLocalHistory());
        QCOMPARE(e.chat.getMessagesForConversation(kBen).last().body(), QStringLiteral("💤 Nachricht aufgelöst"));
    }

    // A received timed message counts down from when it is first shown (the first ask), once per
    // message id: asked again (a new bubble, the chat opened again) it counts on. At its end the
    // engine expires it for good, and the chat list's entry follows.
    void aReceivedTimedMessageCountsDownOnceFromItsFirstShow()
    {
        Engine e;
        ManualClock clock;
        // A clock apart from the one that setClock() takes, for measuring how much of a countdown
        // has passed. Moving it changes the figures below, while the end itself comes from a timer
        // that runs in real time.
        e.chat.setCountdownClock(clock);
        e.fromBen(Message::encodeVaporBody(QStringLiteral("geheim"), 30).toStdString(), "v1");
        e.fromBen(Message::encodeVaporBody(QStringLiteral("kurz"), 2).toStdString(), "v2");
        e.fromBen("offen", "p1");
        QVERIFY(!e.chat.vaporCountdown(QStringLiteral("p1")));
        QVERIFY(!e.chat.vaporCountdown(QStringLiteral("unbekannt")));
        // Received long ago, shown only now: its countdown begins now.
        clock.advance(1h);
        // The first ask starts the countdown, so the hour that has passed since the message came
        // does not count. If it were measured from arrival, the 30 seconds would be long over.
        QCOMPARE(e.chat.vaporCountdown(QStringLiteral("v1")), std::optional(0ms));
        clock.advance(12s);
        QCOMPARE(e.chat.vaporCountdown(QStringLiteral("v1")), std::optional(12000ms));
        clock.advance(3s);
        // The result is the time passed and not the time left: 12 s and another 3 s give 15000 ms.
        // A second ask that started again would give 0.
        QCOMPARE(e.chat.vaporCountdown(QStringLiteral("v1")), std::optional(15000ms));

        // Shortened after the countdown of v1 has begun. v2 then ends after about 2 times 5 ms,
        // and v1 is still expected to be unexpired further down.
        e.chat.setVaporSecond(5ms);
        QCOMPARE(e.chat.vaporCountdown(QStringLiteral("v2")), std::optional(0ms));
        QTRY_VERIFY(e.chat.getMessagesForConversation(kBen).at(1).metadataFlag("vaporExpired"));
        QVERIFY(!e.chat.vaporCountdown(QStringLiteral("v2")));
        QCOMPARE(e.chat.getConversation(kBen)->messages().at(1).body(), QStringLiteral("💤 Nachricht aufgelöst"));
        QVERIFY(!e.chat.getMessagesForConversation(kBen).at(0).metadataFlag("vaporExpired"));
        // Expired a second time (the countdown shown and the engine's timer both end it): nothing
        // more happens.
        QSignalSpy changed(&e.chat, &ChatProvider::changed);
        e.chat.expireVaporMessage(kBen, QStringLiteral("v2"));
        // The message has expired already, so a second call must change nothing and tell nobody.
        // The engine's timer and a shown countdown may both report the end, in either order.
        QCOMPARE(changed.size(), 0);
        QTRY_VERIFY(test::await(e.chat.messageStore().getForConversation(kBen)).at(1).metadataFlag("vaporExpired"));
        const QList<Message> stored = test::await(e.chat.messageStore().getForConversation(kBen));
        QCOMPARE(stored.at(1).body(), QStringLiteral("💤 Nachricht aufgelöst"));
        // v1 is stored with its body still encoded; vaporDisplayText() gives the text without the
        // time wrapped around it.
        QCOMPARE(stored.at(0).vaporDisplayText(), QStringLiteral("geheim"));
    }

    void afterReadVaporExpiresOnlyForReceivedOnes()
    {
        Engine e;
        e.chat.setVaporReadDelay(10ms);
        // The time of -1 stands for a message that goes away after it has been read, while a
        // positive number is a countdown in seconds. Only the first kind reacts to
        // markVaporRead().
        e.fromBen(Message::encodeVaporBody(QStringLiteral("weg"), -1).toStdString(), "v1");
        e.fromBen(Message::encodeVaporBody(QStringLiteral("bleibt"), 30).toStdString(), "v2");
        e.chat.markVaporRead(QStringLiteral("v2")); // timed: nothing
        e.chat.markVaporRead(QStringLiteral("v1"));
        QTRY_VERIFY(e.chat.getMessagesForConversation(kBen).at(0).metadataFlag("vaporExpired"));
        QVERIFY(!e.chat.getMessagesForConversation(kBen).at(1).metadataFlag("vaporExpired"));
        // Stored as the notice, as a timed one is.
        QTRY_COMPARE(test::await(e.chat.messageStore().getForConversation(kBen)).at(0).body(),
                     QStringLiteral("💤 Nachricht aufgelöst"));
    }

    void offlineTextsQueueWithIncreasingIds()
    {
        Engine e;
        ManualClock clock(Timestamp::fromMillis(1765000000000));
        e.chat.setClock(clock);
        QSignalSpy failed(&e.chat, &ChatProvider::sendFailed);
        // True means that the text was accepted, not that it went out: without a connection it
        // goes into the outbox and its message shows as sending.
        QVERIFY(test::await(e.chat.sendMessage(QStringLiteral("Ben"), QStringLiteral("eins"))));
        QVERIFY(test::await(e.chat.sendMessage(QStringLiteral("ben"), QStringLiteral("zwei"))));
        const QList<OutboxEntry> box = test::await(e.chat.messageStore().getOutbox());
        QCOMPARE(box.size(), 2);
        QCOMPARE(box.at(0).clientId, QStringLiteral("1765000000000"));
        // The id is the clock's time in milliseconds. The clock stands still here, so the second
        // text would get the same one; the engine takes the next number instead, and ids stay
        // unique and rising even within one millisecond.
        QCOMPARE(box.at(1).clientId, QStringLiteral("1765000000001"));
        QCOMPARE(box.at(0).toJid, kBen);
        QCOMPARE(box.at(1).body, QStringLiteral("zwei"));
        const QList<Message> local = e.chat.getMessagesForConversation(kBen);
        QCOMPARE(local.size(), 2);
        QCOMPARE(local.at(0).status(), MessageStatus::sending);
        QCOMPARE(local.at(0).fromJid(), kAnna);
        QVERIFY(e.recall.canRecall(QStringLiteral("1765000000000")));
        QCOMPARE(failed.count(), 0);
        // An acknowledgement takes the entry out of the outbox.
        e.frame(R"({"type":"message_ack","payload":{"serverId":"s","originalId":"1765000000000","status":"delivered"}})");
        QTRY_COMPARE(test::await(e.chat.messageStore().getOutbox()).size(), 1);
        QCOMPARE(e.chat.getMessagesForConversation(kBen).at(0).status(), MessageStatus::delivered);
    }

    void unsentReactionIsUndone()
    {
        Engine e;
        e.seed();
        QSignalSpy failed(&e.chat, &ChatProvider::sendFailed);
        // A reaction is not queued like a text. When it cannot go out it is a failure: the result
        // is false, the emoji is taken off the message again, and sendFailed names "reaction" as
        // its third argument.
        QVERIFY(!test::await(e.chat.sendReaction(kBen, QStringLiteral("m1"), SignalReaction::zap)));
        QVERIFY(e.chat.getMessagesForConversation(kBen).at(0).reactions().isEmpty());
        QCOMPARE(failed.count(), 1);
        QCOMPARE(failed.at(0).at(2).toString(), QStringLiteral("reaction"));
    }

    // Given while its send waits (here for the peer's key bundle), a reaction shows at once and
    // is stored as unsent beside what the peer has: a sign-out in the wait leaves it so in the
    // account's store, and the account's next sign-in puts the message back to what went out, so
    // it never shows as given.
    void aReactionIsStoredAsGivenOnlyOnceItWentOut()
    {
        Engine e;
        e.seed();
        // The message has to be in the store before the reaction is given, because the check after
        // the sign-out reads the reaction from there.
        QTRY_VERIFY(test::await(e.chat.messageStore().contains(kBen, QStringLiteral("m1"))));
        // Not awaited yet. The send runs up to its wait for the key bundle and then returns here,
        // so the state in the middle of a send can be looked at and the sign-out falls into the
        // wait.
        auto sending = e.chat.sendReaction(kBen, QStringLiteral("m1"), SignalReaction::zap);
        QCOMPARE(e.chat.getMessagesForConversation(kBen).at(0).reactions().emojiOf(QStringLiteral("anna")),
                 std::optional<QString>(QStringLiteral("⚡")));
        e.chat.setCurrentUser(QString());
        e.chat.clearLocalState();
        QVERIFY(!test::await(std::move(sending)));
        const QList<Message> stored = test::await(e.chat.messageStore().getForConversation(kBen));
        QCOMPARE(stored.at(0).reactions().emojiOf(QStringLiteral("anna")), std::optional<QString>(QStringLiteral("⚡")));
        const Json *unsent = stored.at(0).metadataValue("reactionUnsent");
        QVERIFY(unsent);
        // Keeps, for each user whose reaction is not out yet, what the peer still has. Null says
        // that the peer has no reaction of Anna, so putting it back means to remove the emoji.
        QCOMPARE(*unsent, (Json{{"anna", nullptr}}));

        e.chat.setCurrentUser(QStringLiteral("anna"));
        test::await(e.chat.switchAccount(QStringLiteral("anna")));
        test::await(e.chat.loadLocalHistory());
        const Message back = e.chat.getMessagesForConversation(kBen).at(0);
        QVERIFY(back.reactions().isEmpty());
        QVERIFY(!back.metadataValue("reactionUnsent"));
        // Read from the store itself, to see that the message was put right there too. If only the
        // shown copy were corrected, the emoji would come back at the next start.
        const Message again = test::await(e.chat.messageStore().getForConversation(kBen)).at(0);
        QVERIFY(again.reactions().isEmpty());
        QVERIFY(!again.metadataValue("reactionUnsent"));
    }

    // A file whose upload ends after a sign-out and another account's sign-in keeps its message:
    // it waits, with its local copy, in the outbox of the account that sent it, untouched by the
    // account signed in meanwhile, and shows at the sender's next sign-in, whose flush sends it.
    void anUploadThatEndsAfterAChangeOfAccountWaitsInItsSendersOutbox()
    {
        Engine e;
        e.seed();
        e.upload.holding = true;
        auto sending = e.chat.sendFileMessage(kBen, QByteArrayLiteral("PNG"), QStringLiteral("bild.png"),
                                              QStringLiteral("image/png"));
        // The send has run as far as the held upload without being awaited. Without this check the
        // account could be changed before the upload had even started, and the test would show
        // nothing.
        QCOMPARE(e.upload.waiting, 1);
        e.chat.setCurrentUser(QString());
        e.chat.clearLocalState();
        e.chat.setCurrentUser(QStringLiteral("carl"));
        test::await(e.chat.switchAccount(QStringLiteral("carl")));
        // The upload ends while Carl is signed in. From here on the send has to use the account it
        // began with and not the one that is current now.
        e.upload.release();
        QVERIFY(test::await(std::move(sending)));
        // Carl must see no trace of the file: no conversation, no queued entry and nothing in his
        // store. Otherwise Anna's picture would be sent in his name at the next connection.
        QVERIFY(e.chat.conversations().isEmpty());
        QVERIFY(test::await(e.chat.messageStore().getOutbox()).isEmpty());
        QVERIFY(test::await(e.chat.messageStore().conversationJids()).isEmpty());

        e.chat.setCurrentUser(QString());
        e.chat.clearLocalState();
        e.chat.setCurrentUser(QStringLiteral("anna"));
        test::await(e.chat.switchAccount(QStringLiteral("anna")));
        const QList<OutboxEntry> queued = test::await(e.chat.messageStore().getOutbox());
        QCOMPARE(queued.size(), 1);
        QCOMPARE(queued.at(0).toJid, kBen);
        const std::optional<Json> body = json::parseObject(queued.at(0).body.toStdString());
        QVERIFY(body);
        // The body that goes out later is complete: the size 3 is that of the bytes "PNG", and the
        // type "image" follows from "image/png". So the flush needs no second upload.
        QCOMPARE(*body, (Json{{"fileUrl", "/uploads/bild.png"}, {"fileName", "bild.png"}, {"fileSize", 3},
                              {"fileType", "image/png"}, {"type", "image"}}));
        test::await(e.chat.loadLocalHistory());
        const QList<Message> shown = e.chat.getMessagesForConversation(kBen);
        QCOMPARE(shown.size(), 2);
        // The shown message and the queued entry share one id, so that the acknowledgement of the
        // later send finds both.
        QCOMPARE(shown.at(1).id(), queued.at(0).clientId);
        QCOMPARE(shown.at(1).type(), MessageType::image);
        QCOMPARE(shown.at(1).status(), MessageStatus::sending);
        QCOMPARE(shown.at(1).fromJid(), kAnna);
        QCOMPARE(shown.at(1).metadataValue("fileUrl")->get<std::string>(), std::string("/uploads/bild.png"));
    }

    // Without the account's keys (a damaged key store, an unreachable keyring) no encrypted
    // message is consumed: a catch-up merges what it can read and keeps its mark before the
    // first entry it could not, a live one shows nothing and is not taken as held, and the
    // catch-up of the next sign-in with the keys brings both, each once.
    void withoutTheKeysNoEncryptedMessageIsConsumed()
    {
        Engine e;
        test::await(e.encryption.initialize(QStringLiteral("anna")));
        test::InMemoryStorageBackend benKeys;
        EncryptionServiceBase ben(benKeys);
        openSession(ben, QStringLiteral("ben"), e.encryption, QStringLiteral("anna"));
        auto envelope = [&](const char *text) {
            return test::await(ben.encryptMessage(QStringLiteral("anna"), QByteArray(text))).value().toBase64().toStdString();
        };
        // Encrypted once and used several times below. The same envelope is offered again after a
        // failed attempt, so that attempt must not have used up anything that is needed to open
        // it.
        const std::string eins = envelope("eins");
        const std::string zwei = envelope("zwei");
        auto entry = [](const char *id, const std::string &body, const char *time) {
            return Json{{"from", "ben"}, {"to", "anna"}, {"body", body}, {"id", id}, {"timestamp", time}};
        };
        const Json k1 = entry("k1", json::compact(Json{{"message", eins}}), "2026-04-01T10:00:01.000Z");
        const Json e2 = entry("e2", json::compact(Json{{"message", zwei}}), "2026-04-01T10:00:02.000Z");
        const Json p0 = entry("p0", "vorher", "2026-04-01T10:00:00.000Z");
        const Json p3 = entry("p3", "danach", "2026-04-01T10:00:03.000Z");
        auto catchUp = [&](Json list) {
            e.chat.handleIncomingMessage(Json{{"type", "messages_since"}, {"payload", {{"messages", std::move(list)}}}});
        };
        auto bodies = [&] {
            QStringList out;
            for (const Message &m : e.chat.getMessagesForConversation(kBen))
                out << m.id() + QLatin1Char('=') + m.body();
            return out;
        };

        // Signed in again with the key store out of reach.
        e.chat.setCurrentUser(QString());
        e.chat.clearLocalState();
        e.storage.unreachable = true;
        // A failed sign-in of the encryption service must also forget the keys it had from before,
        // which the next line checks. The chat engine is still usable without them and goes on
        // below.
        QVERIFY_THROWS_EXCEPTION(std::exception, test::await(e.encryption.initialize(QStringLiteral("anna"))));
        QVERIFY(!e.encryption.hasKeys());
        e.chat.setCurrentUser(QStringLiteral("anna"));
        test::await(e.chat.switchAccount(QStringLiteral("anna")));
        catchUp(Json::array({p0, k1, p3}));
        QTRY_COMPARE(bodies(), QStringList({QStringLiteral("p0=vorher"), QStringLiteral("p3=danach")}));
        // k1, from 10:00:01.000, could not be read, so the mark stays one millisecond before it,
        // at 10:00:00.999, although p3 from 10:00:03 was merged. With the mark at p3 the next
        // catch-up would no longer ask for k1 and the message would be lost.
        QTRY_COMPARE(e.chat.lastSync(), std::optional<QString>(QStringLiteral("2026-04-01T10:00:00.999Z")));
        e.chat.handleIncomingMessage(Json{{"type", "encrypted_message"},
                                          {"payload",
                                           {{"from", "ben"}, {"message", zwei}, {"id", "e2"},
                                            {"timestamp", "2026-04-01T10:00:02.000Z"}}}});
        // A later catch-up of this sign-in (the timer's) leaves them again.
        catchUp(Json::array({k1, e2, p3}));
        test::await(e.chat.messageStore().runOnWorker([] {}));
        QTRY_COMPARE(e.chat.lastSync(), std::optional<QString>(QStringLiteral("2026-04-01T10:00:00.999Z")));
        // Neither k1 nor e2 shows, not even as a text that stands for them: such a message would
        // occupy the id, and the real one would later be ignored as a duplicate.
        QCOMPARE(bodies(), QStringList({QStringLiteral("p0=vorher"), QStringLiteral("p3=danach")}));

        // The next sign-in with the keys asks from the mark and reads both.
        e.chat.setCurrentUser(QString());
        e.chat.clearLocalState();
        e.storage.unreachable = false;
        test::await(e.encryption.initialize(QStringLiteral("anna")));
        e.chat.setCurrentUser(QStringLiteral("anna"));
        test::await(e.chat.switchAccount(QStringLiteral("anna")));
        test::await(e.chat.loadLocalHistory());
        QCOMPARE(e.chat.lastSync(), std::optional<QString>(QStringLiteral("2026-04-01T10:00:00.999Z")));
        catchUp(Json::array({k1, e2, p3}));
        // p3 is offered again and is not doubled, and the two messages that were opened late take
        // the places that their times give them, between p0 and p3.
        QTRY_COMPARE(bodies(), QStringList({QStringLiteral("p0=vorher"), QStringLiteral("k1=eins"),
                                            QStringLiteral("e2=zwei"), QStringLiteral("p3=danach")}));
        // Nothing unread is left over, so the mark may now go to the newest entry.
        QTRY_COMPARE(e.chat.lastSync(), std::optional<QString>(QStringLiteral("2026-04-01T10:00:03.000Z")));
    }

    void readReceiptsOffSendsAndRecordsNone()
    {
        Engine e;
        PreferencesModel prefs;
        prefs.readReceipts = false;
        // The source is a function that reads prefs through a reference, so the change made
        // further down takes effect without setting the source again.
        e.chat.setPreferenceSource([&prefs] { return prefs; });
        e.seed();
        e.chat.setCurrentChatJid(kBen);
        QVERIFY(e.chat.receiptsSent().isEmpty());
        prefs.readReceipts = true;
        // Opening the chat once more with receipts on sends the one for m1. While they were off it
        // must not have been noted as sent, or it would be left out here.
        e.chat.setCurrentChatJid(kBen);
        QCOMPARE(e.chat.receiptsSent(), QSet<QString>{QStringLiteral("m1")});
    }

    // The open conversation has no unread messages: what arrives in it is receipted at once, and
    // the service's counts (its list, its read state) never raise its badge; a closed one counts.
    void theOpenConversationStaysRead()
    {
        Engine e;
        e.seed();
        e.chat.setCurrentChatJid(kBen);
        e.fromBen("noch eins", "m2");
        QCOMPARE(e.chat.getConversation(kBen)->unreadCount(), 0);
        QVERIFY(e.chat.receiptsSent().contains(QStringLiteral("m2")));
        // The service may count on from a state in which it has not seen the receipts yet. A
        // conversation that is open and seen keeps zero, whatever number the list or the read
        // state brings.
        e.frame(
            R"({"type":"conversations","payload":{"conversations":[{"jid":"ben@korvelin.local","unreadCount":3}]}})");
        QCOMPARE(e.chat.getConversation(kBen)->unreadCount(), 0);
        e.frame(R"({"type":"conversation_reads","payload":{"unread":{"ben":6}}})");
        QCOMPARE(e.chat.getConversation(kBen)->unreadCount(), 0);

        // No chat is open from here on, so the same kinds of frames count again: the message
        // raises the count to 1, and the service's own number then replaces it with 2.
        e.chat.setCurrentChatJid(std::nullopt);
        e.fromBen("und noch eins", "m3");
        QCOMPARE(e.chat.getConversation(kBen)->unreadCount(), 1);
        QVERIFY(!e.chat.receiptsSent().contains(QStringLiteral("m3")));
        e.frame(R"({"type":"conversation_reads","payload":{"unread":{"ben":2}}})");
        QCOMPARE(e.chat.getConversation(kBen)->unreadCount(), 2);
    }

    // What arrives in the open conversation while the user does not see it (the window hidden or
    // inactive, another page on top) counts as unread and gets no receipt, whichever way it
    // comes; once the chat is seen again it is read and receipted, and no further sight of it
    // sends anything again.
    void anOpenChatOutOfSightCountsAsUnread_data()
    {
        QTest::addColumn<QString>("frame");
        QTest::addColumn<int>("unread");
        // What is receipted once the chat is seen. It also serves as the number of messages
        // expected, so each message in the conversation has to be named here.
        QTest::addColumn<QStringList>("receipted");
        // m1 came before the chat was opened out of sight: one unread already.
        QTest::newRow("a live message")
            << QStringLiteral(R"({"type":"message","payload":{"from":"ben","to":"anna","body":"neu","clientId":"m2"}})")
            << 2 << QStringList{QStringLiteral("m1"), QStringLiteral("m2")};
        QTest::newRow("a catch-up")
            << QStringLiteral(R"({"type":"messages_since","payload":{"messages":[{"from":"ben","body":"neu","id":"m2","timestamp":"2026-01-01T10:05:00.000Z"}]}})")
            << 2 << QStringList{QStringLiteral("m1"), QStringLiteral("m2")};
        // The service's number is taken over although the chat is open, since nobody sees it. It
        // brings no message, so m1 is still the only one to receipt.
        QTest::newRow("the service's list")
            << QStringLiteral(R"({"type":"conversations","payload":{"conversations":[{"jid":"ben@korvelin.local","unreadCount":3}]}})")
            << 3 << QStringList{QStringLiteral("m1")};
        QTest::newRow("the read state of the other devices")
            << QStringLiteral(R"({"type":"conversation_reads","payload":{"unread":{"ben":4}}})") << 4
            << QStringList{QStringLiteral("m1")};
    }
    void anOpenChatOutOfSightCountsAsUnread()
    {
        QFETCH(QString, frame);
        QFETCH(int, unread);
        QFETCH(QStringList, receipted);
        Engine e;
        e.seed();
        // Has to come before the chat is opened. In the other order, opening it would mark m1 as
        // read and send its receipt at once.
        e.chat.setOpenChatSeen(false);
        e.chat.setCurrentChatJid(kBen);
        e.chat.handleIncomingMessage(*json::parse(frame.toStdString()));
        // Polled because the row with the catch-up is merged only after the handler has returned;
        // the other frames have taken effect already.
        QTRY_COMPARE(e.chat.getConversation(kBen)->unreadCount(), unread);
        QTRY_COMPARE(e.chat.getMessagesForConversation(kBen).size(), qsizetype(receipted.size()));
        QVERIFY(e.chat.receiptsSent().isEmpty());

        QSignalSpy changed(&e.chat, &ChatProvider::changed);
        e.chat.setOpenChatSeen(true);
        QCOMPARE(e.chat.getConversation(kBen)->unreadCount(), 0);
        QCOMPARE(e.chat.receiptsSent(), QSet<QString>(receipted.cbegin(), receipted.cend()));
        // However many messages become read together, the listeners hear of it once.
        QCOMPARE(changed.count(), 1);
        // Out of sight and back with nothing new: nothing changes.
        e.chat.setOpenChatSeen(false);
        e.chat.setOpenChatSeen(true);
        QCOMPARE(changed.count(), 1);
        // While it is seen, what arrives is read at once, as ever.
        e.fromBen("gesehen", "m3");
        QCOMPARE(e.chat.getConversation(kBen)->unreadCount(), 0);
        QVERIFY(e.chat.receiptsSent().contains(QStringLiteral("m3")));
    }

    // A search that cannot reach the other devices (no backup key; a key but no answer from the
    // service) still searches this device's messages, newest first, and says which part did not
    // run.
    void aSearchWithoutTheOtherDevicesSearchesThisOne_data()
    {
        QTest::addColumn<bool>("withKey");
        QTest::newRow("no backup key") << false;
        QTest::newRow("no answer") << true;
    }
    void aSearchWithoutTheOtherDevicesSearchesThisOne()
    {
        QFETCH(bool, withKey);
        const OtherDevices otherDevices = withKey ? OtherDevices::noAnswer : OtherDevices::noBackupKey;
        Engine e;
        // Without a connection the search over the other devices ends only when this wait has run
        // out. It must be short, or the row with a key would take the full normal time.
        e.bridge.setBackupFetchWait(1ms);
        if (withKey)
            test::await(e.chat.startHistory(QStringLiteral("anna"), QStringLiteral("anna1234")));
        e.seed();
        e.frame(R"({"type":"message","payload":{"from":"ben","to":"anna","body":"Hallo Anna","clientId":"m2","timestamp":"2026-01-01T10:02:00.000Z"}})");
        e.frame(R"({"type":"message","payload":{"from":"anna","to":"carl","body":"hallo carl","clientId":"o1","timestamp":"2026-01-01T10:03:00.000Z"}})");
        e.frame(R"({"type":"message","payload":{"from":"ben","to":"anna","body":"tschüss","clientId":"m3","timestamp":"2026-01-01T10:04:00.000Z"}})");
        const DeviceSearchResult result = test::await(e.chat.sucheUeberGeraete(QStringLiteral("HALLO")));
        QCOMPARE(result.otherDevices, otherDevices);
        QStringList got;
        for (const SearchHit &hit : result.hits) {
            QVERIFY(!hit.onlyOnOtherDevice);
            got << hit.peerUsername + QLatin1Char(':') + hit.text;
        }
        // The search ignores upper and lower case, so "HALLO" finds both spellings, and it covers
        // the own messages as well as those received. Carl's is from 10:03 and Ben's from 10:02,
        // so Carl's comes first.
        QCOMPARE(got, (QStringList{QStringLiteral("carl:hallo carl"), QStringLiteral("ben:Hallo Anna")}));
        // A query of blanks alone finds nothing, where a plain search for part of a text might
        // take it as a match.
        QVERIFY(test::await(e.chat.sucheUeberGeraete(QStringLiteral("  "))).hits.isEmpty());
    }

    // Whether the service's conversation list has come since the last sign-out.
    void theConversationListIsKnownOnceItArrives()
    {
        Engine e;
        QVERIFY(!e.chat.hasConversationList());
        QSignalSpy arrived(&e.chat, &ChatProvider::conversationListReceived);
        // An empty list counts as an arrival: the service has answered, and the account simply has
        // no conversations. That is a different state from having heard nothing yet.
        e.frame(R"({"type":"conversations","payload":{"conversations":[]}})");
        QCOMPARE(arrived.count(), 1);
        QVERIFY(e.chat.hasConversationList());
        e.chat.clearLocalState();
        QVERIFY(!e.chat.hasConversationList());
    }

    void deleteMessageAndConversation()
    {
        Engine e;
        e.seed();
        e.chat.setCurrentChatJid(kBen);
        // The message is saved after the handler has returned. Only when it is in the store does
        // its absence after the deletion say anything.
        QTRY_VERIFY(test::await(e.chat.messageStore().contains(kBen, QStringLiteral("m1"))));
        test::await(e.chat.deleteMessage(QStringLiteral("Ben"), QStringLiteral("m1")));
        QVERIFY(e.chat.getMessagesForConversation(kBen).isEmpty());
        QVERIFY(!test::await(e.chat.messageStore().contains(kBen, QStringLiteral("m1"))));
        test::await(e.chat.deleteConversation(kBen));
        QVERIFY(!e.chat.getConversation(kBen));
        // The chat was open when it was deleted. The engine must let go of it, or it would still
        // name a conversation that is gone as the current one.
        QVERIFY(!e.chat.currentChatJid());
        QVERIFY(test::await(e.chat.messageStore().deletedAt(kBen)));
    }

    // A message deleted here, or recalled by its sender, does not come back: not with a
    // catch-up that brings it again, not from the store after a restart. The rest stays.
    void deletedAndRecalledMessagesStayGone_data()
    {
        QTest::addColumn<bool>("recalled");
        QTest::newRow("deleted here") << false;
        QTest::newRow("recalled by its sender") << true;
    }
    void deletedAndRecalledMessagesStayGone()
    {
        QFETCH(bool, recalled);
        Engine e;
        e.seed();
        e.ownMessage(QStringLiteral("o1"));
        e.frame(R"({"type":"message","payload":{"from":"ben","to":"anna","body":"bleibt","clientId":"m2","timestamp":"2026-01-01T11:00:00.000Z"}})");
        QTRY_VERIFY(test::await(e.chat.messageStore().contains(kBen, QStringLiteral("m2"))));
        if (recalled)
            e.frame(R"({"type":"message_recalled","payload":{"from":"ben","messageId":"m1"}})");
        else
            test::await(e.chat.deleteMessage(kBen, QStringLiteral("m1")));
        // Waits until the deletion is recorded in the store, under the conversation and the id.
        // That record is what keeps the message away later: that it is missing from the list alone
        // could not stop a catch-up from adding it again.
        QTRY_VERIFY(test::await(e.chat.messageStore().lookUp({{kBen, QStringLiteral("m1")}}))
                        .deleted.contains(MessageKey{kBen, QStringLiteral("m1")}));
        auto ids = [&e] {
            QStringList out;
            for (const Message &m : e.chat.getMessagesForConversation(kBen))
                out << m.id();
            return out;
        };
        const QStringList kept{QStringLiteral("o1"), QStringLiteral("m2")};
        QCOMPARE(ids(), kept);

        QSignalSpy changed(&e.chat, &ChatProvider::changed);
        e.frame(R"({"type":"messages_since","payload":{"messages":[
            {"from":"ben","body":"hi","id":"m1","timestamp":"2026-01-01T10:00:00.000Z"},
            {"from":"ben","body":"neu","id":"m3","timestamp":"2026-01-01T12:00:00.000Z"}]}})");
        // m3 is in the same answer as m1 so that there is something to wait for: once its
        // notification has come, the answer has been worked through and m1 must still be absent.
        QTRY_COMPARE(changed.count(), 1);
        QCOMPARE(ids(), kept + QStringList{QStringLiteral("m3")});

        // A restart: a new store object on the same file, the history read back from it.
        (void)test::await(e.chat.messageStore().conversationJids());
        // Forgets what is in memory, so that the list compared at the end can only come from the
        // file.
        e.chat.clearLocalState();
        e.chat.setStoreDirectory(e.dir.path());
        test::await(e.chat.switchAccount(QStringLiteral("anna")));
        test::await(e.chat.loadLocalHistory());
        QCOMPARE(ids(), kept + QStringList{QStringLiteral("m3")});
    }

    // What the bubbles showed beyond their bodies comes back after a restart: a reply's quote,
    // the reactions given here and by the peer, and how far an own message got.
    void whatTheBubblesShowedComesBackAfterARestart()
    {
        Engine e;
        e.seed();
        e.ownMessage(QStringLiteral("o1"));
        e.frame(R"({"type":"read_receipt","payload":{"from":"ben","messageIds":["o1"]}})");
        e.fromBen(Message::encodeReactionBody(QStringLiteral("🎉"), QStringLiteral("o1")).toStdString(), "r1");
        e.chat.addOrUpdateReactionToLocalMessage(kBen, QStringLiteral("m1"), QStringLiteral("anna"), QStringLiteral("👍"));
        // A copy, because sendReply() needs the message that is quoted and the list changes when
        // the reply is added to it.
        const Message quoted = e.chat.getMessagesForConversation(kBen).at(0);
        // True although there is no connection, as the reply is queued like any other text. It
        // stays at sending, and this status has to survive the restart too.
        QVERIFY(test::await(e.chat.sendReply(kBen, QStringLiteral("genau"), quoted)));
        const QList<Message> shown = e.chat.getMessagesForConversation(kBen);
        QCOMPARE(shown.size(), 3);
        QCOMPARE(shown.at(2).replyToId(), std::optional<QString>(QStringLiteral("m1")));

        (void)test::await(e.chat.messageStore().conversationJids());
        e.chat.clearLocalState();
        e.chat.setStoreDirectory(e.dir.path());
        test::await(e.chat.switchAccount(QStringLiteral("anna")));
        test::await(e.chat.loadLocalHistory());
        const QList<Message> back = e.chat.getMessagesForConversation(kBen);
        QCOMPARE(back.size(), 3);
        QCOMPARE(back.at(0).reactions().emojiOf(QStringLiteral("anna")), std::optional<QString>(QStringLiteral("👍")));
        QCOMPARE(back.at(1).status(), MessageStatus::read);
        QCOMPARE(back.at(1).reactions().emojiOf(QStringLiteral("ben")), std::optional<QString>(QStringLiteral("🎉")));
        QCOMPARE(back.at(2).body(), QStringLiteral("genau"));
        QCOMPARE(back.at(2).replyToId(), std::optional<QString>(QStringLiteral("m1")));
        // Compares all of the metadata, beyond the id of the quoted message, so that the quote can
        // be drawn after a restart even without looking up the original.
        QCOMPARE(back.at(2).metadata(), shown.at(2).metadata());
        QCOMPARE(back.at(2).status(), MessageStatus::sending);
    }

    void localHistoryReloadsFromTheStore()
    {
        Engine e;
        e.seed();
        // Clearing the state before m1 had been saved would leave nothing to read back, and the
        // test would fail by chance of timing.
        QTRY_VERIFY(test::await(e.chat.messageStore().contains(kBen, QStringLiteral("m1"))));
        e.chat.clearLocalState();
        QVERIFY(e.chat.conversations().isEmpty());
        QSignalSpy changed(&e.chat, &ChatProvider::changed);
        test::await(e.chat.loadLocalHistory());
        QCOMPARE(changed.count(), 1);
        QCOMPARE(e.chat.getMessagesForConversation(kBen).size(), 1);
        // The list in seed() gave no name for Ben, so the entry built from the store takes the
        // user part of the JID.
        QCOMPARE(e.chat.getConversation(kBen)->name(), QStringLiteral("ben"));
    }
};

// The test class and HeldUpload are declared with Q_OBJECT in this source file and not in a
// header, so the output of moc has to be included here, behind their definitions.
KORVELIN_TEST(ChatDispatcherTest)
#include "chat_dispatcher_test.moc"
