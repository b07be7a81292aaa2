/*
 * Runs the dev service as a child process and steers it with JSON requests over TLS. startOn
 * launches the program named in the environment, reads the real port from its output into _port,
 * and stop kills the process and sets the port back to 0. The control methods build a body or
 * query, pass through controlPost or controlGet into call, and turn the answer into a count, a
 * flag or a list. They need a running service: a failed call leaves its reason in _controlError
 * and returns an empty object, which the wrappers turn into -1, false or an empty result.
 */
#include "dev_service_fixture.h"

#include <algorithm>

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>

namespace korvelin::testing {

// Text that is not a JSON object gives an empty object, so its type reads as an empty string in
// framesOfType.
QJsonObject DevService::Frame::json() const { return QJsonDocument::fromJson(text.toUtf8()).object(); }

DevService::DevService() : DevService(Options{}) {}

DevService::DevService(Options options) : _options(std::move(options)) {}

// Stopping here keeps the child process from outliving the fixture.
DevService::~DevService() { stop(); }

QString DevService::certsDir() { return qEnvironmentVariable("KORVELIN_TEST_CERTS"); }

QString DevService::caFile() { return certsDir() + QStringLiteral("/ca.pem"); }

QString DevService::host() const { return QStringLiteral("127.0.0.1:") + QString::number(_port); }

QString DevService::domain() const
{
    return _options.domain.isEmpty() ? QStringLiteral("korvelin.local") : _options.domain.toLower();
}

QString DevService::address(const QString &user) const { return user.toLower() + QLatin1Char('@') + domain(); }

// Port 0 leaves the choice to the service; startOn then learns the number from the line it prints.
bool DevService::start() { return startOn(0); }

bool DevService::restart()
{
    const quint16 port = _port;
    // Reusing the port keeps a client's configured host valid across the restart. After stop() the
    // port is 0, so this returns false: call it without stopping first.
    return port != 0 && startOn(port);
}

bool DevService::startOn(quint16 port)
{
    // Besides ending an earlier run, this sets _port to 0, which the wait loop below takes as "not
    // known yet".
    stop();
    const QString program = qEnvironmentVariable("KORVELIN_DEV_SERVICE");
    if (program.isEmpty() || certsDir().isEmpty()) {
        _error = QStringLiteral("KORVELIN_DEV_SERVICE or KORVELIN_TEST_CERTS is not set (run under CTest)");
        return false;
    }
    QStringList args{QStringLiteral("--port"), QString::number(port),
                     QStringLiteral("--cert"), certsDir() + QStringLiteral("/server.pem"),
                     QStringLiteral("--key"), certsDir() + QStringLiteral("/server.key")};
    for (const QString &u : _options.users)
        args << QStringLiteral("--user") << u;
    if (!_options.domain.isEmpty())
        args << QStringLiteral("--domain") << _options.domain;
    if (_options.control)
        args << QStringLiteral("--control");
    args << _options.extraArguments;

    _process = std::make_unique<QProcess>();
    // With both streams merged, the listening line is found on either one, and error output ends
    // up in _output and so in the failure text.
    _process->setProcessChannelMode(QProcess::MergedChannels);
    _process->start(program, args);
    if (!_process->waitForStarted(_options.startTimeoutMs)) {
        _error = QStringLiteral("cannot start ") + program + QStringLiteral(": ") + _process->errorString();
        return false;
    }
    static const QRegularExpression listening(QStringLiteral("listening on \\S+ port (\\d+)"));
    // This clock starts after waitForStarted has had its own, so a start can take up to twice
    // startTimeoutMs.
    const QDeadlineTimer deadline(_options.startTimeoutMs);
    const qsizetype before = _output.size(); // a run before this one printed its own line
    while (_port == 0) {
        // waitForReadyRead also returns false when the process exits, so a service that dies early
        // fails at once, with what it printed in the error.
        if (deadline.hasExpired() || !_process->waitForReadyRead(static_cast<int>(deadline.remainingTime()))) {
            _output += QString::fromUtf8(_process->readAll());
            _error = QStringLiteral("the dev service did not report listening: ") + _output;
            stop();
            return false;
        }
        _output += QString::fromUtf8(_process->readAll());
        const auto match = listening.match(_output, before);
        if (match.hasMatch())
            _port = static_cast<quint16>(match.captured(1).toUInt());
    }
    // Connected only now because the loop above did the reading itself. From here on, output is
    // collected whenever the test's event loop runs.
    QObject::connect(_process.get(), &QProcess::readyRead, _process.get(),
                     [this] { _output += QString::fromUtf8(_process->readAll()); });
    return true;
}

void DevService::stop()
{
    if (_process) {
        // Cuts the readyRead handler off first, so it does not run during the wait below; the
        // remaining output is read once, after the process has ended.
        _process->disconnect();
        if (_process->state() != QProcess::NotRunning) {
            _process->kill();
            // Waiting for the exit lets restart() bind the same port again.
            _process->waitForFinished(5000);
        }
        _output += QString::fromUtf8(_process->readAll());
        _process.reset();
    }
    _port = 0;
}

bool DevService::isRunning() const { return _process && _process->state() == QProcess::Running; }

namespace {
// Waits in a local event loop (so the client under test keeps running) until `done` or the end
// of the time; whether `done` came true. The loop wakes at every event of the socket.
template <typename Done> bool waitLocally(QSslSocket &socket, Done done, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    // The condition is tested before each wait, and it may do work of its own: call() passes one
    // that reads from the socket.
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QEventLoop loop;
        // The condition is tested again after about 100 ms even if no signal comes, and the wait
        // does not run far past the deadline. The loop is the timer's context, so a late timer
        // cannot reach a destroyed loop.
        QTimer::singleShot(int(std::min<qint64>(deadline.remainingTime(), 100)), &loop, &QEventLoop::quit);
        QObject::connect(&socket, &QSslSocket::encrypted, &loop, &QEventLoop::quit);
        QObject::connect(&socket, &QSslSocket::readyRead, &loop, &QEventLoop::quit);
        QObject::connect(&socket, &QSslSocket::disconnected, &loop, &QEventLoop::quit);
        QObject::connect(&socket, &QSslSocket::errorOccurred, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}
} // namespace

// The control interface is reached over one TLS connection per call on this thread: no
// background network thread is left doing TLS when the test process ends.
QJsonObject DevService::call(const QByteArray &verb, const QString &pathAndQuery, const QByteArray &body)
{
    // The error text belongs to the latest call, so it is cleared before anything can fail.
    _controlError.clear();
    if (!isRunning()) {
        _controlError = QStringLiteral("the dev service is not running");
        return {};
    }
    QSslSocket socket;
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    // The test CA is added to the default roots, so the service's certificate can be verified. If
    // the file cannot be opened, the roots stay as they were and the trouble surfaces as a failed
    // TLS connection.
    auto roots = ssl.caCertificates();
    QFile ca(caFile());
    if (ca.open(QIODevice::ReadOnly))
        roots += QSslCertificate::fromData(ca.readAll(), QSsl::Pem);
    ssl.setCaCertificates(roots);
    socket.setSslConfiguration(ssl);
    socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), _port);
    constexpr int kTimeoutMs = 10000;
    // A refused connection or failed handshake also ends the wait, through UnconnectedState, so
    // isEncrypted has to be asked once more afterwards.
    if (!waitLocally(
            socket,
            [&] { return socket.isEncrypted() || socket.state() == QAbstractSocket::UnconnectedState; },
            kTimeoutMs) ||
        !socket.isEncrypted()) {
        _controlError = QStringLiteral("no TLS connection to the dev service: ") + socket.errorString();
        return {};
    }
    // Content-Length counts the bytes of the body, 0 for a GET. "Connection: close" asks the
    // service to hang up after answering, which marks the end of an answer that gives no length.
    QByteArray request =
        verb + ' ' + pathAndQuery.toUtf8() + " HTTP/1.1\r\nHost: " + host().toUtf8() +
        "\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) +
        "\r\nConnection: close\r\n\r\n" + body;
    socket.write(request);

