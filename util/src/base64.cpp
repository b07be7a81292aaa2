/*
 * Turns bytes into padded Base64 text and reads such text back strictly. Both directions rest on
 * one alphabet: encoding indexes it, decoding uses a reverse table built from it at compile time.
 * The encode overloads share one routine; decode works through groups of four characters and gives
 * none at the first thing that does not fit, so a caller never gets half a result.
 */
#include "util/base64.h"

#include <array>

namespace korvelin::base64 {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Places outside the alphabet stay -1, '=' among them, so decode must deal with padding before it
// looks a character up.
constexpr std::array<std::int8_t, 256> makeReverse()
{
    std::array<std::int8_t, 256> r{};
    for (auto &v : r)
        v = -1;
    for (int i = 0; i < 64; ++i)
        r[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
    return r;
}
constexpr auto kReverse = makeReverse();

std::string encodeRaw(const std::uint8_t *p, std::size_t n)
{
    std::string out;
    out.reserve((n + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= n; i += 3) {
        // Three bytes become four 6-bit indexes: "foo" is 0x666F6F, which gives 25, 38, 61 and 47,
        // so "Zm9v".
        const std::uint32_t v = (p[i] << 16) | (p[i + 1] << 8) | p[i + 2];
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    if (n - i == 1) {
        const std::uint32_t v = p[i] << 16;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += "==";
    } else if (n - i == 2) {
        const std::uint32_t v = (p[i] << 16) | (p[i + 1] << 8);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

} // namespace

std::string encode(std::span<const std::uint8_t> bytes) { return encodeRaw(bytes.data(), bytes.size()); }

std::string encode(std::string_view bytes)
{
    return encodeRaw(reinterpret_cast<const std::uint8_t *>(bytes.data()), bytes.size());
}

std::optional<std::vector<std::uint8_t>> decode(std::string_view text)
{
    // An empty text passes and decodes to no bytes.
    if (text.size() % 4 != 0)
        return std::nullopt;
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        int pad = 0;
        std::uint32_t v = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            const char c = text[i + k];
            if (c == '=') {
                // Padding only in the last group, only in its final one or two places.
                if (!last || k < 2)
                    return std::nullopt;
                ++pad;
                // Padding still shifts, so that the bytes before it keep their places in v.
                v <<= 6;
                continue;
            }
            if (pad > 0)
                return std::nullopt;
            const int d = kReverse[static_cast<unsigned char>(c)];
            if (d < 0)
                return std::nullopt;
            v = (v << 6) | static_cast<std::uint32_t>(d);
        }
        // For "Zh==" v is 0x661000, whose low 16 bits are not zero; "Zg==" gives 0x660000 and
        // passes.
        if ((pad == 1 && (v & 0xFF) != 0) || (pad == 2 && (v & 0xFFFF) != 0))
            return std::nullopt; // bits set that the padding says do not exist
        out.push_back(static_cast<std::uint8_t>(v >> 16));
        if (pad < 2)
            out.push_back(static_cast<std::uint8_t>(v >> 8));
        if (pad < 1)
            out.push_back(static_cast<std::uint8_t>(v));
    }
    return out;
}

} // namespace korvelin::base64
