#pragma once
// A soft shadow or glow of a widget's outline, drawn beneath the widget.
//
// A drop shadow of the rendered widget (QGraphicsDropShadowEffect) blurs a picture of the widget
// with all its children whenever it changed: a card with text fields at every key press, a
// conversation once per bubble, and the first frame of every page. The widgets of the kit know
// their outline, so the shadow is taken from the outline instead: it comes from a small picture
// worked out once per outline, colour and blur, shared by every widget that looks the same, and
// stretched to the widget's size.
//
// Two ways to put it beneath a widget:
// - ShapeShadowEffect, a graphics effect: the widget is drawn through a picture of itself, which
//   moves with it. Suits rows that scroll (bubbles): a row that only moved is not painted again.
// - ShapeShadowUnderlay, a widget of its own just beneath the target: the target paints straight
//   into the window, without a picture, so a change inside it repaints only what changed and
//   shadows inside it keep theirs. Suits what stays in its place (cards, buttons).

#include "common/glass_panel.h"

#include <QColor>
#include <QGraphicsEffect>
#include <QImage>
#include <QPainterPath>
#include <QPixmap>
#include <QPointF>
#include <QPointer>
#include <QWidget>

#include <functional>

class QPainter;

namespace korvelin::ui {

// Paints the shadow of a box, keeping the look of the last one: once that look is painted a second
// time, a box that keeps its size and look is drawn with one copy of a picture of its shadow
// instead of nine stretched pieces.
class ShadowPainter {
public:
    // `box` in the painter's coordinates; the shadow reaches `reach(blurRadius)` beyond it.
    void paint(QPainter &painter, const QRectF &box, const CornerRadii &radii, bool quadCorners,
               const QColor &color, qreal blurRadius);

private:
    QImage _image;
    QSizeF _size;
    CornerRadii _radii;
    qreal _dpr = 0;
};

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
    ShadowPainter _shadow;
};

// A shadow as ShapeShadowEffect draws it, painted by a widget of its own among the target's
// siblings, stacked just beneath it.
//
// It follows the target's place, size, visibility, parent and stacking, and is deleted with it.
// While the target has no parent widget (or is a window), the underlay has none either and stays
// hidden. The target's owner keeps nothing: of() finds the underlay of a widget. Mouse and focus
// pass it by.
class ShapeShadowUnderlay final : public QWidget {
    Q_OBJECT
public:
    ShapeShadowUnderlay(QWidget *target, ShapeShadowEffect::Params params, ShapeShadowEffect::Radii radii,
                        bool quadCorners = false);

    // The underlay beneath `target`; none when it has no shadow of this kind.
    [[nodiscard]] static ShapeShadowUnderlay *of(const QWidget *target);
    [[nodiscard]] QWidget *target() const { return _target; }
    [[nodiscard]] const ShapeShadowEffect::Params &params() const { return _params; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    // Brings parent, place, size, stacking and visibility in line with the target's.
    void follow();

    QPointer<QWidget> _target;
    ShapeShadowEffect::Params _params;
    ShapeShadowEffect::Radii _radii;
    bool _quad;
    ShadowPainter _shadow;
};

} // namespace korvelin::ui
