// What a hostile client of the same account can make the dev service do over HTTPS: guess the
// parental PIN, send oversized bodies and texts, numbers out of range, hold pairing codes; and
// over the WebSocket: relay without pause or ask for a history beyond every integer.

#include "bounded_server.h"
#include "dev_service_fixture.h"
#include "https_caller.h"
#include "korvelin_test.h"
#include "multipart_reader.h"
#include "raw_client.h"
#include "raw_http_answer.h"
#include "sign_in_guard.h"
#include "ws_hub.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QSslSocket>
#include <QTest>

#include <memory>

using korvelin::devservice::BoundedSslServer;
using korvelin::devservice::ChunkScanner;
using korvelin::devservice::HeadScanner;
using korvelin::devservice::MultipartReader;
using korvelin::devservice::RateBudget;
using korvelin::devservice::SignInGuard;
using korvelin::devservice::testing::Answer;
using korvelin::devservice::testing::Caller;
using korvelin::devservice::testing::payloadOf;
using korvelin::devservice::testing::RawClient;
using korvelin::devservice::testing::trusting;
using korvelin::testing::DevService;

namespace {

QString s(const char *text)
{
    return QString::fromUtf8(text);
}

QString hashOf(const QString &pin)
{
    return QString::fromLatin1(QCryptographicHash::hash(pin.toUtf8(), QCryptographicHash::Sha256).toHex());
}

// Signs in over the WebSocket (kept open: the token lives as long as the session).
QString signIn(RawClient &client, const DevService &service, const char *user)
{
    if (!client.signIn(service, s(user), s(user) + s("1234")))
        return {};
    return payloadOf(client.frameOfType(s("auth_ok"))).value(s("token")).toString();
}

// One answer as it came over a raw connection.
struct Response {
    int status = 0; // 0: none came
    QByteArray head;
    QByteArray body;
    [[nodiscard]] QString error() const
    {
        return QJsonDocument::fromJson(body).object().value(QStringLiteral("error")).toString();
    }
};

// A TLS connection that writes raw bytes: a request head can announce what it never sends, and
// a request can come in any pieces.
class RawHttps {
public:
    bool open(const DevService &service)
    {
        socket.setSslConfiguration(trusting());
        socket.connectToHostEncrypted(s("127.0.0.1"), service.port(), s("localhost"));
        return socket.waitForEncrypted(30000);
    }
    // Everything that arrived until the text holds `until` or the connection ended.
    QByteArray readUntil(const QByteArray &until)
    {
        (void)QTest::qWaitFor(
            [&] {
                _got += socket.readAll();
                return _got.contains(until) || socket.state() == QAbstractSocket::UnconnectedState;
            },
            30000);
        _got += socket.readAll();
        return std::exchange(_got, {});
    }
    // Writes the pieces one after another, each sent off before the next, so that they arrive
    // apart; stops as soon as an answer comes (as a client that hears a refusal does).
    void sendInPieces(const QList<QByteArray> &pieces, int gapMs = 2)
    {
        for (const QByteArray &piece : pieces) {
            _got += socket.readAll();
            if (!_got.isEmpty() || socket.state() != QAbstractSocket::ConnectedState)
                return;
            socket.write(piece);
            if (!socket.waitForBytesWritten(30000))
                return;
            if (gapMs > 0)
                QTest::qWait(gapMs);
        }
    }
    // The next whole answer (interim ones skipped), by its Content-Length.
    Response response()
    {
        Response r;
        (void)QTest::qWaitFor(
            [&] {
                _got += socket.readAll();
                const auto answer = korvelin::testing::takeHttpAnswer(_got);
                if (!answer)
                    return socket.state() == QAbstractSocket::UnconnectedState;
                r = {answer->status, answer->head, answer->body};
                return true;
            },
            60000);
        return r;
    }
    // Whether the service ended the connection within `ms`.
    bool closedWithin(int ms)
    {
        return QTest::qWaitFor(
            [&] {
                _got += socket.readAll();
                return socket.state() == QAbstractSocket::UnconnectedState;
            },
            ms);
    }
    QSslSocket socket;

private:
    QByteArray _got;
};

QByteArray head(const char *verb, const char *path, const QString &token, qint64 length,
                const QByteArray &type = "application/json")
{
    return QByteArray(verb) + ' ' + path + " HTTP/1.1\r\nHost: localhost\r\nAuthorization: Bearer " +
           token.toLatin1() + "\r\nContent-Type: " + type +
           "\r\nContent-Length: " + QByteArray::number(length) + "\r\n\r\n";
}

QByteArray chunkedHead(const char *verb, const char *path, const QString &token,
                       const QByteArray &type = "application/json")
{
    return QByteArray(verb) + ' ' + path + " HTTP/1.1\r\nHost: localhost\r\nAuthorization: Bearer " +
           token.toLatin1() + "\r\nContent-Type: " + type + "\r\nTransfer-Encoding: chunked\r\n\r\n";
}

// The bytes in chunks of `size` (the last one shorter), with the last, empty chunk.
QList<QByteArray> chunked(const QByteArray &bytes, qsizetype size)
{
    QList<QByteArray> out;
    for (qsizetype at = 0; at < bytes.size(); at += size) {
        const QByteArray part = bytes.mid(at, size);
        out.append(QByteArray::number(part.size(), 16) + "\r\n" + part + "\r\n");
    }
    out.append("0\r\n\r\n");
    return out;
}

QByteArray pattern(qsizetype size, int seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char(i * 31 + seed + (i >> 10));
    return bytes;
}

QByteArray form(const QByteArray &bytes, const char *fileName = "a.bin")
{
    return "--b0und\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + QByteArray(fileName) +
           "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + bytes + "\r\n--b0und--\r\n";
}

} // namespace

