#include "app/encryption_service.h"

namespace korvelin {

EncryptionService::EncryptionService(SecureStore &secureStore, const QString &directory, QObject *parent)
    : EncryptionService(std::make_unique<DesktopSecureStorageBackend>(secureStore, directory), parent)
{
}

EncryptionService::EncryptionService(std::unique_ptr<SecureStorageBackend> backend, QObject *parent)
    // The base keeps a reference to the backend object, which the member then owns.
    : EncryptionServiceBase(*backend, parent), _backend(std::move(backend))
{
}

EncryptionService::~EncryptionService() = default;

QCoro::Task<void> EncryptionService::dispose()
{
    co_await _backend->close();
}

} // namespace korvelin
