/*
 * Paints and runs the rows of a conversation list, the tile that leads to the archive, the sheet
 * of actions for one conversation and the question before a deletion. A row keeps its data in
 * `_params`; its text column reads them at every paint, while the avatar and the accessible names
 * are built from them beforehand. Mouse input on the row ends in one event filter, which sorts it
 * into tap, long press, right click or swipe to the left. A swipe that goes far enough leads to a
 * dialog, and the deletion callback runs after its confirmation.
 */
#include "chat/conversation_list.h"

#include "common/avatar_tile.h"
#include "common/glass_dialog.h"
#include "common/peer_text.h"
#include "common/icons.h"
#include "theme/app_theme.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace korvelin::ui {

// Vapor is tested before the type, so a vapor message of type text shows its vaporDisplayText()
// and not its body. Each branch works on the forDisplay() form and keeps the reply arrow in front:
// a reply carrying the file "a.pdf" reads "↩ 📎 a.pdf".
QString conversationPreviewText(const Message &original)
{
    const Message m = original.forDisplay();
    const QString prefix = m.replyToId() ? QStringLiteral("↩ ") : QString();
    if (m.isVapor())
        return prefix + QStringLiteral("💨 ") + m.vaporDisplayText();
    if (m.type() == MessageType::text)
        return prefix + m.body();
    // A missing or empty file name, or one on a type other than image and file, falls through to
    // previewText(), so no bare icon is shown.
    const auto fileName = m.metadataText("fileName");
    if (fileName && !fileName->isEmpty()) {
        if (m.type() == MessageType::image)
            return prefix + QStringLiteral("📷 ") + *fileName;
        if (m.type() == MessageType::file)
            return prefix + QStringLiteral("📎 ") + *fileName;
    }
    return prefix + m.previewText();
}

// A set name passes through shownCut(). Without one, the part of the jid before its first '@'
// stands in, so "a@b" gives "a"; a jid without '@' is shown whole.
QString conversationDisplayName(const Conversation &c)
{
    if (!c.name().isEmpty())
        return shownCut(c.name());
    const qsizetype at = c.jid().indexOf(QLatin1Char('@'));
    return at < 0 ? c.jid() : c.jid().left(at);
}

// Local time with both fields padded to two digits: five past nine gives "09:05".
QString ConversationListItem::timeTextFor(const Conversation &c)
{
    const auto f = c.lastActivity().toLocal().fields();
    return QStringLiteral("%1:%2").arg(f.hour, 2, 10, QLatin1Char('0')).arg(f.minute, 2, 10, QLatin1Char('0'));
}

// Typing wins over the last message. The empty list is caught before last(), which needs at least
// one element.
QString ConversationListItem::previewFor(const Conversation &c)
{
    if (c.isTyping())
        return QStringLiteral("tippt...");
    if (c.messages().isEmpty())
        return QString();
    return conversationPreviewText(c.messages().last());
}

// Joins the parts in a fixed order. A contact "Eva" who is online and typing, with activity at
// 09:05 and two unread messages, gives "Eva, online, tippt, 09:05, 2 ungelesen".
QString ConversationListItem::semanticsLabelFor(const Conversation &c, bool online)
{
    QStringList parts;
    parts << conversationDisplayName(c);
    if (online)
        parts << QStringLiteral("online");
    if (c.isTyping())
        parts << QStringLiteral("tippt");
    else if (!c.messages().isEmpty())
        parts << previewFor(c);
    parts << timeTextFor(c);
    if (c.unreadCount() > 0)
        parts << QString::number(c.unreadCount()) + QStringLiteral(" ungelesen");
    // An empty name or preview would otherwise leave two separators in a row.
    parts.removeAll(QString());
    return parts.join(QStringLiteral(", "));
}

namespace {

// The alert-red area behind a swiped row, with the white delete icon at its right edge.
class SwipeBackground final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(rect(), AppColors::alertRed);
        // The icon is 24 wide and ends 20 before the right edge: at a width of 360 it spans 316 to
        // 340.
        paintIcon(p, QRectF(width() - 20 - 24, (height() - 24) / 2.0, 24, 24), IconKind::deleteFilled, Qt::white);
    }
};

