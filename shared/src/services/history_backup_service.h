#pragma once
// The encrypted copy of the message history on the service.
//
// One entry per message: id, partner, direction and time in clear, the body encrypted under the
// backup key, which every device of the account derives from the same password and user name.
// Without a key (before init, or after an init with an empty password or user name) the
// service uploads and restores nothing.
//
// GUI thread, inside the application's event loop. The bridge and the clock are not owned and
// must outlive the service. Restores that are queued or still waiting for the bridge when the
// service is destroyed end with an empty list.

#include "services/history_backup_bridge.h"
#include "util/json.h"
#include "util/timestamp.h"

#include "crypto/secret_bytes.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QLoggingCategory>
#include <QObject>
#include <QString>

#include <coroutine>
#include <deque>
#include <optional>

namespace korvelin {

Q_DECLARE_LOGGING_CATEGORY(lcHistoryBackup)

// One decrypted backup entry.
struct RestoredMessage {
    QString msgId;
    QString peerUsername;
    QString direction; // "sent" or "received"
    Timestamp timestamp; // local
    QString text;

    friend bool operator==(const RestoredMessage &, const RestoredMessage &) = default;
};

class HistoryBackupService : public QObject {
    Q_OBJECT
public:
    explicit HistoryBackupService(HistoryBackupBridge &bridge, const Clock &clock = SystemClock::instance(),
                                  QObject *parent = nullptr);
    ~HistoryBackupService() override;

    // Derives the backup key when both texts are non-empty; otherwise the previous key stays.
    void init(const QString &password, const QString &username);
    [[nodiscard]] bool hasKey() const { return !_key.empty(); }

    // Encrypts the body under a fresh nonce and uploads exactly this one entry, without waiting
    // and without retrying. Nothing without a key. direction is "sent" or "received".
    void backup(const QString &direction, const QString &msgId, const QString &peerUsername, const QString &text,
                Timestamp timestamp);

    // The entries that decrypt, in the order the service sent them; a bad entry is dropped and
    // the rest go on. Empty without a key. since: a UTC ISO-8601 time, or none for everything.
    // Restores run one at a time, so each gets the answer to its own request.
    QCoro::Task<QList<RestoredMessage>> restore(std::optional<QString> since = std::nullopt);
    // The same, none when it could not run: without a key, or when the service did not answer.
    QCoro::Task<std::optional<QList<RestoredMessage>>> restoreAnswered(std::optional<QString> since = std::nullopt);

private:
    // The turn to fetch: granted at once when no fetch runs, else in arrival order once the
    // running one has its answer.
    class FetchTurn {
    public:
        explicit FetchTurn(HistoryBackupService &service) : _service(service) {}
        bool await_ready() noexcept;
        void await_suspend(std::coroutine_handle<> waiter) { _service._waiting.push_back(waiter); }
        void await_resume() const noexcept {}

    private:
        HistoryBackupService &_service;
    };
    // Hands the turn to the next waiter, or frees it.
    void passFetchTurn();

    [[nodiscard]] Json makeEntry(const QString &direction, const QString &msgId, const QString &peerUsername,
                                 const QString &text, Timestamp timestamp) const;
    // None for an entry that must be dropped.
    [[nodiscard]] std::optional<RestoredMessage> readEntry(const Json &entry) const;

    HistoryBackupBridge &_bridge;
    const Clock &_clock;
    signal::SecretBytes _key;
    bool _fetching = false;
    std::deque<std::coroutine_handle<>> _waiting;
};

} // namespace korvelin
