// The chat panel's timeline: its rows and what they carry, following the end, the unread
// divider and the jump button, jumps, windowed rows and their heights, and pictures of it.

#include "chat_panel_fixture.h"

#include <QEasingCurve>
#include <QPaintEvent>
#include <QRegion>
#include <QVariantAnimation>

#include <cmath>

using namespace korvelin;
using namespace korvelin::chat_test;

namespace {
// Collects what a widget paints.
class PaintSpy : public QObject {
public:
    PaintSpy(QWidget *widget, QRegion &painted) : _painted(painted) { widget->installEventFilter(this); }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            _painted += static_cast<QPaintEvent *>(event)->region();
        return false;
    }

private:
    QRegion &_painted;
};
} // namespace

class ChatTimelineTest : public QObject {
    Q_OBJECT
private slots:
    void init() { ui::NoticeBar::displayTime = std::chrono::milliseconds(50); }

    void rowsCarryTheirMessageAndFollowItsStatus()
    {
        Shown v({at(s("o1"), kMe, 0, s("hallo"), MessageStatus::sending), at(s("p1"), kAnna, 1, s("hi"))});
        const auto rows = v.panel->rows();
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows.at(0)->objectName(), s("ChatMessage"));
        QCOMPARE(rows.at(0)->property("messageId").toString(), s("o1"));
        QCOMPARE(rows.at(0)->property("messageStatus").toString(), s("sending"));
        QCOMPARE(rows.at(0)->property("messageText").toString(), s("hallo"));
        QVERIFY(rows.at(0)->bubble()->params().isOutgoing);
        QVERIFY(!rows.at(1)->bubble()->params().isOutgoing);
        QCOMPARE(rows.at(1)->bubble()->params().peerName, s("anna"));

