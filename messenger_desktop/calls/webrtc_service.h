#pragma once
// The call service: the client's one call at a time. It places outgoing calls, announces
// incoming invitations, answers, declines and ends calls, and turns the call frames that the
// chat engine passes on (handleCallEvent; the root connects the engine's callEvents to it) into
// the steps of the WebRTC negotiation: media capture, the peer connection, offer and answer, ICE
// candidates, the duration count, the safety words and the in-call switches
// (webrtc_service.cpp: signalling and lifecycle; peer_media.cpp: connection and media).
//
// Signalling counts only for the call under way: an offer, answer, candidate or terminate must
// carry its call id and, where it names a sender, come from its peer (for an invitation that
// waits, its caller). An offer or candidate that comes before its invitation is kept with its
// call id and sender until the invitation comes, and only that invitation's are used; each
// caller's are kept apart, so a later invitation that replaces a waiting one brings its own
// offer. What a peer leaves waiting is bounded per caller in count and size (the oldest
// candidates go first), and nothing is kept for a caller whose invitation could not be
// announced (a call is under way). While a call is under way another caller's invitation is not
// announced; "call_taken" and a decline act only on an invitation that waits. Once DTLS is up,
// the certificate the peer presented must be the one its description names, or the call ends;
// the safety words are derived only once it is, since before that they prove nothing.
//
// Ownership and threads. GUI thread only. The signalling, the engine loader and the tones belong
// to the root and outlive the service; the service owns the captured stream, the connection and
// the remote stream (which screens may follow until the next call). Every coroutine checks after
// each wait that the service still exists and that the call it worked for is still the one under
// way. Every timer duration can be set (tests).

#include <QCoro/QCoroTask>

#include "calls/call_state.h"
#include "calls/engine/webrtc_engine.h"
#include "calls/remote_stream.h"

