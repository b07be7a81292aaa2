// The call service's signalling and lifecycle: placing, announcing, answering, declining and
// ending calls, and which received frames count for which call.

#include "calls/webrtc_service.h"

#include "calls/call_signalling.h"
#include "calls/call_tones.h"
#include "calls/remote_stream.h"
#include "calls/webrtc_engine_loader.h"
#include "model/jid.h"
#include "providers/chat/frame_read.h"
#include "util/async.h"

#include <QDateTime>

namespace korvelin {

using chat::optBool;
using chat::optText;

const char *callStateName(CallState state)
{
    switch (state) {
    case CallState::idle:
        return "idle";
    case CallState::connecting:
        return "connecting";
    case CallState::ringing:
        return "ringing";
    case CallState::connected:
        return "connected";
    case CallState::ended:
        return "ended";
    }
    return "idle";
}

WebRtcService::WebRtcService(CallSignalling &signalling, WebRtcEngineLoader &engines, CallTones *tones,
                             QObject *parent)
    : QObject(parent), _signalling(signalling), _engines(engines), _tones(tones)
{
    _ringTimer.setSingleShot(true);
    connect(&_ringTimer, &QTimer::timeout, this, [this] {
        if (auto onTimeout = std::exchange(_onRingTimeout, nullptr))
            onTimeout();
    });
    connect(&_durationTimer, &QTimer::timeout, this, [this] {
        if (_callStartTime && !_disposed)
            emit onCallDuration(std::chrono::milliseconds(_callStartTime->elapsed()));
    });
}

WebRtcService::~WebRtcService()
{
    dispose();
}

// ---- Operations -----------------------------------------------------------------------------

QCoro::Task<void> WebRtcService::callPeer(QString peerJid, bool isVideo, QString reason)
{
    if (_disposed || _callState != CallState::idle)
        co_return;
    // Placing a call gives up an invitation that still waits.
    if (_pendingCallerJid)
        _giveUpInvitation();
    _resetNegotiationState();
    // Nobody's invitation is announced while this call is under way.
    _early.clear();
    _peerJid = peerJid;
    _isVideo = isVideo;
    _callId = QString::number(QDateTime::currentMSecsSinceEpoch());
    _pending.callId = *_callId;
    _pending.caller = normalizeJid(peerJid);
    _isMuted = false;
    const std::uint64_t generation = ++_generation;
    if (_tones)
        _tones->playOutgoing();
    _setCallState(CallState::connecting);

    Self self(this);
    // A failed capture, connection or offer ends the call (which tells the peer).
    bool offered = co_await _initializeMedia(generation);
    if (offered && _stillCall(self, generation))
        offered = co_await _createOffer(generation);
    if (!_stillCall(self, generation))
        co_return;
    if (!offered) {
        _endCall();
        co_return;
    }
    _signalling.sendCallInvite(*_peerJid, *_callId, _isVideo, reason);
    _startRingTimer([this] {
        if (_callState != CallState::connected)
            _endCall();
    });
}

QCoro::Task<void> WebRtcService::acceptCall(QString callId)
{
    // Only the invitation that waits can be answered.
    if (_disposed || !_pendingCallerJid || _callId != callId)
        co_return;
    _ringTimer.stop();
    _showInvitation(std::nullopt);
    _peerJid = std::exchange(_pendingCallerJid, std::nullopt);
    _early.clear();
    _setHold(false);
    _isMuted = false;
    const std::uint64_t generation = ++_generation;
    _setCallState(CallState::connected);
    if (_tones)
        _tones->playConnected();

    Self self(this);
    // A failed capture or connection, or an offer parked for this call that cannot be answered,
    // ends the call; an offer that comes later is answered on arrival.
    bool answered = co_await _initializeMedia(generation);
    if (answered && _stillCall(self, generation) && _pending.offer) {
        const Json offer = *_pending.takeOffer();
        answered = co_await _applyRemoteOfferAndAnswer(offer, generation);
    }
    if (!_stillCall(self, generation))
        co_return;
    if (!answered) {
        _endCall();
        co_return;
    }
    _startDurationTimer();
}

QCoro::Task<void> WebRtcService::declineCall(QString callId)
{
    // A decline concerns an invitation that waits, never the call under way.
    if (_disposed || !_pendingCallerJid)
        co_return;
    _ringTimer.stop();
    _showInvitation(std::nullopt);
    if (_callId != callId)
        co_return;
    _signalling.sendCallTerminate(*_pendingCallerJid, callId, QStringLiteral("declined"));
    if (_tones)
        _tones->playHangup();
    _pendingCallerJid.reset();
    _callId.reset();
    _resetNegotiationState();
    if (_localStream) {
        for (auto kind : {calls::TrackKind::Audio, calls::TrackKind::Video})
            for (calls::MediaTrack *track : _localStream->tracks(kind))
                track->stop();
        _localStream.reset();
    }
    _setHold(false);
    ++_generation;
    _setCallState(CallState::idle);
    co_return;
}

QCoro::Task<void> WebRtcService::endCall()
{
    if (!_disposed)
        _endCall();
    co_return;
}

void WebRtcService::_endCall()
{
    _ringTimer.stop();
    _showInvitation(std::nullopt);
    if (_callId && _peerJid)
        _signalling.sendCallTerminate(*_peerJid, *_callId, QStringLiteral("ended"));
    if (_tones)
        _tones->playHangup();
    if (_localStream)
        for (auto kind : {calls::TrackKind::Audio, calls::TrackKind::Video})
            for (calls::MediaTrack *track : _localStream->tracks(kind))
                track->stop();
    _cleanup();
    _setHold(false);
    _isMuted = false;
    _setCallState(CallState::ended);
    // Back to idle only from this end: a call placed or accepted meanwhile is left alone.
    const std::uint64_t generation = _generation;
    QTimer::singleShot(_returnToIdleDelay, this, [this, generation] {
        if (!_disposed && _generation == generation && _callState == CallState::ended)
            _setCallState(CallState::idle);
    });
}

void WebRtcService::signOut()
{
    if (_disposed)
        return;
    if (_callUnderWay() || _peerJid)
        _endCall();
    else if (_pendingCallerJid)
        _giveUpInvitation();
    _early.clear();
}

void WebRtcService::dispose()
{
    if (_disposed)
        return;
    _disposed = true;
    _ringTimer.stop();
    _onRingTimeout = nullptr;
    _cleanup();
}

// ---- Received frames -----------------------------------------------------------------------------

void WebRtcService::handleCallEvent(const Json &event)
{
    if (_disposed || !event.is_object())
        return;
    const std::string type = json::stringMember(event, "type").value_or(std::string());
    try {
        if (type == "call_invite")
            _handleInvite(event);
        else if (type == "call_offer")
            _handleRemoteOffer(event);
        else if (type == "call_answer")
            _handleRemoteAnswer(event);
        else if (type == "call_ice_candidate")
            _handleRemoteIceCandidate(event);
        else if (type == "call_taken")
            _handleTakenElsewhere(event);
        else if (type == "call_terminate" && _isCallOf(event))
            _endCall();
    } catch (const chat::FrameError &e) {
        // A member of the wrong type fails this event alone.
        qCWarning(lcCalls).noquote() << QStringLiteral("WebRtcService: %1 dropped: %2")
                                            .arg(QString::fromStdString(type), QString::fromUtf8(e.what()));
    }
}

bool WebRtcService::concernsCallTones(const std::string &type, const Json &payload) const
{
    try {
        if (type == "call_invite")
            return !_callUnderWay() && !optText(payload, "callId").value_or(QString()).isEmpty() &&
                   !optText(payload, "from").value_or(QString()).isEmpty();
        if (type == "call_terminate")
            return _isCallOf(payload);
        // A knock rings with the invitation's looping ring: never over a call.
        if (type == "knock")
            return !_callUnderWay();
        if (type == "call_taken") {
            const auto id = optText(payload, "callId");
            return _pendingCallerJid && (!id || id == _callId);
        }
    } catch (const chat::FrameError &) {
        return false;
    }
    return true;
}

void WebRtcService::_handleInvite(const Json &event)
{
    const QString callId = optText(event, "callId").value_or(QString());
    const QString from = optText(event, "from").value_or(QString());
    if (callId.isEmpty() || from.isEmpty())
        return;
    // Another caller's invitation while a call is under way is neither announced nor rung.
    if (_callUnderWay())
        return;
    const bool isVideo = optBool(event, "isVideo").value_or(false);
    const QString reason = optText(event, "reason").value_or(QString());
    // The same invitation again keeps what waits for it. Otherwise what came before the
    // invitation counts only when it came for this call from this caller, and what waited for an
    // invitation that this one replaces goes with it.
    const bool again =
        _pendingCallerJid && _callId == callId && normalizeJid(*_pendingCallerJid) == normalizeJid(from);
    _isVideo = isVideo;
    _pendingCallerJid = from;
    _callId = callId;
    if (!again)
        _pending = _takeEarlyParcel(from, callId);
    // While it rings the engine gets ready, so that the user's accept does not wait for it. The
    // load starts before the invitation is shown: the screens that show it take a good part of
    // the time the user takes to answer.
    warmUpEngine();
    _showInvitation(IncomingCall{callId, from, isVideo, reason});
    _startRingTimer([this] {
        if (_callState != CallState::connected)
            _giveUpInvitation();
    });
}

void WebRtcService::warmUpEngine()
{
    if (!_disposed)
        _engines.warmUp();
}

void WebRtcService::_handleTakenElsewhere(const Json &event)
{
    // The user answered on another device: only an invitation that waits is concerned.
    const auto id = optText(event, "callId");
    if (!_pendingCallerJid || (id && _callId && *id != *_callId))
        return;
    _giveUpInvitation();
}

void WebRtcService::_giveUpInvitation()
{
    _ringTimer.stop();
    if (_tones)
        _tones->stopRinging();
    _showInvitation(std::nullopt);
    _pendingCallerJid.reset();
    _callId.reset();
    _resetNegotiationState();
    _setCallState(CallState::idle);
}

bool WebRtcService::_isCallOf(const Json &event) const
{
    const auto id = optText(event, "callId");
    if (!_callId || id != _callId)
        return false;
    const auto from = optText(event, "from");
    if (!from)
        return true;
    const std::optional<QString> &peer = _peerJid ? _peerJid : _pendingCallerJid;
    return peer && normalizeJid(*from) == normalizeJid(*peer);
}

bool WebRtcService::_callUnderWay() const
{
    return _callState == CallState::connecting || _callState == CallState::ringing ||
           _callState == CallState::connected;
}

bool WebRtcService::_stillCall(const Self &self, std::uint64_t generation)
{
    return self && !self->_disposed && self->_generation == generation;
}

void WebRtcService::_logFailure(const char *what, const QString &error)
{
    qCWarning(lcCalls).noquote()
        << QStringLiteral("WebRtcService: %1 failed: %2").arg(QLatin1String(what), error);
}

// ---- State ----------------------------------------------------------------------------------

void WebRtcService::_setCallState(CallState state)
{
    _callState = state;
    if (!_disposed)
        emit onCallStateChanged(state);
}

void WebRtcService::_showInvitation(std::optional<IncomingCall> call)
{
    _pendingInvitation = std::move(call);
    if (!_disposed)
        emit onIncomingCall(_pendingInvitation);
}

void WebRtcService::_setHold(bool hold)
{
    // Nothing follows the hold flag outside the service; it decides whether the microphone is heard.
    _isOnHold = hold;
}

void WebRtcService::_startRingTimer(std::function<void()> onTimeout)
{
    _onRingTimeout = std::move(onTimeout);
    _ringTimer.start(_ringTimeout);
}

void WebRtcService::_resetNegotiationState()
{
    _pending = Parcel{};
    _remoteDescriptionSet = false;
    _certificateChecked = false;
}

void WebRtcService::_cleanup()
{
    _durationTimer.stop();
    _callStartTime.reset();
    _localStream.reset();
    if (_remoteStream)
        _remoteStream->deleteLater();
    _remoteStream = nullptr;
    if (_peerConnection) {
        // Closed now; destroyed from the event loop, since this may run inside one of its handlers.
        std::shared_ptr<calls::PeerConnection> connection(std::move(_peerConnection));
        connection->close();
        QMetaObject::invokeMethod(
            this, [connection] {}, Qt::QueuedConnection);
    }
    _callId.reset();
    _peerJid.reset();
    _pendingCallerJid.reset();
    _pendingInvitation.reset();
    _resetNegotiationState();
    _early.clear();
    _safetyWords.clear();
    ++_generation;
}

} // namespace korvelin
