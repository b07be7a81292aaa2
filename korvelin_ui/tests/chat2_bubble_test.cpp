// The message bubble with an injected clock: vapor chip and countdown, after-read report, recall
// link and ticker, the action dialog per case, selection and swipe rules, status marks, group
// corners, reply previews and the spoken label.

#include "chat/message_bubble.h"
#include "chat/reaction_row.h"
#include "chat/reply_preview.h"
#include "common/glass_dialog.h"
#include "common/plain_label.h"
#include "event_tally.h"
#include "korvelin_test.h"
#include "shots.h"
#include "test_support.h"
#include "model/json_qt.h"
#include "theme/app_theme.h"

#include <QLabel>
#include <QGuiApplication>
#include <QPointingDevice>
#include <QScopeGuard>
#include <QSet>
#include <QStyleHints>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <functional>
#include <memory>

using namespace korvelin;
using namespace korvelin::ui;
using namespace korvelin::ui::testing;
using korvelin::testing::EventTally;
using namespace std::chrono_literals;

namespace {

// Both addresses are compared as plain strings. The part before the @ matters too, since
// spokenLabel expects "anna" from the peer's address when no name is given.
const QString me = QStringLiteral("me@korvelin.local");
const QString peer = QStringLiteral("anna@korvelin.local");

// Builds a delivered vapor message to the own address with the text "geheim" wrapped by
// encodeVaporBody. A positive value is the lifetime in seconds; -1 means the message goes after it
// was read. The default timestamp equals the start of the rig's clock, so such a message is zero
// seconds old when a test begins.
Message vaporMessage(const QString &id, int seconds, const QString &from = peer, Timestamp at = utcAt(2026, 3, 1, 12))
{
    return Message(MessageFields{.id = id,
                                 .fromJid = from,
                                 .toJid = me,
                                 .body = Message::encodeVaporBody(QStringLiteral("geheim"), seconds),
                                 .type = MessageType::text,
                                 .timestamp = at,
                                 .status = MessageStatus::delivered});
}

// Returns a copy with one metadata key set and leaves the source as it was. A message without
// metadata starts from an empty object, and keys already there are kept, so calls can be chained
// to set several.
Message withMeta(const Message &m, const char *key, Json value)
{
    Json meta = m.metadata().value_or(Json::object());
    meta[key] = std::move(value);
    return m.copyWith({.metadata = meta});
}

QStringList labelTexts(QWidget *root)
{
    QStringList out;
    // isVisibleTo asks whether a label would show if the root did, so hidden labels drop out even
    // when the window itself is not on screen. That is what lets a test prove that a text is gone,
    // not merely that another was added.
    for (QLabel *l : root->findChildren<QLabel *>())
        if (l->isVisibleTo(root))
            out << l->text();
    return out;
}

// One bubble in a window, with every callback counted.
struct Rig {
    // Time stands still until a test moves it. Starting at noon makes ages easy to read: a message
    // stamped 11:59:50 is 10 s old.
    ManualClock clock{utcAt(2026, 3, 1, 12)};
    int expired = 0;
    int vaporRead = 0;
    int recalls = 0;
    int toggles = 0;
    int forwards = 0;
    int deletes = 0;
    // Names of the callbacks that went through note(), in the order they ran. The expiry, read and
    // jump callbacks keep their own counters and do not appear here.
    QStringList calls;
    // Whether the dialog was already closed when each callback ran.
    QList<bool> closedAtCall;
    QList<Message> replies;
    QStringList jumps;
    // Read by the canRecall callback at the moment the bubble asks, so a test may set it before or
    // after the bubble is built.
    bool canRecall = true;
    MessageBubble *bubble = nullptr;
    QWidget *window = nullptr;

    // Fills the parameters that every test starts from; a test changes single fields on the
    // returned value before showing it. The callbacks capture this and the clock is passed by
    // address, so a rig has to stay in place and outlive its bubble.
    MessageBubble::Params params(const Message &m, bool outgoing)
    {
        MessageBubble::Params p;
        p.message = m;
        p.ownJid = me;
        p.isOutgoing = outgoing;
        p.peerName = QStringLiteral("Anna");
        p.clock = &clock;
        p.recallEnabled = true;
        // With 30 s, an own message stamped 10 s before the clock's time can be recalled for
        // another 20 s.
        p.recallWindowSeconds = 30;
        p.canRecall = [this] { return canRecall; };
        p.onVaporExpired = [this] { ++expired; };
        p.onVaporRead = [this] { ++vaporRead; };
        p.onRecall = [this] { note(QStringLiteral("recall")); ++recalls; };
        p.onToggleSelect = [this] { note(QStringLiteral("select")); ++toggles; };
        p.onForward = [this] { note(QStringLiteral("forward")); ++forwards; };
        p.onDelete = [this] { note(QStringLiteral("delete")); ++deletes; };
        p.onReply = [this](const Message &r) { note(QStringLiteral("reply")); replies << r; };
        p.onVaporReply = [this](const Message &) { note(QStringLiteral("vaporReply")); };
        p.onCopy = [this](const Message &) { note(QStringLiteral("copy")); };
        // A reaction is noted under its own name, for instance "SignalReaction.burn", so it can be
        // told apart from the dialog's other choices in the same list.
        p.onReact = [this](SignalReaction r) { note(r.name()); };
        p.onJumpToMessage = [this](const QString &id) { jumps << id; };
        return p;
    }
    // Records the call together with the state of the dialog at that moment. A dialog counts as
    // closed when it is gone or merely hidden, since it may still exist for a while after closing.
    // It reads the bubble pointer, so that must already be set.
    void note(const QString &call)
    {
        calls << call;
        closedAtCall << (!bubble->actionDialog() || !bubble->actionDialog()->isVisible());
    }
    // Builds the bubble and puts it in a 520 by 240 window. The short intervals only decide how
    // soon the bubble looks at the time again; the time it sees still comes from the manual clock,
    // so tests get through minutes of countdown without waiting for them.
    void show(MessageBubble::Params p)
    {
        bubble = new MessageBubble(std::move(p));
        bubble->tickInterval = 1ms;
        bubble->longPressTime = 1ms;
        window = showInWindow(bubble, 520, 240);
    }
    // Moves both clocks on and lets the tickers see it.
    void advance(std::chrono::seconds s) { clock.advance(s); }
    // The window goes while the counters, lists and clock are still alive, because members are
    // destroyed only after this body has run. The bubble is not deleted separately, as it was
    // handed to the window.
    ~Rig()
    {
        delete window;
    }
};

// Texts in the order findChildren returns them, so a comparison with a list also checks the order
// of the buttons. Reactions are tool buttons, not push buttons, and do not show up here.
QStringList dialogButtons(GlassDialog *dialog)
{
    QStringList out;
    for (QPushButton *b : dialog->findChildren<QPushButton *>())
        out << b->text();
    return out;
}

// Needs the exact text, including any leading symbol, and gives nullptr when nothing matches,
// which the caller uses to try a reaction's object name instead.
QPushButton *dialogButton(GlassDialog *dialog, const QString &text)
{
    for (QPushButton *b : dialog->findChildren<QPushButton *>())
        if (b->text() == text)
            return b;
    return nullptr;
}

} // namespace

