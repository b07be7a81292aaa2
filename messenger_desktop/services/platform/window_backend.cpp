/*
 * Shows, focuses, hides and pins one widget held in a guarded pointer that the whole process
 * shares, so a backend object carries no state of its own. The static setters fill that shared
 * state, and every operation looks the widget up afresh and copes with its absence. The calls act
 * on a QWidget and so belong on the GUI thread.
 */
#include "services/platform/window_backend.h"

#include <QCoreApplication>
#include <QWidget>

namespace korvelin {

namespace {
// Function-local, so it is built on first use and does not depend on the initialisation order of
// other globals.
QPointer<QWidget> &registered()
{
    static QPointer<QWidget> window;
    return window;
}
bool g_hidingEnds = false;
} // namespace

void MainWindowBackend::setHidingEnds(bool ends)
{
    g_hidingEnds = ends;
}

bool MainWindowBackend::hidingEnds()
{
    return g_hidingEnds;
}

void MainWindowBackend::setMainWindow(QWidget *window)
{
    registered() = window;
}

QWidget *MainWindowBackend::mainWindow()
{
    return registered().data();
}

MainWindowBackend &MainWindowBackend::instance()
{
    static MainWindowBackend backend;
    return backend;
}

void MainWindowBackend::show()
{
    QWidget *w = mainWindow();
    if (!w)
        return;
    // Clears just the minimised bit: a window that is both maximised and minimised comes back
    // maximised.
    if (w->isMinimized())
        w->setWindowState(w->windowState() & ~Qt::WindowMinimized);
    w->show();
    w->raise();
}

void MainWindowBackend::focus()
{
    if (QWidget *w = mainWindow())
        w->activateWindow();
}

void MainWindowBackend::hide()
{
    QWidget *w = mainWindow();
    if (!w)
        return;
    w->hide();
    // Nothing could show it again: the program would run on unseen until it is started again.
    if (g_hidingEnds)
        QCoreApplication::quit();
}

void MainWindowBackend::setAlwaysOnTop(bool on)
{
    QWidget *w = mainWindow();
    // Leaving early when nothing changes spares the window a needless hide and show.
    if (!w || on == isAlwaysOnTop())
        return;
    // Changing the window flags hides a shown window; show it again where it was.
    const bool visible = w->isVisible();
    w->setWindowFlag(Qt::WindowStaysOnTopHint, on);
    if (visible)
        w->show();
}

bool MainWindowBackend::isAlwaysOnTop() const
{
    const QWidget *w = mainWindow();
    return w && w->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
}

QSize MainWindowBackend::size() const
{
    const QWidget *w = mainWindow();
    return w ? w->size() : QSize();
}

QPoint MainWindowBackend::position() const
{
    const QWidget *w = mainWindow();
    // For a top-level window pos() includes the frame, while size() does not.
    return w ? w->pos() : QPoint();
}

} // namespace korvelin
