// The account request layers against a recording HTTPS responder: what each operation sends,
// how it reads the answers, and that it sends nothing when it cannot.
#include "responder_test_case.h"
#include "korvelin_test.h"
#include "services/parental_control_service_base.h"
#include "services/password_service_base.h"
#include "services/profile_service_base.h"
#include "services/real_contact_service_base.h"
#include "services/verification_service_base.h"

#include <QRegularExpression>
#include <QTest>

#include <memory>

using namespace korvelin;
using korvelin::testing::HttpsResponder;
using korvelin::testing::pointAt;
using korvelin::testing::ResponderTestCase;
using korvelin::testing::runTask;
using namespace std::chrono_literals;

// Checks ProfileServiceBase: lookups by name and by code, the trust level and mood reads, and the
// emoji update. The network cases share one pattern: set the responder's default answer, point the
// layer at it, drive the coroutine to its end with runTask, then read the recorded request. The
// answer has to be set before runTask, because that is when the exchange takes place.
class ProfileLayerTest : public ResponderTestCase {
    Q_OBJECT
private Q_SLOTS:
    // The part from the @ on is cut before the encoding: "A b&c@d" becomes "A b&c" and then
    // A%20b%26c. An unescaped ampersand would start a second query parameter, and an unescaped
    // plus is read as a blank by form decoders.
    void checkUserExistsSendsEncodedLocalPart_data()
    {
        QTest::addColumn<QString>("username");
        QTest::addColumn<QByteArray>("query");
        QTest::newRow("space, ampersand, domain") << QStringLiteral("A b&c@d") << QByteArray("username=A%20b%26c");
        QTest::newRow("full jid") << QStringLiteral("anna@korvelin.local") << QByteArray("username=anna");
        QTest::newRow("bare name") << QStringLiteral("anna") << QByteArray("username=anna");
        QTest::newRow("plus and equals") << QStringLiteral("a+b=c") << QByteArray("username=a%2Bb%3Dc");
    }
    void checkUserExistsSendsEncodedLocalPart()
    {
        QFETCH(QString, username);
        QFETCH(QByteArray, query);
        // The answer says false on purpose. The operation falls back to true when it cannot tell,
        // so a false result shows that the body was really read.
        _responder.setDefaultAnswer({.body = R"({"exists":false})"});
        ProfileServiceBase layer;
        pointAt(layer.apiClient(), _responder);
        QCOMPARE(runTask(layer.checkUserExists(username)), false);
        QCOMPARE(_responder.last().path, QByteArray("/api/users/lookup"));
        QCOMPARE(_responder.last().query, query);
    }

    // The first three rows carry a body that says false and still expect true, so the result must
    // come from the fallback and not from the answer. The requests column tells the two kinds of
    // fallback apart: 0 when the call stops before sending, 1 when an answer arrived but its
    // status ruled it out.
    void checkUserExistsAnswersTrueWhenItCannotTell_data()
    {
        QTest::addColumn<bool>("server");
        QTest::addColumn<bool>("token");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("requests");
        QTest::newRow("signed out") << true << false << 200 << QByteArray(R"({"exists":false})") << 0;
        QTest::newRow("no server") << false << true << 200 << QByteArray(R"({"exists":false})") << 0;
        QTest::newRow("500") << true << true << 500 << QByteArray(R"({"exists":false})") << 1;
        QTest::newRow("exists true") << true << true << 200 << QByteArray(R"({"exists":true})") << 1;
        // The text "false" is not the boolean true, so this answer reads as "does not exist". It
        // is the one row that expects false, which is why the expectation below is picked by its
        // tag.
        QTest::newRow("exists as text") << true << true << 200 << QByteArray(R"({"exists":"false"})") << 1;
    }
    void checkUserExistsAnswersTrueWhenItCannotTell()
    {
        QFETCH(bool, server);
        QFETCH(bool, token);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(int, requests);
        _responder.setDefaultAnswer({.status = status, .body = body});
        ProfileServiceBase layer;
        pointAt(layer.apiClient(), _responder, token ? std::optional<QString>(QStringLiteral("tok")) : std::nullopt);
        // This layer has a token but no server information, so the "no server" row can fail for
        // that one reason. The signed-out row is the mirror image: server known, token missing.
        ProfileServiceBase unconfigured;
        unconfigured.apiClient().setTokenProvider([] { return std::optional<QString>(QStringLiteral("tok")); });
        const bool expected = QTest::currentDataTag() != QByteArray("exists as text");
        QCOMPARE(runTask((server ? layer : unconfigured).checkUserExists(QStringLiteral("anna"))), expected);
        QCOMPARE(_responder.count(), requests);
    }

