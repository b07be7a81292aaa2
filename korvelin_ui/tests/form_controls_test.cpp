// The form controls of the settings and feature pages: the switch and the radio mark report a
// click without changing what they show, the chips' layout wraps, a dialog may close on a click
// beside it, and a notice may stand on a coloured background.

#include "common/flow_layout.h"
#include "common/glass_dialog.h"
#include "common/notice_bar.h"
#include "common/toggles.h"
#include "korvelin_test.h"
#include "shots.h"
#include "theme/app_theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>

using namespace korvelin::ui;
using namespace korvelin::ui::testing;

namespace {
QColor pixel(QWidget *w, QPoint at)
{
    return w->grab().toImage().pixelColor(at);
}
} // namespace

class FormControlsTest : public QObject {
    Q_OBJECT
private slots:
    // The owner holds the value: a click is only a wish, and a disabled switch takes none.
    void switchReportsClicksAndShowsItsOwnersValue()
    {
        auto *row = new QWidget;
        auto *layout = new QHBoxLayout(row);
        auto *off = new ToggleSwitch(false, AppColors::accentOrange);
        auto *on = new ToggleSwitch(true, AppColors::alertRed);
        auto *fixed = new ToggleSwitch(true, AppColors::onlineGreen);
        fixed->setEnabled(false);
        layout->addWidget(off);
        layout->addWidget(on);
        layout->addWidget(fixed);
        QWidget *window = showInWindow(row);
        shoot(window, QStringLiteral("toggle_switches"));
        QSignalSpy clicks(off, &QAbstractButton::clicked);
        QSignalSpy fixedClicks(fixed, &QAbstractButton::clicked);
        QTest::mouseClick(off, Qt::LeftButton);
        QTest::mouseClick(fixed, Qt::LeftButton);
        QCOMPARE(clicks.size(), 1);
        QCOMPARE(fixedClicks.size(), 0);
        QVERIFY(!off->isOn());
        // On: the thumb at the right in the active colour; off: grey at the left.
        QCOMPARE(pixel(on, {on->width() - 11, 11}), AppColors::alertRed);
        QCOMPARE(pixel(off, {11, 11}), AppColors::textGrey);
        off->setOn(true);
        QCOMPARE(pixel(off, {off->width() - 11, 11}), AppColors::accentOrange);
        window->close();
    }

    void radioMarkFillsWhenSelected()
    {
        RadioMark mark(false, AppColors::accentOrange);
        mark.show();
        QVERIFY(QTest::qWaitForWindowExposed(&mark));
        QSignalSpy clicks(&mark, &QAbstractButton::clicked);
        QTest::mouseClick(&mark, Qt::LeftButton);
        QCOMPARE(clicks.size(), 1);
        QVERIFY(!mark.isSelected());
        QVERIFY(pixel(&mark, {10, 10}) != AppColors::accentOrange);
        mark.setSelected(true);
        QCOMPARE(pixel(&mark, {10, 10}), AppColors::accentOrange);
    }

    void flowLayoutWrapsOntoFurtherRows()
    {
        QWidget box;
        auto *flow = new FlowLayout(&box, 8, 6);
        QList<QWidget *> chips;
        for (int i = 0; i < 5; ++i) {
            auto *chip = new QWidget;
            chip->setFixedSize(50, 20);
            flow->addWidget(chip);
            chips << chip;
        }
        // 50 + 8 + 50 + 8 + 50 = 166: three in a row of 170, two in the next.
        QCOMPARE(flow->heightForWidth(170), 20 + 6 + 20);
        QCOMPARE(flow->heightForWidth(400), 20);
        QCOMPARE(flow->heightForWidth(40), 5 * 20 + 4 * 6);
        flow->setGeometry(QRect(0, 0, 170, 46));
        QCOMPARE(chips[2]->geometry().topLeft(), QPoint(116, 0));
        QCOMPARE(chips[3]->geometry().topLeft(), QPoint(0, 26));
    }

    void dialogClosesOnAClickBesideItOnlyWhenAskedTo()
    {
        for (const bool dismiss : {false, true}) {
            GlassDialog dialog(QStringLiteral("NACHRICHTENLIMIT"), new QLabel(QStringLiteral("x")), {},
                               AppColors::accentOrange);
            dialog.setDismissOnOutsideClick(dismiss);
            QCOMPARE(dialog.dismissesOnOutsideClick(), dismiss);
            QSignalSpy finished(&dialog, &QDialog::finished);
            dialog.show();
            QVERIFY(QTest::qWaitForWindowExposed(&dialog));
            // A click inside never closes it.
            QTest::mouseClick(&dialog, Qt::LeftButton, {}, QPoint(10, 10));
            QVERIFY(dialog.isVisible());
            QTest::mouseClick(&dialog, Qt::LeftButton, {}, QPoint(-20, -20));
            QCOMPARE(dialog.isVisible(), !dismiss);
            QCOMPARE(finished.size(), dismiss ? 1 : 0);
            if (dismiss)
                QCOMPARE(finished.first().first().toInt(), int(QDialog::Rejected));
        }
    }

    void noticeOnAColouredBackground()
    {
        QWidget window;
        window.resize(500, 300);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        NoticeBar *bar = NoticeBar::showOn(&window, QStringLiteral("Einrichtung fehlgeschlagen"),
                                           AppColors::alertRed, QColor(Qt::white));
        QCOMPARE(bar->background(), AppColors::alertRed);
        QCOMPARE(bar->textColor(), QColor(Qt::white));
        QCOMPARE(pixel(bar, {6, bar->height() / 2}), AppColors::alertRed);
        // A tint lies on the surface colour, not on the page.
        NoticeBar *tinted =
            NoticeBar::showOn(&window, QStringLiteral("Profil \"13+\" angewendet"),
                              AppColors::withOpacity(AppColors::onlineGreen, 0.2), AppColors::onlineGreen);
        QVERIFY(NoticeBar::current(&window) == tinted);
        const QColor mixed = pixel(tinted, {6, tinted->height() / 2});
        QVERIFY2(mixed.green() > mixed.red() + 30 && mixed.red() >= 20, qPrintable(mixed.name()));
        shoot(&window, QStringLiteral("notice_tinted"));
    }
};

KORVELIN_TEST(FormControlsTest)
#include "form_controls_test.moc"