// The row's background and hover state live in the body, which moves while swiped.
class ItemBody final : public QWidget {
public:
    // The colour comes from a function, not a stored value, so each paint picks up the current
    // step of the row's fade. Whoever changes that colour must call update() on the body.
    ItemBody(std::function<QColor()> background, QWidget *parent)
        : QWidget(parent), _background(std::move(background))
    {
        // Makes Qt send the HoverEnter and HoverLeave events that the row's event filter listens
        // for.
        setAttribute(Qt::WA_Hover);
        setMouseTracking(true);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        // Opaque while swiped, so the red area shows only where the body has moved away.
        if (pos().x() != 0)
            p.fillRect(rect(), AppColors::pageBlack);
        p.fillRect(rect(), _background());
    }

private:
    std::function<QColor()> _background;
};

// A round tint appears under the icon while hovered and grows stronger while pressed; at rest the
// icon stands alone.
class DeleteButton final : public QAbstractButton {
public:
    explicit DeleteButton(QWidget *parent) : QAbstractButton(parent)
    {
        setFixedSize(32, 32);
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (underMouse() || isDown()) {
            p.setPen(Qt::NoPen);
            p.setBrush(AppColors::withOpacity(AppColors::alertRed, isDown() ? 0.18 : 0.08));
            p.drawEllipse(QRectF(rect()));
        }
        // Centred: 7 on either side of 18 makes the fixed 32.
        paintIcon(p, QRectF(7, 7, 18, 18), IconKind::deleteOutline, AppColors::withOpacity(AppColors::alertRed, 0.6));
    }
};

// The two text lines, painted; for screen readers the one button of the row. Mouse input passes
// to the body, which decides between tap, long press and swipe.
class TextColumn final : public QAbstractButton {
public:
    // Keeps a pointer to the row instead of copies, so new parameters need no more than an
    // update() here. The row must outlive this widget, which holds because it is an ancestor in
    // the widget tree.
    TextColumn(const ConversationListItem *item, QWidget *parent) : QAbstractButton(parent), _item(item)
    {
        // Mouse presses are ignored below, so focus comes by Tab and a click by keyboard or
        // accessibility action.
        setFocusPolicy(Qt::TabFocus);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    }
    QSize sizeHint() const override { return {200, 46}; }

protected:
    // An ignored mouse event travels on to the parent, the body, where the row's filter sees it.
    // Accepting one of these would break taps and swipes that begin on the text.
    void mousePressEvent(QMouseEvent *e) override { e->ignore(); }
    void mouseReleaseEvent(QMouseEvent *e) override { e->ignore(); }
    void mouseMoveEvent(QMouseEvent *e) override { e->ignore(); }
    void mouseDoubleClickEvent(QMouseEvent *e) override { e->ignore(); }
    // Looks up the tip in the areas left by the last paint, which are in this widget's own
    // coordinates. Outside them a tip still showing is taken down.
    bool event(QEvent *e) override
    {
        if (e->type() == QEvent::ToolTip) {
            auto *help = static_cast<QHelpEvent *>(e);
            for (const auto &[rect, tip] : _tips) {
                if (rect.contains(help->pos())) {
                    QToolTip::showText(help->globalPos(), tip, this, rect.toAlignedRect());
                    return true;
                }
            }
            QToolTip::hideText();
            e->ignore();
            return true;
        }
        return QAbstractButton::event(e);
    }
    void paintEvent(QPaintEvent *) override;

private:
    const ConversationListItem *_item;
    std::vector<std::pair<QRectF, QString>> _tips;
};

