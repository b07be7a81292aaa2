#include "calls/call_controls.h"

#include "theme/app_theme.h"

#include <QEasingCurve>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

#include <algorithm>

namespace korvelin {

namespace {

QPainterPath handset()
{
    // A receiver lying from the lower left to the upper right, on the 24-unit grid.
    QPainterPath p;
    p.moveTo(6.6, 2.8);
    p.lineTo(9.4, 2.8);
    p.lineTo(10.6, 7.6);
    p.lineTo(8.4, 9.4);
    p.cubicTo(9.6, 12.2, 11.8, 14.4, 14.6, 15.6);
    p.lineTo(16.4, 13.4);
    p.lineTo(21.2, 14.6);
    p.lineTo(21.2, 17.4);
    p.cubicTo(21.2, 19.6, 19.4, 21.2, 17.2, 21);
    p.cubicTo(9.4, 20.2, 3.8, 14.6, 3, 6.8);
    p.cubicTo(2.8, 4.6, 4.4, 2.8, 6.6, 2.8);
    p.closeSubpath();
    return p;
}

QPainterPath camera()
{
    QPainterPath p;
    p.addRoundedRect(QRectF(2.5, 6.5, 13, 11), 2, 2);
    QPolygonF lens;
    lens << QPointF(15.5, 10.5) << QPointF(21.5, 7) << QPointF(21.5, 17) << QPointF(15.5, 13.5);
    p.addPolygon(lens);
    p.closeSubpath();
    return p;
}

QPainterPath microphone()
{
    QPainterPath p;
    p.addRoundedRect(QRectF(9, 2.5, 6, 11.5), 3, 3);
    return p;
}

QPainterPath speakerBody()
{
    QPainterPath p;
    p.moveTo(3.5, 9);
    p.lineTo(7.5, 9);
    p.lineTo(12.5, 4.5);
    p.lineTo(12.5, 19.5);
    p.lineTo(7.5, 15);
    p.lineTo(3.5, 15);
    p.closeSubpath();
    return p;
}

void strike(QPainter &p, const QColor &c)
{
    p.setPen(QPen(c, 2, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(4, 3.5), QPointF(20.5, 20.5));
}

} // namespace

void paintCallGlyph(QPainter &painter, const QRectF &rect, CallGlyph glyph, const QColor &color)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(rect.topLeft());
    painter.scale(rect.width() / 24.0, rect.height() / 24.0);
    const QPen pen(color, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    switch (glyph) {
    case CallGlyph::phone:
        painter.fillPath(handset(), color);
        break;
    case CallGlyph::hangup:
        // The receiver laid down, turned by 135 degrees about the middle.
        painter.translate(12, 12);
        painter.rotate(135);
        painter.translate(-12, -12);
        painter.fillPath(handset(), color);
        break;
    case CallGlyph::videoCam:
        painter.fillPath(camera(), color);
        break;
    case CallGlyph::videoOff:
        painter.drawPath(camera());
        strike(painter, color);
        break;
    case CallGlyph::mic:
    case CallGlyph::micOff:
        if (glyph == CallGlyph::mic)
            painter.fillPath(microphone(), color);
        else
            painter.drawPath(microphone());
        painter.drawArc(QRectF(5.5, 6.5, 13, 11), 180 * 16, 180 * 16);
        painter.drawLine(QPointF(12, 17.5), QPointF(12, 21));
        painter.drawLine(QPointF(8.5, 21), QPointF(15.5, 21));
        if (glyph == CallGlyph::micOff)
            strike(painter, color);
        break;
    case CallGlyph::speaker:
        painter.fillPath(speakerBody(), color);
        painter.drawArc(QRectF(10, 8, 6, 8), -60 * 16, 120 * 16);
        painter.drawArc(QRectF(10, 4.5, 10, 15), -60 * 16, 120 * 16);
        break;
    case CallGlyph::speakerOff:
        painter.drawPath(speakerBody());
        painter.drawLine(QPointF(15.5, 9.5), QPointF(20.5, 14.5));
        painter.drawLine(QPointF(20.5, 9.5), QPointF(15.5, 14.5));
        break;
    case CallGlyph::pause:
        painter.fillRect(QRectF(6.5, 5, 4, 14), color);
        painter.fillRect(QRectF(13.5, 5, 4, 14), color);
        break;
    case CallGlyph::play: {
        QPainterPath p;
        p.moveTo(7.5, 4.5);
        p.lineTo(19.5, 12);
        p.lineTo(7.5, 19.5);
        p.closeSubpath();
        painter.fillPath(p, color);
        break;
    }
    case CallGlyph::switchCamera:
        painter.drawPath(camera());
        painter.drawArc(QRectF(5.5, 8.5, 7, 7), 30 * 16, 240 * 16);
        painter.drawLine(QPointF(12, 10), QPointF(12.5, 12.5));
        break;
    case CallGlyph::signal:
        painter.setPen(Qt::NoPen);
        for (int i = 0; i < 4; ++i) {
            const qreal h = 5 + 4.5 * i;
            painter.fillRect(QRectF(3 + 5 * i, 21 - h, 3, h), color);
        }
        break;
    }
    painter.restore();
}

CallButton::CallButton(Look look, CallGlyph glyph, const QColor &accent, const QString &label,
                       QWidget *parent)
    : QAbstractButton(parent), _look(look), _glyph(glyph), _accent(accent),
      _spring(new QVariantAnimation(this))
{
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setText(label);
    setAccessibleName(label);
    setFont(ui::AppTheme::textStyle(10, QFont::Bold, 1));
    _spring->setDuration(220);
    _spring->setEasingCurve(QEasingCurve::OutBack);
    connect(_spring, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        _scale = v.toReal();
        update();
    });
    // Each press shrinks the face at once; the release lets it spring back.
    connect(this, &QAbstractButton::pressed, this, [this] {
        _spring->stop();
        _scale = _look.pressedScale;
        update();
    });
    connect(this, &QAbstractButton::released, this, [this] { springTo(1); });
    setFixedSize(sizeHint());
}

void CallButton::setFace(CallGlyph glyph, const QString &label, const QColor &accent)
{
    _glyph = glyph;
    _accent = accent;
    setText(label);
    setAccessibleName(label);
    update();
}

QSize CallButton::sizeHint() const
{
    const QFontMetrics fm(font());
    const int width = std::max(_look.side, fm.horizontalAdvance(QStringLiteral("LAUTSPRECHER")) + 4);
    return {width, 1 + _look.side + _look.labelGap + fm.height()};
}

void CallButton::springTo(qreal scale)
{
    _spring->stop();
    _spring->setStartValue(_scale);
    _spring->setEndValue(scale);
    _spring->start();
}

void CallButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal side = _look.side;
    // One pixel of room above, for the outline's pen.
    const QRectF rest((width() - side) / 2.0, 1, side, side);
    const qreal s = side * _scale;
    const QRectF face(rest.center().x() - s / 2, rest.center().y() - s / 2, s, s);
    const qreal radius = _look.radius < 0 ? s / 2 : _look.radius * _scale;

