// The selection value, its capabilities and copy text, the selection bar, the jump to a message
// and the scroll-to-bottom badge.

#include "chat/chat_jump.h"
#include "chat/message_selection.h"
#include "korvelin_test.h"
#include "shots.h"
#include "test_support.h"

#include <QCoro/QCoroTask>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

using namespace korvelin;
using namespace korvelin::ui;
using namespace korvelin::ui::testing;

namespace {

const QString kMe = QStringLiteral("me@korvelin.local");
const QString kPeer = QStringLiteral("bob@korvelin.local");

// The ids are the list positions as text, "0" to n - 1, so a case can name a message by its index.
QList<Message> ownMessages(int n)
{
    QList<Message> out;
    for (int i = 0; i < n; ++i)
        out.append(textMessage(QString::number(i), kMe, utcAt(2026, 1, 1, 10, 0, i)));
    return out;
}

// A timeline of evenly tall rows whose bubbles exist only near the visible range, as in a
// lazily built list. Jumping moves the window of built rows; frames pass at once.
class FakeTimeline final : public ChatScrollController {
public:
    FakeTimeline(int rows, double rowHeight, double viewport) : _rows(rows), _row(rowHeight), _viewport(viewport) {}
    // The bubbles are made without a parent, so this list is what frees them.
    ~FakeTimeline() override { qDeleteAll(_built); }

    // Only this row's bubble is ever built, when it comes within one viewport of the view.
    void watch(int row, std::shared_ptr<ChatJumpKey> key)
    {
        // Row and key are set before rebuild() reads them. Building at once means that a row near
        // the start has its bubble before the first jump.
        _watchedRow = row;
        _key = std::move(key);
        rebuild();
    }
    // The growth adds up: with 400, maxOffset() is 400 higher after the first frame and 800 higher
    // after the second.
    void growOnEachFrame(double extra) { _grow = extra; }
    // The position is lost only in the next frame, so a jump passes its first check and then finds
    // the view gone.
    void detachOnFrame() { _detachOnFrame = true; }

    bool hasPosition() const override { return _attached; }
    double offset() const override { return _offset; }
    double minOffset() const override { return 0; }
    // 100 rows of 50 px in a view of 500 give 4500. Content shorter than the view gives 0 and not
    // a negative offset.
    double maxOffset() const override { return std::max(0.0, _rows * _row + _extra - _viewport); }
    // Only notes the new offset. Bubbles are built in nextFrame(), so whoever jumps must await a
    // frame before looking at the key again.
    void jumpTo(double offset) override
    {
        ++jumps;
        _offset = offset;
    }
    QCoro::Task<> nextFrame() override
    {
        // Growth and detaching come before rebuild(), so the caller resumes with the frame's new
        // state in full.
        _extra += _grow;
        if (_detachOnFrame)
            _attached = false;
        rebuild();
        co_return;
    }
    // Nothing scrolls here: the call is counted and its arguments are kept for the case to
    // compare.
    QCoro::Task<> ensureVisible(QWidget *bubble, double alignment, std::chrono::milliseconds duration) override
    {
        ++animations;
        lastAlignment = alignment;
        lastDuration = duration;
        revealed = bubble;
        co_return;
    }