void TextColumn::paintEvent(QPaintEvent *)
{
    const auto &params = _item->params();
    const Conversation &c = params.conversation;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Rebuilt at every paint, so the tip areas match the marks just drawn and none remains from a
    // mark that is gone.
    _tips.clear();

    const qreal line1 = 22;
    // Centres the block of both lines, 22 + 4 + 18 = 44 high: at a height of 46 it starts at 1.
    const qreal top = (height() - (line1 + 4 + 18)) / 2.0;
    const QRectF first(0, top, width(), line1);
    const QRectF second(0, top + line1 + 4, width(), 18);

    // First line, from the right: the time, then the marks, then the name takes what is left.
    const QFont timeFont = AppTheme::textStyle(11);
    const QString time = ConversationListItem::timeTextFor(c);
    const qreal timeWidth = QFontMetricsF(timeFont).horizontalAdvance(time);
    struct Mark {
        qreal width;
        std::function<void(const QRectF &)> draw;
        QString tip;
    };
    // Marks are collected first and drawn later, because the room for the name depends on their
    // total width. The closures hold the painter by reference and must not outlive this call.
    std::vector<Mark> marks;
    const auto &b = params.badges;
    if (b.trustEmoji && !b.trustEmoji->isEmpty()) {
        const QFont f = AppTheme::emojiStyle(14);
        const QString emoji = *b.trustEmoji;
        // The font and the emoji are locals of this block and the closure runs after it has ended,
        // so they are captured by copy.
        marks.push_back({QFontMetricsF(f).horizontalAdvance(emoji), [&p, f, emoji](const QRectF &r) {
                             p.setFont(f);
                             p.setPen(AppColors::accentOrange);
                             p.drawText(r, Qt::AlignCenter, emoji);
                         },
                         QStringLiteral("Vertrauensstufe")});
    }
    if (_item->showsNoteMark()) {
        marks.push_back({24, [&p](const QRectF &r) {
                             const QRectF chip(r.left(), r.center().y() - 9, 24, 18);
                             p.setPen(QPen(AppColors::withOpacity(AppColors::signalYellow, 0.4), 0.5));
                             p.setBrush(AppColors::withOpacity(AppColors::signalYellow, 0.15));
                             p.drawRoundedRect(chip.adjusted(0.25, 0.25, -0.25, -0.25), AppShape::chipRadius,
                                               AppShape::chipRadius);
                             p.setFont(AppTheme::emojiStyle(10));
                             p.drawText(chip, Qt::AlignCenter, QStringLiteral("🎵"));
                         },
                         QString()});
    }
    if (_item->showsAvailability()) {
        const QFont f = AppTheme::textStyle(10);
        // Safe to dereference: showsAvailability() has just tested that the text is there and not
        // empty.
        const QString text = *b.availability;
        marks.push_back({QFontMetricsF(f).horizontalAdvance(text), [&p, f, text](const QRectF &r) {
                             p.setFont(f);
                             p.setPen(AppColors::textGrey);
                             p.drawText(r, Qt::AlignVCenter | Qt::AlignLeft, text);
                         },
                         QString()});
    }
    if (params.muted) {
        marks.push_back({12, [&p](const QRectF &r) {
                             paintIcon(p, QRectF(r.left(), r.center().y() - 6, 12, 12), IconKind::notificationsOff,
                                       AppColors::lineGrey);
                         },
                         QStringLiteral("Stummgeschaltet")});
    }
    if (params.pinned) {
        marks.push_back({12, [&p](const QRectF &r) {
                             paintIcon(p, QRectF(r.left(), r.center().y() - 6, 12, 12), IconKind::pushPin,
                                       AppColors::accentOrange);
                         },
                         QStringLiteral("Angeheftet")});
    }
    // Each mark counts with a gap of 6, so two marks of 12 take 36.
    qreal marksWidth = 0;
    for (const auto &m : marks)
        marksWidth += m.width + 6;
    const QFont nameFont = AppTheme::textStyle(15, _item->nameWeight());
    const QFontMetricsF nameMetrics(nameFont);
    // With a width of 260, a time 30 wide and 36 for marks, the name gets 260 - 30 - 8 - 36 = 186.
    // In a very narrow row the difference can turn negative, hence the lower limit of 0.
    const qreal nameRoom = std::max<qreal>(0, width() - timeWidth - 8 - marksWidth);
    const QString name = nameMetrics.elidedText(_item->displayName(), Qt::ElideRight, nameRoom);
    p.setFont(nameFont);
    p.setPen(AppColors::accentOrange);
    const qreal nameWidth = std::min(nameRoom, nameMetrics.horizontalAdvance(name));
    p.drawText(QRectF(first.left(), first.top(), nameWidth + 1, first.height()), Qt::AlignVCenter | Qt::AlignLeft,
               name);
    // The marks follow the name directly rather than lining up at the time: after a name 80 wide,
    // two marks of 12 start at 86 and 104.
    qreal x = nameWidth + 6;
    for (const auto &m : marks) {
        const QRectF r(x, first.top(), m.width, first.height());
        m.draw(r);
        if (!m.tip.isEmpty())
            _tips.emplace_back(r, m.tip);
        x += m.width + 6;
    }
    p.setFont(timeFont);
    p.setPen(_item->timeColor());
    p.drawText(QRectF(width() - timeWidth - 1, first.top(), timeWidth + 1, first.height()),
               Qt::AlignVCenter | Qt::AlignRight, time);

    // Second line: the preview and, at the right, the unread badge.
    qreal badgeWidth = 0;
    if (const auto badge = _item->badgeText()) {
        const QFont f = AppTheme::textStyle(10, QFont::Bold);
        // The text gets 14 of padding, but the pill is at least 20 wide: a text of 5 gives 20, one
        // of 18 gives 32.
        badgeWidth = std::max<qreal>(20, QFontMetricsF(f).horizontalAdvance(*badge) + 14);
        const QRectF pill(width() - badgeWidth, second.center().y() - 9, badgeWidth, 18);
        p.setPen(Qt::NoPen);
        p.setBrush(_item->badgeColor());
        p.drawRoundedRect(pill, AppShape::controlRadius, AppShape::controlRadius);
        p.setFont(f);
        p.setPen(Qt::black);
        p.drawText(pill, Qt::AlignCenter, *badge);
        // The gap of 8 is added after the pill is drawn, so it narrows the preview and not the
        // pill. Without a badge the width stays 0 and the preview has the whole line.
        badgeWidth += 8;
    }
    const QFont previewFont = AppTheme::textStyle(13, _item->previewWeight());
    p.setFont(previewFont);
    p.setPen(_item->previewColor());
    // Elided to the row at every paint: a message of megabytes is measured only as far as a row
    // could ever show.
    QString preview = shownCut(ConversationListItem::previewFor(c));
    // Line breaks become spaces because the preview is a single line. This runs on the cut text,
    // so a huge message is not searched in full.
    preview.replace(QLatin1Char('\n'), QLatin1Char(' '));
    p.drawText(QRectF(0, second.top(), width() - badgeWidth, second.height()), Qt::AlignVCenter | Qt::AlignLeft,
               QFontMetricsF(previewFont).elidedText(preview, Qt::ElideRight, width() - badgeWidth));
}

} // namespace

