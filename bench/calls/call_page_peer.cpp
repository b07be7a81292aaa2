// One side of a call for korvelin-call-page-bench: a stand-in for the program, which runs the
// program's call service on the call module (prepared in a process of its own at the start, as
// the program does after its sign-in, and made ready in the background while an invitation rings,
// as in the program) and its call page in a window of the program's size, which paints the remote
// picture; no sign-in, chat engine or main screen.
//
//   korvelin-call-page-peer caller|callee [--no-warm-up]
//
// Standard input and output carry the call frames, one line each ("sig <json>"), which the
// benchmark relays to the other side, and the benchmark's commands: "cmd call" (the caller opens
// the call page of an outgoing video call, which places it), "cmd accept" (the callee presses the
// accept button of its ringing call page). Events, each with the monotonic clock in ns:
// "ev ready" (the window is painted and the event loop idle), "ev ringing" (the callee's page
// shows the invitation), "ev accepted", "ev connected" (the service's state), "ev picture" (the
// first remote picture painted). Ends at the end of its input.

#include "calls/call_screen.h"
#include "calls/call_signalling.h"
#include "calls/remote_stream.h"
#include "calls/webrtc_engine_loader.h"
#include "calls/webrtc_service.h"
#include "common/painting_threads.h"
#include "util/async.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QSocketNotifier>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <unistd.h>

using namespace korvelin;

