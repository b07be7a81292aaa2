#pragma once
// The system tray: one icon with a tooltip and a context menu, and the tray's message balloon.
//
// Reports presses and releases of the left and right mouse button on the icon, the chosen menu
// item by its key, and a click on the balloon. GUI thread only.

#include "services/platform/platform_error.h"

#include <QList>
#include <QObject>
#include <QString>

namespace korvelin {

class TrayBackend : public QObject {
    Q_OBJECT
public:
    enum class MouseButton { Left, Right };
    Q_ENUM(MouseButton)

    struct MenuItem {
        QString key; // empty for a separator
        QString label;
        [[nodiscard]] bool isSeparator() const { return key.isEmpty(); }
        static MenuItem separator() { return {}; }
        friend bool operator==(const MenuItem &, const MenuItem &) = default;
    };

    using QObject::QObject;

    // Whether the desktop has a system tray now. Without one the set-up below fails at its first
    // step; asked first, a desktop without a tray costs no exception.
    [[nodiscard]] virtual bool isAvailable() const { return true; }

    // Each throws PlatformError when the tray or the asset is not there.
    virtual void setIcon(const QString &path) = 0;
    virtual void setToolTip(const QString &text) = 0;
    virtual void setContextMenu(const QList<MenuItem> &items) = 0;
    virtual void popUpContextMenu() = 0;

    // Whether the tray can show a message balloon now.
    [[nodiscard]] virtual bool supportsMessages() const = 0;
    // Throws PlatformError when it cannot.
    virtual void showMessage(const QString &title, const QString &body) = 0;

signals:
    void mouseDown(korvelin::TrayBackend::MouseButton button);
    void mouseUp(korvelin::TrayBackend::MouseButton button);
    void menuItemClicked(const QString &key);
    void messageClicked();
};

} // namespace korvelin