ConversationListItem::ConversationListItem(Params params, QWidget *parent)
    : QWidget(parent), _params(std::move(params)), _background(Qt::transparent)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(74);

    // Created before the body: later siblings stack above earlier ones, so the body covers the red
    // area until it moves. moveBody() decides when this widget is visible.
    _behind = new SwipeBackground(this);
    _behind->setAccessibleName(QStringLiteral("Chat mit ") + displayName() + QStringLiteral(" löschen"));
    _behind->hide();

    _body = new ItemBody([this] { return _background; }, this);
    // The filter receives hover and mouse events of the body, including those the text column
    // passes up. Left clicks on the delete button are handled by the button and start no swipe.
    _body->installEventFilter(this);
    auto *row = new QHBoxLayout(_body);
    row->setContentsMargins(12, 10, 8, 10);
    row->setSpacing(12);

    const bool online = _params.online;
    auto *tile = new AvatarTile({.size = 50,
                                 .name = displayName(),
                                 .imageUrl = std::nullopt,
                                 .backgroundColor = online ? AppColors::withOpacity(AppColors::accentOrange, 0.18)
                                                           : AppColors::raisedGrey,
                                 .foregroundColor = online ? AppColors::accentOrange : AppColors::textGrey,
                                 .icon = std::nullopt});
    _avatar = new AvatarTileWithStatus(tile, online, AppColors::deepBlack, _body);
    row->addWidget(_avatar, 0, Qt::AlignVCenter);

    _text = new TextColumn(this, _body);
    _text->setAccessibleName(semanticsLabel());
    // The way in for keyboard and screen reader; a mouse tap reaches `onTap` through eventFilter()
    // instead, so the two do not both fire.
    connect(_text, &QAbstractButton::clicked, this, [this] {
        if (_params.onTap)
            _params.onTap();
    });
    row->addWidget(_text, 1);

    _slot = new QWidget(_body);
    _slot->setFixedWidth(32);
    auto *slotLayout = new QVBoxLayout(_slot);
    slotLayout->setContentsMargins(0, 0, 0, 0);
    _delete = new DeleteButton(_slot);
    const QString deleteLabel = QStringLiteral("Chat mit ") + displayName() + QStringLiteral(" löschen");
    _delete->setToolTip(deleteLabel);
    _delete->setAccessibleName(deleteLabel);
    connect(_delete, &QAbstractButton::clicked, this, [this] {
        if (_params.onDelete)
            _params.onDelete();
    });
    slotLayout->addWidget(_delete, 0, Qt::AlignCenter);
    row->addWidget(_slot, 0);

    _longPress = new QTimer(this);
    _longPress->setSingleShot(true);
    // The flag is set before the menu callback, so the release that follows is not taken for a tap
    // as well. A press that has ended or turned into a swipe opens no menu.
    connect(_longPress, &QTimer::timeout, this, [this] {
        if (!_pressed || _swiping)
            return;
        _longPressed = true;
        if (_params.onContextMenu)
            _params.onContextMenu();
    });

    _fade = new QVariantAnimation(this);
    // Each step stores the colour where the body's background function reads it, then repaints the
    // body.
    connect(_fade, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        _background = v.value<QColor>();
        _body->update();
    });
    // Set directly, so a new row starts in its proper colour without a fade.
    _background = backgroundColor();
    updateDeleteButton();
}