    // Filtering keeps ASCII digits alone: " 12-34 56 " becomes 123456. The Arabic-Indic digits
    // matter because QChar::isDigit accepts them; a filter built on it would send them along with
    // the 3.
    void lookupByCodeSendsDigitsOnly_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QByteArray>("query"); // empty: no request
        QTest::newRow("dashes and blanks") << QStringLiteral(" 12-34 56 ") << QByteArray("code=123456");
        QTest::newRow("emoji prefix") << QStringLiteral("😀-4711") << QByteArray("code=4711");
        QTest::newRow("arabic-indic digits dropped") << QStringLiteral("١٢3") << QByteArray("code=3");
        QTest::newRow("no digit") << QStringLiteral("abc-") << QByteArray();
    }
    void lookupByCodeSendsDigitsOnly()
    {
        QFETCH(QString, code);
        QFETCH(QByteArray, query);
        _responder.setDefaultAnswer(
            {.body = R"({"found":true,"username":"ben","moodCode":"4711","interests":["a",1,"b"],"trustLevel":2})"});
        ProfileServiceBase layer;
        pointAt(layer.apiClient(), _responder);
        const auto profile = runTask(layer.lookupByCode(code));
        // This is the row without a digit. The lookup has to end with nullopt before it sends
        // anything, and last() must not be read because no request was recorded.
        if (query.isEmpty()) {
            QVERIFY(!profile);
            QCOMPARE(_responder.count(), 0);
            return;
        }
        QCOMPARE(_responder.last().path, QByteArray("/api/users/lookup-by-code"));
        QCOMPARE(_responder.last().query, query);
        QVERIFY(profile);
        QCOMPARE(profile->username, QStringLiteral("ben"));
        // The number between the two strings is dropped; it neither becomes text nor makes the
        // whole profile fail.
        QCOMPARE(profile->interests, QStringList({QStringLiteral("a"), QStringLiteral("b")}));
        QCOMPARE(profile->trustLevel, std::optional<int>(2));
        // The answer has a mood code but no emoji, so fullMoodCode puts its default emoji in front
        // of 4711.
        QCOMPARE(profile->fullMoodCode(), QStringLiteral("👋-4711"));
    }

    // The found member decides. A username next to found=false must not be turned into a profile.
    void lookupByCodeNotFound()
    {
        _responder.setDefaultAnswer({.body = R"({"found":false,"username":"x"})"});
        ProfileServiceBase layer;
        pointAt(layer.apiClient(), _responder);
        QVERIFY(!runTask(layer.lookupByCode(QStringLiteral("1"))));
    }

    // The same layer is used throughout while the default answer is swapped between the groups, so
    // the steps depend on their order.
    void trustLevelAndMoodCode()
    {
        ProfileServiceBase layer;
        pointAt(layer.apiClient(), _responder);
        // An empty object with status 200 is still a usable answer. It yields the defaults of
        // TrustLevelInfo, whereas a bad status yields no value at all.
        _responder.setDefaultAnswer({.body = "{}"});
        const auto empty = runTask(layer.loadTrustLevel());
        QVERIFY(empty);
        QCOMPARE(*empty, TrustLevelInfo{});
        QCOMPARE(empty->emoji, QStringLiteral("🌱"));
        QCOMPARE(empty->label, QStringLiteral("Neu"));

        _responder.setDefaultAnswer({.body = R"({"moodCode":"123456"})"});
        const auto mood = runTask(layer.loadMoodCode());
        QVERIFY(mood);
        QCOMPARE(mood->moodCode, std::optional<QString>(QStringLiteral("123456")));
        // A missing emoji stays nullopt in this result; no default is filled in at this point.
        QVERIFY(!mood->moodEmoji);

        // The body holds a level that could be read, so nullopt shows that the status is checked
        // before the content.
        _responder.setDefaultAnswer({.status = 401, .body = R"({"level":3})"});
        QVERIFY(!runTask(layer.loadTrustLevel()));
        QVERIFY(!runTask(layer.loadMoodCode()));
        QVERIFY(!runTask(layer.updateMoodEmoji(QStringLiteral("🦊"))));
        QCOMPARE(_responder.last().method, QByteArray("PUT"));
        QCOMPARE(_responder.last().path, QByteArray("/api/users/mood-emoji"));
        QCOMPARE(_responder.last().body, QByteArray(R"({"emoji":"🦊"})"));
    }

    // Without a code the text is empty and the default emoji does not appear alone. With both
    // parts set it is emoji, dash, code: 🌙-42.
    void fullMoodCode()
    {
        UserProfile p;
        QCOMPARE(p.fullMoodCode(), QString());
        p.moodCode = QStringLiteral("42");
        p.moodEmoji = QStringLiteral("🌙");
        QCOMPARE(p.fullMoodCode(), QStringLiteral("🌙-42"));
    }

    // A layer may go away while its request is open. QCoro tasks start eagerly, so loadTrustLevel
    // has already run up to its first suspension when the layer is destroyed. Whatever the
    // coroutine needs after that point must be kept alive by the coroutine itself; a read of a
    // layer member after the await would touch freed memory.
    void layerDestroyedMidRequest()
    {
        auto layer = std::make_unique<ProfileServiceBase>();
        pointAt(layer->apiClient(), _responder);
        _responder.setDefaultAnswer({.body = R"({"level":4,"label":"Vertraut"})"});
        auto task = layer->loadTrustLevel();
        layer.reset();
        const auto info = runTask(std::move(task));
        QVERIFY(info);
        QCOMPARE(info->level, 4);
    }
};

