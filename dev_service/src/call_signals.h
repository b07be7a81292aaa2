#pragma once
// Call signalling between two users. Each frame is checked, then relayed to every session of
// the recipient with "from" set to the sender's address from the connection and "token"
// stripped (WebSocketHub::relay):
//
//   "call_invite" {to, callId, isVideo?, callType?, reason?}
//   "call_offer" {to, callId, sdp: {sdp, type}}
//   "call_answer" {to, callId, sdp: {sdp, type}}
//   "call_ice_candidate" {to, callId, candidate: {candidate, sdpMid?, sdpMLineIndex?}}
//   "call_terminate" {to, callId, reason?}
//
// When one session of the callee answers, the callee's other sessions get "call_taken"
// {callId}, so they stop ringing. A malformed frame gets "error" and reaches nobody; an unknown
// recipient gets "error" "Unknown recipient".
//
// With the control interface: POST /_control/calls/tamper {"type": "call_offer"|"call_answer"}
// alters the fingerprints in the description of the next such frame on its way (tests of the
// clients' check that the peer's certificate is the one its description names); {"type": ""}
// clears it.

#include <QObject>
#include <QString>

class QHttpServer;

namespace korvelin::devservice {

class WebSocketHub;

class CallSignals : public QObject {
    Q_OBJECT
public:
    CallSignals(WebSocketHub &hub, QHttpServer *control, QObject *parent = nullptr);

private:
    QString _tamperNext; // frame type whose next description gets other fingerprints
};

} // namespace korvelin::devservice
