/*
 * Holds this device's keys and the sessions with each peer in memory and writes changes through to
 * the storage backend. An operation takes the peer's turn, works on a copy of the session, stores
 * the result and only then replaces the one in memory; a first message also takes the turn for the
 * pre-keys. A batch keeps the turns of its peers and postpones storing until its commit, or puts
 * the old state back. Each start of an account raises an epoch number, and operations that waited
 * compare it before they go on. Turns are taken in the order batch, peer, pre-keys.
 */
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
    // Borrows the array's memory: the array must stay alive and unchanged as long as the view is
    // used.
    return {reinterpret_cast<const std::uint8_t *>(bytes.constData()), static_cast<std::size_t>(bytes.size())};
}

QByteArray toQByteArray(const signal::Bytes &bytes)
{
    return QByteArray(reinterpret_cast<const char *>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

signal::KeyPairBytes signedPreKeyPair(const SignedPreKeyRecord &record)
{
    // The private key is cloned because the record stays in use for further first messages.
    return {record.privateKey.clone(), record.publicKey};
}

// The index entry's "v": an integer, a real number truncated, 1 when missing.
std::int64_t layoutVersion(const Json *meta)
{
    // A missing entry counts as layout 1, which makes loadSessions drop the session records stored
    // beside it.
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

// What a batch needs to be committed or undone. The batch object and its running coroutines share
// ownership, while the service keeps only weak references, so a forgotten batch is not kept alive
// by the service.
struct EncryptionServiceBase::BatchState {
    BatchState(std::uint64_t e, KeyedSerializer::Turn turn) : epoch(e), batchTurn(std::move(turn)) {}

    std::uint64_t epoch;
    // Set to false once by endBatch; coroutines that waited look at it to learn that the batch
    // ended meanwhile.
    bool open = true;
    // Optional so that endBatch can give the turn back while others still share the state.
    std::optional<KeyedSerializer::Turn> batchTurn;
    // The peers the batch decrypted for, each held until the batch ends, and their sessions as
    // stored (none for a peer without one).
    std::map<QString, KeyedSerializer::Turn> peers;
    std::map<QString, std::optional<PeerSessions>> stored;
    // One-time pre-keys that the batch's first messages used: gone from memory, still stored.
    std::vector<PreKey> usedOneTime;
};

EncryptionServiceBase::EncryptionServiceBase(SecureStorageBackend &backend, QObject *parent)
    : QObject(parent), _backend(backend), _clock(&SystemClock::instance())
{
}

EncryptionServiceBase::~EncryptionServiceBase() = default;

QString EncryptionServiceBase::sessionKey(const QString &peer)
{
    // "Anna@host" and "anna" both give "anna", so they share one session and one turn. "@host"
    // gives an empty key, which checkedKey refuses.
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
    // The pointer is tested first because the epoch can only be read from a living service.
    if (!self)
        throw signal::SignalException("Encryption service closed during the operation");
    if (self->_epoch != epoch)
        throw signal::SignalException("Account changed during the operation");
}

// ---- account -----------------------------------------------------------------------------------

QCoro::Task<void> EncryptionServiceBase::initialize(QString username)
{
    Self self(this);
    // Raised before the first wait: operations begun earlier, an unfinished initialize included,
    // fail at their next ensureCurrent instead of writing into the new account's state.
    const std::uint64_t epoch = ++_epoch;
    // Batches of the previous account end here, so their peers are free for the new one.
    for (const std::weak_ptr<BatchState> &open : std::exchange(_openBatches, {}))
        if (const std::shared_ptr<BatchState> batch = open.lock())
            endBatch(this, *batch, false);
    // Cleared before the first wait too, so an operation that starts during loading finds neither
    // keys nor sessions of the previous account.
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
        // The id is the last six digits of the clock's milliseconds: 1700000123456 gives 123456.
        // It therefore lies between 0 and 999999.
        SignedPreKeyRecord record{_clock->now().millis() % 1000000, std::move(spk.keyPair.privateKey),
                                  std::move(spk.keyPair.publicKey), std::move(spk.signature)};
        std::vector<PreKey> oneTime;
        oneTime.reserve(kOneTimePreKeyCount);
        // The ids run upwards from 0. The list has to stay ascending by id, as endBatch puts keys
        // back by binary search.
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
        // The keys enter memory only after all three saves succeeded; until then the service acts
        // as one without an identity.
        _identity = std::move(identity);
        _signedPreKey = std::move(record);
        _oneTimePreKeys = std::move(oneTime);
        qCInfo(lcEncryption) << "EncryptionService: new keys made for this device";
        co_return;
    }

    // May be missing. The account starts nevertheless, but receiveInitialLocked then refuses first
    // messages.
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
    // The index entry is taken out of the map so that the loops below see session records only.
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
        // Written after the deletions: if they are interrupted, the next load still finds the old
        // layout and goes on deleting.
        co_await _backend.saveSession(username, kSessionsMetaId, sessionsMeta());
        ensureCurrent(self, epoch);
        metaWritten = true;
        co_return;
    }

    // A store without an index entry gets here only when it holds no sessions. The flag then stays
    // false, and the first save writes the entry.
    metaWritten = version >= 2;
    for (const auto &[peerId, record] : stored) {
        try {
            // Stored names are normalised again, so "Anna" and "anna" end up as one entry, the
            // record read later winning.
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
    // Without a user name nothing is stored and the session lives in memory alone.
    if (_username.isEmpty())
        co_return;
    const QString username = _username;
    // The index entry must reach the store before the first session. A stop between the two writes
    // would otherwise leave a session without a layout version, which the next load takes for
    // layout 1 and deletes.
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
    // The current session's members form the record itself and the kept ones sit under "kept". A
    // record without kept sessions is thus a plain session, and fromJson reads both forms.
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
    // An unreadable current session throws and costs the peer the whole record; an unreadable kept
    // one is merely left out below.
    PeerSessions sessions{signal::SignalSession::fromJson(record), {}};
    const auto kept = record.find("kept");
    if (kept == record.end() || !kept->is_array())
        return sessions;
    for (const Json &entry : *kept) {
        // Only readable entries count towards the limit, so a broken one does not take a place.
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

EncryptionServiceBase::PeerSessions EncryptionServiceBase::PeerSessions::clone() const
{
    PeerSessions copy{current.clone(), {}};
    copy.kept.reserve(kept.size());
    for (const signal::SignalSession &session : kept)
        copy.kept.push_back(session.clone());
    return copy;
}

EncryptionServiceBase::PeerSessions
EncryptionServiceBase::PeerSessions::replacedBy(signal::SignalSession session,
                                                std::optional<std::size_t> fromKept) const
{
    // Works on clones and leaves this object alone, so a caller whose save fails still has the old
    // state. With current A and kept B, C, a message read by C (fromKept 1) gives current C and
    // kept A, B.
    PeerSessions next{std::move(session), {}};
    next.kept.push_back(current.clone());
    // An empty fromKept equals no index, so for a brand-new session nothing is skipped. The list
    // runs from the most recently replaced session to the oldest, and those past the limit drop
    // off its end.
    for (std::size_t i = 0; i < kept.size() && next.kept.size() < kKeptSessions; ++i)
        if (i != fromKept)
            next.kept.push_back(kept[i].clone());
    return next;
}

void EncryptionServiceBase::keepCurrent(const QString &key, signal::SignalSession session)
{
    // Exchanges the current session only; the kept ones stay, since the peer's other devices may
    // still write with them.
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
    // Two encryptions for one peer must not overlap: both would start from the same session state,
    // and the advance of one would be lost.
    auto turn = co_await _peerTurns.acquire(key);
    ensureCurrent(self, epoch);

    auto it = _sessions.find(key);
    // No session is an ordinary answer here, not an error; processPreKeyBundle can set one up.
    if (it == _sessions.end())
        co_return std::nullopt;
    signal::SignalSession work = it->second.current.clone();
    const signal::Bytes envelope = work.encrypt(view(plaintext));
    // The advanced session is stored before the envelope is handed out. Otherwise a restart after
    // sending would load the older state and encrypt from it a second time. If the save throws,
    // the session in memory has not moved.
    co_await persistSession(self, epoch, key, PeerSessions::toJson(work, it->second.kept));
    keepCurrent(key, std::move(work));
    co_return toQByteArray(envelope);
}

QCoro::Task<QByteArray> EncryptionServiceBase::decryptMessage(QString peer, QByteArray envelope)
{
    Self self(this);
    const std::uint64_t epoch = _epoch;
    // Checked, unlike in encryptMessage, because a received first message may create an entry
    // under this key.
    const QString key = checkedKey(peer);
    auto turn = co_await _peerTurns.acquire(key);
    ensureCurrent(self, epoch);
    co_return co_await decryptLocked(self, epoch, key, std::move(envelope), nullptr);
}

QCoro::Task<QByteArray> EncryptionServiceBase::decryptLocked(Self self, std::uint64_t epoch, QString key,
                                                             QByteArray envelope, BatchState *batch)
{
    // The caller must hold the peer's turn. The view points into this coroutine's own parameter
    // and is not used after the envelope is moved on at the end.
    const signal::ByteView bytes = view(envelope);
    auto it = _sessions.find(key);
    if (it != _sessions.end()) {
        const PeerSessions &held = it->second;
        // The current session first, then the kept ones.
        std::exception_ptr failure;
        // Index 0 is the current session and index i the kept one at i - 1; with two kept sessions
        // the loop tries 0, 1 and 2.
        for (std::size_t i = 0; i <= held.kept.size(); ++i) {
            // Each attempt gets its own clone, so a failed one leaves no trace in the held
            // session.
            signal::SignalSession work = (i == 0 ? held.current : held.kept[i - 1]).clone();
            signal::Bytes plaintext;
            try {
                plaintext = work.decrypt(bytes);
            } catch (...) {
                // When no session fits, the caller gets the current session's error, not that of
                // an old one.
                if (i == 0)
                    failure = std::current_exception();
                continue;
            }
            // In a batch the commit stores the peer's sessions as they are then.
            if (i == 0) {
                if (!batch)
                    co_await persistSession(self, epoch, key, PeerSessions::toJson(work, held.kept));
                keepCurrent(key, std::move(work));
            } else {
                // The device that wrote last gets the answers.
                PeerSessions next = held.replacedBy(std::move(work), i - 1);
                // Stored first and put into memory second, so a failed save leaves the old order
                // of sessions in force.
                if (!batch)
                    co_await persistSession(self, epoch, key, PeerSessions::toJson(next.current, next.kept));
                _sessions.insert_or_assign(key, std::move(next));
            }
            co_return toQByteArray(plaintext);
        }
        // The current session was tried and failed, so an error is always at hand to rethrow.
        if (!signal::SignalSession::isPreKeyMessage(bytes))
            std::rethrow_exception(failure);
        // The first message of a held session, sent again, must not set the session up a second
        // time (that would roll it back and deliver the message twice).
        if (const auto header = signal::SignalSession::preKeyHeader(bytes)) {
            // A session without a recorded set-up key never matches.
            const auto setUpBy = [&](const signal::SignalSession &s) {
                return s.setupEphemeralKey() && *s.setupEphemeralKey() == header->ephemeralKey;
            };
            if (setUpBy(held.current) || std::any_of(held.kept.begin(), held.kept.end(), setUpBy))
                throw signal::SignalException("Replayed pre-key message");
        }
    } else if (!signal::SignalSession::isPreKeyMessage(bytes)) {
        throw signal::SignalException("No session for this peer");
    }
    // Reached without a held session, or with a first message none of them was set up by: the peer
    // has started anew, and the present session moves to the kept ones.
    co_return co_await receiveInitialLocked(self, epoch, key, std::move(envelope), batch);
}

QCoro::Task<QByteArray> EncryptionServiceBase::receiveInitialMessage(QString peer, QByteArray envelope)
{
    // The direct way to set up a session: held sessions are not tried on the envelope, and a
    // current one moves to the kept list.
    Self self(this);
    const std::uint64_t epoch = _epoch;
    const QString key = checkedKey(peer);
    auto turn = co_await _peerTurns.acquire(key);
    ensureCurrent(self, epoch);
    co_return co_await receiveInitialLocked(self, epoch, key, std::move(envelope));
}

QCoro::Task<QByteArray> EncryptionServiceBase::receiveInitialLocked(Self self, std::uint64_t epoch, QString key,
                                                                    QByteArray envelope, BatchState *batch)
{
    // All peers share this one turn. Two first messages could otherwise pick the same one-time
    // pre-key, and their saves of the key list could cross.
    auto preKeyTurn = co_await _preKeyTurns.acquire(QString());
    ensureCurrent(self, epoch);
    if (!_identity)
        throw signal::SignalException("Encryption service has no identity");

    const signal::ByteView bytes = view(envelope);
    const std::optional<std::uint32_t> id = signal::SignalSession::preKeyOneTimeId(bytes);
    std::optional<signal::KeyPairBytes> oneTime;
    // An id whose key is no longer held leaves oneTime empty, so receiveInitial gets a null
    // pointer just as for a message without an id.
    if (id) {
        auto found = std::find_if(_oneTimePreKeys.begin(), _oneTimePreKeys.end(),
                                  [&](const PreKey &k) { return k.id == *id; });
        if (found != _oneTimePreKeys.end())
            oneTime = signal::KeyPairBytes{found->privateKey.clone(), found->publicKey};
    }
    if (!_signedPreKey)
        throw signal::SignalException("No signed pre-key held");

    // Throws before anything is changed: a message that cannot be opened uses up no pre-key and
    // replaces no session.
    auto [session, plaintext] = signal::SignalSession::receiveInitial(
        bytes, _identity->toProtocol(), oneTime ? &*oneTime : nullptr, signedPreKeyPair(*_signedPreKey));
    const auto before = _sessions.find(key);
    PeerSessions next = before == _sessions.end() ? PeerSessions{std::move(session), {}}
                                                  : before->second.replacedBy(std::move(session));
    if (batch) {
        _sessions.insert_or_assign(key, std::move(next));
        // The key stays stored until the session it made is: a batch that is not committed must
        // find it again when the same message comes once more.
        if (id) {
            // In memory the key goes at once, so no second message can use it. It moves to the
            // batch, from where oneTimePreKeysToStore still adds it to the list that others save.
            auto used = std::find_if(_oneTimePreKeys.begin(), _oneTimePreKeys.end(),
                                     [&](const PreKey &k) { return k.id == *id; });
            if (used != _oneTimePreKeys.end()) {
                batch->usedOneTime.push_back(std::move(*used));
                _oneTimePreKeys.erase(used);
            }
        }
        co_return toQByteArray(plaintext);
    }
    // The session is stored before its one-time pre-key is dropped. In the reverse order, a stop
    // in between would lose the key with no session to show for it, and the message could not be
    // opened again.
    co_await persistSession(self, epoch, key, PeerSessions::toJson(next.current, next.kept));
    _sessions.insert_or_assign(key, std::move(next));

    if (id) {
        std::erase_if(_oneTimePreKeys, [&](const PreKey &k) { return k.id == *id; });
        std::exception_ptr failure;
        try {
            co_await _backend.saveOneTimePreKeys(_username, oneTimePreKeysToStore(nullptr));
        } catch (...) {
            failure = std::current_exception();
        }
        // Stands outside the try block so that an account change ends the operation instead of
        // being logged as a failed save.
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
    // Asked only after the turn was granted, since a received first message or a second call may
    // have set up a session meanwhile. That session stays and the bundle goes unused.
    if (_sessions.contains(key))
        co_return;
    if (!_identity)
        throw signal::SignalException("Encryption service has no identity");
    signal::SignalSession session = signal::SignalSession::initiate(_identity->toProtocol(), bundle);
    co_await persistSession(self, epoch, key, PeerSessions::toJson(session, {}));
    _sessions.insert_or_assign(key, PeerSessions{std::move(session), {}});
}

// ---- batches ----------------------------------------------------------------------------------

QCoro::Task<EncryptionServiceBase::SessionBatch> EncryptionServiceBase::beginBatch()
{
    Self self(this);
    const std::uint64_t epoch = _epoch;
    // One batch at a time. Two could block each other for good: one holding anna and waiting for
    // ben, the other holding ben and waiting for anna.
    auto turn = co_await _batchTurns.acquire(QString());
    ensureCurrent(self, epoch);
    auto state = std::make_shared<BatchState>(epoch, std::move(turn));
    std::erase_if(_openBatches, [](const std::weak_ptr<BatchState> &b) { return b.expired(); });
    // Registered so that initialize can end the batch and other saves can take its used pre-keys
    // into account.
    _openBatches.push_back(state);
    co_return SessionBatch(*this, std::move(state));
}

std::vector<PreKey> EncryptionServiceBase::oneTimePreKeysToStore(const BatchState *leaving) const
{
    std::vector<PreKey> keys = clonePreKeys(_oneTimePreKeys);
    for (const std::weak_ptr<BatchState> &open : _openBatches) {
        const std::shared_ptr<BatchState> batch = open.lock();
        // The batch being committed is left out because its sessions go into the same save, so its
        // used keys may disappear from the store. With 1 and 3 in memory and 2 used by an open
        // batch, a save from outside writes 1, 2, 3 and the batch's own commit writes 1, 3.
        if (!batch || batch.get() == leaving || !batch->open)
            continue;
        for (const PreKey &k : batch->usedOneTime)
            keys.push_back(k.clone());
    }
    // The batches' keys were appended at the end; sorting keeps the stored list ascending, as the
    // next load takes it over unchanged.
    std::sort(keys.begin(), keys.end(), [](const PreKey &a, const PreKey &b) { return a.id < b.id; });
    return keys;
}

void EncryptionServiceBase::endBatch(EncryptionServiceBase *service, BatchState &batch, bool restore)
{
    // Restoring needs a living service and an unchanged epoch: after an account change the maps
    // belong to someone else, and the old sessions must not get in.
    if (restore && service && batch.open && batch.epoch == service->_epoch) {
        // A peer noted without sessions had none before the batch, so whatever the batch set up
        // for it is erased.
        for (auto &[key, stored] : batch.stored) {
            if (stored)
                service->_sessions.insert_or_assign(key, std::move(*stored));
            else
                service->_sessions.erase(key);
        }
        std::vector<PreKey> &held = service->_oneTimePreKeys;
        for (PreKey &k : batch.usedOneTime) {
            // Finds the place that keeps the ids ascending: with 1 and 4 held, 2 goes in before 4.
            const auto at = std::lower_bound(held.begin(), held.end(), k.id,
                                             [](const PreKey &h, std::uint32_t id) { return h.id < id; });
            held.insert(at, std::move(k));
        }
    }
    // The batch is closed and emptied before the turns are given back, so an operation that goes
    // on then finds the final sessions and no leftover keys of this batch.
    batch.open = false;
    batch.stored.clear();
    batch.usedOneTime.clear();
    // The peers' waiting operations go on from here.
    batch.peers.clear();
    batch.batchTurn.reset();
}

EncryptionServiceBase::SessionBatch::SessionBatch(EncryptionServiceBase &service, std::shared_ptr<BatchState> state)
    : _service(&service), _state(std::move(state))
{
}

EncryptionServiceBase::SessionBatch::~SessionBatch()
{
    // A batch that goes away without a commit is undone, for example when an exception leaves the
    // caller's scope.
    drop();
}

bool EncryptionServiceBase::SessionBatch::isOpen() const
{
    return _state && _state->open;
}

void EncryptionServiceBase::SessionBatch::drop()
{
    if (_state && _state->open)
        endBatch(_service.data(), *_state, true);
}

QCoro::Task<QByteArray> EncryptionServiceBase::SessionBatch::decrypt(QString peer, QByteArray envelope)
{
    // Copies: the batch object may be moved while this waits.
    const std::shared_ptr<BatchState> state = _state;
    const Self self = _service;
    if (!state || !state->open)
        throw signal::SignalException("Session batch has ended");
    ensureCurrent(self, state->epoch);
    const QString key = checkedKey(peer);
    // The batch keeps a peer's turn from its first message on. Acquiring it again for the second
    // would wait for the batch itself and never end.
    if (!state->peers.contains(key)) {
        auto turn = co_await self->_peerTurns.acquire(key);
        ensureCurrent(self, state->epoch);
        // The batch may have been dropped while this waited. Throwing here gives the new turn back
        // instead of adding it to an ended batch, where nothing would release it in time.
        if (!state->open)
            throw signal::SignalException("Session batch has ended");
        // Taken after the turn: nothing else changes this peer's sessions until the batch ends.
        const auto it = self->_sessions.find(key);
        // A clone taken before the first decryption, to which endBatch returns if the batch is
        // undone; later messages of the peer do not replace it.
        state->stored.emplace(key, it == self->_sessions.end() ? std::nullopt
                                                                : std::optional<PeerSessions>(it->second.clone()));
        state->peers.emplace(key, std::move(turn));
    }
    co_return co_await self->decryptLocked(self, state->epoch, key, std::move(envelope), state.get());
}

QCoro::Task<void> EncryptionServiceBase::SessionBatch::commit()
{
    const std::shared_ptr<BatchState> state = _state;
    const Self self = _service;
    if (!state || !state->open)
        throw signal::SignalException("Session batch has ended");
    if (!self || self->_epoch != state->epoch) {
        // The batch is closed here and the next call always throws, as its two conditions are
        // those just tested. Nothing is restored, because endBatch makes the same comparison.
        endBatch(self.data(), *state, true);
        ensureCurrent(self, state->epoch);
    }
    if (state->stored.empty() && state->usedOneTime.empty()) {
        endBatch(self.data(), *state, false);
        co_return;
    }
    std::exception_ptr failure;
    try {
        // A first message outside the batch writes the list of one-time pre-keys too: the two
        // writes must not cross, or one would store a key list the other has overtaken.
        std::optional<KeyedSerializer::Turn> preKeyTurn;
        // Held to the end of the try block and thus across the save. It is taken after the peers'
        // turns, the same order as in a single decryption.
        if (!state->usedOneTime.empty()) {
            preKeyTurn.emplace(co_await self->_preKeyTurns.acquire(QString()));
            ensureCurrent(self, state->epoch);
        }
        const QString username = self->_username;
        const bool withMeta = !self->_sessionsMetaWritten;
        std::vector<std::pair<QString, Json>> entries;
        entries.reserve(state->stored.size() + 1);
        if (withMeta)
            entries.emplace_back(kSessionsMetaId, sessionsMeta());
        // The notes supply only the names; what is written are the sessions in memory after the
        // batch's last message. A peer whose message failed and who has no session is passed over.
        for (const auto &[key, stored] : state->stored)
            if (const auto it = self->_sessions.find(key); it != self->_sessions.end())
                entries.emplace_back(key, PeerSessions::toJson(it->second.current, it->second.kept));
        // Stays empty when the batch used no pre-key; the save then carries no key list.
        std::optional<std::vector<PreKey>> oneTime;
        if (!state->usedOneTime.empty())
            oneTime = self->oneTimePreKeysToStore(state.get());
        // Sessions, index entry and key list go out in one call. Without a user name nothing is
        // stored and the commit still succeeds, as in persistSession.
        if (!username.isEmpty())
            co_await self->_backend.saveSessions(username, std::move(entries), std::move(oneTime));
        ensureCurrent(self, state->epoch);
        if (withMeta && !username.isEmpty())
            self->_sessionsMetaWritten = true;
        // Ends without restoring: what the batch changed in memory now matches the store.
        endBatch(self.data(), *state, false);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // An initialize during the wait has already ended the batch; otherwise a failed save takes
        // the sessions and pre-keys in memory back to where the batch began.
        if (state->open)
            endBatch(self.data(), *state, true);
        std::rethrow_exception(failure);
    }
}

// ---- keys for the upload -----------------------------------------------------------------------

Json EncryptionServiceBase::getPreKeyBundleForUpload() const
{
    Json list = Json::array();
    // An empty list means the device is not ready to publish: the identity, the signed pre-key or
    // its signature is missing.
    if (!_identity || !_signedPreKey || _signedPreKey->publicKey.empty() || _signedPreKey->signature.empty())
        return list;
    // Only public halves are listed. Keys an open batch has used are absent, since they have
    // already left this list.
    for (const PreKey &k : _oneTimePreKeys)
        list.push_back(Json{{"keyId", k.id}, {"publicKey", base64::encode(k.publicKey)}});
    return list;
}

signal::Bytes EncryptionServiceBase::identityPublicKey() const
{
    // Empty until initialize has finished, like the other getters for key bytes below.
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
    // 0 stands for no key but is also a possible id, as ids are a remainder by 1000000; an empty
    // signedPreKeyPublic() tells the two apart.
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