// Checks how PasswordServiceBase turns statuses and bodies into a success flag and an error text,
// and what it reports when no answer exists at all.
class PasswordLayerTest : public ResponderTestCase {
    Q_OBJECT
private Q_SLOTS:
    // The error text is looked for in a fixed order: "message" if it is text, then "error", then
    // UNKNOWN. With {"message":5,"error":"X"} the number is passed over and X is reported. Success
    // is tied to status 200 here, so 201 with an empty object ends as UNKNOWN, while submitRequest
    // of the verification layer accepts 201 too.
    void changePasswordResults_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("error"); // empty: success
        QTest::newRow("200") << 200 << QByteArray("{}") << QString();
        QTest::newRow("message wins over error") << 400 << QByteArray(R"({"error":"E","message":"Altes Passwort falsch"})")
                                                 << QStringLiteral("Altes Passwort falsch");
        QTest::newRow("error only") << 400 << QByteArray(R"({"error":"WEAK_PASSWORD"})") << QStringLiteral("WEAK_PASSWORD");
        QTest::newRow("message not text") << 401 << QByteArray(R"({"message":5,"error":"X"})") << QStringLiteral("X");
        QTest::newRow("empty body") << 500 << QByteArray() << QStringLiteral("UNKNOWN");
        QTest::newRow("201 is no success") << 201 << QByteArray("{}") << QStringLiteral("UNKNOWN");
    }
    void changePasswordResults()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, error);
        _responder.setDefaultAnswer({.status = status, .body = body});
        PasswordServiceBase layer;
        pointAt(layer.apiClient(), _responder);
        const auto result = runTask(layer.changePassword(QStringLiteral("old-pass"), QStringLiteral("new-pass-1")));
        QCOMPARE(result.success, error.isEmpty());
        // The success row expects an empty text, and value_or maps its missing error to that.
        QCOMPARE(result.error.value_or(QString()), error);
        QCOMPARE(_responder.last().path, QByteArray("/api/auth/change-password"));
        // The body is compared byte for byte, so the order of the keys is fixed as well:
        // oldPassword before newPassword.
        QCOMPARE(_responder.last().body, QByteArray(R"({"oldPassword":"old-pass","newPassword":"new-pass-1"})"));
    }

    // Covers three ways to fail without an answer. A separate layer for each keeps the setup of
    // one from reaching the next.
    void changePasswordWithoutServerTokenOrNetwork()
    {
        PasswordServiceBase none;
        QCOMPARE(runTask(none.changePassword(QStringLiteral("a"), QStringLiteral("b"))),
                 (PasswordChangeResult{QStringLiteral("NO_SERVER"), false}));

        // The server is known and the token is missing. That has no error code of its own and
        // comes out as UNKNOWN, and the count of 0 shows that the passwords were not sent.
        PasswordServiceBase signedOut;
        pointAt(signedOut.apiClient(), _responder, std::nullopt);
        QCOMPARE(runTask(signedOut.changePassword(QStringLiteral("a"), QStringLiteral("b"))),
                 (PasswordChangeResult{QStringLiteral("UNKNOWN"), false}));
        QCOMPARE(_responder.count(), 0);

        // Server information and token are both present, so the call gets as far as the exchange.
        // The host points at a loopback port where no server is expected to listen. The failure
        // has to come back as a result value, not as an exception out of runTask.
        PasswordServiceBase unreachable;
        unreachable.setServerInfo(QStringLiteral("127.0.0.1:1"), 443);
        unreachable.apiClient().setTokenProvider([] { return std::optional<QString>(QStringLiteral("t")); });
        QCOMPARE(runTask(unreachable.changePassword(QStringLiteral("a"), QStringLiteral("b"))),
                 (PasswordChangeResult{QStringLiteral("NETWORK_ERROR"), false}));
    }
};

