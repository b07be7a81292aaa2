// Speed of the end-to-end encryption, printed beside reference figures of two established
// libraries (measured elsewhere, on an 8-core machine; they are not built or run here).
//
// Sessions alone (X3DH, Double Ratchet and the envelope), 100-byte messages:
//   one way      A sends, B decrypts each at once: symmetric chain steps only
//   alternating  A and B take turns: a DH ratchet step on every message
//   set-up       A's X3DH from B's published bundle (signature check included), A's first
//                envelope, B's X3DH and decryption of it; B's key generation not counted
// A message counts once it is encrypted, decrypted and its plaintext checked.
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
// Usage: korvelin-ratchet-bench [--quick]. Each rate is the best of several rounds, so a busy
// machine disturbs it less; X25519 agreements per second are measured too, since they bound
// the alternating row and tell how this machine compares with the reference one.
//
// The reference figures come from another machine, so a verdict against them follows this
// machine's speed and load. Beside them stands the floor measured in the same run: what the
// primitive calls that one message needs (its HKDF chain steps, AES-GCM sealing and opening, and
// for a DH step the X25519 key and agreements and root-key HKDFs) cost here, and how close the
// sessions come to it.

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

#include <sys/resource.h>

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
#include <tuple>
#include <vector>

using namespace korvelin;
using namespace korvelin::signal;

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kMessageSize = 100;

// Reference figures: messages per second, milliseconds per set-up.
struct Reference {
    const char *name;
    double oneWay;
    double alternating;
    double setupMs;
};
constexpr Reference kReferences[] = {
    {"reference library A", 45800, 2240, 3.1},
    {"reference library B", 26300, 1490, 3.0},
};
constexpr double kReferenceX25519PerSecond = 33000;
// Goals against the faster reference of each row.
constexpr double kOneWayGoal = 2.0;
constexpr double kAlternatingGoal = 3.0;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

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

