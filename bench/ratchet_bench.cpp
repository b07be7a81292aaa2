// Speed of the end-to-end encryption, each row beside its floor measured in the same run.
//
// Sessions alone (X3DH, Double Ratchet and the envelope), 100-byte messages:
//   one way      A sends, B decrypts each at once: symmetric chain steps only
//   alternating  A and B take turns: a DH ratchet step on every message
//   set-up       A's X3DH from B's published bundle (signature check included), A's first
//                envelope, B's X3DH and decryption of it; B's key generation not counted
// A message counts once it is encrypted, decrypted and its plaintext checked.
//
// The floor of a row is what the primitive operations of one message cost on this machine, in
// this run, called straight on OpenSSL's libcrypto (not through the project's wrappers), each in
// its cheapest form: HMAC-SHA-256 on a reused context, under a new key or under the key of the
// HMAC before it again (its key schedule kept: the second output of an HKDF expansion, or an
// extraction under the fixed salt of zeros); AES-256-GCM sealing and opening on a reused context;
// twelve random bytes; an X25519 key pair made and exported; an X25519 agreement on a context
// whose peer key is set already (the scalar multiplication alone); an Ed25519 verification with
// the key imported beforehand. A row counts the operations of its message as the protocol makes
// them (HMACs as new-key + same-key):
//   one way      two chain steps (1 + 2 HMACs each), a nonce, one sealing, one opening
//   alternating  one way, and a key pair, two agreements and two root-key steps (2 + 1 HMACs each)
//   set-up       a verification, 3 key pairs, 11 agreements, 10 + 9 HMACs, a nonce, a sealing and
//                an opening
// Everything above the floor is the session's own: the envelope, its bookkeeping, and the keys
// handed between the wrappers and the library (the peer's public key imported for each
// agreement, for one). Each row prints the share of the floor it reaches, against its goal.
// The floor and the sessions are measured in the processor time of the benchmark's thread, in
// interleaved rounds, and each takes its best round, so that a busy machine, which only ever
// slows a round, disturbs the comparison less; the load average is printed beside.
//
// The X25519 agreements are printed on their own as well: OpenSSL's scalar multiplication beside
// the project's agreements, from a parsed key (the ratchet's), from a key pair's raw bytes
// (X3DH's) and from a private key's bytes alone (which has the library compute its public key).
//
// The encryption service over the key store: the whole service over the real key store (sealed
// SQLite in a temporary folder; the sealing key in an in-memory secure store), every operation
// persisted, so the cost of persistence shows beside the sessions alone.
//
// A catch-up through the service: bob was offline while alice sent him N messages; he starts
// again (his service loads the session from his sealed key store) and decrypts the envelopes in
// the batches the chat engine makes of a "messages_since" answer, each batch's sessions stored in
// one write at its commit. Its reference is the same N envelopes decrypted by the bare session,
// from the same state: the catch-up's own work without the service and the store. Within a round
// the two take turns batch by batch, and each figure is the median of the rounds, with the load
// average beside.
//
// Usage: korvelin-ratchet-bench [--quick].

#include "bench_support.h"
#include "services/desktop_secure_storage_backend.h"
#include "services/encryption_service_base.h"
#include "services/platform/secure_store.h"
#include "test_await.h"

#include "crypto/primitives.h"
#include "session/signal_session.h"
#include "x3dh/x3dh.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QLoggingCategory>
#include <QTemporaryDir>

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

using namespace korvelin;
using namespace korvelin::signal;
namespace bench = korvelin::bench;

