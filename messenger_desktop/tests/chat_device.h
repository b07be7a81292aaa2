#pragma once
// One installation of the chat engine as the application root wires it (bridge, session,
// encryption on an in-memory key store, upload, recall, pre-keys, the engine and its store in a
// folder of its own), on the real local service, with the root's per-user sign-in steps. For the
// end-to-end tests of the engine and of what builds on it.

#include "dev_service_fixture.h"
#include "in_memory_storage_backend.h"
#include "test_await.h"

#include "model/jid.h"
#include "providers/chat/message_recall_service.h"
#include "providers/chat_provider.h"
#include "services/encryption_service_base.h"
#include "services/pre_key_bridge.h"
#include "services/service_bindings.h"
#include "services/session_service.h"
#include "services/websocket_bridge_service.h"
#include "websocket_client.h"

#include <QCoro/QCoroSignal>
#include <QObject>
#include <QTemporaryDir>
#include <QTest>


namespace korvelin::testing {

// Stands between the pre-key service and the bridge: while held, the answer of every key-bundle
// request (after the bridge's own wait) is kept back until the test lets it go, so a test can put
// a sign-out or another sign-in into that wait.
class KeyFetchGate final : public QObject, public PreKeyBridge {
    Q_OBJECT
public:
    explicit KeyFetchGate(PreKeyBridge &inner) : _inner(inner) {}

    void hold() { _holding = true; }
    // Lets every held answer go; later requests are answered at once.
    void release()
    {
        _holding = false;
        emit released();
    }
    // Requests whose answer is held now.
    [[nodiscard]] int held() const { return _held; }

    QCoro::Task<std::optional<Json>> fetchPreKeyBundle(QString username) override
    {
        std::optional<Json> answer = co_await _inner.fetchPreKeyBundle(username);
        if (_holding) {
            ++_held;
            co_await qCoro(this, &KeyFetchGate::released);
            --_held;
        }
        co_return answer;
    }

    void uploadPreKeys(const QString &identityKey, const QString &identitySigningKey, const Json &oneTimePreKeys,
                       const QString &signedPreKeyPublic, std::int64_t signedPreKeyId,
                       const QString &signedPreKeySignature) override
    {
        _inner.uploadPreKeys(identityKey, identitySigningKey, oneTimePreKeys, signedPreKeyPublic, signedPreKeyId,
                             signedPreKeySignature);
    }

signals:
    void released();

private:
    PreKeyBridge &_inner;
    bool _holding = false;
    int _held = 0;
};

// One installation as the application root wires it.
struct ChatDevice {
    QTemporaryDir dir;
    FixedDeviceIdentity identity;
    WebSocketBridgeService bridge;
    SessionService session;
    test::InMemoryStorageBackend storage;
    EncryptionServiceBase encryption{storage};
    FileUploadService upload;
    // The recall window runs on this clock; it moves only when a test says so.
    ManualClock recallClock{Timestamp::fromMillis(1'700'000'000'000)};
    MessageRecallService recall{recallClock};
    KeyFetchGate keyFetches{bridge};
    PreKeyServiceBase preKeys{keyFetches};
    ChatProvider chat{encryption, upload, recall, preKeys, session, bridge};

    // The store's worker runs in order: one more read lets the started writes end before the
    // folder goes.
    ~ChatDevice()
    {
        keyFetches.release();
        (void)test::await(chat.messageStore().conversationJids());
    }

    ChatDevice(const DevService &service, const QString &deviceId)
        : identity(deviceId, QStringLiteral("Testrechner")), bridge(endpointOf(service), &identity)
    {
        setJidDomain(service.domain());
        bridge.setBundleWait(std::chrono::milliseconds(400));
        bridge.setClientConfigurator(
            [](WebSocketClient &c) { c.setReconnectDelays({std::chrono::milliseconds(10)}); });
        session.setWebSocketBridge(&bridge);
        chat.setStoreDirectory(dir.path());
    }

    static ServiceEndpoint endpointOf(const DevService &service)
    {
        ServiceEndpoint endpoint(service.host());
        endpoint.addCaFile(DevService::caFile());
        return endpoint;
    }

    // The root's per-user steps after the session reports the sign-in.
    bool signIn(DevService &service, const QString &user, const QString &password)
    {
        if (!test::await(session.login(user, password)))
            return false;
        test::await(encryption.initialize(user));
        const int uploads = int(service.framesOfType(QStringLiteral("keys_upload"), user).size());
        preKeys.uploadPreKeys(encryption);
        chat.setCurrentUser(user);
        test::await(chat.switchAccount(user));
        return QTest::qWaitFor(
            [&] { return int(service.framesOfType(QStringLiteral("keys_upload"), user).size()) > uploads; },
            15000);
    }

    void signOut()
    {
        test::await(session.logout());
        chat.setCurrentUser(QString());
        chat.clearLocalState();
    }
};

} // namespace korvelin::testing
