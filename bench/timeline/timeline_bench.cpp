// Long conversations, measured on the real chat engine and the real chat panel (offscreen, in the
// program's dark theme, the engine over unconnected services with its message store in a
// temporary folder, 100-character messages), each figure beside the one it is compared with,
// measured in the same run:
//
//   open        a conversation of 100 and of 10,000 messages: from making the chat panel until
//               the newest message's row has been painted and the event loop is idle, with the
//               panel's own 200 ms scroll to the end and without it (its duration 0), in time and
//               in the processor time of the whole process (every thread), and how much the
//               resident memory grew for it
//   incoming    one encrypted message arriving in an open conversation of 100 and of 10,000:
//               from the frame until its row has been painted (follow-to-end not animated)
//   follow      one encrypted message arriving in the open conversation of 10,000 on the main
//               screen, the sidebar with its conversation list beside the chat panel, followed to
//               the end as the user has it (the panel's own scroll animation): the processor time
//               of the whole process (the window thread, the painting threads, the store's worker)
//               from the frame until the event loop is idle and the workers are done, against
//               making and painting the same kind of row alone, counted the same way; and the
//               same arrival with the scroll to the end not animated, taking turns with it, so that
//               what the slide's frames cost shows apart
//   frames      the frames of the slide to the end (200 ms, ease-out) in an open conversation of
//               100: after one incoming message, and after the jump button three screens up; per
//               frame the pixels the timeline painted and the window thread's CPU, against one
//               whole repaint of the timeline
//   catch-up    10,000 messages of one "messages_since" answer into the open conversation, the
//               answer already parsed (the whole way from the socket, its parse included, is the
//               real program's figure: korvelin-program-bench): the longest gap of a 2 ms timer
//               on the event loop, and the whole merge until the newest row is painted, against
//               the engine alone (no screen) for the same answer; and the engine alone's
//               resident memory growth per message, in a process of its own (a process that ran
//               other parts before reuses the memory they let go)
//   store       the newest 200 messages of one peer among 100,000 rows, against the same query on
//               raw SQLite on the same file
//
// Usage: korvelin-timeline-bench [--quick] [open] [incoming] [follow] [frames] [catch-up]
// [store]: the parts named,
// or all of them. Each figure is the median of several runs.
//
// korvelin-timeline-bench --grab FOLDER saves pictures instead (follow.png: the main screen after
// three incoming messages followed to the end in the open conversation of 100; catch-up.png: the
// same after a catch-up of 2,000 into it), so that a change of how the timeline or the
// conversation list paints can be compared to the pixel with the pictures of the program before
// it. They are whole paints of the screen; beside each it says whether the window, painted a part
// at a time, shows the same.

#include "bench_support.h"

#include "in_memory_storage_backend.h"
#include "test_await.h"

#include "app/chat_provider_engine.h"
#include "chat/chat_jump.h"
#include "common/painting_threads.h"
#include "common/windowed_list.h"
#include "model/jid.h"
#include "providers/chat/message_recall_service.h"
#include "screens/chat/chat_panel.h"
#include "screens/chat/chat_timeline.h"
#include "screens/main_screen.h"
#include "services/encryption_service_base.h"
#include "services/message_store.h"
#include "services/service_bindings.h"
#include "services/session_service.h"
#include "services/websocket_bridge_service.h"
#include "theme/app_theme.h"
#include "util/base64.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QPaintEvent>
#include <QProcess>
#include <QScreen>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QVariantAnimation>

#include <sqlite3.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace korvelin;

namespace {

const QString kMe = QStringLiteral("me@korvelin.local");
const QString kAnna = QStringLiteral("anna@korvelin.local");
constexpr qint64 kStart = 1'700'000'000'000LL; // ms; the messages follow over a year
constexpr qint64 kYear = 365LL * 24 * 3600 * 1000;
// How long a step of the big conversations may take before the benchmark gives up.
constexpr int kLongWaitMs = 600000;

[[noreturn]] void fail(const std::string &what)
{
    std::fprintf(stderr, "benchmark failed: %s\n", what.c_str());
    std::exit(1);
}

// CPU time of the calling thread.
double threadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// CPU time of the whole process: every thread, the ones that ended included.
double processCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

double residentMb()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toDouble() * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0) : 0;
}

// A text of 100 characters, words of varying length, different for every index.
std::string body(std::size_t index)
{
    static const char *words[] = {"wohnung", "morgen", "bahnhof",    "unterlagen", "zeit", "gut",   "abends",
                                  "termin",  "kaffee", "vielleicht", "samstag",    "ja",   "danke", "später"};
    std::string out = std::to_string(index) + ":";
    for (std::size_t i = index; out.size() < 100; i = i * 7 + 3)
        out += std::string(" ") + words[i % (sizeof words / sizeof *words)];
    out.resize(100);
    return out;
}

std::string iso(qint64 ms)
{
    return Timestamp::fromMillis(ms).toIso8601();
}

// A "messages_since" answer of `count` messages from anna, spread over a year, ids from `first`.
Json catchUpFrame(std::size_t first, std::size_t count, qint64 from, qint64 span)
{
    Json entries = Json::array();
    for (std::size_t i = 0; i < count; ++i) {
        const qint64 at = from + qint64(double(span) * double(i) / double(std::max<std::size_t>(count, 1)));
        entries.push_back({{"id", "c" + std::to_string(first + i)},
                           {"from", "anna@korvelin.local"},
                           {"to", "me@korvelin.local"},
                           {"body", body(first + i)},
                           {"timestamp", iso(at)}});
    }
    return Json{{"type", "messages_since"}, {"payload", {{"messages", entries}}}};
}

