#pragma once
// A user's saved credentials in one profile's secure store, as something else on the desktop
// would have left them (the programs only read them): they key that user's history backup and
// drafts. Kept for as long as the object lives; a profile's program keeps its entries under its
// own name.

#include "services/platform/secure_store.h"
#include "services/secure_storage_service.h"
#include "test_await.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

namespace korvelin::test {

class SavedCredentials {
public:
    SavedCredentials(const char *profile, const char *user, const char *password)
        : _store(QStringLiteral("korvelin-shell-") + QString::fromUtf8(profile))
    {
        const QJsonObject entry{{QStringLiteral("username"), QString::fromUtf8(user)},
                                {QStringLiteral("password"), QString::fromUtf8(password)}};
        korvelin::test::await(
            _store.write(SecureStorageService::kEntry, QJsonDocument(entry).toJson(QJsonDocument::Compact)));
    }
    ~SavedCredentials() { korvelin::test::await(_store.remove(SecureStorageService::kEntry)); }
    SavedCredentials(const SavedCredentials &) = delete;
    SavedCredentials &operator=(const SavedCredentials &) = delete;

private:
    KeychainSecureStore _store;
};

} // namespace korvelin::test
