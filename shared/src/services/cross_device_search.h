#pragma once
// Search over the whole encrypted history backup, including messages that only another device
// of the account holds.
//
// A cache of decrypted entries (newest first) is refreshed incrementally from the service and
// scanned linearly. It holds message texts in the clear, so it lives only in memory and only
// as long as the owner keeps the search (the chat engine drops it at sign-out).
//
// GUI thread. The history backup service is not owned and must outlive the search; a refresh
// still waiting when the search is destroyed ends with 0.

#include "services/history_backup_service.h"
#include "util/timestamp.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <optional>

namespace korvelin {

struct SearchHit {
    QString peerUsername;
    Timestamp timestamp; // local
    QString text;        // unchanged
    bool onlyOnOtherDevice = false;

    friend bool operator==(const SearchHit &, const SearchHit &) = default;
};

// Whether the messages of the account's other devices could be searched, and if not, why.
enum class OtherDevices { searched, noBackupKey, noAnswer };

// What a refresh of the cache did: the number of entries fetched, and whether it could run.
struct SearchRefresh {
    int fetched = 0;
    OtherDevices otherDevices = OtherDevices::searched;
};

// What a search over all devices found. When the other devices could not be searched, the hits
// are those of this device alone.
struct DeviceSearchResult {
    QList<SearchHit> hits;
    OtherDevices otherDevices = OtherDevices::searched;
};

class CrossDeviceSearch : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxHits = 100;

    explicit CrossDeviceSearch(HistoryBackupService &backup, QObject *parent = nullptr);

    // Fetches the entries since the newest cached one (all while the cache is empty) and merges
    // them by message id, a fetched entry replacing a cached one. Answers the number fetched;
    // 0 without a backup key or when none came (the cache is then unchanged).
    QCoro::Task<int> aktualisiere();
    // The same refresh, saying whether it could run at all (a backup key, an answer).
    QCoro::Task<SearchRefresh> refresh();

    // The cached entries whose lower-cased text holds every term of the query (lower-cased,
    // split at white space), newest first, at most kMaxHits. A hit is flagged when its id is not
    // among localIds. No terms: no hits.
    [[nodiscard]] QList<SearchHit> suche(const QString &query, const QSet<QString> &localIds) const;
    // The same over any entries, walked in their order.
    [[nodiscard]] static QList<SearchHit> matching(const QList<RestoredMessage> &entries, const QString &query,
                                                   const QSet<QString> &localIds);

    [[nodiscard]] const QList<RestoredMessage> &cache() const { return _cache; }
    [[nodiscard]] std::optional<Timestamp> newest() const { return _newest; }

private:
    HistoryBackupService &_backup;
    QList<RestoredMessage> _cache;
    std::optional<Timestamp> _newest;
};

} // namespace korvelin
