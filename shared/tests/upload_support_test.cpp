// The upload layer and the support and report requests against a recording HTTPS responder.
#include "responder_test_case.h"
#include "korvelin_test.h"
#include "services/file_upload_service_base.h"
#include "services/support_api.h"
#include "api/http_request.h"

#include <QDateTime>
#include <QTest>

using namespace korvelin;
using korvelin::testing::HttpsResponder;
using korvelin::testing::ResponderTestCase;
using korvelin::testing::runTask;
using namespace std::chrono_literals;

// Runs the upload service and the support and report calls against the recording responder
// inherited from ResponderTestCase. A case that goes over the network sets a canned answer, runs
// the coroutine to its end with runTask, then checks the returned result, the last recorded
// request, or both. The upload cases build a new service object each, so host, TLS settings, token
// and stall timeout start fresh. The support and report calls are static and take address, token
// and TLS settings as arguments; only their timeouts outlive a call, which is why the second class
// resets them. Functions ending in _data supply the rows for the test of the same name.
class FileUploadLayerTest : public ResponderTestCase {
    Q_OBJECT
private Q_SLOTS:
    void uploadSendsOneFilePart_data()
    {
        QTest::addColumn<QString>("contentType");
        QTest::addColumn<QByteArray>("sentType");
        QTest::newRow("given type") << QStringLiteral("audio/wav") << QByteArray("audio/wav");
        // With no type given the part still carries a Content-Type, the generic binary one.
        QTest::newRow("empty type") << QString() << QByteArray("application/octet-stream");
    }
    void uploadSendsOneFilePart()
    {
        QFETCH(QString, contentType);
        QFETCH(QByteArray, sentType);
        // The fractional fileSize is deliberate: it shows how a number that is not whole becomes
        // an integer. Status 201 shows that success is not limited to 200.
        _responder.setDefaultAnswer(
            {.status = 201, .body = R"({"url":"/uploads/ab12.wav","fileName":"voice_1.wav","fileSize":4.9,"fileType":"audio/wav"})"});
        FileUploadServiceBase layer;
        layer.setServerInfo(_responder.host());
        layer.setSslConfiguration(_responder.clientSsl());
        layer.setToken(QStringLiteral("stored"));
        // The fifth of the seven bytes is zero, so code that treated the content as a C string
        // would send only four, and the body comparison at the end would fail.
        const QByteArray bytes = QByteArray::fromHex("52494646000102");
        const auto result = runTask(layer.uploadFile(bytes, QStringLiteral("voice_1.wav"), contentType));
        QVERIFY(result);
        QCOMPARE(result->url, QStringLiteral("/uploads/ab12.wav"));
        // 4.9 is cut to 4, not rounded to 5. The size comes from the answer, not from the seven
        // bytes sent.
        QCOMPARE(result->fileSize, 4);
        // The service stores the relative path as answered; getFileUrl puts the base address in
        // front when the URL is needed.
        QCOMPARE(layer.getFileUrl(result->url), _responder.baseUrl() + QStringLiteral("/uploads/ab12.wav"));

        const auto &r = _responder.last();
        QCOMPARE(r.method, QByteArray("POST"));
        QCOMPARE(r.path, QByteArray("/upload"));
        QCOMPARE(r.header("Authorization"), QByteArray("Bearer stored"));
        // The boundary between parts stands in the request's Content-Type header, so the body
        // cannot be split without it.
        const auto parts = korvelin::testing::parseMultipart(r.header("Content-Type"), r.body);
        // QCOMPARE leaves the function on failure, so parts[0] below is read only when exactly one
        // part exists.
        QCOMPARE(parts.size(), 1);
        QCOMPARE(parts[0].dispositionParameter("name"), QByteArray("file"));
        QCOMPARE(parts[0].dispositionParameter("filename"), QByteArray("voice_1.wav"));
        QCOMPARE(parts[0].headers.value("content-type"), sentType);
        QCOMPARE(parts[0].body, bytes);
    }

