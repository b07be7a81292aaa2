/*
 * Checks the key storage from the bottom up: a database run on a worker thread, the secure store,
 * the backend that seals private keys and sessions into a SQLite file, and batches of decryptions
 * stored in one commit. Tests start coroutines and drive them to their end with await(). Several
 * close the backend, read or change the file through SQLite directly and then use the backend
 * again, which opens the file anew. The sealing key lives in the secure store and not in the file,
 * so a second backend needs the same secure store to read existing rows.
 */
#include "services/database.h"
#include "services/desktop_secure_storage_backend.h"
#include "services/platform/secure_store.h"

#include "services/encryption_service_base.h"

#include "crypto/primitives.h"
#include "session/signal_session.h"
#include "util/base64.h"

#include "korvelin_test.h"

#include <QCoro/QCoroSignal>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUuid>

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>

using namespace korvelin;

namespace {

// Runs a task to its end in a nested event loop and gives its result or rethrows its failure.
// A task that does not end within the limit (a hung worker or secure store) ends the run with a
// message: the test's locals that it still refers to cannot be left behind safely, and a
// stalled run would only show up as ctest's time-out.
template <typename T>
T await(QCoro::Task<T> task, std::chrono::milliseconds limit = std::chrono::seconds(30))
{
    using Slot = std::conditional_t<std::is_void_v<T>, bool, T>;
    // Shared between await() and the coroutine that runs the task. Once done is true, either
    // failure or result is set, never both.
    struct Outcome {
        bool done = false;
        std::exception_ptr failure;
        // The optional lets T be a type without a default constructor. A void task puts true here,
        // because std::optional<void> does not exist.
        std::optional<Slot> result;
    };
    auto outcome = std::make_shared<Outcome>();
    QEventLoop loop;
    // The lambda captures nothing and takes everything as parameters. Parameters are kept in the
    // coroutine's own frame, while captures stay in the lambda object and would dangle if the
    // coroutine outlived it.
    auto drive = [](QCoro::Task<T> t, std::shared_ptr<Outcome> out, QPointer<QEventLoop> l) -> QCoro::Task<void> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(t);
                out->result.emplace(true);
            } else {
                out->result.emplace(co_await std::move(t));
            }
        } catch (...) {
            // The exception is kept and rethrown by await() on the caller's stack, where
            // QVERIFY_THROWS_EXCEPTION can catch it. It must not travel through the event loop.
            out->failure = std::current_exception();
        }
        // Set before the loop is told to quit and on failure too, because await() uses it to tell
        // a finished task from an expired limit.
        out->done = true;
        if (l)
            l->quit();
    };
    QPointer<QEventLoop> guard(&loop);
    // The coroutine starts running here at once. A task that never suspends is already done, and
    // the loop must then be skipped: a quit() that comes before exec() is not remembered, so
    // exec() would wait for the whole limit.
    auto running = drive(std::move(task), outcome, guard);
    if (!outcome->done) {
        // With the loop as its context the timer call is dropped when the loop is destroyed, so
        // the timer of a task that ended early does nothing later.
        QTimer::singleShot(limit, &loop, &QEventLoop::quit);
        loop.exec();
    }
    if (!outcome->done) {
        std::fprintf(stderr, "FAIL!  : %s: a task did not finish within %lld ms\n", QTest::currentTestFunction(),
                     static_cast<long long>(limit.count()));
        // std::_Exit runs no destructors or exit handlers and need not flush streams, so the
        // message is pushed out first.
        std::fflush(stderr);
        std::_Exit(EXIT_FAILURE);
    }
    if (outcome->failure)
        std::rethrow_exception(outcome->failure);
    // Moved out, so that results which cannot be copied can be returned as well.
    if constexpr (!std::is_void_v<T>)
        return std::move(*outcome->result);
}

PreKey makePreKey(std::uint32_t id)
{
    signal::KeyPairBytes pair = signal::x25519GenerateKeyPair();
    // The public half is copied and the private half moved, so pair no longer owns the private key
    // afterwards.
    return {id, pair.publicKey, std::move(pair.privateKey)};
}

IdentityKeyPair makeIdentity()
{
    return IdentityKeyPair::fromProtocol(signal::generateIdentityKeyPair());
}

QByteArray bytesOf(signal::ByteView v)
{
    // Makes a deep copy, so the result stays valid when the view pointed into a temporary, as in
    // the loops that collect secrets below.
    return QByteArray(reinterpret_cast<const char *>(v.data()), static_cast<qsizetype>(v.size()));
}

// Runs SQL on the key store file directly, as an earlier version or an attacker would.
void rawExec(const QString &path, const std::string &sql, std::initializer_list<QByteArray> blobs = {})
{
    // Takes a single statement: sqlite3_prepare_v2 compiles only the first one in the text and
    // leaves the rest. The tests close the backend before calling this, so the file is not in use
    // by two connections.
    sqlite3 *db = nullptr;
    // QCOMPARE in a helper marks the test as failed and returns from the helper only, so the
    // calling test goes on to its next line.
    QCOMPARE(sqlite3_open(QFile::encodeName(path).constData(), &db), SQLITE_OK);
    sqlite3_stmt *stmt = nullptr;
    QCOMPARE(sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK);
    // SQLite numbers its parameters from 1, and the blobs fill the question marks in the order
    // given. SQLITE_TRANSIENT makes SQLite take its own copy of the bytes.
    int i = 1;
    for (const QByteArray &b : blobs)
        sqlite3_bind_blob(stmt, i++, b.constData(), static_cast<int>(b.size()), SQLITE_TRANSIENT);
    // SQLITE_DONE means the statement ended without giving a row, which fits INSERT and UPDATE but
    // not a SELECT that finds something.
    QCOMPARE(sqlite3_step(stmt), SQLITE_DONE);
    sqlite3_finalize(stmt);
    sqlite3_close(db);
}

