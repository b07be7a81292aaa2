#pragma once
// Where the operating system's choice between a light and a dark look comes from.
//
// Qt 6.4 reports no colour scheme, so the desktop's own setting is read: on Windows the
// personalisation value "AppsUseLightTheme", read again at every theme change the system
// announces; elsewhere the freedesktop settings portal ("org.freedesktop.appearance",
// "color-scheme" on the session bus), read once without waiting and followed through its
// "SettingChanged" signal. Until the desktop has answered, or when it states no preference, the
// brightness of the palette the platform started with counts. GUI thread only.

#include "theme/app_theme.h"

#include <QDBusConnection>
#include <QObject>

#include <optional>

class QDBusMessage;

namespace korvelin {

class ColorSchemeSource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    [[nodiscard]] virtual ui::Brightness current() const = 0;

signals:
    // The system's choice changed; current() tells the new one.
    void changed();
};

class SystemColorScheme final : public ColorSchemeSource {
    Q_OBJECT
public:
    // `fallback`: the brightness of the platform's start palette. The portal is asked on `bus`.
    explicit SystemColorScheme(ui::Brightness fallback, QObject *parent = nullptr);
    SystemColorScheme(ui::Brightness fallback, QDBusConnection bus, QObject *parent = nullptr);

    [[nodiscard]] ui::Brightness current() const override { return _stated.value_or(_fallback); }

    // The portal's value: 1 prefers dark, 2 prefers light, anything else states nothing.
    [[nodiscard]] static std::optional<ui::Brightness> fromPortalValue(uint value);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private slots:
    // Takes the whole message: bound at start-up to a slot with typed parameters (strings and a
    // D-Bus variant), the signal was refused, and no change of the desktop's setting arrived.
    void onSettingChanged(const QDBusMessage &message);

private:
    void state(std::optional<ui::Brightness> brightness);
    void askPortal();
    void readWindowsSetting();

    ui::Brightness _fallback;
    std::optional<ui::Brightness> _stated;
    QDBusConnection _bus;
};

} // namespace korvelin
