#include "screens/chat/chat_timeline.h"

#include "auth/auth_scaffold.h"
#include "chat/bubble_bodies.h"
#include "chat/timeline_markers.h"
#include "common/windowed_list.h"
#include "config/app_config.h"
#include "providers/chat/message_recall_service.h"
#include "screens/chat/chat_panel.h"
#include "services/service_bindings.h"
#include "services/session_service.h"
#include "theme/app_theme.h"
#include "util/async.h"

#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPaintEvent>
#include <QPropertyAnimation>
#include <QScrollBar>
#include <QStackedLayout>
#include <QVBoxLayout>

#include <utility>
#include <variant>

namespace korvelin {

using namespace ui;

namespace {
// The timeline's background: the main screen's terminal grid, where no list covers it (the empty
// timeline, beside the list's scroll bar). It is painted once per size into a picture, and each
// repaint copies the part it needs. The list paints the same grid under its rows itself.
class TimelineArea : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *event) override
    {
        const qreal dpr = devicePixelRatioF();
        if (_background.isNull() || _background.deviceIndependentSize() != QSizeF(size()) ||
            _background.devicePixelRatio() != dpr) {
            _background = QImage((QSizeF(size()) * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
            _background.setDevicePixelRatio(dpr);
            QPainter b(&_background);
            AuthGridPainter::paintPage(b, size());
        }
        QPainter p(this);
        const QRect exposed = event->rect();
        p.drawImage(exposed, _background,
                    QRectF(QPointF(exposed.topLeft()) * dpr, QSizeF(exposed.size()) * dpr));
    }

private:
    QImage _background;
};

// One timeline entry as an item of the windowed list: the message id keeps a message's row (its
// revision: the message instance and its place in its group); a marker's kind and text keep a
// marker's row, the unread divider's count included (the divider shows it).
ui::WindowedList::Item timelineItem(const ChatEntry &entry)
{
    if (const auto *m = std::get_if<MessageEntry>(&entry))
        return {m->message.id(), 0, m->message.identity() * 4 + (m->first ? 2u : 0u) + (m->last ? 1u : 0u)};
    static const QString date = QStringLiteral("\x01date");
    static const QString divider = QStringLiteral("\x01unread");
    if (const auto *d = std::get_if<DateSeparatorEntry>(&entry))
        return {date, d->day.micros(), 0};
    if (const auto *u = std::get_if<UnreadDividerEntry>(&entry))
        return {divider, u->count, 0};
    const auto &n = std::get<SystemNoticeEntry>(entry);
    return {QStringLiteral("\x01notice:") + n.kind + QLatin1Char(':') + n.text, n.time.micros(), 0};
}

// The height a marker widget asks for at this width (it need not be shown).
int heightOf(const QWidget &widget, int width)
{
    if (const QLayout *layout = widget.layout(); layout && layout->hasHeightForWidth())
        return layout->totalHeightForWidth(width);
    if (widget.hasHeightForWidth())
        return widget.heightForWidth(width);
    return std::max(widget.sizeHint().height(), widget.minimumHeight());
}
} // namespace

void describeTimelineMessage(QWidget *row, const Message &message, const QString &shownText)
{
    row->setProperty("messageId", message.id());
    row->setProperty("messageStatus", statusName(message.status()));
    row->setProperty("messageText", shownText);
    row->setProperty("messageReplyTo", message.replyToId().value_or(QString()));
    QString reactions;
    for (const ReactionMap::Entry &entry : message.reactions())
        if (!reactions.contains(entry.emoji))
            reactions += entry.emoji;
    row->setProperty("messageReactions", reactions);
}

QString timelineText(const Message &message)
{
    const Message shown = message.forDisplay();
    if (shown.type() != MessageType::text)
        return shown.previewText();
    return shown.isVapor() ? shown.vaporDisplayText() : shown.body();
}

// ---- MessageRow ---------------------------------------------------------------------------

MessageRow::MessageRow(MessageBubble::Params params, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("ChatMessage"));
    setCursor(Qt::PointingHandCursor);
    const Message message = params.message;
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    _bubble = new MessageBubble(std::move(params), this);
    layout->addWidget(_bubble);
    describeTimelineMessage(this, message, timelineText(message));
    _press.setSingleShot(true);
    connect(&_press, &QTimer::timeout, this, [this] {
        if (onLongPress)
            onLongPress();
    });
}