// The small parts on their own: the head reader and the relay budget.
class DevServiceBoundsUnitTest : public QObject {
    Q_OBJECT
private slots:
    // What the watch follows (and how), and what it refuses with the reason; every refused
    // head is one Qt's parser would read otherwise, or read differently.
    void requestHeads_data()
    {
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<QByteArray>("error"); // empty: followable
        QTest::addColumn<QString>("path");
        QTest::addColumn<qint64>("length");
        QTest::addColumn<bool>("chunked");
        QTest::addColumn<bool>("keepAlive");
        const auto ok = [](const char *name, const char *head, const char *path, qint64 length,
                           bool chunked = false, bool keepAlive = true) {
            QTest::newRow(name) << QByteArray(head) << QByteArray() << s(path) << length << chunked
                                << keepAlive;
        };
        const auto refused = [](const char *name, const char *head, const char *error) {
            QTest::newRow(name) << QByteArray(head) << QByteArray(error) << QString() << qint64(0) << false
                                << true;
        };
        ok("post with length", "POST /upload?x=1 HTTP/1.1\r\nContent-Length: 42\r\nHost: h", "/upload", 42);
        ok("get without body", "GET /api/users/mood-code HTTP/1.1\r\nHost: h", "/api/users/mood-code", 0);
        ok("length in other case", "PUT /a HTTP/1.1\r\ncontent-LENGTH:  7 ", "/a", 7);
        ok("chunked", "POST /upload HTTP/1.1\r\nTransfer-Encoding: Chunked", "/upload", 0, true);
        ok("a percent-encoded path", "POST /uplo%61d HTTP/1.1\r\nContent-Length: 1", "/upload", 1);
        ok("websocket handshake",
           "GET /ws HTTP/1.1\r\nUpgrade: websocket\r\nConnection: keep-alive, "
           "Upgrade\r\nSec-WebSocket-Version: 13",
           "/ws", 0);
        ok("connection close", "GET /a HTTP/1.1\r\nConnection: close", "/a", 0, false, false);
        ok("HTTP/1.0", "GET /a HTTP/1.0", "/a", 0, false, false);
        ok("HTTP/1.0 kept alive", "GET /a HTTP/1.0\r\nConnection: keep-alive", "/a", 0, false, true);
        refused("two lengths", "POST /a HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 1", "two lengths");
        refused("length no count", "POST /a HTTP/1.1\r\nContent-Length: 1e9", "a length that is no count");
        refused("negative length", "POST /a HTTP/1.1\r\nContent-Length: -5", "a length that is no count");
        refused("signed length", "POST /a HTTP/1.1\r\nContent-Length: +5", "a length that is no count");
        refused("a list of lengths", "POST /a HTTP/1.1\r\nContent-Length: 5, 5", "a length that is no count");
        refused("a length and chunked", "POST /a HTTP/1.1\r\nContent-Length: 5\r\nTransfer-Encoding: chunked",
                "a length beside a chunked body");
        refused("gzip then chunked", "POST /a HTTP/1.1\r\nTransfer-Encoding: gzip, chunked",
                "a transfer coding other than chunked");
        refused("chunked twice",
                "POST /a HTTP/1.1\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked",
                "a transfer coding other than chunked");
        refused("chunked in HTTP/1.0", "POST /a HTTP/1.0\r\nTransfer-Encoding: chunked",
                "a chunked body in HTTP/1.0");
        refused("no request line", "hello world", "an unknown method");
        refused("an unknown method", "BREW /pot HTTP/1.1", "an unknown method");
        refused("a lower-case method", "get / HTTP/1.1", "an unknown method");
        refused("an absolute target", "GET http://h/ HTTP/1.1",
                "a path with a character that is not allowed");
        refused("HTTP/2.0", "GET / HTTP/2.0", "not HTTP/1.0 or HTTP/1.1");
        refused("two spaces", "GET  / HTTP/1.1", "no path");
        refused("header without colon", "POST /a HTTP/1.1\r\nbroken", "a header line without a colon");
        refused("folded header line", "POST /a HTTP/1.1\r\nX-A: 1\r\n  folded\r\nContent-Length: 3",
                "a folded header line");
        refused("a space before the colon", "POST /a HTTP/1.1\r\nContent-Length : 3",
                "a header name with a character that is not allowed");
        refused("bare line feeds", "POST /a HTTP/1.1\nContent-Length: 3\n",
                "a line feed without a carriage return");
        refused("a bare carriage return", "POST /a HTTP/1.1\rContent-Length: 3",
                "a carriage return without a line feed");
        refused("a control character", "GET /a HTTP/1.1\r\nX-A: a\x01b",
                "a header value with a control character");
        refused("an upgrade to h2c", "GET /a HTTP/1.1\r\nUpgrade: h2c\r\nConnection: Upgrade",
                "an upgrade to something other than a WebSocket");
        refused("an upgrade with a body",
                "POST /ws HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nContent-Length: 5",
                "an upgrade to something other than a WebSocket");
        refused("an upgrade without its connection token", "GET /ws HTTP/1.1\r\nUpgrade: websocket",
                "an upgrade to something other than a WebSocket");
        QTest::newRow("a head over 64 KiB")
            << (QByteArray("GET /a HTTP/1.1\r\nX-Pad: ") + QByteArray(64 * 1024, 'p'))
            << QByteArray("a head over 64 KiB") << QString() << qint64(0) << false << true;
    }
    void requestHeads()
    {
        QFETCH(QByteArray, head);
        QFETCH(QByteArray, error);
        QFETCH(QString, path);
        QFETCH(qint64, length);
        QFETCH(bool, chunked);
        QFETCH(bool, keepAlive);
        const BoundedSslServer::Head h = BoundedSslServer::parseHead(head);
        QCOMPARE(h.error, error);
        if (!error.isEmpty())
            return;
        QCOMPARE(h.path, path);
        QCOMPARE(h.length, length);
        QCOMPARE(h.chunked, chunked);
        QCOMPARE(h.keepAlive, keepAlive);
        // Fed a byte at a time, the scanner finds the same end and the same head.
        HeadScanner scanner;
        const QByteArray whole = BoundedSslServer::parseHead(head).followable() ? head + "\r\n\r\n" : head;
        HeadScanner::Result r = HeadScanner::Result::More;
        for (qsizetype i = 0; i < whole.size() && r == HeadScanner::Result::More; ++i) {
            qsizetype used = 0;
            r = scanner.feed(whole.constData() + i, 1, &used);
            QCOMPARE(used, qsizetype(1));
        }
        QCOMPARE(r, HeadScanner::Result::Done);
        QCOMPARE(scanner.head(), whole);
    }

