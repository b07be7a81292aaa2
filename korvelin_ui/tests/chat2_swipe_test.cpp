// Swipe to reply with synthesised touch events: offsets, the selection click, the reply on
// release, the pointers and moves that never swipe, and what of a finger reaches the row.

#include "chat/swipe_to_reply.h"
#include "korvelin_test.h"
#include "shots.h"
#include "test_support.h"

#include <QCoreApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QPointingDevice>
#include <QTest>
#include <QVBoxLayout>

#include <functional>
#include <memory>
#include <utility>

using namespace korvelin::ui;
using namespace korvelin::ui::testing;
using namespace std::chrono_literals;

namespace {

class CountingHaptics final : public Haptics {
public:
    void selectionClick() override { ++clicks; }
    int clicks = 0;
};

QPointingDevice *touchScreen()
{
    static QPointingDevice *device = QTest::createTouchDevice(QInputDevice::DeviceType::TouchScreen);
    return device;
}

QPointingDevice *touchPad()
{
    static QPointingDevice *device = QTest::createTouchDevice(QInputDevice::DeviceType::TouchPad);
    return device;
}

// A row that takes the left button and notes each mouse event it gets: "press", "move" or
// "release", with " away" when the event lies outside the row.
class MouseLog final : public QLabel {
public:
    MouseLog() : QLabel(QStringLiteral("Nachricht")) {}
    QStringList events;
    std::function<void()> onRelease;

protected:
    void mousePressEvent(QMouseEvent *e) override { note(QStringLiteral("press"), e); }
    void mouseMoveEvent(QMouseEvent *e) override { note(QStringLiteral("move"), e); }
    void mouseReleaseEvent(QMouseEvent *e) override
    {
        note(QStringLiteral("release"), e);
        // A copy: the call may delete this row, and the function with it.
        if (const auto call = onRelease)
            call();
    }

private:
    void note(const QString &what, QMouseEvent *e)
    {
        events << (rect().contains(e->position().toPoint()) ? what : what + QStringLiteral(" away"));
        e->accept();
    }
};

struct Rig {
    CountingHaptics haptics;
    int replies = 0;
    MouseLog *row = nullptr;
    SwipeToReply *swipe = nullptr;
    QWidget *window = nullptr;

    explicit Rig(bool enabled = true)
    {
        row = new MouseLog;
        row->setMinimumSize(300, 60);
        swipe = new SwipeToReply(row, [this] { ++replies; }, enabled, &haptics);
        swipe->setReturnDuration(1ms);
        window = showInWindow(swipe, 360, 100);
    }
    ~Rig() { delete window; }
};

} // namespace