// Checks RealContactServiceBase: the contact list with its order and dates, pairing by code, the
// shake request, and the static helpers that make the gesture hash.
class RealContactLayerTest : public ResponderTestCase {
    Q_OBJECT
private Q_SLOTS:
    // The answer lists the contacts as March 2024, January 2025, November 2024. Neither this order
    // nor its reverse is sorted, so the expected sequence new, mid, old can come only from sorting
    // by verified_at, latest first. The timestamps come with and without milliseconds, and both
    // forms have to parse.
    void loadContactsNewestFirst()
    {
        _responder.setDefaultAnswer({.body = R"({"contacts":[
            {"contact_username":"old","verified_at":"2024-03-05T10:00:00.000Z","id":1},
            {"contact_username":"new","verified_at":"2025-01-02T08:00:00Z","verification_method":"shake",
             "duration_minutes":30,"approximate_location":"Berlin"},
            {"contact_username":"mid","verified_at":"2024-11-30T23:59:00Z"}]})"});
        RealContactServiceBase layer;
        pointAt(layer.apiClient(), _responder);
        const auto contacts = runTask(layer.loadContacts());
        QVERIFY(contacts);
        QCOMPARE(contacts->size(), 3);
        QCOMPARE(contacts->at(0).contactUsername, QStringLiteral("new"));
        QCOMPARE(contacts->at(0).verificationMethod, QStringLiteral("shake"));
        QCOMPARE(contacts->at(0).durationMinutes, std::optional<int>(30));
        QCOMPARE(contacts->at(1).contactUsername, QStringLiteral("mid"));
        QCOMPARE(contacts->at(2).contactUsername, QStringLiteral("old"));
        // This entry names no verification method, so qr is the default.
        QCOMPARE(contacts->at(2).verificationMethod, QStringLiteral("qr"));
        // The day is padded to two digits and the month name is German, whatever language the
        // machine running the test uses.
        QCOMPARE(contacts->at(2).formattedDate(), QStringLiteral("05. März 2024"));
        // The time is 23:59 UTC on 30 November. Formatting it in a zone ahead of UTC would show 1
        // December, so the date has to be taken from the UTC fields.
        QCOMPARE(contacts->at(1).formattedDate(), QStringLiteral("30. November 2024"));
    }

    // Three outcomes are kept apart: an answer without "contacts" gives an empty list, a status
    // such as 401 gives nullopt, and an entry that cannot be read throws.
    void loadContactsEdges()
    {
        RealContactServiceBase layer;
        pointAt(layer.apiClient(), _responder);
        _responder.setDefaultAnswer({.body = "{}"});
        const auto empty = runTask(layer.loadContacts());
        QVERIFY(empty && empty->isEmpty());

        _responder.setDefaultAnswer({.status = 401});
        QVERIFY(!runTask(layer.loadContacts()));

        // One unreadable date fails the whole list; the entry is not skipped. Callers therefore
        // have to be ready for an exception besides nullopt.
        _responder.setDefaultAnswer({.body = R"({"contacts":[{"contact_username":"x","verified_at":"gestern"}]})"});
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, runTask(layer.loadContacts()));
        // An element that is no object throws as well, in contrast to loadInquiries, which passes
        // over such elements.
        _responder.setDefaultAnswer({.body = R"({"contacts":["x"]})"});
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, runTask(layer.loadContacts()));

        // A contact without verified_at takes its time from the layer's clock. The manual clock
        // has to be set before the call, and because it stands still the comparison can be exact
        // to the microsecond.
        ManualClock clock(Timestamp::fromMillis(1700000000000));
        layer.setClock(clock);
        _responder.setDefaultAnswer({.body = R"({"contacts":[{"contact_username":"x"}]})"});
        const auto undated = runTask(layer.loadContacts());
        QVERIFY(undated);
        QCOMPARE(undated->at(0).verifiedAt.micros(), clock.now().micros());
        // The filled-in time names the same instant as the clock but is not marked as UTC.
        QVERIFY(!undated->at(0).verifiedAt.isUtc());
    }

    // Status 200 alone is no success; the "success" member decides. With 200 an error is passed on
    // if there is one and otherwise stays absent. With 400 or 404 a missing error is replaced by
    // the fixed German text. So {"success":false} on 200 has no error, while an empty 400 has one.
    void pairWithCode_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("success");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("username");
        QTest::newRow("paired") << 200 << QByteArray(R"({"success":true,"contact_username":"ben"})") << true << QString()
                                << QStringLiteral("ben");
        QTest::newRow("paired without name") << 200 << QByteArray(R"({"success":true})") << true << QString() << QString();
        QTest::newRow("200 not success, no error") << 200 << QByteArray(R"({"success":false})") << false << QString()
                                                   << QString();
        QTest::newRow("200 not success, error") << 200 << QByteArray(R"({"success":false,"error":"Abgelaufen"})") << false
                                                << QStringLiteral("Abgelaufen") << QString();
        QTest::newRow("400 empty") << 400 << QByteArray() << false << QStringLiteral("Fehler beim Koppeln") << QString();
        QTest::newRow("404 error") << 404 << QByteArray(R"({"error":"Code unbekannt"})") << false
                                   << QStringLiteral("Code unbekannt") << QString();
    }
    void pairWithCode()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, success);
        QFETCH(QString, error);
        QFETCH(QString, username);
        _responder.setDefaultAnswer({.status = status, .body = body});
        RealContactServiceBase layer;
        pointAt(layer.apiClient(), _responder);
        const auto result = runTask(layer.pairWithCode(QStringLiteral("123456")));
        QCOMPARE(result.success, success);
        // A missing error and a missing name are both written as empty text in the table, so
        // value_or is applied before comparing.
        QCOMPARE(result.error.value_or(QString()), error);
        QCOMPARE(result.username.value_or(QString()), username);
        QCOMPARE(_responder.last().body, QByteArray(R"({"code":"123456"})"));
    }

    void pairingCodeAndShake()
    {
        RealContactServiceBase layer;
        pointAt(layer.apiClient(), _responder);
        _responder.setDefaultAnswer({.body = R"({"code":"482913"})"});
        QCOMPARE(runTask(layer.generatePairingCode()), std::optional<QString>(QStringLiteral("482913")));
        // The operation has no parameters but still sends an empty JSON object as its body.
        QCOMPARE(_responder.last().body, QByteArray("{}"));
        _responder.setDefaultAnswer({.body = R"({"matched":true,"contact_username":"ben","session_id":"s"})"});
        const auto shake = runTask(layer.shakeConnect(QStringLiteral("00ff")));
        QVERIFY(shake && shake->matched);
        QCOMPARE(shake->contactUsername, std::optional<QString>(QStringLiteral("ben")));
        QCOMPARE(_responder.last().body, QByteArray(R"({"gestureHash":"00ff"})"));
        // The number 1 is not the boolean true, so it reads as not matched. The call still yields
        // a result, which the dereference in the next line relies on.
        _responder.setDefaultAnswer({.body = R"({"matched":1})"});
        QVERIFY(!runTask(layer.shakeConnect(QStringLiteral("00ff")))->matched);
        // A 500 yields no result at all. That keeps a failed exchange apart from a shake that
        // found no partner.
        _responder.setDefaultAnswer({.status = 500});
        QVERIFY(!runTask(layer.shakeConnect(QStringLiteral("00ff"))));
        QVERIFY(!runTask(layer.generatePairingCode()));
    }

    // Without server information loadContacts gives nullopt and pairWithCode gives a default
    // PairingResult, where changePassword would report NO_SERVER. The timeout can be read here
    // too, because it does not depend on the server being set.
    void noServerInfoSendsNothing()
    {
        RealContactServiceBase layer;
        QVERIFY(!runTask(layer.loadContacts()));
        QCOMPARE(runTask(layer.pairWithCode(QStringLiteral("1"))), PairingResult{});
        QCOMPARE(layer.apiClient().timeout(), 15000ms);
    }

    // A hash is 16 bytes written as 32 lowercase hex digits. Twenty rounds, each compared with the
    // one before, would expose a generator that returns a constant. The fixed inputs then check
    // the conversion: "ab" is the bytes 61 and 62 behind fourteen zero bytes.
    void gestureHash()
    {
        const QRegularExpression hex(QStringLiteral("^[0-9a-f]{32}$"));
        QString previous;
        for (int i = 0; i < 20; ++i) {
            const QString h = RealContactServiceBase::generateGestureHash();
            QVERIFY2(hex.match(h).hasMatch(), qPrintable(h));
            QVERIFY(h != previous);
            previous = h;
        }
        // Short texts are padded on the left, long ones keep their last 16 bytes.
        QCOMPARE(RealContactServiceBase::gestureHashOf(QStringLiteral("ab")), QStringLiteral("00000000000000000000000000006162"));
        // The input has 18 characters, so the leading "01" falls away and the other 16 are written
        // as hex.
        QCOMPARE(RealContactServiceBase::gestureHashOf(QStringLiteral("0123456789abcdefXY")),
                 QString::fromLatin1(QByteArray("23456789abcdefXY").toHex()));
    }
};

