#pragma once
// The application's icon in the system tray, with its tooltip and context menu.
//
// Owns its window service and its tray backend. A failed set-up is logged ("Tray init failed: ")
// and may be tried again; the service stays the tray's listener for the rest of the process.
// GUI thread only.

#include "services/platform/tray_backend.h"

#include <QObject>
#include <QString>

#include <memory>

namespace korvelin {

class WindowManagerService;

class TrayService final : public QObject {
    Q_OBJECT
public:
    // QSystemTrayIcon, with the assets in "assets" beside the running executable.
    explicit TrayService(std::unique_ptr<WindowManagerService> windowService, QObject *parent = nullptr);
    TrayService(std::unique_ptr<WindowManagerService> windowService, std::unique_ptr<TrayBackend> backend,
                QString assetFolder, QObject *parent = nullptr);
    ~TrayService() override;

    // Sets the tray up once; never throws.
    void initialize();
    [[nodiscard]] bool isInitialized() const { return _initialized; }

    // The tray, also for the notifications' balloon when no notification server runs.
    [[nodiscard]] TrayBackend &backend() { return *_backend; }
    [[nodiscard]] WindowManagerService &windowService() { return *_windowService; }

    // The context menu, in order: keys "show", "status_online", "status_away", "status_busy",
    // "status_offline", "always_on_top", "quit", with separators between the groups.
    [[nodiscard]] static QList<TrayBackend::MenuItem> menuItems();

private:
    void onMouseDown(TrayBackend::MouseButton button);
    void onMenuItemClicked(const QString &key);

    std::unique_ptr<WindowManagerService> _windowService;
    std::unique_ptr<TrayBackend> _backend;
    QString _assetFolder;
    bool _initialized = false;
};

} // namespace korvelin
