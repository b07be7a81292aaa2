#include "app/single_instance.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDebug>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>

namespace korvelin {

namespace {
constexpr char kRaise[] = "raise\n";
constexpr char kRaised[] = "ok\n";

QString lockPathIn(const QString &folder)
{
    return QDir(folder).filePath(QStringLiteral("instance.lock"));
}
} // namespace

SingleInstance::SingleInstance(QString dataFolder, QObject *parent)
    : QObject(parent), _dataFolder(std::move(dataFolder)), _lock(lockPathIn(_dataFolder))
{
    // The age of the lock file says nothing: a program may run for weeks. Only a holder that is
    // no longer running leaves a lock that may be taken over.
    _lock.setStaleLockTime(0);
}

SingleInstance::~SingleInstance()
{
    if (_server)
        _server->close();
}

QString SingleInstance::lockFilePath() const
{
    return lockPathIn(_dataFolder);
}

QString SingleInstance::socketName() const
{
    // Short enough for a socket path, the same for every start on this data folder, and in a
    // folder only this user can enter.
    const QByteArray hash =
        QCryptographicHash::hash(QDir(_dataFolder).absolutePath().toUtf8(), QCryptographicHash::Sha256)
            .toHex()
            .left(24);
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty())
        folder = _dataFolder;
    return QDir(folder).filePath(QStringLiteral("korvelin-") + QString::fromLatin1(hash) +
                                 QStringLiteral(".sock"));
}

SingleInstance::Claim SingleInstance::claim(std::chrono::milliseconds answerWait)
{
    QDir().mkpath(_dataFolder);
    if (_lock.tryLock(0)) {
        listen();
        return Claim::first;
    }
    QString host;
    QString app;
    _lock.getLockInfo(&_holderPid, &host, &app);
    // The running program may be starting still and not listen yet.
    const QDeadlineTimer deadline(answerWait);
    do {
        QLocalSocket socket;
        socket.connectToServer(socketName());
        if (socket.waitForConnected(200)) {
            socket.write(kRaise);
            socket.flush();
            while (!socket.canReadLine() &&
                   socket.waitForReadyRead(int(std::max<qint64>(deadline.remainingTime(), 1))))
                ;
            if (socket.readLine() == kRaised)
                return Claim::forwarded;
        }
        QThread::msleep(50);
    } while (!deadline.hasExpired());
    return Claim::inUse;
}

void SingleInstance::listen()
{
    _server = std::make_unique<QLocalServer>();
    _server->setSocketOptions(QLocalServer::UserAccessOption);
    // A socket file left by a program that crashed is in the way; the lock says none runs.
    QLocalServer::removeServer(socketName());
    if (!_server->listen(socketName())) {
        qWarning().noquote() << QStringLiteral(
                                    "DesktopApp: cannot listen for later starts on this profile: ") +
                                    _server->errorString();
        return;
    }
    connect(_server.get(), &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *socket = _server->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                if (!socket->canReadLine())
                    return;
                if (socket->readLine(64) == kRaise) {
                    emit raiseRequested();
                    socket->write(kRaised);
                    socket->flush();
                }
                socket->disconnectFromServer();
            });
        }
    });
}

} // namespace korvelin
