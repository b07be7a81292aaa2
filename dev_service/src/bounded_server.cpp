#include "bounded_server.h"

#include "log.h"

#include <QPointer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <array>

namespace korvelin::devservice {

namespace {

// The methods the service answers; Qt's parser knows them all, and a head naming another is
// refused before the parser sees it.
constexpr std::array<const char *, 7> methods{"GET", "HEAD", "POST", "PUT", "DELETE", "PATCH", "OPTIONS"};

bool isMethodPrefix(const QByteArray &m, bool whole)
{
    return std::any_of(methods.begin(), methods.end(), [&](const char *known) {
        const QByteArrayView k(known);
        return whole ? k == m : k.startsWith(m);
    });
}

// RFC 9110 "tchar".
bool isTokenChar(unsigned char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    return QByteArrayView("!#$%&'*+-.^_`|~").contains(char(c));
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

QByteArray reasonOf(int status)
{
    switch (status) {
    case 100:
        return "Continue";
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 409:
        return "Conflict";
    case 413:
        return "Payload Too Large";
    case 422:
        return "Unprocessable Entity";
    case 429:
        return "Too Many Requests";
    case 500:
        return "Internal Server Error";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

void writeAnswer(QTcpSocket &socket, const HttpAnswer &answer, bool close)
{
    QByteArray out = "HTTP/1.1 " + QByteArray::number(answer.status) + ' ' + reasonOf(answer.status) + "\r\n";
    if (!answer.contentType.isEmpty())
        out += "Content-Type: " + answer.contentType + "\r\n";
    out += "Content-Length: " + QByteArray::number(answer.body.size()) + "\r\n";
    out += close ? QByteArray("Connection: close\r\n") : QByteArray("Connection: keep-alive\r\n");
    out += "\r\n";
    out += answer.body;
    socket.write(out);
}

HttpAnswer errorAnswer(int status, const char *code)
{
    return {status, QByteArray(R"({"error":")") + code + "\"}", "application/json"};
}

// A value without the white space around it: before it as Qt's parser skips it (spaces and
// tabs), after it only spaces, which is all the parser takes after a length or a coding.
QByteArray trimmedValue(QByteArrayView v)
{
    qsizetype b = 0;
    qsizetype e = v.size();
    while (b < e && (v[b] == ' ' || v[b] == '\t'))
        ++b;
    while (e > b && v[e - 1] == ' ')
        --e;
    return v.sliced(b, e - b).toByteArray();
}

bool hasToken(const QByteArray &list, QByteArrayView token)
{
    for (const QByteArray &t : list.split(','))
        if (t.trimmed().compare(token, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

QString decodedPath(const QByteArray &target)
{
    const qsizetype q = target.indexOf('?');
    return QUrl::fromPercentEncoding(q < 0 ? target : target.left(q));
}

// Follows one connection: each request head as it comes, then the body it announces. The bytes
// of a request go either to the HTTP server (which reads whatever this leaves in the socket
// after it ran) or, for a streamed route, here alone: this reads them out of the socket first,
// which it can only do while nothing before them is left for the server.
class BodyWatch : public QObject {
public:
    BodyWatch(QTcpSocket *socket, const BoundedSslServer &server)
        : QObject(socket), _socket(socket), _server(server)
    {
        _connection = connect(socket, &QTcpSocket::readyRead, this, &BodyWatch::onReadyRead);
    }

private:
    enum class Stage { Head, Length, Chunked, Dropping };

    void onReadyRead()
    {
        if (_stage == Stage::Dropping) {
            drop();
            return;
        }
        if (_takeOver)
            own();
        if (_owned) {
            commit();
            (void)scan(_socket->readAll());
            return;
        }
        // The server keeps what it read of a request until the request ends, for a WebSocket
        // handshake it reads again; inside a body, what it read can go.
        if (_stage != Stage::Head)
            commit();
        _headPassed = false;
        const QByteArray fresh = _socket->peek(_socket->bytesAvailable());
        const qsizetype consumed = scan(fresh);
        if (_stage != Stage::Dropping && consumed > 0) {
            commit();
            (void)_socket->skip(consumed);
        }
        if (consumed < fresh.size() && !_stopped)
            QMetaObject::invokeMethod(
                this, [this, headPassed = _headPassed] { afterServerRead(headPassed); },
                Qt::QueuedConnection);
    }

    // Once the server read what this left it.
    void afterServerRead(bool headPassed)
    {
        if (_stopped || _owned || _stage == Stage::Dropping)
            return;
        // Should the server's parser refuse a head passed to it, it stops reading the connection
        // (and lets go of its signals, this watch's too): then nobody would read. Such a
        // connection is answered 400 and closed.
        if (headPassed && !_connection) {
            refuse(400, "BAD_REQUEST", "a head the HTTP server could not read", -1);
            return;
        }
        // The server keeps what it read of a request until the request ends, for a WebSocket
        // handshake it reads again: what it keeps counts against the socket's read buffer, which
        // would fill and read no more. Unless the request may still turn out a handshake, it goes.
        const bool handshake =
            !_scanner.atStart() && (!_scanner.requestLineDone() || _scanner.method() == "GET");
        if (_stage != Stage::Head || !handshake)
            commit();
    }

    void commit()
    {
        if (_socket->isTransactionStarted())
            _socket->commitTransaction();
    }

    // Goes through bytes that arrived; gives how many leading ones are read here (the rest is
    // the server's).
    qsizetype scan(const QByteArray &fresh)
    {
        const char *p = fresh.constData();
        const qsizetype n = fresh.size();
        qsizetype pos = 0;
        qsizetype consumed = 0;
        bool passed = false; // a byte before `pos` is left to the server
        const auto through = [&](qsizetype to, bool ours) {
            if (ours && !passed)
                consumed = to;
            else
                passed = true;
            pos = to;
        };
        while (pos < n) {
            switch (_stage) {
            case Stage::Head: {
                if (_scanner.atStart())
                    _headOurs = !passed || _owned;
                qsizetype used = 0;
                const HeadScanner::Result r = _scanner.feed(p + pos, n - pos, &used);
                if (r == HeadScanner::Result::Error) {
                    refuse(400, "BAD_REQUEST", _scanner.error(), -1);
                    return 0;
                }
                if (_scanner.atStart()) { // only the line breaks allowed between requests
                    through(pos + used, true);
                    break;
                }
                // Whether the head is read here is known from its request line: before that, its
                // bytes are the server's.
                if (!_scanner.requestLineDone()) {
                    _headOurs = _owned;
                } else if (!_routeKnown) {
                    _routeKnown = true;
                    _route = _server.streamedRoute(_scanner.method(), _scanner.path());
                    _headOurs = _headOurs && _route;
                }
                if (!_headOurs && !_owned)
                    _headPassed = true;
                through(pos + used, _headOurs);
                if (r == HeadScanner::Result::More)
                    break;
                const BoundedSslServer::Head head = BoundedSslServer::parseHead(_scanner.head());
                const bool ours = _headOurs;
                const BoundedSslServer::StreamedRoute *route = _route;
                _scanner.reset();
                _routeKnown = false;
                _route = nullptr;
                if (!head.followable()) {
                    refuse(400, "BAD_REQUEST", head.error.constData(), -1);
                    return 0;
                }
                if (head.upgrade) {
                    stop();
                    return consumed;
                }
                if (head.length > _server.boundFor(head.path)) {
                    qCInfo(lcDev).noquote() << QStringLiteral("refusing a body of ") +
                                                   QString::number(head.length) +
                                                   QStringLiteral(" bytes for ") + head.path.left(200);
                    refuse(413, "PAYLOAD_TOO_LARGE", nullptr, head.length - (n - pos));
                    return 0;
                }
                begin(head, route, ours, n - pos);
                break;
            }
            case Stage::Length: {
                const qint64 take = std::min<qint64>(_left, n - pos);
                if (_stream)
                    _stream->feed(QByteArrayView(p + pos, take));
                _left -= take;
                through(pos + take, _streamOurs);
                if (_left == 0)
                    end();
                break;
            }
            case Stage::Chunked: {
                qsizetype used = 0;
                const ChunkScanner::Result r =
                    _chunks.feed(p + pos, n - pos, &used, [this](QByteArrayView data) {
                        if (_stream)
                            _stream->feed(data);
                    });
                if (r == ChunkScanner::Result::Error) {
                    refuse(400, "BAD_REQUEST", _chunks.error(), -1);
                    return 0;
                }
                if (_chunks.dataBytes() > _bound) {
                    qCInfo(lcDev).noquote() << QStringLiteral("refusing a chunked body beyond ") +
                                                   QString::number(_bound) + QStringLiteral(" bytes for ") +
                                                   _path.left(200);
                    refuse(413, "PAYLOAD_TOO_LARGE", nullptr, -1);
                    return 0;
                }
                through(pos + used, _streamOurs);
                if (r == ChunkScanner::Result::Done)
                    end();
                break;
            }
            case Stage::Dropping:
                return consumed;
            }
            if (_stopped)
                return consumed;
        }
        // A streamed body whose head the server read too: from its next bytes on, the connection
        // is this watch's alone (and ends after the answer).
        if (_stream && !_streamOurs)
            _takeOver = true;
        return consumed;
    }

    // A followable head was read: its body comes next. `here`: its bytes that arrived with it.
    void begin(const BoundedSslServer::Head &head, const BoundedSslServer::StreamedRoute *route, bool ours,
               qsizetype here)
    {
        _path = head.path;
        _keepAlive = head.keepAlive;
        _bound = _server.boundFor(head.path);
        _stage = head.chunked ? Stage::Chunked : head.length > 0 ? Stage::Length : Stage::Head;
        _left = head.length;
        _chunks.reset();
        _streamOurs = ours;
        // A streamed request the server sees whole is left to it (its route reads it the same
        // way): only one that goes on past these bytes is taken over.
        const bool wholeHere = !head.chunked && head.length <= here;
        if (route && (ours || !wholeHere)) {
            _stream = (*route)(head, _socket->peerAddress());
            if (head.expectContinue && ours)
                _socket->write("HTTP/1.1 100 Continue\r\n\r\n");
        }
        if (_stage == Stage::Head)
            end();
    }

    // The request's body is complete.
    void end()
    {
        _stage = Stage::Head;
        std::unique_ptr<StreamedBody> stream = std::move(_stream);
        if (!stream || !_streamOurs)
            return;
        const bool close = _owned || !_keepAlive;
        if (_owned)
            _stage = Stage::Dropping;
        stream->finish([socket = QPointer<QTcpSocket>(_socket), close](const HttpAnswer &answer) {
            if (!socket || socket->state() != QAbstractSocket::ConnectedState)
                return;
            writeAnswer(*socket, answer, close);
            if (close)
                socket->disconnectFromHost();
        });
    }

    // From now on the server reads nothing more of this connection.
    void own()
    {
        _takeOver = false;
        _owned = true;
        _streamOurs = true;
        disconnect(_socket, &QTcpSocket::readyRead, nullptr, nullptr);
        _connection = connect(_socket, &QTcpSocket::readyRead, this, &BodyWatch::onReadyRead);
        commit();
    }

    // A WebSocket handshake: what follows is the WebSocket's.
    void stop()
    {
        _stopped = true;
        disconnect(_connection);
        // The WebSocket reads its frames (bounded on their own) as it likes.
        _socket->setReadBufferSize(0);
    }

    // Answers and takes the connection from the server: what follows is read and dropped as it
    // comes, so the client hears the answer instead of a reset, and nothing of it is kept; the
    // connection ends once the announced body is in (`left` bytes of it are still to come; -1
    // when unknown), or after the linger time.
    void refuse(int status, const char *code, const char *why, qint64 left)
    {
        if (why)
            qCInfo(lcDev).noquote() << QStringLiteral("refusing a request that cannot be followed (") +
                                           QString::fromLatin1(why) + QStringLiteral("): ") +
                                           QString::number(status);
        _stage = Stage::Dropping;
        _stream.reset();
        disconnect(_socket, &QTcpSocket::readyRead, nullptr, nullptr);
        commit();
        (void)_socket->skip(_socket->bytesAvailable());
        writeAnswer(*_socket, errorAnswer(status, code), true);
        // The server may have let go of the socket; it goes once it is closed.
        connect(_socket, &QTcpSocket::disconnected, _socket, &QObject::deleteLater);
        _left = left;
        if (_left == 0) {
            _socket->disconnectFromHost();
            return;
        }
        _connection = connect(_socket, &QTcpSocket::readyRead, this, &BodyWatch::onReadyRead);
        QTimer::singleShot(BoundedSslServer::lingerMs, this, [this] { _socket->disconnectFromHost(); });
    }

    void drop()
    {
        const qint64 n = _socket->skip(_socket->bytesAvailable());
        if (_left > 0) {
            _left -= n;
            if (_left <= 0)
                _socket->disconnectFromHost();
        }
    }

    QTcpSocket *_socket;
    const BoundedSslServer &_server;
    QMetaObject::Connection _connection;
    Stage _stage = Stage::Head;
    HeadScanner _scanner;
    bool _headOurs = false; // the current head's bytes are read here
    bool _routeKnown = false;
    const BoundedSslServer::StreamedRoute *_route = nullptr;
    bool _headPassed = false; // head bytes went to the server this time
    QString _path;
    bool _keepAlive = true;
    qint64 _bound = 0;
    qint64 _left = 0; // of a body by its length, or of a refused one
    ChunkScanner _chunks;
    std::unique_ptr<StreamedBody> _stream;
    bool _streamOurs = false; // the streamed request's bytes are read here alone
    bool _takeOver = false;   // the server reads nothing from the next bytes on
    bool _owned = false;
    bool _stopped = false;
};

} // namespace

HeadScanner::Result HeadScanner::fail(const char *why)
{
    _error = why;
    return Result::Error;
}

HeadScanner::Result HeadScanner::feed(const char *data, qsizetype size, qsizetype *used)
{
    qsizetype i = 0;
    const auto failed = [&](const char *why) {
        *used = i + 1;
        return fail(why);
    };
    for (; i < size; ++i) {
        const auto c = static_cast<unsigned char>(data[i]);
        if (_state == State::Start) {
            // Qt's parser, like RFC 9112, lets line breaks come between requests.
            if (c == '\r' || c == '\n') {
                if (++_skipped > maxHeadBytes)
                    return failed("line breaks without a request");
                continue;
            }
            _state = State::Method;
        }
        _head.append(char(c));
        if (_head.size() > maxHeadBytes)
            return failed("a head over 64 KiB");
        switch (_state) {
        case State::Start:
        case State::Done:
            break;
        case State::Method:
            if (c == ' ') {
                if (!isMethodPrefix(_method, true))
                    return failed("an unknown method");
                _state = State::Target;
                break;
            }
            _method.append(char(c));
            if (!isMethodPrefix(_method, false))
                return failed("an unknown method");
            break;
        case State::Target:
            if (c == ' ') {
                if (_target.isEmpty())
                    return failed("no path");
                _state = State::Version;
                break;
            }
            if ((_target.isEmpty() && c != '/') || c < 0x21 || c > 0x7e)
                return failed("a path with a character that is not allowed");
            _target.append(char(c));
            break;
        case State::Version:
            if (c == '\n')
                return failed("a line feed without a carriage return");
            if (c == '\r') {
                if (_version != "HTTP/1.1" && _version != "HTTP/1.0")
                    return failed("not HTTP/1.0 or HTTP/1.1");
                _state = State::RequestLineEnd;
                break;
            }
            _version.append(char(c));
            if (!QByteArrayView("HTTP/1.1").startsWith(_version) &&
                !QByteArrayView("HTTP/1.0").startsWith(_version))
                return failed("not HTTP/1.0 or HTTP/1.1");
            break;
        case State::RequestLineEnd:
        case State::LineEnd:
            if (c != '\n')
                return failed("a carriage return without a line feed");
            _state = State::FieldStart;
            break;
        case State::FieldStart:
            if (c == '\r') {
                _state = State::HeadEnd;
                break;
            }
            if (c == ' ' || c == '\t')
                return failed("a folded header line");
            if (c == '\n')
                return failed("a line feed without a carriage return");
            if (!isTokenChar(c))
                return failed("a header line without a name");
            _state = State::Name;
            break;
        case State::Name:
            if (c == ':') {
                _state = State::Value;
                break;
            }
            if (c == '\r' || c == '\n')
                return failed("a header line without a colon");
            if (!isTokenChar(c))
                return failed("a header name with a character that is not allowed");
            break;
        case State::Value:
            if (c == '\r') {
                _state = State::LineEnd;
                break;
            }
            if (c == '\n')
                return failed("a line feed without a carriage return");
            if ((c < 0x20 && c != '\t') || c == 0x7f)
                return failed("a header value with a control character");
            break;
        case State::HeadEnd:
            if (c != '\n')
                return failed("a carriage return without a line feed");
            _state = State::Done;
            *used = i + 1;
            return Result::Done;
        }
    }
    *used = i;
    return Result::More;
}

QString HeadScanner::path() const
{
    return decodedPath(_target);
}

ChunkScanner::Result ChunkScanner::fail(const char *why)
{
    _error = why;
    return Result::Error;
}

ChunkScanner::Result ChunkScanner::feed(const char *bytes, qsizetype size, qsizetype *used,
                                        const std::function<void(QByteArrayView)> &data)
{
    qsizetype i = 0;
    *used = 0;
    while (i < size) {
        const char c = bytes[i];
        switch (_state) {
        case State::Size: {
            const int h = hexValue(c);
            if (h >= 0) {
                if (++_digits > 15)
                    return fail("a chunk size beyond bounds");
                _chunk = _chunk * 16 + h;
            } else if (_digits == 0) {
                return fail("a chunk without a size");
            } else if (c == ';') {
                _state = State::Extension;
            } else if (c == '\r') {
                _state = State::SizeEnd;
            } else {
                return fail("a chunk size that is no hexadecimal number");
            }
            ++i;
            break;
        }
        case State::Extension:
            if (c == '\r') {
                _state = State::SizeEnd;
            } else if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7f) {
                return fail("a chunk extension with a control character");
            } else if (++_line > 4096) {
                return fail("a chunk extension over 4 KiB");
            }
            ++i;
            break;
        case State::SizeEnd:
            if (c != '\n')
                return fail("a carriage return without a line feed");
            ++i;
            _state = _chunk == 0 ? State::LastCr : State::Data;
            _digits = 0;
            _line = 0;
            break;
        case State::Data: {
            const qint64 n = std::min<qint64>(_chunk, size - i);
            data(QByteArrayView(bytes + i, n));
            _data += n;
            _chunk -= n;
            i += n;
            if (_chunk == 0)
                _state = State::DataCr;
            break;
        }
        case State::DataCr:
        case State::LastCr:
            if (c != '\r')
                return fail(_state == State::LastCr ? "trailers after the last chunk"
                                                    : "a chunk longer than its size");
            _state = _state == State::LastCr ? State::LastLf : State::DataLf;
            ++i;
            break;
        case State::DataLf:
        case State::LastLf:
            if (c != '\n')
                return fail("a carriage return without a line feed");
            ++i;
            if (_state == State::LastLf) {
                _state = State::Done;
                *used = i;
                return Result::Done;
            }
            _state = State::Size;
            break;
        case State::Done:
            *used = i;
            return Result::Done;
        }
    }
    *used = i;
    return Result::More;
}

BoundedSslServer::BoundedSslServer(BodyBound bound, QObject *parent)
    : QSslServer(parent), _bound(std::move(bound))
{
}

QTcpSocket *BoundedSslServer::nextPendingConnection()
{
    QTcpSocket *socket = QSslServer::nextPendingConnection();
    if (!socket)
        return nullptr;
    // What is read of a connection at a time (and so held at a time), whatever the kernel has.
    socket->setReadBufferSize(readChunkBytes);
    new BodyWatch(socket, *this);
    _connections.removeAll(nullptr);
    _connections.append(qobject_cast<QSslSocket *>(socket));
    return socket;
}

QSslSocket *BoundedSslServer::connection(const QHostAddress &peer, quint16 port) const
{
    for (const QPointer<QSslSocket> &c : _connections)
        if (c && c->peerPort() == port && c->peerAddress() == peer)
            return c;
    return nullptr;
}

void BoundedSslServer::addStreamedRoute(const QByteArray &method, const QString &path, StreamedRoute open)
{
    _streamed.append({{method, path}, std::move(open)});
}

const BoundedSslServer::StreamedRoute *BoundedSslServer::streamedRoute(const QByteArray &method,
                                                                       const QString &path) const
{
    for (const auto &[key, route] : _streamed)
        if (key.first == method && key.second == path)
            return &route;
    return nullptr;
}

QByteArray BoundedSslServer::Head::value(const QByteArray &name) const
{
    for (const auto &[k, v] : headers)
        if (k == name)
            return v;
    return {};
}

BoundedSslServer::Head BoundedSslServer::parseHead(const QByteArray &raw)
{
    QByteArray text = raw;
    if (!text.endsWith("\r\n\r\n"))
        text += text.endsWith("\r\n") ? "\r\n" : "\r\n\r\n";
    Head h;
    HeadScanner scanner;
    qsizetype used = 0;
    const HeadScanner::Result r = scanner.feed(text.constData(), text.size(), &used);
    if (r != HeadScanner::Result::Done || used != text.size()) {
        h.error =
            r == HeadScanner::Result::Error ? QByteArray(scanner.error()) : QByteArray("an incomplete head");
        return h;
    }
    const QByteArray &head = scanner.head();
    const QList<QByteArray> lines = head.left(head.size() - 4).split('\n');
    QByteArray first = lines.value(0);
    if (first.endsWith('\r'))
        first.chop(1);
    const QList<QByteArray> request = first.split(' ');
    h.method = request.value(0);
    h.target = request.value(1);
    h.path = decodedPath(h.target);
    h.minorVersion = request.value(2).endsWith('0') ? 0 : 1;
    h.keepAlive = h.minorVersion == 1;
    bool lengthSeen = false;
    bool codingSeen = false;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        QByteArrayView line(lines[i]);
        if (line.endsWith('\r'))
            line.chop(1);
        const qsizetype colon = line.indexOf(':');
        const QByteArray name = line.first(colon).toByteArray().toLower();
        const QByteArray value = trimmedValue(line.sliced(colon + 1));
        h.headers.append({name, value});
        if (name == "content-length") {
            // Digits alone: a sign, a second length or a list leave the body's end in doubt.
            const bool digits =
                !value.isEmpty() && value.size() <= 18 &&
                std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
            if (!digits || lengthSeen) {
                h.error = lengthSeen ? "two lengths" : "a length that is no count";
                return h;
            }
            h.length = value.toLongLong();
            lengthSeen = true;
        } else if (name == "transfer-encoding") {
            if (codingSeen || value.compare("chunked", Qt::CaseInsensitive) != 0) {
                h.error = "a transfer coding other than chunked";
                return h;
            }
            codingSeen = true;
            h.chunked = true;
        } else if (name == "connection") {
            if (hasToken(value, "close"))
                h.keepAlive = false;
            else if (hasToken(value, "keep-alive"))
                h.keepAlive = true;
        } else if (name == "expect") {
            h.expectContinue = value.compare("100-continue", Qt::CaseInsensitive) == 0;
        } else if (name == "upgrade") {
            h.upgrade = true;
        }
    }
    if (h.chunked && (lengthSeen || h.minorVersion == 0)) {
        h.error = lengthSeen ? "a length beside a chunked body" : "a chunked body in HTTP/1.0";
        return h;
    }
    if (h.upgrade) {
        // Only a WebSocket handshake (which has no body) leaves the watch.
        if (h.method != "GET" || h.value("upgrade").compare("websocket", Qt::CaseInsensitive) != 0 ||
            !hasToken(h.value("connection"), "upgrade") || h.length > 0 || h.chunked) {
            h.error = "an upgrade to something other than a WebSocket";
            return h;
        }
    }
    return h;
}

} // namespace korvelin::devservice