    int jumps = 0;
    int animations = 0;
    // A start value outside 0 to 1 shows that no bubble has been revealed yet.
    double lastAlignment = -1;
    std::chrono::milliseconds lastDuration{0};
    QWidget *revealed = nullptr;

private:
    void rebuild()
    {
        // Without a watched row nothing is ever built, which is how the cases for missing messages
        // work.
        if (!_key || _watchedRow < 0)
            return;
        const double top = _watchedRow * _row;
        // The range reaches one viewport above the view and one below it. With a view of 500 at
        // offset 0 it ends at 1000, so rows of 50 px are near up to row 20.
        const bool near = top >= _offset - _viewport && top <= _offset + 2 * _viewport;
        // A key that has a bubble keeps it. The row is not built twice, nor taken down when the
        // view moves on.
        if (near && !_key->bubble()) {
            auto *w = new QWidget;
            _built.append(w);
            _key->attach(w);
        }
    }
    int _rows;
    double _row;
    double _viewport;
    double _offset = 0;
    double _extra = 0;
    double _grow = 0;
    bool _attached = true;
    bool _detachOnFrame = false;
    int _watchedRow = -1;
    std::shared_ptr<ChatJumpKey> _key;
    QList<QWidget *> _built;
};

// Task and result slot are passed by value, so the coroutine frame owns both and does not depend
// on its caller's locals.
template <typename T>
QCoro::Task<> storeResult(QCoro::Task<T> task, std::shared_ptr<std::optional<T>> out)
{
    *out = co_await std::move(task);
}

// The task's answer, or none when it has not ended within the time-out (a hang fails the case
// instead of the whole run).
template <typename T>
std::optional<T> runTask(QCoro::Task<T> task, std::chrono::milliseconds timeout = std::chrono::milliseconds(10000))
{
    // Shared with the coroutine: a task that ends after the time-out still has a valid place to
    // write to.
    auto out = std::make_shared<std::optional<T>>();
    // A QCoro task starts running at once. One that never has to wait, such as a jump over
    // FakeTimeline, has its answer stored before the loop below begins.
    [[maybe_unused]] auto runner = storeResult(std::move(task), out);
    QDeadlineTimer deadline(timeout);
    // Tasks that wait for timers or animations need the event loop to go on. Each round is limited
    // to about 10 ms, so that the deadline is looked at often.
    while (!out->has_value() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return *out;
}

// A scroll area of 60 rows of 40 px; `target` is row 50.
QScrollArea *rowsArea(QWidget **target)
{
    auto *area = new QScrollArea;
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    for (int i = 0; i < 60; ++i) {
        auto *row = new QLabel(QStringLiteral("Zeile %1").arg(i));
        // The fixed height puts row 50 at least 2000 px down, far outside a window of 300 px.
        row->setFixedHeight(40);
        column->addWidget(row);
        if (i == 50)
            *target = row;
    }
    // The area takes over the content and with it the rows, so `target` is valid only as long as
    // the area lives.
    area->setWidget(content);
    area->setWidgetResizable(true);
    return area;
}

// Typed as optionals to match what runTask() returns. A time-out gives an empty optional, which
// equals neither of the two, so a hang is not mistaken for a refusal.
const std::optional<bool> yes{true};
const std::optional<bool> no{false};

} // namespace

// The selection is handled as a value: toggle() returns a new one and leaves the old as it was.
// The cases build on this by deriving several selections from one. Capabilities, copy text and bar
// are tested apart from it, each with its own hand-made input.
class MessageSelectionTest : public QObject {
    Q_OBJECT
private slots:
    void equalityIgnoresOrder()
    {
        const auto ab = MessageSelection::empty().toggle(QStringLiteral("a")).toggle(QStringLiteral("b"));
        const auto ba = MessageSelection::empty().toggle(QStringLiteral("b")).toggle(QStringLiteral("a"));
        QCOMPARE(ab, ba);
        // Equal selections must hash alike, or a hash container would treat them as different
        // keys.
        QCOMPARE(qHash(ab), qHash(ba));
        QCOMPARE(ab.ids(), words("a b"));
        QVERIFY(ab != MessageSelection::empty().toggle(QStringLiteral("a")));
        // Toggling twice gives back the selection it started from.
        QCOMPARE(ab.toggle(QStringLiteral("c")).toggle(QStringLiteral("c")), ab);
        // Toggling a selected id takes it out of the result only; `ab` itself still has both ids
        // in the next check.
        QVERIFY(!ab.toggle(QStringLiteral("a")).contains(QStringLiteral("a")));
        QCOMPARE(ab.length(), 2);
        QVERIFY(ab.isActive());
        QVERIFY(!MessageSelection().isActive());
        QCOMPARE(MessageSelection(), MessageSelection::empty());
        QString text;
        // The temporary QDebug ends with the statement, so the text is complete afterwards.
        // trimmed() drops a space that QDebug may put after a value. The output gives the number
        // of ids and not the ids.
        QDebug(&text) << ab;
        QCOMPARE(text.trimmed(), QStringLiteral("MessageSelection(2)"));
    }

