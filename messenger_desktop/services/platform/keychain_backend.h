#pragma once
// What the keychain module hands the program: the system's store for secrets through QtKeychain.
//
// The module (korvelin-keychain, beside the program's executable) is opened at the first secret
// read, written or removed, which comes with a sign-in: the sign-in page does not pay for the
// library at every start. It shares only this header with the program and exports nothing but
// its entry. Its answers say what happened and throw nothing: an exception would cross from the
// module into the program, whose handlers do not know the module's types. GUI thread only.

#include <QByteArray>
#include <QFuture>
#include <QString>

namespace korvelin {

struct KeychainAnswer {
    enum class Outcome { done, notFound, failed };
    Outcome outcome = Outcome::failed;
    // A read's entry.
    QByteArray data;
    // A failure in the store's own words.
    QString error;
};

class KeychainBackend {
public:
    virtual ~KeychainBackend() = default;
    // Each starts the store's job for the entry `key` of `service`; the future finishes on the GUI
    // thread.
    [[nodiscard]] virtual QFuture<KeychainAnswer> read(const QString &service, const QString &key) = 0;
    [[nodiscard]] virtual QFuture<KeychainAnswer> write(const QString &service, const QString &key,
                                                        const QByteArray &value) = 0;
    [[nodiscard]] virtual QFuture<KeychainAnswer> remove(const QString &service, const QString &key) = 0;
};

// The module's entry: its one backend, owned by the module.
inline constexpr char kKeychainBackendEntry[] = "korvelin_keychain_backend_v1";
using KeychainBackendEntry = KeychainBackend *(*)();

} // namespace korvelin