    // An upload succeeds when the status is from 200 to 299 and the body is a JSON object whose
    // known fields, where present, have the right type.
    void uploadAnswers_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("result");
        QTest::newRow("200 object") << 200 << QByteArray("{\"url\":\"https:" "//cdn/x\"}") << true;
        QTest::newRow("200 array") << 200 << QByteArray(R"([{"url":"x"}])") << false;
        // 299 is the last accepted status, and the empty object shows that neither url nor
        // fileSize is required.
        QTest::newRow("299 empty object") << 299 << QByteArray("{}") << true;
        // The body would be accepted with a 2xx status, so the status alone causes the refusal.
        QTest::newRow("300") << 300 << QByteArray(R"({"url":"x"})") << false;
        QTest::newRow("413") << 413 << QByteArray(R"({"error":"too big"})") << false;
        QTest::newRow("url of wrong type") << 200 << QByteArray(R"({"url":5})") << false;
        // A number written as a string is not converted; the whole answer is refused.
        QTest::newRow("size of wrong type") << 200 << QByteArray(R"({"url":"x","fileSize":"5"})") << false;
        // 1e300 is valid JSON but fits no integer type, and converting such a double to an integer
        // is undefined in C++, so it has to be refused, not cast.
        QTest::newRow("size beyond integers") << 200 << QByteArray(R"({"url":"x","fileSize":1e300})") << false;
        QTest::newRow("not json") << 200 << QByteArray("ok") << false;
    }
    void uploadAnswers()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, result);
        _responder.setDefaultAnswer({.status = status, .body = body});
        FileUploadServiceBase layer;
        layer.setServerInfo(_responder.host());
        layer.setSslConfiguration(_responder.clientSsl());
        // A refused answer comes back as an empty result, not as an exception.
        QCOMPARE(runTask(layer.uploadFile("x", QStringLiteral("a.bin"), QString())).has_value(), result);
    }

    // The first upload has to run before setToken, as it shows that a missing token leaves out the
    // header but does not stop the request.
    void tokenArgumentWinsAndNoTokenStillSends()
    {
        FileUploadServiceBase layer;
        layer.setServerInfo(_responder.host());
        layer.setSslConfiguration(_responder.clientSsl());
        (void)runTask(layer.uploadFile("x", QStringLiteral("a"), QString()));
        QVERIFY(!_responder.last().hasHeader("Authorization"));
        // The stored token is set so that the argument has something to override: "given" must be
        // sent, not "stored".
        layer.setToken(QStringLiteral("stored"));
        (void)runTask(layer.uploadFile("x", QStringLiteral("a"), QString(), QStringLiteral("given")));
        QCOMPARE(_responder.last().header("Authorization"), QByteArray("Bearer given"));
    }

    // A token is passed, so the missing host is what stops the upload. The count can be compared
    // with zero because init() cleared the earlier records.
    void noBaseAddressSendsNothing()
    {
        FileUploadServiceBase layer;
        QVERIFY(!runTask(layer.uploadFile("x", QStringLiteral("a"), QString(), QStringLiteral("t"))));
        QCOMPARE(_responder.count(), 0);
    }

    // The service takes no more than 100 MiB: a larger upload is not even started.
    void anUploadOverTheBoundSendsNothing()
    {
        FileUploadServiceBase layer;
        layer.setServerInfo(_responder.host());
        layer.setSslConfiguration(_responder.clientSsl());
        QCOMPARE(FileUploadServiceBase::largestUpload, qint64(100) * 1024 * 1024);
        // One byte over the bound, 104857601 bytes, is the smallest size that must be refused.
        // Host and TLS settings are in place, so nothing else holds the request back.
        const QByteArray tooLarge(FileUploadServiceBase::largestUpload + 1, 'x');
        QVERIFY(!runTask(layer.uploadFile(tooLarge, QStringLiteral("gross.bin"), QString(), QStringLiteral("t"))));
        QCOMPARE(_responder.count(), 0);
    }

    void stalledUploadFails()
    {
        // The responder keeps the request open without answering; the next resetResponder() drops
        // it.
        _responder.setDefaultAnswer({.hold = true});
        FileUploadServiceBase layer;
        layer.setServerInfo(_responder.host());
        layer.setSslConfiguration(_responder.clientSsl());
        // The default is checked before it is shortened. The new value belongs to this local
        // object, so nothing has to be restored.
        QCOMPARE(layer.stallTimeout(), 15000ms);
        layer.setStallTimeout(100ms);
        // A stall throws, unlike a refused answer, so callers have two kinds of failure to handle.
        QVERIFY_THROWS_EXCEPTION(http::RequestError, runTask(layer.uploadFile("x", QStringLiteral("a"), QString())));
    }

    // An address that begins with "http" is returned unchanged; anything else is appended to the
    // base address as it stands.
    void getFileUrl_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("expected");
        QTest::newRow("path") << QStringLiteral("/uploads/a.png") << QStringLiteral("https://chat.example/uploads/a.png");
        QTest::newRow("http") << QStringLiteral("http://x/a") << QStringLiteral("http://x/a");
        QTest::newRow("https") << QStringLiteral("https://x/a") << QStringLiteral("https://x/a");
        // The test is for the prefix "http", not for a full scheme, so this name counts as
        // absolute too.
        QTest::newRow("httpish name") << QStringLiteral("httpfoo") << QStringLiteral("httpfoo");
        QTest::newRow("empty") << QString() << QStringLiteral("https://chat.example");
        // No slash is inserted between host and path, so a relative address needs its own leading
        // one.
        QTest::newRow("no slash") << QStringLiteral("a.png") << QStringLiteral("https://chat.examplea.png");
    }
    void getFileUrl()
    {
        QFETCH(QString, url);
        QFETCH(QString, expected);
        FileUploadServiceBase layer;
        layer.setServerInfo(QStringLiteral("chat.example"));
        QCOMPARE(layer.getFileUrl(url), expected);
    }

    // Below 1024 the count is shown in bytes, below 1048576 in KB, and from there in MB, the last
    // two with one decimal.
    void formatFileSize_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("negative") << qint64(-5) << QStringLiteral("-5 B");
        QTest::newRow("zero") << qint64(0) << QStringLiteral("0 B");
        QTest::newRow("1023") << qint64(1023) << QStringLiteral("1023 B");
        QTest::newRow("1024") << qint64(1024) << QStringLiteral("1.0 KB");
        QTest::newRow("1536") << qint64(1536) << QStringLiteral("1.5 KB");
        // The unit is chosen before rounding: 1048575 / 1024 is 1023.999, which stays in KB and
        // prints as 1024.0.
        QTest::newRow("1048575") << qint64(1048575) << QStringLiteral("1024.0 KB");
        QTest::newRow("1048576") << qint64(1048576) << QStringLiteral("1.0 MB");
        // MB is the largest unit, so 5 GB prints as 5 * 1024 MB. The first factor is qint64
        // because the product, 5368709120, overflows a 32-bit int.
        QTest::newRow("5 GB") << qint64(5) * 1024 * 1024 * 1024 << QStringLiteral("5120.0 MB");
    }
    void formatFileSize()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, text);
        QCOMPARE(FileUploadServiceBase::formatFileSize(bytes), text);
    }
};