    // The answer: a status line, headers, then a body of Content-Length bytes (or up to the end).
    QByteArray received;
    // -1 stands for "not seen yet" here and in length, since 0 is a valid body length.
    qsizetype headerEnd = -1;
    qint64 length = -1;
    const auto complete = [&] {
        // Runs at every wake-up, so the answer may arrive in any number of pieces.
        received += socket.readAll();
        if (headerEnd < 0) {
            headerEnd = received.indexOf("\r\n\r\n");
            if (headerEnd < 0)
                return socket.state() == QAbstractSocket::UnconnectedState;
            // Splitting at '\n' leaves a '\r' on the lines, which trimmed() removes. 15 is the
            // length of "content-length:".
            for (const QByteArray &line : received.left(headerEnd).split('\n'))
                if (line.toLower().startsWith("content-length:"))
                    length = line.mid(15).trimmed().toLongLong();
        }
        // The 4 is the blank line's "\r\n\r\n". With headerEnd 60 and length 20, the answer is
        // complete at 84 bytes.
        if (length >= 0)
            return received.size() - headerEnd - 4 >= length;
        return socket.state() == QAbstractSocket::UnconnectedState;
    };
    // A connection that closes before the headers end also satisfies complete, hence the second
    // test.
    if (!waitLocally(socket, complete, kTimeoutMs) || headerEnd < 0) {
        _controlError = QStringLiteral("no answer from the dev service to ") + QString::fromUtf8(verb) +
                        QLatin1Char(' ') + pathAndQuery;
        return {};
    }
    socket.abort();
    const QByteArray answer = received.mid(headerEnd + 4, length >= 0 ? length : -1);
    const QList<QByteArray> status = received.left(received.indexOf("\r\n")).split(' ');
    // "HTTP/1.1 404 Not Found" splits into parts of which the second is 404. A status that is no
    // number becomes 0 and counts as a failure.
    const int code = status.size() > 1 ? status.at(1).toInt() : 0;
    if (code < 200 || code > 299) {
        // Skipping 9 characters drops "HTTP/1.1 " and leaves "404 Not Found", followed by the
        // body.
        _controlError = QStringLiteral("HTTP ") +
                        QString::fromUtf8(received.left(received.indexOf("\r\n")).mid(9)) + QLatin1Char(' ') +
                        QString::fromUtf8(answer);
        return {};
    }
    // A 2xx answer whose body is no JSON object gives an empty object with _controlError still
    // empty.
    return QJsonDocument::fromJson(answer).object();
}

