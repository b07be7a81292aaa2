// A catch-up killed in the middle of a batch: the chat engine runs in a child process
// (korvelin-catch-up-child) over Bob's real key store and message store, is killed with SIGKILL
// around one batch's write of its sessions, and is started again on the same files with the same
// answer, as the next start repeats the catch-up from the mark. Every message must then be stored
// exactly once with its plaintext, and the key store must go on with Alice's next message.

#include "in_memory_storage_backend.h"
#include "korvelin_test.h"
#include "test_await.h"

#include "model/jid.h"
#include "services/desktop_secure_storage_backend.h"
#include "services/encryption_service_base.h"
#include "services/message_store.h"
#include "services/platform/secure_store.h"

#include "util/base64.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace korvelin;

namespace {

constexpr int kMessages = 150; // the child merges them in batches of 40
constexpr int kDamagedBefore = 45;
const QString kAlice = QStringLiteral("alice@korvelin.local");

QString text(int i)
{
    return QStringLiteral("Nachricht %1").arg(i);
}

// Alice's messages to Bob, who was offline, as the answer of a catch-up brings them; Bob's files
// as his last start left them. Alice never had an answer, so each of her messages carries the
// set-up of the session (the first one Bob opens sets it up, with his one-time pre-key 42).
struct Offline {
    QTemporaryDir dir;
    InMemorySecureStore bobSecrets;
    test::InMemoryStorageBackend aliceKeys;
    EncryptionServiceBase alice{aliceKeys};

    Offline()
    {
        setJidDomain(QStringLiteral("korvelin.local"));
        {
            DesktopSecureStorageBackend keys(bobSecrets, dir.path());
            EncryptionServiceBase bob{keys};
            test::await(bob.initialize(QStringLiteral("bob")));
            const Json otks = bob.getPreKeyBundleForUpload();
            signal::PreKeyBundle bundle{bob.identityPublicKey(), bob.identitySigningPublicKey(),
                                        bob.signedPreKeyPublic(), bob.signedPreKeySignature(), 42u,
                                        *base64::decode(otks[42]["publicKey"].get<std::string>())};
            test::await(alice.initialize(QStringLiteral("alice")));
            test::await(alice.processPreKeyBundle(QStringLiteral("bob"), bundle));
            test::await(keys.close());
        }
        write(QStringLiteral("seal-key"), bobSecrets.entries.at(DesktopSecureStorageBackend::kSealKeyEntry));
        Json entries = Json::array();
        for (int i = 0; i < kMessages; ++i) {
            // One entry of the second batch does not open: it is left out, and only it.
            if (i == kDamagedBefore)
                entries.push_back(Json{{"from", "alice"}, {"to", "bob"},
                                       {"body", json::compact(Json{{"message", "a2FwdXR0"}})}, {"id", "x1"},
                                       {"timestamp", "2026-01-02T10:00:44.500Z"}});
            const QByteArray envelope =
                test::await(alice.encryptMessage(QStringLiteral("bob"), text(i).toUtf8())).value();
            const std::string body = json::compact(Json{{"message", envelope.toBase64().toStdString()}});
            char time[32];
            std::snprintf(time, sizeof time, "2026-01-02T10:%02d:%02d.000Z", i / 60, i % 60);
            entries.push_back(Json{{"from", "alice"}, {"to", "bob"}, {"body", body},
                                   {"id", "a" + std::to_string(1000 + i)}, {"timestamp", time}});
        }
        const Json answer = {{"type", "messages_since"}, {"payload", {{"messages", entries}}}};
        write(QStringLiteral("answer.json"), QByteArray::fromStdString(json::compact(answer)));
    }

    void write(const QString &name, const QByteArray &bytes)
    {
        QFile f(dir.filePath(name));
        QVERIFY(f.open(QIODevice::WriteOnly));
        QCOMPARE(f.write(bytes), bytes.size());
    }

    // The child's end: whether it was killed, else its exit code.
    struct End {
        bool killed = false;
        int code = -1;
    };
    End runChild(const QString &when, int batch)
    {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QStringLiteral(KORVELIN_CATCH_UP_CHILD), {dir.path(), when, QString::number(batch)});
        if (!child.waitForStarted(testing::kEventuallyMs) || !child.waitForFinished(4 * testing::kEventuallyMs))
            return {};
        return {child.exitStatus() == QProcess::CrashExit, child.exitCode()};
    }

    // "id=body" of every stored message of Alice's conversation, oldest first.
    QStringList stored()
    {
        MessageStore store(dir.path());
        test::await(store.setAccount(QStringLiteral("bob")));
        QStringList out;
        for (const Message &m : test::await(store.getForConversation(kAlice)))
            out << m.id() + QLatin1Char('=') + m.body();
        return out;
    }
};

QStringList expectedUpTo(int count)
{
    QStringList out;
    for (int i = 0; i < count; ++i)
        out << QStringLiteral("a%1=").arg(1000 + i) + text(i);
    return out;
}

} // namespace

class CatchUpKillTest : public QObject {
    Q_OBJECT

private slots:
    void killedBatchRepeatsFromTheMark_data()
    {
        QTest::addColumn<QString>("when");
        QTest::addColumn<int>("batch");
        QTest::addColumn<int>("storedAtTheKill");
        // The first batch sets the session up: its one-time pre-key must still be there.
        QTest::newRow("first batch, messages stored, sessions not") << QStringLiteral("before-keys") << 1 << 40;
        QTest::newRow("later batch, messages stored, sessions not") << QStringLiteral("before-keys") << 3 << 119;
        QTest::newRow("batch stored whole, the next one begun") << QStringLiteral("after-keys") << 2 << 79;
    }

    void killedBatchRepeatsFromTheMark()
    {
        QFETCH(QString, when);
        QFETCH(int, batch);
        QFETCH(int, storedAtTheKill);
        Offline o;
        const Offline::End killed = o.runChild(when, batch);
        QVERIFY2(killed.killed, "the child was not killed where it should be");
        QCOMPARE(o.stored(), expectedUpTo(storedAtTheKill));

        const Offline::End repeated = o.runChild(QStringLiteral("never"), 0);
        QVERIFY(!repeated.killed);
        QCOMPARE(repeated.code, 0);
        QCOMPARE(o.stored(), expectedUpTo(kMessages));

        // The key store is neither behind nor ahead: Alice's next message opens, and the one-time
        // pre-key that set the session up is gone.
        DesktopSecureStorageBackend keys(o.bobSecrets, o.dir.path());
        EncryptionServiceBase bob{keys};
        test::await(bob.initialize(QStringLiteral("bob")));
        const QByteArray next = test::await(o.alice.encryptMessage(QStringLiteral("bob"), "danach")).value();
        QCOMPARE(test::await(bob.decryptMessage(QStringLiteral("alice"), next)), QByteArrayLiteral("danach"));
        const auto ids = bob.oneTimePreKeyIds();
        QVERIFY(std::find(ids.begin(), ids.end(), 42u) == ids.end());
        test::await(keys.close());
    }
};

KORVELIN_TEST(CatchUpKillTest)
#include "catch_up_kill_test.moc"
