#pragma once
// A label for texts that may come from peers: always plain text, in the given font and colour on
// a transparent background.

#include "theme/app_theme.h"

#include <QLabel>
#include <QPalette>

#include <array>
#include <limits>
#include <utility>

namespace korvelin::ui {

// Makes `label` show `text` that way.
inline QLabel *showPlain(QLabel *label, const QString &text, const QFont &font, const QColor &color)
{
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setFont(font);
    // The colour through the palette: a style sheet of its own would make every label parse it
    // and be styled apart from the program's sheet, a good part of what a message row costs.
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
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
// Laying a text out is the costly part of making a message row, and the row's layouts ask the
// label for its sizes again and again (a QLabel lays its whole text out twice for each height it
// is asked, and several times for its minimum size): what it answered is kept until what it was
// worked out from changes (text, font, margins (a frame's among them), wrapping, alignment,
// interaction).
class WrappedTextLabel : public QLabel {
public:
    using QLabel::QLabel;

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;
    [[nodiscard]] int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    // What the sizes are worked out from; the sizes kept hold while it stays the same.
    struct Basis {
        QString text;
        QFont font;
        QMargins margins;
        int margin = 0;
        int indent = 0;
        bool wordWrap = false;
        Qt::TextFormat format = Qt::AutoText;
        Qt::Alignment alignment;
        Qt::TextInteractionFlags interaction;
        bool operator==(const Basis &) const = default;
    };
    [[nodiscard]] Basis basis() const;
    // Forgets every size kept when the basis changed since they were worked out.
    void check() const;

    static constexpr int kNoWidth = std::numeric_limits<int>::min();
    mutable Basis _basis;
    mutable bool _checked = false;
    mutable QSize _hint;
    mutable QSize _minimum;
    // The heights last asked for, by width (a row's layouts ask for two or three widths).
    mutable std::array<std::pair<int, int>, 4> _heights{};
    mutable std::size_t _nextHeight = 0;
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
