// History backup, draft synchronisation and cross-device search against fake bridges.

#include "scoped_time_zone.h"
#include "fake_bridges.h"

#include "korvelin_test.h"
#include "model/json_qt.h"
#include "services/cross_device_search.h"
#include "services/draft_sync_service.h"
#include "services/history_backup_crypto.h"
#include "services/history_backup_service.h"
#include "util/base64.h"

#include "errors/signal_errors.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QTest>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>

using namespace korvelin;
using korvelin::testing::FakeBackupBridge;
using korvelin::testing::FakeDraftBridge;

namespace {

// Gives lower-case digits, two per byte, so an expected key string must be written in lower case;
// a 32-byte key becomes 64 characters.
QString hex(signal::ByteView bytes)
{
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(bytes.data()), qsizetype(bytes.size())).toHex());
}

// Takes the string byte by byte, so a letter outside ASCII counts as several bytes: "Hallo Ben"
// gives 9 bytes, but "Grüße" would give 7 for its 5 letters.
signal::Bytes bytesOf(const std::string &s) { return {s.begin(), s.end()}; }

// Throws when the member is not a JSON string, so a field of the wrong type ends the test instead
// of being converted.
std::string text(const Json &v) { return v.get<std::string>(); }

// Precondition: the text must parse, because the result is dereferenced without a check. Only for
// literals written in the tests.
Timestamp utc(const char *iso) { return *Timestamp::parse(iso); }

using korvelin::testing::ScopedTimeZone;

// The hex key below and the ready-made blobs further down belong to exactly this password and user
// name. Changing either means computing all of them anew.
const QString kPassword = QStringLiteral("anna1234");
const QString kUser = QStringLiteral("anna");
// HKDF-SHA-256("anna1234", info "anna", salt "quillon-tapestry-fernow-w2"), computed independently.
constexpr const char *kAnnaKeyHex = "0e07f3ab4aa53354c4e4868b73287fba8f08d451c7c654a4c72a863dcea7df24";

} // namespace

// Checks key derivation and body encryption on their own, with neither bridge nor clock. The known
// answers come from independent implementations, so a change that still encrypts and decrypts
// consistently, but no longer fits data already stored or other devices, fails here.
class HistoryBackupCryptoTest : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls the function with the _data suffix first and then runs the test of the same
    // name once for each row. The column types must match those in QFETCH.
    void deriveKnownAnswers_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("username");
        QTest::addColumn<QString>("keyHex");
        // Uses the shared constant, which ties this row to entryForm(), where a stored entry is
        // opened with the same hex key.
        QTest::newRow("ascii") << kPassword << kUser << QString::fromLatin1(kAnnaKeyHex);
        // The user name is used as handed over: another letter case is another key.
        QTest::newRow("not normalised") << kPassword << QStringLiteral("Anna")
                                        << "2da9977261ecaf2068de644c714d2a41f693a27d70aa109c336585321fe25d9b";
        // Letters outside ASCII in both inputs pin the text encoding: the same words turned into
        // Latin-1 bytes would derive another key.
        QTest::newRow("utf-8") << QStringLiteral("pässwört") << QStringLiteral("jörg@korvelin.local")
                               << "171929c1f03359ad9f2ffa8801cf69c9005dde0dec8e691acb5c9e7f27d51da8";
    }
    void deriveKnownAnswers()
    {
        QFETCH(QString, password);
        QFETCH(QString, username);
        QFETCH(QString, keyHex);
        const auto key = HistoryBackupCrypto::deriveBackupKey(password, username);
        // 32 bytes are the 256 bits that AES-256 takes as its key.
        QCOMPARE(key.size(), std::size_t(32));
        QCOMPARE(hex(key.view()), keyHex);
    }

    void decryptKnownAnswer()
    {
        // Made by an independent AES-256-GCM implementation under the ascii key above.
        const auto key = HistoryBackupCrypto::deriveBackupKey(kPassword, kUser);
        // The 16 base64 characters of the nonce are 12 bytes. The 44 of the ciphertext are 33
        // bytes: the 14 letters of the text take 17 bytes in UTF-8, and the 16-byte GCM tag
        // follows them.
        const auto nonce = *base64::decode("AAECAwQFBgcICQoL");
        const auto ct = *base64::decode("HSLzQL1MZ+hE5JKX6t5gX8VO2OUbM4oXYa5TlzPPoLYd");
        // Only decryption can be held against a fixed outside value, since encryptBody() takes no
        // nonce and its result differs on each call. The round trip in the next test ties
        // encryption to this known answer.
        const auto plain = HistoryBackupCrypto::decryptBody(key.view(), nonce, ct);
        QCOMPARE(QString::fromUtf8(reinterpret_cast<const char *>(plain.data()), qsizetype(plain.size())),
                 QStringLiteral("Grüße aus Köln"));
    }

    void encryptFreshNonceAndRoundTrip()
    {
        // Both calls get the same key and the same text, so any difference between a and b can
        // only come from the nonce. In GCM a nonce used twice under one key reveals how the two
        // texts differ and breaks the protection of the tag, hence the demand for a fresh one.
        const auto key = HistoryBackupCrypto::deriveBackupKey(kPassword, kUser);
        const auto plain = bytesOf("Hallo Ben");
        const auto a = HistoryBackupCrypto::encryptBody(key.view(), plain);
        const auto b = HistoryBackupCrypto::encryptBody(key.view(), plain);
        QCOMPARE(a.nonce.size(), std::size_t(12));
        // The tag is appended to the ciphertext and not kept apart: 9 bytes of text become 25.
        // Code that cuts or measures a stored body relies on this.
        QCOMPARE(a.ciphertext.size(), plain.size() + 16);
        QVERIFY(a.nonce != b.nonce);
        QVERIFY(a.ciphertext != b.ciphertext);
        QVERIFY(a.ciphertext != plain);
        QCOMPARE(HistoryBackupCrypto::decryptBody(key.view(), a.nonce, a.ciphertext), plain);
    }

    void decryptFails_data()
    {
        // The value in this column picks the branch in decryptFails(). "truncated" has no branch
        // of its own and is served by the final else, so a new row needs its own branch or it
        // would merely repeat the truncation.
        QTest::addColumn<QString>("damage");
        QTest::newRow("wrong key") << "key";
        QTest::newRow("ciphertext byte") << "ciphertext";
        QTest::newRow("tag byte") << "tag";
        QTest::newRow("nonce byte") << "nonce";
        QTest::newRow("short nonce") << "shortNonce";
        QTest::newRow("shorter than tag") << "truncated";
    }
    void decryptFails()
    {
        QFETCH(QString, damage);
        auto key = HistoryBackupCrypto::deriveBackupKey(kPassword, kUser);
        // Sealed anew for each row, so damage does not carry over. "geheim" gives 22 bytes: index
        // 0 lies in the encrypted text, the last byte in the tag, and a cut to 10 bytes leaves
        // less than one whole tag.
        auto sealed = HistoryBackupCrypto::encryptBody(key.view(), bytesOf("geheim"));
        if (damage == QLatin1String("key"))
            key = HistoryBackupCrypto::deriveBackupKey(kPassword, QStringLiteral("ben"));
        else if (damage == QLatin1String("ciphertext"))
            sealed.ciphertext[0] ^= 1;
        else if (damage == QLatin1String("tag"))
            sealed.ciphertext.back() ^= 1;
        else if (damage == QLatin1String("nonce"))
            sealed.nonce[5] ^= 1;
        else if (damage == QLatin1String("shortNonce"))
            sealed.nonce.pop_back();
        else
            sealed.ciphertext.resize(10);
        // The same exception type covers wrong lengths as well as a failed tag check, so a caller
        // needs to catch only this one to treat a body as unreadable.
        QVERIFY_THROWS_EXCEPTION(signal::CryptoException,
                                 (void)HistoryBackupCrypto::decryptBody(key.view(), sealed.nonce, sealed.ciphertext));
    }
};

