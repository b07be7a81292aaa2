#include "app/single_instance.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QSysInfo>
#include <QThread>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#else
#include <QLockFile>
#endif

namespace korvelin {

namespace {
constexpr char kRaise[] = "raise\n";
constexpr char kRaised[] = "ok\n";

QString lockPathIn(const QString &folder)
{
    return QDir(folder).filePath(QStringLiteral("instance.lock"));
}
} // namespace

class SingleInstance::ProfileLock {
public:
    explicit ProfileLock(const QString &path)
#ifdef Q_OS_UNIX
        : _path(path)
#else
        : _file(path)
#endif
    {
#ifndef Q_OS_UNIX
        // The age of the lock file says nothing: a program may run for weeks. Only a holder that
        // is no longer running leaves a lock that may be taken over.
        _file.setStaleLockTime(0);
#endif
    }

    ~ProfileLock()
    {
#ifdef Q_OS_UNIX
        // The file stays: removing it would let a later start lock a new file while another one
        // still holds the old one.
        if (_fd >= 0)
            ::close(_fd);
#endif
    }

    ProfileLock(const ProfileLock &) = delete;
    ProfileLock &operator=(const ProfileLock &) = delete;

    bool tryLock()
    {
#ifdef Q_OS_UNIX
        if (_fd >= 0)
            return true;
        const QByteArray native = QFile::encodeName(_path);
        const int fd = ::open(native.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0)
            return false;
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            return false;
        }
        // Who holds it, in the lines Qt's lock files have: the process id, the program, the host.
        const QByteArray info = QByteArray::number(QCoreApplication::applicationPid()) + '\n' +
                                QCoreApplication::applicationName().toUtf8() + '\n' +
                                QSysInfo::machineHostName().toUtf8() + '\n';
        if (::ftruncate(fd, 0) == 0)
            (void)!::pwrite(fd, info.constData(), std::size_t(info.size()), 0);
        _fd = fd;
        return true;
#else
        return _file.tryLock(0);
#endif
    }

    // The holder's process id as its file says it; 0 if unknown.
    [[nodiscard]] qint64 holderPid() const
    {
#ifdef Q_OS_UNIX
        QFile file(_path);
        if (!file.open(QIODevice::ReadOnly))
            return 0;
        bool ok = false;
        const qint64 pid = file.readLine(32).trimmed().toLongLong(&ok);
        return ok && pid > 0 ? pid : 0;
#else
        qint64 pid = 0;
        QString host;
        QString app;
        return _file.getLockInfo(&pid, &host, &app) ? pid : 0;
#endif
    }

private:
#ifdef Q_OS_UNIX
    QString _path;
    int _fd = -1;
#else
    QLockFile _file;
#endif
};

SingleInstance::SingleInstance(QString dataFolder, QObject *parent)
    : QObject(parent), _dataFolder(std::move(dataFolder)),
      _lock(std::make_unique<ProfileLock>(lockPathIn(_dataFolder)))
{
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
    if (_lock->tryLock()) {
        listen();
        return Claim::first;
    }
    _holderPid = _lock->holderPid();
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
