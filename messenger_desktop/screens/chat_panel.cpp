/*
 * Shows one conversation as a column of header, timeline and composer, with an image lightbox as a
 * second page over it. Engine and profile signals mostly end in redraw(), which takes fresh
 * entries from the cache, passes them to a windowed list and then updates header and scroll
 * button. The list calls back by index to make, refresh and measure rows, so its items and
 * _entries must stay parallel. Bubbles report through callbacks set in bubbleParams(); those that
 * change the timeline wait for the next event loop turn. Coroutines hold a QPointer to the panel
 * and test it after waiting.
 */
#include "screens/chat_panel.h"

#include "app/app_logging.h"
#include "auth/auth_scaffold.h"
#include "chat/bubble_bodies.h"
#include "chat/contact_info_panel.h"
#include "chat/conversation_media.h"
#include "chat/timeline_markers.h"
#include "common/avatar_tile.h"
#include "common/glass_dialog.h"
#include "common/icons.h"
#include "common/notice_bar.h"
#include "common/windowed_list.h"
#include "config/app_config.h"
#include "model/jid.h"
#include "services/audio_recording_service.h"
#include "services/conversation_flags_service.h"
#include "services/message_recall_service.h"
#include "services/preferences_service.h"
#include "services/profile_service.h"
#include "services/service_bindings.h"
#include "services/session_service.h"
#include "services/websocket_bridge_service.h"
#include "theme/app_theme.h"
#include "util/async.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDateTime>
#include <QDesktopServices>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QStackedLayout>
#include <QStackedWidget>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <utility>
#include <variant>

namespace korvelin {

using namespace ui;

namespace {
// The style sheets further down spell the same colours as text (#FF6600, #888888, #00FF41,
// #00D4FF) and cannot refer to these constants, so a colour changed here has to be changed there
// as well.
const QColor kOrange(0xFF, 0x66, 0x00);
const QColor kGrey(0x88, 0x88, 0x88);
const QColor kGreen(0x00, 0xFF, 0x41);
const QColor kCyan(0x00, 0xD4, 0xFF);

// The argument becomes the subject of a German sentence with a singular verb: "Weiterleiten" gives
// "Weiterleiten ist in dieser Version ...". Plural subjects such as "Anhänge" therefore bring
// their whole sentence instead of using this.
QString notAvailable(const QString &what)
{
    return what + QStringLiteral(" ist in dieser Version noch nicht verfügbar.");
}

// The timeline's background: the main screen's terminal grid.
class TimelineArea : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        AuthGridPainter::paintPage(p, size());
    }
};

// The green dot of an online peer at the avatar's bottom right.
class OnlineDot : public QWidget {
public:
    explicit OnlineDot(QWidget *parent) : QWidget(parent)
    {
        setFixedSize(10, 10);
        // The dot lies over the clickable peer area; without this attribute it would take the
        // clicks on its ten pixels for itself.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(QColor(0x0D, 0x0D, 0x0D), 1.5));
        p.setBrush(kGreen);
        // The pen is 1.5 px wide and centred on the outline, so the ellipse is drawn in by half of
        // that, 0.75, on each side; otherwise the widget's edge would cut the ring.
        p.drawEllipse(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75));
    }
};

// The peer area reacts to a click as a whole.
class ClickArea : public QWidget {
public:
    explicit ClickArea(std::function<void()> onClick) : _onClick(std::move(onClick))
    {
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void mousePressEvent(QMouseEvent *event) override
    {
        // Accepting the left press ends it here, while other buttons are passed on to the parent
        // widget.
        if (event->button() == Qt::LeftButton)
            event->accept();
        else
            event->ignore();
    }
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // The action runs on release and only while the pointer is still inside, so a press can be
        // called off by dragging away before letting go.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && _onClick)
            _onClick();
    }

private:
    std::function<void()> _onClick;
};

// The header's icons, drawn in the kit's way (square pixmaps at ratios 1 and 2).
enum class HeaderIcon { video, phone, search, info, more };

QIcon headerIcon(HeaderIcon kind, const QColor &color)
{
    return squareIcon(20, [kind, color](QPainter &p, const QRectF &r) {
        p.setRenderHint(QPainter::Antialiasing);
        // All shapes are laid out on a grid of 20 units. In a rectangle 40 wide, u is 2 and the
        // pen is 3.2 wide, so the proportions stay the same at every size.
        const qreal u = r.width() / 20.0;
        QPen pen(color, 1.6 * u, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        switch (kind) {
        case HeaderIcon::video: {
            p.drawRoundedRect(QRectF(2 * u, 6 * u, 11 * u, 8 * u), 1.5 * u, 1.5 * u);
            QPolygonF lens;
            lens << QPointF(13 * u, 9 * u) << QPointF(18 * u, 6 * u) << QPointF(18 * u, 14 * u) << QPointF(13 * u, 11 * u);
            p.drawPolygon(lens);
            break;
        }
        case HeaderIcon::phone: {
            QPainterPath path;
            path.moveTo(5 * u, 3 * u);
            path.lineTo(8 * u, 3 * u);
            path.lineTo(9 * u, 7 * u);
            path.lineTo(7 * u, 8.5 * u);
            path.cubicTo(8 * u, 11 * u, 9 * u, 12 * u, 11.5 * u, 13 * u);
            path.lineTo(13 * u, 11 * u);
            path.lineTo(17 * u, 12 * u);
            path.lineTo(17 * u, 15 * u);
            path.cubicTo(16 * u, 17 * u, 13 * u, 17.5 * u, 10 * u, 15.5 * u);
            path.cubicTo(6.5 * u, 13 * u, 4 * u, 9.5 * u, 3.5 * u, 6 * u);
            path.cubicTo(3.4 * u, 4.5 * u, 4 * u, 3.4 * u, 5 * u, 3 * u);
            p.drawPath(path);
            break;
        }
        case HeaderIcon::search:
            p.drawEllipse(QRectF(3 * u, 3 * u, 10 * u, 10 * u));
            p.drawLine(QPointF(11.5 * u, 11.5 * u), QPointF(17 * u, 17 * u));
            break;
        case HeaderIcon::info:
            p.drawEllipse(QRectF(2.5 * u, 2.5 * u, 15 * u, 15 * u));
            p.drawLine(QPointF(10 * u, 9 * u), QPointF(10 * u, 14 * u));
            // The brush is set only after the ring has been drawn; set earlier, it would fill the
            // whole circle and hide the letter.
            p.setBrush(color);
            p.drawEllipse(QPointF(10 * u, 6.2 * u), 0.6 * u, 0.6 * u);
            break;
        case HeaderIcon::more:
            p.setBrush(color);
            p.setPen(Qt::NoPen);
            // The dots sit at heights 4.5, 10 and 15.5, which centres the column on the 20 unit
            // grid.
            for (int i = 0; i < 3; ++i)
                p.drawEllipse(QPointF(10 * u, (4.5 + 5.5 * i) * u), 1.6 * u, 1.6 * u);
            break;
        }
    });
}

// One timeline entry as an item of the windowed list: the message id keeps a message's row (its
// revision: the message instance and its place in its group); a marker's kind and text keep a
// marker's row, the unread divider's count included (the divider shows it).
ui::WindowedList::Item timelineItem(const ChatEntry &entry)
{
    // The revision leaves the two lowest bits free for the place in the group. Identity 7 as first
    // but not last message gives 7 * 4 + 2 = 30; when a later message ends the group elsewhere,
    // the number changes and the row counts as changed although the message is the same.
    if (const auto *m = std::get_if<MessageEntry>(&entry))
        return {m->message.id(), 0, m->message.identity() * 4 + (m->first ? 2u : 0u) + (m->last ? 1u : 0u)};
    static const QString date = QStringLiteral("\x01date");
    static const QString divider = QStringLiteral("\x01unread");
    if (const auto *d = std::get_if<DateSeparatorEntry>(&entry))
        return {date, d->day.micros(), 0};
    if (const auto *u = std::get_if<UnreadDividerEntry>(&entry))
        return {divider, u->count, 0};
    // This is the alternative that remains. If ChatEntry gains another kind, std::get throws here
    // until that kind has its own branch above.
    const auto &n = std::get<SystemNoticeEntry>(entry);
    // The time is part of the key because two notices may have the same kind and text.
    return {QStringLiteral("\x01notice:") + n.kind + QLatin1Char(':') + n.text, n.time.micros(), 0};
}

// The height a marker widget asks for at this width (it need not be shown).
int heightOf(const QWidget &widget, int width)
{
    // The layout is asked first, since its total height for a width includes the margins around
    // the wrapped text.
    if (const QLayout *layout = widget.layout(); layout && layout->hasHeightForWidth())
        return layout->totalHeightForWidth(width);
    if (widget.hasHeightForWidth())
        return widget.heightForWidth(width);
    // A plain widget without a layout has a size hint of -1, so the minimum height also keeps the
    // result from going negative.
    return std::max(widget.sizeHint().height(), widget.minimumHeight());
}

// Opening addresses from messages: http and https only.
void openExternal(const QString &url)
{
    const QUrl u(url);
    const QString scheme = u.scheme().toLower();
    // An address with another scheme, or one that does not parse and so has none, is dropped
    // without a notice.
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        QDesktopServices::openUrl(u);
}
} // namespace

