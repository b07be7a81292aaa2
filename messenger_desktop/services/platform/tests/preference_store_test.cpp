/*
 * Checks the JSON preference store against real files in a temporary folder, and the failure
 * switches of the memory store. The JSON tests share one path, which cleanup() clears after each
 * function and data row, so no test starts with another's values. Persistence is checked by
 * opening a further store on the path that an earlier one wrote. The tests with data rows put raw
 * bytes into the file before they construct a store, which lets them cover content that the
 * store's own write() would not produce.
 */
#include "services/platform/json_preference_store.h"
#include "services/platform/memory_preference_store.h"

#include "korvelin_test.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace korvelin;

Q_DECLARE_METATYPE(korvelin::PreferenceValue)

class JsonPreferenceStoreTest : public QObject {
    Q_OBJECT
private:
    QTemporaryDir _dir;
    // QTemporaryDir does not make the "support" folder, so the first store has to write without
    // finding it; the tests that write the file by hand create it themselves.
    [[nodiscard]] QString path() const { return _dir.path() + QStringLiteral("/support/preferences.json"); }

private slots:
    void cleanup() { QFile::remove(path()); }

    void valuesSurviveARestartWithTheirTypes()
    {
        {
            // The inner scope destroys this store before the next one opens, so the values below
            // can only come from the file.
            JsonPreferenceStore store(path());
            QCOMPARE(store.read(QStringLiteral("missing")), std::optional<PreferenceValue>());
            store.write(QStringLiteral("a.text"), QStringLiteral("Grüße, \"du\""));
            store.write(QStringLiteral("a.true"), true);
            store.write(QStringLiteral("a.false"), false);
            store.write(QStringLiteral("a.int"), qint64(-1));
            // 2^53 is 9007199254740992, the end of the range in which a double holds every integer
            // exactly.
            store.write(QStringLiteral("a.big"), qint64(1) << 53);
            store.write(QStringLiteral("a.list"), QStringList{QStringLiteral("Musik"), QStringLiteral("☕")});
            // An empty list and an empty text are stored values: they must come back as present
            // and empty, not as none like a missing key.
            store.write(QStringLiteral("a.empty"), QStringList{});
            store.write(QStringLiteral("a.emptyText"), QString());
        }
        JsonPreferenceStore store(path());
        QCOMPARE(store.readText(QStringLiteral("a.text")), std::optional<QString>(QStringLiteral("Grüße, \"du\"")));
        QCOMPARE(store.readBoolean(QStringLiteral("a.true")), std::optional<bool>(true));
        QCOMPARE(store.readBoolean(QStringLiteral("a.false")), std::optional<bool>(false));
        QCOMPARE(store.readInteger(QStringLiteral("a.int")), std::optional<qint64>(-1));
        QCOMPARE(store.readInteger(QStringLiteral("a.big")), std::optional<qint64>(qint64(1) << 53));
        QCOMPARE(store.readTextList(QStringLiteral("a.list")),
                 std::optional<QStringList>(QStringList{QStringLiteral("Musik"), QStringLiteral("☕")}));
        QCOMPARE(store.readTextList(QStringLiteral("a.empty")), std::optional<QStringList>(QStringList{}));
        QCOMPARE(store.readText(QStringLiteral("a.emptyText")), std::optional<QString>(QString()));
        store.remove(QStringLiteral("a.text"));
        // A third store opens while the second is still alive, so the removal must have reached
        // the file at once and not wait for the destructor.
        QCOMPARE(JsonPreferenceStore(path()).readText(QStringLiteral("a.text")), std::optional<QString>());
    }