void MessageRow::setBubbleParams(MessageBubble::Params params)
{
    const Message message = params.message;
    _bubble->setParams(std::move(params));
    describeTimelineMessage(this, message, timelineText(message));
}

bool MessageRow::isBusy() const
{
    if (_bubble->isCountdownRunning() || _bubble->actionDialog())
        return true;
    const auto *voice = _bubble->findChild<VoiceBubble *>();
    return voice && voice->isPlaying();
}

void MessageRow::detachJumpKey()
{
    if (const auto &key = _bubble->params().jumpKey)
        key->detach(_bubble);
}

void MessageRow::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::RightButton) {
        // A secondary click anywhere on the row, the bubble included, opens the context menu.
        if (onContextMenu)
            onContextMenu(event->globalPosition().toPoint());
        event->accept();
        return;
    }
    // A long press on the bubble is the bubble's own (its dialog); beside it, the row's.
    const QWidget *frame = _bubble->frame();
    const bool onBubble = frame && frame->rect().contains(frame->mapFrom(this, event->position().toPoint()));
    if (event->button() == Qt::LeftButton && !onBubble)
        _press.start(longPressTime);
    QWidget::mousePressEvent(event);
}

void MessageRow::mouseReleaseEvent(QMouseEvent *event)
{
    _press.stop();
    QWidget::mouseReleaseEvent(event);
}

void MessageRow::contextMenuEvent(QContextMenuEvent *event)
{
    // The mouse's own secondary click was taken at its press; this is the keyboard's menu key.
    if (event->reason() != QContextMenuEvent::Mouse && onContextMenu)
        onContextMenu(event->globalPos());
    event->accept();
}

// ---- The panel's timeline -------------------------------------------------------------------

QWidget *ChatDetailPanel::makeTimeline()
{
    _timelineArea = new TimelineArea;
    _timelineArea->setObjectName(QStringLiteral("ChatTimelineArea"));
    _timelineStack = new QStackedLayout(_timelineArea);
    _timelineStack->setContentsMargins(0, 0, 0, 0);
    _empty = new QLabel(QStringLiteral("NOCH KEINE NACHRICHTEN\n// Beginne die Unterhaltung"));
    _empty->setObjectName(QStringLiteral("ChatEmpty"));
    _empty->setTextFormat(Qt::PlainText);
    _empty->setAlignment(Qt::AlignCenter);
    _empty->setFont(AppTheme::textStyle(13));
    _empty->setStyleSheet(
        QStringLiteral("color: %1; background: transparent;").arg(AppColors::css(AppColors::textGrey)));
    _timelineStack->addWidget(_empty);
    _list = new WindowedList;
    _list->setObjectName(QStringLiteral("ChatTimeline"));
    _list->setFrameShape(QFrame::NoFrame);
    _list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _list->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    _list->viewport()->setAutoFillBackground(false);
    _list->content()->setObjectName(QStringLiteral("ChatTimelineContent"));
    // The rows lie on the grid, which the list paints with them and which scrolls with them: a
    // scroll (a frame of the follow animation, the wheel) moves the pixels already painted and
    // paints only the strip it uncovers, never the whole timeline again.
    _list->setBackground([](QPainter &p, const QRect &area) {
        // The page's grid from the content's corner; the paint event clips it to the area.
        AuthGridPainter::paintPage(p, QSize(area.right() + 1, area.bottom() + 1));
    });
    _list->setContentMargins(8, 8);
    // A bubble takes a few milliseconds to make: the rows around the screen come a few per turn,
    // so the window never stops for a whole neighbourhood of them.
    _list->setOffscreenRowsPerTurn(4);
    _list->setDelegate({.make = [this](int index) { return makeTimelineRow(index); },
                        .refresh =
                            [this](int index, QWidget *row) {
                                auto *messageRow = qobject_cast<MessageRow *>(row);
                                if (messageRow && index < _entries.size())
                                    if (const auto *m = std::get_if<MessageEntry>(&_entries.at(index)))
                                        updateMessageRow(*m, messageRow);
                            },
                        .estimate = [this](int index, int width) { return estimateRow(index, width); },
                        .keep = [this](QWidget *row) { return keepRow(row); },
                        .release =
                            [](QWidget *row) {
                                if (auto *messageRow = qobject_cast<MessageRow *>(row))
                                    messageRow->detachJumpKey();
                            }});
    _timelineStack->addWidget(_list);
    _toBottom = new ScrollToBottomButton([this] { scrollToBottom(true); }, 0, _timelineArea);
    _toBottom->setObjectName(QStringLiteral("ChatJumpToEnd"));
    _toBottom->hide();
    _timelineArea->installEventFilter(this);
    _scrollController = std::make_shared<ScrollAreaController>(_list);
    QScrollBar *bar = _list->verticalScrollBar();
    bar->setObjectName(QStringLiteral("ChatTimelineScrollBar"));
    _scrollAnimation = new QPropertyAnimation(bar, "value", this);
    _scrollAnimation->setEasingCurve(QEasingCurve::OutCubic);
    connect(bar, &QScrollBar::valueChanged, this, [this] { onScroll(); });
    // The end moves while rows on the way are measured: the animation follows it, and lands on it.
    connect(bar, &QScrollBar::rangeChanged, this, [this](int, int maximum) {
        if (_animatingToEnd && _scrollAnimation->state() == QAbstractAnimation::Running)
            _scrollAnimation->setEndValue(maximum);
    });
    connect(_scrollAnimation, &QAbstractAnimation::finished, this, [this] {
        if (std::exchange(_animatingToEnd, false))
            _list->scrollToEnd();
        _list->prepareEnd(0);
        _list->setBuildDistance(1);
    });
    connect(_list, &WindowedList::endPrepared, this, [this] {
        if (std::exchange(_preparingEnd, false))
            slideToEnd();
    });
    return _timelineArea;
}