#include "util/json.h"

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace korvelin {

class CallSignalling;
class CallTones;
class WebRtcEngineLoader;

// Where calls get their media and how they find the peer; the program takes them from its
// settings, tests set what they need.
struct CallSettings {
    // STUN hosts (port 19302); empty: none, as in tests, which stay on loopback.
    QStringList stunHosts;
    calls::CaptureSource capture = calls::CaptureSource::Device;
    // The only local addresses ICE gathers on; empty: every interface.
    QStringList iceAddresses;
    // The remote voice to the speakers; false: only measured.
    bool playAudio = true;
};

class WebRtcService : public QObject {
    Q_OBJECT
public:
    static constexpr int stunPort = 19302;
    // What one caller may leave waiting before its description is applied: candidates beyond the
    // count or the size go, oldest first; an offer or a candidate larger than the size is not kept.
    static constexpr int parkedCandidatesPerCaller = 64;
    static constexpr qsizetype parkedBytesPerCaller = 256 * 1024;
    // Callers whose signalling waits for its invitation at once; a further one drops the oldest.
    static constexpr int earlyCallers = 16;

    WebRtcService(CallSignalling &signalling, WebRtcEngineLoader &engines, CallTones *tones,
                  QObject *parent = nullptr);
    ~WebRtcService() override;

    void setSettings(CallSettings settings) { _settings = std::move(settings); }
    [[nodiscard]] const CallSettings &settings() const { return _settings; }

    // Durations; the defaults are the product's, tests set milliseconds.
    void setRingTimeout(std::chrono::milliseconds d) { _ringTimeout = d; }             // 45 s
    void setReturnToIdleDelay(std::chrono::milliseconds d) { _returnToIdleDelay = d; } // 500 ms
    void setDurationTick(std::chrono::milliseconds d) { _durationTick = d; }           // 1 s

    // ---- Current values ----------------------------------------------------------------------
    [[nodiscard]] CallState callState() const { return _callState; }
    [[nodiscard]] const QStringList &safetyWords() const { return _safetyWords; }
    // The invitation that waits for an answer, so a screen made while it rings shows it at once.
    [[nodiscard]] const std::optional<IncomingCall> &pendingInvitation() const { return _pendingInvitation; }
    [[nodiscard]] const std::optional<QString> &callId() const { return _callId; }
    [[nodiscard]] const std::optional<QString> &peerJid() const { return _peerJid; }
    [[nodiscard]] bool isVideo() const { return _isVideo; }
    [[nodiscard]] bool isOnHold() const { return _isOnHold; }
    [[nodiscard]] bool isMicrophoneMuted() const { return _isMuted; }
    // The peer's media of the current call; none before its first track and after the call.
    [[nodiscard]] RemoteStream *remoteStream() const { return _remoteStream; }
    // The captured stream of the current call (tests look at its tracks).
    [[nodiscard]] calls::MediaStream *localStream() const { return _localStream.get(); }
    // Offers and candidates that wait (for the call, its invitation or before any invitation),
    // and their size; tests look at them.
    [[nodiscard]] int parkedItems() const;
    [[nodiscard]] qsizetype parkedBytes() const;

    // ---- Operations (each returns at its first wait; nobody needs to await them) -------------
    // Only while idle; the call id is the current time in milliseconds since the epoch.
    QCoro::Task<void> callPeer(QString peerJid, bool isVideo, QString reason = {});
    // Only the invitation that waits, by its call id.
    QCoro::Task<void> acceptCall(QString callId);
    QCoro::Task<void> declineCall(QString callId);
    // Ends whatever call is under way; in any state it passes through ended and sounds.
    QCoro::Task<void> endCall();

    // In-call switches. The microphone is heard exactly when it is neither muted nor on hold.
    void setMicrophoneMuted(bool muted);
    void setVideoEnabled(bool enabled);
    void setOnHold(bool hold);
    void switchCamera();
    // The client does not route call audio between speaker and earpiece: accepted, no effect.
    void setSpeakerEnabled(bool enabled);

    // One call event: {"type": the frame's type} and the members of its payload.
    void handleCallEvent(const Json &event);
    // Whether the chat engine's tones for a received call frame (its type and payload) concern
    // this service's call: the ring for an invitation it would announce, the hang-up for the
    // terminate of its call, the end of the ring for "call_taken" of the invitation that waits,
    // and the ring of a knock only while no call is under way.
    [[nodiscard]] bool concernsCallTones(const std::string &type, const Json &payload) const;

    // Gets the engine ready in the background (the call module, the media framework's plug-ins,
    // the connections' certificate) unless it is or gets so already, so that the accept does not
    // wait for it: an announced invitation calls it while it rings.
    void warmUpEngine();

    // The user signs out: the call under way ends (the root calls this when the sign-out begins,
    // so the peer is told, and again once it is done), an invitation that waits is given up.
    void signOut();
    // Releases everything at shutdown; nothing is sent or emitted afterwards.
    void dispose();

signals:
    // An invitation to show, or none: hide what is shown.
    void onIncomingCall(const std::optional<korvelin::IncomingCall> &call);
    // On every state set, also when it does not change.
    void onCallStateChanged(korvelin::CallState state);
    void onRemoteStream(korvelin::RemoteStream *stream);
    // The time since the call's start, every tick while the count runs.
    void onCallDuration(std::chrono::milliseconds elapsed);
    void onSafetyWords(const QStringList &words);

private:
    using Self = QPointer<WebRtcService>;
    struct Parked {
        Json value;
        qsizetype size = 0;
    };
    // The offer and candidates one caller left waiting for one call.
    struct Parcel {
        QString callId;
        QString caller; // normalised
        std::optional<Parked> offer;
        QList<Parked> candidates;
        qsizetype bytes = 0;
        bool dropLogged = false;

        std::optional<Json> takeOffer()
        {
            if (!offer)
                return std::nullopt;
            bytes -= offer->size;
            return std::exchange(offer, std::nullopt)->value;
        }
        QList<Parked> takeCandidates()
        {
            for (const Parked &p : candidates)
                bytes -= p.size;
            return std::exchange(candidates, {});
        }
    };

    // Signalling and lifecycle (webrtc_service.cpp).
    void _setCallState(CallState state);
    void _showInvitation(std::optional<IncomingCall> call);
    void _handleInvite(const Json &event);
    void _handleTakenElsewhere(const Json &event);
    void _endCall();
    void _giveUpInvitation();
    void _cleanup();
    void _resetNegotiationState();
    void _setHold(bool hold);
    void _startRingTimer(std::function<void()> onTimeout);
    [[nodiscard]] bool _callUnderWay() const;
    // The event carries the current call's id and, where it names a sender, comes from its peer.
    [[nodiscard]] bool _isCallOf(const Json &event) const;
    // Static: after a wait, nothing of the service is touched before `self` says it exists.
    [[nodiscard]] static bool _stillCall(const Self &self, std::uint64_t generation);
    // A failed engine step, for the log; the caller decides whether the call ends.
    static void _logFailure(const char *what, const QString &error);

    // Connection and media (peer_media.cpp).
    QCoro::Task<bool> _initializeMedia(std::uint64_t generation);
    bool _createPeerConnection(calls::WebRtcEngine &engine);
    QCoro::Task<bool> _createOffer(std::uint64_t generation);
    void _handleRemoteOffer(const Json &event);
    QCoro::Task<bool> _applyRemoteOfferAndAnswer(Json sdp, std::uint64_t generation);
    void _handleRemoteAnswer(const Json &event);
    QCoro::Task<void> _applyRemoteAnswer(Json sdp, std::uint64_t generation);
    void _handleRemoteIceCandidate(const Json &event);
    // The parcel of a frame that is not of the call under way or the waiting invitation; none
    // when nothing of it is to be kept.
    Parcel *_earlyParcelOf(const Json &event);
    // The parcel of `caller`'s invitation for `callId`, taken out of the early ones (empty when
    // none came before it).
    Parcel _takeEarlyParcel(const QString &caller, const QString &callId);
    void _park(Parcel &parcel, bool isOffer, const Json &value);
    QCoro::Task<bool> _addRemoteCandidate(Json candidate, std::uint64_t generation);
    QCoro::Task<bool> _flushPendingCandidates(std::uint64_t generation);
    void _onIceConnectionState(calls::IceConnectionState state);
    void _onPeerCertificate(const QByteArray &der);
    void _onRemoteTrack(const std::shared_ptr<calls::MediaStream> &stream);
    void _sendIceCandidate(const calls::IceCandidate &candidate);
    void _startDurationTimer();
    void _berechneSicherheitswoerter();
    void _applyAudioTracks();
    [[nodiscard]] calls::PeerConnectionConfig _rtcConfiguration() const;

    CallSignalling &_signalling;
    WebRtcEngineLoader &_engines;
    CallTones *_tones;
    CallSettings _settings;

    CallState _callState = CallState::idle;
    std::optional<QString> _callId;
    std::optional<QString> _peerJid;
    std::optional<QString> _pendingCallerJid;
    std::optional<IncomingCall> _pendingInvitation;
    bool _isVideo = false;
    bool _isOnHold = false;
    bool _isMuted = false;
    QStringList _safetyWords;

    std::unique_ptr<calls::PeerConnection> _peerConnection;
    std::shared_ptr<calls::MediaStream> _localStream;
    QPointer<RemoteStream> _remoteStream;
    // What waits for the call under way or the invitation that waits (its offer and candidates).
    Parcel _pending;
    // What came before its invitation, one parcel per caller, at most `earlyCallers`.
    QList<Parcel> _early;
    bool _earlyDropLogged = false;
    bool _remoteDescriptionSet = false;
    // The peer's certificate is the one its description names.
    bool _certificateChecked = false;

    QTimer _ringTimer;
    std::function<void()> _onRingTimeout;
    QTimer _durationTimer;
    std::optional<QElapsedTimer> _callStartTime;
    // Moves on whenever a call starts or ends: work that waited across it belongs to a call
    // that is over.
    std::uint64_t _generation = 0;
    bool _disposed = false;

    std::chrono::milliseconds _ringTimeout{std::chrono::seconds(45)};
    std::chrono::milliseconds _returnToIdleDelay{500};
    std::chrono::milliseconds _durationTick{std::chrono::seconds(1)};
};

} // namespace korvelin
