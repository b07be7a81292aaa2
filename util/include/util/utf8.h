#pragma once
// Strict UTF-8: what may be decoded as text and what must be reported as not text.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvelin::utf8 {

// True when the bytes are well-formed UTF-8: no overlong forms, no surrogates, nothing past
// U+10FFFF, no truncated sequence.
[[nodiscard]] bool isValid(std::string_view bytes);
[[nodiscard]] bool isValid(std::span<const std::uint8_t> bytes);

// The code points of well-formed UTF-8, or none.
[[nodiscard]] std::optional<std::u32string> decode(std::string_view bytes);

[[nodiscard]] std::string encode(std::u32string_view codePoints);

// Bytes to text, or none when the bytes are not well-formed UTF-8.
[[nodiscard]] std::optional<std::string> toText(std::span<const std::uint8_t> bytes);

[[nodiscard]] inline std::vector<std::uint8_t> toBytes(std::string_view text)
{
    return {text.begin(), text.end()};
}

} // namespace korvelin::utf8
