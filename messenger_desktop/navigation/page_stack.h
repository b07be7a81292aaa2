#pragma once
// Shows the router's stack of pages: one page per entry, made when its entry appears and kept
// alive, state and all, for as long as the entry stays; a page pushed over it hides it, and a pop
// shows it again unchanged. Consecutive entries of the shell ("/", "/contacts", "/profile",
// "/settings" and what is pushed inside the shell) share one shell frame, which stays as long as
// the stack starts with a shell page, so a change between the shell's pages keeps the navigation
// rail in place. Every other page covers the whole window.
//
// Pages and frames are made by the factories the owner hands in, inside the parent they are
// shown in (moving a finished page would style it all over again), and are the stack's: a page
// whose entry left is hidden at once and deleted from the event loop (it may be the page whose
// own button closed it). GUI thread only.

#include "navigation/app_router.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>

class QStackedLayout;

namespace korvelin {

// The frame around the shell's pages (the main shell: navigation rail, divider, page).
class ShellFrame : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
    // Where the shell's pages are made, so they need no move.
    [[nodiscard]] virtual QWidget *pageArea() = 0;
    // The shell's pages, bottom first; the last one is shown. `baseLocation` is the location of
    // the bottom one (the shell route the rail marks).
    virtual void showPages(const QList<QWidget *> &pages, const QString &baseLocation) = 0;
};

class PageStack : public QWidget {
    Q_OBJECT
public:
    using PageFactory = std::function<QWidget *(const Router::Entry &entry, QWidget *parent)>;
    using ShellFactory = std::function<ShellFrame *(QWidget *parent)>;

    PageStack(Router &router, PageFactory pages, ShellFactory shell, QWidget *parent = nullptr);
    ~PageStack() override;

    // The page of the router's top entry.
    [[nodiscard]] QWidget *currentPage() const;
    [[nodiscard]] QWidget *pageOf(quint64 entryId) const { return _pages.value(entryId); }
    // The shell frame shown, or none while a whole-window page is on top.
    [[nodiscard]] ShellFrame *currentShell() const;

    // Whether an entry belongs to the shell: a shell route, or pushed inside the shell.
    [[nodiscard]] static bool inShell(const Router::Entry &entry);

signals:
    // After the shown page changed, with its location.
    void pageChanged(const QString &location);

private:
    void sync();
    void retire(QWidget *widget);

    Router &_router;
    PageFactory _makePage;
    ShellFactory _makeShell;
    QStackedLayout *_layout;
    QHash<quint64, QPointer<QWidget>> _pages;
    // One frame per group of shell entries, by the group's place among the groups.
    QList<QPointer<ShellFrame>> _shells;
    QPointer<QWidget> _shown;
};

} // namespace korvelin
