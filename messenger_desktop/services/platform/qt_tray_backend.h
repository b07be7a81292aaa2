#pragma once
// The tray through QSystemTrayIcon (a StatusNotifierItem host or an XEmbed tray on Linux, the
// notification area on Windows).

#include "services/platform/tray_backend.h"

#include <memory>

class QMenu;
class QSystemTrayIcon;

namespace korvelin {

class QtTrayBackend final : public TrayBackend {
    Q_OBJECT
public:
    explicit QtTrayBackend(QObject *parent = nullptr);
    ~QtTrayBackend() override;

    [[nodiscard]] bool isAvailable() const override;
    void setIcon(const QString &path) override;
    void setToolTip(const QString &text) override;
    void setContextMenu(const QList<MenuItem> &items) override;
    void popUpContextMenu() override;
    [[nodiscard]] bool supportsMessages() const override;
    void showMessage(const QString &title, const QString &body) override;

private:
    QSystemTrayIcon &tray();

    std::unique_ptr<QSystemTrayIcon> _tray;
    std::unique_ptr<QMenu> _menu;
};

} // namespace korvelin
