/*
 * Reads one entry from a secure store and turns its JSON text into an optional user name and
 * password. The raw bytes are wiped as soon as they have been parsed, before the result is
 * checked. A separate test then tells whether the credentials found match the signed-in account.
 */
#include "services/secure_storage_service.h"

#include "model/jid.h"
#include "services/platform/secure_store.h"

#include "crypto/secret_bytes.h"
#include "util/json.h"

namespace korvelin {

namespace {
// A missing member is no error and gives none, but a member of another type, null included,
// throws. So {"username":"a"} yields a name and no password, while {"username":5} fails.
std::optional<QString> textMember(const Json &object, const char *name)
{
    const auto it = object.find(name);
    if (it == object.end())
        return std::nullopt;
    if (!it->is_string())
        throw CredentialsFormatError(std::string("stored credentials: \"") + name + "\" is not text");
    return QString::fromStdString(it->get<std::string>());
}
} // namespace

// _owned is declared before _store in the class and is therefore built first; swapping the two
// would bind the reference through an empty pointer.
SecureStorageService::SecureStorageService()
    : _owned(std::make_unique<KeychainSecureStore>()), _store(*_owned)
{
}

SecureStorageService::SecureStorageService(SecureStore &store) : _store(store) {}

// Defined here because unique_ptr needs the complete SecureStore to delete it, and the header only
// declares that class.
SecureStorageService::~SecureStorageService() = default;

QCoro::Task<StoredCredentials> SecureStorageService::getCredentials()
{
    const QString entry = kEntry;
    std::optional<QByteArray> stored = co_await _store.read(entry);
    StoredCredentials credentials;
    if (!stored)
        co_return credentials;
    std::optional<Json> parsed = json::parseObject(
        std::string_view(stored->constData(), std::size_t(stored->size())), "saved credentials");
    // Comes before the check below so that text which did not parse is wiped too.
    signal::secureWipe(stored->data(), static_cast<std::size_t>(stored->size()));
    if (!parsed)
        throw CredentialsFormatError("stored credentials are not a JSON object");
    credentials.username = textMember(*parsed, "username");
    credentials.password = textMember(*parsed, "password");
    co_return credentials;
}

bool SecureStorageService::belongsTo(const StoredCredentials &credentials, const QString &signedInUser)
{
    // A missing or blank name, or no signed-in user, matches nobody; otherwise two empty names
    // could compare as equal.
    if (!credentials.username || credentials.username->trimmed().isEmpty() || signedInUser.isEmpty())
        return false;
    return normalizeJid(credentials.username->trimmed()) == normalizeJid(signedInUser);
}

} // namespace korvelin