    void resolveKeepsListOrder()
    {
        const auto list = ownMessages(4);
        // Picked in the order 3, 1, but resolved as 1, 3: the order of the message list wins over
        // the order of the taps.
        const auto sel = MessageSelection::empty().toggle(QStringLiteral("3")).toggle(QStringLiteral("1"));
        const auto resolved = sel.resolve(list);
        QCOMPARE(resolved.size(), 2);
        QCOMPARE(resolved[0].id(), QStringLiteral("1"));
        QCOMPARE(resolved[1].id(), QStringLiteral("3"));
    }

    void retainExisting()
    {
        const auto list = ownMessages(3);
        const auto sel = MessageSelection::empty().toggle(QStringLiteral("0")).toggle(QStringLiteral("2"));
        // When nothing has to go, the very same instance comes back, so a caller can tell without
        // comparing ids that nothing changed.
        QVERIFY(sel.retainExisting(list).isSameInstance(sel));
        // The shortened list holds messages 0 and 1, so id 2 is dropped and 0 stays.
        const auto pruned = sel.retainExisting(list.mid(0, 2));
        QVERIFY(!pruned.isSameInstance(sel));
        QCOMPARE(pruned.ids(), words("0"));
        QVERIFY(!sel.retainExisting({}).isActive());
    }

    void capabilities_data()
    {
        QTest::addColumn<int>("own");
        QTest::addColumn<int>("peer");
        QTest::addColumn<bool>("blank");
        QTest::addColumn<bool>("canDelete");
        QTest::addColumn<bool>("canForward");
        QTest::addColumn<bool>("canCopy");
        // Nothing selected means nothing is allowed, although no message speaks against it.
        QTest::newRow("none") << 0 << 0 << false << false << false << false;
        // 30 and 31 lie on either side of the forwarding limit. Deleting and copying do not depend
        // on it.
        QTest::newRow("30 own") << 30 << 0 << false << true << true << true;
        QTest::newRow("31 own") << 31 << 0 << false << true << false << true;
        // A single message of the peer is enough to forbid deleting for the whole selection, and
        // it forbids nothing else.
        QTest::newRow("one of the peer") << 3 << 1 << false << false << true << true;
        // Text of spaces only leaves nothing to copy, but such messages can still be deleted and
        // forwarded.
        QTest::newRow("only blank previews") << 2 << 0 << true << true << true << false;
    }
    void capabilities()
    {
        QFETCH(int, own);
        QFETCH(int, peer);
        QFETCH(bool, blank);
        QList<Message> list;
        // The first `own` messages are mine and the rest are the peer's: 3 and 1 give the indexes
        // 0 to 2 to me and 3 to bob.
        for (int i = 0; i < own + peer; ++i)
            list.append(textMessage(QString::number(i), i < own ? kMe : kPeer, utcAt(2026, 1, 1),
                                    blank ? QStringLiteral("   ") : QStringLiteral("hallo")));
        // Whose message it is gets decided by the function passed in, not by the capabilities
        // themselves.
        const auto c = SelectionCapabilities::of(list, [](const Message &m) { return m.fromJid() == kMe; });
        QTEST(c.canDelete, "canDelete");
        QTEST(c.canForward, "canForward");
        QTEST(c.canCopy, "canCopy");
    }

    void copyText()
    {
        // The times in the copy text are local, so the zone is fixed to keep the result the same
        // on every machine.
        ScopedTimeZone tz("Europe/Berlin");
        // 08:05 and 13:30 UTC are 09:05 and 14:30 in Berlin in winter.
        const auto a = textMessage("a", kMe, utcAt(2026, 1, 10, 8, 5), QStringLiteral("erste"));
        const auto b = textMessage("b", kPeer, utcAt(2026, 1, 10, 13, 30), QStringLiteral("zweite"));
        auto label = [](const Message &m) { return m.fromJid().section(QLatin1Char('@'), 0, 0); };
        QCOMPARE(selectionCopyText({}, label), QString());
        // One message is copied as its bare text. Time and sender appear only when several have to
        // be told apart.
        QCOMPARE(selectionCopyText({a}, label), QStringLiteral("erste"));
        QCOMPARE(selectionCopyText({a, b}, label), QStringLiteral("[09:05] me: erste\n[14:30] bob: zweite"));
    }

