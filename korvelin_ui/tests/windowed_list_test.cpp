// The windowed list: rows only near the viewport, heights measured and kept per item and width,
// what is on screen kept in place when items above it change, and the end reached in one step.

#include "common/windowed_list.h"
#include "event_tally.h"
#include "korvelin_test.h"

#include <QCoreApplication>
#include <QPainter>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <map>
#include <memory>

using namespace korvelin;
using namespace korvelin::ui;
using korvelin::testing::EventTally;

namespace {

// A row as tall as its item says at width 400, taller when narrower (like wrapped text).
class Row : public QWidget {
public:
    explicit Row(int base) : _base(base) { setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred); }
    void setBase(int base)
    {
        _base = base;
        updateGeometry();
    }
    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override { return _base * 400 / std::max(width, 1); }
    [[nodiscard]] QSize sizeHint() const override { return {400, _base}; }

private:
    int _base;
};

// The items' heights at width 400 (what the rows will measure), and what the list asked for.
struct Model {
    std::vector<int> heights;
    std::vector<quint64> revisions;
    std::vector<int> keys; // item i is "k" + keys[i]
    // What the list is told a row not made yet will measure; below 0, what it will.
    int estimate = 20;
    int refreshed = 0;
    std::function<bool(QWidget *)> keep;

    explicit Model(int count, int height = 40)
    {
        for (int i = 0; i < count; ++i) {
            heights.push_back(height);
            revisions.push_back(0);
            keys.push_back(i);
        }
    }
    [[nodiscard]] QList<WindowedList::Item> items() const
    {
        QList<WindowedList::Item> out;
        for (std::size_t i = 0; i < keys.size(); ++i)
            out.append({QStringLiteral("k") + QString::number(keys[i]), 0, revisions[i]});
        return out;
    }
    void attach(WindowedList &list)
    {
        list.setDelegate({.make = [this](int i) { return new Row(heights[std::size_t(i)]); },
                          .refresh =
                              [this](int i, QWidget *row) {
                                  ++refreshed;
                                  static_cast<Row *>(row)->setBase(heights[std::size_t(i)]);
                              },
                          .estimate =
                              [this](int i, int width) {
                                  return estimate >= 0 ? estimate : heights[std::size_t(i)] * 400 / std::max(width, 1);
                              },
                          .keep = [this](QWidget *row) { return keep && keep(row); },
                          .release = {}});
    }
};