namespace {

long long nowNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

void say(const std::string &line)
{
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void event(const char *what)
{
    say(std::string("ev ") + what + " " + std::to_string(nowNs()));
}

// The call frames as lines on standard output, as the chat engine would send them.
class LineSignalling final : public CallSignalling {
public:
    void sendCallInvite(const QString &, const QString &callId, bool isVideo, const QString &) override
    {
        send({{"type", "call_invite"}, {"callId", callId.toStdString()}, {"isVideo", isVideo}});
    }
    void sendCallOffer(const QString &, const QString &callId, const Json &sdp) override
    {
        send({{"type", "call_offer"}, {"callId", callId.toStdString()}, {"sdp", sdp}});
    }
    void sendCallAnswer(const QString &, const QString &callId, const Json &sdp) override
    {
        send({{"type", "call_answer"}, {"callId", callId.toStdString()}, {"sdp", sdp}});
    }
    void sendCallIceCandidate(const QString &, const QString &callId, const Json &candidate) override
    {
        send({{"type", "call_ice_candidate"}, {"callId", callId.toStdString()}, {"candidate", candidate}});
    }
    void sendCallTerminate(const QString &, const QString &callId, const QString &reason) override
    {
        send({{"type", "call_terminate"}, {"callId", callId.toStdString()}, {"reason", reason.toStdString()}});
    }

private:
    static void send(const Json &frame) { say("sig " + frame.dump()); }
};

// Says `what` one turn of the event loop after the widget's first paint.
class PaintProbe : public QObject {
public:
    PaintProbe(QWidget *widget, std::function<void()> then) : QObject(widget), _then(std::move(then))
    {
        widget->installEventFilter(this);
    }
    bool eventFilter(QObject *watched, QEvent *e) override
    {
        if (e->type() == QEvent::Paint && _then) {
            watched->removeEventFilter(this);
            QTimer::singleShot(0, QCoreApplication::instance(), std::exchange(_then, {}));
            deleteLater();
        }
        return false;
    }

private:
    std::function<void()> _then;
};

} // namespace

int main(int argc, char **argv)
{
    // The preparation's process, as the program's.
    if (argc == 2 && std::strcmp(argv[1], WebRtcEngineLoader::kPrepareArgument) == 0) {
        QCoreApplication app(argc, argv);
        return WebRtcEngineLoader(QStringLiteral(KORVELIN_CALLS_MODULE)).prepareHere();
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // The program's share of painting threads (main.cpp).
    ui::limitPaintingThreads();
    const bool caller = argc > 1 && std::strcmp(argv[1], "caller") == 0;
    bool warm = true;
    for (int i = 2; i < argc; ++i)
        if (std::strcmp(argv[i], "--no-warm-up") == 0)
            warm = false;
    const QString peer = caller ? QStringLiteral("callee@bench") : QStringLiteral("caller@bench");

    WebRtcEngineLoader loader(QStringLiteral(KORVELIN_CALLS_MODULE));
    if (warm)
        loader.prepare(QCoreApplication::applicationFilePath());
    LineSignalling signalling;
    WebRtcService service(signalling, loader, nullptr);
    service.setSettings(CallSettings{.capture = calls::CaptureSource::Test,
                                     .iceAddresses = {QStringLiteral("127.0.0.1")},
                                     .playAudio = false});

    QWidget window;
    window.resize(1200, 800);
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    QWidget *home = new QWidget(&window);
    home->setAutoFillBackground(true);
    layout->addWidget(home);
    QPointer<CallScreen> page;
    const auto open = [&](CallRouteArgs args, std::function<void()> painted) {
        home->hide();
        page = new CallScreen(service, std::move(args), [&] {}, &window);
        layout->addWidget(page);
        page->show();
        new PaintProbe(page, std::move(painted));
    };

    QObject::connect(&service, &WebRtcService::onIncomingCall, &window,
                     [&](const std::optional<IncomingCall> &call) {
                         if (call && !page)
                             open(CallRouteArgs{call->from, true, call->isVideo, call->callId}, [&] {
                                 // The accept button shows once the page's views are ready.
                                 QTimer::singleShot(0, &window, [] { event("ringing"); });
                             });
                     });
    bool connected = false, picture = false;
    QObject::connect(&service, &WebRtcService::onCallStateChanged, &window, [&](CallState state) {
        if (state == CallState::connected && !std::exchange(connected, true))
            event("connected");
    });
    QObject::connect(&service, &WebRtcService::onRemoteStream, &window, [&](RemoteStream *stream) {
        if (!stream)
            return;
        QObject::connect(stream, &RemoteStream::videoFrame, &window, [&] {
            // The page has the picture now; it is on the window with the next paint.
            if (!picture && page && page->showsRemoteVideo()) {
                picture = true;
                if (auto *view = page->findChild<QWidget *>(QStringLiteral("CallRemoteVideo")))
                    new PaintProbe(view, [] { event("picture"); });
            }
        });
    });

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    std::string buffer;
    QObject::connect(&input, &QSocketNotifier::activated, &window, [&] {
        char chunk[65536];
        const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (n <= 0) {
            input.setEnabled(false);
            QCoreApplication::quit();
            return;
        }
        buffer.append(chunk, size_t(n));
        for (size_t end; (end = buffer.find('\n')) != std::string::npos;) {
            const std::string line = buffer.substr(0, end);
            buffer.erase(0, end + 1);
            if (line.rfind("sig ", 0) == 0) {
                Json frame = Json::parse(line.substr(4), nullptr, false);
                if (frame.is_discarded())
                    continue;
                frame["from"] = peer.toStdString();
                service.handleCallEvent(frame);
            } else if (line == "cmd call") {
                open(CallRouteArgs{peer, false, true, std::nullopt}, [] {});
            } else if (line == "cmd accept" && page) {
                if (auto *accept = page->findChild<QAbstractButton *>(QStringLiteral("CallAcceptButton"))) {
                    event("accepted");
                    accept->click();
                }
            }
        }
    });

    // When the engine is ready, for the figures' reading (watched only until then).
    QTimer engineWatch;
    engineWatch.setInterval(20);
    QObject::connect(&engineWatch, &QTimer::timeout, &window, [&] {
        if (loader.state() == WebRtcEngineLoader::State::Loaded) {
            engineWatch.stop();
            event("engine");
        }
    });
    engineWatch.start();

    window.show();
    new PaintProbe(home, [&] {
        event("ready");
        // The service itself gets its engine ready when an invitation rings.
        (void)warm;
    });
    return app.exec();
}
