#include "chat/swipe_to_reply.h"

#include "chat/chat_glyphs.h"
#include "theme/app_theme.h"

#include <QCoreApplication>
#include <QEventPoint>
#include <QMouseEvent>
#include <QPainter>
#include <QPointingDevice>
#include <QTabletEvent>
#include <QTouchEvent>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace korvelin::ui {

namespace {

// The device of the mouse events that a followed finger hands to the row: one of its own, since
// Qt keeps per-device state for each pointer (its grabber among it), and events on the touch
// screen's device would take the touch sequence away from this wrapper.
const QPointingDevice *forwardingDevice()
{
    static QPointer<QPointingDevice> device;
    if (!device)
        device = new QPointingDevice(QStringLiteral("Korvelin swipe-to-reply finger"), -1,
                                     QInputDevice::DeviceType::TouchScreen, QPointingDevice::PointerType::Finger,
                                     QInputDevice::Capability::Position, 1, 1, QString(), QPointingDeviceUniqueId(),
                                     QCoreApplication::instance());
    return device;
}

} // namespace

SwipeToReply::SwipeToReply(QWidget *child, std::function<void()> onReply, bool enabled, Haptics *haptics,
                           QWidget *parent)
    : QWidget(parent), _child(child), _onReply(std::move(onReply)), _enabled(enabled), _haptics(haptics),
      _zurueck(new QVariantAnimation(this))
{
    _child->setParent(this);
    setAttribute(Qt::WA_AcceptTouchEvents);
    _zurueck->setStartValue(0.0);
    _zurueck->setEndValue(1.0);
    _zurueck->setDuration(180);
    connect(_zurueck, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        if (_returnStart != 0)
            setOffset(_returnStart * (1.0 - value.toDouble()));
    });
    QSizePolicy policy = _child->sizePolicy();
    setSizePolicy(policy);
}

void SwipeToReply::setEnabledSwipe(bool enabled)
{
    if (_enabled == enabled)
        return;
    _enabled = enabled;
    if (!enabled) {
        _tracked.reset();
        _dragging = false;
        _crossed = false;
        _zurueck->stop();
        setOffset(0);
        releaseChildAway();
    }
}

void SwipeToReply::setReturnDuration(std::chrono::milliseconds duration)
{
    _zurueck->setDuration(static_cast<int>(duration.count()));
}

qreal SwipeToReply::progress() const
{
    return std::clamp(_offset / replyThreshold, 0.0, 1.0);
}

QSize SwipeToReply::sizeHint() const
{
    return _child->sizeHint();
}

QSize SwipeToReply::minimumSizeHint() const
{
    return _child->minimumSizeHint();
}

bool SwipeToReply::hasHeightForWidth() const
{
    return _child->hasHeightForWidth();
}

int SwipeToReply::heightForWidth(int width) const
{
    return _child->heightForWidth(width);
}

void SwipeToReply::resizeEvent(QResizeEvent *)
{
    _child->setGeometry(static_cast<int>(std::lround(_offset)), 0, width(), height());
}

bool SwipeToReply::isFinger(const QInputDevice *device, bool eraser)
{
    if (!device)
        return false;
    switch (device->type()) {
    case QInputDevice::DeviceType::TouchScreen:
        return true;
    case QInputDevice::DeviceType::Stylus:
    case QInputDevice::DeviceType::Airbrush:
        return !eraser;
    default:
        // Mouse, touchpad and puck never swipe.
        return false;
    }
}

bool SwipeToReply::event(QEvent *event)
{
    switch (event->type()) {
    case QEvent::LayoutRequest:
        // The row has no layout of ours to tell: a row that grew or shrank (a vapor countdown
        // appearing, a reaction added) passes it on, or the list keeps it at its old height and
        // its lines overlap.
        updateGeometry();
        return QWidget::event(event);
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel: {
        auto *touch = static_cast<QTouchEvent *>(event);
        const bool finger = isFinger(touch->device(), false);
        // What the child does with a forwarded press or release may take this row away.
        const QPointer<SwipeToReply> self(this);
        for (const QEventPoint &point : touch->points()) {
            const bool followed = _tracked && *_tracked == point.id();
            switch (point.state()) {
            case QEventPoint::Pressed:
                down(point.id(), point.position(), finger);
                if (_tracked && *_tracked == point.id())
                    pressChild(point);
                break;
            case QEventPoint::Updated:
                if (followed)
                    forwardToChild(QEvent::MouseMove, point);
                if (self)
                    move(point.id(), point.position());
                break;
            case QEventPoint::Released:
                if (followed)
                    forwardToChild(QEvent::MouseButtonRelease, point);
                if (self)
                    up(point.id());
                break;
            default:
                break;
            }
            if (!self)
                return true;
        }
        if (event->type() == QEvent::TouchCancel && _tracked) {
            up(*_tracked, true);
            releaseChildAway();
            if (!self)
                return true;
        }
        // A touch that is not followed is left to Qt, which turns it into mouse events for the
        // row (taps and long presses) or hands it to a parent that takes touches.
        if (event->type() == QEvent::TouchBegin && !_tracked) {
            event->ignore();
            return false;
        }
        event->accept();
        return true;
    }
    case QEvent::TabletPress:
    case QEvent::TabletMove:
    case QEvent::TabletRelease: {
        auto *tablet = static_cast<QTabletEvent *>(event);
        const bool eraser = tablet->pointerType() == QPointingDevice::PointerType::Eraser;
        // One stylus at a time; touch point ids are never negative.
        const int id = -1;
        if (event->type() == QEvent::TabletPress)
            down(id, tablet->position(), isFinger(tablet->device(), eraser));
        else if (event->type() == QEvent::TabletMove)
            move(id, tablet->position());
        else
            up(id);
        // Not accepted: the stylus still reaches the bubble as a mouse for taps and long presses.
        return false;
    }
    default:
        return QWidget::event(event);
    }
}

