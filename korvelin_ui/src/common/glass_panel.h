#pragma once
// The bordered panel behind cards and sections, optionally frosted and glowing.

#include <QColor>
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
    [[nodiscard]] static QImage blurredBackdrop(const QImage &behind, qreal sigma);

    QWidget *_child;
    Params _params;
};

} // namespace korvelin::ui