// Puts a snapshot of the message on the row as dynamic properties. They do not follow the message
// by themselves, so MessageRow calls this again whenever its bubble is handed other params.
void describeTimelineMessage(QWidget *row, const Message &message, const QString &shownText)
{
    row->setProperty("messageId", message.id());
    row->setProperty("messageStatus", statusName(message.status()));
    row->setProperty("messageText", shownText);
}

// The type is tested on the result of forDisplay(), not on the stored message, because the two may
// differ. copyMessage() uses this same text, so a vapor message is copied as its display text and
// not as its body.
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
    // The params are moved into the bubble below, so the message is copied out while it is still
    // there.
    const Message message = params.message;
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    _bubble = new MessageBubble(std::move(params), this);
    layout->addWidget(_bubble);
    describeTimelineMessage(this, message, timelineText(message));
    _press.setSingleShot(true);
    // The handler is looked up when the timer fires, not when it is connected: makeTimelineRow()
    // assigns onLongPress only after the row has been constructed.
    connect(&_press, &QTimer::timeout, this, [this] {
        if (onLongPress)
            onLongPress();
    });
}

// Keeps the row and its bubble and exchanges only what they show. As in the constructor, the
// message has to be copied before the params are moved away.
void MessageRow::setBubbleParams(MessageBubble::Params params)
{
    const Message message = params.message;
    _bubble->setParams(std::move(params));
    describeTimelineMessage(this, message, timelineText(message));
}

// Says whether dropping this widget would cut something off: a running countdown, an open action
// dialog or a voice message being played. keepRow() uses the answer to hold the row even when it
// is scrolled far away.
bool MessageRow::isBusy() const
{
    if (_bubble->isCountdownRunning() || _bubble->actionDialog())
        return true;
    // The search goes through all descendants and finds nothing in a bubble that is not a voice
    // message, hence the null test.
    const auto *voice = _bubble->findChild<VoiceBubble *>();
    return voice && voice->isPlaying();
}

// Called when the list releases the row. The key is told which bubble is going, so that a later
// jump does not look for a widget that no longer exists.
void MessageRow::detachJumpKey()
{
    if (const auto &key = _bubble->params().jumpKey)
        key->detach(_bubble);
}

void MessageRow::mousePressEvent(QMouseEvent *event)
{
    // Presses on the bubble's own body are the bubble's; what reaches the row lies beside it.
    if (event->button() == Qt::LeftButton)
        _press.start(longPressTime);
    QWidget::mousePressEvent(event);
}

void MessageRow::mouseReleaseEvent(QMouseEvent *event)
{
    // A release before longPressTime has passed cancels the long press; once the timer has fired,
    // stopping it has no effect.
    _press.stop();
    QWidget::mouseReleaseEvent(event);
}

void MessageRow::contextMenuEvent(QContextMenuEvent *event)
{
    if (onContextMenu)
        onContextMenu(event->globalPos());
    // Accepted even without a handler, so the request does not travel on to the widgets around the
    // row.
    event->accept();
}

// ---- ChatDetailPanel ------------------------------------------------------------------------

