// The parental-control service against a recording HTTPS responder, on a clock that moves only
// when told: how a status answer is taken, the PIN window and the forgetting of the hash, the
// reload after a change, the deactivation without the PIN header, the 15 s limit and sign-out.

#include "korvelin_test.h"
#include "parental_test_support.h"
#include "responder_test_case.h"
#include "test_await.h"

#include "parental/parental_control_service.h"
#include "services/websocket_bridge_service.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace korvelin;
using namespace std::chrono_literals;
using korvelin::testing::HttpsResponder;
using korvelin::testing::pointAt;
using korvelin::testing::ResponderTestCase;

namespace {

// Both an explicit load and the reload after an accepted change ask for this path, so it shows up
// as the second entry wherever a change went through.
const QByteArray kStatusPath = "/api/parental/status";
// Computed with the service's own hashing function, so the header comparisons check whose hash is
// sent, not how the hash is formed.
const QString kHash1234 = ParentalControlServiceBase::hashPin(QStringLiteral("1234"));

// A service on the responder and a manual clock; the bridge only has to exist.
struct Fixture {
    // The service works on the fixture's own bridge and clock, so moving the clock in a test moves
    // the time the service sees. Its API client is then pointed at the recording responder.
    explicit Fixture(HttpsResponder &responder)
    {
        service = std::make_unique<ParentalControlService>(bridge, clock);
        pointAt(service->layer().apiClient(), responder);
    }
    WebSocketBridgeService bridge{ServiceEndpoint(QStringLiteral("127.0.0.1:1"))};
    ManualClock clock{Timestamp::fromMicros(1'700'000'000'000'000)};
    // Declared last so that it is destroyed first: the service was built on the bridge and the
    // clock and must not outlive them.
    std::unique_ptr<ParentalControlService> service;
};

// Lists the requested paths in recorded order, so one comparison checks both what was sent and in
// which sequence.
QList<QByteArray> paths(const HttpsResponder &responder)
{
    QList<QByteArray> out;
    for (const auto &r : responder.requests())
        out << r.path;
    return out;
}

} // namespace

// QTest runs each private slot as a test, and a slot ending in _data supplies the rows for the
// slot of the same name. The responder is shared by all of them, while each test builds its own
// Fixture.
class ParentalServiceTest : public ResponderTestCase {
    Q_OBJECT
private Q_SLOTS:
    // Runs before every test and every data row. Without it, a 403 or a held answer set by one
    // test would still be in force in the next.
    void init()
    {
        resetResponder();
        korvelin::test::forgetAnswers(_responder);
    }

