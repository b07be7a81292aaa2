#pragma once
// JSON on the wire and at rest is ordered JSON: members keep the order they were written in and
// integers stay apart from reals, so frames and stored texts come out byte-exact.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvelin {

using Json = nlohmann::ordered_json;

namespace json {

// Compact text (no whitespace between tokens), UTF-8 as it is; invalid UTF-8 inside strings is
// replaced rather than thrown on.
[[nodiscard]] std::string compact(const Json &value);

// JSON from outside (frames, message bodies, HTTPS answers, stored files) nests at most this
// deep; a deeper text is refused when it is decoded, before any recursive copy, comparison or
// writing of the value could run out of stack. A top-level object or array is level 1.
inline constexpr int kMaxNesting = 64;

// Whether the text nests arrays and objects deeper than `limit` levels (brackets inside strings
// do not count). One pass, no parsing.
[[nodiscard]] bool nestsDeeperThan(std::string_view text, int limit = kMaxNesting);

// Parses without throwing; none on any syntax error and for a text that nests deeper than
// kMaxNesting. A refusal for depth is logged with `kind` (what the text is, e.g. "frame") and
// the text's length, never the text itself.
[[nodiscard]] std::optional<Json> parse(std::string_view text, std::string_view kind = {});

// Parses and keeps only a JSON object; none for anything else (arrays, numbers, bad text, too
// deep).
[[nodiscard]] std::optional<Json> parseObject(std::string_view text, std::string_view kind = {});

// The syntax error of a text that does not parse (or "nesting deeper than 64 levels"), or an
// empty text when it parses.
[[nodiscard]] std::string parseError(std::string_view text);

// Where refusals for depth are told, one line each (by default on standard error); the program
// hands in its own log. Safe to call from any thread once set.
using RefusalLog = void (*)(const std::string &line);
void setRefusalLog(RefusalLog log);

// Typed member reads that never throw: none when the member is missing or of another type.
[[nodiscard]] std::optional<std::string> stringMember(const Json &object, const char *key);
// An integer member within the range of int64; a larger one counts as absent.
[[nodiscard]] std::optional<std::int64_t> intMember(const Json &object, const char *key);
[[nodiscard]] std::optional<bool> boolMember(const Json &object, const char *key);
// The member when it is an object, or none.
[[nodiscard]] const Json *objectMember(const Json &object, const char *key);

// A JSON number as an integer when it lies in [min, max]: integers as they are, reals truncated
// towards zero. None for anything else (another type, out of range, not finite): a value out of
// range counts as absent instead of being converted with undefined behaviour.
[[nodiscard]] std::optional<std::int64_t> integerIn(const Json &value, std::int64_t min, std::int64_t max);
// The same within the range of int.
[[nodiscard]] std::optional<int> intValue(const Json &value);

} // namespace json
} // namespace korvelin