        // The engine replaces the message with a read copy: the same row shows the new status.
        v.f.engine.messages[kAnna][0] =
            v.f.engine.messages[kAnna][0].copyWith({.status = MessageStatus::read});
        v.f.engine.notify();
        QCOMPARE(v.panel->rows().at(0), rows.at(0));
        QCOMPARE(rows.at(0)->property("messageStatus").toString(), s("read"));
        QCOMPARE(rows.at(0)->status(), MessageStatus::read);
    }

    // A long conversation: one more message builds one more row; the others stay as they were.
    void anIncomingMessageBuildsOneRow()
    {
        Shown v(many(300));
        QTRY_VERIFY(v.atEnd());
        v.settle();
        const QList<MessageRow *> before = v.panel->rows();
        QList<ui::MessageBubble *> bubbles;
        for (MessageRow *row : before)
            bubbles << row->bubble();
        QVERIFY(v.f.engine.messages[kAnna].last().id() == s("p299"));
        v.add(at(s("new"), kAnna, 3000));
        const QList<MessageRow *> after = v.panel->rows();
        QCOMPARE(after.size(), before.size() + 1);
        for (int i = 0; i < before.size(); ++i) {
            QCOMPARE(after.at(i), before.at(i));
            QCOMPARE(after.at(i)->bubble(), bubbles.at(i));
        }
    }

    void followsNearTheEndAndStaysFartherAway()
    {
        Shown v(many(60));
        // Scrolls take no time here: the case is about where the timeline ends up, and an animation
        // still running on a loaded machine would move the position under the test's feet.
        v.panel->setScrollAnimationDuration(std::chrono::milliseconds(0));
        QScrollBar *scroll = bar(*v.panel);
        // A message has landed once its row is laid out and the timeline has reacted to it: the
        // scroll range grew (checking the position before that would pass on the old range).
        const auto land = [&](const Message &m) {
            const int before = scroll->maximum();
            v.add(m);
            return QTest::qWaitFor([&] { return scroll->maximum() > before; }, 30000);
        };
        // Opening lands at the end.
        QTRY_VERIFY(v.atEnd());
        QVERIFY(!v.panel->showScrollToBottom());
        QVERIFY(land(at(s("n1"), kAnna, 1000)));
        QTRY_VERIFY(v.atEnd());

        // Within 150 px: follow.
        scroll->setValue(scroll->maximum() - 140);
        QVERIFY(land(at(s("n2"), kAnna, 1001)));
        QTRY_VERIFY(v.atEnd());

        // Between 150 px and one viewport height: neither follow nor show the button.
        const int viewport = v.panel->scrollArea()->viewport()->height();
        QVERIFY(viewport > 400);
        scroll->setValue(scroll->maximum() - 300);
        const int kept = scroll->value();
        QVERIFY(land(at(s("n3"), kAnna, 1002)));
        QCoreApplication::processEvents();
        QCOMPARE(scroll->value(), kept);
        QVERIFY(!v.panel->showScrollToBottom());
        QVERIFY(!v.panel->scrollToBottomButton()->isVisible());
    }

    // New messages near the end are followed to it in 200 ms with an ease-out curve, however
    // short the way. The test drives the animation frame by frame (nothing is timed): each frame
    // stands where the curve puts it, ahead of a linear way, and moves the pixels already painted:
    // only the strip it uncovers is painted.
    void followingTheEndSlides_data()
    {
        QTest::addColumn<int>("arriving");
        QTest::newRow("one message") << 1;
        QTest::newRow("two messages") << 2;
        QTest::newRow("more than a screen") << 40;
    }

    void followingTheEndSlides()
    {
        QFETCH(int, arriving);
        // The program's own duration, not the fixture's short one.
        const std::chrono::milliseconds duration =
            ChatDetailPanel(Fixture().services, kAnna, std::function<void()>{}).scrollAnimationDuration();
        QCOMPARE(duration, std::chrono::milliseconds(200));
        Shown v(many(60));
        QTRY_VERIFY(v.atEnd());
        QTRY_VERIFY(!v.panel->isScrollAnimating());
        v.settle();
        v.panel->setScrollAnimationDuration(duration);
        QScrollBar *scroll = bar(*v.panel);
        const int start = scroll->value();
        for (int i = 0; i < arriving; ++i)
            v.f.engine.messages[kAnna].append(at(s("n") + QString::number(i), kAnna, 1000 + i));
        v.f.engine.notify();
        QVariantAnimation *slide = v.panel->scrollAnimation();
        QTRY_COMPARE(slide->state(), QAbstractAnimation::Running);
        slide->pause();
        QCOMPARE(slide->duration(), 200);
        QCOMPARE(slide->easingCurve().type(), QEasingCurve::OutCubic);
        QCOMPARE(slide->startValue().toInt(), start);
        slide->setCurrentTime(0);
        v.settle();
        QCOMPARE(scroll->value(), start);

        // What the content paints from here on, frame by frame.
        QRegion painted;
        QWidget *content = v.panel->timelineList()->content();
        PaintSpy spy(content, painted);
        const int view = v.panel->scrollArea()->viewport()->height();
        const int width = v.panel->scrollArea()->viewport()->width();
        int previous = start;
        int strips = 0;
        for (int ms : {25, 50, 100, 150}) {
            slide->setCurrentTime(ms);
            const int end = slide->endValue().toInt();
            const qreal progress = QEasingCurve(QEasingCurve::OutCubic).valueForProgress(ms / 200.0);
            QVERIFY2(std::abs(scroll->value() - (start + qRound((end - start) * progress))) <= 1,
                     qPrintable(QString::number(scroll->value())));
            QVERIFY(scroll->value() > start + (end - start) * ms / 200);
            painted = QRegion();
            QTRY_VERIFY(!painted.isEmpty() || scroll->value() == previous);
            // The strip the frame uncovered (its rows made and laid out meanwhile), not the screen;
            // and what lies under the jump button, which comes over the list on a long way.
            const int moved = scroll->value() - previous;
            QRegion strip = painted;
            if (const QWidget *button = v.panel->scrollToBottomButton(); button->isVisible())
                strip -= QRect(content->mapFrom(button->parentWidget(), button->pos()), button->size());
            const QRect box = strip.boundingRect();
            QVERIFY2(box.height() <= moved + 2 || moved > view / 2,
                     qPrintable(QStringLiteral("moved %1, painted %2 of %3x%4")
                                    .arg(moved)
                                    .arg(box.height())
                                    .arg(width)
                                    .arg(view)));
            strips += moved > 0 && moved <= view / 2 ? 1 : 0;
            previous = scroll->value();
        }
        // However long the way, its last frames are short and move pixels.
        QVERIFY(strips >= 1);
        slide->setCurrentTime(200);
        QTRY_VERIFY(v.atEnd());
        QVERIFY(!v.panel->isScrollAnimating());
        QCOMPARE(v.panel->rows().last()->messageId(), s("n") + QString::number(arriving - 1));
    }

    // The jump button, clicked with the mouse, takes the reader from where he is to the end: the
    // whole way in 200 ms with the same curve, from the place he left, and the button goes.
    void theJumpButtonSlidesTheWholeWayToTheEnd()
    {
        Shown v(many(120));
        QTRY_VERIFY(v.atEnd());
        QTRY_VERIFY(!v.panel->isScrollAnimating());
        v.settle();
        v.panel->setScrollAnimationDuration(std::chrono::milliseconds(200));
        QScrollBar *scroll = bar(*v.panel);
        const int view = v.panel->scrollArea()->viewport()->height();
        scroll->setValue(scroll->maximum() - 4 * view);
        v.settle();
        const int left = scroll->value();
        v.add(at(s("x1"), kAnna, 1000));
        ui::ScrollToBottomButton *button = v.panel->scrollToBottomButton();
        QTRY_VERIFY(button->isVisible());
        QCOMPARE(button->badgeText(), s("1"));
        QCOMPARE(scroll->value(), left);

        // Where a pointer on the button lands: the button, over the list.
        QWidget *window = v.panel->window();
        QCOMPARE(window->childAt(button->mapTo(window, button->rect().center())), button);
        QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
        QVariantAnimation *slide = v.panel->scrollAnimation();
        QTRY_COMPARE(slide->state(), QAbstractAnimation::Running);
        slide->pause();
        QCOMPARE(slide->duration(), 200);
        QCOMPARE(slide->easingCurve().type(), QEasingCurve::OutCubic);
        QCOMPARE(slide->startValue().toInt(), left);
        slide->setCurrentTime(100);
        // Half the time: past the middle of the way, still short of the end.
        QVERIFY(scroll->value() > left + (slide->endValue().toInt() - left) / 2);
        QVERIFY(scroll->value() < slide->endValue().toInt());
        slide->setCurrentTime(200);
        QTRY_VERIFY(v.atEnd());
        QTRY_VERIFY(!button->isVisible());
        QCOMPARE(v.panel->rows().last()->messageId(), s("x1"));
        QVERIFY(v.rowOf(s("x1"))->isVisible());
    }

    // A catch-up of more messages than the timeline takes in one turn: its entries come over
    // several turns, in the end every message once and in the engine's order; a reader at the end
    // is taken to the newest row once it is all there, a reader farther up stays where he is.
    void aLongCatchUpComesInPartsAndIsFollowed_data()
    {
        QTest::addColumn<bool>("atEnd");
        QTest::newRow("reader at the end") << true;
        QTest::newRow("reader farther up") << false;
    }
    void aLongCatchUpComesInPartsAndIsFollowed()
    {
        QFETCH(bool, atEnd);
        Shown v(many(60));
        QTRY_VERIFY(v.atEnd());
        QTRY_VERIFY(!v.panel->isScrollAnimating());
        v.settle();
        QScrollBar *scroll = bar(*v.panel);
        if (!atEnd)
            scroll->setValue(scroll->maximum() - 2 * v.panel->scrollArea()->viewport()->height());
        const int kept = scroll->value();
        const int arriving = int(3 * ChatDetailPanel::growthPerTurn + 17);
        for (int i = 0; i < arriving; ++i)
            v.f.engine.messages[kAnna].append(at(s("c") + QString::number(i), i % 3 ? kAnna : kMe, 600 + i));
        v.f.engine.notify();
        QVERIFY(v.panel->entriesPending());
        QVERIFY(v.panel->entries().size() < arriving);
        QTRY_VERIFY(!v.panel->entriesPending());
        QStringList ids;
        for (const ui::ChatEntry &entry : v.panel->entries())
            if (const auto *m = std::get_if<ui::MessageEntry>(&entry))
                ids << m->message.id();
        QStringList expected;
        for (const Message &m : std::as_const(v.f.engine.messages[kAnna]))
            expected << m.id();
        QCOMPARE(ids, expected);
        if (atEnd) {
            QTRY_VERIFY(v.atEnd() && !v.panel->isScrollAnimating());
            QTRY_COMPARE(v.panel->rows().last()->messageId(), s("c") + QString::number(arriving - 1));
        } else {
            v.settle();
            QVERIFY(!v.panel->isScrollAnimating());
            QCOMPARE(scroll->value(), kept);
            QVERIFY(v.panel->showScrollToBottom());
        }
    }

    void jumpButtonCountsOnlyTheOthersMessagesSinceScrollingAway()
    {
        Shown v(many(60));
        QTRY_VERIFY(v.atEnd());
        const int viewport = v.panel->scrollArea()->viewport()->height();
        bar(*v.panel)->setValue(bar(*v.panel)->maximum() - viewport - 200);
        QTRY_VERIFY(v.panel->showScrollToBottom());
        ui::ScrollToBottomButton *button = v.panel->scrollToBottomButton();
        QVERIFY(button->isVisible());
        QCOMPARE(button->unreadCount(), 0);
        // 16 px from the right and bottom edges of the timeline.
        const QRect area = v.panel->timelineArea()->rect();
        QCOMPARE(button->geometry().right(), area.right() - 16);
        QCOMPARE(button->geometry().bottom(), area.bottom() - 16);

        const int kept = bar(*v.panel)->value();
        v.add(at(s("x1"), kAnna, 1000));
        v.add(at(s("own"), kMe, 1001));
        v.add(Message(MessageFields{.id = s("r1"),
                                    .fromJid = kAnna,
                                    .toJid = kMe,
                                    .body = Message::encodeReactionBody(s("🔥"), s("x1")),
                                    .timestamp = Timestamp::fromMillis(1700000000000LL + 1002 * 60000LL)}));
        QCOMPARE(button->unreadCount(), 1);
        v.add(at(s("x2"), kAnna, 1003));
        QCOMPARE(button->unreadCount(), 2);
        QCoreApplication::processEvents();
        QCOMPARE(bar(*v.panel)->value(), kept);

        // Back at the end the button goes, and the count starts afresh.
        button->click();
        QTRY_VERIFY(!v.panel->showScrollToBottom());
        QVERIFY(!button->isVisible());
        QCOMPARE(v.panel->lastSeenMessageId(), std::optional<QString>(s("x2")));
    }

    void unreadDivider_data()
    {
        QTest::addColumn<int>("unread");
        QTest::addColumn<QString>("before"); // the message the divider stands before, "" none
        QTest::addColumn<int>("count");
        QTest::addRow("three, own ones skipped") << 3 << s("p2") << 3;
        QTest::addRow("one") << 1 << s("p4") << 1;
        QTest::addRow("would stand before the first message") << 4 << QString() << 0;
        QTest::addRow("more than there are") << 9 << QString() << 0;
        QTest::addRow("none") << 0 << QString() << 0;
    }
    void unreadDivider()
    {
        QFETCH(int, unread);
        QFETCH(QString, before);
        QFETCH(int, count);
        Shown v({at(s("p1"), kAnna, 0), at(s("p2"), kAnna, 1), at(s("o1"), kMe, 2), at(s("p3"), kAnna, 3),
                 at(s("o2"), kMe, 4), at(s("p4"), kAnna, 5)},
                unread);
        const QList<QWidget *> rows = v.panel->timelineRows();
        // The day opens the timeline.
        QVERIFY(qobject_cast<ui::DateSeparator *>(rows.first()));
        int dividerAt = -1;
        for (int i = 0; i < rows.size(); ++i)
            if (qobject_cast<ui::UnreadDivider *>(rows.at(i)))
                dividerAt = i;
        if (before.isEmpty()) {
            QCOMPARE(dividerAt, -1);
            return;
        }
        QVERIFY(dividerAt >= 0);
        QCOMPARE(rows.at(dividerAt + 1)->property("messageId").toString(), before);
        QCOMPARE(qobject_cast<ui::UnreadDivider *>(rows.at(dividerAt))->label(),
                 ui::UnreadDivider::labelFor(count));

        // Reading the conversation leaves the divider where it is.
        v.f.engine.convs[kAnna] = Conversation(
            ConversationFields{.jid = kAnna, .name = s("anna"), .lastActivity = Timestamp::fromMillis(1)});
        v.add(at(s("p5"), kAnna, 6));
        QCOMPARE(v.panel->firstUnreadMessageId(), std::optional<QString>(before));
    }

    void aReactionIsNeverARow()
    {
        Shown v({at(s("p1"), kAnna, 0), at(s("o1"), kMe, 1)});
        const auto entries = v.panel->entries().size();
        const auto rows = v.panel->rows().size();
        v.add(Message(MessageFields{.id = s("r1"),
                                    .fromJid = kMe,
                                    .toJid = kAnna,
                                    .body = Message::encodeReactionBody(s("🔥"), s("p1")),
                                    .timestamp = Timestamp::fromMillis(1700000000000LL + 2 * 60000LL)}));
        QCOMPARE(v.panel->entries().size(), entries);
        QCOMPARE(v.panel->rows().size(), rows);
        for (MessageRow *row : v.panel->rows())
            QVERIFY(row->messageId() != s("r1"));
    }

    void changingThePeerLandsAtTheEndAtOnceAndEmptiesTheSelection()
    {
        Shown v(many(60));
        v.f.engine.messages[kBen] = many(80, kBen);
        QTRY_VERIFY(v.atEnd());
        // Were the change animated, this long animation would show values on the way.
        v.panel->setScrollAnimationDuration(std::chrono::milliseconds(5000));
        bar(*v.panel)->setValue(0);
        v.panel->toggleSelect(s("p1"));
        QVERIFY(v.panel->selection().isActive());
        QVERIFY(v.panel->selectionBar()->isVisible());

        // The same peer again changes nothing.
        v.panel->setPeerJid(kAnna);
        QVERIFY(v.panel->selection().isActive());
        QCoreApplication::processEvents();
        QCOMPARE(bar(*v.panel)->value(), 0);

        QList<int> values;
        connect(bar(*v.panel), &QScrollBar::valueChanged, this, [&values](int value) { values << value; });
        v.panel->setPeerJid(kBen);
        QVERIFY(!v.panel->selection().isActive());
        QVERIFY(v.panel->header()->isVisible());
        QTRY_VERIFY(v.atEnd());
        // No animation: no value between the start and the end was ever shown.
        QVERIFY(!v.panel->isScrollAnimating());
        for (int value : std::as_const(values))
            QVERIFY2(value == 0 || value == bar(*v.panel)->maximum(), qPrintable(QString::number(value)));
        // The timeline is ben's from its first message on; its rows exist near the end only.
        const auto first =
            std::find_if(v.panel->entries().cbegin(), v.panel->entries().cend(),
                         [](const ui::ChatEntry &e) { return std::holds_alternative<ui::MessageEntry>(e); });
        QVERIFY(first != v.panel->entries().cend());
        QCOMPARE(std::get<ui::MessageEntry>(*first).message.id(), s("p0"));
        QCOMPARE(std::get<ui::MessageEntry>(*first).message.fromJid(), kBen);
        QCOMPARE(v.panel->rows().last()->messageId(), s("p79"));
        for (MessageRow *row : v.panel->rows())
            QCOMPARE(row->bubble()->params().message.fromJid(), kBen);
    }

    void theLightboxReplacesThePanel()
    {
        Shown v({at(s("p1"), kAnna, 0)});
        v.panel->setLightboxUrl(s("https://korvelin.local/media/bild.png"));
        QVERIFY(v.panel->lightbox());
        QVERIFY(v.panel->lightbox()->isVisible());
        QVERIFY(!v.panel->header()->isVisible());
        QVERIFY(!v.panel->timelineArea()->isVisible());
        QVERIFY(!v.panel->composer()->isVisible());
        // Closing without a main screen clears it in the panel itself.
        v.panel->lightbox()->closeButton()->click();
        QVERIFY(!v.panel->lightboxUrl());
        QVERIFY(v.panel->header()->isVisible());
        QVERIFY(v.panel->timelineArea()->isVisible());
        QVERIFY(v.panel->composer()->isVisible());
    }

    void theMainScreenKeepsThePictureAcrossSelections()
    {
        Fixture f;
        MainScreen screen(f.services);
        screen.resize(1200, 800);
        screen.show();
        screen.selectChat(kAnna);
        ChatDetailPanel *panel = screen.chatPanel();
        screen.setLightboxUrl(s("https://korvelin.local/media/bild.png"));
        QVERIFY(panel->lightbox() && panel->lightbox()->isVisible());
        screen.selectChat(kBen);
        QCOMPARE(screen.chatPanel(), panel);
        QVERIFY(panel->lightbox() && panel->lightbox()->isVisible());
        panel->lightbox()->closeButton()->click();
        QVERIFY(!screen.lightboxUrl());
        QVERIFY(panel->header()->isVisible());
        MainScreenController::clearLastSelection();
    }

    void aVanishedSelectedMessageLeavesTheSelectionNextFrame()
    {
        Shown v({at(s("o1"), kMe, 0), at(s("o2"), kMe, 1)});
        v.panel->toggleSelect(s("o1"));
        QVERIFY(v.panel->selectionBar()->isVisible());
        QVERIFY(!v.panel->header()->isVisible());
        QCOMPARE(v.panel->selectionBar()->title()->text(), s("1 markiert"));
        QVERIFY(v.panel->rows().at(1)->bubble()->params().selectionMode);

        v.f.engine.messages[kAnna].removeFirst();
        v.f.engine.notify();
        QTRY_VERIFY(!v.panel->selection().isActive());
        QVERIFY(v.panel->header()->isVisible());
        QVERIFY(!v.panel->selectionBar()->isVisible());
        QVERIFY(!v.panel->rows().first()->bubble()->params().selectionMode);
    }

    void aJumpHighlightsTheQuotedMessage()
    {
        QList<Message> messages = many(50);
        messages << Message(MessageFields{.id = s("reply"),
                                          .fromJid = kMe,
                                          .toJid = kAnna,
                                          .body = s("genau"),
                                          .timestamp = Timestamp::fromMillis(1700000000000LL + 600 * 60000LL),
                                          .status = MessageStatus::sent,
                                          .replyToId = s("p3")});
        Shown v(messages);
        QTRY_VERIFY(v.atEnd());
        v.panel->setHighlightDuration(std::chrono::hours(1));
        v.panel->jumpToMessage(s("p3"));
        QTRY_COMPARE(v.panel->highlightedMessageId(), std::optional<QString>(s("p3")));
        QVERIFY(v.panel->rows().at(3)->bubble()->params().highlighted);
        QVERIFY(v.panel->rows().at(3)->bubble()->visibleRegion().isEmpty() == false);
        // A second jump restarts the one timer: the highlight now ends by the new duration.
        v.panel->setHighlightDuration(std::chrono::milliseconds(30));
        v.panel->jumpToMessage(s("p3"));
        QTRY_VERIFY(!v.panel->highlightedMessageId());
        QVERIFY(!v.panel->rows().at(3)->bubble()->params().highlighted);

        // An id that is not in the timeline does nothing.
        v.panel->jumpToMessage(s("gone"));
        QCoreApplication::processEvents();
        QVERIFY(!v.panel->highlightedMessageId());
    }

    // ---- The timeline as a windowed list ---------------------------------------------------

    // A long conversation has rows only near what is on screen; scrolling makes the others.
    void rowsAreMadeOnlyWhereTheViewLooks()
    {
        Shown v(many(2000));
        QTRY_VERIFY(v.atEnd());
        QTRY_VERIFY(!v.panel->isScrollAnimating());
        QCOMPARE(v.panel->entries().size() > 2000, true);
        QVERIFY2(v.panel->timelineRows().size() < 80,
                 qPrintable(QString::number(v.panel->timelineRows().size())));
        QCOMPARE(v.panel->rows().last()->messageId(), s("p1999"));
        QVERIFY(!v.rowOf(s("p0")));

        bar(*v.panel)->setValue(0);
        v.settle();
        QVERIFY(v.rowOf(s("p0")));
        QVERIFY(v.rowOf(s("p0"))->isVisible());
        QVERIFY(!v.rowOf(s("p1999")));
        QVERIFY(v.panel->timelineRows().size() < 80);
    }

    // A row's height is measured once per message and width: a changed message (a reaction
    // under it) and another width measure it again; a row that is gone keeps no height for a
    // width it was not measured at.
    void rowHeightsFollowTheMessageAndTheWidth()
    {
        QList<Message> messages = many(400);
        for (Message &m : messages)
            m = m.copyWith(
                {.body = s("Eine längere Nachricht, die in einem schmalen Fenster umbricht: ") + m.id()});
        Shown v(messages);
        QTRY_VERIFY(v.atEnd());
        QTRY_VERIFY(!v.panel->isScrollAnimating());
        ui::WindowedList *list = v.panel->timelineList();
        MessageRow *row = v.rowOf(s("p395"));
        QVERIFY(row);
        const int index = list->indexOfRow(row);
        const int before = row->height();
        QCOMPARE(list->measuredHeight(index), std::optional<int>(before));

        v.f.engine.messages[kAnna][395] = v.f.engine.messages[kAnna][395].addReaction(s("me"), s("🔥"));
        v.f.engine.notify();
        v.settle();
        QCOMPARE(v.rowOf(s("p395")), row);
        QVERIFY(row->bubble()->reactionRow());
        QVERIFY2(row->height() > before, qPrintable(QString::number(row->height())));
        QCOMPARE(list->measuredHeight(index), std::optional<int>(row->height()));

        // The first message's row, measured and gone again: its height stays for this width.
        const int wide = row->height();
        bar(*v.panel)->setValue(0);
        v.settle();
        const int offscreen = list->indexOfRow(v.rowOf(s("p0")));
        QVERIFY(offscreen >= 0);
        v.panel->scrollToBottom(false);
        v.settle();
        QVERIFY(!list->rowAt(offscreen));
        QVERIFY(list->measuredHeight(offscreen));
        QCOMPARE(v.rowOf(s("p395"))->height(), wide);
        v.panel->resize(420, 900);
        v.panel->scrollToBottom(false);
        v.settle();
        row = v.rowOf(s("p395"));
        QVERIFY(row);
        QVERIFY2(row->height() > wide, qPrintable(QString::number(row->height())));
        QCOMPARE(list->measuredHeight(list->indexOfRow(row)), std::optional<int>(row->height()));
        QVERIFY(!list->measuredHeight(offscreen));
    }

    // What is on screen stays where it is while messages above it change: one gets a reaction,
    // some are deleted, a new one arrives below.
    void theViewStaysWhenMessagesAboveChange()
    {
        Shown v(many(600));
        QTRY_VERIFY(v.atEnd());
        QTRY_VERIFY(!v.panel->isScrollAnimating());
        bar(*v.panel)->setValue(bar(*v.panel)->maximum() / 2);
        v.settle();
        QWidget *viewport = v.panel->scrollArea()->viewport();
        auto topRow = [&]() -> MessageRow * {
            for (MessageRow *r : v.panel->rows()) {
                const int y = r->mapTo(viewport, QPoint(0, 0)).y();
                if (y >= 0 && y < viewport->height())
                    return r;
            }
            return nullptr;
        };
        MessageRow *watched = topRow();
        QVERIFY(watched);
        const QString id = watched->messageId();
        const int y = watched->mapTo(viewport, QPoint(0, 0)).y();
        auto yNow = [&] { return v.rowOf(id)->mapTo(viewport, QPoint(0, 0)).y(); };
        const int position = int(id.mid(1).toInt());

        // A reaction under a message just above the viewport (its row is live).
        QVERIFY(v.rowOf(QStringLiteral("p%1").arg(position - 2)));
        v.f.engine.messages[kAnna][position - 2] =
            v.f.engine.messages[kAnna][position - 2].addReaction(s("me"), s("🔥"));
        v.f.engine.notify();
        v.settle();
        QCOMPARE(yNow(), y);

        // Messages far above go, and so do two just above.
        auto &list = v.f.engine.messages[kAnna];
        list.remove(10, 50);
        list.remove(position - 50 - 4, 2);
        v.f.engine.notify();
        v.settle();
        QCOMPARE(yNow(), y);

        v.add(at(s("new"), kAnna, 100000));
        v.settle();
        QCOMPARE(yNow(), y);
    }

    // A notification that names another conversation, or only this conversation's entry (typing),
    // leaves the timeline as it is and updates the header; one that names this conversation's
    // messages updates the timeline.
    void onlyNotificationsAboutItsMessagesTouchTheTimeline()
    {
        Shown v({at(s("p1"), kAnna, 0)});
        QCOMPARE(v.panel->rows().size(), 1);
        v.f.engine.messages[kAnna].append(at(s("p2"), kAnna, 1));
        ChatChange elsewhere;
        elsewhere.added(kBen, s("b1"));
        elsewhere.conversation(kBen);
        v.f.engine.notify(elsewhere);
        QCOMPARE(v.panel->rows().size(), 1);

        v.f.engine.convs[kAnna] = Conversation(ConversationFields{
            .jid = kAnna, .name = s("anna"), .lastActivity = Timestamp::fromMillis(1), .isTyping = true});
        ChatChange typing;
        typing.conversation(kAnna);
        v.f.engine.notify(typing);
        QCOMPARE(v.panel->statusLabel()->text(), s("tippt..."));
        QCOMPARE(v.panel->rows().size(), 1);

        ChatChange arrived;
        arrived.added(kAnna, s("p2"));
        v.f.engine.notify(arrived);
        QCOMPARE(v.panel->rows().size(), 2);
    }

    // A vapor countdown goes on while its row is scrolled far away: the row stays with its bubble.
    void aRunningCountdownKeepsItsRow()
    {
        QList<Message> messages = many(300);
        messages[290] =
            Message(MessageFields{.id = s("vapor"),
                                  .fromJid = kAnna,
                                  .toJid = kMe,
                                  .body = Message::encodeVaporBody(s("gleich weg"), 30),
                                  .timestamp = Timestamp::fromMillis(1700000000000LL + 2900 * 60000LL),
                                  .status = MessageStatus::delivered})
                .forDisplay();
        Shown v(messages);
        QTRY_VERIFY(v.atEnd());
        QTRY_VERIFY(!v.panel->isScrollAnimating());
        MessageRow *vapor = v.rowOf(s("vapor"));
        QVERIFY(vapor);
        QVERIFY(vapor->bubble()->isCountdownRunning());
        QPointer<MessageRow> neighbour = v.rowOf(s("p291"));

        bar(*v.panel)->setValue(0);
        v.settle();
        QVERIFY(!neighbour);
        QCOMPARE(v.rowOf(s("vapor")), vapor);
        QVERIFY(vapor->bubble()->isCountdownRunning());
        v.panel->scrollToBottom(false);
        v.settle();
        QCOMPARE(v.rowOf(s("vapor")), vapor);
    }

    // A jump to a quoted message far up finds its bubble at once, although its row was not made.
    void aJumpFarUpFindsTheQuotedMessage()
    {
        QList<Message> messages = many(1500);
        messages << Message(
            MessageFields{.id = s("reply"),
                          .fromJid = kMe,
                          .toJid = kAnna,
                          .body = s("genau"),
                          .timestamp = Timestamp::fromMillis(1700000000000LL + 20000 * 60000LL),
                          .status = MessageStatus::sent,
                          .replyToId = s("p7")});
        Shown v(messages);
        QTRY_VERIFY(v.atEnd());
        QTRY_VERIFY(!v.panel->isScrollAnimating());
        QVERIFY(!v.rowOf(s("p7")));
        v.panel->setHighlightDuration(std::chrono::hours(1));
        v.rowOf(s("reply"))->bubble()->params().onJumpToMessage(s("p7"));
        QTRY_COMPARE(v.panel->highlightedMessageId(), std::optional<QString>(s("p7")));
        MessageRow *quoted = v.rowOf(s("p7"));
        QVERIFY(quoted);
        QVERIFY(quoted->bubble()->params().highlighted);
        QVERIFY(!quoted->bubble()->visibleRegion().isEmpty());
    }

    // A jump under way outlives the panel it started in without touching it.
    void aPanelDestroyedDuringAJump()
    {
        Shown v(many(80));
        QTRY_VERIFY(v.atEnd());
        bar(*v.panel)->setValue(bar(*v.panel)->maximum());
        v.panel->chatJump().scrollDuration = std::chrono::milliseconds(200);
        v.panel->jumpToMessage(s("p1"));
        QPointer<QScrollArea> area = v.panel->scrollArea();
        QTRY_VERIFY(bar(*v.panel)->value() < bar(*v.panel)->maximum());
        v.panel.reset();
        QVERIFY(!area);
        // The jump's remaining frames pass without the panel (each waits one turn of the loop).
        for (int turn = 0; turn < 2 * ui::ChatJump::maxAttempts; ++turn) {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QCoreApplication::processEvents();
        }
    }

    // The main window with an open conversation: own bubbles right, the peer's left, rows one
    // under the other. Set KORVELIN_UI_SHOTS to a folder to get a picture of it.
    void aConversationInTheMainWindow()
    {
        Fixture f;
        const qint64 day = 24LL * 60 * 60000;
        QList<Message> messages{
            Message(MessageFields{.id = s("a1"),
                                  .fromJid = kAnna,
                                  .toJid = kMe,
                                  .body = s("Hast du morgen Zeit?"),
                                  .timestamp = Timestamp::fromMillis(1700000000000LL - day),
                                  .status = MessageStatus::delivered}),
            Message(MessageFields{.id = s("m1"),
                                  .fromJid = kMe,
                                  .toJid = kAnna,
                                  .body = s("Ja, ab zehn."),
                                  .timestamp = Timestamp::fromMillis(1700000000000LL - day + 60000),
                                  .status = MessageStatus::read}),
            Message(MessageFields{.id = s("a2"),
                                  .fromJid = kAnna,
                                  .toJid = kMe,
                                  .body = s("Dann bis morgen beim Bahnhof, ich bringe die Unterlagen mit."),
                                  .timestamp = Timestamp::fromMillis(1700000000000LL),
                                  .status = MessageStatus::delivered}),
            Message(MessageFields{.id = s("m2"),
                                  .fromJid = kMe,
                                  .toJid = kAnna,
                                  .body = s("Super, danke!"),
                                  .timestamp = Timestamp::fromMillis(1700000000000LL + 120000),
                                  .status = MessageStatus::sent,
                                  .replyToId = s("a2")}),
        };
        f.engine.messages[kAnna] = messages;
        f.engine.convs.insert(kAnna,
                              Conversation(ConversationFields{.jid = kAnna,
                                                              .name = s("anna"),
                                                              .messages = messages,
                                                              .lastActivity = Timestamp::fromMillis(2)}));
        MainScreen screen(f.services);
        screen.resize(1200, 800);
        screen.show();
        screen.selectChat(kAnna);
        ChatDetailPanel *panel = screen.chatPanel();
        QVERIFY(QTest::qWaitForWindowExposed(&screen));
        // The panel never pushes the window wider than it was made.
        QCOMPARE(screen.width(), 1200);
        QTRY_VERIFY(panel->rows().size() == 4);
        QCoreApplication::processEvents();
        int dates = 0;
        for (QWidget *w : panel->timelineRows())
            dates += qobject_cast<ui::DateSeparator *>(w) ? 1 : 0;
        QCOMPARE(dates, 2);
        const QList<QWidget *> rows = panel->timelineRows();
        for (int i = 1; i < rows.size(); ++i)
            QVERIFY(rows.at(i - 1)->geometry().bottom() < rows.at(i)->geometry().top());
        for (MessageRow *row : panel->rows()) {
            QWidget *frame = row->bubble()->frame();
            const QRect inRow(frame->mapTo(row, QPoint(0, 0)), frame->size());
            QVERIFY(row->rect().contains(inRow));
            if (row->bubble()->params().isOutgoing)
                QVERIFY(inRow.center().x() > row->width() / 2);
            else
                QVERIFY(inRow.center().x() < row->width() / 2);
        }
        QVERIFY(panel->rows().at(3)->bubble()->replyPreview());
        if (const QString dir = qEnvironmentVariable("KORVELIN_UI_SHOTS"); !dir.isEmpty())
            screen.grab().save(dir + QStringLiteral("/chat_panel_conversation.png"));
        MainScreenController::clearLastSelection();
    }

    // Every kind of timeline row at once, at the end and at the top: groups, both day separators,
    // the unread divider, a notice, reactions, a reply, an after-read vapor message and a
    // forwarded one. Set KORVELIN_UI_SHOTS to a folder to get both pictures.
    void everyKindOfRowInTheMainWindow()
    {
        testing::ScopedTimeZone zone("Europe/Berlin");
        Fixture f;
        const qint64 base = 1700000000000LL;
        const qint64 day = 24LL * 60 * 60000;
        auto msg = [](const QString &id, const QString &from, qint64 ms, const QString &body,
                      MessageStatus status = MessageStatus::delivered) {
            return Message(MessageFields{.id = id,
                                         .fromJid = from,
                                         .toJid = from == kMe ? kAnna : kMe,
                                         .body = body,
                                         .timestamp = Timestamp::fromMillis(ms),
                                         .status = status});
        };
        QList<Message> messages;
        for (int i = 0; i < 30; ++i)
            messages << msg(s("old%1").arg(i), i % 3 ? kAnna : kMe, base - 2 * day + i * 400000LL,
                            s("Frühere Nachricht %1, mal kurz und mal etwas länger, damit sie umbricht: %2")
                                .arg(i)
                                .arg(QString(i % 4 * 12, QLatin1Char('x'))));
        messages << msg(
            s("a1"), kAnna, base - day,
            s("Hast du morgen Zeit? Ich würde gern die Unterlagen für die Wohnung mit dir durchgehen, "
              "bevor wir sie abgeben."));
        messages << msg(s("a2"), kAnna, base - day + 60000, s("Ab zehn wäre gut."));
        messages << Message(MessageFields{.id = s("m1"),
                                          .fromJid = kMe,
                                          .toJid = kAnna,
                                          .body = s("Ja, ab zehn."),
                                          .timestamp = Timestamp::fromMillis(base - day + 120000),
                                          .status = MessageStatus::read,
                                          .metadata = Json{{"reactions", Json{{"anna", "🔥"}}}}});
        messages << Message(MessageFields{.id = s("k1"),
                                          .fromJid = kAnna,
                                          .toJid = kMe,
                                          .body = s("anna hat angeklopft"),
                                          .timestamp = Timestamp::fromMillis(base - day + 180000),
                                          .status = MessageStatus::delivered,
                                          .metadata = Json{{"system", "knock"}}});
        messages << Message(MessageFields{.id = s("m2"),
                                          .fromJid = kMe,
                                          .toJid = kAnna,
                                          .body = s("Super, danke!"),
                                          .timestamp = Timestamp::fromMillis(base - day + 240000),
                                          .status = MessageStatus::delivered,
                                          .replyToId = s("a1")});
        messages
            << msg(s("a3"), kAnna, base, Message::encodeVaporBody(s("nur einmal lesen"), -1)).forDisplay();
        messages << Message(MessageFields{.id = s("a4"),
                                          .fromJid = kAnna,
                                          .toJid = kMe,
                                          .body = s("Weitergeleitet von Ben"),
                                          .timestamp = Timestamp::fromMillis(base + 60000),
                                          .status = MessageStatus::delivered,
                                          .metadata = Json{{"forwarded", true}}});
        messages << msg(s("m3"), kMe, base + 120000, s("Bin unterwegs."), MessageStatus::sending);
        f.engine.messages[kAnna] = messages;
        f.engine.convs.insert(kAnna, Conversation(ConversationFields{.jid = kAnna,
                                                                     .name = s("anna"),
                                                                     .messages = messages,
                                                                     .lastActivity = Timestamp::fromMillis(2),
                                                                     .unreadCount = 2}));
        MainScreen screen(f.services);
        screen.resize(1200, 800);
        screen.show();
        screen.selectChat(kAnna);
        ChatDetailPanel *panel = screen.chatPanel();
        QVERIFY(QTest::qWaitForWindowExposed(&screen));
        panel->setScrollAnimationDuration(std::chrono::milliseconds(10));
        QScrollBar *bar = panel->scrollArea()->verticalScrollBar();
        QTRY_VERIFY(bar->maximum() > 0 && bar->value() == bar->maximum());
        QTRY_VERIFY(!panel->isScrollAnimating());
        QCoreApplication::processEvents();
        QCOMPARE(panel->firstUnreadMessageId(), std::optional<QString>(s("a3")));
        const QString dir = qEnvironmentVariable("KORVELIN_UI_SHOTS");
        if (!dir.isEmpty())
            screen.grab().save(dir + QStringLiteral("/chat_panel_every_row_end.png"));
        bar->setValue(0);
        QCoreApplication::processEvents();
        QCOMPARE(bar->value(), 0);
        if (!dir.isEmpty())
            screen.grab().save(dir + QStringLiteral("/chat_panel_every_row_top.png"));
        MainScreenController::clearLastSelection();
    }
};

KORVELIN_TEST(ChatTimelineTest)

#include "chat_timeline_test.moc"
