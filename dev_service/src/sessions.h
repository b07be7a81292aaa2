#pragma once
// One WebSocket connection of a client (a device) and the registry of all of them.
//
// A Session owns its socket. The registry owns the sessions; a session whose socket ends is
// removed and deleted later, so handlers may hold a Session& for the length of one frame.

#include <QList>
#include <QObject>
#include <QString>
#include <QWebSocket>

#include <chrono>
#include <map>
#include <memory>

namespace korvelin::devservice {

class Session : public QObject {
    Q_OBJECT
public:
    Session(quint64 id, std::unique_ptr<QWebSocket> socket, QObject *parent = nullptr);
    ~Session() override;

    [[nodiscard]] quint64 id() const { return _id; }
    [[nodiscard]] bool isAuthenticated() const { return !_user.isEmpty(); }
    // Empty until "auth" succeeded.
    [[nodiscard]] const QString &user() const { return _user; }
    [[nodiscard]] const QString &token() const { return _token; }
    [[nodiscard]] const QString &deviceId() const { return _deviceId; }
    [[nodiscard]] const QString &deviceName() const { return _deviceName; }
    [[nodiscard]] const QString &platform() const { return _platform; }
    [[nodiscard]] QString peerDescription() const;

    void authenticate(const QString &user, const QString &token, const QString &deviceId,
                      const QString &deviceName, const QString &platform);

    void sendText(const QString &text);
    // What was handed to the socket and not written yet, in bytes (about: the frames' texts).
    [[nodiscard]] qint64 pendingOutput() const { return _pendingOutput; }
    void close();
    // A dead line: from now on nothing this connection sends reaches the service, while it
    // stays open, as when the network went away without a word.
    void deafen() { _deaf = true; }
    [[nodiscard]] bool isDeaf() const { return _deaf; }
    // The connection ended: nothing sent reaches the client any more.
    [[nodiscard]] bool hasEnded() const { return _ended; }
    // Closes the connection when it has not authenticated by then.
    void closeUnlessAuthenticatedWithin(std::chrono::milliseconds timeout);

signals:
    void textReceived(korvelin::devservice::Session *session, const QString &text);
    void ended(korvelin::devservice::Session *session);
    // The socket wrote some of the pending output.
    void outputWritten(korvelin::devservice::Session *session);

private:
    quint64 _id;
    std::unique_ptr<QWebSocket> _socket;
    QString _user;
    QString _token;
    QString _deviceId;
    QString _deviceName;
    QString _platform;
    qint64 _pendingOutput = 0;
    bool _ended = false;
    bool _deaf = false;
};

class SessionRegistry : public QObject {
    Q_OBJECT
public:
    explicit SessionRegistry(QObject *parent = nullptr) : QObject(parent) {}

    // Takes the socket; the session is announced through sessionAdded.
    Session *add(std::unique_ptr<QWebSocket> socket);

    [[nodiscard]] QList<Session *> all() const;
    // Authenticated sessions of a user (lower-case name).
    [[nodiscard]] QList<Session *> ofUser(const QString &user) const;

signals:
    void sessionAdded(korvelin::devservice::Session *session);
    void sessionRemoved(quint64 id);

private:
    void remove(Session *session);

    quint64 _nextId = 1;
    std::map<quint64, Session *> _sessions;
};

} // namespace korvelin::devservice
