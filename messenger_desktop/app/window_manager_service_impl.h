#pragma once
// The window service on the one main window of the process (MainWindowBackend). It holds no
// state of its own, so any number of instances act on the same window.

#include "app/window_manager_service.h"

namespace korvelin {

class WindowBackend;

class WindowManagerServiceImpl final : public WindowManagerService {
public:
    WindowManagerServiceImpl();
    // On another window backend (tests); the backend is not owned and outlives the service.
    explicit WindowManagerServiceImpl(WindowBackend &backend);

    void show() override;
    void close() override;
    void setAlwaysOnTop(bool on) override;
    [[nodiscard]] bool isAlwaysOnTop() const override;
    [[nodiscard]] QSize getSize() const override;
    [[nodiscard]] QPoint getPosition() const override;

private:
    WindowBackend &_backend;
};

} // namespace korvelin
