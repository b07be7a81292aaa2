#pragma once
// Control of the main window, as the application root, the main shell and the tray reach it.

#include <QPoint>
#include <QSize>

namespace korvelin {

class WindowManagerService {
public:
    virtual ~WindowManagerService() = default;
    // Shows the main window, then gives it the focus.
    virtual void show() = 0;
    // Hides the main window; the application, its connection and its tray icon stay.
    virtual void close() = 0;
    virtual void setAlwaysOnTop(bool on) = 0;
    [[nodiscard]] virtual bool isAlwaysOnTop() const = 0;
    [[nodiscard]] virtual QSize getSize() const = 0;
    [[nodiscard]] virtual QPoint getPosition() const = 0;
};

} // namespace korvelin