class SupportReportTest : public ResponderTestCase {
    Q_OBJECT
private Q_SLOTS:
    // This slot replaces the inherited init(), so it has to call resetResponder() itself. The
    // timeouts are static and would otherwise stay at the 50 ms that the timeout case sets.
    void init()
    {
        resetResponder();
        SupportApi::setTimeout(15000ms);
        ReportApi::setTimeout(15000ms);
    }
    // No init() follows the last case, so the timeouts are restored here as well, for instance
    // when the timeout case is the only one run.
    void cleanupTestCase()
    {
        SupportApi::setTimeout(15000ms);
        ReportApi::setTimeout(15000ms);
    }

    // These four operations take only 200 as success, where the upload takes the whole 2xx range.
    // Creating a ticket has its own text for 401, and reporting has one for 429.
    void statusesToTexts_data()
    {
        QTest::addColumn<int>("operation"); // 0 fetch, 1 create, 2 reply, 3 report
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error"); // empty: ok
        const QString connection = QStringLiteral("Verbindung zum Server fehlgeschlagen");
        QTest::newRow("fetch 200") << 0 << 200 << QString();
        QTest::newRow("fetch 401") << 0 << 401 << QStringLiteral("Anfragen konnten nicht geladen werden");
        QTest::newRow("create 200") << 1 << 200 << QString();
        QTest::newRow("create 201") << 1 << 201 << QStringLiteral("Anfrage konnte nicht gesendet werden");
        QTest::newRow("create 401") << 1 << 401 << QStringLiteral("Nicht angemeldet, bitte erneut anmelden");
        QTest::newRow("create 500") << 1 << 500 << QStringLiteral("Anfrage konnte nicht gesendet werden");
        QTest::newRow("reply 200") << 2 << 200 << QString();
        QTest::newRow("reply 401") << 2 << 401 << QStringLiteral("Antwort konnte nicht gesendet werden");
        QTest::newRow("reply 204") << 2 << 204 << QStringLiteral("Antwort konnte nicht gesendet werden");
        QTest::newRow("report 200") << 3 << 200 << QString();
        QTest::newRow("report 201") << 3 << 201 << QStringLiteral("Meldung konnte nicht gesendet werden");
        QTest::newRow("report 429") << 3 << 429 << QStringLiteral("Zu viele Meldungen. Bitte später erneut.");
        QTest::newRow("report 400") << 3 << 400 << QStringLiteral("Meldung konnte nicht gesendet werden");
    }
    void statusesToTexts()
    {
        QFETCH(int, operation);
        QFETCH(int, status);
        QFETCH(QString, error);
        // The ticket list is there for the fetch, which parses it; the same body does not disturb
        // the other three operations.
        _responder.setDefaultAnswer({.status = status, .body = R"({"tickets":[{"id":"t1"}]})"});
        const auto result = call(operation);
        QCOMPARE(result.ok, error.isEmpty());
        // A missing message compares as an empty string, which is what the rows that succeed
        // expect.
        QCOMPARE(result.errorMessage.value_or(QString()), error);
        const auto &r = _responder.last();
        QCOMPARE(r.header("Authorization"), QByteArray("Bearer tok"));
        // This holds for the fetch rows too, although a GET carries no JSON body.
        QCOMPARE(r.header("Content-Type"), QByteArray("application/json"));
    }

