#include "common/shape_shadow.h"

#include "common/blur.h"

#include <QCache>
#include <QEvent>
#include <QPaintDevice>
#include <QPainter>
#include <QVariant>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace korvelin::ui {

namespace {

// The largest shadow put together as one picture, in device pixels (4 MB).
constexpr qreal kWholeShadowPixels = 1024 * 1024;

// The blur that spreads an outline over `blurRadius` pixels: nearly all of a Gaussian lies within
// three sigma, so the shadow has faded out at the reach.
qreal sigmaFor(qreal blurRadius)
{
    return std::max<qreal>(0, blurRadius) / 4;
}

int deviceReach(qreal blurRadius, qreal dpr)
{
    return int(std::ceil(ShapeShadowEffect::reach(blurRadius) * dpr));
}

CornerRadii scaled(const CornerRadii &r, qreal f)
{
    return {r.topLeft * f, r.topRight * f, r.bottomRight * f, r.bottomLeft * f};
}

// The blurred outline of a box of `box` device pixels, `reach` pixels of room on every side. Only
// the coverage is blurred, and a wide blur on a picture of half the size: it keeps no detail that
// fine, and the shadow of a large card is worked out in a quarter of the time.
QImage blurredOutline(const QSizeF &box, const CornerRadii &radii, bool quad, const QColor &color,
                      qreal sigma, int reach)
{
    const QSize full(int(std::ceil(box.width())) + 2 * reach, int(std::ceil(box.height())) + 2 * reach);
    const int factor = sigma >= 8 ? 2 : 1;
    QImage coverage((full.width() + factor - 1) / factor, (full.height() + factor - 1) / factor,
                    QImage::Format_Alpha8);
    coverage.fill(0);
    QPainter p(&coverage);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(1.0 / factor, 1.0 / factor);
    p.fillPath(ShapeShadowEffect::outline(QRectF(QPointF(reach, reach), box), radii, quad), Qt::black);
    p.end();
    coverage = gaussianBlur(coverage, sigma / factor);
    if (factor > 1) {
        coverage = coverage.scaled(full, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        if (coverage.format() != QImage::Format_Alpha8)
            coverage = coverage.convertToFormat(QImage::Format_Alpha8);
    }
    // The colour, premultiplied, at each coverage.
    const QRgb premultiplied = qPremultiply(color.rgba());
    quint32 shade[256];
    for (int v = 0; v < 256; ++v) {
        auto part = [v](int channel) { return quint32((channel * v + 127) / 255); };
        shade[v] = part(qAlpha(premultiplied)) << 24 | part(qRed(premultiplied)) << 16 |
                   part(qGreen(premultiplied)) << 8 | part(qBlue(premultiplied));
    }
    QImage image(full, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < full.height(); ++y) {
        const uchar *in = coverage.constScanLine(y);
        auto *out = reinterpret_cast<quint32 *>(image.scanLine(y));
        for (int x = 0; x < full.width(); ++x)
            out[x] = shade[in[x]];
    }
    return image;
}

// Corners and edges of one look: the outline with straight sides just long enough that their
// middle line is out of reach of every corner's blur. The slices are the widths of its left and
// right parts and the heights of its top and bottom parts, in device pixels. A side too short
// for that keeps its length (`width` or `height` above 0): it is not stretched, only the other.
struct Prototype {
    QImage image;
    int left = 0, right = 0, top = 0, bottom = 0;
};

Prototype makePrototype(const CornerRadii &radii, bool quad, const QColor &color, qreal sigma, int reach,
                        qreal width, qreal height)
{
    const qreal rl = std::ceil(std::max(radii.topLeft, radii.bottomLeft));
    const qreal rr = std::ceil(std::max(radii.topRight, radii.bottomRight));
    const qreal rt = std::ceil(std::max(radii.topLeft, radii.topRight));
    const qreal rb = std::ceil(std::max(radii.bottomLeft, radii.bottomRight));
    const QSizeF box(width > 0 ? width : rl + rr + 2 * reach + 1,
                     height > 0 ? height : rt + rb + 2 * reach + 1);
    Prototype proto;
    proto.image = blurredOutline(box, radii, quad, color, sigma, reach);
    proto.left = width > 0 ? proto.image.width() : 2 * reach + int(rl);
    proto.right = width > 0 ? 0 : 2 * reach + int(rr);
    proto.top = height > 0 ? proto.image.height() : 2 * reach + int(rt);
    proto.bottom = height > 0 ? 0 : 2 * reach + int(rb);
    return proto;
}

// Shared by every widget of one look; a look is a few kilobytes.
QCache<QString, Prototype> &prototypes()
{
    static QCache<QString, Prototype> cache(2 * 1024 * 1024);
    return cache;
}

// Pictures share their pixels, so the copy handed out costs nothing.
Prototype prototypeFor(const CornerRadii &radii, bool quad, const QColor &color, qreal sigma, int reach,
                       qreal width, qreal height)
{
    const QString key = QStringLiteral("%1 %2 %3 %4 %5 %6 %7 %8 %9 %10")
                            .arg(radii.topLeft)
                            .arg(radii.topRight)
                            .arg(radii.bottomRight)
                            .arg(radii.bottomLeft)
                            .arg(quad)
                            .arg(color.rgba(), 0, 16)
                            .arg(sigma)
                            .arg(reach)
                            .arg(width)
                            .arg(height);
    if (const Prototype *found = prototypes().object(key))
        return *found;
    Prototype made = makePrototype(radii, quad, color, sigma, reach, width, height);
    prototypes().insert(key, new Prototype(made), std::max<qsizetype>(1, made.image.sizeInBytes()));
    return made;
}

// Paints the shadow of `box` (logical coordinates of the painter) at device pixel ratio `dpr`.
void paintShadow(QPainter &p, const QRectF &box, const CornerRadii &radii, bool quad, const QColor &color,
                 qreal blurRadius, qreal dpr)
{
    if (box.isEmpty() || color.alpha() == 0)
        return;
    const int reach = deviceReach(blurRadius, dpr);
    const qreal sigma = sigmaFor(blurRadius) * dpr;
    const CornerRadii deviceRadii = scaled(radii, dpr);
    const QSizeF deviceBox = box.size() * dpr;
    const QPointF origin = box.topLeft() - QPointF(reach, reach) / dpr;
    const int width = int(std::ceil(deviceBox.width())) + 2 * reach;
    const int height = int(std::ceil(deviceBox.height())) + 2 * reach;
    // Each side long enough to hold its corners' blur apart is stretched from a short one.
    auto stretches = [reach](int length, qreal r1, qreal r2) {
        return length >= 4 * reach + int(std::ceil(r1)) + int(std::ceil(r2)) + 1;
    };
    const bool stretchX = stretches(width, std::max(deviceRadii.topLeft, deviceRadii.bottomLeft),
                                    std::max(deviceRadii.topRight, deviceRadii.bottomRight));
    const bool stretchY = stretches(height, std::max(deviceRadii.topLeft, deviceRadii.topRight),
                                    std::max(deviceRadii.bottomLeft, deviceRadii.bottomRight));
    const Prototype proto = prototypeFor(deviceRadii, quad, color, sigma, reach,
                                         stretchX ? 0 : deviceBox.width(), stretchY ? 0 : deviceBox.height());
    // Nine pieces: the corners as they are, the edges and the middle stretched from one line.
    const int pw = proto.image.width();
    const int ph = proto.image.height();
    const int xs[] = {0, proto.left, pw - proto.right, pw};
    const int ys[] = {0, proto.top, ph - proto.bottom, ph};
    const int xt[] = {0, proto.left, width - proto.right, width};
    const int yt[] = {0, proto.top, height - proto.bottom, height};
    p.save();
    p.setRenderHint(QPainter::SmoothPixmapTransform, false);
    for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 3; ++col) {
            const QRect source(xs[col], ys[row], col == 1 ? 1 : xs[col + 1] - xs[col],
                               row == 1 ? 1 : ys[row + 1] - ys[row]);
            const QRectF target(origin + QPointF(xt[col], yt[row]) / dpr,
                                QSizeF(xt[col + 1] - xt[col], yt[row + 1] - yt[row]) / dpr);
            if (!target.isEmpty())
                p.drawImage(target, proto.image, source);
        }
    }
    p.restore();
}

} // namespace

