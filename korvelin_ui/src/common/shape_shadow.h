#pragma once
// A soft shadow or glow of a widget's outline, drawn beneath the widget.
//
// A drop shadow of the rendered widget (QGraphicsDropShadowEffect) blurs a picture of the widget
// with all its children whenever it changed: a card with text fields at every key press, a
// conversation once per bubble, and the first frame of every page. The widgets of the kit know
// their outline, so this effect takes the shadow from the outline instead: it comes from a small
// picture worked out once per outline, colour and blur, shared by every widget that looks the same,
// and stretched to the widget's size.

#include "common/glass_panel.h"

#include <QColor>
#include <QGraphicsEffect>
#include <QImage>
#include <QPainterPath>
#include <QPixmap>
#include <QPointF>

#include <functional>

namespace korvelin::ui {

class ShapeShadowEffect final : public QGraphicsEffect {
    Q_OBJECT
public:
    struct Params {
        QColor color;
        // How far the shadow reaches beyond the outline, in pixels.
        qreal blurRadius = 8;
        QPointF offset;
    };
    // The corners of the outline at the widget's current size (rounded corners of these radii,
    // drawn as arcs, or as quadratic curves for `quadCorners`).
    using Radii = std::function<CornerRadii()>;

    ShapeShadowEffect(Params params, Radii radii, bool quadCorners = false, QObject *parent = nullptr);

    [[nodiscard]] const Params &params() const { return _params; }
    [[nodiscard]] QRectF boundingRectFor(const QRectF &rect) const override;

    // The outline of a box with these corners.
    [[nodiscard]] static QPainterPath outline(const QRectF &box, const CornerRadii &radii, bool quadCorners);
    // The shadow of a box of `size` (logical pixels) at device pixel ratio `dpr`, blurred as it
    // would be as one picture; the picture's top left corner lies `reach(blurRadius)` pixels above
    // and left of the box (before the offset).
    [[nodiscard]] static QImage directShadow(const QSizeF &size, const CornerRadii &radii, bool quadCorners,
                                             const QColor &color, qreal blurRadius, qreal dpr);
    // The same shadow, put together from a small picture of the corners and edges.
    [[nodiscard]] static QImage composedShadow(const QSizeF &size, const CornerRadii &radii, bool quadCorners,
                                               const QColor &color, qreal blurRadius, qreal dpr);
    [[nodiscard]] static int reach(qreal blurRadius);

protected:
    void draw(QPainter *painter) override;

private:
    Params _params;
    Radii _radii;
    bool _quad;
    // The last picture of the widget, where it lay relative to the painter's origin, and what it
    // was made for.
    struct Picture {
        QPixmap pixmap;
        QPoint offset;
        qreal dpr = 0;
        QRectF box;
        bool shift = false;
    };
    Picture _picture;
    // The look of the last shadow, and its picture once that look is painted a second time: a
    // widget that keeps its size and look is drawn with one copy instead of nine stretched pieces.
    struct Shadow {
        QImage image;
        QSizeF size;
        CornerRadii radii;
        qreal dpr = 0;
    };
    Shadow _shadow;
};

} // namespace korvelin::ui
