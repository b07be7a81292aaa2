/*
 * Wraps a Double Ratchet in the envelope format and carries the X3DH header for as long as the
 * peer has not answered. Incoming bytes go through decode(), which settles type and lengths before
 * the ratchet is touched; outgoing ones are encrypted by the ratchet first and then get their
 * prefix. The pending header links the two directions: initiate() sets it, encrypt() repeats it in
 * each envelope, and the first successful decrypt() drops it. The stored form keeps that state
 * across restarts, and loading checks each member before using it.
 */
#include "session/signal_session.h"

#include "errors/signal_errors.h"

#include "util/base64.h"

#include <limits>
#include <string>

namespace korvelin::signal {
namespace {

// The header is set only for a pre-key envelope, which is how receiveInitial() tells the two types
// apart.
struct DecodedEnvelope {
    std::optional<InitialMessageKeys> header;
    RatchetMessage message;
};

// The caller must have checked that four bytes are readable. The casts come before the shifts
// because a byte promotes to signed int, where 0x80 << 24 would not fit. Bytes 00 00 01 02 give
// 258.
std::uint32_t be32(const std::uint8_t *p)
{
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

// Throws SignalException on malformed input and changes no session, so callers can run it before
// any ratchet step.
DecodedEnvelope decode(ByteView envelope)
{
    if (envelope.empty())
        throw SignalException("Empty envelope");
    const std::uint8_t type = envelope[0];
    if (type == SignalSession::kTypePlain)
        return {std::nullopt, RatchetMessage::deserialize(envelope.subspan(1))};
    if (type != SignalSession::kTypePreKey)
        throw SignalException("Unknown envelope type " + std::to_string(type));

    // 66 bytes cover the fixed fields, including the flag at index 65 that is read below.
    if (envelope.size() < SignalSession::kPreKeyHeaderSize)
        throw SignalException("Pre-key envelope too short");
    InitialMessageKeys keys;
    keys.identityKey.assign(envelope.begin() + 1, envelope.begin() + 33);
    keys.ephemeralKey.assign(envelope.begin() + 33, envelope.begin() + 65);
    std::size_t offset = SignalSession::kPreKeyHeaderSize;
    // Any flag other than 0x01 means no id, and the message then starts at 66 instead of 70.
    if (envelope[65] == 0x01) {
        if (envelope.size() < SignalSession::kPreKeyHeaderWithIdSize)
            throw SignalException("Pre-key envelope too short");
        keys.oneTimePreKeyId = be32(envelope.data() + 66);
        offset = SignalSession::kPreKeyHeaderWithIdSize;
    }
    return {std::move(keys), RatchetMessage::deserialize(envelope.subspan(offset))};
}

// Returns exactly kKeySize bytes or throws with the member's name, so a damaged store is rejected
// on loading rather than later inside a primitive.
Bytes keyFromJson(const Json &object, const char *key)
{
    auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        throw SignalException(std::string("Invalid stored session: ") + key + " is not a text");
    auto bytes = base64::decode(it->get_ref<const std::string &>());
    if (!bytes || bytes->size() != kKeySize)
        throw SignalException(std::string("Invalid stored session: ") + key + " is not a 32-byte base64 key");
    return std::move(*bytes);
}

} // namespace

SignalSession SignalSession::initiate(const ProtocolIdentityKeyPair &identity, const PreKeyBundle &bundle)
{
    X3DHInitiatorResult agreed = x3dhInitiate(identity, bundle);
    // The peer's signed pre-key doubles as its first ratchet key, so the initiator has a sending
    // chain at once.
    SignalSession session(DoubleRatchet::initAlice(agreed.sharedSecret, bundle.signedPreKeyPublic));
    session._pending = std::move(agreed.initialKeys);
    return session;
}

// The signed pre-key pair must be the one the initiator used: it enters the agreement and also
// becomes the responder's first ratchet pair. If anything throws, the half-built session is
// discarded and the caller gets nothing to store.
std::pair<SignalSession, Bytes> SignalSession::receiveInitial(ByteView envelope,
                                                              const ProtocolIdentityKeyPair &identity,
                                                              const KeyPairBytes *oneTimePreKey,
                                                              const KeyPairBytes &signedPreKey)
{
    DecodedEnvelope decoded = decode(envelope);
    if (!decoded.header)
        throw SignalException("Not a pre-key message");
    const SecretBytes secret = x3dhRespond(identity, *decoded.header, oneTimePreKey, signedPreKey);
    SignalSession session(DoubleRatchet::initBob(secret, signedPreKey));
    Bytes plaintext = session._ratchet.decrypt(decoded.message);
    session._established = true;
    // Kept so that a caller can recognise a repeat of this setup message through
    // setupEphemeralKey().
    session._setupEphemeral = decoded.header->ephemeralKey;
    return {std::move(session), std::move(plaintext)};
}

SignalSession SignalSession::clone() const
{
    SignalSession copy(_ratchet.clone());
    copy._pending = _pending;
    copy._established = _established;
    copy._setupEphemeral = _setupEphemeral;
    return copy;
}

// Each call advances the sending chain, so encrypting the same text again yields a different
// message.
Bytes SignalSession::encrypt(ByteView plaintext)
{
    const Bytes message = _ratchet.encrypt(plaintext).serialize();
    Bytes envelope;
    if (!_pending) {
        envelope.reserve(1 + message.size());
        envelope.push_back(kTypePlain);
    } else {
        // Reserves for the longer header; without an id four bytes of capacity stay unused.
        envelope.reserve(kPreKeyHeaderWithIdSize + message.size());
        envelope.push_back(kTypePreKey);
        envelope.insert(envelope.end(), _pending->identityKey.begin(), _pending->identityKey.end());
        envelope.insert(envelope.end(), _pending->ephemeralKey.begin(), _pending->ephemeralKey.end());
        if (_pending->oneTimePreKeyId) {
            const std::uint32_t id = *_pending->oneTimePreKeyId;
            envelope.push_back(0x01);
            // Writes the high byte first, matching be32(): id 258 becomes 00 00 01 02.
            for (int shift = 24; shift >= 0; shift -= 8)
                envelope.push_back(static_cast<std::uint8_t>(id >> shift));
        } else {
            envelope.push_back(0x00);
        }
    }
    envelope.insert(envelope.end(), message.begin(), message.end());
    return envelope;
}

Bytes SignalSession::decrypt(ByteView envelope)
{
    const DecodedEnvelope decoded = decode(envelope);
    // Must come before the two updates below. If it throws, the header stays pending and the next
    // outgoing envelope still lets the peer set up its side.
    Bytes plaintext = _ratchet.decrypt(decoded.message);
    _pending.reset();
    _established = true;
    return plaintext;
}

bool SignalSession::isPreKeyMessage(ByteView envelope)
{
    return !envelope.empty() && envelope[0] == kTypePreKey;
}

// The size test stands first so that indexes 0 and 65 are read only when they exist.
std::optional<std::uint32_t> SignalSession::preKeyOneTimeId(ByteView envelope)
{
    // Shorter envelopes cannot hold the four id bytes; reading them would run past the end.
    if (envelope.size() < kPreKeyHeaderWithIdSize || envelope[0] != kTypePreKey || envelope[65] != 0x01)
        return std::nullopt;
    return be32(envelope.data() + 66);
}

std::optional<InitialMessageKeys> SignalSession::preKeyHeader(ByteView envelope)
{
    if (!isPreKeyMessage(envelope) || envelope.size() < kPreKeyHeaderSize)
        return std::nullopt;
    InitialMessageKeys keys;
    keys.identityKey.assign(envelope.begin() + 1, envelope.begin() + 33);
    keys.ephemeralKey.assign(envelope.begin() + 33, envelope.begin() + 65);
    keys.oneTimePreKeyId = preKeyOneTimeId(envelope);
    return keys;
}

Json SignalSession::toJson() const
{
    Json j = Json::object();
    j["ratchet"] = _ratchet.toJson();
    j["established"] = _established;
    if (_pending) {
        Json p = Json::object();
        p["idh"] = base64::encode(_pending->identityKey);
        p["eph"] = base64::encode(_pending->ephemeralKey);
        // Null keeps "no one-time pre-key" distinct from id 0, which is a valid id.
        p["otk"] = _pending->oneTimePreKeyId ? Json(*_pending->oneTimePreKeyId) : Json(nullptr);
        j["pending"] = std::move(p);
    } else {
        j["pending"] = nullptr;
    }
    if (_setupEphemeral)
        j["setupEph"] = base64::encode(*_setupEphemeral);
    return j;
}

// Only the ratchet is required. A missing or null "established" leaves false, and a missing or
// null "pending" or "setupEph" leaves none; a wrong type throws.
SignalSession SignalSession::fromJson(const Json &object)
{
    if (!object.is_object())
        throw SignalException("Invalid stored session: not an object");
    auto ratchet = object.find("ratchet");
    if (ratchet == object.end() || !ratchet->is_object())
        throw SignalException("Invalid stored session: ratchet is not an object");
    SignalSession session(DoubleRatchet::fromJson(*ratchet));

    auto established = object.find("established");
    if (established != object.end() && !established->is_null()) {
        if (!established->is_boolean())
            throw SignalException("Invalid stored session: established is not a boolean");
        session._established = established->get<bool>();
    }
    auto pending = object.find("pending");
    if (pending != object.end() && !pending->is_null()) {
        if (!pending->is_object())
            throw SignalException("Invalid stored session: pending is not an object");
        InitialMessageKeys keys{keyFromJson(*pending, "idh"), keyFromJson(*pending, "eph"), std::nullopt};
        auto otk = pending->find("otk");
        if (otk != pending->end() && !otk->is_null()) {
            // The range is checked in 64 bits before narrowing; otherwise -1 would turn into
            // 4294967295 and 4294967296 into 0, both of which look like real ids.
            if (!otk->is_number_integer() || otk->get<std::int64_t>() < 0 ||
                otk->get<std::int64_t>() > std::numeric_limits<std::uint32_t>::max())
                throw SignalException("Invalid stored session: otk is not a pre-key id");
            keys.oneTimePreKeyId = static_cast<std::uint32_t>(otk->get<std::int64_t>());
        }
        session._pending = std::move(keys);
    }
    // The contains() test guards operator[], which cannot add a missing member to a const object.
    if (object.contains("setupEph") && !object["setupEph"].is_null())
        session._setupEphemeral = keyFromJson(object, "setupEph");
    return session;
}

} // namespace korvelin::signal
