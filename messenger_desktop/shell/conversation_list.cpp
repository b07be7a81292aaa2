/*
 * Merges engine, flags and profile data into row values and lets the view turn them into widgets.
 * refresh() is the centre: service signals, a new selection and the archive switch all end there,
 * and it rebuilds the full row list from current data. The view then calls back into updateRow()
 * or makeRow(), which share itemParams() and describeItem() so that an updated row and a new one
 * agree. User actions go to the engine or the flags service, and a change of flags returns through
 * its signal to refresh().
 */
#include "shell/conversation_list.h"

#include "chat/conversation_shelf.h"
#include "common/icons.h"
#include "model/jid.h"
#include "profile/profile_service.h"
#include "shell/conversation_flags_service.h"
#include "theme/app_theme.h"
#include "util/async.h"

#include <QAbstractButton>
#include <QLabel>
#include <QPainter>
#include <QScrollBar>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>

namespace korvelin {

using namespace ui;

ConversationBadges badgesFor(const ProfileService *profiles, const QString &jid)
{
    // Without a profile service a row simply has no badges, so callers can pass their pointer
    // unchecked.
    if (!profiles)
        return {};
    const QString j = normalizeJid(jid);
    return ConversationBadges{profiles->trustEmojiForUser(j), profiles->moodSongLabelForUser(j),
                              profiles->availabilityShortForUser(j), profiles->isNearbyForUser(j)};
}

namespace {

// The head row of the archive view: a back arrow and "Archiv verlassen", both orange.
class LeaveArchiveRow final : public QAbstractButton {
public:
    // The text is set on the button although paintEvent() draws it by hand: the accessible name
    // and the drawing both take it from there. WA_Hover makes Qt repaint when the mouse enters or
    // leaves, which the hover tint depends on.
    explicit LeaveArchiveRow(QWidget *parent) : QAbstractButton(parent)
    {
        setText(QStringLiteral("Archiv verlassen"));
        setAccessibleName(text());
        setCursor(Qt::PointingHandCursor);
        setAttribute(Qt::WA_Hover);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // A pressed row gets the stronger tint, 0.1 against 0.04 for hovering. isDown() is tested
        // as well because a button can be pressed without the mouse over it, by keyboard for
        // instance.
        if (underMouse() || isDown())
            p.fillRect(rect(), AppColors::withOpacity(AppColors::accentOrange, isDown() ? 0.1 : 0.04));
        const qreal mid = height() / 2.0;
        // The 20 pixel icon is centred on the row: at a height of 40, mid is 20 and the icon spans
        // 10 to 30. It ends at x = 36, and the text starts 12 further on and stops 12 short of the
        // right edge, so a row 300 wide leaves 240 for it.
        paintIcon(p, QRectF(16, mid - 10, 20, 20), IconKind::arrowBack, AppColors::accentOrange);
        p.setFont(AppTheme::textStyle(14, QFont::DemiBold));
        p.setPen(AppColors::accentOrange);
        p.drawText(QRectF(48, 0, width() - 60, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
    }
};

// The empty list: a chat-bubble outline above "// Keine Gespräche".
QWidget *makeEmptyState()
{
    // Made without a parent; the stacked layout in the ChatList constructor takes it in and gives
    // it one.
    auto *box = new QWidget;
    box->setObjectName(QStringLiteral("ChatListEmpty"));
    auto *col = new QVBoxLayout(box);
    col->addStretch();
    auto *icon = new QLabel;
    icon->setPixmap(iconPixmap(IconKind::chatOutline, AppColors::lineGrey, 48, box->devicePixelRatioF()));
    icon->setAlignment(Qt::AlignCenter);
    col->addWidget(icon);
    auto *text = new QLabel(QStringLiteral("// Keine Gespräche"));
    text->setTextFormat(Qt::PlainText);
    text->setAlignment(Qt::AlignCenter);
    text->setFont(AppTheme::textStyle(13));
    text->setStyleSheet(QStringLiteral("color: #888888;"));
    col->addWidget(text);
    col->addStretch();
    return box;
}

} // namespace

ChatList::ChatList(const AppServices &services, std::function<void(const QString &)> onSelect,
                   QWidget *parent)
    : QWidget(parent), _services(services), _onSelect(std::move(onSelect))
{
    setObjectName(QStringLiteral("ChatList"));
    _modes = new QStackedLayout(this);
    _modes->setContentsMargins(0, 0, 0, 0);
    // Two callbacks: one makes a row's widget, the other tries to show a new value in an existing
    // one and answers false when it can't.
    _view = new ConversationListView(
        [this](const ConversationRowData &row, QWidget *p) { return makeRow(row, p); },
        [this](QWidget *widget, const ConversationRowData &row) { return updateRow(widget, row); }, this);
    _view->setBackground(AppColors::deepBlack);
    _modes->addWidget(_view);
    _empty = makeEmptyState();
    _modes->addWidget(_empty);

    if (_services.chat) {
        connect(_services.chat, &ChatEngine::changed, this, &ChatList::refresh);
        // The signal alone is not taken as proof; the engine must also report that it has the list
        // before flags are pruned.
        connect(_services.chat, &ChatEngine::conversationListReceived, this, [this] {
            if (_services.chat->hasConversationList())
                pruneOnce();
        });
    }
    if (_services.flags)
        connect(_services.flags, &ConversationFlagsService::changed, this, &ChatList::refresh);
    if (_services.profile)
        connect(_services.profile, &ProfileService::changed, this, &ChatList::refresh);
    // Fills the list at once from what is already known; the signals cover later changes only.
    refresh();
    // After the first frame, and only once the service's list is known (else when it arrives).
    QTimer::singleShot(0, this, [this] {
        if (_services.chat && _services.chat->hasConversationList())
            pruneOnce();
    });
}

// Reached both from the signal and from the timer, in either order; whichever comes first with the
// list known does the work, and _pruned turns the other away. Later arrivals of the list do not
// prune again.
void ChatList::pruneOnce()
{
    if (_pruned || !_services.chat || !_services.flags)
        return;
    _pruned = true;
    _services.flags->prune(_services.chat->conversations().keys());
}

void ChatList::setSelectedJid(const std::optional<QString> &jid)
{
    // Two empty values count as equal, so clearing a selection that is already clear rebuilds
    // nothing.
    if (jid == _selectedJid)
        return;
    _selectedJid = jid;
    refresh();
}

void ChatList::setShowArchive(bool on)
{
    if (on == _showArchive)
        return;
    _showArchive = on;
    refresh();
    // The two views share one scroll bar, so the old position would land somewhere arbitrary in
    // the new rows. It is reset after refresh(), when the new rows are in place.
    _view->verticalScrollBar()->setValue(0);
}

bool ChatList::isEmptyShown() const
{
    return _modes->currentWidget() == _empty;
}

void ChatList::refresh()
{
    const QList<Conversation> all =
        _services.chat ? _services.chat->conversations().values() : QList<Conversation>();
    // Without the flags service an empty book stands in, so no conversation counts as pinned or
    // archived.
    const ConversationFlagsBook book = _services.flags ? _services.flags->book() : ConversationFlagsBook();
    const ConversationShelf shelf = buildConversationShelf(all, book);
    // A reference into shelf, which therefore has to live until the rows are built.
    const QList<Conversation> &shown = _showArchive ? shelf.archived : shelf.active;

    QList<ConversationRowData> rows;
    // One more than the conversations, for the head row that either view may have.
    rows.reserve(shown.size() + 1);
    // The way back is added even when the archive is empty. If the last archived conversation is
    // taken out while the archive is open, one row remains, so the user sees the way back and not
    // the empty message.
    if (_showArchive) {
        rows.append({.kind = ConversationRowData::Kind::leaveArchive, .key = QStringLiteral("head")});
    } else if (!shelf.archived.isEmpty()) {
        // The archive tile counts as a row too. With 3 conversations, all archived, the normal
        // view has this single row and the empty message stays hidden. Both head rows use the key
        // "head", and a list holds one of them at most.
        rows.append({.kind = ConversationRowData::Kind::archiveTile,
                     .key = QStringLiteral("head"),
                     .archivedCount = int(shelf.archived.size()),
                     .archivedUnread = shelf.archivedUnread});
    }
    // Without an engine there are no conversations, so the loop body may use it unchecked; the
    // flags service may still be missing and is tested where mutes are read. An unset selection
    // matches no JID.
    for (const Conversation &c : shown) {
        const QString &jid = c.jid();
        rows.append({.kind = ConversationRowData::Kind::conversation,
                     .key = QStringLiteral("conv_") + jid,
                     .conversation = c,
                     .selected = _selectedJid == jid,
                     .online = _services.chat->isUserOnline(jid),
                     .pinned = book.of(jid).pinned(),
                     .muted = _services.flags && _services.flags->isMuted(jid),
                     .badges = badgesFor(_services.profile, jid)});
    }
    _view->setRows(std::move(rows));
    // The view is asked because rows has been moved from.
    _modes->setCurrentWidget(_view->rows().isEmpty() ? _empty : static_cast<QWidget *>(_view));
}

QWidget *ChatList::makeRow(const ConversationRowData &row, QWidget *parent)
{
    // The handlers below are kept by widgets and may run late, so they reach the list through a
    // guarded pointer.
    QPointer<ChatList> self(this);
    if (row.kind == ConversationRowData::Kind::leaveArchive) {
        auto *leave = new LeaveArchiveRow(parent);
        leave->setObjectName(QStringLiteral("LeaveArchiveRow"));
        connect(leave, &QAbstractButton::clicked, this, [self] {
            if (self)
                self->setShowArchive(false);
        });
        return leave;
    }
    if (row.kind == ConversationRowData::Kind::archiveTile) {
        auto *tile = new ArchivedShelfTile(
            row.archivedCount, row.archivedUnread,
            [self] {
                if (self)
                    self->setShowArchive(true);
            },
            parent);
        tile->setObjectName(QStringLiteral("ArchivedShelfTile"));
        // The count and the number as shown are readable from the widget tree, like the properties
        // describeItem() sets on conversation rows.
        tile->setProperty("archivedCount", row.archivedCount);
        tile->setProperty("numberText", tile->numberText());
        return tile;
    }
    auto *item = new ConversationListItem(itemParams(row), parent);
    describeItem(item, row);
    return item;
}

bool ChatList::updateRow(QWidget *widget, const ConversationRowData &row)
{
    auto *item = qobject_cast<ConversationListItem *>(widget);
    // The tests run in order: a head row or a widget of another type is refused before any
    // parameters are built, and the item itself may still refuse the new ones. False sends the row
    // back to be made anew.
    if (row.kind != ConversationRowData::Kind::conversation || !item || !item->takeParams(itemParams(row)))
        return false;
    // Repeated after an update, as otherwise the properties would go on naming the old values,
    // such as an earlier unread count.
    describeItem(item, row);
    return true;
}

// Builds the complete parameters from the row value, handlers included, so an updated row also
// acts on the new conversation value, for instance in the delete question.
ConversationListItem::Params ChatList::itemParams(const ConversationRowData &row)
{
    QPointer<ChatList> self(this);
    const Conversation &c = row.conversation;
    // A copy, not a reference, because the handlers outlive the row value passed in.
    const QString jid = c.jid();
    // Both answers may come after this row is gone (a delete question stays open while the list
    // rebuilds): they name the conversation, and the engine only while it exists.
    QPointer<ChatEngine> chat = _services.chat;
    const auto remove = [chat, jid] {
        if (chat)
            startDetached(chat->deleteConversation(jid));
    };
    // The delete button asks before it runs remove, while the swipe runs it straight away. The tap
    // handler also tests _onSelect, since calling an empty std::function throws.
    return {.conversation = c,
            .selected = row.selected,
            .online = row.online,
            .onTap =
                [self, jid] {
                    if (self && self->_onSelect)
                        self->_onSelect(jid);
                },
            .onDelete =
                [self, c, remove] {
                    if (self)
                        confirmDeleteConversation(self, c, remove);
                },
            .onDismissed = remove,
            .badges = row.badges,
            .pinned = row.pinned,
            .muted = row.muted,
            .onContextMenu =
                [self, jid] {
                    if (self)
                        self->showActions(jid);
                }};
}

void ChatList::describeItem(QWidget *item, const ConversationRowData &row)
{
    // Readers of the widget tree (the test driver) find a row by its peer and read what it shows.
    item->setObjectName(QStringLiteral("ConversationRow"));
    item->setProperty("peerJid", row.conversation.jid());
    item->setProperty("unreadCount", row.conversation.unreadCount());
    item->setProperty("preview", ConversationListItem::previewFor(row.conversation));
    item->setProperty("pinned", row.pinned);
    item->setProperty("muted", row.muted);
    item->setProperty("selected", row.selected);
    // A missing emoji is given as an empty string, so the property is set in both cases and a mark
    // from an earlier value does not linger.
    item->setProperty("trustEmoji", row.badges.trustEmoji.value_or(QString()));
}

void ChatList::showActions(const QString &jid)
{
    // The sheet needs both services, the flags for its state and the engine for the title and the
    // knock; without either it does not open.
    if (!_services.flags || !_services.chat)
        return;
    // Normalised once here, so the lookup, the flags and the handlers all use the same form of the
    // JID.
    const QString j = normalizeJid(jid);
    const auto conversation = _services.chat->getConversation(j);
    // A JID without a conversation still opens the sheet, titled with the user name from the JID.
    const QString title = conversation ? conversationDisplayName(*conversation) : jidUserName(j);
    // The sheet stays open while the user decides, so its handlers check that the services still
    // exist when an action is chosen.
    QPointer<ConversationFlagsService> flags = _services.flags;
    QPointer<ChatEngine> chat = _services.chat;
    // The flags are read when the sheet opens. The handlers change nothing in this list
    // themselves: a pin, mute or archive goes to the flags service, whose changed() signal then
    // rebuilds the rows. The sheet is given the service's own clock, so a mute's end is reckoned
    // on the clock that isMuted() later compares it with.
    auto *sheet = ConversationActionsSheet::show(this, flags->of(j), title,
                                                 {.onKnock =
                                                      [chat, j] {
                                                          if (chat)
                                                              chat->klopfe(j);
                                                      },
                                                  .onMute =
                                                      [flags, j](std::optional<Timestamp> until) {
                                                          if (flags)
                                                              flags->mute(j, until);
                                                      },
                                                  .onToggleArchive =
                                                      [flags, j] {
                                                          if (flags)
                                                              flags->toggleArchive(j);
                                                      },
                                                  .onTogglePin =
                                                      [flags, j] {
                                                          if (flags)
                                                              flags->togglePin(j);
                                                      }},
                                                 flags->clock());
    sheet->setObjectName(QStringLiteral("ConversationActionsSheet"));
}

} // namespace korvelin