// Takes new data into the existing row where a repaint is enough, such as messages, typing, unread
// count, badges or callbacks. Returns false and leaves the row unchanged when the jid, shown name,
// online state or selection differs: these went into the avatar, the delete labels or the
// background when the row was built, so the caller needs a new row.
bool ConversationListItem::takeParams(Params params)
{
    const Conversation &was = _params.conversation;
    const Conversation &next = params.conversation;
    if (next.jid() != was.jid() || conversationDisplayName(next) != displayName() || params.online != _params.online ||
        params.selected != _params.selected)
        return false;
    // `was` and `next` refer into the two parameter objects, so the comparisons must come before
    // this move.
    _params = std::move(params);
    _text->setAccessibleName(semanticsLabel());
    _text->update();
    return true;
}

QSize ConversationListItem::sizeHint() const
{
    return {360, 74};
}

QString ConversationListItem::displayName() const
{
    return conversationDisplayName(_params.conversation);
}

QString ConversationListItem::dismissKey() const
{
    return QStringLiteral("dismiss_") + _params.conversation.jid();
}

QString ConversationListItem::semanticsLabel() const
{
    return semanticsLabelFor(_params.conversation, _params.online);
}

// No badge for a count of zero or below.
std::optional<QString> ConversationListItem::badgeText() const
{
    const int n = _params.conversation.unreadCount();
    if (n <= 0)
        return std::nullopt;
    return QString::number(n);
}

// Muting greys the badge alone; the time and preview colours still follow the unread count.
QColor ConversationListItem::badgeColor() const
{
    return _params.muted ? AppColors::lineGrey : AppColors::accentOrange;
}

QFont::Weight ConversationListItem::nameWeight() const
{
    return _params.conversation.unreadCount() > 0 ? QFont::ExtraBold : QFont::DemiBold;
}

QColor ConversationListItem::timeColor() const
{
    return _params.conversation.unreadCount() > 0 ? AppColors::accentOrange : AppColors::textGrey;
}

QColor ConversationListItem::previewColor() const
{
    return _params.conversation.unreadCount() > 0 ? AppColors::accentOrange : AppColors::textGrey;
}

QFont::Weight ConversationListItem::previewWeight() const
{
    return _params.conversation.unreadCount() > 0 ? QFont::DemiBold : QFont::Normal;
}

bool ConversationListItem::showsNoteMark() const
{
    return _params.badges.moodSongLabel && !_params.badges.moodSongLabel->isEmpty();
}

// The value "always" counts as nothing worth showing, just like a missing or empty text.
bool ConversationListItem::showsAvailability() const
{
    const auto &a = _params.badges.availability;
    return a && !a->isEmpty() && *a != QLatin1String("always");
}

// Selection outranks hovering, so a selected row keeps its colour under the mouse. setHovered()
// uses the result as the target of its fade.
QColor ConversationListItem::backgroundColor() const
{
    if (_params.selected)
        return AppColors::raisedGrey;
    if (_hovered)
        return AppColors::surface;
    return QColor(Qt::transparent);
}

// 0 at rest, negative while the body is moved to the left.
int ConversationListItem::swipeOffset() const
{
    return _body->x();
}

void ConversationListItem::resizeEvent(QResizeEvent *)
{
    _behind->setGeometry(rect());
    // Keeps the current x, so a resize during a swipe or while the question is open does not snap
    // the row back.
    _body->setGeometry(_body->x(), 0, width(), height());
}

void ConversationListItem::updateDeleteButton()
{
    // The slot keeps its width when the button is hidden.
    _delete->setVisible(_hovered || _params.selected);
}

// Enter and HoverEnter can both arrive for one entry of the mouse; the early return keeps the
// second from restarting the fade.
void ConversationListItem::setHovered(bool hovered)
{
    if (hovered == _hovered)
        return;
    _hovered = hovered;
    updateDeleteButton();
    _fade->stop();
    // Starts from the colour now on screen, so leaving in the middle of a fade turns back without
    // a jump.
    _fade->setStartValue(_background);
    _fade->setEndValue(backgroundColor());
    _fade->setDuration(int(animationTime.count()));
    _fade->start();
}