// Runs the service against a fake bridge that each test creates for itself: uploads records what
// was sent, stored holds the entries a restore is answered from and may be altered by the test,
// and fetches records the since value of each request. Only the clock is shared, so a test that
// moves it puts it back.
class HistoryBackupServiceTest : public QObject {
    Q_OBJECT
private:
    const Timestamp _now = utc("2026-12-15T09:00:00.000Z");
    // Starts from _now, which must therefore stay declared before it: members are initialised in
    // the order of their declaration.
    ManualClock _clock{_now};

private slots:
    void withoutKeyNothingHappens_data()
    {
        // The key is derived from both values, so a single missing one is enough to leave the
        // service without a key.
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("username");
        QTest::newRow("empty password") << QString() << kUser;
        QTest::newRow("empty user name") << kPassword << QString();
    }
    void withoutKeyNothingHappens()
    {
        QFETCH(QString, password);
        QFETCH(QString, username);
        FakeBackupBridge bridge;
        HistoryBackupService service(bridge, _clock);
        service.init(password, username);
        QVERIFY(!service.hasKey());
        // Must be silently dropped. Sending is impossible without a key, as the only alternative
        // would be an unencrypted text.
        service.backup(QStringLiteral("sent"), QStringLiteral("1"), QStringLiteral("ben"), QStringLiteral("x"), _now);
        QVERIFY(bridge.uploads.empty());
        QVERIFY(QCoro::waitFor(service.restore()).isEmpty());
        QVERIFY(bridge.fetches.empty()); // answered at once, without asking the service
    }

    void laterInitWithEmptyPasswordKeepsKey()
    {
        FakeBackupBridge bridge;
        HistoryBackupService service(bridge, _clock);
        service.init(kPassword, kUser);
        // An empty password means that nothing new is known, not that the key is to be forgotten.
        service.init(QString(), kUser);
        QVERIFY(service.hasKey());
        service.backup(QStringLiteral("sent"), QStringLiteral("1"), QStringLiteral("ben"), QStringLiteral("hi"), _now);
        // A round trip and not just hasKey(): the key that was kept must still encrypt and
        // decrypt.
        QCOMPARE(QCoro::waitFor(service.restore()).size(), 1);
    }

    void entryForm()
    {
        // The sign in a POSIX zone runs the other way round, counting hours west as positive, so
        // -2 lies east. A fixed zone makes the conversion to UTC visible whatever the machine is
        // set to.
        ScopedTimeZone zone("EET-2"); // two hours east of UTC, no daylight saving
        FakeBackupBridge bridge;
        HistoryBackupService service(bridge, _clock);
        service.init(kPassword, kUser);
        // The last argument marks the fields as local time and not UTC. Noon in this zone is 10:00
        // UTC, which is the timestamp expected in the entry below.
        const Timestamp noonLocal = *Timestamp::fromFields(2026, 6, 1, 12, 0, 0, 0, false);
        service.backup(QStringLiteral("received"), QStringLiteral("m-1"), QStringLiteral("ben"),
                       QStringLiteral("Grüße"), noonLocal);
        QCOMPARE(bridge.uploads.size(), std::size_t(1));
        QCOMPARE(bridge.uploads[0].size(), std::size_t(1)); // exactly this one entry
        const Json &e = bridge.uploads[0][0];
        // Collected in iteration order and compared as one string, so the test pins names, number
        // and order of the members. The expected order is not alphabetical: Json has to keep the
        // order of insertion.
        QStringList keys;
        for (auto it = e.begin(); it != e.end(); ++it)
            keys << QString::fromStdString(it.key());
        QCOMPARE(keys.join(QLatin1Char(',')), QStringLiteral("msgId,peerUsername,direction,timestamp,nonce,ciphertext"));
        QCOMPARE(text(e["msgId"]), std::string("m-1"));
        QCOMPARE(text(e["peerUsername"]), std::string("ben"));
        QCOMPARE(text(e["direction"]), std::string("received"));
        QCOMPARE(text(e["timestamp"]), std::string("2026-06-01T10:00:00.000Z"));
        const auto nonce = base64::decode(text(e["nonce"]));
        const auto ct = base64::decode(text(e["ciphertext"]));
        QVERIFY(nonce && nonce->size() == 12);
        // The size is counted in bytes: the 5 letters take 7 in UTF-8, and with the tag that makes
        // 23.
        QVERIFY(ct && ct->size() == std::string("Grüße").size() + 16);
        // Decrypts under the independently computed key: the form other devices read.
        const QByteArray rawKey = QByteArray::fromHex(kAnnaKeyHex);
        const signal::Bytes key(rawKey.begin(), rawKey.end());
        const auto plain = HistoryBackupCrypto::decryptBody(key, *nonce, *ct);
        QCOMPARE(std::string(plain.begin(), plain.end()), std::string("Grüße"));
        QVERIFY(e.dump().find("Gr") == std::string::npos);
    }

