#pragma once
// The envelope of real-time frames, the token rule and the send gate.
//
// Every JSON frame is {"type", "payload", "id", "timestamp"}: a random version-4 UUID unless the
// sender brings its own id, and the sending time in UTC. Frames are ordered JSON sent compact, so
// what leaves is byte-exact. Pure functions; no Qt event loop involved.

#include "connection_state.h"
#include "util/json.h"
#include "util/timestamp.h"

#include <optional>
#include <string>
#include <string_view>

namespace korvelin::frames {

// The envelope's "timestamp": the time in UTC, ISO-8601 with milliseconds (microseconds when not
// zero) and "Z".
[[nodiscard]] std::string timestampText(const Timestamp &time);

// {"type", "payload", "id", "timestamp"}; an empty id gets a fresh UUID.
[[nodiscard]] Json envelope(std::string_view type, Json payload, const Timestamp &now, std::string id = {});

// "token" as the typed senders write it: the token, or JSON null when none is known.
[[nodiscard]] Json tokenValue(const std::optional<std::string> &token);

// The rules of a caller-built frame: a text "id" is kept, anything else replaced by a fresh UUID;
// "timestamp" set to now; "token" set in the payload when the payload is an object and a token is
// known. Existing members keep their place, new ones follow at the end. False (and the frame left
// alone) when the frame is not an object.
bool prepareRaw(Json &frame, const std::optional<std::string> &token, const Timestamp &now);

// What may leave in a state. Only "auth" while authenticating and "pong" in any state are exempt
// from the rule that frames leave only while authenticated.
enum class Outgoing { frame, auth, ping, pong };
[[nodiscard]] bool sendGateAllows(ConnectionState state, Outgoing kind);

// A received text that is not a heartbeat, decoded. The error never quotes the text, which may
// hold the session token.
struct Decoded {
    std::optional<Json> frame;
    std::string error;
};
[[nodiscard]] Decoded decode(std::string_view text);

} // namespace korvelin::frames
