// The chat composer: keys, sending, vapor mode, the controller, the reply bar, the attachment
// sheet and recording against a fake recorder whose answers the test releases.

#include "chat/chat_composer.h"
#include "chat/reply_preview.h"
#include "common/notice_bar.h"
#include "korvelin_test.h"
#include "shots.h"
#include "test_support.h"
#include "theme/app_theme.h"

#include <QCoro/QCoroSignal>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

#include <functional>
#include <memory>
#include <stdexcept>

using namespace korvelin;
using namespace korvelin::ui;
using namespace korvelin::ui::testing;
using namespace std::chrono_literals;

namespace {

// Each operation waits until the test releases it, so a test can act while one is pending.
class FakeRecorder final : public ChatRecorder {
    Q_OBJECT
public:
    // QCoro tasks begin running at the call, so the counter goes up before any wait and a test can
    // check it while the answer is still held back. With no hold set, the whole body runs through
    // without suspending.
    QCoro::Task<bool> startRecording() override
    {
        ++starts;
        if (holdStart)
            co_await qCoro(this, &FakeRecorder::released);
        // Set before the signal, so that a listener asking for elapsed() from its slot already
        // gets the running time. A refused start skips both steps: running keeps its value and no
        // state is reported.
        if (startAnswer)
            running = true;
        if (startAnswer)
            emit stateStream(true);
        co_return startAnswer;
    }
    // Gives the bytes only if a recording was running. The failing path throws before running is
    // cleared and before stateStream(false), so the caller learns of the failure from the
    // exception alone.
    QCoro::Task<std::optional<QByteArray>> stopRecording() override
    {
        ++stops;
        if (holdStop)
            co_await qCoro(this, &FakeRecorder::released);
        if (throwOnStop)
            throw std::runtime_error("device gone");
        // Remembered before the flag is cleared, since the result depends on the state at the time
        // of the stop. A second stop in a row therefore gives no value.
        const bool was = running;
        running = false;
        emit stateStream(false);
        co_return was ? bytes : std::optional<QByteArray>();
    }
    // Like stopRecording(), but without a result. When it throws, running stays true and no state
    // change is reported.
    QCoro::Task<> cancelRecording() override
    {
        ++cancels;
        if (holdCancel)
            co_await qCoro(this, &FakeRecorder::released);
        if (throwOnCancel)
            throw std::runtime_error("device gone");
        running = false;
        emit stateStream(false);
    }
    // Falls back to zero as soon as running is cleared, so a duration asked for after a finished
    // stop would be 0 and not the recorded length.
    std::chrono::milliseconds elapsed() const override { return running ? elapsedNow : 0ms; }

    // Ends the recording from outside the composer (another screen, the service itself).
    void stopElsewhere()
    {
        // Only the signal is sent and running stays true, so a stopRecording() that follows still
        // hands out the bytes.
        emit stateStream(false);
    }
    // Resumes the operations waiting at this moment. The signal is not remembered: an operation
    // that starts to wait afterwards needs another release().
    void release() { emit released(); }

