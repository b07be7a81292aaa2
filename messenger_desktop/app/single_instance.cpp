#include "app/single_instance.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QSysInfo>
#include <QThread>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#ifdef Q_OS_UNIX
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#else
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#endif

namespace korvelin {

namespace {
constexpr char kRaise[] = "raise\n";
constexpr char kRaised[] = "ok\n";
// A caller's request is one short line; a longer one is not a request.
constexpr qsizetype kLineLimit = 64;
#ifdef Q_OS_UNIX
constexpr std::size_t kCallerLimit = 16;
constexpr int kBacklog = 16;
#endif

QString lockPathIn(const QString &folder)
{
    return QDir(folder).filePath(QStringLiteral("instance.lock"));
}
} // namespace

#ifdef Q_OS_UNIX

namespace {

// The socket's address, or nothing when the path does not fit one.
std::optional<sockaddr_un> addressOf(const QByteArray &path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.isEmpty() || std::size_t(path.size()) >= sizeof(address.sun_path))
        return std::nullopt;
    std::memcpy(address.sun_path, path.constData(), std::size_t(path.size()));
    return address;
}

QString systemError(const char *what)
{
    return QStringLiteral("%1: %2").arg(QString::fromLatin1(what),
                                        QString::fromLocal8Bit(std::strerror(errno)));
}

// Asks the program listening at `path` to bring its window forward; true once it said it did.
bool askToRaise(const QString &path, const QDeadlineTimer &deadline)
{
    const auto address = addressOf(QFile::encodeName(path));
    if (!address)
        return false;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return false;
    QByteArray answer;
    bool asked = ::connect(fd, reinterpret_cast<const sockaddr *>(&*address), sizeof(*address)) == 0 &&
                 ::send(fd, kRaise, sizeof(kRaise) - 1, MSG_NOSIGNAL) == qsizetype(sizeof(kRaise) - 1);
    while (asked && !answer.contains('\n') && answer.size() < kLineLimit) {
        pollfd readable{fd, POLLIN, 0};
        const int ready = ::poll(&readable, 1, int(std::max<qint64>(deadline.remainingTime(), 0)));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            break;
        char chunk[kLineLimit];
        const ssize_t got = ::recv(fd, chunk, sizeof(chunk), 0);
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (got <= 0)
            break;
        answer.append(chunk, got);
    }
    ::close(fd);
    return answer.startsWith(kRaised);
}

} // namespace

// The listening socket and the callers connected to it, on the GUI thread's event loop.
class SingleInstance::Listener {
public:
    explicit Listener(std::function<void()> raise) : _raise(std::move(raise)) {}

    ~Listener()
    {
        _callers.clear();
        if (_fd >= 0) {
            _notifier.reset();
            ::close(_fd);
            // The socket's file goes with it, as long as it is still the one this listener made.
            struct stat now {};
            if (::lstat(_path.constData(), &now) == 0 && now.st_dev == _bound.st_dev &&
                now.st_ino == _bound.st_ino)
                ::unlink(_path.constData());
        }
    }

    Listener(const Listener &) = delete;
    Listener &operator=(const Listener &) = delete;

    bool listen(const QString &path, QString *error)
    {
        _path = QFile::encodeName(path);
        const auto address = addressOf(_path);
        if (!address) {
            *error = QStringLiteral("the socket's path is too long: %1").arg(path);
            return false;
        }
        // The socket is made in a folder only this user can enter and only then moved to its place,
        // so nobody else can connect to it before it is this user's alone.
        QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath()) + "/.korvelin-XXXXXX";
        if (!::mkdtemp(folder.data())) {
            *error = systemError("mkdtemp");
            return false;
        }
        const QByteArray staged = folder + "/s";
        const auto cleanUp = qScopeGuard([&] {
            ::unlink(staged.constData());
            ::rmdir(folder.constData());
        });
        const auto stagedAddress = addressOf(staged);
        if (!stagedAddress) {
            *error = QStringLiteral("the socket's path is too long: %1").arg(QFile::decodeName(staged));
            return false;
        }
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) {
            *error = systemError("socket");
            return false;
        }
        const auto fail = [&](const char *what) {
            *error = systemError(what);
            ::close(fd);
            return false;
        };
        if (::bind(fd, reinterpret_cast<const sockaddr *>(&*stagedAddress), sizeof(*stagedAddress)) != 0)
            return fail("bind");
        if (::chmod(staged.constData(), S_IRUSR | S_IWUSR) != 0)
            return fail("chmod");
        if (::lstat(staged.constData(), &_bound) != 0)
            return fail("lstat");
        if (::listen(fd, kBacklog) != 0)
            return fail("listen");
        // A socket file left by a program that crashed is replaced; the lock says none runs.
        if (::rename(staged.constData(), _path.constData()) != 0)
            return fail("rename");
        _fd = fd;
        _notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
        QObject::connect(_notifier.get(), &QSocketNotifier::activated, _notifier.get(),
                         [this] { acceptAll(); });
        return true;
    }

