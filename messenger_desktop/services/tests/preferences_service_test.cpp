/*
 * Exercises the preferences and the per-conversation flags through their real services, on top of
 * either an in-memory store that counts writes and can be told to fail, or a JSON file in a
 * temporary directory. Both services load on a later turn of the event loop, not in their
 * constructors, so the tests let the loop turn before they judge a load. Preferences take one key
 * per field and are handled in table order, while the flags of all conversations share a single
 * JSON text. A restart is played by opening a second store and service on the same file.
 */
#include "services/platform/json_preference_store.h"
#include "services/platform/memory_preference_store.h"
#include "services/preferences_service.h"
#include "shell/conversation_flags_service.h"

#include "korvelin_test.h"
#include "model/jid.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace korvelin;
using namespace std::chrono_literals;

namespace {
// One JSON object under this key holds the whole flag book, with normalised jids as its member
// names.
const QString kFlagsKey = QStringLiteral("korvelin_conversation_flags");
// Puts the common prefix before a field name: "fontSize" becomes "korvelin_prefs.fontSize".
QString prefKey(const char *field)
{
    return QStringLiteral("korvelin_prefs.") + QLatin1String(field);
}
} // namespace

// Load and save both walk the key table and stop at the first failure. Several tests therefore
// choose keys by position: notificationsEnabled comes first, fontSize has index 6,
// vaporDefaultTimer 12 and interests is last.
class PreferencesServiceTest : public QObject {
    Q_OBJECT
private slots:
    // The order counts as much as the set of keys, because it decides which fields survive a load
    // or save that stops halfway. Adding or moving a field shifts the indexes here and the counts
    // in the save tests.
    void keysInTableOrder()
    {
        const QStringList keys = PreferencesService::keys();
        QCOMPARE(keys.size(), 18);
        QCOMPARE(keys.first(), prefKey("notificationsEnabled"));
        QCOMPARE(keys.at(6), prefKey("fontSize"));
        QCOMPARE(keys.at(12), prefKey("vaporDefaultTimer"));
        QCOMPARE(keys.last(), prefKey("interests"));
        // presenceShared is a member of the model but has no key, so it is not stored and a
        // restart gives it its default again.
        QVERIFY(!keys.contains(prefKey("presenceShared")));
    }

    void firstStartGivesDefaultsAndOneNotification()
    {
        MemoryPreferenceStore store;
        PreferencesService service(store);
        QSignalSpy changed(&service, &PreferencesService::changed);
        // Spins the event loop until the load has run. The spy is attached after construction and
        // still sees the notification, since the constructor itself does not load.
        QTRY_COMPARE(changed.count(), 1);
        QCOMPARE(service.model(), PreferencesModel());
        // Loading an empty store must not write the defaults back.
        QCOMPARE(store.writeCount(), 0);
    }

    void valuesSurviveARestartWithTheirTypes()
    {
        QTemporaryDir dir;
        // The first store and service live in an inner block, so both are destroyed before the
        // file is opened again.
        const QString file = dir.path() + QStringLiteral("/preferences.json");
        {
            JsonPreferenceStore store(file);
            PreferencesService service(store);
            QSignalSpy changed(&service, &PreferencesService::changed);
            QTRY_COMPARE(changed.count(), 1);
            // -1 checks that a negative number comes back as an integer with its sign.
            service.setVaporDefaultTimer(-1);
            QCOMPARE(changed.count(), 2); // at once
            service.setEnterSends(false);
            service.setFontSize(QStringLiteral("large"));
            service.setHighContrast(true);
            // One notification from the load plus one for each of the four setters.
            QCOMPARE(changed.count(), 5);
        }
        JsonPreferenceStore store(file);
        // Reads the file through the store alone, so a wrong stored type shows here and is not
        // hidden by the service's own loading.
        QCOMPARE(store.readInteger(prefKey("vaporDefaultTimer")), std::optional<qint64>(-1));
        QCOMPARE(store.readBoolean(prefKey("enterSends")), std::optional<bool>(false));
        // No setter touched interests. It is in the file as an empty list, not missing, because a
        // save writes all fields.
        QCOMPARE(store.readTextList(prefKey("interests")), std::optional<QStringList>(QStringList{}));
        PreferencesService service(store);
        QSignalSpy changed(&service, &PreferencesService::changed);
        QTRY_COMPARE(changed.count(), 1);
        PreferencesModel expected;
        expected.vaporDefaultTimer = -1;
        expected.enterSends = false;
        expected.fontSize = QStringLiteral("large");
        expected.highContrast = true;
        QCOMPARE(service.model(), expected);
        QVERIFY(service.model().presenceShared);
    }

