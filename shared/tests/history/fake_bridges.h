#pragma once
// Bridges for the unit tests of the history backup, drafts and search: they record what the
// services hand over and answer fetches from a list the test sets.

#include "services/draft_sync_bridge.h"
#include "services/history_backup_bridge.h"

#ifndef Q_MOC_RUN // moc cannot parse the concepts behind it
#include <QCoro/QCoroSignal>
#endif
#include <QObject>

#include <algorithm>

namespace korvelin::testing {

class FakeBackupBridge : public QObject, public HistoryBackupBridge {
    Q_OBJECT
public:
    void uploadHistoryBackup(std::vector<Json> entries) override
    {
        if (entries.empty())
            return;
        for (auto &e : entries)
            stored.push_back(e);
        uploads.push_back(std::move(entries));
    }

    QCoro::Task<std::vector<Json>> fetchHistoryBackup(std::optional<QString> since) override
    {
        fetches.push_back(since);
        ++inFlight;
        maxInFlight = std::max(maxInFlight, inFlight);
        if (hold)
            co_await qCoro(this, &FakeBackupBridge::released);
        --inFlight;
        // A copy by name: QCoro 0.8's co_return moves from any non-const lvalue it is given,
        // which would empty the service's store after its first answer.
        std::vector<Json> reply = answer ? *answer : stored;
        co_return reply;
    }

    // While hold is set, fetches wait until release().
    void release() { emit released(); }

    std::vector<std::vector<Json>> uploads;
    std::vector<Json> stored;                  // every uploaded entry; answered by default
    std::optional<std::vector<Json>> answer;   // answered instead of stored when set
    std::vector<std::optional<QString>> fetches;
    bool hold = false;
    int inFlight = 0;
    int maxInFlight = 0;

signals:
    void released();
};

class FakeDraftBridge : public DraftSyncBridge {
public:
    struct Put {
        QString peer;
        QString blob;
        Timestamp updatedAt;
    };
    void putDraft(const QString &peer, const QString &blob, Timestamp updatedAt) override
    {
        puts.push_back({peer, blob, updatedAt});
    }
    void requestDrafts() override { ++requests; }

    std::vector<Put> puts;
    int requests = 0;
};

} // namespace korvelin::testing
