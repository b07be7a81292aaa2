#pragma once
// Reads the account credentials that the operating system's secure store may hold for this
// client (entry "user_credentials": JSON with "username" and "password"). The client never
// writes the entry. GUI thread; the store is not owned and must outlive the service.

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

namespace korvelin {

class SecureStore;

struct SavedCredentials {
    std::optional<QString> username;
    std::optional<QString> password;
};

class SecureStorageService {
public:
    static inline const QString kCredentialsEntry = QStringLiteral("user_credentials");

    explicit SecureStorageService(SecureStore &store) : _store(store) {}

    // Both none when the entry is missing or unreadable; a member that is not text is none.
    // Never throws: a failing store counts as no entry.
    QCoro::Task<SavedCredentials> getCredentials();

    // Whether saved credentials belong to the signed-in user: their user name, compared as a
    // JID, is the same account. Only then may their password key the history backup.
    [[nodiscard]] static bool belongsTo(const SavedCredentials &credentials, const QString &signedInUser);

private:
    SecureStore &_store;
};

} // namespace korvelin
