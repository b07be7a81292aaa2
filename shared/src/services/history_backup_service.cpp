#include "services/history_backup_service.h"

#include "model/json_qt.h"
#include "services/history_backup_crypto.h"
#include "util/base64.h"
#include "util/utf8.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

#include <exception>
#include <utility>

namespace korvelin {

Q_LOGGING_CATEGORY(lcHistoryBackup, "korvelin.history_backup")

namespace {
// A member that must be a text when present; null counts as absent. False for another kind.
bool optionalText(const Json &object, const char *key, QString &out)
{
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return true;
    if (!it->is_string())
        return false;
    out = json::toQString(it->get<std::string>());
    return true;
}

std::optional<signal::Bytes> base64Member(const Json &object, const char *key)
{
    const auto text = json::stringMember(object, key);
    if (!text)
        return std::nullopt;
    return base64::decode(*text);
}
} // namespace

HistoryBackupService::HistoryBackupService(HistoryBackupBridge &bridge, const Clock &clock, QObject *parent)
    : QObject(parent), _bridge(bridge), _clock(clock)
{
}

namespace {
// From the event loop, never inside the coroutine that hands over or inside a destructor: the
// woken restore may finish at once, and its caller must not run in the middle of either.
void resumeLater(std::coroutine_handle<> waiter)
{
    QMetaObject::invokeMethod(QCoreApplication::instance(), [waiter] { waiter.resume(); }, Qt::QueuedConnection);
}
} // namespace

HistoryBackupService::~HistoryBackupService()
{
    // Each queued restore must still run to its end, or it and its caller are never resumed
    // nor freed. Woken after the service is gone, each finds it gone and answers empty.
    for (const auto waiter : std::exchange(_waiting, {}))
        resumeLater(waiter);
}

bool HistoryBackupService::FetchTurn::await_ready() noexcept
{
    if (_service._fetching)
        return false;
    _service._fetching = true;
    return true;
}

void HistoryBackupService::passFetchTurn()
{
    if (_waiting.empty()) {
        _fetching = false;
        return;
    }
    // The turn stays taken and goes straight to the longest waiting restore, so a restore that
    // starts meanwhile cannot pass it.
    const auto next = _waiting.front();
    _waiting.pop_front();
    resumeLater(next);
}

void HistoryBackupService::init(const QString &password, const QString &username)
{
    if (password.isEmpty() || username.isEmpty())
        return;
    _key = HistoryBackupCrypto::deriveBackupKey(password, username);
}

Json HistoryBackupService::makeEntry(const QString &direction, const QString &msgId, const QString &peerUsername,
                                     const QString &text, Timestamp timestamp) const
{
    const QByteArray body = text.toUtf8();
    const EncryptedBody sealed = HistoryBackupCrypto::encryptBody(
        _key.view(), signal::asBytes(std::string_view(body.constData(), static_cast<std::size_t>(body.size()))));
    Json entry = Json::object();
    entry["msgId"] = json::fromQString(msgId);
    entry["peerUsername"] = json::fromQString(peerUsername);
    entry["direction"] = json::fromQString(direction);
    entry["timestamp"] = timestamp.toUtc().toIso8601();
    entry["nonce"] = base64::encode(sealed.nonce);
    entry["ciphertext"] = base64::encode(sealed.ciphertext);
    return entry;
}

void HistoryBackupService::backup(const QString &direction, const QString &msgId, const QString &peerUsername,
                                  const QString &text, Timestamp timestamp)
{
    if (!hasKey())
        return;
    std::vector<Json> entries;
    try {
        entries.push_back(makeEntry(direction, msgId, peerUsername, text, timestamp));
    } catch (const std::exception &e) {
        // The message stays in the local store; only its backup copy is lost.
        qCWarning(lcHistoryBackup) << "Backup encryption failed:" << e.what();
        return;
    }
    _bridge.uploadHistoryBackup(std::move(entries));
}

std::optional<RestoredMessage> HistoryBackupService::readEntry(const Json &entry) const
{
    if (!entry.is_object())
        return std::nullopt;
    const auto nonce = base64Member(entry, "nonce");
    const auto ciphertext = base64Member(entry, "ciphertext");
    if (!nonce || !ciphertext)
        return std::nullopt;

    RestoredMessage out;
    out.direction = QStringLiteral("received");
    if (!optionalText(entry, "msgId", out.msgId) || !optionalText(entry, "peerUsername", out.peerUsername) ||
        !optionalText(entry, "direction", out.direction))
        return std::nullopt;

    QString timeText;
    if (!optionalText(entry, "timestamp", timeText))
        return std::nullopt;
    const auto parsed = timeText.isEmpty() ? std::nullopt : Timestamp::parse(timeText.toStdString());
    out.timestamp = parsed ? parsed->toLocal() : _clock.now().toLocal();

    signal::Bytes plain;
    try {
        plain = HistoryBackupCrypto::decryptBody(_key.view(), *nonce, *ciphertext);
    } catch (const std::exception &) {
        // Another key (an earlier password) or damage: skipped without a message.
        return std::nullopt;
    }
    const auto text = utf8::toText(plain);
    if (!text)
        return std::nullopt;
    out.text = json::toQString(*text);
    return out;
}

QCoro::Task<QList<RestoredMessage>> HistoryBackupService::restore(std::optional<QString> since)
{
    std::optional<QList<RestoredMessage>> restored = co_await restoreAnswered(std::move(since));
    co_return restored ? std::move(*restored) : QList<RestoredMessage>();
}

QCoro::Task<std::optional<QList<RestoredMessage>>> HistoryBackupService::restoreAnswered(std::optional<QString> since)
{
    if (!hasKey())
        co_return std::nullopt;
    QPointer<HistoryBackupService> self(this);
    // The service's answer names no request: one fetch at a time, so none takes another's.
    FetchTurn turn(*this);
    co_await turn;
    if (!self)
        co_return std::nullopt;
    std::optional<std::vector<Json>> entries;
    try {
        entries = co_await _bridge.fetchHistoryBackupAnswer(std::move(since));
    } catch (const std::exception &e) {
        // The bridge promises not to fail; should one, it counts as no answer.
        qCWarning(lcHistoryBackup) << "Backup fetch failed:" << e.what();
    }
    if (!self)
        co_return std::nullopt;
    passFetchTurn();
    if (!entries)
        co_return std::nullopt;

    QList<RestoredMessage> restored;
    restored.reserve(static_cast<qsizetype>(entries->size()));
    for (const Json &entry : *entries) {
        if (auto message = readEntry(entry))
            restored.append(std::move(*message));
    }
    co_return std::optional<QList<RestoredMessage>>(std::move(restored));
}

} // namespace korvelin