    // A save rewrites the whole table from the model. A field that the load failed to pick up
    // would be overwritten with its default by the next unrelated setter.
    void storedListsAndTextsWithoutSettersAreKept()
    {
        MemoryPreferenceStore store;
        store.write(prefKey("interests"), QStringList{QStringLiteral("Jazz"), QStringLiteral("Go")});
        store.write(prefKey("availabilityRhythm"), QStringLiteral("evenings"));
        // The load does not check texts against a list of known sizes: "huge" is taken as it
        // stands.
        store.write(prefKey("fontSize"), QStringLiteral("huge"));
        PreferencesService service(store);
        QSignalSpy changed(&service, &PreferencesService::changed);
        QTRY_COMPARE(changed.count(), 1);
        QCOMPARE(service.model().interests, (QStringList{QStringLiteral("Jazz"), QStringLiteral("Go")}));
        QCOMPARE(service.model().fontSize, QStringLiteral("huge"));
        // Any setter would do here; this one triggers the full save that must carry the loaded
        // list and text along.
        service.setSoundEnabled(false);
        QCOMPARE(store.readTextList(prefKey("interests")),
                 std::optional<QStringList>(QStringList{QStringLiteral("Jazz"), QStringLiteral("Go")}));
        QCOMPARE(store.readText(prefKey("availabilityRhythm")), std::optional<QString>(QStringLiteral("evenings")));
    }

    // A key holding another type stops the load there: earlier keys are loaded, later ones keep
    // their defaults, and no notification follows.
    void wrongTypeStopsTheLoad_data()
    {
        QTest::addColumn<QString>("badKey");
        QTest::addColumn<PreferenceValue>("badValue");
        QTest::newRow("boolean holds text") << prefKey("readReceipts") << PreferenceValue{QStringLiteral("true")};
        QTest::newRow("text holds boolean") << prefKey("fontSize") << PreferenceValue{true};
        QTest::newRow("integer holds text") << prefKey("vaporDefaultTimer") << PreferenceValue{QStringLiteral("60")};
        // 1 shifted left by 40 is 1099511627776. It fits the store's qint64 but not a 32-bit int,
        // so the load must treat it like a wrong type and not cut it down.
        QTest::newRow("integer beyond int") << prefKey("vaporDefaultTimer") << PreferenceValue{qint64(1) << 40};
    }
    void wrongTypeStopsTheLoad()
    {
        QFETCH(QString, badKey);
        QFETCH(PreferenceValue, badValue);
        MemoryPreferenceStore store;
        // These two values mark both ends of the table. The bad key lies between them, so false
        // must arrive from the first key and "late" must not arrive from the last.
        store.write(prefKey("notificationsEnabled"), false);
        store.write(prefKey("interests"), QStringList{QStringLiteral("late")});
        store.write(badKey, badValue);
        PreferencesService service(store);
        QSignalSpy changed(&service, &PreferencesService::changed);
        // The load is due on the next turn of the event loop; a zero timer started after it
        // fires after it.
        bool turned = false;
        QTimer::singleShot(0, this, [&] { turned = true; });
        QTRY_VERIFY(turned);
        QVERIFY(!service.model().notificationsEnabled);
        QVERIFY(service.model().interests.isEmpty());
        QCOMPARE(changed.count(), 0);
    }

    // Without a usable store the service still works in memory: the load ends without a
    // notification, yet a setter changes the model and notifies.
    void unavailableStoreKeepsDefaultsSilently()
    {
        MemoryPreferenceStore store;
        store.setUnavailable(true);
        PreferencesService service(store);
        QSignalSpy changed(&service, &PreferencesService::changed);
        QCoreApplication::processEvents();
        QCOMPARE(changed.count(), 0);
        service.setShowPreviews(false);
        QCOMPARE(changed.count(), 1);
        QVERIFY(!service.model().showPreviews);
    }

    // The setters do not compare with the current value, and a save is not limited to the changed
    // field: one call gives one notification and 18 writes, one per key.
    void unchangedValueStillWritesEveryKeyAndNotifies()
    {
        MemoryPreferenceStore store;
        PreferencesService service(store);
        QSignalSpy changed(&service, &PreferencesService::changed);
        QTRY_COMPARE(changed.count(), 1);
        service.setEnterSends(true);
        QCOMPARE(changed.count(), 2);
        QCOMPARE(store.writeCount(), 18);
        for (const QString &key : PreferencesService::keys())
            QVERIFY2(store.contains(key), qPrintable(key));
    }