    void appBar()
    {
        int cleared = 0, copied = 0, forwarded = 0, deleted = 0;
        // The flags are set by hand, not worked out from a list, so the bar is tested for what it
        // makes of them. The callbacks hold the counters by reference and are reused for the
        // second round.
        SelectionAppBar::Params params{.count = 31,
                                       .capabilities = {.canDelete = false, .canForward = false, .canCopy = true},
                                       .onClear = [&] { ++cleared; },
                                       .onDelete = [&] { ++deleted; },
                                       .onForward = [&] { ++forwarded; },
                                       .onCopy = [&] { ++copied; }};
        auto *bar = new SelectionAppBar(params);
        QWidget *window = showInWindow(bar, 420, 80);
        shoot(window, QStringLiteral("chat2_selection_bar"));
        QCOMPARE(bar->sizeHint().height(), 56);
        QCOMPARE(bar->title()->text(), QStringLiteral("31 markiert"));
        // A blocked action says in its tool tip why it is blocked, here the limit for forwarding
        // and the peer's messages for deleting.
        QCOMPARE(bar->forwardButton()->toolTip(), QStringLiteral("Höchstens 30 auf einmal"));
        QCOMPARE(bar->deleteButton()->toolTip(), QStringLiteral("Nur eigene Nachrichten löschbar"));
        QCOMPARE(bar->copyButton()->toolTip(), QStringLiteral("Kopieren"));
        QCOMPARE(bar->clearButton()->toolTip(), QStringLiteral("Auswahl aufheben"));
        // All four buttons are clicked, but only copy and clear may reach their callbacks.
        QTest::mouseClick(bar->forwardButton(), Qt::LeftButton);
        QTest::mouseClick(bar->deleteButton(), Qt::LeftButton);
        QTest::mouseClick(bar->copyButton(), Qt::LeftButton);
        QTest::mouseClick(bar->clearButton(), Qt::LeftButton);
        QCOMPARE(forwarded, 0);
        QCOMPARE(deleted, 0);
        QCOMPARE(copied, 1);
        QCOMPARE(cleared, 1);

        params.count = 2;
        params.capabilities = {.canDelete = true, .canForward = true, .canCopy = false};
        // The same bar is changed in place, so texts and buttons must follow the new values
        // without being made again.
        bar->setParams(params);
        QCOMPARE(bar->title()->text(), QStringLiteral("2 markiert"));
        // Copying is blocked now, yet its tool tip stays the same, unlike those of forward and
        // delete.
        QCOMPARE(bar->copyButton()->toolTip(), QStringLiteral("Kopieren"));
        QCOMPARE(bar->forwardButton()->toolTip(), QStringLiteral("Weiterleiten"));
        QCOMPARE(bar->deleteButton()->toolTip(), QStringLiteral("Löschen"));
        QTest::mouseClick(bar->forwardButton(), Qt::LeftButton);
        QTest::mouseClick(bar->deleteButton(), Qt::LeftButton);
        QTest::mouseClick(bar->copyButton(), Qt::LeftButton);
        QCOMPARE(forwarded, 1);
        QCOMPARE(deleted, 1);
        // Still 1 from the first round: the click on the blocked copy button added nothing.
        QCOMPARE(copied, 1);
        delete window;
    }
};
KORVELIN_TEST(MessageSelectionTest)

class ChatJumpTest : public QObject {
    Q_OBJECT
private slots:
    void keys()
    {
        ChatJump jump;
        const auto k = jump.keyFor(QStringLiteral("a"));
        QCOMPARE(jump.keyFor(QStringLiteral("a")), k);
        jump.clear();
        // `k` keeps the old key alive, so the new one cannot turn up at the same address and pass
        // for it.
        QVERIFY(jump.keyFor(QStringLiteral("a")) != k);
    }