    void requestsCarryTheirBodies()
    {
        (void)call(1);
        QCOMPARE(_responder.last().path, QByteArray("/api/support/tickets"));
        // The body is compared byte by byte, so the order of the keys and the absence of spaces
        // are fixed as well.
        QCOMPARE(_responder.last().body, QByteArray(R"({"category":"bug","subject":"Betreff","message":"Hallo"})"));
        (void)call(2);
        QCOMPARE(_responder.last().path, QByteArray("/api/support/tickets/t-7/messages"));
        QCOMPARE(_responder.last().body, QByteArray(R"({"message":"Danke"})"));
        (void)call(3);
        QCOMPARE(_responder.last().path, QByteArray("/api/users/report"));
        QCOMPARE(_responder.last().body, QByteArray(R"({"username":"troll","reason":"spam"})"));
        (void)call(0);
        QCOMPARE(_responder.last().method, QByteArray("GET"));
    }

    void fetchTicketsAnswers_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<int>("tickets");
        // A missing "tickets" key means an empty list, while a key of the wrong type, as in a
        // later row, is a failure.
        QTest::newRow("empty object") << QByteArray("{}") << true << 0;
        QTest::newRow("two tickets") << QByteArray(R"({"tickets":[{"id":"a"},{"id":"b"}]})") << true << 2;
        QTest::newRow("tickets not array") << QByteArray(R"({"tickets":{}})") << false << 0;
        QTest::newRow("array body") << QByteArray("[]") << false << 0;
        QTest::newRow("html body") << QByteArray("<html>") << false << 0;
    }
    void fetchTicketsAnswers()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, ok);
        QFETCH(int, tickets);
        _responder.setDefaultAnswer({.body = body});
        // Called directly, because call() passes on only the message and the flag and drops the
        // tickets.
        const auto result = runTask(SupportApi::fetchTickets(_responder.baseUrl(), QStringLiteral("tok"), _responder.clientSsl()));
        QCOMPARE(result.ok, ok);
        QCOMPARE(result.tickets.size(), tickets);
        // A body that cannot be used gives the same text as a lost connection, even though the
        // server did answer.
        if (!ok)
            QCOMPARE(result.errorMessage.value_or(QString()), QStringLiteral("Verbindung zum Server fehlgeschlagen"));
    }

    void timeoutGivesConnectionText_data()
    {
        QTest::addColumn<int>("operation");
        QTest::newRow("fetch") << 0;
        QTest::newRow("create") << 1;
        QTest::newRow("reply") << 2;
        QTest::newRow("report") << 3;
    }
    void timeoutGivesConnectionText()
    {
        QFETCH(int, operation);
        // From the second row on, this also shows that init() undid the 50 ms of the row before.
        QCOMPARE(SupportApi::timeout(), 15000ms);
        QCOMPARE(ReportApi::timeout(), 15000ms);
        SupportApi::setTimeout(50ms);
        ReportApi::setTimeout(50ms);
        _responder.setDefaultAnswer({.hold = true});
        const auto result = call(operation);
        // A timeout here ends in a result with ok false, where the stalled upload throws.
        QVERIFY(!result.ok);
        QCOMPARE(result.errorMessage.value_or(QString()), QStringLiteral("Verbindung zum Server fehlgeschlagen"));
    }

    void ticketIdStaysOnePathSegment_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QByteArray>("path"); // empty: refused without a request
        QTest::newRow("plain") << QStringLiteral("42") << QByteArray("/api/support/tickets/42/messages");
        QTest::newRow("slash") << QStringLiteral("a/b") << QByteArray("/api/support/tickets/a%2Fb/messages");
        // Each slash becomes %2F, so the id stays one segment and the request cannot climb to
        // /api/users/report.
        QTest::newRow("climbing") << QStringLiteral("../../users/report")
                                  << QByteArray("/api/support/tickets/..%2F..%2Fusers%2Freport/messages");
        QTest::newRow("query and fragment") << QStringLiteral("x?y#z") << QByteArray("/api/support/tickets/x%3Fy%23z/messages");
        // Percent-encoding leaves dots as they are, so this id would still mean the parent
        // directory. It is refused instead, as are the single dot and the empty id.
        QTest::newRow("dot dot") << QStringLiteral("..") << QByteArray();
        QTest::newRow("dot") << QStringLiteral(".") << QByteArray();
        QTest::newRow("empty") << QString() << QByteArray();
    }
    void ticketIdStaysOnePathSegment()
    {
        QFETCH(QString, id);
        QFETCH(QByteArray, path);
        const auto result = runTask(SupportApi::reply(_responder.baseUrl(), QStringLiteral("m"), id, QStringLiteral("tok"),
                                                      _responder.clientSsl()));
        if (path.isEmpty()) {
            QCOMPARE(_responder.count(), 0);
            // A refused id gives the reply's own failure text, not the connection text, since no
            // connection was tried.
            QCOMPARE(result.errorMessage.value_or(QString()), QStringLiteral("Antwort konnte nicht gesendet werden"));
            return;
        }
        QVERIFY(result.ok);
        QCOMPARE(_responder.last().path, path);
        // For "x?y#z" an unencoded question mark would have moved part of the id into the query.
        QVERIFY(_responder.last().query.isEmpty());
    }

    void formatSupportTimestamp_data()
    {
        QTest::addColumn<QByteArray>("value"); // JSON text
        QTest::addColumn<QString>("text");
        QTest::newRow("null") << QByteArray("null") << QStringLiteral("-");
        QTest::newRow("local time") << QByteArray(R"("2026-03-07T09:05:00")") << QStringLiteral("07.03. 09:05");
        // Seconds and fraction are dropped, not rounded: 23:59:59.999 stays 23:59 and does not
        // move to the next day.
        QTest::newRow("local with fraction") << QByteArray(R"("2026-12-31T23:59:59.999")") << QStringLiteral("31.12. 23:59");
        // Text that is not a time is shown unchanged, and a number is shown as its digits.
        QTest::newRow("not a time") << QByteArray(R"("gestern")") << QStringLiteral("gestern");
        QTest::newRow("number") << QByteArray("17") << QStringLiteral("17");
        const QDateTime utc(QDate(2026, 1, 2), QTime(3, 4), Qt::UTC);
        // The expected text is computed, not written out, because it depends on the time zone of
        // the machine running the test.
        QTest::newRow("utc to local") << QByteArray(R"("2026-01-02T03:04:00.000Z")")
                                      << utc.toLocalTime().toString(QStringLiteral("dd.MM. HH:mm"));
    }
    void formatSupportTimestamp()
    {
        QFETCH(QByteArray, value);
        QFETCH(QString, text);
        // The rows hold JSON text so that null, a number and a string reach the formatter as
        // different JSON types. Each must be valid JSON, as the parse result is dereferenced
        // unchecked.
        QCOMPARE(SupportApi::formatSupportTimestamp(*json::parse(value.toStdString())), text);
    }

