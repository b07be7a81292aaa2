/*
 * Scrolls the chat to a given entry and draws the button that leads back to its end. ChatJump
 * works through the scroll controller in a loop: it jumps to an estimated offset, waits a frame,
 * and checks whether the wanted bubble has attached to its key; once it has, ensureVisible() does
 * the exact, animated scroll. ScrollAreaController carries this out on a QScrollArea's vertical
 * bar. Both waits run on timers inside coroutines, so widgets may disappear in between and are
 * checked again afterwards. The button is independent of this and just calls the callback it was
 * given.
 */
#include "chat/chat_jump.h"

#include "chat/chat_glyphs.h"
#include "theme/app_theme.h"

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTimer>
#include <QEasingCurve>
#include <QPainter>
#include <QPropertyAnimation>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace korvelin::ui {

ScrollAreaController::ScrollAreaController(QScrollArea *area) : _area(area) {}

bool ScrollAreaController::hasPosition() const
{
    // An area without a content widget counts as having no position, since there is nothing to map
    // a bubble into.
    return _area && _area->widget();
}

double ScrollAreaController::offset() const
{
    return _area ? _area->verticalScrollBar()->value() : 0;
}

double ScrollAreaController::minOffset() const
{
    return _area ? _area->verticalScrollBar()->minimum() : 0;
}

double ScrollAreaController::maxOffset() const
{
    return _area ? _area->verticalScrollBar()->maximum() : 0;
}

void ScrollAreaController::jumpTo(double offset)
{
    if (_area)
        _area->verticalScrollBar()->setValue(static_cast<int>(std::lround(offset)));
}

QCoro::Task<> ScrollAreaController::nextFrame()
{
    // A zero timer runs after the pending layout and paint events of this turn of the loop.
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(0);
    co_await timer;
}

QCoro::Task<> ScrollAreaController::ensureVisible(QWidget *bubble, double align, std::chrono::milliseconds duration)
{
    if (!_area || !bubble || !_area->widget())
        co_return;
    QScrollBar *bar = _area->verticalScrollBar();
    // The bubble must be a descendant of the area's content widget, as mapTo() requires.
    const QPoint inContent = bubble->mapTo(_area->widget(), QPoint(0, 0));
    const int viewport = _area->viewport()->height();
    // align places the bubble in the free height: 0 at the top, 1 at the bottom. With y = 1000, a
    // viewport of 600, a bubble of 100 and align 0.5 the target is 1000 - 250 = 750.
    const double target = inContent.y() - align * (viewport - bubble->height());
    const int to = std::clamp(static_cast<int>(std::lround(target)), bar->minimum(), bar->maximum());
    // When there is no distance or no time to animate, the value is set directly and the coroutine
    // ends without waiting.
    if (to == bar->value() || duration.count() <= 0) {
        bar->setValue(to);
        co_return;
    }
    // The bar owns the animation, so it can be deleted during the wait; the QPointer then turns
    // null.
    QPointer<QPropertyAnimation> animation = new QPropertyAnimation(bar, "value", bar);
    animation->setDuration(static_cast<int>(duration.count()));
    animation->setEasingCurve(QEasingCurve::OutCubic);
    animation->setEndValue(to);
    // The wait is on a timer of this frame, never on the animation: an animation destroyed with
    // its scroll bar emits no finished, and a queued resume to a destroyed object is dropped,
    // which would leave the jump hanging for good. The timer's own interval bounds the wait
    // should the animation never finish (a view that is not drawn).
    QTimer done;
    done.setSingleShot(true);
    done.setInterval(duration + std::chrono::milliseconds(1000));
    QObject::connect(animation.data(), &QAbstractAnimation::finished, &done, [&done] { done.start(0); });
    QObject::connect(animation.data(), &QObject::destroyed, &done, [&done] { done.start(0); });
    animation->start();
    done.start();
    co_await done;
    // Only the guarded animation is used after the wait, as bar may no longer exist by now.
    if (animation)
        animation->deleteLater();
}

// Indexing creates an empty pointer for a new id, which is filled in once. Later calls for the
// same id return the same key, so a bubble and a running jump meet on one object.
std::shared_ptr<ChatJumpKey> ChatJump::keyFor(const QString &id)
{
    auto &key = _keys[id];
    if (!key)
        key = std::make_shared<ChatJumpKey>();
    return key;
}

