/*
 * Implements the test HTTPS service and a small multipart parser for examining recorded bodies.
 * After start() has loaded the certificate and opened a port, each request passes through
 * handleRequest, which records it, looks up the answer by path, then either writes it or keeps the
 * socket open, and finally emits received(). Held sockets stay in a list until dropHeld() or the
 * destructor aborts them. The record and its clock are reset together by clear().
 */
#include "https_responder.h"

#include <QCoreApplication>
#include <QFile>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QSslCertificate>
#include <QSslKey>
#include <QStringList>

#include <utility>

namespace korvelin::testing {

namespace {
QString certDir() { return qEnvironmentVariable("KORVELIN_TEST_CERTS"); }

// A file that cannot be opened reads as empty; start() then finds no certificate or a null key and
// returns false.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
} // namespace

QByteArray HttpsResponder::Recorded::header(const QByteArray &name) const
{
    for (const auto &[k, v] : headers)
        if (k.compare(name, Qt::CaseInsensitive) == 0)
            return v;
    return {};
}

bool HttpsResponder::Recorded::hasHeader(const QByteArray &name) const
{
    for (const auto &h : headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

HttpsResponder::HttpsResponder(QObject *parent) : QAbstractHttpServer(parent) {}

HttpsResponder::~HttpsResponder()
{
    dropHeld();
}

void HttpsResponder::dropHeld()
{
    // The list is emptied before the first abort, so code that runs in response to a closing
    // socket does not meet a list in the middle of iteration. The QPointers turn null for sockets
    // already deleted, and those are skipped.
    for (const auto &socket : std::exchange(_held, {}))
        if (socket)
            socket->abort();
}

bool HttpsResponder::start()
{
    const auto certs = QSslCertificate::fromData(readFile(certDir() + QStringLiteral("/server.pem")), QSsl::Pem);
    const QSslKey key(readFile(certDir() + QStringLiteral("/server.key")), QSsl::Rsa, QSsl::Pem);
    // QSslKey has to be told the algorithm, and a wrong one gives a null key. RSA is tried first,
    // then EC, so either kind of test key works.
    QSslKey usable = key;
    if (usable.isNull())
        usable = QSslKey(readFile(certDir() + QStringLiteral("/server.key")), QSsl::Ec, QSsl::Pem);
    if (certs.isEmpty() || usable.isNull())
        return false;
    sslSetup(certs.first(), usable);
    // Port 0 lets the system choose a free port, so parallel runs do not collide. The result is 0
    // if listening fails.
    _port = listen(QHostAddress::LocalHost, 0);
    _sinceClear.start();
    return _port != 0;
}

QString HttpsResponder::host() const
{
    return QStringLiteral("127.0.0.1:") + QString::number(_port);
}

// Call this after start(): before that the port is still 0 and the address leads nowhere. The test
// CA is added so that clients accept the server's certificate.
ServiceEndpoint HttpsResponder::endpoint() const
{
    ServiceEndpoint e(host());
    e.addCaFile(certDir() + QStringLiteral("/ca.pem"));
    return e;
}

bool HttpsResponder::handleRequest(const QHttpServerRequest &request, QTcpSocket *socket)
{
    Recorded r;
    switch (request.method()) {
    case QHttpServerRequest::Method::Get: r.method = "GET"; break;
    case QHttpServerRequest::Method::Post: r.method = "POST"; break;
    case QHttpServerRequest::Method::Put: r.method = "PUT"; break;
    case QHttpServerRequest::Method::Delete: r.method = "DELETE"; break;
    default: r.method = "OTHER"; break;
    }
    r.path = request.url().path(QUrl::FullyEncoded).toLatin1();
    r.query = request.url().query(QUrl::FullyEncoded).toLatin1();
    r.headers = request.headers();
    r.body = request.body();
    r.atMs = _sinceClear.elapsed();
    // The lookup uses the encoded path without the query, so setAnswer needs its key in the same
    // encoded form. Other paths get the default answer.
    const Answer answer = _answers.value(r.path, _default);
    r.answered = answer.hold ? 0 : answer.status;
    // Recorded before anything is written, so a client that has its answer can rely on the request
    // being in the record.
    _requests.append(r);

    if (answer.hold) {
        _held.append(socket);
    } else {
        auto responder = makeResponder(request, socket);
        responder.write(answer.body, answer.contentType,
                        static_cast<QHttpServerResponder::StatusCode>(answer.status));
    }
    Q_EMIT received();
    // True tells QAbstractHttpServer that the request is dealt with, also when it is held. This is
    // why missingHandler below can stay empty.
    return true;
}

void HttpsResponder::missingHandler(const QHttpServerRequest &, QTcpSocket *) {}

// Finds name=" in the Content-Disposition header and returns the text up to the next quote. With
// filename="a.txt", asking for "filename" gives a.txt; a parameter that is not there gives an
// empty array.
QByteArray FormPart::dispositionParameter(const QByteArray &name) const
{
    const QByteArray disposition = headers.value("content-disposition");
    const QByteArray key = name + "=\"";
    const qsizetype at = disposition.indexOf(key);
    if (at < 0)
        return {};
    const qsizetype start = at + key.size();
    const qsizetype end = disposition.indexOf('"', start);
    return disposition.mid(start, end - start);
}

// Walks from delimiter to delimiter. With boundary B and the body --B, CRLF, A: 1, CRLF, CRLF, hi,
// CRLF, --B--, the headers start at 5 and end at 9, the next delimiter's CRLF is at 15, and the
// part body is the 2 bytes from 13. The walk resumes at 17 and stops at the closing "--". A
// missing boundary gives no parts, and a truncated body gives those completed so far.
QList<FormPart> parseMultipart(const QByteArray &contentType, const QByteArray &body)
{
    QList<FormPart> parts;
    const qsizetype b = contentType.indexOf("boundary=");
    if (b < 0)
        return parts;
    QByteArray boundary = contentType.mid(b + 9);
    if (boundary.startsWith('"'))
        boundary = boundary.mid(1, boundary.size() - 2);
    const QByteArray delimiter = "--" + boundary;
    qsizetype pos = body.indexOf(delimiter);
    while (pos >= 0) {
        pos += delimiter.size();
        if (body.mid(pos, 2) == "--")
            break;
        pos += 2; // CRLF
        const qsizetype headerEnd = body.indexOf("\r\n\r\n", pos);
        const qsizetype next = body.indexOf(QByteArray("\r\n" + delimiter), pos);
        if (headerEnd < 0 || next < 0)
            break;
        FormPart part;
        // Splitting at '\n' leaves a '\r' on the lines, which trimmed() removes. Names are lowered
        // because dispositionParameter looks up "content-disposition" in that form.
        for (const QByteArray &line : body.mid(pos, headerEnd - pos).split('\n')) {
            const qsizetype colon = line.indexOf(':');
            if (colon > 0)
                part.headers.insert(line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
        }
        part.body = body.mid(headerEnd + 4, next - headerEnd - 4);
        parts.append(part);
        // Skips the CRLF, which belongs to the delimiter and not to the part, so pos is again at
        // the leading dashes as the loop expects.
        pos = next + 2;
    }
    return parts;
}

void HttpsResponder::clear()
{
    // A few rounds: accepting, decrypting and parsing can each take one pass of the loop.
    for (int round = 0; round < 5; ++round)
        QCoreApplication::processEvents();
    _requests.clear();
    // Restarted with the record, so atMs of later requests counts from here.
    _sinceClear.restart();
}

QString HttpsResponder::describe() const
{
    QStringList lines;
    for (const Recorded &r : _requests)
        lines << QStringLiteral("%1 %2 +%3 ms: %4")
                     .arg(QString::fromLatin1(r.method), QString::fromLatin1(r.path))
                     .arg(r.atMs)
                     .arg(r.answered ? QString::number(r.answered) : QStringLiteral("held"));
    return lines.isEmpty() ? QStringLiteral("no request") : lines.join(QLatin1Char('\n'));
}

} // namespace korvelin::testing