    void twoDevicesOfOneAccount()
    {
        FakeBackupBridge bridge; // the service both devices share
        HistoryBackupService a(bridge, _clock);
        HistoryBackupService b(bridge, _clock);
        // Has the same password but another user name. That alone gives another key, since the
        // user name goes into the derivation.
        HistoryBackupService stranger(bridge, _clock);
        a.init(kPassword, kUser);
        b.init(kPassword, kUser);
        stranger.init(kPassword, QStringLiteral("ben"));
        a.backup(QStringLiteral("sent"), QStringLiteral("1"), QStringLiteral("ben"), QStringLiteral("eins"), _now);
        a.backup(QStringLiteral("received"), QStringLiteral("2"), QStringLiteral("ben"), QStringLiteral("zwei"),
                 _now.addSeconds(1));
        // Device b has sent nothing itself. It can read the entries only because the same password
        // and user name lead to the same key, with no exchange between the devices.
        const auto restored = QCoro::waitFor(b.restore());
        QCOMPARE(restored.size(), 2);
        // Entries come back in the order they were stored, and every field must survive the trip.
        // The time was handed over in UTC and is returned as local time, hence toLocal() here and
        // the isUtc() check below.
        QCOMPARE(restored[0], (RestoredMessage{QStringLiteral("1"), QStringLiteral("ben"), QStringLiteral("sent"),
                                               _now.toLocal(), QStringLiteral("eins")}));
        QCOMPARE(restored[1].text, QStringLiteral("zwei"));
        QCOMPARE(restored[1].direction, QStringLiteral("received"));
        QVERIFY(!restored[0].timestamp.isUtc());
        // Entries under a foreign key are left out one by one, so a restore that can read none of
        // them ends as an empty list and not as an error.
        QVERIFY(QCoro::waitFor(stranger.restore()).isEmpty());
    }

    void restorePassesSince()
    {
        // The since text must reach the bridge unchanged, and a restore without one must pass no
        // value at all. An empty string would not be the same.
        FakeBackupBridge bridge;
        HistoryBackupService service(bridge, _clock);
        service.init(kPassword, kUser);
        (void)QCoro::waitFor(service.restore(QStringLiteral("2026-12-15T08:00:00.000Z")));
        (void)QCoro::waitFor(service.restore());
        QCOMPARE(bridge.fetches.size(), std::size_t(2));
        QCOMPARE(bridge.fetches[0].value_or(QString()), QStringLiteral("2026-12-15T08:00:00.000Z"));
        QVERIFY(!bridge.fetches[1]);
    }

    // One bad entry between two good ones: only it is dropped.
    void badEntryDropped_data()
    {
        // The rows cover a failed tag check, missing members, members of the wrong type or length,
        // and one body that decrypts but is not text. All of them must have the same outcome: the
        // entry vanishes without disturbing its neighbours.
        QTest::addColumn<QString>("damage");
        QTest::newRow("ciphertext damaged") << "ciphertext";
        QTest::newRow("tag damaged") << "tag";
        QTest::newRow("no nonce") << "noNonce";
        QTest::newRow("no ciphertext") << "noCiphertext";
        QTest::newRow("nonce not base64") << "nonceText";
        QTest::newRow("nonce a number") << "nonceNumber";
        QTest::newRow("nonce of 8 bytes") << "shortNonce";
        QTest::newRow("msgId a number") << "msgIdNumber";
        QTest::newRow("direction an object") << "directionObject";
        QTest::newRow("timestamp a number") << "timestampNumber";
        QTest::newRow("not an object") << "array";
        QTest::newRow("other key") << "otherKey";
        QTest::newRow("body not utf-8") << "notUtf8";
    }
    void badEntryDropped()
    {
        QFETCH(QString, damage);
        FakeBackupBridge bridge;
        HistoryBackupService service(bridge, _clock);
        service.init(kPassword, kUser);
        for (const char *id : {"1", "2", "3"})
            service.backup(QStringLiteral("sent"), QString::fromLatin1(id), QStringLiteral("ben"),
                           QStringLiteral("Text ") + QString::fromLatin1(id), _now);
        // A reference into what the bridge will answer with, so each change below reaches the
        // restore directly. Index 1 is the middle entry, with id "2".
        Json &e = bridge.stored[1];
        // Decoded before any damage is done, because the branches that alter bytes start from the
        // valid body. "Text 2" gives 22 bytes, the last 16 of them the tag.
        auto ct = *base64::decode(text(e["ciphertext"]));
        if (damage == QLatin1String("ciphertext")) {
            // Changes one bit of the encrypted text and leaves the tag alone. GCM covers both, so
            // either change makes the whole entry unreadable.
            ct[0] ^= 0x40;
            e["ciphertext"] = base64::encode(ct);
        } else if (damage == QLatin1String("tag")) {
            ct.back() ^= 1;
            e["ciphertext"] = base64::encode(ct);
        } else if (damage == QLatin1String("noNonce"))
            e.erase("nonce");
        else if (damage == QLatin1String("noCiphertext"))
            e.erase("ciphertext");
        else if (damage == QLatin1String("nonceText"))
            e["nonce"] = "not base64!";
        else if (damage == QLatin1String("nonceNumber"))
            e["nonce"] = 12;
        else if (damage == QLatin1String("shortNonce"))
            e["nonce"] = base64::encode(std::string(8, 'x'));
        else if (damage == QLatin1String("msgIdNumber"))
            e["msgId"] = 2;
        else if (damage == QLatin1String("directionObject"))
            e["direction"] = Json::object();
        else if (damage == QLatin1String("timestampNumber"))
            e["timestamp"] = 1765789200;
        else if (damage == QLatin1String("array"))
            e = Json::array({1, 2});
        else if (damage == QLatin1String("otherKey")) {
            // A second service with its own bridge makes a complete, well-formed entry under
            // another password. It replaces the middle one, so the key is all that keeps it from
            // being read.
            FakeBackupBridge tap;
            HistoryBackupService old(tap, _clock);
            old.init(QStringLiteral("earlier password"), kUser);
            old.backup(QStringLiteral("sent"), QStringLiteral("2"), QStringLiteral("ben"), QStringLiteral("x"), _now);
            e = tap.stored[0];
        } else if (damage == QLatin1String("notUtf8")) {
            // Sealed under the right key, so decryption and the tag check succeed and only the
            // conversion to text can refuse it. The byte 0xff never occurs in UTF-8.
            const auto key = HistoryBackupCrypto::deriveBackupKey(kPassword, kUser);
            const signal::Bytes bad{0xff, 0xfe, 0x41};
            const auto sealed = HistoryBackupCrypto::encryptBody(key.view(), bad);
            e["nonce"] = base64::encode(sealed.nonce);
            e["ciphertext"] = base64::encode(sealed.ciphertext);
        }
        const auto restored = QCoro::waitFor(service.restore());
        // Two of three entries are left, in their old order. The third proves that the restore
        // went on after the bad one.
        QCOMPARE(restored.size(), 2);
        QCOMPARE(restored[0].msgId, QStringLiteral("1"));
        QCOMPARE(restored[1].msgId, QStringLiteral("3"));
        QCOMPARE(restored[1].text, QStringLiteral("Text 3"));
    }

