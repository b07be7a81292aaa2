/*
 * Checks a certificate's DER bytes against the fingerprint lines of a session description. Each
 * line's hash name is mapped to a Qt algorithm, the certificate is hashed with it and the two
 * digests are compared; the first line that fails decides the result.
 */
#include "calls/peer_certificate.h"

#include "security/safety_words.h"

#include <QCryptographicHash>
#include <QRegularExpression>

#include <optional>

namespace korvelin {

namespace {
std::optional<QCryptographicHash::Algorithm> algorithm(const QString &name)
{
    const QString n = name.toLower();
    if (n == QLatin1String("sha-1"))
        return QCryptographicHash::Sha1;
    if (n == QLatin1String("sha-224"))
        return QCryptographicHash::Sha224;
    if (n == QLatin1String("sha-256"))
        return QCryptographicHash::Sha256;
    if (n == QLatin1String("sha-384"))
        return QCryptographicHash::Sha384;
    if (n == QLatin1String("sha-512"))
        return QCryptographicHash::Sha512;
    return std::nullopt;
}
} // namespace

bool certificateMatchesDescription(const QByteArray &der, const QString &sdp)
{
    if (der.isEmpty())
        return false;
    static const QRegularExpression lineEnd(QStringLiteral("\r\n|\r|\n"));
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    const QLatin1String prefix("a=fingerprint:");
    int checked = 0;
    for (const QString &raw : sdp.split(lineEnd)) {
        const QString line = raw.trimmed();
        if (!line.startsWith(prefix))
            continue;
        const QStringList parts = line.mid(prefix.size()).trimmed().split(blanks);
        // A line without a digest or with an unknown hash name fails the whole check; skipping it
        // would let another line decide alone.
        const auto hash = parts.size() >= 2 ? algorithm(parts[0]) : std::nullopt;
        if (!hash)
            return false;
        const QString digest = QString::fromLatin1(QCryptographicHash::hash(der, *hash).toHex());
        // SDP writes the digest as pairs with colons, toHex() without them, so both sides are
        // normalised.
        if (ui::SafetyWords::normalisiere(parts[1]) != ui::SafetyWords::normalisiere(digest))
            return false;
        ++checked;
    }
    // Without the count, a description with no fingerprint line would pass.
    return checked > 0;
}

} // namespace korvelin
