/*
 * Builds the bar above a chat and keeps it current. ChatHeader creates its labels and buttons
 * once, in the constructor; later showPeer() refills the labels and rebuilds only the avatar,
 * while clicks leave through the optional callbacks in _actions. For the panel, refreshHeader()
 * collects the peer's state from the services, passes it to showPeer() and puts either this header
 * or the selection bar in front. startCall() places a call and opens its page, and is reached from
 * chat commands too.
 */
#include "screens/chat/chat_header.h"

#include "common/avatar_tile.h"
#include "common/icons.h"
#include "profile/profile_service.h"
#include "screens/chat/chat_panel.h"
#include "screens/chat/chat_panel_support.h"
#include "theme/app_theme.h"
#include "util/async.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <utility>

namespace korvelin {

using namespace ui;
using namespace chat_panel;

namespace {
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
        // Accepting the press makes this widget receive the matching release; other buttons are
        // ignored and so passed on to the parent.
        if (event->button() == Qt::LeftButton)
            event->accept();
        else
            event->ignore();
    }
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // The release must still lie inside the area, so a press can be called off by dragging
        // away, as with an ordinary button.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && _onClick)
            _onClick();
    }

private:
    std::function<void()> _onClick;
};

// The header's icons, drawn in the kit's way (square pixmaps at ratios 1 and 2).
enum class HeaderIcon { video, phone, search, info, more };