// Runs the event loop, sleeping while it has nothing to do, until `done` holds and nothing is
// left to run at once (posted events, due timers): the thread's CPU time is then all the work
// the program did. False when the time ran out first.
bool runUntilIdle(const std::function<bool()> &done, int timeoutMs = 60000)
{
    bool late = false;
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, [&late] { late = true; });
    deadline.start(timeoutMs);
    QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance();
    for (;;) {
        if (done()) {
            // Whatever is ready now still belongs to this work.
            bool ran = false;
            while (dispatcher->processEvents(QEventLoop::AllEvents))
                ran = true;
            if (!ran && done())
                return true;
            continue;
        }
        if (late)
            return false;
        dispatcher->processEvents(QEventLoop::WaitForMoreEvents);
    }
}

// As runUntilIdle, and then the event loop waits a little longer and runs what comes meanwhile:
// what the workers (the store's, the painting threads) hand back to the window thread once
// they are done, so that the whole process's CPU time holds all the work.
bool runUntilSettled(const std::function<bool()> &done, int timeoutMs = 60000)
{
    if (!runUntilIdle(done, timeoutMs))
        return false;
    bool quiet = false;
    QTimer::singleShot(30, [&quiet] { quiet = true; });
    return runUntilIdle([&quiet] { return quiet; }, timeoutMs);
}

// The moment the row of one message is painted.
class PaintWatch : public QObject {
public:
    explicit PaintWatch(QString id) : _id(std::move(id)) { qApp->installEventFilter(this); }
    ~PaintWatch() override { qApp->removeEventFilter(this); }
    [[nodiscard]] bool painted() const { return _painted; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (!_painted && event->type() == QEvent::Paint &&
            watched->objectName() == QLatin1String("ChatMessage") &&
            watched->property("messageId").toString() == _id)
            _painted = true;
        return false;
    }

private:
    QString _id;
    bool _painted = false;
};

// One engine over real services without a connection, its store in a temporary folder.
struct Rig {
    QTemporaryDir dir;
    test::InMemoryStorageBackend storage;
    EncryptionServiceBase encryption{storage};
    FileUploadService upload;
    MessageRecallService recall;
    WebSocketBridgeService bridge{ServiceEndpoint(QStringLiteral("127.0.0.1:1"))};
    PreKeyService preKeys{bridge};
    SessionService session;
    ChatProviderEngine engine{encryption, upload, recall, preKeys, session, bridge};
    AppServices services;

    Rig()
    {
        setJidDomain(QStringLiteral("korvelin.local"));
        engine.provider().setStoreDirectory(dir.path());
        engine.setCurrentUser(QStringLiteral("me"));
        test::await(engine.switchAccount(QStringLiteral("me")));
        services.chat = &engine;
        services.session = &session;
        services.recall = &recall;
        services.upload = &upload;
    }
    ~Rig()
    {
        // The store's worker runs in order: one more read lets the started writes end first.
        (void)test::await(engine.provider().messageStore().conversationJids());
    }

    // Hands the answer to the engine and waits for its notification; the merge's time in ms.
    double catchUp(const Json &frame)
    {
        bool notified = false;
        const auto c = QObject::connect(&engine, &ChatEngine::changed, [&] { notified = true; });
        QElapsedTimer clock;
        clock.start();
        engine.provider().handleIncomingMessage(frame);
        if (!bench::runUntil([&] { return notified; }, kLongWaitMs))
            fail("the catch-up did not end");
        const double ms = double(clock.nsecsElapsed()) / 1e6;
        QObject::disconnect(c);
        return ms;
    }
};

// Anna's side of an encrypted conversation with the rig's account.
struct Peer {
    test::InMemoryStorageBackend storage;
    EncryptionServiceBase service{storage};
    std::size_t sent = 0;

    explicit Peer(Rig &rig)
    {
        test::await(rig.encryption.initialize(QStringLiteral("me")));
        test::await(service.initialize(QStringLiteral("anna")));
        const Json upload = rig.encryption.getPreKeyBundleForUpload();
        const Json &first = upload.front();
        const QByteArray key =
            QByteArray::fromBase64(QByteArray::fromStdString(first["publicKey"].get<std::string>()));
        test::await(service.processPreKeyBundle(
            QStringLiteral("me"),
            {rig.encryption.identityPublicKey(), rig.encryption.identitySigningPublicKey(),
             rig.encryption.signedPreKeyPublic(), rig.encryption.signedPreKeySignature(),
             first["keyId"].get<std::uint32_t>(), signal::Bytes(key.begin(), key.end())}));
    }

    Json frame(qint64 at)
    {
        const std::string text = body(900000 + sent);
        const std::optional<QByteArray> envelope =
            test::await(service.encryptMessage(QStringLiteral("me"), QByteArray::fromStdString(text)));
        if (!envelope)
            fail("no session to encrypt with");
        const std::string id = "live" + std::to_string(sent++);
        return Json{{"type", "encrypted_message"},
                    {"payload",
                     {{"from", "anna@korvelin.local"},
                      {"message", envelope->toBase64().toStdString()},
                      {"id", id},
                      {"timestamp", iso(at)}}}};
    }
};

