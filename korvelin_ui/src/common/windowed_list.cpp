#include "common/windowed_list.h"

#include <QCoreApplication>
#include <QEvent>
#include <QHash>
#include <QLayoutItem>
#include <QPaintEvent>
#include <QPainter>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTimer>

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace korvelin::ui {

namespace {

// Keys of a new list mostly share their text with the previous list's (the same message id), so
// the data pointers usually answer before the characters are compared.
bool sameText(const QString &a, const QString &b)
{
    return (a.size() == b.size() && a.constData() == b.constData()) || a == b;
}

using KeyOf = std::pair<QString, qint64>;

// A scroll bar painted again only when its handle moves. In a long list a scroll of a few pixels
// (a frame of a slide, a notch of the wheel) or a row more at the end leaves the handle on the
// same pixels, and the bar with what lies under it would be painted again to show the same
// picture.
class SteadyScrollBar final : public QScrollBar {
public:
    using QScrollBar::QScrollBar;

protected:
    void sliderChange(SliderChange change) override
    {
        // The screen shows the handle where it was last painted. A change of the steps repaints,
        // as does any other cause (a resize, hover).
        if ((change == SliderValueChange || change == SliderRangeChange) && handleStays()) {
            // The handle's place is worked out from the new range from now on.
            if (change == SliderRangeChange)
                remember();
            return;
        }
        QScrollBar::sliderChange(change);
    }
    void paintEvent(QPaintEvent *event) override
    {
        QScrollBar::paintEvent(event);
        remember();
    }

private:
    // The handle as painted, and what its place was worked out from.
    struct Painted {
        QRect handle;
        int minimum = 0;
        int maximum = 0;
        int pageStep = 0;
        QSize size;
        int grooveStart = 0;
        int span = 0;
        bool upsideDown = false;
        // The style puts the handle in its groove as QStyle::sliderPositionFromValue does (checked
        // at both ends and where it is): a new value's place is then worked out here, without
        // asking the style (a style sheet's is slow) for the whole rectangle.
        bool linear = false;
    };

    [[nodiscard]] QStyleOptionSlider option() const
    {
        QStyleOptionSlider o;
        initStyleOption(&o);
        return o;
    }
    [[nodiscard]] QRect part(const QStyleOptionSlider &o, QStyle::SubControl which) const
    {
        return style()->subControlRect(QStyle::CC_ScrollBar, &o, which, this);
    }
    [[nodiscard]] int startOf(const QRect &r) const { return orientation() == Qt::Vertical ? r.top() : r.left(); }
    [[nodiscard]] int lengthOf(const QRect &r) const
    {
        return orientation() == Qt::Vertical ? r.height() : r.width();
    }
    [[nodiscard]] int startAt(int position) const
    {
        return _painted.grooveStart + QStyle::sliderPositionFromValue(_painted.minimum, _painted.maximum, position,
                                                                      _painted.span, _painted.upsideDown);
    }

    void remember()
    {
        QStyleOptionSlider o = option();
        const QRect groove = part(o, QStyle::SC_ScrollBarGroove);
        _painted = Painted{part(o, QStyle::SC_ScrollBarSlider), o.minimum, o.maximum, o.pageStep, size(),
                           startOf(groove), 0, o.upsideDown, false};
        _painted.span = lengthOf(groove) - lengthOf(_painted.handle);
        bool linear = _painted.span > 0 && o.maximum > o.minimum &&
                      startAt(o.sliderPosition) == startOf(_painted.handle);
        for (int position : {o.minimum, o.maximum}) {
            if (!linear)
                break;
            o.sliderPosition = position;
            linear = startAt(position) == startOf(part(o, QStyle::SC_ScrollBarSlider));
        }
        _painted.linear = linear;
    }

    [[nodiscard]] bool handleStays() const
    {
        // A bar with nowhere to go is shown disabled.
        if (_painted.handle.isNull() || (minimum() == maximum()) != (_painted.minimum == _painted.maximum))
            return false;
        if (_painted.linear && minimum() == _painted.minimum && maximum() == _painted.maximum &&
            pageStep() == _painted.pageStep && size() == _painted.size)
            return startAt(sliderPosition()) == startOf(_painted.handle);
        return part(option(), QStyle::SC_ScrollBarSlider) == _painted.handle;
    }

    Painted _painted;
};

// A row made or changed posts a layout request to each widget whose content it changed, and each
// of them, handling it, posts the next one to its parent: delivered from the event loop, that
// takes a turn per level, and the row would first be measured and painted at a height it does
// not keep. Each widget of the row hears of it at once instead, the innermost first, so the row
// is measured as it will stay. What was posted still arrives later and finds nothing to do.
void settleLayouts(QWidget *row)
{
    const QList<QWidget *> widgets = row->findChildren<QWidget *>();
    for (auto it = widgets.crbegin(); it != widgets.crend(); ++it) {
        if ((*it)->isHidden())
            continue;
        QEvent request(QEvent::LayoutRequest);
        QCoreApplication::sendEvent(*it, &request);
    }
    QEvent request(QEvent::LayoutRequest);
    QCoreApplication::sendEvent(row, &request);
}

} // namespace

bool WindowedList::Item::sameKey(const Item &other) const
{
    return number == other.number && sameText(key, other.key);
}

WindowedList::WindowedList(QWidget *parent) : QScrollArea(parent), _content(new QWidget)
{
    setVerticalScrollBar(new SteadyScrollBar(Qt::Vertical));
    setWidgetResizable(false);
    setWidget(_content);
    _content->installEventFilter(this);
    viewport()->installEventFilter(this);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, &WindowedList::onValueChanged);
}