    // Chunked bodies as the watch follows them: the bytes it hands on, or why it stops.
    void chunkedBodies_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("data");  // what the body carries
        QTest::addColumn<QByteArray>("error"); // empty: the body ends where the input does
        QTest::newRow("two chunks") << QByteArray("5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n")
                                    << QByteArray("hello world") << QByteArray();
        QTest::newRow("hex sizes and an extension")
            << QByteArray("A;name=\"v\"\r\n0123456789\r\n1a\r\nabcdefghijklmnopqrstuvwxyz\r\n0;last\r\n\r\n")
            << QByteArray("0123456789abcdefghijklmnopqrstuvwxyz") << QByteArray();
        QTest::newRow("empty") << QByteArray("0\r\n\r\n") << QByteArray() << QByteArray();
        QTest::newRow("trailers") << QByteArray("1\r\nx\r\n0\r\nX-T: 1\r\n\r\n") << QByteArray()
                                  << QByteArray("trailers after the last chunk");
        QTest::newRow("no size") << QByteArray("\r\nx\r\n") << QByteArray()
                                 << QByteArray("a chunk without a size");
        QTest::newRow("not hex") << QByteArray("5x\r\nhello\r\n") << QByteArray()
                                 << QByteArray("a chunk size that is no hexadecimal number");
        QTest::newRow("a space after the size") << QByteArray("5 \r\nhello\r\n") << QByteArray()
                                                << QByteArray("a chunk size that is no hexadecimal number");
        QTest::newRow("longer than its size") << QByteArray("3\r\nabcdef\r\n0\r\n\r\n") << QByteArray()
                                              << QByteArray("a chunk longer than its size");
        QTest::newRow("a size beyond bounds")
            << QByteArray("1000000000000000\r\n") << QByteArray() << QByteArray("a chunk size beyond bounds");
        QTest::newRow("a bare line feed") << QByteArray("5\nhello") << QByteArray()
                                          << QByteArray("a chunk size that is no hexadecimal number");
    }
    void chunkedBodies()
    {
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, data);
        QFETCH(QByteArray, error);
        // Whole, and a byte at a time: the same bytes, the same end.
        for (const qsizetype piece : {body.size(), qsizetype(1)}) {
            ChunkScanner chunks;
            QByteArray got;
            ChunkScanner::Result r = ChunkScanner::Result::More;
            qsizetype at = 0;
            while (at < body.size() && r == ChunkScanner::Result::More) {
                qsizetype used = 0;
                r = chunks.feed(body.constData() + at, std::min(piece, body.size() - at), &used,
                                [&](QByteArrayView d) { got.append(d); });
                at += used;
            }
            if (!error.isEmpty()) {
                QCOMPARE(r, ChunkScanner::Result::Error);
                QCOMPARE(QByteArray(chunks.error()), error);
                continue;
            }
            QCOMPARE(r, ChunkScanner::Result::Done);
            QCOMPARE(at, body.size());
            QCOMPARE(got, data);
            QCOMPARE(chunks.dataBytes(), qint64(data.size()));
        }
    }

    // Forms read as they arrive: the parts and their bytes, whatever the pieces; a broken form
    // is told (the part whose headers run into the next delimiter among them).
    void multipartForms_data()
    {
        QTest::addColumn<QByteArray>("type");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QStringList>("parts"); // "name|file|type|bytes" each
        QTest::addColumn<bool>("complete");
        const QByteArray type = "multipart/form-data; boundary=b0und";
        QTest::newRow("a file") << type
                                << QByteArray(
                                       "--b0und\r\nContent-Disposition: form-data; name=\"file\"; "
                                       "filename=\"a.txt\"\r\nContent-Type: text/plain\r\n\r\nhello\r\n"
                                       "world\r\n--b0und--\r\n")
                                << QStringList{s("file|a.txt|text/plain|hello\r\nworld")} << true;
        QTest::newRow("two parts, a preamble and a quoted boundary")
            << QByteArray("multipart/form-data; boundary=\"b0und\"; charset=utf-8")
            << QByteArray(
                   "preamble\r\n--b0und\r\nContent-Disposition: form-data; name=\"reason\"\r\n\r\n"
                   "why\r\n--b0und  \r\nContent-Disposition: form-data; name=\"file\"; filename=\"b\"\r\n\r\n"
                   "--b0un\r\n--b0und--")
            << QStringList{s("reason|||why"), s("file|b||--b0un")} << true;
        QTest::newRow("an empty body")
            << type
            << QByteArray("--b0und\r\nContent-Disposition: form-data; name=\"file\""
                          "\r\n\r\n\r\n--b0und--\r\n")
            << QStringList{s("file|||")} << true;
        QTest::newRow("no headers at all")
            << type << QByteArray("--b0und\r\n\r\nx\r\n--b0und--") << QStringList{s("|||x")} << true;
        QTest::newRow("headers followed at once by the delimiter")
            << type
            << QByteArray("--b0und\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a\"\r\n\r\n"
                          "--b0und--\r\n")
            << QStringList{} << false;
        QTest::newRow("no closing delimiter")
            << type << QByteArray("--b0und\r\nContent-Disposition: form-data; name=\"file\"\r\n\r\nabc")
            << QStringList{} << false;
        QTest::newRow("a broken delimiter line")
            << type << QByteArray("--b0undX\r\n\r\nabc\r\n--b0und--") << QStringList{} << false;
        QTest::newRow("headers over 8 KiB")
            << type << (QByteArray("--b0und\r\nX: ") + QByteArray(9000, 'h') + "\r\n\r\nx\r\n--b0und--")
            << QStringList{} << false;
        QTest::newRow("no boundary") << QByteArray("multipart/form-data") << QByteArray("--b0und--")
                                     << QStringList{} << false;
        QTest::newRow("not a form") << QByteArray("application/json") << QByteArray("{}") << QStringList{}
                                    << false;
    }
    void multipartForms()
    {
        QFETCH(QByteArray, type);
        QFETCH(QByteArray, body);
        QFETCH(QStringList, parts);
        QFETCH(bool, complete);
        for (const qsizetype piece : {body.size(), qsizetype(1), qsizetype(7)}) {
            QStringList got;
            QByteArray bytes;
            MultipartReader reader(
                type,
                {[&](const MultipartReader::PartHead &h) {
                     got.append(QString::fromUtf8(h.name + '|' + h.fileName + '|' + h.contentType + '|'));
                 },
                 [&](QByteArrayView d) { got.last() += QString::fromUtf8(d.toByteArray()); }, nullptr});
            for (qsizetype at = 0; at < body.size(); at += piece)
                reader.feed(QByteArrayView(body).sliced(at, std::min(piece, body.size() - at)));
            QCOMPARE(reader.isComplete(), complete);
            if (complete)
                QCOMPARE(got, parts);
        }
    }

    // Five wrong passwords within the window lock the account, each lock twice the last
    // up to the longest; a right password afterwards ends the row and the doubling.
    void signInsAreLockedAfterWrongPasswords()
    {
        SignInGuard guard;
        guard.setTiming({.attempts = 5, .windowMs = 60000, .firstLockMs = 1000, .maxLockMs = 3000});
        const QString anna = s("anna");
        qint64 t = 0;
        const auto fiveWrong = [&] {
            qint64 lock = 0;
            for (int i = 0; i < 5; ++i)
                lock = guard.count(anna, false, t += 10);
            return lock;
        };
        for (int i = 0; i < 4; ++i)
            QCOMPARE(guard.count(anna, false, t += 10), qint64(0));
        QCOMPARE(guard.lockedFor(anna, t), qint64(0));
        QCOMPARE(guard.count(anna, false, t += 10), qint64(1000));
        QCOMPARE(guard.lockedFor(anna, t + 400), qint64(600));
        QCOMPARE(guard.lockedFor(s("ben"), t), qint64(0));
        t += 1000;
        QCOMPARE(guard.lockedFor(anna, t), qint64(0));
        QCOMPARE(fiveWrong(), qint64(2000));
        t += 2000;
        QCOMPARE(fiveWrong(), qint64(3000));
        t += 3000;
        QCOMPARE(fiveWrong(), qint64(3000));
        t += 3000;
        // A right one: the next row starts from the first lock again.
        QCOMPARE(guard.count(anna, true, t), qint64(0));
        QCOMPARE(fiveWrong(), qint64(1000));
        t += 1000;
        // Wrong passwords further apart than the window never make five.
        for (int i = 0; i < 10; ++i)
            QCOMPARE(guard.count(anna, false, t += 20000), qint64(0));
    }

    void relayBudgetRefillsUpToItsBurst()
    {
        RateBudget budget(3, 10);
        for (int i = 0; i < 3; ++i)
            QVERIFY(budget.take(0));
        QVERIFY(!budget.take(0));
        QVERIFY(!budget.take(50)); // half a frame back
        QVERIFY(budget.take(100));
        QVERIFY(!budget.take(100));
        // A long pause gives back the burst, not more.
        for (int i = 0; i < 3; ++i)
            QVERIFY(budget.take(100000));
        QVERIFY(!budget.take(100000));
        // A clock read out of order takes nothing back.
        QVERIFY(!budget.take(99000));
        QVERIFY(budget.firstRefusal());
        QVERIFY(!budget.firstRefusal());

        RateBudget never(2, 0);
        QVERIFY(never.take(0) && never.take(0));
        QVERIFY(!never.take(1000000));

        // Of bytes: a take larger than what is left takes nothing.
        RateBudget bytes(1000, 100);
        QVERIFY(bytes.take(0, 600));
        QVERIFY(!bytes.take(0, 600));
        QVERIFY(bytes.has(0, 400) && !bytes.has(0, 401));
        QVERIFY(bytes.take(2000, 600)); // 200 back
        QVERIFY(!bytes.has(2000, 1));

        // Spent whatever is left: what goes below 0 is waited for at the rate.
        RateBudget debt(1000, 100);
        QCOMPARE(debt.msUntilNotBelowZero(), qint64(0));
        QCOMPARE(debt.spend(0, 1500), -500.0);
        QCOMPARE(debt.msUntilNotBelowZero(), qint64(5000));
        QCOMPARE(debt.spend(5000, 0), 0.0);
        QCOMPARE(debt.msUntilNotBelowZero(), qint64(0));
        RateBudget neverBack(2, 0);
        (void)neverBack.spend(0, 3);
        QCOMPARE(neverBack.msUntilNotBelowZero(), qint64(-1));
    }
};
KORVELIN_TEST(DevServiceBoundsUnitTest)