    void builtBubbleScrollsOnceWithoutJumping()
    {
        ChatJump jump;
        // Row 2 starts at 100 px, well inside the range built at offset 0, so its bubble exists
        // before the jump begins.
        FakeTimeline timeline(100, 50, 500);
        timeline.watch(2, jump.keyFor(QStringLiteral("m2")));
        QCOMPARE(runTask(jump.jumpTo(QStringLiteral("m2"), &timeline, 2, 100)), yes);
        QCOMPARE(timeline.jumps, 0);
        QCOMPARE(timeline.animations, 1);
        // Alignment and duration are the values ChatJump uses when nothing else is set.
        QCOMPARE(timeline.lastAlignment, 0.35);
        QCOMPARE(timeline.lastDuration, std::chrono::milliseconds(220));
    }

    void reachesBubbleNotYetBuilt()
    {
        ChatJump jump;
        // Row 900 starts at 45000 px, while only tops up to 1000 are near at first. An offset from
        // 44000 to 45500 brings it into the built range, and the next frame then makes the bubble.
        FakeTimeline timeline(1000, 50, 500);
        timeline.watch(900, jump.keyFor(QStringLiteral("m900")));
        QCOMPARE(runTask(jump.jumpTo(QStringLiteral("m900"), &timeline, 900, 1000)), yes);
        QVERIFY(timeline.jumps >= 1);
        // The number of tries is bounded but not fixed, so a better estimate does not break the
        // case.
        QVERIFY(timeline.jumps <= ChatJump::maxAttempts);
        QCOMPARE(timeline.animations, 1);
        QVERIFY(timeline.revealed != nullptr);
    }

    void neverBuiltGivesUp_data()
    {
        QTest::addColumn<double>("grow");
        QTest::addColumn<int>("jumps");
        // The estimate stays put: the second look sees the view already there and stops.
        QTest::newRow("still view") << 0.0 << 1;
        // Rows keep loading, so the estimate moves every time: eight jumps and no more.
        QTest::newRow("growing view") << 400.0 << 8;
    }
    void neverBuiltGivesUp()
    {
        QFETCH(double, grow);
        ChatJump jump;
        // No row is watched, so no bubble ever appears, whatever the offset.
        FakeTimeline timeline(100, 50, 500);
        timeline.growOnEachFrame(grow);
        // The answer has to be an explicit false; giving up must not look like a time-out.
        QCOMPARE(runTask(jump.jumpTo(QStringLiteral("ghost"), &timeline, 60, 100)), no);
        QTEST(timeline.jumps, "jumps");
        QCOMPARE(timeline.animations, 0);
        // No key was created for the id that was looked for.
        QCOMPARE(jump.keyFor(QStringLiteral("ghost"))->bubble(), nullptr);
    }

    void refusesWithoutPositionOrEntries()
    {
        ChatJump jump;
        FakeTimeline timeline(10, 50, 100);
        // An empty list and an index below 0 are both turned away before the view is touched,
        // hence no jumps.
        QCOMPARE(runTask(jump.jumpTo(QStringLiteral("a"), &timeline, 0, 0)), no);
        QCOMPARE(runTask(jump.jumpTo(QStringLiteral("a"), &timeline, -1, 10)), no);
        QCOMPARE(timeline.jumps, 0);
        // Index and count are valid this time. The one jump is made, the frame after it takes the
        // position away, and the attempt ends there.
        timeline.detachOnFrame();
        QCOMPARE(runTask(jump.jumpTo(QStringLiteral("a"), &timeline, 5, 10)), no);
        QCOMPARE(timeline.jumps, 1);
    }

