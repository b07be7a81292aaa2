/*
 * Draws two fixed-size buttons from a flag each keeps apart from QAbstractButton's checked state.
 * The setters store a changed flag and schedule a repaint, and painting picks colours and shapes
 * from it.
 */
#include "common/toggles.h"

#include "theme/app_theme.h"

#include <QPainter>

namespace korvelin::ui {

ToggleSwitch::ToggleSwitch(bool on, QColor activeColor, QWidget *parent)
    : QAbstractButton(parent), _on(on), _active(std::move(activeColor))
{
    // Called from a constructor, sizeHint() is this class's own, so a subclass's override would
    // not count here.
    setFixedSize(sizeHint());
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setAccessibleName(on ? QStringLiteral("an") : QStringLiteral("aus"));
}

void ToggleSwitch::setOn(bool on)
{
    if (_on == on)
        return;
    _on = on;
    setAccessibleName(on ? QStringLiteral("an") : QStringLiteral("aus"));
    update();
}

void ToggleSwitch::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled())
        p.setOpacity(0.45);
    // At 40 x 22 the track is 38 x 16 with radius 8; the 20 px thumb starts at x = 1 when off and
    // 40 - 20 - 1 = 19 when on.
    const QRectF track = QRectF(rect()).adjusted(1, 3, -1, -3);
    const qreal r = track.height() / 2;
    p.setPen(Qt::NoPen);
    p.setBrush(_on ? AppColors::withOpacity(_active, 0.45) : AppColors::lineGrey);
    p.drawRoundedRect(track, r, r);
    const qreal d = height() - 2;
    const QRectF thumb(_on ? width() - d - 1 : 1, 1, d, d);
    p.setBrush(_on ? _active : AppColors::textGrey);
    p.drawEllipse(thumb);
}

RadioMark::RadioMark(bool selected, QColor color, QWidget *parent)
    : QAbstractButton(parent), _selected(selected), _color(std::move(color))
{
    setFixedSize(sizeHint());
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
}

void RadioMark::setSelected(bool selected)
{
    if (_selected == selected)
        return;
    _selected = selected;
    update();
}

void RadioMark::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor ring = _selected ? _color : AppColors::textGrey;
    p.setPen(QPen(ring, 2));
    p.setBrush(Qt::NoBrush);
    // The 2 px pen straddles this outline, so the ring stays 1 px inside the widget.
    p.drawEllipse(QRectF(rect()).adjusted(2, 2, -2, -2));
    if (_selected) {
        // With the ring's pen still set, the 8 px dot would grow to 10.
        p.setPen(Qt::NoPen);
        p.setBrush(_color);
        p.drawEllipse(QRectF(rect()).adjusted(6, 6, -6, -6));
    }
}

} // namespace korvelin::ui
