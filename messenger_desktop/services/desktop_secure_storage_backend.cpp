/*
 * Keeps a user's identity keys, pre-keys and session records in one SQLite file, with the private
 * keys and session records encrypted under a single key held in the platform's secure store. Most
 * operations build a job from their arguments and pass it to runSealed(), which awaits the sealing
 * key and then runs the job on the database's worker thread. A sealed value is bound to the table,
 * column, user and row it was written for, so writer and reader must name the same place. Values
 * stored unsealed by earlier versions are still read, and saving the row again seals them.
 */
#include "services/desktop_secure_storage_backend.h"

#include "services/database.h"
#include "services/platform/secure_store.h"

#include "crypto/primitives.h"

#include "util/base64.h"
#include "util/timestamp.h"

#include <QDir>
#include <QStandardPaths>

#include <cstring>

namespace korvelin {
namespace {

// Each element is one schema step, and a file runs only those its version has not reached. With
// one element, a file goes from version 0 to 1. A later change needs a new element at the end,
// because files already at version 1 do not run the first one again.
const std::vector<std::string> kMigrations = {
    // Version 1: the four tables. Files of earlier versions have them already (and no
    // version), which IF NOT EXISTS keeps intact.
    "CREATE TABLE IF NOT EXISTS identity_keys (username TEXT PRIMARY KEY, public_key BLOB, private_key BLOB,"
    " signing_public_key BLOB, signing_private_key BLOB);"
    "CREATE TABLE IF NOT EXISTS signed_pre_keys (username TEXT PRIMARY KEY, id INTEGER, public_key BLOB,"
    " private_key BLOB, signature BLOB);"
    "CREATE TABLE IF NOT EXISTS one_time_pre_keys (username TEXT, id INTEGER, public_key BLOB, private_key BLOB,"
    " PRIMARY KEY (username, id));"
    "CREATE TABLE IF NOT EXISTS sessions (username TEXT, peer_id TEXT, data TEXT, updated_at INTEGER,"
    " PRIMARY KEY (username, peer_id));"};

using Key = std::shared_ptr<const signal::SecretBytes>;
using signal::Bytes;
using signal::ByteView;

// Marks a sealed value in a BLOB column; kTextMagic does the same in a TEXT column. Changing
// either would make values already sealed be taken for plain ones.
const std::uint8_t kBlobMagic[4] = {'K', 'S', 'L', '1'};
const std::string kTextMagic = "ksl1:";

// Associated data of a sealed value: where it belongs.
Bytes place(std::string_view table, std::string_view column, std::string_view username, std::string_view row)
{
    // The result is authenticated but not stored, so the reader has to rebuild it byte for byte.
    // Changing this prefix, the order of the parts or a table or column name makes existing sealed
    // values impossible to open.
    std::string s = "korvelin-keystore";
    for (std::string_view part : {table, column, username, row}) {
        // The zero byte keeps neighbouring parts apart: user "ab" with row "c" and user "a" with
        // row "bc" would otherwise give the same bytes.
        s.push_back('\0');
        s.append(part);
    }
    return Bytes(s.begin(), s.end());
}

// Lays the result out as magic (4 bytes), nonce, then the output of the encryption. unsealBytes()
// cuts at the same offsets, and sealText() drops the first 4 bytes.
Bytes sealBytes(const signal::SecretBytes &key, ByteView plaintext, const Bytes &aad)
{
    // A fresh random nonce for each value: GCM loses its protection when a nonce is repeated under
    // one key, and all values here share one key.
    std::uint8_t nonce[signal::kGcmNonceSize];
    signal::secureRandom(nonce);
    const Bytes sealed = signal::aesGcmEncrypt(key, plaintext, nonce, aad);
    Bytes out(4 + sizeof nonce + sealed.size());
    std::memcpy(out.data(), kBlobMagic, 4);
    std::memcpy(out.data() + 4, nonce, sizeof nonce);
    std::memcpy(out.data() + 4 + sizeof nonce, sealed.data(), sealed.size());
    return out;
}

// Legacy values are the 32 raw key bytes; sealed ones are longer and carry the magic.
signal::SecretBytes unsealBytes(const signal::SecretBytes &key, Bytes stored, const Bytes &aad)
{
    // Both tests must hold before a value counts as sealed. With GCM's usual 12-byte nonce and
    // 16-byte tag the overhead is 32, so a plain 32-byte key fails the size test even if its first
    // bytes happen to equal the magic.
    const std::size_t overhead = 4 + signal::kGcmNonceSize + signal::kGcmTagSize;
    if (stored.size() > overhead && std::memcmp(stored.data(), kBlobMagic, 4) == 0) {
        const ByteView v(stored);
        Bytes plain = signal::aesGcmDecrypt(key, v.subspan(4 + signal::kGcmNonceSize), v.subspan(4, signal::kGcmNonceSize), aad);
        signal::SecretBytes secret(plain);
        // The parameter and this buffer are ordinary byte vectors, so each is wiped once the
        // secret has been made from it.
        signal::secureWipe(plain.data(), plain.size());
        return secret;
    }
    signal::SecretBytes secret(stored);
    signal::secureWipe(stored.data(), stored.size());
    return secret;
}

// Wipes the caller's string after sealing it, so a given plaintext can be sealed only once. The
// binary magic is cut off before encoding because the text prefix takes its place.
std::string sealText(const signal::SecretBytes &key, std::string &plaintext, const Bytes &aad)
{
    const Bytes sealed = sealBytes(key, signal::asBytes(plaintext), aad);
    signal::secureWipe(plaintext.data(), plaintext.size());
    return kTextMagic + base64::encode(ByteView(sealed).subspan(4));
}

std::string unsealText(const signal::SecretBytes &key, const std::string &stored, const Bytes &aad)
{
    if (stored.rfind(kTextMagic, 0) != 0)
        return stored; // written plainly by an earlier version
    auto raw = base64::decode(std::string_view(stored).substr(kTextMagic.size()));
    // Without this check a short record would make the spans below reach past the end of the
    // decoded bytes.
    if (!raw || raw->size() < signal::kGcmNonceSize + signal::kGcmTagSize)
        throw DatabaseError("sealed session record is malformed");
    const ByteView v(*raw);
    const Bytes plain = signal::aesGcmDecrypt(key, v.subspan(signal::kGcmNonceSize), v.first(signal::kGcmNonceSize), aad);
    return std::string(plain.begin(), plain.end());
}

Bytes requiredBlob(const Statement &s, int column, const char *name)
{
    // SQLite lets a column declared BLOB hold text, a number or NULL. Such a value is refused here
    // by column name instead of being used as key bytes.
    if (!s.isBlob(column))
        throw DatabaseError(std::string("key store column ") + name + " is not a byte string");
    return s.blob(column);
}

std::string utf8(const QString &s)
{
    return s.toStdString();
}

// Inside a transaction.
void replaceOneTimePreKeys(Connection &c, const signal::SecretBytes &key, const std::string &user,
                           const std::vector<PreKey> &keys)
{
    // The new list replaces the old one entirely, so an empty list leaves the user with no
    // one-time pre-keys. Two keys with the same id break the primary key; the insert then throws
    // and the surrounding transaction brings the old list back.
    Statement del = c.prepare("DELETE FROM one_time_pre_keys WHERE username = ?");
    del.bind(1, user);
    del.step();
    Statement ins = c.prepare("INSERT INTO one_time_pre_keys (username, id, public_key, private_key) VALUES (?, ?, ?, ?)");
    for (const PreKey &k : keys) {
        // SQLite refuses new parameters on a statement that has been stepped and not reset. On the
        // first pass the reset has nothing to undo.
        ins.reset();
        ins.bind(1, user)
            .bind(2, static_cast<std::int64_t>(k.id))
            .bindBlob(3, k.publicKey)
            .bindBlob(4, sealBytes(key, k.privateKey, place("one_time_pre_keys", "private_key", user, std::to_string(k.id))));
        ins.step();
    }
}

// The primary key is user and peer together, so saving a session again overwrites that peer's row
// and leaves the others alone.
const char *const kReplaceSession =
    "INSERT OR REPLACE INTO sessions (username, peer_id, data, updated_at) VALUES (?, ?, ?, ?)";

} // namespace

DesktopSecureStorageBackend::DesktopSecureStorageBackend(SecureStore &secureStore, QString directory)
    : _secureStore(secureStore), _directory(std::move(directory))
{
}

DesktopSecureStorageBackend::~DesktopSecureStorageBackend() = default;

QString DesktopSecureStorageBackend::filePath() const
{
    QString dir = _directory;
    // A directory given to the constructor wins; the platform's application data folder is used
    // only when there is none.
    if (dir.isEmpty())
        dir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (dir.isEmpty())
        throw DatabaseError("no application-support folder");
    return QDir(dir).filePath(kFileName);
}

Database &DesktopSecureStorageBackend::database()
{
    // Made at first use and then kept, also across close(). If filePath() throws, nothing is
    // stored and the next call tries again. The default mode applies to damage: a damaged file
    // stays where it is and operations fail, so the keys in it are not silently replaced by an
    // empty store.
    if (!_database)
        _database = std::make_unique<Database>(filePath(), kMigrations);
    return *_database;
}

QCoro::Task<void> DesktopSecureStorageBackend::close()
{
    // With no database made yet there is nothing to close, and none is made for it.
    if (_database)
        co_await _database->close();
}

// The common path of the jobs that need the sealing key. The job runs on the worker thread, so it
// must carry all it uses and not touch the backend's members.
template <typename Job>
QCoro::Task<std::invoke_result_t<const Job &, Connection &, const signal::SecretBytes &>>
DesktopSecureStorageBackend::runSealed(const Job &job)
{
    // Copied before the first suspension, so the caller's job need not outlive the wait.
    const Job own = job;
    // Taken before the first wait, as the backend may be destroyed while the key is looked up. The
    // check after the wait must come before database(), which uses members.
    const Life alive = life();
    const Key key = co_await sealKey();
    checkAlive(alive);
    // The closure shares ownership of the key, which therefore stays valid on the worker even if
    // the backend goes away in the meantime.
    auto sealed = [key, own](Connection &c) { return own(c, *key); };
    co_return co_await database().run(sealed);
}

// Called after a wait, when the backend may no longer exist, so it works from its argument alone
// and reads no member.
void DesktopSecureStorageBackend::checkAlive(const Life &life)
{
    if (life.expired())
        throw DatabaseError("the key store was closed while an operation waited");
}

QCoro::Task<Key> DesktopSecureStorageBackend::sealKey()
{
    // A caller that waited its turn finds the key cached by the one before it. Each wait is
    // followed by a new life check before the next member is used.
    const Life alive = life();
    // One look-up at a time: two first operations must not each make a key of their own.
    auto turn = co_await _keyTurn.acquire(QString());
    checkAlive(alive);
    // co_return of a member would move it out (QCoro 0.8 moves from any non-const lvalue handed
    // to co_return), leaving no key for the next operation: answer a copy.
    if (_sealKey) {
        Key cached = _sealKey;
        co_return cached;
    }
    std::optional<QByteArray> stored = co_await _secureStore.read(kSealKeyEntry);
    checkAlive(alive);
    if (stored) {
        auto bytes = base64::decode(stored->toStdString());
        // A malformed entry is an error, not a reason to make a new key: overwriting it would put
        // what was sealed under the old key out of reach for good.
        if (!bytes || bytes->size() != signal::kKeySize)
            throw DatabaseError("the key store's sealing key in the secure store is malformed");
        _sealKey = std::make_shared<const signal::SecretBytes>(*bytes);
        signal::secureWipe(bytes->data(), bytes->size());
        signal::secureWipe(stored->data(), stored->size());
    } else {
        signal::SecretBytes fresh(signal::kKeySize);
        signal::secureRandom(fresh.span());
        QByteArray text = QByteArray::fromStdString(base64::encode(fresh.view()));
        // The key is written to the secure store before it is cached. If the write throws, no key
        // is cached, and nothing gets sealed under a key that would be lost when the program ends.
        co_await _secureStore.write(kSealKeyEntry, text);
        signal::secureWipe(text.data(), text.size());
        checkAlive(alive);
        _sealKey = std::make_shared<const signal::SecretBytes>(std::move(fresh));
    }
    Key made = _sealKey;
    co_return made;
}

QCoro::Task<void> DesktopSecureStorageBackend::saveIdentityKeyPair(QString username, IdentityKeyPair identity)
{
    // runSealed() copies the job on its way to the worker; through the shared pointer those copies
    // refer to one key pair instead of multiplying the private keys in memory.
    auto shared = std::make_shared<IdentityKeyPair>(std::move(identity));
    auto job = [shared, user = utf8(username)](Connection &c, const signal::SecretBytes &key) {
        Statement s = c.prepare("INSERT OR REPLACE INTO identity_keys (username, public_key, private_key,"
                                " signing_public_key, signing_private_key) VALUES (?, ?, ?, ?, ?)");
        // Only the two private keys are sealed, each under its own column name, so one cannot be
        // opened in place of the other. The public keys are stored as they are.
        s.bind(1, user)
            .bindBlob(2, shared->publicKey)
            .bindBlob(3, sealBytes(key, shared->privateKey, place("identity_keys", "private_key", user, "")))
            .bindBlob(4, shared->signingPublicKey)
            .bindBlob(5, sealBytes(key, shared->signingPrivateKey,
                                   place("identity_keys", "signing_private_key", user, "")));
        s.step();
    };
    co_await runSealed(job);
}

QCoro::Task<std::optional<IdentityKeyPair>> DesktopSecureStorageBackend::getIdentityKeyPair(QString username)
{
    auto job = [user = utf8(username)](Connection &c,
                                       const signal::SecretBytes &key) -> std::optional<IdentityKeyPair> {
        Statement s = c.prepare("SELECT username, public_key, private_key, signing_public_key, signing_private_key"
                                " FROM identity_keys WHERE username = ? LIMIT 1");
        s.bind(1, user);
        if (!s.step())
            return std::nullopt;
        // A row of an older layout without signing keys counts as no identity.
        if (s.isNull(3) || s.isNull(4))
            return std::nullopt;
        // Column 0 is the user name, so the keys start at 1. A NULL in either of the first two key
        // columns is an error, unlike missing signing keys, which mean no identity.
        return IdentityKeyPair{requiredBlob(s, 1, "public_key"),
                               unsealBytes(key, requiredBlob(s, 2, "private_key"),
                                           place("identity_keys", "private_key", user, "")),
                               requiredBlob(s, 3, "signing_public_key"),
                               unsealBytes(key, requiredBlob(s, 4, "signing_private_key"),
                                           place("identity_keys", "signing_private_key", user, ""))};
    };
    co_return co_await runSealed(job);
}

QCoro::Task<void> DesktopSecureStorageBackend::saveSignedPreKey(QString username, SignedPreKeyRecord record)
{
    auto shared = std::make_shared<SignedPreKeyRecord>(std::move(record));
    auto job = [shared, user = utf8(username)](Connection &c, const signal::SecretBytes &key) {
        // The user name alone is the primary key, so a user has one signed pre-key and saving
        // another replaces it whatever its id.
        Statement s = c.prepare("INSERT OR REPLACE INTO signed_pre_keys (username, id, public_key, private_key,"
                                " signature) VALUES (?, ?, ?, ?, ?)");
        s.bind(1, user)
            .bind(2, shared->id)
            .bindBlob(3, shared->publicKey)
            .bindBlob(4, sealBytes(key, shared->privateKey, place("signed_pre_keys", "private_key", user, "")))
            .bindBlob(5, shared->signature);
        s.step();
    };
    co_await runSealed(job);
}

QCoro::Task<std::optional<SignedPreKeyRecord>> DesktopSecureStorageBackend::getSignedPreKey(QString username)
{
    auto job = [user = utf8(username)](Connection &c,
                                       const signal::SecretBytes &key) -> std::optional<SignedPreKeyRecord> {
        Statement s = c.prepare("SELECT username, id, public_key, private_key, signature FROM signed_pre_keys"
                                " WHERE username = ? LIMIT 1");
        s.bind(1, user);
        if (!s.step())
            return std::nullopt;
        // The record takes the private key before the public one while the query returns them the
        // other way round, hence column 3 before column 2.
        return SignedPreKeyRecord{s.int64(1),
                                  unsealBytes(key, requiredBlob(s, 3, "private_key"),
                                              place("signed_pre_keys", "private_key", user, "")),
                                  requiredBlob(s, 2, "public_key"), requiredBlob(s, 4, "signature")};
    };
    co_return co_await runSealed(job);
}

QCoro::Task<void> DesktopSecureStorageBackend::saveOneTimePreKeys(QString username, std::vector<PreKey> keys)
{
    auto shared = std::make_shared<std::vector<PreKey>>(std::move(keys));
    auto job = [shared, user = utf8(username)](Connection &c, const signal::SecretBytes &key) {
        // Deleting and inserting commit together, so a failure halfway cannot leave the user with
        // a partial list.
        c.transaction([&] { replaceOneTimePreKeys(c, key, user, *shared); });
    };
    co_await runSealed(job);
}

QCoro::Task<std::vector<PreKey>> DesktopSecureStorageBackend::getOneTimePreKeys(QString username)
{
    auto job = [user = utf8(username)](Connection &c, const signal::SecretBytes &key) {
        Statement s = c.prepare("SELECT username, id, public_key, private_key FROM one_time_pre_keys WHERE username = ?"
                                " ORDER BY id");
        s.bind(1, user);
        std::vector<PreKey> out;
        while (s.step()) {
            const std::int64_t id = s.int64(1);
            // Checked before the cast, which would turn 4294967296 into 0. The decimal text of the
            // id is also part of the sealed place, and within this range it equals the text used
            // when saving.
            if (id < 0 || id > 0xFFFFFFFFll)
                throw DatabaseError("one-time pre-key id out of range");
            out.push_back({static_cast<std::uint32_t>(id), requiredBlob(s, 2, "public_key"),
                           unsealBytes(key, requiredBlob(s, 3, "private_key"),
                                       place("one_time_pre_keys", "private_key", user, std::to_string(id)))});
        }
        return out;
    };
    co_return co_await runSealed(job);
}

QCoro::Task<void> DesktopSecureStorageBackend::saveSession(QString username, QString peerId, Json session)
{
    auto text = std::make_shared<std::string>(json::compact(session));
    // The time of the call, not of the write, which may come later if the sealing key has to be
    // fetched first.
    const std::int64_t now = SystemClock::instance().now().millis();
    auto job = [text, now, user = utf8(username), peer = utf8(peerId)](Connection &c,
                                                                       const signal::SecretBytes &key) {
        Statement s = c.prepare(kReplaceSession);
        s.bind(1, user).bind(2, peer).bind(3, sealText(key, *text, place("sessions", "data", user, peer))).bind(4, now);
        s.step();
    };
    co_await runSealed(job);
}

QCoro::Task<void> DesktopSecureStorageBackend::saveSessions(QString username,
                                                          std::vector<std::pair<QString, Json>> sessions,
                                                          std::optional<std::vector<PreKey>> oneTimePreKeys)
{
    // Holds the plain records until the last copy of the job is gone. The destructor then wipes
    // them, including those never sealed because the key look-up or an earlier row failed; wiping
    // one twice does no harm.
    struct Work {
        std::vector<std::pair<std::string, std::string>> texts; // peer id, record
        std::optional<std::vector<PreKey>> oneTime;
        ~Work()
        {
            for (auto &[peer, text] : texts)
                signal::secureWipe(text.data(), text.size());
        }
    };
    auto work = std::make_shared<Work>();
    work->texts.reserve(sessions.size());
    for (const auto &[peerId, session] : sessions)
        work->texts.emplace_back(utf8(peerId), json::compact(session));
    work->oneTime = std::move(oneTimePreKeys);
    const std::int64_t now = SystemClock::instance().now().millis();
    auto job = [work, now, user = utf8(username)](Connection &c, const signal::SecretBytes &key) {
        // All the sessions and the optional pre-key list land in one commit or not at all. If a
        // peer occurs twice, the later record stays.
        c.transaction([&] {
            Statement s = c.prepare(kReplaceSession);
            for (auto &[peer, text] : work->texts) {
                s.reset();
                s.bind(1, user).bind(2, peer).bind(3, sealText(key, text, place("sessions", "data", user, peer))).bind(4, now);
                s.step();
            }
            // No list leaves the stored one-time pre-keys untouched, whereas an empty list deletes
            // them all.
            if (work->oneTime)
                replaceOneTimePreKeys(c, key, user, *work->oneTime);
        });
    };
    co_await runSealed(job);
}

std::uint64_t DesktopSecureStorageBackend::commits() const
{
    // Asking for the count does not create the database; before its first use the answer is 0.
    return _database ? _database->commits() : 0;
}

QCoro::Task<StoredSessions> DesktopSecureStorageBackend::getSessions(QString username)
{
    auto job = [user = utf8(username)](Connection &c, const signal::SecretBytes &key) {
        Statement s = c.prepare("SELECT username, peer_id, data, updated_at FROM sessions WHERE username = ?");
        s.bind(1, user);
        StoredSessions out;
        while (s.step()) {
            const std::string peer = s.text(1);
            // The peer read from the row is part of the sealed place, so a record copied into
            // another peer's row does not open there.
            std::string text = unsealText(key, s.text(2), place("sessions", "data", user, peer));
            auto object = json::parseObject(text, "stored session");
            // Wiped before the result is checked, so the plain text is cleared for a record that
            // does not parse as well.
            signal::secureWipe(text.data(), text.size());
            // One unreadable record fails the whole call; the sessions read before it are not
            // returned. A user without sessions gets an empty result.
            if (!object)
                throw DatabaseError("stored session of " + peer + " is not a JSON object");
            out.insert_or_assign(peer, std::move(*object));
        }
        return out;
    };
    co_return co_await runSealed(job);
}

QCoro::Task<void> DesktopSecureStorageBackend::deleteSession(QString username, QString peerId)
{
    auto job = [user = utf8(username), peer = utf8(peerId)](Connection &c) {
        Statement s = c.prepare("DELETE FROM sessions WHERE username = ? AND peer_id = ?");
        s.bind(1, user).bind(2, peer);
        s.step();
    };
    // Deleting decrypts nothing, so it skips runSealed() and works without the secure store. A
    // session that does not exist is no error: the statement then matches no row.
    co_await database().run(job);
}

} // namespace korvelin