    void defaultsOfMissingFields()
    {
        FakeBackupBridge bridge;
        HistoryBackupService service(bridge, _clock);
        service.init(kPassword, kUser);
        service.backup(QStringLiteral("sent"), QStringLiteral("1"), QStringLiteral("ben"), QStringLiteral("a"), _now);
        service.backup(QStringLiteral("sent"), QStringLiteral("2"), QStringLiteral("ben"), QStringLiteral("b"), _now);
        service.backup(QStringLiteral("sent"), QStringLiteral("3"), QStringLiteral("ben"), QStringLiteral("c"), _now);
        // The nonce and the ciphertext stay, so this entry still decrypts. A missing member gets a
        // default value, whereas one of the wrong type, as in badEntryDropped(), costs the whole
        // entry.
        bridge.stored[0].erase("direction");
        bridge.stored[0].erase("timestamp");
        bridge.stored[0].erase("msgId");
        bridge.stored[0].erase("peerUsername");
        // A string that is no time is treated like a missing one, unlike a number in the same
        // place, which drops the entry.
        bridge.stored[1]["timestamp"] = "gestern";
        bridge.stored[2]["timestamp"] = "2026-12-01T10:00:00"; // no zone: local as written
        // Moved on by half an hour after the backups, so the default can be told apart from the
        // time of sending: 09:30 must be the moment of the restore, while 09:00 would be the value
        // from the backup.
        _clock.set(utc("2026-12-15T09:30:00.000Z"));
        const auto restored = QCoro::waitFor(service.restore());
        QCOMPARE(restored.size(), 3);
        QCOMPARE(restored[0].direction, QStringLiteral("received"));
        QCOMPARE(restored[0].msgId, QString());
        QCOMPARE(restored[0].peerUsername, QString());
        QCOMPARE(restored[0].timestamp, utc("2026-12-15T09:30:00.000Z").toLocal());
        QCOMPARE(restored[1].timestamp, utc("2026-12-15T09:30:00.000Z").toLocal());
        // Not shifted by any zone offset: ten o'clock as written is ten o'clock local time.
        QCOMPARE(restored[2].timestamp, *Timestamp::fromFields(2026, 12, 1, 10, 0, 0, 0, false));
        // Qt Test runs all test functions on one object, so the clock would otherwise start the
        // next test at 09:30.
        _clock.set(_now);
    }

    // The answer names no request, so restores are sent one after another, in the order
    // they were asked for, and each queued one still delivers what its own fetch answered.
    void restoresRunOneAtATime()
    {
        FakeBackupBridge bridge;
        HistoryBackupService service(bridge, _clock);
        service.init(kPassword, kUser);
        service.backup(QStringLiteral("sent"), QStringLiteral("1"), QStringLiteral("ben"), QStringLiteral("a"), _now);
        // From here on the bridge leaves each fetch unanswered until release() is called, which
        // lets the test look at the state between two steps.
        bridge.hold = true;
        std::optional<QList<RestoredMessage>> first;
        std::optional<QList<RestoredMessage>> second;
        std::optional<QList<RestoredMessage>> third;
        // The captures live in the lambda object, not in the coroutine. The lambdas therefore have
        // names and last as long as the test: called as temporaries, they would be gone when the
        // coroutine resumes and writes its result.
        auto runFirst = [&]() -> QCoro::Task<> { first = co_await service.restore(); };
        auto runSecond = [&]() -> QCoro::Task<> { second = co_await service.restore(QStringLiteral("2026-01-01T00:00:00.000Z")); };
        auto runThird = [&]() -> QCoro::Task<> { third = co_await service.restore(QStringLiteral("2026-02-01T00:00:00.000Z")); };
        // A QCoro task runs at once up to its first suspension, so this call already sends the
        // fetch and the next one already takes its place in the queue, before the event loop has
        // run.
        auto t1 = runFirst();
        auto t2 = runSecond();
        QCOMPARE(bridge.fetches.size(), std::size_t(1)); // the second waits for the first
        bridge.release();
        // The macro runs the event loop while it waits, which gives the waiting restore its chance
        // to go on. The second fetch going out shows that the turn was passed on.
        QTRY_COMPARE_WITH_TIMEOUT(bridge.fetches.size(), std::size_t(2), 30000);
        // By the time the second fetch is out, the first restore has delivered its result, and the
        // second has none yet, as its answer is still held back.
        QVERIFY(first);
        QCOMPARE(first->size(), 1);
        QVERIFY(!second);
        auto t3 = runThird(); // asked while the second runs: it waits for it
        QCOMPARE(bridge.fetches.size(), std::size_t(2));
        // The bridge is still holding, so each release() answers just the one fetch now under way.
        bridge.release();
        QTRY_VERIFY_WITH_TIMEOUT(second.has_value(), 30000);
        QCOMPARE(second->size(), 1);
        QCOMPARE(second->at(0).text, QStringLiteral("a"));
        QTRY_COMPARE_WITH_TIMEOUT(bridge.fetches.size(), std::size_t(3), 30000);
        bridge.release();
        QTRY_VERIFY_WITH_TIMEOUT(third.has_value(), 30000);
        QCOMPARE(third->size(), 1);
        QCOMPARE(bridge.fetches[1].value_or(QString()), QStringLiteral("2026-01-01T00:00:00.000Z"));
        QCOMPARE(bridge.fetches[2].value_or(QString()), QStringLiteral("2026-02-01T00:00:00.000Z"));
        // The peak over the whole test: at no time were two fetches open together, since their
        // answers could not have been told apart.
        QCOMPARE(bridge.maxInFlight, 1);
    }