ChatDetailPanel::ChatDetailPanel(const AppServices &services, QString peerJid, std::function<void()> onBack,
                                 QWidget *parent)
    : QWidget(parent), _services(services), _peerJid(std::move(peerJid)), _onBack(std::move(onBack))
{
    setObjectName(QStringLiteral("ChatDetailPanel"));
    // Every change in the composer starts this timer again, so a draft is stored two seconds after
    // the last change and not once per keystroke.
    _draftTimer.setSingleShot(true);
    _draftTimer.setInterval(std::chrono::milliseconds(2000));
    // The peer is read when the timer fires. Whoever changes _peerJid has to stop the timer first,
    // or the text typed for one conversation would be stored under another.
    connect(&_draftTimer, &QTimer::timeout, this, [this] { sichereEntwurf(_peerJid); });
    _highlightTimer.setSingleShot(true);
    _highlightTimer.setInterval(std::chrono::milliseconds(1600));
    // Ends the highlight that runJump() set. The redraw is needed because a row changes its look
    // only when its signature is compared again.
    connect(&_highlightTimer, &QTimer::timeout, this, [this] {
        _highlightedMessageId.reset();
        redraw();
    });

    _pages = new QStackedLayout(this);
    _pages->setContentsMargins(0, 0, 0, 0);
    _chatPage = new QWidget;
    _pages->addWidget(_chatPage);
    auto *column = new QVBoxLayout(_chatPage);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Header, or the selection bar in its place.
    _headerStack = new QStackedWidget;
    _headerStack->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    _header = new QWidget;
    _header->setObjectName(QStringLiteral("ChatHeader"));
    _header->setAttribute(Qt::WA_StyledBackground);
    _header->setStyleSheet(QStringLiteral("#ChatHeader { border-bottom: 1px solid #3A3A3A; background: #111111; }"));
    auto *headerRow = new QHBoxLayout(_header);
    headerRow->setContentsMargins(8, 8, 8, 8);
    headerRow->setSpacing(6);
    auto *back = new QToolButton;
    back->setObjectName(QStringLiteral("ChatBackButton"));
    back->setIcon(makeIcon(IconKind::arrowBack, kOrange, 20));
    back->setToolTip(QStringLiteral("Zurück"));
    back->setAutoRaise(true);
    // The draft goes first: _onBack may take the panel down, and the text still waiting for the
    // timer would go with it.
    connect(back, &QToolButton::clicked, this, [this] {
        flushDraft();
        if (_onBack)
            _onBack();
    });
    headerRow->addWidget(back);
    _headerButtons.append(back);

    _peerArea = new ClickArea([this] { showUserProfile(); });
    _peerArea->setObjectName(QStringLiteral("ChatPeerArea"));
    auto *peerRow = new QHBoxLayout(_peerArea);
    peerRow->setContentsMargins(0, 0, 0, 0);
    peerRow->setSpacing(10);
    _avatarSlot = new QWidget;
    // The avatar takes 36 px from the corner and the online dot 10 px from position 28, which
    // reaches exactly 38, so the dot stands 2 px beyond the avatar without being cut off.
    _avatarSlot->setFixedSize(38, 38);
    peerRow->addWidget(_avatarSlot);
    auto *names = new QVBoxLayout;
    names->setSpacing(0);
    auto *nameRow = new QHBoxLayout;
    nameRow->setSpacing(6);
    _name = new QLabel;
    _name->setObjectName(QStringLiteral("ChatPeerName"));
    // A QLabel left to guess the format would render a name that looks like markup as rich text;
    // here and in the other labels the characters are shown as they are.
    _name->setTextFormat(Qt::PlainText);
    _name->setFont(AppTheme::textStyle(15, QFont::DemiBold));
    _name->setStyleSheet(QStringLiteral("color: #FF6600;"));
    nameRow->addWidget(_name);
    _trust = new QLabel;
    _trust->setTextFormat(Qt::PlainText);
    _trust->setFont(AppTheme::emojiStyle(12));
    _trust->setToolTip(QStringLiteral("Vertrauensstufe"));
    // The colour-emoji font reports an advance far wider than the glyph it draws; one emoji
    // never needs more than this, and the header must not push the window wider.
    _trust->setMaximumWidth(28);
    nameRow->addWidget(_trust);
    _availability = new QLabel;
    _availability->setTextFormat(Qt::PlainText);
    _availability->setFont(AppTheme::textStyle(10));
    _availability->setStyleSheet(QStringLiteral("color: #888888;"));
    nameRow->addWidget(_availability);
    nameRow->addStretch(1);
    names->addLayout(nameRow);
    _status = new QLabel;
    _status->setTextFormat(Qt::PlainText);
    _status->setFont(AppTheme::textStyle(11));
    names->addWidget(_status);
    peerRow->addLayout(names);
    headerRow->addWidget(_peerArea);
    headerRow->addStretch(1);

    // The tooltip is also the key by which headerButton() finds a button, so each one must be
    // unique. The order of the calls below is the order from left to right. The reference captures
    // are fine because the lambda is used only within the constructor.
    const auto button = [&](const QString &tip, HeaderIcon icon, std::function<void()> action) {
        auto *b = new QToolButton;
        b->setObjectName(QStringLiteral("ChatHeaderButton"));
        b->setIcon(headerIcon(icon, kOrange));
        b->setIconSize(QSize(20, 20));
        b->setToolTip(tip);
        b->setAccessibleName(tip);
        b->setAutoRaise(true);
        b->setCursor(Qt::PointingHandCursor);
        connect(b, &QToolButton::clicked, this, std::move(action));
        headerRow->addWidget(b);
        _headerButtons.append(b);
    };
    // No address means the peer at the time of the click, so the buttons stay right after
    // setPeerJid().
    button(QStringLiteral("Video-Anruf"), HeaderIcon::video, [this] { startCall(true, std::nullopt, QString()); });
    button(QStringLiteral("Anrufen"), HeaderIcon::phone, [this] { startCall(false, std::nullopt, QString()); });
    button(QStringLiteral("Suche"), HeaderIcon::search, [this] { showUserProfile(); });
    button(QStringLiteral("Kontaktinfo & Medien"), HeaderIcon::info, [this] { showContactInfo(); });
    button(QStringLiteral("Menü"), HeaderIcon::more, [this] { showUserProfile(); });
    _headerStack->addWidget(_header);
    _selectionBar = new SelectionAppBar({});
    _headerStack->addWidget(_selectionBar);
    // The height is taken once from the header, so the timeline does not shift when the selection
    // bar takes its place.
    _headerStack->setFixedHeight(_header->sizeHint().height());
    column->addWidget(_headerStack);

    // Timeline.
    _timelineArea = new TimelineArea;
    _timelineArea->setObjectName(QStringLiteral("ChatTimelineArea"));
    _timelineStack = new QStackedLayout(_timelineArea);
    _timelineStack->setContentsMargins(0, 0, 0, 0);
    _empty = new QLabel(QStringLiteral("NOCH KEINE NACHRICHTEN\n// Beginne die Unterhaltung"));
    _empty->setObjectName(QStringLiteral("ChatEmpty"));
    _empty->setTextFormat(Qt::PlainText);
    _empty->setAlignment(Qt::AlignCenter);
    _empty->setFont(AppTheme::textStyle(13));
    _empty->setStyleSheet(QStringLiteral("color: #888888; background: transparent;"));
    // The widget added first is the current one, so the empty text shows until refreshTimeline()
    // switches to the list, and until then hasScrollPosition() is false.
    _timelineStack->addWidget(_empty);
    _list = new WindowedList;
    _list->setObjectName(QStringLiteral("ChatTimeline"));
    _list->setFrameShape(QFrame::NoFrame);
    _list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // List, viewport and content leave their background unpainted so that the grid drawn by
    // TimelineArea shows through between the bubbles.
    _list->setStyleSheet(QStringLiteral("QScrollArea, #ChatTimelineContent { background: transparent; }"));
    _list->viewport()->setAutoFillBackground(false);
    _list->content()->setObjectName(QStringLiteral("ChatTimelineContent"));
    _list->content()->setAutoFillBackground(false);
    _list->setContentMargins(8, 8);
    // A bubble takes a few milliseconds to make: the rows around the screen come a few per turn,
    // so the window never stops for a whole neighbourhood of them.
    _list->setOffscreenRowsPerTurn(4);
    // The list knows its rows only by index, and each callback looks the entry up in _entries at
    // that moment. This works because refreshTimeline() builds the items one for one from
    // _entries.
    _list->setDelegate({.make = [this](int index) { return makeTimelineRow(index); },
                        .refresh =
                            [this](int index, QWidget *row) {
                                // Marker rows fall out at this cast. They need no refresh, since
                                // what they show is part of their key and a change gives them a
                                // new row.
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
    // The button belongs to no layout; it floats over the list and placeScrollButton() positions
    // it by hand.
    _toBottom = new ScrollToBottomButton([this] { scrollToBottom(true); }, 0, _timelineArea);
    _toBottom->hide();
    // The timeline can change size while the panel does not, for instance when the composer takes
    // up more height. The filter lets the button follow in that case too.
    _timelineArea->installEventFilter(this);
    column->addWidget(_timelineArea, 1);
    _scrollController = std::make_shared<ScrollAreaController>(_list);
    QScrollBar *bar = _list->verticalScrollBar();
    _scrollAnimation = new QPropertyAnimation(bar, "value", this);
    _scrollAnimation->setEasingCurve(QEasingCurve::OutCubic);
    connect(bar, &QScrollBar::valueChanged, this, [this] { onScroll(); });
    // The end moves while rows on the way are measured: the animation follows it, and lands on it.
    connect(bar, &QScrollBar::rangeChanged, this, [this](int, int maximum) {
        if (_animatingToEnd && _scrollAnimation->state() == QAbstractAnimation::Running)
            _scrollAnimation->setEndValue(maximum);
    });
    connect(_scrollAnimation, &QAbstractAnimation::finished, this, [this] {
        // The list is asked for its end once more after the animation, because the last value
        // animated to may be short of the end when rows were measured late. Clearing the flag
        // first keeps the rangeChanged handler out of this last step.
        if (std::exchange(_animatingToEnd, false))
            _list->scrollToEnd();
        // Takes back the 0 that scrollToBottom() set for the duration of the movement, so rows
        // next to the visible ones are made ahead again.
        _list->setBuildDistance(1);
    });

    // Composer.
    _composerSlot = new QVBoxLayout;
    _composerSlot->setContentsMargins(0, 0, 0, 0);
    column->addLayout(_composerSlot);
    makeComposer();

    if (_services.chat) {
        // A notification that does not name this conversation's messages changes only what the
        // header shows (typing, presence); without a word of what changed, everything is read.
        connect(_services.chat, &ChatEngine::changedIn, this,
                [this](const ChatChange &change) { _engineChange = change; });
        // This relies on changedIn being emitted before changed. The first handler only stores
        // what changed; this one takes it out and leaves nothing behind, so an old change is not
        // applied to the next notification.
        connect(_services.chat, &ChatEngine::changed, this, [this] {
            const std::optional<ChatChange> change = std::exchange(_engineChange, std::nullopt);
            if (!change || change->touchesMessagesOf(_peerJid))
                redraw();
            else
                refreshHeader(_filtered);
        });
    }
    if (_services.profile)
        connect(_services.profile, &ProfileService::changed, this, &ChatDetailPanel::redraw);
    // Has to come before the first drawing, which places the unread divider by this id. Later
    // drawings do not read it again, so the divider stays where it was while the messages below it
    // are being read.
    captureFirstUnread();
    redraw();
    // Runs once the event loop turns. The panel is the timer's context, so nothing happens if it
    // is gone by then, and text already typed is not replaced.
    QTimer::singleShot(0, this, [this] { holeEntwurf(); });
}

ChatDetailPanel::~ChatDetailPanel()
{
    // A pending save is dropped with the panel; closing the chat saves first (flushDraft).
    _draftTimer.stop();
    _highlightTimer.stop();
    _scrollAnimation->stop();
    // The composer detaches from _composerController when it goes; as a child widget it would
    // only go in QWidget's destructor, after the controller member is already destroyed. The
    // rows' bubbles call back into this panel; they go while it is whole.
    delete _composer;
    delete _list;
    _list = nullptr;
    // Null when no image is open, which delete accepts. Otherwise the lightbox goes while the
    // panel its close handler points to is still whole.
    delete _lightbox;
}

// Builds the complete set of params from the panel's state. The handlers keep a bare pointer to
// the panel, so a composer must not outlive it. Vapor mode is not among the params; the composer
// reports it but is not told about it here.
ChatComposer::Params ChatDetailPanel::composerParams()
{
    ChatComposer::Params p;
    // Id and message are set together or not at all, so the composer never gets one without the
    // other.
    if (_replyTo) {
        p.replyToId = _replyTo->id();
        p.replyTo = _replyTo;
    }
    p.peerJid = _peerJid;
    p.onSendText = [this](const QString &text) { handleSendText(text); };
    p.onVaporModeChanged = [this](bool on, std::optional<VaporTimer> timer) { handleVaporModeChanged(on, timer); };
    p.onCancelReply = [this] { cancelReply(); };
    p.onPickImage = [this] { zeigeHinweis(QStringLiteral("Anhänge sind in dieser Version noch nicht verfügbar.")); };
    p.onPickVideo = p.onPickImage;
    p.onPickFile = p.onPickImage;
    p.onSendVoice = [this](const QByteArray &, int) {
        zeigeHinweis(QStringLiteral("Sprachnachrichten sind in dieser Version noch nicht verfügbar."));
    };
    p.onChanged = [this] { _draftTimer.start(); };
    p.recordingService = _services.recorder;
    // Without a preferences service the Enter key sends.
    p.enterSends = _services.preferences ? _services.preferences->model().enterSends : true;
    // The controller is a member of the panel and is shared by successive composers, which is how
    // the panel can read and fill in the text without going through the widget.
    p.controller = &_composerController;
    return p;
}

void ChatDetailPanel::makeComposer()
{
    // The old composer is deleted before the new one is made. Both use _composerController, and in
    // the other order the old one would detach from it after the new one had attached.
    if (_composer) {
        _composerSlot->removeWidget(_composer);
        delete _composer;
    }
    _composer = new ChatComposer(composerParams());
    _composerSlot->addWidget(_composer);
}

// Takes what stands before the first '@', or the whole address if there is none.
QString ChatDetailPanel::peerName() const { return _peerJid.section(QLatin1Char('@'), 0, 0); }

// Empty both without an engine and when the engine knows no current user; callers have to allow
// for that.
QString ChatDetailPanel::ownJid() const
{
    return _services.chat ? _services.chat->currentUserJid().value_or(QString()) : QString();
}

// Decides the side of a bubble and what may be deleted. With no own address nothing counts as own,
// so the question is not put to the message at all.
bool ChatDetailPanel::isOwn(const Message &message) const
{
    const QString own = ownJid();
    return !own.isEmpty() && message.isOutgoing(own);
}

// Compares normalized addresses, so differences that normalizeJid() evens out do not matter.
// Building the entries and counting unread messages use this test, while bubbles and deletion use
// isOwn().
bool ChatDetailPanel::isFromUser(const Message &message) const
{
    return normalizeJid(message.fromJid()) == normalizeJid(ownJid());
}

bool ChatDetailPanel::isOnline() const { return _services.chat && _services.chat->isUserOnline(_peerJid); }

void ChatDetailPanel::setPeerJid(const QString &peerJid)
{
    if (peerJid == _peerJid)
        return;
    // The old conversation keeps what was typed for it ...
    _draftTimer.stop();
    sichereEntwurf(_peerJid);
    // ... and nothing of it reaches the new one: no reply, no vapor mode, a fresh composer.
    _peerJid = peerJid;
    _replyTo.reset();
    _vaporMode = false;
    _vaporTimer.reset();
    makeComposer();
    // The view starts afresh for the new conversation.
    _lastEntryCount = 0;
    _showScrollToBottom = false;
    _lastSeenMessageId.reset();
    _highlightedMessageId.reset();
    _selection = MessageSelection::empty();
    _highlightTimer.stop();
    // From here on everything that refers to messages of the old conversation is let go: jump
    // keys, cached entries, the id index and the rows themselves. The index holds positions in
    // _filtered, so the two have to be emptied together.
    _chatJump->clear();
    _entryCache.clear();
    _entries.clear();
    _filtered.clear();
    _filteredIds.clear();
    _filteredIdsCount = 0;
    _jumpTarget.reset();
    _list->clear();
    captureFirstUnread();
    // The entry count was set to 0 above, so the redraw sees the whole conversation as growth and
    // scrolls. This flag makes that one scroll go straight to the end instead of running through
    // the conversation.
    _instantEnd = true;
    redraw();
    holeEntwurf();
}

void ChatDetailPanel::setLightboxUrl(const std::optional<QString> &url)
{
    // Setting the same address again keeps the open lightbox as it is, so an owner may repeat its
    // state freely.
    if (url == _lightboxUrl)
        return;
    _lightboxUrl = url;
    if (_lightbox) {
        // It may be closing from its own button: it goes after that event.
        _pages->removeWidget(_lightbox);
        // Taking a widget out of the layout neither hides nor deletes it. It would stay visible as
        // a child of the panel until the deferred deletion comes.
        _lightbox->hide();
        _lightbox->deleteLater();
        _lightbox = nullptr;
    }
    if (_lightboxUrl) {
        _lightbox = new ImageLightbox(*_lightboxUrl, [this] {
            // Closing goes through the main screen, which hands the panel no address again.
            if (_onCloseLightbox)
                _onCloseLightbox();
            else
                setLightboxUrl(std::nullopt);
        }, _services.images);
        _pages->addWidget(_lightbox);
        _pages->setCurrentWidget(_lightbox);
        // Keyboard input goes to the image from now on and no longer to the composer behind it.
        _lightbox->setFocus();
    } else {
        _pages->setCurrentWidget(_chatPage);
    }
}

// With both handlers set, the owner holds the address: a tap and a close are only reported, and it
// answers with setLightboxUrl(). Without them the panel keeps the address itself. They belong
// together; with the first alone, the owner would not hear that the image was closed.
void ChatDetailPanel::setLightboxHandlers(std::function<void(const QString &)> onImageTap,
                                          std::function<void()> onCloseLightbox)
{
    _onImageTap = std::move(onImageTap);
    _onCloseLightbox = std::move(onCloseLightbox);
}

void ChatDetailPanel::focusComposer()
{
    if (_composer)
        _composer->requestInputFocus();
}

void ChatDetailPanel::flushDraft()
{
    // An idle timer means that nothing has changed since the last save, so there is nothing to
    // write.
    if (!_draftTimer.isActive())
        return;
    _draftTimer.stop();
    sichereEntwurf(_peerJid);
}

// The peer is passed in rather than read, so that setPeerJid() can name the conversation it is
// leaving. Empty text is stored as well and so replaces an older draft. The save is not awaited,
// and its result is not looked at.
void ChatDetailPanel::sichereEntwurf(const QString &peer)
{
    if (!_services.chat || peer.isEmpty())
        return;
    startDetached(_services.chat->merkeEntwurf(peer, _composerController.text()));
}

void ChatDetailPanel::holeEntwurf()
{
    if (!_services.chat)
        return;
    // Text that is already in the field wins over the stored draft.
    if (const auto draft = _services.chat->entwurfFuer(_peerJid))
        _composerController.setTextIfEmpty(draft->text);
}

// ---- Sending and commands ------------------------------------------------------------------

void ChatDetailPanel::handleSendText(const QString &text)
{
    // A command returns before the clean-up below: a chosen reply, the vapor mode and the draft
    // timer stay as they are, since only a real message uses them up.
    if (const auto command = parseChatCommand(text)) {
        fuehreBefehlAus(*command);
        return;
    }
    if (_services.chat) {
        // Vapor is tested first because that call takes the reply along, which may be empty. In
        // the other order a vapor reply would be sent as a lasting one.
        if (_vaporMode && _vaporTimer)
            startDetached(_services.chat->sendVaporMessage(_peerJid, text, _vaporTimer->wireSeconds(), _replyTo));
        else if (_replyTo)
            startDetached(_services.chat->sendReply(_peerJid, text, *_replyTo));
        else
            startDetached(_services.chat->sendMessage(_peerJid, text));
    }
    const bool hadReply = _replyTo.has_value();
    _replyTo.reset();
    _vaporMode = false;
    _vaporTimer.reset();
    // The composer gets the reply through its params, so it is updated only when there was one to
    // take away. The value is remembered above because _replyTo is already reset here.
    if (hadReply && _composer)
        _composer->setParams(composerParams());
    // First the pending save is stopped, then the stored draft is overwritten with empty text.
    // Without both steps the message just sent could come back as a draft when the chat is next
    // opened.
    _draftTimer.stop();
    if (_services.chat)
        startDetached(_services.chat->merkeEntwurf(_peerJid, QString()));
}

void ChatDetailPanel::handleVaporModeChanged(bool on, std::optional<VaporTimer> timer)
{
    _vaporMode = on;
    // Keeps the rule that a timer is set exactly while vapor mode is on. Switched on without a
    // choice it becomes one minute; switched off it is cleared.
    _vaporTimer = on ? std::optional<VaporTimer>(timer.value_or(VaporTimer::minute1)) : std::nullopt;
}

void ChatDetailPanel::handleReply(const Message &message)
{
    _replyTo = message;
    if (_composer)
        _composer->setParams(composerParams());
}

void ChatDetailPanel::handleVaporReply(const Message &message)
{
    _replyTo = message;
    _vaporMode = true;
    // A timer that was already chosen is kept; one minute is only the fallback.
    if (!_vaporTimer)
        _vaporTimer = VaporTimer::minute1;
    if (_composer)
        _composer->setParams(composerParams());
}

void ChatDetailPanel::cancelReply()
{
    // The typed text stays.
    _replyTo.reset();
    if (_composer)
        _composer->setParams(composerParams());
}

QString ChatDetailPanel::helpText()
{
    const QList<std::pair<QString, QString>> lines{
        {QStringLiteral("/anruf [name] [-- betreff]"), QStringLiteral("Sprachanruf, Betreff steht im Klingelbild")},
        {QStringLiteral("/video [name] [-- betreff]"), QStringLiteral("Videoanruf")},
        {QStringLiteral("/still 30m | 2h | 1d | aus"), QStringLiteral("diesen Chat stummschalten")},
        {QStringLiteral("/klopf"), QStringLiteral("einmal am Tag durch \"stumm\" hindurch")},
        {QStringLiteral("/suche <text>"), QStringLiteral("über alle Geräte, nicht nur dieses")},
        {QStringLiteral("/anheften"), QStringLiteral("oben festhalten")},
        {QStringLiteral("/archiv"), QStringLiteral("ins Archiv oder zurück")},
        {QStringLiteral("/hilfe"), QStringLiteral("diese Liste")},
    };
    QStringList out;
    // Each command is padded to 28 characters. The longest ones here have 26, which leaves two
    // blanks before the description. leftJustified() does not cut, so a command of 28 or more
    // would run straight into its text.
    for (const auto &[command, description] : lines)
        out << command.leftJustified(28, QLatin1Char(' ')) + description;
    return out.join(QLatin1Char('\n'));
}

void ChatDetailPanel::fuehreBefehlAus(const ChatCommand &command)
{
    const QString ziel = command.ziel();
    // Commands without a name mean the open conversation; a given name is normalized first.
    const QString target = ziel.isEmpty() ? _peerJid : normalizeJid(ziel);
    switch (command.kind()) {
    case ChatCommandKind::anruf:
        startCall(false, target, command.betreff());
        return;
    case ChatCommandKind::video:
        startCall(true, target, command.betreff());
        return;
    // Muting applies to the open conversation and ignores any name. A missing duration is the
    // "off" case and lifts the mute.
    case ChatCommandKind::still:
        if (_services.flags) {
            if (const auto d = command.duration()) {
                // The mute is stored as a point in time, not as a length, so the duration is added
                // to the current UTC time here.
                _services.flags->mute(_peerJid, SystemClock::instance().now().toUtc().addMicros(d->count()));
                // The notice counts whole minutes: two hours read as 120, one day as 1440, and a
                // remainder below a minute is cut off.
                const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(*d).count();
                zeigeHinweis(QStringLiteral("Still für ") + QString::number(minutes) + QStringLiteral(" Minuten."));
            } else {
                _services.flags->mute(_peerJid, std::nullopt);
                zeigeHinweis(QStringLiteral("Wieder laut."));
            }
        }
        return;
    case ChatCommandKind::klopf:
        if (_services.chat)
            _services.chat->klopfe(target);
        return;
    case ChatCommandKind::suche:
        sucheUeberGeraete(command.argument());
        return;
    case ChatCommandKind::anheften:
        if (_services.flags)
            _services.flags->togglePin(target);
        return;
    case ChatCommandKind::archiv:
        if (_services.flags)
            _services.flags->toggleArchive(target);
        return;
    case ChatCommandKind::hilfe:
        zeigeHinweis(helpText());
        return;
    }
}

// Starts the call and opens the call page, each only if its service is there. The subject goes
// with the call alone; the page is opened without it.
void ChatDetailPanel::startCall(bool isVideo, std::optional<QString> jid, QString betreff)
{
    const QString callee = jid.value_or(_peerJid);
    // The call is placed here; the call page, opened at once, finds it under way and places none.
    if (_services.calls)
        startDetached(_services.calls->callPeer(callee, isVideo, betreff));
    if (_services.router)
        _services.router->push(QStringLiteral("/call"), CallRouteArgs{callee, false, isVideo, std::nullopt}.toExtra());
}

void ChatDetailPanel::sucheUeberGeraete(const QString &text)
{
    // Trimming serves only this test; a search with real content is passed on exactly as typed.
    if (text.trimmed().isEmpty()) {
        zeigeHinweis(QStringLiteral("Wonach denn? `/suche wohnung`"));
        return;
    }
    zeigeHinweis(QStringLiteral("Suche über alle Geräte …"));
    startDetached(runSearch(text));
}

// The text is taken by value because the coroutine goes on after the caller has returned; a
// reference would then point to nothing.
QCoro::Task<void> ChatDetailPanel::runSearch(QString text)
{
    QPointer<ChatDetailPanel> self(this);
    if (!_services.chat)
        co_return;
    const QList<SearchHit> hits = co_await _services.chat->sucheUeberGeraete(text);
    // The panel may have been closed while the other devices were answering. From here on members
    // are used again, so this test has to come directly after the wait.
    if (!self)
        co_return;
    const QString title = hits.isEmpty() ? QStringLiteral("Nichts gefunden")
                                         : QString::number(hits.size()) + QStringLiteral(" Treffer für „") + text +
                                               QLatin1Char('"');
    auto *content = new QWidget;
    content->setFixedWidth(520);
    auto *column = new QVBoxLayout(content);
    if (hits.isEmpty()) {
        column->addWidget(GlassDialog::textContent(QStringLiteral("Weder hier noch auf einem anderen Gerät."), kGrey, 14));
    } else {
        for (const SearchHit &hit : hits) {
            // The timestamp counts microseconds and Qt expects milliseconds. The result is local
            // time, so the day shown is the user's own.
            const QDateTime at = QDateTime::fromMSecsSinceEpoch(hit.timestamp.micros() / 1000);
            QString head = hit.peerUsername + QStringLiteral(" · ") + QString::number(at.date().day()) +
                           QLatin1Char('.') + QString::number(at.date().month()) + QLatin1Char('.') +
                           QString::number(at.date().year());
            if (hit.onlyOnOtherDevice)
                head += QStringLiteral(" · nur auf einem anderen Gerät");
            column->addWidget(GlassDialog::textContent(head, kGrey, 12));
            column->addWidget(GlassDialog::textContent(hit.text, kOrange, 14));
        }
    }
    auto *close = GlassDialog::cancelButton(QStringLiteral("Schließen"));
    auto *dialog = new GlassDialog(title, content, QList<QWidget *>{close}, kOrange, std::nullopt, this);
    connect(close, &QPushButton::clicked, dialog, &QDialog::accept);
    // open() returns at once and nobody keeps the pointer, so the dialog has to free itself when
    // it closes.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
}

void ChatDetailPanel::zeigeHinweis(const QString &text)
{
    // Stored before the signal goes out, so a listener that reads the last notice finds this one.
    _lastNotice = text;
    NoticeBar::show(this, text, kOrange);
    emit noticeShown(text);
}

// ---- Drawing ---------------------------------------------------------------------------------

QList<MessageRow *> ChatDetailPanel::rows() const
{
    // Holds only rows that exist as widgets at the moment; messages far from the visible part are
    // missing.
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

// Returns null for a tooltip that no button has.
QToolButton *ChatDetailPanel::headerButton(const QString &toolTip) const
{
    for (QToolButton *b : _headerButtons)
        if (b->toolTip() == toolTip)
            return b;
    return nullptr;
}

bool ChatDetailPanel::isScrollAnimating() const
{
    return _scrollAnimation->state() == QAbstractAnimation::Running;
}

QList<ChatEntry> ChatDetailPanel::currentEntries()
{
    const QList<Message> messages = _services.chat ? _services.chat->getMessagesForConversation(_peerJid)
                                                   : QList<Message>();
    // Reactions never become rows of their own: they show as chips under their message.
    return _entryCache.entriesWhere(
        messages, _firstUnreadMessageId, [](const Message &m) { return !m.isReaction(); },
        [this](const Message &m) { return isFromUser(m); });
}

void ChatDetailPanel::captureFirstUnread()
{
    int unread = 0;
    if (_services.chat) {
        const auto conversations = _services.chat->conversations();
        // A conversation the engine does not list has no unread messages, so it gets a count of 0
        // rather than an error.
        const auto it = conversations.constFind(_peerJid);
        if (it != conversations.constEnd())
            unread = it->unreadCount();
    }
    const QList<Message> messages = _services.chat ? _services.chat->getMessagesForConversation(_peerJid)
                                                   : QList<Message>();
    // Reactions get no row. If they were left in, the id found could belong to one, and no entry
    // would match it when the divider is placed.
    QList<Message> withoutReactions;
    for (const Message &m : messages)
        if (!m.isReaction())
            withoutReactions.append(m);
    _firstUnreadMessageId = ui::firstUnreadMessageId(withoutReactions, [this](const Message &m) { return isFromUser(m); },
                                                     unread);
}

void ChatDetailPanel::redraw()
{
    // Let go of the entries and messages first: a conversation that only grew then extends them
    // in place.
    _entries.clear();
    _filtered.clear();
    _entries = currentEntries();
    _filtered = _entryCache.messages();
    // The id index stays valid as long as the messages it covers were carried over. With 500
    // indexed and 500 carried, a new message only needs adding; with 320 carried, positions after
    // that may have shifted and the index starts again.
    if (_entryCache.carried() < _filteredIdsCount) {
        _filteredIds.clear();
        _filteredIdsCount = 0;
    }

    // Selected messages that left the conversation leave the selection; this drawing already
    // goes without them, the state follows after the frame.
    const MessageSelection pruned = _selection.retainExisting(_filtered);
    // The identity test is the cheap way out, the comparison catches an equal copy, and the flag
    // sees to it that several drawings in a row schedule only one follow-up.
    if (!pruned.isSameInstance(_selection) && !(pruned == _selection) && !_prunePending) {
        _prunePending = true;
        QPointer<ChatDetailPanel> self(this);
        QTimer::singleShot(0, this, [this, self] {
            if (!self)
                return;
            _prunePending = false;
            // Pruned again against the messages of that moment, because both the selection and the
            // conversation may have changed since the timer was set.
            _selection = _selection.retainExisting(_filtered);
            redraw();
        });
    }
    const MessageSelection drawn = pruned;
    // The steps below read _selection directly, so the pruned one is put in its place for this
    // drawing and the old one restored at the end. An early return in between would leave the
    // wrong one behind.
    const MessageSelection kept = _selection;
    _selection = drawn;

    // Must run before refreshTimeline(): it asks whether the view is at the bottom, and once the
    // new rows are in, the bottom has already moved away.
    handleEntryCountChanged(int(_entries.size()));
    // Also fixed in its place: the scroll button counts the messages since the one recorded here.
    updateLastSeen(_filtered);
    refreshTimeline();
    refreshHeader(_filtered);
    refreshScrollButton();
    _selection = kept;
}

// Updates the selection bar and everything about the peer. It is cheap enough to run alone when
// only typing or presence changed.
void ChatDetailPanel::refreshHeader(const QList<Message> &filtered)
{
    if (_selection.isActive()) {
        const QList<Message> selected = _selection.resolve(filtered);
        SelectionAppBar::Params p;
        p.count = int(_selection.length());
        p.capabilities = SelectionCapabilities::of(selected, [this](const Message &m) { return isOwn(m); });
        p.onClear = [this] { clearSelection(); };
        // The handlers read _filtered when they are clicked, not the list passed in here, so they
        // act on the conversation as it is then.
        p.onDelete = [this] { deleteSelection(_filtered); };
        p.onForward = [this] { forwardAll(_selection.resolve(_filtered)); };
        p.onCopy = [this] { copySelection(_filtered); };
        _selectionBar->setParams(std::move(p));
        _headerStack->setCurrentWidget(_selectionBar);
    } else {
        _headerStack->setCurrentWidget(_header);
    }

    const QString name = peerName();
    const bool online = isOnline();
    bool typing = false;
    if (_services.chat)
        if (const auto c = _services.chat->getConversation(_peerJid))
            typing = c->isTyping();
    const QString initial = name.isEmpty() ? QStringLiteral("?") : name.left(1).toUpper();
    const QString avatarKey = initial + (online ? QStringLiteral(":on") : QStringLiteral(":off"));
    // Typing alone brings many calls, so the avatar is rebuilt only when its key changes, for
    // example from "A:off" to "A:on".
    if (avatarKey != _avatarKey) {
        _avatarKey = avatarKey;
        // Only direct children may be collected. Deleting the avatar also deletes what it
        // contains, and a deep search would hand qDeleteAll() those freed pointers a second time.
        qDeleteAll(_avatarSlot->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly));
        auto *letter = new QLabel(initial);
        letter->setTextFormat(Qt::PlainText);
        letter->setAlignment(Qt::AlignCenter);
        letter->setFont(AppTheme::textStyle(15, QFont::Bold));
        letter->setStyleSheet(online ? QStringLiteral("color: #FF6600; background: transparent;")
                                     : QStringLiteral("color: #888888; background: transparent;"));
        QColor background = online ? kOrange : QColor::fromRgba(0xFF3A3A3A);
        if (online)
            background.setAlphaF(0.2);
        auto *avatar = new AvatarTile({.size = 36, .name = name, .imageUrl = std::nullopt,
                                       .backgroundColor = background, .foregroundColor = std::nullopt,
                                       .icon = std::nullopt},
                                      nullptr, letter, _avatarSlot);
        avatar->setObjectName(QStringLiteral("ChatPeerAvatar"));
        avatar->setGeometry(0, 0, 36, 36);
        // A child added to a parent that is already visible stays hidden until it is shown
        // explicitly.
        avatar->show();
        if (online) {
            auto *dot = new OnlineDot(_avatarSlot);
            dot->setObjectName(QStringLiteral("ChatPeerOnlineDot"));
            dot->move(28, 28);
            dot->show();
        }
    }
    _name->setText(name);
    const QString trust = _services.profile ? _services.profile->trustEmojiForUser(_peerJid).value_or(QString()) : QString();
    _trust->setText(trust);
    // Hidden when empty, so the label and the spacing next to it take no room in the row.
    _trust->setVisible(!trust.isEmpty());
    const QString availability =
        _services.profile ? _services.profile->availabilityShortForUser(_peerJid).value_or(QString()) : QString();
    _availability->setText(availability);
    _availability->setVisible(!availability.isEmpty());
    // Typing comes before the online state, so a typing peer reads as such even if presence says
    // offline.
    if (typing) {
        _status->setText(QStringLiteral("tippt..."));
        _status->setStyleSheet(QStringLiteral("color: #00D4FF;"));
    } else if (online) {
        _status->setText(QStringLiteral("online"));
        _status->setStyleSheet(QStringLiteral("color: #00FF41;"));
    } else {
        _status->setText(QStringLiteral("offline"));
        _status->setStyleSheet(QStringLiteral("color: #888888;"));
    }
}

// Gathers all a bubble needs, with the handlers holding the message or its id by value: the row
// may be given another message, or be gone, by the time one of them runs. A value added here that
// can change belongs in rowSignature() too, or living rows will not notice it.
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
        // Answered at the time of asking, since the recall window runs out without any redraw.
        return session && session->undoSendEnabled() && recall && recall->canRecall(id);
    };
    // Replying only touches the composer, so it need not wait as the handlers below do.
    p.onReply = [this](const Message &m) { handleReply(m); };
    p.onVaporReply = [this](const Message &m) { handleVaporReply(m); };
    // What changes the timeline runs after the bubble's own event: a redraw may rebuild or remove
    // the very widget that reported.
    QPointer<ChatDetailPanel> self(this);
    // The panel is the timer's context and is tested again inside. It reaches the step as a
    // reference, so the handlers built on this need not hold a pointer to it.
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
    p.onDelete = [later, message] { later([message](ChatDetailPanel &panel) { panel.handleDelete(message); }); };
    p.onForward = [this, message] { handleForward(message); };
    p.onRecall = [later, message] { later([message](ChatDetailPanel &panel) { panel.handleRecall(message); }); };
    p.onImageTap = [this](const QString &url) { handleImageTap(url); };
    p.onVaporExpired = [this] {
        // Deferred: the bubble reports from its own tick and must not be rebuilt under it.
        QTimer::singleShot(0, this, [this] { redraw(); });
    };
    p.onCopy = [this](const Message &m) { copyMessage(m); };
    p.onJumpToMessage = [this](const QString &quoted) { jumpToMessage(quoted); };
    // An unset optional is unequal to every id, so with no highlight all bubbles get false.
    p.highlighted = _highlightedMessageId == id;
    p.selectionMode = _selection.isActive();
    p.selected = _selection.contains(id);
    p.onToggleSelect = [later, id] { later([id](ChatDetailPanel &panel) { panel.toggleSelect(id); }); };
    p.media = MediaContext{.images = _services.images, .fetcher = _services.mediaFetcher, .audio = _services.audio,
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
    // An empty kind is passed on as no kind at all.
    return new SystemNotice(n.text, n.kind.isEmpty() ? std::nullopt : std::optional<QString>(n.kind));
}

QWidget *ChatDetailPanel::makeTimelineRow(int index)
{
    // The list gets null for an index that no longer has an entry.
    if (index < 0 || index >= _entries.size())
        return nullptr;
    const ChatEntry &entry = _entries.at(index);
    const auto *m = std::get_if<MessageEntry>(&entry);
    if (!m)
        return makeMarkerRow(entry);
    auto *row = new MessageRow(bubbleParams(*m));
    const Message message = m->message;
    // The menu handler holds its own copy of the message, so updateMessageRow() has to replace it
    // when the message changes.
    row->onContextMenu = [this, message](const QPoint &at) { showRowMenu(message, at); };
    QPointer<MessageRow> guard(row);
    row->onLongPress = [guard] {
        if (guard)
            guard->bubble()->showMessageActionDialog();
    };
    // Stored right away so that the first refresh after creation finds nothing to do instead of
    // setting the same params again.
    row->setProperty("korvelinSignature", rowSignature(*m));
    return row;
}

void ChatDetailPanel::updateMessageRow(const MessageEntry &entry, MessageRow *row)
{
    // redraw() comes through here for every living row. Comparing one string is what keeps that
    // cheap, as most rows have not changed.
    const QString signature = rowSignature(entry);
    if (row->property("korvelinSignature").toString() == signature)
        return;
    const Message message = entry.message;
    row->onContextMenu = [this, message](const QPoint &at) { showRowMenu(message, at); };
    row->setBubbleParams(bubbleParams(entry));
    row->setProperty("korvelinSignature", signature);
}

// Encodes the state as a short text, a capital letter meaning yes. Identity 7, first in its group,
// own, with recall on for 10 seconds and nothing else gives "7FlOhmsRq10|" and then the two names.
// A missing part would leave an outdated bubble on screen, because updateMessageRow() stops when
// the texts are equal.
QString ChatDetailPanel::rowSignature(const MessageEntry &entry)
{
    // Everything a bubble shows that is not the message itself.
    const Message &m = entry.message;
    const bool recallEnabled = _services.session && _services.session->undoSendEnabled();
    const int recallWindow = _services.session ? _services.session->undoSendSeconds() : 0;
    const bool quotedPresent = m.replyToId() && holdsFiltered(*m.replyToId());
    QString s;
    s.reserve(64);
    s += QString::number(m.identity());
    s += QLatin1Char(entry.first ? 'F' : 'f');
    s += QLatin1Char(entry.last ? 'L' : 'l');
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

// Extends the index only by messages that came in since the last call: with 500 indexed and 501
// present it looks at one. bubbleParams() reads _filteredIds directly afterwards, so it has to ask
// here first.
bool ChatDetailPanel::holdsFiltered(const QString &id)
{
    // The first message of an id is the one a reply shows.
    for (; _filteredIdsCount < _filtered.size(); ++_filteredIdsCount)
        if (const QString &id = _filtered.at(_filteredIdsCount).id(); !_filteredIds.contains(id))
            _filteredIds.insert(id, _filteredIdsCount);
    // Within the loop the name stood for the message being indexed; here it is the parameter
    // again.
    return _filteredIds.contains(id);
}

bool ChatDetailPanel::keepRow(const QWidget *row) const
{
    const auto *messageRow = qobject_cast<const MessageRow *>(row);
    // Markers hold no state worth keeping and can be made again at any time.
    if (!messageRow)
        return false;
    return messageRow->isBusy() || (_jumpTarget && messageRow->messageId() == *_jumpTarget);
}

// Guesses the height of a row that has no widget yet. The scroll range rests on these guesses
// until rows are measured, so the numbers have to follow the bubble's real layout; a poor guess
// makes the scroll bar jump. An index without an entry counts as 0.
int ChatDetailPanel::estimateRow(int index, int width)
{
    if (index < 0 || index >= _entries.size())
        return 0;
    RowEstimate &e = _rowEstimate;
    // Fonts and markers are measured once per width. At 600 px a bubble is at most 390 wide and
    // has 368 inside; if an 'm' takes 12 px, that makes 30 characters per line. Since 'm' is a
    // wide letter, ordinary text tends to be guessed too tall rather than too short.
    if (e.width != width) {
        // The fixed parts from the fonts the bubble uses, the markers from one of each.
        e.width = width;
        const QFontMetrics text(AppTheme::textStyle(14));
        const QFontMetrics small(AppTheme::textStyle(10));
        const QFontMetrics quote(AppTheme::textStyle(11));
        // Lines as a wrapping label lays them out: the first one, and each further one.
        const QRect room(0, 0, 10000, 10000);
        const int oneLine = text.boundingRect(room, Qt::TextWordWrap, QStringLiteral("x")).height();
        // A further line can add more than the first one takes. If one line is 17 high and two are
        // 36, this is 19. Bodies are counted as lines * 19 and textBubble holds the correction 17
        // - 19, so three lines come to 55, which is 17 + 2 * 19.
        e.textLine = text.boundingRect(room, Qt::TextWordWrap, QStringLiteral("x\nx")).height() - oneLine;
        e.smallLine = small.height();
        // A bubble is at most 65 % of the row wide, less its 12 + 10 px of inner space.
        e.charsPerLine = std::max(1, (std::max(40, int(width * 0.65)) - 22) /
                                         std::max(1, text.horizontalAdvance(QLatin1Char('m'))));
        // Inner space 7 above and 6 below, the time row 4 px under the body.
        e.textBubble = 7 + 4 + std::max(e.smallLine, 13) + 6 + (oneLine - e.textLine);
        e.replyPreview = 2 * quote.lineSpacing() + 18;
        e.vaporLines = QFontMetrics(AppTheme::textStyle(9)).height() + 4 + 6 + e.smallLine + 4;
        // Samples without a parent, never shown, that go at the end of the block. The date and the
        // number do not matter for the height; the notice is one line, so longer ones are guessed
        // too low.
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
    // One line of text is also the guess for types that have no case below.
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
                // Rounds up: at 30 characters per line, a paragraph of 65 gives (65 + 29) / 30 = 3
                // lines. An empty one would give 0, which the maximum raises to the one line it
                // takes on screen.
                lines += std::max<qsizetype>(1, (paragraph + e.charsPerLine - 1) / e.charsPerLine);
                paragraph = 0;
            } else {
                ++paragraph;
            }
        }
        // The last paragraph has no line break after it, so the loop has not counted it. This also
        // gives an empty text its one line.
        lines += std::max<qsizetype>(1, (paragraph + e.charsPerLine - 1) / e.charsPerLine);
        body = int(lines) * e.textLine;
        if (message.metadataFlag("forwarded"))
            body += e.smallLine + 2;
        break;
    }
    }
    // Messages within a group stand closer together: one in the middle adds 1 + 1 px, one standing
    // alone 4 + 4.
    int h = e.textBubble + body + (m.first ? 4 : 1) + (m.last ? 4 : 1);
    if (message.isVapor())
        h += e.vaporLines;
    if (message.replyToId())
        h += e.replyPreview;
    // The row of chips counts only if there is at least one reaction; an empty object or another
    // kind of value adds nothing.
    if (const Json *reactions = message.metadataValue("reactions");
        reactions && reactions->is_object() && !reactions->empty())
        h += 20;
    return h;
}

