#include "bounded_server.h"

#include "log.h"

#include <QPointer>
#include <QTcpSocket>

#include <algorithm>

namespace korvelin::devservice {

namespace {

// Heads larger than this are not followed (the server refuses them itself).
constexpr qsizetype maxHeadBytes = 64 * 1024;

// Follows one connection: collects each request head, then skips the body it announces.
class BodyWatch : public QObject {
public:
    BodyWatch(QTcpSocket *socket, BoundedSslServer::BodyBound bound)
        : QObject(socket), _socket(socket), _bound(std::move(bound))
    {
        _connection = connect(socket, &QTcpSocket::readyRead, this, &BodyWatch::onReadyRead);
    }

private:
    void stop()
    {
        disconnect(_connection);
        _head.clear();
    }

    void onReadyRead()
    {
        // The server reads everything that arrived after this runs; what is peeked here is
        // exactly what came since the last time.
        const QByteArray fresh = _socket->peek(_socket->bytesAvailable());
        qsizetype pos = 0;
        while (pos < fresh.size()) {
            if (_skip > 0) {
                const qint64 n = std::min<qint64>(_skip, fresh.size() - pos);
                _skip -= n;
                pos += n;
                continue;
            }
            const qsizetype before = _head.size();
            _head.append(fresh.constData() + pos, fresh.size() - pos);
            const qsizetype end = _head.indexOf("\r\n\r\n");
            if (end < 0) {
                if (_head.size() > maxHeadBytes)
                    stop();
                return;
            }
            pos += end + 4 - before;
            const BoundedSslServer::Head head = BoundedSslServer::parseHead(_head.left(end));
            _head.clear();
            if (!head.followable)
                return stop();
            if (head.length > _bound(head.path))
                return refuse(head, head.length - (fresh.size() - pos));
            _skip = head.length;
        }
    }

    // Answers 413 and takes the connection from the server: the body that follows is read and
    // dropped as it comes, so the client hears the answer instead of a reset, and nothing of it
    // is kept. `left`: the body's bytes that have not arrived yet.
    void refuse(const BoundedSslServer::Head &head, qint64 left)
    {
        stop();
        qCInfo(lcDev).noquote() << QStringLiteral("refusing a body of ") + QString::number(head.length) +
                                       QStringLiteral(" bytes for ") + head.path;
        disconnect(_socket, &QTcpSocket::readyRead, nullptr, nullptr);
        // The server may have begun a transaction on the head's first bytes; what it read goes.
        if (_socket->isTransactionStarted())
            _socket->commitTransaction();
        (void)_socket->readAll();
        const QByteArray body = R"({"error":"PAYLOAD_TOO_LARGE"})";
        _socket->write(
            "HTTP/1.1 413 Payload Too Large\r\nContent-Type: application/json\r\nContent-Length: " +
            QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
        _left = left;
        if (_left <= 0)
            return _socket->disconnectFromHost();
        connect(_socket, &QTcpSocket::readyRead, this, [this] {
            _left -= _socket->readAll().size();
            if (_left <= 0)
                _socket->disconnectFromHost();
        });
    }

    QTcpSocket *_socket;
    BoundedSslServer::BodyBound _bound;
    QMetaObject::Connection _connection;
    QByteArray _head;
    qint64 _skip = 0;
    qint64 _left = 0; // of a refused body
};

} // namespace

BoundedSslServer::BoundedSslServer(BodyBound bound, QObject *parent)
    : QSslServer(parent), _bound(std::move(bound))
{
}

QTcpSocket *BoundedSslServer::nextPendingConnection()
{
    QTcpSocket *socket = QSslServer::nextPendingConnection();
    if (socket)
        new BodyWatch(socket, _bound);
    return socket;
}

BoundedSslServer::Head BoundedSslServer::parseHead(const QByteArray &head)
{
    const QList<QByteArray> lines = head.split('\n');
    const QList<QByteArray> request = lines.value(0).trimmed().split(' ');
    if (request.size() != 3 || !request[2].startsWith("HTTP/1.") || request[0].isEmpty())
        return {};
    Head h;
    h.method = request[0];
    h.path = QString::fromLatin1(
        request[1].left(request[1].indexOf('?') < 0 ? request[1].size() : request[1].indexOf('?')));
    bool lengthSeen = false;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            return {};
        const QByteArray name = line.left(colon).trimmed().toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (name == "content-length") {
            bool ok = false;
            const qint64 n = value.toLongLong(&ok);
            // Two lengths, or one that is no count, leave the body's end unknown.
            if (!ok || n < 0 || lengthSeen)
                return {};
            h.length = n;
            lengthSeen = true;
        } else if (name == "transfer-encoding" || name == "upgrade") {
            // A chunked body or a WebSocket handshake: from here on the server reads alone.
            return {};
        }
    }
    h.followable = true;
    return h;
}

} // namespace korvelin::devservice
