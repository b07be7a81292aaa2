#pragma once
// The buttons of the call page and the incoming-call overlay: one round-or-square button with a
// mark of the kit's icons and its label below, which shrinks a little while pressed and springs
// back.
//
// GUI thread only.

#include "common/icons.h"

#include <QAbstractButton>
#include <QColor>
#include <QImage>
#include <QRectF>

class QPainter;
class QVariantAnimation;

namespace korvelin {

// A button of a call: a square face (a circle, or rounded by `radius`) with an icon in its middle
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
        // The icon's colour on a filled face; a switch draws it in its accent.
        QColor iconColor = Qt::white;
        QColor labelColor = QColor::fromRgba(0xFF888888);
        int labelGap = 8;
        // A soft shadow under the face.
        bool raised = false;
    };

    CallButton(Look look, ui::IconKind icon, const QColor &accent, const QString &label,
               QWidget *parent = nullptr);

    // The icon, label and colour of the current state (a switch's active or inactive face).
    void setFace(ui::IconKind icon, const QString &label, const QColor &accent);
    [[nodiscard]] ui::IconKind iconKind() const { return _icon; }
    [[nodiscard]] QColor accent() const { return _accent; }
    // The face's scale now (1 at rest).
    [[nodiscard]] qreal faceScale() const { return _scale; }

    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void springTo(qreal scale);
    void paintFace(QPainter &painter);

    Look _look;
    ui::IconKind _icon;
    QColor _accent;
    qreal _scale = 1;
    QVariantAnimation *_spring;
    // The face as last drawn, and what it was drawn for.
    QImage _face;
    QString _faceKey;
};

} // namespace korvelin