void ChatDetailPanel::refreshTimeline()
{
    // The items are kept from one drawing to the next: a long timeline refills them in place.
    _items.resize(_entries.size());
    for (qsizetype i = 0; i < _entries.size(); ++i)
        _items[i] = timelineItem(_entries.at(i));
    // By now item i describes _entries[i] for every i. The list may call the delegate from here
    // on, so both have to be complete first.
    _list->setItems(_items);
    // The rows that live are handed what changed in the panel (selection, highlight, recall).
    for (int index : _list->rowIndexes())
        if (auto *row = qobject_cast<MessageRow *>(_list->rowAt(index)))
            if (const auto *m = std::get_if<MessageEntry>(&_entries.at(index)))
                updateMessageRow(*m, row);
    // The messages decide, not the entries.
    const bool empty = _filtered.isEmpty();
    _timelineStack->setCurrentWidget(empty ? static_cast<QWidget *>(_empty) : static_cast<QWidget *>(_list));
}

void ChatDetailPanel::refreshScrollButton()
{
    if (!_showScrollToBottom || _filtered.isEmpty()) {
        _toBottom->hide();
        return;
    }
    _toBottom->setUnreadCount(
        countMessagesSince(_filtered, [this](const Message &m) { return isFromUser(m); }, _lastSeenMessageId));
    // Placed after the count is set, because the number may change the button's size and the
    // position is measured from its right and lower edge.
    placeScrollButton();
    _toBottom->show();
    // Lifted above the list, which fills the same area.
    _toBottom->raise();
}

