#include "notifications/desktop_notification_service.h"

#include "services/platform/notification_backend.h"

namespace korvelin {

DesktopNotificationService::DesktopNotificationService(TrayBackend *balloonTray, QObject *parent)
    : DesktopNotificationService(std::make_unique<SystemNotificationBackend>(balloonTray), parent)
{
}

DesktopNotificationService::DesktopNotificationService(std::unique_ptr<NotificationBackend> backend, QObject *parent)
    : QObject(parent), _backend(std::move(backend))
{
}

DesktopNotificationService::~DesktopNotificationService() = default;

void DesktopNotificationService::initialize()
{
    if (_initialized)
        return;
    _backend->initialize(QStringLiteral("Korvelin Shell"), QStringLiteral("requireCreate"));
    _initialized = true;
}

QCoro::Task<> DesktopNotificationService::showNotification(const QString &title, const QString &body,
                                                           std::function<void()> onClick)
{
    if (!_initialized)
        initialize();
    co_await _backend->show(title, body, std::move(onClick));
}

} // namespace korvelin
