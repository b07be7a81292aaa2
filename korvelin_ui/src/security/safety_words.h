#pragma once
// The four safety words of a call: both parties see the same four words when nobody sits
// between them. Each side takes the DTLS fingerprint of its own description and of the other
// side's, orders the two, hashes them and reads four words from a fixed list of 256; an
// interceptor who terminates the media on each side presents a different fingerprint to each
// party, so the two screens show different words.
//
// The list and its order are part of the protocol: both peers must hold the same one. Pure
// functions, no state.

#include <QString>
#include <QStringList>

#include <array>

namespace korvelin::ui {

class SafetyWords {
public:
    SafetyWords() = delete;

    // The fingerprint of the first "a=fingerprint:" line that has a hash function and a value
    // (its second field); empty when there is none or the text is null.
    [[nodiscard]] static QString fingerprintAusSdp(const QString &sdp);
    // Trimmed, upper-cased, without any ":".
    [[nodiscard]] static QString normalisiere(const QString &fingerprint);
    // Four words (repeats possible), the same whichever side is local; empty when either
    // fingerprint is empty once normalised.
    [[nodiscard]] static QStringList fromFingerprints(const QString &local, const QString &remote);

    // The 256 words in their protocol order.
    [[nodiscard]] static const std::array<const char *, 256> &woerter();
};

} // namespace korvelin::ui