QJsonObject DevService::controlPost(const QString &path, const QJsonObject &body)
{
    return call(QByteArrayLiteral("POST"), path, QJsonDocument(body).toJson(QJsonDocument::Compact));
}

QJsonObject DevService::controlGet(const QString &path) { return call(QByteArrayLiteral("GET"), path, {}); }

namespace {
QJsonObject userBody(const QString &user)
{
    QJsonObject body;
    // An empty user leaves the field out instead of sending an empty string; withUser does the
    // same for the query.
    if (!user.isEmpty())
        body.insert(QStringLiteral("user"), user);
    return body;
}

QString withUser(const QString &path, const QString &user)
{
    if (user.isEmpty())
        return path;
    QUrlQuery q;
    q.addQueryItem(QStringLiteral("user"), user);
    // User "bob" turns /_control/frames into /_control/frames?user=bob.
    return path + QLatin1Char('?') + q.toString(QUrl::FullyEncoded);
}
} // namespace

int DevService::closeConnections(const QString &user)
{
    // -1 means the call failed or gave no number, which keeps it apart from 0, an answer that
    // nothing was closed. The other methods that return a count work the same way.
    return controlPost(QStringLiteral("/_control/close"), userBody(user)).value(QStringLiteral("closed")).toInt(-1);
}

