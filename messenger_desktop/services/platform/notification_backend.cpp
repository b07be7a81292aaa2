/*
 * Shows desktop notifications over D-Bus or, failing that, as tray balloons, and runs a callback
 * on a click. initialize() has to succeed before show(): it probes the D-Bus server first, falls
 * back to the balloon if one was given, and stores the winner in _chosen, to which show()
 * forwards. The D-Bus side keeps its callbacks by the id the server returns and drops them when
 * the server reports the notification closed; the balloon side keeps just the latest callback.
 * Setup and display are coroutines, so the object can be used or destroyed while a reply is
 * pending.
 */
#include "services/platform/notification_backend.h"

#include "services/platform/tray_backend.h"

#include <QCoro/QCoroDBusPendingReply>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingReply>
#include <QPointer>
#include <QVariantMap>

namespace korvelin {

namespace {
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
} // namespace

// --- D-Bus ---------------------------------------------------------------------------------

DbusNotificationBackend::DbusNotificationBackend(QObject *parent)
    : DbusNotificationBackend(QDBusConnection::sessionBus(), parent)
{
}

DbusNotificationBackend::DbusNotificationBackend(QDBusConnection bus, QObject *parent)
    : NotificationBackend(parent), _bus(std::move(bus))
{
}

DbusNotificationBackend::~DbusNotificationBackend() = default;

// Asks the bus twice at most: a name that already has an owner settles it, otherwise the name must
// be in the list of services the bus can start. A failed or malformed reply counts as no, so this
// does not throw for it.
QCoro::Task<bool> DbusNotificationBackend::serverAvailable()
{
    // The bus answers these itself, but its answer is awaited all the same.
    const QString bus = QStringLiteral("org.freedesktop.DBus");
    const QString busPath = QStringLiteral("/org/freedesktop/DBus");
    QDBusConnection connection = _bus;
    QDBusMessage owned = QDBusMessage::createMethodCall(bus, busPath, bus, QStringLiteral("NameHasOwner"));
    owned << kService;
    const QDBusPendingReply<bool> askedOwner = connection.asyncCall(owned);
    const QDBusPendingReply<bool> running = co_await askedOwner;
    if (running.isValid() && running.value())
        co_return true;
    const QDBusPendingReply<QStringList> askedActivatable = connection.asyncCall(
        QDBusMessage::createMethodCall(bus, busPath, bus, QStringLiteral("ListActivatableNames")));
    const QDBusPendingReply<QStringList> activatable = co_await askedActivatable;
    co_return activatable.isValid() && activatable.value().contains(kService);
}

QCoro::Task<> DbusNotificationBackend::initialize(QString appName, QString)
{
    if (!_bus.isConnected())
        throw PlatformError(QStringLiteral("no session bus: %1").arg(_bus.lastError().message()));
    if (!co_await serverAvailable())
        throw PlatformError(QStringLiteral("no notification server on the session bus"));
    // This call also starts a server that was merely activatable, and proves that it answers
    // before the backend is chosen. The limit is in milliseconds, so a silent server is given up
    // after five seconds.
    const QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("GetCapabilities"));
    // A server that the bus starts for this call may take a while; the window goes on meanwhile.
    const QDBusPendingReply<QStringList> asked = _bus.asyncCall(call, 5000);
    const QDBusPendingReply<QStringList> capabilities = co_await asked;
    if (!capabilities.isValid())
        throw PlatformError(QStringLiteral("notification server does not answer: %1")
                                .arg(capabilities.error().message()));
    // A server that renders markup in bodies would render a peer's text as markup.
    _bodyMarkup = capabilities.value().contains(QStringLiteral("body-markup"));
    // initialize() may run again, for example to set another name; connecting a second time would
    // deliver each signal twice and run a click's callback twice.
    if (!_connected) {
        const bool invoked = _bus.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                                          SLOT(onActionInvoked(uint, QString)));
        const bool closed = _bus.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                                         SLOT(onNotificationClosed(uint, uint)));
        if (!invoked || !closed)
            throw PlatformError(QStringLiteral("cannot follow the notification server: %1")
                                    .arg(_bus.lastError().message()));
        _connected = true;
    }
    // Stored last, so a set-up that throws leaves the earlier name in place.
    _appName = appName;
}

