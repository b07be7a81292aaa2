/*
 * Builds a title bar above a body that stacks two widgets, the list in its panel and the empty
 * message, and shows one of them at a time. Data takes one path: refresh() reads the conversations
 * afresh, sorts them and hands the view plain row values, and the view calls back into makeRow()
 * when it wants a widget for a row. Taps and deletions go out to the router and the engine and do
 * not edit the rows here.
 */
#include "shell/contacts_screen.h"

#include "common/glass_panel.h"
#include "common/icons.h"
#include "page_parts/page_frame.h"
#include "profile/profile_service.h"
#include "shell/conversation_list.h"
#include "theme/app_theme.h"
#include "util/async.h"

#include <QLabel>
#include <QPainter>
#include <QStackedLayout>
#include <QVBoxLayout>

#include <algorithm>

namespace korvelin {

using namespace ui;

namespace {
// Fills its own area in paintEvent(), so the black shows wherever the list or the empty message
// leaves the body uncovered.
class PageBackground final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(rect(), AppColors::pageBlack); }
};
} // namespace

ContactsScreen::ContactsScreen(const AppServices &services, QWidget *parent)
    : QWidget(parent), _services(services)
{
    setObjectName(QStringLiteral("ContactsScreen"));
    auto *col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    // The back button's handler holds the router itself, not the page. Without a router the button
    // is shown but does nothing.
    Router *router = _services.router;
    col->addWidget(pageTitleBar(
        QStringLiteral("Kontakte"), QStringLiteral("PageBackButton"),
        [router] {
            if (router)
                router->go(QStringLiteral("home"));
        },
        AppColors::surface));

    auto *body = new PageBackground(this);
    _modes = new QStackedLayout(body);
    col->addWidget(body, 1);

    _list = new QWidget(body);
    auto *around = new QVBoxLayout(_list);
    around->setContentsMargins(16, 16, 16, 16);
    // The view gets a function that makes rows but none that updates them, unlike the sidebar's
    // list.
    _view = new ConversationListView(
        [this](const ConversationRowData &row, QWidget *p) { return makeRow(row, p); });
    auto *panel = new GlassPanel(_view, GlassPanel::Params{}, _list);
    around->addWidget(panel);
    _modes->addWidget(_list);

    _empty = new QWidget(body);
    _empty->setObjectName(QStringLiteral("ContactsEmpty"));
    auto *empty = new QVBoxLayout(_empty);
    empty->addStretch();
    auto *icon = new QLabel(_empty);
    icon->setPixmap(iconPixmap(IconKind::peopleOutline, AppColors::lineGrey, 48, devicePixelRatioF()));
    icon->setAlignment(Qt::AlignCenter);
    empty->addWidget(icon);
    auto *text = new QLabel(QStringLiteral("Keine Kontakte"), _empty);
    text->setTextFormat(Qt::PlainText);
    text->setAlignment(Qt::AlignCenter);
    text->setFont(AppTheme::textStyle(14));
    text->setStyleSheet(QStringLiteral("color: #3A3A3A;"));
    empty->addWidget(text);
    empty->addStretch();
    _modes->addWidget(_empty);

    // Either service may be null. Without the engine the page shows its empty message; without the
    // profile cache the rows carry no badges.
    if (_services.chat)
        connect(_services.chat, &ChatEngine::changed, this, &ContactsScreen::refresh);
    if (_services.profile)
        connect(_services.profile, &ProfileService::changed, this, &ContactsScreen::refresh);
    // The first fill, since the signals report later changes only. It has to come after both
    // stacked widgets and the view exist, because refresh() uses all three.
    refresh();
}

bool ContactsScreen::isEmptyShown() const
{
    return _modes->currentWidget() == _empty;
}

void ContactsScreen::refresh()
{
    QList<Conversation> list =
        _services.chat ? _services.chat->conversations().values() : QList<Conversation>();
    // The order of the sidebar's shelves and of the keyboard's selection: newest first.
    std::stable_sort(list.begin(), list.end(), [](const Conversation &a, const Conversation &b) {
        // The strict comparison is what the sort requires: equal times must not count as before
        // one another. Being stable, the sort keeps ties in the order the engine gave, so A at
        // 300, B at 100 and C at 300 become A, C, B.
        return a.lastActivity().micros() > b.lastActivity().micros();
    });
    QList<ConversationRowData> rows;
    rows.reserve(list.size());
    // The engine is used without a null check in the loop because the list is empty when there is
    // no engine.
    for (const Conversation &c : list)
        rows.append({.key = QStringLiteral("contact_") + c.jid(),
                     .conversation = c,
                     .online = _services.chat->isUserOnline(c.jid()),
                     .badges = badgesFor(_services.profile, c.jid())});
    _view->setRows(std::move(rows));
    // Asks the view for its rows because the local list has just been moved from and can no longer
    // tell whether there were any.
    _modes->setCurrentWidget(_view->rows().isEmpty() ? _empty : _list);
}

QWidget *ContactsScreen::makeRow(const ConversationRowData &row, QWidget *parent)
{
    const Conversation &conversation = row.conversation;
    const QString jid = conversation.jid();
    ChatEngine *chat = _services.chat;
    Router *router = _services.router;
    // Shared by the swipe and the confirmed delete button. It copies the JID and the engine
    // pointer, so it does not depend on the row, which may be gone by the time the question is
    // answered.
    const auto remove = [chat, jid] {
        if (chat)
            startDetached(chat->deleteConversation(jid));
    };
    // The delete button asks first and needs the page for the question, hence the guarded pointer.
    // The swipe calls remove directly, without a question.
    QPointer<ContactsScreen> self(this);
    auto *item = new ConversationListItem({.conversation = conversation,
                                           .online = row.online,
                                           .onTap =
                                               [router, jid] {
                                                   if (router)
                                                       router->openChat(jid);
                                               },
                                           .onDelete =
                                               [self, conversation, remove] {
                                                   if (self)
                                                       confirmDeleteConversation(self, conversation, remove);
                                               },
                                           .onDismissed = remove,
                                           .badges = row.badges},
                                          parent);
    item->setObjectName(QStringLiteral("ContactRow"));
    // The JID is readable from the widget as a property, so a row can be told apart from the
    // others without its type.
    item->setProperty("peerJid", jid);
    return item;
}

} // namespace korvelin