void ChatDetailPanel::placeScrollButton()
{
    const QSize size = _toBottom->size();
    _toBottom->move(_timelineArea->width() - 16 - size.width(), _timelineArea->height() - 16 - size.height());
}

void ChatDetailPanel::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeScrollButton();
}

bool ChatDetailPanel::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == _timelineArea && event->type() == QEvent::Resize)
        placeScrollButton();
    return QWidget::eventFilter(watched, event);
}

// ---- Scrolling ---------------------------------------------------------------------------------

bool ChatDetailPanel::hasScrollPosition() const
{
    // A list not yet shown has no position: the timeline showed its empty text until now.
    return _timelineStack->currentWidget() == _list && _list->isVisible();
}

bool ChatDetailPanel::isNearBottom() const
{
    // A timeline that is not shown counts as being at the bottom, so its first messages lead to
    // the end.
    if (!hasScrollPosition())
        return true;
    const QScrollBar *bar = _list->verticalScrollBar();
    // A small distance is allowed, so that being a few pixels off the end does not stop the view
    // from following new messages.
    return bar->maximum() - bar->value() <= followDistance;
}

void ChatDetailPanel::handleEntryCountChanged(int n)
{
    const int previous = _lastEntryCount;
    _lastEntryCount = n;
    // When messages go or their number stays the same, only the count is recorded and the view
    // stays where it is.
    if (n <= previous)
        return;
    // Measured now, while the list still has its old length; inside the timer a reader at the end
    // would already seem to have scrolled up.
    const bool near = isNearBottom();
    // Used up only by real growth. If the new conversation is empty, the flag waits for its first
    // message.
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
        // The range has grown even if the view did not move, so a reader further up may now need
        // the scroll button.
        onScroll();
    });
}

