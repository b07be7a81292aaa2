/*
 * Reads saved credentials from the secure store and decides whether they belong to a given user.
 * Store errors, a missing entry and malformed JSON all give the same empty result.
 */
#include "app/secure_storage_service.h"

#include "app/app_logging.h"
#include "model/jid.h"
#include "services/platform/secure_store.h"
#include "util/json.h"

namespace korvelin {

QCoro::Task<SavedCredentials> SecureStorageService::getCredentials()
{
    std::optional<QByteArray> raw;
    try {
        raw = co_await _store.read(kCredentialsEntry);
    } catch (const std::exception &e) {
        qCWarning(lcApp) << "DesktopApp: secure store unreadable:" << e.what();
        co_return SavedCredentials{};
    }
    if (!raw)
        co_return SavedCredentials{};
    // With exceptions turned off, broken JSON yields a discarded value, which is not an object and
    // so ends in the next check.
    const Json value = Json::parse(raw->toStdString(), nullptr, false);
    if (!value.is_object())
        co_return SavedCredentials{};
    SavedCredentials out;
    if (auto it = value.find("username"); it != value.end() && it->is_string())
        out.username = QString::fromStdString(it->get<std::string>());
    if (auto it = value.find("password"); it != value.end() && it->is_string())
        out.password = QString::fromStdString(it->get<std::string>());
    co_return out;
}

// An empty name on either side never matches, so two missing names don't count as the same
// account.
bool SecureStorageService::belongsTo(const SavedCredentials &credentials, const QString &signedInUser)
{
    if (!credentials.username || credentials.username->trimmed().isEmpty() || signedInUser.isEmpty())
        return false;
    return normalizeJid(credentials.username->trimmed()) == normalizeJid(signedInUser);
}

} // namespace korvelin