    // The model changes and notifies even when saving fails, so the count still reaches 2. Three
    // writes succeed, and fontSize at index 6 is never reached; the keys already written stay in
    // the store.
    void failedWriteStopsThatSave()
    {
        MemoryPreferenceStore store;
        PreferencesService service(store);
        QSignalSpy changed(&service, &PreferencesService::changed);
        QTRY_COMPARE(changed.count(), 1);
        store.failWritesAfter(3);
        service.setFontSize(QStringLiteral("small"));
        QCOMPARE(changed.count(), 2);
        QCOMPARE(store.values().size(), 3);
        QVERIFY(!store.contains(prefKey("fontSize")));
    }

    // The load takes what the store holds when it runs; the store's writes finish at once, so a
    // setter called before the load has already put its value there and the load keeps it:
    // screen and store never disagree.
    void setterBeforeTheLoadIsWhatTheLoadReads()
    {
        MemoryPreferenceStore store;
        store.write(prefKey("soundEnabled"), true);
        PreferencesService service(store);
        QSignalSpy changed(&service, &PreferencesService::changed);
        // Called before the event loop has turned, so the load is still pending. The setter
        // accounts for the first notification and the load for the second.
        service.setSoundEnabled(false);
        QCOMPARE(changed.count(), 1);
        QTRY_COMPARE(changed.count(), 2);
        QVERIFY(!service.model().soundEnabled);
        QCOMPARE(store.readBoolean(prefKey("soundEnabled")), std::optional<bool>(false));
    }
};

class ConversationFlagsServiceTest : public QObject {
    Q_OBJECT
private:
    // Shared by all tests of this class and not reset between them; one test moves it forward. End
    // times must therefore be built from _clock.now() and not from the starting value.
    ManualClock _clock{Timestamp::fromMillis(1'765'000'000'000)};

    // Lets the pending load finish, so that it can neither replace changes made by the test nor
    // notify a spy attached later.
    static void settle(ConversationFlagsService &service)
    {
        // The load runs on the next turn of the event loop.
        QSignalSpy spy(&service, &ConversationFlagsService::changed);
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }

private slots:
    void initTestCase() { setJidDomain(QStringLiteral("korvelin.local")); }

    // The event loop does not turn between the last change and the end of the block, so the change
    // must be in the file without any further help from the loop.
    void bookRoundTripsThroughTheStore()
    {
        QTemporaryDir dir;
        const QString file = dir.path() + QStringLiteral("/preferences.json");
        {
            JsonPreferenceStore store(file);
            ConversationFlagsService service(store, _clock);
            settle(service);
            service.togglePin(QStringLiteral("Anna@Korvelin.local/Laptop"));
            service.mute(QStringLiteral("bob"), _clock.now().addSeconds(3600));
            service.toggleArchive(QStringLiteral("carl@korvelin.local"));
        }
        JsonPreferenceStore store(file);
        const auto text = store.readText(kFlagsKey);
        QVERIFY(text.has_value());
        // Only the start is compared, as the rest depends on how the end time is written. Names
        // are lower-cased, the resource after the slash is gone, and an entry holds just the flags
        // that are set.
        QVERIFY2(text->startsWith(QStringLiteral("{\"anna@korvelin.local\":{\"pinned\":true},\"bob@korvelin.local\":{\"mutedUntil\":\"")),
                 qPrintable(*text));
        ConversationFlagsService service(store, _clock);
        QSignalSpy changed(&service, &ConversationFlagsService::changed);
        QTRY_COMPARE(changed.count(), 1);
        QVERIFY(service.of(QStringLiteral("ANNA")).pinned());
        QVERIFY(service.isMuted(QStringLiteral("bob@korvelin.local")));
        QVERIFY(service.of(QStringLiteral("carl")).archived());
    }

    // Case and resource play no part in finding a conversation. The second toggle uses the bare
    // name, hits the same entry and removes the pin; an entry without flags leaves the book.
    void jidsAreNormalised()
    {
        MemoryPreferenceStore store;
        ConversationFlagsService service(store, _clock);
        settle(service);
        service.togglePin(QStringLiteral("Anna@Korvelin.Local/phone"));
        QVERIFY(service.of(QStringLiteral("anna@korvelin.local")).pinned());
        QVERIFY(service.of(QStringLiteral("anna")).pinned());
        service.togglePin(QStringLiteral("anna"));
        QVERIFY(service.book().isEmpty());
    }