void ChatDetailPanel::scrollToBottom(bool animated)
{
    if (!hasScrollPosition())
        return;
    QScrollBar *bar = _list->verticalScrollBar();
    // Cleared before stopping, so that range changes no longer steer an animation that is about to
    // be replaced.
    _animatingToEnd = false;
    _scrollAnimation->stop();
    // With no time to run or no way to go, the list jumps. It is asked even when the bar is at its
    // maximum, since the end may still move while the last rows are measured.
    if (!animated || _scrollDuration.count() <= 0 || bar->value() == bar->maximum()) {
        _list->scrollToEnd();
        _list->setBuildDistance(1);
        return;
    }
    // On the way only the rows on screen are made: a long way passes thousands of rows in a few
    // frames, and each frame would make its own neighbourhood of them.
    _list->setBuildDistance(0);
    // From here on the rangeChanged handler moves the end value along as rows on the way are
    // measured.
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
    // The button appears once more than one screen lies below. With a viewport of 600 and a
    // maximum of 2000, a value of 1300 shows it and 1400 does not.
    const bool show = bar->maximum() - bar->value() > _list->viewport()->height();
    // Scrolling calls this for every step; only crossing the limit is worth a redraw.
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
    // While the button is showing, the mark stays at the last message seen, so the count on the
    // button grows. Near the end it moves along with each new message.
    if (_lastSeenMessageId && _showScrollToBottom)
        return;
    _lastSeenMessageId = filtered.last().id();
}

