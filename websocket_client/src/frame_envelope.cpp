#include "frame_envelope.h"

#include "util/uuid.h"

namespace korvelin::frames {

std::string timestampText(const Timestamp &time) { return time.toUtc().toIso8601(); }

Json envelope(std::string_view type, Json payload, const Timestamp &now, std::string id)
{
    Json frame = Json::object();
    frame["type"] = std::string(type);
    frame["payload"] = std::move(payload);
    frame["id"] = id.empty() ? uuidV4() : std::move(id);
    frame["timestamp"] = timestampText(now);
    return frame;
}

Json tokenValue(const std::optional<std::string> &token) { return token ? Json(*token) : Json(nullptr); }

bool prepareRaw(Json &frame, const std::optional<std::string> &token, const Timestamp &now)
{
    if (!frame.is_object())
        return false;
    auto id = frame.find("id");
    if (id == frame.end() || !id->is_string())
        frame["id"] = uuidV4();
    frame["timestamp"] = timestampText(now);
    auto payload = frame.find("payload");
    if (token && payload != frame.end() && payload->is_object())
        (*payload)["token"] = *token;
    return true;
}

bool sendGateAllows(ConnectionState state, Outgoing kind)
{
    switch (kind) {
    case Outgoing::pong:
        return true;
    case Outgoing::auth:
        return state == ConnectionState::authenticating;
    case Outgoing::ping:
    case Outgoing::frame:
        return state == ConnectionState::authenticated;
    }
    return false;
}

Decoded decode(std::string_view text)
{
    Decoded out;
    // A frame nesting deeper than any the protocol uses is refused before it is decoded: copies
    // of such a value recurse once per level and would run out of stack further on.
    if (json::nestsDeeperThan(text)) {
        out.error = "nesting deeper than " + std::to_string(json::kMaxNesting) + " levels";
        return out;
    }
    try {
        Json parsed = Json::parse(text.begin(), text.end());
        if (!parsed.is_object()) {
            out.error = "not a JSON object";
            return out;
        }
        out.frame = std::move(parsed);
    } catch (const Json::parse_error &e) {
        // nlohmann's own message quotes the last token read; only the position is kept.
        out.error = "syntax error at byte " + std::to_string(e.byte);
    } catch (const Json::exception &e) {
        out.error = "invalid JSON (error " + std::to_string(e.id) + ")";
    }
    return out;
}

} // namespace korvelin::frames
