/*
 * Lets a test driver stop the program at chosen waits. A wrapper calls the real key store, secure
 * store, chat engine or upload service, keeps any result and then awaits its DriverGate in the
 * shared DriverDoubles; hold(true) makes later callers wait there and hold(false) lets them on.
 * The key store wrapper also checks keyStoreReachable before its reads, saves and deletions and
 * throws while it is false.
 */
#include "app/driver_doubles.h"

#include "services/secure_storage_service.h"

#include <QCoro/QCoroSignal>

namespace korvelin {

// ---- DriverGate --------------------------------------------------------------------------------

QCoro::Task<void> DriverGate::pass()
{
    if (!_held)
        co_return;
    QPointer<DriverGate> self(this);
    ++_waiting;
    // The hold is not tested again after waking: with two callers waiting, waiting() is 2,
    // hold(false) lets both on and the count returns to 0, even if a new hold has begun meanwhile.
    co_await qCoro(this, &DriverGate::released);
    if (self)
        --_waiting;
}

void DriverGate::hold(bool held)
{
    // Set before the signal, so a resumed caller that reaches pass() again goes straight through
    // instead of waiting for a release that has already happened.
    _held = held;
    if (!held)
        emit released();
}

DriverGate *DriverDoubles::gate(const QString &name)
{
    if (name == QLatin1String("keyStore"))
        return &keyStore;
    if (name == QLatin1String("credentials"))
        return &credentials;
    if (name == QLatin1String("storeSwitch"))
        return &storeSwitch;
    if (name == QLatin1String("upload"))
        return &upload;
    return nullptr;
}

// ---- DriverKeyStore ----------------------------------------------------------------------------

void DriverKeyStore::checkReachable() const
{
    if (!_doubles.keyStoreReachable)
        throw SecureStoreError("the keyring cannot be reached (made unreachable by the test driver)");
}

QCoro::Task<void> DriverKeyStore::saveIdentityKeyPair(QString username, IdentityKeyPair identity)
{
    // Checked before the inner store sees the call, so a refused save has written nothing. The
    // throw happens inside the coroutine and reaches the caller at its co_await.
    checkReachable();
    co_await _inner->saveIdentityKeyPair(std::move(username), std::move(identity));
}

QCoro::Task<std::optional<IdentityKeyPair>> DriverKeyStore::getIdentityKeyPair(QString username)
{
    checkReachable();
    std::optional<IdentityKeyPair> found = co_await _inner->getIdentityKeyPair(std::move(username));
    // The value was read before the wait: a save made while the gate is held does not alter this
    // answer, nor does making the store unreachable now.
    co_await _doubles.keyStore.pass();
    co_return found;
}

QCoro::Task<void> DriverKeyStore::saveSignedPreKey(QString username, SignedPreKeyRecord record)
{
    checkReachable();
    co_await _inner->saveSignedPreKey(std::move(username), std::move(record));
}

QCoro::Task<std::optional<SignedPreKeyRecord>> DriverKeyStore::getSignedPreKey(QString username)
{
    checkReachable();
    co_return co_await _inner->getSignedPreKey(std::move(username));
}

QCoro::Task<void> DriverKeyStore::saveOneTimePreKeys(QString username, std::vector<PreKey> keys)
{
    checkReachable();
    co_await _inner->saveOneTimePreKeys(std::move(username), std::move(keys));
}

QCoro::Task<std::vector<PreKey>> DriverKeyStore::getOneTimePreKeys(QString username)
{
    checkReachable();
    co_return co_await _inner->getOneTimePreKeys(std::move(username));
}

QCoro::Task<void> DriverKeyStore::saveSession(QString username, QString peerId, Json session)
{
    checkReachable();
    co_await _inner->saveSession(std::move(username), std::move(peerId), std::move(session));
}

QCoro::Task<StoredSessions> DriverKeyStore::getSessions(QString username)
{
    checkReachable();
    co_return co_await _inner->getSessions(std::move(username));
}

QCoro::Task<void> DriverKeyStore::deleteSession(QString username, QString peerId)
{
    checkReachable();
    co_await _inner->deleteSession(std::move(username), std::move(peerId));
}

QCoro::Task<void> DriverKeyStore::saveSessions(QString username, std::vector<std::pair<QString, Json>> sessions,
                                               std::optional<std::vector<PreKey>> oneTimePreKeys)
{
    checkReachable();
    co_await _inner->saveSessions(std::move(username), std::move(sessions), std::move(oneTimePreKeys));
}

// ---- DriverSecureStore, DriverChatEngine, DriverFileUpload -------------------------------------

QCoro::Task<std::optional<QByteArray>> DriverSecureStore::read(QString key)
{
    // Compared first, because the next line moves the key away.
    const bool credentials = key == SecureStorageService::kEntry;
    std::optional<QByteArray> value = co_await _inner.read(std::move(key));
    if (credentials)
        co_await _doubles.credentials.pass();
    co_return value;
}

QCoro::Task<void> DriverChatEngine::switchAccount(QString user)
{
    // The engine can be deleted during the switch; _doubles is a member and must not be read then.
    QPointer<DriverChatEngine> self(this);
    // The qualified name calls the base version; the plain one would call this override again
    // without end.
    co_await ChatProviderEngine::switchAccount(std::move(user));
    if (self)
        co_await _doubles.storeSwitch.pass();
}

QCoro::Task<std::optional<FileUploadResult>> DriverFileUpload::uploadFile(QByteArray bytes, QString fileName,
                                                                          QString contentType,
                                                                          std::optional<QString> token)
{
    std::optional<FileUploadResult> answer = co_await FileUploadService::uploadFile(
        std::move(bytes), std::move(fileName), std::move(contentType), std::move(token));
    // An upload's empty answer waits here too; an exception skips the gate.
    co_await _doubles.upload.pass();
    co_return answer;
}

} // namespace korvelin