    // The turn passes straight to the restore that waited: one asked for the moment the running
    // restore ended (here by its own caller, before the waiting one could go on) comes after it.
    void waitingRestoreIsNotOvertaken()
    {
        FakeBackupBridge bridge;
        HistoryBackupService service(bridge, _clock);
        service.init(kPassword, kUser);
        bridge.hold = true;
        // Records the order in which the restores end, which is the order the test is about.
        std::vector<int> finished;
        std::vector<QCoro::Task<>> later;
        // A std::function declared before it gets its value, because the coroutine has to start
        // another run of itself and needs a name it can capture.
        std::function<QCoro::Task<>(int, std::optional<QString>)> run;
        run = [&](int n, std::optional<QString> since) -> QCoro::Task<> {
            (void)co_await service.restore(std::move(since));
            finished.push_back(n);
            // This point is reached inside the caller of the first restore, while the second is
            // still waiting. Holding is switched off before the third is asked for, so the
            // remaining fetches are answered without further release() calls.
            if (n == 1) {
                bridge.hold = false;
                // The task goes into a vector of the test, since a local one would end with this
                // coroutine while the third restore is still queued.
                later.push_back(run(3, QStringLiteral("2026-03-01T00:00:00.000Z")));
            }
        };
        auto t1 = run(1, std::nullopt);
        auto t2 = run(2, QStringLiteral("2026-01-01T00:00:00.000Z"));
        bridge.release();
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), std::size_t(3), 30000);
        // Had the third restore taken the free turn, this would read 1, 3, 2. The since dates
        // below show the same for the fetches: January belongs to the second and March to the
        // third.
        QCOMPARE(finished, (std::vector<int>{1, 2, 3}));
        QCOMPARE(bridge.fetches.size(), std::size_t(3));
        QCOMPARE(bridge.fetches[1].value_or(QString()), QStringLiteral("2026-01-01T00:00:00.000Z"));
        QCOMPARE(bridge.fetches[2].value_or(QString()), QStringLiteral("2026-03-01T00:00:00.000Z"));
        QCOMPARE(bridge.maxInFlight, 1);
    }

    // A service destroyed mid-restore: the running restore and every one queued behind it end
    // with an empty list, so no restore (nor its caller) is left suspended for ever.
    void destroyedWhileRestoring_data()
    {
        QTest::addColumn<int>("queued");
        QTest::newRow("only the running one") << 0;
        QTest::newRow("two queued behind it") << 2;
    }
    void destroyedWhileRestoring()
    {
        QFETCH(int, queued);
        FakeBackupBridge bridge;
        // On the heap so that the test can end its life at a chosen moment. The bridge is declared
        // before it and outlives it, so the open fetch can still be answered.
        auto service = std::make_unique<HistoryBackupService>(bridge, _clock);
        service->init(kPassword, kUser);
        service->backup(QStringLiteral("sent"), QStringLiteral("1"), QStringLiteral("ben"), QStringLiteral("a"), _now);
        bridge.hold = true;
        std::optional<QList<RestoredMessage>> running;
        // Given its full size before any task starts and not changed afterwards, because the
        // coroutines write into its elements when they end.
        std::vector<std::optional<QList<RestoredMessage>>> waiting(static_cast<std::size_t>(queued));
        auto runRunning = [&]() -> QCoro::Task<> { running = co_await service->restore(); };
        // The index comes in as a parameter and is copied into the coroutine; a captured loop
        // variable would have changed or gone by the time the result is written.
        auto runWaiting = [&](std::size_t i) -> QCoro::Task<> { waiting[i] = co_await service->restore(); };
        auto t1 = runRunning();
        std::vector<QCoro::Task<>> tasks;
        for (std::size_t i = 0; i < waiting.size(); ++i)
            tasks.push_back(runWaiting(i));
        // At this moment one restore waits for the bridge and the others wait for their turn. None
        // of them may touch the service when it resumes.
        service.reset();
        // The queued ones end without waiting for the bridge.
        QTRY_VERIFY_WITH_TIMEOUT(std::all_of(waiting.begin(), waiting.end(), [](const auto &w) { return w.has_value(); }),
                                 5000);
        for (const auto &w : waiting)
            QVERIFY(w->isEmpty());
        // The running restore cannot end yet: it is suspended on the answer the bridge still holds
        // back.
        QVERIFY(!running);
        bridge.release();
        QTRY_VERIFY_WITH_TIMEOUT(running.has_value(), 30000);
        // Empty although the bridge has a readable entry stored: with the service gone, the answer
        // is not evaluated any more.
        QVERIFY(running->isEmpty());
        QCOMPARE(bridge.fetches.size(), std::size_t(1)); // nothing was sent for the queued ones
    }
};

// Tests the drafts held for each peer and their exchange with other devices. A blob is the nonce
// and the ciphertext, each in base64 and joined by a dot, and an empty blob stands for a deletion.
// The service under test is rebuilt before each run, while a second device is played either by
// another service or by sealRaw().
class DraftSyncServiceTest : public QObject {
    Q_OBJECT
private:
    const Timestamp _t0 = utc("2026-12-15T09:00:00.000Z");
    ManualClock _clock{_t0};
    FakeDraftBridge _bridge;
    // Works on _bridge and _clock, so it stays declared after them: members are destroyed in
    // reverse order, and the service has to go first.
    std::unique_ptr<DraftSyncService> _service;

    // Reads a blob as another device of the account would, without the service under test. It
    // expects two valid parts and checks neither, so it is meant for blobs the service itself has
    // produced.
    QString openBlob(const QString &blob)
    {
        const auto parts = blob.split(QLatin1Char('.'));
        const auto key = HistoryBackupCrypto::deriveBackupKey(kPassword, kUser);
        const auto plain = HistoryBackupCrypto::decryptBody(key.view(), *base64::decode(parts[0].toStdString()),
                                                            *base64::decode(parts[1].toStdString()));
        return QString::fromUtf8(reinterpret_cast<const char *>(plain.data()), qsizetype(plain.size()));
    }
    // A blob of any plaintext, as a (possibly misbehaving) other device makes it.
    static QString sealRaw(const std::string &plain, const QString &user = kUser)
    {
        // Another user name gives another key, which is how a test gets a well-formed blob that
        // the service cannot open. The plaintext is taken as it is, so it need not be valid JSON.
        const auto key = HistoryBackupCrypto::deriveBackupKey(kPassword, user);
        const auto s = HistoryBackupCrypto::encryptBody(key.view(), bytesOf(plain));
        return QString::fromStdString(base64::encode(s.nonce) + '.' + base64::encode(s.ciphertext));
    }

private slots:
    // Qt Test calls a slot of this name before each test function and again before each data row,
    // so drafts, recorded puts and clock changes do not carry over. The _data functions run
    // earlier and may not use _service.
    void init()
    {
        _bridge = FakeDraftBridge();
        _clock.set(_t0);
        _service = std::make_unique<DraftSyncService>(_bridge, _clock);
        _service->init(kPassword, kUser);
    }

    void withoutKeyEverythingIsANoOp()
    {
        FakeDraftBridge bridge;
        DraftSyncService service(bridge, _clock);
        service.init(QString(), kUser);
        service.speichere(QStringLiteral("ben"), QStringLiteral("hallo"));
        QVERIFY(bridge.puts.empty());
        // The blob is valid under the usual key, so the only reason to refuse it is that this
        // service has none.
        QVERIFY(!service.uebernehme(QStringLiteral("ben"), sealRaw(R"({"text":"x"})"), _t0));
        const auto list = Json::parse(R"([{"peer":"ben","blob":"","updatedAt":"2026-12-15T09:00:00Z"}])");
        // Without a key even a deletion, which has nothing to decrypt, reports no change.
        QVERIFY(!service.uebernehmeListe(list).changed);
        QVERIFY(!service.fuer(QStringLiteral("ben")));
    }

