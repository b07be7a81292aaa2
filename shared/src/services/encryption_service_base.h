#pragma once
// The end-to-end encryption of the signed-in account: its identity, signed pre-key and
// one-time pre-keys, and the sessions with each peer, kept through a SecureStorageBackend.
//
// Messages to a peer go out on its one current session. A peer whose account has several devices
// sets up a session from each; the newest becomes current, and the ones it replaced are kept
// behind it (the newest few), because the peer's other devices still send on them.
//
// Threading and ownership: a GUI-thread object. The backend is not owned and must outlive the
// service. Every operation is a coroutine; operations on one peer's session (encrypt, decrypt,
// creation) run one after another, operations on different peers may interleave. Each
// operation works on a copy of the session and commits it, in memory, only after the new state
// has been stored: a failed operation changes neither memory nor store. An operation that is
// overtaken by initialize() for another account (or by the service's destruction) fails
// instead of touching the new account's state.
//
// Peers are named by JID or user name; sessions are kept under sessionKey(peer).
//
// A catch-up decrypts many messages in a row. Storing the session after each of them costs far
// more than the decryption, so a SessionBatch decrypts them in memory and stores every session it
// moved on, with the one-time pre-keys it used, in one write when it is committed. The caller
// commits only after the plaintexts are stored: a batch that ends without its commit (a failure,
// a closed program) leaves the key store where it was, behind the messages rather than ahead of
// them, so the same envelopes decrypt again when the catch-up repeats. Behind by a batch is
// harmless: what was stored of it is not decrypted again, and the ratchet skips over it.

#include "services/keyed_serializer.h"
#include "services/secure_storage_backend.h"

#include "session/signal_session.h"

#include "util/json.h"
#include "util/timestamp.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QLoggingCategory>
#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace korvelin {

Q_DECLARE_LOGGING_CATEGORY(lcEncryption)

class EncryptionServiceBase : public QObject {
    Q_OBJECT

public:
    static constexpr int kOneTimePreKeyCount = 100;
    // How many replaced sessions of one peer are kept besides the current one.
    static constexpr std::size_t kKeptSessions = 4;
    // The stored entry that marks the layout of an account's session rows; no peer can have
    // this session key.
    static inline const QString kSessionsMetaId = QStringLiteral("__sessions_meta");

    class SessionBatch;

    explicit EncryptionServiceBase(SecureStorageBackend &backend, QObject *parent = nullptr);
    ~EncryptionServiceBase() override;

    // Binds the service to an account: forgets everything of a previous one, then loads the
    // account's keys and sessions, or makes and stores new keys for an account new to this
    // device. Backend failures propagate.
    QCoro::Task<void> initialize(QString username);

    [[nodiscard]] bool hasSession(const QString &peer) const;
    // Whether the bound account's keys are loaded (its identity and signed pre-key): false before
    // initialize() has completed and after one that failed (a damaged key store, an unreachable
    // keyring). Without them nothing can be decrypted, whatever the envelope.
    [[nodiscard]] bool hasKeys() const { return _identity.has_value() && _signedPreKey.has_value(); }

    // The peer's session encrypts and is stored; none without a session (never the plaintext).
    QCoro::Task<std::optional<QByteArray>> encryptMessage(QString peer, QByteArray plaintext);
    // Decrypts with the peer's current session, else with one of the kept ones, which then
    // becomes current (answers go to the device that wrote last). A pre-key envelope that none of
    // them can open is taken as a new first message (receiveInitialMessage), unless it is the
    // very message that set up one of them again (a replay), which fails.
    QCoro::Task<QByteArray> decryptMessage(QString peer, QByteArray envelope);
    // Accepts a peer's first pre-key message; its session becomes current and the one it
    // replaces is kept behind it. A named one-time pre-key is consumed only after the new
    // session has been stored.
    QCoro::Task<QByteArray> receiveInitialMessage(QString peer, QByteArray envelope);
    // Sets up a session from the peer's bundle when there is none; nothing when there is one.
    // InvalidPreKeyBundleException ("Signed pre-key signature invalid") propagates.
    QCoro::Task<void> processPreKeyBundle(QString peer, signal::PreKeyBundle bundle);

    // Opens a batch of decryptions, once no other batch is open (batches run one after another,
    // so two of them never wait for each other's peers).
    QCoro::Task<SessionBatch> beginBatch();

    // [{"keyId", "publicKey"}] for every held one-time pre-key, in list order; empty while the
    // identity or the signed pre-key is missing.
    [[nodiscard]] Json getPreKeyBundleForUpload() const;

    // Public keys for the upload; empty when not held.
    [[nodiscard]] signal::Bytes identityPublicKey() const;
    [[nodiscard]] signal::Bytes identitySigningPublicKey() const;
    [[nodiscard]] signal::Bytes signedPreKeyPublic() const;
    [[nodiscard]] signal::Bytes signedPreKeySignature() const;
    [[nodiscard]] std::int64_t signedPreKeyId() const;