ShapeShadowEffect::ShapeShadowEffect(Params params, Radii radii, bool quadCorners, QObject *parent)
    : QGraphicsEffect(parent), _params(std::move(params)), _radii(std::move(radii)), _quad(quadCorners)
{
}

int ShapeShadowEffect::reach(qreal blurRadius)
{
    return int(std::ceil(3 * sigmaFor(blurRadius))) + 1;
}

QRectF ShapeShadowEffect::boundingRectFor(const QRectF &rect) const
{
    const qreal r = reach(_params.blurRadius);
    return rect.united(rect.translated(_params.offset).adjusted(-r, -r, r, r));
}

QPainterPath ShapeShadowEffect::outline(const QRectF &box, const CornerRadii &r, bool quad)
{
    if (!quad)
        return roundedPath(box, r);
    QPainterPath path;
    path.moveTo(box.left() + r.topLeft, box.top());
    path.lineTo(box.right() - r.topRight, box.top());
    path.quadTo(box.topRight(), QPointF(box.right(), box.top() + r.topRight));
    path.lineTo(box.right(), box.bottom() - r.bottomRight);
    path.quadTo(box.bottomRight(), QPointF(box.right() - r.bottomRight, box.bottom()));
    path.lineTo(box.left() + r.bottomLeft, box.bottom());
    path.quadTo(box.bottomLeft(), QPointF(box.left(), box.bottom() - r.bottomLeft));
    path.lineTo(box.left(), box.top() + r.topLeft);
    path.quadTo(box.topLeft(), QPointF(box.left() + r.topLeft, box.top()));
    path.closeSubpath();
    return path;
}