    void speichereHoldsAndSendsExactText()
    {
        _service->speichere(QStringLiteral("ben"), QStringLiteral("  Bis später  "));
        QCOMPARE(_bridge.puts.size(), std::size_t(1));
        const auto put = _bridge.puts[0];
        QCOMPARE(put.peer, QStringLiteral("ben"));
        QCOMPARE(put.updatedAt, _t0);
        QVERIFY(put.updatedAt.isUtc());
        // The exact plaintext: the blanks at both ends are kept, and the text is the only member
        // written when the draft has no "at" value.
        QCOMPARE(openBlob(put.blob), QStringLiteral(R"({"text":"  Bis später  "})"));
        QVERIFY(!put.blob.contains(QStringLiteral("Bis")));
        const auto held = _service->fuer(QStringLiteral("ben"));
        QVERIFY(held);
        // The draft is held at once with the same time as the put, without waiting for any answer.
        // That time is what later blobs from other devices are measured against.
        QCOMPARE(*held, (Draft{QStringLiteral("  Bis später  "), QString(), _t0}));
        // A fresh nonce each time.
        _service->speichere(QStringLiteral("ben"), QStringLiteral("  Bis später  "));
        // Part 0 is the nonce. Saving an unchanged text must still encrypt it anew.
        QVERIFY(_bridge.puts[1].blob.split(QLatin1Char('.'))[0] != put.blob.split(QLatin1Char('.'))[0]);
    }

    void speichereBlanksDeletes_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("two blanks") << QStringLiteral("  ");
        QTest::newRow("empty") << QString();
        QTest::newRow("tab and newline") << QStringLiteral("\t\n");
    }
    void speichereBlanksDeletes()
    {
        QFETCH(QString, text);
        // There has to be a draft first, or its absence at the end would prove nothing.
        _service->speichere(QStringLiteral("ben"), QStringLiteral("x"));
        // Moves the clock so that the time of the deletion can be told from that of the draft.
        _clock.advance(std::chrono::seconds(1));
        _service->speichere(QStringLiteral("ben"), text);
        QCOMPARE(_bridge.puts.size(), std::size_t(2));
        // Text made only of white space counts as no draft. The deletion is sent as an empty blob
        // with its own time, the form that uebernehme() takes as a deletion on the other device.
        QCOMPARE(_bridge.puts[1].blob, QString());
        QCOMPARE(_bridge.puts[1].updatedAt, _t0.addSeconds(1));
        QVERIFY(!_service->fuer(QStringLiteral("ben")));
    }

    void speichereWithoutPeerDoesNothing()
    {
        // No peer means no draft to assign the text to, so nothing may reach the bridge.
        _service->speichere(QString(), QStringLiteral("x"));
        QVERIFY(_bridge.puts.empty());
    }

    // Between two devices of one account: what the second holds after the first wrote.
    void uebernehmeNewerWins_data()
    {
        QTest::addColumn<qint64>("offsetMs");
        QTest::addColumn<bool>("applied");
        QTest::newRow("a millisecond later wins") << qint64(1) << true;
        QTest::newRow("equal time loses") << qint64(0) << false;
        QTest::newRow("older loses") << qint64(-1000) << false;
    }
    void uebernehmeNewerWins()
    {
        QFETCH(qint64, offsetMs);
        QFETCH(bool, applied);
        // The second device has a bridge of its own, so nothing passes between the two until the
        // test hands the blob over.
        FakeDraftBridge otherBridge;
        DraftSyncService other(otherBridge, _clock);
        other.init(kPassword, kUser);
        _service->speichere(QStringLiteral("ben"), QStringLiteral("alt"));
        // Both services read the same clock and write at _t0. The offset added below is thus the
        // whole difference between the two times.
        other.speichere(QStringLiteral("ben"), QStringLiteral("neu"));
        const auto put = otherBridge.puts.at(0);
        // With an offset of 1 the blob is dated 09:00:00.001 against the 09:00:00.000 held and
        // replaces it. With 0 the times are equal and the held draft stays, so receiving one's own
        // put again changes nothing.
        QCOMPARE(_service->uebernehme(QStringLiteral("ben"), put.blob, put.updatedAt.addMillis(offsetMs)), applied);
        QCOMPARE(_service->fuer(QStringLiteral("ben"))->text, applied ? QStringLiteral("neu") : QStringLiteral("alt"));
    }

    void emptyBlobDeletesWhateverItsTime()
    {
        _service->speichere(QStringLiteral("ben"), QStringLiteral("neu"));
        // Dated an hour before the held draft, and still it deletes. The rule that the newer one
        // wins applies only to blobs with content.
        QVERIFY(_service->uebernehme(QStringLiteral("ben"), QString(), _t0.addSeconds(-3600)));
        QVERIFY(!_service->fuer(QStringLiteral("ben")));
        // The return value tells whether anything changed, not whether the blob was acceptable, so
        // a second deletion gives false.
        QVERIFY(!_service->uebernehme(QStringLiteral("ben"), QString(), _t0)); // nothing left to delete
    }

    void keepsAtOfReceivedDraft()
    {
        // Independently made blob with "at" (fixed nonce), under anna's key.
        const QString blob = QStringLiteral(
            "oKGio6Slpqeoqaqr.5EiDOEuqICuG/JTxHYSiPoBGcqkx+gc9hFkiUZ8Iq7rq/XXtLD7N/1mjWvDy5TM1fDivo14rO4EDUXNtY39b");
        // The services here write no "at" themselves, so a ready-made blob is needed to show that
        // the member is read into the second field of the draft and not lost.
        QVERIFY(_service->uebernehme(QStringLiteral("ben"), blob, _t0));
        QCOMPARE(*_service->fuer(QStringLiteral("ben")),
                 (Draft{QStringLiteral("Bis morgen"), QStringLiteral("ben@korvelin.local"), _t0}));
    }

    void badBlobIgnored_data()
    {
        QTest::addColumn<QString>("blob");
        // The base for several rows, each of which breaks one thing about it. sealRaw() is static
        // and so can be used here, where init() has not run yet.
        const QString good = sealRaw(R"({"text":"neu"})");
        // The added part is valid base64, so the number of parts is the only thing wrong.
        QTest::newRow("three parts") << good + QStringLiteral(".AAAA");
        QTest::newRow("one part") << QString(good).remove(QLatin1Char('.'));
        QTest::newRow("nonce not base64") << QStringLiteral("###.") + good.split(QLatin1Char('.'))[1];
        QTest::newRow("other key") << sealRaw(R"({"text":"neu"})", QStringLiteral("ben"));
        // The plaintext of 14 bytes and the tag make 30 bytes, which is 40 base64 characters
        // without padding. With the last three replaced the part is still base64 but holds 29
        // bytes, so the tag check fails.
        QTest::newRow("tampered") << good.left(good.size() - 3) + QStringLiteral("AA=");
        QTest::newRow("plaintext a list")
            << QStringLiteral("oKGio6Slpqeoqaqr.xFvbb24CKdl/bN108jylhH/oATXN"); // "[1,2]", independently made
        QTest::newRow("plaintext not utf-8") << QStringLiteral("oKGio6Slpqeoqaqr.YJT55BZj71INm3/NHA5h11/U");
        // This row and the next decrypt without trouble under the right key. They are refused
        // afterwards, for not being JSON or for a text of the wrong type.
        QTest::newRow("plaintext no json") << sealRaw("text=neu");
        QTest::newRow("text a number") << sealRaw(R"({"text":5})");
    }
    void badBlobIgnored()
    {
        QFETCH(QString, blob);
        _service->speichere(QStringLiteral("ben"), QStringLiteral("alt"));
        // Dated ten seconds later, so a readable blob would win. The refusal is then due to the
        // content and not to the time.
        QVERIFY(!_service->uebernehme(QStringLiteral("ben"), blob, _t0.addSeconds(10)));
        // Compares the time as well: had a bad blob moved it forward, a good one from in between
        // would be turned away later.
        QCOMPARE(*_service->fuer(QStringLiteral("ben")), (Draft{QStringLiteral("alt"), QString(), _t0}));
    }

    void nullTextReadsEmpty()
    {
        // Null is accepted as an empty text, whereas a number in the same place makes the blob
        // invalid. The result is a draft that exists and is empty, not a deletion.
        QVERIFY(_service->uebernehme(QStringLiteral("ben"), sealRaw(R"({"text":null})"), _t0));
        QCOMPARE(_service->fuer(QStringLiteral("ben"))->text, QString());
    }

    void listAppliesValidItems()
    {
        // All items carry this same good blob, so the ones passed over are passed over for their
        // peer or time alone.
        const QString blob = sealRaw(R"({"text":"eins"})");
        Json list = Json::array();
        list.push_back({{"peer", "ben"}, {"blob", blob.toStdString()}, {"updatedAt", "2026-12-15T09:00:00.000Z"}});
        list.push_back({{"peer", "carla"}, {"blob", blob.toStdString()}}); // no time: skipped
        list.push_back({{"peer", ""}, {"blob", blob.toStdString()}, {"updatedAt", "2026-12-15T09:00:00.000Z"}});
        list.push_back("not an object");
        list.push_back({{"peer", "dora"}, {"blob", blob.toStdString()}, {"updatedAt", "morgen"}});
        const auto result = _service->uebernehmeListe(list);
        QVERIFY(result.changed);
        // Missing or unusable values only skip their own item; the list as a whole still counts as
        // read.
        QVERIFY(!result.failed());
        QCOMPARE(_service->fuer(QStringLiteral("ben"))->text, QStringLiteral("eins"));
        QVERIFY(!_service->fuer(QStringLiteral("carla")));
        QVERIFY(!_service->fuer(QStringLiteral("dora")));
        // The same list again changes nothing: equal times lose.
        QVERIFY(!_service->uebernehmeListe(list).changed);
    }

    void listWithWronglyTypedMemberFails_data()
    {
        QTest::addColumn<QString>("member");
        QTest::newRow("peer") << "peer";
        QTest::newRow("blob") << "blob";
        QTest::newRow("updatedAt") << "updatedAt";
    }
    void listWithWronglyTypedMemberFails()
    {
        QFETCH(QString, member);
        const std::string blob = sealRaw(R"({"text":"eins"})").toStdString();
        Json list = Json::array();
        list.push_back({{"peer", "ben"}, {"blob", blob}, {"updatedAt", "2026-12-15T09:00:00.000Z"}});
        Json bad = {{"peer", "carla"}, {"blob", blob}, {"updatedAt", "2026-12-15T09:00:00.000Z"}};
        // One member of the middle item becomes a number. A member that is absent skips the item,
        // but one of the wrong type ends the processing of the list.
        bad[member.toStdString()] = 42;
        list.push_back(bad);
        list.push_back({{"peer", "dora"}, {"blob", blob}, {"updatedAt", "2026-12-15T09:00:00.000Z"}});
        const auto result = _service->uebernehmeListe(list);
        QVERIFY(result.failed());
        QVERIFY(result.changed); // the item before it stays applied, so listeners must hear of it
        QVERIFY(_service->fuer(QStringLiteral("ben")));
        QVERIFY(!_service->fuer(QStringLiteral("carla")));
        // The last item is valid and would have been applied, which shows that nothing after the
        // bad one is looked at.
        QVERIFY(!_service->fuer(QStringLiteral("dora")));
    }

    void listNotAnArrayFails()
    {
        // An object is refused as a whole, even when empty; only an array counts as a list.
        const auto result = _service->uebernehmeListe(Json::object());
        QVERIFY(result.failed());
        QVERIFY(!result.changed);
    }

    void laterInitKeepsDrafts()
    {
        _service->speichere(QStringLiteral("ben"), QStringLiteral("bleibt"));
        // The new password gives another key for what is sent and received from now on. Drafts
        // already held stay readable and are not thrown away.
        _service->init(QStringLiteral("neues Passwort"), kUser);
        QCOMPARE(_service->fuer(QStringLiteral("ben"))->text, QStringLiteral("bleibt"));
    }

    void anfordernAsksTheBridge()
    {
        // One call leads to exactly one request. No draft has to exist for it.
        _service->anfordern();
        QCOMPARE(_bridge.requests, 1);
    }
};