class DevServiceBoundsTest : public QObject {
    Q_OBJECT
    // One service for the tables, whose rows leave nothing behind that the next one minds, and
    // one per case for the others.
    std::unique_ptr<DevService> _shared;
    std::unique_ptr<DevService> _service;

    static std::unique_ptr<DevService> started(QStringList extra = {})
    {
        auto service = std::make_unique<DevService>(DevService::Options{
            .users = {s("anna:anna1234"), s("ben:ben1234"), s("cleo:cleo1234")}, .extraArguments = extra});
        if (!service->start())
            qWarning().noquote() << service->errorText();
        return service;
    }
    void startService(QStringList extra = {})
    {
        _service = started(std::move(extra));
        QVERIFY(_service->isRunning());
    }

private slots:
    void initTestCase()
    {
        _shared = started();
        QVERIFY(_shared->isRunning());
    }
    void cleanupTestCase() { _shared.reset(); }
    void cleanup() { _service.reset(); }

    // Five wrong PINs in a row through any PIN-taking route lock all of them for the account,
    // the right PIN too; a right PIN before that ends the row; other accounts go on.
    void pinGuessingIsBounded_data()
    {
        QTest::addColumn<QString>("route");
        QTest::newRow("verify-pin") << s("verify-pin");
        QTest::newRow("disable") << s("disable");
        QTest::newRow("a guarded change") << s("pause");
        QTest::newRow("setup again") << s("setup");
    }
    void pinGuessingIsBounded()
    {
        QFETCH(QString, route);
        startService();
        RawClient annaSocket, benSocket;
        Caller anna(*_service, signIn(annaSocket, *_service, "anna"));
        Caller ben(*_service, signIn(benSocket, *_service, "ben"));
        const QString right = s("2468");
        QCOMPARE(
            anna.post(s("/api/parental/setup"), {{s("pin"), right}, {s("allowedContacts"), QJsonArray{}}})
                .status,
            200);
        QCOMPARE(
            ben.post(s("/api/parental/setup"), {{s("pin"), s("1357")}, {s("allowedContacts"), QJsonArray{}}})
                .status,
            200);

        // One wrong guess through the row's route; its plain answer.
        const auto guess = [&](int n) {
            const QString pin = QString::number(1000 + n);
            if (route == s("verify-pin")) {
                const Answer a = anna.post(s("/api/parental/verify-pin"), {{s("pin"), pin}});
                return a.status == 200 && a.body.value(s("valid")) == QJsonValue(false) ? 0 : a.status;
            }
            if (route == s("disable"))
                return anna.post(s("/api/parental/disable"), {{s("pin"), pin}}).status - 403;
            if (route == s("pause"))
                return anna.put(s("/api/parental/pause"), {{s("paused"), true}}, hashOf(pin)).status - 403;
            return anna.post(s("/api/parental/setup"),
                             {{s("pin"), s("9999")}, {s("allowedContacts"), QJsonArray{}}}, hashOf(pin))
                       .status -
                   403;
        };
        const auto verify = [&](Caller &who, const QString &pin) {
            const Answer a = who.post(s("/api/parental/verify-pin"), {{s("pin"), pin}});
            return a.status == 200
                       ? (a.body.value(s("valid")).toBool() ? s("valid") : s("wrong"))
                       : QString::number(a.status) + QLatin1Char(' ') + a.body.value(s("error")).toString();
        };

        // Four wrong, then the right one: the row starts again.
        for (int i = 0; i < 4; ++i)
            QCOMPARE(guess(i), 0);
        QCOMPARE(verify(anna, right), s("valid"));
        // Five wrong: each answered as wrong, then every check is refused, the right PIN too.
        for (int i = 0; i < 5; ++i)
            QCOMPARE(guess(10 + i), 0);
        QCOMPARE(verify(anna, right), s("429 TOO_MANY_ATTEMPTS"));
        const Answer refused = anna.post(s("/api/parental/verify-pin"), {{s("pin"), right}});
        QVERIFY(refused.body.value(s("retryAfter")).toInt() > 800);
        QVERIFY(refused.body.value(s("retryAfter")).toInt() <= 900);
        QCOMPARE(anna.post(s("/api/parental/disable"), {{s("pin"), right}}).status, 429);
        QCOMPARE(anna.put(s("/api/parental/pause"), {{s("paused"), true}}, hashOf(right)).status, 429);
        QCOMPARE(
            anna.post(s("/api/parental/age-profile"), {{s("profile"), s("under10")}}, hashOf(right)).status,
            429);
        QCOMPARE(anna.post(s("/api/parental/setup"),
                           {{s("pin"), s("0000")}, {s("allowedContacts"), QJsonArray{}}}, hashOf(right))
                     .status,
                 429);
        // Nothing was switched off or changed; reading the status is no PIN check.
        const Answer status = anna.get(s("/api/parental/status"));
        QCOMPARE(status.status, 200);
        QCOMPARE(status.body.value(s("enabled")), QJsonValue(true));
        QCOMPARE(status.body.value(s("paused")), QJsonValue(false));
        QCOMPARE(verify(ben, s("1357")), s("valid"));

        // When the lock ends, the right PIN counts again (the control interface shortens it).
        QVERIFY(!_service->controlPost(s("/_control/http/pin-lock"), {{s("ms"), 1}}).isEmpty());
        QCOMPARE(verify(anna, right), s("valid"));
        for (int i = 0; i < 5; ++i)
            QCOMPARE(guess(20 + i), 0);
        QTRY_COMPARE(verify(anna, right), s("valid"));
    }

