/*
 * Shows a long list through few widgets: plain data is kept for every row, while widgets exist
 * only near the viewport. setRows stores the data and computes the tops, then layoutRows turns the
 * scroll value into a range of indices and reuses, updates, makes or retires widgets by key.
 * Scrolling and resizing go through the same layoutRows. The tops must match the rows before the
 * scroll range or the layout is touched, since rowAt, rowRect and the separator painting read
 * both.
 */
#include "shell/conversation_list_view.h"

#include "theme/app_theme.h"

#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QSet>

#include <algorithm>

namespace korvelin {

namespace {
const Message *lastMessage(const Conversation &c)
{
    return c.messages().isEmpty() ? nullptr : &c.messages().last();
}
} // namespace

// The layout forces this height on the row's widget and sums it into the tops, so it also decides
// where the following rows stand.
int ConversationRowData::height() const
{
    switch (kind) {
    case Kind::archiveTile:
        return 45;
    case Kind::leaveArchive:
        return 48;
    case Kind::conversation:
        break;
    }
    return 74;
}

bool ConversationRowData::showsSameAs(const ConversationRowData &o) const
{
    if (kind != o.kind || key != o.key || selected != o.selected || online != o.online ||
        pinned != o.pinned || muted != o.muted || !(badges == o.badges) || archivedCount != o.archivedCount ||
        archivedUnread != o.archivedUnread)
        return false;
    const Conversation &a = conversation;
    const Conversation &b = o.conversation;
    if (a.jid() != b.jid() || a.name() != b.name() || a.lastActivity() != b.lastActivity() ||
        a.unreadCount() != b.unreadCount() || a.isTyping() != b.isTyping())
        return false;
    // The row shows only the newest message.
    const Message *x = lastMessage(a);
    const Message *y = lastMessage(b);
    // Two conversations without messages match, one with and one without differ, and the pointers
    // are followed only when both are set.
    return (!x && !y) || (x && y && *x == *y);
}

// With an empty updater, a row in range whose value changed is made anew.
ConversationListView::ConversationListView(RowFactory factory, QWidget *parent)
    : ConversationListView(std::move(factory), RowUpdater(), parent)
{
}

ConversationListView::ConversationListView(RowFactory factory, RowUpdater updater, QWidget *parent)
    : QAbstractScrollArea(parent), _factory(std::move(factory)), _updater(std::move(updater))
{
    setObjectName(QStringLiteral("ConversationListView"));
    setFrameShape(QFrame::NoFrame);
    // A row never makes the list wider than its column: rows take the viewport's width.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    viewport()->setAutoFillBackground(false);
    // A list of rows to click, not a control of the keyboard: the shell's shortcuts pass it by.
    setFocusPolicy(Qt::NoFocus);
}

ConversationListView::~ConversationListView() = default;

void ConversationListView::setBackground(const QColor &color)
{
    _background = color;
    viewport()->update();
}

void ConversationListView::setRows(QList<ConversationRowData> rows)
{
    _rows = std::move(rows);
    // Three conversation rows give {0, 75, 150, 224}: 74 px and a separator for the first two, 74
    // px alone for the last. An empty list leaves {0}, so back() is valid.
    std::vector<int> tops{0};
    tops.reserve(size_t(_rows.size()) + 1);
    for (qsizetype i = 0; i < _rows.size(); ++i)
        // One separator line below every row but the last.
        tops.push_back(tops.back() + _rows[i].height() + (i + 1 < _rows.size() ? 1 : 0));
    const bool placesChanged = tops != _tops;
    _tops = std::move(tops);
    // A smaller range can clamp the scroll value and so call scrollContentsBy from here; _rows and
    // _tops must already be the new ones.
    updateScrollRange();
    layoutRows(placesChanged);
}

int ConversationListView::contentHeight() const
{
    return _tops.back();
}

QRect ConversationListView::rowRect(int index) const
{
    if (index < 0 || index >= _rows.size())
        return {};
    return QRect(0, _tops[size_t(index)], viewport()->width(), _rows[index].height());
}

QWidget *ConversationListView::rowWidget(const QString &key) const
{
    const auto it = _madeRows.constFind(key);
    return it == _madeRows.constEnd() ? nullptr : it->widget.data();
}

QList<QWidget *> ConversationListView::madeRows() const
{
    // The hash has no order, so the walk over _rows supplies it.
    QList<QWidget *> out;
    for (const ConversationRowData &row : _rows)
        if (QWidget *w = rowWidget(row.key))
            out << w;
    return out;
}

// The closing height entry is left out of the search, so a y past the end gives the last row; a y
// above the list, or an empty list, gives -1. With tops {0, 75, 150, 224}, y 74 is the separator
// and counts to row 0, y 75 is row 1.
int ConversationListView::rowAt(int y) const
{
    // The last row whose top is at or above y.
    const auto it = std::upper_bound(_tops.begin(), _tops.end() - 1, y);
    return int(std::distance(_tops.begin(), it)) - 1;
}

void ConversationListView::ensureVisible(int index)
{
    const QRect r = rowRect(index);
    if (r.isNull())
        return;
    // Scrolls by the least amount. A row at 150 to 223 in a 200 px viewport at value 0 sets the
    // value to 24, which puts its last pixel on the viewport's last line.
    QScrollBar *bar = verticalScrollBar();
    if (r.top() < bar->value())
        bar->setValue(r.top());
    else if (r.bottom() >= bar->value() + viewport()->height())
        bar->setValue(r.bottom() + 1 - viewport()->height());
}

void ConversationListView::updateScrollRange()
{
    QScrollBar *bar = verticalScrollBar();
    const int page = viewport()->height();
    bar->setRange(0, std::max(0, contentHeight() - page));
    bar->setPageStep(std::max(1, page));
    bar->setSingleStep(37);
}

void ConversationListView::retire(QWidget *widget)
{
    if (!widget)
        return;
    // It may be the row whose own click brought the change: it goes from the event loop.
    widget->hide();
    // Until the event loop deletes it, a search by object name must not find the old row beside
    // its replacement.
    widget->setObjectName(QString());
    widget->deleteLater();
}

void ConversationListView::layoutRows(bool placesChanged)
{
    QSet<QString> wanted;
    const int offset = verticalScrollBar()->value();
    const int width = viewport()->width();
    // Whether a row came, went or moved: the separators between the rows are painted again.
    bool moved = placesChanged;
    if (!_rows.isEmpty()) {
        // At offset 300 with a 600 px viewport and 75 px steps, rows 4 to 11 are in view, and
        // overscan widens that to 2 to 13.
        const int first = std::max(0, rowAt(offset) - overscan);
        const int last =
            std::min(int(_rows.size()) - 1, rowAt(offset + std::max(0, viewport()->height() - 1)) + overscan);
        for (int i = first; i <= last; ++i) {
            const ConversationRowData &row = _rows[i];
            wanted.insert(row.key);
            // Keys must be unique in the list: two rows with one key would share one entry, and
            // the later one would take its widget.
            auto it = _madeRows.find(row.key);
            // The widget pointer clears itself if the row was destroyed elsewhere; such a row is
            // then made anew.
            if (it != _madeRows.end() && it->widget && it->data.showsSameAs(row)) {
                it->data = row;
            } else if (it != _madeRows.end() && it->widget && _updater && _updater(it->widget, row)) {
                // The row shows the new value itself and paints only itself again.
                ++_updated;
                it->data = row;
            } else {
                if (it != _madeRows.end())
                    retire(it->widget);
                QWidget *w = _factory(row, viewport());
                ++_made;
                it = _madeRows.insert(row.key, Made{w, row});
                w->show();
                moved = true;
            }
            const QRect place(0, _tops[size_t(i)] - offset, width, row.height());
            if (it->widget->geometry() != place) {
                it->widget->setGeometry(place);
                moved = true;
            }
        }
    }
    for (auto it = _madeRows.begin(); it != _madeRows.end();) {
        if (wanted.contains(it.key())) {
            ++it;
            continue;
        }
        // Covers rows scrolled out of range as well as keys gone from the list; with no rows,
        // nothing is wanted and every entry goes.
        retire(it->widget);
        it = _madeRows.erase(it);
        moved = true;
    }
    if (moved)
        viewport()->update();
}

void ConversationListView::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    updateScrollRange();
    layoutRows(true);
}