// Brings the body to `x`, at once or by a slide, and then calls `then`. Without animation `then`
// runs before this method returns; with it, when the slide reaches its end. A new call stops a
// running slide, and the `then` of a slide stopped halfway is dropped.
void ConversationListItem::moveBody(int x, bool animated, std::function<void()> then)
{
    if (_slide) {
        _slide->stop();
        // Deleted later rather than at once, so the call is also allowed from within one of the
        // slide's own signals.
        _slide->deleteLater();
        _slide = nullptr;
    }
    // Tests the target and the present position: on the way back to 0 the red area must stay
    // visible until the body has covered it again.
    _behind->setVisible(x != 0 || _body->x() != 0);
    if (!animated || animationTime.count() <= 0) {
        _body->move(x, 0);
        _behind->setVisible(x != 0);
        if (then)
            then();
        return;
    }
    _slide = new QVariantAnimation(this);
    _slide->setStartValue(_body->x());
    _slide->setEndValue(x);
    _slide->setDuration(int(animationTime.count()));
    _slide->setEasingCurve(QEasingCurve::OutCubic);
    connect(_slide, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) { _body->move(v.toInt(), 0); });
    connect(_slide, &QVariantAnimation::finished, this, [this, x, then = std::move(then)] {
        // Fixes the exact end position before `then` runs, whatever the last animation step was.
        _body->move(x, 0);
        _behind->setVisible(x != 0);
        if (then)
            then();
    });
    _slide->start();
}

// Runs once the body has slid out. `_asking` allows one question at a time and makes eventFilter()
// swallow new presses until the dialog has finished.
void ConversationListItem::askDismiss()
{
    if (_asking)
        return;
    _asking = true;
    const QString name = displayName();
    auto *cancel = GlassDialog::cancelButton(QStringLiteral("Abbrechen"));
    auto *confirm = GlassDialog::destructiveButton(QStringLiteral("Löschen"));
    // The parent is the window, not the row: a dialog owned by the row would be destroyed with it
    // and the answer lost.
    auto *dialog = new GlassDialog(
        QStringLiteral("Chat löschen?"),
        GlassDialog::textContent(QStringLiteral("Möchtest du den Chat mit ") + name + QStringLiteral(" wirklich löschen?"),
                                 AppColors::textGrey, 13),
        {cancel, confirm}, AppColors::accentOrange, std::nullopt, window());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    connect(confirm, &QPushButton::clicked, dialog, &QDialog::accept);
    // The answer belongs to the conversation asked about, not to this widget: the screen may
    // rebuild its rows while the question is open (the peer types, comes online, writes), and a
    // confirmed deletion must still happen. So the callback is taken now and the dialog, not the
    // row, carries the connection.
    QPointer<ConversationListItem> self(this);
    // `self` turns null when the row is destroyed, so it is tested before each use. Any result
    // other than Accepted, including closing with Escape, slides a surviving row back.
    connect(dialog, &QDialog::finished, dialog, [self, onDismissed = _params.onDismissed](int result) {
        if (self)
            self->_asking = false;
        if (result == QDialog::Accepted) {
            // The row goes; the screen deletes the conversation at once.
            if (self)
                self->hide();
            if (onDismissed)
                onDismissed();
        } else if (self) {
            self->moveBody(0, true);
        }
    });
    // Returns at once; the answer arrives in the handler above.
    dialog->open();
}

