#pragma once
// A vertical list whose cost follows the screen, not the number of its items: only the items
// near the viewport have a row widget, made on demand by the owner and dropped again once it is
// far away; every other item is only a height. A row's height is measured on its widget and kept
// per item and width; an item whose row was never measured at the current width counts with the
// owner's estimate. When items above the visible area change height (measured for the first
// time, changed, inserted or removed), what is on screen stays where it is.
//
// The owner describes the list as items: a key (what the item is; an item that keeps its key
// keeps its row and its height) and a revision (what it shows; a new revision refreshes a live
// row and measures it again, and drops the height of one that is not live). Rows are laid out
// one under the other at the full width of the viewport, each as tall as it asks to be for that
// width (its height for width, else its size hint), like a column layout without spacing.
//
// Rows belong to the list's content widget. A row that goes is hidden at once and deleted from
// the event loop, so a row may end the list's work from inside its own event handler. GUI thread
// only.

#include <QList>
#include <QRect>
#include <QScrollArea>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

class QPainter;

namespace korvelin::ui {

class WindowedList : public QScrollArea {
    Q_OBJECT
public:
    struct Item {
        QString key;
        // Also part of the key, for items that a number tells apart.
        qint64 number = 0;
        quint64 revision = 0;
        [[nodiscard]] bool sameKey(const Item &other) const;
    };

    // The owner's part; `index` is the item's position in the current list.
    struct Delegate {
        // A new row for the item. The list parents, places and shows it.
        std::function<QWidget *(int index)> make;
        // The item's revision changed while its row lives: bring the row up to date.
        std::function<void(int index, QWidget *row)> refresh;
        // The height of the item's row at this width while none was measured.
        std::function<int(int index, int width)> estimate;
        // A live row that stays although it is far from the viewport (optional).
        std::function<bool(QWidget *row)> keep;
        // Called for a row just before it goes (optional).
        std::function<void(QWidget *row)> release;
    };

    explicit WindowedList(QWidget *parent = nullptr);
    ~WindowedList() override;

    void setDelegate(Delegate delegate);
    // The content paints its whole area with this (under the rows, in the content's
    // coordinates), and counts as opaque: a scroll shorter than the viewport then moves the pixels
    // already on screen and paints only the strip it uncovers (and what lies under a widget over
    // the list). Unset (the default): the content is transparent, and every scroll paints the
    // whole viewport again, with what lies under the list. What it paints at a point may depend
    // on that point only (not on the content's size): a content that grows (a row added at the
    // end) paints only what it gained.
    void setBackground(std::function<void(QPainter &painter, const QRect &area)> paint);
    // Space above the first row and below the last one.
    void setContentMargins(int top, int bottom);
    // Rows are made this many viewport heights beyond the viewport, above and below, and go
    // once they are twice as far (1 by default).
    void setBuildDistance(double viewports);
    // At most this many rows outside the viewport are made in one turn of the event loop; the
    // rest follow in the next turns, so making a long neighbourhood never holds the window up
    // for long. The rows on screen are always made at once. 0 (the default): no limit.
    void setOffscreenRowsPerTurn(int rows);
    // Whether rows of the neighbourhood wait for a later turn.
    [[nodiscard]] bool rowsPending() const { return _continuePosted; }
    // The rows whose items end within this many pixels of the content's end are made as rows
    // outside the viewport are (a few per turn), measured and kept, wherever the viewport is;
    // endPrepared() tells once all of them are there, after every ask (the same end asked for
    // again while under way is told once for both). A way to the end can so be taken without
    // making a screenful of rows in one turn. 0 (the default): none beyond the usual ones.
    void prepareEnd(int pixels);
    [[nodiscard]] bool endPending() const { return _prepareEnd > 0 && !_endReady; }

    // The new items in order. Items whose key stays keep their row and height; what is on
    // screen stays in place.
    void setItems(const QList<Item> &items);
    // Every row goes and every height is forgotten; the list is empty.
    void clear();