    [[nodiscard]] const QString &username() const { return _username; }
    [[nodiscard]] std::vector<std::uint32_t> oneTimePreKeyIds() const;
    [[nodiscard]] std::size_t sessionCount() const { return _sessions.size(); }

    // The text before the first "@", lower-cased.
    [[nodiscard]] static QString sessionKey(const QString &peer);

    // The signed pre-key id of a new account is taken from this clock (default: system).
    void setClock(const Clock &clock) { _clock = &clock; }

protected:
    [[nodiscard]] SecureStorageBackend &backend() { return _backend; }

private:
    using Self = QPointer<EncryptionServiceBase>;
    struct BatchState;

    // A peer's current session and the replaced ones kept behind it, newest first.
    struct PeerSessions {
        signal::SignalSession current;
        std::vector<signal::SignalSession> kept;

        // The stored form: the current session's, with the kept ones under "kept" when there
        // are any.
        [[nodiscard]] static Json toJson(const signal::SignalSession &current,
                                         const std::vector<signal::SignalSession> &kept);
        // Unreadable kept sessions are skipped; an unreadable current one throws.
        [[nodiscard]] static PeerSessions fromJson(const Json &record);
        [[nodiscard]] PeerSessions clone() const;
        // `session` current, this current one and the kept ones behind it (without the kept one
        // at `fromKept`, which `session` continues), at most kKeptSessions of them.
        [[nodiscard]] PeerSessions replacedBy(signal::SignalSession session,
                                              std::optional<std::size_t> fromKept = std::nullopt) const;
    };

    static void ensureCurrent(const Self &self, std::uint64_t epoch);
    static QString checkedKey(const QString &peer);
    QCoro::Task<void> loadSessions(Self self, std::uint64_t epoch, QString username,
                                   std::map<QString, PeerSessions> &sessions, bool &metaWritten);
    // Stores the peer's session now, or leaves it to the batch's commit when there is one.
    QCoro::Task<void> persistSession(Self self, std::uint64_t epoch, QString key, Json session);
    QCoro::Task<QByteArray> decryptLocked(Self self, std::uint64_t epoch, QString key, QByteArray envelope,
                                          BatchState *batch);
    // Ends the batch; with `restore`, what it changed in memory goes back to what is stored.
    // No service (gone) restores nothing.
    static void endBatch(EncryptionServiceBase *service, BatchState &batch, bool restore);
    // The held one-time pre-keys with those that open batches used but have not stored yet: what a
    // write of the list must keep, so the store never drops a key before the session it made.
    [[nodiscard]] std::vector<PreKey> oneTimePreKeysToStore(const BatchState *leaving) const;
    // The peer's current session moves on to `session`; the kept ones stay.
    void keepCurrent(const QString &key, signal::SignalSession session);
    QCoro::Task<QByteArray> receiveInitialLocked(Self self, std::uint64_t epoch, QString key, QByteArray envelope,
                                                 BatchState *batch = nullptr);

    SecureStorageBackend &_backend;
    const Clock *_clock;

    std::optional<IdentityKeyPair> _identity;
    std::optional<SignedPreKeyRecord> _signedPreKey;
    std::vector<PreKey> _oneTimePreKeys;
    std::map<QString, PeerSessions> _sessions;
    QString _username;
    bool _sessionsMetaWritten = false;

    std::uint64_t _epoch = 0; // bumped by initialize()
    KeyedSerializer _peerTurns;
    KeyedSerializer _preKeyTurns; // one first message at a time, so a one-time key is used once
    KeyedSerializer _batchTurns;  // one batch at a time
    std::vector<std::weak_ptr<BatchState>> _openBatches;
};

// A run of decryptions whose session changes are stored together by commit(). Move-only; GUI
// thread. The caller awaits each decrypt() before the next one. Each peer the batch decrypts for
// stays the batch's own until it ends, since anything stored for that peer meanwhile would store
// the batch's uncommitted progress with it: other operations on it (an encryption, a live
// message) wait until the batch is committed or dropped. A batch that ends without a commit, or
// whose commit fails, puts the sessions and one-time pre-keys it changed back in memory as they
// are in the store. A batch of a service that is gone or bound to another account meanwhile
// fails its operations and restores nothing.
class EncryptionServiceBase::SessionBatch {
public:
    SessionBatch(SessionBatch &&other) noexcept = default;
    SessionBatch &operator=(SessionBatch &&) = delete;
    SessionBatch(const SessionBatch &) = delete;
    ~SessionBatch();

    // As decryptMessage(), with the session stored at the commit.
    QCoro::Task<QByteArray> decrypt(QString peer, QByteArray envelope);
    // Stores what the batch changed in one write (nothing when it changed nothing) and ends it.
    // A failure propagates, after the batch was dropped.
    QCoro::Task<void> commit();
    // Ends the batch without storing; nothing when it has ended.
    void drop();

    [[nodiscard]] bool isOpen() const;

private:
    friend class EncryptionServiceBase;
    SessionBatch(EncryptionServiceBase &service, std::shared_ptr<BatchState> state);

    QPointer<EncryptionServiceBase> _service;
    std::shared_ptr<BatchState> _state;
};

} // namespace korvelin
