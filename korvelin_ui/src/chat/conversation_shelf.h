#pragma once
// The sidebar's split of the conversations: pinned first, then the others, and the archive.

#include "chat/conversation_flags.h"
#include "model/conversation.h"

#include <QList>

namespace korvelin::ui {

struct ConversationShelf {
    // Pinned conversations, then the other ones that are not archived; each part newest first.
    QList<Conversation> active;
    // Archived conversations (also when pinned), newest first.
    QList<Conversation> archived;
    // Sum of the archived conversations' unread counts.
    int archivedUnread = 0;
};

// Conversations with equal last activity keep the order in which they were given.
[[nodiscard]] ConversationShelf buildConversationShelf(const QList<Conversation> &conversations,
                                                       const ConversationFlagsBook &book);

} // namespace korvelin::ui
