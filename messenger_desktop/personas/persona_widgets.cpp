/*
 * Paints the two coloured squares of the persona pages and lays a glow around them through a
 * graphics effect on the widget. Each widget keeps its colour or mark as state, changes the effect
 * only when that state changes, and then asks for a repaint. Neither class reaches a service.
 */
#include "personas/persona_widgets.h"

#include "common/glass_panel.h"
#include "common/icons.h"
#include "common/shape_shadow.h"
#include "theme/app_theme.h"

#include <QPainter>
#include <QPainterPath>

namespace korvelin {

using namespace ui;

namespace {

constexpr qreal kPreviewRadius = 20;
constexpr qreal kSwatchRadius = 10;

// A glow of `color` around a rounded box of `radius`, drawn beneath the widget.
void setGlow(QWidget *w, const QColor &color, qreal radius)
{
    // setGraphicsEffect() takes ownership and deletes the effect set before, so a repeated call
    // swaps the glow instead of adding one.
    w->setGraphicsEffect(new ShapeShadowEffect({AppColors::withOpacity(color, 0.6), 16, {}},
                                               [radius] { return CornerRadii::all(radius); }, false, w));
}

} // namespace

PersonaPreview::PersonaPreview(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("PersonaPreview"));
    setFixedSize(100, 100);
}

void PersonaPreview::display(const QString &initial, const QColor &color)
{
    _initial = initial;
    // A new preview holds an invalid colour, which differs from a valid one, so the first
    // display() installs the glow.
    if (color != _color) {
        _color = color;
        setGlow(this, color, kPreviewRadius);
    }
    update();
}

void PersonaPreview::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Half of the 2 pixel pen lies outside its path; the inset of 1 keeps the frame within the
    // widget.
    const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
    p.setPen(QPen(AppColors::accentOrange, 2));
    p.setBrush(_color);
    p.drawRoundedRect(box, kPreviewRadius, kPreviewRadius);
    p.setPen(Qt::white);
    p.setFont(AppTheme::textStyle(40, QFont::Bold, 0));
    p.drawText(box, Qt::AlignCenter, _initial);
}

ColorSwatch::ColorSwatch(const QColor &color, bool chosen, QWidget *parent)
    : QAbstractButton(parent), _color(color), _chosen(!chosen)
{
    setObjectName(QStringLiteral("PersonaSwatch"));
    setCursor(Qt::PointingHandCursor);
    setFixedSize(edge, edge);
    setAccessibleName(colorName());
    // _chosen starts as the opposite of `chosen`, so this call gets past the early return in
    // setChosen() and sets the glow of a swatch that begins chosen.
    setChosen(chosen);
}

void ColorSwatch::setChosen(bool chosen)
{
    if (chosen == _chosen)
        return;
    _chosen = chosen;
    if (chosen)
        setGlow(this, _color, kSwatchRadius);
    else
        setGraphicsEffect(nullptr);
    update();
}

void ColorSwatch::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5);
    p.setPen(_chosen ? QPen(Qt::white, 3) : Qt::NoPen);
    p.setBrush(_color);
    p.drawRoundedRect(box, kSwatchRadius, kSwatchRadius);
    if (_chosen)
        paintIcon(p, QRectF(rect()).adjusted(12, 12, -12, -12), IconKind::check, Qt::white);
}

} // namespace korvelin