WindowedList::~WindowedList()
{
    // The rows are the content's children and go with it; the owner hears of none of them.
    _delegate = {};
}

void WindowedList::setDelegate(Delegate delegate)
{
    _delegate = std::move(delegate);
}

void WindowedList::setBackground(std::function<void(QPainter &, const QRect &)> paint)
{
    _background = std::move(paint);
    // The content covers the whole viewport (it is at least as high), so both count as opaque.
    _content->setAttribute(Qt::WA_OpaquePaintEvent, bool(_background));
    _content->setAttribute(Qt::WA_StaticContents, bool(_background));
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent, bool(_background));
    _content->update();
}

void WindowedList::setContentMargins(int top, int bottom)
{
    _marginTop = top;
    _marginBottom = bottom;
    _topsValid = false;
    layout(anchorAtValue(verticalScrollBar()->value()));
}

void WindowedList::setBuildDistance(double viewports)
{
    const double distance = std::max(0.0, viewports);
    if (distance == _buildDistance)
        return;
    _buildDistance = distance;
    layout(anchorAtValue(verticalScrollBar()->value()));
}

void WindowedList::setOffscreenRowsPerTurn(int rows)
{
    _offscreenPerTurn = std::max(0, rows);
}

QWidget *WindowedList::rowAt(int index) const
{
    if (index < 0 || index >= count())
        return nullptr;
    return _slots[std::size_t(index)].row;
}

int WindowedList::indexOfRow(const QWidget *row) const
{
    if (!row)
        return -1;
    for (std::size_t i = _liveFrom; i < _liveTo; ++i)
        if (_slots[i].row == row)
            return int(i);
    return -1;
}

QList<QWidget *> WindowedList::rows() const
{
    QList<QWidget *> out;
    for (std::size_t i = _liveFrom; i < _liveTo; ++i)
        if (_slots[i].row)
            out.append(_slots[i].row);
    return out;
}

QList<int> WindowedList::rowIndexes() const
{
    QList<int> out;
    for (std::size_t i = _liveFrom; i < _liveTo; ++i)
        if (_slots[i].row)
            out.append(int(i));
    return out;
}

std::optional<int> WindowedList::measuredHeight(int index) const
{
    if (index < 0 || index >= count())
        return std::nullopt;
    const Slot &slot = _slots[std::size_t(index)];
    if (!slot.measured || slot.width != viewport()->width())
        return std::nullopt;
    return slot.height;
}

int WindowedList::itemTop(int index)
{
    updateHeights(viewport()->width());
    updateTops();
    return _tops[std::size_t(std::clamp(index, 0, count()))];
}

int WindowedList::contentHeight()
{
    updateHeights(viewport()->width());
    updateTops();
    return totalHeight();
}

// ---- Items ------------------------------------------------------------------------------------