    // The real adapter over a scroll area: the built bubble ends up in view.
    void scrollAreaAdapter_data()
    {
        QTest::addColumn<int>("durationMs");
        QTest::newRow("at once") << 0;
        // The animated path: the animation runs to its end offscreen and the jump resumes.
        QTest::newRow("animated") << 30;
    }
    void scrollAreaAdapter()
    {
        QFETCH(int, durationMs);
        QWidget *target = nullptr;
        auto *area = rowsArea(&target);
        QWidget *window = showInWindow(area, 300, 300);
        ChatJump jump;
        // Replaces the default of 220 ms. It must be set before jumpTo() for the jump to use it.
        jump.scrollDuration = std::chrono::milliseconds(durationMs);
        // The key gets a real row that already exists, so this is about revealing it and not about
        // searching for it.
        jump.keyFor(QStringLiteral("m50"))->attach(target);
        ScrollAreaController controller(area);
        QCOMPARE(runTask(jump.jumpTo(QStringLiteral("m50"), &controller, 50, 60)), yes);
        // In viewport coordinates 0 is the upper edge of the visible part, so the two checks below
        // demand the whole row in view and not just a part of it.
        const QPoint pos = target->mapTo(area->viewport(), QPoint(0, 0));
        QVERIFY(pos.y() >= 0);
        QVERIFY(pos.y() + target->height() <= area->viewport()->height());
        delete window;
    }

    // A view destroyed while it scrolls ends the wait: the scroll bar takes the animation with
    // it, which then never reports finished.
    void scrollAreaDestroyedMidAnimation()
    {
        QWidget *target = nullptr;
        auto *area = rowsArea(&target);
        QWidget *window = showInWindow(area, 300, 300);
        // Lives on the stack and so outlasts the window, which is deleted further down while the
        // controller is still in use.
        ScrollAreaController controller(area);
        auto done = std::make_shared<std::optional<bool>>();
        // The lambda captures nothing and takes its pointers as arguments. Arguments are copied
        // into the coroutine frame, while captures would be gone with the temporary lambda at the
        // end of this statement, long before the coroutine resumes.
        [[maybe_unused]] auto runner = storeResult(
            [](ScrollAreaController *c, QWidget *bubble) -> QCoro::Task<bool> {
                // Five seconds are long enough for the window to be deleted while the animation is
                // still running.
                co_await c->ensureVisible(bubble, 0.35, std::chrono::milliseconds(5000));
                co_return true;
            }(&controller, target),
            done);
        // Shows that the coroutine really is waiting; otherwise deleting the window would prove
        // nothing.
        QVERIFY(!done->has_value());
        delete window;
        // The wait may end only when events are handled, so the check is repeated with the event
        // loop running.
        QTRY_VERIFY_WITH_TIMEOUT(done->has_value(), 30000);
        QVERIFY(!controller.hasPosition());
    }

    void badge_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("badge");
        QTest::addColumn<QString>("label");
        // With nothing unread there is no badge text, and the label leaves the number out.
        QTest::newRow("0") << 0 << QString() << QStringLiteral("Zum Ende springen");
        QTest::newRow("1") << 1 << QStringLiteral("1") << QStringLiteral("Zum Ende springen, 1 ungelesen");
        QTest::newRow("99") << 99 << QStringLiteral("99") << QStringLiteral("Zum Ende springen, 99 ungelesen");
        // 99 is the last number shown as it is. From 100 on the badge reads "99+", while the label
        // keeps the exact count.
        QTest::newRow("100") << 100 << QStringLiteral("99+") << QStringLiteral("Zum Ende springen, 100 ungelesen");
        QTest::newRow("250") << 250 << QStringLiteral("99+") << QStringLiteral("Zum Ende springen, 250 ungelesen");
    }
    void badge()
    {
        QFETCH(int, count);
        int pressed = 0;
        auto *button = new ScrollToBottomButton([&] { ++pressed; }, count);
        QWidget *window = showInWindow(button, 100, 100);
        // The count is part of the picture's name, so the data rows do not overwrite each other's
        // shots.
        shoot(window, QStringLiteral("chat2_scroll_to_bottom_") + QString::number(count));
        QTEST(button->badgeText(), "badge");
        QTEST(button->toolTip(), "label");
        // Tool tip and accessible name carry the same text, so the exact count is there for screen
        // readers too.
        QTEST(button->accessibleName(), "label");
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(pressed, 1);
        delete window;
    }
};
KORVELIN_TEST(ChatJumpTest)

#include "chat2_selection_test.moc"
