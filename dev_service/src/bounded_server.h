#pragma once
// The TLS listener under the HTTPS interface, which bounds every request body while it is read.
//
// Qt's HTTP server reads a request whole before any route sees it, so a body of hundreds of
// megabytes would sit in memory first. This listener follows the bytes of each connection as
// they arrive, ahead of the server, for every request of a keep-alive connection:
//   - a head it cannot follow (a folded or broken line, a bare line break, an unknown method,
//     two lengths, a transfer coding other than "chunked", a head over 64 KiB, an upgrade to
//     anything but a WebSocket) is answered 400 and the connection closed, before the server
//     reads a byte of it;
//   - a body longer than the bound for its path is answered 413 and the connection closed: by
//     its Content-Length before it is read, a chunked one as its count passes the bound;
//   - a route registered as streamed (an upload) gets its body as it arrives instead of the
//     server, so the service holds a piece of it at a time, whatever its size;
//   - a WebSocket handshake is the end of the watch: the WebSocket bounds its own frames.
// Everything it passes, Qt's parser reads as it does; whatever the two could read differently
// is refused. GUI thread; one per service.

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QPair>
#include <QPointer>
#include <QSslServer>
#include <QSslSocket>
#include <QString>

#include <functional>
#include <memory>

namespace korvelin::devservice {

// An answer written by the listener itself (to a streamed request, or a refusal).
struct HttpAnswer {
    int status = 200;
    QByteArray body;
    QByteArray contentType = "application/json";
};

// The body of a request a streamed route reads as it arrives.
class StreamedBody {
public:
    virtual ~StreamedBody() = default;
    // The next bytes of the body (chunked framing already removed).
    virtual void feed(QByteArrayView bytes) = 0;
    // The body is complete: the route answers through `answer`, at once or later (a call after
    // the connection ended does nothing). Destroying the body unfinished is the request's end
    // without an answer (the connection went, or the request was refused).
    virtual void finish(std::function<void(const HttpAnswer &)> answer) = 0;
};

// Reads one request head byte by byte, as Qt's parser will, and stops at its end: each byte is
// checked as it comes, so a head that cannot be followed is refused before the server reads it.
class HeadScanner {
public:
    enum class Result { More, Done, Error };
    static constexpr qsizetype maxHeadBytes = 64 * 1024;

    // Reads from `data` up to the head's end; *used tells how many bytes belonged to it.
    Result feed(const char *data, qsizetype size, qsizetype *used);
    void reset() { *this = HeadScanner{}; }
    // No byte of a head yet (the line breaks allowed between requests aside).
    [[nodiscard]] bool atStart() const { return _state == State::Start; }
    [[nodiscard]] bool requestLineDone() const { return _state > State::RequestLineEnd; }
    [[nodiscard]] const QByteArray &method() const { return _method; }
    [[nodiscard]] QString path() const;
    // The head up to and including its empty line.
    [[nodiscard]] const QByteArray &head() const { return _head; }
    [[nodiscard]] const char *error() const { return _error; }

private:
    enum class State {
        Start,
        Method,
        Target,
        Version,
        RequestLineEnd,
        FieldStart,
        Name,
        Value,
        LineEnd,
        HeadEnd,
        Done
    };
    Result fail(const char *why);

    State _state = State::Start;
    QByteArray _head;
    QByteArray _method;
    QByteArray _target;
    QByteArray _version;
    qsizetype _skipped = 0; // line breaks before the head
    const char *_error = nullptr;
};

// Follows a chunked body as Qt's parser does: sizes in hex, extensions ignored, no trailers.
class ChunkScanner {
public:
    enum class Result { More, Done, Error };
    // Reads from `data` up to the body's end, handing its bytes to `data` as they come.
    Result feed(const char *bytes, qsizetype size, qsizetype *used,
                const std::function<void(QByteArrayView)> &data);
    void reset() { *this = ChunkScanner{}; }
    // The body's bytes so far, framing not counted.
    [[nodiscard]] qint64 dataBytes() const { return _data; }
    [[nodiscard]] const char *error() const { return _error; }

private:
    enum class State { Size, Extension, SizeEnd, Data, DataCr, DataLf, LastCr, LastLf, Done };
    Result fail(const char *why);

    State _state = State::Size;
    qint64 _chunk = 0; // of the current chunk: its size while it is read, then what is left
    int _digits = 0;
    qsizetype _line = 0; // bytes of the current size line
    qint64 _data = 0;
    const char *_error = nullptr;
};

class BoundedSslServer : public QSslServer {
    Q_OBJECT
public:
    // The largest body a request for that path may carry.
    using BodyBound = std::function<qint64(const QString &path)>;

    explicit BoundedSslServer(BodyBound bound, QObject *parent = nullptr);

    // Hands the connection on with the watch already in front of every reader that comes later.
    QTcpSocket *nextPendingConnection() override;

    // A request head: method, path without query, and what it says of its body.
    struct Head {
        QByteArray method;
        QByteArray target; // path and query as sent
        QString path;      // without the query
        int minorVersion = 1;
        QList<QPair<QByteArray, QByteArray>> headers; // names in lower case, values trimmed
        qint64 length = 0;                            // Content-Length; 0 when missing
        bool chunked = false;
        bool upgrade = false; // a WebSocket handshake
        bool keepAlive = true;
        bool expectContinue = false;
        QByteArray error; // why the head cannot be followed; empty when it can

        [[nodiscard]] bool followable() const { return error.isEmpty(); }
        // The first header of that (lower-case) name, or empty.
        [[nodiscard]] QByteArray value(const QByteArray &name) const;
    };
    // Reads a whole head (its final empty line may be left out); `error` tells what is wrong.
    [[nodiscard]] static Head parseHead(const QByteArray &head);

    // A route whose request bodies go to what `open` makes instead of the HTTP server (which
    // then sees nothing of the request). Its bound is the BodyBound of its path.
    using StreamedRoute =
        std::function<std::unique_ptr<StreamedBody>(const Head &head, const QHostAddress &peer)>;
    void addStreamedRoute(const QByteArray &method, const QString &path, StreamedRoute open);
    [[nodiscard]] const StreamedRoute *streamedRoute(const QByteArray &method, const QString &path) const;
    [[nodiscard]] qint64 boundFor(const QString &path) const { return _bound(path); }

    // The open connection from that peer address and port (a WebSocket's, say), or null.
    [[nodiscard]] QSslSocket *connection(const QHostAddress &peer, quint16 port) const;

    // How long a refused connection is still read (and its bytes dropped) so that the client
    // hears the answer rather than a reset.
    static constexpr int lingerMs = 2000;
    // What the listener reads of a connection at a time.
    static constexpr qint64 readChunkBytes = 256 * 1024;

private:
    BodyBound _bound;
    QList<QPair<QPair<QByteArray, QString>, StreamedRoute>> _streamed;
    QList<QPointer<QSslSocket>> _connections;
};

} // namespace korvelin::devservice
