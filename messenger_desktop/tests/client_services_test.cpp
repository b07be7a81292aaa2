// The client services without a service: recall window, session rules, bridge without a client,
// profile and password values and their behaviour before sign-in.

#include "https_responder.h"
#include "korvelin_test.h"
#include "test_await.h"

#include "profile/profile_service.h"
#include "providers/chat/message_recall_service.h"
#include "services/service_bindings.h"
#include "services/session_service.h"
#include "services/websocket_bridge_service.h"
#include "settings/password_service.h"

#include <QSignalSpy>
#include <QTest>

#include <stdexcept>

using namespace korvelin;
using namespace std::chrono_literals;

namespace {
// Every publication of a session service, in order, as short texts.
struct SessionEvents {
    // Entries stay in the order of emission, so tests can check single positions as well as the
    // whole sequence.
    QStringList events;
    // The handlers capture this and are connected without a context object, so Qt does not cut
    // them when the recorder goes away: the session must not publish after that, and a copy of the
    // recorder would receive nothing. Whatever was published before construction is missed, which
    // is why tests that need a bridge set it first.
    explicit SessionEvents(SessionService &s)
    {
        QObject::connect(&s, &SessionService::isLoggedIn, [this](bool v) {
            events << (QStringLiteral("loggedIn:") + (v ? QStringLiteral("true") : QStringLiteral("false")));
        });
        // An absent user or error is written as "none", so that clearing a value shows up as an
        // event of its own.
        QObject::connect(&s, &SessionService::currentUser, [this](const std::optional<QString> &u) {
            events << (QStringLiteral("user:") + u.value_or(QStringLiteral("none")));
        });
        QObject::connect(&s, &SessionService::connectionStatus,
                         [this](ConnectionState st) { events << (QStringLiteral("status:") + valueName(st)); });
        QObject::connect(&s, &SessionService::error, [this](const std::optional<QString> &e) {
            events << (QStringLiteral("error:") + e.value_or(QStringLiteral("none")));
        });
    }
};
} // namespace

// Time moves only through ManualClock here, so the limits are hit to the millisecond and no test
// sleeps. Qt Test runs a slot once for each row of the slot with the same name plus _data.
class MessageRecallServiceTest : public QObject {
    Q_OBJECT
private slots:
    // Elapsed time counts in whole seconds and the limit itself is still inside: 30900 ms counts
    // as 30 and is allowed, 31000 ms counts as 31 and is refused.
    void window_data()
    {
        QTest::addColumn<qint64>("elapsedMs");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("at once") << qint64(0) << true;
        QTest::newRow("30 s") << qint64(30000) << true;
        QTest::newRow("30.9 s counts as 30") << qint64(30900) << true;
        QTest::newRow("31 s") << qint64(31000) << false;
        QTest::newRow("an hour") << qint64(3600000) << false;
    }
    void window()
    {
        QFETCH(qint64, elapsedMs);
        QFETCH(bool, allowed);
        ManualClock clock(Timestamp::fromMillis(1'700'000'000'000));
        // Built without a window source, the service falls back to 30 seconds, which the rows
        // above depend on.
        MessageRecallService recall(clock);
        recall.sendMessage(QStringLiteral("m1"));
        clock.advance(std::chrono::milliseconds(elapsedMs));
        QCOMPARE(recall.canRecall(QStringLiteral("m1")), allowed);
    }

    void recalledOrUnknownCannotBeRecalled()
    {
        ManualClock clock;
        MessageRecallService recall(clock);
        QVERIFY(!recall.canRecall(QStringLiteral("never-sent"))); // replies, media: no record
        // Recalling an unknown id must be harmless and must not create a record that a later check
        // could find.
        recall.recall(QStringLiteral("never-sent"));
        QVERIFY(!recall.canRecall(QStringLiteral("never-sent")));

        recall.sendMessage(QStringLiteral("m1"));
        recall.recall(QStringLiteral("m1"));
        QVERIFY(!recall.canRecall(QStringLiteral("m1")));
        // Sending under the same id again starts a fresh record.
        clock.advance(40s);
        // At 40 s the first record would be outside the 30 s window even without the recall. The
        // check below passes only if the second sending replaces both the recalled mark and the
        // sending time.
        recall.sendMessage(QStringLiteral("m1"));
        QVERIFY(recall.canRecall(QStringLiteral("m1")));
    }