void WindowedList::setItems(const QList<Item> &items)
{
    const Anchor before = anchorAtValue(verticalScrollBar()->value());
    const int oldCount = count();
    const int newCount = int(items.size());
    int prefix = 0;
    while (prefix < oldCount && prefix < newCount && _slots[std::size_t(prefix)].item.sameKey(items[prefix]))
        ++prefix;
    int suffix = 0;
    while (suffix < oldCount - prefix && suffix < newCount - prefix &&
           _slots[std::size_t(oldCount - 1 - suffix)].item.sameKey(items[newCount - 1 - suffix]))
        ++suffix;

    // The middle of the old list is replaced by the middle of the new one; an item found in both
    // (by key, the first unused one of that key) keeps its slot.
    const int oldEnd = oldCount - suffix;
    const int newEnd = newCount - suffix;
    if (oldEnd == prefix && suffix == 0) {
        // Items only added at the end (what a conversation mostly does): no slot moves.
        if (_slots.capacity() < std::size_t(newCount))
            _slots.reserve(std::max(std::size_t(newCount), 2 * _slots.capacity()));
        for (int i = 0; i < newCount; ++i) {
            if (i >= oldCount) {
                _slots.push_back(Slot{items[i], nullptr, 0, -1, false, false});
                continue;
            }
            Slot &slot = _slots[std::size_t(i)];
            // The same item as before (its key's very text): nothing to take over.
            if (slot.item.revision == items[i].revision && slot.item.number == items[i].number &&
                slot.item.key.constData() == items[i].key.constData() && slot.item.key.size() == items[i].key.size())
                continue;
            if (slot.item.revision != items[i].revision) {
                if (slot.row)
                    slot.stale = true;
                else
                    slot.width = -1;
                slot.measured = false;
            }
            slot.item = items[i];
        }
        _topsValid = false;
        layout(oldCount == 0 ? anchorAtValue(verticalScrollBar()->value()) : before);
        return;
    }
    std::vector<Slot> middle(std::size_t(newEnd - prefix));
    std::vector<int> from(std::size_t(newEnd - prefix), -1);
    if (oldEnd > prefix) {
        QHash<KeyOf, QList<int>> byKey;
        for (int i = prefix; i < oldEnd; ++i) {
            const Item &it = _slots[std::size_t(i)].item;
            byKey[KeyOf(it.key, it.number)].append(i);
        }
        for (int j = prefix; j < newEnd; ++j) {
            auto found = byKey.find(KeyOf(items[j].key, items[j].number));
            if (found == byKey.end() || found->isEmpty())
                continue;
            const int i = found->takeFirst();
            from[std::size_t(j - prefix)] = i;
            middle[std::size_t(j - prefix)] = std::move(_slots[std::size_t(i)]);
            _slots[std::size_t(i)].row = nullptr;
        }
        for (int i = prefix; i < oldEnd; ++i)
            if (_slots[std::size_t(i)].row)
                dropRow(_slots[std::size_t(i)]);
    }
    _slots.erase(_slots.begin() + prefix, _slots.begin() + oldEnd);
    _slots.insert(_slots.begin() + prefix, std::make_move_iterator(middle.begin()),
                  std::make_move_iterator(middle.end()));

    // Every item takes its new value; a new revision makes a live row stale and forgets the
    // height of one that is not live.
    for (int i = 0; i < newCount; ++i) {
        Slot &slot = _slots[std::size_t(i)];
        const Item &next = items[i];
        const bool carried = i < prefix || i >= newEnd || from[std::size_t(i - prefix)] >= 0;
        if (!carried) {
            slot = Slot{};
        } else if (slot.item.revision != next.revision) {
            // A live row is measured again once refreshed; any other height is an estimate again.
            if (slot.row)
                slot.stale = true;
            else
                slot.width = -1;
            slot.measured = false;
        }
        slot.item = next;
    }
    _topsValid = false;
    findLive();

    // Where the item that was at the viewport's top went.
    Anchor anchor = before;
    if (oldCount == 0) {
        anchor = anchorAtValue(verticalScrollBar()->value());
    } else if (before.index >= prefix && before.index < oldEnd) {
        anchor = Anchor{std::clamp(prefix, 0, std::max(0, newCount - 1)), 0, false};
        for (int j = prefix; j < newEnd; ++j)
            if (from[std::size_t(j - prefix)] == before.index) {
                anchor.index = j;
                anchor.offset = before.offset;
                break;
            }
    } else if (before.index >= oldEnd) {
        anchor.index = before.index + (newCount - oldCount);
    }
    layout(anchor);
}

void WindowedList::clear()
{
    for (Slot &slot : _slots)
        if (slot.row)
            dropRow(slot);
    _slots.clear();
    _liveFrom = _liveTo = 0;
    _topsValid = false;
    _prepareEnd = 0;
    _endReady = false;
    layout(Anchor{});
}

