#include "services/platform/secure_store.h"

#include "platform/program_module.h"
#include "services/platform/keychain_backend.h"

#include <QCoro/QCoroFuture>
#include <QLibrary>
#include <QLoggingCategory>

#include <map>
#include <memory>

namespace korvelin {
namespace {

Q_LOGGING_CATEGORY(lcSecureStore, "korvelin.desktop.securestore")

// A module once opened, or why it did not open. Never unloaded: the backend it made lives on.
struct OpenedKeychain {
    std::unique_ptr<QLibrary> library;
    KeychainBackend *backend = nullptr;
    QString error;
};

// The backend of the module at `path`, opened at the first call for that path; none, told once,
// when the module does not open. GUI thread only.
KeychainBackend *keychainBackend(const QString &path, QString &error)
{
    static std::map<QString, OpenedKeychain> opened;
    auto it = opened.find(path);
    if (it == opened.end()) {
        OpenedKeychain made;
        OpenedModule module = openProgramModule(path, kKeychainBackendEntry);
        made.backend = module.entry ? reinterpret_cast<KeychainBackendEntry>(module.entry)() : nullptr;
        if (made.backend) {
            made.library = std::move(module.library);
        } else {
            made.error = module.entry ? QStringLiteral("%1 answers no keychain").arg(path) : module.error;
            qCWarning(lcSecureStore).noquote()
                << "The secure store is unavailable: the keychain module does not load:" << made.error;
        }
        it = opened.emplace(path, std::move(made)).first;
    }
    error = it->second.error;
    return it->second.backend;
}

// The store's failure as SecureStoreError.
void throwIfFailed(const KeychainAnswer &answer, const char *what)
{
    if (answer.outcome == KeychainAnswer::Outcome::failed)
        throw SecureStoreError(std::string(what) + ": " + answer.error.toStdString());
}

KeychainBackend &backendFor(const QString &modulePath, const char *what)
{
    QString error;
    KeychainBackend *backend = keychainBackend(
        modulePath.isEmpty() ? besideProgram(KeychainSecureStore::moduleFileName()) : modulePath, error);
    if (!backend)
        throw SecureStoreError(std::string(what) +
                               ": the keychain module does not load: " + error.toStdString());
    return *backend;
}

} // namespace

QString KeychainSecureStore::moduleFileName()
{
    return QStringLiteral(KORVELIN_KEYCHAIN_MODULE_NAME);
}

// Each job's future is named before it is awaited: g++ 12 destroys a temporary that sits in a
// co_await expression twice.
QCoro::Task<std::optional<QByteArray>> KeychainSecureStore::read(QString key)
{
    static constexpr char what[] = "secure store read failed";
    QFuture<KeychainAnswer> job = backendFor(_modulePath, what).read(_service, key);
    const KeychainAnswer answer = co_await job;
    throwIfFailed(answer, what);
    if (answer.outcome == KeychainAnswer::Outcome::notFound)
        co_return std::nullopt;
    co_return answer.data;
}

QCoro::Task<void> KeychainSecureStore::write(QString key, QByteArray value)
{
    static constexpr char what[] = "secure store write failed";
    QFuture<KeychainAnswer> job = backendFor(_modulePath, what).write(_service, key, value);
    const KeychainAnswer answer = co_await job;
    throwIfFailed(answer, what);
    if (answer.outcome == KeychainAnswer::Outcome::notFound)
        throw SecureStoreError(std::string(what) + ": no such entry");
}

QCoro::Task<void> KeychainSecureStore::remove(QString key)
{
    static constexpr char what[] = "secure store delete failed";
    QFuture<KeychainAnswer> job = backendFor(_modulePath, what).remove(_service, key);
    const KeychainAnswer answer = co_await job;
    // An entry that is not there is removed already.
    throwIfFailed(answer, what);
}

QCoro::Task<std::optional<QByteArray>> InMemorySecureStore::read(QString key)
{
    ++reads;
    if (failing)
        throw SecureStoreError("secure store unavailable");
    auto it = entries.find(key);
    if (it == entries.end())
        co_return std::nullopt;
    // A copy: QCoro 0.8 moves from a non-const lvalue given to co_return, which would empty the
    // entry.
    std::optional<QByteArray> value = it->second;
    co_return value;
}

QCoro::Task<void> InMemorySecureStore::write(QString key, QByteArray value)
{
    if (failing)
        throw SecureStoreError("secure store unavailable");
    entries[key] = value;
    co_return;
}

QCoro::Task<void> InMemorySecureStore::remove(QString key)
{
    if (failing)
        throw SecureStoreError("secure store unavailable");
    entries.erase(key);
    co_return;
}

} // namespace korvelin