    // The window is the undo-send window the user chose, read at the time of the check.
    void windowIsTheUndoSendWindow_data()
    {
        QTest::addColumn<int>("windowSeconds");
        QTest::addColumn<qint64>("elapsedMs");
        QTest::addColumn<bool>("allowed");
        // The same whole-second rule applies to every window length: with 10 s chosen, 10900 ms
        // counts as 10 and passes, while 11000 ms counts as 11 and fails.
        QTest::newRow("10 s window, 8 s") << 10 << qint64(8000) << true;
        QTest::newRow("10 s window, 10.9 s") << 10 << qint64(10900) << true;
        QTest::newRow("10 s window, 11 s") << 10 << qint64(11000) << false;
        QTest::newRow("10 s window, 12 s") << 10 << qint64(12000) << false;
        QTest::newRow("45 s window, 40 s") << 45 << qint64(40000) << true;
        QTest::newRow("60 s window, 60 s") << 60 << qint64(60000) << true;
        QTest::newRow("60 s window, 61 s") << 60 << qint64(61000) << false;
    }
    void windowIsTheUndoSendWindow()
    {
        QFETCH(int, windowSeconds);
        QFETCH(qint64, elapsedMs);
        QFETCH(bool, allowed);
        ManualClock clock(Timestamp::fromMillis(1'700'000'000'000));
        SessionService session;
        // The lambda holds the session by reference, so the session is declared first and thus
        // outlives the recall service.
        MessageRecallService recall(clock, [&session] { return session.undoSendSeconds(); });
        QCOMPARE(recall.windowSeconds(), 30);
        // The window changes only after the recall service exists and has already answered 30, so
        // a value remembered from construction or from the first call would fail the rows.
        session.setUndoSendSeconds(windowSeconds);
        recall.sendMessage(QStringLiteral("m1"));
        clock.advance(std::chrono::milliseconds(elapsedMs));
        QCOMPARE(recall.canRecall(QStringLiteral("m1")), allowed);
    }

    // One message goes out of the window, back in and out again while the clock stands at 40 s. So
    // a refused check must not drop the record, and the age is measured from the sending, not from
    // the change of the setting.
    void aChangedWindowCountsFromTheSending()
    {
        ManualClock clock;
        SessionService session;
        MessageRecallService recall(clock, [&session] { return session.undoSendSeconds(); });
        recall.sendMessage(QStringLiteral("m1"));
        clock.advance(40s);
        QVERIFY(!recall.canRecall(QStringLiteral("m1"))); // 40 s past the default 30 s
        session.setUndoSendSeconds(60);
        QVERIFY(recall.canRecall(QStringLiteral("m1"))); // the same message, now within 60 s
        session.setUndoSendSeconds(10);
        QVERIFY(!recall.canRecall(QStringLiteral("m1")));
    }
};

// Where a bridge is needed it points to port 1 on the local machine, so these tests need no
// running service. The bridge is declared before the session and therefore destroyed after it,
// since the session is given only its address.
class SessionServiceTest : public QObject {
    Q_OBJECT
private slots:
    // The missing bridge must be noticed before login publishes anything: not even the cleared
    // error or the connecting status may appear. The message is compared word for word, so
    // rewording it in the service breaks this test.
    void loginWithoutBridgeFailsAndPublishesNothing()
    {
        SessionService session;
        SessionEvents rec(session);
        try {
            (void)test::await(session.login(QStringLiteral("anna"), QStringLiteral("pw")));
            QFAIL("login without a bridge must fail");
        } catch (const std::logic_error &e) {
            QCOMPARE(QString::fromUtf8(e.what()),
                     QStringLiteral("SessionService.setWebSocketBridge() must be called before login()"));
        }
        QVERIFY(rec.events.isEmpty());
    }