// ---- Geometry ---------------------------------------------------------------------------------

void WindowedList::updateHeights(int width)
{
    if (width != _width) {
        _width = width;
        _topsValid = false;
    }
    if (_topsValid)
        return;
    // An item without a height for this width counts with the estimate until its row is measured.
    for (std::size_t i = 0; i < _slots.size(); ++i) {
        Slot &slot = _slots[i];
        if (slot.width == width)
            continue;
        slot.measured = false;
        slot.height = _delegate.estimate ? std::max(0, _delegate.estimate(int(i), width)) : 0;
        slot.width = width;
    }
}

void WindowedList::updateTops()
{
    if (_topsValid && _tops.size() == _slots.size() + 1)
        return;
    _tops.resize(_slots.size() + 1);
    int y = _marginTop;
    for (std::size_t i = 0; i < _slots.size(); ++i) {
        _tops[i] = y;
        y += _slots[i].height;
    }
    _tops[_slots.size()] = y;
    _topsValid = true;
}

int WindowedList::totalHeight() const
{
    return (_tops.empty() ? _marginTop : _tops.back()) + _marginBottom;
}

int WindowedList::firstBelow(int y) const
{
    // The first item whose bottom lies below y.
    const auto begin = _tops.begin() + 1;
    const auto end = _tops.end();
    return int(std::upper_bound(begin, end, y) - begin);
}

WindowedList::Anchor WindowedList::anchorAtValue(int value)
{
    if (_slots.empty())
        return Anchor{};
    updateHeights(viewport()->width());
    updateTops();
    const int index = std::min(firstBelow(value), count() - 1);
    return Anchor{index, value - _tops[std::size_t(index)], false};
}

int WindowedList::measure(QWidget *row, int width)
{
    // What a column layout gives the row: its height for the width, else its size hint, within
    // its minimum and maximum.
    const QWidgetItem item(row);
    return std::max(0, item.hasHeightForWidth() ? item.heightForWidth(width) : item.sizeHint().height());
}

void WindowedList::makeRow(int index, int width)
{
    Slot &slot = _slots[std::size_t(index)];
    QWidget *row = _delegate.make ? _delegate.make(index) : nullptr;
    if (!row)
        return;
    ++_made;
    row->setParent(_content);
    // At its width first, so what it lays out for that width is what gets measured.
    row->setGeometry(0, _tops[std::size_t(index)], width, std::max(1, slot.height));
    row->show();
    slot.row = row;
    slot.stale = false;
    slot.measured = false;
    _liveFrom = std::min(_liveFrom, std::size_t(index));
    _liveTo = std::max(_liveTo, std::size_t(index) + 1);
}

void WindowedList::findLive()
{
    _liveFrom = 0;
    _liveTo = _slots.size();
    narrowLive();
}

void WindowedList::narrowLive()
{
    _liveTo = std::min(_liveTo, _slots.size());
    while (_liveFrom < _liveTo && !_slots[_liveFrom].row)
        ++_liveFrom;
    while (_liveTo > _liveFrom && !_slots[_liveTo - 1].row)
        --_liveTo;
    if (_liveFrom == _liveTo)
        _liveFrom = _liveTo = 0;
}

void WindowedList::dropRow(Slot &slot)
{
    QWidget *row = std::exchange(slot.row, nullptr);
    slot.stale = false;
    if (_delegate.release)
        _delegate.release(row);
    row->hide();
    row->deleteLater();
}