// Checks ParentalControlServiceBase, where the PIN travels in two ways: as a hash in the
// X-Parental-Pin header for changes to the settings, and as plain digits in the body where it is
// verified or set up. Many operations answer with a bare bool, so the request count is what tells
// a call that was never sent from one that was refused.
class ParentalLayerTest : public ResponderTestCase {
    Q_OBJECT
private Q_SLOTS:
    // The fixed expectation means that the same PIN gives the same 64 lowercase hex digits on each
    // run. A random salt or another digest would change the value and break this check.
    void hashPin()
    {
        QCOMPARE(ParentalControlServiceBase::hashPin(QStringLiteral("1234")),
                 QStringLiteral("03ac674216f3e15c761ee1a5e255f067953623c8b388b4459e13f978d7c846f4"));
        QCOMPARE(ParentalControlServiceBase::hashPin(QStringLiteral("0000")).size(), 64);
    }

    // The operation column is an index into the switch of the test below. Row numbers and case
    // labels have to stay in step; 9 has no label of its own and is caught by default, so a new
    // operation needs a label before that branch.
    void guardedChangesCarryThePinHash_data()
    {
        QTest::addColumn<int>("operation");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("age profile") << 0 << QByteArray("POST") << QByteArray("/api/parental/age-profile")
                                     << QByteArray(R"({"profile":"child"})");
        QTest::newRow("emergency") << 1 << QByteArray("PUT") << QByteArray("/api/parental/emergency-contacts")
                                   << QByteArray(R"({"contacts":["mama","papa"]})");
        QTest::newRow("block media") << 2 << QByteArray("PUT") << QByteArray("/api/parental/block-media")
                                     << QByteArray(R"({"block":true})");
        QTest::newRow("contact mode") << 3 << QByteArray("PUT") << QByteArray("/api/parental/contact-mode")
                                      << QByteArray(R"({"mode":"approval"})");
        QTest::newRow("blocked words") << 4 << QByteArray("PUT") << QByteArray("/api/parental/blocked-words")
                                       << QByteArray(R"({"words":["a"]})");
        QTest::newRow("limit") << 5 << QByteArray("PUT") << QByteArray("/api/parental/message-limit")
                               << QByteArray(R"({"limit":50})");
        // A cleared limit is sent as an explicit null. The key is not left out, and the time
        // window does the same for both of its ends.
        QTest::newRow("no limit") << 6 << QByteArray("PUT") << QByteArray("/api/parental/message-limit")
                                  << QByteArray(R"({"limit":null})");
        QTest::newRow("time window") << 7 << QByteArray("PUT") << QByteArray("/api/parental/time-window")
                                     << QByteArray(R"({"start":"08:00","end":"20:00"})");
        QTest::newRow("clear window") << 8 << QByteArray("PUT") << QByteArray("/api/parental/time-window")
                                      << QByteArray(R"({"start":null,"end":null})");
        QTest::newRow("pause") << 9 << QByteArray("PUT") << QByteArray("/api/parental/pause")
                               << QByteArray(R"({"paused":false})");
    }
    void guardedChangesCarryThePinHash()
    {
        QFETCH(int, operation);
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, path);
        QFETCH(QByteArray, body);
        ParentalControlServiceBase layer;
        pointAt(layer.apiClient(), _responder);
        const QString hash = ParentalControlServiceBase::hashPin(QStringLiteral("1234"));
        // Each call of the lambda starts a fresh task for the row's operation, so the same change
        // can be run without a hash, with it, and against a refusal. The branches must share one
        // task type, since the return type is deduced from them.
        auto call = [&](std::optional<QString> h) {
            switch (operation) {
            case 0: return layer.applyAgeProfile(QStringLiteral("child"), h);
            case 1: return layer.updateEmergencyContacts({QStringLiteral("mama"), QStringLiteral("papa")}, h);
            case 2: return layer.updateBlockMedia(true, h);
            case 3: return layer.updateContactMode(QStringLiteral("approval"), h);
            case 4: return layer.updateBlockedWords({QStringLiteral("a")}, h);
            case 5: return layer.updateMessageLimit(50, h);
            case 6: return layer.updateMessageLimit(std::nullopt, h);
            case 7: return layer.updateTimeWindow(QStringLiteral("08:00"), QStringLiteral("20:00"), h);
            case 8: return layer.updateTimeWindow(std::nullopt, std::nullopt, h);
            default: return layer.updatePaused(false, h);
            }
        };
        // Without a hash nothing goes out.
        QCOMPARE(runTask(call(std::nullopt)), false);
        QCOMPARE(_responder.count(), 0);

