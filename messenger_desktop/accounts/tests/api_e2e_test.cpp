// The account requests and request layers against the real local service over TLS.
#include "accounts/auth_api.h"
#include "dev_service_fixture.h"
#include "https_responder.h"
#include "korvelin_test.h"
#include "services/file_upload_service_base.h"
#include "services/parental_control_service_base.h"
#include "services/password_service_base.h"
#include "services/profile_service_base.h"
#include "services/real_contact_service_base.h"
#include "services/support_api.h"
#include "services/verification_service_base.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QWebSocket>

#include <memory>

using namespace korvelin;
using korvelin::testing::DevService;
using korvelin::testing::runTask;
using namespace std::chrono_literals;

namespace {
// Signs in over the WebSocket with a bare "auth" frame; the session token, or empty.
QString signIn(const ServiceEndpoint &endpoint, const QString &user, const QString &password,
               std::unique_ptr<QWebSocket> &socket)
{
    // Replacing the pointer closes the socket the caller held before. The new one stays with the
    // caller even after a failed sign-in, and a test that waits for pushed frames must keep it
    // alive.
    socket = std::make_unique<QWebSocket>();
    socket->setSslConfiguration(endpoint.sslConfiguration());
    // Both spies are attached before open(), so a signal that comes early is still recorded.
    QSignalSpy connected(socket.get(), &QWebSocket::connected);
    QSignalSpy texts(socket.get(), &QWebSocket::textMessageReceived);
    socket->open(endpoint.webSocketUrl());
    // wait() runs the event loop for up to 10 s. A failed TLS handshake never emits connected, so
    // it ends here as an empty token.
    if (!connected.wait(10000))
        return {};
    // For anna this becomes {"payload":{"password":"anna1234","username":"anna"},"type":"auth"}.
    const QJsonObject frame{{QStringLiteral("type"), QStringLiteral("auth")},
                            {QStringLiteral("payload"),
                             QJsonObject{{QStringLiteral("username"), user}, {QStringLiteral("password"), password}}}};
    socket->sendTextMessage(QString::fromUtf8(QJsonDocument(frame).toJson(QJsonDocument::Compact)));
    // The first text frame on the connection is taken as the answer, so the service has to reply
    // to "auth" before it pushes anything else.
    if (!texts.wait(10000))
        return {};
    // Text that is not a JSON object parses to an empty object. Its type then reads as an empty
    // string, and the check below turns it into a failed sign-in.
    const QJsonObject answer = QJsonDocument::fromJson(texts.first().first().toString().toUtf8()).object();
    if (answer.value(QStringLiteral("type")).toString() != QLatin1String("auth_ok"))
        return {};
    return answer.value(QStringLiteral("payload")).toObject().value(QStringLiteral("token")).toString();
}

// Works for any layer with setServerInfo(host, port) and an apiClient(). The upload layer is set
// up by hand in its test, because it takes the token with each call.
template <typename Layer>
void pointAt(Layer &layer, const ServiceEndpoint &endpoint, const QString &token)
{
    layer.setServerInfo(endpoint.host(), 443);
    layer.apiClient().setSslConfiguration(endpoint.sslConfiguration());
    // The token is captured by value, so the provider does not depend on the caller's string. An
    // empty token still gives a filled optional holding an empty string, not nullopt;
    // noTokenSendsNothing relies on that.
    layer.apiClient().setTokenProvider([token] { return std::optional<QString>(token); });
}
} // namespace

