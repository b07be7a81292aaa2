/*
 * Draws a call button's face into a cached image and animates its scale. A press sets the scale at
 * once, a release starts the spring, and each animation step stores a new scale and asks for a
 * repaint. paintEvent() builds a key from the current state and calls paintFace() only when that
 * key changed.
 */
#include "calls/call_controls.h"

#include "theme/app_theme.h"

#include <QEasingCurve>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

#include <algorithm>

namespace korvelin {

CallButton::CallButton(Look look, ui::IconKind icon, const QColor &accent, const QString &label,
                       QWidget *parent)
    : QAbstractButton(parent), _look(look), _icon(icon), _accent(accent), _spring(new QVariantAnimation(this))
{
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setText(label);
    setAccessibleName(label);
    setFont(ui::AppTheme::textStyle(10, QFont::Bold, 1));
    _spring->setDuration(220);
    // OutBack runs past the end value before settling, so the face grows slightly beyond full size
    // and then returns to 1.
    _spring->setEasingCurve(QEasingCurve::OutBack);
    connect(_spring, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        _scale = v.toReal();
        update();
    });
    // Each press shrinks the face at once; the release lets it spring back.
    connect(this, &QAbstractButton::pressed, this, [this] {
        // A spring still running from an earlier release would overwrite the pressed scale at its
        // next step, so it is stopped first.
        _spring->stop();
        _scale = _look.pressedScale;
        update();
    });
    connect(this, &QAbstractButton::released, this, [this] { springTo(1); });
    // Must follow setFont(), since sizeHint() measures with the button's font. setFace() does not
    // resize the button.
    setFixedSize(sizeHint());
}

void CallButton::setFace(ui::IconKind icon, const QString &label, const QColor &accent)
{
    _icon = icon;
    _accent = accent;
    setText(label);
    setAccessibleName(label);
    update();
}

QSize CallButton::sizeHint() const
{
    const QFontMetrics fm(font());
    // The width is measured from a fixed long label, not the current one, so buttons of one look
    // are equally wide and a switch changing its label does not shift the row.
    const int width = std::max(_look.side, fm.horizontalAdvance(QStringLiteral("LAUTSPRECHER")) + 4);
    return {width, 1 + _look.side + _look.labelGap + fm.height()};
}

void CallButton::springTo(qreal scale)
{
    _spring->stop();
    // Starting from the current scale avoids a jump when the release comes while the face is at
    // some value in between.
    _spring->setStartValue(_scale);
    _spring->setEndValue(scale);
    _spring->start();
}

void CallButton::paintEvent(QPaintEvent *)
{
    // The face is drawn once per look and only copied afterwards: on the call page a button lies
    // over the remote picture and is painted again with each of its frames.
    const qreal dpr = devicePixelRatioF();
    // Holds the changeable state that paintFace() reads; a new input to the drawing must be added
    // here, or the old image stays on screen. _look is left out because it is set only in the
    // constructor.
    const QString key = QStringLiteral("%1|%2|%3|%4|%5|%6x%7|%8|")
                            .arg(int(_icon))
                            .arg(_accent.rgba())
                            .arg(_scale)
                            .arg(isDown())
                            .arg(dpr)
                            .arg(width())
                            .arg(height())
                            .arg(font().key()) +
                        text();
    if (_face.isNull() || key != _faceKey) {
        // The image is sized in device pixels: a 100 by 90 button at ratio 1.5 gets 150 by 135.
        // Setting the ratio lets paintFace() keep using widget coordinates.
        _face = QImage((QSizeF(size()) * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
        _face.setDevicePixelRatio(dpr);
        _face.fill(Qt::transparent);
        QPainter p(&_face);
        paintFace(p);
        _faceKey = key;
    }
    QPainter(this).drawImage(0, 0, _face);
}

void CallButton::paintFace(QPainter &p)
{
    p.setRenderHint(QPainter::Antialiasing);
    const qreal side = _look.side;
    // One pixel of room above, for the outline's pen.
    const QRectF rest((width() - side) / 2.0, 1, side, side);
    const qreal s = side * _scale;
    // The face shrinks about the centre of its resting square: side 60 at scale 0.88 gives 52.8,
    // inset 3.6 on each side, while the label below stays put.
    const QRectF face(rest.center().x() - s / 2, rest.center().y() - s / 2, s, s);
    const qreal radius = _look.radius < 0 ? s / 2 : _look.radius * _scale;

    QPainterPath outline;
    outline.addRoundedRect(face, radius, radius);
    if (_look.raised) {
        // Filled before the face, so the face covers it and mainly the strip shifted 3 pixels down
        // remains visible.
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
    ui::paintIcon(p, QRectF(face.center().x() - icon / 2, face.center().y() - icon / 2, icon, icon), _icon,
                  iconColor);

    p.setFont(font());
    p.setPen(_look.filled ? _look.labelColor : _accent);
    p.drawText(QRectF(0, 1 + side + _look.labelGap, width(), height() - 1 - side - _look.labelGap),
               Qt::AlignHCenter | Qt::AlignTop, text());
}

} // namespace korvelin