QList<MessageRow *> ChatDetailPanel::rows() const
{
    QList<MessageRow *> out;
    for (QWidget *w : _list->rows())
        if (auto *row = qobject_cast<MessageRow *>(w))
            out.append(row);
    return out;
}

QList<QWidget *> ChatDetailPanel::timelineRows() const
{
    return _list->rows();
}

QScrollArea *ChatDetailPanel::scrollArea() const
{
    return _list;
}

bool ChatDetailPanel::isScrollAnimating() const
{
    return _preparingEnd || _scrollAnimation->state() == QAbstractAnimation::Running;
}

QVariantAnimation *ChatDetailPanel::scrollAnimation() const
{
    return _scrollAnimation;
}

QList<ChatEntry> ChatDetailPanel::currentEntries()
{
    const QList<Message> messages =
        _services.chat ? _services.chat->getMessagesForConversation(_peerJid) : QList<Message>();
    // Reactions never become rows of their own: they show as chips under their message. A shown
    // timeline that grows by a long run at once (a catch-up) takes it a part per turn of the
    // event loop, so the window keeps drawing while thousands of entries are made.
    const qsizetype limit = _lastEntryCount == 0 ? 0 : growthPerTurn;
    return _entryCache.entriesWhere(
        messages, _firstUnreadMessageId, [](const Message &m) { return !m.isReaction(); },
        [this](const Message &m) { return isFromUser(m); }, limit);
}

void ChatDetailPanel::captureFirstUnread()
{
    int unread = 0;
    if (_services.chat) {
        const auto conversations = _services.chat->conversations();
        const auto it = conversations.constFind(_peerJid);
        if (it != conversations.constEnd())
            unread = it->unreadCount();
    }
    const QList<Message> messages =
        _services.chat ? _services.chat->getMessagesForConversation(_peerJid) : QList<Message>();
    QList<Message> withoutReactions;
    for (const Message &m : messages)
        if (!m.isReaction())
            withoutReactions.append(m);
    _firstUnreadMessageId = ui::firstUnreadMessageId(
        withoutReactions, [this](const Message &m) { return isFromUser(m); }, unread);
}

