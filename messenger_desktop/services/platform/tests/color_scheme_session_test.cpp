// The system's light or dark choice read from the freedesktop settings portal on a real session
// bus: a stand-in portal answers "Read" and announces a change with "SettingChanged". scripts/test
// runs this on a bus of its own; without a bus, or where a real portal owns the name, it skips.

#include "services/platform/color_scheme.h"

#include "korvelin_test.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QSignalSpy>
#include <QTest>

using namespace korvelin;

namespace {
const QString kName = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");

class StandInPortal final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
    uint scheme = 2;

public slots:
    // As the portal answers: the value inside a variant.
    QDBusVariant Read(const QString &group, const QString &key)
    {
        if (group == QLatin1String("org.freedesktop.appearance") && key == QLatin1String("color-scheme"))
            return QDBusVariant(QVariant::fromValue(QDBusVariant(scheme)));
        return QDBusVariant(QVariant(QString()));
    }

signals:
    void SettingChanged(const QString &group, const QString &key, const QDBusVariant &value);
};
} // namespace

class ColorSchemeSessionTest : public QObject {
    Q_OBJECT
private slots:
    void followsThePortal()
    {
        QDBusConnection portalBus =
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("portal"));
        if (!portalBus.isConnected())
            KORVELIN_SKIP_STORY("no session bus (scripts/test runs this under dbus-run-session)");
        if (portalBus.interface()->isServiceRegistered(kName))
            QSKIP("a real settings portal runs on this bus");
        StandInPortal portal;
        QVERIFY(portalBus.registerObject(
            kPath, &portal, QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals));
        QVERIFY(portalBus.registerService(kName));

        // The start palette says dark; the portal's answer says light.
        SystemColorScheme scheme(ui::Brightness::dark, QDBusConnection::sessionBus());
        QCOMPARE(scheme.current(), ui::Brightness::dark);
        QSignalSpy changed(&scheme, &ColorSchemeSource::changed);
        QVERIFY(changed.wait(10000));
        QCOMPARE(scheme.current(), ui::Brightness::light);

        // Another setting changes nothing; the colour scheme's change is followed.
        emit portal.SettingChanged(QStringLiteral("org.freedesktop.appearance"),
                                   QStringLiteral("accent-color"), QDBusVariant(QVariant(1u)));
        emit portal.SettingChanged(QStringLiteral("org.freedesktop.appearance"),
                                   QStringLiteral("color-scheme"), QDBusVariant(QVariant(1u)));
        QVERIFY(changed.wait(10000));
        QCOMPARE(changed.size(), 2);
        QCOMPARE(scheme.current(), ui::Brightness::dark);
        // "No preference" falls back to the start palette's choice.
        emit portal.SettingChanged(QStringLiteral("org.freedesktop.appearance"),
                                   QStringLiteral("color-scheme"), QDBusVariant(QVariant(0u)));
        QTest::qWait(200);
        QCOMPARE(scheme.current(), ui::Brightness::dark);

        portalBus.unregisterService(kName);
        QDBusConnection::disconnectFromBus(QStringLiteral("portal"));
    }
};

KORVELIN_TEST(ColorSchemeSessionTest)
#include "color_scheme_session_test.moc"