    // Texts, lists and numbers beyond their bounds are refused with a clear answer and stored
    // nowhere; bodies beyond the request bound never reach a route.
    void sizesAndRangesAreRefused_data()
    {
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");
        const auto obj = [](const QJsonObject &o) { return QJsonDocument(o).toJson(QJsonDocument::Compact); };
        const auto words = [](int n, int length) {
            QJsonArray list;
            for (int i = 0; i < n; ++i)
                list.append(QString::number(i).rightJustified(length, QLatin1Char('w')));
            return list;
        };
        const QString huge(5 * 1024 * 1024, QLatin1Char('x'));
        QTest::newRow("ticket of 10 MB")
            << QByteArray("POST") << s("/api/support/tickets")
            << obj({{s("subject"), s("s")}, {s("message"), QString(10 * 1024 * 1024, QLatin1Char('m'))}})
            << 413 << s("PAYLOAD_TOO_LARGE");
        QTest::newRow("ticket message too long")
            << QByteArray("POST") << s("/api/support/tickets")
            << obj({{s("subject"), s("s")}, {s("message"), QString(10001, QLatin1Char('m'))}}) << 400
            << s("TOO_LONG");
        QTest::newRow("ticket subject too long")
            << QByteArray("POST") << s("/api/support/tickets")
            << obj({{s("subject"), QString(201, QLatin1Char('s'))}, {s("message"), s("m")}}) << 400
            << s("TOO_LONG");
        QTest::newRow("mood emoji of 5 MB") << QByteArray("PUT") << s("/api/users/mood-emoji")
                                            << obj({{s("emoji"), huge}}) << 413 << s("PAYLOAD_TOO_LARGE");
        QTest::newRow("mood emoji a text")
            << QByteArray("PUT") << s("/api/users/mood-emoji")
            << obj({{s("emoji"), QString(33, QLatin1Char('e'))}}) << 400 << s("INVALID_EMOJI");
        QTest::newRow("age profile of 2 MB")
            << QByteArray("POST") << s("/api/parental/age-profile")
            << obj({{s("profile"), QString(2 * 1024 * 1024, QLatin1Char('p'))}}) << 413
            << s("PAYLOAD_TOO_LARGE");
        QTest::newRow("age profile too long")
            << QByteArray("POST") << s("/api/parental/age-profile")
            << obj({{s("profile"), QString(65, QLatin1Char('p'))}}) << 400 << s("INVALID_VALUE");
        QTest::newRow("contact mode too long")
            << QByteArray("PUT") << s("/api/parental/contact-mode")
            << obj({{s("mode"), QString(65, QLatin1Char('m'))}}) << 400 << s("INVALID_VALUE");
        QTest::newRow("100,000 blocked words")
            << QByteArray("PUT") << s("/api/parental/blocked-words") << obj({{s("words"), words(100000, 6)}})
            << 400 << s("INVALID_VALUE");
        QTest::newRow("501 blocked words") << QByteArray("PUT") << s("/api/parental/blocked-words")
                                           << obj({{s("words"), words(501, 3)}}) << 400 << s("INVALID_VALUE");
        QTest::newRow("a blocked word too long")
            << QByteArray("PUT") << s("/api/parental/blocked-words") << obj({{s("words"), words(1, 101)}})
            << 400 << s("INVALID_VALUE");
        QTest::newRow("501 emergency contacts")
            << QByteArray("PUT") << s("/api/parental/emergency-contacts")
            << obj({{s("contacts"), words(501, 3)}}) << 400 << s("INVALID_VALUE");
        QTest::newRow("limit of the int's minimum plus one")
            << QByteArray("PUT") << s("/api/parental/message-limit") << QByteArray(R"({"limit":-2147483647})")
            << 400 << s("INVALID_VALUE");
        QTest::newRow("limit -1") << QByteArray("PUT") << s("/api/parental/message-limit")
                                  << QByteArray(R"({"limit":-1})") << 400 << s("INVALID_VALUE");
        QTest::newRow("limit beyond the bound")
            << QByteArray("PUT") << s("/api/parental/message-limit") << QByteArray(R"({"limit":1000001})")
            << 400 << s("INVALID_VALUE");
        QTest::newRow("limit 1e308") << QByteArray("PUT") << s("/api/parental/message-limit")
                                     << QByteArray(R"({"limit":1e308})") << 400 << s("INVALID_VALUE");
        QTest::newRow("limit -1e308") << QByteArray("PUT") << s("/api/parental/message-limit")
                                      << QByteArray(R"({"limit":-1e308})") << 400 << s("INVALID_VALUE");
        QTest::newRow("setup with too many contacts")
            << QByteArray("POST") << s("/api/parental/setup")
            << obj({{s("pin"), s("2468")}, {s("allowedContacts"), words(501, 3)}}) << 400
            << s("INVALID_VALUE");
        QTest::newRow("setup with a PIN of 65")
            << QByteArray("POST") << s("/api/parental/setup")
            << obj({{s("pin"), QString(65, QLatin1Char('1'))}, {s("allowedContacts"), QJsonArray{}}}) << 400
            << s("INVALID_PIN");
        // What the bounds let through.
        QTest::newRow("limit at the bound") << QByteArray("PUT") << s("/api/parental/message-limit")
                                            << QByteArray(R"({"limit":1000000})") << 200 << QString();
        QTest::newRow("limit 0") << QByteArray("PUT") << s("/api/parental/message-limit")
                                 << QByteArray(R"({"limit":0})") << 200 << QString();
        QTest::newRow("500 blocked words of 100") << QByteArray("PUT") << s("/api/parental/blocked-words")
                                                  << obj({{s("words"), words(500, 100)}}) << 200 << QString();
        QTest::newRow("a family emoji")
            << QByteArray("PUT") << s("/api/users/mood-emoji")
            << obj({{s("emoji"), s("👨‍👩‍👧‍👦")}}) << 200 << QString();
    }
    void sizesAndRangesAreRefused()
    {
        QFETCH(QByteArray, verb);
        QFETCH(QString, path);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(QString, error);
        RawClient socket;
        Caller anna(*_shared, signIn(socket, *_shared, "anna"));
        // Parental controls on (PIN 2468), as the guarded changes want.
        if (anna.get(s("/api/parental/status")).body.value(s("enabled")) != QJsonValue(true))
            QCOMPARE(anna.post(s("/api/parental/setup"),
                               {{s("pin"), s("2468")}, {s("allowedContacts"), QJsonArray{}}})
                         .status,
                     200);
        const Answer statusBefore = anna.get(s("/api/parental/status"));
        const Answer moodBefore = anna.get(s("/api/users/mood-code"));
        const Answer ticketsBefore = anna.get(s("/api/support/tickets"));

        const Answer a = anna.call(verb, path, body, "application/json", hashOf(s("2468")));
        QCOMPARE(a.status, status);
        QCOMPARE(a.body.value(s("error")).toString(), error);
        if (status == 200)
            return;
        // Refused: nothing of it was kept.
        QCOMPARE(anna.get(s("/api/parental/status")).body, statusBefore.body);
        QCOMPARE(anna.get(s("/api/users/mood-code")).body, moodBefore.body);
        QCOMPARE(anna.get(s("/api/support/tickets")).body, ticketsBefore.body);
    }

    // A head that announces a body beyond the bound is answered 413 before the body is sent,
    // also late on a connection that carried other requests; the service goes on serving.
    void oversizedBodiesAreRefusedBeforeTheyAreRead()
    {
        startService();
        RawClient socket;
        const QString token = signIn(socket, *_service, "anna");
        Caller anna(*_service, token);

        RawHttps raw;
        QVERIFY(raw.open(*_service));
        // First an upload of 300 kB, written in pieces, and a small request after it.
        QByteArray bytes(300 * 1024, Qt::Uninitialized);
        for (qsizetype i = 0; i < bytes.size(); ++i)
            bytes[i] = char(i * 31);
        const QByteArray form =
            "--b0und\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.bin\"\r\n\r\n" + bytes +
            "\r\n--b0und--\r\n";
        raw.socket.write(head("POST", "/upload", token, form.size(), "multipart/form-data; boundary=b0und"));
        for (qsizetype at = 0; at < form.size(); at += 16 * 1024) {
            raw.socket.write(form.mid(at, 16 * 1024));
            QVERIFY(raw.socket.waitForBytesWritten(30000));
        }
        QVERIFY(raw.readUntil("\"fileSize\":307200").startsWith("HTTP/1.1 201"));
        raw.socket.write(head("GET", "/api/users/mood-code", token, 0));
        QVERIFY(raw.readUntil("moodCode").startsWith("HTTP/1.1 200"));
        // Then 300 MB announced: refused at once, with 64 kB of it sent.
        raw.socket.write(
            head("POST", "/upload", token, 300LL * 1024 * 1024, "multipart/form-data; boundary=b0und"));
        raw.socket.write(QByteArray(64 * 1024, 'x'));
        const QByteArray answer = raw.readUntil("PAYLOAD_TOO_LARGE");
        QVERIFY2(answer.startsWith("HTTP/1.1 413"), answer.left(200).constData());
        QVERIFY(answer.contains("Connection: close"));

        // A JSON route takes far less than an upload.
        RawHttps json;
        QVERIFY(json.open(*_service));
        json.socket.write(head("PUT", "/api/users/mood-emoji", token, 2 * 1024 * 1024));
        QVERIFY(json.readUntil("PAYLOAD_TOO_LARGE").startsWith("HTTP/1.1 413"));

        // The accepted upload lies on disk, byte for byte, and is served from there.
        const QJsonArray files =
            _service->controlGet(s("/_control/http/uploads")).value(s("files")).toArray();
        QCOMPARE(files.size(), 1);
        const QJsonObject file = files.first().toObject();
        QCOMPARE(file.value(s("size")).toInteger(), qint64(bytes.size()));
        QFile stored(file.value(s("path")).toString());
        QVERIFY(stored.open(QIODevice::ReadOnly));
        QCOMPARE(stored.readAll(), bytes);
        QNetworkAccessManager network;
        QNetworkRequest request{QUrl(s("https://") + _service->host() + file.value(s("url")).toString())};
        request.setSslConfiguration(trusting());
        std::unique_ptr<QNetworkReply> reply(network.get(request));
        QSignalSpy finished(reply.get(), &QNetworkReply::finished);
        QVERIFY(finished.wait(30000));
        QCOMPARE(reply->readAll(), bytes);
        QCOMPARE(anna.get(s("/api/users/mood-code")).status, 200);
    }

