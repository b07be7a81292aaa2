#include "services/encryption_service_base.h"

#include "errors/signal_errors.h"

#include "util/base64.h"

#include <algorithm>
#include <exception>
#include <limits>

namespace korvelin {

Q_LOGGING_CATEGORY(lcEncryption, "korvelin.encryption")

namespace {

signal::ByteView view(const QByteArray &bytes)
{
    return {reinterpret_cast<const std::uint8_t *>(bytes.constData()), static_cast<std::size_t>(bytes.size())};
}

QByteArray toQByteArray(const signal::Bytes &bytes)
{
    return QByteArray(reinterpret_cast<const char *>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

signal::KeyPairBytes signedPreKeyPair(const SignedPreKeyRecord &record)
{
    return {record.privateKey.clone(), record.publicKey};
}

// The index entry's "v": an integer, a real number truncated, 1 when missing.
std::int64_t layoutVersion(const Json *meta)
{
    if (!meta || !meta->is_object())
        return 1;
    auto v = meta->find("v");
    if (v == meta->end())
        return 1;
    // A number out of range is as good as none.
    return json::integerIn(*v, std::numeric_limits<std::int64_t>::min(),
                           std::numeric_limits<std::int64_t>::max())
        .value_or(1);
}

// Built outside the coroutines: g++ 12 cannot keep an initializer list alive across co_await.
Json sessionsMeta()
{
    Json meta = Json::object();
    meta["v"] = 2;
    return meta;
}

} // namespace

EncryptionServiceBase::EncryptionServiceBase(SecureStorageBackend &backend, QObject *parent)
    : QObject(parent), _backend(backend), _clock(&SystemClock::instance())
{
}

EncryptionServiceBase::~EncryptionServiceBase() = default;

QString EncryptionServiceBase::sessionKey(const QString &peer)
{
    const qsizetype at = peer.indexOf(QLatin1Char('@'));
    return (at < 0 ? peer : peer.left(at)).toLower();
}

QString EncryptionServiceBase::checkedKey(const QString &peer)
{
    QString key = sessionKey(peer);
    // A peer named like the index entry would overwrite it, and the next load would then
    // discard every session of the account.
    if (key.isEmpty() || key == kSessionsMetaId)
        throw signal::SignalException("Invalid peer for a session");
    return key;
}

void EncryptionServiceBase::ensureCurrent(const Self &self, std::uint64_t epoch)
{
    if (!self)
        throw signal::SignalException("Encryption service closed during the operation");
    if (self->_epoch != epoch)
        throw signal::SignalException("Account changed during the operation");
}

// ---- account -----------------------------------------------------------------------------------

QCoro::Task<void> EncryptionServiceBase::initialize(QString username)
{
    Self self(this);
    const std::uint64_t epoch = ++_epoch;
    _username = username;
    _identity.reset();
    _signedPreKey.reset();
    _oneTimePreKeys.clear();
    _sessions.clear();
    _sessionsMetaWritten = false;

    std::optional<IdentityKeyPair> stored = co_await _backend.getIdentityKeyPair(username);
    ensureCurrent(self, epoch);

    if (!stored) {
        const signal::ProtocolIdentityKeyPair protocol = signal::generateIdentityKeyPair();
        IdentityKeyPair identity = IdentityKeyPair::fromProtocol(protocol);
        signal::SignedPreKey spk = signal::generateSignedPreKey(protocol);
        SignedPreKeyRecord record{_clock->now().millis() % 1000000, std::move(spk.keyPair.privateKey),
                                  std::move(spk.keyPair.publicKey), std::move(spk.signature)};
        std::vector<PreKey> oneTime;
        oneTime.reserve(kOneTimePreKeyCount);
        for (int i = 0; i < kOneTimePreKeyCount; ++i) {
            signal::KeyPairBytes pair = signal::x25519GenerateKeyPair();
            oneTime.push_back({static_cast<std::uint32_t>(i), std::move(pair.publicKey), std::move(pair.privateKey)});
        }
        // The identity is stored last: an interrupted first start then leaves no identity
        // without its pre-keys behind, and the next start simply makes everything anew.
        co_await _backend.saveSignedPreKey(username, record.clone());
        ensureCurrent(self, epoch);
        co_await _backend.saveOneTimePreKeys(username, clonePreKeys(oneTime));
        ensureCurrent(self, epoch);
        co_await _backend.saveIdentityKeyPair(username, identity.clone());
        ensureCurrent(self, epoch);
        _identity = std::move(identity);
        _signedPreKey = std::move(record);
        _oneTimePreKeys = std::move(oneTime);
        qCInfo(lcEncryption) << "EncryptionService: new keys made for this device";
        co_return;
    }

    std::optional<SignedPreKeyRecord> signedPreKey = co_await _backend.getSignedPreKey(username);
    ensureCurrent(self, epoch);
    std::vector<PreKey> oneTime = co_await _backend.getOneTimePreKeys(username);
    ensureCurrent(self, epoch);
    std::map<QString, PeerSessions> sessions;
    bool metaWritten = false;
    co_await loadSessions(self, epoch, username, sessions, metaWritten);
    ensureCurrent(self, epoch);

    // Committed together, so a failed start leaves no half-loaded account behind.
    _identity = std::move(stored);
    _signedPreKey = std::move(signedPreKey);
    _oneTimePreKeys = std::move(oneTime);
    _sessions = std::move(sessions);
    _sessionsMetaWritten = metaWritten;
}

QCoro::Task<void> EncryptionServiceBase::loadSessions(Self self, std::uint64_t epoch, QString username,
                                                      std::map<QString, PeerSessions> &sessions,
                                                      bool &metaWritten)
{
    StoredSessions stored = co_await _backend.getSessions(username);
    ensureCurrent(self, epoch);
    const std::string metaId = kSessionsMetaId.toStdString();
    std::optional<Json> meta;
    if (auto it = stored.find(metaId); it != stored.end()) {
        meta = std::move(it->second);
        stored.erase(it);
    }
    const std::int64_t version = layoutVersion(meta ? &*meta : nullptr);

    if (version < 2 && !stored.empty()) {
        // Records of an older layout cannot be continued; they are dropped, and peers set up
        // new sessions.
        qCWarning(lcEncryption) << "EncryptionService: discarding" << stored.size()
                                << "session(s) of an old layout";
        for (const auto &[peerId, record] : stored) {
            co_await _backend.deleteSession(username, QString::fromStdString(peerId));
            ensureCurrent(self, epoch);
        }
        co_await _backend.saveSession(username, kSessionsMetaId, sessionsMeta());
        ensureCurrent(self, epoch);
        metaWritten = true;
        co_return;
    }

    metaWritten = version >= 2;
    for (const auto &[peerId, record] : stored) {
        try {
            sessions.insert_or_assign(sessionKey(QString::fromStdString(peerId)), PeerSessions::fromJson(record));
        } catch (const std::exception &e) {
            // One unreadable record must not keep the account from starting; the peer simply
            // sets up a new session.
            qCWarning(lcEncryption) << "EncryptionService: skipping unreadable session record:" << e.what();
        }
    }
}

QCoro::Task<void> EncryptionServiceBase::persistSession(Self self, std::uint64_t epoch, QString key, Json session)
{
    if (_username.isEmpty())
        co_return;
    const QString username = _username;
    if (!_sessionsMetaWritten) {
        co_await _backend.saveSession(username, kSessionsMetaId, sessionsMeta());
        ensureCurrent(self, epoch);
        _sessionsMetaWritten = true;
    }
    co_await _backend.saveSession(username, key, std::move(session));
    ensureCurrent(self, epoch);
}

// ---- sessions ----------------------------------------------------------------------------------

Json EncryptionServiceBase::PeerSessions::toJson(const signal::SignalSession &current,
                                                 const std::vector<signal::SignalSession> &kept)
{
    Json record = current.toJson();
    if (!kept.empty()) {
        Json list = Json::array();
        for (const signal::SignalSession &session : kept)
            list.push_back(session.toJson());
        record["kept"] = std::move(list);
    }
    return record;
}

EncryptionServiceBase::PeerSessions EncryptionServiceBase::PeerSessions::fromJson(const Json &record)
{
    PeerSessions sessions{signal::SignalSession::fromJson(record), {}};
    const auto kept = record.find("kept");
    if (kept == record.end() || !kept->is_array())
        return sessions;
    for (const Json &entry : *kept) {
        if (sessions.kept.size() == kKeptSessions)
            break;
        try {
            sessions.kept.push_back(signal::SignalSession::fromJson(entry));
        } catch (const std::exception &e) {
            qCWarning(lcEncryption) << "EncryptionService: skipping an unreadable kept session:" << e.what();
        }
    }
    return sessions;
}

EncryptionServiceBase::PeerSessions
EncryptionServiceBase::PeerSessions::replacedBy(signal::SignalSession session,
                                                std::optional<std::size_t> fromKept) const
{
    PeerSessions next{std::move(session), {}};
    next.kept.push_back(current.clone());
    for (std::size_t i = 0; i < kept.size() && next.kept.size() < kKeptSessions; ++i)
        if (i != fromKept)
            next.kept.push_back(kept[i].clone());
    return next;
}

void EncryptionServiceBase::keepCurrent(const QString &key, signal::SignalSession session)
{
    if (auto it = _sessions.find(key); it != _sessions.end())
        it->second.current = std::move(session);
    else
        _sessions.insert_or_assign(key, PeerSessions{std::move(session), {}});
}

bool EncryptionServiceBase::hasSession(const QString &peer) const
{
    return _sessions.contains(sessionKey(peer));
}

QCoro::Task<std::optional<QByteArray>> EncryptionServiceBase::encryptMessage(QString peer, QByteArray plaintext)
{
    Self self(this);
    const std::uint64_t epoch = _epoch;
    const QString key = sessionKey(peer);
    auto turn = co_await _peerTurns.acquire(key);
    ensureCurrent(self, epoch);

    auto it = _sessions.find(key);
    if (it == _sessions.end())
        co_return std::nullopt;
    signal::SignalSession work = it->second.current.clone();
    const signal::Bytes envelope = work.encrypt(view(plaintext));
    co_await persistSession(self, epoch, key, PeerSessions::toJson(work, it->second.kept));
    keepCurrent(key, std::move(work));
    co_return toQByteArray(envelope);
}

QCoro::Task<QByteArray> EncryptionServiceBase::decryptMessage(QString peer, QByteArray envelope)
{
    Self self(this);
    const std::uint64_t epoch = _epoch;
    const QString key = checkedKey(peer);
    auto turn = co_await _peerTurns.acquire(key);
    ensureCurrent(self, epoch);

    const signal::ByteView bytes = view(envelope);
    auto it = _sessions.find(key);
    if (it != _sessions.end()) {
        const PeerSessions &held = it->second;
        // The current session first, then the kept ones.
        std::exception_ptr failure;
        for (std::size_t i = 0; i <= held.kept.size(); ++i) {
            signal::SignalSession work = (i == 0 ? held.current : held.kept[i - 1]).clone();
            signal::Bytes plaintext;
            try {
                plaintext = work.decrypt(bytes);
            } catch (...) {
                if (i == 0)
                    failure = std::current_exception();
                continue;
            }
            if (i == 0) {
                co_await persistSession(self, epoch, key, PeerSessions::toJson(work, held.kept));
                keepCurrent(key, std::move(work));
            } else {
                // The device that wrote last gets the answers.
                PeerSessions next = held.replacedBy(std::move(work), i - 1);
                co_await persistSession(self, epoch, key, PeerSessions::toJson(next.current, next.kept));
                _sessions.insert_or_assign(key, std::move(next));
            }
            co_return toQByteArray(plaintext);
        }
        if (!signal::SignalSession::isPreKeyMessage(bytes))
            std::rethrow_exception(failure);
        // The first message of a held session, sent again, must not set the session up a second
        // time (that would roll it back and deliver the message twice).
        if (const auto header = signal::SignalSession::preKeyHeader(bytes)) {
            const auto setUpBy = [&](const signal::SignalSession &s) {
                return s.setupEphemeralKey() && *s.setupEphemeralKey() == header->ephemeralKey;
            };
            if (setUpBy(held.current) || std::any_of(held.kept.begin(), held.kept.end(), setUpBy))
                throw signal::SignalException("Replayed pre-key message");
        }
    } else if (!signal::SignalSession::isPreKeyMessage(bytes)) {
        throw signal::SignalException("No session for this peer");
    }
    co_return co_await receiveInitialLocked(self, epoch, key, std::move(envelope));
}

QCoro::Task<QByteArray> EncryptionServiceBase::receiveInitialMessage(QString peer, QByteArray envelope)
{
    Self self(this);
    const std::uint64_t epoch = _epoch;
    const QString key = checkedKey(peer);
    auto turn = co_await _peerTurns.acquire(key);
    ensureCurrent(self, epoch);
    co_return co_await receiveInitialLocked(self, epoch, key, std::move(envelope));
}

QCoro::Task<QByteArray> EncryptionServiceBase::receiveInitialLocked(Self self, std::uint64_t epoch, QString key,
                                                                    QByteArray envelope)
{
    auto preKeyTurn = co_await _preKeyTurns.acquire(QString());
    ensureCurrent(self, epoch);
    if (!_identity)
        throw signal::SignalException("Encryption service has no identity");

    const signal::ByteView bytes = view(envelope);
    const std::optional<std::uint32_t> id = signal::SignalSession::preKeyOneTimeId(bytes);
    std::optional<signal::KeyPairBytes> oneTime;
    if (id) {
        auto found = std::find_if(_oneTimePreKeys.begin(), _oneTimePreKeys.end(),
                                  [&](const PreKey &k) { return k.id == *id; });
        if (found != _oneTimePreKeys.end())
            oneTime = signal::KeyPairBytes{found->privateKey.clone(), found->publicKey};
    }
    if (!_signedPreKey)
        throw signal::SignalException("No signed pre-key held");

    auto [session, plaintext] = signal::SignalSession::receiveInitial(
        bytes, _identity->toProtocol(), oneTime ? &*oneTime : nullptr, signedPreKeyPair(*_signedPreKey));
    const auto before = _sessions.find(key);
    PeerSessions next = before == _sessions.end() ? PeerSessions{std::move(session), {}}
                                                  : before->second.replacedBy(std::move(session));
    co_await persistSession(self, epoch, key, PeerSessions::toJson(next.current, next.kept));
    _sessions.insert_or_assign(key, std::move(next));

    if (id) {
        std::erase_if(_oneTimePreKeys, [&](const PreKey &k) { return k.id == *id; });
        std::exception_ptr failure;
        try {
            co_await _backend.saveOneTimePreKeys(_username, clonePreKeys(_oneTimePreKeys));
        } catch (...) {
            failure = std::current_exception();
        }
        ensureCurrent(self, epoch);
        if (failure) {
            // The session is stored; losing the message now would not bring the key back.
            // The next successful save of the list drops the key from the store as well.
            try {
                std::rethrow_exception(failure);
            } catch (const std::exception &e) {
                qCWarning(lcEncryption) << "EncryptionService: could not store the remaining one-time pre-keys:"
                                        << e.what();
            }
        }
    }
    co_return toQByteArray(plaintext);
}

QCoro::Task<void> EncryptionServiceBase::processPreKeyBundle(QString peer, signal::PreKeyBundle bundle)
{
    Self self(this);
    const std::uint64_t epoch = _epoch;
    const QString key = checkedKey(peer);
    auto turn = co_await _peerTurns.acquire(key);
    ensureCurrent(self, epoch);
    if (_sessions.contains(key))
        co_return;
    if (!_identity)
        throw signal::SignalException("Encryption service has no identity");
    signal::SignalSession session = signal::SignalSession::initiate(_identity->toProtocol(), bundle);
    co_await persistSession(self, epoch, key, PeerSessions::toJson(session, {}));
    _sessions.insert_or_assign(key, PeerSessions{std::move(session), {}});
}

// ---- keys for the upload -----------------------------------------------------------------------

Json EncryptionServiceBase::getPreKeyBundleForUpload() const
{
    Json list = Json::array();
    if (!_identity || !_signedPreKey || _signedPreKey->publicKey.empty() || _signedPreKey->signature.empty())
        return list;
    for (const PreKey &k : _oneTimePreKeys)
        list.push_back(Json{{"keyId", k.id}, {"publicKey", base64::encode(k.publicKey)}});
    return list;
}

signal::Bytes EncryptionServiceBase::identityPublicKey() const
{
    return _identity ? _identity->publicKey : signal::Bytes{};
}

signal::Bytes EncryptionServiceBase::identitySigningPublicKey() const
{
    return _identity ? _identity->signingPublicKey : signal::Bytes{};
}

signal::Bytes EncryptionServiceBase::signedPreKeyPublic() const
{
    return _signedPreKey ? _signedPreKey->publicKey : signal::Bytes{};
}

signal::Bytes EncryptionServiceBase::signedPreKeySignature() const
{
    return _signedPreKey ? _signedPreKey->signature : signal::Bytes{};
}

std::int64_t EncryptionServiceBase::signedPreKeyId() const
{
    return _signedPreKey ? _signedPreKey->id : 0;
}

std::vector<std::uint32_t> EncryptionServiceBase::oneTimePreKeyIds() const
{
    std::vector<std::uint32_t> ids;
    for (const PreKey &k : _oneTimePreKeys)
        ids.push_back(k.id);
    return ids;
}

} // namespace korvelin