namespace {

using Clock = std::chrono::steady_clock;

// The processor time of the calling thread: the sessions and the primitives run on this thread
// alone, and on a machine shared with other work their processor time varies far less than the
// time on the wall, which counts every moment another process held the core.
struct ThreadCpuClock {
    using duration = std::chrono::nanoseconds;
    using time_point = std::chrono::time_point<ThreadCpuClock, duration>;
    static time_point now()
    {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return time_point(duration(std::int64_t(t.tv_sec) * 1000000000 + t.tv_nsec));
    }
};

constexpr std::size_t kMessageSize = 100;

// Goals: the share of its floor each row reaches at least. A symmetric step's envelope and
// bookkeeping may cost as much as its primitives; where X25519 is the work (a DH step, a set-up),
// what the session adds stays within a quarter of it.
constexpr double kOneWayGoal = 0.5;
constexpr double kAlternatingGoal = 0.8;
constexpr double kSetupGoal = 0.8;

double seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

[[noreturn]] void fail(const std::string &what)
{
    std::fprintf(stderr, "benchmark failed: %s\n", what.c_str());
    std::exit(1);
}

Bytes message(std::size_t index)
{
    Bytes out(kMessageSize);
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<std::uint8_t>('a' + (index + i) % 26);
    return out;
}

void check(const Bytes &got, const Bytes &want)
{
    if (got != want)
        fail("a decrypted plaintext differs from what was sent");
}

double medianMs(std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

// The best (highest) of several rounds of work(); each round returns its count and time.
struct Round {
    double count;
    Clock::duration time;
};
double bestRate(int rounds, const std::function<Round()> &work)
{
    double best = 0;
    for (int r = 0; r < rounds; ++r) {
        const Round round = work();
        best = std::max(best, round.count / seconds(round.time));
    }
    return best;
}

// Microseconds of this thread's processor time per call of op, over count calls.
double usPer(std::size_t count, const std::function<void()> &op)
{
    const auto start = ThreadCpuClock::now();
    for (std::size_t i = 0; i < count; ++i)
        op();
    return seconds(ThreadCpuClock::now() - start) * 1e6 / double(count);
}

// ----- The floor: OpenSSL's primitives, called straight ---------------------------------------

// What one call of each primitive costs, in microseconds.
struct PrimitiveCosts {
    double hmac = 0;      // HMAC-SHA-256 under a new 32-byte key over 34 bytes, on a reused context
    double hmacAgain = 0; // the same under the key of the HMAC before it, its key schedule kept
    double nonce = 0;     // twelve random bytes
    double seal = 0;      // AES-256-GCM of a message with its 40-byte header as associated data
    double open = 0;      // and its opening, the tag checked
    double keyPair = 0;   // an X25519 key pair made and both halves exported
    double agree = 0;     // the X25519 scalar multiplication
    double verify = 0;    // an Ed25519 signature over a 32-byte public key checked

    void keepBest(const PrimitiveCosts &o)
    {
        for (auto field : {&PrimitiveCosts::hmac, &PrimitiveCosts::hmacAgain, &PrimitiveCosts::nonce,
                           &PrimitiveCosts::seal, &PrimitiveCosts::open, &PrimitiveCosts::keyPair,
                           &PrimitiveCosts::agree, &PrimitiveCosts::verify})
            this->*field = this->*field == 0 ? o.*field : std::min(this->*field, o.*field);
    }
    // The floors of the rows, in microseconds per message (per set-up).
    [[nodiscard]] double chainStep() const { return hmac + 2 * hmacAgain; }
    [[nodiscard]] double rootStep() const { return 2 * hmac + hmacAgain; }
    [[nodiscard]] double oneWay() const { return 2 * chainStep() + nonce + seal + open; }
    [[nodiscard]] double alternating() const { return oneWay() + keyPair + 2 * agree + 2 * rootStep(); }
    [[nodiscard]] double setup() const
    {
        return verify + 3 * keyPair + 11 * agree + 10 * hmac + 9 * hmacAgain + nonce + seal + open;
    }
};

void require(bool ok, const char *what)
{
    if (!ok)
        fail(std::string("OpenSSL: ") + what);
}

class RawOpenSsl {
public:
    RawOpenSsl()
    {
        require(_mac && _hmac, "HMAC context");
        char digest[] = "SHA256";
        const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                                     OSSL_PARAM_construct_end()};
        require(EVP_MAC_CTX_set_params(_hmac, params) == 1, "HMAC digest");
        require(_gcm && _cipher, "AES-256-GCM");
        require(_keygen && EVP_PKEY_keygen_init(_keygen) == 1, "X25519 key generation");
        require(EVP_PKEY_generate(_keygen, &_mine) == 1 && EVP_PKEY_generate(_keygen, &_theirs) == 1,
                "X25519 keys");
        _derive = EVP_PKEY_CTX_new_from_pkey(nullptr, _mine, nullptr);
        require(_derive && EVP_PKEY_derive_init(_derive) == 1 &&
                    EVP_PKEY_derive_set_peer_ex(_derive, _theirs, 0) == 1,
                "X25519 agreement");
        EVP_PKEY_CTX *signing = EVP_PKEY_CTX_new_from_name(nullptr, "ED25519", nullptr);
        EVP_PKEY *signer = nullptr;
        require(signing && EVP_PKEY_keygen_init(signing) == 1 && EVP_PKEY_generate(signing, &signer) == 1,
                "Ed25519 key");
        EVP_PKEY_CTX_free(signing);
        std::uint8_t publicKey[32];
        std::size_t length = sizeof publicKey;
        require(EVP_PKEY_get_raw_public_key(signer, publicKey, &length) == 1, "Ed25519 public key");
        _verifier = EVP_PKEY_new_raw_public_key_ex(nullptr, "ED25519", nullptr, publicKey, length);
        std::size_t signatureLength = sizeof _signature;
        EVP_MD_CTX *sign = EVP_MD_CTX_new();
        require(_verifier && sign &&
                    EVP_DigestSignInit_ex(sign, nullptr, nullptr, nullptr, nullptr, signer, nullptr) == 1 &&
                    EVP_DigestSign(sign, _signature, &signatureLength, _signed, sizeof _signed) == 1,
                "Ed25519 signature");
        EVP_MD_CTX_free(sign);
        EVP_PKEY_free(signer);
        require(_md != nullptr, "digest context");
        for (std::size_t i = 0; i < sizeof _key; ++i)
            _key[i] = std::uint8_t(i * 7 + 1);
        std::memset(_header, 3, sizeof _header);
        std::memset(_plain, 'p', sizeof _plain);
        seal(_sealed);
    }
    ~RawOpenSsl()
    {
        EVP_MD_CTX_free(_md);
        EVP_PKEY_free(_verifier);
        EVP_PKEY_CTX_free(_derive);
        EVP_PKEY_free(_theirs);
        EVP_PKEY_free(_mine);
        EVP_PKEY_CTX_free(_keygen);
        EVP_CIPHER_CTX_free(_gcm);
        EVP_CIPHER_free(_cipher);
        EVP_MAC_CTX_free(_hmac);
        EVP_MAC_free(_mac);
    }
    RawOpenSsl(const RawOpenSsl &) = delete;
    RawOpenSsl &operator=(const RawOpenSsl &) = delete;

    PrimitiveCosts measure(std::size_t count)
    {
        PrimitiveCosts c;
        std::uint8_t out[64];
        c.hmac = usPer(count, [&] {
            std::size_t length = 0;
            require(EVP_MAC_init(_hmac, _key, sizeof _key, nullptr) == 1 &&
                        EVP_MAC_update(_hmac, _plain, 34) == 1 && EVP_MAC_final(_hmac, out, &length, 32) == 1,
                    "HMAC");
        });
        c.hmacAgain = usPer(count, [&] {
            std::size_t length = 0;
            require(EVP_MAC_init(_hmac, nullptr, 0, nullptr) == 1 && EVP_MAC_update(_hmac, _plain, 34) == 1 &&
                        EVP_MAC_final(_hmac, out, &length, 32) == 1,
                    "HMAC");
        });
        c.nonce = usPer(count, [&] { require(RAND_bytes(_nonce, sizeof _nonce) == 1, "random bytes"); });
        std::uint8_t sealed[sizeof _sealed];
        c.seal = usPer(count, [&] { seal(sealed); });
        c.open = usPer(count, [&] {
            std::uint8_t plain[sizeof _plain];
            int length = 0;
            require(EVP_DecryptInit_ex2(_gcm, _cipher, _key, _sealedNonce, nullptr) == 1 &&
                        EVP_DecryptUpdate(_gcm, nullptr, &length, _header, sizeof _header) == 1 &&
                        EVP_DecryptUpdate(_gcm, plain, &length, _sealed, sizeof _plain) == 1 &&
                        EVP_CIPHER_CTX_ctrl(_gcm, EVP_CTRL_GCM_SET_TAG, 16, _sealed + sizeof _plain) == 1 &&
                        EVP_DecryptFinal_ex(_gcm, plain + length, &length) == 1,
                    "AES-GCM opening");
        });
        c.keyPair = usPer(count / 8 + 1, [&] {
            EVP_PKEY *fresh = nullptr;
            std::size_t privateLength = 32, publicLength = 32;
            require(EVP_PKEY_generate(_keygen, &fresh) == 1 &&
                        EVP_PKEY_get_raw_private_key(fresh, out, &privateLength) == 1 &&
                        EVP_PKEY_get_raw_public_key(fresh, out + 32, &publicLength) == 1,
                    "X25519 key pair");
            OPENSSL_cleanse(out, sizeof out);
            EVP_PKEY_free(fresh);
        });
        c.agree = usPer(count / 8 + 1, [&] {
            std::size_t length = 32;
            require(EVP_PKEY_derive(_derive, out, &length) == 1, "X25519 agreement");
        });
        c.verify = usPer(count / 8 + 1, [&] {
            require(EVP_DigestVerifyInit_ex(_md, nullptr, nullptr, nullptr, nullptr, _verifier, nullptr) ==
                            1 &&
                        EVP_DigestVerify(_md, _signature, sizeof _signature, _signed, sizeof _signed) == 1,
                    "Ed25519 verification");
        });
        return c;
    }

private:
    void seal(std::uint8_t *out)
    {
        int length = 0;
        require(EVP_EncryptInit_ex2(_gcm, _cipher, _key, _sealedNonce, nullptr) == 1 &&
                    EVP_EncryptUpdate(_gcm, nullptr, &length, _header, sizeof _header) == 1 &&
                    EVP_EncryptUpdate(_gcm, out, &length, _plain, sizeof _plain) == 1 &&
                    EVP_EncryptFinal_ex(_gcm, out + length, &length) == 1 &&
                    EVP_CIPHER_CTX_ctrl(_gcm, EVP_CTRL_GCM_GET_TAG, 16, out + sizeof _plain) == 1,
                "AES-GCM sealing");
    }

    EVP_MAC *_mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    EVP_MAC_CTX *_hmac = _mac ? EVP_MAC_CTX_new(_mac) : nullptr;
    EVP_CIPHER *_cipher = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
    EVP_CIPHER_CTX *_gcm = EVP_CIPHER_CTX_new();
    EVP_PKEY_CTX *_keygen = EVP_PKEY_CTX_new_from_name(nullptr, "X25519", nullptr);
    EVP_PKEY *_mine = nullptr;
    EVP_PKEY *_theirs = nullptr;
    EVP_PKEY_CTX *_derive = nullptr;
    EVP_PKEY *_verifier = nullptr;
    EVP_MD_CTX *_md = EVP_MD_CTX_new();
    std::uint8_t _key[32];
    std::uint8_t _nonce[12] = {};
    std::uint8_t _sealedNonce[12] = {5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5};
    std::uint8_t _header[40];
    std::uint8_t _plain[kMessageSize];
    std::uint8_t _sealed[kMessageSize + 16];
    std::uint8_t _signed[32] = {9};
    std::uint8_t _signature[64] = {};
};

// ----- Sessions alone ------------------------------------------------------------------

struct Peer {
    ProtocolIdentityKeyPair identity = generateIdentityKeyPair();
    SignedPreKey signedPreKey = generateSignedPreKey(identity);
    KeyPairBytes oneTimePreKey = x25519GenerateKeyPair();

