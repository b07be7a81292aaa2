/*
 * Turns the router's entries into widgets in a QStackedLayout. Each stackChanged runs one full
 * pass of sync(): it groups the entries, reuses or makes their widgets, raises the last group's
 * and only then retires what no group used. Pages are found by entry id, frames by their group's
 * index. Both are held by weak pointers, so one destroyed elsewhere reads as null.
 */
#include "navigation/page_stack.h"

#include <QSet>
#include <QStackedLayout>

namespace korvelin {

PageStack::PageStack(Router &router, PageFactory pages, ShellFactory shell, QWidget *parent)
    : QWidget(parent), _router(router), _makePage(std::move(pages)), _makeShell(std::move(shell))
{
    setObjectName(QStringLiteral("PageStack"));
    _layout = new QStackedLayout(this);
    _layout->setContentsMargins(0, 0, 0, 0);
    connect(&_router, &Router::stackChanged, this, &PageStack::sync);
    // The signal tells only of later changes; the entries already there need this direct call.
    sync();
}

PageStack::~PageStack() = default;

bool PageStack::inShell(const Router::Entry &entry)
{
    if (entry.inShell)
        return true;
    const auto route = AppRouter::find(entry.location);
    return route && route->inShell;
}

QWidget *PageStack::currentPage() const
{
    // last() needs a non-empty stack; an id without a page gives null.
    return _pages.value(_router.stack().last().id);
}

ShellFrame *PageStack::currentShell() const
{
    return qobject_cast<ShellFrame *>(_layout->currentWidget());
}

void PageStack::retire(QWidget *widget)
{
    if (!widget)
        return;
    widget->hide();
    // A page made inside a frame is not in this layout, and the call then changes nothing.
    _layout->removeWidget(widget);
    widget->deleteLater();
}

void PageStack::sync()
{
    // The stack in groups: a run of shell entries shares a frame; any other entry stands alone.
    struct Group {
        bool shell = false;
        QList<Router::Entry> entries;
    };
    QList<Group> groups;
    for (const Router::Entry &e : _router.stack()) {
        // For example "/", "/mood-code" pushed inside the shell, then "/call" give two groups: the
        // first two entries share one, "/call" stands alone.
        const bool shell = inShell(e);
        if (shell && !groups.isEmpty() && groups.last().shell)
            groups.last().entries << e;
        else
            groups.append(Group{shell, {e}});
    }

    QSet<quint64> kept;
    QList<QPointer<ShellFrame>> shells;
    QWidget *top = nullptr;
    for (qsizetype g = 0; g < groups.size(); ++g) {
        const Group &group = groups[g];
        if (!group.shell) {
            const Router::Entry &e = group.entries.first();
            QPointer<QWidget> page = _pages.value(e.id);
            if (!page) {
                page = _makePage(e, this);
                _pages.insert(e.id, page);
                _layout->addWidget(page);
            }
            kept.insert(e.id);
            // The null holds this group's place, so an index in _shells stays a group's index for
            // the next pass.
            shells << nullptr;
            top = page;
            continue;
        }
        // A frame at the same place keeps the rail where it is.
        QPointer<ShellFrame> frame = g < _shells.size() ? _shells[g] : nullptr;
        if (!frame) {
            frame = _makeShell(this);
            _layout->addWidget(frame);
        }
        QList<QWidget *> pages;
        for (const Router::Entry &e : group.entries) {
            QPointer<QWidget> page = _pages.value(e.id);
            if (!page) {
                page = _makePage(e, frame->pageArea());
                _pages.insert(e.id, page);
            }
            kept.insert(e.id);
            pages << page;
        }
        frame->showPages(pages, group.entries.first().location);
        shells << frame;
        top = frame;
    }

    if (top)
        _layout->setCurrentWidget(top);
    // What left the stack goes, after the new pages are shown.
    for (auto it = _pages.begin(); it != _pages.end();) {
        if (kept.contains(it.key())) {
            ++it;
            continue;
        }
        retire(it.value());
        it = _pages.erase(it);
    }
    // Frames are compared place by place: going from "/" to "/call" turns [frame] into [null], so
    // the old frame is retired.
    for (qsizetype g = 0; g < _shells.size(); ++g)
        if (_shells[g] && (g >= shells.size() || shells[g] != _shells[g]))
            retire(_shells[g]);
    _shells = shells;

    QWidget *current = currentPage();
    if (current != _shown) {
        // Set before the signal, so a listener that navigates and re-enters sync() is compared
        // against this page.
        _shown = current;
        emit pageChanged(_router.location());
    }
}

} // namespace korvelin