QByteArray rawBlob(const QString &path, const std::string &sql)
{
    // Gives the first column of the first row, or an empty array if there is no row. Errors are
    // not reported, so callers compare the result with something that is not empty.
    sqlite3 *db = nullptr;
    sqlite3_open(QFile::encodeName(path).constData(), &db);
    sqlite3_stmt *stmt = nullptr;
    sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr);
    QByteArray out;
    // The bytes are copied before the statement is finalized, because the pointer from
    // sqlite3_column_blob is not valid after that.
    if (sqlite3_step(stmt) == SQLITE_ROW)
        out = QByteArray(static_cast<const char *>(sqlite3_column_blob(stmt, 0)), sqlite3_column_bytes(stmt, 0));
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return out;
}

// A secure store whose reads wait until the test opens the gate, like a slow keychain.
class GatedSecureStore final : public QObject, public SecureStore {
    Q_OBJECT
public:
    // Holds the entries. Writes and removals go to it at once, only reads wait at the gate.
    InMemorySecureStore inner;
    // A signal is not remembered: it wakes the reads that are waiting now, and a read that starts
    // later waits for the next call.
    void open() { emit opened(); }

    QCoro::Task<std::optional<QByteArray>> read(QString key) override
    {
        // The key was taken by value, so it lives in the coroutine's frame and is still there when
        // the read goes on.
        co_await qCoro(this, &GatedSecureStore::opened);
        std::optional<QByteArray> value = co_await inner.read(key);
        co_return value;
    }
    QCoro::Task<void> write(QString key, QByteArray value) override { return inner.write(key, value); }
    QCoro::Task<void> remove(QString key) override { return inner.remove(key); }

signals:
    void opened();
};

// A key store in a temporary directory, with its sealing key in memory. The order of the members
// matters: they are destroyed in reverse, so the backend goes before the secure store it refers to
// and the directory its file is in.
struct Store {
    QTemporaryDir dir;
    InMemorySecureStore secrets;
    std::unique_ptr<DesktopSecureStorageBackend> backend =
        std::make_unique<DesktopSecureStorageBackend>(secrets, dir.path());

    QString path() const { return backend->filePath(); }
    // Plays a restart: the secure store is kept, so the new backend finds the old sealing key. The
    // assignment builds the new backend before it destroys the old one, so close() has to be
    // awaited first to let go of the file.
    void reopen()
    {
        await(backend->close());
        backend = std::make_unique<DesktopSecureStorageBackend>(secrets, dir.path());
    }
    // Everything on disk: the file and any journal next to it.
    QByteArray diskBytes()
    {
        // Closing first lets SQLite finish its writing. The backend can still be used afterwards
        // and opens the file again at its next operation.
        await(backend->close());
        QByteArray all;
        // The empty suffix is the database file itself, the other two are the names SQLite gives
        // its side files. One that does not exist fails to open and adds nothing.
        for (const QString &suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-journal")}) {
            QFile f(path() + suffix);
            if (f.open(QIODevice::ReadOnly))
                all += f.readAll();
        }
        return all;
    }
};

} // namespace

// Covers the layer below the key store: migration steps counted in the user version, work done on
// one thread, and failures carried back to the awaiting caller.
class DatabaseTest : public QObject {
    Q_OBJECT

private slots:
    void migratesOnceAndRunsOnOneWorker()
    {
        QTemporaryDir dir;
        // The directory "sub" is not made by the test, so the database has to create it.
        const QString path = dir.filePath(QStringLiteral("sub/t.db"));
        {
            Database db(path, {"CREATE TABLE t (v INTEGER);", "ALTER TABLE t ADD COLUMN w TEXT;"});
            // Each entry of the list is one step, so two entries lead to version 2.
            QCOMPARE(await(db.run([](Connection &c) { return c.userVersion(); })), 2);
            auto thread1 = await(db.run([](Connection &) { return QThread::currentThread(); }));
            auto thread2 = await(db.run([](Connection &) { return QThread::currentThread(); }));
            QCOMPARE(thread1, thread2);
            QVERIFY(thread1 != QThread::currentThread());
            await(db.run([](Connection &c) { c.exec("INSERT INTO t (v, w) VALUES (1, 'a')"); }));
        }
        // The same list on the same file must run no step again: CREATE TABLE t would fail on the
        // existing table. The count of 1 shows that the row written before is still there.
        Database again(path, {"CREATE TABLE t (v INTEGER);", "ALTER TABLE t ADD COLUMN w TEXT;"});
        QCOMPARE(await(again.run([](Connection &c) {
                     Statement s = c.prepare("SELECT count(*) FROM t");
                     s.step();
                     return s.int64(0);
                 })),
                 std::int64_t{1});
    }

    void failedMigrationStepLeavesNoTrace()
    {
        QTemporaryDir dir;
        // One step with a valid and a broken statement. Table a could be created before the second
        // statement fails, so only a rollback of the whole step removes it.
        Database db(dir.filePath(QStringLiteral("t.db")), {"CREATE TABLE a (v); CREATE TABLE broken (;"});
        QVERIFY_THROWS_EXCEPTION(DatabaseError, await(db.run([](Connection &) {})));
        // Creating table a succeeds only if the failed step left no such table, and version 1
        // shows that the failed step was not counted.
        Database fixed(dir.filePath(QStringLiteral("t.db")), {"CREATE TABLE a (v);"});
        QCOMPARE(await(fixed.run([](Connection &c) { return c.userVersion(); })), 1);
    }

