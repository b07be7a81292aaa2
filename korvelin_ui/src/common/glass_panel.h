#pragma once
// The bordered panel behind cards and sections, optionally frosted and glowing.

#include <QColor>
#include <QImage>
#include <QMargins>
#include <QWidget>

#include <optional>

namespace korvelin::ui {

struct CornerRadii {
    qreal topLeft = 12, topRight = 12, bottomRight = 12, bottomLeft = 12;
    [[nodiscard]] static CornerRadii all(qreal r) { return {r, r, r, r}; }
    friend bool operator==(const CornerRadii &, const CornerRadii &) = default;
};

// A rounded rectangle with its own radius on each corner.
[[nodiscard]] QPainterPath roundedPath(const QRectF &rect, const CornerRadii &radii);

class GlassPanel : public QWidget {
    Q_OBJECT
public:
    struct Params {
        qreal blurSigma = 12;
        qreal opacity = 0.55;
        CornerRadii borderRadius = CornerRadii::all(12);
        // None: line grey at 80 %; fully transparent: no border.
        std::optional<QColor> borderColor;
        // None: no glow.
        std::optional<QColor> glowColor;
        std::optional<QMargins> padding;
        bool frosted = false;
    };

    // Takes ownership of `child` and lays it out inside the padding.
    GlassPanel(QWidget *child, Params params, QWidget *parent = nullptr);

    [[nodiscard]] const Params &params() const { return _params; }
    [[nodiscard]] QWidget *child() const { return _child; }
    // The border actually drawn: none when the given colour is fully transparent.
    [[nodiscard]] std::optional<QColor> effectiveBorderColor() const;
    [[nodiscard]] QColor fillColor() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    [[nodiscard]] QImage grabBehind() const;
    // The picture the blur works on, what lies behind scaled down for a wide blur, and the sigma
    // to blur it with.
    [[nodiscard]] static QImage blurInput(const QImage &behind, qreal sigma, qreal &sigmaThere);
    // The blurred backdrop of what lies behind now.
    [[nodiscard]] const QImage &blurredBackdrop(const QImage &behind);

    QWidget *_child;
    Params _params;
    // What the last blur took in, told by its size, sigma and two hashes of its pixels with
    // different seeds, and what it gave: a panel painted again over the same backdrop (for a key
    // press or the cursor inside it) draws the same blur without working it out again. The input
    // itself is not kept, which would cost as much memory as the result.
    struct BlurKey {
        QSize size;
        qreal devicePixelRatio = 0;
        qreal sigma = 0;
        size_t hashes[2] = {};
        friend bool operator==(const BlurKey &, const BlurKey &) = default;
    };
    BlurKey _blurKey;
    QImage _blurred;
};

} // namespace korvelin::ui