void ChatDetailPanel::jumpToMessage(const QString &messageId) { startDetached(runJump(messageId)); }

QCoro::Task<void> ChatDetailPanel::runJump(QString messageId)
{
    QPointer<ChatDetailPanel> self(this);
    const QList<ChatEntry> entries = currentEntries();
    int index = -1;
    for (int i = 0; i < entries.size(); ++i)
        if (const auto *m = std::get_if<MessageEntry>(&entries[i]); m && m->message.id() == messageId) {
            index = i;
            break;
        }
    // A message that is not in the conversation ends the jump without a notice.
    if (index < 0)
        co_return;
    // Both live on in this frame should the panel go during the jump.
    const std::shared_ptr<ChatJump> jump = _chatJump;
    const std::shared_ptr<ScrollAreaController> scroll = _scrollController;
    const int count = int(entries.size());
    // The quoted message's row is made now wherever it lies and stays until the jump ends, so the
    // jump finds its bubble at once, as it would if every row were made.
    _jumpTarget = messageId;
    // The entries were read anew, while the list still has those of the last drawing, so the index
    // may lie beyond it.
    if (index < _list->count())
        _list->makeRowFor(index);
    // The controller is passed as a bare pointer, and only the shared pointer held in this frame
    // keeps it alive during the wait.
    co_await jump->jumpTo(messageId, scroll.get(), index, count);
    if (!self)
        co_return;
    // A second jump may have begun meanwhile and set its own target, which must not be cleared
    // here.
    if (_jumpTarget == messageId)
        _jumpTarget.reset();
    // A timer still running from an earlier jump would end the new highlight too soon.
    _highlightTimer.stop();
    _highlightedMessageId = messageId;
    redraw();
    _highlightTimer.start();
}

