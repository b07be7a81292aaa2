/*
 * Lets the call service run whole calls without network, camera or sound. FakeEngine hands out
 * streams and connections that the caller owns, and itself keeps only weak or raw pointers to
 * them, so a test can reach them and see when they are gone. Completion callbacks are queued on
 * the application object and arrive after the asking call has returned, which needs a running
 * event loop. The report and deliver methods, by contrast, call the service's handlers at once. An
 * engine must outlive its connections, since each one takes itself off the engine's list when
 * destroyed.
 */
#pragma once
// Doubles for the call service: a WebRTC engine, a recorder of the call frames it sends and one
// of the call tones.
//
// The engine, for the call service's unit tests: It keeps the seam's promises (every
// callback once, from the event loop, in order) and lets a test see and steer everything:
// what was captured, which tracks were added and switched, the descriptions and candidates a
// connection got, and the events a connection reports (local candidates, ICE states, remote
// tracks, the peer's certificate). Its descriptions carry the fingerprint of its certificate.
// Captures can fail or be held back until the test lets them go.

#include "calls/call_signalling.h"
#include "calls/call_tones.h"
#include "calls/engine/webrtc_engine.h"

#include <QCoreApplication>
#include <QList>
#include <QCryptographicHash>
#include <QMetaObject>
#include <QStringList>

#include <memory>
#include <vector>

namespace korvelin::testing {

using namespace korvelin::calls;

// Every frame the service sent, as {"type", "to", "callId", and the frame's own members}.
class RecordingSignalling final : public CallSignalling {
public:
    void sendCallInvite(const QString &to, const QString &callId, bool isVideo,
                        const QString &reason) override
    {
        add("call_invite", to, callId, {{"isVideo", isVideo}, {"reason", reason.toStdString()}});
    }
    void sendCallOffer(const QString &to, const QString &callId, const Json &sdp) override
    {
        add("call_offer", to, callId, {{"sdp", sdp}});
    }
    void sendCallAnswer(const QString &to, const QString &callId, const Json &sdp) override
    {
        add("call_answer", to, callId, {{"sdp", sdp}});
    }
    void sendCallIceCandidate(const QString &to, const QString &callId, const Json &candidate) override
    {
        add("call_ice_candidate", to, callId, {{"candidate", candidate}});
    }
    void sendCallTerminate(const QString &to, const QString &callId, const QString &reason) override
    {
        add("call_terminate", to, callId, {{"reason", reason.toStdString()}});
    }
    [[nodiscard]] QStringList types() const
    {
        QStringList out;
        for (const Json &f : sent)
            out << QString::fromStdString(f["type"].get<std::string>());
        return out;
    }
    // Copies of the matching frames in sending order; an empty list when none was sent.
    [[nodiscard]] QList<Json> ofType(const char *type) const
    {
        QList<Json> out;
        for (const Json &f : sent)
            if (f["type"] == type)
                out << f;
        return out;
    }
    QList<Json> sent;

private:
    // Builds the common head and then lays the frame's own members over it, so a terminate frame
    // ends up as {"type", "to", "callId", "reason"}. A member in `extra` with the name of a head
    // field would replace it.
    void add(const char *type, const QString &to, const QString &callId, Json extra)
    {
        Json f{{"type", type}, {"to", to.toStdString()}, {"callId", callId.toStdString()}};
        for (auto it = extra.begin(); it != extra.end(); ++it)
            f[it.key()] = it.value();
        sent << f;
    }
};

// The tones the call service and the chat engine start, in order.
class RecordingTones final : public CallTones {
public:
    void playIncoming() override { played << QStringLiteral("incoming"); }
    // Logged as "stop", not under the method's name.
    void stopRinging() override { played << QStringLiteral("stop"); }
    void playHangup() override { played << QStringLiteral("hangup"); }
    void playOutgoing() override { played << QStringLiteral("outgoing"); }
    void playConnected() override { played << QStringLiteral("connected"); }
    QStringList played;
};

class FakeTrack final : public MediaTrack {
public:
    FakeTrack(TrackKind kind, QString id) : _kind(kind), _id(std::move(id)) {}
    [[nodiscard]] TrackKind kind() const override { return _kind; }
    [[nodiscard]] QString id() const override { return _id; }
    [[nodiscard]] bool isEnabled() const override { return _enabled; }
    void setEnabled(bool enabled) override
    {
        // A stopped track stays disabled for good; a later setEnabled(true) is ignored.
        if (!stopped)
            _enabled = enabled;
    }
    void stop() override
    {
        stopped = true;
        _enabled = false;
    }
    bool switchCamera() override
    {
        ++switches;
        // Calls on audio tracks are counted too, but only a video track reports a switch.
        return _kind == TrackKind::Video;
    }
    bool stopped = false;
    int switches = 0;

private:
    TrackKind _kind;
    QString _id;
    bool _enabled = true;
};

class FakeStream final : public MediaStream {
public:
    explicit FakeStream(QString id) : _id(std::move(id)) {}
    [[nodiscard]] QString id() const override { return _id; }
    [[nodiscard]] std::vector<MediaTrack *> tracks(TrackKind kind) override
    {
        return tracksOfKind(_tracks, kind);
    }
    void setVideoFrameHandler(std::function<void(const QImage &)> handler) override
    {
        _frame = std::move(handler);
    }
    void setAudioLevelHandler(std::function<void(double)> handler) override { _level = std::move(handler); }

