#include "common/plain_label.h"

#include <QFontMetrics>
#include <QSignalBlocker>

#include <algorithm>

namespace korvelin::ui {

WrappedTextLabel::Basis WrappedTextLabel::basis() const
{
    return {text(),       font(),      contentsMargins(),     margin(), indent(), wordWrap(),
            textFormat(), alignment(), textInteractionFlags()};
}

void WrappedTextLabel::check() const
{
    Basis now = basis();
    if (_checked && now == _basis)
        return;
    _basis = std::move(now);
    _checked = true;
    _hint = QSize();
    _minimum = QSize();
    _heights.fill({kNoWidth, 0});
    _nextHeight = 0;
}

QSize WrappedTextLabel::sizeHint() const
{
    check();
    if (_hint.isValid())
        return _hint;
    const QFontMetrics metrics(_basis.font);
    int widest = 0;
    for (const QString &line : _basis.text.split(QLatin1Char('\n')))
        widest = std::max(widest, metrics.horizontalAdvance(line));
    const QMargins &m = _basis.margins;
    const int w = widest + m.left() + m.right() + 2 * _basis.margin + 1;
    _hint = {w, heightForWidth(w)};
    return _hint;
}

QSize WrappedTextLabel::minimumSizeHint() const
{
    check();
    if (!_minimum.isValid())
        _minimum = QLabel::minimumSizeHint();
    return _minimum;
}

int WrappedTextLabel::heightForWidth(int width) const
{
    check();
    for (const auto &[w, h] : _heights)
        if (w == width)
            return h;
    const int height = QLabel::heightForWidth(width);
    _heights[_nextHeight] = {width, height};
    _nextHeight = (_nextHeight + 1) % _heights.size();
    return height;
}

void WrappedTextLabel::paintEvent(QPaintEvent *event)
{
    // A label whose text can be selected keeps it in a document of its own, laid out anew at its
    // first paint after a resize (the measuring that did it before is kept now), and that layout
    // asks for the whole label to be painted again, in the next frame. This paint already shows
    // the new layout, so the document's request is held back while it runs.
    QObject *document = nullptr;
    for (QObject *child : children())
        if (qstrcmp(child->metaObject()->className(), "QWidgetTextControl") == 0)
            document = child;
    const QSignalBlocker hold(document);
    QLabel::paintEvent(event);
}

} // namespace korvelin::ui
