/*
 * Checks two small services: one settles the id and name this device goes by, the other reads
 * saved credentials. Each test builds its own store, runs the service to its end through await()
 * and then looks at the store itself, so both the answer and what is left behind are checked. A
 * restart is played by building a second service over the same file or store. Both classes are
 * registered at the end, where the .moc include supplies the meta-object code that Q_OBJECT
 * classes declared in a .cpp file need.
 */
#include "services/device_identity.h"
#include "services/platform/json_preference_store.h"
#include "services/platform/memory_preference_store.h"
#include "services/platform/secure_store.h"
#include "services/secure_storage_service.h"

#include "korvelin_test.h"
#include "test_await.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace korvelin;
using korvelin::test::await;

namespace {
// Anchored at both ends: "windows-" and then exactly 32 lower-case hex digits, so an id with
// dashes, braces or capitals fails. An adopted id such as "srv-Device-7" does not match, which
// lets a test tell a locally made id from one given by the service.
const QRegularExpression kLocalId(QStringLiteral("^windows-[0-9a-f]{32}$"));
}

class DeviceIdentityTest : public QObject {
    Q_OBJECT
private slots:
    // A "restart" is a new identity object on the same preference file.
    void firstRunMakesAnIdThatTheNextRunKeeps()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("preferences.json"));
        QString first;
        {
            // The inner scope destroys the first store and identity before the file is opened
            // again, so the second half can only see what was written to the file.
            JsonPreferenceStore store(file);
            DeviceIdentity identity(store);
            first = await(identity.get());
            QVERIFY2(kLocalId.match(first).hasMatch(), qPrintable(first));
            QCOMPARE(await(identity.get()), first);
            QCOMPARE(await(identity.id()), first); // as the bridge asks, more than once
        }
        JsonPreferenceStore store(file);
        // The store is read before the second identity is asked. In the other order, an id that
        // the second run had made and stored itself could pass for a kept one.
        QCOMPARE(store.readText(DeviceIdentity::kStoreKey), std::optional<QString>(first));
        DeviceIdentity again(store);
        QCOMPARE(await(again.get()), first);
        // Two installations do not share an id.
        MemoryPreferenceStore other;
        // The temporary identity lives until the end of the full expression, and await() has
        // finished the task by then.
        QVERIFY(await(DeviceIdentity(other).get()) != first);
    }

    void adoptTakesTheServicesIdForGood()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("preferences.json"));
        {
            JsonPreferenceStore store(file);
            DeviceIdentity identity(store);
            const QString local = await(identity.get());
            // The local id has already been handed out here, so adopting must replace the value in
            // use as well as the stored one.
            identity.adopt(QStringLiteral("srv-Device-7"));
            QCOMPARE(await(identity.get()), QStringLiteral("srv-Device-7"));
            // An empty id from the service changes neither the id in use nor the stored one.
            identity.adopt(QString());
            QCOMPARE(await(identity.get()), QStringLiteral("srv-Device-7"));
            QVERIFY(local != QStringLiteral("srv-Device-7"));
        }
        JsonPreferenceStore store(file);
        // Read apart from get(), to show that the empty adopt() did not blank the stored entry.
        QCOMPARE(store.readText(DeviceIdentity::kStoreKey), std::optional<QString>(QStringLiteral("srv-Device-7")));
        QCOMPARE(await(DeviceIdentity(store).get()), QStringLiteral("srv-Device-7"));
    }

    void adoptBeforeAnyGetIsStored()
    {
        MemoryPreferenceStore store;
        DeviceIdentity identity(store);
        identity.adopt(QStringLiteral("srv-1"));
        // Checked before the first get(), so the write must come from adopt() itself and not from
        // a later load.
        QCOMPARE(store.readText(DeviceIdentity::kStoreKey), std::optional<QString>(QStringLiteral("srv-1")));
        QCOMPARE(await(identity.get()), QStringLiteral("srv-1"));
    }

    void emptyStoredIdIsReplaced()
    {
        MemoryPreferenceStore store;
        // An entry that is present but empty must count as no id. Were it accepted, the device
        // would go by an empty id in every later run.
        store.write(DeviceIdentity::kStoreKey, QString());
        const QString id = await(DeviceIdentity(store).get());
        QVERIFY(kLocalId.match(id).hasMatch());
        QCOMPARE(store.readText(DeviceIdentity::kStoreKey), std::optional<QString>(id));
    }

    // Without a store, get() still answers, and the same id for the rest of the run.
    void unavailableStoreGivesOneIdForThisRun_data()
    {
        // The two rows reach the same result by different ways: with true nothing can be had from
        // the store, with false only the writes fail, from the first one on.
        QTest::addColumn<bool>("unreadable");
        QTest::newRow("store cannot be obtained") << true;
        QTest::newRow("store cannot be written") << false;
    }
    void unavailableStoreGivesOneIdForThisRun()
    {
        QFETCH(bool, unreadable);
        MemoryPreferenceStore store;
        if (unreadable)
            store.setUnavailable(true);
        else
            store.failWritesAfter(0);
        DeviceIdentity identity(store);
        const QString id = await(identity.get());
        QVERIFY(kLocalId.match(id).hasMatch());
        // The id could not be stored, so an equal second answer shows that it is held in memory.
        // Making a new one at each call would give two different ids.
        QCOMPARE(await(identity.get()), id);
        // A failed write of an adopted id is ignored; the id is used anyway.
        identity.adopt(QStringLiteral("srv-2"));
        QCOMPARE(await(identity.get()), QStringLiteral("srv-2"));
        // Made reachable again only so that it can be asked. The entry must be missing in both
        // rows, since neither the local id nor "srv-2" could be written.
        store.setUnavailable(false);
        QVERIFY(!store.contains(DeviceIdentity::kStoreKey));
    }

    // A stored id of another type is a store failure too.
    void storedIdOfAnotherTypeIsNotUsed()
    {
        MemoryPreferenceStore store;
        // The entry exists but holds a number, so reading it as text fails. The identity must fall
        // back to a local id and keep to it, not turn 5 into "5".
        store.write(DeviceIdentity::kStoreKey, qint64(5));
        DeviceIdentity identity(store);
        const QString id = await(identity.get());
        QVERIFY(kLocalId.match(id).hasMatch());
        QCOMPARE(await(identity.get()), id);
    }

    void nameIsTheHostNameOrWindows_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("name");
        QTest::newRow("host name") << QStringLiteral("werkbank") << QStringLiteral("werkbank");
        QTest::newRow("empty host name") << QString() << QStringLiteral("windows");
    }
    void nameIsTheHostNameOrWindows()
    {
        QFETCH(QString, host);
        QFETCH(QString, name);
        MemoryPreferenceStore store;
        // The host name comes from a function passed in, so the result does not depend on the
        // machine that runs the test.
        DeviceIdentity identity(store, [host] { return host; });
        QCOMPARE(identity.name(), name);
    }

    // The bridge sees it through its interface.
    void servesTheBridge()
    {
        MemoryPreferenceStore store;
        DeviceIdentity identity(store, [] { return QStringLiteral("pc"); });
        // Called through the base reference, to show that the interface and the concrete object
        // share one id: what one side gets or adopts, the other sees.
        BridgeDeviceIdentity &bridgeSide = identity;
        const QString id = await(bridgeSide.id());
        QCOMPARE(await(identity.get()), id);
        QCOMPARE(bridgeSide.name(), QStringLiteral("pc"));
        bridgeSide.adopt(QStringLiteral("srv-3"));
        QCOMPARE(await(bridgeSide.id()), QStringLiteral("srv-3"));
    }
};

