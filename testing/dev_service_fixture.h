#pragma once
// The local service for end-to-end tests.
//
//   korvelin::testing::DevService service({.users = {"anna:anna1234", "ben:ben1234"}});
//   QVERIFY2(service.start(), qPrintable(service.errorText()));
//   ServiceEndpoint endpoint(service.host());          // "127.0.0.1:PORT"
//   endpoint.addCaFile(service.caFile());
//   service.setPongs(false);                           // control interface, see dev_service/README.md
//
// start() runs the binary named by KORVELIN_DEV_SERVICE on a free port with the test
// certificates (KORVELIN_TEST_CERTS) and waits for its listening line. The control calls wait
// for their answer in a local event loop (so the client under test keeps running) and give an
// empty object when the call failed; lastControlError() tells why. The destructor kills the
// process. Lives on the test's thread.

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>

namespace korvelin::testing {

class DevService {
public:
    struct Options {
        // "name:password" pairs.
        QStringList users{QStringLiteral("anna:anna1234"), QStringLiteral("ben:ben1234")};
        QString domain; // empty: the service's default, "korvelin.local"
        bool control = true;
        QStringList extraArguments;
        int startTimeoutMs = 20000;
    };

    // One frame the service received, in arrival order.
    struct Frame {
        qint64 seq = 0;
        qint64 session = 0;
        QString user; // empty before the session authenticated
        QString deviceId;
        QString text;
        [[nodiscard]] QJsonObject json() const; // the text parsed as an object, or empty
    };

    DevService();
    explicit DevService(Options options);
    ~DevService();
    DevService(const DevService &) = delete;
    DevService &operator=(const DevService &) = delete;

    [[nodiscard]] bool start();
    // Kills the service (as a crash would) and starts it again on the same port, where its
    // clients find it; with a state folder in the arguments it comes back with what it held.
    [[nodiscard]] bool restart();
    void stop();
    [[nodiscard]] bool isRunning() const;
    [[nodiscard]] QString errorText() const { return _error; }
    // Everything the process printed so far.
    [[nodiscard]] QString output() const { return _output; }

    [[nodiscard]] quint16 port() const { return _port; }
    // "127.0.0.1:PORT": tests reach the service by address, never through name lookup (the
    // certificate also covers "localhost").
    [[nodiscard]] QString host() const;
    [[nodiscard]] QString domain() const;
    [[nodiscard]] QString address(const QString &user) const; // "user@domain"
    [[nodiscard]] static QString certsDir();
    [[nodiscard]] static QString caFile();

    // Raw control calls: POST with a JSON body, GET with a query.
    QJsonObject controlPost(const QString &path, const QJsonObject &body = {});
    QJsonObject controlGet(const QString &path);
    [[nodiscard]] QString lastControlError() const { return _controlError; }

    // The control interface, one helper per route. An empty user means every session.
    int closeConnections(const QString &user = {});
    // The user's connections stay open but nothing they send arrives any more.
    int deafenConnections(const QString &user = {});
    bool setPongs(bool answer);
    bool setAuthAnswers(bool answer);
    bool setRefuseConnections(bool refuse);
    int terminateSession(const QString &user, const QString &reason = {}, bool close = false);
    int inject(const QString &user, const QString &text);
    int injectFrame(const QString &user, const QJsonObject &frame);
    QList<Frame> frames(const QString &user = {});
    // Only JSON frames of this type.
    QList<Frame> framesOfType(const QString &type, const QString &user = {});
    bool clearFrames();
    QJsonArray sessions(const QString &user = {});

private:
    [[nodiscard]] bool startOn(quint16 port);
    QJsonObject call(const QByteArray &verb, const QString &pathAndQuery, const QByteArray &body);

    Options _options;
    std::unique_ptr<QProcess> _process;
    QString _output;
    QString _error;
    QString _controlError;
    quint16 _port = 0;
};

} // namespace korvelin::testing
