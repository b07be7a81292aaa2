/*
 * Encrypts and decrypts one conversation's messages following the Double Ratchet algorithm. A
 * sending and a receiving chain key advance through kdfCk with each message, and a new peer key
 * seen by decrypt makes kdfRk mix fresh X25519 secrets into the root key and start both chains
 * again. Keys of messages that were passed over wait in _skipped, with _skippedOrder holding their
 * order for eviction, so the two must change together. encrypt and decrypt work on copies and
 * commit last, so a message that fails to authenticate leaves the chains unchanged. toJson and
 * fromJson convert this state to JSON and back.
 */
#include "double_ratchet/double_ratchet.h"

#include "crypto/secret_bytes.h"
#include "errors/signal_errors.h"

#include "util/base64.h"

#include <cstring>
#include <limits>
#include <utility>
#include <vector>

namespace korvelin::signal {
namespace {

const char kRootInfo[] = "korvelin-rk";
// These two bytes must differ: they alone separate the message key from the next chain key, which
// come from the same extract step.
const std::uint8_t kMessageKeyInfo[1] = {0x01};
const std::uint8_t kChainKeyInfo[1] = {0x02};
const std::uint8_t kZeroSalt[32] = {};

// Writes the most significant byte first whatever the host's byte order: 258 becomes 00 00 01 02,
// and getBe32 turns that back into 258.
void putBe32(std::uint8_t *out, std::uint32_t v)
{
    out[0] = static_cast<std::uint8_t>(v >> 24);
    out[1] = static_cast<std::uint8_t>(v >> 16);
    out[2] = static_cast<std::uint8_t>(v >> 8);
    out[3] = static_cast<std::uint8_t>(v);
}

std::uint32_t getBe32(const std::uint8_t *in)
{
    return (std::uint32_t(in[0]) << 24) | (std::uint32_t(in[1]) << 16) | (std::uint32_t(in[2]) << 8) |
           std::uint32_t(in[3]);
}

// Lays out dh in bytes 0 to 31, pn in 32 to 35 and n in 36 to 39. Exactly kKeySize bytes are read
// from dh without a check, so the caller must pass a key of that size. Sender and receiver both
// authenticate these bytes, so the layout cannot change on one side alone.
void fillHeader(std::uint8_t *out, ByteView dh, std::uint32_t pn, std::uint32_t n)
{
    std::memcpy(out, dh.data(), kKeySize);
    putBe32(out + 32, pn);
    putBe32(out + 36, n);
}

// (root key, chain key) = KDF_RK(rk, dh)
void kdfRk(ByteView rk, ByteView dh, SecretBytes &newRoot, SecretBytes &chain)
{
    // The root key goes in as the salt and the agreement result as the input key material. The
    // info text is passed without its terminating zero: sizeof is 12, so 11 bytes are used. The 64
    // output bytes are then split into two 32-byte keys.
    SecretBytes out = hkdfSha256(dh, asBytes(std::string_view(kRootInfo, sizeof kRootInfo - 1)), 64, rk);
    newRoot = SecretBytes(out.view().first(32));
    chain = SecretBytes(out.view().subspan(32, 32));
}

// (message key, next chain key) = KDF_CK(ck); both HKDFs share their extract step.
void kdfCk(SecretBytes &chain, SecretBytes &messageKey)
{
    SecretBytes next;
    hkdfSha256Pair(chain, kZeroSalt, kMessageKeyInfo, kChainKeyInfo, messageKey, next);
    // Moving the new key in wipes the old chain key, so this chain can no longer produce the
    // message key just derived.
    chain = std::move(next);
}

// Opens a payload made of the 12-byte nonce, the cipher text and the tag. The header is rebuilt
// from the message fields and passed as associated data, so a changed dh, pn or n makes the tag
// check fail just as a changed payload does.
Bytes decryptPayload(ByteView messageKey, const RatchetMessage &message)
{
    // This has to come before the payload is split, since first() and subspan() need at least
    // kGcmNonceSize bytes.
    if (message.payload.size() < RatchetMessage::kMinPayloadSize)
        throw SignalException("Ratchet payload too short");
    std::uint8_t header[RatchetMessage::kHeaderSize];
    fillHeader(header, message.dh, message.pn, message.n);
    const ByteView payload(message.payload);
    return aesGcmDecrypt(messageKey, payload.subspan(kGcmNonceSize), payload.first(kGcmNonceSize), header);
}

[[noreturn]] void invalidState(const std::string &what)
{
    throw SignalException("Invalid stored ratchet: " + what);
}

Bytes keyFromJson(const Json &value, const char *name)
{
    if (!value.is_string())
        invalidState(std::string(name) + " is not a text");
    auto bytes = base64::decode(value.get_ref<const std::string &>());
    if (!bytes || bytes->size() != kKeySize)
        invalidState(std::string(name) + " is not a 32-byte base64 key");
    return std::move(*bytes);
}

SecretBytes secretFromJson(const Json &value, const char *name)
{
    Bytes bytes = keyFromJson(value, name);
    SecretBytes secret(bytes);
    // Bytes does not wipe itself, so the decoded copy is cleared once the secret has its own.
    secureWipe(bytes.data(), bytes.size());
    return secret;
}

// Treats an absent member and a JSON null alike, which matches toJson writing null for a missing
// peer key or chain.
const Json *optionalMember(const Json &object, const char *key)
{
    auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return nullptr;
    return &*it;
}

// Reads a 32-bit counter, taking 0 when it is absent or null. Signed and unsigned JSON integers
// are checked separately, because a huge unsigned value could look negative or small as an int64.
// Thus -1 and 4294967296 are both refused, while 4294967295 passes.
std::uint32_t counterFromJson(const Json &object, const char *key)
{
    const Json *v = optionalMember(object, key);
    if (!v)
        return 0;
    if (!v->is_number_integer())
        invalidState(std::string(key) + " is not an integer");
    const auto n = v->get<std::int64_t>();
    if (v->is_number_unsigned() ? v->get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max()
                                : (n < 0 || n > std::numeric_limits<std::uint32_t>::max()))
        invalidState(std::string(key) + " out of range");
    return static_cast<std::uint32_t>(n);
}

std::string secretToBase64(const SecretBytes &s)
{
    return base64::encode(s.view());
}

} // namespace

// ---- RatchetMessage ----------------------------------------------------------------------------

Bytes RatchetMessage::header() const
{
    Bytes out(kHeaderSize);
    fillHeader(out.data(), dh, pn, n);
    return out;
}

Bytes RatchetMessage::serialize() const
{
    Bytes out(kHeaderSize + payload.size());
    fillHeader(out.data(), dh, pn, n);
    std::memcpy(out.data() + kHeaderSize, payload.data(), payload.size());
    return out;
}

// Reverses serialize. Input that ends right after the header gives an empty payload here; the
// minimum payload size is checked only when decrypting.
RatchetMessage RatchetMessage::deserialize(ByteView bytes)
{
    if (bytes.size() < kHeaderSize)
        throw SignalException("RatchetMessage too short");
    RatchetMessage m;
    m.dh.assign(bytes.begin(), bytes.begin() + kKeySize);
    m.pn = getBe32(bytes.data() + 32);
    m.n = getBe32(bytes.data() + 36);
    m.payload.assign(bytes.begin() + kHeaderSize, bytes.end());
    return m;
}

// ---- DoubleRatchet -----------------------------------------------------------------------------

DoubleRatchet DoubleRatchet::initAlice(ByteView sharedSecret, ByteView peerSignedPreKeyPublic)
{
    // The shared secret acts as the first root key. One agreement between a fresh key pair and the
    // peer's pre-key gives a sending chain at once, but no receiving chain: that appears when the
    // peer answers with a new key.
    DoubleRatchet r;
    r._dhsKey = X25519PrivateKey::generate(r._dhs);
    const SecretBytes dh = r._dhsKey.agree(peerSignedPreKeyPublic);
    kdfRk(sharedSecret, dh, r._rk, r._cks);
    r._dhr = Bytes(peerSignedPreKeyPublic.begin(), peerSignedPreKeyPublic.end());
    return r;
}

// Starts with a root key and the own pair but no peer key or chains. The first message decrypted
// therefore counts as a turn and creates both chains; until then encrypt throws.
DoubleRatchet DoubleRatchet::initBob(ByteView sharedSecret, const KeyPairBytes &signedPreKeyPair)
{
    if (sharedSecret.size() != kKeySize)
        throw CryptoException("shared secret must be 32 bytes");
    DoubleRatchet r;
    r._dhs = signedPreKeyPair.clone();
    r._rk = SecretBytes(sharedSecret);
    return r;
}

// Copies secrets one by one because SecretBytes cannot be copied implicitly. The parsed X25519 key
// is immutable and simply shared. Order numbers are kept, so the clone evicts skipped keys in the
// same sequence.
DoubleRatchet DoubleRatchet::clone() const
{
    DoubleRatchet r;
    r._dhs = _dhs.clone();
    r._dhsKey = _dhsKey;
    r._dhr = _dhr;
    r._rk = _rk.clone();
    r._cks = _cks.clone();
    r._ckr = _ckr.clone();
    r._ns = _ns;
    r._nr = _nr;
    r._pn = _pn;
    for (const auto &[id, entry] : _skipped)
        r._skipped.emplace(id, Skipped{entry.key.clone(), entry.order});
    r._skippedOrder = _skippedOrder;
    r._nextOrder = _nextOrder;
    return r;
}

// Parses the own private key on first use and keeps it. initBob and fromJson set only the raw
// pair, so the parsed key starts out null there.
const X25519PrivateKey &DoubleRatchet::dhsKey() const
{
    if (_dhsKey.isNull())
        _dhsKey = X25519PrivateKey::fromPair(_dhs);
    return _dhsKey;
}

// Builds the lookup key as lowercase hex of dh, a colon and the decimal number. The 11 extra
// characters reserved are the colon and up to ten digits. The text is also the member name in the
// stored JSON, so changing its form would orphan saved keys.
std::string DoubleRatchet::skipId(ByteView dh, std::uint32_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string id;
    id.reserve(dh.size() * 2 + 11);
    for (std::uint8_t b : dh) {
        id.push_back(digits[b >> 4]);
        id.push_back(digits[b & 0x0F]);
    }
    id.push_back(':');
    id += std::to_string(n);
    return id;
}

void DoubleRatchet::addSkipped(std::string id, SecretBytes key)
{
    // A repeated id must lose its old order entry too; otherwise that stale entry could later
    // evict the newer key.
    if (auto it = _skipped.find(id); it != _skipped.end()) {
        _skippedOrder.erase(it->second.order);
        _skipped.erase(it);
    }
    const std::uint64_t order = _nextOrder++;
    _skippedOrder.emplace(order, id);
    _skipped.emplace(std::move(id), Skipped{std::move(key), order});
    // Both containers shrink together, and the id is read from the order entry before that entry
    // is erased.
    while (_skipped.size() > kMaxSkippedTotal) {
        auto oldest = _skippedOrder.begin();
        _skipped.erase(oldest->second);
        _skippedOrder.erase(oldest);
    }
}

RatchetMessage DoubleRatchet::encrypt(ByteView plaintext)
{
    if (_cks.empty())
        throw SignalException("No sending chain established yet");
    // Stopping here keeps ++_ns from wrapping to 0 and reusing message numbers within a chain.
    if (_ns == std::numeric_limits<std::uint32_t>::max())
        throw SignalException("Sending chain exhausted");
    SecretBytes chain = _cks.clone();
    SecretBytes messageKey;
    kdfCk(chain, messageKey);

    RatchetMessage m;
    m.dh = _dhs.publicKey;
    m.pn = _pn;
    m.n = _ns;
    std::uint8_t header[RatchetMessage::kHeaderSize];
    fillHeader(header, m.dh, m.pn, m.n);
    std::uint8_t nonce[kGcmNonceSize];
    secureRandom(nonce);
    // The header is authenticated but not encrypted. For a 5-byte plaintext the payload is 12 + 5
    // + 16 = 33 bytes.
    const Bytes sealed = aesGcmEncrypt(messageKey, plaintext, nonce, header);
    m.payload.reserve(kGcmNonceSize + sealed.size());
    m.payload.insert(m.payload.end(), nonce, nonce + kGcmNonceSize);
    m.payload.insert(m.payload.end(), sealed.begin(), sealed.end());

    _cks = std::move(chain);
    ++_ns;
    return m;
}

Bytes DoubleRatchet::decrypt(const RatchetMessage &message)
{
    if (message.dh.size() != kKeySize)
        throw SignalException("RatchetMessage too short");

    // A key kept for exactly this message: it is used up only when it opened the message.
    const std::string ownId = skipId(message.dh, message.n);
    if (auto it = _skipped.find(ownId); it != _skipped.end()) {
        Bytes plaintext = decryptPayload(it->second.key, message);
        _skippedOrder.erase(it->second.order);
        _skipped.erase(it);
        return plaintext;
    }

    // Everything below is computed on the side and only committed once the message has
    // authenticated.
    SecretBytes ckr = _ckr.clone();
    // Signed and wider than the counters, so that until - nr goes negative for an older message
    // instead of wrapping to a huge gap.
    std::int64_t nr = _nr;
    std::vector<std::pair<std::string, SecretBytes>> newSkipped;
    auto skipUntil = [&](std::int64_t until, ByteView chainKey) {
        if (ckr.empty())
            return;
        // Checked before any key is derived, which bounds the work and storage a single
        // unauthenticated message can cause.
        if (until - nr > kMaxSkipPerStep)
            throw SignalException("Too many skipped messages");
        // With nr at 3 and until at 5, the keys for 3 and 4 are set aside and the chain stands
        // ready for 5.
        while (nr < until) {
            SecretBytes key;
            kdfCk(ckr, key);
            newSkipped.emplace_back(skipId(chainKey, static_cast<std::uint32_t>(nr)), std::move(key));
            ++nr;
        }
    };

    const bool turn = !_dhr || *_dhr != message.dh;
    SecretBytes rk;
    SecretBytes cks;
    KeyPairBytes dhs;
    X25519PrivateKey dhsKey;
    if (turn) {
        // The peer's previous chain ended at pn, so its outstanding keys are saved under the old
        // peer key before ckr is replaced and counting restarts at 0.
        if (_dhr)
            skipUntil(message.pn, *_dhr);
        nr = 0;
        SecretBytes rkMid;
        // The order matters: the current own key yields the receiving chain that matches the
        // peer's sending chain, and only then does a new pair yield the next sending chain from
        // the intermediate root.
        kdfRk(_rk, this->dhsKey().agree(message.dh), rkMid, ckr);
        dhsKey = X25519PrivateKey::generate(dhs);
        kdfRk(rkMid, dhsKey.agree(message.dh), rk, cks);
    }
    skipUntil(message.n, message.dh);
    // Reached when the peer key is unchanged but nothing has been received yet, as after initAlice
    // with a message carrying the pre-key itself.
    if (ckr.empty())
        throw SignalException("No receiving chain established yet");
    SecretBytes messageKey;
    // A number below nr with no stored key also arrives here. It gets the key for position nr
    // rather than its own, so authentication fails and nothing is committed.
    kdfCk(ckr, messageKey);
    ++nr;
    Bytes plaintext = decryptPayload(messageKey, message);

    if (turn) {
        // The length of the finished sending chain must be saved before the reset; later headers
        // carry it as pn so the peer knows how far to skip.
        _pn = _ns;
        _ns = 0;
        _dhr = message.dh;
        _rk = std::move(rk);
        _cks = std::move(cks);
        _dhs = std::move(dhs);
        _dhsKey = std::move(dhsKey);
    }
    _ckr = std::move(ckr);
    _nr = static_cast<std::uint32_t>(nr);
    for (auto &[id, key] : newSkipped)
        addSkipped(std::move(id), std::move(key));
    return plaintext;
}

Json DoubleRatchet::toJson() const
{
    Json skipped = Json::object();
    // Walks the order entries and looks up each key with at(), which throws if the two containers
    // ever disagree.
    for (const auto &[order, id] : _skippedOrder)
        skipped[id] = secretToBase64(_skipped.at(id).key);
    Json j = Json::object();
    j["dhsPriv"] = secretToBase64(_dhs.privateKey);
    j["dhsPub"] = base64::encode(_dhs.publicKey);
    j["dhr"] = _dhr ? Json(base64::encode(*_dhr)) : Json(nullptr);
    j["rk"] = secretToBase64(_rk);
    j["cks"] = _cks.empty() ? Json(nullptr) : Json(secretToBase64(_cks));
    j["ckr"] = _ckr.empty() ? Json(nullptr) : Json(secretToBase64(_ckr));
    j["ns"] = _ns;
    j["nr"] = _nr;
    j["pn"] = _pn;
    j["skipped"] = std::move(skipped);
    return j;
}

DoubleRatchet DoubleRatchet::fromJson(const Json &object)
{
    if (!object.is_object())
        invalidState("not an object");
    DoubleRatchet r;
    // These members are required and are indexed directly below, so their presence is checked
    // first. A null value passes this test but is refused by keyFromJson as not being text.
    for (const char *key : {"dhsPriv", "dhsPub", "rk"}) {
        if (!object.contains(key))
            invalidState(std::string(key) + " missing");
    }
    r._dhs.privateKey = secretFromJson(object["dhsPriv"], "dhsPriv");
    r._dhs.publicKey = keyFromJson(object["dhsPub"], "dhsPub");
    r._rk = secretFromJson(object["rk"], "rk");
    if (const Json *v = optionalMember(object, "dhr"))
        r._dhr = keyFromJson(*v, "dhr");
    if (const Json *v = optionalMember(object, "cks"))
        r._cks = secretFromJson(*v, "cks");
    if (const Json *v = optionalMember(object, "ckr"))
        r._ckr = secretFromJson(*v, "ckr");
    r._ns = counterFromJson(object, "ns");
    r._nr = counterFromJson(object, "nr");
    r._pn = counterFromJson(object, "pn");
    if (const Json *v = optionalMember(object, "skipped")) {
        if (!v->is_object())
            invalidState("skipped is not an object");
        // Going through addSkipped rebuilds both containers, numbers the keys in iteration order
        // and applies the total limit to loaded data as well.
        for (auto it = v->begin(); it != v->end(); ++it)
            r.addSkipped(it.key(), secretFromJson(it.value(), "skipped key"));
    }
    return r;
}

} // namespace korvelin::signal
