#pragma once
// The frame around the shell's pages ("/", "/contacts", "/profile", "/settings" and the pages
// pushed inside the shell): the navigation rail on the left, a 1 px divider and the page. It owns
// the keyboard shortcuts of these pages (search, new chat, settings, hiding the window, moving
// between conversations, focusing the composer, Escape) and hands the open chat its own (a voice
// message, an attachment, the end of the selection mode).
//
// Key events reach the shell when the keyboard focus is on it or on a control inside it that did
// not consume them; key repeats and releases are ignored. The router, the session service and the
// window service are the root's and outlive the shell (the window service may be none). GUI
// thread only.

#include "navigation/page_stack.h"

#include <QPointer>

class QHBoxLayout;
class QKeyEvent;
class QStackedLayout;

namespace korvelin {

namespace ui {
class GlassDialog;
class NavRail;
} // namespace ui

class SessionService;
class WindowManagerService;

class MainShell final : public ShellFrame {
    Q_OBJECT
public:
    MainShell(Router &router, SessionService *session, WindowManagerService *windowService,
              QWidget *parent = nullptr);

    [[nodiscard]] QWidget *pageArea() override { return _pageArea; }
    void showPages(const QList<QWidget *> &pages, const QString &baseLocation) override;

    // The rail entry of a location: 1 for "/contacts...", 2 for "/settings...", else 0 ("/" and
    // "/profile" mark "Chats").
    [[nodiscard]] static int indexFromLocation(const QString &location);
    // 0 "Chats" (home), 1 "Kontakte" (contacts), 2 "Einstellungen" (settings); others do nothing.
    void onDestinationSelected(int index);
    // The shortcut table; true when the event was handled.
    bool handleKeyEvent(QKeyEvent *event);
    // "Suchen": one field; Enter, Escape or a click outside closes it, and its text is not used.
    void showSearchDialog();

    [[nodiscard]] ui::NavRail *rail() const { return _rail; }
    [[nodiscard]] int selectedIndex() const { return _index; }
    [[nodiscard]] ui::GlassDialog *searchDialog() const { return _search; }

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void rebuildRail();

    Router &_router;
    QPointer<SessionService> _session;
    WindowManagerService *_windowService;
    QHBoxLayout *_row = nullptr;
    ui::NavRail *_rail = nullptr;
    QWidget *_pageArea = nullptr;
    QStackedLayout *_pages = nullptr;
    int _index = 0;
    QString _accountName;
    QPointer<ui::GlassDialog> _search;
};

} // namespace korvelin
