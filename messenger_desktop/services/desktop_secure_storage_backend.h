#pragma once
// The key store: every account's identity, signed pre-key, one-time pre-keys and session
// records in one SQLite file, "signal_keys_v2.db" in the application-support folder.
//
// Private keys and session records are sealed at rest with AES-256-GCM under a 32-byte key
// that the OS secure store keeps (entry kSealKeyEntry, made on first use). Each sealed value is
// bound to its table, column, account and row, so values cannot be moved between rows. Values
// written unsealed by earlier versions are still read and are sealed when their row is next
// written. Public keys, ids, signatures, user names and times stay plain.
//
// GUI thread; SQLite and sealing run on the database's worker. The secure store is not owned
// and must outlive the key store. An operation still waiting for the secure store when the key
// store is destroyed fails with DatabaseError instead of touching it.

#include "services/keyed_serializer.h"
#include "services/secure_storage_backend.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <type_traits>

namespace korvelin {

class Connection;
class Database;
class SecureStore;

class DesktopSecureStorageBackend final : public SecureStorageBackend {
public:
    static inline const QString kFileName = QStringLiteral("signal_keys_v2.db");
    static inline const QString kSealKeyEntry = QStringLiteral("signal_keys_seal_key");

    // directory: where the file lives; empty means the user's application-support folder.
    explicit DesktopSecureStorageBackend(SecureStore &secureStore, QString directory = {});
    ~DesktopSecureStorageBackend() override;

    QCoro::Task<void> saveIdentityKeyPair(QString username, IdentityKeyPair identity) override;
    QCoro::Task<std::optional<IdentityKeyPair>> getIdentityKeyPair(QString username) override;
    QCoro::Task<void> saveSignedPreKey(QString username, SignedPreKeyRecord record) override;
    QCoro::Task<std::optional<SignedPreKeyRecord>> getSignedPreKey(QString username) override;
    QCoro::Task<void> saveOneTimePreKeys(QString username, std::vector<PreKey> keys) override;
    QCoro::Task<std::vector<PreKey>> getOneTimePreKeys(QString username) override;
    QCoro::Task<void> saveSession(QString username, QString peerId, Json session) override;
    QCoro::Task<StoredSessions> getSessions(QString username) override;
    QCoro::Task<void> deleteSession(QString username, QString peerId) override;
    // One transaction.
    QCoro::Task<void> saveSessions(QString username, std::vector<std::pair<QString, Json>> sessions,
                                   std::optional<std::vector<PreKey>> oneTimePreKeys) override;

    // Transactions committed on the file since it was last opened (for tests that a batch is
    // written in one).
    [[nodiscard]] std::uint64_t commits() const;

    // Closes the database; the next operation opens it again.
    QCoro::Task<void> close() override;

    [[nodiscard]] QString filePath() const;

private:
    using Key = std::shared_ptr<const signal::SecretBytes>;
    QCoro::Task<Key> sealKey();
    Database &database();
    // Every keyed operation: waits for the sealing key, then runs job(connection, key) on the
    // database's worker. Defined where it is used.
    template <typename Job>
    QCoro::Task<std::invoke_result_t<const Job &, Connection &, const signal::SecretBytes &>>
    runSealed(const Job &job);

    using Life = std::weak_ptr<const int>;
    [[nodiscard]] Life life() const { return _life; }
    // Throws when the key store was destroyed while the caller waited.
    static void checkAlive(const Life &life);

    std::shared_ptr<const int> _life = std::make_shared<const int>(0);
    SecureStore &_secureStore;
    QString _directory;
    std::unique_ptr<Database> _database;
    Key _sealKey;
    KeyedSerializer _keyTurn;
};

} // namespace korvelin
