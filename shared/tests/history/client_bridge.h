#pragma once
// A test-side bridge over a real WebSocketClient, so that the history backup and the drafts run
// against the dev service. The application's bridge is built elsewhere; this one follows the
// same wire rules: "history_backup_upload" {"entries"}, "history_backup_fetch" {"since"?}
// answered by the first "history_backup" within the wait, one fetch at a time.

#include "services/draft_sync_bridge.h"
#include "services/history_backup_bridge.h"
#include "websocket_client.h"

#include "model/json_qt.h"

#ifndef Q_MOC_RUN // moc cannot parse the concepts behind it
#include <QCoro/QCoroSignal>
#endif
#include <QObject>
#include <QPointer>

#include <chrono>

namespace korvelin::testing {

class ClientBridge : public QObject, public HistoryBackupBridge, public DraftSyncBridge {
    Q_OBJECT
public:
    explicit ClientBridge(WebSocketClient &client) : _client(client) {}

    void setFetchWait(std::chrono::milliseconds wait) { _fetchWait = wait; }

    void uploadHistoryBackup(std::vector<Json> entries) override
    {
        if (entries.empty())
            return;
        Json frame = {{"type", "history_backup_upload"}, {"payload", {{"entries", Json(std::move(entries))}}}};
        _client.sendRaw(frame);
    }

    QCoro::Task<std::vector<Json>> fetchHistoryBackup(std::optional<QString> since) override
    {
        QPointer<ClientBridge> self(this);
        while (_fetching) {
            co_await qCoro(this, &ClientBridge::fetchDone);
            if (!self)
                co_return {};
        }
        _fetching = true;
        auto answer = std::make_shared<std::optional<std::vector<Json>>>();
        const auto link = connect(&_client, &WebSocketClient::messageStream, this, [this, answer](const Json &f) {
            if (*answer || !f.is_object() || f.value("type", Json()) != "history_backup")
                return;
            std::vector<Json> entries;
            const auto payload = f.find("payload");
            if (payload != f.end() && payload->is_object()) {
                const auto list = payload->find("entries");
                if (list != payload->end() && list->is_array())
                    for (const Json &e : *list)
                        if (e.is_object())
                            entries.push_back(e);
            }
            *answer = std::move(entries);
            emit answered();
        });
        Json payload = Json::object();
        if (since)
            payload["since"] = json::fromQString(*since);
        Json frame = {{"type", "history_backup_fetch"}, {"payload", payload}};
        _client.sendRaw(frame);
        if (!*answer)
            co_await qCoro(this, &ClientBridge::answered, _fetchWait);
        if (!self)
            co_return {};
        disconnect(link);
        _fetching = false;
        emit fetchDone();
        co_return answer->value_or(std::vector<Json>{});
    }

    void putDraft(const QString &peer, const QString &blob, Timestamp updatedAt) override
    {
        _client.putDraft(peer, blob, updatedAt);
    }
    void requestDrafts() override { _client.requestDrafts(); }

signals:
    void answered();
    void fetchDone();

private:
    WebSocketClient &_client;
    std::chrono::milliseconds _fetchWait{8000};
    bool _fetching = false;
};

} // namespace korvelin::testing