    void failuresReachTheCaller()
    {
        QTemporaryDir dir;
        Database db(dir.filePath(QStringLiteral("t.db")), {"CREATE TABLE t (v INTEGER PRIMARY KEY);"});
        QVERIFY_THROWS_EXCEPTION(DatabaseError, await(db.run([](Connection &c) { c.exec("SELECT * FROM nope"); })));
        // A failed transaction rolls back.
        QVERIFY_THROWS_EXCEPTION(DatabaseError, await(db.run([](Connection &c) {
                                     // The first insert is valid and the second breaks the primary
                                     // key. The count of 0 below means that the first one was
                                     // undone as well.
                                     c.transaction([&] {
                                         c.exec("INSERT INTO t VALUES (1)");
                                         c.exec("INSERT INTO t VALUES (1)");
                                     });
                                 })));
        QCOMPARE(await(db.run([](Connection &c) {
                     Statement s = c.prepare("SELECT count(*) FROM t");
                     s.step();
                     return s.int64(0);
                 })),
                 std::int64_t{0});
    }
};

class SecureStoreTest : public QObject {
    Q_OBJECT

private slots:
    // Without its module the store fails as an unreachable store does, at every call, and
    // nothing is taken for a missing entry.
    void aMissingKeychainModuleFailsEachCall()
    {
        // The module path names no file. Constructing the store does not throw, so the failure
        // appears only when an entry is read, written or removed.
        KeychainSecureStore store(QStringLiteral("korvelin-test"),
                                  QDir::temp().filePath(QStringLiteral("korvelin-no-such-module.so")));
        QVERIFY_THROWS_EXCEPTION(SecureStoreError, await(store.read(QStringLiteral("entry"))));
        QVERIFY_THROWS_EXCEPTION(SecureStoreError, await(store.write(QStringLiteral("entry"), "x")));
        QVERIFY_THROWS_EXCEPTION(SecureStoreError, await(store.remove(QStringLiteral("entry"))));
    }

    // The real QtKeychain against the Secret Service that scripts/test starts for the run.
    void realKeychainRoundTrip()
    {
        if (qEnvironmentVariableIsEmpty("KORVELIN_SECRET_SERVICE"))
            KORVELIN_SKIP_STORY("no Secret Service in this run (scripts/test provides one)");
        // A random part in the service name keeps runs apart, so the first read can count on
        // finding nothing.
        KeychainSecureStore store(QStringLiteral("korvelin-test-") + QUuid::createUuid().toString(QUuid::WithoutBraces));
        const QString key = QStringLiteral("entry");
        QVERIFY(!await(store.read(key)));
        // Control bytes show that the value is handled as bytes and not as plain text. The escape
        // \x02 ends before the "s", which is no hex digit.
        await(store.write(key, QByteArrayLiteral("\x01\x02secret")));
        QCOMPARE(await(store.read(key)).value(), QByteArrayLiteral("\x01\x02secret"));

        // The key store seals with a key kept there; a second key store object finds it again.
        QTemporaryDir dir;
        {
            DesktopSecureStorageBackend backend(store, dir.path());
            await(backend.saveSession(QStringLiteral("alice"), QStringLiteral("bob"), Json{{"k", 1}}));
            await(backend.close());
        }
        QVERIFY(await(store.read(DesktopSecureStorageBackend::kSealKeyEntry)));
        DesktopSecureStorageBackend again(store, dir.path());
        // Reading the session back proves that the second backend fetched the existing sealing
        // key. With a newly made one the row could not be opened.
        QCOMPARE(json::compact(await(again.getSessions(QStringLiteral("alice"))).at("bob")), std::string(R"({"k":1})"));
        await(again.close());

        // The Secret Service outlives the test's objects, so both entries are taken out again.
        await(store.remove(key));
        await(store.remove(DesktopSecureStorageBackend::kSealKeyEntry));
        QVERIFY(!await(store.read(key)));
    }
};

// Tests the backend with its file and its secure store in reach: what it gives back, what it
// leaves on disk, and what happens when either has changed in the meantime.
class DesktopSecureStorageBackendTest : public QObject {
    Q_OBJECT

private slots:
    void identityRoundTripAndReplace()
    {
        Store s;
        const QString alice = QStringLiteral("alice");
        // A user without a row gives an empty optional and not an exception.
        QVERIFY(!await(s.backend->getIdentityKeyPair(alice)));
        IdentityKeyPair first = makeIdentity();
        // A clone is handed over, since the backend takes the key pair by value and the test may
        // need its own for comparing.
        await(s.backend->saveIdentityKeyPair(alice, first.clone()));
        IdentityKeyPair second = makeIdentity();
        await(s.backend->saveIdentityKeyPair(alice, second.clone()));
        auto loaded = await(s.backend->getIdentityKeyPair(alice));
        QVERIFY(loaded);
        QCOMPARE(loaded->publicKey, second.publicKey);
        QVERIFY(loaded->privateKey.equals(second.privateKey));
        QCOMPARE(loaded->signingPublicKey, second.signingPublicKey);
        QVERIFY(loaded->signingPrivateKey.equals(second.signingPrivateKey));
        // Names are not case-folded.
        QVERIFY(!await(s.backend->getIdentityKeyPair(QStringLiteral("Alice"))));
        s.reopen();
        // Replaced in place: one row (the integer reads back as its text).
        QCOMPARE(rawBlob(s.path(), "SELECT count(*) FROM identity_keys"), QByteArrayLiteral("1"));
        QVERIFY(await(s.backend->getIdentityKeyPair(alice)));
    }

    void identityWithoutSigningKeysIsNone()
    {
        Store s;
        await(s.backend->saveIdentityKeyPair(QStringLiteral("old"), makeIdentity()));
        await(s.backend->close());
        // With one of the four key columns missing, the row counts as no identity at all. Saving a
        // new pair afterwards must replace that row and not collide with it.
        rawExec(s.path(), "UPDATE identity_keys SET signing_private_key = NULL");
        QVERIFY(!await(s.backend->getIdentityKeyPair(QStringLiteral("old"))));
        await(s.backend->saveIdentityKeyPair(QStringLiteral("old"), makeIdentity()));
        QVERIFY(await(s.backend->getIdentityKeyPair(QStringLiteral("old"))));
    }

