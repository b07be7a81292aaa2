#pragma once
// The TLS listener under the HTTPS interface, with a bound on request bodies.
//
// Qt's HTTP server reads a request whole before any route sees it, so a body that announces
// hundreds of megabytes would sit in memory first. This listener watches the bytes of each
// connection as they arrive, ahead of the server: a request head whose Content-Length exceeds
// the bound for its path is answered 413 at once and the connection closed, before its body is
// read. What it cannot follow (a chunked body, a WebSocket upgrade, a head it cannot read) it
// leaves to the server, whose routes bound what they keep. GUI thread; one per service.

#include <QByteArray>
#include <QSslServer>
#include <QString>

#include <functional>

namespace korvelin::devservice {

class BoundedSslServer : public QSslServer {
    Q_OBJECT
public:
    // The largest body a request for that path may announce.
    using BodyBound = std::function<qint64(const QString &path)>;

    explicit BoundedSslServer(BodyBound bound, QObject *parent = nullptr);

    // Hands the connection on with the watch already in front of every reader that comes later.
    QTcpSocket *nextPendingConnection() override;

    // A request head: method, path without query, and what it says of its body.
    struct Head {
        QByteArray method;
        QString path;
        qint64 length = 0;       // Content-Length; 0 when missing
        bool followable = false; // the body's end can be found from the head
    };
    // None of the members set when the head is no HTTP/1 request head.
    [[nodiscard]] static Head parseHead(const QByteArray &head);

private:
    BodyBound _bound;
};

} // namespace korvelin::devservice