    void defaults()
    {
        SessionService session;
        QVERIFY(!session.ghostModeEnabled());
        QVERIFY(session.undoSendEnabled());
        QCOMPARE(session.undoSendSeconds(), 30);
        QVERIFY(!session.currentUsername());
        QSignalSpy changed(&session, &SessionService::changed);
        // Both new values differ from the defaults checked above, so each setter accounts for one
        // of the two signals. What happens when the same value is set again is not covered.
        session.setGhostModeEnabled(true);
        session.setUndoSendEnabled(false);
        QCOMPARE(changed.count(), 2);
    }

    // With a second subscription, one disconnect of the bridge would reach the session twice and
    // the count would be 2. The spy is attached after both set-up calls, so it sees only the
    // disconnect.
    void sameBridgeTwiceKeepsOneSubscription()
    {
        WebSocketBridgeService bridge(ServiceEndpoint(QStringLiteral("127.0.0.1:1")));
        SessionService session;
        session.setWebSocketBridge(&bridge);
        session.setWebSocketBridge(&bridge);
        QSignalSpy status(&session, &SessionService::connectionStatus);
        bridge.disconnect();
        QCOMPARE(status.count(), 1);
    }

    // Logout does not depend on an earlier sign-in: it still disconnects the bridge and publishes
    // the complete signed-out state. The whole list is compared, so an added, missing or reordered
    // publication fails the test.
    void logoutWhenNeverSignedIn()
    {
        WebSocketBridgeService bridge(ServiceEndpoint(QStringLiteral("127.0.0.1:1")));
        SessionService session;
        session.setWebSocketBridge(&bridge);
        QSignalSpy bridgeStates(&bridge, &WebSocketBridgeService::connectionStateStream);
        SessionEvents rec(session);
        test::await(session.logout());
        QCOMPARE(bridgeStates.count(), 1); // the bridge was disconnected
        // The bridge's own disconnected first (permanent subscription), then logout's three.
        QCOMPARE(rec.events, QStringList({QStringLiteral("status:disconnected"), QStringLiteral("loggedIn:false"),
                                          QStringLiteral("user:none"), QStringLiteral("status:disconnected")}));
    }

    // Unlike login, this works without a bridge: it answers false instead of throwing, and
    // publishes the status alone, without loggedIn or user events.
    void restoreSessionNeverRestores()
    {
        SessionService session;
        SessionEvents rec(session);
        QVERIFY(!test::await(session.restoreSession()));
        QCOMPARE(rec.events, QStringList{QStringLiteral("status:disconnected")});
    }

    void errorWithoutTokenIsConnectionError()
    {
        // An unreachable service: the connection fails before any token, so the permanent
        // subscription sets "Connection error"; login's outcome keeps it, with the reason: no
        // refusal by the service, so no "Authentication failed".
        WebSocketBridgeService bridge(ServiceEndpoint(QStringLiteral("127.0.0.1:1")));
        SessionService session;
        session.setWebSocketBridge(&bridge);
        SessionEvents rec(session);
        QVERIFY(!test::await(session.login(QStringLiteral("anna"), QStringLiteral("pw"))));
        // The list's contains() compares whole entries, so the longer "Connection error: ..." text
        // does not satisfy this check; the plain text must have been published on its own.
        QVERIFY2(rec.events.contains(QStringLiteral("error:Connection error")), qPrintable(rec.events.join(u' ')));
        // Login first clears the error of an earlier attempt and only then reports connecting, so
        // listeners do not see a stale error beside the new attempt.
        QCOMPARE(rec.events.first(), QStringLiteral("error:none"));
        QCOMPARE(rec.events.at(1), QStringLiteral("status:connecting"));
        // Only the start and the last three events are fixed; the number in between is left open.
        // With 7 events the slice starts at index 4. The checks above have already found three
        // different entries, so the start index cannot be negative.
        const QStringList last = rec.events.mid(rec.events.size() - 3);
        QVERIFY2(last.at(0).startsWith(QStringLiteral("error:Connection error: ")), qPrintable(last.at(0)));
        QCOMPARE(last.mid(1),
                 QStringList({QStringLiteral("status:error"), QStringLiteral("loggedIn:false")}));
        // The error stays readable after login has ended. Only the prefix is compared, because the
        // reason behind it comes from the failed connection.
        QVERIFY(session.lastError().value_or(QString()).startsWith(QStringLiteral("Connection error: ")));
    }
};

