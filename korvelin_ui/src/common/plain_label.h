#pragma once
// A label for texts that may come from peers: always plain text, in the given font and colour on
// a transparent background.

#include "theme/app_theme.h"

#include <QFontMetrics>
#include <QLabel>
#include <QPalette>

#include <algorithm>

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
class WrappedTextLabel : public QLabel {
public:
    using QLabel::QLabel;

    // Laying a text out is the costly part of a long conversation's first layout, and the layout
    // asks several times: the hint is kept until the text, the font or the margins change.
    [[nodiscard]] QSize sizeHint() const override
    {
        const QString shown = text();
        const QFont shownIn = font();
        const QMargins m = contentsMargins();
        if (_hint.isValid() && shown == _hintText && shownIn == _hintFont && m == _hintMargins &&
            margin() == _hintMargin)
            return _hint;
        const QFontMetrics metrics(shownIn);
        int widest = 0;
        for (const QString &line : shown.split(QLatin1Char('\n')))
            widest = std::max(widest, metrics.horizontalAdvance(line));
        const int w = widest + m.left() + m.right() + 2 * margin() + 1;
        _hint = {w, heightForWidth(w)};
        _hintText = shown;
        _hintFont = shownIn;
        _hintMargins = m;
        _hintMargin = margin();
        return _hint;
    }

private:
    mutable QSize _hint;
    mutable QString _hintText;
    mutable QFont _hintFont;
    mutable QMargins _hintMargins;
    mutable int _hintMargin = 0;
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
