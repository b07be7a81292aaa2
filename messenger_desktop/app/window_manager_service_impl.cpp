/*
 * Forwards each request for the main window straight to a WindowBackend, either the process-wide
 * one or one passed in by the caller. Showing takes two backend calls, show before focus, and
 * closing only hides the window, so it can be shown again.
 */
#include "app/window_manager_service_impl.h"

#include "services/platform/window_backend.h"

namespace korvelin {

WindowManagerServiceImpl::WindowManagerServiceImpl() : _backend(MainWindowBackend::instance()) {}

WindowManagerServiceImpl::WindowManagerServiceImpl(WindowBackend &backend) : _backend(backend) {}

void WindowManagerServiceImpl::show()
{
    _backend.show();
    _backend.focus();
}

void WindowManagerServiceImpl::close()
{
    _backend.hide();
}

void WindowManagerServiceImpl::setAlwaysOnTop(bool on)
{
    _backend.setAlwaysOnTop(on);
}

bool WindowManagerServiceImpl::isAlwaysOnTop() const
{
    return _backend.isAlwaysOnTop();
}

QSize WindowManagerServiceImpl::getSize() const
{
    return _backend.size();
}

QPoint WindowManagerServiceImpl::getPosition() const
{
    return _backend.position();
}

} // namespace korvelin