        // No answer is set in this method before this call, so the true relies on the responder's
        // initial answer counting as success.
        QCOMPARE(runTask(call(hash)), true);
        QCOMPARE(_responder.count(), 1);
        const auto &r = _responder.last();
        // These checks belong to the accepted call and come before the refused one below, which is
        // recorded as a request of its own.
        QCOMPARE(r.method, method);
        QCOMPARE(r.path, path);
        QCOMPARE(r.body, body);
        QCOMPARE(r.header("X-Parental-Pin"), hash.toLatin1());
        QCOMPARE(r.header("Authorization"), QByteArray("Bearer tok"));
        QCOMPARE(r.header("Content-Type"), QByteArray("application/json"));

        // A refusal by the server comes back as plain false, just like the call that was never
        // sent. The result alone does not tell a caller which of the two happened.
        _responder.setDefaultAnswer({.status = 403, .body = R"({"error":"PIN"})"});
        QCOMPARE(runTask(call(hash)), false);
    }

    // The missing token has to stop changes even when a PIN hash is at hand, and it also stops
    // verifyPin and loadStatus, which take no hash.
    void withoutTokenNothingIsSent()
    {
        ParentalControlServiceBase layer;
        pointAt(layer.apiClient(), _responder, std::nullopt);
        const QString hash = ParentalControlServiceBase::hashPin(QStringLiteral("1234"));
        QCOMPARE(runTask(layer.updateBlockMedia(true, hash)), false);
        QCOMPARE(runTask(layer.disableParentalControls(QStringLiteral("1234"), hash)), false);
        QCOMPARE(runTask(layer.verifyPin(QStringLiteral("1234"))), false);
        QVERIFY(!runTask(layer.loadStatus()));
        // One count after four calls: had one of them reached the responder, it would not be 0.
        QCOMPARE(_responder.count(), 0);
        // The header helper gives nothing without a token either, although the hash itself is
        // present.
        QVERIFY(!layer.pinExtraHeader(hash));
    }

    // The same {"valid":true} answer serves the first calls; setup and disable succeed with it as
    // well. Absence of the header is checked after each call that was given no hash.
    void pinTravelsInTheBodyOfVerifySetupDisable()
    {
        ParentalControlServiceBase layer;
        pointAt(layer.apiClient(), _responder);
        _responder.setDefaultAnswer({.body = R"({"valid":true})"});
        QVERIFY(runTask(layer.verifyPin(QStringLiteral("1234"))));
        QCOMPARE(_responder.last().path, QByteArray("/api/parental/verify-pin"));
        QCOMPARE(_responder.last().body, QByteArray(R"({"pin":"1234"})"));
        QVERIFY(!_responder.last().hasHeader("X-Parental-Pin"));

        QVERIFY(runTask(layer.setupParentalControls(QStringLiteral("1234"), {QStringLiteral("mama")})));
        QCOMPARE(_responder.last().body, QByteArray(R"({"pin":"1234","allowedContacts":["mama"]})"));
        QVERIFY(!_responder.last().hasHeader("X-Parental-Pin"));

        // Disabling goes out even without a hash, where the guarded changes would stop and return
        // false. When a hash is given, as in the second call, it is added as the header.
        QVERIFY(runTask(layer.disableParentalControls(QStringLiteral("1234"), std::nullopt)));
        QCOMPARE(_responder.last().path, QByteArray("/api/parental/disable"));
        QVERIFY(!_responder.last().hasHeader("X-Parental-Pin"));
        const QString hash = ParentalControlServiceBase::hashPin(QStringLiteral("1234"));
        QVERIFY(runTask(layer.disableParentalControls(QStringLiteral("1234"), hash)));
        QCOMPARE(_responder.last().header("X-Parental-Pin"), hash.toLatin1());

        // The text "yes" is not the boolean true, so the PIN counts as not accepted. Reading any
        // non-empty value as true would open the controls on a malformed answer.
        _responder.setDefaultAnswer({.body = R"({"valid":"yes"})"});
        QVERIFY(!runTask(layer.verifyPin(QStringLiteral("1234"))));
    }

    // A refusal of the service (too many wrong PINs) is told apart from a wrong PIN; everything
    // else that is no acceptance is a wrong PIN.
    void checkPinReadsTheAnswer_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("check");
        QTest::newRow("valid") << 200 << QByteArray(R"({"valid":true})") << int(PinCheck::valid);
        QTest::newRow("wrong") << 200 << QByteArray(R"({"valid":false})") << int(PinCheck::invalid);
        QTest::newRow("refused") << 429 << QByteArray(R"({"error":"TOO_MANY_ATTEMPTS","retryAfter":900})")
                                 << int(PinCheck::refused);
        QTest::newRow("refused without words") << 429 << QByteArray() << int(PinCheck::refused);
        // The status is looked at before the body, so valid=true cannot turn a 429 into an
        // acceptance.
        QTest::newRow("valid on 429 counts not") << 429 << QByteArray(R"({"valid":true})") << int(PinCheck::refused);
        QTest::newRow("forbidden") << 403 << QByteArray(R"({"error":"INVALID_PIN"})") << int(PinCheck::invalid);
        QTest::newRow("server error") << 500 << QByteArray() << int(PinCheck::invalid);
    }
    void checkPinReadsTheAnswer()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(int, check);
        ParentalControlServiceBase layer;
        pointAt(layer.apiClient(), _responder);
        _responder.setDefaultAnswer({.status = status, .body = body});
        // The enum is compared as int because the data column carries it in that form.
        QCOMPARE(int(runTask(layer.checkPin(QStringLiteral("1234")))), check);
        // verifyPin folds the three outcomes into a bool: refused and invalid both become false. A
        // caller that has to tell them apart needs checkPin. Both calls send the same body, so
        // each is an attempt of its own at the server.
        QCOMPARE(runTask(layer.verifyPin(QStringLiteral("1234"))), check == int(PinCheck::valid));
        QCOMPARE(_responder.last().body, QByteArray(R"({"pin":"1234"})"));
    }

    // The object is handed on as parsed. The 403 body also says enabled, and nullopt shows that a
    // bad status outweighs a readable body.
    void loadStatus()
    {
        ParentalControlServiceBase layer;
        pointAt(layer.apiClient(), _responder);
        _responder.setDefaultAnswer({.body = R"({"enabled":true,"blockMedia":false})"});
        const auto status = runTask(layer.loadStatus());
        QVERIFY(status);
        QVERIFY((*status)["enabled"] == Json(true));
        _responder.setDefaultAnswer({.status = 403, .body = R"({"enabled":true})"});
        QVERIFY(!runTask(layer.loadStatus()));
    }

    // The default timeout is read before it is overwritten. The responder then holds its answer
    // back, so the shortened limit of 50 ms is what ends the call. loadStatus lets the
    // RequestError through and does not turn it into nullopt, so its callers have to catch.
    void timeoutFailsTheRequest()
    {
        ParentalControlServiceBase layer;
        pointAt(layer.apiClient(), _responder);
        QCOMPARE(layer.apiClient().timeout(), 15000ms);
        layer.apiClient().setTimeout(50ms);
        _responder.setDefaultAnswer({.hold = true});
        QVERIFY_THROWS_EXCEPTION(http::RequestError, runTask(layer.loadStatus()));
    }
};