int DevService::deafenConnections(const QString &user)
{
    return controlPost(QStringLiteral("/_control/deafen"), userBody(user))
        .value(QStringLiteral("deafened"))
        .toInt(-1);
}

bool DevService::setPongs(bool answer)
{
    // Looks for the key and not its value: for setPongs(false) the answer {"answer": false} is a
    // success. The next two setters follow this pattern.
    return controlPost(QStringLiteral("/_control/pongs"), {{QStringLiteral("answer"), answer}})
        .contains(QStringLiteral("answer"));
}

bool DevService::setAuthAnswers(bool answer)
{
    return controlPost(QStringLiteral("/_control/auth"), {{QStringLiteral("answer"), answer}})
        .contains(QStringLiteral("answer"));
}

bool DevService::setRefuseConnections(bool refuse)
{
    return controlPost(QStringLiteral("/_control/refuse"), {{QStringLiteral("refuse"), refuse}})
        .contains(QStringLiteral("refuse"));
}

int DevService::terminateSession(const QString &user, const QString &reason, bool close)
{
    QJsonObject body = userBody(user);
    if (!reason.isEmpty())
        body.insert(QStringLiteral("reason"), reason);
    // Sent in both cases, unlike user and reason, which are left out when empty.
    body.insert(QStringLiteral("close"), close);
    return controlPost(QStringLiteral("/_control/terminate"), body).value(QStringLiteral("sent")).toInt(-1);
}

int DevService::inject(const QString &user, const QString &text)
{
    QJsonObject body = userBody(user);
    body.insert(QStringLiteral("text"), text);
    return controlPost(QStringLiteral("/_control/inject"), body).value(QStringLiteral("sent")).toInt(-1);
}

// Posts to the same path as inject, but the payload travels as a nested JSON object under "frame"
// rather than as a string under "text".
int DevService::injectFrame(const QString &user, const QJsonObject &frame)
{
    QJsonObject body = userBody(user);
    body.insert(QStringLiteral("frame"), frame);
    return controlPost(QStringLiteral("/_control/inject"), body).value(QStringLiteral("sent")).toInt(-1);
}

QList<DevService::Frame> DevService::frames(const QString &user)
{
    QList<Frame> out;
    // A failed call and a service without frames both give an empty list; _controlError tells them
    // apart.
    const QJsonArray list =
        controlGet(withUser(QStringLiteral("/_control/frames"), user)).value(QStringLiteral("frames")).toArray();
    for (const auto &v : list) {
        const QJsonObject o = v.toObject();
        // The values are given by position, so their order must follow the members of Frame.
        // Missing fields become 0 or an empty string.
        out.append(Frame{o.value(QStringLiteral("seq")).toInteger(), o.value(QStringLiteral("session")).toInteger(),
                         o.value(QStringLiteral("user")).toString(), o.value(QStringLiteral("deviceId")).toString(),
                         o.value(QStringLiteral("text")).toString()});
    }
    return out;
}

QList<DevService::Frame> DevService::framesOfType(const QString &type, const QString &user)
{
    QList<Frame> out;
    // The filter runs here, on the frames already fetched for the user, so each call transfers the
    // whole list.
    for (const Frame &f : frames(user)) {
        if (f.json().value(QStringLiteral("type")).toString() == type)
            out.append(f);
    }
    return out;
}

bool DevService::clearFrames()
{
    // A failed call has no "ok" field and so reads as false.
    return controlPost(QStringLiteral("/_control/frames/clear")).value(QStringLiteral("ok")).toBool();
}

QJsonArray DevService::sessions(const QString &user)
{
    return controlGet(withUser(QStringLiteral("/_control/sessions"), user)).value(QStringLiteral("sessions")).toArray();
}

} // namespace korvelin::testing