// Qt Test runs each private slot as a test, and once per row when a slot of the same name ending
// in _data exists. Where an effect comes from a ticker, a timer or a later layout, the tests wait
// with a QTRY macro; a plain QCOMPARE straight after a call means the effect must be there at
// once.
class MessageBubbleTest : public QObject {
    Q_OBJECT
private slots:
    // A file card, a video card and a voice player keep their full width where the bubble has
    // room and give way where it has not (a timeline some 400 px wide, beside the sidebar of a
    // window of the smallest width): never cut at the bubble's right edge.
    void mediaBodiesFitTheBubble_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("rowWidth");
        QTest::addColumn<int>("fullWidth");
        // With a column of 65 % of the row, 390 px leave about 253 px for the bubble and 800 px
        // about 520 px, so the first width has to squeeze the media bodies and the second has not.
        for (const int width : {390, 800}) {
            const QByteArray at = QByteArray(" in a row of ") + QByteArray::number(width);
            // newRow copies its tag, so the temporary byte array only has to live until the end of
            // the statement.
            QTest::newRow(QByteArray("file" + at).constData()) << int(MessageType::file) << width << FileBubble::kWidth;
            QTest::newRow(QByteArray("video" + at).constData()) << int(MessageType::video) << width << FileBubble::kWidth;
            QTest::newRow(QByteArray("voice" + at).constData()) << int(MessageType::audio) << width << VoiceBubble::kWidth;
        }
    }
    void mediaBodiesFitTheBubble()
    {
        QFETCH(int, type);
        QFETCH(int, rowWidth);
        QFETCH(int, fullWidth);
        // Both directions are tried within one data row, each with a fresh rig, because own and
        // received bubbles stand at opposite edges.
        for (const bool outgoing : {false, true}) {
            Rig rig;
            // The same metadata serves all three types: name, type, size and address of a file,
            // and a duration for the voice player. The long file name puts pressure on the width
            // of the card.
            const Message m(MessageFields{
                .id = QStringLiteral("f1"),
                .fromJid = outgoing ? me : peer,
                .toJid = outgoing ? peer : me,
                .body = QStringLiteral("{}"),
                .type = MessageType(type),
                .timestamp = utcAt(2026, 3, 1, 12),
                .status = MessageStatus::delivered,
                .metadata = Json{{"fileName", "einkaufsliste-fuer-das-wochenende.txt"},
                                 {"fileType", "text/plain"},
                                 {"fileSize", 2048},
                                 {"fileUrl", "/uploads/f1"},
                                 {"duration", 7}}});
            // Built by hand instead of through show(), which always uses a row 520 px wide.
            rig.bubble = new MessageBubble(rig.params(m, outgoing));
            rig.window = showInWindow(rig.bubble, rowWidth, 200);
            QWidget *body = nullptr;
            // Each type has its own widget class. Searching for that class proves that the right
            // body was built; a wrong one leaves the pointer null and stops the test before it is
            // used.
            if (type == int(MessageType::audio))
                body = rig.bubble->findChild<VoiceBubble *>();
            else if (type == int(MessageType::video))
                body = rig.bubble->findChild<VideoBody *>();
            else
                body = rig.bubble->findChild<FileBubble *>();
            QVERIFY(body);
            QWidget *frame = rig.bubble->frame();
            // The body may sit several widgets deep, so its position is mapped to the frame first.
            // QRect::right() is the last pixel inside: in a frame of 250 px the inner space ends
            // at pixel 239, and the check passes up to 240, one pixel of slack.
            const QRect inFrame(body->mapTo(frame, QPoint(0, 0)), body->size());
            // Within the frame's inner space (10 px on its right).
            QVERIFY2(inFrame.right() < frame->width() - 10 + 1,
                     qPrintable(QStringLiteral("body ends at %1 of %2").arg(inFrame.right()).arg(frame->width())));
            // With room the width has to be exact, so a body that always shrinks fails here;
            // without room it has to be strictly smaller, so one that never shrinks fails below.
            if (rowWidth >= 800)
                QCOMPARE(body->width(), fullWidth);
            else
                QVERIFY(body->width() < fullWidth);
            // The video body holds a card of its own. The body could fit while the card inside
            // kept its old width and was cut, so both must agree.
            if (auto *video = qobject_cast<VideoBody *>(body))
                QCOMPARE(video->card()->width(), video->width());
            shoot(rig.window, QStringLiteral("bubble_media_%1_%2_%3").arg(type).arg(rowWidth).arg(outgoing));
        }
    }

    // Takes one received message through its whole life: 1 s, then 5 s, then 24 s make up the 30
    // s, with a redraw in the middle and another after the end. The end must be reported exactly
    // once.
    void vaporCountdownDissolvesOnce()
    {
        Rig rig;
        rig.show(rig.params(vaporMessage(QStringLiteral("v1"), 30), false));
        // The chip names the lifetime that was chosen, while the countdown names what is left.
        // Only the second one changes as time passes.
        QCOMPARE(rig.bubble->vaporChip()->text(), QStringLiteral("30s"));
        QCOMPARE(rig.bubble->countdownText(), QStringLiteral("0:30"));
        QCOMPARE(rig.bubble->countdownLabel()->text(), QStringLiteral("⏱ 0:30"));
        QVERIFY(rig.bubble->countdownLabel()->isVisible());
        QVERIFY(rig.bubble->swipe()->swipeEnabled());
        shoot(rig.window, QStringLiteral("chat2_bubble_vapor_030"));

        rig.advance(1s);
        // Moving the clock does not change the text by itself; the next tick does, so the new
        // value is waited for.
        QTRY_COMPARE_WITH_TIMEOUT(rig.bubble->countdownText(), QStringLiteral("0:29"), 30000);
        QCOMPARE(rig.bubble->countdownLabel()->text(), QStringLiteral("⏱ 0:29"));

        // An engine notification redraws with the same id: the countdown goes on.
        rig.advance(5s);
        QTRY_COMPARE_WITH_TIMEOUT(rig.bubble->countdownText(), QStringLiteral("0:24"), 30000);
        // The clock does not move between this redraw and the next check. A countdown that had
        // started again would show 0:30 here instead of 0:24.
        rig.bubble->setParams(rig.params(vaporMessage(QStringLiteral("v1"), 30), false));
        QCOMPARE(rig.bubble->countdownText(), QStringLiteral("0:24"));
        QVERIFY(rig.bubble->isCountdownRunning());

        // Starting from 0:24, these steps bring the total to exactly 30 s, so the message must
        // dissolve at its full lifetime and not one second after it.
        for (int i = 0; i < 24; ++i)
            rig.advance(1s);
        QTRY_VERIFY_WITH_TIMEOUT(rig.bubble->isDissolved(), 30000);
        QCOMPARE(rig.expired, 1);
        QVERIFY(!rig.bubble->isCountdownRunning());
        QVERIFY(rig.bubble->countdownText().isEmpty());
        QVERIFY(!rig.bubble->countdownLabel()->isVisible());
        // The notice is waited for separately, as the flag can be set before the content has been
        // replaced. Once it shows, the secret text must be in no visible label.
        QTRY_VERIFY_WITH_TIMEOUT(labelTexts(rig.bubble).contains(QStringLiteral("Nachricht aufgelöst")), 30000);
        QVERIFY(!labelTexts(rig.bubble).contains(QStringLiteral("geheim")));
        QVERIFY(!rig.bubble->swipe()->swipeEnabled());
        QVERIFY(rig.bubble->semanticsLabel().contains(QStringLiteral("Nachricht aufgelöst")));
        shoot(rig.window, QStringLiteral("chat2_bubble_vapor_dissolved"));

        // Neither more time nor another redraw expires it again.
        rig.advance(10s);
        rig.bubble->setParams(rig.params(vaporMessage(QStringLiteral("v1"), 30), false));
        // Gives a second report the chance to arrive. Without it the unchanged count would prove
        // little, since a queued call would not have run yet.
        QCoreApplication::processEvents();
        QCOMPARE(rig.expired, 1);
        QVERIFY(rig.bubble->isDissolved());
    }

    // The caller keeps the countdown per message id: a new bubble of the message (the chat opened
    // again) goes on where it stood, and one whose countdown ended meanwhile is dissolved at once
    // and reports the end once.
    void aCountdownKeptByTheCallerGoesOnInANewBubble()
    {
        Rig rig;
        // This is the time already run, not the time left: 12 s of 30 give 0:18, 20 s give 0:10,
        // and 31 s lie past the end.
        std::optional<std::chrono::milliseconds> run = 12s;
        auto params = [&] {
            MessageBubble::Params p = rig.params(vaporMessage(QStringLiteral("v1"), 30), false);
            // The bubble asks through this callback, which refers to the variable itself, so
            // changing run moves the countdown on. The manual clock is not touched in this test.
            p.vaporCountdown = [&run] { return run; };
            return p;
        };
        rig.show(params());
        QCOMPARE(rig.bubble->countdownText(), QStringLiteral("0:18"));
        QVERIFY(rig.bubble->isCountdownRunning());
        run = 20s;
        QTRY_COMPARE_WITH_TIMEOUT(rig.bubble->countdownText(), QStringLiteral("0:10"), 30000);

        // Deleting the window stands for closing the chat. The rig's pointers are stale until
        // show() sets new ones, while its counters carry on over all the bubbles of the test.
        delete rig.window;
        rig.show(params());
        QCOMPARE(rig.bubble->countdownText(), QStringLiteral("0:10"));
        run = 31s;
        QTRY_VERIFY_WITH_TIMEOUT(rig.bubble->isDissolved(), 30000);
        QCOMPARE(rig.expired, 1);

        delete rig.window;
        // The third bubble starts with a countdown that is already over. It must be dissolved
        // before any tick, but its report may follow a little later, hence the wait. The count of
        // 2 is one from the bubble before and one from this.
        rig.show(params());
        QVERIFY(rig.bubble->isDissolved());
        QVERIFY(!rig.bubble->isCountdownRunning());
        QTRY_COMPARE_WITH_TIMEOUT(rig.expired, 2, 30000);
        QVERIFY(!labelTexts(rig.bubble).contains(QStringLiteral("geheim")));
    }

    // The same bubble is given another message. The clock then stands 10 s past the second
    // message's timestamp, yet 300 s show as a full 5:00: the countdown begins when the bubble
    // gets the message, not when it was sent.
    void newIdStartsAfresh()
    {
        Rig rig;
        rig.show(rig.params(vaporMessage(QStringLiteral("v1"), 30), false));
        rig.advance(10s);
        QTRY_COMPARE_WITH_TIMEOUT(rig.bubble->countdownText(), QStringLiteral("0:20"), 30000);
        rig.bubble->setParams(rig.params(vaporMessage(QStringLiteral("v2"), 300), false));
        QCOMPARE(rig.bubble->countdownText(), QStringLiteral("5:00"));
        QCOMPARE(rig.bubble->vaporChip()->text(), QStringLiteral("5m"));
    }

    // Here the mark arrives in a redraw with the same id while the countdown is running. It has to
    // stop the countdown and change the look at once, without any time passing.
    void expiredMarkOnRedrawDissolves()
    {
        Rig rig;
        rig.show(rig.params(vaporMessage(QStringLiteral("v1"), 30), false));
        rig.bubble->setParams(rig.params(withMeta(vaporMessage(QStringLiteral("v1"), 30), "vaporExpired", true), false));
        QVERIFY(rig.bubble->isDissolved());
        QVERIFY(!rig.bubble->isCountdownRunning());
        QCOMPARE(rig.bubble->fillColor(), AppColors::withOpacity(AppColors::lineGrey, 0.3));
        QVERIFY(!rig.bubble->swipe()->swipeEnabled());
        // The engine's own timers expire it; the display reports nothing.
        QCOMPARE(rig.expired, 0);
    }

    void vaporChip_data()
    {
        QTest::addColumn<int>("seconds");
        QTest::addColumn<QString>("chip");
        QTest::addColumn<QString>("countdown");
        // The chip drops what does not fill a whole unit, so 90 s become 1m, while the countdown
        // keeps the rest as 1:30. The countdown has no hours: 3600 s are written as 60:00. An
        // after-read message has a chip but no countdown text.
        QTest::newRow("30 s") << 30 << QStringLiteral("30s") << QStringLiteral("0:30");
        QTest::newRow("90 s") << 90 << QStringLiteral("1m") << QStringLiteral("1:30");
        QTest::newRow("one hour") << 3600 << QStringLiteral("1h") << QStringLiteral("60:00");
        QTest::newRow("after read") << -1 << QStringLiteral("nach Lesen") << QString();
    }
    void vaporChip()
    {
        QFETCH(int, seconds);
        Rig rig;
        // Shown as an own message, so the chip and the countdown are checked on the sender's side
        // as well.
        rig.show(rig.params(vaporMessage(QStringLiteral("v"), seconds), true));
        QTEST(rig.bubble->vaporChip()->text(), "chip");
        QTEST(rig.bubble->countdownText(), "countdown");
        // Only a positive lifetime starts the countdown; the -1 of an after-read message must
        // leave it standing still.
        QCOMPARE(rig.bubble->isCountdownRunning(), seconds > 0);
    }

    // Unlike the redraw case, the mark is present when the bubble is built, so the dissolved look
    // must come from the first set-up and no countdown may ever start.
    void expiredAtSetUp()
    {
        Rig rig;
        rig.show(rig.params(withMeta(vaporMessage(QStringLiteral("v"), 30), "vaporExpired", true), false));
        QVERIFY(rig.bubble->isDissolved());
        QVERIFY(rig.bubble->countdownText().isEmpty());
        QVERIFY(!rig.bubble->isCountdownRunning());
        QVERIFY(!rig.bubble->swipe()->swipeEnabled());
        QCOMPARE(rig.bubble->fillColor(), AppColors::withOpacity(AppColors::lineGrey, 0.3));
        shoot(rig.window, QStringLiteral("chat2_bubble_vapor_expired_mark"));
    }

    void afterRead_data()
    {
        QTest::addColumn<bool>("outgoing");
        QTest::addColumn<bool>("alreadyRead");
        QTest::addColumn<int>("reports");
        QTest::newRow("received") << false << false << 1;
        QTest::newRow("received, already read") << false << true << 0;
        // An own after-read message is not reported as read by its sender.
        QTest::newRow("own") << true << false << 0;
    }
    // A received after-read message is reported once when it is shown. One that carries the
    // vaporRead mark, or was sent by the user, is not reported at all.
    void afterRead()
    {
        QFETCH(bool, outgoing);
        QFETCH(bool, alreadyRead);
        Rig rig;
        Message m = vaporMessage(QStringLiteral("r1"), -1, outgoing ? me : peer);
        if (alreadyRead)
            m = withMeta(m, "vaporRead", true);
        rig.show(rig.params(m, outgoing));
        QFETCH(int, reports);
        // Only an expected report can be waited for. For the rows that expect none, the check
        // after the redraws and the rounds of event processing has to show that nothing came.
        if (reports > 0)
            QTRY_COMPARE_WITH_TIMEOUT(rig.vaporRead, reports, 30000);
        // Redraws, also with a new message value of the same id, never report again.
        rig.bubble->setParams(rig.params(m, outgoing));
        // The changed status makes this a different message value with the same id. A bubble that
        // compared whole values instead of ids would report a second time.
        rig.bubble->setParams(rig.params(m.copyWith({.status = MessageStatus::read}), outgoing));
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
        QCOMPARE(rig.vaporRead, reports);
        QVERIFY(rig.bubble->countdownText().isEmpty());
    }

    void recallLinkFollowsTheWindow()
    {
        Rig rig;
        // Sent 10 s before the clock's time, so 20 s of the 30 s window are left. The steps below
        // go to 29 s, 30 s and 31 s.
        const Message own = textMessage("o1", me, rig.clock.now().addSeconds(-10), QStringLiteral("hallo"));
        rig.show(rig.params(own, true));
        QVERIFY(rig.bubble->recallLink()->isVisible());
        QVERIFY(rig.bubble->isRecallTickerRunning());
        shoot(rig.window, QStringLiteral("chat2_bubble_recall_link"));
        // The callback only counts, so the message stays as it is and the link remains for the
        // checks that follow.
        QTest::mouseClick(rig.bubble->recallLink(), Qt::LeftButton);
        QCOMPARE(rig.recalls, 1);

        rig.advance(19s); // 29 s: still inside
        QCoreApplication::processEvents();
        QVERIFY(rig.bubble->recallLink()->isVisible());
        // The limit itself is outside: at exactly 30 s the link must go, although at 29 s it was
        // still there.
        rig.advance(1s); // 30 s: the window has passed
        QTRY_VERIFY_WITH_TIMEOUT(!rig.bubble->recallLink()->isVisible(), 30000);
        rig.advance(1s); // past the window the ticker stops by itself
        QTRY_VERIFY_WITH_TIMEOUT(!rig.bubble->isRecallTickerRunning(), 30000);
        QVERIFY(!rig.bubble->isWithinRecallWindow());
    }

    void recallRules_data()
    {
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<bool>("canRecall");
        QTest::addColumn<bool>("outgoing");
        QTest::addColumn<bool>("link");
        QTest::addColumn<bool>("inDialog");
        // The link needs all three conditions. The dialog's entry does not depend on canRecall,
        // only on recall being enabled and the message being an own one inside its window.
        QTest::newRow("on, may") << true << true << true << true << true;
        QTest::newRow("on, may not: dialog still offers") << true << false << true << false << true;
        QTest::newRow("undo send off") << false << true << true << false << false;
        QTest::newRow("peer's message") << true << true << false << false << false;
    }
    void recallRules()
    {
        QFETCH(bool, enabled);
        QFETCH(bool, canRecall);
        QFETCH(bool, outgoing);
        Rig rig;
        rig.canRecall = canRecall;
        const Message m = textMessage("o1", outgoing ? me : peer, rig.clock.now().addSeconds(-10), QStringLiteral("x"));
        // The value is changed before show(), so the bubble is built with the setting and does not
        // have to react to a later change.
        auto p = rig.params(m, outgoing);
        p.recallEnabled = enabled;
        rig.show(p);
        QFETCH(bool, link);
        // A bubble may have no recall link at all, so the pointer is tested first; a missing link
        // and a hidden one both count as not shown.
        QCOMPARE(rig.bubble->recallLink() && rig.bubble->recallLink()->isVisible(), link);
        // The ticker runs for an own message with recall enabled even when canRecall says no, so a
        // hidden link is no proof that the ticker rests.
        QCOMPARE(rig.bubble->isRecallTickerRunning(), enabled && outgoing);
        rig.bubble->showMessageActionDialog();
        QVERIFY(rig.bubble->actionDialog());
        QFETCH(bool, inDialog);
        QCOMPARE(dialogButtons(rig.bubble->actionDialog()).contains(QStringLiteral("↩ Zurückholen")), inDialog);
    }

    void dialogButtonsPerCase_data()
    {
        QTest::addColumn<Message>("message");
        QTest::addColumn<bool>("outgoing");
        QTest::addColumn<QStringList>("buttons");
        const QStringList all{QStringLiteral("Antworten"), QStringLiteral("Vapor-Antwort"), QStringLiteral("Kopieren"),
                              QStringLiteral("Weiterleiten"), QStringLiteral("Löschen"), QStringLiteral("Auswählen")};
        QTest::newRow("peer's text") << textMessage("t", peer, utcAt(2026, 3, 1, 11), QStringLiteral("hi")) << false
                                     << all;
        QStringList withRecall = all;
        // Index 4 lies between "Weiterleiten" and "Löschen". The lists are compared whole, so the
        // recall entry must appear in exactly this place.
        withRecall.insert(4, QStringLiteral("↩ Zurückholen"));
        // Ten seconds before noon is inside the 30 s window; the row after it uses eleven o'clock,
        // an hour outside, and must get the list without recall.
        QTest::newRow("own text inside the window")
            << textMessage("t", me, utcAt(2026, 3, 1, 11, 59, 50), QStringLiteral("hi")) << true << withRecall;
        QTest::newRow("own text after the window")
            << textMessage("t", me, utcAt(2026, 3, 1, 11), QStringLiteral("hi")) << true << all;
        QStringList vapor = all;
        // Only forwarding is taken away from a vapor message; replying, copying, deleting and
        // selecting stay.
        vapor.removeAll(QStringLiteral("Weiterleiten"));
        QTest::newRow("vapor: no forwarding") << vaporMessage(QStringLiteral("v"), 30) << false << vapor;
    }
    void dialogButtonsPerCase()
    {
        QFETCH(Message, message);
        QFETCH(bool, outgoing);
        Rig rig;
        rig.show(rig.params(message, outgoing));
        rig.bubble->showMessageActionDialog();
        GlassDialog *dialog = rig.bubble->actionDialog();
        QVERIFY(dialog);
        QCOMPARE(dialog->titleLabel()->text(), QStringLiteral("Nachricht"));
        QTEST(dialogButtons(dialog), "buttons");
        shoot(dialog, QStringLiteral("chat2_bubble_dialog_") + QString::number(QTest::currentDataTag()[0] == 'p' ? 0 : QString::fromLatin1(QTest::currentDataTag()).size()));
    }

    // Every choice closes the dialog before its callback runs, and calls only its own.
    void dialogChoicesCloseFirst_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("call");
        QTest::newRow("reply") << QStringLiteral("Antworten") << QStringLiteral("reply");
        QTest::newRow("vapor reply") << QStringLiteral("Vapor-Antwort") << QStringLiteral("vaporReply");
        QTest::newRow("copy") << QStringLiteral("Kopieren") << QStringLiteral("copy");
        QTest::newRow("forward") << QStringLiteral("Weiterleiten") << QStringLiteral("forward");
        QTest::newRow("recall") << QStringLiteral("↩ Zurückholen") << QStringLiteral("recall");
        QTest::newRow("delete") << QStringLiteral("Löschen") << QStringLiteral("delete");
        QTest::newRow("select") << QStringLiteral("Auswählen") << QStringLiteral("select");
        // This row gives an object name instead of a button text, because reactions are found as
        // tool buttons by name.
        QTest::newRow("reaction") << QStringLiteral("reaction_burn") << QStringLiteral("SignalReaction.burn");
    }
    void dialogChoicesCloseFirst()
    {
        QFETCH(QString, button);
        Rig rig;
        // An own text only 5 s old is the one kind that offers every entry, forwarding and recall
        // included, so one message serves all rows.
        rig.show(rig.params(textMessage("o1", me, rig.clock.now().addSeconds(-5), QStringLiteral("hallo")), true));
        rig.bubble->showMessageActionDialog();
        GlassDialog *dialog = rig.bubble->actionDialog();
        QVERIFY(dialog);
        QAbstractButton *target = dialogButton(dialog, button);
        // Reached when no push button carries the text. A target that neither search finds fails
        // with the name of the missing button.
        if (!target)
            target = dialog->findChild<QToolButton *>(button);
        QVERIFY2(target, qPrintable(button));
        // click() runs the handlers before it returns, so the calls can be compared on the next
        // line without waiting.
        target->click();
        QTEST(rig.calls.value(0), "call");
        QCOMPARE(rig.calls.size(), 1);
        // Compared as a whole list: exactly one callback ran, and the dialog was closed by then. A
        // callback that opens a window of its own would otherwise find the old dialog still in the
        // way.
        QCOMPARE(rig.closedAtCall, QList<bool>{true});
        QTRY_VERIFY_WITH_TIMEOUT(!rig.bubble->actionDialog(), 30000);
    }

    // The preview must show the readable form of a vapor message and not its encoded body. As
    // plain text, markup in a peer's message stays as typed.
    void dialogShowsDisplayText()
    {
        Rig rig;
        rig.show(rig.params(vaporMessage(QStringLiteral("v"), 30), false));
        rig.bubble->showMessageActionDialog();
        auto *preview = rig.bubble->actionDialog()->findChild<QLabel *>(QStringLiteral("actionPreview"));
        QVERIFY(preview);
        QCOMPARE(preview->text(), QStringLiteral("💨 geheim"));
        QCOMPARE(preview->textFormat(), Qt::PlainText);
    }

    // Goes through the presses outside selection mode with one bubble: a click, a held press and
    // the secondary button. None of them may toggle the selection.
    void longPressAndTaps()
    {
        Rig rig;
        rig.show(rig.params(textMessage("t1", peer, utcAt(2026, 3, 1, 11), QStringLiteral("hallo")), false));
        QWidget *frame = rig.bubble->frame();
        // A tap outside selection mode does nothing.
        QTest::mouseClick(frame, Qt::LeftButton, {}, QPoint(5, 5));
        QCOMPARE(rig.toggles, 0);
        QVERIFY(!rig.bubble->actionDialog());
        // Outside selection mode the text can be marked with the mouse; selectionMode checks that
        // this is switched off there.
        QVERIFY(rig.bubble->textLabel()->textInteractionFlags() & Qt::TextSelectableByMouse);
        // A held press opens the dialog.
        QTest::mousePress(frame, Qt::LeftButton, {}, QPoint(5, 5));
        // The dialog has to open while the button is still down. The release comes afterwards and
        // must not be taken for a tap.
        QTRY_VERIFY_WITH_TIMEOUT(rig.bubble->actionDialog(), 30000);
        QTest::mouseRelease(frame, Qt::LeftButton, {}, QPoint(5, 5));
        QCOMPARE(rig.toggles, 0);
        // The secondary button is the caller's.
        rig.bubble->actionDialog()->close();
        QTest::mousePress(frame, Qt::RightButton, {}, QPoint(5, 5));
        QTest::mouseRelease(frame, Qt::RightButton, {}, QPoint(5, 5));
        QCOMPARE(rig.toggles, 0);
    }

    // The same gestures in selection mode: both a click and a held press toggle, the dialog stays
    // away, and text marking and swiping are switched off so that they cannot compete with
    // selecting.
    void selectionMode()
    {
        Rig rig;
        auto p = rig.params(textMessage("t1", peer, utcAt(2026, 3, 1, 11), QStringLiteral("hallo")), false);
        p.selectionMode = true;
        p.selected = true;
        rig.show(p);
        QWidget *frame = rig.bubble->frame();
        QTest::mouseClick(frame, Qt::LeftButton, {}, QPoint(5, 5));
        QCOMPARE(rig.toggles, 1);
        QTest::mousePress(frame, Qt::LeftButton, {}, QPoint(5, 5));
        // The second toggle comes while the button is still held. The release that follows must
        // leave the count at 2, or one long press would select and deselect again.
        QTRY_COMPARE_WITH_TIMEOUT(rig.toggles, 2, 30000);
        QTest::mouseRelease(frame, Qt::LeftButton, {}, QPoint(5, 5));
        QCOMPARE(rig.toggles, 2);
        QVERIFY(!rig.bubble->actionDialog());
        QVERIFY(!(rig.bubble->textLabel()->textInteractionFlags() & Qt::TextSelectableByMouse));
        QVERIFY(!rig.bubble->swipe()->swipeEnabled());
        QTRY_COMPARE_WITH_TIMEOUT(rig.bubble->rowBackground(), AppColors::withOpacity(AppColors::accentOrange, 0.22), 30000);
        shoot(rig.window, QStringLiteral("chat2_bubble_selected"));
    }

    // A finger works as a mouse does: a held finger opens the dialog (or, in selection mode,
    // selects), a tap in selection mode selects, and a horizontal swipe answers instead.
    void touchOnBubble_data()
    {
        // Each row describes a gesture by its distance and by whether the finger rests, then gives
        // the dialog, toggles and replies it must cause. In no row does more than one of these
        // happen.
        QTest::addColumn<bool>("selectionMode");
        QTest::addColumn<int>("swipeBy");
        QTest::addColumn<bool>("hold");
        QTest::addColumn<bool>("dialog");
        QTest::addColumn<int>("toggles");
        QTest::addColumn<int>("replies");
        QTest::newRow("held finger opens the dialog") << false << 0 << true << true << 0 << 0;
        QTest::newRow("tap does nothing") << false << 0 << false << false << 0 << 0;
        QTest::newRow("swipe answers") << false << 80 << false << false << 0 << 1;
        QTest::newRow("held finger in selection mode selects") << true << 0 << true << false << 1 << 0;
        QTest::newRow("tap in selection mode selects") << true << 0 << false << false << 1 << 0;
    }
    void touchOnBubble()
    {
        QFETCH(bool, selectionMode);
        QFETCH(int, swipeBy);
        QFETCH(bool, hold);
        Rig rig;
        auto p = rig.params(textMessage("t1", peer, utcAt(2026, 3, 1, 11), QStringLiteral("hallo")), false);
        p.selectionMode = selectionMode;
        rig.show(p);
        // Only a held finger may reach the long press.
        if (!hold)
            rig.bubble->longPressTime = 1h;
        // Static, so the touch screen is created once and used by all rows instead of adding
        // another device for each.
        static QPointingDevice *screen = QTest::createTouchDevice(QInputDevice::DeviceType::TouchScreen);
        // Each row's touch lands where the row before it touched, and would make a double tap.
        QStyleHints *hints = QGuiApplication::styleHints();
        const int doubleClick = hints->mouseDoubleClickInterval();
        hints->setMouseDoubleClickInterval(0);
        // A failing check leaves the function early. The guard puts the old interval back in that
        // case too, which matters because the setting belongs to the whole application.
        const auto restore = qScopeGuard([&] { hints->setMouseDoubleClickInterval(doubleClick); });
        QWidget *frame = rig.bubble->frame();
        const QPoint start(5, 5);
        // The touch sequence is a temporary that sends its event when it is destroyed at the end
        // of the statement, so each of these lines is one event of its own. Positions are relative
        // to the frame.
        QTest::touchEvent(rig.window, screen).press(0, start, frame);
        if (swipeBy > 0) {
            // The finger moves in two steps, to 40 px and then to 80 px, so the swipe is seen as a
            // movement and not as a single jump.
            QTest::touchEvent(rig.window, screen).move(0, start + QPoint(swipeBy / 2, 0), frame);
            QTest::touchEvent(rig.window, screen).move(0, start + QPoint(swipeBy, 0), frame);
        }
        // The finger stays down until the long press has had its effect; releasing at once would
        // turn the hold into a tap.
        if (hold)
            QTRY_VERIFY_WITH_TIMEOUT(rig.bubble->actionDialog() || rig.toggles > 0, 30000);
        QTest::touchEvent(rig.window, screen).release(0, start + QPoint(swipeBy, 0), frame);
        QFETCH(bool, dialog);
        QCOMPARE(rig.bubble->actionDialog() != nullptr, dialog);
        QTEST(rig.toggles, "toggles");
        // The list's size type is wider than int, and QTEST needs the type of the column, hence
        // the cast.
        QTEST(int(rig.replies.size()), "replies");
    }

    // A text that fits stands on one line; only a longer one wraps, inside the column's share of
    // the row.
    void textWrapsOnlyWhenItMustFit_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("wraps");
        QTest::newRow("short") << QStringLiteral("Hast du morgen Zeit?") << false;
        // This text nearly fills the column. It fails when a label wraps too early, which the
        // short text would not reveal.
        QTest::newRow("most of the column") << QStringLiteral("Ja, ab zehn am Bahnhof, bis dann!") << false;
        QTest::newRow("long") << QStringLiteral("Dann bis morgen beim Bahnhof, ich bringe die Unterlagen mit, "
                                                "und wenn es regnet, treffen wir uns drinnen am Kiosk.")
                              << true;
    }
    void textWrapsOnlyWhenItMustFit()
    {
        QFETCH(QString, text);
        Rig rig;
        rig.show(rig.params(textMessage("w", peer, utcAt(2026, 3, 1, 11), text), false));
        QLabel *label = rig.bubble->textLabel();
        QVERIFY(label);
        const int line = label->fontMetrics().lineSpacing();
        QFETCH(bool, wraps);
        // Two line heights divide the cases: below that the text stands on one line, from there on
        // it has wrapped. The height is waited for, since it settles with the layout.
        QTRY_VERIFY2(wraps ? label->height() >= 2 * line : label->height() < 2 * line,
                     qPrintable(QString::number(label->height())));
        // In the 520 px row of the rig the label may be at most 338 px wide.
        QVERIFY(label->width() <= rig.bubble->width() * 0.65);
    }

    // The wrapped label keeps its size hint between layouts; a new text, font or margin is measured
    // anew.
    void wrappedLabelHintFollowsItsText()
    {
        // The label has no parent, so the unique_ptr owns it.
        std::unique_ptr<QLabel> label(wrappedPlainLabel(QStringLiteral("kurz"), AppTheme::textStyle(14), AppColors::accentOrange));
        const QSize shortHint = label->sizeHint();
        // Asked twice without a change in between, so the second answer may be the kept one and
        // must equal the first.
        QCOMPARE(label->sizeHint(), shortHint);
        label->setText(QStringLiteral("kurz\nund eine zweite, deutlich längere Zeile"));
        const QSize twoLines = label->sizeHint();
        QVERIFY(twoLines.width() > shortHint.width());
        QVERIFY(twoLines.height() > shortHint.height());
        label->setFont(AppTheme::textStyle(20));
        QVERIFY(label->sizeHint().width() > twoLines.width());
        const QSize bigger = label->sizeHint();
        label->setContentsMargins(10, 0, 10, 0);
        // Margins of 10 px left and right must add exactly 20 px. A kept hint that ignored the
        // change would still give the old width.
        QCOMPARE(label->sizeHint().width(), bigger.width() + 20);
    }

    // The sizes the wrapped label keeps are the toolkit label's own: a twin QLabel set up the same
    // way gives the same height at every width and the same minimum, also after each change of
    // what they depend on, and asked again in another order.
    void wrappedLabelSizesAreTheLabelsOwn()
    {
        const QFont font = AppTheme::textStyle(14);
        // Both labels start with an empty text, so the first change already has to replace sizes
        // measured for nothing.
        std::unique_ptr<QLabel> label(wrappedPlainLabel(QString(), font, AppColors::accentOrange));
        QLabel twin;
        twin.setWordWrap(true);
        showPlain(&twin, QString(), font, AppColors::accentOrange);
        const auto compare = [&](const char *step) {
            // The list covers zero, a single pixel and a width far beyond the text. 120 and 260
            // come again at the end, after other widths were asked for, so a kept height that
            // belongs to another width would show.
            for (const int width : {0, 1, 40, 120, 260, 341, 600, 4000, 120, 260}) {
                // QFAIL returns from the lambda only. The failure is recorded with the step's name
                // and the width, and the steps after it still run.
                if (label->heightForWidth(width) != twin.heightForWidth(width))
                    QFAIL(qPrintable(QStringLiteral("%1: height at %2: %3, the label's %4")
                                         .arg(QLatin1String(step))
                                         .arg(width)
                                         .arg(label->heightForWidth(width))
                                         .arg(twin.heightForWidth(width))));
            }
            QCOMPARE(label->minimumSizeHint(), twin.minimumSizeHint());
        };
        // Applies one change to both labels and compares them straight away. The changes add up:
        // by the time the frame is tested, the larger font, the margins and the indent are in
        // place as well.
        const auto both = [&](const std::function<void(QLabel &)> &change, const char *step) {
            change(*label);
            change(twin);
            compare(step);
        };
        // One word, a sentence that wraps, lines with an empty one between them and an emoji from
        // another font, and 1000 characters without a line break.
        for (const QString &text :
             {QStringLiteral("kurz"), QStringLiteral("Dann bis morgen beim Bahnhof, ich bringe die Unterlagen mit."),
              QStringLiteral("Zeile eins\nZeile zwei ist länger als die erste\n\nnach einer leeren 🔥"),
              QString(QStringLiteral("wort ")).repeated(200)}) {
            both([&](QLabel &l) { l.setText(text); }, "text");
        }
        both([](QLabel &l) { l.setFont(AppTheme::textStyle(20)); }, "font");
        both([](QLabel &l) { l.setContentsMargins(7, 3, 11, 5); }, "contents margins");
        both([](QLabel &l) { l.setMargin(4); }, "margin");
        both([](QLabel &l) { l.setIndent(9); }, "indent");
        both([](QLabel &l) { l.setTextInteractionFlags(Qt::TextSelectableByMouse); }, "selectable");
        // The text changes once more under the new font, margins and interaction flags, so that a
        // kept size cannot survive a change of text in that state either.
        both([](QLabel &l) { l.setText(QStringLiteral("ein anderer Text, der an schmalen Stellen umbricht")); },
             "text again");
        both([](QLabel &l) { l.setMinimumWidth(90); }, "minimum width");
        both(
            [](QLabel &l) {
                // The frame takes 3 px on each side away from the text, which changes where lines
                // break at a given width.
                l.setFrameStyle(QFrame::Box | QFrame::Plain);
                l.setLineWidth(3);
            },
            "frame");
        both([](QLabel &l) { l.setAlignment(Qt::AlignRight); }, "alignment");
        // Left to the end, because the steps before it depend on wrapping.
        both([](QLabel &l) { l.setWordWrap(false); }, "unwrapped");
    }

    // A message's text, selectable, is painted once after it was resized and measured: its first
    // paint lays the text out at the new width without asking for a second paint.
    void selectableWrappedLabelIsPaintedOnceAfterAResize()
    {
        QWidget window;
        window.resize(400, 300);
        QLabel *label = wrappedPlainLabel(QStringLiteral("eine Nachricht, die bei dieser Breite umbricht und noch "
                                                         "ein wenig weitergeht"),
                                          AppTheme::textStyle(14), AppColors::accentOrange, &window);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        label->setGeometry(0, 0, 300, label->heightForWidth(300));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Lets the paints that belong to opening the window pass before counting begins.
        QTest::qWait(50);
        const EventTally paints(label);
        // As a row's layout does it: the size asked for at the new width, then given.
        label->setGeometry(0, 0, 200, label->heightForWidth(200));
        QTRY_COMPARE(paints.count, 1);
        // QTRY_COMPARE succeeds as soon as the first paint arrives. The extra wait leaves time for
        // a second one, which would raise the count to 2.
        QTest::qWait(100);
        QCOMPARE(paints.count, 1);
    }

    // A plain label paints its text in its colour over what lies beneath it, under the program's
    // own style sheet, and a second showPlain gives it the new colour.
    void plainLabelPaintsInItsColour()
    {
        QWidget page;
        page.setStyleSheet(AppTheme::darkTheme().styleSheet);
        // The page paints a black ground of its own, so what lies beneath the label is a known
        // colour, and a label that painted its own background would cover it.
        page.setAutoFillBackground(true);
        QPalette black = page.palette();
        black.setColor(QPalette::Window, Qt::black);
        page.setPalette(black);
        // Large bold letters have strokes wide enough to contain pixels of the pure colour; thin
        // ones could consist of blended edge pixels alone.
        QLabel *label = plainLabel(QStringLiteral("HHHH"), AppTheme::textStyle(24, QFont::Bold), AppColors::infoCyan, &page);
        label->move(4, 4);
        label->adjustSize();
        // The label starts at 4 px, and 8 px more in each direction leave the same black border on
        // all sides.
        page.resize(label->width() + 8, label->height() + 8);
        // Collects every colour in a picture of the page. The alpha byte is forced to opaque
        // because QColor::rgb() always returns it so, and the values could not match otherwise.
        const auto colours = [&] {
            const QImage shot = page.grab().toImage();
            QSet<QRgb> seen;
            for (int y = 0; y < shot.height(); ++y)
                for (int x = 0; x < shot.width(); ++x)
                    seen.insert(shot.pixel(x, y) | 0xff000000u);
            return seen;
        };
        QSet<QRgb> seen = colours();
        QVERIFY(seen.contains(QColor(Qt::black).rgb()));
        QVERIFY(seen.contains(AppColors::infoCyan.rgb()));
        // Same text and font, so only the colour can differ. The old colour must be gone
        // completely, not just joined by the new one.
        showPlain(label, label->text(), AppTheme::textStyle(24, QFont::Bold), AppColors::alertRed);
        seen = colours();
        QVERIFY(seen.contains(AppColors::alertRed.rgb()));
        QVERIFY(!seen.contains(AppColors::infoCyan.rgb()));
    }

    void statusMarks_data()
    {
        QTest::addColumn<bool>("outgoing");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("glyph");
        QTest::addColumn<QColor>("color");
        QTest::newRow("sending") << true << int(MessageStatus::sending) << int(ChatGlyph::clock) << AppColors::textGrey;
        QTest::newRow("sent") << true << int(MessageStatus::sent) << int(ChatGlyph::check) << AppColors::textGrey;
        // Delivered and read share the double check and differ in colour alone, which is why the
        // colour has a column of its own.
        QTest::newRow("delivered") << true << int(MessageStatus::delivered) << int(ChatGlyph::doubleCheck)
                                   << AppColors::onlineGreen;
        QTest::newRow("read") << true << int(MessageStatus::read) << int(ChatGlyph::doubleCheck) << AppColors::infoCyan;
        // -1 stands for no mark: a received message shows none, whatever its status. The empty
        // colour is never compared.
        QTest::newRow("peer") << false << int(MessageStatus::read) << -1 << QColor();
    }
    void statusMarks()
    {
        QFETCH(bool, outgoing);
        QFETCH(int, status);
        Rig rig;
        const Message m = textMessage("s", outgoing ? me : peer, utcAt(2026, 3, 1, 11), QStringLiteral("x"))
                              .copyWith({.status = static_cast<MessageStatus>(status)});
        rig.show(rig.params(m, outgoing));
        QFETCH(int, glyph);
        const auto shown = rig.bubble->statusGlyph();
        QCOMPARE(shown ? int(*shown) : -1, glyph);
        if (shown)
            QTEST(rig.bubble->statusColor(), "color");
        shoot(rig.window, QStringLiteral("chat2_bubble_status_") + QString::fromLatin1(QTest::currentDataTag()));
    }

    void groupShape_data()
    {
        QTest::addColumn<bool>("outgoing");
        QTest::addColumn<bool>("first");
        QTest::addColumn<bool>("last");
        QTest::addColumn<QList<qreal>>("radii");
        QTest::addColumn<QMargins>("margins");
        // The small radius of 4 marks the last bubble of a group: third in the list for an own
        // message, fourth for the peer's. The margins read left, top, right, bottom; the outer
        // ends of a group get 4 px and the sides facing a neighbour 1 px.
        QTest::newRow("own, alone") << true << true << true << QList<qreal>{16, 16, 4, 16} << QMargins(8, 4, 8, 4);
        QTest::newRow("peer, last") << false << false << true << QList<qreal>{16, 16, 16, 4} << QMargins(8, 1, 8, 4);
        QTest::newRow("middle") << false << false << false << QList<qreal>{16, 16, 16, 16} << QMargins(8, 1, 8, 1);
    }
    void groupShape()
    {
        QFETCH(bool, outgoing);
        QFETCH(bool, first);
        QFETCH(bool, last);
        Rig rig;
        auto p = rig.params(textMessage("g", outgoing ? me : peer, utcAt(2026, 3, 1, 11), QStringLiteral("x")), outgoing);
        p.firstInGroup = first;
        p.lastInGroup = last;
        rig.show(p);
        const auto r = rig.bubble->cornerRadii();
        // The extra parentheses keep the commas of the list from being read as separate arguments
        // of the macro.
        QTEST((QList<qreal>{r[0], r[1], r[2], r[3]}), "radii");
        QTEST(rig.bubble->rowMargins(), "margins");
        // Own bubbles stand at the right edge, the peer's at the left, at most 65 % wide.
        const QRect frame(rig.bubble->frame()->mapTo(rig.bubble, QPoint(0, 0)), rig.bubble->frame()->size());
        if (outgoing)
            QVERIFY(frame.right() > rig.bubble->width() - 20);
        else
            QVERIFY(frame.left() < 20);
        // One pixel is allowed for rounding: in the 520 px row 65 % are 338 px, and 339 px still
        // pass.
        QVERIFY(frame.width() <= rig.bubble->width() * 0.65 + 1);

        // The same place reached from the opposite one (the next message joined or left the
        // group) keeps the bubble's content and looks as if it had been built there.
        Rig moved;
        auto q = p;
        // Both flags start out reversed, so setGroupPlace has to change the top and the bottom of
        // the bubble in each row.
        q.firstInGroup = !first;
        q.lastInGroup = !last;
        moved.show(q);
        // The address of the text label is kept to prove that the bubble was adjusted and not
        // rebuilt; the comparison after setGroupPlace is between pointers, not texts.
        QLabel *const text = moved.bubble->textLabel();
        moved.bubble->setGroupPlace(first, last);
        QCOMPARE(moved.bubble->textLabel(), text);
        const auto m = moved.bubble->cornerRadii();
        QTEST((QList<qreal>{m[0], m[1], m[2], m[3]}), "radii");
        QTEST(moved.bubble->rowMargins(), "margins");
        // The frame moves with the next layout, so its place is waited for. The two can be
        // compared directly, as both rigs use windows of the same size.
        QTRY_COMPARE(QRect(moved.bubble->frame()->mapTo(moved.bubble, QPoint(0, 0)), moved.bubble->frame()->size()),
                     frame);
    }

    void replyPreviews()
    {
        Rig rig;
        const Message quoted = textMessage("q1", peer, utcAt(2026, 3, 1, 10), QStringLiteral("die Frage"));
        const Message reply =
            Message(MessageFields{.id = QStringLiteral("r1"), .fromJid = me, .toJid = peer, .body = QStringLiteral("die Antwort"),
                                  .timestamp = utcAt(2026, 3, 1, 11), .status = MessageStatus::read,
                                  .replyToId = QStringLiteral("q1")});
        auto p = rig.params(reply, true);
        // The quoted message is found here by its id, which is what makes the preview tappable.
        // The same bubble later gets a list without it.
        p.allMessages = {quoted, reply};
        rig.show(p);
        // The two cases use different widget classes, so the casts also check which kind of
        // preview was built.
        auto *preview = qobject_cast<ReplyPreview *>(rig.bubble->replyPreview());
        QVERIFY(preview);
        QVERIFY(preview->block()->isTappable());
        QTest::mouseClick(preview->block(), Qt::LeftButton);
        QCOMPARE(rig.jumps, QStringList{QStringLiteral("q1")});
        shoot(rig.window, QStringLiteral("chat2_bubble_reply_loaded"));

        // Not loaded: the metadata block, which a tap does not move.
        Message missing = withMeta(reply, "replyFallbackSender", json::fromQString(QStringLiteral("anna")));
        // The second call builds on the result of the first, so both the sender and the text are
        // in the metadata.
        missing = withMeta(missing, "replyFallbackText", json::fromQString(QStringLiteral("alte Frage")));
        p = rig.params(missing, true);
        p.allMessages = {missing};
        rig.bubble->setParams(p);
        auto *block = qobject_cast<ReplyPreviewBlock *>(rig.bubble->replyPreview());
        QVERIFY(block);
        QVERIFY(!block->isTappable());
        QCOMPARE(block->shownLines(), (QStringList{QStringLiteral("anna"), QStringLiteral("alte Frage")}));
        QTest::mouseClick(block, Qt::LeftButton);
        // Still the one jump from the loaded preview; the click on the fallback block added none.
        QCOMPARE(rig.jumps.size(), 1);
    }

    void forwardedAndReactions()
    {
        Rig rig;
        Message m = withMeta(textMessage("f1", peer, utcAt(2026, 3, 1, 11), QStringLiteral("weiter")), "forwarded", true);
        // addReaction returns a new message, so the result has to be assigned back.
        m = m.addReaction(QStringLiteral("ben"), QStringLiteral("🔥"));
        rig.show(rig.params(m, false));
        QVERIFY(labelTexts(rig.bubble).contains(QStringLiteral("[Weitergeleitet]")));
        QCOMPARE(rig.bubble->bottomPadding(), 16);
        ReactionRow *row = rig.bubble->reactionRow();
        QVERIFY(row);
        // The row is waited for because it may become visible only after the bubble has been laid
        // out; its position below means nothing before that.
        QTRY_VERIFY(row->isVisible());
        // The row lies over the bubble's lower edge, 8 px in from its outer side.
        const QRect frame(rig.bubble->frame()->mapTo(rig.bubble, QPoint(0, 0)), rig.bubble->frame()->size());
        // Both rectangles are mapped to the bubble, so their edges can be compared. The row must
        // begin above the frame's lower edge and end below it; for a received message the outer
        // side is the left one.
        const QRect chips(row->mapTo(rig.bubble, QPoint(0, 0)), row->size());
        QVERIFY(chips.top() < frame.bottom());
        QVERIFY(chips.bottom() > frame.bottom());
        QCOMPARE(chips.left(), frame.left() + 8);
        shoot(rig.window, QStringLiteral("chat2_bubble_forwarded_reactions"));
    }

    void swipeReplies()
    {
        Rig rig;
        rig.show(rig.params(textMessage("w1", peer, utcAt(2026, 3, 1, 11), QStringLiteral("x")), false));
        // Shows that an ordinary text can be swiped, so that the later check proves a change and
        // not a swipe that was never enabled.
        QVERIFY(rig.bubble->swipe()->swipeEnabled());
        // A reaction body is never swiped.
        const Message reaction = Message(MessageFields{
            .id = QStringLiteral("re"), .fromJid = peer, .toJid = me,
            .body = Message::encodeReactionBody(QStringLiteral("⚡"), QStringLiteral("w1")),
            .timestamp = utcAt(2026, 3, 1, 11)});
        rig.bubble->setParams(rig.params(reaction, false));
        QVERIFY(!rig.bubble->swipe()->swipeEnabled());
        // The reaction body also carries the id of the message it refers to; only the symbol may
        // appear as the label's text.
        QTRY_VERIFY_WITH_TIMEOUT(labelTexts(rig.bubble).contains(QStringLiteral("⚡")), 30000);
    }

    void spokenLabel()
    {
        Rig rig;
        // Given in local time, because the spoken label names the local hour. A UTC time would
        // make the result depend on the machine's time zone.
        const Message own = textMessage("a", me, localAt(2026, 3, 1, 9, 5), QStringLiteral("hallo"))
                                .copyWith({.status = MessageStatus::delivered});
        rig.show(rig.params(own, true));
        QCOMPARE(rig.bubble->semanticsLabel(), QStringLiteral("Nachricht von dir, hallo, um 09:05, zugestellt"));
        QCOMPARE(rig.bubble->accessibleName(), rig.bubble->semanticsLabel());
        auto p = rig.params(textMessage("b", peer, localAt(2026, 3, 1, 23, 59), QStringLiteral("nacht")), false);
        // Without a name the label falls back to the part of the address before the @. A received
        // message also ends with its time, with no word for the status.
        p.peerName.clear();
        rig.bubble->setParams(p);
        QCOMPARE(rig.bubble->semanticsLabel(), QStringLiteral("Nachricht von anna, nacht, um 23:59"));
    }

    void displayText_data()
    {
        QTest::addColumn<Message>("message");
        QTest::addColumn<QString>("text");
        const auto at = utcAt(2026, 3, 1);
        // Builds a message of a given type with a raw body, so each row differs only in these two
        // values.
        auto typed = [&](MessageType type, const QString &body) {
            return Message(MessageFields{.id = QStringLiteral("d"), .fromJid = peer, .body = body, .type = type, .timestamp = at});
        };
        QTest::newRow("vapor") << vaporMessage(QStringLiteral("v"), 30) << QStringLiteral("💨 geheim");
        QTest::newRow("image with name") << typed(MessageType::image, QStringLiteral("{\"fileName\":\"a.png\"}"))
                                         << QStringLiteral("📷 a.png");
        QTest::newRow("image without name") << typed(MessageType::image, QStringLiteral("{}")) << QStringLiteral("📷 Bild");
        // A body that cannot be read as JSON is shown as it stands, without a symbol. An empty
        // object can be read but has no name, so the row before it gets the general word for an
        // image.
        QTest::newRow("image, body not JSON") << typed(MessageType::image, QStringLiteral("bild.png"))
                                              << QStringLiteral("bild.png");
        // The body of a voice message plays no part in the text; the bare "x" shows that it is
        // neither parsed nor displayed.
        QTest::newRow("audio") << typed(MessageType::audio, QStringLiteral("x")) << QStringLiteral("🎤 Sprachnachricht");
        QTest::newRow("file") << typed(MessageType::file, QStringLiteral("{\"fileName\":\"b.pdf\"}"))
                              << QStringLiteral("📎 b.pdf");
        QTest::newRow("file without name") << typed(MessageType::file, QStringLiteral("{}")) << QStringLiteral("📎 Datei");
        QTest::newRow("text") << typed(MessageType::text, QStringLiteral("hallo")) << QStringLiteral("hallo");
    }
    void displayText()
    {
        QFETCH(Message, message);
        // Called on the class, so the text can be checked without a bubble, a window or a clock.
        QTEST(MessageBubble::displayText(message), "text");
    }

    // The tags must stay visible as typed. With automatic format detection a QLabel would take
    // this text for rich text and show a bold word instead.
    void peerTextIsPlain()
    {
        Rig rig;
        rig.show(rig.params(textMessage("p", peer, utcAt(2026, 3, 1), QStringLiteral("<b>fett</b>")), false));
        QCOMPARE(rig.bubble->textLabel()->textFormat(), Qt::PlainText);
        QCOMPARE(rig.bubble->textLabel()->text(), QStringLiteral("<b>fett</b>"));
    }
};
// The test class is defined in this source file, so the code generated for its Q_OBJECT macro is
// included after it, where the class is known.
KORVELIN_TEST(MessageBubbleTest)

#include "chat2_bubble_test.moc"
