/*
 * Builds the changed conversation by overwriting a full copy only where an optional is engaged, so
 * a given 0, false or empty list still replaces.
 */
#include "model/conversation.h"

namespace korvelin {

Conversation Conversation::copyWith(const ConversationChanges &changes) const
{
    ConversationFields f = _f;
    if (changes.isTyping)
        f.isTyping = *changes.isTyping;
    if (changes.lastActivity)
        f.lastActivity = *changes.lastActivity;
    if (changes.messages)
        f.messages = *changes.messages;
    if (changes.unreadCount)
        f.unreadCount = *changes.unreadCount;
    return Conversation(std::move(f));
}

} // namespace korvelin
