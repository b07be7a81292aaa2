// The call service's steps that talk to the WebRTC engine: capture, the peer connection, offer
// and answer, the ICE candidates, the connection state, the duration count, the safety words
// and the in-call switches.

#include "calls/call_signalling.h"
#include "calls/engine_await.h"
#include "calls/peer_certificate.h"
#include "calls/remote_stream.h"
#include "calls/webrtc_engine_loader.h"
#include "calls/webrtc_service.h"
#include "model/jid.h"
#include "providers/chat/frame_read.h"
#include "security/safety_words.h"
#include "util/async.h"

#include <limits>

namespace korvelin {

using calls::TrackKind;
using chat::optText;

namespace {
// The form in which offers and answers are sent; descriptionOf() reads the same two keys from
// received ones.
Json descriptionJson(const calls::SessionDescription &d)
{
    return Json{{"sdp", d.sdp.toStdString()}, {"type", d.type.toStdString()}};
}

// {"sdp", "type"} of a received description; `type` when it names none.
calls::SessionDescription descriptionOf(const Json &sdp, const char *type)
{
    return {optText(sdp, "type").value_or(QString::fromLatin1(type)),
            optText(sdp, "sdp").value_or(QString())};
}

// Gives the candidate's line index, or nothing when it is missing or out of range. A value of
// another type throws FrameError, which _addRemoteCandidate() catches and logs.
std::optional<int> lineIndexOf(const Json &candidate)
{
    const Json *v = chat::member(candidate, "sdpMLineIndex");
    if (!v)
        return std::nullopt;
    if (!v->is_number())
        throw chat::FrameError("\"sdpMLineIndex\" is not a number");
    // Out of range counts as absent.
    const double n = v->get<double>();
    // Checked as a double because converting one that does not fit an int is undefined. A fraction
    // is cut off, so 1.9 gives 1.
    if (n < 0 || n > std::numeric_limits<int>::max())
        return std::nullopt;
    return static_cast<int>(n);
}

// About what a value holds in memory: its texts and a little for every other member.
qsizetype sizeOf(const Json &value)
{
    // A flat charge for each value on top of its text. {"candidate": "abc"} counts 16 for the
    // object, 9 for the key and 16 + 3 for the string, 44 in all.
    constexpr qsizetype member = 16;
    if (value.is_string())
        return member + qsizetype(value.get_ref<const std::string &>().size());
    if (value.is_object()) {
        qsizetype n = member;
        for (auto it = value.begin(); it != value.end(); ++it)
            n += qsizetype(it.key().size()) + sizeOf(it.value());
        return n;
    }
    if (value.is_array()) {
        qsizetype n = member;
        for (const Json &v : value)
            n += sizeOf(v);
        return n;
    }
    return member;
}

// Every local track: the audio tracks, then the video tracks.
std::vector<calls::MediaTrack *> allTracks(calls::MediaStream &stream)
{
    std::vector<calls::MediaTrack *> out = stream.tracks(TrackKind::Audio);
    for (calls::MediaTrack *t : stream.tracks(TrackKind::Video))
        out.push_back(t);
    return out;
}
} // namespace

// Read from the settings each time a connection is made, so a change to them counts from the next
// connection on.
calls::PeerConnectionConfig WebRtcService::_rtcConfiguration() const
{
    calls::PeerConnectionConfig config;
    for (const QString &host : _settings.stunHosts)
        config.iceServerUrls << QStringLiteral("stun:%1:%2").arg(host).arg(stunPort);
    config.localAddresses = _settings.iceAddresses;
    config.playAudio = _settings.playAudio;
    return config;
}

// ---- Capture and connection -----------------------------------------------------------------

QCoro::Task<bool> WebRtcService::_initializeMedia(std::uint64_t generation)
{
    // Handed to _stillCall() after each await together with the generation. The call may have
    // ended while the coroutine was suspended, and the members may then belong to a later one, so
    // a failed check leaves at once without logging or storing anything.
    Self self(this);
    calls::WebRtcEngine *engine = co_await _engines.engine();
    if (!_stillCall(self, generation))
        co_return false;
    if (!engine) {
        _logFailure("capturing media", QStringLiteral("calls are unavailable: ") + _engines.error());
        co_return false;
    }
    calls::MediaConstraints constraints;
    constraints.source = _settings.capture;
    if (_isVideo) {
        constraints.video = true;
        constraints.facingMode = QStringLiteral("user");
        constraints.width = 1280;
        constraints.height = 720;
    }
    // Each engine step is made before it is awaited (engine_await.h).
    auto capturing = calls::capture(*engine, constraints);
    calls::Captured captured = co_await capturing;
    if (!_stillCall(self, generation))
        co_return false;
    if (!captured.stream) {
        // One more try with the voice alone: a video call whose camera fails goes on without
        // it, and a microphone that was busy for a moment gets a second chance.
        _logFailure(_isVideo ? "capturing the camera" : "capturing the microphone", captured.error);
        // Fresh constraints with only the source set, so the video request made above does not
        // carry over.
        auto voiceOnly = calls::capture(*engine, calls::MediaConstraints{.source = _settings.capture});
        captured = co_await voiceOnly;
        if (!_stillCall(self, generation))
            co_return false;
    }
    if (!captured.stream) {
        _logFailure("capturing media", captured.error);
        co_return false;
    }
    // Stored before the connection is made, because _createPeerConnection() takes the tracks to
    // send from here.
    _localStream = std::move(captured.stream);
    co_return _createPeerConnection(*engine);
}

// Makes the connection, installs the handlers and then adds the local tracks, so the handlers are
// in place before any media is attached. The first track that is refused ends the loop with false,
// and _peerConnection stays set in that case.
bool WebRtcService::_createPeerConnection(calls::WebRtcEngine &engine)
{
    QString error;
    _peerConnection = engine.createPeerConnection(_rtcConfiguration(), error);
    if (!_peerConnection) {
        _logFailure("creating the connection", error);
        return false;
    }
    // The connection is dropped when the call ends, so its handlers only ever see their own call.
    calls::PeerConnection::Handlers handlers;
    handlers.track = [this](std::shared_ptr<calls::MediaStream> stream, TrackKind) {
        _onRemoteTrack(stream);
    };
    handlers.iceCandidate = [this](const calls::IceCandidate &c) { _sendIceCandidate(c); };
    handlers.iceConnectionState = [this](calls::IceConnectionState s) { _onIceConnectionState(s); };
    handlers.peerCertificate = [this](const QByteArray &der) { _onPeerCertificate(der); };
    _peerConnection->setHandlers(std::move(handlers));
    if (_localStream)
        for (calls::MediaTrack *track : allTracks(*_localStream))
            if (const QString failed = _peerConnection->addTrack(*track, *_localStream); !failed.isEmpty()) {
                _logFailure("adding a track", failed);
                return false;
            }
    return true;
}

// The caller's side of the exchange: create the offer, set it as the local description, then send
// it. It is sent last so that an answer finds a connection that already has its local half.
// _peerConnection must exist when this starts.
QCoro::Task<bool> WebRtcService::_createOffer(std::uint64_t generation)
{
    Self self(this);
    // This raw pointer holds only as long as the call does, which is why _stillCall() is asked
    // after an await before it is used again.
    calls::PeerConnection *pc = _peerConnection.get();
    auto creating = calls::describe([pc](auto done) { pc->createOffer(std::move(done)); });
    const calls::Described offer = co_await creating;
    if (!_stillCall(self, generation))
        co_return false;
    if (!offer.description) {
        _logFailure("creating the offer", offer.error);
        co_return false;
    }
    const calls::SessionDescription local = *offer.description;
    auto setting =
        calls::complete([pc, local](auto done) { pc->setLocalDescription(local, std::move(done)); });
    const calls::Done set = co_await setting;
    if (!_stillCall(self, generation))
        co_return false;
    if (!set.error.isEmpty()) {
        _logFailure("setting the offer", set.error);
        co_return false;
    }
    if (_peerJid && _callId)
        _signalling.sendCallOffer(*_peerJid, *_callId, descriptionJson(*offer.description));
    co_return true;
}

// ---- Received offer, answer and candidates -------------------------------------------------------

void WebRtcService::_handleRemoteOffer(const Json &event)
{
    // An offer takes one of three ways: applied at once, parked in _pending for the current call,
    // or parked as early signalling for a call not yet announced. An event without an "sdp" object
    // is dropped.
    const Json *sdp = json::objectMember(event, "sdp");
    if (!sdp)
        return;
    if (_isCallOf(event)) {
        // Parked until the connection and the captured stream exist; a later offer replaces it.
        if (!_peerConnection || !_localStream) {
            _park(_pending, true, *sdp);
            return;
        }
        // The generation is read now, so that after an await the steps can tell this call from one
        // that followed it.
        startDetached(_applyRemoteOfferAndAnswer(*sdp, _generation));
    } else if (Parcel *early = _earlyParcelOf(event)) {
        // Before its invitation: kept with its call id and sender until the invitation comes.
        _park(*early, true, *sdp);
    }
}

// The called side of the exchange: apply the offer, add the parked candidates, create the answer,
// set it locally and send it. The order matters, since candidates need a remote description and an
// answer can only be made from an applied offer. A failed step is logged and the ones after it do
// not run.
QCoro::Task<bool> WebRtcService::_applyRemoteOfferAndAnswer(Json sdp, std::uint64_t generation)
{
    Self self(this);
    calls::PeerConnection *pc = _peerConnection.get();
    if (!pc)
        co_return false;
    calls::SessionDescription remote;
    try {
        remote = descriptionOf(sdp, "offer");
    } catch (const chat::FrameError &e) {
        _logFailure("reading the offer", QString::fromUtf8(e.what()));
        co_return false;
    }
    auto applying =
        calls::complete([pc, remote](auto done) { pc->setRemoteDescription(remote, std::move(done)); });
    const calls::Done set = co_await applying;
    if (!_stillCall(self, generation))
        co_return false;
    if (!set.error.isEmpty()) {
        _logFailure("applying the offer", set.error);
        co_return false;
    }
    // Has to precede the flush: a candidate arriving while the flush is suspended would otherwise
    // be parked in a list that has already been taken, and nothing here would pick it up again.
    _remoteDescriptionSet = true;
    const bool flushed = co_await _flushPendingCandidates(generation);
    // A single parked candidate that cannot be read or added also makes the flush false, and then
    // no answer is sent.
    if (!flushed || !_stillCall(self, generation))
        co_return false;
    auto answering = calls::describe([pc](auto done) { pc->createAnswer(std::move(done)); });
    const calls::Described answer = co_await answering;
    if (!_stillCall(self, generation))
        co_return false;
    if (!answer.description) {
        _logFailure("creating the answer", answer.error);
        co_return false;
    }
    const calls::SessionDescription local = *answer.description;
    auto setting =
        calls::complete([pc, local](auto done) { pc->setLocalDescription(local, std::move(done)); });
    const calls::Done answered = co_await setting;
    if (!_stillCall(self, generation))
        co_return false;
    if (!answered.error.isEmpty()) {
        _logFailure("setting the answer", answered.error);
        co_return false;
    }
    if (_peerJid && _callId)
        _signalling.sendCallAnswer(*_peerJid, *_callId, descriptionJson(*answer.description));
    // Has no effect until the certificate is checked; _onPeerCertificate() makes the same call, so
    // the words appear whichever of the two comes last.
    _berechneSicherheitswoerter();
    co_return true;
}

// Does not park anything, unlike the handlers for offers and candidates: the offer being answered
// was made by a connection, so that connection is there before the answer.
void WebRtcService::_handleRemoteAnswer(const Json &event)
{
    const Json *sdp = json::objectMember(event, "sdp");
    // An answer without a connection has nothing to complete.
    if (!sdp || !_isCallOf(event) || !_peerConnection)
        return;
    startDetached(_applyRemoteAnswer(*sdp, _generation));
}

// The caller's last step: apply the answer, then add the candidates that came before it.
QCoro::Task<void> WebRtcService::_applyRemoteAnswer(Json sdp, std::uint64_t generation)
{
    Self self(this);
    calls::PeerConnection *pc = _peerConnection.get();
    calls::SessionDescription remote;
    try {
        remote = descriptionOf(sdp, "answer");
    } catch (const chat::FrameError &e) {
        _logFailure("reading the answer", QString::fromUtf8(e.what()));
        co_return;
    }
    auto applying =
        calls::complete([pc, remote](auto done) { pc->setRemoteDescription(remote, std::move(done)); });
    const calls::Done set = co_await applying;
    if (!_stillCall(self, generation))
        co_return;
    if (!set.error.isEmpty()) {
        _logFailure("applying the answer", set.error);
        co_return;
    }
    _remoteDescriptionSet = true;
    // The result is not used: the answer is already applied, so a bad candidate does not keep the
    // words from being computed.
    co_await _flushPendingCandidates(generation);
    if (_stillCall(self, generation))
        _berechneSicherheitswoerter();
}

void WebRtcService::_handleRemoteIceCandidate(const Json &event)
{
    const Json *candidate = json::objectMember(event, "candidate");
    if (!candidate)
        return;
    if (_isCallOf(event)) {
        // In arrival order, after the remote description.
        if (!_peerConnection || !_remoteDescriptionSet) {
            _park(_pending, false, *candidate);
            return;
        }
        startDetached(_addRemoteCandidate(*candidate, _generation));
    } else if (Parcel *early = _earlyParcelOf(event)) {
        _park(*early, false, *candidate);
    }
}

// Finds or makes the parcel for signalling that comes before its invitation. There is one parcel
// per caller, keyed by the normalised address. The pointer leads into _early and is good only
// until that list changes, so it is to be used at once. Null means nothing is to be kept.
WebRtcService::Parcel *WebRtcService::_earlyParcelOf(const Json &event)
{
    // An invitation that comes while a call is under way is not announced: nothing of its caller
    // is worth keeping, and without an invitation to come nothing is kept at all.
    if (_callUnderWay())
        return nullptr;
    const QString callId = optText(event, "callId").value_or(QString());
    const QString from = optText(event, "from").value_or(QString());
    if (callId.isEmpty() || from.isEmpty())
        return nullptr;
    const QString caller = normalizeJid(from);
    for (Parcel &p : _early) {
        if (p.caller != caller)
            continue;
        // A caller's frames come in order: one of another call means the earlier one is over.
        if (p.callId != callId)
            p = Parcel{callId, caller, std::nullopt, {}, 0, false};
        return &p;
    }
    // Bounds the number of callers remembered. New parcels are appended, so the first is the one
    // made longest ago.
    if (_early.size() >= earlyCallers) {
        _early.removeFirst();
        // std::exchange() sets the flag and returns its old value, so the warning is written once
        // while the flag stays set.
        if (!std::exchange(_earlyDropLogged, true))
            qCWarning(lcCalls).noquote()
                << "WebRtcService: call signalling waits from too many callers; the oldest dropped";
    }
    _early.append(Parcel{callId, caller, std::nullopt, {}, 0, false});
    return &_early.last();
}

// Hands over what was kept for this caller and call. The caller's parcel leaves the list in either
// case: one kept for another call id is discarded and an empty parcel is returned. The first match
// is enough because _earlyParcelOf() keeps a single parcel per caller.
WebRtcService::Parcel WebRtcService::_takeEarlyParcel(const QString &caller, const QString &callId)
{
    const QString who = normalizeJid(caller);
    Parcel out{callId, who, std::nullopt, {}, 0, false};
    for (qsizetype i = 0; i < _early.size(); ++i) {
        if (_early[i].caller != who)
            continue;
        if (_early[i].callId == callId)
            out = std::move(_early[i]);
        _early.removeAt(i);
        break;
    }
    return out;
}

// Adds an offer or a candidate to a parcel while keeping its bytes and its number of candidates
// within bounds. An offer replaces the one before it, and surplus candidates go from the front,
// oldest first. A value too large by itself is not stored, and what is already parked stays as it
// was.
void WebRtcService::_park(Parcel &parcel, bool isOffer, const Json &value)
{
    const qsizetype size = sizeOf(value);
    bool dropped = size > parkedBytesPerCaller;
    if (!dropped) {
        if (isOffer) {
            // The old offer has to leave first: bytes is the sum of the parked sizes, and the new
            // size is added to it below.
            parcel.takeOffer();
            parcel.offer = Parked{value, size};
        } else {
            parcel.candidates.append(Parked{value, size});
        }
        // Say the bound is 100 bytes and the parcel holds an offer of 60 and candidates of 20 and
        // 20. A new candidate of 30 makes 130; dropping the oldest leaves 110, the next 90, and
        // the loop stops with the offer and the new candidate.
        parcel.bytes += size;
        // The offer fits by itself, so dropping candidates always brings the parcel within bounds.
        while (!parcel.candidates.isEmpty() && (parcel.candidates.size() > parkedCandidatesPerCaller ||
                                                parcel.bytes > parkedBytesPerCaller)) {
            parcel.bytes -= parcel.candidates.front().size;
            parcel.candidates.removeFirst();
            dropped = true;
        }
    }
    // The flag belongs to the parcel, so a flood from one caller writes one line and does not
    // silence the warning for another.
    if (dropped && !std::exchange(parcel.dropLogged, true))
        qCWarning(lcCalls).noquote()
            << QStringLiteral("WebRtcService: too much call signalling waits from %1; the oldest or "
                              "largest dropped")
                   .arg(parcel.caller);
}

int WebRtcService::parkedItems() const
{
    // An offer counts as one item: an offer and two candidates pending plus one early candidate
    // make 4.
    int n = int(_pending.candidates.size()) + (_pending.offer ? 1 : 0);
    for (const Parcel &p : _early)
        n += int(p.candidates.size()) + (p.offer ? 1 : 0);
    return n;
}

qsizetype WebRtcService::parkedBytes() const
{
    // Adds up the running totals instead of measuring again, so whatever changes a parcel has to
    // keep its bytes in step.
    qsizetype n = _pending.bytes;
    for (const Parcel &p : _early)
        n += p.bytes;
    return n;
}

// Reads one candidate and gives it to the connection. A missing text becomes an empty string,
// while a missing "sdpMid" or line index stays absent. The result matters to
// _flushPendingCandidates(), which stops at the first false; a candidate started directly by the
// handler has its failure logged and nothing more.
QCoro::Task<bool> WebRtcService::_addRemoteCandidate(Json candidate, std::uint64_t generation)
{
    Self self(this);
    calls::PeerConnection *pc = _peerConnection.get();
    if (!pc)
        co_return false;
    calls::IceCandidate c;
    try {
        c = calls::IceCandidate{optText(candidate, "candidate").value_or(QString()),
                                optText(candidate, "sdpMid"), lineIndexOf(candidate)};
    } catch (const chat::FrameError &e) {
        _logFailure("reading a candidate", QString::fromUtf8(e.what()));
        co_return false;
    }
    auto adding = calls::complete([pc, c](auto done) { pc->addIceCandidate(c, std::move(done)); });
    const calls::Done added = co_await adding;
    if (!_stillCall(self, generation))
        co_return false;
    if (!added.error.isEmpty()) {
        _logFailure("adding a candidate", added.error);
        co_return false;
    }
    co_return true;
}

// Adds the parked candidates one at a time in the order they came, each awaited before the next.
// Having no connection counts as success, as there is nothing to add to.
QCoro::Task<bool> WebRtcService::_flushPendingCandidates(std::uint64_t generation)
{
    Self self(this);
    if (!_peerConnection)
        co_return true;
    // Those that come meanwhile are added at once: the remote description is set.
    const QList<Parked> queued = _pending.takeCandidates();
    // Works on a list of its own, because _pending can change while a candidate is awaited.
    for (const Parked &p : queued) {
        if (!co_await _addRemoteCandidate(p.value, generation))
            co_return false; // the rest of this copy is not added
        if (!_stillCall(self, generation))
            co_return false;
    }
    co_return true;
}

// ---- What the connection reports --------------------------------------------------------------

void WebRtcService::_sendIceCandidate(const calls::IceCandidate &c)
{
    if (!_peerJid || !_callId)
        return;
    // The object has the same three keys each time, with null for what is absent. The optional is
    // tested and not its value, so a line index of 0 is sent as 0.
    Json candidate{{"candidate", c.candidate.toStdString()},
                   {"sdpMid", c.sdpMid ? Json(c.sdpMid->toStdString()) : Json(nullptr)},
                   {"sdpMLineIndex", c.sdpMLineIndex ? Json(*c.sdpMLineIndex) : Json(nullptr)}};
    _signalling.sendCallIceCandidate(*_peerJid, *_callId, candidate);
}

void WebRtcService::_onIceConnectionState(calls::IceConnectionState state)
{
    using S = calls::IceConnectionState;
    switch (state) {
    case S::Connected:
    case S::Completed:
        // Connected from now on: an interruption later never hangs up by the ring time.
        _ringTimer.stop();
        _onRingTimeout = nullptr;
        _setCallState(CallState::connected);
        // This state can be reached again, by Completed after Connected or after an interruption;
        // the count that is already running then goes on.
        _startDurationTimer();
        break;
    case S::Disconnected:
        // The duration timer is not stopped, so an interruption counts towards the call's length.
        // A later Connected sets the state back.
        _setCallState(CallState::connecting);
        break;
    case S::Failed:
        // Disconnected may still recover, whereas Failed hangs up.
        _endCall();
        break;
    // These leave the call state as it is; in particular Closed does not end the call from here.
    case S::New:
    case S::Checking:
    case S::Closed:
        break;
    }
}

// Judges the certificate by the remote description the connection holds at this moment. Having no
// connection or no description counts as a mismatch, and a mismatch ends the call.
void WebRtcService::_onPeerCertificate(const QByteArray &der)
{
    const auto remote = _peerConnection ? _peerConnection->remoteDescription() : std::nullopt;
    if (remote && certificateMatchesDescription(der, remote->sdp)) {
        // Must be set before the next call, which returns early without it.
        _certificateChecked = true;
        _berechneSicherheitswoerter();
        return;
    }
    qCWarning(lcCalls)
        << "WebRtcService: the peer's certificate is not the one its description names; the call ends";
    _endCall();
}

void WebRtcService::_onRemoteTrack(const std::shared_ptr<calls::MediaStream> &stream)
{
    if (!stream)
        return;
    // The tracks of one stream are reported one by one. The same engine stream keeps its wrapper
    // and is only announced again; a different one gets a new wrapper.
    if (!_remoteStream || _remoteStream->engineStream() != stream.get()) {
        // Deleted from the event loop and not here, so a slot that is still using the old wrapper
        // can finish.
        if (_remoteStream)
            _remoteStream->deleteLater();
        _remoteStream = new RemoteStream(stream, this);
    }
    if (!_disposed)
        emit onRemoteStream(_remoteStream);
}

void WebRtcService::_startDurationTimer()
{
    // Keeps a reconnect from starting the elapsed time at zero again.
    if (_durationTimer.isActive())
        return;
    _callStartTime.emplace();
    _callStartTime->start();
    _durationTimer.start(_durationTick);
}

// Computes the words from the fingerprints in both descriptions and announces them. It is reached
// after the answer is set, after a received answer is applied and after the certificate check, and
// each run that gets past the first test computes and emits afresh.
void WebRtcService::_berechneSicherheitswoerter()
{
    // Until the peer's certificate is known to be the one its description names, the words
    // would only compare what someone in between chose to write.
    if (!_peerConnection || !_certificateChecked)
        return;
    const auto local = _peerConnection->localDescription();
    const auto remote = _peerConnection->remoteDescription();
    // Each side passes its own fingerprint first, so the two ends pass the pair in opposite order.
    // The words can agree only if fromFingerprints() gives the same result for both orders.
    _safetyWords = ui::SafetyWords::fromFingerprints(
        ui::SafetyWords::fingerprintAusSdp(local ? local->sdp : QString()),
        ui::SafetyWords::fingerprintAusSdp(remote ? remote->sdp : QString()));
    if (!_disposed)
        emit onSafetyWords(_safetyWords);
}

// ---- In-call switches -------------------------------------------------------------------------

void WebRtcService::_applyAudioTracks()
{
    if (!_localStream)
        return;
    // Muting and holding are combined in this one place, so neither undoes the other: ending a
    // hold with the microphone muted gives !true && !false, which is false, and the track stays
    // silent.
    for (calls::MediaTrack *track : _localStream->tracks(TrackKind::Audio))
        track->setEnabled(!_isMuted && !_isOnHold);
}

void WebRtcService::setMicrophoneMuted(bool muted)
{
    _isMuted = muted;
    _applyAudioTracks();
}

void WebRtcService::setOnHold(bool hold)
{
    if (hold == _isOnHold)
        return;
    // Comes first because _applyAudioTracks() reads the hold flag.
    _setHold(hold);
    // Video and the remote media are left alone.
    _applyAudioTracks();
}

void WebRtcService::setVideoEnabled(bool enabled)
{
    if (!_localStream)
        return;
    // The tracks are switched off but stay part of the connection, so turning video on again needs
    // no new offer.
    for (calls::MediaTrack *track : _localStream->tracks(TrackKind::Video))
        track->setEnabled(enabled);
}

void WebRtcService::switchCamera()
{
    if (!_localStream)
        return;
    // A voice call has no video track, and then nothing happens; with several, the first alone is
    // switched.
    const auto video = _localStream->tracks(TrackKind::Video);
    if (!video.empty())
        video.front()->switchCamera();
}

void WebRtcService::setSpeakerEnabled(bool enabled)
{
    Q_UNUSED(enabled);
}

} // namespace korvelin
