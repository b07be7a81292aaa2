/*
 * Passes each outgoing call frame to the WebSocket bridge with its arguments unchanged and keeps
 * no call state of its own. Every sender tests the guarded pointer first, so a frame sent after
 * the bridge was destroyed is dropped, not queued.
 */
#include "calls/call_signalling.h"

#include "services/websocket_bridge_service.h"

namespace korvelin {

// Takes a reference, so a bridge must exist at construction; the QPointer made from it turns null
// by itself when that object is destroyed.
BridgeCallSignalling::BridgeCallSignalling(WebSocketBridgeService &bridge) : _bridge(&bridge) {}

void BridgeCallSignalling::sendCallInvite(const QString &to, const QString &callId, bool isVideo,
                                          const QString &reason)
{
    if (_bridge)
        _bridge->sendCallInvite(to, callId, isVideo, reason);
}

void BridgeCallSignalling::sendCallOffer(const QString &to, const QString &callId, const Json &sdp)
{
    if (_bridge)
        _bridge->sendCallOffer(to, callId, sdp);
}

void BridgeCallSignalling::sendCallAnswer(const QString &to, const QString &callId, const Json &sdp)
{
    if (_bridge)
        _bridge->sendCallAnswer(to, callId, sdp);
}

void BridgeCallSignalling::sendCallIceCandidate(const QString &to, const QString &callId,
                                                const Json &candidate)
{
    if (_bridge)
        _bridge->sendCallIceCandidate(to, callId, candidate);
}

void BridgeCallSignalling::sendCallTerminate(const QString &to, const QString &callId, const QString &reason)
{
    if (_bridge)
        _bridge->sendCallTerminate(to, callId, reason);
}

} // namespace korvelin
