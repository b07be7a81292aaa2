#include "common/plain_label.h"

#include <QFontMetrics>

#include <algorithm>

namespace korvelin::ui {

WrappedTextLabel::Shape WrappedTextLabel::shape() const
{
    return {.text = text(),
            .font = font(),
            .margins = contentsMargins(),
            .margin = margin(),
            .indent = indent(),
            .frameWidth = frameWidth(),
            .alignment = int(alignment()),
            .interaction = int(textInteractionFlags()),
            .wordWrap = wordWrap(),
            .minimum = minimumSize(),
            .maximum = maximumSize()};
}

void WrappedTextLabel::follow() const
{
    Shape now = shape();
    if (_followed && now == _shape)
        return;
    _shape = std::move(now);
    _followed = true;
    _hint = QSize();
    _minimumHint = QSize();
    _heights.fill({-1, 0});
}

QSize WrappedTextLabel::sizeHint() const
{
    follow();
    if (_hint.isValid())
        return _hint;
    const QFontMetrics metrics(_shape.font);
    int widest = 0;
    for (const QString &line : _shape.text.split(QLatin1Char('\n')))
        widest = std::max(widest, metrics.horizontalAdvance(line));
    const int w = widest + _shape.margins.left() + _shape.margins.right() + 2 * _shape.margin + 1;
    const QSize hint(w, heightForWidth(w));
    _hint = hint;
    return hint;
}

QSize WrappedTextLabel::minimumSizeHint() const
{
    follow();
    if (!_minimumHint.isValid())
        _minimumHint = QLabel::minimumSizeHint();
    return _minimumHint;
}

int WrappedTextLabel::heightForWidth(int width) const
{
    follow();
    for (std::size_t i = 0; i < _heights.size(); ++i) {
        if (_heights[i].first == width) {
            const auto found = _heights[i];
            std::move_backward(_heights.begin(), _heights.begin() + qsizetype(i), _heights.begin() + qsizetype(i) + 1);
            _heights[0] = found;
            return found.second;
        }
    }
    const int height = QLabel::heightForWidth(width);
    std::move_backward(_heights.begin(), _heights.end() - 1, _heights.end());
    _heights[0] = {width, height};
    return height;
}

} // namespace korvelin::ui
