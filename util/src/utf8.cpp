/*
 * Checks, decodes and encodes UTF-8. One routine reads a single sequence and is the only place
 * that knows what is well-formed; validation and decoding both step through the bytes with it and
 * stop at its first 0, so they agree on every input. Encoding is separate and picks the length
 * from the size of the code point.
 */
#include "util/utf8.h"

namespace korvelin::utf8 {
namespace {

// Decodes one sequence at p[i]; returns its length or 0 when malformed.
std::size_t next(const unsigned char *p, std::size_t n, std::size_t i, char32_t &cp)
{
    const unsigned char c = p[i];
    if (c < 0x80) {
        cp = c;
        return 1;
    }
    // The smallest code point that needs this length. A smaller one is an overlong form.
    std::size_t len;
    char32_t min;
    if ((c & 0xE0) == 0xC0) {
        len = 2;
        cp = c & 0x1F;
        min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
        len = 3;
        cp = c & 0x0F;
        min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
        len = 4;
        cp = c & 0x07;
        min = 0x10000;
    } else {
        return 0;
    }
    // Checked before the continuation bytes are read, so a sequence cut off at the end reads
    // nothing past n.
    if (i + len > n)
        return 0;
    for (std::size_t k = 1; k < len; ++k) {
        const unsigned char d = p[i + k];
        if ((d & 0xC0) != 0x80)
            return 0;
        // E2 82 AC builds up 0x2, 0x82 and then 0x20AC, the euro sign.
        cp = (cp << 6) | (d & 0x3F);
    }
    // C0 AF would give 0x2F, below 0x80. Lead bytes F5 to F7 pass the masks above and fail here,
    // being past U+10FFFF.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return len;
}

bool validRaw(const unsigned char *p, std::size_t n)
{
    char32_t cp;
    for (std::size_t i = 0; i < n;) {
        const std::size_t len = next(p, n, i, cp);
        if (len == 0)
            return false;
        i += len;
    }
    return true;
}

} // namespace

bool isValid(std::string_view b) { return validRaw(reinterpret_cast<const unsigned char *>(b.data()), b.size()); }

bool isValid(std::span<const std::uint8_t> b) { return validRaw(b.data(), b.size()); }

std::optional<std::u32string> decode(std::string_view bytes)
{
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.data());
    std::u32string out;
    // A code point takes at least one byte, so the text never needs more room than this.
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        char32_t cp;
        const std::size_t len = next(p, bytes.size(), i, cp);
        if (len == 0)
            return std::nullopt;
        out += cp;
        i += len;
    }
    return out;
}

// The caller passes valid code points; their values are not checked here. The branches follow the
// same limits that next() tests as min, so the shortest form is written.
std::string encode(std::u32string_view cps)
{
    std::string out;
    out.reserve(cps.size());
    for (char32_t cp : cps) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

std::optional<std::string> toText(std::span<const std::uint8_t> bytes)
{
    if (!isValid(bytes))
        return std::nullopt;
    return std::string(bytes.begin(), bytes.end());
}

} // namespace korvelin::utf8