    void signedPreKeyRoundTrip()
    {
        Store s;
        QVERIFY(!await(s.backend->getSignedPreKey(QStringLiteral("alice"))));
        signal::KeyPairBytes pair = signal::x25519GenerateKeyPair();
        // Two saves under different ids for one user: the second takes the place of the first, so
        // 4712 is read back. The signatures are filler bytes that differ only to tell the two
        // apart.
        await(s.backend->saveSignedPreKey(QStringLiteral("alice"), {4711, pair.privateKey.clone(), pair.publicKey, signal::Bytes(64, 7)}));
        await(s.backend->saveSignedPreKey(QStringLiteral("alice"), {4712, pair.privateKey.clone(), pair.publicKey, signal::Bytes(64, 8)}));
        auto loaded = await(s.backend->getSignedPreKey(QStringLiteral("alice")));
        QCOMPARE(loaded->id, 4712);
        QVERIFY(loaded->privateKey.equals(pair.privateKey));
        QCOMPARE(loaded->signature, signal::Bytes(64, 8));
    }

    void oneTimePreKeysAreReplacedAsAWhole()
    {
        Store s;
        const QString alice = QStringLiteral("alice");
        std::vector<PreKey> keys;
        // The ids 0 to 4 equal their positions, so comparing loaded[3] with keys[3] also checks
        // that the keys come back in this order.
        for (std::uint32_t i = 0; i < 5; ++i)
            keys.push_back(makePreKey(i));
        await(s.backend->saveOneTimePreKeys(alice, clonePreKeys(keys)));
        std::vector<PreKey> bobKeys;
        bobKeys.push_back(makePreKey(1));
        // Id 1 is in use for Alice too. Ids need to be unique within one user only.
        await(s.backend->saveOneTimePreKeys(QStringLiteral("bob"), std::move(bobKeys)));
        auto loaded = await(s.backend->getOneTimePreKeys(alice));
        QCOMPARE(loaded.size(), 5u);
        QVERIFY(loaded[3].privateKey.equals(keys[3].privateKey));

        // Two keys with one id: the whole replacement rolls back and the error reaches the caller.
        std::vector<PreKey> bad;
        bad.push_back(makePreKey(9));
        bad.push_back(makePreKey(9));
        QVERIFY_THROWS_EXCEPTION(DatabaseError, await(s.backend->saveOneTimePreKeys(alice, std::move(bad))));
        // Still five: neither the removal of the old keys nor the first key with id 9 may remain
        // from the failed replacement.
        QCOMPARE(await(s.backend->getOneTimePreKeys(alice)).size(), 5u);

        // An empty list is a valid replacement and clears this user's keys. Bob's single key
        // stays.
        await(s.backend->saveOneTimePreKeys(alice, {}));
        QVERIFY(await(s.backend->getOneTimePreKeys(alice)).empty());
        QCOMPARE(await(s.backend->getOneTimePreKeys(QStringLiteral("bob"))).size(), 1u);
    }

    void sessionsRoundTrip()
    {
        Store s;
        const QString alice = QStringLiteral("alice");
        // The index is stored like any other peer's record, so it counts in the sizes: Alice has
        // two entries, this one and Bob's, and one after Bob's is deleted.
        await(s.backend->saveSession(alice, QStringLiteral("__sessions_meta"), Json{{"v", 2}}));
        await(s.backend->saveSession(alice, QStringLiteral("bob"), Json{{"n", 1}}));
        await(s.backend->saveSession(alice, QStringLiteral("bob"), Json{{"n", 2}}));
        await(s.backend->saveSession(QStringLiteral("carol"), QStringLiteral("bob"), Json{{"n", 3}}));
        StoredSessions stored = await(s.backend->getSessions(alice));
        QCOMPARE(stored.size(), 2u);
        QCOMPARE(json::compact(stored.at("__sessions_meta")), std::string(R"({"v":2})"));
        QCOMPARE(json::compact(stored.at("bob")), std::string(R"({"n":2})"));
        await(s.backend->deleteSession(alice, QStringLiteral("bob")));
        QCOMPARE(await(s.backend->getSessions(alice)).size(), 1u);
        QCOMPARE(await(s.backend->getSessions(QStringLiteral("carol"))).size(), 1u);
    }

