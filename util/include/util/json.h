#pragma once
// JSON on the wire and at rest is ordered JSON: members keep the order they were written in and
// integers stay apart from reals, so frames and stored texts come out byte-exact.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace korvelin {

using Json = nlohmann::ordered_json;

namespace json {

// Compact text (no whitespace between tokens), UTF-8 as it is; invalid UTF-8 inside strings is
// replaced rather than thrown on.
[[nodiscard]] std::string compact(const Json &value);

// Parses without throwing; none on any syntax error.
[[nodiscard]] std::optional<Json> parse(std::string_view text);

// Parses and keeps only a JSON object; none for anything else (arrays, numbers, bad text).
[[nodiscard]] std::optional<Json> parseObject(std::string_view text);

// The syntax error of a text that does not parse, or an empty text when it parses.
[[nodiscard]] std::string parseError(std::string_view text);

// Typed member reads that never throw: none when the member is missing or of another type.
[[nodiscard]] std::optional<std::string> stringMember(const Json &object, const char *key);
[[nodiscard]] std::optional<std::int64_t> intMember(const Json &object, const char *key);
[[nodiscard]] std::optional<bool> boolMember(const Json &object, const char *key);
// The member when it is an object, or none.
[[nodiscard]] const Json *objectMember(const Json &object, const char *key);

} // namespace json
} // namespace korvelin
