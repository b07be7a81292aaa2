#pragma once
// Desktop notifications whose click runs a callback.
//
// GUI thread only. Failures throw PlatformError. A backend outlives its own set-up.

#include "services/platform/platform_error.h"

#include <QCoro/QCoroTask>
#include <QDBusConnection>
#include <QHash>
#include <QObject>
#include <QString>

#include <functional>

namespace korvelin {

class NotificationBackend : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Sets the notifier up for this application; what it asks of the desktop is awaited, so the
    // event loop runs meanwhile. shortcutPolicy names how a platform that needs a start-menu
    // shortcut for notifications gets one ("requireCreate": create it when absent); platforms
    // without such shortcuts ignore it.
    virtual QCoro::Task<> initialize(QString appName, QString shortcutPolicy) = 0;
    // Shows one notification; onClick runs once per click on it, for as long as it is shown.
    virtual QCoro::Task<> show(const QString &title, const QString &body, std::function<void()> onClick) = 0;
};

class TrayBackend;

// org.freedesktop.Notifications on the session bus (or on the bus given).
class DbusNotificationBackend final : public NotificationBackend {
    Q_OBJECT
public:
    explicit DbusNotificationBackend(QObject *parent = nullptr);
    explicit DbusNotificationBackend(QDBusConnection bus, QObject *parent = nullptr);
    ~DbusNotificationBackend() override;

    QCoro::Task<> initialize(QString appName, QString shortcutPolicy) override;
    QCoro::Task<> show(const QString &title, const QString &body, std::function<void()> onClick) override;

private slots:
    void onActionInvoked(uint id, const QString &actionKey);
    void onNotificationClosed(uint id, uint reason);

private:
    // Whether a notification server runs on the bus or can be started by it.
    [[nodiscard]] QCoro::Task<bool> serverAvailable();

    QDBusConnection _bus;
    QString _appName;
    bool _bodyMarkup = false;
    bool _connected = false;
    QHash<uint, std::function<void()>> _onClick;
};

// The tray's message balloon, where no notification server runs. The balloon shows one message
// at a time, so a click belongs to the latest one. The tray is not owned and outlives this.
class TrayBalloonNotificationBackend final : public NotificationBackend {
    Q_OBJECT
public:
    explicit TrayBalloonNotificationBackend(TrayBackend &tray, QObject *parent = nullptr);

    QCoro::Task<> initialize(QString appName, QString shortcutPolicy) override;
    QCoro::Task<> show(const QString &title, const QString &body, std::function<void()> onClick) override;

private:
    TrayBackend &_tray;
    std::function<void()> _onClick;
    bool _connected = false;
};

// The notification server where one runs, else the tray's balloon (when a tray is given).
class SystemNotificationBackend final : public NotificationBackend {
    Q_OBJECT
public:
    explicit SystemNotificationBackend(TrayBackend *balloonTray = nullptr, QObject *parent = nullptr);
    SystemNotificationBackend(TrayBackend *balloonTray, QDBusConnection bus, QObject *parent = nullptr);

    QCoro::Task<> initialize(QString appName, QString shortcutPolicy) override;
    QCoro::Task<> show(const QString &title, const QString &body, std::function<void()> onClick) override;

    // The backend chosen by initialize(); none before.
    [[nodiscard]] NotificationBackend *chosen() const { return _chosen; }

private:
    DbusNotificationBackend *_dbus;
    TrayBalloonNotificationBackend *_balloon = nullptr;
    NotificationBackend *_chosen = nullptr;
};

} // namespace korvelin