    // Heads that cannot be followed and bodies beyond their bound, however they come: answered
    // 400 or 413 and the connection closed, with nothing of the body kept; the service goes on
    // serving others. No token is needed: the listener refuses them before any route runs.
    void hostileRequestsAreRefused_data()
    {
        QTest::addColumn<QList<QByteArray>>("pieces");
        QTest::addColumn<int>("status");
        const QByteArray mood = "PUT /api/users/mood-emoji HTTP/1.1\r\nHost: h\r\n";
        const QByteArray upload =
            "POST /upload HTTP/1.1\r\nHost: h\r\nContent-Type: multipart/form-data; boundary=b\r\n";
        const QByteArray te = "Transfer-Encoding: chunked\r\n\r\n";
        const QByteArray mib(1024 * 1024, 'x');
        const auto add = [](const char *name, QList<QByteArray> pieces, int status) {
            QTest::newRow(name) << pieces << status;
        };
        add("a folded header line, then a body",
            {mood + "X-A: 1\r\n folded\r\nContent-Length: 300000000\r\n\r\n", mib, mib}, 400);
        add("a line without a colon, then a body",
            {mood + "broken\r\nContent-Length: 300000000\r\n\r\n", mib}, 400);
        add("bare line feeds", {"PUT /api/users/mood-emoji HTTP/1.1\nContent-Length: 2\n\n{}"}, 400);
        QList<QByteArray> longHead{"GET /api/users/mood-code HTTP/1.1\r\n"};
        for (int i = 0; i < 70; ++i)
            longHead.append("X-Pad-" + QByteArray::number(i) + ": " + QByteArray(1000, 'p') + "\r\n");
        add("a head over 64 KiB in pieces", longHead, 400);
        add("an unknown method", {"BREW /pot HTTP/1.1\r\n\r\n"}, 400);
        add("two lengths", {mood + "Content-Length: 2\r\nContent-Length: 2\r\n\r\n{}"}, 400);
        add("a length and chunked", {mood + "Content-Length: 2\r\n" + te, "2\r\n{}\r\n0\r\n\r\n"}, 400);
        add("a coding other than chunked", {mood + "Transfer-Encoding: gzip, chunked\r\n\r\n", mib}, 400);
        add("an upgrade to h2c", {"GET /ws HTTP/1.1\r\nUpgrade: h2c\r\nConnection: Upgrade\r\n\r\n"}, 400);
        add("a length that is no count, in pieces", {mood + "Content-Length: 1x", "2\r\n", "\r\n{}"}, 400);
        QList<QByteArray> bigJson{mood + te};
        for (int i = 0; i < 40; ++i)
            bigJson.append("10000\r\n" + QByteArray(0x10000, 'j') + "\r\n");
        add("a chunked body beyond the bound of its route", bigJson, 413);
        QList<QByteArray> bigUpload{upload + te};
        for (int i = 0; i < 105; ++i)
            bigUpload.append("100000\r\n" + mib + "\r\n");
        add("a chunked upload beyond the bound", bigUpload, 413);
        add("an upload announced beyond the bound", {upload + "Content-Length: 300000000\r\n\r\n", mib}, 413);
        add("a broken chunk size", {mood + te, "zz\r\n{}\r\n"}, 400);
        add("a chunk longer than its size", {mood + te, "1\r\n{}\r\n0\r\n\r\n"}, 400);
        add("trailers", {mood + te + "2\r\n{}\r\n0\r\nX-T: 1\r\n\r\n"}, 400);
        // The server has read nothing of these bytes yet: neither request is answered but the
        // refusal.
        add("a broken head pipelined behind a request",
            {"GET /api/users/mood-code HTTP/1.1\r\n\r\nBREW / HTTP/1.1\r\n\r\n"}, 400);
    }
    void hostileRequestsAreRefused()
    {
        QFETCH(QList<QByteArray>, pieces);
        QFETCH(int, status);
        RawHttps raw;
        QVERIFY(raw.open(*_shared));
        raw.sendInPieces(pieces);
        const Response r = raw.response();
        QVERIFY2(r.status == status, r.head.constData());
        QCOMPARE(r.error(), status == 400 ? s("BAD_REQUEST") : s("PAYLOAD_TOO_LARGE"));
        QVERIFY(r.head.contains("Connection: close"));
        QVERIFY(raw.closedWithin(BoundedSslServer::lingerMs + 10000));

        RawHttps other;
        QVERIFY(other.open(*_shared));
        other.socket.write("GET /api/users/mood-code HTTP/1.1\r\nHost: h\r\n\r\n");
        QCOMPARE(other.response().status, 401);
        QVERIFY(_shared->isRunning());
    }

    // The watch follows every request of a keep-alive connection: JSON in chunks, uploads by
    // length and in chunks (to their files, as they come), answers without a body read past,
    // and late on, a body beyond the bound still refused.
    void keepAliveConnectionsStayWatched()
    {
        startService();
        RawClient socket;
        const QString token = signIn(socket, *_service, "anna");
        RawHttps raw;
        QVERIFY(raw.open(*_service));
        const auto ask = [&](const QList<QByteArray> &pieces) {
            raw.sendInPieces(pieces);
            return raw.response();
        };
        QCOMPARE(ask({head("GET", "/api/users/mood-code", token, 0)}).status, 200);
        const QByteArray emoji = R"({"emoji":"🙂"})";
        QCOMPARE(
            ask(QList<QByteArray>{chunkedHead("PUT", "/api/users/mood-emoji", token)} + chunked(emoji, 5))
                .status,
            200);
        const QByteArray first = pattern(200 * 1024, 1);
        const QByteArray second = pattern(300 * 1024 + 17, 2);
        const QByteArray type = "multipart/form-data; boundary=b0und";
        Response r = ask({head("POST", "/upload", token, form(first).size(), type), form(first)});
        QCOMPARE(r.status, 201);
        QVERIFY(!r.head.contains("Connection: close"));
        const QString firstUrl = QJsonDocument::fromJson(r.body).object().value(s("url")).toString();
        QCOMPARE(ask({head("GET", "/api/users/mood-code", token, 0)}).status, 200);
        // In chunks of 7 KiB: delimiters and part headers fall across them.
        r = ask(QList<QByteArray>{chunkedHead("POST", "/upload", token, type)} +
                chunked(form(second, "b.png"), 7 * 1024));
        QCOMPARE(r.status, 201);
        QCOMPARE(QJsonDocument::fromJson(r.body).object().value(s("fileSize")).toInteger(),
                 qint64(second.size()));
        const QString secondUrl = QJsonDocument::fromJson(r.body).object().value(s("url")).toString();
        QVERIFY(secondUrl.endsWith(s(".png")));
        // Answered whatever their body, once it is read: without a token, and a forced answer.
        r = ask({head("POST", "/upload", QString(), form(first).size(), type), form(first)});
        QCOMPARE(r.status, 401);
        QVERIFY(
            !_service->controlPost(s("/_control/http/force"), {{s("path"), s("/upload")}, {s("status"), 500}})
                 .isEmpty());
        r = ask({head("POST", "/upload", token, form(first).size(), type), form(first)});
        QCOMPARE(r.status, 500);
        QVERIFY(
            !_service->controlPost(s("/_control/http/force"), {{s("path"), s("/upload")}, {s("status"), 0}})
                 .isEmpty());
        QCOMPARE(ask({head("GET", "/api/users/mood-code", token, 0)}).status, 200);
        // The last: 300 MB announced.
        r = ask({head("POST", "/upload", token, 300LL * 1024 * 1024, type), QByteArray(64 * 1024, 'x')});
        QCOMPARE(r.status, 413);
        QVERIFY(raw.closedWithin(BoundedSslServer::lingerMs + 10000));

        // Two files, byte for byte, and what each request was.
        const QJsonArray files =
            _service->controlGet(s("/_control/http/uploads")).value(s("files")).toArray();
        QCOMPARE(files.size(), 2);
        for (const QJsonValue &f : files) {
            const QString url = f.toObject().value(s("url")).toString();
            QFile stored(f.toObject().value(s("path")).toString());
            QVERIFY(stored.open(QIODevice::ReadOnly));
            QCOMPARE(stored.readAll(), url == firstUrl ? first : second);
        }
        const QJsonArray paths =
            _service->controlGet(s("/_control/http/requests")).value(s("paths")).toArray();
        QCOMPARE(paths.toVariantList().count(QVariant(s("/upload"))), 4);
    }

