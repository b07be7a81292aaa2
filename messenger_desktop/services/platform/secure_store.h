#pragma once
// The operating system's protected store for small secrets (Secret Service on Linux,
// Credential Manager on Windows), behind an interface so that tests can use a fake.
//
// GUI thread. read() answers none when there is no entry and throws when the store itself
// fails (locked, unreachable), so a caller never mistakes an outage for a missing entry.

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>

#include <map>
#include <optional>
#include <stdexcept>

namespace korvelin {

class SecureStoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class SecureStore {
public:
    virtual ~SecureStore() = default;
    virtual QCoro::Task<std::optional<QByteArray>> read(QString key) = 0;
    virtual QCoro::Task<void> write(QString key, QByteArray value) = 0;
    virtual QCoro::Task<void> remove(QString key) = 0;
};

// The system's store through QtKeychain, in the keychain module beside the program
// (keychain_backend.h), opened at the first read, write or removal. Entries live under the given
// service name. A module that does not open makes every call throw SecureStoreError, as a store
// that cannot be reached does.
class KeychainSecureStore final : public SecureStore {
public:
    static inline const QString kDefaultService = QStringLiteral("korvelin-shell");
    explicit KeychainSecureStore(QString service = kDefaultService) : _service(std::move(service)) {}
    // With the module at `modulePath` (absolute) instead of the program's own: for tests.
    KeychainSecureStore(QString service, QString modulePath)
        : _service(std::move(service)), _modulePath(std::move(modulePath))
    {
    }

    QCoro::Task<std::optional<QByteArray>> read(QString key) override;
    QCoro::Task<void> write(QString key, QByteArray value) override;
    QCoro::Task<void> remove(QString key) override;

    // The module's file name.
    [[nodiscard]] static QString moduleFileName();

private:
    QString _service;
    // Empty: the module beside the program.
    QString _modulePath;
};

// In memory, for tests; can be made to fail.
class InMemorySecureStore final : public SecureStore {
public:
    std::map<QString, QByteArray> entries;
    bool failing = false;
    int reads = 0;

    QCoro::Task<std::optional<QByteArray>> read(QString key) override;
    QCoro::Task<void> write(QString key, QByteArray value) override;
    QCoro::Task<void> remove(QString key) override;
};

} // namespace korvelin