QImage ShapeShadowEffect::directShadow(const QSizeF &size, const CornerRadii &radii, bool quadCorners,
                                       const QColor &color, qreal blurRadius, qreal dpr)
{
    QImage image = blurredOutline(size * dpr, scaled(radii, dpr), quadCorners, color,
                                  sigmaFor(blurRadius) * dpr, deviceReach(blurRadius, dpr));
    image.setDevicePixelRatio(dpr);
    return image;
}

QImage ShapeShadowEffect::composedShadow(const QSizeF &size, const CornerRadii &radii, bool quadCorners,
                                         const QColor &color, qreal blurRadius, qreal dpr)
{
    const int reach = deviceReach(blurRadius, dpr);
    QImage image(int(std::ceil(size.width() * dpr)) + 2 * reach,
                 int(std::ceil(size.height() * dpr)) + 2 * reach, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    image.fill(Qt::transparent);
    QPainter p(&image);
    paintShadow(p, QRectF(QPointF(reach, reach) / dpr, size), radii, quadCorners, color, blurRadius, dpr);
    p.end();
    return image;
}

void ShadowPainter::paint(QPainter &painter, const QRectF &box, const CornerRadii &radii, bool quadCorners,
                          const QColor &color, qreal blurRadius)
{
    const qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    // The pieces land on whole device pixels when the shadow's corner does: the shadow drawn as
    // one picture then gives the same pixels as its pieces drawn one by one.
    const QTransform world = painter.worldTransform();
    const qreal reachPx = deviceReach(blurRadius, dpr);
    const QPointF corner = world.map(box.topLeft()) * dpr - QPointF(reachPx, reachPx);
    const bool whole = world.type() <= QTransform::TxTranslate && corner.x() == std::round(corner.x()) &&
                       corner.y() == std::round(corner.y());
    // Put together at the second paint of a look: a widget painted once (a row passing by) pays
    // for its pieces only.
    const bool same = _size == box.size() && _dpr == dpr && _radii == radii;
    // A picture as large as the box costs its area in memory: a tall box (a long text's bubble)
    // keeps to its pieces.
    const qreal area = (box.width() * dpr + 2 * reachPx) * (box.height() * dpr + 2 * reachPx);
    if (whole && same && !box.isEmpty() && color.alpha() != 0 && area <= kWholeShadowPixels) {
        if (_image.isNull())
            _image =
                ShapeShadowEffect::composedShadow(box.size(), radii, quadCorners, color, blurRadius, dpr);
        painter.drawImage(box.topLeft() - QPointF(reachPx, reachPx) / dpr, _image);
        return;
    }
    if (!same) {
        _image = QImage();
        _size = box.size();
        _radii = radii;
        _dpr = dpr;
    }
    paintShadow(painter, box, radii, quadCorners, color, blurRadius, dpr);
}

void ShapeShadowEffect::draw(QPainter *painter)
{
    const QRectF box = sourceBoundingRect(Qt::LogicalCoordinates);
    const qreal dpr = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    _shadow.paint(*painter, box.translated(_params.offset), _radii ? _radii() : CornerRadii{}, _quad,
                  _params.color, _params.blurRadius);
    // The widget as one picture, as a drop shadow takes it. Drawing the source straight to the
    // painter would save that, but a widget drawn so inside another one's picture, or with an
    // effect of its own inside it, would find the device held by a second painter and be left out.
    //
    // The effect framework files each picture it makes of a widget in the pixmap cache and takes
    // it out again as soon as the widget or anything inside it asks to be painted anew. While the
    // cache still shares the picture kept here, the widget shows what it showed: a widget that only
    // moved (a list scrolled under it) is drawn from the same picture at its new place, instead of
    // being painted again with all its children. Anything else (a change, the cache's own eviction,
    // another scale or a transform beyond a whole-pixel shift) makes a new picture. A hidden widget
    // is not told of its changes: its pictures (a grab) are always made anew.
    const QTransform transform = painter->worldTransform();
    const bool shift = transform.type() <= QTransform::TxTranslate && transform.dx() == std::round(transform.dx()) &&
                       transform.dy() == std::round(transform.dy());
    const QPoint at(int(transform.dx()), int(transform.dy()));
    const auto *widget = qobject_cast<const QWidget *>(parent());
    const bool shown = widget && widget->graphicsEffect() == this && widget->isVisible();
    const bool reuse = shown && shift && _picture.shift && !_picture.pixmap.isNull() &&
                       !_picture.pixmap.isDetached() && _picture.dpr == dpr && _picture.box == box;
    if (!reuse) {
        QPoint offset;
        const QPixmap made = sourcePixmap(Qt::DeviceCoordinates, &offset, QGraphicsEffect::NoPad);
        _picture = {made, offset - at, dpr, box, shift};
        if (made.isNull())
            return;
    }
    painter->setWorldTransform(QTransform());
    painter->drawPixmap(_picture.offset + at, _picture.pixmap);
    painter->setWorldTransform(transform);
}

namespace {
// Where a widget keeps its underlay, for of().
constexpr char kUnderlayProperty[] = "korvelinShadowUnderlay";

// The sibling painted just before `widget`: the one beneath it.
const QWidget *widgetBeneath(const QWidget *widget)
{
    const QObjectList &siblings = widget->parentWidget()->children();
    for (qsizetype i = siblings.indexOf(widget) - 1; i >= 0; --i) {
        const auto *sibling = qobject_cast<const QWidget *>(siblings[i]);
        if (sibling && !sibling->isWindow())
            return sibling;
    }
    return nullptr;
}
} // namespace

ShapeShadowUnderlay::ShapeShadowUnderlay(QWidget *target, ShapeShadowEffect::Params params,
                                         ShapeShadowEffect::Radii radii, bool quadCorners)
    : _target(target), _params(std::move(params)), _radii(std::move(radii)), _quad(quadCorners)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    // Decoration: screen readers pass it by.
    setAccessibleName(QString());
    target->setProperty(kUnderlayProperty, QVariant::fromValue(QPointer<ShapeShadowUnderlay>(this)));
    target->installEventFilter(this);
    // The target's parent deletes its children in the order they are stacked, the underlay first;
    // a target deleted on its own takes the underlay with it.
    connect(target, &QObject::destroyed, this, [this] { delete this; });
    follow();
}

