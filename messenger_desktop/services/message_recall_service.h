#pragma once
// Remembers when each recallable message was sent and answers whether it may still be recalled
// (undo send). Its window is its own (30 s); the undo-send window the screens show is not read.
//
// GUI thread; records live in memory for the run. The clock is not owned.

#include "util/timestamp.h"

#include <QHash>
#include <QString>

namespace korvelin {

class MessageRecallService {
public:
    explicit MessageRecallService(const Clock &clock = SystemClock::instance()) : _clock(&clock) {}

    static constexpr int windowSeconds = 30;

    // Records the message as sent now, replacing an earlier record of that id.
    void sendMessage(const QString &messageId);
    // A record exists, is not recalled, and at most 30 whole seconds have passed.
    [[nodiscard]] bool canRecall(const QString &messageId) const;
    // Marks an existing record recalled; unknown ids are ignored.
    void recall(const QString &messageId);

private:
    struct MessageRecord {
        Timestamp sentAt;
        bool recalled = false;
    };

    const Clock *_clock;
    QHash<QString, MessageRecord> _records;
};

} // namespace korvelin