// A press records the start, a move decides whether it is a swipe, and the release acts on the
// outcome. `_pressed` says that a gesture is running, `_swiping` that it moves the body, and
// `_longPressed` that the menu has already been asked for. Returning true keeps the event from the
// body itself.
bool ConversationListItem::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != _body)
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::Enter:
    case QEvent::HoverEnter:
        setHovered(true);
        break;
    case QEvent::Leave:
    case QEvent::HoverLeave:
        setHovered(false);
        break;
    case QEvent::MouseButtonPress: {
        auto *me = static_cast<QMouseEvent *>(event);
        // `_pressed` stays false here, so the moves and the release that follow this press do
        // nothing either.
        if (_asking)
            return true;
        if (me->button() == Qt::RightButton) {
            if (_params.onContextMenu)
                _params.onContextMenu();
            return true;
        }
        if (me->button() != Qt::LeftButton)
            return false;
        _pressed = true;
        _swiping = false;
        _longPressed = false;
        // Global coordinates, because the body moves under the mouse during a swipe and positions
        // relative to it would shift along.
        _pressAt = me->globalPosition();
        // Without a menu callback no timer runs, and a long hold released on the row still counts
        // as a tap.
        if (_params.onContextMenu)
            _longPress->start(longPressTime);
        return true;
    }
    case QEvent::MouseMove: {
        auto *me = static_cast<QMouseEvent *>(event);
        if (!_pressed)
            return false;
        const qreal dx = me->globalPosition().x() - _pressAt.x();
        // The direction is settled once, at the first move that reaches the drag distance. With a
        // distance of 10, dx = -10 starts a swipe, while dx = 10 ends the gesture, so its release
        // is no tap. Smaller movements leave tap and long press possible.
        if (!_swiping && std::abs(dx) >= QApplication::startDragDistance()) {
            _longPress->stop();
            // Only from the end side to the start side: a swipe to the right does nothing.
            _swiping = dx < 0;
            if (!_swiping)
                _pressed = false;
        }
        // The body follows the mouse between fully out and its resting place: at a width of 360,
        // dx = -400 gives -360, and moving back past the start gives 0.
        if (_swiping)
            moveBody(int(std::clamp<qreal>(dx, -width(), 0)), false);
        return true;
    }
    case QEvent::MouseButtonRelease: {
        auto *me = static_cast<QMouseEvent *>(event);
        if (me->button() != Qt::LeftButton)
            return false;
        const bool wasPressed = _pressed;
        _pressed = false;
        // A press shorter than the long press time must not open the menu after the release.
        _longPress->stop();
        if (_swiping) {
            _swiping = false;
            // `dismissThreshold` is a share of the row width. Once it is reached, the body slides
            // out completely and the question follows at the end of that slide; below it the body
            // slides back.
            if (-_body->x() >= width() * dismissThreshold)
                moveBody(-width(), true, [this] { askDismiss(); });
            else
                moveBody(0, true);
            return true;
        }
        // A tap needs a press that began here, no long press, and a release inside the body;
        // dragging off the row before letting go cancels it.
        if (wasPressed && !_longPressed && _body->rect().contains(me->position().toPoint()) && _params.onTap)
            _params.onTap();
        return true;
    }
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

// ---------------------------------------------------------------------------------------------
ArchivedShelfTile::ArchivedShelfTile(int count, int unreadCount, std::function<void()> onTap, QWidget *parent)
    : QAbstractButton(parent), _count(count), _unread(unreadCount), _onTap(std::move(onTap))
{
    setAccessibleName(semanticsLabelFor(count, unreadCount));
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(45);
    // Makes Qt repaint the tile when the mouse enters or leaves, which the hover tint in
    // paintEvent() depends on.
    setAttribute(Qt::WA_Hover);
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (_onTap)
            _onTap();
    });
}

// The unread part is added when there is something unread: 3 and 2 give "Archiviert, 3
// Unterhaltungen, 2 ungelesen".
QString ArchivedShelfTile::semanticsLabelFor(int count, int unreadCount)
{
    QString out = QStringLiteral("Archiviert, ") + QString::number(count) + QStringLiteral(" Unterhaltungen");
    if (unreadCount > 0)
        out += QStringLiteral(", ") + QString::number(unreadCount) + QStringLiteral(" ungelesen");
    return out;
}

// Unread messages take the place of the number of conversations: with 5 archived and 2 unread it
// shows "2", with none unread "5". paintEvent() tells the two apart by colour.
QString ArchivedShelfTile::numberText() const
{
    return QString::number(_unread > 0 ? _unread : _count);
}

QSize ArchivedShelfTile::sizeHint() const
{
    return {360, 45};
}

void ArchivedShelfTile::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (underMouse() || isDown())
        p.fillRect(rect().adjusted(0, 0, 0, -1), AppColors::withOpacity(AppColors::accentOrange, isDown() ? 0.1 : 0.04));
    // The lowest pixel row belongs to the separator, so the content is centred in the rest: at a
    // height of 45 the middle is 22 and the icon spans 13 to 31.
    const qreal mid = (height() - 1) / 2.0;
    paintIcon(p, QRectF(16, mid - 9, 18, 18), IconKind::archiveOutline, AppColors::textGrey);
    p.setFont(AppTheme::textStyle(13));
    p.setPen(AppColors::textGrey);
    p.drawText(QRectF(48, 0, width() - 100, height() - 1), Qt::AlignVCenter | Qt::AlignLeft,
               QStringLiteral("Archiviert"));
    p.setFont(AppTheme::textStyle(12, QFont::Bold));
    p.setPen(_unread > 0 ? AppColors::accentOrange : AppColors::textGrey);
    p.drawText(QRectF(0, 0, width() - 16, height() - 1), Qt::AlignVCenter | Qt::AlignRight, numberText());
    p.fillRect(QRectF(0, height() - 1, width(), 1), AppColors::surface);
}

