#pragma once
// How the history backup reaches the service. Implemented by the WebSocket bridge; called on
// the GUI thread.

#include "util/json.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>
#include <vector>

namespace korvelin {

class HistoryBackupBridge {
public:
    virtual ~HistoryBackupBridge() = default;

    // Sends the entries ("history_backup_upload" {"entries"}). Nothing for an empty list or
    // without a connection; no answer is awaited.
    virtual void uploadHistoryBackup(std::vector<Json> entries) = 0;

    // Asks for the entries since the given UTC ISO-8601 time, or for all of them without one
    // ("history_backup_fetch" {"since"?}), and answers the "entries" of the "history_backup"
    // reply that arrives within the wait (8 s), an empty list otherwise. Never fails.
    // The reply names no request, so an implementation runs one fetch at a time: a fetch that
    // starts while another waits is sent only after the first has its answer or gave up.
    virtual QCoro::Task<std::vector<Json>> fetchHistoryBackup(std::optional<QString> since) = 0;

    // The same fetch, telling apart a reply without entries from no reply within the wait
    // (none). A bridge that cannot tell them apart answers every fetch as replied.
    virtual QCoro::Task<std::optional<std::vector<Json>>> fetchHistoryBackupAnswer(std::optional<QString> since)
    {
        std::vector<Json> entries = co_await fetchHistoryBackup(std::move(since));
        co_return std::optional<std::vector<Json>>(std::move(entries));
    }
};

} // namespace korvelin
