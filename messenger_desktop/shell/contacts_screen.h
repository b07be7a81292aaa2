#pragma once
// The page "/contacts" inside the shell: every conversation of the chat engine as one flat list,
// the most recently active first, without shelves, marks or action sheet. A click opens the
// conversation on the main screen; a row's delete button and its swipe delete it. The page keeps
// no state; it follows the chat engine and the profile cache. The services are the root's and
// outlive the page. GUI thread only.

#include "app/messenger_desktop_app.h"

#include <QWidget>

class QStackedLayout;

namespace korvelin {

class ConversationListView;
struct ConversationRowData;

class ContactsScreen final : public QWidget {
    Q_OBJECT
public:
    explicit ContactsScreen(const AppServices &services, QWidget *parent = nullptr);

    [[nodiscard]] ConversationListView *view() const { return _view; }
    [[nodiscard]] bool isEmptyShown() const;
    void refresh();

private:
    [[nodiscard]] QWidget *makeRow(const ConversationRowData &row, QWidget *parent);

    AppServices _services;
    QStackedLayout *_modes = nullptr;
    QWidget *_list = nullptr;
    QWidget *_empty = nullptr;
    ConversationListView *_view = nullptr;
};

} // namespace korvelin