QWidget *SwipeToReply::pressTarget(QPointF pos) const
{
    QWidget *hit = _child->childAt(_child->mapFrom(this, pos.toPoint()));
    return hit ? hit : _child;
}

void SwipeToReply::pressChild(const QEventPoint &point)
{
    _pressed = pressTarget(point.position());
    forwardToChild(QEvent::MouseButtonPress, point);
}

// The senders below leave no member to touch after their event: a child may take this row away
// while it handles one.
void SwipeToReply::forwardToChild(QEvent::Type type, const QEventPoint &point)
{
    const QPointer<QWidget> target = _pressed;
    if (!target)
        return;
    if (type == QEvent::MouseButtonRelease)
        _pressed.clear();
    const QPointF global = point.globalPosition();
    sendToChild(target, type, target->mapFromGlobal(global), point.scenePosition(), global);
}

void SwipeToReply::releaseChildAway()
{
    const QPointer<QWidget> target = _pressed;
    _pressed.clear();
    if (!target)
        return;
    // Qt has no cancel for a mouse press: the finger is taken far outside the pressed widget and
    // let go there, which stops a long press and lets a button go without a click.
    const QPointF away(-1e6, -1e6);
    const QPointF global = target->mapToGlobal(away);
    const QPointF scene = target->window()->mapFromGlobal(global);
    sendToChild(target, QEvent::MouseMove, away, scene, global);
    if (target)
        sendToChild(target, QEvent::MouseButtonRelease, away, scene, global);
}

void SwipeToReply::sendToChild(QWidget *target, QEvent::Type type, QPointF local, QPointF scene, QPointF global)
{
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent mouse(type, local, scene, global, button, buttons, Qt::NoModifier,
                      Qt::MouseEventSynthesizedByApplication, forwardingDevice());
    QCoreApplication::sendEvent(target, &mouse);
}

void SwipeToReply::down(int id, QPointF pos, bool finger)
{
    if (!_enabled || !finger || _tracked)
        return;
    _tracked = id;
    _start = pos;
    _dragging = false;
}

void SwipeToReply::move(int id, QPointF pos)
{
    if (!_tracked || *_tracked != id)
        return;
    const QPointF d = pos - _start;
    if (!_dragging) {
        if (std::abs(d.y()) > std::abs(d.x()) && std::abs(d.y()) > startDistance) {
            // Mostly vertical: this touch belongs to the timeline's scrolling.
            _tracked.reset();
            releaseChildAway();
            return;
        }
        if (d.x() <= startDistance)
            return;
        // A swipe: the row's press ends here, with no tap and no long press.
        const QPointer<SwipeToReply> self(this);
        releaseChildAway();
        if (!self)
            return;
        _dragging = true;
        _zurueck->stop();
    }
    const qreal offset = std::clamp(d.x() - startDistance, 0.0, maxOffset);
    if (offset >= replyThreshold && !_crossed) {
        _crossed = true;
        if (_haptics)
            _haptics->selectionClick();
    } else if (offset < replyThreshold) {
        _crossed = false;
    }
    setOffset(offset);
}

void SwipeToReply::up(int id, bool cancelled)
{
    if (!_tracked || *_tracked != id)
        return;
    _tracked.reset();
    if (!_dragging)
        return;
    _dragging = false;
    const qreal released = _offset;
    _returnStart = released;
    _crossed = false;
    _zurueck->stop();
    _zurueck->start();
    if (!cancelled && released >= replyThreshold && _onReply)
        _onReply();
}

void SwipeToReply::setOffset(qreal offset)
{
    if (offset == _offset)
        return;
    _offset = offset;
    _child->move(static_cast<int>(std::lround(_offset)), 0);
    update();
}

void SwipeToReply::paintEvent(QPaintEvent *)
{
    if (!_enabled || _offset <= 0)
        return;
    const qreal t = progress();
    QPainter p(this);
    p.setOpacity(t);
    const qreal size = 22 * (0.6 + 0.4 * t);
    const QPointF centre(12 + 11, height() / 2.0);
    const QRectF box(centre.x() - size / 2, centre.y() - size / 2, size, size);
    paintChatGlyph(p, box, ChatGlyph::reply, t >= 1.0 ? AppColors::accentOrange : AppColors::textGrey);
}

} // namespace korvelin::ui