    // Searched byte by byte, the file holds no private key and no session JSON in the clear.
    void nothingSecretInTheFile()
    {
        Store s;
        // Both services work on one backend, so the keys and sessions of both accounts end up in
        // the one file that is searched.
        auto backend = s.backend.get();
        EncryptionServiceBase service(*backend);
        await(service.initialize(QStringLiteral("alice")));
        EncryptionServiceBase peer(*backend);
        await(peer.initialize(QStringLiteral("bob")));
        // Bob's bundle, straight from his service.
        signal::PreKeyBundle bundle{peer.identityPublicKey(), peer.identitySigningPublicKey(), peer.signedPreKeyPublic(),
                                    peer.signedPreKeySignature(), std::nullopt, std::nullopt};
        await(service.processPreKeyBundle(QStringLiteral("bob"), bundle));
        // One message sent and opened gives both sides a session with key material in it, which
        // the search below needs.
        const QByteArray envelope = await(service.encryptMessage(QStringLiteral("bob"), QByteArrayLiteral("geheim"))).value();
        QCOMPARE(await(peer.decryptMessage(QStringLiteral("alice"), envelope)), QByteArrayLiteral("geheim"));

        std::vector<QByteArray> secrets;
        for (const QString &user : {QStringLiteral("alice"), QStringLiteral("bob")}) {
            auto identity = await(backend->getIdentityKeyPair(user)).value();
            secrets.push_back(bytesOf(identity.privateKey));
            secrets.push_back(bytesOf(identity.signingPrivateKey));
            secrets.push_back(bytesOf(await(backend->getSignedPreKey(user))->privateKey));
            for (const PreKey &k : await(backend->getOneTimePreKeys(user)))
                secrets.push_back(bytesOf(k.privateKey));
            for (const auto &[peerId, record] : await(backend->getSessions(user))) {
                // The index record has no "ratchet" member, and at() would throw on it.
                if (peerId == "__sessions_meta")
                    continue;
                const Json &ratchet = record.at("ratchet");
                // These members hold keys as base64 text. Both the text and the decoded bytes are
                // looked for, since either form on disk would give the key away. A member that is
                // not a string holds no key yet.
                for (const char *k : {"dhsPriv", "rk", "cks", "ckr"})
                    if (ratchet[k].is_string()) {
                        secrets.push_back(QByteArray::fromStdString(ratchet[k].get<std::string>()));
                        secrets.push_back(bytesOf(*base64::decode(ratchet[k].get<std::string>())));
                    }
            }
        }
        // An empty list would pass the search without checking anything. Identities and signed
        // pre-keys give only 2 x 3 = 6 entries and a session at most 4 x 2 = 8, so passing 200
        // needs the one-time pre-keys of both users.
        QVERIFY(secrets.size() > 200);
        const QByteArray disk = s.diskBytes();
        // A file that could not be read would contain no secret either, so its size is checked
        // before the search.
        QVERIFY(disk.size() > 4096);
        for (const QByteArray &secret : secrets)
            QVERIFY2(!disk.contains(secret), secret.toHex().constData());
        // Member names of the session JSON catch a record stored in the clear even if none of the
        // collected key values were in it.
        for (const char *marker : {"dhsPriv", "ratchet", "\"rk\"", "established"})
            QVERIFY2(!disk.contains(marker), marker);
        // Public material stays readable.
        QVERIFY(disk.contains(bytesOf(peer.identityPublicKey())));
    }

    // Rows written plainly by an earlier version are read, and sealed when written again.
    void legacyPlainRowsAreReadAndResealed()
    {
        Store s;
        await(s.backend->getSessions(QStringLiteral("x"))); // creates the file and its tables
        await(s.backend->close());
        const IdentityKeyPair id = makeIdentity();
        // The blobs follow the order of the table's columns: public, private, signing public,
        // signing private. The private keys go in without any seal.
        rawExec(s.path(), "INSERT INTO identity_keys VALUES ('old', ?, ?, ?, ?)",
                {bytesOf(id.publicKey), bytesOf(id.privateKey), bytesOf(id.signingPublicKey), bytesOf(id.signingPrivateKey)});
        const PreKey otk = makePreKey(3);
        rawExec(s.path(), "INSERT INTO one_time_pre_keys VALUES ('old', 3, ?, ?)", {bytesOf(otk.publicKey), bytesOf(otk.privateKey)});
        rawExec(s.path(), R"(INSERT INTO sessions VALUES ('old', 'bob', '{"plain":true}', 1))");

        auto identity = await(s.backend->getIdentityKeyPair(QStringLiteral("old")));
        QVERIFY(identity);
        QVERIFY(identity->privateKey.equals(id.privateKey));
        QVERIFY(await(s.backend->getOneTimePreKeys(QStringLiteral("old")))[0].privateKey.equals(otk.privateKey));
        StoredSessions sessions = await(s.backend->getSessions(QStringLiteral("old")));
        QCOMPARE(json::compact(sessions.at("bob")), std::string(R"({"plain":true})"));

        // The values just read are saved unchanged, so each difference found in the file below
        // comes from the writing.
        await(s.backend->saveIdentityKeyPair(QStringLiteral("old"), identity->clone()));
        await(s.backend->saveOneTimePreKeys(QStringLiteral("old"), await(s.backend->getOneTimePreKeys(QStringLiteral("old")))));
        await(s.backend->saveSession(QStringLiteral("old"), QStringLiteral("bob"), sessions.at("bob")));
        await(s.backend->close());
        const QByteArray sealedKey = rawBlob(s.path(), "SELECT private_key FROM identity_keys WHERE username = 'old'");
        QVERIFY(sealedKey.startsWith("KSL1"));
        // The prefix alone does not show that the rest is sealed, as a plain key could follow it.
        QVERIFY(!sealedKey.contains(bytesOf(id.privateKey)));
        QVERIFY(rawBlob(s.path(), "SELECT private_key FROM one_time_pre_keys").startsWith("KSL1"));
        QVERIFY(rawBlob(s.path(), "SELECT data FROM sessions WHERE username = 'old'").startsWith("ksl1:"));
        QVERIFY(await(s.backend->getIdentityKeyPair(QStringLiteral("old")))->privateKey.equals(id.privateKey));
    }

    // A sealed value belongs to its row: copied into another account it does not open.
    void sealedValuesCannotMoveBetweenRows()
    {
        Store s;
        await(s.backend->saveIdentityKeyPair(QStringLiteral("alice"), makeIdentity()));
        await(s.backend->saveIdentityKeyPair(QStringLiteral("mallory"), makeIdentity()));
        await(s.backend->close());
        // Only the sealed private key is copied. The rest of the row is intact and the sealing key
        // is the same, so a refusal can come only from the value being tied to its own row.
        rawExec(s.path(), "UPDATE identity_keys SET private_key = (SELECT private_key FROM identity_keys WHERE"
                          " username = 'alice') WHERE username = 'mallory'");
        QVERIFY_THROWS_EXCEPTION(std::exception, await(s.backend->getIdentityKeyPair(QStringLiteral("mallory"))));
        QVERIFY(await(s.backend->getIdentityKeyPair(QStringLiteral("alice"))));
    }