void ConversationListView::scrollContentsBy(int, int)
{
    // The deltas are not needed, because the layout reads the scroll bar's value and places each
    // made row from it.
    layoutRows(true);
}

bool ConversationListView::viewportEvent(QEvent *event)
{
    if (event->type() != QEvent::Paint)
        return QAbstractScrollArea::viewportEvent(event);
    // Only the ground is painted here; the row widgets are children of the viewport and paint
    // themselves above it.
    QPainter p(viewport());
    const QRect area = static_cast<QPaintEvent *>(event)->rect();
    if (_background.alpha() > 0)
        p.fillRect(area, _background);
    if (_rows.size() < 2)
        return true;
    // The separators, indented 80 px from the left and 12 px from the right.
    const int offset = verticalScrollBar()->value();
    const int first = std::max(0, rowAt(offset + area.top()));
    // The last row has no separator, hence size minus 2. Below row 0 with the next top at 75, the
    // line falls on y 74 less the offset.
    const int last = std::min(int(_rows.size()) - 2, rowAt(offset + area.bottom()));
    for (int i = first; i <= last; ++i) {
        const int y = _tops[size_t(i) + 1] - 1 - offset;
        p.fillRect(QRect(80, y, std::max(0, viewport()->width() - 92), 1), ui::AppColors::surface);
    }
    return true;
}

} // namespace korvelin