MessageBubble::Params ChatDetailPanel::bubbleParams(const MessageEntry &entry)
{
    const Message message = entry.message;
    const QString id = message.id();
    MessageBubble::Params p;
    p.message = message;
    p.ownJid = ownJid();
    p.isOutgoing = isOwn(message);
    // What the bubble looks for in the conversation's messages: the message its reply quotes. It
    // is handed that one (or none), not a copy of a list that may hold thousands.
    if (const auto quoted = message.replyToId(); quoted && holdsFiltered(*quoted))
        p.allMessages = {_filtered.at(_filteredIds.value(*quoted))};
    p.peerName = peerName();
    p.firstInGroup = entry.first;
    p.lastInGroup = entry.last;
    p.resolveMediaUrl = [](const QString &path) { return AppConfig::resolveMediaUrl(path); };
    p.formatFileSize = [](qint64 bytes) { return FileUploadService::formatFileSize(bytes); };
    p.onFileTap = [this](const QString &url) { handleFileTap(url); };
    p.onVaporRead = [this, id] {
        if (_services.chat)
            _services.chat->markVaporRead(id);
    };
    p.recallEnabled = _services.session && _services.session->undoSendEnabled();
    p.recallWindowSeconds = _services.session ? _services.session->undoSendSeconds() : 0;
    // The services are the root's and outlive every bubble.
    p.canRecall = [session = _services.session, recall = _services.recall, id] {
        return session && session->undoSendEnabled() && recall && recall->canRecall(id);
    };
    p.onReply = [this](const Message &m) { handleReply(m); };
    p.onVaporReply = [this](const Message &m) { handleVaporReply(m); };
    // What changes the timeline runs after the bubble's own event: a redraw may rebuild or remove
    // the very widget that reported.
    QPointer<ChatDetailPanel> self(this);
    const auto later = [self](std::function<void(ChatDetailPanel &)> step) {
        QTimer::singleShot(0, self, [self, step = std::move(step)] {
            if (self)
                step(*self);
        });
    };
    p.onReact = [later, message](SignalReaction r) {
        later([message, r](ChatDetailPanel &panel) { panel.handleReact(message, r); });
    };
    p.onReactionTap = p.onReact;
    p.onDelete = [later, message] {
        later([message](ChatDetailPanel &panel) { panel.handleDelete(message); });
    };
    p.onForward = [this, message] { handleForward(message); };
    p.onRecall = [later, message] {
        later([message](ChatDetailPanel &panel) { panel.handleRecall(message); });
    };
    p.onImageTap = [this](const QString &url) { handleImageTap(url); };
    // The engine keeps each vapor countdown by message id, so a new bubble of the message (the
    // chat opened again) counts on; when it ends, the engine expires the message for good.
    p.vaporCountdown = [chat = _services.chat, id]() -> std::optional<std::chrono::milliseconds> {
        return chat ? chat->vaporCountdown(id) : std::nullopt;
    };
    p.onVaporExpired = [this, self, peer = _peerJid, id] {
        // Deferred: the bubble reports from its own tick and must not be rebuilt under it.
        QTimer::singleShot(0, this, [this, self, peer, id] {
            if (!self)
                return;
            if (_services.chat)
                _services.chat->expireVaporMessage(peer, id);
            redraw();
        });
    };
    p.onCopy = [this](const Message &m) { copyMessage(m); };
    p.onJumpToMessage = [this](const QString &quoted) { jumpToMessage(quoted); };
    p.highlighted = _highlightedMessageId == id;
    p.selectionMode = _selection.isActive();
    p.selected = _selection.contains(id);
    p.onToggleSelect = [later, id] { later([id](ChatDetailPanel &panel) { panel.toggleSelect(id); }); };
    p.media = MediaContext{.images = _services.images,
                           .fetcher = _services.mediaFetcher,
                           .audio = _services.audio,
                           .pickSavePath = {}};
    p.jumpKey = _chatJump->keyFor(id);
    return p;
}

QWidget *ChatDetailPanel::makeMarkerRow(const ChatEntry &entry)
{
    if (const auto *d = std::get_if<DateSeparatorEntry>(&entry))
        return new DateSeparator(d->day);
    if (const auto *u = std::get_if<UnreadDividerEntry>(&entry)) {
        auto *divider = new UnreadDivider(u->count);
        divider->setObjectName(QStringLiteral("ChatUnreadDivider"));
        return divider;
    }
    const auto &n = std::get<SystemNoticeEntry>(entry);
    return new SystemNotice(n.text, n.kind.isEmpty() ? std::nullopt : std::optional<QString>(n.kind));
}

QWidget *ChatDetailPanel::makeTimelineRow(int index)
{
    if (index < 0 || index >= _entries.size())
        return nullptr;
    const ChatEntry &entry = _entries.at(index);
    const auto *m = std::get_if<MessageEntry>(&entry);
    if (!m)
        return makeMarkerRow(entry);
    auto *row = new MessageRow(bubbleParams(*m));
    const Message message = m->message;
    row->onContextMenu = [this, message](const QPoint &at) { showRowMenu(message, at); };
    row->onLongPress = [this, message] { showMessageActions(message); };
    row->setProperty("korvelinSignature", rowSignature(*m));
    return row;
}