// Tests the search over messages restored from the backup. aktualisiere() fetches and merges them
// into a cache, and suche() looks only at that cache, so each test refreshes before it searches.
class CrossDeviceSearchTest : public QObject {
    Q_OBJECT
private:
    const Timestamp _t0 = utc("2026-12-15T09:00:00.000Z");
    ManualClock _clock{_t0};

    // Bridge, backup and search, each built on the one before. The order of the members is
    // therefore the order of construction, and destruction runs the other way.
    struct Rig {
        FakeBackupBridge bridge;
        HistoryBackupService backup;
        CrossDeviceSearch search;
        explicit Rig(const Clock &clock) : backup(bridge, clock), search(backup) { backup.init(kPassword, kUser); }
        // Goes through the real backup, so the text is encrypted and reaches the search only by
        // way of a restore. The peer is the same for all messages.
        void add(const QString &id, const QString &text, Timestamp at)
        {
            backup.backup(QStringLiteral("sent"), id, QStringLiteral("ben"), text, at);
        }
    };

private slots:
    void termsInAnyOrderAndCase()
    {
        Rig rig(_clock);
        rig.add(QStringLiteral("1"), QStringLiteral("Morgen KINO am Abend"), _t0);
        rig.add(QStringLiteral("2"), QStringLiteral("nur kino"), _t0.addSeconds(1));
        rig.add(QStringLiteral("3"), QStringLiteral("Übermorgen? Kinoabend!"), _t0.addSeconds(2));
        // The return value is the number of messages the fetch delivered, not the number of hits.
        QCOMPARE(QCoro::waitFor(rig.search.aktualisiere()), 3);
        // White space of any kind separates terms, here into "kino" and "morgen", and every term
        // has to occur somewhere in the text, even inside a longer word. The second message lacks
        // "morgen" and drops out; the third matches through "Übermorgen" and "Kinoabend".
        const auto hits = rig.search.suche(QStringLiteral("  kino\tmorgen "), {});
        QCOMPARE(hits.size(), 2);
        QCOMPARE(hits[0].text, QStringLiteral("Übermorgen? Kinoabend!")); // newest first
        QCOMPARE(hits[1].text, QStringLiteral("Morgen KINO am Abend"));
        QCOMPARE(hits[1].peerUsername, QStringLiteral("ben"));
        QCOMPARE(hits[1].timestamp, _t0.toLocal());
    }