    [[nodiscard]] PreKeyBundle bundle() const
    {
        return {identity.dhKeyPair.publicKey,
                identity.signingKeyPair.publicKey,
                signedPreKey.keyPair.publicKey,
                signedPreKey.signature,
                7u,
                oneTimePreKey.publicKey};
    }
};

struct SessionPair {
    SignalSession a;
    SignalSession b;
};

// A set up both ways: B has answered once, so neither side still sends the X3DH header.
SessionPair establishedPair(const Peer &alice, const Peer &bob)
{
    SignalSession a = SignalSession::initiate(alice.identity, bob.bundle());
    const Bytes hello = message(0);
    const Bytes first = a.encrypt(hello);
    auto [b, plain] =
        SignalSession::receiveInitial(first, bob.identity, &bob.oneTimePreKey, bob.signedPreKey.keyPair);
    check(plain, hello);
    check(a.decrypt(b.encrypt(hello)), hello);
    return {std::move(a), std::move(b)};
}

// Messages per second. alternate: A and B take turns, else A sends every message.
double sessionRate(const Peer &alice, const Peer &bob, std::size_t count, bool alternate)
{
    SessionPair pair = establishedPair(alice, bob);
    std::vector<Bytes> plains;
    for (std::size_t i = 0; i < count; ++i)
        plains.push_back(message(i));
    const auto start = ThreadCpuClock::now();
    for (std::size_t i = 0; i < count; ++i) {
        const bool fromA = !alternate || i % 2 == 0;
        SignalSession &from = fromA ? pair.a : pair.b;
        SignalSession &to = fromA ? pair.b : pair.a;
        check(to.decrypt(from.encrypt(plains[i])), plains[i]);
    }
    return double(count) / seconds(ThreadCpuClock::now() - start);
}

// The median set-up of `bobs`, in milliseconds.
double sessionSetupMs(const Peer &alice, const std::vector<Peer> &bobs)
{
    const Bytes hello = message(0);
    std::vector<double> samples;
    for (const Peer &bob : bobs) {
        const PreKeyBundle bundle = bob.bundle();
        const auto start = ThreadCpuClock::now();
        SignalSession a = SignalSession::initiate(alice.identity, bundle);
        const Bytes first = a.encrypt(hello);
        auto [b, plain] =
            SignalSession::receiveInitial(first, bob.identity, &bob.oneTimePreKey, bob.signedPreKey.keyPair);
        samples.push_back(seconds(ThreadCpuClock::now() - start) * 1000);
        check(plain, hello);
    }
    return medianMs(std::move(samples));
}

// The project's X25519 agreements, in agreements per second.
struct ProjectAgreements {
    double parsed = 0;      // X25519PrivateKey::agree: the own key parsed once, the peer's from bytes
    double pair = 0;        // from the own pair's raw bytes each time
    double privateOnly = 0; // from the own private key's bytes alone each time
};

ProjectAgreements projectAgreements(std::size_t count)
{
    KeyPairBytes mine;
    const X25519PrivateKey parsed = X25519PrivateKey::generate(mine);
    const KeyPairBytes theirs = x25519GenerateKeyPair();
    auto rate = [&](const std::function<SecretBytes()> &agree) {
        return 1e6 / usPer(count, [&] {
                   if (agree().empty())
                       fail("X25519 agreement");
               });
    };
    ProjectAgreements out;
    out.parsed = rate([&] { return parsed.agree(theirs.publicKey); });
    out.pair = rate([&] { return X25519PrivateKey::fromPair(mine).agree(theirs.publicKey); });
    out.privateOnly = rate([&] { return x25519SharedSecret(mine.privateKey, theirs.publicKey); });
    return out;
}

// ----- The encryption service over the key store ---------------------------------------

using korvelin::test::await;

// The OS secure store holds only the key store's sealing key; in memory here, so the figures
// show the key store and not the desktop's keychain daemon.
class MemorySecureStore final : public SecureStore {
public:
    QCoro::Task<std::optional<QByteArray>> read(QString key) override
    {
        const auto it = _entries.find(key);
        std::optional<QByteArray> value;
        if (it != _entries.end())
            value = it->second; // by name: co_return would move from the map's own entry
        co_return value;
    }
    QCoro::Task<void> write(QString key, QByteArray value) override
    {
        _entries[key] = value;
        co_return;
    }
    QCoro::Task<void> remove(QString key) override
    {
        _entries.erase(key);
        co_return;
    }

private:
    std::map<QString, QByteArray> _entries;
};

// One account on one device: its own key store file and secure store.
struct Device {
    QTemporaryDir folder;
    MemorySecureStore secureStore;
    DesktopSecureStorageBackend store{secureStore, folder.path()};
    EncryptionServiceBase service{store};
};

// What the service would upload: its public keys and its first one-time pre-key.
PreKeyBundle publishedBundle(const EncryptionServiceBase &service)
{
    const Json upload = service.getPreKeyBundleForUpload();
    if (!upload.is_array() || upload.empty())
        fail("no one-time pre-key to publish");
    const Json &first = upload.front();
    const QByteArray key = QByteArray::fromBase64(QByteArray::fromStdString(first["publicKey"].get<std::string>()));
    return {service.identityPublicKey(),
            service.identitySigningPublicKey(),
            service.signedPreKeyPublic(),
            service.signedPreKeySignature(),
            first["keyId"].get<std::uint32_t>(),
            Bytes(key.begin(), key.end())};
}

QByteArray toQt(const Bytes &bytes)
{
    return QByteArray(reinterpret_cast<const char *>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

struct ServicePair {
    Device alice;
    Device bob;
};

QCoro::Task<void> exchange(EncryptionServiceBase &from, const QString &to, EncryptionServiceBase &receiver,
                           const QString &sender, QByteArray plain)
{
    std::optional<QByteArray> envelope = co_await from.encryptMessage(to, plain);
    if (!envelope)
        throw std::runtime_error("no session to encrypt with");
    const QByteArray opened = co_await receiver.decryptMessage(sender, *envelope);
    if (opened != plain)
        throw std::runtime_error("a decrypted plaintext differs from what was sent");
}

// Both accounts made (alice's making timed as initializeMs), bob's bundle published and
// alice's session set up from it, timed as setupMs: her processing of the bundle, her first
// envelope and bob's decryption of it.
struct SetUpTimes {
    double initializeMs = 0;
    double setupMs = 0;
};
SetUpTimes setUp(ServicePair &pair)
{
    SetUpTimes out;
    const auto initStart = Clock::now();
    await(pair.alice.service.initialize(QStringLiteral("alice")));
    out.initializeMs = seconds(Clock::now() - initStart) * 1000;
    await(pair.bob.service.initialize(QStringLiteral("bob")));
    PreKeyBundle bundle = publishedBundle(pair.bob.service);

    const auto start = Clock::now();
    await(pair.alice.service.processPreKeyBundle(QStringLiteral("bob"), std::move(bundle)));
    await(exchange(pair.alice.service, QStringLiteral("bob"), pair.bob.service, QStringLiteral("alice"),
                   toQt(message(0))));
    out.setupMs = seconds(Clock::now() - start) * 1000;
    return out;
}

QCoro::Task<void> serviceMessages(ServicePair &pair, std::size_t count, bool alternate)
{
    for (std::size_t i = 0; i < count; ++i) {
        const bool fromAlice = !alternate || i % 2 == 0;
        EncryptionServiceBase &from = fromAlice ? pair.alice.service : pair.bob.service;
        EncryptionServiceBase &to = fromAlice ? pair.bob.service : pair.alice.service;
        const QString toName = fromAlice ? QStringLiteral("bob") : QStringLiteral("alice");
        const QString fromName = fromAlice ? QStringLiteral("alice") : QStringLiteral("bob");
        co_await exchange(from, toName, to, fromName, toQt(message(i)));
    }
}

struct ServiceFigures {
    double initializeMs = 0;
    double setupMs = 0;
    double oneWay = 0;
    double alternating = 0;
};

ServiceFigures measureService(int rounds, std::size_t count)
{
    ServiceFigures out;
    std::vector<double> inits;
    std::vector<double> setups;
    auto rate = [&](bool alternate) {
        return bestRate(rounds, [&] {
            ServicePair pair;
            const SetUpTimes times = setUp(pair);
            inits.push_back(times.initializeMs);
            setups.push_back(times.setupMs);
            // Bob answers once, so alice no longer sends the pre-key header.
            await(exchange(pair.bob.service, QStringLiteral("alice"), pair.alice.service, QStringLiteral("bob"),
                         toQt(message(1))));
            const auto start = Clock::now();
            await(serviceMessages(pair, count, alternate));
            return Round{double(count), Clock::now() - start};
        });
    };
    out.oneWay = rate(false);
    out.alternating = rate(true);
    out.initializeMs = medianMs(inits);
    out.setupMs = medianMs(setups);
    return out;
}

// ----- A catch-up through the service ------------------------------------------------------

// The chat engine's batch of a "messages_since" answer (ChatProvider's default).
constexpr std::size_t kCatchUpBatch = 128;
// The catch-up is to run at this share of the bare sessions' speed or above.
constexpr double kCatchUpGoal = 0.30;

struct CatchUpInput {
    Json bobSession; // bob's session with alice as stored before the catch-up
    std::vector<QByteArray> envelopes;
    std::vector<QByteArray> plains;
};

CatchUpInput catchUpInput(const Peer &alice, const Peer &bob, std::size_t count)
{
    SessionPair pair = establishedPair(alice, bob);
    CatchUpInput in;
    in.bobSession = pair.b.toJson();
    for (std::size_t i = 0; i < count; ++i) {
        const Bytes plain = message(i);
        in.envelopes.push_back(toQt(pair.a.encrypt(plain)));
        in.plains.push_back(toQt(plain));
    }
    return in;
}

ByteView viewOf(const QByteArray &bytes)
{
    return {reinterpret_cast<const std::uint8_t *>(bytes.constData()), static_cast<std::size_t>(bytes.size())};
}

QCoro::Task<void> catchUpBatch(EncryptionServiceBase &service, const CatchUpInput &in, std::size_t start,
                               std::size_t end)
{
    EncryptionServiceBase::SessionBatch batch = co_await service.beginBatch();
    for (std::size_t i = start; i < end; ++i) {
        const QByteArray plain = co_await batch.decrypt(QStringLiteral("alice@korvelin.local"), in.envelopes[i]);
        if (plain != in.plains[i])
            throw std::runtime_error("a decrypted plaintext differs from what was sent");
    }
    co_await batch.commit();
}

struct CatchUpRound {
    double service = 0;  // messages per second
    double sessions = 0; // messages per second
    double commits = 0;  // key-store transactions of the service's catch-up
};

// Both catch-ups, batch by batch in turns (which one goes first alternates), so that a change of
// the machine's load meets both alike.
CatchUpRound catchUpRound(const CatchUpInput &in, bool serviceFirst)
{
    Device bob;
    await(bob.service.initialize(QStringLiteral("bob")));
    Json meta = Json::object();
    meta["v"] = 2;
    await(bob.store.saveSession(QStringLiteral("bob"), EncryptionServiceBase::kSessionsMetaId, meta));
    await(bob.store.saveSession(QStringLiteral("bob"), QStringLiteral("alice"), in.bobSession));
    // Bob's service as his next start makes it, from what the store holds.
    EncryptionServiceBase service{bob.store};
    await(service.initialize(QStringLiteral("bob")));
    if (!service.hasSession(QStringLiteral("alice")))
        fail("the stored session was not loaded");
    SignalSession bare = SignalSession::fromJson(in.bobSession);

    const std::uint64_t commitsBefore = bob.store.commits();
    Clock::duration serviceTime{};
    Clock::duration sessionsTime{};
    const std::size_t count = in.envelopes.size();
    for (std::size_t start = 0, index = 0; start < count; start += kCatchUpBatch, ++index) {
        const std::size_t end = std::min(count, start + kCatchUpBatch);
        auto throughService = [&] {
            const auto begun = Clock::now();
            await(catchUpBatch(service, in, start, end));
            serviceTime += Clock::now() - begun;
        };
        auto sessionsAlone = [&] {
            const auto begun = Clock::now();
            for (std::size_t i = start; i < end; ++i)
                if (toQt(bare.decrypt(viewOf(in.envelopes[i]))) != in.plains[i])
                    fail("a decrypted plaintext differs from what was sent");
            sessionsTime += Clock::now() - begun;
        };
        if ((index % 2 == 0) == serviceFirst) {
            throughService();
            sessionsAlone();
        } else {
            sessionsAlone();
            throughService();
        }
    }
    return {double(count) / seconds(serviceTime), double(count) / seconds(sessionsTime),
            double(bob.store.commits() - commitsBefore)};
}

struct CatchUpFigures {
    double service = 0;
    double sessions = 0;
    double ratio = 0; // median of the rounds' own ratios
    double commits = 0;
};

CatchUpFigures measureCatchUp(const Peer &alice, const Peer &bob, int rounds, std::size_t count)
{
    const CatchUpInput in = catchUpInput(alice, bob, count);
    std::vector<double> services;
    std::vector<double> sessionRates;
    std::vector<double> ratios;
    CatchUpFigures out;
    for (int r = 0; r < rounds; ++r) {
        const CatchUpRound round = catchUpRound(in, r % 2 == 0);
        services.push_back(round.service);
        sessionRates.push_back(round.sessions);
        ratios.push_back(round.service / round.sessions);
        out.commits = round.commits;
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    };
    out.service = median(services);
    out.sessions = median(sessionRates);
    out.ratio = median(ratios);
    return out;
}

// ----- Printing -----------------------------------------------------------------------------

// A row against its floor: rates (per second) where higherIsBetter, else times.
void printFloorRow(const char *row, double ours, double floor, bool higherIsBetter, double goal,
                   const char *unit)
{
    const double share = higherIsBetter ? ours / floor : floor / ours;
    std::printf("  %-28s %10.1f %-3s  floor %10.1f %-3s  %5.1f%% of the floor  goal %3.0f%% or more: %s\n",
                row, ours, unit, floor, unit, share * 100, goal * 100, share >= goal ? "met" : "MISSED");
}

// The service rows show against the sessions alone.
void printServiceRow(const char *row, double ours, double sessionOnly, bool higherIsBetter, const char *unit)
{
    const double share = higherIsBetter ? ours / sessionOnly : sessionOnly / ours;
    std::printf("  %-30s %10.1f %-3s   sessions alone: %10.1f %-3s (%.1f%% of that speed)\n", row, ours, unit,
                sessionOnly, unit, share * 100);
}

long maxResidentKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

} // namespace

int main(int argc, char **argv)
try {
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // The services log every session they make; a benchmark run would drown in it.
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false"));
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    const int rounds = quick ? 2 : 5;
    const std::size_t primitiveCount = quick ? 2000 : 16000;
    const std::size_t oneWayCount = quick ? 2000 : 20000;
    const std::size_t alternatingCount = quick ? 500 : 4000;
    const std::size_t setupCount = quick ? 20 : 80;
    const std::size_t agreementCount = quick ? 500 : 2000;
    const std::size_t serviceCount = quick ? 50 : 400;

    std::printf(
        "Double Ratchet benchmark: %zu-byte messages; rates are messages per second (encrypted, "
        "decrypted and checked),\nset-up in milliseconds (median of a round); sessions and primitives "
        "in the processor time of this thread.\n",
        kMessageSize);
    std::printf("load average at the start: %s\n", qPrintable(bench::loadAverage()));

    const Peer alice;
    // Bob's keys for the set-ups of every round, made beforehand: their making is not measured.
    std::vector<std::vector<Peer>> bobs(rounds);
    for (auto &round : bobs)
        round = std::vector<Peer>(setupCount);
    const Peer bob;
    RawOpenSsl raw;
    // Every round measures the primitives and each row in turn; each figure keeps its best round.
    PrimitiveCosts costs;
    double oneWay = 0, alternating = 0, setup = 1e300;
    ProjectAgreements agreements;
    for (int r = 0; r < rounds; ++r) {
        costs.keepBest(raw.measure(primitiveCount));
        oneWay = std::max(oneWay, sessionRate(alice, bob, oneWayCount, false));
        alternating = std::max(alternating, sessionRate(alice, bob, alternatingCount, true));
        setup = std::min(setup, sessionSetupMs(alice, bobs[r]));
        const ProjectAgreements a = projectAgreements(agreementCount);
        agreements.parsed = std::max(agreements.parsed, a.parsed);
        agreements.pair = std::max(agreements.pair, a.pair);
        agreements.privateOnly = std::max(agreements.privateOnly, a.privateOnly);
    }

    std::printf("\nOpenSSL's primitives here, called straight (best of %d rounds), microseconds per call:\n"
                "  HMAC-SHA-256 %.2f under a new key, %.2f under the same key again, 12 random bytes %.2f,\n"
                "  AES-256-GCM sealing %.2f and opening %.2f, X25519 key pair %.1f, X25519 agreement %.1f,\n"
                "  Ed25519 verification %.1f\n",
                rounds, costs.hmac, costs.hmacAgain, costs.nonce, costs.seal, costs.open, costs.keyPair,
                costs.agree, costs.verify);

    std::printf("\nSessions alone (X3DH, Double Ratchet, envelope) against the floor of their primitives\n");
    printFloorRow("one way (symmetric steps)", oneWay, 1e6 / costs.oneWay(), true, kOneWayGoal, "/s");
    printFloorRow("alternating (DH step each)", alternating, 1e6 / costs.alternating(), true,
                  kAlternatingGoal, "/s");
    printFloorRow("session set-up", setup, costs.setup() / 1000, false, kSetupGoal, "ms");

    const double scalar = 1e6 / costs.agree;
    std::printf("\nX25519 agreements per second: OpenSSL's scalar multiplication %.0f/s; the project's\n",
                scalar);
    for (const auto &[row, rate] : {std::pair{"from a parsed key (the ratchet's)", agreements.parsed},
                                    std::pair{"from a key pair's bytes (X3DH's)", agreements.pair},
                                    std::pair{"from a private key's bytes alone", agreements.privateOnly}})
        std::printf("  %-36s %8.0f/s  %5.1f%% of the scalar multiplication\n", row, rate,
                    100 * rate / scalar);
    std::printf("  load average: %s\n", qPrintable(bench::loadAverage()));

    std::printf("\nEncryption service over the sealed SQLite key store, every operation persisted\n");
    const ServiceFigures service = measureService(quick ? 1 : 3, serviceCount);
    std::printf("  %-30s %10.1f ms  (identity, signed pre-key, %d one-time pre-keys stored)\n", "new account",
                service.initializeMs, EncryptionServiceBase::kOneTimePreKeyCount);
    printServiceRow("session set-up", service.setupMs, setup, false, "ms");
    printServiceRow("one way", service.oneWay, oneWay, true, "/s");
    printServiceRow("alternating", service.alternating, alternating, true, "/s");

    const std::size_t catchUpCount = quick ? 2000 : 10000;
    const int catchUpRounds = quick ? 3 : 7;
    std::printf("\nCatch-up of %zu one-way messages from one peer through the encryption service over the sealed "
                "key store,\nin batches of %zu, each batch's sessions stored in one write (median of %d rounds, "
                "subject and reference taking turns batch by batch)\n",
                catchUpCount, kCatchUpBatch, catchUpRounds);
    const CatchUpFigures catchUpFigures = measureCatchUp(alice, bob, catchUpRounds, catchUpCount);
    const double catchUpShare = catchUpFigures.ratio;
    std::printf("  %-30s %10.1f /s\n", "subject: service catch-up", catchUpFigures.service);
    std::printf("  %-30s %10.1f /s   (the same envelopes, the bare session decrypting)\n",
                "reference: sessions alone", catchUpFigures.sessions);
    std::printf("  %-30s %10.1f %%    goal: %.0f%% or more  %s  (median of the rounds' ratios)\n", "ratio",
                catchUpShare * 100, kCatchUpGoal * 100,
                catchUpShare >= kCatchUpGoal ? "met" : "MISSED");
    std::printf("  %-30s %10.0f      (%zu batches)\n", "key-store transactions", catchUpFigures.commits,
                (catchUpCount + kCatchUpBatch - 1) / kCatchUpBatch);
    std::printf("  load average: %s\n", qPrintable(bench::loadAverage()));

    std::printf("\nPeak resident memory: %ld KiB\n", maxResidentKiB());
    return 0;
} catch (const std::exception &e) {
    fail(e.what());
}