void ChatDetailPanel::updateMessageRow(const MessageEntry &entry, MessageRow *row)
{
    const QString signature = rowSignature(entry);
    if (row->property("korvelinSignature").toString() == signature) {
        // The same message shown the same way: at most its place in its group moved (the next
        // message joined the group), which the bubble follows without being built again.
        row->bubble()->setGroupPlace(entry.first, entry.last);
        return;
    }
    const Message message = entry.message;
    row->onContextMenu = [this, message](const QPoint &at) { showRowMenu(message, at); };
    row->onLongPress = [this, message] { showMessageActions(message); };
    row->setBubbleParams(bubbleParams(entry));
    row->setProperty("korvelinSignature", signature);
}

QString ChatDetailPanel::rowSignature(const MessageEntry &entry)
{
    // Everything a bubble shows that is not the message itself, but for its place in its group
    // (setGroupPlace).
    const Message &m = entry.message;
    const bool recallEnabled = _services.session && _services.session->undoSendEnabled();
    const int recallWindow = _services.session ? _services.session->undoSendSeconds() : 0;
    const bool quotedPresent = m.replyToId() && holdsFiltered(*m.replyToId());
    QString s;
    s.reserve(64);
    s += QString::number(m.identity());
    s += QLatin1Char(isOwn(m) ? 'O' : 'o');
    s += QLatin1Char(_highlightedMessageId == m.id() ? 'H' : 'h');
    s += QLatin1Char(_selection.isActive() ? 'M' : 'm');
    s += QLatin1Char(_selection.contains(m.id()) ? 'S' : 's');
    s += QLatin1Char(recallEnabled ? 'R' : 'r');
    s += QLatin1Char(quotedPresent ? 'Q' : 'q');
    s += QString::number(recallWindow);
    s += QLatin1Char('|') + ownJid() + QLatin1Char('|') + peerName();
    return s;
}

bool ChatDetailPanel::holdsFiltered(const QString &id)
{
    // The first message of an id is the one a reply shows.
    for (; _filteredIdsCount < _filtered.size(); ++_filteredIdsCount)
        if (const QString &id = _filtered.at(_filteredIdsCount).id(); !_filteredIds.contains(id))
            _filteredIds.insert(id, _filteredIdsCount);
    return _filteredIds.contains(id);
}

bool ChatDetailPanel::keepRow(const QWidget *row) const
{
    const auto *messageRow = qobject_cast<const MessageRow *>(row);
    if (!messageRow)
        return false;
    return messageRow->isBusy() || (_jumpTarget && messageRow->messageId() == *_jumpTarget);
}