// Kind and colour are captured by value, so the painting function does not depend on this call's
// arguments if it runs more than once.
QIcon headerIcon(HeaderIcon kind, const QColor &color)
{
    return squareIcon(20, [kind, color](QPainter &p, const QRectF &r) {
        p.setRenderHint(QPainter::Antialiasing);
        // Shapes are laid out on a grid of 20 by 20 units, and u is the size of one unit. A
        // rectangle 40 wide gives u = 2 and a pen 3.2 wide, so the proportions hold at each size.
        const qreal u = r.width() / 20.0;
        QPen pen(color, 1.6 * u, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        switch (kind) {
        case HeaderIcon::video: {
            p.drawRoundedRect(QRectF(2 * u, 6 * u, 11 * u, 8 * u), 1.5 * u, 1.5 * u);
            QPolygonF lens;
            // The lens starts at x = 13, where the body ends (2 + 11). drawPolygon() closes the
            // outline from the last point back to the first.
            lens << QPointF(13 * u, 9 * u) << QPointF(18 * u, 6 * u) << QPointF(18 * u, 14 * u)
                 << QPointF(13 * u, 11 * u);
            p.drawPolygon(lens);
            break;
        }
        case HeaderIcon::phone: {
            // One continuous outline of the handset; the last curve ends at (5, 3), where the path
            // began, so no gap shows.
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
            // The circle has its centre at (8, 8) and radius 5, so its lower right diagonal point
            // is near (11.5, 11.5), where the handle starts.
            p.drawLine(QPointF(11.5 * u, 11.5 * u), QPointF(17 * u, 17 * u));
            break;
        case HeaderIcon::info:
            p.drawEllipse(QRectF(2.5 * u, 2.5 * u, 15 * u, 15 * u));
            p.drawLine(QPointF(10 * u, 9 * u), QPointF(10 * u, 14 * u));
            // The brush fills the dot, and the pen still draws around it: 0.6 plus half of 1.6
            // gives a radius of 1.4 units, ending at y = 7.6, just above the stem.
            p.setBrush(color);
            p.drawEllipse(QPointF(10 * u, 6.2 * u), 0.6 * u, 0.6 * u);
            break;
        case HeaderIcon::more:
            p.setBrush(color);
            // Without a pen the dots keep their radius of 1.6 units. Their centres lie at y = 4.5,
            // 10 and 15.5, evenly about the middle.
            p.setPen(Qt::NoPen);
            for (int i = 0; i < 3; ++i)
                p.drawEllipse(QPointF(10 * u, (4.5 + 5.5 * i) * u), 1.6 * u, 1.6 * u);
            break;
        }
    });
}
} // namespace

ChatHeader::ChatHeader(Actions actions, QWidget *parent) : QWidget(parent), _actions(std::move(actions))
{
    setObjectName(QStringLiteral("ChatHeader"));
    // A QWidget subclass paints no style sheet background or border without this attribute. The
    // selector below uses the object name, which keeps the rule from spreading to the child
    // widgets.
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#ChatHeader { border-bottom: 1px solid %1; background: #111111; }")
                      .arg(AppColors::css(AppColors::lineGrey)));
    auto *headerRow = new QHBoxLayout(this);
    headerRow->setContentsMargins(8, 8, 8, 8);
    headerRow->setSpacing(6);
    auto *back = new QToolButton;
    back->setObjectName(QStringLiteral("ChatBackButton"));
    back->setIcon(makeIcon(IconKind::arrowBack, AppColors::accentOrange, 20));
    back->setToolTip(QStringLiteral("Zurück"));
    back->setAutoRaise(true);
    // The callback is tested when the button is clicked, so an action left empty makes the button
    // do nothing.
    connect(back, &QToolButton::clicked, this, [this] {
        if (_actions.onBack)
            _actions.onBack();
    });
    headerRow->addWidget(back);
    _buttons.append(back);

    _peerArea = new ClickArea([this] {
        if (_actions.onProfile)
            _actions.onProfile();
    });
    _peerArea->setObjectName(QStringLiteral("ChatPeerArea"));
    auto *peerRow = new QHBoxLayout(_peerArea);
    peerRow->setContentsMargins(0, 0, 0, 0);
    peerRow->setSpacing(10);
    _avatarSlot = new QWidget;
    // Holds the avatar of 36 px and the 2 px by which the online dot sticks out. The slot has no
    // layout: showPeer() places its children by coordinates.
    _avatarSlot->setFixedSize(38, 38);
    peerRow->addWidget(_avatarSlot);
    auto *names = new QVBoxLayout;
    names->setSpacing(0);
    auto *nameRow = new QHBoxLayout;
    nameRow->setSpacing(6);
    _name = new QLabel;
    _name->setObjectName(QStringLiteral("ChatPeerName"));
    // QLabel otherwise guesses the format, and a name that looks like HTML would be rendered as
    // rich text.
    _name->setTextFormat(Qt::PlainText);
    _name->setFont(AppTheme::textStyle(15, QFont::DemiBold));
    _name->setStyleSheet(QStringLiteral("color: %1;").arg(AppColors::css(AppColors::accentOrange)));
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
    _availability->setStyleSheet(QStringLiteral("color: %1;").arg(AppColors::css(AppColors::textGrey)));
    nameRow->addWidget(_availability);
    nameRow->addStretch(1);
    names->addLayout(nameRow);
    _status = new QLabel;
    _status->setObjectName(QStringLiteral("ChatPeerStatus"));
    _status->setTextFormat(Qt::PlainText);
    _status->setFont(AppTheme::textStyle(11));
    names->addWidget(_status);
    peerRow->addLayout(names);
    headerRow->addWidget(_peerArea);
    headerRow->addStretch(1);

    // Adds one button at the right end, so the order of the calls below is the order on screen.
    // The reference captures are fine because this helper runs only inside the constructor. The
    // tooltip doubles as the key for button().
    const auto button = [&](const QString &tip, HeaderIcon icon, std::function<void()> action) {
        auto *b = new QToolButton;
        b->setObjectName(QStringLiteral("ChatHeaderButton"));
        b->setIcon(headerIcon(icon, AppColors::accentOrange));
        b->setIconSize(QSize(20, 20));
        b->setToolTip(tip);
        b->setAccessibleName(tip);
        b->setAutoRaise(true);
        b->setCursor(Qt::PointingHandCursor);
        // With the header as context, the connection ends when the header is destroyed.
        connect(b, &QToolButton::clicked, this, std::move(action));
        headerRow->addWidget(b);
        _buttons.append(b);
    };
    const auto call = [this](bool isVideo) {
        // Returns a new function that holds its own copy of isVideo, so the two call buttons share
        // the code but not the value.
        return [this, isVideo] {
            if (_actions.onCall)
                _actions.onCall(isVideo);
        };
    };
    const auto profile = [this] {
        if (_actions.onProfile)
            _actions.onProfile();
    };
    button(QStringLiteral("Video-Anruf"), HeaderIcon::video, call(true));
    button(QStringLiteral("Anrufen"), HeaderIcon::phone, call(false));
    button(QStringLiteral("Suche"), HeaderIcon::search, profile);
    button(QStringLiteral("Kontaktinfo & Medien"), HeaderIcon::info, [this] {
        if (_actions.onContactInfo)
            _actions.onContactInfo();
    });
    button(QStringLiteral("Menü"), HeaderIcon::more, profile);
}

// Finds a button by its exact tooltip text, the back button included; nullptr when none matches.
// Changing a tooltip therefore changes what callers have to ask for.
QToolButton *ChatHeader::button(const QString &toolTip) const
{
    for (QToolButton *b : _buttons)
        if (b->toolTip() == toolTip)
            return b;
    return nullptr;
}