    void fileIsTheUsersAlone()
    {
        JsonPreferenceStore store(path());
        store.write(QStringLiteral("k"), true);
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(path()).constData(), &st), 0);
        // The mask keeps the permission bits and drops the file type; 0600 is read and write for
        // the owner and nothing for group or others.
        QCOMPARE(int(st.st_mode & 0777), 0600);
    }

    // Each stored JSON value and each reader: only the matching pair reads, every other one is a
    // type error (a boolean is never the text "true", an integer never a real).
    void wrongTypeIsAnError_data()
    {
        QTest::addColumn<QByteArray>("stored");
        // The name of the one reader that must succeed for this row, empty when all four must
        // throw.
        QTest::addColumn<QString>("readable");
        QTest::newRow("text true") << QByteArray(R"("true")") << QStringLiteral("text");
        QTest::newRow("boolean") << QByteArray("true") << QStringLiteral("boolean");
        QTest::newRow("integer") << QByteArray("60") << QStringLiteral("integer");
        // Equal in value to the row above but written as a real: the store must tell 60.0 from 60,
        // and the integer reader refuses it.
        QTest::newRow("real") << QByteArray("60.0") << QString();
        QTest::newRow("list of texts") << QByteArray(R"(["a"])") << QStringLiteral("list");
        // One element that is not a text makes the whole list unreadable; it is not skipped.
        QTest::newRow("list with a number") << QByteArray(R"(["a",1])") << QString();
        QTest::newRow("object") << QByteArray(R"({"a":1})") << QString();
        // A stored null is not a missing key: the readers throw instead of answering none.
        QTest::newRow("null") << QByteArray("null") << QString();
    }
    void wrongTypeIsAnError()
    {
        QFETCH(QByteArray, stored);
        QFETCH(QString, readable);
        {
            QVERIFY(QDir().mkpath(_dir.path() + QStringLiteral("/support")));
            QFile file(path());
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(R"({"k":)" + stored + "}");
        }
        JsonPreferenceStore store(path());
        const QString key = QStringLiteral("k");
        // For the row "integer", readInteger() must give a value and the other three must throw. A
        // failed check returns from this lambda only, so the remaining readers are still tried.
        const auto check = [&](const QString &reader, auto read) {
            if (reader == readable) {
                QVERIFY(read().has_value());
            } else {
                QVERIFY_THROWS_EXCEPTION(PreferenceTypeError, (void)read());
            }
        };
        check(QStringLiteral("text"), [&] { return store.readText(key); });
        check(QStringLiteral("boolean"), [&] { return store.readBoolean(key); });
        check(QStringLiteral("integer"), [&] { return store.readInteger(key); });
        check(QStringLiteral("list"), [&] { return store.readTextList(key); });
    }

    // A file that does not hold a JSON object is damaged: it is kept beside, untouched, the
    // defaults apply and a write makes a new file. Nothing the user had is deleted.
    void damagedFileIsKeptAsideAndTheDefaultsApply_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("cut off") << QByteArray("{\"k\": tru");
        // Valid JSON, but its top level is not an object, which counts as damage too.
        QTest::newRow("a list") << QByteArray("[1,2]");
        // The length is explicit because of the zero byte inside: without it the array would end
        // after the first 4 of the 12 bytes.
        QTest::newRow("random bytes") << QByteArray("\x93\x01\xfe\x7f\x00garbage", 12);
        // The brackets balance, so only the depth, 100 arrays inside the object, makes this file
        // damaged.
        QTest::newRow("nested too deep")
            << QByteArray(QByteArray("{\"k\":") + QByteArray(100, '[') + QByteArray(100, ']') + "}");
    }
    void damagedFileIsKeptAsideAndTheDefaultsApply()
    {
        QFETCH(QByteArray, bytes);
        QVERIFY(QDir().mkpath(_dir.path() + QStringLiteral("/support")));
        {
            QFile file(path());
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(bytes);
        }
        JsonPreferenceStore store(path());
        QCOMPARE(store.read(QStringLiteral("k")), std::nullopt);
        const std::optional<QString> keptAs = store.damagedFileKeptAs();
        QVERIFY(keptAs);
        QVERIFY2(keptAs->startsWith(path() + QStringLiteral(".damaged-")), qPrintable(*keptAs));
        QFile kept(*keptAs);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), bytes);
        // The damaged file was moved, not copied, so the path is free for the write below.
        QVERIFY(!QFile::exists(path()));
        store.write(QStringLiteral("k"), true);
        JsonPreferenceStore again(path());
        QCOMPARE(again.readBoolean(QStringLiteral("k")), std::optional<bool>(true));
        // The report belongs to the store that met the damage: the new file is sound, although the
        // old one still lies beside it.
        QVERIFY(!again.damagedFileKeptAs());
        // cleanup() removes only path(), so the kept file is deleted here.
        QFile::remove(*keptAs);
    }

    void memoryStoreFailsOnRequest()
    {
        MemoryPreferenceStore store;
        store.write(QStringLiteral("a"), QStringLiteral("x"));
        // One more write succeeds, "b", and the one after it, "c", throws and leaves no entry
        // behind.
        store.failWritesAfter(1);
        store.write(QStringLiteral("b"), true);
        QVERIFY_THROWS_EXCEPTION(PlatformError, store.write(QStringLiteral("c"), true));
        QVERIFY(!store.contains(QStringLiteral("c")));
        QVERIFY_THROWS_EXCEPTION(PreferenceTypeError, (void)store.readBoolean(QStringLiteral("a")));
        // Reads fail as well now, with PlatformError, which differs from the type error that the
        // same key gave above.
        store.setUnavailable(true);
        QVERIFY_THROWS_EXCEPTION(PlatformError, (void)store.readText(QStringLiteral("a")));
    }
};

KORVELIN_TEST(JsonPreferenceStoreTest)
#include "preference_store_test.moc"