private:
    // Runs one operation by its number in the tables, with fixed arguments that
    // requestsCarryTheirBodies() expects in the recorded paths and bodies. Change them in both
    // places.
    SupportResult call(int operation)
    {
        const QString base = _responder.baseUrl();
        const QString token = QStringLiteral("tok");
        const auto ssl = _responder.clientSsl();
        switch (operation) {
        case 0: {
            // The fetch returns a type of its own, so its message and flag are copied into the
            // result type the others share.
            const auto r = runTask(SupportApi::fetchTickets(base, token, ssl));
            return {r.errorMessage, r.ok};
        }
        case 1:
            // The message comes before the subject here, though the JSON body has them the other
            // way round. All are QStrings, so the compiler would not notice a swap.
            return runTask(SupportApi::createTicket(base, QStringLiteral("bug"), QStringLiteral("Hallo"),
                                                    QStringLiteral("Betreff"), token, ssl));
        case 2:
            return runTask(SupportApi::reply(base, QStringLiteral("Danke"), QStringLiteral("t-7"), token, ssl));
        default:
            // The token stands between the reason and the user name, unlike in the other calls,
            // where it follows the texts.
            return runTask(ReportApi::reportUser(base, QStringLiteral("spam"), token, QStringLiteral("troll"), ssl));
        }
    }
};

KORVELIN_TEST(FileUploadLayerTest)
KORVELIN_TEST(SupportReportTest)
#include "upload_support_test.moc"
