#pragma once
// Remembers when each recallable message was sent and answers whether it may still be recalled
// (undo send). The window is the undo-send window that the user chose (the session service's
// seconds), read at every check, so a window of 45 or 60 s holds as it is offered; without a
// source it is 30 s.
//
// GUI thread; records live in memory for the run. The clock is not owned.

#include "util/timestamp.h"

#include <QHash>
#include <QString>

#include <functional>

namespace korvelin {

class MessageRecallService {
public:
    // `windowSeconds` is asked at every check; none: the default window.
    explicit MessageRecallService(const Clock &clock = SystemClock::instance(),
                                  std::function<int()> windowSeconds = {})
        : _clock(&clock), _windowSeconds(std::move(windowSeconds))
    {
    }

    static constexpr int defaultWindowSeconds = 30;

    // Records the message as sent now, replacing an earlier record of that id.
    void sendMessage(const QString &messageId);
    // A record exists, is not recalled, and at most the window's whole seconds have passed.
    [[nodiscard]] bool canRecall(const QString &messageId) const;
    // Marks an existing record recalled; unknown ids are ignored.
    void recall(const QString &messageId);

    [[nodiscard]] int windowSeconds() const { return _windowSeconds ? _windowSeconds() : defaultWindowSeconds; }

private:
    struct MessageRecord {
        Timestamp sentAt;
        bool recalled = false;
    };

    const Clock *_clock;
    std::function<int()> _windowSeconds;
    QHash<QString, MessageRecord> _records;
};

} // namespace korvelin
