// How fast a call comes up on loopback: two call services in this process, each with its own
// GStreamer engine connection (the call module, loaded as the program loads it), signalled
// directly to each other, with the engine's test sources and ICE on 127.0.0.1 only. Per call:
// the time from the callee's acceptance until the caller's media connection is up (connected),
// and until the first remote picture arrives on each side. No goal yet; the figures are printed.
//
//   korvelin-call-bench [calls | --quick]   (default 5 calls, --quick 2; the first call also
//                                           pays for the engine's certificate)
//
// One process shares one DTLS certificate between both sides; that does not change the timing.

#include "bench_support.h"

#include "calls/call_signalling.h"
#include "calls/remote_stream.h"
#include "calls/webrtc_engine_loader.h"
#include "calls/webrtc_service.h"
#include "util/async.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

using namespace korvelin;

namespace {

// How long one step of a call may take before the benchmark gives up on it.
constexpr int kWaitMs = 30000;

// Hands each frame to the other side's service as the chat engine would: as a call event, from
// the event loop, with "from" set to the sender.
class Loopback final : public CallSignalling {
public:
    explicit Loopback(QString self) : _self(std::move(self)) {}
    WebRtcService *peer = nullptr;

    void sendCallInvite(const QString &, const QString &callId, bool isVideo, const QString &) override
    {
        deliver({{"type", "call_invite"}, {"callId", callId.toStdString()}, {"isVideo", isVideo}});
    }
    void sendCallOffer(const QString &, const QString &callId, const Json &sdp) override
    {
        deliver({{"type", "call_offer"}, {"callId", callId.toStdString()}, {"sdp", sdp}});
    }
    void sendCallAnswer(const QString &, const QString &callId, const Json &sdp) override
    {
        deliver({{"type", "call_answer"}, {"callId", callId.toStdString()}, {"sdp", sdp}});
    }
    void sendCallIceCandidate(const QString &, const QString &callId, const Json &candidate) override
    {
        deliver({{"type", "call_ice_candidate"}, {"callId", callId.toStdString()}, {"candidate", candidate}});
    }
    void sendCallTerminate(const QString &, const QString &callId, const QString &reason) override
    {
        deliver(
            {{"type", "call_terminate"}, {"callId", callId.toStdString()}, {"reason", reason.toStdString()}});
    }

private:
    void deliver(Json event)
    {
        event["from"] = _self.toStdString();
        QTimer::singleShot(0, peer, [peer = peer, event] { peer->handleCallEvent(event); });
    }
    QString _self;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int calls = 5;
    if (argc > 1)
        calls = std::strcmp(argv[1], "--quick") == 0 ? 2 : std::max(1, std::atoi(argv[1]));

    WebRtcEngineLoader loader(QStringLiteral(KORVELIN_CALLS_MODULE));
    const CallSettings settings{.capture = calls::CaptureSource::Test,
                                .iceAddresses = {QStringLiteral("127.0.0.1")},
                                .playAudio = false};
    Loopback toCallee(QStringLiteral("caller@bench")), toCaller(QStringLiteral("callee@bench"));
    WebRtcService caller(toCallee, loader, nullptr), callee(toCaller, loader, nullptr);
    toCallee.peer = &callee;
    toCaller.peer = &caller;
    caller.setSettings(settings);
    callee.setSettings(settings);

    QElapsedTimer load;
    load.start();
    if (!bench::runUntil(
            [&] {
                static bool started = false;
                if (!started) {
                    started = true;
                    startDetached(
                        [](WebRtcEngineLoader &l) -> QCoro::Task<void> { co_await l.engine(); }(loader));
                }
                return loader.state() == WebRtcEngineLoader::State::Loaded ||
                       loader.state() == WebRtcEngineLoader::State::Unavailable;
            },
            kWaitMs) ||
        !loader.loadedEngine()) {
        std::fprintf(stderr, "call bench: the call module does not load: %s\n", qPrintable(loader.error()));
        return 1;
    }
    std::printf("call module loaded and media framework set up: %8.1f ms\n",
                double(load.nsecsElapsed()) / 1e6);

    std::vector<double> connected, callerPicture, calleePicture;
    for (int i = 0; i < calls; ++i) {
        startDetached(caller.callPeer(QStringLiteral("callee@bench"), true));
        if (!bench::runUntil([&] { return callee.pendingInvitation().has_value(); }, kWaitMs)) {
            std::fprintf(stderr, "call bench: no invitation\n");
            return 1;
        }
        QElapsedTimer t;
        t.start();
        startDetached(callee.acceptCall(callee.pendingInvitation()->callId));
        std::optional<double> up, toCallerFrame, toCalleeFrame;
        const auto now = [&] { return double(t.nsecsElapsed()) / 1e6; };
        const bool ok = bench::runUntil(
            [&] {
                if (!up && caller.callState() == CallState::connected)
                    up = now();
                if (!toCallerFrame && caller.remoteStream() && caller.remoteStream()->frameCount() > 0)
                    toCallerFrame = now();
                if (!toCalleeFrame && callee.remoteStream() && callee.remoteStream()->frameCount() > 0)
                    toCalleeFrame = now();
                return up && toCallerFrame && toCalleeFrame;
            },
            kWaitMs);
        if (!ok) {
            std::fprintf(stderr, "call bench: call %d did not come up\n", i + 1);
            return 1;
        }
        connected.push_back(*up);
        callerPicture.push_back(*toCallerFrame);
        calleePicture.push_back(*toCalleeFrame);
        std::printf(
            "call %d: connected %7.1f ms, first picture at the caller %7.1f ms, at the callee %7.1f ms\n",
            i + 1, *up, *toCallerFrame, *toCalleeFrame);
        startDetached(caller.endCall());
        bench::runUntil(
            [&] {
                return caller.callState() == CallState::idle && callee.callState() == CallState::idle &&
                       loader.loadedEngine()->livePipelines() == 0;
            },
            kWaitMs);
    }
    std::printf(
        "median of %d calls, from acceptance: connected %.1f ms, first picture %.1f ms (caller), %.1f ms "
        "(callee); no goal yet\n",
        calls, bench::median(connected), bench::median(callerPicture), bench::median(calleePicture));
    return 0;
}