    int starts = 0, stops = 0, cancels = 0;
    // Read once when the operation is called. Clearing a flag later does not free one that already
    // waits; only release() does.
    bool holdStart = false, holdStop = false, holdCancel = false;
    // Read after the wait, so a held operation can still be made to fail before it is released.
    bool throwOnStop = false, throwOnCancel = false;
    bool startAnswer = true;
    bool running = false;
    std::chrono::milliseconds elapsedNow{0};
    // An empty array and no value are different answers: the first is a recording without data,
    // the second means there was nothing to stop.
    std::optional<QByteArray> bytes = QByteArray("RIFFwave");

signals:
    void released();
};

// Filled by the callbacks from paramsFor(), which hold a reference to it. Assigning a fresh
// Calls{} resets the counts in place and keeps those callbacks valid.
struct Calls {
    QStringList sent;
    QStringList vapor; // "on:timer" per report
    int changed = 0;
    int cancelReply = 0;
    int image = 0, video = 0, file = 0;
    // The recorded bytes with the duration in whole seconds, one pair per voice message.
    QList<QPair<QByteArray, int>> voice;
};

// Turns one report into a string that is easy to compare, for example "on:VaporTimer.minute1", or
// "off:none" when no timer is given.
QString vaporEntry(bool on, std::optional<VaporTimer> t)
{
    return (on ? QStringLiteral("on:") : QStringLiteral("off:")) + (t ? t->name() : QStringLiteral("none"));
}

// The callbacks capture calls by reference, and recorder and controller go in as plain pointers,
// so whoever calls this keeps them alive as long as needed. enterSends is off by default, which
// makes Shift+Return the sending key in most tests.
ChatComposer::Params paramsFor(Calls &calls, FakeRecorder *recorder, ChatComposerController *controller,
                               bool enterSends = false)
{
    return ChatComposer::Params{
        .peerJid = QStringLiteral("bob@korvelin.local"),
        .onSendText = [&calls](const QString &t) { calls.sent.append(t); },
        .onPickImage = [&calls] { ++calls.image; },
        .onPickVideo = [&calls] { ++calls.video; },
        .onPickFile = [&calls] { ++calls.file; },
        .onSendVoice = [&calls](const QByteArray &b, int s) { calls.voice.append({b, s}); },
        .onVaporModeChanged = [&calls](bool on, std::optional<VaporTimer> t) { calls.vapor.append(vaporEntry(on, t)); },
        .onCancelReply = [&calls] { ++calls.cancelReply; },
        .onChanged = [&calls] { ++calls.changed; },
        .recordingService = recorder,
        .enterSends = enterSends,
        .controller = controller,
    };
}

// One composer in a shown window with its fake recorder and controller; `calls` notes what the
// composer handed on. `adjust` changes the parameters before the composer is made.
struct Rig {
    // params takes the addresses of calls, recorder and controller, which is why these three are
    // declared before it and exist by the time it is built.
    explicit Rig(QSize size = {480, 160}, bool enterSends = false,
                 const std::function<void(ChatComposer::Params &)> &adjust = {})
        : params(paramsFor(calls, &recorder, &controller, enterSends))
    {
        if (adjust)
            adjust(params);
        c = new ChatComposer(params);
        // The window takes the composer in as part of its widget tree, so resetting window
        // destroys the composer too.
        window.reset(showInWindow(c, size.width(), size.height()));
    }
    // A copy would carry callbacks that still write into the calls of the first rig.
    Rig(const Rig &) = delete;
    Rig &operator=(const Rig &) = delete;

    Calls calls;
    FakeRecorder recorder;
    ChatComposerController controller;
    // Kept after construction so that a test can change single values and pass the set to
    // setParams() again with the same callbacks.
    ChatComposer::Params params;
    // Not owned here; it dangles once window has been reset.
    ChatComposer *c = nullptr;
    std::unique_ptr<QWidget> window; // goes first, while the controller is still there
};

// Whether the widget, as drawn, holds a pixel of exactly that colour.
bool showsColour(QWidget *w, const QColor &colour)
{
    // This format has no transparency, so pixel() gives an opaque value that can equal
    // colour.rgb().
    const QImage image = w->grab().toImage().convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) == colour.rgb())
                return true;
    return false;
}

// Sends real key events, so the text takes the same path as a user's typing and is added at the
// cursor. setPlainText() would replace the content instead.
void typeInto(ChatComposer *c, const QString &text)
{
    c->field()->setFocus();
    QTest::keyClicks(c->field(), text);
}

} // namespace

// Qt Test runs each private slot as a test function, once per row where a slot of the same name
// ending in _data supplies rows. Each run builds its own objects, so nothing carries over apart
// from the static notice time.
class ChatComposerTest : public QObject {
    Q_OBJECT
private slots:
    // Runs before each test function and each data row. The long time keeps a notice from
    // disappearing before a slow run gets to check it.
    void init() { NoticeBar::displayTime = 60s; }