class SwipeToReplyTest : public QObject {
    Q_OBJECT
private slots:
    // Moves to the right in steps; `path` lists the x distances from the start.
    void horizontal_data()
    {
        QTest::addColumn<QList<int>>("path");
        QTest::addColumn<qreal>("offset");
        QTest::addColumn<int>("clicks");
        QTest::addColumn<int>("replies");
        QTest::newRow("70 px") << QList<int>{30, 70} << qreal(58) << 1 << 1;
        QTest::newRow("60 px") << QList<int>{30, 60} << qreal(48) << 0 << 0;
        QTest::newRow("200 px clamps") << QList<int>{30, 200} << qreal(76) << 1 << 1;
        QTest::newRow("12 px does not start") << QList<int>{12} << qreal(0) << 0 << 0;
        QTest::newRow("past, back, past, back") << QList<int>{70, 50, 75, 60} << qreal(48) << 2 << 0;
    }
    void horizontal()
    {
        QFETCH(QList<int>, path);
        Rig rig;
        const QPoint start(20, 30);
        QTest::touchEvent(rig.swipe, touchScreen()).press(0, start, rig.swipe);
        for (int dx : path)
            QTest::touchEvent(rig.swipe, touchScreen()).move(0, start + QPoint(dx, 0), rig.swipe);
        QTEST(rig.swipe->offset(), "offset");
        QTEST(rig.haptics.clicks, "clicks");
        QCOMPARE(rig.replies, 0);
        shoot(rig.window, QStringLiteral("chat2_swipe_") + QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('_')));
        QTest::touchEvent(rig.swipe, touchScreen()).release(0, start + QPoint(path.last(), 0), rig.swipe);
        QTEST(rig.replies, "replies");
        QTRY_COMPARE(rig.swipe->offset(), qreal(0));
        QCOMPARE(rig.swipe->child()->x(), 0);
    }

    void mostlyVerticalGivesUp()
    {
        Rig rig;
        const QPoint start(20, 10);
        QTest::touchEvent(rig.swipe, touchScreen()).press(0, start, rig.swipe);
        QTest::touchEvent(rig.swipe, touchScreen()).move(0, start + QPoint(5, 20), rig.swipe);
        QVERIFY(!rig.swipe->isTracking());
        QTest::touchEvent(rig.swipe, touchScreen()).move(0, start + QPoint(100, 20), rig.swipe);
        QCOMPARE(rig.swipe->offset(), qreal(0));
        QTest::touchEvent(rig.swipe, touchScreen()).release(0, start + QPoint(100, 20), rig.swipe);
        QCOMPARE(rig.replies, 0);
    }

    void secondFingerIgnored()
    {
        Rig rig;
        const QPoint start(20, 30);
        QTest::touchEvent(rig.swipe, touchScreen()).press(0, start, rig.swipe);
        QTest::touchEvent(rig.swipe, touchScreen()).stationary(0).press(1, start + QPoint(0, 10), rig.swipe);
        QTest::touchEvent(rig.swipe, touchScreen()).stationary(0).move(1, start + QPoint(150, 10), rig.swipe);
        QCOMPARE(rig.swipe->offset(), qreal(0));
        QTest::touchEvent(rig.swipe, touchScreen()).stationary(0).release(1, start + QPoint(150, 10), rig.swipe);
        QCOMPARE(rig.replies, 0);
        // The first finger is still the one followed.
        QTest::touchEvent(rig.swipe, touchScreen()).move(0, start + QPoint(70, 0), rig.swipe);
        QCOMPARE(rig.swipe->offset(), qreal(58));
        QTest::touchEvent(rig.swipe, touchScreen()).release(0, start + QPoint(70, 0), rig.swipe);
        QCOMPARE(rig.replies, 1);
    }

    void mouseAndTouchpadNeverSwipe()
    {
        Rig rig;
        const QPoint start(20, 30);
        QTest::mousePress(rig.swipe, Qt::LeftButton, {}, start);
        QTest::mouseMove(rig.swipe, start + QPoint(100, 0));
        QTest::mouseRelease(rig.swipe, Qt::LeftButton, {}, start + QPoint(100, 0));
        QCOMPARE(rig.swipe->offset(), qreal(0));
        QTest::touchEvent(rig.swipe, touchPad()).press(0, start, rig.swipe);
        QTest::touchEvent(rig.swipe, touchPad()).move(0, start + QPoint(100, 0), rig.swipe);
        QCOMPARE(rig.swipe->offset(), qreal(0));
        QTest::touchEvent(rig.swipe, touchPad()).release(0, start + QPoint(100, 0), rig.swipe);
        QCOMPARE(rig.replies, 0);
        QCOMPARE(rig.haptics.clicks, 0);
    }

    // A finger is the row's mouse until it swipes or scrolls: a hold or a tap reaches the row as a
    // press and a release (a long press inside the row depends on it), a swipe or a scroll ends
    // the row's press away from it, so nothing under the finger is clicked. `path` lists the
    // moves from the start; the release is at the last point.
    void fingerReachesRowUntilItSwipes_data()
    {
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QList<QPoint>>("path");
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<int>("replies");
        QTest::newRow("hold") << true << QList<QPoint>{} << words("press release") << 0;
        QTest::newRow("hold that wobbles") << true << QList<QPoint>{{3, 2}, {5, -1}}
                                           << QStringList{QStringLiteral("press"), QStringLiteral("move"),
                                                          QStringLiteral("move"), QStringLiteral("release")}
                                           << 0;
        QTest::newRow("swipe") << true << QList<QPoint>{{8, 0}, {70, 0}, {75, 0}}
                               << QStringList{QStringLiteral("press"), QStringLiteral("move"), QStringLiteral("move"),
                                              QStringLiteral("move away"), QStringLiteral("release away")}
                               << 1;
        QTest::newRow("scroll") << true << QList<QPoint>{{5, 20}, {5, 40}}
                                << QStringList{QStringLiteral("press"), QStringLiteral("move"),
                                               QStringLiteral("move away"), QStringLiteral("release away")}
                                << 0;
        // Not followed at all: Qt's own mouse emulation serves the row.
        QTest::newRow("disabled hold") << false << QList<QPoint>{} << words("press release") << 0;
    }
    void fingerReachesRowUntilItSwipes()
    {
        QFETCH(bool, enabled);
        QFETCH(QList<QPoint>, path);
        Rig rig(enabled);
        const QPoint start(20, 20);
        QTest::touchEvent(rig.swipe, touchScreen()).press(0, start, rig.swipe);
        QCOMPARE(rig.row->events, QStringList{QStringLiteral("press")});
        for (QPoint d : path)
            QTest::touchEvent(rig.swipe, touchScreen()).move(0, start + d, rig.swipe);
        QTest::touchEvent(rig.swipe, touchScreen()).release(0, start + (path.isEmpty() ? QPoint() : path.last()),
                                                            rig.swipe);
        QTEST(rig.row->events, "events");
        QTEST(rig.replies, "replies");
    }

    void cancelledTouchEndsRowPress()
    {
        Rig rig;
        const QPoint start(20, 20);
        QTest::touchEvent(rig.swipe, touchScreen()).press(0, start, rig.swipe);
        QTouchEvent cancel(QEvent::TouchCancel, touchScreen());
        QCoreApplication::sendEvent(rig.swipe, &cancel);
        QCOMPARE(rig.row->events, words("press") << QStringLiteral("move away") << QStringLiteral("release away"));
        QVERIFY(!rig.swipe->isTracking());
    }

    // The system may take a touch away mid-swipe (a gesture of its own): nothing is replied to,
    // even past the threshold, and the row springs back.
    void cancelledSwipePastThresholdDoesNotReply()
    {
        Rig rig;
        const QPoint start(20, 20);
        QTest::touchEvent(rig.swipe, touchScreen()).press(0, start, rig.swipe);
        QTest::touchEvent(rig.swipe, touchScreen()).move(0, start + QPoint(8, 0), rig.swipe);
        QTest::touchEvent(rig.swipe, touchScreen()).move(0, start + QPoint(80, 0), rig.swipe);
        QVERIFY(rig.swipe->offset() > 0);
        QTouchEvent cancel(QEvent::TouchCancel, touchScreen());
        QCoreApplication::sendEvent(rig.swipe, &cancel);
        QCOMPARE(rig.replies, 0);
        QVERIFY(!rig.swipe->isTracking());
        QTRY_COMPARE(rig.swipe->offset(), qreal(0));
    }

    void disablingMidTouchEndsRowPress()
    {
        Rig rig;
        const QPoint start(20, 20);
        QTest::touchEvent(rig.swipe, touchScreen()).press(0, start, rig.swipe);
        rig.swipe->setEnabledSwipe(false);
        QTest::touchEvent(rig.swipe, touchScreen()).release(0, start, rig.swipe);
        QCOMPARE(rig.row->events, words("press") << QStringLiteral("move away") << QStringLiteral("release away"));
        QCOMPARE(rig.replies, 0);
    }

    // A tap may make the timeline drop its rows at once (a selection that rebuilds the list).
    void rowTakenAwayByItsTap()
    {
        Rig rig;
        QPointer<SwipeToReply> swipe = rig.swipe;
        rig.row->onRelease = [&rig] { delete std::exchange(rig.window, nullptr); };
        const QPoint start(20, 20);
        QWidget *window = rig.window;
        QTest::touchEvent(window, touchScreen()).press(0, start, rig.swipe);
        QTest::touchEvent(window, touchScreen()).release(0, start, window);
        QVERIFY(!swipe);
        QCOMPARE(rig.replies, 0);
    }

    // A row whose content grows (here a text of more lines) is laid out anew at its new height.
    void rowThatGrowsIsLaidOutTaller()
    {
        auto *row = new QLabel(QStringLiteral("Nachricht"));
        auto *page = new QWidget;
        auto *column = new QVBoxLayout(page);
        auto *swipe = new SwipeToReply(
            row, [] {}, true);
        swipe->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
        column->addWidget(swipe);
        column->addStretch(1);
        std::unique_ptr<QWidget> window(showInWindow(page, 360, 300));
        const int oneLine = row->sizeHint().height();
        QTRY_COMPARE_WITH_TIMEOUT(swipe->height(), oneLine, 30000);
        row->setText(QStringLiteral("Nachricht\nzweite Zeile\ndritte Zeile"));
        QVERIFY(row->sizeHint().height() > 2 * oneLine);
        QTRY_COMPARE_WITH_TIMEOUT(swipe->height(), row->sizeHint().height(), 30000);
        QCOMPARE(row->height(), swipe->height());
    }

    void disabledFollowsNothing()
    {
        Rig rig(false);
        const QPoint start(20, 30);
        QTest::touchEvent(rig.swipe, touchScreen()).press(0, start, rig.swipe);
        QTest::touchEvent(rig.swipe, touchScreen()).move(0, start + QPoint(100, 0), rig.swipe);
        QVERIFY(!rig.swipe->isTracking());
        QCOMPARE(rig.swipe->offset(), qreal(0));
        QTest::touchEvent(rig.swipe, touchScreen()).release(0, start + QPoint(100, 0), rig.swipe);
        QCOMPARE(rig.replies, 0);
    }
};
KORVELIN_TEST(SwipeToReplyTest)

#include "chat2_swipe_test.moc"