// The bridge is only constructed and no sign-in is attempted, so there is no client behind it.
// Calls in this state must end quietly with an empty or false result.
class BridgeWithoutClientTest : public QObject {
    Q_OBJECT
private slots:
    // Every send reports the missing client through its result instead of throwing, so callers
    // have to look at that result to know that nothing went out.
    void sendsNothingAndReportsIt()
    {
        WebSocketBridgeService bridge(ServiceEndpoint(QStringLiteral("127.0.0.1:1")));
        QVERIFY(!bridge.hasClient());
        QVERIFY(!bridge.token());
        QVERIFY(!bridge.sendPresence(QStringLiteral("online")));
        QVERIFY(!bridge.sendTyping(QStringLiteral("ben@korvelin.local")));
        QVERIFY(!bridge.sendKnock(QStringLiteral("ben")));
        QVERIFY(!bridge.requestConversations());
        QVERIFY(!bridge.sendEncryptedMessage(QStringLiteral("1"), QStringLiteral("AAAA"), QStringLiteral("ben")));
        QVERIFY(!bridge.sendKeysUpload(QStringLiteral("a"), QStringLiteral("b"), Json::array(), QStringLiteral("c"), 1,
                                       QStringLiteral("d")));
        // One entry is passed, so the refusal cannot be put down to an empty backup.
        QVERIFY(!bridge.sendHistoryBackup({Json{{"id", "x"}}}));
        QVERIFY(!bridge.sendDraft(QStringLiteral("ben"), QStringLiteral("blob"), Timestamp::fromMillis(0)));
        QVERIFY(!bridge.sendDraftsRequest());
    }

    // The state is published even though there is no connection to close. The session's logout
    // test counts on this signal, as it expects the bridge's own disconnected before the three
    // events of logout.
    void disconnectWithoutClientPublishesDisconnected()
    {
        WebSocketBridgeService bridge(ServiceEndpoint(QStringLiteral("127.0.0.1:1")));
        QSignalSpy states(&bridge, &WebSocketBridgeService::connectionStateStream);
        bridge.disconnect();
        QCOMPARE(states.count(), 1);
        QCOMPARE(states.at(0).at(0).value<ConnectionState>(), ConnectionState::disconnected);
        QCOMPARE(bridge.connectionState(), ConnectionState::disconnected);
    }

    // The waits are cut from 5000 and 8000 ms to 10 ms, so the test stays short even if a wait
    // runs to its end. No bundle comes back as an empty value, no backup as an empty list; neither
    // is an exception.
    void waitsStillEndWithNothing()
    {
        WebSocketBridgeService bridge(ServiceEndpoint(QStringLiteral("127.0.0.1:1")));
        bridge.setBundleWait(10ms);
        bridge.setBackupFetchWait(10ms);
        QCOMPARE(bridge.bundleWait(), 10ms);
        QVERIFY(!test::await(bridge.fetchPreKeyBundle(QStringLiteral("ben"))));
        QVERIFY(test::await(bridge.fetchHistoryBackup(std::nullopt)).empty());
    }

    void defaultWaits()
    {
        WebSocketBridgeService bridge(ServiceEndpoint(QStringLiteral("127.0.0.1:1")));
        QCOMPARE(bridge.bundleWait(), 5000ms);
        QCOMPARE(bridge.backupFetchWait(), 8000ms);
        SessionService session;
        QCOMPARE(session.loginOutcomeWait(), 20000ms);
    }

    // An id() that moved its stored text out would pass the first check and fail the second.
    void fixedIdentityAnswersTheSameEveryTime()
    {
        // A second sign-in asks the identity again; it must not come back empty.
        FixedDeviceIdentity identity(QStringLiteral("dev-1"), QStringLiteral("desk"));
        QCOMPARE(korvelin::testing::runTask(identity.id()), QStringLiteral("dev-1"));
        QCOMPARE(korvelin::testing::runTask(identity.id()), QStringLiteral("dev-1"));
    }