// ---- Selection ---------------------------------------------------------------------------------

void ChatDetailPanel::toggleSelect(const QString &messageId)
{
    // The selection is replaced as a whole. The redraw then brings the change to the header and,
    // through the signatures, to every living row.
    _selection = _selection.toggle(messageId);
    redraw();
}

void ChatDetailPanel::clearSelection()
{
    _selection = MessageSelection::empty();
    redraw();
}

void ChatDetailPanel::deleteSelection(const QList<Message> &filtered)
{
    // A list of its own is needed: the argument is a reference to _filtered, which is emptied and
    // filled again by any redraw, including the one that clearing the selection sets off.
    const QList<Message> selected = _selection.resolve(filtered);
    // Only own messages may go; the bar offers deletion only then.
    if (!SelectionCapabilities::of(selected, [this](const Message &m) { return isOwn(m); }).canDelete)
        return;
    // The deletions run independently of each other and are not awaited, so the selection is
    // cleared before their outcome is known.
    if (_services.chat)
        for (const Message &m : selected)
            startDetached(_services.chat->deleteMessage(_peerJid, m.id()));
    clearSelection();
}

void ChatDetailPanel::forwardAll(const QList<Message> &selected)
{
    Q_UNUSED(selected);
    zeigeHinweis(notAvailable(QStringLiteral("Weiterleiten")));
}

void ChatDetailPanel::copySelection(const QList<Message> &filtered)
{
    // The selected messages are copied out for the same reason as when deleting, and copying ends
    // the selection too.
    const QList<Message> selected = _selection.resolve(filtered);
    const QString name = peerName();
    const QString text = selectionCopyText(selected, [this, name](const Message &m) {
        return isOwn(m) ? QStringLiteral("Ich") : name;
    });
    QApplication::clipboard()->setText(text);
    clearSelection();
}

// ---- Message actions ---------------------------------------------------------------------------

void ChatDetailPanel::handleFileTap(const QString &url) { openExternal(url); }

void ChatDetailPanel::handleImageTap(const QString &url)
{
    if (_onImageTap)
        _onImageTap(url);
    else
        setLightboxUrl(url);
}

void ChatDetailPanel::handleReact(const Message &message, SignalReaction reaction)
{
    startDetached(react(_peerJid, message.id(), reaction));
}

// Address and id are values of their own, so the reaction stays with its conversation even if the
// panel switches to another one while it is being sent.
QCoro::Task<void> ChatDetailPanel::react(QString jid, QString messageId, SignalReaction reaction)
{
    QPointer<ChatDetailPanel> self(this);
    if (!_services.chat)
        co_return;
    const bool sent = co_await _services.chat->sendReaction(jid, messageId, reaction);
    // What could not be sent stays visibly unsent; the user is told.
    if (self && !sent)
        zeigeHinweis(QStringLiteral("Reaktion konnte nicht gesendet werden."));
}

void ChatDetailPanel::handleDelete(const Message &message)
{
    if (_services.chat)
        startDetached(_services.chat->deleteMessage(_peerJid, message.id()));
}

void ChatDetailPanel::handleForward(const Message &message)
{
    Q_UNUSED(message);
    zeigeHinweis(notAvailable(QStringLiteral("Weiterleiten")));
}

void ChatDetailPanel::handleRecall(const Message &message) { startDetached(recall(_peerJid, message.id())); }

QCoro::Task<void> ChatDetailPanel::recall(QString jid, QString messageId)
{
    QPointer<ChatDetailPanel> self(this);
    if (!_services.chat)
        co_return;
    const bool done = co_await _services.chat->recallMessage(jid, messageId);
    // If the panel is gone there is nobody to tell; the recall itself has run either way.
    if (self && !done)
        zeigeHinweis(QStringLiteral("Zurückholen nicht möglich."));
}

void ChatDetailPanel::copyMessage(const Message &message)
{
    QApplication::clipboard()->setText(timelineText(message));
}

// The entries hold copies of the message because the row may be rebuilt or dropped while the menu
// is open. The menu belongs to the panel and not to the row for the same reason, and since popup()
// returns at once, it deletes itself on closing.
void ChatDetailPanel::showRowMenu(const Message &message, const QPoint &globalPos)
{
    auto *menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setObjectName(QStringLiteral("ChatMessageMenu"));
    const QString id = message.id();
    menu->addAction(QStringLiteral("Antworten"), this, [this, message] { handleReply(message); });
    menu->addAction(QStringLiteral("Kopieren"), this, [this, message] { copyMessage(message); });
    menu->addAction(QStringLiteral("Weiterleiten"), this, [this, message] { handleForward(message); });
    menu->addAction(QStringLiteral("Auswählen"), this, [this, id] { toggleSelect(id); });
    menu->addAction(QStringLiteral("Löschen"), this, [this, message] { handleDelete(message); });
    menu->popup(globalPos);
}

void ChatDetailPanel::showUserProfile()
{
    // The profile dialog joins later; the three ways to it already lead here.
    emit profileRequested(peerName(), isOnline(), _peerJid);
    zeigeHinweis(notAvailable(QStringLiteral("Das Profil")));
}

void ChatDetailPanel::showContactInfo()
{
    ContactInfoPanel::Params p;
    p.name = peerName();
    p.jid = _peerJid;
    p.online = isOnline();
    p.statusText = p.online ? QStringLiteral("online") : QStringLiteral("offline");
    // Collected once when the dialog opens; messages that arrive later do not appear in it.
    p.media = collectConversationMedia(_filtered);
    p.resolveMediaUrl = [](const QString &path) { return AppConfig::resolveMediaUrl(path); };
    p.formatFileSize = [](qint64 bytes) { return FileUploadService::formatFileSize(bytes); };
    p.images = _services.images;
    auto *dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("ContactInfoDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QStringLiteral("Kontaktinfo & Medien"));
    // The handlers live inside the dialog's own content, and both the dialog and the panel can go
    // first. Weak pointers let each handler test what is left.
    QPointer<QDialog> guard(dialog);
    QPointer<ChatDetailPanel> self(this);
    p.onClose = [guard] {
        if (guard)
            guard->close();
    };
    p.onImageTap = [guard, self](const QString &url) {
        // The dialog is closed first, because the image opens in the panel beneath it and would
        // otherwise be covered.
        if (guard)
            guard->close();
        if (self)
            self->handleImageTap(url);
    };
    p.onFileTap = [](const QString &url) { openExternal(url); };
    p.onLinkTap = [](const QString &url) { openExternal(url); };
    auto *layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new ContactInfoPanel(std::move(p)));
    dialog->open();
}

} // namespace korvelin
