/*
 * Checks the navigation rail first with three destinations and then with none, by reading its
 * geometry, properties and grabbed pixels and by sending mouse clicks. Qt Test calls the private
 * slots one after another, and each builds its own rails, so nothing carries over between them. A
 * rail goes into a window through showInWindow() before its positions or pixels are read, because
 * they are settled by laying it out. Clicks come back through callbacks handed in with the
 * destinations.
 */
#include "chrome/nav_rail.h"
#include "common/avatar_tile.h"
#include "korvelin_test.h"
#include "shots.h"
#include "theme/app_theme.h"

#include <QLabel>
#include <QTest>

using namespace korvelin::ui;
using namespace korvelin::ui::testing;

class NavRailTest : public QObject {
    Q_OBJECT
private slots:
    void destinations()
    {
        QStringList tapped;
        // The callback keeps its own copy of name because it runs on a later click, after this
        // helper has returned. It holds tapped by reference, so the list must outlive the clicks.
        auto dest = [&](IconKind icon, IconKind selectedIcon, const char *label, bool selected) {
            const QString name = QString::fromUtf8(label);
            return NavRailDestination{icon, selectedIcon, name, selected, [&tapped, name] { tapped << name; }};
        };
        auto *rail = new NavRail({dest(IconKind::chatOutline, IconKind::chat, "Chats", true),
                                  dest(IconKind::peopleOutline, IconKind::people, "Kontakte", false),
                                  dest(IconKind::settingsOutline, IconKind::settings, "Einstellungen", false)},
                                 QStringLiteral("anna"));
        rail->setFixedHeight(420);
        QWidget *window = showInWindow(rail);
        shoot(window, QStringLiteral("nav_rail"));
        QCOMPARE(rail->width(), 72);
        const auto items = rail->items();
        QCOMPARE(items.size(), 3);
        QCOMPARE(items[0]->accessibleName(), QStringLiteral("Chats"));
        QCOMPARE(items[1]->toolTip(), QStringLiteral("Kontakte"));
        QVERIFY(items[0]->isChecked());
        QVERIFY(!items[1]->isChecked() && !items[2]->isChecked());
        QCOMPARE(items[0]->size(), QSize(48, 48));
        // 12 px at the top, then 4 px above the first button.
        QCOMPARE(items[0]->y(), 16);
        // One step is the 48 px button plus 8 px of space: the first button at 16 puts the second
        // at 72.
        QCOMPARE(items[1]->y() - items[0]->y(), 56);

        // The selected square is tinted and shows the filled icon in orange; the others do not.
        const QImage shot = rail->grab().toImage();
        // Both probes lie 24 px across and 4 px down in a 48 px button, the middle of its top
        // edge, where rounded corners do not reach.
        const QPoint corner0 = items[0]->geometry().topLeft() + QPoint(24, 4);
        const QPoint corner1 = items[1]->geometry().topLeft() + QPoint(24, 4);
        QVERIFY(QColor(shot.pixel(corner0)).red() > AppColors::deepBlack.red() + 10);
        QCOMPARE(QColor(shot.pixel(corner1)).rgb(), AppColors::deepBlack.rgb());

        // Clicked in the reverse of the list's order, so the recorded names show which button ran
        // which callback.
        QTest::mouseClick(items[1], Qt::LeftButton);
        QTest::mouseClick(items[0], Qt::LeftButton);
        QCOMPARE(tapped, (QStringList{QStringLiteral("Kontakte"), QStringLiteral("Chats")}));
        // The rail holds no state: a tap does not move the selection.
        QVERIFY(items[0]->isChecked());
        QVERIFY(!items[1]->isChecked());
        window->close();
    }

    void accountBadge()
    {
        const QString longName = QStringLiteral("maximiliane.mustermann-schmidt");
        auto *rail = new NavRail({}, longName);
        rail->setFixedHeight(300);
        QWidget *window = showInWindow(rail);
        shoot(window, QStringLiteral("nav_rail_empty_long_name"));
        QVERIFY(rail->items().isEmpty());
        QWidget *badge = rail->accountBadge();
        QCOMPARE(badge->toolTip(), QStringLiteral("Angemeldet als ") + longName);
        QCOMPARE(badge->accessibleName(), QStringLiteral("Angemeldet als ") + longName);
        auto *name = badge->findChild<QLabel *>(QStringLiteral("accountName"));
        QVERIFY(name->text().endsWith(QChar(0x2026)));
        QVERIFY(name->width() <= 64);
        auto *avatar = badge->findChild<AvatarTile *>();
        QCOMPARE(avatar->params().size, 36.0);
        QCOMPARE(avatar->content(), AvatarTile::Content::icon);
        // At the foot: 12 px below the badge.
        QCOMPARE(rail->height() - (badge->y() + badge->height()), 12);
        window->close();

        // This rail is not shown: the tooltip must be in place once the constructor returns.
        NavRail nobody({}, QStringLiteral("—"));
        QCOMPARE(nobody.accountBadge()->toolTip(), QStringLiteral("Angemeldet als —"));
    }
};

KORVELIN_TEST(NavRailTest)
#include "chrome_test.moc"