// All tests share one service, and Qt Test runs the slots in the order they are declared, so what
// one test stores is still there for the next. Several checks count from a fresh account: one
// contact, one ticket, no messages today. A new test that adds such data for anna, ben, cleo or
// dora can break a later one.
class ApiEndToEndTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Runs once before the first test. If a QVERIFY fails here, Qt Test skips the test functions
    // instead of running them against a service that is not up.
    void initTestCase()
    {
        DevService::Options options;
        // One code is enough: the registration test spends it and then needs it to be refused.
        options.extraArguments = {QStringLiteral("--invite"), QStringLiteral("INV-ONE")};
        // Entries are name:password. The tests also sign in as anna and ben, who are not in this
        // list and so have to exist in the service already.
        options.users << QStringLiteral("cleo:cleo1234") << QStringLiteral("dora:dora1234");
        _service = std::make_unique<DevService>(options);
        QVERIFY2(_service->start(), qPrintable(_service->errorText()));
        _endpoint = ServiceEndpoint(_service->host());
        // The sockets and layers take their TLS settings from this endpoint, so the CA has to be
        // added before the first test connects.
        QVERIFY(_endpoint.addCaFile(DevService::caFile()));
    }
    // The fixture goes away here, after the last test. The sockets and layers are locals of their
    // tests and are gone by then.
    void cleanupTestCase() { _service.reset(); }

    // One account goes through its whole life here, and each step needs the password left by the
    // one before: clara-pass-1 from registration, clara-pass-2 from recovery, clara-pass-4 from
    // the change.
    void registerSignInRecoverChangePassword()
    {
        // An invitation code works once.
        const auto registered = runTask(AuthApi::registerAccount(
            _endpoint, {.username = QStringLiteral("clara"), .password = QStringLiteral("clara-pass-1"),
                        .inviteCode = QStringLiteral("INV-ONE")}));
        QVERIFY2(registered.ok(), qPrintable(registered.error().value_or(QString())));
        // The recovery code is read from the registration answer and kept, since the recovery
        // below needs it.
        const QString recoveryCode = QString::fromStdString((*registered.data())["recoveryCode"].get<std::string>());
        QVERIFY(!recoveryCode.isEmpty());
        // A new user name with the same code: the refusal has to come from the spent code and not
        // from a name already taken.
        const auto again = runTask(AuthApi::registerAccount(
            _endpoint, {.username = QStringLiteral("clara2"), .password = QStringLiteral("clara-pass-1"),
                        .inviteCode = QStringLiteral("INV-ONE")}));
        QCOMPARE(again.error().value_or(QString()), QStringLiteral("Einladungscode ungültig oder bereits verbraucht"));

        std::unique_ptr<QWebSocket> socket;
        QVERIFY(!signIn(_endpoint, QStringLiteral("clara"), QStringLiteral("clara-pass-1"), socket).isEmpty());

        // Recovery sets a new password and uses the code up.
        const auto recovered = runTask(AuthApi::recover(
            _endpoint, {.username = QStringLiteral("clara"), .recoveryCode = recoveryCode,
                        .newPassword = QStringLiteral("clara-pass-2")}));
        QVERIFY2(recovered.ok(), qPrintable(recovered.error().value_or(QString())));
        // The second attempt asks for a different password, clara-pass-3. The sign-in with
        // clara-pass-2 below then also shows that the refused recovery changed nothing.
        const auto reused = runTask(AuthApi::recover(
            _endpoint, {.username = QStringLiteral("clara"), .recoveryCode = recoveryCode,
                        .newPassword = QStringLiteral("clara-pass-3")}));
        QCOMPARE(reused.error().value_or(QString()), QStringLiteral("Benutzername oder Wiederherstellungs-Code falsch"));
        // This password worked a moment ago, so the empty token shows that recovery replaced it
        // and did not just add a second one.
        QVERIFY(signIn(_endpoint, QStringLiteral("clara"), QStringLiteral("clara-pass-1"), socket).isEmpty());
        const QString token = signIn(_endpoint, QStringLiteral("clara"), QStringLiteral("clara-pass-2"), socket);
        QVERIFY(!token.isEmpty());

        // A password change moves what the sign-in accepts.
        PasswordServiceBase password;
        // The layer acts for the session that was just opened on the socket above, which stays
        // open until the test ends.
        pointAt(password, _endpoint, token);
        // Refusals answer the codes that the password dialog turns into its texts.
        const auto refusal = [](const char *code) { return PasswordChangeResult{QString::fromLatin1(code), false}; };
        // Each of the four refusals has one thing wrong: the old password, an empty new one, one
        // of five characters, one equal to the old. None may change the password, because the
        // accepted call after them again gives clara-pass-2 as the old one.
        QCOMPARE(runTask(password.changePassword(QStringLiteral("wrong-old"), QStringLiteral("clara-pass-4"))),
                 refusal("INVALID_OLD_PASSWORD"));
        QCOMPARE(runTask(password.changePassword(QStringLiteral("clara-pass-2"), QString())), refusal("MISSING_FIELDS"));
        QCOMPARE(runTask(password.changePassword(QStringLiteral("clara-pass-2"), QStringLiteral("kurz5"))),
                 refusal("PASSWORD_TOO_SHORT"));
        QCOMPARE(runTask(password.changePassword(QStringLiteral("clara-pass-2"), QStringLiteral("clara-pass-2"))),
                 refusal("SAME_PASSWORD"));
        QCOMPARE(runTask(password.changePassword(QStringLiteral("clara-pass-2"), QStringLiteral("clara-pass-4"))),
                 (PasswordChangeResult{std::nullopt, true}));
        // A second pointer, so that these sign-ins do not close the socket whose token made the
        // change.
        std::unique_ptr<QWebSocket> other;
        QVERIFY(signIn(_endpoint, QStringLiteral("clara"), QStringLiteral("clara-pass-2"), other).isEmpty());
        QVERIFY(!signIn(_endpoint, QStringLiteral("clara"), QStringLiteral("clara-pass-4"), other).isEmpty());
    }

    void uploadRoundTripsTheBytes()
    {
        std::unique_ptr<QWebSocket> socket;
        const QString token = signIn(_endpoint, QStringLiteral("anna"), QStringLiteral("anna1234"), socket);
        QVERIFY(!token.isEmpty());
        // This layer gets host and TLS settings here and the token with each upload, so pointAt
        // does not fit it.
        FileUploadServiceBase upload;
        upload.setServerInfo(_endpoint.host());
        upload.setSslConfiguration(_endpoint.sslConfiguration());
        QByteArray bytes;
        // The cast keeps the low eight bits: i = 36 gives 252, i = 37 gives 259 and is stored as
        // 3. As 7 and 256 share no factor, each run of 256 bytes holds every byte value once, zero
        // included, so any treatment as text or cut at a zero byte would show. 70000 bytes also
        // pass the 65536 mark.
        for (int i = 0; i < 70000; ++i)
            bytes.append(static_cast<char>(i * 7));
        // The file name tries to climb out of the upload directory. The upload is still accepted,
        // but the checks below want a URL under /uploads/ with no ".." in it.
        const auto result = runTask(upload.uploadFile(bytes, QStringLiteral("../../etc/bild.png"), QStringLiteral("image/png"), token));
        QVERIFY(result);
        QCOMPARE(result->fileSize, bytes.size());
        QCOMPARE(result->fileType, QStringLiteral("image/png"));
        QVERIFY(result->url.startsWith(QLatin1String("/uploads/")));
        QVERIFY(!result->url.contains(QLatin1String("..")));

        // The file is fetched with a plain network manager, so the comparison does not rest on the
        // layer that sent it. The request carries no token.
        QNetworkAccessManager network;
        QNetworkRequest request{QUrl(upload.getFileUrl(result->url))};
        request.setSslConfiguration(_endpoint.sslConfiguration());
        std::unique_ptr<QNetworkReply> reply(network.get(request));
        // Attaching the spy after get() is early enough, since the reply emits finished from the
        // event loop, which runs again in wait().
        QSignalSpy finished(reply.get(), &QNetworkReply::finished);
        QVERIFY(finished.wait(10000));
        QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
        QCOMPARE(reply->header(QNetworkRequest::ContentTypeHeader).toString(), QStringLiteral("image/png"));
        // Compares the whole content; the size check above would not notice changed bytes.
        QCOMPARE(reply->readAll(), bytes);

        // Without a token the service takes nothing.
        QVERIFY(!runTask(upload.uploadFile(bytes, QStringLiteral("x.bin"), QString())));
    }

    void pairingByCodeAddsEachToTheOther()
    {
        // Two sockets, so that both users are signed in at the same time.
        std::unique_ptr<QWebSocket> annaSocket, benSocket;
        const QString anna = signIn(_endpoint, QStringLiteral("anna"), QStringLiteral("anna1234"), annaSocket);
        const QString ben = signIn(_endpoint, QStringLiteral("ben"), QStringLiteral("ben1234"), benSocket);
        QVERIFY(!anna.isEmpty() && !ben.isEmpty());
        RealContactServiceBase annaLayer, benLayer;
        pointAt(annaLayer, _endpoint, anna);
        pointAt(benLayer, _endpoint, ben);

        const auto code = runTask(annaLayer.generatePairingCode());
        // The code is tested for presence before it is dereferenced, then for its form: exactly
        // six capitals or digits.
        QVERIFY(code && QRegularExpression(QStringLiteral("^[A-Z0-9]{6}$")).match(*code).hasMatch());
        QCOMPARE(runTask(annaLayer.pairWithCode(*code)).success, false); // own code
        // Anna's refused try with her own code must not have used it up, because Ben redeems the
        // same code here.
        const auto paired = runTask(benLayer.pairWithCode(*code));
        QCOMPARE(paired, (PairingResult{std::nullopt, true, QStringLiteral("anna")}));
        // The same code from the same user again: the pairing that succeeded has spent it.
        QCOMPARE(runTask(benLayer.pairWithCode(*code)).error.value_or(QString()),
                 QStringLiteral("Code ungültig oder abgelaufen"));

        const auto annaList = runTask(annaLayer.loadContacts());
        const auto benList = runTask(benLayer.loadContacts());
        QVERIFY(annaList && benList);
        // Exactly one entry, which holds as long as no earlier test has given anna a contact.
        QCOMPARE(annaList->size(), 1);
        QCOMPARE(annaList->first().contactUsername, QStringLiteral("ben"));
        QCOMPARE(benList->first().contactUsername, QStringLiteral("anna"));
        // A pairing through the shown code is the QR method, on both sides.
        QCOMPARE(annaList->first().verificationMethod, QStringLiteral("qr"));
        QCOMPARE(benList->first().verificationMethod, QStringLiteral("qr"));
    }

    // Two shakes within the window both hear of the match; one alone is answered without a match
    // once the window has passed.
    void shakesWithinTheWindowMatch()
    {
        // Cleo and dora are used because they have no contacts yet; anna and ben were paired by
        // the test before, and the list below must hold exactly one entry.
        std::unique_ptr<QWebSocket> cleoSocket, doraSocket;
        const QString cleo =
            signIn(_endpoint, QStringLiteral("cleo"), QStringLiteral("cleo1234"), cleoSocket);
        const QString dora =
            signIn(_endpoint, QStringLiteral("dora"), QStringLiteral("dora1234"), doraSocket);
        QVERIFY(!cleo.isEmpty() && !dora.isEmpty());
        // The window is set before either shake, and 3 s leaves room for both requests to arrive
        // within it.
        QVERIFY(
            _service
                ->controlPost(QStringLiteral("/_control/http/shake-window"), {{QStringLiteral("ms"), 3000}})
                .value(QStringLiteral("ok"))
                .toBool());
        RealContactServiceBase cleoLayer, doraLayer;
        pointAt(cleoLayer, _endpoint, cleo);
        pointAt(doraLayer, _endpoint, dora);

        // Filled by the coroutine below through its reference captures. They are optionals because
        // a refused shake gives no result at all.
        std::optional<ShakeResult> cleoShake, doraShake;
        // Both under way at once, as two phones shaken together.
        auto both = [&]() -> QCoro::Task<bool> {
            // A QCoro task starts running when it is created, so both requests are on their way
            // before the first co_await. Awaiting the first call directly would send the second
            // one only after the first was answered, by which time its window would have passed.
            auto first = cleoLayer.shakeConnect(RealContactServiceBase::generateGestureHash());
            auto second = doraLayer.shakeConnect(RealContactServiceBase::generateGestureHash());
            cleoShake = co_await std::move(first);
            doraShake = co_await std::move(second);
            co_return true;
        };
        // The coroutine reads its captures through the lambda object, so the lambda has to outlive
        // it. It is a named local, and runTask returns once the task is done.
        QVERIFY(runTask(both()));
        QVERIFY(cleoShake && doraShake);
        // Each side is told the name of the other, not its own.
        QCOMPARE(*cleoShake, (ShakeResult{true, QStringLiteral("dora")}));
        QCOMPARE(*doraShake, (ShakeResult{true, QStringLiteral("cleo")}));
        const auto cleoList = runTask(cleoLayer.loadContacts());
        QVERIFY(cleoList && cleoList->size() == 1);
        QCOMPARE(cleoList->first().contactUsername, QStringLiteral("dora"));
        QCOMPARE(cleoList->first().verificationMethod, QStringLiteral("shake"));

        // A lone shake is answered when the window has passed, so a shorter window keeps the next
        // check quick.
        QVERIFY(
            _service
                ->controlPost(QStringLiteral("/_control/http/shake-window"), {{QStringLiteral("ms"), 300}})
                .value(QStringLiteral("ok"))
                .toBool());
        // A filled optional with false means the service answered and found nobody. An empty
        // optional, as for the malformed token below, means the shake was refused.
        QCOMPARE(runTask(cleoLayer.shakeConnect(RealContactServiceBase::generateGestureHash())),
                 std::optional<ShakeResult>(ShakeResult{false, std::nullopt}));
        // A token that is not 32 digits long is refused.
        QVERIFY(!runTask(cleoLayer.shakeConnect(QStringLiteral("abc"))));
    }

    void parentalPinAndProfileLookups()
    {
        std::unique_ptr<QWebSocket> socket;
        const QString token = signIn(_endpoint, QStringLiteral("ben"), QStringLiteral("ben1234"), socket);
        ParentalControlServiceBase parental;
        pointAt(parental, _endpoint, token);
        // Setup takes the PIN itself; the change calls below take its hash, and the PIN has to
        // match what is stored here.
        QVERIFY(runTask(parental.setupParentalControls(QStringLiteral("2468"), {QStringLiteral("anna")})));
        QVERIFY(runTask(parental.verifyPin(QStringLiteral("2468"))));
        QVERIFY(!runTask(parental.verifyPin(QStringLiteral("1111"))));
        // The wrong PIN is tried before the right one with the same value, so only the PIN decides
        // between refusal and success.
        QVERIFY(!runTask(parental.updateBlockMedia(true, ParentalControlServiceBase::hashPin(QStringLiteral("1111")))));
        QVERIFY(runTask(parental.updateBlockMedia(true, ParentalControlServiceBase::hashPin(QStringLiteral("2468")))));
        // Reads both results back: enabled comes from the setup, blockMedia from the change that
        // was accepted.
        const auto status = runTask(parental.loadStatus());
        QVERIFY(status && (*status)["blockMedia"] == Json(true) && (*status)["enabled"] == Json(true));
        // A refused disable must leave the controls in place for the next line to remove. That one
        // also frees ben's account for the tests that follow.
        QVERIFY(!runTask(parental.disableParentalControls(QStringLiteral("1111"), std::nullopt)));
        QVERIFY(runTask(parental.disableParentalControls(QStringLiteral("2468"), std::nullopt)));

        ProfileServiceBase profile;
        pointAt(profile, _endpoint, token);
        // The account is called anna, so neither the capital letter nor the part from the @ on may
        // get in the way.
        QVERIFY(runTask(profile.checkUserExists(QStringLiteral("Anna@korvelin.local"))));
        // No account has this name. The space and the ampersand have a meaning of their own in
        // URLs and must not turn the lookup into one for another name.
        QVERIFY(!runTask(profile.checkUserExists(QStringLiteral("A b&c@d"))));
        const auto mood = runTask(profile.loadMoodCode());
        QVERIFY(mood && mood->moodCode);
        // The lookup has to accept a dash after the third character: a code like ABC123 would be
        // sent as ABC-123.
        const auto found = runTask(profile.lookupByCode(mood->moodCode->left(3) + QStringLiteral("-") + mood->moodCode->mid(3)));
        QVERIFY(found);
        QCOMPARE(found->username, QStringLiteral("ben"));
    }

    // The status answers every member, counts the messages sent today, and a change whose value
    // has the wrong type is refused without storing anything (a hostile client may send one).
    void parentalStatusCountsAndRefusals()
    {
        std::unique_ptr<QWebSocket> socket;
        const QString token = signIn(_endpoint, QStringLiteral("anna"), QStringLiteral("anna1234"), socket);
        ParentalControlServiceBase parental;
        pointAt(parental, _endpoint, token);
        QVERIFY(runTask(parental.setupParentalControls(QStringLiteral("1357"), {})));
        auto status = runTask(parental.loadStatus());
        QVERIFY(status);
        // contains() is needed beside is_null(): on a non-const Json, [] inserts a missing key
        // with a null value, so a member the service left out would otherwise pass as null.
        for (const char *key : {"timeWindowStart", "timeWindowEnd", "dailyMessageLimit", "dailyMessageDate", "ageProfile"})
            QVERIFY2(status->contains(key) && (*status)[key].is_null(), key);
        // The starting point for the count below; no test before this one may send a message as
        // anna.
        QVERIFY((*status)["dailyMessageCount"] == Json(0));
        QVERIFY((*status)["contactApprovalMode"] == Json("whitelist"));
        QVERIFY((*status)["blockedWords"] == Json::array());

        // Attached after the sign-in, so the spy holds only frames that arrive from here on and
        // not the auth_ok.
        QSignalSpy texts(socket.get(), &QWebSocket::textMessageReceived);
        socket->sendTextMessage(QStringLiteral(
            R"({"type":"encrypted_message","id":"m-1","payload":{"destinationUser":"ben@korvelin.local","message":"AAAA"}})"));
        // Looks through all recorded frames, since others may arrive before the acknowledgement.
        const auto acknowledged = [&texts] {
            for (const auto &args : texts)
                if (args.first().toString().contains(QStringLiteral("\"message_ack\"")))
                    return true;
            return false;
        };
        // Waiting for the acknowledgement first makes sure the service has handled the message
        // before the count is read.
        QTRY_VERIFY_WITH_TIMEOUT(acknowledged(), 10000);
        status = runTask(parental.loadStatus());
        QVERIFY((*status)["dailyMessageCount"] == Json(1));
        // The day is the UTC day in the form yyyy-MM-dd, so the time zone of the machine does not
        // matter.
        QVERIFY((*status)["dailyMessageDate"] == Json(QDateTime::currentDateTimeUtc().date().toString(Qt::ISODate).toStdString()));

        const ApiClient::Headers pin{{QStringLiteral("X-Parental-Pin"), ParentalControlServiceBase::hashPin(QStringLiteral("1357"))}};
        // Sends the body as written through the layer's own client, with token and PIN, and gives
        // back the bare status code. This way a value can have a type that the layer's typed
        // methods would not let through. The body must be a JSON object, because the parse result
        // is dereferenced unchecked.
        const auto put = [&](const char *path, const char *body) {
            return runTask(parental.apiClient().putJson(QString::fromLatin1(path), *json::parseObject(body), pin)).statusCode();
        };
        QCOMPARE(put("/api/parental/message-limit", R"({"limit":"viele"})"), 400);
        QCOMPARE(put("/api/parental/message-limit", R"({"limit":2.5})"), 400);
        // A whole number this time, but above 2147483647, the largest value of a signed 32-bit
        // integer.
        QCOMPARE(put("/api/parental/message-limit", R"({"limit":3000000000})"), 400);
        // The hour and minute lack their leading zeros; the same kind of time written as 07:05 is
        // accepted below.
        QCOMPARE(put("/api/parental/time-window", R"({"start":"7:5","end":null})"), 400);
        // The start is fine and only the end is out of range. The whole change has to be refused,
        // which is why timeWindowStart must still be null afterwards.
        QCOMPARE(put("/api/parental/time-window", R"({"start":"08:00","end":"24:00"})"), 400);
        // One entry that is not a string spoils the list, even beside a good one.
        QCOMPARE(put("/api/parental/blocked-words", R"({"words":["a",1]})"), 400);
        // The text "true" is not the boolean true.
        QCOMPARE(put("/api/parental/pause", R"({"paused":"true"})"), 400);
        status = runTask(parental.loadStatus());
        QVERIFY((*status)["dailyMessageLimit"].is_null() && (*status)["timeWindowStart"].is_null());
        QVERIFY((*status)["paused"] == Json(false));
        // The same path and PIN with a good value give 200, so the refusals above were about the
        // values and not about the request.
        QCOMPARE(put("/api/parental/message-limit", R"({"limit":30})"), 200);
        // One side of the window may stay open: a null end is valid beside a set start.
        QCOMPARE(put("/api/parental/time-window", R"({"start":"07:05","end":null})"), 200);
        status = runTask(parental.loadStatus());
        QVERIFY((*status)["dailyMessageLimit"] == Json(30));
        QVERIFY((*status)["timeWindowStart"] == Json("07:05"));
        // Takes the controls off anna again, as later tests sign in with her account.
        QVERIFY(runTask(parental.disableParentalControls(QStringLiteral("1357"), std::nullopt)));
    }

    void supportAndReport()
    {
        std::unique_ptr<QWebSocket> socket;
        const QString token = signIn(_endpoint, QStringLiteral("anna"), QStringLiteral("anna1234"), socket);
        // The support calls are static and keep no connection of their own, so base address, token
        // and TLS settings go along with each one.
        const QString base = _endpoint.httpsBase();
        const auto ssl = _endpoint.sslConfiguration();
        QVERIFY(runTask(SupportApi::createTicket(base, QStringLiteral("bug"), QStringLiteral("Hilfe"), QStringLiteral("Absturz"), token, ssl)).ok);
        const auto tickets = runTask(SupportApi::fetchTickets(base, token, ssl));
        QVERIFY(tickets.ok);
        // Anna's only ticket; an earlier test that opened one for her would break this.
        QCOMPARE(tickets.tickets.size(), 1);
        const QString id = QString::fromStdString(tickets.tickets.first()["id"].get<std::string>());
        QVERIFY(runTask(SupportApi::reply(base, QStringLiteral("Noch da?"), id, token, ssl)).ok);
        // The id is valid apart from the path step in front of it, so the refusal must come from
        // that step.
        QCOMPARE(runTask(SupportApi::reply(base, QStringLiteral("x"), QStringLiteral("../") + id, token, ssl)).ok, false);
        // An unknown token gives the user a text that asks for a new sign-in, not a general
        // failure.
        QCOMPARE(runTask(SupportApi::createTicket(base, QStringLiteral("bug"), QStringLiteral("x"), QStringLiteral("y"), QStringLiteral("bogus"), ssl))
                     .errorMessage.value_or(QString()),
                 QStringLiteral("Nicht angemeldet, bitte erneut anmelden"));

        SupportResult last;
        // Only the fourth answer is kept and compared. The test asks that the limit has been
        // reached by then and leaves open at which report it set in.
        for (int i = 0; i < 4; ++i)
            last = runTask(ReportApi::reportUser(base, QStringLiteral("spam"), token, QStringLiteral("ben"), ssl));
        QCOMPARE(last.errorMessage.value_or(QString()), QStringLiteral("Zu viele Meldungen. Bitte später erneut."));
    }

    // The tickets in the names the dialog reads, and an answer from support through the control
    // interface: it joins the thread and the user's session hears "support_reply".
    void supportAnswerReachesTheUser()
    {
        std::unique_ptr<QWebSocket> socket;
        const QString token = signIn(_endpoint, QStringLiteral("dora"), QStringLiteral("dora1234"), socket);
        QVERIFY(!token.isEmpty());
        // Attached before the answer is given, and the socket stays open to the end, since the
        // reply is pushed to this session.
        QSignalSpy texts(socket.get(), &QWebSocket::textMessageReceived);
        const QString base = _endpoint.httpsBase();
        const auto ssl = _endpoint.sslConfiguration();
        QVERIFY(runTask(SupportApi::createTicket(base, QStringLiteral("question"), QStringLiteral("Wie?"),
                                                 QStringLiteral("Frage"), token, ssl))
                    .ok);
        auto tickets = runTask(SupportApi::fetchTickets(base, token, ssl));
        QCOMPARE(tickets.tickets.size(), 1);
        // A copy, because tickets is assigned again further down and a reference into the old list
        // would dangle.
        const Json ticket = tickets.tickets.first();
        const QString id = QString::fromStdString(ticket["id"].get<std::string>());
        QVERIFY(ticket["status"] == Json("open"));
        QVERIFY(ticket["updated_at"].is_string() && ticket["created_at"].is_string());
        QCOMPARE(ticket["messages"].size(), std::size_t(1));
        // The third argument of createTicket comes back as the body of the thread's first message;
        // the fourth, "Frage", is not part of it.
        const Json &first = ticket["messages"][0];
        QVERIFY(first["sender"] == Json("user") && first["body"] == Json("Wie?") && first["created_at"].is_string());

        // No ticketId is given, so the service picks the ticket itself. The id it returns must be
        // that of the one dora just opened.
        const QJsonObject answered = _service->controlPost(
            QStringLiteral("/_control/support/answer"),
            {{QStringLiteral("user"), QStringLiteral("dora")}, {QStringLiteral("message"), QStringLiteral("So.")},
             {QStringLiteral("status"), QStringLiteral("resolved")}});
        QCOMPARE(answered.value(QStringLiteral("ticketId")).toString(), id);
        // One session of dora's is connected, the socket above, so one push was sent.
        QCOMPARE(answered.value(QStringLiteral("sent")).toInt(), 1);
        QJsonObject frame;
        // Leaves the matching frame in the outer variable, where the payload check after the wait
        // reads it. Returning at the first match keeps later frames from overwriting it.
        const auto heard = [&] {
            for (const auto &text : texts) {
                frame = QJsonDocument::fromJson(text.first().toString().toUtf8()).object();
                if (frame.value(QStringLiteral("type")).toString() == QLatin1String("support_reply"))
                    return true;
            }
            return false;
        };
        QTRY_VERIFY_WITH_TIMEOUT(heard(), 10000);
        QCOMPARE(frame.value(QStringLiteral("payload")).toObject().value(QStringLiteral("ticketId")).toString(), id);

        tickets = runTask(SupportApi::fetchTickets(base, token, ssl));
        // A reference is enough here, as tickets is not assigned again after this.
        const Json &after = tickets.tickets.first();
        QVERIFY(after["status"] == Json("resolved"));
        QCOMPARE(after["messages"].size(), std::size_t(2));
        QVERIFY(after["messages"][1]["sender"] == Json("admin") && after["messages"][1]["body"] == Json("So."));
        // The answer also moves the ticket's own time to that of its newest message.
        QVERIFY(after["updated_at"] == after["messages"][1]["created_at"]);
        // Another user's tickets are not answered through this user.
        QVERIFY(_service->controlPost(QStringLiteral("/_control/support/answer"),
                                      {{QStringLiteral("user"), QStringLiteral("ben")},
                                       {QStringLiteral("ticketId"), id},
                                       {QStringLiteral("message"), QStringLiteral("x")}})
                    .isEmpty());
    }

    // Verification as the client reads it, with the states an administrator leaves set through
    // the control interface.
    void verificationStates()
    {
        std::unique_ptr<QWebSocket> socket;
        const QString token = signIn(_endpoint, QStringLiteral("cleo"), QStringLiteral("cleo1234"), socket);
        VerificationServiceBase layer;
        pointAt(layer, _endpoint, token);
        // Asks the service anew at each call, so every check sees the state after the step before
        // it. A failed load becomes a null Json, whose role equals none of the expected texts.
        const auto status = [&] { return runTask(layer.loadStatus()).value_or(Json()); };
        QVERIFY(status()["role"] == Json("user"));
        QVERIFY(status()["currentRequest"].is_null());

        QCOMPARE(runTask(layer.submitRequest(QStringLiteral("Ich bin Cleo"))), (VerificationSubmitResult{std::nullopt, true}));
        QVERIFY(status()["currentRequest"]["status"] == Json("pending"));
        // While the first request is pending a second one is refused, and the reason comes back as
        // text for the user.
        QCOMPARE(runTask(layer.submitRequest(QStringLiteral("noch mal"))),
                 (VerificationSubmitResult{QStringLiteral("Es läuft bereits eine Anfrage"), false}));
        // A pending request alone brings no inquiry; one appears only after the administrator's
        // question below.
        QVERIFY(runTask(layer.loadInquiries())->isEmpty());

        // Takes the body by value because it adds the user to it. The control interface answers a
        // refused call with an empty object, which makes this false.
        const auto set = [&](QJsonObject body) {
            body.insert(QStringLiteral("user"), QStringLiteral("cleo"));
            return !_service->controlPost(QStringLiteral("/_control/verification"), body).isEmpty();
        };
        QVERIFY(set({{QStringLiteral("status"), QStringLiteral("inquiry")},
                     {QStringLiteral("message"), QStringLiteral("Welcher Verein?")}}));
        QVERIFY(status()["currentRequest"]["status"] == Json("inquiry"));
        const auto inquiries = runTask(layer.loadInquiries());
        QCOMPARE(inquiries->size(), 1);
        QVERIFY(inquiries->first()["message"] == Json("Welcher Verein?"));
        QVERIFY(inquiries->first()["created_at"].is_string());
        // A request with an open question, or a rejected one, may be asked again.
        QVERIFY(runTask(layer.submitRequest(QStringLiteral("Der FC"))).success);
        // The request sent just before is the one rejected here, and the rejection in turn allows
        // the next submission.
        QVERIFY(set({{QStringLiteral("status"), QStringLiteral("rejected")}}));
        QVERIFY(status()["currentRequest"]["status"] == Json("rejected"));
        QVERIFY(runTask(layer.submitRequest(QStringLiteral("Bitte"))).success);
        // Role and request are set in one call: "none" removes the request, so it reads as null
        // again, while the role stays.
        QVERIFY(set({{QStringLiteral("role"), QStringLiteral("premium")}, {QStringLiteral("status"), QStringLiteral("none")}}));
        QVERIFY(status()["role"] == Json("premium"));
        QVERIFY(status()["currentRequest"].is_null());
    }

    void noTokenSendsNothing()
    {
        // The default of -1 tells a missing count from a real zero. The final comparison also
        // needs the control calls themselves to stay out of the count.
        const int before = _service->controlGet(QStringLiteral("/_control/http/requests")).value(QStringLiteral("count")).toInt(-1);
        QVERIFY(before >= 0);
        PasswordServiceBase password;
        // The provider does return a value here, an empty string, so the layer has to treat an
        // empty token like none.
        pointAt(password, _endpoint, QString());
        ParentalControlServiceBase parental;
        // This layer has a token. What it lacks is the PIN, passed as nullopt below, and that
        // alone must stop the request. Any request sent would raise the count, even one refused
        // for its token.
        pointAt(parental, _endpoint, QStringLiteral("tok"));
        QCOMPARE(runTask(password.changePassword(QStringLiteral("a"), QStringLiteral("b"))).error.value_or(QString()),
                 QStringLiteral("UNKNOWN"));
        QVERIFY(!runTask(parental.updatePaused(true, std::nullopt)));
        ProfileServiceBase profile;
        pointAt(profile, _endpoint, QString());
        QVERIFY(!runTask(profile.loadTrustLevel()));
        QCOMPARE(_service->controlGet(QStringLiteral("/_control/http/requests")).value(QStringLiteral("count")).toInt(-1),
                 before);
    }

    // A service that holds its answer: the password and profile layers give up at their limit
    // (15 s unless set) and fail as a broken exchange does, so their callers' failure paths run.
    void accountAndProfileRequestsTimeOut_data()
    {
        // The path does two jobs: the service delays this path, and its ending selects the call
        // that ask() makes.
        QTest::addColumn<QString>("path");
        QTest::newRow("password change") << QStringLiteral("/api/auth/change-password");
        QTest::newRow("mood code") << QStringLiteral("/api/users/mood-code");
        QTest::newRow("trust level") << QStringLiteral("/api/users/trust-level");
        QTest::newRow("mood emoji") << QStringLiteral("/api/users/mood-emoji");
        QTest::newRow("lookup by code") << QStringLiteral("/api/users/lookup-by-code");
        QTest::newRow("user lookup") << QStringLiteral("/api/users/lookup");
    }
    void accountAndProfileRequestsTimeOut()
    {
        QFETCH(QString, path);
        std::unique_ptr<QWebSocket> socket;
        const QString token = signIn(_endpoint, QStringLiteral("dora"), QStringLiteral("dora1234"), socket);
        QVERIFY(!token.isEmpty());
        PasswordServiceBase password;
        ProfileServiceBase profile;
        // The default limit is checked before the test sets its own.
        QCOMPARE(password.apiClient().timeout(), 15000ms);
        QCOMPARE(profile.apiClient().timeout(), 15000ms);
        pointAt(password, _endpoint, token);
        pointAt(profile, _endpoint, token);

        // The row's request; "timed out", or what came back.
        const auto ask = [&]() -> QString {
            try {
                // The old password is wrong on purpose: an answered request gives
                // INVALID_OLD_PASSWORD, and dora's password stays as the next rows need it to sign
                // in.
                if (path.endsWith(QLatin1String("change-password")))
                    return runTask(password.changePassword(QStringLiteral("dora-wrong"), QStringLiteral("dora-neu-1")))
                        .error.value_or(QString());
                if (path.endsWith(QLatin1String("mood-code")))
                    return runTask(profile.loadMoodCode()) ? QStringLiteral("answered") : QString();
                if (path.endsWith(QLatin1String("trust-level")))
                    return runTask(profile.loadTrustLevel()) ? QStringLiteral("answered") : QString();
                if (path.endsWith(QLatin1String("mood-emoji")))
                    return runTask(profile.updateMoodEmoji(QStringLiteral("🌙"))) ? QStringLiteral("answered") : QString();
                // Turned round against the other rows: nobody has the code 000000, so an empty
                // result is the expected answer and a match is not.
                if (path.endsWith(QLatin1String("lookup-by-code")))
                    return runTask(profile.lookupByCode(QStringLiteral("000000"))) ? QString() : QStringLiteral("answered");
                // The remaining row, the plain user lookup.
                return runTask(profile.checkUserExists(QStringLiteral("anna"))) ? QStringLiteral("answered") : QString();
            } catch (const http::RequestError &e) {
                // The kind is looked at, so a refused or broken connection does not pass for a
                // timeout.
                return e.kind() == http::RequestError::Kind::Timeout ? QStringLiteral("timed out") : QStringLiteral("failed");
            }
        };
        // Sets how long the service holds its answers on this row's path; 0 lifts the delay again.
        const auto hold = [this, &path](int delayMs) {
            return !_service
                        ->controlPost(QStringLiteral("/_control/http/force"),
                                      {{QStringLiteral("path"), path}, {QStringLiteral("delayMs"), delayMs}})
                        .isEmpty();
        };
        // What ask() gives when the service does answer: the password row shows the refusal code,
        // the others the fixed word.
        const QString answered = path.endsWith(QLatin1String("change-password")) ? QStringLiteral("INVALID_OLD_PASSWORD")
                                                                                  : QStringLiteral("answered");
        // 60 s against a client limit of 100 ms: the service cannot answer first, so the failure
        // has to come from the client's own limit.
        QVERIFY(hold(60000));
        // Shortened only after the sign-in and the check of the default. Both layers are set,
        // though each row uses one of them.
        password.apiClient().setTimeout(100ms);
        profile.apiClient().setTimeout(100ms);
        // The password layer turns the failure into its code; the profile layer lets it through.
        QCOMPARE(ask(), answered == QLatin1String("answered") ? QStringLiteral("timed out") : QStringLiteral("NETWORK_ERROR"));
        // With the delay gone, the same call has to succeed, which shows that it failed before
        // because of the wait and that the layer still works after a timeout.
        QVERIFY(hold(0));
        password.apiClient().setTimeout(15000ms);
        profile.apiClient().setTimeout(15000ms);
        QCOMPARE(ask(), answered);
    }

    void forcedStatusAndDelay()
    {
        // The status is forced, so the client's text for 429 can be tested without really using up
        // the service's limit.
        QVERIFY(!_service->controlPost(QStringLiteral("/_control/http/force"),
                                       {{QStringLiteral("path"), QStringLiteral("/api/auth/register")},
                                        {QStringLiteral("status"), 429}})
                     .isEmpty());
        const auto limited = runTask(AuthApi::registerAccount(_endpoint, {QStringLiteral("dora"), QStringLiteral("dora-pass"), QStringLiteral("X")}));
        QCOMPARE(limited.error().value_or(QString()), QStringLiteral("Zu viele Versuche, bitte später erneut"));

        QVERIFY(!_service->controlPost(QStringLiteral("/_control/http/force"),
                                       {{QStringLiteral("path"), QStringLiteral("/api/auth/register")},
                                        {QStringLiteral("delayMs"), 3000}})
                     .isEmpty());
        // This limit is static and so holds for the whole process. It is put back right after the
        // call and before the comparison, because a failed QCOMPARE leaves the function at once
        // and later calls would keep the 100 ms.
        AuthApi::setTimeout(100ms);
        const auto slow = runTask(AuthApi::registerAccount(_endpoint, {QStringLiteral("dora"), QStringLiteral("dora-pass"), QStringLiteral("X")}));
        AuthApi::setTimeout(15000ms);
        QCOMPARE(slow.error().value_or(QString()),
                 QStringLiteral("Verbindung zum Server fehlgeschlagen. Bitte später erneut versuchen."));

        QVERIFY(!_service->controlPost(QStringLiteral("/_control/http/force"),
                                       {{QStringLiteral("path"), QStringLiteral("/api/users/report")},
                                        {QStringLiteral("delayMs"), 3000}})
                     .isEmpty());
        ReportApi::setTimeout(100ms);
        // The token "t" belongs to no session, but that does not come into play: the client gives
        // up after 100 ms, long before the held answer.
        const auto report = runTask(ReportApi::reportUser(_endpoint.httpsBase(), QStringLiteral("r"), QStringLiteral("t"),
                                                          QStringLiteral("ben"), _endpoint.sslConfiguration()));
        ReportApi::setTimeout(15000ms);
        QCOMPARE(report.errorMessage.value_or(QString()), QStringLiteral("Verbindung zum Server fehlgeschlagen"));
        (void)_service->controlPost(QStringLiteral("/_control/http/force"), {{QStringLiteral("path"), QStringLiteral("/api/users/report")}});
        (void)_service->controlPost(QStringLiteral("/_control/http/force"), {{QStringLiteral("path"), QStringLiteral("/api/auth/register")}});
    }

private:
    // Created in initTestCase and released in cleanupTestCase; the tests in between use it without
    // a check.
    std::unique_ptr<DevService> _service;
    ServiceEndpoint _endpoint;
};

// The moc include after this is needed because a class with Q_OBJECT is defined in a .cpp file and
// its generated code has to see the definition.
KORVELIN_TEST(ApiEndToEndTest)
#include "api_e2e_test.moc"