    // The task outlives the bridge that created it. It must still finish, with no bundle, and so
    // must not rely on the bridge's members once the bridge has been destroyed.
    void destroyedWhileFetching()
    {
        auto bridge =
            std::make_unique<WebSocketBridgeService>(ServiceEndpoint(QStringLiteral("127.0.0.1:1")));
        bridge->setBundleWait(20ms);
        auto task = bridge->fetchPreKeyBundle(QStringLiteral("ben"));
        bridge.reset();
        QVERIFY(!test::await(std::move(task)));
    }

    // Overlapping set-ups never swap bundles: an answer goes only where it cannot be mistaken.
    void bundleAnswerPairing_data()
    {
        // The result is an index into the list of open requests, or -1 when the answer must be
        // given to nobody.
        QTest::addColumn<QStringList>("open");
        QTest::addColumn<QString>("payload");
        QTest::addColumn<int>("target");
        const QStringList two{QStringLiteral("anna"), QStringLiteral("ben")};
        QTest::newRow("named, second") << two << QStringLiteral(R"({"username":"ben","identityKey":"x"})") << 1;
        QTest::newRow("named as jid, any case") << two << QStringLiteral(R"({"username":"Anna@korvelin.local"})") << 0;
        QTest::newRow("named, not waiting") << two << QStringLiteral(R"({"username":"carl"})") << -1;
        // With two requests open, an answer without a name could belong to either, and a wrong
        // guess would give one contact the keys of another. So it is dropped; with a single
        // request open it goes to that one.
        QTest::newRow("unnamed, two waiting") << two << QStringLiteral(R"({"identityKey":"x"})") << -1;
        QTest::newRow("unnamed, one waiting") << QStringList{QStringLiteral("ben")} << QStringLiteral(R"({"identityKey":"x"})") << 0;
        QTest::newRow("none waiting") << QStringList{} << QStringLiteral(R"({"identityKey":"x"})") << -1;
        // A username that is not a text is treated like a missing one, so the only open request
        // still gets the answer.
        QTest::newRow("name not a text") << QStringList{QStringLiteral("ben")} << QStringLiteral(R"({"username":5})") << 0;
    }
    void bundleAnswerPairing()
    {
        QFETCH(QStringList, open);
        QFETCH(QString, payload);
        QFETCH(int, target);
        const auto json = json::parseObject(payload.toStdString());
        QVERIFY(json);
        // The cast gives both sides the same type, which QCOMPARE requires.
        QCOMPARE(int(WebSocketBridgeService::bundleAnswerTarget(open, *json)), target);
    }

    void peerKeys_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("key");
        QTest::newRow("bare") << QStringLiteral("Ben") << QStringLiteral("ben");
        QTest::newRow("jid") << QStringLiteral("ben@korvelin.local") << QStringLiteral("ben");
        QTest::newRow("leading at") << QStringLiteral("@ben") << QStringLiteral("@ben");
    }
    void peerKeys()
    {
        QFETCH(QString, name);
        QFETCH(QString, key);
        QCOMPARE(WebSocketBridgeService::peerKey(name), key);
    }
};

// None of these tests signs in, so they fix what the profile shows and accepts from its own
// memory, and how it answers when it cannot ask the server.
class ProfileServiceTest : public QObject {
    Q_OBJECT
private slots:
    void initialValues()
    {
        WebSocketBridgeService bridge(ServiceEndpoint(QStringLiteral("127.0.0.1:1")));
        ProfileService profile(bridge);
        QCOMPARE(profile.fullMoodCode(), QString());
        QCOMPARE(profile.moodEmoji(), QStringLiteral("👋"));
        QCOMPARE(profile.trustEmoji(), QStringLiteral("🌱"));
        QCOMPARE(profile.trustLabel(), QStringLiteral("Neu"));
        QCOMPARE(profile.availabilityRhythm(), QStringLiteral("always"));
        QVERIFY(profile.nearbyContacts().isEmpty());
        QVERIFY(!profile.isNearbyForUser(QStringLiteral("ben@korvelin.local")));
        // The user's own trust emoji has a default, but another user without data has none at all.
        // Callers must handle the absent value.
        QVERIFY(!profile.trustEmojiForUser(QStringLiteral("ben@korvelin.local")));
    }

