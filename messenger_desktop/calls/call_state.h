#pragma once
// What the call service tells the screens about the one call the client handles at a time: its
// state, and the invitation that waits for an answer. Neither is stored or sent anywhere.

#include <QMetaType>
#include <QString>

namespace korvelin {

// In this order (0 to 4). `ringing` is shown by the call page but never set by the call
// service: an outgoing call stays `connecting` while the other side rings.
enum class CallState {
    idle,       // no call; an announced invitation leaves the state as it is
    connecting, // an outgoing call until the media connection is up, and while it is interrupted
    ringing,
    connected, // the answering side from its acceptance on, the calling side once media flow
    ended,     // from the end of a call until the return to idle 500 ms later
};

[[nodiscard]] const char *callStateName(CallState state);

// An invitation that has arrived and is not yet answered; built only by the call service.
struct IncomingCall {
    QString callId; // as the caller chose it
    QString from;   // the caller's JID as the invitation gives it (not normalised)
    bool isVideo = false;
    QString reason; // the caller's subject; empty when none

    friend bool operator==(const IncomingCall &, const IncomingCall &) = default;
};

} // namespace korvelin

Q_DECLARE_METATYPE(korvelin::CallState)
Q_DECLARE_METATYPE(korvelin::IncomingCall)
