/*
 * Keeps one record per message id: sending stamps the time, recalling sets a flag, and the check
 * reads both.
 */
#include "providers/chat/message_recall_service.h"

namespace korvelin {

void MessageRecallService::sendMessage(const QString &messageId)
{
    _records.insert(messageId, MessageRecord{_clock->now(), false});
}

bool MessageRecallService::canRecall(const QString &messageId) const
{
    const auto it = _records.constFind(messageId);
    if (it == _records.constEnd() || it->recalled)
        return false;
    // Whole seconds, cut toward zero: 30.9 s still counts as 30.
    const std::int64_t elapsedMicros = _clock->now().micros() - it->sentAt.micros();
    const std::int64_t seconds = elapsedMicros / 1'000'000;
    // Inclusive: with a 30 s window, 30'999'999 µs passes and 31'000'000 µs fails.
    return seconds <= windowSeconds();
}

void MessageRecallService::recall(const QString &messageId)
{
    const auto it = _records.find(messageId);
    // The record stays, so canRecall refuses this id until sendMessage replaces it.
    if (it != _records.end())
        it->recalled = true;
}

} // namespace korvelin
