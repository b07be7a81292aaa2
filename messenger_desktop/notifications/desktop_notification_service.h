#pragma once
// Desktop notifications whose click runs a callback (the root's wiring passes one that shows
// and focuses the main window).
//
// Set up once for the application "Korvelin Shell", by the entry point at start. A set-up that
// failed there is tried once more, before the first notification; when that fails too, the
// desktop has no notifier for the program and notifications are not shown, without another
// attempt or failure at each of them. Failures of a set-up or a showing reach the caller. Owns
// its backend. GUI thread only.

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

    // Sets the notifier up; what it asks of the desktop is awaited (the event loop runs). Throws
    // PlatformError; a failure leaves the service not initialised. A call while a set-up runs
    // waits for that one.
    QCoro::Task<> initialize();
    [[nodiscard]] bool isInitialized() const { return _initialized; }
    // How many set-ups may fail: the one at start and one more before the first notification.
    static constexpr int kSetUpAttempts = 2;
    // Set-ups tried so far.
    [[nodiscard]] int setUpAttempts() const { return _attempts; }

    // Throws PlatformError when the set-up tried first or the showing fails.
    QCoro::Task<> showNotification(QString title, QString body, std::function<void()> onClick);

    [[nodiscard]] NotificationBackend &backend() { return *_backend; }

signals:
    void setUpEnded();

private:
    std::unique_ptr<NotificationBackend> _backend;
    bool _initialized = false;
    bool _settingUp = false;
    int _attempts = 0;
    QString _lastError;
};

} // namespace korvelin