    [[nodiscard]] int count() const { return int(_slots.size()); }
    [[nodiscard]] const Item &item(int index) const { return _slots[std::size_t(index)].item; }
    // The live row of the item, or null.
    [[nodiscard]] QWidget *rowAt(int index) const;
    // The item of a live row, or -1.
    [[nodiscard]] int indexOfRow(const QWidget *row) const;
    // The live rows, in item order, and their items.
    [[nodiscard]] QList<QWidget *> rows() const;
    [[nodiscard]] QList<int> rowIndexes() const;
    // The widget the rows lie on (for styling it).
    [[nodiscard]] QWidget *content() const { return _content; }

    // The end at once: the rows there are made and measured before the position is set, so the
    // scroll bar takes exactly one new value.
    void scrollToEnd();
    // The rows near the viewport are measured again (a row's content changed its height).
    void remeasure();
    // The item's row is made now, wherever the item lies, and measured; what is on screen stays.
    // It goes again by the usual rule unless the owner keeps it.
    void makeRowFor(int index);

    // ---- For tests and benchmarks --------------------------------------------------------
    // The height measured for the item at the current width; none while only estimated.
    [[nodiscard]] std::optional<int> measuredHeight(int index) const;
    // The item's top in the content, and the content's height.
    [[nodiscard]] int itemTop(int index);
    [[nodiscard]] int contentHeight();
    // Rows made since the list was created.
    [[nodiscard]] int rowsMade() const { return _made; }

signals:
    // The rows of prepareEnd() are all made and measured (posted: the list's work is over).
    void endPrepared();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    struct Slot {
        Item item;
        QWidget *row = nullptr;
        int height = 0;
        // The width the height belongs to; -1 for none.
        int width = -1;
        bool measured = false;
        // The revision changed while the row lives: refreshed before it is measured.
        bool stale = false;
    };
    // What stays in place: the item's top at `offset` px above the viewport's top, or the end of
    // the content at the viewport's bottom.
    struct Anchor {
        int index = 0;
        int offset = 0;
        bool end = false;
    };

    void layout(Anchor anchor);
    [[nodiscard]] Anchor anchorAtValue(int value);
    // What stays in place when rows are measured again.
    [[nodiscard]] Anchor anchorForRemeasure();
    void updateHeights(int width);
    void updateTops();
    [[nodiscard]] int totalHeight() const;
    [[nodiscard]] int firstBelow(int y) const;
    // The first item of the end being prepared; count() for none.
    [[nodiscard]] int preparedFrom() const;
    void makeRow(int index, int width);
    // The live rows lie within [_liveFrom, _liveTo): found again by a look at every item, or the
    // bounds moved in past the items at their ends that have no row (any more).
    void findLive();
    void narrowLive();
    // The next turn of the event loop counts the rows outside the viewport from 0 and makes those
    // still missing.
    void continueNextTurn();
    void dropRow(Slot &slot);
    [[nodiscard]] static int measure(QWidget *row, int width);
    void onValueChanged(int value);

    Delegate _delegate;
    std::function<void(QPainter &, const QRect &)> _background;
    QWidget *_content;
    std::vector<Slot> _slots;
    // No item outside [_liveFrom, _liveTo) has a row: the rows' work looks only there, which a
    // long list's far items never enter.
    std::size_t _liveFrom = 0;
    std::size_t _liveTo = 0;
    std::vector<int> _tops;
    bool _topsValid = false;
    int _width = -1;
    int _marginTop = 0;
    int _marginBottom = 0;
    double _buildDistance = 1.0;
    bool _inLayout = false;
    bool _again = false;
    bool _settingValue = false;
    bool _remeasure = false;
    int _forced = -1;
    int _made = 0;
    int _offscreenPerTurn = 0;
    // Rows outside the viewport made in this turn of the event loop, and whether the next turn
    // is asked to make the ones still missing.
    int _offscreenMade = 0;
    bool _continuePosted = false;
    // prepareEnd(): the pixels at the end whose rows are made and kept, and whether they are all
    // there (told once).
    int _prepareEnd = 0;
    bool _endReady = false;
    bool _endPosted = false;
};

} // namespace korvelin::ui