// ---------------------------------------------------------------------------------------------
ConversationActionsSheet *ConversationActionsSheet::show(QWidget *context, const ConversationFlags &flags,
                                                         const QString &name, Callbacks callbacks, const Clock &clock)
{
    QWidget *window = context ? context->window() : nullptr;
    // The clock is read once, so the test for a running mute and the ends of the offered mutes
    // share one instant. A mute chosen some minutes later still counts from the opening of the
    // sheet.
    auto *sheet = new ConversationActionsSheet(flags, name, std::move(callbacks), clock.now().toLocal(), window);
    sheet->openAt(context);
    return sheet;
}

ConversationActionsSheet::ConversationActionsSheet(const ConversationFlags &flags, const QString &name,
                                                   Callbacks callbacks, const Timestamp &now, QWidget *parent)
    : BottomSheet(20, parent), _now(now), _callbacks(std::move(callbacks))
{
    setTitle(name);
    // Icon and text name what the tap will do, not the present state; the archive entry below
    // follows the same rule.
    addEntry(flags.pinned() ? IconKind::pushPinOutline : IconKind::pushPin,
             flags.pinned() ? QStringLiteral("Nicht mehr anheften") : QStringLiteral("Anheften"), [this] {
                 if (_callbacks.onTogglePin)
                     _callbacks.onTogglePin();
             });
    // A mute that has already ended counts as none, so the durations are offered again. While one
    // is running, the single entry lifts it by passing no end time.
    if (flags.isMuted(_now)) {
        addEntry(IconKind::notificationsActive, QStringLiteral("Stummschaltung aufheben"), [this] {
            if (_callbacks.onMute)
                _callbacks.onMute(std::nullopt);
        });
    } else {
        for (const MuteDuration d : MuteDuration::values()) {
            // `d` is captured by copy, since the loop variable is gone by the time the entry is
            // tapped.
            addEntry(IconKind::notificationsOff, QStringLiteral("Stumm: ") + d.label(), [this, d] {
                if (_callbacks.onMute)
                    _callbacks.onMute(d.until(_now));
            });
        }
    }
    addEntry(IconKind::raisedHand, QStringLiteral("Anklopfen (einmal am Tag)"), [this] {
        if (_callbacks.onKnock)
            _callbacks.onKnock();
    });
    addEntry(flags.archived() ? IconKind::unarchive : IconKind::archive,
             flags.archived() ? QStringLiteral("Aus dem Archiv holen") : QStringLiteral("Archivieren"), [this] {
                 if (_callbacks.onToggleArchive)
                     _callbacks.onToggleArchive();
             });
}

// Gives the sheet's entries one look. The base method is named explicitly because this method has
// the same name.
void ConversationActionsSheet::addEntry(IconKind kind, const QString &text, std::function<void()> action)
{
    BottomSheet::addEntry(makeIcon(kind, AppColors::accentOrange, 20), text, AppColors::accentOrange,
                          QStringLiteral("ConversationActionEntry"), std::move(action));
}

// ---------------------------------------------------------------------------------------------
GlassDialog *confirmDeleteConversation(QWidget *context, const Conversation &conversation,
                                       std::function<void()> onConfirm)
{
    // The conversation is read here and not kept, so the reference need not outlive this call.
    const QString name = conversationDisplayName(conversation);
    auto *cancel = GlassDialog::cancelButton(QStringLiteral("Abbrechen"));
    auto *confirm = GlassDialog::destructiveButton(QStringLiteral("Löschen"));
    auto *dialog = new GlassDialog(QStringLiteral("Chat löschen?"),
                                   GlassDialog::textContent(QStringLiteral("Möchtest du den Chat mit ") + name
                                                                + QStringLiteral(" wirklich löschen?\nDie Nachrichten "
                                                                                 "werden unwiderruflich entfernt."),
                                                            AppColors::textGrey, 13),
                                   {cancel, confirm}, AppColors::accentOrange, std::nullopt,
                                   context ? context->window() : nullptr);
    // The dialog deletes itself once closed, so the returned pointer must not be used after that.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(confirm, &QPushButton::clicked, dialog, [dialog, onConfirm = std::move(onConfirm)] {
        // The callback is copied to the stack before accept() closes the dialog, so the call does
        // not depend on the dialog or this closure living on. It runs after the dialog has closed;
        // cancelling closes the dialog without calling it.
        auto callback = onConfirm;
        dialog->accept();
        if (callback)
            callback();
    });
    dialog->open();
    return dialog;
}

} // namespace korvelin::ui