    FakeTrack &add(TrackKind kind)
    {
        // The id is the stream's id followed by the track's index: the stream "local1-" holds
        // "local1-0" and "local1-1". Each track has its own allocation, so the returned reference
        // stays valid when more are added.
        _tracks.push_back(std::make_unique<FakeTrack>(kind, _id + QString::number(_tracks.size())));
        return *_tracks.back();
    }
    [[nodiscard]] FakeTrack &track(TrackKind kind, size_t i = 0)
    {
        // at() throws std::out_of_range when the stream has no such track. The cast holds because
        // add() is the only way in and makes FakeTracks.
        return *static_cast<FakeTrack *>(tracks(kind).at(i));
    }
    void deliverFrame(const QImage &image)
    {
        if (_frame)
            _frame(image);
    }
    void deliverLevel(double db)
    {
        if (_level)
            _level(db);
    }

private:
    QString _id;
    std::vector<std::unique_ptr<FakeTrack>> _tracks;
    std::function<void(const QImage &)> _frame;
    std::function<void(double)> _level;
};

// A description whose only fingerprint is that of `certificate`.
inline QString sdpFor(const char *kind, const QByteArray &certificate)
{
    // The 32 bytes of the digest become 64 hex digits with 31 colons between them, in upper case,
    // as SDP writes a fingerprint.
    const QByteArray hex =
        QCryptographicHash::hash(certificate, QCryptographicHash::Sha256).toHex(':').toUpper();
    return QStringLiteral(
               "v=0\r\no=- 1 1 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\nm=audio 9 UDP/TLS/RTP/SAVPF 96\r\n"
               "a=fingerprint:sha-256 %1\r\na=mid:audio0\r\na=x-kind:%2\r\n")
        .arg(QString::fromLatin1(hex), QLatin1String(kind));
}

// Connection and engine refer to each other, so the connection's members that reach into the
// engine are defined below, after both classes.
class FakeEngine;

class FakeConnection final : public PeerConnection {
public:
    FakeConnection(FakeEngine &engine, PeerConnectionConfig config)
        : _engine(&engine), config(std::move(config))
    {
    }
    ~FakeConnection() override;

    void setHandlers(Handlers h) override { handlers = std::move(h); }
    QString addTrack(MediaTrack &track, MediaStream &stream) override
    {
        log << QStringLiteral("addTrack:") + track.id();
        added.push_back({&track, &stream});
        return {};
    }
    void createOffer(DescriptionCallback done) override
    {
        log << QStringLiteral("createOffer");
        describe("offer", std::move(done));
    }
    void createAnswer(DescriptionCallback done) override
    {
        log << QStringLiteral("createAnswer");
        describe("answer", std::move(done));
    }
    void setLocalDescription(const SessionDescription &d, DoneCallback done) override
    {
        log << QStringLiteral("setLocal:") + d.type;
        // A failed call is in the log but leaves `local` as it was, so the log shows attempts and
        // `local` shows what was accepted.
        if (failing(QStringLiteral("setLocal"), done))
            return;
        // Set at once, before the callback: localDescription() already answers with the new value
        // while `done` is still queued.
        local = d;
        later([done = std::move(done)] { done({}); });
    }
    void setRemoteDescription(const SessionDescription &d, DoneCallback done) override
    {
        log << QStringLiteral("setRemote:") + d.type;
        if (failing(QStringLiteral("setRemote"), done))
            return;
        remote = d;
        later([done = std::move(done)] { done({}); });
    }
    [[nodiscard]] std::optional<SessionDescription> localDescription() const override { return local; }
    [[nodiscard]] std::optional<SessionDescription> remoteDescription() const override { return remote; }
    void addIceCandidate(const IceCandidate &c, DoneCallback done) override
    {
        log << QStringLiteral("addCandidate:") + c.candidate;
        // Kept before the failure check, unlike the descriptions: a candidate that is then refused
        // still appears in `candidates`.
        candidates.push_back(c);
        if (failing(QStringLiteral("addCandidate"), done))
            return;
        later([done = std::move(done)] { done({}); });
    }
    void close() override
    {
        log << QStringLiteral("close");
        closed = true;
        // After this the report methods find no handler and do nothing, so a closed connection
        // stays silent.
        handlers = {};
    }

