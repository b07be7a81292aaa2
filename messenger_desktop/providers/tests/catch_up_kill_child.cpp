// The receiving side of a catch-up, as its own process, so that a test can kill it (SIGKILL) at a
// chosen point of a batch and then start it again on the same files.
//
//   korvelin-catch-up-child <folder> <when> <batch>
//
// The folder holds the key store and the message store of "bob", the sealing key of the key
// store ("seal-key", as the secure store would keep it) and the catch-up answer ("answer.json").
// <when> names where the process kills itself, at the <batch>-th write of a batch's sessions:
// "before-keys" (the batch's messages are stored, its sessions are not), "after-keys" (both are),
// or "never". The process runs the chat engine on the answer with batches of kBatch entries and
// ends with 0 once the engine has merged all of it; 1 on a failure.

#include "model/jid.h"
#include "providers/chat/message_recall_service.h"
#include "providers/chat_provider.h"
#include "services/desktop_secure_storage_backend.h"
#include "services/encryption_service_base.h"
#include "services/platform/secure_store.h"
#include "services/service_bindings.h"
#include "services/session_service.h"
#include "services/websocket_bridge_service.h"

#include "test_await.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <exception>

using namespace korvelin;

namespace {

constexpr int kBatch = 40;

// The real key store, which ends the process around one of its batch writes.
class KillingBackend final : public SecureStorageBackend {
public:
    KillingBackend(SecureStore &secrets, const QString &folder, QString when, int batch)
        : _inner(secrets, folder), _when(std::move(when)), _batch(batch)
    {
    }

    QCoro::Task<void> saveIdentityKeyPair(QString u, IdentityKeyPair i) override
    {
        return _inner.saveIdentityKeyPair(std::move(u), std::move(i));
    }
    QCoro::Task<std::optional<IdentityKeyPair>> getIdentityKeyPair(QString u) override
    {
        return _inner.getIdentityKeyPair(std::move(u));
    }
    QCoro::Task<void> saveSignedPreKey(QString u, SignedPreKeyRecord r) override
    {
        return _inner.saveSignedPreKey(std::move(u), std::move(r));
    }
    QCoro::Task<std::optional<SignedPreKeyRecord>> getSignedPreKey(QString u) override
    {
        return _inner.getSignedPreKey(std::move(u));
    }
    QCoro::Task<void> saveOneTimePreKeys(QString u, std::vector<PreKey> k) override
    {
        return _inner.saveOneTimePreKeys(std::move(u), std::move(k));
    }
    QCoro::Task<std::vector<PreKey>> getOneTimePreKeys(QString u) override
    {
        return _inner.getOneTimePreKeys(std::move(u));
    }
    QCoro::Task<void> saveSession(QString u, QString p, Json s) override
    {
        return _inner.saveSession(std::move(u), std::move(p), std::move(s));
    }
    QCoro::Task<StoredSessions> getSessions(QString u) override { return _inner.getSessions(std::move(u)); }
    QCoro::Task<void> deleteSession(QString u, QString p) override
    {
        return _inner.deleteSession(std::move(u), std::move(p));
    }
    QCoro::Task<void> saveSessions(QString u, std::vector<std::pair<QString, Json>> s,
                                   std::optional<std::vector<PreKey>> k) override
    {
        const bool chosen = ++_writes == _batch;
        if (chosen && _when == QLatin1String("before-keys"))
            std::raise(SIGKILL);
        co_await _inner.saveSessions(std::move(u), std::move(s), std::move(k));
        if (chosen && _when == QLatin1String("after-keys"))
            std::raise(SIGKILL);
    }

private:
    DesktopSecureStorageBackend _inner;
    QString _when;
    int _batch;
    int _writes = 0;
};

QByteArray readFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + path.toStdString());
    return f.readAll();
}

} // namespace

int main(int argc, char **argv)
try {
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false"));
    if (argc != 4) {
        std::fprintf(stderr, "usage: korvelin-catch-up-child <folder> <when> <batch>\n");
        return 1;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    setJidDomain(QStringLiteral("korvelin.local"));

    InMemorySecureStore secrets;
    secrets.entries[DesktopSecureStorageBackend::kSealKeyEntry] = readFile(QDir(folder).filePath(QStringLiteral("seal-key")));
    KillingBackend keys(secrets, folder, QString::fromLocal8Bit(argv[2]), std::atoi(argv[3]));
    EncryptionServiceBase encryption{keys};
    test::await(encryption.initialize(QStringLiteral("bob")));

    FileUploadService upload;
    MessageRecallService recall;
    WebSocketBridgeService bridge{ServiceEndpoint(QStringLiteral("127.0.0.1:1"))};
    PreKeyService preKeys{bridge};
    SessionService session;
    ChatProvider chat{encryption, upload, recall, preKeys, session, bridge};
    chat.setStoreDirectory(folder);
    chat.setCatchUpBatch(kBatch);
    chat.setCurrentUser(QStringLiteral("bob"));
    test::await(chat.switchAccount(QStringLiteral("bob")));

    const std::optional<Json> answer = json::parse(readFile(QDir(folder).filePath(QStringLiteral("answer.json"))).toStdString());
    if (!answer)
        throw std::runtime_error("answer.json is not JSON");
    chat.handleIncomingMessage(*answer);
    // The engine sets the mark once it has merged the whole answer.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &app, [&] {
        if (chat.lastSync())
            app.quit();
    });
    poll.start(10);
    QTimer::singleShot(60000, &app, [&] { app.exit(2); });
    if (const int code = app.exec(); code != 0) {
        std::fprintf(stderr, "the catch-up did not end\n");
        return code;
    }
    // The store's worker runs in order: a read after the last write waits for it.
    (void)test::await(chat.messageStore().conversationJids());
    return 0;
} catch (const std::exception &e) {
    std::fprintf(stderr, "catch-up child failed: %s\n", e.what());
    return 1;
}
