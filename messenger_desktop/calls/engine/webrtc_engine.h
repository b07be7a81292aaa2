#pragma once
// The seam between the call service and its WebRTC engine.
//
// The real engine runs on GStreamer, which pulls a few dozen shared libraries into a process, so
// the program does not link it: the module `korvelin-calls` beside the program does, and
// WebRtcEngineLoader opens it when the first call starts. The module hands out one WebRtcEngine
// through an extern "C" entry function; this header is all that both sides share, so it holds no
// code that needs a definition elsewhere (plain abstract classes, callbacks instead of signals,
// one inline helper).
// Unit tests use a fake engine instead (tests/fakes/fake_calls.h).
//
// Threads and callbacks. Everything is called on the GUI thread, and every callback comes from
// the event loop on the GUI thread, never from inside the call that started it. An operation's
// callback comes exactly once: with its result, or with an error when the connection is closed
// or destroyed first. A handler may destroy the object that called it.
//
// Ownership. The caller owns the connections and streams it gets; destroying a connection closes
// it, dropping the last reference to a stream releases it. A connection keeps what it needs of a
// stream whose tracks it sends.
//
// A change to anything here changes the entry's version (kWebRtcEngineEntry).

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace korvelin::calls {

enum class TrackKind { Audio, Video };

// Where captured media comes from.
enum class CaptureSource {
    Device, // the platform's microphone and camera
    Test,   // generated tone and picture (tests, and runs on machines without devices)
};

struct MediaConstraints {
    bool audio = true;
    bool video = false;
    // Wishes for the camera; a camera that cannot give them gives what it can.
    QString facingMode;
    int width = 0;
    int height = 0;
    CaptureSource source = CaptureSource::Device;
};

// {"sdp", "type"} of the wire.
struct SessionDescription {
    QString type; // "offer", "answer"
    QString sdp;
};

// {"candidate", "sdpMid", "sdpMLineIndex"} of the wire.
struct IceCandidate {
    QString candidate;
    std::optional<QString> sdpMid;
    std::optional<int> sdpMLineIndex;
};

enum class IceConnectionState { New, Checking, Connected, Completed, Failed, Disconnected, Closed };

struct PeerConnectionConfig {
    // "stun:host:port" each; empty: no STUN server.
    QStringList iceServerUrls;
    // The only local addresses the ICE agent gathers on; empty: every interface.
    QStringList localAddresses;
    // The remote voice goes to the speakers; false: it is only measured (tests).
    bool playAudio = true;
};

class MediaTrack {
public:
    virtual ~MediaTrack() = default;
    [[nodiscard]] virtual TrackKind kind() const = 0;
    [[nodiscard]] virtual QString id() const = 0;
    [[nodiscard]] virtual bool isEnabled() const = 0;
    // A disabled track sends silence (audio) or no pictures (video); a stopped one stays so.
    virtual void setEnabled(bool enabled) = 0;
    virtual void stop() = 0;
    // The next camera, for a video track of a camera; false when there is nothing to switch to.
    virtual bool switchCamera() = 0;
};

// A captured local stream, or a remote one that a connection delivers. Tracks belong to the
// stream and live as long as it does.
class MediaStream {
public:
    virtual ~MediaStream() = default;
    [[nodiscard]] virtual QString id() const = 0;
    [[nodiscard]] virtual std::vector<MediaTrack *> tracks(TrackKind kind) = 0;
    // Remote streams only: each decoded picture of its video, and the level of its sound (RMS in
    // dB, 0 at full scale, about every 100 ms). Local streams call neither.
    virtual void setVideoFrameHandler(std::function<void(const QImage &frame)> handler) = 0;
    virtual void setAudioLevelHandler(std::function<void(double rmsDb)> handler) = 0;
};

// The tracks of one kind among a stream's own, in their order (for the streams' tracks()).
template <typename Track>
[[nodiscard]] std::vector<MediaTrack *> tracksOfKind(const std::vector<std::unique_ptr<Track>> &own,
                                                     TrackKind kind)
{
    std::vector<MediaTrack *> out;
    for (const auto &t : own)
        if (t->kind() == kind)
            out.push_back(t.get());
    return out;
}

// An empty error text means success.
using DescriptionCallback = std::function<void(std::optional<SessionDescription> description, QString error)>;
using DoneCallback = std::function<void(QString error)>;
using CaptureCallback = std::function<void(std::shared_ptr<MediaStream> stream, QString error)>;
using FrameCallback = std::function<void(QImage frame, QString error)>;

class PeerConnection {
public:
    struct Handlers {
        // A remote track arrived, with its stream (the same stream for every track of a peer).
        std::function<void(std::shared_ptr<MediaStream> stream, TrackKind kind)> track;
        std::function<void(const IceCandidate &candidate)> iceCandidate;
        std::function<void(IceConnectionState state)> iceConnectionState;
        // The certificate the peer presented once DTLS is up, DER; empty when none could be read.
        std::function<void(const QByteArray &der)> peerCertificate;
    };

    virtual ~PeerConnection() = default;
    virtual void setHandlers(Handlers handlers) = 0;
    // Sends the track of the stream; an empty text when it was added.
    [[nodiscard]] virtual QString addTrack(MediaTrack &track, MediaStream &stream) = 0;
    virtual void createOffer(DescriptionCallback done) = 0;
    virtual void createAnswer(DescriptionCallback done) = 0;
    virtual void setLocalDescription(const SessionDescription &description, DoneCallback done) = 0;
    virtual void setRemoteDescription(const SessionDescription &description, DoneCallback done) = 0;
    [[nodiscard]] virtual std::optional<SessionDescription> localDescription() const = 0;
    [[nodiscard]] virtual std::optional<SessionDescription> remoteDescription() const = 0;
    virtual void addIceCandidate(const IceCandidate &candidate, DoneCallback done) = 0;
    // Ends the media; the pending callbacks come with an error, the handlers fall silent.
    virtual void close() = 0;
};

class WebRtcEngine {
public:
    virtual ~WebRtcEngine() = default;
    virtual void capture(const MediaConstraints &constraints, CaptureCallback done) = 0;
    // One picture from a video source (the camera of a photo): `source` names the source element
    // with optional "property=value" words after it ("v4l2src device=/dev/video1"). `done` gets
    // the first picture, or why none came: the source is missing, does not start or reports an
    // error, or no picture came within `timeoutMs`. The source is stopped before `done` runs.
    virtual void captureFrame(const QString &source, int timeoutMs, FrameCallback done) = 0;
    // None, with the reason in `error`, when the engine cannot make one.
    [[nodiscard]] virtual std::unique_ptr<PeerConnection>
    createPeerConnection(const PeerConnectionConfig &config, QString &error) = 0;
    // Media pipelines that still exist (captured streams and connections not yet freed).
    [[nodiscard]] virtual int livePipelines() const = 0;
};

// The module's one exported function: its engine, which lives until the process ends. It sets
// the media framework up first, so the loader calls it off the GUI thread.
using WebRtcEngineEntry = WebRtcEngine *(*)();
inline constexpr char kWebRtcEngineEntry[] = "korvelin_webrtc_engine_v2";

// Its second: starts the media framework and nothing else, which lists the framework's plug-ins
// for this user where that list is missing. A process of its own calls it ahead of the first call
// (WebRtcEngineLoader::prepare()). 0 when the framework starts.
using CallsPrepareEntry = int (*)();
inline constexpr char kCallsPrepareEntry[] = "korvelin_calls_prepare_v1";

} // namespace korvelin::calls