void WindowedList::layout(Anchor anchor)
{
    if (_inLayout) {
        _again = true;
        return;
    }
    const QScopedValueRollback<bool> busy(_inLayout, true);
    QScrollBar *bar = verticalScrollBar();
    for (int pass = 0; pass < 6; ++pass) {
        _again = false;
        const int width = std::max(0, viewport()->width());
        const int view = std::max(0, viewport()->height());
        const int reach = int(view * _buildDistance);
        updateHeights(width);
        updateTops();
        if (!_slots.empty())
            anchor.index = std::clamp(anchor.index, 0, count() - 1);

        int top = 0;
        auto place = [&] {
            const int total = totalHeight();
            const int wanted = _slots.empty() ? 0
                               : anchor.end   ? total - view
                                              : _tops[std::size_t(anchor.index)] + anchor.offset;
            top = std::clamp(wanted, 0, std::max(0, total - view));
        };
        place();

        // Make the rows of the window and measure them, until their heights hold still.
        for (int round = 0; round < 8 && !_slots.empty(); ++round) {
            const int first = firstBelow(top - reach);
            const int last = std::min(count(), int(std::lower_bound(_tops.begin(), _tops.end() - 1,
                                                                    top + view + std::max(reach, 1)) -
                                                   _tops.begin()));
            bool made = false;
            for (int i = first; i < last; ++i) {
                if (_slots[std::size_t(i)].row)
                    continue;
                const bool onScreen = _tops[std::size_t(i) + 1] > top && _tops[std::size_t(i)] < top + view;
                if (!onScreen && _offscreenPerTurn > 0 && _offscreenMade >= _offscreenPerTurn) {
                    continueNextTurn();
                    continue;
                }
                makeRow(i, width);
                made = true;
                // The count starts again in the next turn, which also makes what is still missing.
                if (!onScreen && _offscreenPerTurn > 0 && _offscreenMade++ == 0)
                    continueNextTurn();
            }
            // The rows of the end being prepared, as rows outside the viewport are made.
            for (int i = preparedFrom(); i < count(); ++i) {
                if (_slots[std::size_t(i)].row)
                    continue;
                if (_offscreenPerTurn > 0 && _offscreenMade >= _offscreenPerTurn) {
                    continueNextTurn();
                    break;
                }
                makeRow(i, width);
                made = true;
                if (_offscreenPerTurn > 0 && _offscreenMade++ == 0)
                    continueNextTurn();
            }
            if (_forced >= 0 && _forced < count() && !_slots[std::size_t(_forced)].row) {
                makeRow(_forced, width);
                made = true;
            }
            bool refreshed = false;
            for (std::size_t i = _liveFrom; i < _liveTo; ++i) {
                Slot &slot = _slots[i];
                if (!slot.row)
                    continue;
                if (slot.stale) {
                    slot.stale = false;
                    slot.measured = false;
                    if (_delegate.refresh)
                        _delegate.refresh(int(i), slot.row);
                    refreshed = true;
                }
                // A live row is measured at the width it will have.
                if (slot.row->width() != width) {
                    slot.row->resize(width, slot.row->height());
                    refreshed = true;
                }
            }
            if (made || refreshed || _remeasure)
                QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            // The rows made or refreshed are the ones not measured yet.
            for (std::size_t i = _liveFrom; i < _liveTo; ++i)
                if (const Slot &slot = _slots[i]; slot.row && !slot.measured)
                    settleLayouts(slot.row);
            const bool all = std::exchange(_remeasure, false);
            bool changed = false;
            for (std::size_t i = _liveFrom; i < _liveTo; ++i) {
                Slot &slot = _slots[i];
                if (!slot.row || (slot.measured && slot.width == width && !all))
                    continue;
                const int h = measure(slot.row, width);
                changed = changed || h != slot.height;
                slot.height = h;
                slot.width = width;
                slot.measured = true;
            }
            if (!changed && !_remeasure)
                break;
            _topsValid = false;
            updateTops();
            place();
        }

        // Rows far away go, unless the owner keeps them or they are the end being prepared.
        const int keepTop = top - 2 * reach;
        const int keepBottom = top + view + 2 * reach;
        const int prepared = preparedFrom();
        for (std::size_t i = _liveFrom; i < _liveTo; ++i) {
            Slot &slot = _slots[i];
            if (!slot.row)
                continue;
            const bool near = (_tops[i + 1] > keepTop && _tops[i] < keepBottom) || int(i) >= prepared;
            if (!near && int(i) != _forced && !(_delegate.keep && _delegate.keep(slot.row)))
                dropRow(slot);
        }

        narrowLive();
        for (std::size_t i = _liveFrom; i < _liveTo; ++i) {
            const Slot &slot = _slots[i];
            if (!slot.row)
                continue;
            const QRect geometry(0, _tops[i], width, slot.height);
            if (slot.row->geometry() != geometry)
                slot.row->setGeometry(geometry);
        }
        const int total = totalHeight();
        const QSize size(width, std::max(view, total));
        if (_content->size() != size)
            _content->resize(size);
        const int maximum = std::max(0, size.height() - view);
        if (bar->maximum() != maximum || bar->minimum() != 0)
            bar->setRange(0, maximum);
        if (bar->value() != top) {
            const QScopedValueRollback<bool> setting(_settingValue, true);
            bar->setValue(top);
        }
        if (!_again)
            break;
        // The viewport changed size meanwhile (the scroll bar came or went) or a row asked to be
        // measured again: once more, around the same item.
        anchor = anchor.end ? anchor : anchorAtValue(top);
    }
    if (_prepareEnd > 0 && !_endReady && !_endPosted && !_continuePosted) {
        bool all = true;
        for (int i = preparedFrom(); i < count() && all; ++i) {
            const Slot &slot = _slots[std::size_t(i)];
            all = slot.row && slot.measured && !slot.stale;
        }
        if (all) {
            _endReady = true;
            _endPosted = true;
            QTimer::singleShot(0, this, [this] {
                _endPosted = false;
                if (_prepareEnd <= 0)
                    return;
                if (_endReady)
                    emit endPrepared();
                else
                    // Asked for again meanwhile: looked at once more, and told when ready.
                    layout(anchorAtValue(verticalScrollBar()->value()));
            });
        }
    }
}