    void secureStoreFailuresReachTheCaller()
    {
        Store s;
        // The first save makes the sealing key, which is the one entry counted on the next line.
        await(s.backend->saveSession(QStringLiteral("a"), QStringLiteral("b"), Json{{"n", 1}}));
        QCOMPARE(s.secrets.entries.size(), 1u);
        // An outage is no missing entry: no new key may replace the one that sealed the rows.
        s.reopen();
        // The reopened backend has no key in memory yet, so it must ask the secure store and meets
        // the outage.
        s.secrets.failing = true;
        QVERIFY_THROWS_EXCEPTION(SecureStoreError, await(s.backend->getSessions(QStringLiteral("a"))));
        s.secrets.failing = false;
        // The same backend object answers after the outage: the failure is not remembered, and the
        // old key still opens the row.
        QCOMPARE(await(s.backend->getSessions(QStringLiteral("a"))).size(), 1u);
        // With the key gone, sealed rows fail rather than read as garbage.
        s.secrets.entries.clear();
        s.reopen();
        QVERIFY_THROWS_EXCEPTION(std::exception, await(s.backend->getSessions(QStringLiteral("a"))));
    }

    // Destroyed while an operation waits for the secure store: the operation fails cleanly and
    // touches nothing of the destroyed key store.
    void destroyedWhileWaitingForTheSecureStore()
    {
        QTemporaryDir dir;
        GatedSecureStore secrets;
        auto backend = std::make_unique<DesktopSecureStorageBackend>(secrets, dir.path());
        // Both operations start here and stop before they touch the file: this one at the gate,
        // the next one behind it.
        auto pending = backend->getSessions(QStringLiteral("a"));
        auto queued = backend->getOneTimePreKeys(QStringLiteral("a")); // waits for the first's turn
        // The order is the point of the test: the backend is gone before the gate opens, so the
        // waiting operations go on with nothing to go back to. Both must end with an error and not
        // hang.
        backend.reset();
        secrets.open();
        QVERIFY_THROWS_EXCEPTION(DatabaseError, await(std::move(pending)));
        QVERIFY_THROWS_EXCEPTION(DatabaseError, await(std::move(queued)));
        // No file at all: the database is not opened before the sealing key has arrived, nor once
        // the backend is gone.
        QVERIFY(!QFile::exists(dir.filePath(DesktopSecureStorageBackend::kFileName)));
    }

    void sealKeyIsMadeOnce()
    {
        Store s;
        // Both operations start before either is awaited, on an empty secure store. If each made
        // its own key, the later one would replace the earlier, and rows sealed with that could
        // not be opened again.
        auto a = s.backend->getSessions(QStringLiteral("a"));
        auto b = s.backend->getOneTimePreKeys(QStringLiteral("a"));
        await(std::move(a));
        await(std::move(b));
        QCOMPARE(s.secrets.entries.size(), 1u);
        // One read for two operations: the second uses the key that the first one fetched or made.
        QCOMPARE(s.secrets.reads, 1);
    }

    // The service on the real key store: a reopened service continues its sessions, and two
    // accounts on one machine share nothing.
    void serviceContinuesAfterReopen()
    {
        Store s;
        // Held by pointer so that it can be destroyed before the backend it refers to is replaced.
        auto alice = std::make_unique<EncryptionServiceBase>(*s.backend);
        // Bob gets a file and a secure store of his own, like a second machine.
        Store bobStore;
        EncryptionServiceBase bob(*bobStore.backend);
        await(alice->initialize(QStringLiteral("alice")));
        await(bob.initialize(QStringLiteral("bob")));
        const Json otks = bob.getPreKeyBundleForUpload();
        // The uploaded keys are picked by position and offered under id 42, which works because
        // position and id are the same here.
        signal::PreKeyBundle bundle{bob.identityPublicKey(), bob.identitySigningPublicKey(), bob.signedPreKeyPublic(),
                                    bob.signedPreKeySignature(), 42u,
                                    *base64::decode(otks[42]["publicKey"].get<std::string>())};
        await(alice->processPreKeyBundle(QStringLiteral("bob"), bundle));
        const QByteArray first = await(alice->encryptMessage(QStringLiteral("bob"), QByteArrayLiteral("1"))).value();
        // Alice's first envelope names the one-time pre-key she used, so Bob knows which private
        // key to take and then to drop.
        QCOMPARE(*signal::SignalSession::preKeyOneTimeId(signal::asBytes(first.toStdString())), 42u);
        QCOMPARE(await(bob.decryptMessage(QStringLiteral("alice"), first)), QByteArrayLiteral("1"));
        // Key 42 is gone from memory and from the file.
        const auto ids = bob.oneTimePreKeyIds();
        QVERIFY(std::find(ids.begin(), ids.end(), 42u) == ids.end());
        bool stored42 = false;
        for (const PreKey &k : await(bobStore.backend->getOneTimePreKeys(QStringLiteral("bob"))))
            stored42 = stored42 || k.id == 42;
        QVERIFY(!stored42);

        // Encrypted now but opened only after Alice's restart, so it needs the session as it was
        // stored in her file.
        const QByteArray reply = await(bob.encryptMessage(QStringLiteral("alice"), QByteArrayLiteral("r"))).value();
        // A second account on Alice's machine, same key store file.
        await(alice->initialize(QStringLiteral("carol")));
        QVERIFY(!alice->hasSession(QStringLiteral("bob")));

        // The service refers to the backend that reopen() destroys, so it has to go first.
        alice.reset();
        s.reopen();
        alice = std::make_unique<EncryptionServiceBase>(*s.backend);
        await(alice->initialize(QStringLiteral("alice")));
        QVERIFY(alice->hasSession(QStringLiteral("bob")));
        QCOMPARE(await(alice->decryptMessage(QStringLiteral("bob"), reply)), QByteArrayLiteral("r"));
        const QByteArray next = await(alice->encryptMessage(QStringLiteral("bob"), QByteArrayLiteral("2"))).value();
        QCOMPARE(next.at(0), '\x00');
        QCOMPARE(await(bob.decryptMessage(QStringLiteral("alice"), next)), QByteArrayLiteral("2"));
        QVERIFY(await(s.backend->getSessions(QStringLiteral("carol"))).size() <= 1u); // at most its index entry
        await(bobStore.backend->close());
    }
};

