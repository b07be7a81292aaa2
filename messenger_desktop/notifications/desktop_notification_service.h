#pragma once
// Desktop notifications whose click runs a callback (the root's wiring passes one that shows
// and focuses the main window).
//
// Set up once for the application "Korvelin Shell"; showNotification() sets up first when that
// has not happened. Failures reach the caller. Owns its backend. GUI thread only.

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace korvelin {

class NotificationBackend;
class TrayBackend;

class DesktopNotificationService final : public QObject {
    Q_OBJECT
public:
    // The notification server of the session bus, else the balloon of balloonTray (not owned,
    // outlives the service) when one is given.
    explicit DesktopNotificationService(TrayBackend *balloonTray = nullptr, QObject *parent = nullptr);
    explicit DesktopNotificationService(std::unique_ptr<NotificationBackend> backend, QObject *parent = nullptr);
    ~DesktopNotificationService() override;

    // Throws PlatformError; a failure leaves the service not initialised.
    void initialize();
    [[nodiscard]] bool isInitialized() const { return _initialized; }

    // Throws PlatformError when the set-up or the showing fails.
    QCoro::Task<> showNotification(const QString &title, const QString &body, std::function<void()> onClick);

    [[nodiscard]] NotificationBackend &backend() { return *_backend; }

private:
    std::unique_ptr<NotificationBackend> _backend;
    bool _initialized = false;
};

} // namespace korvelin
