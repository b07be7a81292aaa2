/*
 * Connects the system tray to the application's window: presses and menu choices reported by the
 * backend become calls on the window service. Nothing reacts until initialize() has run, because
 * that is where the backend's signals are connected. The menu works through string keys, which
 * menuItems() hands out and onMenuItemClicked() compares, so a key must be changed in both places
 * together.
 */
#include "notifications/tray_service.h"

#include "app/window_manager_service.h"
#include "services/platform/desktop_logging.h"
#include "services/platform/qt_tray_backend.h"

#include <QCoreApplication>

namespace korvelin {

// applicationDirPath() needs the application object, so one must exist before this constructor is
// used.
TrayService::TrayService(std::unique_ptr<WindowManagerService> windowService, QObject *parent)
    : TrayService(std::move(windowService), std::make_unique<QtTrayBackend>(),
                  QCoreApplication::applicationDirPath() + QStringLiteral("/assets"), parent)
{
}

TrayService::TrayService(std::unique_ptr<WindowManagerService> windowService, std::unique_ptr<TrayBackend> backend,
                         QString assetFolder, QObject *parent)
    : QObject(parent), _windowService(std::move(windowService)), _backend(std::move(backend)),
      _assetFolder(std::move(assetFolder))
{
}

// Defined here, where WindowManagerService is a complete type, since the header only
// forward-declares it and unique_ptr needs the full type to delete it. Members go in reverse
// order, so the backend is gone before the window service that its signals lead to.
TrayService::~TrayService() = default;

QList<TrayBackend::MenuItem> TrayService::menuItems()
{
    using Item = TrayBackend::MenuItem;
    return {
        Item{QStringLiteral("show"), QStringLiteral("Open Korvelin Shell")},
        Item::separator(),
        Item{QStringLiteral("status_online"), QStringLiteral("Online")},
        Item{QStringLiteral("status_away"), QStringLiteral("Away")},
        Item{QStringLiteral("status_busy"), QStringLiteral("Busy")},
        Item{QStringLiteral("status_offline"), QStringLiteral("Offline")},
        Item::separator(),
        Item{QStringLiteral("always_on_top"), QStringLiteral("Always on Top")},
        Item::separator(),
        Item{QStringLiteral("quit"), QStringLiteral("Quit")},
    };
}

void TrayService::initialize()
{
    if (_initialized)
        return;
    // Many desktops have no tray: that is told as the failed set-up it is, without an exception.
    if (!_backend->isAvailable()) {
        qCWarning(lcDesktopServices).noquote() << QStringLiteral("Tray init failed: no system tray available");
        return;
    }
    try {
        _backend->setIcon(_assetFolder + QStringLiteral("/icons/tray_icon.png"));
        // A retry after a failure must not answer every press twice.
        connect(_backend.get(), &TrayBackend::mouseDown, this, &TrayService::onMouseDown, Qt::UniqueConnection);
        connect(_backend.get(), &TrayBackend::menuItemClicked, this, &TrayService::onMenuItemClicked,
                Qt::UniqueConnection);
        _backend->setIcon(_assetFolder + QStringLiteral("/icons/tray_icon.ico"));
        _backend->setToolTip(QStringLiteral("Korvelin Shell"));
        _backend->setContextMenu(menuItems());
        // Set last, so an exception from a step above leaves it false and a later initialize()
        // runs the whole sequence again.
        _initialized = true;
    } catch (const std::exception &e) {
        qCWarning(lcDesktopServices).noquote() << QStringLiteral("Tray init failed: ") + QString::fromUtf8(e.what());
    }
}

void TrayService::onMouseDown(TrayBackend::MouseButton button)
{
    switch (button) {
    case TrayBackend::MouseButton::Left:
        _windowService->show();
        break;
    case TrayBackend::MouseButton::Right:
        _backend->popUpContextMenu();
        break;
    }
}

// The window service holds the on-top state and no copy is kept here: the handler reads it and
// sets the opposite, so a window that is on top is taken off it. A key that matches no branch is
// ignored.
void TrayService::onMenuItemClicked(const QString &key)
{
    if (key == QLatin1String("show"))
        _windowService->show();
    else if (key == QLatin1String("always_on_top"))
        _windowService->setAlwaysOnTop(!_windowService->isAlwaysOnTop());
    else if (key == QLatin1String("quit"))
        _windowService->close();
    // The status items change nothing, locally or on the service.
}

} // namespace korvelin
