/*
 * Puts the program's icon, menu and messages into the system tray through QSystemTrayIcon. The
 * icon object is created at first use by tray() and becomes visible in setIcon(), which messages
 * depend on; clicks come back as the signals of TrayBackend.
 */
#include "services/platform/qt_tray_backend.h"

#include <QFileInfo>
#include <QIcon>
#include <QImageReader>
#include <QMenu>
#include <QSystemTrayIcon>

namespace korvelin {

QtTrayBackend::QtTrayBackend(QObject *parent) : TrayBackend(parent) {}

QtTrayBackend::~QtTrayBackend() = default;

bool QtTrayBackend::isAvailable() const
{
    return QSystemTrayIcon::isSystemTrayAvailable();
}

// Signals are connected here, together with the creation, so each is connected once however often
// the icon is changed.
QSystemTrayIcon &QtTrayBackend::tray()
{
    if (!_tray) {
        _tray = std::make_unique<QSystemTrayIcon>();
        // Qt reports a press as an activation; releases do not reach it.
        connect(_tray.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            switch (reason) {
            case QSystemTrayIcon::Trigger:
                emit mouseDown(MouseButton::Left);
                break;
            case QSystemTrayIcon::Context:
                emit mouseDown(MouseButton::Right);
                break;
            // Other reasons, such as a double or middle click, emit nothing.
            default:
                break;
            }
        });
        connect(_tray.get(), &QSystemTrayIcon::messageClicked, this, &TrayBackend::messageClicked);
    }
    return *_tray;
}

void QtTrayBackend::setIcon(const QString &path)
{
    // All checks come before tray() is touched, so a bad path leaves the current icon as it was.
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        throw PlatformError(QStringLiteral("no system tray available"));
    if (!QFileInfo::exists(path))
        throw PlatformError(QStringLiteral("icon %1 not found").arg(path));
    QImageReader reader(path);
    if (!reader.canRead())
        throw PlatformError(QStringLiteral("icon %1 cannot be read: %2").arg(path, reader.errorString()));
    tray().setIcon(QIcon(path));
    tray().show();
}

void QtTrayBackend::setToolTip(const QString &text)
{
    tray().setToolTip(text);
}

void QtTrayBackend::setContextMenu(const QList<MenuItem> &items)
{
    auto menu = std::make_unique<QMenu>();
    for (const MenuItem &item : items) {
        if (item.isSeparator()) {
            menu->addSeparator();
            continue;
        }
        QAction *action = menu->addAction(item.label);
        action->setData(item.key);
        // The handler captures a copy, since it runs long after the caller's list may be gone.
        const QString key = item.key;
        connect(action, &QAction::triggered, this, [this, key] { emit menuItemClicked(key); });
    }
    // The icon does not own its menu. The new one is set first and the old one destroyed by the
    // assignment after it, so the icon never points to a deleted menu.
    tray().setContextMenu(menu.get());
    _menu = std::move(menu);
}

void QtTrayBackend::popUpContextMenu()
{
    // The platform opens the menu set on the icon by itself on the right button; opening it here
    // as well would show it twice.
}

bool QtTrayBackend::supportsMessages() const
{
    // Tests _tray directly, because calling tray() would create an icon just to answer; before
    // setIcon() the answer is false.
    return _tray && _tray->isVisible() && QSystemTrayIcon::supportsMessages();
}

void QtTrayBackend::showMessage(const QString &title, const QString &body)
{
    if (!supportsMessages())
        throw PlatformError(QStringLiteral("the system tray shows no messages"));
    _tray->showMessage(title, body);
}

} // namespace korvelin