// Returns true only after the bubble was found and scrolled to. The scroll controller is used
// again after each wait, so it must outlive the task.
QCoro::Task<bool> ChatJump::jumpTo(QString id, ChatScrollController *scroll, int entryIndex, int entryCount)
{
    if (!scroll || !scroll->hasPosition() || entryCount <= 0 || entryIndex < 0)
        co_return false;
    // Held across the waits: clear() may run meanwhile, and the bubble attaches to this key.
    const std::shared_ptr<ChatJumpKey> key = _keys.value(id);
    for (int attempt = 0; attempt < maxAttempts; ++attempt) {
        if (key && key->bubble()) {
            co_await scroll->ensureVisible(key->bubble(), alignment, scrollDuration);
            co_return true;
        }
        const double lo = scroll->minOffset();
        const double hi = scroll->maxOffset();
        // Assumes entries of equal height: entry 50 of 200 with a maximum of 4000 gives 1000. The
        // inner max keeps the clamp bounds in order, which std::clamp requires.
        const double estimate = std::clamp(double(entryIndex) / double(entryCount) * hi, lo, std::max(lo, hi));
        // If the view already stands at the estimate after an earlier try, another jump would
        // change nothing, so it gives up early. A range that grew during layout moves the estimate
        // and allows a further try.
        if (attempt > 0 && std::abs(scroll->offset() - estimate) <= 1.0)
            co_return false;
        scroll->jumpTo(estimate);
        co_await scroll->nextFrame();
        if (!scroll->hasPosition())
            co_return false;
    }
    co_return false;
}

// ---------------------------------------------------------------------------------------------

ScrollToBottomButton::ScrollToBottomButton(std::function<void()> onPressed, int unreadCount, QWidget *parent)
    : QAbstractButton(parent), _onPressed(std::move(onPressed))
{
    setCursor(Qt::PointingHandCursor);
    setFixedSize(sizeHint());
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (_onPressed)
            _onPressed();
    });
    // Goes through the setter so that tooltip and accessible name exist from the start.
    setUnreadCount(unreadCount);
}

void ScrollToBottomButton::setUnreadCount(int unreadCount)
{
    _unread = unreadCount;
    setToolTip(label());
    setAccessibleName(label());
    update();
}

QString ScrollToBottomButton::label() const
{
    if (_unread < 1)
        return QStringLiteral("Zum Ende springen");
    return QStringLiteral("Zum Ende springen, ") + QString::number(_unread) + QStringLiteral(" ungelesen");
}

QString ScrollToBottomButton::badgeText() const
{
    if (_unread <= 0)
        return QString();
    // 99 is shown as it is and 100 becomes "99+"; label() still gives the full number.
    return _unread >= 100 ? QStringLiteral("99+") : QString::number(_unread);
}

QSize ScrollToBottomButton::sizeHint() const
{
    // 44 px square plus the 4 px the badge reaches beyond the top right corner.
    return QSize(48, 48);
}

void ScrollToBottomButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The half-pixel offset puts the 1 px outline on whole pixels, which keeps it sharp under
    // antialiasing.
    const QRectF square(0.5, 4.5, 43, 43);
    p.setPen(QPen(AppColors::lineGrey, 1));
    p.setBrush(AppColors::surface);
    p.drawRoundedRect(square, AppShape::controlRadius, AppShape::controlRadius);
    paintChatGlyph(p, QRectF(square.center() - QPointF(11, 11), QSizeF(22, 22)), ChatGlyph::arrowDown,
                   AppColors::accentOrange);
    const QString badge = badgeText();
    if (badge.isEmpty())
        return;
    QFont f = AppTheme::textStyle(10, QFont::Bold, 0);
    p.setFont(f);
    // Short numbers share a minimum width of 20; longer text gets 4 px of room on each side. The
    // pill is aligned to the right edge, so it grows to the left.
    const qreal w = std::max<qreal>(20, QFontMetricsF(f).horizontalAdvance(badge) + 8);
    const QRectF pill(width() - w, 0, w, 18);
    p.setPen(Qt::NoPen);
    p.setBrush(AppColors::accentOrange);
    p.drawRoundedRect(pill, 6, 6);
    p.setPen(Qt::black);
    p.drawText(pill, Qt::AlignCenter, badge);
}

} // namespace korvelin::ui
