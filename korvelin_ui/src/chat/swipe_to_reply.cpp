#include "chat/swipe_to_reply.h"

#include "chat/chat_glyphs.h"
#include "theme/app_theme.h"

#include <QEventPoint>
#include <QPainter>
#include <QPointingDevice>
#include <QTabletEvent>
#include <QTouchEvent>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace korvelin::ui {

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
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel: {
        auto *touch = static_cast<QTouchEvent *>(event);
        const bool finger = isFinger(touch->device(), false);
        for (const QEventPoint &point : touch->points()) {
            switch (point.state()) {
            case QEventPoint::Pressed:
                down(point.id(), point.position(), finger);
                break;
            case QEventPoint::Updated:
                move(point.id(), point.position());
                break;
            case QEventPoint::Released:
                up(point.id());
                break;
            default:
                break;
            }
        }
        if (event->type() == QEvent::TouchCancel && _tracked)
            up(*_tracked);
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
            return;
        }
        if (d.x() <= startDistance)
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

void SwipeToReply::up(int id)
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
    if (released >= replyThreshold && _onReply)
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