    // What the engine reports, as the real one does from the event loop (here: at once).
    void reportCandidate(const QString &candidate, int line = 0)
    {
        if (handlers.iceCandidate)
            handlers.iceCandidate(IceCandidate{candidate, QStringLiteral("audio0"), line});
    }
    void reportIce(IceConnectionState state)
    {
        // Works on a copy, because a handler may close the connection, which clears `handlers` and
        // would destroy the function while it runs.
        if (const auto h = handlers.iceConnectionState)
            h(state);
    }
    void reportTrack(const std::shared_ptr<FakeStream> &stream, TrackKind kind)
    {
        if (const auto h = handlers.track)
            h(stream, kind);
    }
    void reportCertificate(const QByteArray &der)
    {
        if (const auto h = handlers.peerCertificate)
            h(der);
    }

    FakeEngine *_engine;
    PeerConnectionConfig config;
    Handlers handlers;
    QStringList log;
    // Borrowed pointers, good only while the caller keeps the tracks and streams alive.
    std::vector<std::pair<MediaTrack *, MediaStream *>> added;
    std::optional<SessionDescription> local;
    std::optional<SessionDescription> remote;
    std::vector<IceCandidate> candidates;
    // Operation names ("createOffer", "setRemote", "addCandidate", ...) that fail once.
    QStringList failOnce;
    bool closed = false;

private:
    void describe(const char *kind, DescriptionCallback done);
    // Moves `done` away only when it returns true; on false the caller still holds it and must
    // answer. Each failure uses up one entry of `failOnce`, so a name listed twice fails the next
    // two calls.
    bool failing(const QString &op, DoneCallback &done)
    {
        if (!failOnce.removeOne(op))
            return false;
        later([done = std::move(done), op] { done(QStringLiteral("fake failure of ") + op); });
        return true;
    }
    // Queued on the application and not on the connection, so the answer still comes when the
    // connection has been deleted meanwhile. For that reason the work passed in must not capture
    // `this`.
    template <typename F> static void later(F work)
    {
        QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(work), Qt::QueuedConnection);
    }
};

class FakeEngine final : public WebRtcEngine {
public:
    // The certificate whose fingerprint this engine's descriptions carry.
    QByteArray certificate = QByteArrayLiteral("fake certificate A");

