#pragma once
// The marks and buttons of the call page and the incoming-call overlay: a call glyph set drawn on
// a 24-unit grid (like the kit's icons, so they take any colour), and one round-or-square button
// with its label below, which shrinks a little while pressed and springs back.
//
// GUI thread only.

#include <QAbstractButton>
#include <QColor>
#include <QRectF>

class QPainter;
class QVariantAnimation;

namespace korvelin {

enum class CallGlyph {
    phone,
    hangup,
    videoCam,
    videoOff,
    mic,
    micOff,
    speaker,
    speakerOff,
    pause,
    play,
    switchCamera,
    signal,
};

void paintCallGlyph(QPainter &painter, const QRectF &rect, CallGlyph glyph, const QColor &color);

// A button of a call: a square face (a circle, or rounded by `radius`) with a glyph in its middle
// and its label (the button's text, also its accessible name) below.
class CallButton : public QAbstractButton {
    Q_OBJECT
public:
    struct Look {
        int side = 60;
        // Negative: a circle.
        qreal radius = -1;
        // Filled with the accent (an action) or outlined in it on a faint fill (a switch).
        bool filled = false;
        // What the face shrinks to while pressed.
        qreal pressedScale = 0.88;
        bool darkenWhilePressed = false;
        int iconSize = 26;
        // The glyph's colour on a filled face; a switch draws it in its accent.
        QColor iconColor = Qt::white;
        QColor labelColor = QColor::fromRgba(0xFF888888);
        int labelGap = 8;
        // A soft shadow under the face.
        bool raised = false;
    };

    CallButton(Look look, CallGlyph glyph, const QColor &accent, const QString &label,
               QWidget *parent = nullptr);

    // The glyph, label and colour of the current state (a switch's active or inactive face).
    void setFace(CallGlyph glyph, const QString &label, const QColor &accent);
    [[nodiscard]] CallGlyph glyph() const { return _glyph; }
    [[nodiscard]] QColor accent() const { return _accent; }
    // The face's scale now (1 at rest).
    [[nodiscard]] qreal faceScale() const { return _scale; }

    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void springTo(qreal scale);

    Look _look;
    CallGlyph _glyph;
    QColor _accent;
    qreal _scale = 1;
    QVariantAnimation *_spring;
};

} // namespace korvelin