void ChatHeader::showPeer(const Peer &peer)
{
    const QString &name = peer.name;
    const bool online = peer.online;
    const QString initial = name.isEmpty() ? QStringLiteral("?") : name.left(1).toUpper();
    // The key holds what decides a rebuild: "anna" online gives "A:on", and going offline gives
    // "A:off" and a new tile. While it stays the same, the existing widgets are kept.
    const QString avatarKey = initial + (online ? QStringLiteral(":on") : QStringLiteral(":off"));
    if (avatarKey != _avatarKey) {
        _avatarKey = avatarKey;
        // Only direct children are listed, because deleting a parent deletes its children too; a
        // recursive list would hold pointers to widgets already deleted.
        qDeleteAll(_avatarSlot->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly));
        auto *letter = new QLabel(initial);
        letter->setTextFormat(Qt::PlainText);
        letter->setAlignment(Qt::AlignCenter);
        letter->setFont(AppTheme::textStyle(15, QFont::Bold));
        letter->setStyleSheet(
            QStringLiteral("color: %1; background: transparent;")
                .arg(AppColors::css(online ? AppColors::accentOrange : AppColors::textGrey)));
        QColor background = online ? AppColors::accentOrange : AppColors::lineGrey;
        // An online peer gets a faint tint of the same orange that the letter shows at full
        // strength.
        if (online)
            background.setAlphaF(0.2);
        auto *avatar = new AvatarTile({.size = 36,
                                       .name = name,
                                       .imageUrl = std::nullopt,
                                       .backgroundColor = background,
                                       .foregroundColor = std::nullopt,
                                       .icon = std::nullopt},
                                      nullptr, letter, _avatarSlot);
        avatar->setObjectName(QStringLiteral("ChatPeerAvatar"));
        avatar->setGeometry(0, 0, 36, 36);
        // Children created after their parent became visible stay hidden until they are shown
        // explicitly; the dot below needs the same.
        avatar->show();
        if (online) {
            // 10 px at the avatar's bottom right, 2 px beyond its edges.
            auto *dot = new OnlineDot(AppColors::pageBlack, 1.5, _avatarSlot);
            dot->setObjectName(QStringLiteral("ChatPeerOnlineDot"));
            dot->setGeometry(28, 28, 10, 10);
            dot->show();
        }
    }
    _name->setText(name);
    _trust->setText(peer.trust);
    // A hidden label takes no room in the row, so an empty text leaves no gap beside the name.
    _trust->setVisible(!peer.trust.isEmpty());
    _availability->setText(peer.availability);
    _availability->setVisible(!peer.availability.isEmpty());
    // Typing outranks the online state: a peer who types is shown as typing even when reported
    // offline.
    const QString status = peer.typing ? QStringLiteral("tippt...")
                           : online    ? QStringLiteral("online")
                                       : QStringLiteral("offline");
    // The header is shown again at every change of the chat (each message): a style sheet set
    // anew styles the label anew, so it is set only when the status changes.
    if (status != _status->text()) {
        // The label starts empty and none of the three texts is empty, so the first call gets here
        // and sets a colour.
        const QColor color = peer.typing ? AppColors::infoCyan
                             : online    ? AppColors::onlineGreen
                                         : AppColors::textGrey;
        _status->setText(status);
        _status->setStyleSheet(QStringLiteral("color: %1;").arg(AppColors::css(color)));
    }
}

// ---- The panel's header and calls -----------------------------------------------------------

void ChatDetailPanel::refreshHeader(const QList<Message> &filtered)
{
    if (_selection.isActive()) {
        const QList<Message> selected = _selection.resolve(filtered);
        SelectionAppBar::Params p;
        p.count = int(_selection.length());
        p.capabilities = SelectionCapabilities::of(selected, [this](const Message &m) { return isOwn(m); });
        // These callbacks run at a later click, so they read the member _filtered as it is then;
        // the list passed to this call may be gone.
        p.onClear = [this] { clearSelection(); };
        p.onDelete = [this] { deleteSelection(_filtered); };
        p.onForward = [this] { forwardAll(_selection.resolve(_filtered)); };
        p.onCopy = [this] { copySelection(_filtered); };
        _selectionBar->setParams(std::move(p));
        _headerStack->setCurrentWidget(_selectionBar);
    } else {
        _headerStack->setCurrentWidget(_header);
    }

    // Filled even while the selection bar is in front, so the header is up to date as soon as the
    // selection ends.
    ChatHeader::Peer peer;
    peer.name = peerName();
    peer.online = isOnline();
    if (_services.chat)
        if (const auto c = _services.chat->getConversation(_peerJid))
            peer.typing = c->isTyping();
    // A missing profile service or a missing value becomes an empty text, for which showPeer()
    // hides the label.
    peer.trust =
        _services.profile ? _services.profile->trustEmojiForUser(_peerJid).value_or(QString()) : QString();
    peer.availability = _services.profile
                            ? _services.profile->availabilityShortForUser(_peerJid).value_or(QString())
                            : QString();
    _header->showPeer(peer);
}

// Without a jid the call goes to the open conversation. The subject in betreff is handed to the
// call service only; the route arguments do not carry it.
void ChatDetailPanel::startCall(bool isVideo, std::optional<QString> jid, QString betreff)
{
    const QString callee = jid.value_or(_peerJid);
    // The call is placed here; the call page, opened at once, finds it under way and places none.
    if (_services.calls)
        startDetached(_services.calls->callPeer(callee, isVideo, betreff));
    if (_services.router)
        _services.router->push(QStringLiteral("/call"),
                               CallRouteArgs{callee, false, isVideo, std::nullopt}.toExtra());
}

} // namespace korvelin