    void blankQueryYieldsNothing()
    {
        Rig rig(_clock);
        rig.add(QStringLiteral("1"), QStringLiteral("  "), _t0);
        QCOMPARE(QCoro::waitFor(rig.search.aktualisiere()), 1);
        // A query without terms has no condition that could fail, so it would match every message
        // if it were not caught. The message of blanks makes sure a plain substring search would
        // be noticed too.
        QVERIFY(rig.search.suche(QStringLiteral("   "), {}).isEmpty());
        QVERIFY(rig.search.suche(QString(), {}).isEmpty());
    }

    void capsAtHundredNewest()
    {
        Rig rig(_clock);
        // Each message is one second newer than the last, so its number also gives its rank by
        // age.
        for (int i = 0; i < 150; ++i)
            rig.add(QString::number(i), QStringLiteral("Treffer %1").arg(i), _t0.addSeconds(i));
        QCOMPARE(QCoro::waitFor(rig.search.aktualisiere()), 150);
        const auto hits = rig.search.suche(QStringLiteral("treffer"), {});
        QCOMPARE(hits.size(), CrossDeviceSearch::kMaxHits);
        QCOMPARE(hits.first().text, QStringLiteral("Treffer 149"));
        // 149 down to 50 are exactly 100 hits. The cap must come after the sorting, or the oldest
        // hundred could be returned instead.
        QCOMPARE(hits.last().text, QStringLiteral("Treffer 50"));
    }

    void flagsHitsOnlyOnOtherDevice()
    {
        Rig rig(_clock);
        rig.add(QStringLiteral("here"), QStringLiteral("Termin"), _t0);
        rig.add(QStringLiteral("there"), QStringLiteral("Termin"), _t0.addSeconds(1));
        (void)QCoro::waitFor(rig.search.aktualisiere());
        // The second argument holds the message ids present on this device. The texts are equal,
        // so the id alone decides the flag, and the newer message comes first.
        const auto hits = rig.search.suche(QStringLiteral("termin"), {QStringLiteral("here")});
        QCOMPARE(hits.size(), 2);
        QVERIFY(hits[0].onlyOnOtherDevice);  // "there"
        QVERIFY(!hits[1].onlyOnOtherDevice); // "here"
    }

    void incrementalRefreshMergesById()
    {
        Rig rig(_clock);
        rig.add(QStringLiteral("1"), QStringLiteral("alter Text"), _t0);
        rig.add(QStringLiteral("2"), QStringLiteral("zwei"), _t0.addSeconds(5));
        QCOMPARE(QCoro::waitFor(rig.search.aktualisiere()), 2);
        QVERIFY(!rig.bridge.fetches[0]); // nothing cached: everything
        QCOMPARE(rig.search.newest(), _t0.addSeconds(5).toLocal());

        // The service answers only what is new since then: message 1 again with another text.
        FakeBackupBridge tap;
        // Writes its entries through a bridge of its own, so they are encrypted under the right
        // key but do not land in the store of the rig.
        HistoryBackupService writer(tap, _clock);
        writer.init(kPassword, kUser);
        writer.backup(QStringLiteral("sent"), QStringLiteral("1"), QStringLiteral("ben"), QStringLiteral("neuer Text"),
                      _t0.addSeconds(10));
        writer.backup(QStringLiteral("sent"), QStringLiteral("3"), QStringLiteral("ben"), QStringLiteral("drei"),
                      _t0.addSeconds(7));
        // From now on this is what a fetch delivers in place of the stored entries.
        rig.bridge.answer = tap.stored;
        // Counts what arrived, including the message that was already known: two delivered, though
        // only id "3" is new.
        QCOMPARE(QCoro::waitFor(rig.search.aktualisiere()), 2);
        // The newest time in the cache, 09:00:00 plus 5 seconds. It is held as local time but has
        // to be sent in UTC.
        QCOMPARE(rig.bridge.fetches[1].value_or(QString()), QStringLiteral("2026-12-15T09:00:05.000Z"));
        QCOMPARE(rig.search.cache().size(), 3);
        QStringList order;
        for (const auto &m : rig.search.cache())
            order << m.msgId + QLatin1Char(':') + m.text;
        // Sorted by time, newest first: "1" now at 10 seconds, "3" at 7 and "2" at 5. Message 1
        // has been replaced and not doubled, and its new time has moved it to the front.
        QCOMPARE(order.join(QLatin1Char('|')), QStringLiteral("1:neuer Text|3:drei|2:zwei"));
        QVERIFY(rig.search.suche(QStringLiteral("alter"), {}).isEmpty());

        // Nothing new: the cache stays as it is.
        rig.bridge.answer = std::vector<Json>{};
        QCOMPARE(QCoro::waitFor(rig.search.aktualisiere()), 0);
        QCOMPARE(rig.search.cache().size(), 3);
        // An empty answer must not reset the newest time, or the next refresh would fetch
        // everything again.
        QCOMPARE(rig.search.newest(), _t0.addSeconds(10).toLocal());
    }

    void withoutKeyNoFetch()
    {
        FakeBackupBridge bridge;
        HistoryBackupService backup(bridge, _clock);
        // init() is never called on the backup, so there is no key. The refresh ends with 0 and
        // does not trouble the bridge.
        CrossDeviceSearch search(backup);
        QCOMPARE(QCoro::waitFor(search.aktualisiere()), 0);
        QVERIFY(bridge.fetches.empty());
    }
};

// Q_OBJECT classes defined in a .cpp file need the output of moc included in that same file, after
// the classes, which is why the .moc line stands at the very end.
KORVELIN_TEST(HistoryBackupCryptoTest)
KORVELIN_TEST(HistoryBackupServiceTest)
KORVELIN_TEST(DraftSyncServiceTest)
KORVELIN_TEST(CrossDeviceSearchTest)
#include "history_backup_test.moc"