    void capture(const MediaConstraints &c, CaptureCallback done) override
    {
        // Recorded when asked for, so held and failing captures are listed too.
        captures.push_back(c);
        // Answered also when the engine went first (a test that ended with a capture pending).
        auto deliver = [this, alive = std::weak_ptr<int>(_alive), c, done = std::move(done)]() mutable {
            // Checked before anything else, since `this` may be used only while the engine exists.
            if (alive.expired()) {
                done(nullptr, QStringLiteral("the fake engine is gone"));
                return;
            }
            // The switches are read when the capture answers, not when it is asked for, so a test
            // can set them while it is held. `failCaptures` counts down: with 1, the next capture
            // fails and the one after succeeds. `failVideo` stays on and spares captures of audio
            // alone.
            if (failCaptures > 0 || (c.video && failVideo)) {
                if (failCaptures > 0)
                    --failCaptures;
                done(nullptr, QStringLiteral("fake capture failure"));
                return;
            }
            auto stream = std::make_shared<FakeStream>(QStringLiteral("local%1-").arg(captures.size()));
            if (c.audio)
                stream->add(TrackKind::Audio);
            if (c.video)
                stream->add(TrackKind::Video);
            // Listed before `done` runs, so lastStream() finds the stream from inside the
            // callback. The weak pointer leaves its life to the service.
            streams.push_back(stream);
            done(stream, {});
        };
        if (holdCaptures)
            heldCaptures.push_back(std::move(deliver));
        else
            QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(deliver), Qt::QueuedConnection);
    }
    // Lets the held captures answer, in order, from the event loop.
    void releaseCaptures()
    {
        // Cleared first, so captures asked for from now on are queued directly and no longer pile
        // up in the list.
        holdCaptures = false;
        for (auto &deliver : std::exchange(heldCaptures, {}))
            QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(deliver), Qt::QueuedConnection);
    }

    std::unique_ptr<PeerConnection> createPeerConnection(const PeerConnectionConfig &config,
                                                         QString &error) override
    {
        // A refused connection is not added to `connections`, so connection() still gives the one
        // before it.
        if (failConnections) {
            error = QStringLiteral("fake connection failure");
            return nullptr;
        }
        auto c = std::make_unique<FakeConnection>(*this, config);
        // Each connection gets its own copy and uses it up alone; changing the engine's list later
        // affects only new connections.
        c->failOnce = connectionFailures;
        connections.push_back(c.get());
        return c;
    }
    // A connection counts until it is destroyed; close() alone does not lower the number.
    [[nodiscard]] int livePipelines() const override { return int(connections.size()); }
    // A picture of 4 x 3 in `frameColour`, or the error `frameError` when set; from the event loop.
    void captureFrame(const QString &source, int, FrameCallback done) override
    {
        frameSources << source;
        // Colour and error are copied at the time of asking, so changing them later does not touch
        // a picture already on its way. Nothing of the engine is captured.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [colour = frameColour, error = frameError, done = std::move(done)] {
                if (!error.isEmpty())
                    return done({}, error);
                QImage frame(4, 3, QImage::Format_RGB32);
                frame.fill(colour);
                done(frame, {});
            },
            Qt::QueuedConnection);
    }
    QStringList frameSources;
    QColor frameColour = Qt::magenta;
    QString frameError;

    // The newest connection that still exists.
    [[nodiscard]] FakeConnection *connection() const
    {
        return connections.empty() ? nullptr : connections.back();
    }
    [[nodiscard]] std::shared_ptr<FakeStream> lastStream() const
    {
        // Goes from the newest back and skips streams that nobody holds any more; their entries
        // stay in the list.
        for (auto it = streams.rbegin(); it != streams.rend(); ++it)
            if (auto s = it->lock())
                return s;
        return nullptr;
    }

    std::vector<MediaConstraints> captures;
    std::vector<std::weak_ptr<FakeStream>> streams;
    std::vector<FakeConnection *> connections;
    int failCaptures = 0;
    bool failVideo = false;
    bool failConnections = false;
    // Operations that fail once on every new connection (FakeConnection::failOnce).
    QStringList connectionFailures;
    bool holdCaptures = false;
    std::vector<std::function<void()>> heldCaptures;

private:
    // The number is never read. Only its life matters: it ends with the engine, and the weak
    // pointer in a pending capture then expires.
    std::shared_ptr<int> _alive = std::make_shared<int>(0);
};

inline FakeConnection::~FakeConnection()
{
    // Removes the raw pointer the engine took in createPeerConnection; the others keep their
    // order, so the last is still the newest.
    std::erase(_engine->connections, this);
}

inline void FakeConnection::describe(const char *kind, DescriptionCallback done)
{
    const QString op = QString::fromLatin1(kind) == QLatin1String("offer") ? QStringLiteral("createOffer")
                                                                           : QStringLiteral("createAnswer");
    if (failOnce.removeOne(op)) {
        later([done = std::move(done), op] { done(std::nullopt, QStringLiteral("fake failure of ") + op); });
        return;
    }
    // Takes the certificate as it is now: after a test changes it, later descriptions carry
    // another fingerprint while earlier ones keep theirs. The result is only handed over and
    // becomes `local` through setLocalDescription.
    SessionDescription d{QString::fromLatin1(kind), sdpFor(kind, _engine->certificate)};
    later([done = std::move(done), d] { done(d, {}); });
}

} // namespace korvelin::testing
