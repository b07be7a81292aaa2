#pragma once
// A label for texts that may come from peers: always plain text, in the given font and colour on
// a transparent background.

#include "theme/app_theme.h"

#include <QFont>
#include <QFontMetrics>
#include <QLabel>
#include <QMargins>
#include <QSize>
#include <QString>

#include <algorithm>
#include <array>
#include <utility>

namespace korvelin::ui {

// Makes `label` show `text` that way.
inline QLabel *showPlain(QLabel *label, const QString &text, const QFont &font, const QColor &color)
{
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setFont(font);
    label->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(AppColors::css(color)));
    return label;
}

[[nodiscard]] inline QLabel *plainLabel(const QString &text, const QFont &font, const QColor &color,
                                        QWidget *parent = nullptr)
{
    return showPlain(new QLabel(parent), text, font, color);
}

// A word-wrapped label that asks for the width of its longest line, so a short text stands on one
// line and only a long one wraps at the width its layout allows. (A wrapped QLabel by itself asks
// for a narrow default width and breaks even a few words.)
//
// Laying a text out is the costly part of making a message row: a label lays its whole text out
// twice for every height it is asked for and several times for its minimum size, and a layout
// asks again and again while a row is made, polished and shown. The sizes the label worked out
// are kept until anything they depend on changes (text, font, margins, wrapping, alignment,
// interaction, size bounds, frame): each is the label's own figure, worked out once.
class WrappedTextLabel : public QLabel {
public:
    using QLabel::QLabel;

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;
    [[nodiscard]] int heightForWidth(int width) const override;

private:
    // What the label's sizes depend on.
    struct Shape {
        QString text;
        QFont font;
        QMargins margins;
        int margin = 0;
        int indent = 0;
        int frameWidth = 0;
        int alignment = 0;
        int interaction = 0;
        bool wordWrap = false;
        QSize minimum;
        QSize maximum;
        bool operator==(const Shape &) const = default;
    };
    [[nodiscard]] Shape shape() const;
    // Forgets what was worked out for another shape.
    void follow() const;

    mutable Shape _shape;
    mutable bool _followed = false;
    mutable QSize _hint;
    mutable QSize _minimumHint;
    // The heights asked for last, by width (-1: none), the newest first.
    static constexpr int kHeights = 4;
    mutable std::array<std::pair<int, int>, kHeights> _heights{};
};

// plainLabel's wrapped form, for message texts.
[[nodiscard]] inline QLabel *wrappedPlainLabel(const QString &text, const QFont &font, const QColor &color,
                                               QWidget *parent = nullptr)
{
    auto *label = new WrappedTextLabel(parent);
    label->setWordWrap(true);
    return showPlain(label, text, font, color);
}

} // namespace korvelin::ui