private:
    // One connected caller: its first line is read, answered when it asks for the window, and then
    // the connection is closed.
    struct Caller {
        int fd = -1;
        quint64 id = 0;
        std::unique_ptr<QSocketNotifier> notifier;
        QByteArray line;
        ~Caller()
        {
            notifier.reset();
            if (fd >= 0)
                ::close(fd);
        }
    };

    void acceptAll()
    {
        for (;;) {
            const int fd = ::accept4(_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd < 0) {
                if (errno == EINTR || errno == ECONNABORTED)
                    continue;
                if (errno != EAGAIN && errno != EWOULDBLOCK) {
                    // Out of descriptors, say: the waiting caller would wake the loop again at
                    // once, so the listener rests a moment instead.
                    _notifier->setEnabled(false);
                    QTimer::singleShot(std::chrono::seconds(1), _notifier.get(),
                                       [notifier = _notifier.get()] { notifier->setEnabled(true); });
                }
                return;
            }
            // Callers that keep their connections open without asking do not pile up: the one
            // that waits longest makes room, so a later start still gets in.
            if (_callers.size() >= kCallerLimit)
                _callers.erase(_callers.begin());
            auto caller = std::make_unique<Caller>();
            caller->fd = fd;
            caller->id = ++_lastCallerId;
            caller->notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
            Caller *raw = caller.get();
            QObject::connect(raw->notifier.get(), &QSocketNotifier::activated, raw->notifier.get(),
                             [this, raw] { read(raw); });
            _callers.push_back(std::move(caller));
        }
    }

    void read(Caller *caller)
    {
        bool done = false;
        for (;;) {
            char chunk[kLineLimit];
            const ssize_t got = ::recv(caller->fd, chunk, std::size_t(kLineLimit - caller->line.size()), 0);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0 && errno == EAGAIN)
                break;
            if (got <= 0) {
                done = true;
                break;
            }
            caller->line.append(chunk, got);
            if (caller->line.contains('\n') || caller->line.size() >= kLineLimit) {
                done = true;
                break;
            }
        }
        if (!done)
            return;
        if (caller->line.left(caller->line.indexOf('\n') + 1) == kRaise) {
            _raise();
            (void)::send(caller->fd, kRaised, sizeof(kRaised) - 1, MSG_NOSIGNAL);
        }
        // Closed from the event loop: this runs inside the caller's own notifier.
        caller->notifier->setEnabled(false);
        QMetaObject::invokeMethod(
            _notifier.get(),
            [this, id = caller->id] {
                std::erase_if(_callers, [id](const std::unique_ptr<Caller> &c) { return c->id == id; });
            },
            Qt::QueuedConnection);
    }

    std::function<void()> _raise;
    QByteArray _path;
    struct stat _bound {};
    int _fd = -1;
    quint64 _lastCallerId = 0;
    std::unique_ptr<QSocketNotifier> _notifier;
    std::vector<std::unique_ptr<Caller>> _callers;
};

#else

namespace {

bool askToRaise(const QString &name, const QDeadlineTimer &deadline)
{
    QLocalSocket socket;
    socket.connectToServer(name);
    if (!socket.waitForConnected(200))
        return false;
    socket.write(kRaise);
    socket.flush();
    while (!socket.canReadLine() &&
           socket.waitForReadyRead(int(std::max<qint64>(deadline.remainingTime(), 1))))
        ;
    return socket.readLine(kLineLimit) == kRaised;
}

} // namespace

class SingleInstance::Listener {
public:
    explicit Listener(std::function<void()> raise) : _raise(std::move(raise)) {}
    ~Listener() { _server.close(); }

    bool listen(const QString &name, QString *error)
    {
        _server.setSocketOptions(QLocalServer::UserAccessOption);
        // A socket left by a program that crashed is in the way; the lock says none runs.
        QLocalServer::removeServer(name);
        if (!_server.listen(name)) {
            *error = _server.errorString();
            return false;
        }
        QObject::connect(&_server, &QLocalServer::newConnection, &_server, [this] {
            while (QLocalSocket *socket = _server.nextPendingConnection()) {
                QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
                QObject::connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
                    if (!socket->canReadLine() && socket->bytesAvailable() < kLineLimit)
                        return;
                    if (socket->readLine(kLineLimit) == kRaise) {
                        _raise();
                        socket->write(kRaised);
                        socket->flush();
                    }
                    socket->disconnectFromServer();
                });
            }
        });
        return true;
    }

private:
    std::function<void()> _raise;
    QLocalServer _server;
};

#endif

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

SingleInstance::~SingleInstance() = default;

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
        if (askToRaise(socketName(), deadline))
            return Claim::forwarded;
        QThread::msleep(50);
    } while (!deadline.hasExpired());
    return Claim::inUse;
}

void SingleInstance::listen()
{
    _listener = std::make_unique<Listener>([this] { emit raiseRequested(); });
    QString error;
    if (!_listener->listen(socketName(), &error)) {
        _listener.reset();
        qWarning().noquote() << QStringLiteral(
                                    "DesktopApp: cannot listen for later starts on this profile: ") +
                                    error;
    }
}

} // namespace korvelin
