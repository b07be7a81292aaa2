/*
 * Sorts conversations into pinned, other and archived ones by their flags, orders each group by
 * last activity and joins the first two into the active list.
 */
#include "chat/conversation_shelf.h"

#include <algorithm>

namespace korvelin::ui {

ConversationShelf buildConversationShelf(const QList<Conversation> &conversations, const ConversationFlagsBook &book)
{
    QList<Conversation> pinned;
    QList<Conversation> others;
    ConversationShelf shelf;
    for (const Conversation &c : conversations) {
        const ConversationFlags f = book.of(c.jid());
        // Tested before the pin, so an archived conversation never reaches the active list.
        if (f.archived())
            shelf.archived.push_back(c);
        else if (f.pinned())
            pinned.push_back(c);
        else
            others.push_back(c);
    }
    const auto newestFirst = [](const Conversation &a, const Conversation &b) {
        return a.lastActivity().micros() > b.lastActivity().micros();
    };
    std::stable_sort(pinned.begin(), pinned.end(), newestFirst);
    std::stable_sort(others.begin(), others.end(), newestFirst);
    std::stable_sort(shelf.archived.begin(), shelf.archived.end(), newestFirst);
    // Joined only after sorting, so an old pinned conversation still stands above a fresh unpinned
    // one.
    shelf.active = pinned + others;
    for (const Conversation &c : shelf.archived)
        shelf.archivedUnread += c.unreadCount();
    return shelf;
}

} // namespace korvelin::ui
