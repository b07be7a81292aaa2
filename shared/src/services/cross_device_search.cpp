/*
 * Keeps a copy of the account's backed-up messages in memory and answers text queries from it. A
 * refresh asks the backup for what came since the newest cached entry, merges the answer by
 * message id and sorts it newest first. A query only walks that list and stops at the hit limit,
 * so the sort order decides which hits are kept. Queries never wait; they see the state the last
 * completed refresh left.
 */
#include "services/cross_device_search.h"

#include <QHash>
#include <QPointer>
#include <QRegularExpression>

#include <algorithm>

namespace korvelin {

CrossDeviceSearch::CrossDeviceSearch(HistoryBackupService &backup, QObject *parent)
    : QObject(parent), _backup(backup)
{
}

QCoro::Task<int> CrossDeviceSearch::aktualisiere()
{
    const SearchRefresh done = co_await refresh();
    co_return done.fetched;
}

QCoro::Task<SearchRefresh> CrossDeviceSearch::refresh()
{
    if (!_backup.hasKey())
        co_return SearchRefresh{0, OtherDevices::noBackupKey};
    std::optional<QString> since;
    if (_newest)
        since = QString::fromStdString(_newest->toUtc().toIso8601());
    // The owner may destroy the search during the wait. The guarded pointer is tested before any
    // member is touched again.
    QPointer<CrossDeviceSearch> self(this);
    const std::optional<QList<RestoredMessage>> answered = co_await _backup.restoreAnswered(since);
    if (!self)
        co_return SearchRefresh{};
    // The key is asked for a second time because it may have gone during the wait; a missing key
    // is then reported rather than a missing answer.
    if (!answered)
        co_return SearchRefresh{0, _backup.hasKey() ? OtherDevices::noAnswer : OtherDevices::noBackupKey};
    const QList<RestoredMessage> &fetched = *answered;
    if (fetched.isEmpty())
        co_return SearchRefresh{};

    // Entries without an id share the empty id and collapse into one, as the merge is by id.
    QHash<QString, RestoredMessage> byId;
    byId.reserve(_cache.size() + fetched.size());
    for (const RestoredMessage &m : std::as_const(_cache))
        byId.insert(m.msgId, m);
    // Fetched entries go in after the cached ones, so on an equal id the fetched one wins.
    for (const RestoredMessage &m : fetched)
        byId.insert(m.msgId, m);

    QList<RestoredMessage> merged;
    merged.reserve(byId.size());
    for (auto it = byId.cbegin(); it != byId.cend(); ++it)
        merged.append(it.value());
    std::sort(merged.begin(), merged.end(),
              [](const RestoredMessage &a, const RestoredMessage &b) { return a.timestamp > b.timestamp; });
    // The cache was read after the wait and is replaced without another, so overlapping refreshes
    // build on each other. At least one entry was fetched, so first() is valid.
    _cache = std::move(merged);
    _newest = _cache.first().timestamp;
    co_return SearchRefresh{static_cast<int>(fetched.size()), OtherDevices::searched};
}

QList<SearchHit> CrossDeviceSearch::suche(const QString &query, const QSet<QString> &localIds) const
{
    return matching(_cache, query, localIds);
}

QList<SearchHit> CrossDeviceSearch::matching(const QList<RestoredMessage> &entries, const QString &query,
                                             const QSet<QString> &localIds)
{
    static const QRegularExpression whiteSpace(QStringLiteral("\\s+"),
                                              QRegularExpression::UseUnicodePropertiesOption);
    // "  Foo BAR " becomes "foo" and "bar". Both occur inside "Barfoot", so that text matches:
    // terms are substrings, in no fixed order.
    const QStringList terms = query.toLower().split(whiteSpace, Qt::SkipEmptyParts);
    QList<SearchHit> hits;
    if (terms.isEmpty())
        return hits;
    for (const RestoredMessage &m : entries) {
        const QString lower = m.text.toLower();
        const bool matches =
            std::all_of(terms.cbegin(), terms.cend(), [&lower](const QString &t) { return lower.contains(t); });
        if (!matches)
            continue;
        hits.append(SearchHit{m.peerUsername, m.timestamp, m.text, !localIds.contains(m.msgId)});
        if (hits.size() >= kMaxHits)
            break;
    }
    return hits;
}

} // namespace korvelin
