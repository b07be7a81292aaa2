#pragma once
// The text of a long message bubble: plain text that wraps at word boundaries and, where a word
// is longer than the line, anywhere inside it, so every character shows; selectable with the
// mouse as a label's text is (double-click a word, triple-click a paragraph, the standard text
// menu, Ctrl+C).
//
// A wrapped label lays its whole text out again for every width it is asked about and at every
// paint, and never breaks a word: a text of megabytes held the window for seconds, and a word of
// thousands of characters was cut at the bubble's edge. This view breaks its text into lines once
// per width (the lines, not the shaped glyphs, are kept, in a cache that outlives the bubble, so
// a bubble built again for the same message finds them) and paints only the lines the paint asks
// for, each shaped on its own.
//
// The chat bubble uses it for texts that need it (wanted()); shorter ones stay in a label, whose
// look this view keeps. GUI thread only.

#include <QColor>
#include <QFont>
#include <QList>
#include <QString>
#include <QWidget>

#include <memory>

namespace korvelin::ui {

class MessageText : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString text READ text)
    // At the current width: the lines the text is broken into, and the widest of them in pixels.
    Q_PROPERTY(int lineCount READ lineCount)
    Q_PROPERTY(int widestLine READ widestLine)
    // Where the last line ends: the text's length once every character has its place on a line.
    Q_PROPERTY(qsizetype shownLength READ shownLength)
    // The lines the last paint drew: those in the part of the view that was painted.
    Q_PROPERTY(int paintedLines READ paintedLines)

public:
    // One line of a layout: where it starts in the text, how many characters it holds, where it
    // stands and how wide its characters are.
    struct Line {
        qsizetype start = 0;
        qsizetype length = 0;
        qreal y = 0;
        qreal height = 0;
        qreal width = 0;
    };
    struct Layout {
        QList<Line> lines;
        qreal height = 0;
        qreal widest = 0;
    };

    // Whether a text needs this view rather than a wrapped label: it is longer than a label lays
    // out cheaply, or it holds a word that may not fit a bubble's line.
    [[nodiscard]] static bool wanted(const QString &text);
    // The lines of a text at a width, as the view shows them; uncached.
    [[nodiscard]] static Layout layOut(const QString &text, const QFont &font, qreal width);

    MessageText(QString text, const QFont &font, const QColor &color, QWidget *parent = nullptr);
    ~MessageText() override;

    [[nodiscard]] const QString &text() const { return _text; }
    [[nodiscard]] Qt::TextFormat textFormat() const { return Qt::PlainText; }
    void setTextInteractionFlags(Qt::TextInteractionFlags flags);
    [[nodiscard]] Qt::TextInteractionFlags textInteractionFlags() const { return _interaction; }

    [[nodiscard]] bool hasSelectedText() const { return _anchor != _cursor; }
    [[nodiscard]] QString selectedText() const;
    void setSelection(qsizetype start, qsizetype length);
    void selectAll() { setSelection(0, _text.size()); }

    [[nodiscard]] int lineCount() const;
    [[nodiscard]] int widestLine() const;
    [[nodiscard]] qsizetype shownLength() const;
    [[nodiscard]] int paintedLines() const { return _paintedLines; }

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;
    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    [[nodiscard]] bool selectable() const { return _interaction & Qt::TextSelectableByMouse; }
    [[nodiscard]] const Layout &layoutFor(int width) const;
    [[nodiscard]] int textWidth(int widgetWidth) const;
    [[nodiscard]] qsizetype positionAt(const QPointF &point) const;
    void copySelection(bool toSelectionClipboard) const;
    void selectAround(qsizetype position, bool paragraph);

    QString _text;
    QColor _color;
    Qt::TextInteractionFlags _interaction = Qt::NoTextInteraction;
    qsizetype _anchor = 0;
    qsizetype _cursor = 0;
    bool _selecting = false;
    qint64 _lastDoubleClick = -1; // ms of the last double click, for the triple click
    QPoint _doubleClickAt;
    // The layout of the width asked last; the shared cache keeps the others.
    mutable std::shared_ptr<const Layout> _layout;
    mutable int _layoutWidth = -1;
    mutable int _naturalWidth = -1;
    int _paintedLines = 0;
};

} // namespace korvelin::ui
