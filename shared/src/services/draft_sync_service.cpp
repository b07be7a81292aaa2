/*
 * Keeps the unsent text of each conversation in memory and exchanges it with the service as
 * encrypted blobs. A local change is sealed, held and sent through the bridge in one go. A
 * received draft passes the time check, is opened and then replaces the held one; a received list
 * runs each usable item through that same path. Sealing and opening need the key that init
 * derives, so init has to come first.
 */
#include "services/draft_sync_service.h"

#include "model/json_qt.h"
#include "services/history_backup_crypto.h"
#include "util/base64.h"
#include "util/utf8.h"

#include <QLoggingCategory>

#include <exception>

namespace korvelin {

namespace {
Q_LOGGING_CATEGORY(lcDraftSync, "korvelin.draft_sync")

signal::ByteView bytesOf(const std::string &text)
{
    // The view borrows the string's memory, so the string has to outlive it; sealDraft therefore
    // passes a named local.
    return signal::asBytes(std::string_view(text));
}

// {"text": …} with "at" only when it is not empty, compact UTF-8, sealed under a fresh nonce.
QString sealDraft(signal::ByteView key, const Draft &draft)
{
    Json plain = Json::object();
    plain["text"] = json::fromQString(draft.text);
    if (!draft.at.isEmpty())
        plain["at"] = json::fromQString(draft.at);
    const std::string text = json::compact(plain);
    const EncryptedBody sealed = HistoryBackupCrypto::encryptBody(key, bytesOf(text));
    // The dot is no base64 character, so openDraft can split there and insist on exactly two
    // parts.
    return QString::fromStdString(base64::encode(sealed.nonce) + '.' + base64::encode(sealed.ciphertext));
}

// The member as text: empty when absent or null, none when of another kind.
std::optional<QString> textOrEmpty(const Json &object, const char *key)
{
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return QString();
    if (!it->is_string())
        return std::nullopt;
    return json::toQString(it->get<std::string>());
}

// The plaintext of a blob, or none for anything that does not open into {"text", "at"}.
std::optional<Draft> openDraft(signal::ByteView key, const QString &blob)
{
    const QStringList parts = blob.split(QLatin1Char('.'));
    if (parts.size() != 2)
        return std::nullopt;
    const auto nonce = base64::decode(parts[0].toStdString());
    const auto ciphertext = base64::decode(parts[1].toStdString());
    if (!nonce || !ciphertext)
        return std::nullopt;
    signal::Bytes plain;
    try {
        plain = HistoryBackupCrypto::decryptBody(key, *nonce, *ciphertext);
    } catch (const std::exception &) {
        return std::nullopt;
    }
    const auto text = utf8::toText(plain);
    if (!text)
        return std::nullopt;
    const auto object = json::parseObject(*text, "draft");
    if (!object)
        return std::nullopt;
    // A missing member opens as empty text, so {"at": "x"} still gives a draft; a number in either
    // place rejects the whole blob.
    const auto draftText = textOrEmpty(*object, "text");
    const auto at = textOrEmpty(*object, "at");
    if (!draftText || !at)
        return std::nullopt;
    // The time is not part of the sealed text. It stays unset here and uebernehme fills in the one
    // that came with the blob.
    return Draft{*draftText, *at, {}};
}
} // namespace

DraftSyncService::DraftSyncService(DraftSyncBridge &bridge, const Clock &clock) : _bridge(bridge), _clock(clock) {}

void DraftSyncService::init(const QString &password, const QString &username)
{
    // An empty argument leaves a key derived earlier in place.
    if (password.isEmpty() || username.isEmpty())
        return;
    _key = HistoryBackupCrypto::deriveBackupKey(password, username);
}

void DraftSyncService::speichere(const QString &peer, const QString &text)
{
    if (!hasKey() || peer.isEmpty())
        return;
    const Timestamp now = _clock.now().toUtc();
    // Trimming only decides between holding and deleting: "  " deletes the draft, while " hi " is
    // held and sent with its spaces.
    if (text.trimmed().isEmpty()) {
        _drafts.remove(peer);
        _bridge.putDraft(peer, QString(), now);
        return;
    }
    Draft draft{text, QString(), now};
    QString blob;
    // Sealing comes before any change, so a failure leaves the held draft as it was and sends
    // nothing.
    try {
        blob = sealDraft(_key.view(), draft);
    } catch (const std::exception &e) {
        qCWarning(lcDraftSync) << "Draft encryption failed:" << e.what();
        return;
    }
    _drafts.insert(peer, std::move(draft));
    _bridge.putDraft(peer, blob, now);
}

bool DraftSyncService::uebernehme(const QString &peer, const QString &blob, Timestamp updatedAt)
{
    if (!hasKey() || peer.isEmpty())
        return false;
    if (blob.isEmpty())
        return _drafts.remove(peer) > 0;
    // An equal time loses too, so a draft received twice changes nothing the second time. When no
    // draft is held for the peer, whatever time arrives is accepted. The check precedes
    // decryption, which spares the work for outdated blobs.
    const auto held = _drafts.constFind(peer);
    if (held != _drafts.constEnd() && updatedAt <= held->updatedAt)
        return false;
    auto draft = openDraft(_key.view(), blob);
    if (!draft)
        return false;
    draft->updatedAt = updatedAt;
    _drafts.insert(peer, std::move(*draft));
    return true;
}

DraftListResult DraftSyncService::uebernehmeListe(const Json &items)
{
    DraftListResult result;
    if (!hasKey())
        return result;
    if (!items.is_array()) {
        result.error = QStringLiteral("drafts is not a list");
        return result;
    }
    for (const Json &item : items) {
        if (!item.is_object())
            continue;
        const auto peer = textOrEmpty(item, "peer");
        const auto blob = textOrEmpty(item, "blob");
        const auto time = textOrEmpty(item, "updatedAt");
        // Of three items whose second has a number as its blob, the first stays applied and the
        // third is not looked at. The result then carries the error, and changed still tells
        // whether the first had an effect.
        if (!peer || !blob || !time) {
            result.error = QStringLiteral("draft item member is not a text");
            return result;
        }
        const auto updatedAt = time->isEmpty() ? std::nullopt : Timestamp::parse(time->toStdString());
        if (peer->isEmpty() || !updatedAt)
            continue;
        // A blob that cannot be opened only yields false here, so the items after it are still
        // applied.
        if (uebernehme(*peer, *blob, *updatedAt))
            result.changed = true;
    }
    return result;
}

std::optional<Draft> DraftSyncService::fuer(const QString &peer) const
{
    const auto it = _drafts.constFind(peer);
    if (it == _drafts.constEnd())
        return std::nullopt;
    return *it;
}

void DraftSyncService::anfordern() { _bridge.requestDrafts(); }

} // namespace korvelin