// Covers how one JSON entry becomes two optional texts. A missing entry or member gives an empty
// optional, while a malformed entry or a failing store throws, so a caller can tell "nothing
// saved" from "could not be read".
class SecureStorageServiceTest : public QObject {
    Q_OBJECT
private slots:
    void credentialsFromTheEntry_data()
    {
        QTest::addColumn<QByteArray>("entry"); // empty: no entry
        QTest::addColumn<std::optional<QString>>("username");
        QTest::addColumn<std::optional<QString>>("password");
        const std::optional<QString> none;
        QTest::newRow("no entry") << QByteArray() << none << none;
        QTest::newRow("both members") << QByteArrayLiteral("{\"username\":\"anna\",\"password\":\"p\\u00e4ss\"}")
                                      << std::optional<QString>(QStringLiteral("anna"))
                                      << std::optional<QString>(QStringLiteral("p\u00e4ss"));
        QTest::newRow("without password") << QByteArrayLiteral("{\"username\":\"anna\"}")
                                          << std::optional<QString>(QStringLiteral("anna")) << none;
        QTest::newRow("empty object") << QByteArrayLiteral("{}") << none << none;
    }
    void credentialsFromTheEntry()
    {
        QFETCH(QByteArray, entry);
        QFETCH(std::optional<QString>, username);
        QFETCH(std::optional<QString>, password);
        InMemorySecureStore store;
        // Nothing is inserted for an empty array. An entry with empty content would be another
        // case, as empty text is not valid JSON.
        if (!entry.isEmpty())
            store.entries[SecureStorageService::kEntry] = entry;
        SecureStorageService service(store);
        const StoredCredentials credentials = await(service.getCredentials());
        QCOMPARE(credentials.username, username);
        QCOMPARE(credentials.password, password);
        // Read only, and readable again.
        QCOMPARE(store.entries.size(), entry.isEmpty() ? 0u : 1u);
        if (!entry.isEmpty())
            QCOMPARE(store.entries.at(SecureStorageService::kEntry), entry);
        QCOMPARE(await(service.getCredentials()).password, password);
    }

    void malformedEntriesReachTheCaller_data()
    {
        QTest::addColumn<QByteArray>("entry");
        // The rows fail at different steps: parsing, the type of the top-level value, and the type
        // of a single member.
        QTest::newRow("not JSON") << QByteArrayLiteral("anna:secret");
        QTest::newRow("not an object") << QByteArrayLiteral("[\"anna\",\"secret\"]");
        QTest::newRow("password not text") << QByteArrayLiteral("{\"username\":\"anna\",\"password\":42}");
        // A member that is null is present with the wrong type and is refused, whereas an absent
        // member is accepted as not set.
        QTest::newRow("username not text") << QByteArrayLiteral("{\"username\":null,\"password\":\"x\"}");
    }
    void malformedEntriesReachTheCaller()
    {
        QFETCH(QByteArray, entry);
        InMemorySecureStore store;
        store.entries[SecureStorageService::kEntry] = entry;
        SecureStorageService service(store);
        QVERIFY_THROWS_EXCEPTION(CredentialsFormatError, await(service.getCredentials()));
        // A failed read must leave the entry as it was, so that nothing the user saved is lost.
        QCOMPARE(store.entries.at(SecureStorageService::kEntry), entry);
    }

    void storeFailureReachesTheCaller()
    {
        InMemorySecureStore store;
        // The failure has to arrive as an exception. Empty credentials would look the same as a
        // store without an entry.
        store.failing = true;
        SecureStorageService service(store);
        QVERIFY_THROWS_EXCEPTION(SecureStoreError, await(service.getCredentials()));
    }
};

KORVELIN_TEST(DeviceIdentityTest)
KORVELIN_TEST(SecureStorageServiceTest)
#include "device_identity_test.moc"