    void noOpChangesNeitherNotifyNorWrite_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::newRow("unmute what is not muted") << QStringLiteral("unmute");
        // prune takes the conversations that still exist. "carl" has no flags and must not gain an
        // entry, and "Bob" must be normalised first or his mute would be dropped.
        QTest::newRow("prune with every flagged one") << QStringLiteral("prune");
        QTest::newRow("mute again to the same end") << QStringLiteral("mute");
    }
    void noOpChangesNeitherNotifyNorWrite()
    {
        QFETCH(QString, operation);
        MemoryPreferenceStore store;
        ConversationFlagsService service(store, _clock);
        settle(service);
        // The clock stands still, so this mute has not ended when prune looks at it.
        const Timestamp end = _clock.now().addSeconds(60);
        service.togglePin(QStringLiteral("anna"));
        service.mute(QStringLiteral("bob"), end);
        // Taken after the two setup changes, so only writes caused by the operation itself would
        // raise the count.
        const int writes = store.writeCount();
        QSignalSpy changed(&service, &ConversationFlagsService::changed);
        if (operation == QLatin1String("unmute"))
            service.mute(QStringLiteral("anna"), std::nullopt);
        else if (operation == QLatin1String("prune"))
            service.prune({QStringLiteral("anna"), QStringLiteral("Bob@korvelin.local"), QStringLiteral("carl")});
        else
            service.mute(QStringLiteral("bob"), end);
        QCoreApplication::processEvents();
        QCOMPARE(changed.count(), 0);
        QCOMPARE(store.writeCount(), writes);
    }

    void changeNotifiesBeforeReturningAndWrites()
    {
        MemoryPreferenceStore store;
        ConversationFlagsService service(store, _clock);
        settle(service);
        QSignalSpy changed(&service, &ConversationFlagsService::changed);
        service.togglePin(QStringLiteral("anna"));
        QCOMPARE(changed.count(), 1);
        QTRY_COMPARE(store.readText(kFlagsKey), std::optional<QString>(QStringLiteral("{\"anna@korvelin.local\":{\"pinned\":true}}")));
    }

    // Archiving deletes the pin and does not merely hide it, so taking the conversation out of the
    // archive does not bring it back.
    void archivingClearsThePinForGood()
    {
        MemoryPreferenceStore store;
        ConversationFlagsService service(store, _clock);
        settle(service);
        service.togglePin(QStringLiteral("anna"));
        service.toggleArchive(QStringLiteral("anna"));
        QVERIFY(service.of(QStringLiteral("anna")).archived());
        QVERIFY(!service.of(QStringLiteral("anna")).pinned());
        service.toggleArchive(QStringLiteral("anna"));
        QVERIFY(!service.of(QStringLiteral("anna")).archived());
        QVERIFY(!service.of(QStringLiteral("anna")).pinned());
    }

    void endedMuteIsDroppedByTheNextPrune()
    {
        MemoryPreferenceStore store;
        ConversationFlagsService service(store, _clock);
        settle(service);
        service.mute(QStringLiteral("anna"), _clock.now().addSeconds(10));
        QVERIFY(service.isMuted(QStringLiteral("anna")));
        // Advances exactly to the end time. A mute no longer counts at that instant, so the end is
        // exclusive.
        _clock.advance(10s);
        QVERIFY(!service.isMuted(QStringLiteral("anna")));
        // isMuted only compares times; the ended entry stays in the book until prune removes it.
        QVERIFY(!service.book().isEmpty());
        QSignalSpy changed(&service, &ConversationFlagsService::changed);
        // anna is named as existing, so her entry can only go because the mute has ended. The
        // emptied book is stored as "{}" and the key is not removed.
        service.prune({QStringLiteral("anna")});
        QCOMPARE(changed.count(), 1);
        QVERIFY(service.book().isEmpty());
        QTRY_COMPARE(store.readText(kFlagsKey), std::optional<QString>(QStringLiteral("{}")));
    }

    void malformedStoredTextGivesAnEmptyBookAndIsOverwritten()
    {
        MemoryPreferenceStore store;
        store.write(kFlagsKey, QStringLiteral("{not json"));
        ConversationFlagsService service(store, _clock);
        // Attached before settle, unlike in most tests here, to prove that a failed load stays
        // silent.
        QSignalSpy changed(&service, &ConversationFlagsService::changed);
        settle(service);
        QCOMPARE(changed.count(), 0);
        QVERIFY(service.book().isEmpty());
        service.toggleArchive(QStringLiteral("anna"));
        QTRY_COMPARE(store.readText(kFlagsKey), std::optional<QString>(QStringLiteral("{\"anna@korvelin.local\":{\"archived\":true}}")));
    }

    void failedWriteKeepsTheChangeInMemory()
    {
        MemoryPreferenceStore store;
        ConversationFlagsService service(store, _clock);
        settle(service);
        // Zero means that not even the next write succeeds. The pin must hold in memory while the
        // store stays without the key.
        store.failWritesAfter(0);
        service.togglePin(QStringLiteral("anna"));
        QVERIFY(service.of(QStringLiteral("anna")).pinned());
        QCOMPARE(store.readText(kFlagsKey), std::optional<QString>());
    }
};

KORVELIN_TEST(PreferencesServiceTest)
KORVELIN_TEST(ConversationFlagsServiceTest)
#include "preferences_service_test.moc"
