#pragma once
// Reads the account credentials that something else saved in the OS secure store (entry
// "user_credentials", the JSON text of {"username", "password"}). Never writes, changes or
// deletes the entry.
//
// The password is a secret: callers keep it out of log lines. The store is owned when made by
// the default constructor, else not owned and outlives the service. GUI thread only.

#include <QCoro/QCoroTask>
#include <QString>

#include <memory>
#include <optional>
#include <stdexcept>

namespace korvelin {

class SecureStore;

struct StoredCredentials {
    std::optional<QString> username;
    std::optional<QString> password;
};

class CredentialsFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class SecureStorageService {
public:
    static inline const QString kEntry = QStringLiteral("user_credentials");

    // The platform's secure store with its default options.
    SecureStorageService();
    explicit SecureStorageService(SecureStore &store);
    ~SecureStorageService();

    // (none, none) without the entry. Throws SecureStoreError when the store fails and
    // CredentialsFormatError when the entry is not a JSON object or a member is not text.
    QCoro::Task<StoredCredentials> getCredentials();

    // Whether saved credentials belong to the signed-in user: their user name, compared as a
    // JID, is the same account. Only then may their password key that account's history backup.
    [[nodiscard]] static bool belongsTo(const StoredCredentials &credentials, const QString &signedInUser);

private:
    std::unique_ptr<SecureStore> _owned;
    SecureStore &_store;
};

} // namespace korvelin