    void enterRules_data()
    {
        QTest::addColumn<bool>("enterSends");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<bool>("sends");
        QTest::newRow("off, Return adds a line") << false << int(Qt::Key_Return) << int(Qt::NoModifier) << false;
        QTest::newRow("off, Shift+Return sends") << false << int(Qt::Key_Return) << int(Qt::ShiftModifier) << true;
        QTest::newRow("off, Shift+keypad Enter is no send key") << false << int(Qt::Key_Enter) << int(Qt::ShiftModifier) << false;
        QTest::newRow("on, Return sends") << true << int(Qt::Key_Return) << int(Qt::NoModifier) << true;
    }
    // The word is typed first so that both outcomes show: a send empties the field, anything else
    // leaves the word with a line break behind it.
    void enterRules()
    {
        QFETCH(bool, enterSends);
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(bool, sends);
        Rig rig({480, 160}, enterSends);
        ChatComposer *c = rig.c;
        typeInto(c, QStringLiteral("hallo"));
        QTest::keyClick(c->field(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        if (sends) {
            QCOMPARE(rig.calls.sent, QStringList{QStringLiteral("hallo")});
            QCOMPARE(c->field()->toPlainText(), QString());
        } else {
            QVERIFY(rig.calls.sent.isEmpty());
            // The refused key is not swallowed: it still adds its line, for Shift with the keypad
            // Enter as well.
            QCOMPARE(c->field()->toPlainText(), QStringLiteral("hallo\n"));
        }
    }

    // The field is exactly as tall as its lines: one line (Enter sends), or up to four lines
    // while Enter adds them, never with a scroll bar until a fifth line.
    void fieldShowsItsLinesWithoutScrollBar_data()
    {
        QTest::addColumn<bool>("enterSends");
        QTest::addColumn<QString>("text");
        QTest::newRow("one line, Enter sends") << true << QStringLiteral("hallo");
        QTest::newRow("empty, Enter sends") << true << QString();
        QTest::newRow("one line") << false << QStringLiteral("hallo");
        QTest::newRow("four lines") << false << QStringLiteral("a\nb\nc\nd");
    }
    void fieldShowsItsLinesWithoutScrollBar()
    {
        QFETCH(bool, enterSends);
        QFETCH(QString, text);
        Rig rig({480, 200}, enterSends);
        rig.c->field()->setPlainText(text);
        QTRY_VERIFY(rig.c->field()->isVisible());
        // Lets layout and resize events still in the queue run, so the scroll range below is the
        // final one.
        QCoreApplication::processEvents();
        // A maximum of 0 means the whole text fits. Checking visibility alone would also pass for
        // a bar that is hidden while text is cut off.
        QCOMPARE(rig.c->field()->verticalScrollBar()->maximum(), 0);
        QVERIFY(!rig.c->field()->verticalScrollBar()->isVisible());
    }

    void composerOutlivingItsControllerLeavesItAlone()
    {
        // The screen keeps the controller as a member and the composer as a child widget, so the
        // controller dies first; the composer must not reach back into it when it goes.
        Calls calls;
        // Separate objects instead of a Rig, because a Rig destroys the composer before the
        // controller and this test needs the reverse order.
        FakeRecorder recorder;
        std::unique_ptr<ChatComposer> composer;
        {
            // Lives only in this inner block, while the composer declared outside goes on with the
            // pointer it was given.
            ChatComposerController controller;
            composer = std::make_unique<ChatComposer>(paramsFor(calls, &recorder, &controller));
            QCOMPARE(controller.composer(), composer.get());
        }
        composer.reset(); // AddressSanitizer reports a use after scope without the fix
    }

    void sendTrimsAndButtonFollowsText()
    {
        Rig rig;
        ChatComposer *c = rig.c;
        // One button has two roles: it records while the field is empty and sends once there is
        // text.
        QCOMPARE(c->sendButton()->accessibleName(), QStringLiteral("Sprachnachricht aufnehmen"));
        // A blank field hands nothing on.
        typeInto(c, QStringLiteral("   "));
        QTest::keyClick(c->field(), Qt::Key_Return, Qt::ShiftModifier);
        QVERIFY(rig.calls.sent.isEmpty());
        // The blank text was not sent and so is still in the field; the next input has to start
        // from an empty one.
        c->field()->clear();
        typeInto(c, QStringLiteral("  hallo  "));
        QCOMPARE(c->sendButton()->accessibleName(), QStringLiteral("Nachricht senden"));
        shoot(rig.window.get(), QStringLiteral("chat2_composer_text"));
        // How many reports the typing causes is left open. What counts is that there was at least
        // one and that sending adds none.
        const int changedBefore = rig.calls.changed;
        QVERIFY(changedBefore > 0);
        QTest::mouseClick(c->sendButton(), Qt::LeftButton);
        QCOMPARE(rig.calls.sent, QStringList{QStringLiteral("hallo")});
        QCOMPARE(c->field()->toPlainText(), QString());
        // The clear after sending is no edit by the user.
        QCOMPARE(rig.calls.changed, changedBefore);
        QCOMPARE(c->sendButton()->accessibleName(), QStringLiteral("Sprachnachricht aufnehmen"));
        QCOMPARE(c->field()->accessibleName(), QStringLiteral("Nachricht an bob@korvelin.local"));
    }

    void controller()
    {
        Calls calls;
        FakeRecorder recorder;
        ChatComposerController controller;
        QCOMPARE(controller.text(), QString());
        controller.setTextIfEmpty(QStringLiteral("ignored")); // nothing attached: nothing happens
        auto *c = new ChatComposer(paramsFor(calls, &recorder, &controller));
        QWidget *window = showInWindow(c, 480, 160);
        QCOMPARE(controller.composer(), c);
        // Two blanks count as empty for setTextIfEmpty(), so the draft below replaces them.
        c->field()->setPlainText(QStringLiteral("  "));
        // Filling the field directly may have been reported as a change, so the count starts again
        // here.
        calls.changed = 0;
        controller.setTextIfEmpty(QStringLiteral("entwurf"));
        QCOMPARE(controller.text(), QStringLiteral("entwurf"));
        // The cursor stands behind the seven letters of "entwurf", ready for typing on.
        QCOMPARE(c->field()->textCursor().position(), 7);
        // A restored draft is no edit by the user.
        QCOMPARE(calls.changed, 0);
        // The field now holds text, so the other draft is dropped. The empty string after it does
        // not clear the field either.
        controller.setTextIfEmpty(QStringLiteral("anderer"));
        controller.setTextIfEmpty(QString());
        QCOMPARE(controller.text(), QStringLiteral("entwurf"));
        c->field()->setPlainText(QStringLiteral(" x "));
        // text() gives the content as it stands, blanks included; trimming belongs to sending.
        QCOMPARE(controller.text(), QStringLiteral(" x "));

        // A rebuild with another controller moves the composer over.
        ChatComposerController second;
        // The same composer stays in place with its text; only the link changes, and the first
        // controller must let go of it.
        c->setParams(paramsFor(calls, &recorder, &second));
        QCOMPARE(controller.composer(), nullptr);
        QCOMPARE(second.composer(), c);
        // Destroys the composer while its controller is still alive, the opposite of the order
        // tested above. The controller must then report no composer and an empty text.
        delete window;
        QCOMPARE(second.composer(), nullptr);
        QCOMPARE(second.text(), QString());
    }

    void vaporMode()
    {
        // Follows vapor mode through three rounds: leaving it by sending text, by sending an empty
        // field and by the close button. The list of reports keeps growing across all of them.
        Rig rig({640, 220});
        ChatComposer *c = rig.c;
        // The toggle's bolt is drawn in one colour: accent orange while off, info cyan while on
        // (a colour emoji would look the same either way).
        QVERIFY(showsColour(c->vaporToggle(), AppColors::accentOrange));
        QVERIFY(!showsColour(c->vaporToggle(), AppColors::infoCyan));
        QTest::mouseClick(c->vaporToggle(), Qt::LeftButton);
        QVERIFY(c->vaporBar());
        QVERIFY(showsColour(c->vaporToggle(), AppColors::infoCyan));
        QVERIFY(!showsColour(c->vaporToggle(), AppColors::accentOrange));
        QVERIFY(showsColour(c->sendButton(), AppColors::infoCyan));
        QCOMPARE(c->sendButton()->accessibleName(), QStringLiteral("Vapor-Nachricht senden"));
        QCOMPARE(c->field()->placeholderText(), QStringLiteral("💨 Vapor-Nachricht..."));
        QCOMPARE(c->field()->accessibleName(), QStringLiteral("Nachricht an bob@korvelin.local, Vapor-Modus aktiv"));
        QCOMPARE(c->vaporBar()->chips().size(), 8);
        QCOMPARE(c->vaporBar()->chips().first()->text(), QStringLiteral("5 Sekunden"));
        QCOMPARE(c->vaporBar()->chips().last()->text(), QStringLiteral("Nach Lesen"));
        QCOMPARE(c->vaporBar()->closeButton()->toolTip(), QStringLiteral("Vapor-Modus beenden"));
        shoot(rig.window.get(), QStringLiteral("chat2_composer_vapor"));
        // hour1, then the same chip again.
        QTest::mouseClick(c->vaporBar()->chips().at(6), Qt::LeftButton);
        // The chips do not work as toggles: a second click leaves the timer selected and reports
        // it once more, which is why hour1 appears twice in the list below.
        QTest::mouseClick(c->vaporBar()->chips().at(6), Qt::LeftButton);
        QVERIFY(c->vaporBar()->chips().at(6)->isChecked());
        typeInto(c, QStringLiteral(" geheim "));
        QTest::mouseClick(c->sendButton(), Qt::LeftButton);
        QCOMPARE(rig.calls.sent, QStringList{QStringLiteral("geheim")});
        // Vapor mode lasts for one message, so sending switches it off and adds the "off:none"
        // report.
        QVERIFY(!c->vaporMode());
        QCOMPARE(rig.calls.vapor, QStringList({QStringLiteral("on:VaporTimer.minute1"),
                                               QStringLiteral("on:VaporTimer.hour1"),
                                               QStringLiteral("on:VaporTimer.hour1"), QStringLiteral("off:none")}));
        // Entering again starts at one minute; an empty field still sends in vapor mode.
        QTest::mouseClick(c->vaporToggle(), Qt::LeftButton);
        QCOMPARE(c->vaporTimer(), std::optional<VaporTimer>(VaporTimer::minute1));
        // With the mode off a blank field sends nothing; here the empty string is handed on and
        // the mode ends again.
        QTest::keyClick(c->field(), Qt::Key_Return, Qt::ShiftModifier);
        QCOMPARE(rig.calls.sent, QStringList({QStringLiteral("geheim"), QString()}));
        // The bar's close button leaves vapor mode as well.
        QTest::mouseClick(c->vaporToggle(), Qt::LeftButton);
        QTest::mouseClick(c->vaporBar()->closeButton(), Qt::LeftButton);
        QCOMPARE(rig.calls.vapor.last(), QStringLiteral("off:none"));
        // Four reports come from the first round, two from entering and sending the empty message,
        // and two from entering and closing: 4 + 2 + 2 = 8.
        QCOMPARE(rig.calls.vapor.size(), 8);
    }

    // In a composer narrower than the eight chips (a window of the smallest width) the row
    // scrolls, and the selected chip is whole in view: the first one as the last one.
    void narrowVaporBarShowsTheSelectedChipWhole()
    {
        Rig rig({390, 220});
        ChatComposer *c = rig.c;
        QTest::mouseClick(c->vaporToggle(), Qt::LeftButton);
        // Puts the chip's rectangle into viewport coordinates and asks whether all of it lies
        // inside. A chip starting at x = -1 is cut off on the left and fails.
        const auto whole = [&](int index) {
            QWidget *viewport = c->vaporBar()->chipRow()->viewport();
            QPushButton *chip = c->vaporBar()->chips().at(index);
            const QRect r(chip->mapTo(viewport, QPoint(0, 0)), chip->size());
            return viewport->rect().contains(r);
        };
        // Makes sure the row really overflows at this width; if all chips fitted, the checks below
        // would pass without any scrolling.
        QVERIFY(c->vaporBar()->chipRow()->horizontalScrollBar()->maximum() > 0);
        // One minute, the fourth chip, is chosen when vapor mode starts.
        QTRY_VERIFY(whole(3));
        shoot(rig.window.get(), QStringLiteral("chat2_composer_vapor_narrow"));
        QTest::mouseClick(c->vaporBar()->chips().at(7), Qt::LeftButton);
        QVERIFY(c->vaporBar()->chips().at(7)->isChecked());
        QTRY_VERIFY(whole(7));
    }

    // A cancelled reply keeps what was typed; switching the quoted message keeps it too.
    void replyBarKeepsText()
    {
        const Message quoted = textMessage("q1", QStringLiteral("alice@korvelin.local"), utcAt(2026, 1, 1),
                                           QStringLiteral("die Frage"));
        // The reply is put in before the composer is made, so its bar has to be there from the
        // start and not only after a later setParams().
        Rig rig({480, 200}, false, [&](ChatComposer::Params &p) {
            p.replyToId = quoted.id();
            p.replyTo = quoted;
        });
        ChatComposer *c = rig.c;
        ChatComposer::Params &params = rig.params;
        QVERIFY(c->replyBar());
        QVERIFY(c->replyBar()->cancelButton());
        QCOMPARE(c->replyBar()->cancelButton()->toolTip(), QStringLiteral("Antwort abbrechen"));
        shoot(rig.window.get(), QStringLiteral("chat2_composer_reply"));
        typeInto(c, QStringLiteral("meine Antwort"));
        // The click is reported through onCancelReply. The test then plays the owner's part: it
        // takes the reply out of the parameters and hands them over again.
        QTest::mouseClick(c->replyBar()->cancelButton(), Qt::LeftButton);
        QCOMPARE(rig.calls.cancelReply, 1);
        params.replyToId.reset();
        params.replyTo.reset();
        c->setParams(params);
        QVERIFY(!c->replyBar());
        QCOMPARE(c->field()->toPlainText(), QStringLiteral("meine Antwort"));
        // Without the quoted message: the plain bar.
        params.replyToId = QStringLiteral("gone");
        c->setParams(params);
        QVERIFY(c->plainReplyCancel());
        QTest::mouseClick(c->plainReplyCancel(), Qt::LeftButton);
        QCOMPARE(rig.calls.cancelReply, 2);
    }

    void attachmentSheet_data()
    {
        QTest::addColumn<int>("entry");
        QTest::newRow("Bild") << 0;
        QTest::newRow("Video") << 1;
        QTest::newRow("Datei") << 2;
        QTest::newRow("Sprachnachricht") << 3;
    }
    void attachmentSheet()
    {
        QFETCH(int, entry);
        Rig rig;
        ChatComposer *c = rig.c;
        QTest::mouseClick(c->attachButton(), Qt::LeftButton);
        // A guarded pointer, because the click on an entry may delete the sheet; it then turns
        // null instead of dangling.
        QPointer<AttachmentSheet> sheet = c->attachmentSheet();
        QVERIFY(sheet);
        QStringList texts;
        for (QPushButton *b : sheet->entries())
            texts.append(b->text());
        // The order matters, since the data rows pick an entry by its index.
        QCOMPARE(texts, words("Bild Video Datei Sprachnachricht"));
        bool closedFirst = false;
        rig.calls = Calls{};
        QTest::mouseClick(sheet->entries().at(entry), Qt::LeftButton);
        // Checked right after the click with no waiting, and either form of closing counts: the
        // sheet deleted or just hidden.
        closedFirst = !sheet || !sheet->isVisible();
        QVERIFY(closedFirst);
        QCOMPARE(rig.calls.image, entry == 0 ? 1 : 0);
        QCOMPARE(rig.calls.video, entry == 1 ? 1 : 0);
        QCOMPARE(rig.calls.file, entry == 2 ? 1 : 0);
        // The start is answered asynchronously, so the recording state is waited for. The other
        // three entries must leave the recorder untouched.
        if (entry == 3)
            QTRY_VERIFY(c->isRecording());
        QCOMPARE(rig.recorder.starts, entry == 3 ? 1 : 0);
    }

    void recordingStopSendsShownDuration()
    {
        Rig rig;
        ChatComposer *c = rig.c;
        // Has to be set before the recording begins. The short interval makes the shown time
        // follow elapsedNow almost at once.
        c->tickInterval = 1ms;
        QTest::mouseClick(c->sendButton(), Qt::LeftButton);
        QTRY_VERIFY(c->isRecording());
        QVERIFY(c->recordingBar()->isVisible());
        rig.recorder.elapsedNow = 7s;
        QTRY_COMPARE(c->recordingText()->text(), QStringLiteral("Aufnahme läuft... 00:07"));
        QCOMPARE(c->recordingBar()->accessibleName(), QStringLiteral("Sprachaufnahme läuft, 00:07"));
        QCOMPARE(c->recordingStop()->toolTip(), QStringLiteral("Aufnahme stoppen und senden"));
        QCOMPARE(c->recordingCancel()->toolTip(), QStringLiteral("Aufnahme abbrechen"));
        shoot(rig.window.get(), QStringLiteral("chat2_composer_recording"));
        // Keeps the first stop pending, so the second click arrives while the composer is busy and
        // must not reach the recorder.
        rig.recorder.holdStop = true;
        QTest::mouseClick(c->recordingStop(), Qt::LeftButton);
        QTest::mouseClick(c->recordingStop(), Qt::LeftButton);
        QCOMPARE(rig.recorder.stops, 1);
        QVERIFY(c->isBusy());
        rig.recorder.release();
        QTRY_VERIFY(!c->isRecording());
        QCOMPARE(rig.recorder.stops, 1);
        QCOMPARE(rig.calls.voice.size(), 1);
        QCOMPARE(rig.calls.voice.first().first, QByteArray("RIFFwave"));
        // The fake's elapsed() is back at 0 once the stop is done, so these 7 seconds must have
        // been taken earlier, from the time on display.
        QCOMPARE(rig.calls.voice.first().second, 7);
        QVERIFY(!c->recordingBar()->isVisible());
    }

    void recordingStoppedBeforeFirstTickReportsZero()
    {
        Rig rig;
        ChatComposer *c = rig.c;
        // No tick comes within the test, so the shown time stays at 00:00. The recorder's 5
        // seconds must not be used: the user gets the duration that was on display.
        c->tickInterval = 1h;
        c->startRecording();
        QTRY_VERIFY(c->isRecording());
        rig.recorder.elapsedNow = 5s;
        c->stopRecording();
        QTRY_COMPARE(rig.calls.voice.size(), 1);
        QCOMPARE(rig.calls.voice.first().second, 0);
    }

    void recordingEndedElsewhereSends()
    {
        Rig rig;
        ChatComposer *c = rig.c;
        c->startRecording();
        QTRY_VERIFY(c->isRecording());
        // The composer was not asked to stop. It sees the state change and has to call
        // stopRecording() itself to get at the bytes.
        rig.recorder.stopElsewhere();
        QTRY_VERIFY(!c->isRecording());
        QCOMPARE(rig.recorder.stops, 1);
        // That stop reports stateStream(false) a second time, which must not send the recording
        // again.
        QCOMPARE(rig.calls.voice.size(), 1);
    }

    void emptyRecordingSendsNothing()
    {
        Rig rig;
        ChatComposer *c = rig.c;
        // A value that holds an empty array, not a missing value: the stop succeeds but there is
        // nothing worth sending.
        rig.recorder.bytes = QByteArray();
        c->startRecording();
        QTRY_VERIFY(c->isRecording());
        c->stopRecording();
        QTRY_VERIFY(!c->isRecording());
        QVERIFY(rig.calls.voice.isEmpty());
        // A refused start changes nothing and shows nothing.
        rig.recorder.startAnswer = false;
        c->startRecording();
        // One start from the recording above and this refused one. Waiting for the count shows
        // that the recorder was really asked.
        QTRY_COMPARE(rig.recorder.starts, 2);
        QVERIFY(!c->isRecording());
        QCOMPARE(NoticeBar::current(c), nullptr);
    }

    // A failing stop or cancel closes the bar and tells the user.
    void recorderFailureClosesBarWithNotice_data()
    {
        QTest::addColumn<bool>("cancel");
        QTest::newRow("stop") << false;
        QTest::newRow("cancel") << true;
    }
    void recorderFailureClosesBarWithNotice()
    {
        QFETCH(bool, cancel);
        Rig rig;
        ChatComposer *c = rig.c;
        // Exactly one of the two operations fails in each row, so the notice text shows which
        // failure was handled.
        rig.recorder.throwOnStop = !cancel;
        rig.recorder.throwOnCancel = cancel;
        c->startRecording();
        QTRY_VERIFY(c->isRecording());
        QTest::mouseClick(cancel ? c->recordingCancel() : c->recordingStop(), Qt::LeftButton);
        // The failing fake sends no state change, so the composer has to close the bar because of
        // the exception itself.
        QTRY_VERIFY(!c->isRecording());
        QVERIFY(!c->isBusy());
        QVERIFY(!c->recordingBar()->isVisible());
        QVERIFY(NoticeBar::current(c));
        QCOMPARE(NoticeBar::current(c)->text(), cancel ? QStringLiteral("Aufnahme konnte nicht abgebrochen werden")
                                                        : QStringLiteral("Aufnahme konnte nicht beendet werden"));
        QVERIFY(rig.calls.voice.isEmpty());
    }

    // The recorder takes one start at a time.
    void secondStartRefusedWhilePending()
    {
        Rig rig;
        ChatComposer *c = rig.c;
        // The pending start is the gap in question: isRecording() is not true yet, so that state
        // alone could not turn away further attempts.
        rig.recorder.holdStart = true;
        QTest::mouseClick(c->sendButton(), Qt::LeftButton);
        QTest::mouseClick(c->sendButton(), Qt::LeftButton);
        c->startRecording();
        // Can be checked at once, because the fake counts a call before it waits. Two clicks and
        // one direct call have reached it once.
        QCOMPARE(rig.recorder.starts, 1);
        rig.recorder.release();
        QTRY_VERIFY(c->isRecording());
        QCOMPARE(rig.recorder.starts, 1);
    }

    // Destroyed while the recorder is still answering: nothing touches the dead composer, and a
    // recording that starts anyway is discarded, since no bar is left to stop it.
    void destroyedDuringWait_data()
    {
        QTest::addColumn<QString>("phase");
        QTest::newRow("start") << QStringLiteral("start");
        QTest::newRow("stop") << QStringLiteral("stop");
        QTest::newRow("cancel") << QStringLiteral("cancel");
    }
    // Takes the window away in the middle of a recorder call and only then lets the recorder
    // answer. Recorder and controller belong to the rig and outlive the composer here.
    void destroyedDuringWait()
    {
        QFETCH(QString, phase);
        Rig rig;
        ChatComposer *c = rig.c;
        if (phase == QStringLiteral("start")) {
            rig.recorder.holdStart = true;
            c->startRecording();
        } else {
            c->startRecording();
            QTRY_VERIFY(c->isRecording());
            // Only the operation chosen by the row is called; holding both saves a second case
            // distinction.
            rig.recorder.holdStop = rig.recorder.holdCancel = true;
            phase == QStringLiteral("stop") ? c->stopRecording() : c->cancelRecording();
        }
        // Destroys the composer, so c must not be used from here on.
        rig.window.reset();
        QCOMPARE(rig.controller.composer(), nullptr);
        // Cleared before the release: in the start row the late recording is discarded by a new
        // cancel call, which would otherwise wait for a second release that never comes. A cancel
        // already waiting is not affected.
        rig.recorder.holdCancel = false;
        rig.recorder.release();
        // The released start still succeeds and sets running, so one cancel has to follow although
        // the composer is gone.
        if (phase == QStringLiteral("start"))
            QTRY_COMPARE(rig.recorder.cancels, 1);
        QTRY_VERIFY(!rig.recorder.running);
        // In the stop row the fake does return its bytes, but with the composer gone they must not
        // be sent.
        QVERIFY(rig.calls.voice.isEmpty());
    }
};
KORVELIN_TEST(ChatComposerTest)

#include "chat2_composer_test.moc"