// `animated`: the panel's own scroll to the end as the program has it, else its duration 0.
std::unique_ptr<ChatDetailPanel> showPanel(Rig &rig, bool animated = true)
{
    auto panel = std::make_unique<ChatDetailPanel>(rig.services, kAnna, std::function<void()>{});
    if (!animated)
        panel->setScrollAnimationDuration(std::chrono::milliseconds(0));
    panel->resize(900, 760);
    panel->show();
    return panel;
}

// The panel open, at its end, with nothing left of the opening to run.
std::unique_ptr<ChatDetailPanel> showSettled(Rig &rig, const QString &newest)
{
    PaintWatch watch(newest);
    auto panel = showPanel(rig);
    if (!bench::runUntil([&] { return watch.painted() && !panel->isScrollAnimating(); }, kLongWaitMs))
        fail("the panel did not settle");
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return panel;
}

// ---- Opening -----------------------------------------------------------------------------------

struct OpenFigures {
    double ms = 0;
    double cpuMs = 0;
    double stillMs = 0;
    double stillCpuMs = 0;
    double mb = 0;
    int rows = 0;
};

OpenFigures measureOpen(std::size_t count, int runs)
{
    Rig rig;
    rig.catchUp(catchUpFrame(0, count, kStart, kYear));
    const QString newest = QStringLiteral("c") + QString::number(count - 1);
    std::vector<double> times, cpu, stillTimes, stillCpu, growth;
    int rows = 0;
    // In turns: with the panel's scroll animation, then without it.
    for (int run = 0; run < 2 * runs; ++run) {
        const bool animated = run % 2 == 0;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (!runUntilSettled([] { return true; }))
            fail("the event loop did not settle before an opening");
        const double before = residentMb();
        QElapsedTimer clock;
        clock.start();
        const double cpuStart = processCpuMs();
        PaintWatch watch(newest);
        auto panel = showPanel(rig, animated);
        if (!runUntilSettled([&] { return watch.painted() && !panel->isScrollAnimating(); }, kLongWaitMs))
            fail("the newest row was never painted");
        (animated ? times : stillTimes).push_back(double(clock.nsecsElapsed()) / 1e6);
        (animated ? cpu : stillCpu).push_back(processCpuMs() - cpuStart);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (run == 0)
            growth.push_back(residentMb() - before);
        rows = int(panel->timelineRows().size());
    }
    // The memory of the first opening: later ones reuse what the earlier ones let go.
    return {bench::median(times), bench::median(cpu),      bench::median(stillTimes),
            bench::median(stillCpu), growth.front(), rows};
}

// ---- One incoming message ----------------------------------------------------------------------

double measureIncoming(std::size_t count, int messages)
{
    Rig rig;
    Peer anna(rig);
    rig.catchUp(catchUpFrame(0, count, kStart, kYear));
    auto panel = showSettled(rig, QStringLiteral("c") + QString::number(count - 1));
    panel->setScrollAnimationDuration(std::chrono::milliseconds(0));
    std::vector<double> times;
    for (int i = 0; i < messages; ++i) {
        const Json frame = anna.frame(kStart + kYear + i * 1000);
        const QString id = QString::fromStdString(frame["payload"]["id"].get<std::string>());
        PaintWatch watch(id);
        QElapsedTimer clock;
        clock.start();
        rig.engine.provider().handleIncomingMessage(frame);
        if (!bench::runUntil([&] { return watch.painted(); }))
            fail("an incoming message was never painted");
        times.push_back(double(clock.nsecsElapsed()) / 1e6);
    }
    return bench::median(times);
}

// ---- One incoming message, followed as the user has it ----------------------------------------

struct FollowFigures {
    double rowAloneCpuMs = 0;
    double arrivalCpuMs = 0;
    double arrivalWallMs = 0;
    double unanimatedCpuMs = 0; // the same arrival with the panel's scroll to the end not animated
    double rowsMade = 0;        // the timeline's rows made for one arrival (followed, animated)
    double unanimatedRowsMade = 0;
};

// The main screen as the program shows it at "/": the sidebar with its conversation list and the
// chat panel of `peer`, in a window of the program's size, active, at the conversation's end.
std::unique_ptr<MainScreen> showMainScreen(Rig &rig, const QString &peer, const QString &newest)
{
    PaintWatch watch(newest);
    auto screen = std::make_unique<MainScreen>(rig.services);
    screen->resize(1200, 800);
    screen->show();
    screen->activateWindow();
    screen->selectChat(peer);
    if (!runUntilSettled(
            [&] { return watch.painted() && screen->chatPanel() && !screen->chatPanel()->isScrollAnimating(); },
            kLongWaitMs))
        fail("the main screen did not settle");
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return screen;
}