int ChatDetailPanel::estimateRow(int index, int width)
{
    if (index < 0 || index >= _entries.size())
        return 0;
    RowEstimate &e = _rowEstimate;
    if (e.width != width) {
        // The fixed parts from the fonts the bubble uses, the markers from one of each.
        e.width = width;
        const QFontMetrics text(AppTheme::textStyle(14));
        const QFontMetrics small(AppTheme::textStyle(10));
        const QFontMetrics quote(AppTheme::textStyle(11));
        // Lines as a wrapping label lays them out: the first one, and each further one.
        const QRect room(0, 0, 10000, 10000);
        const int oneLine = text.boundingRect(room, Qt::TextWordWrap, QStringLiteral("x")).height();
        e.textLine = text.boundingRect(room, Qt::TextWordWrap, QStringLiteral("x\nx")).height() - oneLine;
        e.smallLine = small.height();
        // A bubble is at most 65 % of the row wide, less its 12 + 10 px of inner space.
        e.charsPerLine = std::max(1, (std::max(40, int(width * 0.65)) - 22) /
                                         std::max(1, text.horizontalAdvance(QLatin1Char('m'))));
        // Inner space 7 above and 6 below, the time row 4 px under the body.
        e.textBubble = 7 + 4 + std::max(e.smallLine, 13) + 6 + (oneLine - e.textLine);
        e.replyPreview = 2 * quote.lineSpacing() + 18;
        e.vaporLines = QFontMetrics(AppTheme::textStyle(9)).height() + 4 + 6 + e.smallLine + 4;
        DateSeparator date(Timestamp::fromMicros(0));
        UnreadDivider divider(1);
        SystemNotice notice(QStringLiteral("x"), std::nullopt);
        e.date = heightOf(date, width);
        e.divider = heightOf(divider, width);
        e.notice = heightOf(notice, width);
    }
    // Read without detaching: the entries share their list with the cache.
    const ChatEntry &entry = _entries.at(index);
    if (std::holds_alternative<DateSeparatorEntry>(entry))
        return e.date;
    if (std::holds_alternative<UnreadDividerEntry>(entry))
        return e.divider;
    if (std::holds_alternative<SystemNoticeEntry>(entry))
        return e.notice;
    const auto &m = std::get<MessageEntry>(entry);
    const Message &message = m.message;
    int body = e.textLine;
    switch (message.type()) {
    case MessageType::image:
    case MessageType::video:
        body = 200;
        break;
    case MessageType::audio:
        body = 56;
        break;
    case MessageType::file:
        body = 64;
        break;
    case MessageType::text: {
        const QString shown = message.isVapor() ? message.vaporDisplayText() : message.body();
        // Each paragraph takes at least one line, and one more for every line's worth of characters.
        qsizetype lines = 0;
        qsizetype paragraph = 0;
        for (const QChar c : shown) {
            if (c == QLatin1Char('\n')) {
                lines += std::max<qsizetype>(1, (paragraph + e.charsPerLine - 1) / e.charsPerLine);
                paragraph = 0;
            } else {
                ++paragraph;
            }
        }
        lines += std::max<qsizetype>(1, (paragraph + e.charsPerLine - 1) / e.charsPerLine);
        body = int(lines) * e.textLine;
        if (message.metadataFlag("forwarded"))
            body += e.smallLine + 2;
        break;
    }
    }
    int h = e.textBubble + body + (m.first ? 4 : 1) + (m.last ? 4 : 1);
    if (message.isVapor())
        h += e.vaporLines;
    if (message.replyToId())
        h += e.replyPreview;
    if (const Json *reactions = message.metadataValue("reactions");
        reactions && reactions->is_object() && !reactions->empty())
        h += 20;
    return h;
}

void ChatDetailPanel::refreshTimeline()
{
    // The items are kept from one drawing to the next, and only those from the first entry that
    // changed since the last drawing are made again: one more message makes about one item.
    const qsizetype from = std::min<qsizetype>(_entryCache.takeFirstChanged(), _items.size());
    _items.resize(_entries.size());
    for (qsizetype i = from; i < _entries.size(); ++i)
        _items[i] = timelineItem(_entries.at(i));
    _list->setItems(_items);
    // The rows that live are handed what changed in the panel (selection, highlight, recall).
    for (int index : _list->rowIndexes())
        if (auto *row = qobject_cast<MessageRow *>(_list->rowAt(index)))
            if (const auto *m = std::get_if<MessageEntry>(&_entries.at(index)))
                updateMessageRow(*m, row);
    const bool empty = _filtered.isEmpty();
    _timelineStack->setCurrentWidget(empty ? static_cast<QWidget *>(_empty) : static_cast<QWidget *>(_list));
}

void ChatDetailPanel::refreshScrollButton()
{
    if (!_showScrollToBottom || _filtered.isEmpty()) {
        _toBottom->hide();
        return;
    }
    _toBottom->setUnreadCount(countMessagesSince(
        _filtered, [this](const Message &m) { return isFromUser(m); }, _lastSeenMessageId));
    placeScrollButton();
    _toBottom->show();
    _toBottom->raise();
}

void ChatDetailPanel::placeScrollButton()
{
    const QSize size = _toBottom->size();
    _toBottom->move(_timelineArea->width() - 16 - size.width(), _timelineArea->height() - 16 - size.height());
}

// ---- Scrolling ---------------------------------------------------------------------------------

bool ChatDetailPanel::hasScrollPosition() const
{
    // A list not yet shown has no position: the timeline showed its empty text until now.
    return _timelineStack->currentWidget() == _list && _list->isVisible();
}

bool ChatDetailPanel::isNearBottom() const
{
    if (!hasScrollPosition())
        return true;
    const QScrollBar *bar = _list->verticalScrollBar();
    return bar->maximum() - bar->value() <= followDistance;
}

