#pragma once
// Doubles inside the real program for a driven run (builds with the test driver only, never a
// release build): waits of the program that the driver can hold, so a story can put a sign-out or
// another account's sign-in into them, and a key store that the driver can make unreachable.
//
// Each double does the real work first and then holds its answer: the keys were read, the store
// switched, the credentials read, the file uploaded; only the caller's going on waits until the
// driver lets it go. Everything runs on the GUI thread; the doubles live as long as the program.

#include <QCoro/QCoroTask>

#include "app/chat_provider_engine.h"
#include "services/platform/secure_store.h"
#include "services/secure_storage_backend.h"
#include "services/service_bindings.h"

#include <QObject>
#include <QString>

#include <memory>

namespace korvelin {

class WebSocketBridgeService;

// One wait of the program that the driver can hold.
class DriverGate final : public QObject {
    Q_OBJECT
public:
    // At once unless held; else once the hold ends.
    QCoro::Task<void> pass();
    // Holding starts now; letting go lets every waiting caller on.
    void hold(bool held);
    [[nodiscard]] bool held() const { return _held; }
    [[nodiscard]] int waiting() const { return _waiting; }

signals:
    void released();

private:
    bool _held = false;
    int _waiting = 0;
};

// What the driver reaches of the doubles, by the names of its "hold" command.
struct DriverDoubles {
    // The key store's answer to the load of an account's keys (each sign-in's first key step).
    DriverGate keyStore;
    // The saved credentials' reads.
    DriverGate credentials;
    // The chat engine's switch of its message store to the signed-in account.
    DriverGate storeSwitch;
    // The answers of media uploads (file and voice messages).
    DriverGate upload;
    // While false, every operation of the key store fails as one whose keyring cannot be reached.
    bool keyStoreReachable = true;
    // The program's bridge, whose key-bundle wait the driver sets; not owned.
    WebSocketBridgeService *bridge = nullptr;

    // "keyStore", "credentials", "storeSwitch" or "upload"; null for another name.
    [[nodiscard]] DriverGate *gate(const QString &name);
};

// The program's key store behind the doubles.
class DriverKeyStore final : public SecureStorageBackend {
public:
    DriverKeyStore(std::unique_ptr<SecureStorageBackend> inner, DriverDoubles &doubles)
        : _inner(std::move(inner)), _doubles(doubles)
    {
    }

    QCoro::Task<void> saveIdentityKeyPair(QString username, IdentityKeyPair identity) override;
    QCoro::Task<std::optional<IdentityKeyPair>> getIdentityKeyPair(QString username) override;
    QCoro::Task<void> saveSignedPreKey(QString username, SignedPreKeyRecord record) override;
    QCoro::Task<std::optional<SignedPreKeyRecord>> getSignedPreKey(QString username) override;
    QCoro::Task<void> saveOneTimePreKeys(QString username, std::vector<PreKey> keys) override;
    QCoro::Task<std::vector<PreKey>> getOneTimePreKeys(QString username) override;
    QCoro::Task<void> saveSession(QString username, QString peerId, Json session) override;
    QCoro::Task<StoredSessions> getSessions(QString username) override;
    QCoro::Task<void> deleteSession(QString username, QString peerId) override;
    QCoro::Task<void> saveSessions(QString username, std::vector<std::pair<QString, Json>> sessions,
                                   std::optional<std::vector<PreKey>> oneTimePreKeys) override;
    QCoro::Task<void> close() override { return _inner->close(); }

private:
    void checkReachable() const;

    std::unique_ptr<SecureStorageBackend> _inner;
    DriverDoubles &_doubles;
};

// The program's secure store behind the doubles: reads of the saved credentials can be held.
class DriverSecureStore final : public SecureStore {
public:
    DriverSecureStore(SecureStore &inner, DriverDoubles &doubles) : _inner(inner), _doubles(doubles) {}

    QCoro::Task<std::optional<QByteArray>> read(QString key) override;
    QCoro::Task<void> write(QString key, QByteArray value) override { return _inner.write(std::move(key), std::move(value)); }
    QCoro::Task<void> remove(QString key) override { return _inner.remove(std::move(key)); }

private:
    SecureStore &_inner;
    DriverDoubles &_doubles;
};

// The program's chat engine behind the doubles: its switch of the message store can be held.
class DriverChatEngine final : public ChatProviderEngine {
public:
    DriverChatEngine(EncryptionServiceBase &encryption, FileUploadServiceBase &upload, MessageRecallService &recall,
                     PreKeyServiceBase &preKeys, SessionService &session, WebSocketBridgeService &bridge,
                     DriverDoubles &doubles)
        : ChatProviderEngine(encryption, upload, recall, preKeys, session, bridge), _doubles(doubles)
    {
    }

    QCoro::Task<void> switchAccount(QString user) override;

private:
    DriverDoubles &_doubles;
};

// The program's upload service behind the doubles: an upload's answer can be held.
class DriverFileUpload final : public FileUploadService {
public:
    explicit DriverFileUpload(DriverDoubles &doubles) : _doubles(doubles) {}

    QCoro::Task<std::optional<FileUploadResult>> uploadFile(QByteArray bytes, QString fileName, QString contentType,
                                                            std::optional<QString> token) override;

private:
    DriverDoubles &_doubles;
};

} // namespace korvelin