namespace {

// Alice, in a key store of her own, writing to Bob, whose key store is the one looked at. Bob's
// one-time pre-key 42 is in her bundle, so her first messages carry it.
struct AliceToBob {
    Store aliceStore;
    Store bobStore;
    // The services are declared after the stores whose backends they refer to, so they are built
    // after them and destroyed before them.
    EncryptionServiceBase alice{*aliceStore.backend};
    EncryptionServiceBase bob{*bobStore.backend};

    AliceToBob()
    {
        await(alice.initialize(QStringLiteral("alice")));
        await(bob.initialize(QStringLiteral("bob")));
        const Json otks = bob.getPreKeyBundleForUpload();
        signal::PreKeyBundle bundle{bob.identityPublicKey(), bob.identitySigningPublicKey(), bob.signedPreKeyPublic(),
                                    bob.signedPreKeySignature(), 42u,
                                    *base64::decode(otks[42]["publicKey"].get<std::string>())};
        await(alice.processPreKeyBundle(QStringLiteral("bob"), bundle));
    }
    // The body runs before any member is destroyed, so both backends are closed while the services
    // still exist.
    ~AliceToBob()
    {
        await(aliceStore.backend->close());
        await(bobStore.backend->close());
    }

    // Each call moves Alice's session on by one message, so equal texts give different envelopes
    // and the order of the calls is the order of the messages.
    QByteArray send(const QByteArray &text)
    {
        return await(alice.encryptMessage(QStringLiteral("bob"), text)).value();
    }
    // Looks in Bob's file. What his running service holds is asked through oneTimePreKeyIds(), and
    // the two differ while a batch is open.
    [[nodiscard]] bool storedKey42()
    {
        bool found = false;
        for (const PreKey &k : await(bobStore.backend->getOneTimePreKeys(QStringLiteral("bob"))))
            found = found || k.id == 42;
        return found;
    }
};

// Bob as his next start makes him: a service of its own over what his file holds.
struct NextStart {
    // Opens Bob's file through a second backend while his first one may still be in use. It shares
    // the secure store, so it has the same sealing key. The backend is declared first because the
    // service refers to it.
    DesktopSecureStorageBackend backend;
    EncryptionServiceBase service{backend};
    explicit NextStart(Store &store) : backend(store.secrets, store.dir.path())
    {
        await(service.initialize(QStringLiteral("bob")));
    }
    ~NextStart() { await(backend.close()); }
};

QByteArray decryptIn(EncryptionServiceBase::SessionBatch &batch, const QByteArray &envelope)
{
    return await(batch.decrypt(QStringLiteral("alice"), envelope));
}

} // namespace

class SessionBatchTest : public QObject {
    Q_OBJECT

private slots:
    // The batch's sessions and the one-time pre-key its first message used reach the file in
    // one transaction at the commit, and not before.
    void storesOnceAtTheCommit()
    {
        AliceToBob c;
        QList<QByteArray> envelopes;
        // All ten are made before Bob opens one, as they would pile up while he is offline.
        for (int i = 0; i < 10; ++i)
            envelopes << c.send(QByteArray::number(i));
        EncryptionServiceBase::SessionBatch batch = await(c.bob.beginBatch());
        // Taken after the batch has begun, so the difference counts only what decrypting and
        // committing write.
        const std::uint64_t commitsBefore = c.bobStore.backend->commits();
        for (int i = 0; i < 10; ++i)
            QCOMPARE(decryptIn(batch, envelopes[i]), QByteArray::number(i));
        QCOMPARE(c.bobStore.backend->commits(), commitsBefore);
        {
            // Until then the file is as before the batch: the same envelopes open there again.
            NextStart before(c.bobStore);
            // The file still lacks the session and still has key 42, although the running service
            // has used both. The scope ends this second backend before the commit.
            QVERIFY(!before.service.hasSession(QStringLiteral("alice")));
            QVERIFY(c.storedKey42());
        }
        // In memory the key is gone as soon as it is used, ahead of the file, so it cannot serve a
        // second first message.
        const auto held = c.bob.oneTimePreKeyIds();
        QVERIFY(std::find(held.begin(), held.end(), 42u) == held.end());

        await(batch.commit());
        QVERIFY(!batch.isOpen());
        // Exactly one more commit: the session and the removal of key 42 go together. With two
        // commits, a stop in between could leave one without the other.
        QCOMPARE(c.bobStore.backend->commits(), commitsBefore + 1);
        QVERIFY(!c.storedKey42());
        NextStart after(c.bobStore);
        QVERIFY(after.service.hasSession(QStringLiteral("alice")));
        // An eleventh message opens only if the stored session includes the progress of the ten
        // before it.
        QCOMPARE(await(after.service.decryptMessage(QStringLiteral("alice"), c.send("10"))), QByteArrayLiteral("10"));
        // What the batch decrypted is not opened a second time.
        QVERIFY_THROWS_EXCEPTION(std::exception, await(after.service.decryptMessage(QStringLiteral("alice"), envelopes[9])));
    }

