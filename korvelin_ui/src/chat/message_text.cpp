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
#include <QHash>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <list>
#include <optional>
#include <vector>

namespace korvelin::ui {

namespace {

// Texts up to this length, without a long word, stay in a label.
constexpr qsizetype kLongText = 2000;
// A run of more characters without a space may not fit one line of a narrow bubble.
constexpr qsizetype kLongWord = 30;
// A bubble is never wider than this: a longer line stands for "as wide as the bubble may be".
constexpr qreal kWidestHint = 16384;
// A paragraph longer than this is broken into lines by its characters' advances, not shaped.
constexpr qsizetype kShapedParagraph = 10000;
// A shaped paragraph is laid out in pieces of about this many characters.
constexpr qsizetype kLayoutPiece = 4096;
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

// The advances of characters in one font, each shaped once as the layout shapes it: a long
// paragraph is broken into lines by them instead of being shaped whole.
class Advances {
public:
    explicit Advances(const QFont &font) : _font(font), _bmp(std::size_t(0x10000), -1.0f) {}

    // The advance of the character at `at` (two code units for one beyond the first plane).
    qreal at(const QString &text, qsizetype at, qsizetype &units)
    {
        const QChar c = text.at(at);
        if (c.isHighSurrogate() && at + 1 < text.size() && text.at(at + 1).isLowSurrogate()) {
            units = 2;
            const char32_t code = QChar::surrogateToUcs4(c, text.at(at + 1));
            auto it = _astral.find(code);
            if (it == _astral.end())
                it = _astral.insert(code, shaped(text.mid(at, 2)));
            return *it;
        }
        units = 1;
        float &advance = _bmp[c.unicode()];
        if (advance < 0)
            advance = float(shaped(QString(c)));
        return advance;
    }

private:
    qreal shaped(const QString &character) const
    {
        QTextLayout layout(character, _font);
        layout.beginLayout();
        QTextLine line = layout.createLine();
        qreal width = 0;
        if (line.isValid()) {
            line.setLineWidth(kWidestHint);
            width = line.horizontalAdvance();
        }
        layout.endLayout();
        return width;
    }

    QFont _font;
    std::vector<float> _bmp;
    QHash<char32_t, qreal> _astral;
};

// Breaks text[start, end) into lines of at most `width` as the layout would, at the last run of
// blanks that fits or else anywhere (never before a mark or a joined character), measuring each
// character by its advance: a paragraph of a megabyte is broken in milliseconds rather than
// shaped for seconds. A line's blanks at its end take no room, as in the layout.
void breakByAdvances(const QString &text, qsizetype start, qsizetype end, Advances &advances, qreal width,
                     qreal lineHeight, qreal &y, MessageText::Layout &out)
{
    qsizetype lineStart = start;
    qreal total = 0;   // the line so far, its blanks at the end included
    qreal content = 0; // without them
    qreal word = 0;    // the characters since the line's last blank
    qsizetype lastBreak = -1; // just after the line's last run of blanks
    qreal contentAtBreak = 0;
    auto emitLine = [&](qsizetype lineEnd, qreal lineWidth) {
        out.lines.append(MessageText::Line{lineStart, lineEnd - lineStart, y, lineHeight, lineWidth});
        out.widest = std::max(out.widest, lineWidth);
        y += lineHeight;
        lineStart = lineEnd;
    };
    bool joined = false; // the character before was a joiner
    for (qsizetype at = start; at < end;) {
        qsizetype units = 1;
        const qreal advance = advances.at(text, at, units);
        const QChar c = text.at(at);
        if (c.isSpace()) {
            total += advance;
            at += units;
            lastBreak = at;
            contentAtBreak = content;
            word = 0;
            joined = false;
            continue;
        }
        const bool attached = joined || c.isMark() || c.unicode() == 0x200D;
        if (total + advance > width && at > lineStart && !attached) {
            if (lastBreak > lineStart) {
                emitLine(lastBreak, contentAtBreak);
                total = content = word;
            } else {
                emitLine(at, content);
                total = content = word = 0;
            }
            lastBreak = -1;
            continue; // the character again, on the new line
        }
        total += advance;
        content = total;
        word += advance;
        joined = c.unicode() == 0x200D;
        at += units;
    }
    emitLine(end, content);
}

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
    std::optional<Advances> advances;
    // The height of a line broken by advances: a shaped line's of the font, its leading included.
    const qreal lineHeight = [&] {
        QTextLayout sample(QStringLiteral("x"), font);
        sample.beginLayout();
        QTextLine line = sample.createLine();
        line.setLeadingIncluded(true);
        line.setLineWidth(kWidestHint);
        const qreal height = line.height();
        sample.endLayout();
        return height;
    }();
    qreal y = 0;
    qsizetype start = 0;
    for (;;) {
        qsizetype end = text.indexOf(QLatin1Char('\n'), start);
        if (end < 0)
            end = text.size();
        // One paragraph at a time, a long one a piece at a time: the toolkit's layout of one text
        // grows its buffers in steps that each clear them, which costs seconds for a megabyte. A
        // piece's lines but its last are the paragraph's own (a line breaks where it would in the
        // whole paragraph: its start is a break already); the next piece begins at that last line.
        qsizetype from = start;
        qsizetype piece = kLayoutPiece;
        if (end - start > kShapedParagraph) {
            if (!advances)
                advances.emplace(font);
            breakByAdvances(text, start, end, *advances, width, lineHeight, y, out);
            from = end;
        }
        while (from < end || (from == start && start == end)) {
            qsizetype to = std::min(end, from + piece);
            if (to < end && text.at(to - 1).isHighSurrogate())
                ++to;
            QTextLayout part(text.mid(from, to - from), font);
            part.setTextOption(option);
            part.setCacheEnabled(false);
            part.beginLayout();
            QList<Line> lines;
            qreal partWidest = 0;
            qreal partHeight = 0;
            for (;;) {
                QTextLine line = part.createLine();
                if (!line.isValid())
                    break;
                line.setLeadingIncluded(true);
                line.setLineWidth(width);
                lines.append(Line{from + line.textStart(), line.textLength(), y + partHeight, line.height(),
                                  line.naturalTextWidth()});
                partHeight += line.height();
            }
            part.endLayout();
            if (to < end) {
                // A piece that is one line (a line as long as the piece) is tried again longer.
                if (lines.size() < 2) {
                    piece *= 2;
                    continue;
                }
                lines.removeLast();
            }
            for (const Line &line : std::as_const(lines)) {
                out.lines.append(line);
                partWidest = std::max(partWidest, line.width);
                y += line.height;
            }
            out.widest = std::max(out.widest, partWidest);
            if (to >= end)
                break;
            from = lines.constLast().start + lines.constLast().length;
        }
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
    if (_naturalWidth < kWidestHint)
        return {w, heightForWidth(w)};
    // Wider than any bubble: the view is never given that width, and laying a megabyte out for it
    // would cost as much as for the width it gets. The lines are estimated.
    const QFontMetricsF metrics(font());
    qreal lines = 0;
    for (qsizetype start = 0; start <= _text.size();) {
        qsizetype end = _text.indexOf(QLatin1Char('\n'), start);
        if (end < 0)
            end = _text.size();
        lines += std::max<qreal>(1, std::ceil(qreal(end - start) * metrics.averageCharWidth() / kWidestHint));
        start = end + 1;
    }
    return {w, int(std::ceil(lines * metrics.lineSpacing())) + m.top() + m.bottom()};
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
    _paintedLines = 0;
    for (; line != layout.lines.cend() && line->y < bottom; ++line) {
        ++_paintedLines;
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