// Checks VerificationServiceBase. The submitted form is taken apart again with parseMultipart, so
// the checks compare part names and contents and do not depend on the boundary text.
class VerificationLayerTest : public ResponderTestCase {
    Q_OBJECT
private Q_SLOTS:
    // The two success rows differ in status and body, and neither body affects the result. On
    // failure an "error" is used if it is text: {"error":3} and the HTML page, which is no JSON at
    // all, both lead to the fixed German message.
    void submitRequestResults_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QString>("error"); // empty: success
        QTest::newRow("200") << 200 << QByteArray("{}") << QByteArray("application/json") << QString();
        QTest::newRow("201") << 201 << QByteArray(R"({"id":"r1"})") << QByteArray("application/json") << QString();
        QTest::newRow("422 with error") << 422 << QByteArray(R"({"error":"Begründung fehlt"})")
                                        << QByteArray("application/json") << QStringLiteral("Begründung fehlt");
        QTest::newRow("422 error not text") << 422 << QByteArray(R"({"error":3})") << QByteArray("application/json")
                                            << QStringLiteral("Fehler beim Einreichen");
        QTest::newRow("500 html") << 500 << QByteArray("<html>down</html>") << QByteArray("text/html")
                                  << QStringLiteral("Fehler beim Einreichen");
    }
    void submitRequestResults()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, contentType);
        QFETCH(QString, error);
        _responder.setDefaultAnswer({.status = status, .body = body, .contentType = contentType});
        VerificationServiceBase layer;
        pointAt(layer.apiClient(), _responder);
        const auto result = runTask(layer.submitRequest(QStringLiteral("Ich bin es wirklich")));
        QCOMPARE(result.success, error.isEmpty());
        QCOMPARE(result.error.value_or(QString()), error);

        const auto &r = _responder.last();
        QCOMPARE(r.path, QByteArray("/api/verification/request"));
        QCOMPARE(r.header("Authorization"), QByteArray("Bearer tok"));
        // Only the start of the header is compared, as the boundary follows it. parseMultipart
        // needs the whole header to find where the parts begin and end.
        QVERIFY(r.header("Content-Type").startsWith("multipart/form-data; boundary="));
        const auto parts = korvelin::testing::parseMultipart(r.header("Content-Type"), r.body);
        // No attachments were passed, so the reason is the single part and there is no empty
        // "attachments" part.
        QCOMPARE(parts.size(), 1);
        QCOMPARE(parts[0].dispositionParameter("name"), QByteArray("reason"));
        QCOMPARE(QString::fromUtf8(parts[0].body), QStringLiteral("Ich bin es wirklich"));
    }

    // A missing token does not stop this request, unlike changePassword and the parental
    // operations, which send nothing when signed out. The header has to be absent altogether, not
    // present with an empty token.
    void submitWithoutTokenStillGoesWithoutAuthorization()
    {
        VerificationServiceBase layer;
        pointAt(layer.apiClient(), _responder, std::nullopt);
        QVERIFY(runTask(layer.submitRequest(QStringLiteral("r"))).success);
        QVERIFY(!_responder.last().hasHeader("Authorization"));
    }

    // Both failures arrive as result values. The first layer has no base URL and stops at once.
    // The second runs into its 50 ms limit while the answer is held back; submitRequest catches
    // the error that loadStatus would let through.
    void submitFailures()
    {
        VerificationServiceBase none;
        QCOMPARE(runTask(none.submitRequest(QStringLiteral("r"))),
                 (VerificationSubmitResult{QStringLiteral("NO_SERVER"), false}));
        VerificationServiceBase slow;
        pointAt(slow.apiClient(), _responder);
        slow.apiClient().setTimeout(50ms);
        _responder.setDefaultAnswer({.hold = true});
        QCOMPARE(runTask(slow.submitRequest(QStringLiteral("r"))),
                 (VerificationSubmitResult{QStringLiteral("NETWORK_ERROR"), false}));
    }

    // The content begins with byte 0x89, which is not valid UTF-8 at that place, so a detour
    // through text would damage it. The explicit length of 4 takes that byte and the three letters
    // after it.
    void attachmentsGoAsFileParts()
    {
        VerificationServiceBase layer;
        pointAt(layer.apiClient(), _responder);
        QVERIFY(runTask(layer.submitRequest(QStringLiteral("r"),
                                            QList<VerificationAttachment>{{QByteArray("\x89PNG", 4),
                                                                           QStringLiteral("image/png"),
                                                                           QStringLiteral("ausweis.png")}}))
                    .success);
        const auto parts = korvelin::testing::parseMultipart(_responder.last().header("Content-Type"), _responder.last().body);
        // The reason comes first and the file second, so the file is at index 1.
        QCOMPARE(parts.size(), 2);
        QCOMPARE(parts[1].dispositionParameter("filename"), QByteArray("ausweis.png"));
        // The header is looked up under its lowercase name in the parsed part.
        QCOMPARE(parts[1].headers.value("content-type"), QByteArray("image/png"));
        QCOMPARE(parts[1].body, QByteArray("\x89PNG", 4));
    }

    // An answer without "inquiries" gives an empty list, while a 404 gives nullopt for both reads;
    // callers can tell "none yet" from "not known".
    void statusAndInquiries()
    {
        VerificationServiceBase layer;
        pointAt(layer.apiClient(), _responder);
        _responder.setDefaultAnswer({.body = "{}"});
        const auto empty = runTask(layer.loadInquiries());
        QVERIFY(empty && empty->isEmpty());
        _responder.setDefaultAnswer({.body = R"({"inquiries":[{"id":1},2,{"id":3}]})"});
        // The 2 between the two objects is skipped, which leaves two of the three elements.
        QCOMPARE(runTask(layer.loadInquiries())->size(), 2);
        _responder.setDefaultAnswer({.body = R"({"role":"verified"})"});
        QVERIFY((*runTask(layer.loadStatus()))["role"] == Json("verified"));
        _responder.setDefaultAnswer({.status = 404});
        QVERIFY(!runTask(layer.loadStatus()));
        QVERIFY(!runTask(layer.loadInquiries()));
    }
};

// The test classes are declared in this source file, so the .moc file has to be included below
// them. Without it their meta-objects would be missing, and with them the private slots that QTest
// finds by name.
KORVELIN_TEST(ProfileLayerTest)
KORVELIN_TEST(PasswordLayerTest)
KORVELIN_TEST(RealContactLayerTest)
KORVELIN_TEST(ParentalLayerTest)
KORVELIN_TEST(VerificationLayerTest)
#include "account_layers_test.moc"
