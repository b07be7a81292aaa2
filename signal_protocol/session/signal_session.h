#pragma once
// One end-to-end session with one peer: a Double Ratchet plus, on the initiating side, the X3DH
// header that travels with every message until the peer has answered.
//
// Envelope (integers unsigned big-endian):
//   0x00 || RatchetMessage                                   plain message
//   0x01 || IK_A (32) || EK_A (32) || flag (1) || [id (4) when flag == 0x01] || RatchetMessage
//                                                            pre-key message
//
// A session is a value owned by the encryption service; not thread-safe. encrypt() and
// decrypt() change nothing when they fail.

#include "double_ratchet/double_ratchet.h"
#include "x3dh/x3dh.h"

#include "util/json.h"

#include <optional>
#include <utility>

namespace korvelin::signal {

class SignalSession {
public:
    static constexpr std::uint8_t kTypePlain = 0x00;
    static constexpr std::uint8_t kTypePreKey = 0x01;
    // Type, identity key, ephemeral key and flag; the one-time id adds four more bytes.
    static constexpr std::size_t kPreKeyHeaderSize = 66;
    static constexpr std::size_t kPreKeyHeaderWithIdSize = 70;

    SignalSession(SignalSession &&) noexcept = default;
    SignalSession &operator=(SignalSession &&) noexcept = default;

    // Initiator: x3dhInitiate, then initAlice. Throws as x3dhInitiate throws.
    [[nodiscard]] static SignalSession initiate(const ProtocolIdentityKeyPair &identity, const PreKeyBundle &bundle);

    // Responder, for the first pre-key message of a peer: x3dhRespond, initBob and the
    // decryption of the contained message. Throws SignalException "Not a pre-key message" for
    // a plain envelope.
    [[nodiscard]] static std::pair<SignalSession, Bytes> receiveInitial(ByteView envelope,
                                                                        const ProtocolIdentityKeyPair &identity,
                                                                        const KeyPairBytes *oneTimePreKey,
                                                                        const KeyPairBytes &signedPreKey);

    [[nodiscard]] SignalSession clone() const;

    // A pre-key envelope while the X3DH header is pending, a plain one afterwards.
    [[nodiscard]] Bytes encrypt(ByteView plaintext);
    // Any envelope type; a pre-key header is ignored here. Success clears the pending header
    // and marks the session established.
    [[nodiscard]] Bytes decrypt(ByteView envelope);

    // True for a non-empty envelope that begins with 0x01.
    [[nodiscard]] static bool isPreKeyMessage(ByteView envelope);
    // The one-time pre-key id of a pre-key envelope that is long enough to hold one (70 bytes)
    // and whose flag byte is 0x01; none otherwise.
    [[nodiscard]] static std::optional<std::uint32_t> preKeyOneTimeId(ByteView envelope);
    // The X3DH header of a pre-key envelope, or none for anything else (also when too short).
    [[nodiscard]] static std::optional<InitialMessageKeys> preKeyHeader(ByteView envelope);

    // Stored form: {"ratchet", "established", "pending": null | {"idh","eph","otk"}}, and on the
    // responder side "setupEph", the ephemeral key of the pre-key message that set the session up.
    [[nodiscard]] Json toJson() const;
    [[nodiscard]] static SignalSession fromJson(const Json &object);

    [[nodiscard]] const DoubleRatchet &ratchet() const { return _ratchet; }
    [[nodiscard]] const std::optional<InitialMessageKeys> &pending() const { return _pending; }
    [[nodiscard]] bool established() const { return _established; }
    // Responder only: the initiator's ephemeral key that created this session. A pre-key
    // envelope carrying the same key again is a replay of that first message.
    [[nodiscard]] const std::optional<Bytes> &setupEphemeralKey() const { return _setupEphemeral; }

private:
    explicit SignalSession(DoubleRatchet ratchet) : _ratchet(std::move(ratchet)) {}

    DoubleRatchet _ratchet;
    std::optional<InitialMessageKeys> _pending;
    bool _established = false;
    std::optional<Bytes> _setupEphemeral;
};

} // namespace korvelin::signal
