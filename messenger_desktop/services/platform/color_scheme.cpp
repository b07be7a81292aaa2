/*
 * Keeps the desktop's stated light or dark choice on top of a fixed fallback. The choice arrives
 * either from the Windows registry, read at construction and on theme changes, or from the
 * settings portal over D-Bus, through one asynchronous read and a signal subscription. Both routes
 * end in state(), which announces a change only when the effective brightness differs.
 */
#include "services/platform/color_scheme.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QEvent>
#include <QSettings>

namespace korvelin {

namespace {
const QString kPortal = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kSettings = QStringLiteral("org.freedesktop.portal.Settings");
const QString kGroup = QStringLiteral("org.freedesktop.appearance");
const QString kKey = QStringLiteral("color-scheme");

// The portal wraps its value in one or two variants.
std::optional<uint> unwrap(QVariant value)
{
    // The depth limit ends the loop however deeply a sender nests; a value still wrapped after
    // three layers fails the type test below.
    for (int depth = 0;
         depth < 3 && value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>();
         ++depth)
        value = qvariant_cast<QDBusVariant>(value).variant();
    // The type is tested because toUInt() would also convert other types, such as the text "1".
    if (value.userType() != QMetaType::UInt && value.userType() != QMetaType::Int)
        return std::nullopt;
    return value.toUInt();
}
} // namespace

SystemColorScheme::SystemColorScheme(ui::Brightness fallback, QObject *parent)
    : SystemColorScheme(fallback, QDBusConnection::sessionBus(), parent)
{
}

SystemColorScheme::SystemColorScheme(ui::Brightness fallback, QDBusConnection bus, QObject *parent)
    : ColorSchemeSource(parent), _fallback(fallback), _bus(std::move(bus))
{
#ifdef Q_OS_WIN
    readWindowsSetting();
    // A filter on the application object sees the events of its windows without registering each
    // one. The application object must therefore exist before this constructor runs.
    QCoreApplication::instance()->installEventFilter(this);
#else
    askPortal();
#endif
}

std::optional<ui::Brightness> SystemColorScheme::fromPortalValue(uint value)
{
    if (value == 1)
        return ui::Brightness::dark;
    if (value == 2)
        return ui::Brightness::light;
    return std::nullopt;
}

void SystemColorScheme::state(std::optional<ui::Brightness> brightness)
{
    // Effective values are compared, not stated ones: with a dark fallback, going from nothing
    // stated to dark emits nothing, while going on to light does.
    const ui::Brightness before = current();
    _stated = brightness;
    if (current() != before)
        emit changed();
}

void SystemColorScheme::askPortal()
{
    if (!_bus.isConnected())
        return;
    // Subscribing comes before reading, so a change made between the two is not missed. A refused
    // subscription is only logged, and the read still goes out.
    if (!_bus.connect(kPortal, kPortalPath, kSettings, QStringLiteral("SettingChanged"), this,
                      SLOT(onSettingChanged(QDBusMessage))))
        qWarning() << "SystemColorScheme: the portal's changes cannot be followed:" << _bus.lastError().message();
    QDBusMessage read =
        QDBusMessage::createMethodCall(kPortal, kPortalPath, kSettings, QStringLiteral("Read"));
    read << kGroup << kKey;
    // Asked without waiting: start-up goes on, and a desktop without the portal changes nothing.
    auto *watcher = new QDBusPendingCallWatcher(_bus.asyncCall(read), this);
    // Having this object as context drops the callback if it is destroyed first. An error reply
    // leaves the stated choice as it was.
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        const QDBusPendingReply<QVariant> reply = *w;
        if (reply.isError())
            return;
        // Two kinds of "none" differ here: an answer that is no integer changes nothing, while a
        // number such as 0 clears the stated choice and brings the fallback back.
        if (const auto value = unwrap(reply.value()))
            state(fromPortalValue(*value));
    });
}

void SystemColorScheme::onSettingChanged(const QDBusMessage &message)
{
    const QList<QVariant> arguments = message.arguments();
    // The signal carries group, key and value and is sent for other settings too, so both names
    // are matched.
    if (arguments.size() != 3 || arguments[0].toString() != kGroup || arguments[1].toString() != kKey)
        return;
    if (const auto v = unwrap(arguments[2]))
        state(fromPortalValue(*v));
}

void SystemColorScheme::readWindowsSetting()
{
    const QSettings personalize(
        QStringLiteral(
            "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize"),
        QSettings::NativeFormat);
    // A missing value states nothing, so the fallback counts; 0 means dark.
    const QVariant light = personalize.value(QStringLiteral("AppsUseLightTheme"));
    if (!light.isValid())
        state(std::nullopt);
    else
        state(light.toInt() != 0 ? ui::Brightness::light : ui::Brightness::dark);
}

// One change may reach several windows, and the setting is read again for each; state() stays
// quiet once the value is known. The event is passed on, not consumed.
bool SystemColorScheme::eventFilter(QObject *watched, QEvent *event)
{
    // Windows announces a changed personalisation as a theme change of every window.
    if (event->type() == QEvent::ThemeChange && watched->isWindowType())
        readWindowsSetting();
    return ColorSchemeSource::eventFilter(watched, event);
}

} // namespace korvelin