    // An upload whose head comes in pieces reaches the server's parser before the listener knows
    // it is an upload: the listener takes the connection over from the next bytes on, writes the
    // file as it comes and closes after the answer.
    void anUploadWhoseHeadComesInPieces()
    {
        startService();
        RawClient socket;
        const QString token = signIn(socket, *_service, "anna");
        RawHttps raw;
        QVERIFY(raw.open(*_service));
        const QByteArray bytes = pattern(2 * 1024 * 1024 + 3, 3);
        const QByteArray request =
            head("POST", "/upload", token, form(bytes).size(), "multipart/form-data; boundary=b0und") +
            form(bytes);
        QList<QByteArray> pieces;
        for (int i = 0; i < 12; ++i)
            pieces.append(request.mid(i, 1));
        for (qsizetype at = 12; at < request.size(); at += 64 * 1024)
            pieces.append(request.mid(at, 64 * 1024));
        raw.sendInPieces(pieces);
        const Response r = raw.response();
        QCOMPARE(r.status, 201);
        QVERIFY(r.head.contains("Connection: close"));
        QVERIFY(raw.closedWithin(10000));
        const QJsonArray files =
            _service->controlGet(s("/_control/http/uploads")).value(s("files")).toArray();
        QCOMPARE(files.size(), 1);
        QFile stored(files.first().toObject().value(s("path")).toString());
        QVERIFY(stored.open(QIODevice::ReadOnly));
        QCOMPARE(stored.readAll(), bytes);
    }