int WindowedList::preparedFrom() const
{
    if (_prepareEnd <= 0 || _slots.empty() || !_topsValid)
        return count();
    return std::min(count(), firstBelow(totalHeight() - _prepareEnd));
}

void WindowedList::prepareEnd(int pixels)
{
    const int wanted = std::max(0, pixels);
    // The same end again while it is under way (its next turn or its signal is posted) is told
    // as that one is; one already told is told once more. Every other ask is told once ready.
    if (wanted == _prepareEnd && (wanted == 0 || _endPosted || (!_endReady && _continuePosted)))
        return;
    _prepareEnd = wanted;
    _endReady = false;
    if (wanted > 0)
        layout(anchorAtValue(verticalScrollBar()->value()));
}

void WindowedList::continueNextTurn()
{
    if (_continuePosted)
        return;
    _continuePosted = true;
    // A timer rather than a posted call: the turns of a long neighbourhood take their place among
    // the other timers (an animation's frames), instead of following one another before them.
    QTimer::singleShot(1, this, [this] {
        _continuePosted = false;
        _offscreenMade = 0;
        layout(anchorAtValue(verticalScrollBar()->value()));
    });
}

void WindowedList::scrollToEnd()
{
    layout(Anchor{0, 0, true});
}

void WindowedList::makeRowFor(int index)
{
    _forced = index;
    layout(anchorAtValue(verticalScrollBar()->value()));
    _forced = -1;
}

void WindowedList::remeasure()
{
    _remeasure = true;
    layout(anchorForRemeasure());
}

WindowedList::Anchor WindowedList::anchorForRemeasure()
{
    // At the end, the end is what is on screen: a row there that grows once its content is laid
    // out (the newest one, just followed) keeps the end in view instead of reaching below it.
    const QScrollBar *bar = verticalScrollBar();
    if (bar->maximum() > 0 && bar->value() == bar->maximum())
        return Anchor{0, 0, true};
    return anchorAtValue(bar->value());
}

void WindowedList::onValueChanged(int value)
{
    if (_settingValue || _inLayout)
        return;
    layout(anchorAtValue(value));
}

void WindowedList::scrollContentsBy(int dx, int dy)
{
    // Moving the content as a widget paints the whole viewport again as soon as anything lies
    // over the list (a button over its corner): the viewport's pixels are scrolled instead,
    // which moves the content with them and paints only the strip uncovered and what lies under
    // the things over it.
    const QPoint target(-horizontalScrollBar()->value(), -verticalScrollBar()->value());
    const QPoint by = target - _content->pos();
    if (by.isNull())
        return;
    if (_background && _content->height() >= viewport()->height() && _content->width() <= viewport()->width() &&
        by.x() == 0 && std::abs(by.y()) < viewport()->height() && viewport()->isVisible()) {
        viewport()->scroll(0, by.y());
        return;
    }
    QScrollArea::scrollContentsBy(dx, dy);
}

bool WindowedList::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == _content && event->type() == QEvent::Paint && _background) {
        QPainter painter(_content);
        _background(painter, static_cast<QPaintEvent *>(event)->rect());
        return true;
    }
    const bool done = QScrollArea::eventFilter(watched, event);
    if (watched == viewport() && event->type() == QEvent::Resize) {
        layout(anchorAtValue(verticalScrollBar()->value()));
    } else if (watched == _content && event->type() == QEvent::LayoutRequest) {
        // A row's content changed what it asks for.
        _remeasure = true;
        layout(anchorForRemeasure());
    }
    return done;
}

} // namespace korvelin::ui
