#pragma once
// Whether the certificate a peer presented in its DTLS handshake is the one its description
// names. The engine does not compare them, so without this check anyone who can rewrite the
// signalling on its way could sit between the two parties unseen: the safety words come from the
// descriptions' fingerprints and are only worth comparing when the media really use those keys.

#include <QByteArray>
#include <QString>

namespace korvelin {

// True when `der` is not empty, the description has at least one "a=fingerprint:" line, and
// every one of them names a hash function this client knows (sha-1, sha-224, sha-256, sha-384,
// sha-512) and the digest of `der` under it (hexadecimal, case and colons aside).
[[nodiscard]] bool certificateMatchesDescription(const QByteArray &der, const QString &sdp);

} // namespace korvelin