    // Forms as uploads and as the verification request: what is kept, and what is refused for
    // the client's error (a part whose headers run into the next delimiter among them), with no
    // file left behind.
    void uploadForms_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("type");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");
        QTest::addColumn<qint64>("size");
        const QByteArray type = "multipart/form-data; boundary=b0und";
        const QByteArray disposition =
            "Content-Disposition: form-data; name=\"file\"; filename=\"a.bin\"\r\n";
        QTest::newRow("a file") << form(pattern(5000, 4)) << type << 201 << QString() << qint64(5000);
        QTest::newRow("an empty file") << form({}) << type << 201 << QString() << qint64(0);
        QTest::newRow("the file among other parts")
            << ("--b0und\r\nContent-Disposition: form-data; name=\"note\"\r\n\r\nhi\r\n" + form("abc") +
                "ignored")
            << type << 201 << QString() << qint64(3);
        QTest::newRow("headers followed at once by the next delimiter")
            << ("--b0und\r\n" + disposition + "\r\n--b0und--\r\n") << type << 400 << s("INVALID_FORM")
            << qint64(0);
        QTest::newRow("no closing delimiter")
            << ("--b0und\r\n" + disposition + "\r\nabc") << type << 400 << s("INVALID_FORM") << qint64(0);
        QTest::newRow("no file part")
            << QByteArray("--b0und\r\nContent-Disposition: form-data; name=\"x\"\r\n\r\n"
                          "abc\r\n--b0und--")
            << type << 400 << s("FILE_REQUIRED") << qint64(0);
        QTest::newRow("not a form") << QByteArray("{}") << QByteArray("application/json") << 400
                                    << s("FILE_REQUIRED") << qint64(0);
        QTest::newRow("a file beyond the bound, within the request's")
            << form(QByteArray(100 * 1024 * 1024 + 1, 'z')) << type << 413 << s("FILE_TOO_LARGE")
            << qint64(0);
    }
    void uploadForms()
    {
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, type);
        QFETCH(int, status);
        QFETCH(QString, error);
        QFETCH(qint64, size);
        RawClient socket;
        Caller anna(*_shared, signIn(socket, *_shared, "anna"));
        const auto files = [&] {
            return _shared->controlGet(s("/_control/http/uploads")).value(s("files")).toArray();
        };
        const qsizetype before = files().size();
        const Answer a = anna.call("POST", s("/upload"), body, type);
        QCOMPARE(a.status, status);
        QCOMPARE(a.body.value(s("error")).toString(), error);
        const QJsonArray after = files();
        QCOMPARE(after.size(), before + (status == 201 ? 1 : 0));
        if (status == 201)
            QCOMPARE(a.body.value(s("fileSize")).toInteger(), size);
        // The folder holds the kept files alone.
        if (!after.isEmpty()) {
            const QDir folder = QFileInfo(after.first().toObject().value(s("path")).toString()).dir();
            QCOMPARE(folder.entryList(QDir::Files).size(), after.size());
        }
        if (error == s("INVALID_FORM")) {
            const Answer v = anna.call("POST", s("/api/verification/request"), body, type);
            QCOMPARE(v.status, 400);
            QCOMPARE(v.body.value(s("error")).toString(), error);
        }
        QVERIFY(_shared->isRunning());
    }

    // Uploads in parallel are each written as they arrive, and each kept whole.
    void parallelUploads()
    {
        startService();
        RawClient socket;
        const QString token = signIn(socket, *_service, "anna");
        QNetworkAccessManager network;
        std::vector<std::unique_ptr<QNetworkReply>> replies;
        QList<QByteArray> sent;
        for (int i = 0; i < 8; ++i) {
            sent.append(pattern(3 * 1024 * 1024 + i, 10 + i));
            QNetworkRequest request{QUrl(s("https://") + _service->host() + s("/upload"))};
            request.setSslConfiguration(trusting());
            request.setRawHeader("Authorization", "Bearer " + token.toLatin1());
            request.setHeader(QNetworkRequest::ContentTypeHeader,
                              QByteArray("multipart/form-data; boundary=b0und"));
            replies.emplace_back(network.post(request, form(sent.last())));
        }
        QVERIFY(QTest::qWaitFor(
            [&] {
                return std::all_of(replies.begin(), replies.end(),
                                   [](const auto &r) { return r->isFinished(); });
            },
            120000));
        QHash<QString, QByteArray> byUrl;
        for (int i = 0; i < 8; ++i) {
            QCOMPARE(replies[i]->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 201);
            byUrl.insert(QJsonDocument::fromJson(replies[i]->readAll()).object().value(s("url")).toString(),
                         sent[i]);
        }
        const QJsonArray files =
            _service->controlGet(s("/_control/http/uploads")).value(s("files")).toArray();
        QCOMPARE(files.size(), 8);
        for (const QJsonValue &f : files) {
            QFile stored(f.toObject().value(s("path")).toString());
            QVERIFY(stored.open(QIODevice::ReadOnly));
            QCOMPARE(stored.readAll(), byUrl.value(f.toObject().value(s("url")).toString()));
        }
    }

    // The paths of the requests are kept for the control interface, each cut short, however
    // long the name asked for.
    void requestPathsAreKeptCut()
    {
        RawHttps raw;
        QVERIFY(raw.open(*_shared));
        const QByteArray name(60000, 'n');
        raw.socket.write("GET /uploads/" + name + " HTTP/1.1\r\nHost: h\r\n\r\n");
        QCOMPARE(raw.response().status, 404);
        const QJsonArray paths =
            _shared->controlGet(s("/_control/http/requests")).value(s("paths")).toArray();
        QVERIFY(!paths.isEmpty());
        const QString last = paths.last().toString();
        QVERIFY(last.startsWith(s("/uploads/nnn")));
        QCOMPARE(last.size(), 201);
    }

    // A pairing code lives for its lifetime only, and a user holds the newest few.
    void pairingCodesExpireAndAreBounded()
    {
        startService();
        RawClient annaSocket, benSocket;
        Caller anna(*_service, signIn(annaSocket, *_service, "anna"));
        Caller ben(*_service, signIn(benSocket, *_service, "ben"));
        QStringList codes;
        for (int i = 0; i < 5; ++i)
            codes << anna.post(s("/api/real-contact/pairing-code"), {}).body.value(s("code")).toString();
        // The two oldest are gone; the newest pairs.
        for (int i = 0; i < 2; ++i)
            QCOMPARE(ben.post(s("/api/real-contact/pair"), {{s("code"), codes[i]}}).status, 404);
        QCOMPARE(ben.post(s("/api/real-contact/pair"), {{s("code"), codes[4]}}).body.value(s("success")),
                 QJsonValue(true));

        QVERIFY(!_service->controlPost(s("/_control/http/pairing-lifetime"), {{s("ms"), 3000}}).isEmpty());
        const QString code =
            anna.post(s("/api/real-contact/pairing-code"), {}).body.value(s("code")).toString();
        // Using one's own code leaves it in place: a probe of its life.
        const auto own = [&] { return anna.post(s("/api/real-contact/pair"), {{s("code"), code}}).status; };
        QCOMPARE(own(), 200);
        QTRY_COMPARE(own(), 404);
        const Answer late = ben.post(s("/api/real-contact/pair"), {{s("code"), code}});
        QCOMPARE(late.status, 404);
        QCOMPARE(late.body.value(s("error")).toString(), s("Code ungültig oder abgelaufen"));
    }

    // One connection relays up to its budget; beyond it each frame gets "error" and reaches nobody.
    void relayingHasARateBound()
    {
        startService({s("--relay-burst"), s("20"), s("--relay-rate"), s("0")});
        RawClient anna, ben;
        QVERIFY(anna.signIn(*_service, s("anna"), s("anna1234")));
        QVERIFY(ben.signIn(*_service, s("ben"), s("ben1234")));
        for (int i = 0; i < 30; ++i)
            anna.send(s("typing"), {{s("to"), s("ben")}, {s("typing"), i % 2 == 0}});
        anna.send(korvelin::devservice::testing::frame(
            s("encrypted_message"), {{s("destinationUser"), s("ben")}, {s("message"), s("ZW52")}}, s("m-1")));
        QVERIFY(!anna.ask(s("conversation_reads"), {}).isEmpty());
        QVERIFY(!ben.ask(s("conversation_reads"), {}).isEmpty());
        QCOMPARE(ben.countOf(s("typing")), 20);
        QCOMPARE(ben.countOf(s("encrypted_message")), 0);
        QCOMPARE(anna.countOf(s("message_ack")), 0);
        QCOMPARE(int(anna.errors().count(s("Too many frames: typing"))), 10);
        QCOMPARE(int(anna.errors().count(s("Too many frames: encrypted_message"))), 1);
        // Another connection has a budget of its own.
        RawClient cleo;
        QVERIFY(cleo.signIn(*_service, s("cleo"), s("cleo1234")));
        cleo.send(s("knock"), {{s("to"), s("ben")}});
        QVERIFY(!cleo.ask(s("conversation_reads"), {}).isEmpty());
        QVERIFY(!ben.ask(s("conversation_reads"), {}).isEmpty());
        QCOMPARE(ben.countOf(s("knock")), 1);
    }

    // The default budget lets a burst of ordinary size through untouched.
    void anOrdinaryBurstPasses()
    {
        startService();
        RawClient anna, ben;
        QVERIFY(anna.signIn(*_service, s("anna"), s("anna1234")));
        QVERIFY(ben.signIn(*_service, s("ben"), s("ben1234")));
        for (int i = 0; i < 500; ++i)
            anna.send(s("typing"), {{s("to"), s("ben")}, {s("typing"), true}});
        QVERIFY(!anna.ask(s("conversation_reads"), {}).isEmpty());
        QVERIFY(!ben.ask(s("conversation_reads"), {}).isEmpty());
        QCOMPARE(ben.countOf(s("typing")), 500);
        QVERIFY(anna.errors().isEmpty());
    }

    // A history limit beyond every integer is a large limit, not a conversion out of range
    // (which the sanitizer build ends the service on); what is no whole number is refused.
    void historyLimitsBeyondTheIntegers_data()
    {
        QTest::addColumn<QByteArray>("limit");
        QTest::addColumn<QString>("error"); // empty: answered
        QTest::newRow("1e308") << QByteArray("1e308") << QString();
        QTest::newRow("the largest double") << QByteArray("1.7976931348623157e308") << QString();
        QTest::newRow("just beyond 64 bits") << QByteArray("18446744073709551616") << QString();
        QTest::newRow("-1e308") << QByteArray("-1e308")
                                << s("Invalid history: limit must be a positive integer");
        QTest::newRow("a tiny fraction")
            << QByteArray("1e-300") << s("Invalid history: limit must be a positive integer");
        QTest::newRow("1.5") << QByteArray("1.5") << s("Invalid history: limit must be a positive integer");
    }
    void historyLimitsBeyondTheIntegers()
    {
        QFETCH(QByteArray, limit);
        QFETCH(QString, error);
        RawClient anna;
        QVERIFY(anna.signIn(*_shared, s("anna"), s("anna1234")));
        // Written by hand: the number goes out exactly as the row has it.
        anna.socket.sendTextMessage(s(R"({"type":"history","payload":{"contactJid":"ben","limit":)") +
                                    QString::fromLatin1(limit) + s("}}"));
        QVERIFY(!anna.ask(s("conversation_reads"), {}).isEmpty());
        if (error.isEmpty()) {
            QVERIFY(anna.hasType(s("history")));
            QVERIFY(anna.errors().isEmpty());
        } else {
            QVERIFY(!anna.hasType(s("history")));
            QCOMPARE(anna.errors(), QStringList{error});
        }
        QVERIFY(_shared->isRunning());
    }
};
KORVELIN_TEST(DevServiceBoundsTest)

#include "http_bounds_test.moc"