    // One envelope that does not open fails alone; the batch goes on and stores the rest.
    void aFailedEntryLosesNoOther()
    {
        AliceToBob c;
        const QByteArray first = c.send("0");
        QCOMPARE(await(c.bob.decryptMessage(QStringLiteral("alice"), first)), QByteArrayLiteral("0"));
        QByteArray tampered = c.send("1");
        // Flips the lowest bit of the last byte, for example 0x41 to 0x40. Length and layout stay
        // as they were, so only the check of the content can fail.
        tampered[tampered.size() - 1] = char(tampered.at(tampered.size() - 1) ^ 1);
        // Made after the damaged message, so Bob has to open it although the one before it never
        // opened.
        const QByteArray second = c.send("2");
        const QByteArray third = c.send("3");

        EncryptionServiceBase::SessionBatch batch = await(c.bob.beginBatch());
        const std::uint64_t commitsBefore = c.bobStore.backend->commits();
        QVERIFY_THROWS_EXCEPTION(std::exception, decryptIn(batch, tampered));
        QVERIFY(batch.isOpen());
        QCOMPARE(decryptIn(batch, second), QByteArrayLiteral("2"));
        // Not an envelope at all, so this fails in another way than a damaged one. The next
        // message must still open.
        QVERIFY_THROWS_EXCEPTION(std::exception, decryptIn(batch, QByteArrayLiteral("kein Umschlag")));
        QCOMPARE(decryptIn(batch, third), QByteArrayLiteral("3"));
        await(batch.commit());
        QCOMPARE(c.bobStore.backend->commits(), commitsBefore + 1);

        NextStart after(c.bobStore);
        QCOMPARE(await(after.service.decryptMessage(QStringLiteral("alice"), c.send("4"))), QByteArrayLiteral("4"));
        // The third message was opened inside the batch, and the refusal shows that this was
        // stored in spite of the two failures around it.
        QVERIFY_THROWS_EXCEPTION(std::exception, await(after.service.decryptMessage(QStringLiteral("alice"), third)));
    }

    void aDroppedBatchLeavesMemoryAsStored_data()
    {
        QTest::addColumn<bool>("firstMessageInside");
        // With true the session itself comes from the batch and must vanish with it. With false it
        // existed before and must go back to where it stood after message 0.
        QTest::newRow("session set up by the batch") << true;
        QTest::newRow("session held before") << false;
    }

    // A batch that ends without its commit (its caller failed or went) changes nothing: the
    // service decrypts the same envelopes again, as a repeat of the catch-up brings them.
    void aDroppedBatchLeavesMemoryAsStored()
    {
        QFETCH(bool, firstMessageInside);
        AliceToBob c;
        QList<QByteArray> envelopes;
        for (int i = 0; i < 4; ++i)
            envelopes << c.send(QByteArray::number(i));
        // Without the first message inside, envelope 0 is opened before the batch and cannot be
        // opened again, so the loops start at 1.
        const int from = firstMessageInside ? 0 : 1;
        if (!firstMessageInside)
            QCOMPARE(await(c.bob.decryptMessage(QStringLiteral("alice"), envelopes[0])), QByteArrayLiteral("0"));
        const std::uint64_t commitsBefore = c.bobStore.backend->commits();
        // In the first case this list still has key 42, which the batch uses up and must give
        // back. In the second it was used before the batch began.
        const auto keysBefore = c.bob.oneTimePreKeyIds();
        {
            // The end of this scope destroys the batch without a commit, which is what undoes its
            // work.
            EncryptionServiceBase::SessionBatch batch = await(c.bob.beginBatch());
            for (int i = from; i < 4; ++i)
                QCOMPARE(decryptIn(batch, envelopes[i]), QByteArray::number(i));
        }
        QCOMPARE(c.bobStore.backend->commits(), commitsBefore);
        QCOMPARE(c.bob.oneTimePreKeyIds(), keysBefore);
        QCOMPARE(c.bob.hasSession(QStringLiteral("alice")), !firstMessageInside);
        // Opening the same envelopes again works only if the keys used for them in the batch are
        // back in memory.
        for (int i = from; i < 4; ++i)
            QCOMPARE(await(c.bob.decryptMessage(QStringLiteral("alice"), envelopes[i])), QByteArray::number(i));
    }

    // Storing anything for a peer while its batch is open would store the batch's progress with
    // it, ahead of the messages: an answer to that peer waits for the commit.
    void theBatchedPeerWaitsForTheCommit()
    {
        AliceToBob c;
        // The session exists before the batch, so the answer below waits for the batch and not for
        // a missing session.
        QCOMPARE(await(c.bob.decryptMessage(QStringLiteral("alice"), c.send("0"))), QByteArrayLiteral("0"));
        const QByteArray inBatch = c.send("1");
        EncryptionServiceBase::SessionBatch batch = await(c.bob.beginBatch());
        QCOMPARE(decryptIn(batch, inBatch), QByteArrayLiteral("1"));

        std::optional<QByteArray> answer;
        // This coroutine captures by reference, so the lambda and answer must outlive it. That
        // holds because it is awaited before the test function ends.
        auto answerAlice = [&]() -> QCoro::Task<void> {
            answer = co_await c.bob.encryptMessage(QStringLiteral("alice"), QByteArrayLiteral("antwort"));
        };
        QCoro::Task<void> answering = answerAlice();
        // A trip through the key store's worker and the event loop: the answer still waits.
        (void)await(c.bobStore.backend->getSessions(QStringLiteral("bob")));
        // Only noted here. A failing QVERIFY would return at once and leave the coroutine waiting
        // with references to locals that are gone.
        const bool waited = !answer;
        QByteArray openedMeanwhile;
        {
            NextStart meanwhile(c.bobStore);
            // A fresh service can open the batched envelope, so the waiting answer has not stored
            // the batch's progress early.
            openedMeanwhile = await(meanwhile.service.decryptMessage(QStringLiteral("alice"), inBatch));
        }
        // Checked once the answer has ended, which the commit lets go on.
        await(batch.commit());
        await(std::move(answering));
        QVERIFY(waited);
        QCOMPARE(openedMeanwhile, QByteArrayLiteral("1"));
        QVERIFY(answer);
        // Alice can open the answer, so it was encrypted from a session that still fits hers after
        // the commit.
        QCOMPARE(await(c.alice.decryptMessage(QStringLiteral("bob"), *answer)), QByteArrayLiteral("antwort"));
    }
};

KORVELIN_TEST(DatabaseTest)
KORVELIN_TEST(SecureStoreTest)
KORVELIN_TEST(DesktopSecureStorageBackendTest)
KORVELIN_TEST(SessionBatchTest)
#include "keystore_test.moc"