double medianMs(std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

// ----- Sessions alone ------------------------------------------------------------------

struct Peer {
    ProtocolIdentityKeyPair identity = generateIdentityKeyPair();
    SignedPreKey signedPreKey = generateSignedPreKey(identity);
    KeyPairBytes oneTimePreKey = x25519GenerateKeyPair();

    [[nodiscard]] PreKeyBundle bundle() const
    {
        return {identity.dhKeyPair.publicKey, identity.signingKeyPair.publicKey, signedPreKey.keyPair.publicKey,
                signedPreKey.signature, 7u, oneTimePreKey.publicKey};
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
    auto [b, plain] = SignalSession::receiveInitial(first, bob.identity, &bob.oneTimePreKey, bob.signedPreKey.keyPair);
    check(plain, hello);
    check(a.decrypt(b.encrypt(hello)), hello);
    return {std::move(a), std::move(b)};
}

// alternate: A and B take turns, else A sends every message.
double sessionRate(const Peer &alice, const Peer &bob, int rounds, std::size_t count, bool alternate)
{
    return bestRate(rounds, [&] {
        SessionPair pair = establishedPair(alice, bob);
        std::vector<Bytes> plains;
        for (std::size_t i = 0; i < count; ++i)
            plains.push_back(message(i));
        const auto start = Clock::now();
        for (std::size_t i = 0; i < count; ++i) {
            const bool fromA = !alternate || i % 2 == 0;
            SignalSession &from = fromA ? pair.a : pair.b;
            SignalSession &to = fromA ? pair.b : pair.a;
            check(to.decrypt(from.encrypt(plains[i])), plains[i]);
        }
        return Round{double(count), Clock::now() - start};
    });
}

double sessionSetupMs(const Peer &alice, std::size_t count)
{
    std::vector<Peer> bobs(count);
    const Bytes hello = message(0);
    std::vector<double> samples;
    for (const Peer &bob : bobs) {
        const PreKeyBundle bundle = bob.bundle();
        const auto start = Clock::now();
        SignalSession a = SignalSession::initiate(alice.identity, bundle);
        const Bytes first = a.encrypt(hello);
        auto [b, plain] =
            SignalSession::receiveInitial(first, bob.identity, &bob.oneTimePreKey, bob.signedPreKey.keyPair);
        samples.push_back(seconds(Clock::now() - start) * 1000);
        check(plain, hello);
    }
    return medianMs(std::move(samples));
}

double x25519PerSecond(int rounds, std::size_t count)
{
    const KeyPairBytes mine = x25519GenerateKeyPair();
    const KeyPairBytes theirs = x25519GenerateKeyPair();
    return bestRate(rounds, [&] {
        const auto start = Clock::now();
        for (std::size_t i = 0; i < count; ++i) {
            const SecretBytes shared = x25519SharedSecret(mine.privateKey.view(), theirs.publicKey);
            if (shared.empty())
                fail("X25519 agreement");
        }
        return Round{double(count), Clock::now() - start};
    });
}

// The primitive calls of one message, as the ratchet makes them, each timed on its own: their sum
// is the fastest a message could go on this machine today.
struct PrimitiveFloor {
    double oneWayUs = 0;      // two chain steps, sealing with a fresh nonce, opening
    double alternatingUs = 0; // and a DH step: a new key, two agreements, two root-key steps
};

PrimitiveFloor primitiveFloor(int rounds, std::size_t count)
{
    const Bytes chainBytes(32, 7);
    const SecretBytes chain{ByteView(chainBytes)};
    const Bytes salt(32, 0);
    const Bytes infoA{1};
    const Bytes infoB{2};
    const Bytes rootInfo{'r', 'o', 'o', 't'};
    const Bytes key(32, 9);
    const Bytes header(40, 3);
    const Bytes plain = message(0);
    const Bytes nonce(12, 5);
    const Bytes sealed = aesGcmEncrypt(key, plain, nonce, header);
    KeyPairBytes pair;
    const X25519PrivateKey mine = X25519PrivateKey::generate(pair);
    const KeyPairBytes theirs = x25519GenerateKeyPair();
    auto usPer = [&](const std::function<void()> &op) {
        const double rate = bestRate(rounds, [&] {
            const auto start = Clock::now();
            for (std::size_t i = 0; i < count; ++i)
                op();
            return Round{double(count), Clock::now() - start};
        });
        return 1e6 / rate;
    };
    const double chainStep = usPer([&] {
        SecretBytes a, b;
        hkdfSha256Pair(chain, salt, infoA, infoB, a, b);
    });
    const double seal = usPer([&] {
        std::uint8_t fresh[12];
        secureRandom(fresh);
        if (aesGcmEncrypt(key, plain, ByteView(fresh, sizeof fresh), header).empty())
            fail("sealing");
    });
    const double open = usPer([&] { check(aesGcmDecrypt(key, sealed, nonce, header), plain); });
    const double agree = usPer([&] {
        if (mine.agree(theirs.publicKey).empty())
            fail("X25519 agreement");
    });
    const double newKey = usPer([&] {
        KeyPairBytes fresh;
        (void)X25519PrivateKey::generate(fresh);
    });
    const double rootStep = usPer([&] { (void)hkdfSha256(chain, rootInfo, 64, salt); });
    PrimitiveFloor out;
    out.oneWayUs = 2 * chainStep + seal + open;
    out.alternatingUs = out.oneWayUs + newKey + 2 * agree + 2 * rootStep;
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

void printHeader(const char *title)
{
    std::printf("\n%s\n", title);
    std::printf("  %-30s %14s", "row", "ours");
    for (const Reference &r : kReferences)
        std::printf(" %22s %7s", r.name, "ratio");
    std::printf(" %8s\n", "goal");
}

// higherIsBetter: rates; otherwise times, whose ratio is theirs / ours (above 1: we are faster).
void printRow(const char *row, double ours, double Reference::*field, bool higherIsBetter, double goal,
              const char *unit)
{
    std::printf("  %-30s %10.1f %-3s", row, ours, unit);
    double best = higherIsBetter ? 0 : 1e300;
    for (const Reference &r : kReferences) {
        const double theirs = r.*field;
        const double ratio = higherIsBetter ? ours / theirs : theirs / ours;
        std::printf(" %18.1f %-3s %6.2fx", theirs, unit, ratio);
        best = higherIsBetter ? std::max(best, theirs) : std::min(best, theirs);
    }
    if (goal > 0) {
        const double ratio = higherIsBetter ? ours / best : best / ours;
        std::printf("  %s %.1fx", ratio >= goal ? "met" : "MISSED", goal);
    }
    std::printf("\n");
}

// The service rows have no counterpart in the reference figures: they show against the
// sessions alone.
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
    const std::size_t oneWayCount = quick ? 2000 : 20000;
    const std::size_t alternatingCount = quick ? 500 : 4000;
    const std::size_t setupCount = quick ? 50 : 400;
    const std::size_t serviceCount = quick ? 50 : 400;

    std::printf("Double Ratchet benchmark: %zu-byte messages; rates are messages per second (encrypted, "
                "decrypted and checked); set-up in milliseconds (median).\n",
                kMessageSize);
    std::printf("Reference figures were measured on another machine (8 cores) and are printed, not run.\n");

    const Peer alice;
    const Peer bob;
    const double x25519 = x25519PerSecond(rounds, quick ? 2000 : 20000);
    // The floor is measured right before and right after the sessions, and the faster of the two
    // counts for each part: a busy machine slows both phases alike only by chance.
    const PrimitiveFloor floorBefore = primitiveFloor(rounds, quick ? 2000 : 20000);
    const double oneWay = sessionRate(alice, bob, rounds, oneWayCount, false);
    const double alternating = sessionRate(alice, bob, rounds, alternatingCount, true);
    const PrimitiveFloor floorAfter = primitiveFloor(rounds, quick ? 2000 : 20000);
    const PrimitiveFloor floor{std::min(floorBefore.oneWayUs, floorAfter.oneWayUs),
                               std::min(floorBefore.alternatingUs, floorAfter.alternatingUs)};
    const double setup = sessionSetupMs(alice, setupCount);

    std::printf("\nX25519 agreements here, from raw key bytes (key parsing included): %.0f/s (reference machine: "
                "about %.0f/s, ratio %.2f)\n",
                x25519,
                kReferenceX25519PerSecond, x25519 / kReferenceX25519PerSecond);

    printHeader("Sessions alone (X3DH, Double Ratchet, envelope)");
    printRow("one way (symmetric steps)", oneWay, &Reference::oneWay, true, kOneWayGoal, "/s");
    printRow("alternating (DH step each)", alternating, &Reference::alternating, true, kAlternatingGoal, "/s");
    printRow("session set-up", setup, &Reference::setupMs, false, 1.0, "ms");
    std::printf("  (ratio above 1: ours is faster; goal: against the faster reference of the row)\n");

    // The same rows against what the primitives alone allow on this machine, now.
    std::printf(
        "\n  against the primitives' floor measured in this run (the HKDF, AES-GCM and X25519 calls of one "
        "message; the envelope and the session's bookkeeping are what lies above it):\n");
    for (const auto &[row, ours, floorUs] :
         {std::tuple{"one way (symmetric steps)", oneWay, floor.oneWayUs},
          std::tuple{"alternating (DH step each)", alternating, floor.alternatingUs}}) {
        const double floorRate = 1e6 / floorUs;
        std::printf("  %-30s %10.1f /s   floor: %10.1f /s   %5.1f%% of the floor\n", row, ours, floorRate,
                    100.0 * ours / floorRate);
    }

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
    double load[3] = {0, 0, 0};
    if (getloadavg(load, 3) != 3)
        load[0] = load[1] = load[2] = -1;
    const double catchUpShare = catchUpFigures.ratio;
    std::printf("  %-30s %10.1f /s\n", "subject: service catch-up", catchUpFigures.service);
    std::printf("  %-30s %10.1f /s   (the same envelopes, the bare session decrypting)\n",
                "reference: sessions alone", catchUpFigures.sessions);
    std::printf("  %-30s %10.1f %%    goal: %.0f%% or more  %s  (median of the rounds' ratios)\n", "ratio",
                catchUpShare * 100, kCatchUpGoal * 100,
                catchUpShare >= kCatchUpGoal ? "met" : "MISSED");
    std::printf("  %-30s %10.0f      (%zu batches)\n", "key-store transactions", catchUpFigures.commits,
                (catchUpCount + kCatchUpBatch - 1) / kCatchUpBatch);
    std::printf("  load average: %.2f %.2f %.2f\n", load[0], load[1], load[2]);

    std::printf("\nPeak resident memory: %ld KiB\n", maxResidentKiB());
    return 0;
} catch (const std::exception &e) {
    fail(e.what());
}