FollowFigures measureFollow(std::size_t count, int messages)
{
    Rig rig;
    Peer anna(rig);
    rig.catchUp(catchUpFrame(0, count, kStart, kYear));
    auto screen = showMainScreen(rig, kAnna, QStringLiteral("c") + QString::number(count - 1));
    ChatDetailPanel *panel = screen->chatPanel();
    // The reference: a window as wide as the timeline, each round one row of the same kind of
    // message made in it and painted.
    const int width = panel->scrollArea()->viewport()->width();
    QWidget host;
    host.resize(width, 760);
    host.show();
    if (!runUntilSettled([] { return true; }))
        fail("the reference window did not settle");
    std::vector<double> alone, arrival, wall, unanimated, made, unanimatedMade;
    const std::chrono::milliseconds slide = panel->scrollAnimationDuration();
    int sent = 0;
    // One message of anna's arriving and followed to the end, in the whole process's CPU until the
    // store's worker is done too; with the wall clock from the frame until then.
    const auto arrive = [&](double &cpuMs, double &wallMs) {
        const Json frame = anna.frame(kStart + kYear + sent++ * 1000);
        const QString id = QString::fromStdString(frame["payload"]["id"].get<std::string>());
        PaintWatch watch(id);
        QElapsedTimer clock;
        clock.start();
        const double start = processCpuMs();
        rig.engine.provider().handleIncomingMessage(frame);
        if (!runUntilSettled([&] { return watch.painted() && !panel->isScrollAnimating(); }))
            fail("an incoming message was never painted, or its follow never ended");
        // The store's worker takes its jobs in order: once a read after the message's write has
        // its answer, the write is done, and what it handed back has run (the read is counted
        // with the arrival, which only makes it dearer).
        (void)test::await(rig.engine.provider().messageStore().conversationJids());
        if (!runUntilSettled([] { return true; }))
            fail("the event loop did not settle after an incoming message");
        cpuMs = processCpuMs() - start;
        wallMs = double(clock.nsecsElapsed()) / 1e6;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    };
    for (int i = 0; i < messages; ++i) {
        {
            const QString id = QStringLiteral("alone") + QString::number(i);
            ui::MessageBubble::Params params;
            params.message = Message(MessageFields{.id = id,
                                                   .fromJid = kAnna,
                                                   .toJid = kMe,
                                                   .body = QString::fromStdString(body(800000 + std::size_t(i))),
                                                   .timestamp = Timestamp::fromMillis(kStart + kYear + i * 1000),
                                                   .status = MessageStatus::delivered});
            params.ownJid = kMe;
            params.peerName = QStringLiteral("anna");
            PaintWatch watch(id);
            const double start = processCpuMs();
            auto *row = new MessageRow(std::move(params), &host);
            const int height = row->hasHeightForWidth() ? row->heightForWidth(width) : row->sizeHint().height();
            row->setGeometry(0, 0, width, height);
            row->show();
            if (!runUntilSettled([&] { return watch.painted(); }))
                fail("the row alone was never painted");
            alone.push_back(processCpuMs() - start);
            delete row;
            if (!runUntilSettled([] { return true; }))
                fail("the reference window did not settle");
        }
        double cpuMs = 0, wallMs = 0;
        const int before = panel->timelineList()->rowsMade();
        arrive(cpuMs, wallMs);
        made.push_back(panel->timelineList()->rowsMade() - before);
        arrival.push_back(cpuMs);
        wall.push_back(wallMs);
        // The same without the slide: what the slide's frames cost is the difference.
        panel->setScrollAnimationDuration(std::chrono::milliseconds(0));
        const int unanimatedBefore = panel->timelineList()->rowsMade();
        arrive(cpuMs, wallMs);
        unanimatedMade.push_back(panel->timelineList()->rowsMade() - unanimatedBefore);
        unanimated.push_back(cpuMs);
        panel->setScrollAnimationDuration(slide);
    }
    return {bench::median(alone), bench::median(arrival), bench::median(wall), bench::median(unanimated),
            bench::median(made), bench::median(unanimatedMade)};
}

// ---- The frames of the slide to the end ---------------------------------------------------------

// The pixels of a paint event's region.
double pixelsOf(const QEvent *event)
{
    double pixels = 0;
    for (const QRect &r : static_cast<const QPaintEvent *>(event)->region())
        pixels += double(r.width()) * double(r.height());
    return pixels;
}

// What the timeline's content painted while a slide ran, frame by frame, and the window thread's
// CPU from the slide's start to its end.
class SlideWatch : public QObject {
public:
    SlideWatch(ChatDetailPanel &panel) : _content(panel.timelineList()->content())
    {
        _content->installEventFilter(this);
        QVariantAnimation *slide = panel.scrollAnimation();
        connect(slide, &QAbstractAnimation::stateChanged, this, [this](QAbstractAnimation::State now) {
            if (now == QAbstractAnimation::Running) {
                _running = true;
                _cpuStart = threadCpuMs();
            } else if (_running) {
                _running = false;
                _cpuMs = threadCpuMs() - _cpuStart;
                _ended = true;
            }
        });
        connect(panel.scrollArea()->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
            if (_running)
                ++_frames;
        });
    }
    [[nodiscard]] bool ended() const { return _ended; }
    [[nodiscard]] int frames() const { return _frames; }
    [[nodiscard]] double cpuMs() const { return _cpuMs; }
    // The pixels painted in each paint of the content while the slide ran.
    [[nodiscard]] const std::vector<double> &paints() const { return _paints; }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (_running && event->type() == QEvent::Paint)
            _paints.push_back(pixelsOf(event));
        return false;
    }

private:
    QWidget *_content;
    bool _running = false;
    bool _ended = false;
    int _frames = 0;
    double _cpuStart = 0;
    double _cpuMs = 0;
    std::vector<double> _paints;
};

