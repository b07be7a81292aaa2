#pragma once
// Standard base64 with padding (RFC 4648 section 4), as byte strings travel inside JSON.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvelin::base64 {

[[nodiscard]] std::string encode(std::span<const std::uint8_t> bytes);
[[nodiscard]] std::string encode(std::string_view bytes);

// Strict: only the standard alphabet, length a multiple of four, at most two "=" and only at
// the end, and no stray bits in the last group. Anything else gives none.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> decode(std::string_view text);

} // namespace korvelin::base64
