#pragma once
// The call frames the call service sends: "call_invite", "call_offer", "call_answer",
// "call_ice_candidate" and "call_terminate". The real-time client adds "id", "timestamp" and the
// session token and sends nothing while it is not authenticated; the service is not told.
// BridgeCallSignalling sends them through the WebSocket bridge; tests record them.

#include "util/json.h"

#include <QPointer>
#include <QString>

namespace korvelin {

class WebSocketBridgeService;

class CallSignalling {
public:
    virtual ~CallSignalling() = default;
    virtual void sendCallInvite(const QString &to, const QString &callId, bool isVideo,
                                const QString &reason) = 0;
    virtual void sendCallOffer(const QString &to, const QString &callId, const Json &sdp) = 0;
    virtual void sendCallAnswer(const QString &to, const QString &callId, const Json &sdp) = 0;
    virtual void sendCallIceCandidate(const QString &to, const QString &callId, const Json &candidate) = 0;
    virtual void sendCallTerminate(const QString &to, const QString &callId, const QString &reason) = 0;
};

// Forwards to the bridge's senders; nothing while the bridge is gone. The bridge is not owned.
class BridgeCallSignalling final : public CallSignalling {
public:
    explicit BridgeCallSignalling(WebSocketBridgeService &bridge);
    void sendCallInvite(const QString &to, const QString &callId, bool isVideo,
                        const QString &reason) override;
    void sendCallOffer(const QString &to, const QString &callId, const Json &sdp) override;
    void sendCallAnswer(const QString &to, const QString &callId, const Json &sdp) override;
    void sendCallIceCandidate(const QString &to, const QString &callId, const Json &candidate) override;
    void sendCallTerminate(const QString &to, const QString &callId, const QString &reason) override;

private:
    QPointer<WebSocketBridgeService> _bridge;
};

} // namespace korvelin
