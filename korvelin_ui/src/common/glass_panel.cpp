#include "common/glass_panel.h"

#include "common/blur.h"
#include "common/shape_shadow.h"
#include "theme/app_theme.h"

#include <QHashFunctions>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>

namespace korvelin::ui {

QPainterPath roundedPath(const QRectF &r, const CornerRadii &c)
{
    QPainterPath p;
    p.moveTo(r.left() + c.topLeft, r.top());
    p.lineTo(r.right() - c.topRight, r.top());
    p.arcTo(QRectF(r.right() - 2 * c.topRight, r.top(), 2 * c.topRight, 2 * c.topRight), 90, -90);
    p.lineTo(r.right(), r.bottom() - c.bottomRight);
    p.arcTo(QRectF(r.right() - 2 * c.bottomRight, r.bottom() - 2 * c.bottomRight, 2 * c.bottomRight,
                   2 * c.bottomRight),
            0, -90);
    p.lineTo(r.left() + c.bottomLeft, r.bottom());
    p.arcTo(QRectF(r.left(), r.bottom() - 2 * c.bottomLeft, 2 * c.bottomLeft, 2 * c.bottomLeft), 270, -90);
    p.lineTo(r.left(), r.top() + c.topLeft);
    p.arcTo(QRectF(r.left(), r.top(), 2 * c.topLeft, 2 * c.topLeft), 180, -90);
    p.closeSubpath();
    return p;
}

namespace {
// Set while a frosted panel renders what lies behind it: panels below it then draw without
// their own blur, so rendering never recurses.
bool s_grabbing = false;
} // namespace

GlassPanel::GlassPanel(QWidget *child, Params params, QWidget *parent)
    : QWidget(parent), _child(child), _params(std::move(params))
{
    setAttribute(Qt::WA_TranslucentBackground);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(_params.padding.value_or(QMargins()));
    layout->setSpacing(0);
    if (_child)
        layout->addWidget(_child);
    // The glow lies beneath the panel, which paints straight into the window: a panel through a
    // picture of itself would make that picture anew at every change inside it (a key press in a
    // field) and could not hold a glowing button of its own.
    if (_params.glowColor) {
        new ShapeShadowUnderlay(
            this,
            {AppColors::withOpacity(*_params.glowColor, 0.22 * _params.glowColor->alphaF()), 24 + 1, {}},
            [this] { return _params.borderRadius; });
    }
}

std::optional<QColor> GlassPanel::effectiveBorderColor() const
{
    if (!_params.borderColor)
        return AppColors::withOpacity(AppColors::lineGrey, 0.8);
    if (_params.borderColor->alpha() == 0)
        return std::nullopt;
    return _params.borderColor;
}

QColor GlassPanel::fillColor() const
{
    return _params.frosted ? AppColors::withOpacity(AppColors::surface, _params.opacity) : AppColors::surface;
}

QImage GlassPanel::grabBehind() const
{
    const qreal dpr = devicePixelRatioF();
    QImage img(size() * dpr, QImage::Format_ARGB32_Premultiplied);
    img.setDevicePixelRatio(dpr);
    img.fill(Qt::transparent);
    QWidget *top = window();
    if (top == this)
        return img;
    std::vector<const QWidget *> chain;
    for (const QWidget *w = this; w; w = w->parentWidget()) {
        chain.push_back(w);
        if (w == top)
            break;
    }
    std::reverse(chain.begin(), chain.end());
    const QPoint ours = mapTo(top, QPoint(0, 0));
    // The panel's own glow is no part of what lies behind it.
    const QWidget *glow = ShapeShadowUnderlay::of(this);
    auto renderPart = [&](const QWidget *w, QWidget::RenderFlags flags) {
        const QPoint origin = w == top ? QPoint(0, 0) : w->mapTo(top, QPoint(0, 0));
        const QRect ourRect(ours - origin, size());
        const QRect source = ourRect & w->rect();
        if (source.isEmpty())
            return;
        const_cast<QWidget *>(w)->render(&img, source.topLeft() - ourRect.topLeft(), QRegion(source), flags);
    };
    // Paint from the bottom up: each ancestor's own drawing, then the siblings below the next
    // widget on the way down to this panel, with their children.
    for (size_t i = 0; i + 1 < chain.size(); ++i) {
        const QWidget *level = chain[i];
        // Only the window fills its background whatever it says; the widgets inside draw theirs
        // when they fill it themselves, as they do on screen.
        renderPart(level, level == top ? QWidget::DrawWindowBackground : QWidget::RenderFlags());
        for (QObject *o : level->children()) {
            if (o == chain[i + 1])
                break;
            auto *sibling = qobject_cast<QWidget *>(o);
            if (sibling && sibling != glow && sibling->isVisible() && !sibling->isWindow())
                renderPart(sibling, QWidget::DrawChildren);
        }
    }
    return img;
}

QImage GlassPanel::blurInput(const QImage &behind, qreal sigma, qreal &sigmaThere)
{
    // A wide blur keeps no detail finer than a few pixels, so it is worked out on a picture scaled
    // down by a quarter of sigma (at most 4) and drawn scaled up again: the result looks the same
    // and costs a fraction, which the first frame of every page with a frosted panel feels.
    const int factor = std::clamp(int(sigma / 4), 1, 4);
    if (factor == 1 || behind.width() < 2 * factor || behind.height() < 2 * factor) {
        sigmaThere = sigma;
        return behind;
    }
    sigmaThere = sigma / factor;
    return behind.scaled(behind.size() / factor, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

const QImage &GlassPanel::blurredBackdrop(const QImage &behind)
{
    qreal sigma = 0;
    const QImage input = blurInput(behind, _params.blurSigma, sigma);
    // The same picture blurred the same way gives the same pixels: only a change behind the panel,
    // or of its size, makes a new blur. Hashing the picture costs a small part of a blur.
    BlurKey key{input.size(), input.devicePixelRatio(), sigma, {}};
    const auto *bits = input.constBits();
    const size_t length = size_t(input.sizeInBytes());
    key.hashes[0] = qHashBits(bits, length, 0x9e3779b9);
    key.hashes[1] = qHashBits(bits, length, 0x85ebca6b);
    if (_blurred.isNull() || !(key == _blurKey)) {
        _blurred = gaussianBlur(input, sigma);
        _blurKey = key;
    }
    return _blurred;
}

void GlassPanel::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const QPainterPath path = roundedPath(box, _params.borderRadius);
    if (_params.frosted && !s_grabbing) {
        s_grabbing = true;
        const QImage behind = grabBehind();
        s_grabbing = false;
        p.save();
        p.setClipPath(path);
        p.drawImage(QRectF(QPointF(0, 0), QSizeF(size())), blurredBackdrop(behind));
        p.restore();
    }
    p.fillPath(path, fillColor());
    if (const auto border = effectiveBorderColor()) {
        p.setPen(QPen(*border, 1));
        p.drawPath(path);
    }
}

} // namespace korvelin::ui