// The pixels a widget painted while it was watched.
class PaintTally : public QObject {
public:
    explicit PaintTally(QWidget *widget) { widget->installEventFilter(this); }
    [[nodiscard]] double pixels() const { return _pixels; }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            _pixels += pixelsOf(event);
        return false;
    }

private:
    double _pixels = 0;
};

struct FrameFigures {
    double frames = 0;
    double pixelsPerPaint = 0;
    double viewportPixels = 0;
    double cpuPerFrameMs = 0;
    double wholeRepaintMs = 0;
};

// `jump`: the reader three screens up and the jump button clicked; else one message arriving at
// the end. The panel's own 200 ms slide as the user has it, frames as the event loop gives them.
FrameFigures measureFrames(bool jump, int runs)
{
    Rig rig;
    Peer anna(rig);
    rig.catchUp(catchUpFrame(0, 100, kStart, kYear));
    auto panel = showSettled(rig, QStringLiteral("c99"));
    QScrollBar *bar = panel->scrollArea()->verticalScrollBar();
    QWidget *viewport = panel->scrollArea()->viewport();
    std::vector<double> frames, paints, perFrame, whole;
    for (int run = 0; run < runs; ++run) {
        if (!runUntilIdle([] { return true; }))
            fail("the panel did not settle");
        // The reference: the timeline painted whole once, as every frame used to paint it (the
        // content asked, since it covers the viewport).
        {
            PaintTally tally(panel->timelineList()->content());
            const double viewportPixels = double(viewport->width()) * double(viewport->height());
            const double before = threadCpuMs();
            panel->timelineList()->content()->update();
            if (!runUntilIdle([&] { return tally.pixels() >= viewportPixels; }))
                fail("the timeline was not painted whole");
            whole.push_back(threadCpuMs() - before);
        }
        SlideWatch watch(*panel);
        if (jump) {
            bar->setValue(std::max(0, bar->maximum() - 3 * viewport->height()));
            if (!runUntilIdle([&] { return panel->scrollToBottomButton()->isVisible(); }))
                fail("the jump button did not come");
            panel->scrollToBottomButton()->click();
        } else {
            rig.engine.provider().handleIncomingMessage(anna.frame(kStart + kYear + run * 1000));
        }
        if (!runUntilIdle([&] { return watch.ended(); }))
            fail("the slide to the end never ended");
        if (bar->value() != bar->maximum())
            fail("the slide did not end at the end");
        frames.push_back(watch.frames());
        for (double p : watch.paints())
            paints.push_back(p);
        perFrame.push_back(watch.frames() > 0 ? watch.cpuMs() / watch.frames() : 0);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return {bench::median(frames), paints.empty() ? 0 : bench::median(paints),
            double(viewport->width()) * double(viewport->height()), bench::median(perFrame), bench::median(whole)};
}

void printFrames(const char *what, const FrameFigures &f)
{
    std::printf("\n%s\n", what);
    std::printf("  %-44s %9.0f\n", "frames of the slide", f.frames);
    std::printf("  %-44s %9.0f px   the viewport: %9.0f px   share %5.1f%%\n", "pixels painted per paint (median)",
                f.pixelsPerPaint, f.viewportPixels, f.viewportPixels > 0 ? 100 * f.pixelsPerPaint / f.viewportPixels : 0);
    std::printf("  %-44s %9.2f ms   one whole repaint: %9.2f ms   ratio %5.2fx\n", "window thread CPU per frame",
                f.cpuPerFrameMs, f.wholeRepaintMs, f.wholeRepaintMs > 0 ? f.cpuPerFrameMs / f.wholeRepaintMs : 0);
}

// ---- Catch-up into the open conversation -------------------------------------------------------

struct CatchUpFigures {
    double withScreenMs = 0;
    double longestGapMs = 0;
    // The GUI thread's own work (CPU time) within one gap: what the program blocked; the rest of
    // a gap is the machine giving its cores to others.
    double longestWorkMs = 0;
    double engineAloneMs = 0;
};

// How much the resident memory of a process of its own grows per message of a catch-up of
// `count` into the engine alone (the conversation not open), in kB: a first catch-up of 100 pays
// what any first one does (the store's file, its statements), then the one measured follows.
double catchUpMemoryHere(std::size_t count)
{
    Rig rig;
    rig.catchUp(catchUpFrame(0, 100, kStart, kYear / 2));
    const Json frame = catchUpFrame(1000, count, kStart + kYear / 2, kYear / 2);
    const double before = residentMb();
    rig.catchUp(frame);
    return (residentMb() - before) * 1024.0 / double(count);
}

// The same in a child process of this program, which prints it; negative when that failed.
double catchUpMemoryInOwnProcess(std::size_t count)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--catch-up-memory"), QString::number(count)});
    if (!child.waitForFinished(kLongWaitMs) || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
        return -1;
    bool ok = false;
    const double kb = QString::fromLatin1(child.readAllStandardOutput()).trimmed().toDouble(&ok);
    return ok ? kb : -1;
}

CatchUpFigures measureCatchUp(std::size_t count, int runs)
{
    CatchUpFigures out;
    std::vector<double> with, gaps, busy, alone;
    for (int run = 0; run < runs; ++run) {
        const Json frame = catchUpFrame(1000, count, kStart + kYear / 2, kYear / 2);
        {
            Rig rig;
            alone.push_back(rig.catchUp(frame));
        }
        Rig rig;
        rig.catchUp(catchUpFrame(0, 100, kStart, kYear / 2));
        auto panel = showSettled(rig, QStringLiteral("c99"));
        const QString newest = QStringLiteral("c") + QString::number(1000 + count - 1);
        PaintWatch watch(newest);
        QElapsedTimer beat;
        qint64 last = 0;
        qint64 longest = 0;
        double lastCpu = threadCpuMs();
        double busiest = 0;
        QTimer timer;
        timer.setInterval(2);
        QObject::connect(&timer, &QTimer::timeout, [&] {
            const qint64 now = beat.nsecsElapsed();
            const double cpu = threadCpuMs();
            longest = std::max(longest, now - last);
            busiest = std::max(busiest, cpu - lastCpu);
            last = now;
            lastCpu = cpu;
        });
        beat.start();
        timer.start();
        QElapsedTimer clock;
        clock.start();
        rig.engine.provider().handleIncomingMessage(frame);
        // The merge itself runs inside handleIncomingMessage until its first wait: that span
        // counts as a gap too.
        longest = std::max(longest, beat.nsecsElapsed() - last);
        busiest = std::max(busiest, threadCpuMs() - lastCpu);
        if (!bench::runUntil([&] { return watch.painted() && !panel->isScrollAnimating(); }, kLongWaitMs))
            fail("the newest caught-up row was never painted");
        with.push_back(double(clock.nsecsElapsed()) / 1e6);
        timer.stop();
        gaps.push_back(double(longest) / 1e6);
        busy.push_back(busiest);
    }
    out.withScreenMs = bench::median(with);
    out.longestGapMs = bench::median(gaps);
    out.longestWorkMs = bench::median(busy);
    out.engineAloneMs = bench::median(alone);
    return out;
}

// ---- Store -------------------------------------------------------------------------------------

struct StoreFigures {
    double newestMs = 0;
    double rawMs = 0;
    double wholeMs = 0;
};

StoreFigures measureStore(int rows, int peers, int limit, int runs)
{
    QTemporaryDir dir;
    MessageStore store(dir.path());
    test::await(store.setAccount(QStringLiteral("me")));
    const int perPeer = rows / peers;
    for (int p = 0; p < peers; ++p) {
        const QString jid = QStringLiteral("peer%1@korvelin.local").arg(p);
        QList<StoredMessage> batch;
        for (int i = 0; i < perPeer; ++i)
            batch.append({jid,
                          Message({.id = QStringLiteral("m%1-%2").arg(p).arg(i),
                                   .fromJid = jid,
                                   .toJid = kMe,
                                   .body = QString::fromStdString(body(std::size_t(p * perPeer + i))),
                                   .timestamp = Timestamp::fromMillis(kStart + qint64(i) * 60000 + p)}),
                          QStringLiteral("received")});
        test::await(store.saveAll(batch));
    }
    const QString jid = QStringLiteral("peer%1@korvelin.local").arg(peers / 2);
    std::vector<double> newest, raw, whole;
    for (int run = 0; run < runs; ++run) {
        QElapsedTimer clock;
        clock.start();
        const QList<Message> got = test::await(store.newestForConversation(jid, limit));
        newest.push_back(double(clock.nsecsElapsed()) / 1e6);
        if (got.size() != limit)
            fail("the newest query gave " + std::to_string(got.size()) + " messages");
        clock.start();
        const QList<Message> all = test::await(store.getForConversation(jid));
        whole.push_back(double(clock.nsecsElapsed()) / 1e6);
        if (all.size() != perPeer)
            fail("the whole conversation is not there");
    }
    // The same query on raw SQLite, on the same file, with its own connection (its cache warmed
    // by one run first), giving the same texts.
    sqlite3 *db = nullptr;
    const QString path =
        dir.filePath(MessageStore::fileNameFor(MessageStore::accountKeyFor(QStringLiteral("me"))));
    if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
        fail("raw open");
    const std::string conv = jid.toStdString();
    for (int run = 0; run <= runs; ++run) {
        QElapsedTimer clock;
        clock.start();
        sqlite3_stmt *s = nullptr;
        sqlite3_prepare_v2(
            db,
            "SELECT id, from_jid, to_jid, body, timestamp FROM messages WHERE conversation_jid = ?"
            " ORDER BY timestamp DESC, rowid DESC LIMIT ?",
            -1, &s, nullptr);
        sqlite3_bind_text(s, 1, conv.c_str(), int(conv.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int(s, 2, limit);
        struct Row {
            std::string id, from, to, text;
            sqlite3_int64 ms;
        };
        std::vector<Row> out;
        while (sqlite3_step(s) == SQLITE_ROW)
            out.push_back({reinterpret_cast<const char *>(sqlite3_column_text(s, 0)),
                           reinterpret_cast<const char *>(sqlite3_column_text(s, 1)),
                           reinterpret_cast<const char *>(sqlite3_column_text(s, 2)),
                           reinterpret_cast<const char *>(sqlite3_column_text(s, 3)),
                           sqlite3_column_int64(s, 4)});
        sqlite3_finalize(s);
        if (run > 0)
            raw.push_back(double(clock.nsecsElapsed()) / 1e6);
        if (int(out.size()) != limit)
            fail("raw query");
    }
    sqlite3_close(db);
    return {bench::median(newest), bench::median(raw), bench::median(whole)};
}

// ---- Pictures ----------------------------------------------------------------------------------

// Saves a fresh paint of the screen as `name`, and says whether the window shows the same: what
// the window shows was painted a part at a time (the strips a slide uncovered, the rows that
// changed), and a part left out would show there.
void savePicture(QWidget *screen, const QString &folder, const QString &name)
{
    if (!runUntilSettled([] { return true; }))
        fail("the screen did not settle for its picture");
    const QImage painted = screen->grab().toImage().convertToFormat(QImage::Format_RGB32);
    if (!painted.save(folder + QLatin1Char('/') + name))
        fail("a picture was not saved");
    const QImage shown = screen->screen()
                             ->grabWindow(screen->winId(), 0, 0, screen->width(), screen->height())
                             .toImage()
                             .convertToFormat(QImage::Format_RGB32);
    std::printf("%s: the window shows what a whole paint does: %s\n", qPrintable(name),
                shown == painted ? "yes" : "NO");
}

void grabPictures(const QString &folder)
{
    // The composer's cursor stands still, so that two pictures differ only where the program does.
    QApplication::setCursorFlashTime(0);
    Rig rig;
    Peer anna(rig);
    rig.catchUp(catchUpFrame(0, 100, kStart, kYear / 2));
    auto screen = showMainScreen(rig, kAnna, QStringLiteral("c99"));
    ChatDetailPanel *panel = screen->chatPanel();
    for (int i = 0; i < 3; ++i) {
        const Json frame = anna.frame(kStart + kYear / 2 + i * 1000);
        const QString id = QString::fromStdString(frame["payload"]["id"].get<std::string>());
        PaintWatch watch(id);
        rig.engine.provider().handleIncomingMessage(frame);
        if (!runUntilSettled([&] { return watch.painted() && !panel->isScrollAnimating(); }))
            fail("an incoming message was never followed");
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    savePicture(screen.get(), folder, QStringLiteral("follow.png"));
    const QScrollBar *bar = panel->scrollArea()->verticalScrollBar();
    std::printf("follow: scroll bar at %d of %d\n", bar->value(), bar->maximum());
    const QString newest = QStringLiteral("c") + QString::number(1000 + 2000 - 1);
    PaintWatch watch(newest);
    rig.engine.provider().handleIncomingMessage(catchUpFrame(1000, 2000, kStart + kYear / 2 + 10000, kYear / 2));
    if (!runUntilSettled([&] { return watch.painted() && !panel->isScrollAnimating(); }))
        fail("the caught-up messages were never followed");
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    savePicture(screen.get(), folder, QStringLiteral("catch-up.png"));
    std::printf("catch-up: scroll bar at %d of %d\n", bar->value(), bar->maximum());
}

void printPair(const char *what, double small, const char *smallLabel, double large, const char *largeLabel,
               const char *unit, double goal)
{
    const double ratio = small > 0 ? large / small : 0;
    std::printf("  %-44s %s: %9.2f %-3s  %s: %9.2f %-3s  ratio %5.2fx", what, smallLabel, small, unit,
                largeLabel, large, unit, ratio);
    if (goal > 0)
        std::printf("  %s %.1fx", ratio <= goal ? "met" : "MISSED", goal);
    std::printf("\n");
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The offscreen platform warns about window hints at every window; only failures are shown.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &text) {
        if (type == QtCriticalMsg || type == QtFatalMsg)
            std::fprintf(stderr, "%s\n", qPrintable(text));
    });
    QApplication app(argc, argv);
    // The program's share of painting threads (main.cpp).
    ui::limitPaintingThreads();
    // The program's look: its palette, font and style sheet, the timeline's scroll bar among them.
    ui::AppTheme::darkTheme().apply(app);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    bool quick = false;
    QStringList parts;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0)
            quick = true;
        else if (std::strcmp(argv[i], "--grab") == 0 && i + 1 < argc)
            return (grabPictures(QString::fromLocal8Bit(argv[++i])), 0);
        else if (std::strcmp(argv[i], "--catch-up-memory") == 0 && i + 1 < argc)
            // The child of catchUpMemoryInOwnProcess().
            return (std::printf("%.3f\n", catchUpMemoryHere(std::size_t(std::atol(argv[++i])))), 0);
        else
            parts << QString::fromLocal8Bit(argv[i]);
    }
    auto wanted = [&parts](const char *part) {
        return parts.isEmpty() || parts.contains(QLatin1String(part));
    };
    const int runs = quick ? 1 : 3;
    const std::size_t small = 100;
    const std::size_t large = 10000;

    std::printf("Long conversations: the real chat engine and chat panel, offscreen, %zu- and %zu-message "
                "conversations of 100-character messages; medians of %d runs.\n",
                small, large, runs);

    // A first, small opening pays what every program pays once (fonts, styles).
    (void)measureOpen(10, 1);

    const auto load = [] {
        std::printf("  %-44s %s\n", "load average (1, 5, 15 minutes)", qPrintable(bench::loadAverage()));
    };

    if (wanted("open")) {
        const OpenFigures openSmall = measureOpen(small, runs);
        const OpenFigures openLarge = measureOpen(large, runs);
        std::printf("\nOpening a conversation until its newest row is painted and the event loop is idle\n");
        printPair("time, with its 200 ms scroll to the end", openSmall.ms, "100", openLarge.ms, "10,000", "ms",
                  2.0);
        printPair("process CPU, with the scroll", openSmall.cpuMs, "100", openLarge.cpuMs, "10,000", "ms", 2.0);
        printPair("time, without the scroll", openSmall.stillMs, "100", openLarge.stillMs, "10,000", "ms", 2.0);
        printPair("process CPU, without the scroll", openSmall.stillCpuMs, "100", openLarge.stillCpuMs, "10,000",
                  "ms", 2.0);
        std::printf("  %-44s 100: %9.1f MB   10,000: %9.1f MB   goal: below 50 MB for 10,000: %s\n",
                    "resident memory growth (first opening)", openSmall.mb, openLarge.mb,
                    openLarge.mb < 50 ? "met" : "MISSED");
        std::printf("  %-44s 100: %9d      10,000: %9d\n", "rows alive afterwards", openSmall.rows,
                    openLarge.rows);
        load();
    }

    if (wanted("incoming")) {
        const int incomingCount = quick ? 5 : 21;
        const double inSmall = measureIncoming(small, incomingCount);
        const double inLarge = measureIncoming(large, incomingCount);
        std::printf("\nOne encrypted message arriving in the open conversation, until its row is painted\n");
        printPair("time", inSmall, "100", inLarge, "10,000", "ms", 2.0);
        std::printf("  %-44s %s (10,000: %.2f ms against one frame of 16 ms)\n", "within one frame",
                    inLarge < 16 ? "met" : "MISSED", inLarge);
        load();
    }

    if (wanted("follow")) {
        const FollowFigures follow = measureFollow(large, quick ? 5 : 15);
        std::printf("\nOne encrypted message arriving in the open conversation of 10,000 on the main screen (the "
                    "sidebar and its\nconversation list beside it), followed to the end as the user has it: the "
                    "whole process's CPU\n(every thread) until it is idle, against making and painting the row "
                    "alone\n");
        printPair("process CPU", follow.rowAloneCpuMs, "row alone", follow.arrivalCpuMs, "arrival", "ms", 2.0);
        std::printf("  %-44s %9.2f ms   (30 ms of waiting for the workers included)\n",
                    "from the frame until idle (wall clock)", follow.arrivalWallMs);
        std::printf("  %-44s %9.2f ms   (the slide's frames: %.2f ms)\n",
                    "process CPU, the follow not animated", follow.unanimatedCpuMs,
                    follow.arrivalCpuMs - follow.unanimatedCpuMs);
        std::printf("  %-44s %9.0f   (the follow not animated: %.0f)\n", "rows the timeline made for it",
                    follow.rowsMade, follow.unanimatedRowsMade);
        load();
    }

    if (wanted("frames")) {
        printFrames("The slide to the end after one incoming message, in the open conversation of 100 (each frame "
                    "paints what it uncovers)",
                    measureFrames(false, quick ? 3 : 9));
        printFrames("The jump button's slide from three screens up, in the open conversation of 100",
                    measureFrames(true, quick ? 3 : 9));
    }

    if (wanted("catch-up")) {
        const CatchUpFigures cu = measureCatchUp(large, runs);
        const double kbPerMessage = catchUpMemoryInOwnProcess(large);
        std::printf("\nA catch-up of 10,000 messages into the open conversation, the answer handed over parsed (from "
                    "the socket,\nits parse included: korvelin-program-bench)\n");
        std::printf("  %-44s %9.2f ms   goal: at most 50 ms: %s\n", "longest gap of a 2 ms timer",
                    cu.longestGapMs, cu.longestGapMs <= 50 ? "met" : "MISSED");
        std::printf(
            "  %-44s %9.2f ms   (the GUI thread's CPU time within one gap; the rest is the machine's load)\n",
            "longest work between two timer ticks", cu.longestWorkMs);
        std::printf("  %-44s %9.2f ms   engine alone: %9.2f ms   ratio %5.2fx  %s 3.0x\n",
                    "until the newest row is painted", cu.withScreenMs, cu.engineAloneMs,
                    cu.engineAloneMs > 0 ? cu.withScreenMs / cu.engineAloneMs : 0,
                    cu.withScreenMs <= 3 * cu.engineAloneMs ? "met" : "MISSED");
        if (kbPerMessage < 0)
            fail("the catch-up's memory could not be measured in a process of its own");
        std::printf("  %-44s %9.2f kB   (the engine alone, the conversation not open, in a process of its own)\n",
                    "resident memory growth per message", kbPerMessage);
        load();
    }

    if (wanted("store")) {
        const StoreFigures st = measureStore(quick ? 20000 : 100000, 100, 200, quick ? 3 : 11);
        std::printf("\nMessage store: the newest 200 messages of one peer among %d rows\n",
                    quick ? 20000 : 100000);
        std::printf("  %-44s %9.3f ms   raw SQLite, same query: %9.3f ms   ratio %5.2fx\n",
                    "newestForConversation", st.newestMs, st.rawMs,
                    st.rawMs > 0 ? st.newestMs / st.rawMs : 0);
        std::printf("  %-44s %9.3f ms   (the whole conversation of that peer, for comparison)\n",
                    "getForConversation", st.wholeMs);
        load();
    }
    return 0;
}