    QPainterPath outline;
    outline.addRoundedRect(face, radius, radius);
    if (_look.raised) {
        QPainterPath shadow;
        shadow.addRoundedRect(face.translated(0, 3), radius, radius);
        p.fillPath(shadow, QColor(0, 0, 0, 110));
    }
    QColor iconColor = _look.iconColor;
    if (_look.filled) {
        QColor fill = _accent;
        if (_look.darkenWhilePressed && isDown())
            fill = fill.darker(135);
        p.fillPath(outline, fill);
    } else {
        p.fillPath(outline, ui::AppColors::withOpacity(_accent, 0.12));
        p.setPen(QPen(ui::AppColors::withOpacity(_accent, 0.6), 1.5));
        p.drawPath(outline);
        iconColor = _accent;
    }
    const qreal icon = _look.iconSize * _scale;
    paintCallGlyph(p, QRectF(face.center().x() - icon / 2, face.center().y() - icon / 2, icon, icon), _glyph,
                   iconColor);

    p.setFont(font());
    p.setPen(_look.filled ? _look.labelColor : _accent);
    p.drawText(QRectF(0, 1 + side + _look.labelGap, width(), height() - 1 - side - _look.labelGap),
               Qt::AlignHCenter | Qt::AlignTop, text());
}

} // namespace korvelin
