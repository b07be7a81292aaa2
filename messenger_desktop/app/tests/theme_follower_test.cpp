// The theme follows the system's light or dark choice: a change installs the other terminal theme
// and cross-fades to it; the portal's values map to a choice.

#include "korvelin_test.h"

#include "app/theme_follower.h"

#include <QApplication>
#include <QScopeGuard>
#include <QTest>

using namespace korvelin;

namespace {
class FakeScheme final : public ColorSchemeSource {
public:
    ui::Brightness value = ui::Brightness::dark;
    [[nodiscard]] ui::Brightness current() const override { return value; }
    void set(ui::Brightness b)
    {
        value = b;
        emit changed();
    }
};
QColor page()
{
    return QApplication::palette().color(QPalette::Window);
}
} // namespace

class ThemeFollowerTest : public QObject {
    Q_OBJECT
private slots:
    void followsTheSystemWithAFade()
    {
        // The rest of the run keeps the look it had.
        auto *app = qobject_cast<QApplication *>(QCoreApplication::instance());
        const QPalette palette = QApplication::palette();
        const QFont font = QApplication::font();
        const QString sheet = app->styleSheet();
        const auto restore = qScopeGuard([&] {
            app->setStyleSheet(sheet);
            QApplication::setPalette(palette);
            QApplication::setFont(font);
        });
        QWidget window;
        window.resize(300, 200);
        FakeScheme scheme;
        ThemeFollower follower(scheme, &window);
        follower.fadeTime = std::chrono::milliseconds(40);
        // Installed at once for the start's choice.
        QCOMPARE(ui::AppTheme::installedBrightness(), std::optional<ui::Brightness>(ui::Brightness::dark));
        QCOMPARE(page(), ui::AppColors::pageBlack);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        scheme.set(ui::Brightness::light);
        QCOMPARE(follower.brightness(), ui::Brightness::light);
        // Only the page differs between the two.
        QCOMPARE(page(), ui::AppColors::surface);
        QCOMPARE(QApplication::palette().color(QPalette::WindowText), ui::AppColors::accentOrange);
        QPointer<QWidget> fade = follower.fadeOverlay();
        QVERIFY(fade);
        QCOMPARE(fade->geometry(), window.rect());
        QVERIFY(fade->testAttribute(Qt::WA_TransparentForMouseEvents));
        QTRY_VERIFY(!fade);

        // The same choice again changes nothing.
        scheme.set(ui::Brightness::light);
        QVERIFY(!follower.fadeOverlay());
        scheme.set(ui::Brightness::dark);
        QCOMPARE(page(), ui::AppColors::pageBlack);
    }

    // The main window states its own background, which would reach every page inside it over the
    // application's palette: the pages inside the followed root take the theme's page background.
    void pagesInsideAWindowWithItsOwnBackgroundFollow()
    {
        auto *app = qobject_cast<QApplication *>(QCoreApplication::instance());
        const QPalette palette = QApplication::palette();
        const QFont font = QApplication::font();
        const QString sheet = app->styleSheet();
        const auto restore = qScopeGuard([&] {
            app->setStyleSheet(sheet);
            QApplication::setPalette(palette);
            QApplication::setFont(font);
        });
        QWidget window;
        QPalette own = window.palette();
        own.setColor(QPalette::Window, ui::AppColors::pageBlack);
        window.setPalette(own);
        auto *root = new QWidget(&window);
        auto *page = new QWidget(root);
        page->setAutoFillBackground(true);
        FakeScheme scheme;
        ThemeFollower follower(scheme, root);
        follower.fadeTime = std::chrono::milliseconds(0);
        QCOMPARE(page->palette().color(QPalette::Window), ui::AppColors::pageBlack);
        scheme.set(ui::Brightness::light);
        QCOMPARE(page->palette().color(QPalette::Window), ui::AppColors::surface);
        scheme.set(ui::Brightness::dark);
        QCOMPARE(page->palette().color(QPalette::Window), ui::AppColors::pageBlack);
        // A light start: the root is light before anything changes.
        FakeScheme light;
        light.value = ui::Brightness::light;
        auto *second = new QWidget(&window);
        auto *secondPage = new QWidget(second);
        ThemeFollower atStart(light, second);
        QCOMPARE(secondPage->palette().color(QPalette::Window), ui::AppColors::surface);
    }

    void portalValues_data()
    {
        QTest::addColumn<uint>("value");
        QTest::addColumn<int>("expected"); // -1 none, else the brightness
        QTest::newRow("no preference") << 0u << -1;
        QTest::newRow("prefers dark") << 1u << int(ui::Brightness::dark);
        QTest::newRow("prefers light") << 2u << int(ui::Brightness::light);
        QTest::newRow("unknown") << 7u << -1;
    }
    void portalValues()
    {
        QFETCH(uint, value);
        QFETCH(int, expected);
        const auto b = SystemColorScheme::fromPortalValue(value);
        QCOMPARE(b ? int(*b) : -1, expected);
    }
};

KORVELIN_TEST(ThemeFollowerTest)
#include "theme_follower_test.moc"