ShapeShadowUnderlay *ShapeShadowUnderlay::of(const QWidget *target)
{
    if (!target)
        return nullptr;
    return target->property(kUnderlayProperty).value<QPointer<ShapeShadowUnderlay>>();
}

bool ShapeShadowUnderlay::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == _target) {
        switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::ParentChange:
        case QEvent::ZOrderChange:
            follow();
            break;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void ShapeShadowUnderlay::follow()
{
    if (!_target)
        return;
    QWidget *parent = _target->isWindow() ? nullptr : _target->parentWidget();
    if (parentWidget() != parent) {
        // A widget without a parent would become a window of its own when shown: it waits hidden.
        setParent(parent);
        if (!parent) {
            hide();
            return;
        }
    }
    if (!parent)
        return;
    const QRectF box = _target->geometry();
    const qreal r = ShapeShadowEffect::reach(_params.blurRadius);
    const QRect area = box.united(box.translated(_params.offset).adjusted(-r, -r, r, r)).toAlignedRect();
    if (geometry() != area)
        setGeometry(area);
    // Restacking repaints: only when something came between.
    if (widgetBeneath(_target) != this)
        stackUnder(_target);
    // Shown and hidden with the target; a target that waits to be shown (moved into a parent on
    // screen) is followed once it is.
    if (isHidden() != _target->isHidden())
        setVisible(!_target->isHidden());
}

void ShapeShadowUnderlay::paintEvent(QPaintEvent *)
{
    if (!_target)
        return;
    QPainter p(this);
    const QRectF box = QRectF(_target->geometry()).translated(-pos());
    _shadow.paint(p, box.translated(_params.offset), _radii ? _radii() : CornerRadii{}, _quad, _params.color,
                  _params.blurRadius);
}

} // namespace korvelin::ui