struct Shown {
    Model model;
    std::unique_ptr<WindowedList> list = std::make_unique<WindowedList>();
    explicit Shown(int count, int height = 40, int estimate = 20) : model(count, height)
    {
        model.estimate = estimate;
        model.attach(*list);
        list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        list->resize(400, 300);
        list->show();
        list->setItems(model.items());
        settle();
    }
    [[nodiscard]] QScrollBar *bar() const { return list->verticalScrollBar(); }
    static void settle()
    {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // The item whose row holds the viewport's top line.
    [[nodiscard]] int atTop() const
    {
        for (int i : list->rowIndexes())
            if (yInView(i) <= 0 && yInView(i) + list->rowAt(i)->height() > 0)
                return i;
        return -1;
    }
    // The live row of the item, with its place in the viewport.
    [[nodiscard]] int yInView(int index) const
    {
        QWidget *row = list->rowAt(index);
        return row ? row->mapTo(list->viewport(), QPoint(0, 0)).y() : -100000;
    }
};

// The pixels of the widget as the window shows them, and as the widget paints itself now.
QImage onScreen(QWidget *widget)
{
    QWidget *window = widget->window();
    const QPoint at = widget->mapTo(window, QPoint(0, 0));
    return window->screen()
        ->grabWindow(window->winId(), at.x(), at.y(), widget->width(), widget->height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}
QImage paintedNow(QWidget *widget)
{
    return widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

} // namespace

class WindowedListTest : public QObject {
    Q_OBJECT
private slots:
    void rowsAreMadeOnlyNearTheViewport()
    {
        Shown v(1000);
        // Rows within one viewport (300 px) of the visible one are made (by their estimated
        // heights), and go only beyond twice that: at 40 px a row, at most 900 / 40 of them.
        const QList<int> live = v.list->rowIndexes();
        QVERIFY2(live.size() >= 15 && live.size() <= 23, qPrintable(QString::number(live.size())));
        QCOMPARE(live.first(), 0);
        // Estimates, and the heights measured on every row made (also those gone again).
        QCOMPARE(v.list->contentHeight(), 1000 * 20 + v.list->rowsMade() * 20);

        // The middle: rows there are made, the ones at the top go.
        const int made = v.list->rowsMade();
        v.bar()->setValue(v.bar()->maximum() / 2);
        v.settle();
        const QList<int> middle = v.list->rowIndexes();
        QVERIFY(!middle.contains(0));
        QVERIFY(middle.size() <= 40);
        // What the window held by the estimates (3 viewports of 20 px rows), not the 1000.
        QVERIFY2(v.list->rowsMade() - made <= 50, qPrintable(QString::number(v.list->rowsMade() - made)));
        for (int i : middle)
            QCOMPARE(v.list->rowAt(i)->parentWidget(), v.list->content());
        // Rows lie one under the other at the full width, each at its measured height.
        for (int k = 1; k < middle.size(); ++k) {
            const QRect above = v.list->rowAt(middle[k - 1])->geometry();
            const QRect below = v.list->rowAt(middle[k])->geometry();
            QCOMPARE(above.bottom() + 1, below.top());
            QCOMPARE(below.width(), v.list->viewport()->width());
            QCOMPARE(below.height(), 40);
        }
    }

    void heightsAreKeptPerItemAndWidth()
    {
        Shown v(200);
        const QList<int> live = v.list->rowIndexes();
        const int first = live.first();
        QCOMPARE(v.list->measuredHeight(first), std::optional<int>(40));
        QVERIFY(!v.list->measuredHeight(150)); // never made: only estimated
        QCOMPARE(v.list->itemTop(151) - v.list->itemTop(150), v.model.estimate);

        // Another width: the live rows are measured again for it, every other height is forgotten.
        v.list->resize(200, 300);
        v.settle();
        QCOMPARE(v.list->measuredHeight(first), std::optional<int>(80));
        QCOMPARE(v.list->rowAt(first)->height(), 80);
        // Kept when the row goes; forgotten when the width changes again.
        v.bar()->setValue(v.bar()->maximum());
        v.settle();
        QVERIFY(!v.list->rowAt(first));
        QCOMPARE(v.list->measuredHeight(first), std::optional<int>(80));
        v.list->resize(400, 300);
        v.settle();
        QVERIFY(!v.list->measuredHeight(first));

        // A new revision: a live row is refreshed and measured again; a row that is not live
        // loses its height.
        const int liveNow = v.list->rowIndexes().last();
        v.model.heights[std::size_t(liveNow)] = 100;
        v.model.revisions[std::size_t(liveNow)] = 1;
        v.model.heights[std::size_t(first)] = 10;
        v.model.revisions[std::size_t(first)] = 1;
        const int refreshed = v.model.refreshed;
        v.list->setItems(v.model.items());
        v.settle();
        QCOMPARE(v.model.refreshed, refreshed + 1);
        QCOMPARE(v.list->measuredHeight(liveNow), std::optional<int>(100));
        QVERIFY(!v.list->measuredHeight(first));
        // The same revision again refreshes nothing.
        v.list->setItems(v.model.items());
        QCOMPARE(v.model.refreshed, refreshed + 1);
    }

    // The item at the top of the viewport stays where it is on screen when items above it are
    // inserted, grow, shrink, are measured for the first time or go.
    void whatIsOnScreenStaysWhenItemsAboveChange()
    {
        Shown v(400);
        v.bar()->setValue(v.bar()->maximum() / 2);
        v.settle();
        const int watched = v.atTop();
        const QString key = v.list->item(watched).key;
        const int y = v.yInView(watched);
        auto indexOfKey = [&] {
            for (int i = 0; i < v.list->count(); ++i)
                if (v.list->item(i).key == key)
                    return i;
            return -1;
        };

        // Ten items inserted at the top.
        for (int i = 0; i < 10; ++i) {
            v.model.keys.insert(v.model.keys.begin(), 1000 + i);
            v.model.heights.insert(v.model.heights.begin(), 60);
            v.model.revisions.insert(v.model.revisions.begin(), 0);
        }
        v.list->setItems(v.model.items());
        v.settle();
        QCOMPARE(v.yInView(indexOfKey()), y);

        // The live row just above the watched one grows.
        const int above = indexOfKey() - 1;
        QVERIFY(v.list->rowAt(above));
        v.model.heights[std::size_t(above)] = 90;
        v.model.revisions[std::size_t(above)] = 7;
        v.list->setItems(v.model.items());
        v.settle();
        QCOMPARE(v.yInView(indexOfKey()), y);

        // A row that changes what it asks for by itself (its content grew).
        static_cast<Row *>(v.list->rowAt(above))->setBase(120);
        v.settle();
        QCOMPARE(v.list->measuredHeight(above), std::optional<int>(120));
        QCOMPARE(v.yInView(indexOfKey()), y);

        // Twenty items above go.
        v.model.keys.erase(v.model.keys.begin() + 5, v.model.keys.begin() + 25);
        v.model.heights.erase(v.model.heights.begin() + 5, v.model.heights.begin() + 25);
        v.model.revisions.erase(v.model.revisions.begin() + 5, v.model.revisions.begin() + 25);
        v.list->setItems(v.model.items());
        v.settle();
        QCOMPARE(v.yInView(indexOfKey()), y);

        // Scrolling up measures the rows it meets for the first time (estimated at 20, they are
        // 40): the row then at the viewport's top stays there.
        v.bar()->setValue(v.bar()->value() - 200);
        v.settle();
        const int top = v.atTop();
        const int topY = v.yInView(top);
        v.bar()->setValue(v.bar()->value() - 400);
        v.settle();
        v.bar()->setValue(v.bar()->value() + 400);
        v.settle();
        QVERIFY(v.list->rowAt(top));
        QCOMPARE(v.yInView(top), topY);
    }

    // Items added at the end (what a conversation mostly does), together with a changed one: the
    // live rows stay the same widgets where they are, the changed one is refreshed and measured
    // again, and the new items are only estimated until they are looked at.
    void itemsAddedAtTheEndMoveNothing()
    {
        Shown v(300);
        v.bar()->setValue(v.bar()->maximum() / 2);
        v.settle();
        const int watched = v.atTop();
        QPointer<QWidget> row = v.list->rowAt(watched);
        const int y = v.yInView(watched);
        const int made = v.list->rowsMade();
        const int changed = v.list->rowIndexes().last();
        v.model.heights[std::size_t(changed)] = 70;
        v.model.revisions[std::size_t(changed)] = 3;
        for (int i = 0; i < 50; ++i) {
            v.model.keys.push_back(2000 + i);
            v.model.heights.push_back(40);
            v.model.revisions.push_back(0);
        }
        const int refreshed = v.model.refreshed;
        v.list->setItems(v.model.items());
        v.settle();
        QCOMPARE(v.list->count(), 350);
        QCOMPARE(v.list->rowAt(watched), row.data());
        QCOMPARE(v.yInView(watched), y);
        QCOMPARE(v.list->rowsMade(), made);
        QCOMPARE(v.model.refreshed, refreshed + 1);
        QCOMPARE(v.list->measuredHeight(changed), std::optional<int>(70));
        QVERIFY(!v.list->measuredHeight(349));
        v.list->scrollToEnd();
        v.settle();
        QCOMPARE(v.list->measuredHeight(349), std::optional<int>(40));
    }

    // With a limit per turn, the rows on screen are there at once and the rest of the
    // neighbourhood (one viewport above the end) follows in the next turns.
    void rowsAroundTheScreenComeAFewPerTurn()
    {
        Model model(1000);
        model.estimate = 40;
        WindowedList list;
        model.attach(list);
        list.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        list.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        list.resize(400, 300);
        list.setOffscreenRowsPerTurn(3);
        list.show();
        list.setItems(model.items());
        list.scrollToEnd();
        // Every item from `from` px above the viewport's top to its bottom has its row.
        auto covered = [&list](int from) {
            const int top = list.verticalScrollBar()->value();
            const int view = list.viewport()->height();
            for (int i = 0; i < list.count(); ++i)
                if (list.itemTop(i + 1) > top - from && list.itemTop(i) < top + view && !list.rowAt(i))
                    return false;
            return true;
        };
        QVERIFY(covered(0));
        QVERIFY(!covered(300));
        const int made = list.rowsMade();
        QVERIFY(list.rowsPending());
        QTRY_VERIFY(covered(list.viewport()->height()));
        QTRY_VERIFY(!list.rowsPending());
        QVERIFY(list.rowsMade() > made);
        QCOMPARE(list.verticalScrollBar()->value(), list.verticalScrollBar()->maximum());
        QCOMPARE(list.rowAt(999)->mapTo(list.viewport(), QPoint(0, list.rowAt(999)->height())).y(),
                 list.viewport()->height());
    }

    // The end prepared far from the viewport: its rows come a few per turn while the viewport and
    // its rows stay, they are measured and kept, and the list tells once when all are there; a
    // later scroll to the end makes no row.
    void theEndIsPreparedAFewRowsPerTurn()
    {
        Model model(1000);
        model.estimate = 30;
        WindowedList list;
        model.attach(list);
        list.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        list.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        list.resize(400, 300);
        list.setOffscreenRowsPerTurn(3);
        list.setBuildDistance(0);
        list.show();
        list.setItems(model.items());
        QTRY_VERIFY(!list.rowsPending());
        const QList<QWidget *> shown = list.rows();
        QSignalSpy prepared(&list, &WindowedList::endPrepared);
        int most = 0;
        int before = list.rowsMade();
        QTimer turns;
        turns.setInterval(0);
        connect(&turns, &QTimer::timeout, &list, [&] {
            most = std::max(most, list.rowsMade() - before);
            before = list.rowsMade();
        });
        turns.start();
        list.prepareEnd(600);
        QVERIFY(list.endPending());
        QVERIFY(prepared.wait(30000));
        turns.stop();
        QVERIFY(!list.endPending());
        // 600 px of 40 px rows: fifteen of them, never more than the turn's three (and the ones
        // an estimate too large left out at first) at once.
        QVERIFY2(most <= 4, qPrintable(QString::number(most)));
        for (int i = 985; i < 1000; ++i) {
            QVERIFY(list.rowAt(i));
            QCOMPARE(list.measuredHeight(i), std::optional<int>(40));
        }
        QCOMPARE(list.verticalScrollBar()->value(), 0);
        for (QWidget *row : shown)
            QVERIFY(list.rows().contains(row));
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        QCOMPARE(prepared.count(), 1);
        const int made = list.rowsMade();
        list.scrollToEnd();
        QCOMPARE(list.rowsMade(), made);
        // Without the end prepared, the far rows go at the next layout.
        list.prepareEnd(0);
        list.verticalScrollBar()->setValue(0);
        QTRY_VERIFY(!list.rowAt(999));
    }

    // The end asked for again: in the same turn as its rows were all there (two followers of the
    // end in one turn), the list tells once, and after it told, it tells again. Asked for while
    // it is still being made, it is told when ready. No ask goes untold.
    void theEndAskedForAgainIsToldEveryTime_data()
    {
        QTest::addColumn<bool>("madeAlready");
        QTest::newRow("its rows already there") << true;
        QTest::newRow("its rows still to make") << false;
    }
    void theEndAskedForAgainIsToldEveryTime()
    {
        QFETCH(bool, madeAlready);
        Model model(200);
        model.estimate = 30;
        WindowedList list;
        model.attach(list);
        list.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        list.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        list.resize(400, 300);
        list.setOffscreenRowsPerTurn(3);
        // At the end with a screen of rows above it, every row of the last 600 px is made.
        list.setBuildDistance(madeAlready ? 1 : 0);
        list.show();
        list.setItems(model.items());
        if (madeAlready)
            list.scrollToEnd();
        QTRY_VERIFY(!list.rowsPending());
        QCOMPARE(bool(list.rowAt(185)), madeAlready);
        QSignalSpy prepared(&list, &WindowedList::endPrepared);
        list.prepareEnd(600);
        list.prepareEnd(600);
        QVERIFY(prepared.wait(30000));
        QCoreApplication::processEvents();
        QCOMPARE(prepared.count(), 1);
        QVERIFY(!list.endPending());
        // Told already: the same ask again is told again (nothing else lays the list out).
        list.prepareEnd(600);
        QVERIFY(prepared.wait(30000));
        QCOMPARE(prepared.count(), 2);
        for (int i = 185; i < 200; ++i)
            QVERIFY(list.rowAt(i));
    }

    // At the end, a row there that grows by itself (its content laid out after it was measured)
    // keeps the end in view; away from the end, the rows on screen stay where they are.
    void theEndStaysInViewWhenItsRowGrows()
    {
        Shown v(50);
        v.list->scrollToEnd();
        v.settle();
        static_cast<Row *>(v.list->rowAt(49))->setBase(90);
        v.settle();
        QCOMPARE(v.list->measuredHeight(49), std::optional<int>(90));
        QCOMPARE(v.bar()->value(), v.bar()->maximum());
        QCOMPARE(v.yInView(49) + 90, v.list->viewport()->height());

        v.bar()->setValue(v.bar()->maximum() - 100);
        const int y = v.yInView(45);
        static_cast<Row *>(v.list->rowAt(49))->setBase(130);
        v.settle();
        QCOMPARE(v.list->measuredHeight(49), std::optional<int>(130));
        QCOMPARE(v.yInView(45), y);
    }

    void scrollToEndTakesOneValue()
    {
        Shown v(500);
        QList<int> values;
        connect(v.bar(), &QScrollBar::valueChanged, this, [&values](int value) { values << value; });
        v.list->scrollToEnd();
        QCOMPARE(values.size(), 1);
        QCOMPARE(values.first(), v.bar()->maximum());
        QWidget *last = v.list->rowAt(499);
        QVERIFY(last);
        // The last row ends at the viewport's bottom; the rows before it are measured.
        QCOMPARE(last->mapTo(v.list->viewport(), QPoint(0, last->height())).y(),
                 v.list->viewport()->height());
        QCOMPARE(v.list->measuredHeight(495), std::optional<int>(40));
        v.settle();
        QCOMPARE(values.size(), 1);
    }

    void keysKeepTheirRowsAndKeptRowsStay()
    {
        Shown v(300);
        QWidget *first = v.list->rowAt(0);
        QPointer<QWidget> second = v.list->rowAt(1);
        v.model.keep = [first](QWidget *row) { return row == first; };
        // An item inserted between them: both rows stay the same widgets.
        v.model.keys.insert(v.model.keys.begin() + 1, 5000);
        v.model.heights.insert(v.model.heights.begin() + 1, 40);
        v.model.revisions.insert(v.model.revisions.begin() + 1, 0);
        v.list->setItems(v.model.items());
        QCOMPARE(v.list->rowAt(0), first);
        QCOMPARE(v.list->rowAt(2), second.data());
        QVERIFY(v.list->rowAt(1) && v.list->rowAt(1) != second);

        // Far away, the kept row stays and the other goes.
        v.list->scrollToEnd();
        v.settle();
        QCOMPARE(v.list->rowAt(0), first);
        QVERIFY(!second);
        QCOMPARE(v.list->indexOfRow(first), 0);
        QCOMPARE(v.list->rows().first(), first);

        // Every item gone: every row too.
        v.list->setItems({});
        v.settle();
        QVERIFY(v.list->rows().isEmpty());
        QCOMPARE(v.bar()->maximum(), 0);
    }

    void scrollBarIsPaintedOnlyWhenItsHandleMoves_data()
    {
        QTest::addColumn<QString>("sheet");
        QTest::newRow("the style's own") << QString();
        QTest::newRow("a style sheet") << QStringLiteral(
            "QScrollBar:vertical { background: #101010; width: 8px; margin: 0; }"
            "QScrollBar::handle { background: #808080; border-radius: 4px; min-height: 24px; }"
            "QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; }"
            "QScrollBar::add-page, QScrollBar::sub-page { background: none; }");
    }
    void scrollBarIsPaintedOnlyWhenItsHandleMoves()
    {
        QFETCH(QString, sheet);
        // Thousands of rows: a pixel of the handle's way is hundreds of pixels of the list's. The
        // rows are as tall as estimated, so the range stays as it is while they are made.
        Shown v(10000, 40, -1);
        v.list->setStyleSheet(sheet);
        v.list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        v.bar()->setValue(v.bar()->maximum() / 2);
        v.settle();
        QScrollBar *bar = v.bar();
        const EventTally tally(bar);
        // Scrolls of a few pixels, as the frames of a slide make them: the handle keeps its
        // pixels (it may cross into the next one once), and the screen shows it where it is.
        for (int i = 0; i < 20; ++i) {
            bar->setValue(bar->value() + 3);
            v.settle();
        }
        QVERIFY2(tally.count <= 1, qPrintable(QString::number(tally.count)));
        QCOMPARE(onScreen(bar), paintedNow(bar));

        // Steps the handle follows are painted, each where it lands; so is a new range.
        for (int step : {bar->maximum() / 4, -bar->maximum() / 3, 1, bar->maximum()}) {
            const int before = tally.count;
            bar->setValue(bar->value() + step);
            v.settle();
            QCOMPARE(onScreen(bar), paintedNow(bar));
            if (std::abs(step) > 1)
                QVERIFY(tally.count > before);
        }
        // A range a few pixels longer (a row more at the end, the list at its end) leaves the
        // handle where it was; a much shorter one makes it longer, and none disables the bar.
        QCOMPARE(bar->value(), bar->maximum());
        int before = tally.count;
        bar->setRange(0, bar->maximum() + 10);
        v.settle();
        QCOMPARE(tally.count, before);
        QCOMPARE(onScreen(bar), paintedNow(bar));
        before = tally.count;
        bar->setValue(bar->value() + 3);
        v.settle();
        QCOMPARE(tally.count, before);
        for (int maximum : {bar->maximum() / 50, 0, 300}) {
            before = tally.count;
            bar->setRange(0, maximum);
            v.settle();
            QVERIFY(tally.count > before);
            QCOMPARE(onScreen(bar), paintedNow(bar));
        }
    }

    // With a background, the content that grows at its end (rows added below what shows) paints
    // nothing of what shows; widened, it shows what a paint of the whole would.
    void aGrowingContentPaintsOnlyWhatItGained()
    {
        Shown v(300);
        v.list->setBackground([](QPainter &p, const QRect &area) {
            for (int y = area.top() / 10 * 10; y <= area.bottom(); y += 10)
                p.fillRect(QRect(area.left(), y, area.width(), 10), (y / 10) % 2 ? Qt::darkGray : Qt::black);
        });
        v.bar()->setValue(v.bar()->maximum() / 2);
        // The rows around the screen come over a few turns, each painted as it comes.
        for (int turn = 0; turn < 4; ++turn)
            v.settle();
        const EventTally tally(v.list->content());
        const int height = v.list->content()->height();
        for (int i = 0; i < 50; ++i) {
            v.model.keys.push_back(3000 + i);
            v.model.heights.push_back(40);
            v.model.revisions.push_back(0);
        }
        v.list->setItems(v.model.items());
        v.settle();
        QVERIFY(v.list->content()->height() > height);
        QCOMPARE(tally.pixels, 0);
        QCOMPARE(onScreen(v.list->viewport()), paintedNow(v.list->viewport()));

        v.list->resize(520, 300);
        v.settle();
        QVERIFY(tally.pixels > 0);
        QCOMPARE(onScreen(v.list->viewport()), paintedNow(v.list->viewport()));
    }
};

KORVELIN_TEST(WindowedListTest)
#include "windowed_list_test.moc"
