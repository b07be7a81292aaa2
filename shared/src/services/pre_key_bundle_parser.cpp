#include "services/pre_key_bundle_parser.h"

#include "errors/signal_errors.h"

#include "util/base64.h"

#include <limits>
#include <string>

namespace korvelin {
namespace {

[[noreturn]] void invalid(const std::string &what)
{
    throw signal::InvalidPreKeyBundleException("Invalid pre-key bundle: " + what);
}

// The member, or null when it is absent or JSON null.
const Json *present(const Json &object, const char *key)
{
    auto it = object.find(key);
    return it == object.end() || it->is_null() ? nullptr : &*it;
}

std::optional<signal::Bytes> optionalBytes(const Json &object, const char *key)
{
    const Json *v = present(object, key);
    if (!v)
        return std::nullopt;
    if (!v->is_string())
        invalid(std::string(key) + " is not a text");
    auto bytes = base64::decode(v->get_ref<const std::string &>());
    if (!bytes)
        invalid(std::string(key) + " is not base64");
    return bytes;
}

std::optional<std::uint32_t> optionalKeyId(const Json &object)
{
    const Json *v = present(object, "keyId");
    if (!v)
        return std::nullopt;
    if (!v->is_number_integer())
        invalid("keyId is not an integer");
    // Ids travel as four bytes in the first message; anything else cannot name a key.
    if (v->is_number_unsigned() ? v->get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max()
                                : (v->get<std::int64_t>() < 0 ||
                                   v->get<std::int64_t>() > std::numeric_limits<std::uint32_t>::max()))
        invalid("keyId out of range");
    return static_cast<std::uint32_t>(v->get<std::int64_t>());
}

const Json *optionalObject(const Json &object, const char *key)
{
    const Json *v = present(object, key);
    if (v && !v->is_object())
        invalid(std::string(key) + " is not an object");
    return v;
}

} // namespace

std::optional<signal::PreKeyBundle> PreKeyBundleParser::parse(const Json &bundle)
{
    if (!bundle.is_object())
        invalid("not an object");
    auto identityKey = optionalBytes(bundle, "identityKey");
    if (!identityKey)
        return std::nullopt;

    signal::PreKeyBundle out;
    out.identityKey = std::move(*identityKey);
    out.identitySigningKey = optionalBytes(bundle, "identitySigningKey").value_or(signal::Bytes{});
    if (const Json *spk = optionalObject(bundle, "signedPreKey")) {
        (void)optionalKeyId(*spk); // checked, not kept
        out.signedPreKeyPublic = optionalBytes(*spk, "publicKey").value_or(signal::Bytes{});
        out.signedPreKeySignature = optionalBytes(*spk, "signature").value_or(signal::Bytes{});
    }
    if (const Json *otk = optionalObject(bundle, "oneTimePreKey")) {
        auto id = optionalKeyId(*otk);
        auto key = optionalBytes(*otk, "publicKey");
        // Half a one-time key is none: the initiator would otherwise name a key it did not use
        // (or use one it cannot name), and the two sides would derive different secrets.
        if (id && key) {
            out.oneTimePreKeyId = id;
            out.oneTimePreKeyPublic = std::move(key);
        }
    }
    return out;
}

} // namespace korvelin
