/*
 * Keeps each user's identity, signed pre-key, one-time pre-keys and sessions in a map behind the
 * coroutine interface of SecureStorageBackend. A held call pushes its coroutine handle onto one
 * shared queue through Suspend, and release() posts the resumptions to the Qt event loop, so that
 * loop has to run before a held call can finish. The failure flags and counters are plain members
 * which a test sets and reads directly. Nothing is locked, so all use belongs on one thread.
 */
#pragma once
// A SecureStorageBackend in memory, for the service tests. Sessions are kept as compact JSON
// text, so a test can compare stored state byte for byte. Saves of sessions can be held back
// (hold()/release()) to interleave operations, or made to fail, and the keys made unreachable.

#include "services/secure_storage_backend.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <coroutine>
#include <deque>
#include <map>
#include <stdexcept>

namespace korvelin::test {

class InMemoryStorageBackend : public SecureStorageBackend {
public:
    struct Account {
        std::optional<IdentityKeyPair> identity;
        std::optional<SignedPreKeyRecord> signedPreKey;
        std::vector<PreKey> oneTimePreKeys;
        std::map<std::string, std::string> sessions;
    };

    std::map<QString, Account> accounts;
    // Counts the saves that got past the hold, failed ones included; a save still waiting is not
    // in it yet.
    int sessionSaves = 0;
    int oneTimeSaves = 0;
    bool failSessionSaves = false;
    bool failOneTimeSaves = false;
    // The keys cannot be read (a damaged key store, an unreachable keyring): loading an account
    // fails.
    bool unreachable = false;

    // While held, saveSession suspends until release().
    void hold() { _held = true; }
    // While held, the answer of getIdentityKeyPair (the first load of an account's keys) waits
    // until release().
    void holdLoads() { _loadsHeld = true; }
    [[nodiscard]] int waitingLoads() const { return _waitingLoads; }
    void release()
    {
        // Both flags are cleared first, so a call arriving from now on goes straight through
        // instead of joining the queue.
        _held = false;
        _loadsHeld = false;
        while (!_waiting.empty()) {
            auto h = _waiting.front();
            _waiting.pop_front();
            // Posting the resumption keeps the coroutines from running inside release(); they
            // continue in the order in which they suspended. A QCoreApplication has to exist as
            // the target.
            QMetaObject::invokeMethod(QCoreApplication::instance(), [h] { h.resume(); }, Qt::QueuedConnection);
        }
    }
    // Held loads are counted too, since they share the queue. It drops to 0 in release(), before
    // the resumed calls have run.
    [[nodiscard]] std::size_t waitingSaves() const { return _waiting.size(); }

    QCoro::Task<void> saveIdentityKeyPair(QString username, IdentityKeyPair identity) override
    {
        accounts[username].identity = std::move(identity);
        co_return;
    }
    QCoro::Task<std::optional<IdentityKeyPair>> getIdentityKeyPair(QString username) override
    {
        if (unreachable)
            throw std::runtime_error("the keyring cannot be reached");
        // The answer is taken before the wait, so an identity saved while the load is held does
        // not show in it. clone() leaves the stored pair in place.
        std::optional<IdentityKeyPair> found;
        if (auto it = accounts.find(username); it != accounts.end() && it->second.identity)
            found = it->second.identity->clone();
        if (_loadsHeld) {
            ++_waitingLoads;
            co_await Suspend{this};
            --_waitingLoads;
        }
        co_return found;
    }
    QCoro::Task<void> saveSignedPreKey(QString username, SignedPreKeyRecord record) override
    {
        accounts[username].signedPreKey = std::move(record);
        co_return;
    }
    QCoro::Task<std::optional<SignedPreKeyRecord>> getSignedPreKey(QString username) override
    {
        auto it = accounts.find(username);
        if (it == accounts.end() || !it->second.signedPreKey)
            co_return std::nullopt;
        co_return it->second.signedPreKey->clone();
    }
    QCoro::Task<void> saveOneTimePreKeys(QString username, std::vector<PreKey> keys) override
    {
        ++oneTimeSaves;
        // Thrown after the counting and before the assignment, so a failed save leaves the earlier
        // keys as they were.
        if (failOneTimeSaves)
            throw std::runtime_error("one-time pre-keys not saved");
        accounts[username].oneTimePreKeys = std::move(keys);
        co_return;
    }
    QCoro::Task<std::vector<PreKey>> getOneTimePreKeys(QString username) override
    {
        co_return clonePreKeys(accounts[username].oneTimePreKeys);
    }
    QCoro::Task<void> saveSession(QString username, QString peerId, Json session) override
    {
        if (_held)
            co_await Suspend{this};
        // For a held save, the counting and the failure check happen after resumption, so a test
        // can still set failSessionSaves while the save waits.
        ++sessionSaves;
        if (failSessionSaves)
            throw std::runtime_error("session not saved");
        accounts[username].sessions[peerId.toStdString()] = json::compact(session);
    }
    QCoro::Task<StoredSessions> getSessions(QString username) override
    {
        StoredSessions out;
        for (const auto &[peer, text] : accounts[username].sessions)
            out.emplace(peer, json::parseObject(text).value());
        co_return out;
    }
    QCoro::Task<void> deleteSession(QString username, QString peerId) override
    {
        accounts[username].sessions.erase(peerId.toStdString());
        co_return;
    }

    // Gives an empty text when the peer has no session. Asking for an unknown username also adds
    // an empty account to the map.
    [[nodiscard]] std::string storedSession(const QString &username, const std::string &peer)
    {
        auto &s = accounts[username].sessions;
        auto it = s.find(peer);
        return it == s.end() ? std::string() : it->second;
    }

private:
    struct Suspend {
        InMemoryStorageBackend *backend;
        bool await_ready() const { return false; }
        void await_suspend(std::coroutine_handle<> h) { backend->_waiting.push_back(h); }
        void await_resume() const {}
    };
    bool _held = false;
    bool _loadsHeld = false;
    int _waitingLoads = 0;
    std::deque<std::coroutine_handle<>> _waiting;
};

} // namespace korvelin::test