    void availabilityText_data()
    {
        QTest::addColumn<QString>("rhythm");
        QTest::addColumn<QString>("note");
        QTest::addColumn<QString>("text");
        QTest::newRow("always") << QStringLiteral("always") << QStringLiteral("") << QStringLiteral("🟢 Immer erreichbar");
        QTest::newRow("mornings") << QStringLiteral("mornings") << QStringLiteral("") << QStringLiteral("🟡 Morgens");
        QTest::newRow("evenings") << QStringLiteral("evenings") << QStringLiteral("") << QStringLiteral("🟢 Abends");
        QTest::newRow("weekends") << QStringLiteral("weekends") << QStringLiteral("") << QStringLiteral("🟡 Wochenende");
        QTest::newRow("rarely") << QStringLiteral("rarely") << QStringLiteral("") << QStringLiteral("🔴 Selten");
        // For "custom" the user's note takes the place of a fixed label, behind the yellow mark:
        // "Nach 18 Uhr" is shown as "🟡 Nach 18 Uhr".
        QTest::newRow("custom with note") << QStringLiteral("custom") << QStringLiteral("Nach 18 Uhr") << QStringLiteral("🟡 Nach 18 Uhr");
        QTest::newRow("custom empty") << QStringLiteral("custom") << QStringLiteral("") << QStringLiteral("🟡 Benutzerdefiniert");
        // An unknown rhythm is not refused: the setter still returns true, and the display falls
        // back to the text of "always".
        QTest::newRow("unknown") << QStringLiteral("sometimes") << QStringLiteral("") << QStringLiteral("🟢 Immer erreichbar");
    }
    void availabilityText()
    {
        QFETCH(QString, rhythm);
        QFETCH(QString, note);
        QFETCH(QString, text);
        WebSocketBridgeService bridge(ServiceEndpoint(QStringLiteral("127.0.0.1:1")));
        ProfileService profile(bridge);
        QSignalSpy changed(&profile, &ProfileService::changed);
        QVERIFY(profile.setAvailabilityRhythm(rhythm, note));
        // The "always" row sets the rhythm a new profile already has, and the signal is still
        // expected once. Skipping the signal for an unchanged rhythm would break that row.
        QCOMPARE(changed.count(), 1);
        QCOMPARE(profile.availabilityDisplayText(), text);
    }

    // These setters succeed without server info or sign-in. Setting the song, deleting it and
    // setting the interests give one signal each, hence the 3 at the end.
    void memoryOnlyValues()
    {
        WebSocketBridgeService bridge(ServiceEndpoint(QStringLiteral("127.0.0.1:1")));
        ProfileService profile(bridge);
        QSignalSpy changed(&profile, &ProfileService::changed);
        QVERIFY(profile.setMoodSong(QStringLiteral("song.mp3"), QStringLiteral("Lied")));
        QCOMPARE(profile.moodSongLabel(), std::optional<QString>(QStringLiteral("Lied")));
        QVERIFY(profile.deleteMoodSong());
        QVERIFY(!profile.moodSongLabel());
        QStringList list{QStringLiteral("Musik")};
        QVERIFY(profile.setInterests(list));
        // The caller's list grows after it was handed over. The profile must keep the value it was
        // given, so "Sport" may not appear in it.
        list << QStringLiteral("Sport");
        QCOMPARE(profile.interests(), QStringList{QStringLiteral("Musik")});
        QCOMPARE(changed.count(), 3);
    }

