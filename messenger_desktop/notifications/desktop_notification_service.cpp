/*
 * Wraps a notification backend behind coroutines that set it up on demand. Overlapping callers
 * share one attempt: the first drives the backend, the others wait for setUpEnded and read the
 * outcome from _initialized and _lastError.
 */
#include "notifications/desktop_notification_service.h"

#include "services/platform/notification_backend.h"

#include <QCoro/QCoroSignal>

namespace korvelin {

DesktopNotificationService::DesktopNotificationService(TrayBackend *balloonTray, QObject *parent)
    : DesktopNotificationService(std::make_unique<SystemNotificationBackend>(balloonTray), parent)
{
}

DesktopNotificationService::DesktopNotificationService(std::unique_ptr<NotificationBackend> backend, QObject *parent)
    : QObject(parent), _backend(std::move(backend))
{
}

// Defined here because the header only forward-declares NotificationBackend, and unique_ptr needs
// the complete type to delete it.
DesktopNotificationService::~DesktopNotificationService() = default;

QCoro::Task<> DesktopNotificationService::initialize()
{
    if (_initialized)
        co_return;
    if (_settingUp) {
        co_await qCoro(this, &DesktopNotificationService::setUpEnded);
        if (!_initialized)
            throw PlatformError(_lastError);
        co_return;
    }
    _settingUp = true;
    ++_attempts;
    try {
        co_await _backend->initialize(QStringLiteral("Korvelin Shell"), QStringLiteral("requireCreate"));
        _initialized = true;
    } catch (const PlatformError &e) {
        // Kept rather than rethrown, so the flag is cleared and waiters are woken before this
        // caller gets its exception.
        _lastError = e.message();
    }
    _settingUp = false;
    emit setUpEnded();
    if (!_initialized)
        throw PlatformError(_lastError);
}

QCoro::Task<> DesktopNotificationService::showNotification(QString title, QString body, std::function<void()> onClick)
{
    // If the start fails, _attempts is 1 and the first notification tries again; if that fails
    // too, it throws, and later calls see 2 and return silently. A call made during the second
    // attempt still joins it.
    if (!_initialized) {
        // Tried at start and once more: the desktop has no notifier for the program.
        if (_attempts >= kSetUpAttempts && !_settingUp)
            co_return;
        co_await initialize();
    }
    co_await _backend->show(title, body, std::move(onClick));
}

} // namespace korvelin
