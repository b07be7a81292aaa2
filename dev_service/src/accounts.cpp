/*
 * Keeps the service's accounts in a hash from lower-cased user name to salt and digest, and
 * mirrors each change to the state file. The constructor fills the hash from stored records,
 * addAccount writes both places, and the lookups read only the hash. Addresses are built and taken
 * apart as plain text, so userOfAddress can return a user who has no account.
 */
#include "accounts.h"

#include <QCryptographicHash>
#include <QJsonObject>
#include <QRandomGenerator>

namespace korvelin::devservice {

namespace {
constexpr const char *kArea = "account";
}

// The state is held by reference and must outlive the store. The domain is kept as given but
// compared with lower-cased text in userOfAddress, so it has to be passed in lower case.
AccountStore::AccountStore(QString domain, StateFile &state) : _domain(std::move(domain)), _state(state)
{
    for (const StateFile::Record &r : _state.load(kArea)) {
        const QJsonObject o = r.object();
        const QByteArray salt = QByteArray::fromHex(o.value(QStringLiteral("salt")).toString().toLatin1());
        const QByteArray digest = QByteArray::fromHex(o.value(QStringLiteral("digest")).toString().toLatin1());
        // A SHA-256 digest is 32 bytes. checkPassword indexes the stored digest up to the length
        // of a fresh one, so a shorter record must not get in.
        if (!r.key.isEmpty() && digest.size() == 32)
            _accounts.insert(r.key, Account{salt, digest});
    }
}

// The salt goes in before the UTF-8 password. Changing the order or the encoding would make every
// stored digest stop matching.
QByteArray AccountStore::digestOf(const QByteArray &salt, const QString &password)
{
    QCryptographicHash h(QCryptographicHash::Sha256);
    h.addData(salt);
    h.addData(password.toUtf8());
    return h.result();
}

bool AccountStore::addAccount(const QString &name, const QString &password)
{
    const QString key = name.toLower();
    if (key.isEmpty())
        return false;
    QByteArray salt(16, Qt::Uninitialized);
    QRandomGenerator::system()->generate(salt.begin(), salt.end());
    const Account account{salt, digestOf(salt, password)};
    _accounts.insert(key, account);
    // The owner is left empty and the name serves as the key. Hex keeps the raw bytes intact in a
    // JSON string: the 16-byte salt becomes 32 characters, and the constructor turns them back.
    _state.put(kArea, QString(), key,
               QJsonObject{{QStringLiteral("salt"), QString::fromLatin1(account.salt.toHex())},
                           {QStringLiteral("digest"), QString::fromLatin1(account.digest.toHex())}});
    return true;
}

bool AccountStore::exists(const QString &name) const { return _accounts.contains(name.toLower()); }

bool AccountStore::checkPassword(const QString &name, const QString &password) const
{
    const auto it = _accounts.constFind(name.toLower());
    if (it == _accounts.constEnd())
        return false;
    const QByteArray d = digestOf(it->salt, password);
    // Equal-length digests compared without an early exit.
    unsigned char diff = 0;
    for (qsizetype i = 0; i < d.size(); ++i)
        diff |= static_cast<unsigned char>(d[i] ^ it->digest[i]);
    return diff == 0;
}

QStringList AccountStore::names() const { return _accounts.keys(); }

QString AccountStore::addressOf(const QString &name) const { return name.toLower() + QLatin1Char('@') + _domain; }

std::optional<QString> AccountStore::userOfAddress(const QString &address) const
{
    QString a = address.trimmed();
    const int slash = a.indexOf(QLatin1Char('/'));
    // Cut before the search for "@", so one inside the resource is not taken for the domain
    // separator: "Bob/a@b" gives "bob".
    if (slash >= 0)
        a = a.left(slash);
    a = a.toLower();
    const int at = a.indexOf(QLatin1Char('@'));
    QString user = at < 0 ? a : a.left(at);
    if (at >= 0 && a.mid(at + 1) != _domain)
        return std::nullopt;
    if (user.isEmpty())
        return std::nullopt;
    return user;
}

} // namespace korvelin::devservice
