#include "chat/message_text.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleHints>
#include <QTextBoundaryFinder>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <list>

namespace korvelin::ui {

namespace {

// Texts up to this length, without a long word, stay in a label.
constexpr qsizetype kLongText = 2000;
// A run of more characters without a space may not fit one line of a narrow bubble.
constexpr qsizetype kLongWord = 30;
// A bubble is never wider than this: a longer line stands for "as wide as the bubble may be".
constexpr qreal kWidestHint = 16384;
// A paragraph longer than this is surely wider than any bubble, and is not measured.
constexpr qsizetype kMeasuredParagraph = 1000;

QTextOption wrapping()
{
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    return option;
}

// The lines of the texts laid out last, by text, font and width: a bubble built again for the
// same message (every redraw of the chat builds its bubbles' content anew) finds them. Bounded by
// the lines it holds, the oldest going first.
class LayoutCache {
public:
    std::shared_ptr<const MessageText::Layout> find(const QString &text, const QString &font, int width)
    {
        for (auto it = _entries.begin(); it != _entries.end(); ++it) {
            if (it->width == width && it->font == font && it->text == text) {
                _entries.splice(_entries.begin(), _entries, it);
                return _entries.front().layout;
            }
        }
        return nullptr;
    }
    void insert(const QString &text, const QString &font, int width, std::shared_ptr<const MessageText::Layout> layout)
    {
        _lines += layout->lines.size();
        _entries.push_front(Entry{text, font, width, std::move(layout)});
        while (_entries.size() > 1 && (_lines > kLines || _entries.size() > kEntries)) {
            _lines -= _entries.back().layout->lines.size();
            _entries.pop_back();
        }
    }

private:
    static constexpr qsizetype kLines = 200000;
    static constexpr std::size_t kEntries = 64;
    struct Entry {
        QString text; // shared with the message: kept alive, compared cheaply when it is the same
        QString font;
        int width;
        std::shared_ptr<const MessageText::Layout> layout;
    };
    std::list<Entry> _entries;
    qsizetype _lines = 0;
};

LayoutCache &layouts()
{
    static LayoutCache cache;
    return cache;
}

// The width of the widest paragraph without breaking, up to kWidestHint.
qreal naturalWidth(const QString &text, const QFont &font)
{
    const QFontMetricsF metrics(font);
    qreal widest = 0;
    qsizetype start = 0;
    for (;;) {
        qsizetype end = text.indexOf(QLatin1Char('\n'), start);
        if (end < 0)
            end = text.size();
        if (end - start > kMeasuredParagraph)
            return kWidestHint;
        widest = std::max(widest, metrics.horizontalAdvance(text.mid(start, end - start)));
        if (widest >= kWidestHint)
            return kWidestHint;
        if (end >= text.size())
            return widest;
        start = end + 1;
    }
}

// One line shaped on its own, for painting it or finding a place in it.
struct ShapedLine {
    QTextLayout layout;
    QTextLine line;
    ShapedLine(const QString &text, const QFont &font) : layout(text, font)
    {
        QTextOption option;
        option.setWrapMode(QTextOption::NoWrap);
        layout.setTextOption(option);
        layout.beginLayout();
        line = layout.createLine();
        if (line.isValid()) {
            line.setLeadingIncluded(true);
            line.setLineWidth(kWidestHint * 64);
            line.setPosition(QPointF(0, 0));
        }
        layout.endLayout();
    }
};

} // namespace

bool MessageText::wanted(const QString &text)
{
    if (text.size() > kLongText)
        return true;
    qsizetype run = 0;
    for (const QChar c : text) {
        run = c.isSpace() ? 0 : run + 1;
        if (run > kLongWord)
            return true;
    }
    return false;
}

MessageText::Layout MessageText::layOut(const QString &text, const QFont &font, qreal width)
{
    Layout out;
    const QTextOption option = wrapping();
    qreal y = 0;
    qsizetype start = 0;
    for (;;) {
        qsizetype end = text.indexOf(QLatin1Char('\n'), start);
        if (end < 0)
            end = text.size();
        // One paragraph at a time: its shaped glyphs go as soon as its lines are known.
        QTextLayout paragraph(text.mid(start, end - start), font);
        paragraph.setTextOption(option);
        paragraph.setCacheEnabled(false);
        paragraph.beginLayout();
        for (;;) {
            QTextLine line = paragraph.createLine();
            if (!line.isValid())
                break;
            line.setLeadingIncluded(true);
            line.setLineWidth(width);
            out.lines.append(Line{start + line.textStart(), line.textLength(), y, line.height(), line.naturalTextWidth()});
            out.widest = std::max(out.widest, line.naturalTextWidth());
            y += line.height();
        }
        paragraph.endLayout();
        if (end >= text.size())
            break;
        start = end + 1;
    }
    out.height = y;
    return out;
}

MessageText::MessageText(QString text, const QFont &font, const QColor &color, QWidget *parent)
    : QWidget(parent), _text(std::move(text)), _color(color)
{
    setFont(font);
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

MessageText::~MessageText() = default;

void MessageText::setTextInteractionFlags(Qt::TextInteractionFlags flags)
{
    _interaction = flags;
    // As a label: a text selectable with the mouse takes the focus from a click, for Ctrl+C.
    setFocusPolicy(selectable() ? Qt::ClickFocus : Qt::NoFocus);
    if (!selectable() && hasSelectedText()) {
        _anchor = _cursor = 0;
        update();
    }
}

QString MessageText::selectedText() const
{
    const qsizetype from = std::min(_anchor, _cursor);
    return _text.mid(from, std::max(_anchor, _cursor) - from);
}

void MessageText::setSelection(qsizetype start, qsizetype length)
{
    _anchor = std::clamp<qsizetype>(start, 0, _text.size());
    _cursor = std::clamp<qsizetype>(start + length, 0, _text.size());
    update();
}

int MessageText::textWidth(int widgetWidth) const
{
    const QMargins m = contentsMargins();
    return std::max(1, widgetWidth - m.left() - m.right());
}

const MessageText::Layout &MessageText::layoutFor(int width) const
{
    if (_layout && _layoutWidth == width)
        return *_layout;
    const QString key = font().key();
    std::shared_ptr<const Layout> found = layouts().find(_text, key, width);
    if (!found) {
        found = std::make_shared<const Layout>(layOut(_text, font(), width));
        layouts().insert(_text, key, width, found);
    }
    _layout = std::move(found);
    _layoutWidth = width;
    return *_layout;
}

int MessageText::lineCount() const
{
    return int(layoutFor(textWidth(width())).lines.size());
}

int MessageText::widestLine() const
{
    return int(std::ceil(layoutFor(textWidth(width())).widest));
}

qsizetype MessageText::shownLength() const
{
    const Layout &layout = layoutFor(textWidth(width()));
    return layout.lines.isEmpty() ? 0 : layout.lines.last().start + layout.lines.last().length;
}

QSize MessageText::sizeHint() const
{
    if (_naturalWidth < 0)
        _naturalWidth = int(std::ceil(naturalWidth(_text, font())));
    const QMargins m = contentsMargins();
    // As the wrapped label asks: the widest line, so a text that fits stands on it.
    const int w = _naturalWidth + m.left() + m.right() + 1;
    return {w, heightForWidth(w)};
}

QSize MessageText::minimumSizeHint() const
{
    const QMargins m = contentsMargins();
    const QFontMetrics metrics(font());
    // A word breaks anywhere: a line holds at least one character.
    const int w = metrics.averageCharWidth() + m.left() + m.right();
    return {w, metrics.height() + m.top() + m.bottom()};
}

int MessageText::heightForWidth(int width) const
{
    const QMargins m = contentsMargins();
    return int(std::ceil(layoutFor(textWidth(width)).height)) + m.top() + m.bottom();
}

void MessageText::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    painter.setPen(_color);
    const QRect content = contentsRect();
    const Layout &layout = layoutFor(textWidth(width()));
    const QRect clip = event->rect();
    const qreal top = clip.top() - content.top();
    const qreal bottom = clip.bottom() + 1 - content.top();
    // Only the lines the paint asks for: a long text is mostly outside the viewport.
    auto line = std::upper_bound(layout.lines.cbegin(), layout.lines.cend(), top,
                                 [](qreal y, const Line &l) { return y < l.y + l.height; });
    const qsizetype from = std::min(_anchor, _cursor);
    const qsizetype to = std::max(_anchor, _cursor);
    QTextCharFormat selected;
    selected.setBackground(palette().brush(QPalette::Highlight));
    selected.setForeground(palette().brush(QPalette::HighlightedText));
    for (; line != layout.lines.cend() && line->y < bottom; ++line) {
        ShapedLine shaped(_text.mid(line->start, line->length), font());
        QList<QTextLayout::FormatRange> selections;
        if (from < to && from < line->start + line->length && to > line->start) {
            const qsizetype a = std::max(from, line->start) - line->start;
            const qsizetype b = std::min(to, line->start + line->length) - line->start;
            selections.append(QTextLayout::FormatRange{int(a), int(b - a), selected});
        }
        shaped.layout.draw(&painter, QPointF(content.left(), content.top() + line->y), selections);
    }
}

qsizetype MessageText::positionAt(const QPointF &point) const
{
    const QRect content = contentsRect();
    const Layout &layout = layoutFor(textWidth(width()));
    if (layout.lines.isEmpty())
        return 0;
    const qreal y = point.y() - content.top();
    if (y < 0)
        return 0;
    auto line = std::upper_bound(layout.lines.cbegin(), layout.lines.cend(), y,
                                 [](qreal at, const Line &l) { return at < l.y + l.height; });
    if (line == layout.lines.cend())
        return _text.size();
    ShapedLine shaped(_text.mid(line->start, line->length), font());
    return line->start + shaped.line.xToCursor(point.x() - content.left());
}

void MessageText::selectAround(qsizetype position, bool paragraph)
{
    if (paragraph) {
        const qsizetype start = _text.lastIndexOf(QLatin1Char('\n'), std::max<qsizetype>(0, position - 1));
        qsizetype end = _text.indexOf(QLatin1Char('\n'), position);
        if (end < 0)
            end = _text.size();
        _anchor = start < 0 || position == 0 ? 0 : start + 1;
        _cursor = end;
    } else {
        QTextBoundaryFinder words(QTextBoundaryFinder::Word, _text);
        words.setPosition(position);
        const qsizetype start = words.isAtBoundary() ? position : words.toPreviousBoundary();
        words.setPosition(position);
        const qsizetype end = words.toNextBoundary();
        _anchor = std::max<qsizetype>(0, start);
        _cursor = end < 0 ? _text.size() : end;
    }
    update();
}

void MessageText::mousePressEvent(QMouseEvent *event)
{
    // As a label's text: only a left press on a selectable text is the text's; anything else goes
    // to the bubble and its row.
    if (!selectable() || event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    const QPoint at = event->position().toPoint();
    const bool triple = _lastDoubleClick >= 0 &&
                        qint64(event->timestamp()) - _lastDoubleClick <
                            QGuiApplication::styleHints()->mouseDoubleClickInterval() &&
                        (at - _doubleClickAt).manhattanLength() < QGuiApplication::styleHints()->startDragDistance();
    _lastDoubleClick = -1;
    if (triple) {
        selectAround(positionAt(event->position()), true);
        _selecting = false;
    } else {
        _anchor = _cursor = positionAt(event->position());
        _selecting = true;
        update();
    }
    event->accept();
}

void MessageText::mouseMoveEvent(QMouseEvent *event)
{
    if (!_selecting || !(event->buttons() & Qt::LeftButton)) {
        event->ignore();
        return;
    }
    _cursor = positionAt(event->position());
    update();
    event->accept();
}

void MessageText::mouseReleaseEvent(QMouseEvent *event)
{
    if (!selectable() || event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    _selecting = false;
    if (hasSelectedText())
        copySelection(true);
    event->accept();
}

void MessageText::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (!selectable() || event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    selectAround(positionAt(event->position()), false);
    _selecting = false;
    _lastDoubleClick = qint64(event->timestamp());
    _doubleClickAt = event->position().toPoint();
    if (hasSelectedText())
        copySelection(true);
    event->accept();
}

void MessageText::contextMenuEvent(QContextMenuEvent *event)
{
    if (!selectable()) {
        event->ignore();
        return;
    }
    // The toolkit's standard menu of a selectable text, with its own words.
    auto *menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction *copy = menu->addAction(QCoreApplication::translate("QWidgetTextControl", "&Copy") + QLatin1Char('\t') +
                                        QKeySequence(QKeySequence::Copy).toString(QKeySequence::NativeText),
                                    this, [this] { copySelection(false); });
    copy->setEnabled(hasSelectedText());
    menu->addSeparator();
    QAction *all = menu->addAction(QCoreApplication::translate("QWidgetTextControl", "Select All") + QLatin1Char('\t') +
                                       QKeySequence(QKeySequence::SelectAll).toString(QKeySequence::NativeText),
                                   this, [this] { selectAll(); });
    all->setEnabled(!_text.isEmpty());
    menu->popup(event->globalPos());
}

void MessageText::keyPressEvent(QKeyEvent *event)
{
    if (selectable() && event == QKeySequence::Copy) {
        copySelection(false);
        return;
    }
    if (selectable() && event == QKeySequence::SelectAll) {
        selectAll();
        return;
    }
    QWidget::keyPressEvent(event);
}

void MessageText::copySelection(bool toSelectionClipboard) const
{
    if (!hasSelectedText())
        return;
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (toSelectionClipboard) {
        if (clipboard->supportsSelection())
            clipboard->setText(selectedText(), QClipboard::Selection);
        return;
    }
    clipboard->setText(selectedText());
}

void MessageText::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::FontChange) {
        _layout.reset();
        _layoutWidth = -1;
        _naturalWidth = -1;
        updateGeometry();
        update();
    }
    QWidget::changeEvent(event);
}

} // namespace korvelin::ui
