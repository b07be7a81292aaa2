#pragma once
// The encryption service of the installation: the shared core's encryption bound to its own key
// store ("signal_keys_v2.db", sealed with a key from the secure store). Owns the key store; the
// secure store is not owned and must outlive the service. GUI thread.

#include <QCoro/QCoroTask>

#include "services/desktop_secure_storage_backend.h"
#include "services/encryption_service_base.h"

#include <memory>

namespace korvelin {

class EncryptionService final : public EncryptionServiceBase {
    Q_OBJECT
public:
    // directory: where the key store lives; empty for the application-support folder.
    EncryptionService(SecureStore &secureStore, const QString &directory = {}, QObject *parent = nullptr);
    EncryptionService(std::unique_ptr<SecureStorageBackend> backend, QObject *parent = nullptr);
    ~EncryptionService() override;

    // Closes the key store (the next operation would open it again).
    QCoro::Task<void> dispose();

private:
    std::unique_ptr<SecureStorageBackend> _backend;
};

} // namespace korvelin