    void userNames_data()
    {
        QTest::addColumn<QString>("jid");
        QTest::addColumn<QString>("name");
        QTest::newRow("jid") << QStringLiteral("Ben@korvelin.local") << QStringLiteral("Ben");
        QTest::newRow("bare") << QStringLiteral("ben") << QStringLiteral("ben");
        QTest::newRow("leading at") << QStringLiteral("@ben") << QStringLiteral("@ben");
    }
    void userNames()
    {
        QFETCH(QString, jid);
        QFETCH(QString, name);
        QCOMPARE(ProfileService::userNameOf(jid), name);
    }

    // A real local responder is running and both services know its address, so the missing sign-in
    // is what stops the calls. Its request count shows that they end before the network and not
    // merely with a failed reply.
    void beforeSignInNothingIsSent()
    {
        testing::HttpsResponder responder;
        QVERIFY(responder.start());
        WebSocketBridgeService bridge(responder.endpoint());
        ProfileService profile(bridge);
        PasswordService password(bridge);
        profile.setServerInfo();
        password.setServerInfo();
        QSignalSpy profileChanged(&profile, &ProfileService::changed);
        test::await(profile.loadAllProfileData());
        QVERIFY(!test::await(profile.lookupByCode(QStringLiteral("123456"))));
        // When the question cannot be asked, the user counts as existing, while the lookup by code
        // above finds nothing. A true result here is therefore no proof that the server knows the
        // name.
        QVERIFY(test::await(profile.checkUserExists(QStringLiteral("ben"))));
        QVERIFY(!test::await(profile.updateMoodEmoji(QStringLiteral("🙂"))));
        // A refused mood update must leave no trace: no signal, and the emoji from before.
        QCOMPARE(profileChanged.count(), 0);
        QCOMPARE(profile.moodEmoji(), QStringLiteral("👋"));

        QSignalSpy passwordChanged(&password, &PasswordService::changed);
        const auto result = test::await(password.changePassword(QStringLiteral("old"), QStringLiteral("new")));
        QVERIFY(!result.success);
        // The server is known here and only the sign-in is missing, which gives "UNKNOWN"; without
        // server info the code is "NO_SERVER", as the next test shows.
        QCOMPARE(result.error, std::optional<QString>(QStringLiteral("UNKNOWN")));
        QCOMPARE(passwordChanged.count(), 2); // also on failure
        // Checked last, so that it covers the profile calls and the password change together.
        QCOMPARE(responder.count(), 0);
    }

    void passwordWithoutServerInfo()
    {
        WebSocketBridgeService bridge(ServiceEndpoint(QStringLiteral("127.0.0.1:1")));
        PasswordService password(bridge);
        QSignalSpy changed(&password, &PasswordService::changed);
        const auto result = test::await(password.changePassword(QStringLiteral("old"), QStringLiteral("new")));
        // The extra parentheses keep the comma inside the braces from being read as a separator
        // between macro arguments. The error comes first in the result, then the success flag.
        QCOMPARE(result, (PasswordChangeResult{QStringLiteral("NO_SERVER"), false}));
        QCOMPARE(changed.count(), 2);
    }

    // The address and the token are taken over separately: setServerInfo turns the bridge's
    // endpoint into an https base address, while takeSessionToken replaces the token only if the
    // bridge has one.
    void uploadServiceTakesOnlyARealToken()
    {
        WebSocketBridgeService bridge(ServiceEndpoint(QStringLiteral("127.0.0.1:1")));
        FileUploadService upload;
        upload.setServerInfo(bridge);
        QCOMPARE(upload.baseUrl(), QStringLiteral("https://127.0.0.1:1"));
        upload.setToken(QStringLiteral("kept"));
        upload.takeSessionToken(bridge); // no client, no token: the old one stays
        QCOMPARE(upload.token(), std::optional<QString>(QStringLiteral("kept")));
    }
};

// The generated .moc file has to be included after the classes, because their Q_OBJECT macros
// stand in a source file and not in a header. Without it the meta-object code is not built in and
// linking fails.
KORVELIN_TEST(MessageRecallServiceTest)
KORVELIN_TEST(SessionServiceTest)
KORVELIN_TEST(BridgeWithoutClientTest)
KORVELIN_TEST(ProfileServiceTest)

#include "client_services_test.moc"