void ChatDetailPanel::handleEntryCountChanged(int n)
{
    const int previous = _lastEntryCount;
    _lastEntryCount = n;
    if (n <= previous)
        return;
    // A growth taken over several turns is followed once, when its last part is there, as it would
    // have been had it come at once: from where the reader was when it began.
    const bool near = _followFrom.value_or(isNearBottom());
    if (_entryCache.pending()) {
        _followFrom = near;
        return;
    }
    _followFrom.reset();
    const bool instant = std::exchange(_instantEnd, false);
    QPointer<ChatDetailPanel> self(this);
    QTimer::singleShot(0, this, [this, self, near, instant] {
        if (!self)
            return;
        // The new rows are laid out first, so the end is where they end.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        if (instant)
            scrollToBottom(false);
        else if (near)
            scrollToBottom(true);
        onScroll();
    });
}

void ChatDetailPanel::scrollToBottom(bool animated)
{
    if (!hasScrollPosition())
        return;
    QScrollBar *bar = _list->verticalScrollBar();
    _animatingToEnd = false;
    _preparingEnd = false;
    _scrollAnimation->stop();
    if (!animated || _scrollDuration.count() <= 0 || bar->value() == bar->maximum()) {
        _list->prepareEnd(0);
        _list->scrollToEnd();
        _list->setBuildDistance(1);
        return;
    }
    // The slide ends on the last two screens of the timeline, where it slows down: their rows are
    // made first, a few per turn, while the reader still sees the timeline where it is, so its
    // last frames make none. On the way each frame makes only the rows on screen there.
    _list->setBuildDistance(0);
    _preparingEnd = true;
    _list->prepareEnd(2 * std::max(1, _list->viewport()->height()));
}

void ChatDetailPanel::slideToEnd()
{
    QScrollBar *bar = _list->verticalScrollBar();
    if (bar->value() == bar->maximum()) {
        _list->prepareEnd(0);
        _list->setBuildDistance(1);
        return;
    }
    _animatingToEnd = true;
    _scrollAnimation->setDuration(int(_scrollDuration.count()));
    _scrollAnimation->setStartValue(bar->value());
    _scrollAnimation->setEndValue(bar->maximum());
    _scrollAnimation->start();
}

void ChatDetailPanel::onScroll()
{
    if (!hasScrollPosition())
        return;
    const QScrollBar *bar = _list->verticalScrollBar();
    const bool show = bar->maximum() - bar->value() > _list->viewport()->height();
    if (show == _showScrollToBottom)
        return;
    _showScrollToBottom = show;
    redraw();
}

void ChatDetailPanel::updateLastSeen(const QList<Message> &filtered)
{
    if (filtered.isEmpty()) {
        _lastSeenMessageId.reset();
        return;
    }
    if (_lastSeenMessageId && _showScrollToBottom)
        return;
    _lastSeenMessageId = filtered.last().id();
}

void ChatDetailPanel::jumpToMessage(const QString &messageId)
{
    startDetached(runJump(messageId));
}

QCoro::Task<void> ChatDetailPanel::runJump(QString messageId)
{
    QPointer<ChatDetailPanel> self(this);
    // While a growth comes over several turns, the entries the list shows; reading the engine's
    // now would take the growth's next part past the list.
    const QList<ChatEntry> entries = _entryCache.pending() ? _entries : currentEntries();
    int index = -1;
    for (int i = 0; i < entries.size(); ++i)
        if (const auto *m = std::get_if<MessageEntry>(&entries[i]); m && m->message.id() == messageId) {
            index = i;
            break;
        }
    if (index < 0)
        co_return;
    // Both live on in this frame should the panel go during the jump.
    const std::shared_ptr<ChatJump> jump = _chatJump;
    const std::shared_ptr<ScrollAreaController> scroll = _scrollController;
    const int count = int(entries.size());
    // The quoted message's row is made now wherever it lies and stays until the jump ends, so the
    // jump finds its bubble at once, as it would if every row were made.
    _jumpTarget = messageId;
    if (index < _list->count())
        _list->makeRowFor(index);
    co_await jump->jumpTo(messageId, scroll.get(), index, count);
    if (!self)
        co_return;
    if (_jumpTarget == messageId)
        _jumpTarget.reset();
    _highlightTimer.stop();
    _highlightedMessageId = messageId;
    redraw();
    _highlightTimer.start();
}

} // namespace korvelin
