#pragma once
// The sidebar's conversation list: the chat engine's conversations in shelves (pinned first, then
// the others, newest first), the archived ones behind one archive row that switches the list into
// its archive view, and per row the actions: open on a click, delete (button or swipe), and a
// sheet of pin, mute, knock and archive on a right click or a long press.
//
// It reads the chat engine, the conversation flags and the profile cache and changes its rows on
// each of their notifications; the rows are made by a ConversationListView, which makes only
// the rows in view; a conversation row whose conversation changed shows the change in place (its
// text column painted again) where it can, else it is made anew. The flags of conversations that no
// longer exist are pruned once per list, but only after the service's conversation list has
// arrived: the conversations known before it (right after sign-in) may be incomplete, and a prune
// then would drop the flags of conversations that exist.
//
// The services are the root's and outlive the list. GUI thread only.

#include "app/messenger_desktop_app.h"
#include "shell/conversation_list_view.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QStackedLayout;

namespace korvelin {

// The marks behind a conversation's name, from the profile service's cache.
[[nodiscard]] ui::ConversationBadges badgesFor(const ProfileService *profiles, const QString &jid);

class ChatList final : public QWidget {
    Q_OBJECT
public:
    ChatList(const AppServices &services, std::function<void(const QString &jid)> onSelect,
             QWidget *parent = nullptr);

    void setSelectedJid(const std::optional<QString> &jid);
    [[nodiscard]] bool showsArchive() const { return _showArchive; }
    void setShowArchive(bool on);
    // The sheet of one conversation's actions, as a right click or a long press opens it.
    void showActions(const QString &jid);

    [[nodiscard]] ConversationListView *view() const { return _view; }
    // "// Keine Gespräche", shown instead of the view when there is nothing to list.
    [[nodiscard]] QWidget *emptyState() const { return _empty; }
    [[nodiscard]] bool isEmptyShown() const;
    [[nodiscard]] bool pruned() const { return _pruned; }

    // Reads the services and hands the view its rows.
    void refresh();

private:
    [[nodiscard]] QWidget *makeRow(const ConversationRowData &row, QWidget *parent);
    // A made row shown with the row's new value in place; false when it must be made anew.
    bool updateRow(QWidget *widget, const ConversationRowData &row);
    // What a conversation row is made of, and what it tells readers of the widget tree.
    [[nodiscard]] ui::ConversationListItem::Params itemParams(const ConversationRowData &row);
    static void describeItem(QWidget *item, const ConversationRowData &row);
    void pruneOnce();

    AppServices _services;
    std::function<void(const QString &)> _onSelect;
    std::optional<QString> _selectedJid;
    bool _showArchive = false;
    bool _pruned = false;
    QStackedLayout *_modes = nullptr;
    ConversationListView *_view = nullptr;
    QWidget *_empty = nullptr;
};

} // namespace korvelin