QCoro::Task<> DbusNotificationBackend::show(const QString &title, const QString &body, std::function<void()> onClick)
{
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    // With body markup a text such as "a<b" goes out as "a&lt;b" and is displayed as typed;
    // without it, escaping would show the entity itself. The title is passed unescaped in both
    // cases.
    const QString shownBody = _bodyMarkup ? body.toHtmlEscaped() : body;
    // The "default" action is what a click on the notification itself invokes.
    call << _appName << uint(0) << QString() << title << shownBody
         << QStringList{QStringLiteral("default"), QStringLiteral("Öffnen")} << QVariantMap() << int(-1);
    // The backend may be deleted while the reply is awaited; after that point members are reached
    // through this guarded pointer alone.
    QPointer<DbusNotificationBackend> self(this);
    const QDBusPendingReply<uint> pending = _bus.asyncCall(call);
    const QDBusPendingReply<uint> reply = co_await pending;
    if (reply.isError())
        throw PlatformError(QStringLiteral("notification not shown: %1").arg(reply.error().message()));
    // The id is known only from the reply, so the callback cannot be registered earlier. An empty
    // callback is not stored, and a click on such a notification finds no entry.
    if (self && onClick)
        self->_onClick.insert(reply.value(), std::move(onClick));
}

void DbusNotificationBackend::onActionInvoked(uint id, const QString &actionKey)
{
    if (actionKey != QLatin1String("default"))
        return;
    // Ids without an entry are ignored, such as those of notifications shown without a callback.
    const auto it = _onClick.constFind(id);
    if (it == _onClick.constEnd())
        return;
    // A copy: the callback may close the notification and so drop its own entry.
    const std::function<void()> callback = *it;
    callback();
}

void DbusNotificationBackend::onNotificationClosed(uint id, uint)
{
    // Whatever the reason for closing, the entry goes; otherwise callbacks and what they capture
    // would pile up for the life of the backend.
    _onClick.remove(id);
}

// --- tray balloon --------------------------------------------------------------------------

TrayBalloonNotificationBackend::TrayBalloonNotificationBackend(TrayBackend &tray, QObject *parent)
    : NotificationBackend(parent), _tray(tray)
{
}

QCoro::Task<> TrayBalloonNotificationBackend::initialize(QString, QString)
{
    // With QtTrayBackend this holds only once setIcon() has made the icon visible, so the tray has
    // to be set up first.
    if (!_tray.supportsMessages())
        throw PlatformError(QStringLiteral("the system tray shows no messages"));
    if (!_connected) {
        connect(&_tray, &TrayBackend::messageClicked, this, [this] {
            if (_onClick) {
                // Called through a copy because the callback may show another message, which
                // assigns _onClick while the old function is still running.
                const std::function<void()> callback = _onClick;
                callback();
            }
        });
        _connected = true;
    }
    co_return;
}

QCoro::Task<> TrayBalloonNotificationBackend::show(const QString &title, const QString &body,
                                                   std::function<void()> onClick)
{
    _tray.showMessage(title, body);
    // Replaced only after showMessage() returned: if that throws, the previous callback stays. An
    // empty onClick clears it, so a click on this message does not run an older one.
    _onClick = std::move(onClick);
    co_return;
}

// --- choice --------------------------------------------------------------------------------

SystemNotificationBackend::SystemNotificationBackend(TrayBackend *balloonTray, QObject *parent)
    : SystemNotificationBackend(balloonTray, QDBusConnection::sessionBus(), parent)
{
}

// Both backends are children of this object, which deletes them; the balloon exists only when a
// tray was given.
SystemNotificationBackend::SystemNotificationBackend(TrayBackend *balloonTray, QDBusConnection bus, QObject *parent)
    : NotificationBackend(parent), _dbus(new DbusNotificationBackend(std::move(bus), this))
{
    if (balloonTray)
        _balloon = new TrayBalloonNotificationBackend(*balloonTray, this);
}

QCoro::Task<> SystemNotificationBackend::initialize(QString appName, QString shortcutPolicy)
{
    // The text is carried out of the handler because C++ forbids co_await inside a catch block,
    // and the balloon's set-up must be awaited. Only PlatformError leads to the fallback; other
    // exceptions pass through.
    QString dbusError;
    try {
        co_await _dbus->initialize(appName, shortcutPolicy);
        _chosen = _dbus;
        co_return;
    } catch (const PlatformError &e) {
        dbusError = e.message();
    }
    if (!_balloon)
        throw PlatformError(dbusError);
    try {
        co_await _balloon->initialize(appName, shortcutPolicy);
    } catch (const PlatformError &e) {
        // Both reasons are reported, joined as "first; second", since either one could be what has
        // to be remedied.
        throw PlatformError(dbusError + QStringLiteral("; ") + e.message());
    }
    _chosen = _balloon;
}

QCoro::Task<> SystemNotificationBackend::show(const QString &title, const QString &body, std::function<void()> onClick)
{
    if (!_chosen)
        throw PlatformError(QStringLiteral("notifications are not set up"));
    co_await _chosen->show(title, body, std::move(onClick));
}

} // namespace korvelin
