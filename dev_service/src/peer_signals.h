#pragma once
// Small signals from one user to another, checked and then relayed to every session of the
// recipient with "from" set to the sender's address and "token" stripped (WebSocketHub::relay):
//
//   "typing" {to, typing?}        -> "typing" {from, to, typing} ("typing" true when absent)
//   "knock" {to}                  -> "knock" {from, to}
//   "read_receipt" {to, messageIds: [text]} -> "read_receipt" {from, to, messageIds}
//
// A malformed frame gets "error" and reaches nobody; an unknown recipient gets "error"
// "Unknown recipient".

#include <QObject>

namespace korvelin::devservice {

class WebSocketHub;

class PeerSignals : public QObject {
    Q_OBJECT
public:
    explicit PeerSignals(WebSocketHub &hub, QObject *parent = nullptr);
};

} // namespace korvelin::devservice