    // Each row names the state expected after its answer has been laid over a held limit of 10, a
    // count of 1 and the word "alt". An optional field that has no value is written as -1 or as an
    // empty string.
    void statusIsTakenKeyByKey_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QString>("start");
        QTest::addColumn<int>("limit"); // -1: none
        QTest::addColumn<int>("count");
        QTest::addColumn<QStringList>("words");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("failed");
        QTest::newRow("all set") << QByteArray(
                                        R"({"enabled":true,"allowedContacts":["a"],"timeWindowStart":"07:00",
            "timeWindowEnd":"19:00","dailyMessageLimit":50,"dailyMessageCount":3,"dailyMessageDate":"2024-05-01",
            "blockedWords":["x","Y"],"contactApprovalMode":"approval","blockMedia":true,"emergencyContacts":["mama"],
            "paused":true,"ageProfile":"13plus"})")
                                 << true << QStringLiteral("07:00") << 50 << 3
                                 << QStringList{QStringLiteral("x"), QStringLiteral("Y")}
                                 << QStringLiteral("approval") << false;
        // A missing key resets its field instead of keeping it: the held 10, 1 and "alt" become
        // none, 0 and an empty list.
        QTest::newRow("empty: the defaults") << QByteArray("{}") << false << QString() << -1 << 0
                                             << QStringList{} << QStringLiteral("whitelist") << false;
        QTest::newRow("nulls: the defaults")
            << QByteArray(
                   R"({"enabled":null,"dailyMessageCount":null,"blockedWords":null,"contactApprovalMode":null})")
            << false << QString() << -1 << 0 << QStringList{} << QStringLiteral("whitelist") << false;
        // A wrong type for enabled reads as false and does not fail the load, unlike the limit and
        // the word list further down.
        QTest::newRow("enabled as text is off")
            << QByteArray(R"({"enabled":"true","paused":1})") << false << QString() << -1 << 0
            << QStringList{} << QStringLiteral("whitelist") << false;
        // 3000000000 is above the int maximum of 2147483647 and becomes no limit; -9999999999 is
        // below the minimum and becomes 0. Neither is cut down to a wrapped number, and the load
        // still succeeds.
        QTest::newRow("limit beyond an int counts as none")
            << QByteArray(
                   R"({"enabled":true,"dailyMessageLimit":3000000000,"dailyMessageCount":-9999999999})")
            << true << QString() << -1 << 0 << QStringList{} << QStringLiteral("whitelist") << false;
        // A wrong type ends the taking there: the keys before it are new, the keys after it old.
        QTest::newRow("limit as text stops the taking")
            << QByteArray(
                   R"({"enabled":true,"timeWindowStart":"06:30","dailyMessageLimit":"50","blockedWords":["neu"],
                "contactApprovalMode":"approval"})")
            << true << QStringLiteral("06:30") << 10 << 1 << QStringList{QStringLiteral("alt")}
            << QStringLiteral("whitelist") << true;
        // The list is taken whole or not at all: "ok" is not kept when 5 follows it, so "alt"
        // stays. The limit and the count come before the list and are already new, 20 and the
        // default 0, while the approval mode after it is never reached.
        QTest::newRow("a word that is no text stops the taking")
            << QByteArray(
                   R"({"enabled":true,"dailyMessageLimit":20,"blockedWords":["ok",5],"contactApprovalMode":"approval"})")
            << true << QString() << 20 << 0 << QStringList{QStringLiteral("alt")}
            << QStringLiteral("whitelist") << true;
    }
    void statusIsTakenKeyByKey()
    {
        QFETCH(QByteArray, answer);
        QFETCH(bool, enabled);
        QFETCH(QString, start);
        QFETCH(int, limit);
        QFETCH(int, count);
        QFETCH(QStringList, words);
        QFETCH(QString, mode);
        QFETCH(bool, failed);
        Fixture f(_responder);
        // What the service held before this answer.
        f.service->applyStatus(
            *json::parseObject(R"({"dailyMessageLimit":10,"dailyMessageCount":1,"blockedWords":["alt"]})"));
        _responder.setAnswer(kStatusPath, {.body = answer});
        // The expected warning has to be registered before the load. QTest fails the test if the
        // message never comes, so this also proves that the failure path was taken.
        if (failed)
            QTest::ignoreMessage(
                QtWarningMsg, QRegularExpression(QStringLiteral("^Error loading parental control status: ")));
        // Created after the starting state is applied, so only signals from the load itself are
        // counted.
        QSignalSpy changed(f.service.get(), &ParentalControlService::changed);
        test::await(f.service->loadStatus());
        // Holds for the failing rows too: a load that breaks off still announces its end, and the
        // loading flag does not stick.
        QCOMPARE(changed.size(), 2); // loading, then loaded
        QVERIFY(!f.service->isLoading());
        QCOMPARE(f.service->isEnabled(), enabled);
        QCOMPARE(f.service->timeWindowStart().value_or(QString()), start);
        QCOMPARE(f.service->dailyMessageLimit().value_or(-1), limit);
        QCOMPARE(f.service->dailyMessageCount(), count);
        QCOMPARE(f.service->blockedWords(), words);
        QCOMPARE(f.service->contactApprovalMode(), mode);
        // The PIN fields never come from an answer.
        QVERIFY(!f.service->isVerified());
        QVERIFY(!f.service->holdsPinHash());
    }

    // The 403 carries a body with enabled set to false. The state staying enabled shows that the
    // body of a refused answer is not applied.
    void aRefusedLoadKeepsTheState()
    {
        Fixture f(_responder);
        f.service->applyStatus(*json::parseObject(R"({"enabled":true,"paused":true})"));
        _responder.setAnswer(kStatusPath, {.status = 403, .body = R"({"enabled":false})"});
        test::await(f.service->loadStatus());
        QVERIFY(f.service->isEnabled());
        QVERIFY(f.service->isPaused());
        QVERIFY(!f.service->isLoading());
    }

    // Measured on the monotonic clock: the wall clock may jump either way.
    void pinWindowEdges_data()
    {
        QTest::addColumn<qint64>("elapsedMs");
        QTest::addColumn<qint64>("wallJumpSeconds");
        QTest::addColumn<bool>("open");
        QTest::newRow("at once") << qint64(0) << qint64(0) << true;
        QTest::newRow("4 min 59 s") << qint64(299'000) << qint64(0) << true;
        // Guards against rounding to whole seconds: 299.9 s rounded up would be 300 s and count as
        // closed.
        QTest::newRow("4 min 59.9 s") << qint64(299'900) << qint64(0) << true;
        // The end is exclusive: at exactly 300000 ms the window is already closed.
        QTest::newRow("5 min") << qint64(300'000) << qint64(0) << false;
        QTest::newRow("an hour") << qint64(3'600'000) << qint64(0) << false;
        QTest::newRow("1 min, wall clock an hour back") << qint64(60'000) << qint64(-3600) << true;
        QTest::newRow("1 min, wall clock a day ahead") << qint64(60'000) << qint64(86'400) << true;
        // Measured on the wall clock, the span would be negative and the window would seem open
        // long after its end.
        QTest::newRow("5 min, wall clock an hour back") << qint64(300'000) << qint64(-3600) << false;
    }
    void pinWindowEdges()
    {
        QFETCH(qint64, elapsedMs);
        QFETCH(qint64, wallJumpSeconds);
        QFETCH(bool, open);
        Fixture f(_responder);
        _responder.setAnswer("/api/parental/verify-pin", {.body = R"({"valid":true})"});
        QVERIFY(test::await(f.service->verifyPin(QStringLiteral("1234"))));
        f.clock.advance(std::chrono::milliseconds(elapsedMs));
        // Shifts only the wall clock, after the elapsed time has been added. The rows with a jump
        // expect the same result as the elapsed time alone would give.
        f.clock.set(f.clock.now().addMicros(wallJumpSeconds * 1'000'000));
        QCOMPARE(f.service->isVerified(), open);

        // A change sends the hash while the window is open; once it has ended the hash is gone and
        // nothing is sent.
        _responder.clear();
        // The result follows the window: true when the change was sent and accepted, false when it
        // was turned down locally.
        QCOMPARE(test::await(f.service->updatePaused(true)), open);
        // While the window is open, a change does not use up the hash, so several changes can
        // follow one PIN entry.
        QCOMPARE(f.service->holdsPinHash(), open);
        if (open) {
            // The change goes first and the reload second. The extra parentheses keep the macro
            // from splitting the list at its comma.
            QCOMPARE(paths(_responder), (QList<QByteArray>{"/api/parental/pause", kStatusPath}));
            QCOMPARE(_responder.requests().first().header("X-Parental-Pin"), kHash1234.toLatin1());
        } else {
            QCOMPARE(_responder.count(), 0);
        }
    }

    // The window's own timer forgets the hash without a change being tried.
    void theHashIsForgottenWhenTheWindowEnds()
    {
        Fixture f(_responder);
        // Shortened before the PIN is verified, so the window opened by that verification already
        // has the short length.
        f.service->setPinWindow(40ms);
        _responder.setAnswer("/api/parental/verify-pin", {.body = R"({"valid":true})"});
        QVERIFY(test::await(f.service->verifyPin(QStringLiteral("1234"))));
        QVERIFY(f.service->holdsPinHash());
        f.clock.advance(40ms);
        // Waits in real time with the event loop running, so the timer can fire; 30 s is only the
        // upper bound. The hash is polled before isVerified is asked, so that call cannot be what
        // cleared it.
        QTRY_VERIFY_WITH_TIMEOUT(!f.service->holdsPinHash(), 30000);
        QVERIFY(!f.service->isVerified());
    }

    void aWrongPinKeepsTheEarlierVerification()
    {
        Fixture f(_responder);
        _responder.setAnswer("/api/parental/verify-pin", {.body = R"({"valid":true})"});
        QVERIFY(test::await(f.service->verifyPin(QStringLiteral("1234"))));
        // Moves well into the window, so a restart caused by the wrong PIN would be visible: it
        // would then last until 500 s instead of 300 s.
        f.clock.advance(200s);
        QSignalSpy changed(f.service.get(), &ParentalControlService::changed);
        _responder.setAnswer("/api/parental/verify-pin", {.body = R"({"valid":false})"});
        QVERIFY(!test::await(f.service->verifyPin(QStringLiteral("9999"))));
        // A rejected PIN changes nothing that can be seen, so no signal is sent.
        QCOMPARE(changed.size(), 0);
        // Still the first verification: open until 5 minutes after it, with its hash.
        f.clock.advance(99s);
        // 200 s and 99 s make 299 s since the first verification, which is just inside the window;
        // the further second below brings it to 300 s and closes it.
        QVERIFY(f.service->isVerified());
        _responder.clear();
        QVERIFY(test::await(f.service->updateBlockMedia(true)));
        // The hash sent is still that of 1234, not that of the rejected 9999.
        QCOMPARE(_responder.requests().first().header("X-Parental-Pin"), kHash1234.toLatin1());
        f.clock.advance(1s);
        QVERIFY(!f.service->isVerified());
    }

    // A change is never applied from the value sent: only the reload changes the fields.
    void aChangeIsShownOnlyThroughTheReload()
    {
        Fixture f(_responder);
        // Returns false without a request because there is no verified PIN whose hash could go
        // into the header.
        QVERIFY(!test::await(f.service->updateMessageLimit(50)));
        QCOMPARE(_responder.count(), 0); // no hash yet: nothing sent, even though the service would accept

        QVERIFY(
            test::await(f.service->setupParentalControls(QStringLiteral("1234"), {QStringLiteral("oma")})));
        // A successful setup sets the enabled flag and opens the PIN window itself, which is why
        // no status load has to follow.
        QVERIFY(f.service->isEnabled());
        QVERIFY(f.service->isVerified());
        QCOMPARE(paths(_responder), QList<QByteArray>{"/api/parental/setup"}); // no status load
        _responder.clear();
        // The status answers 40 although 50 is sent below, so the two sources can be told apart: a
        // field set from the sent value would show 50.
        _responder.setAnswer(kStatusPath, {.body = R"({"enabled":true,"dailyMessageLimit":40})"});
        QSignalSpy changed(f.service.get(), &ParentalControlService::changed);
        QVERIFY(test::await(f.service->updateMessageLimit(50)));
        QCOMPARE(f.service->dailyMessageLimit(), std::optional<int>(40));
        // Both signals belong to the reload, for its start and its end; the change itself adds
        // none.
        QCOMPARE(changed.size(), 2);
        QCOMPARE(paths(_responder), (QList<QByteArray>{"/api/parental/message-limit", kStatusPath}));
        QCOMPARE(_responder.requests().first().body, QByteArray(R"({"limit":50})"));

        // A refused change loads nothing.
        _responder.clear();
        _responder.setAnswer("/api/parental/blocked-words", {.status = 403});
        QVERIFY(!test::await(f.service->updateBlockedWords({QStringLiteral("x")})));
        QCOMPARE(paths(_responder), QList<QByteArray>{"/api/parental/blocked-words"});
    }

    void deactivationSendsThePinWithoutTheHeaderAndResets()
    {
        Fixture f(_responder);
        QVERIFY(test::await(f.service->setupParentalControls(QStringLiteral("1234"), {})));
        // Puts values that differ from the defaults into the fields, since a reset could not be
        // seen on fields that are already at their defaults.
        f.service->applyStatus(*json::parseObject(R"({"enabled":true,"paused":true,"blockedWords":["x"],
            "contactApprovalMode":"approval","ageProfile":"under10","dailyMessageLimit":5,"dailyMessageCount":2})"));
        _responder.setAnswer("/api/parental/disable", {.status = 403});
        QVERIFY(!test::await(f.service->disableParentalControls(QStringLiteral("9999"))));
        // A refused deactivation leaves both the controls and the earlier verification of 1234 in
        // place.
        QVERIFY(f.service->isEnabled());
        QVERIFY(f.service->isVerified());

        // Replaces the 403 with the plain answer, which counts as accepted.
        _responder.setAnswer("/api/parental/disable", {});
        QVERIFY(test::await(f.service->disableParentalControls(QStringLiteral("1234"))));
        const auto &request = _responder.last();
        QCOMPARE(request.body, QByteArray(R"({"pin":"1234"})"));
        // The service still holds a hash from the setup at this point, so the missing header is
        // down to this request and not to an expired window.
        QVERIFY(!request.hasHeader("X-Parental-Pin"));
        QCOMPARE(request.header("Authorization"), QByteArray("Bearer tok"));
        QVERIFY(!f.service->isEnabled());
        QVERIFY(!f.service->isVerified());
        QVERIFY(!f.service->holdsPinHash());
        QVERIFY(!f.service->isPaused());
        QVERIFY(f.service->blockedWords().isEmpty());
        // The mode falls back to the same default that an empty status answer gives.
        QCOMPARE(f.service->contactApprovalMode(), QStringLiteral("whitelist"));
        QVERIFY(!f.service->ageProfile());
        QVERIFY(!f.service->dailyMessageLimit());
        QCOMPARE(f.service->dailyMessageCount(), 0);
    }

    // Every request gives up after its limit and takes the failure path with its log line.
    void requestsGiveUpAndFail()
    {
        Fixture f(_responder);
        QCOMPARE(ParentalControlServiceBase::defaultTimeout, 15000ms);
        QCOMPARE(f.service->layer().apiClient().timeout(), 15000ms);
        // Shortened only after the 15 s default has been checked, so the four held requests below
        // fail within a fraction of a second.
        f.service->layer().apiClient().setTimeout(60ms);
        f.service->applyStatus(*json::parseObject(R"({"enabled":true,"paused":true})"));
        for (const QByteArray &path :
             {kStatusPath, QByteArray("/api/parental/verify-pin"), QByteArray("/api/parental/setup"),
              QByteArray("/api/parental/disable")})
            _responder.setAnswer(path, {.hold = true});

        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("^Error loading parental control status: ")));
        test::await(f.service->loadStatus());
        QVERIFY(!f.service->isLoading());
        // After a timeout the last known state stays in force, so a lost connection does not lift
        // a pause.
        QVERIFY(f.service->isPaused());

        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Error verifying PIN: ")));
        QVERIFY(!test::await(f.service->verifyPin(QStringLiteral("1234"))));
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("^Error setting up parental controls: ")));
        QVERIFY(!test::await(f.service->setupParentalControls(QStringLiteral("1234"), {})));
        QVERIFY(!f.service->isVerified());
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("^Error disabling parental controls: ")));
        QVERIFY(!test::await(f.service->disableParentalControls(QStringLiteral("1234"))));
        // A deactivation without an answer counts as failed, and the controls stay on.
        QVERIFY(f.service->isEnabled());
    }

    // Sign-out: nothing of the account stays, and an answer meant for it lands nowhere.
    void signOutClearsTheStateAndDropsLateAnswers()
    {
        Fixture f(_responder);
        // Gives the account an open PIN window and a held hash, so the sign-out has something to
        // forget.
        QVERIFY(test::await(f.service->setupParentalControls(QStringLiteral("1234"), {})));
        f.service->applyStatus(
            *json::parseObject(R"({"enabled":true,"paused":true,"emergencyContacts":["mama"]})"));
        // The late answer carries the same values the account held, so applying it after the
        // sign-out would bring them back and fail the checks below.
        _responder.setAnswer(kStatusPath,
                             {.body = R"({"enabled":true,"paused":true,"emergencyContacts":["mama"]})"});
        _responder.setAnswer("/api/parental/verify-pin", {.body = R"({"valid":true})"});

        // Both asked for, then the account signs out before the answers arrive.
        auto load = f.service->loadStatus();
        // Neither task is awaited yet, so both requests are still open when the account state is
        // cleared.
        auto verify = f.service->verifyPin(QStringLiteral("1234"));
        QVERIFY(f.service->isLoading());
        QSignalSpy changed(f.service.get(), &ParentalControlService::changed);
        f.service->clearAccountState();
        // Clearing sends one signal for the whole state. The spy is created after the load has
        // begun, so the signal for its start is not counted.
        QCOMPARE(changed.size(), 1);
        QVERIFY(!f.service->isLoading());
        test::await(std::move(load));
        // The answer says the PIN is valid, but it belongs to the account that signed out, so the
        // result is false. The task still finishes, and a caller waiting on it does not hang.
        QVERIFY(!test::await(std::move(verify)));
        QCOMPARE(_responder.count(), 3); // setup, status, verify-pin: the service did answer
        QVERIFY(!f.service->isEnabled());
        QVERIFY(!f.service->isPaused());
        QVERIFY(f.service->emergencyContacts().isEmpty());
        QVERIFY(!f.service->isVerified());
        QVERIFY(!f.service->holdsPinHash());
    }

    void aServiceRemovedMidRequestIgnoresTheAnswer()
    {
        // Held by pointer so that the whole fixture can be destroyed while its request is open.
        auto f = std::make_unique<Fixture>(_responder);
        _responder.setAnswer(kStatusPath, {.body = R"({"enabled":true})"});
        auto load = f->service->loadStatus();
        f.reset();
        // The task outlives the service that started it and has to finish without touching the
        // destroyed object.
        test::await(std::move(load));
        // Shows that the request had really gone out, so the test did cover an answer to a removed
        // service.
        QCOMPARE(_responder.count(), 1);
    }

    // The getters hand out copies.
    void listsAreCopies()
    {
        Fixture f(_responder);
        f.service->applyStatus(*json::parseObject(R"({"blockedWords":["a"],"emergencyContacts":["b"]})"));
        QStringList words = f.service->blockedWords();
        // Appends to the caller's list only; the service must still return the single word "a".
        words.append(QStringLiteral("c"));
        QCOMPARE(f.service->blockedWords(), QStringList{QStringLiteral("a")});
    }
};

// The class is declared with Q_OBJECT in a .cpp file, so its .moc file has to be included after
// the class. Without it the meta-object through which QTest finds the slots would be missing at
// link time.
KORVELIN_TEST(ParentalServiceTest)
#include "parental_service_test.moc"
