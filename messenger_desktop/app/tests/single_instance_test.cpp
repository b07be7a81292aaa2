// One program per profile: the lock, the request to a running program, a lock left behind, a
// held lock whose file was changed, callers that do not ask properly, and the socket's file.

#include "korvelin_test.h"

#include "app/single_instance.h"

#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <thread>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

using namespace korvelin;
using namespace std::chrono_literals;

namespace {
// claim() of a later start on `folder`, run beside this event loop as another process would.
SingleInstance::Claim laterStart(const QString &folder)
{
    std::atomic<bool> done{false};
    SingleInstance::Claim claim = SingleInstance::Claim::first;
    std::thread later([&] {
        SingleInstance second(folder);
        claim = second.claim(10s);
        done = true;
    });
    const bool ended = QTest::qWaitFor([&] { return done.load(); }, 20000);
    later.join();
    return ended ? claim : SingleInstance::Claim::first;
}
} // namespace

class SingleInstanceTest : public QObject {
    Q_OBJECT
private slots:
    void aSecondStartOnTheProfileBringsTheFirstForward()
    {
        QTemporaryDir dir;
        SingleInstance first(dir.path());
        QCOMPARE(first.claim(), SingleInstance::Claim::first);
        QSignalSpy raised(&first, &SingleInstance::raiseRequested);

        // The later start runs beside this event loop, as another process would.
        std::atomic<bool> done{false};
        SingleInstance::Claim claim = SingleInstance::Claim::first;
        qint64 holder = 0;
        std::thread later([&] {
            SingleInstance second(dir.path());
            claim = second.claim(10s);
            holder = second.holderPid();
            done = true;
        });
        const bool ended = QTest::qWaitFor([&] { return done.load(); }, 20000);
        later.join();
        QVERIFY(ended);
        QCOMPARE(claim, SingleInstance::Claim::forwarded);
        QCOMPARE(holder, QCoreApplication::applicationPid());
        QCOMPARE(raised.count(), 1);

        // Another profile is another program's.
        QTemporaryDir other;
        SingleInstance elsewhere(other.path());
        QCOMPARE(elsewhere.claim(), SingleInstance::Claim::first);
    }

    // A program that ended without releasing the profile (a crash) does not keep it.
    void aLockLeftByAProgramThatEndedIsTakenOver()
    {
        QTemporaryDir dir;
        QString lockPath;
        QByteArray info;
        {
            SingleInstance crashed(dir.path());
            QCOMPARE(crashed.claim(), SingleInstance::Claim::first);
            lockPath = crashed.lockFilePath();
            QFile f(lockPath);
            QVERIFY(f.open(QIODevice::ReadOnly));
            info = f.readAll();
        }
        // Written back as a process that is gone would have left it.
        QProcess gone;
        gone.start(QStringLiteral("true"), {});
        QVERIFY(gone.waitForStarted());
        const qint64 gonePid = gone.processId();
        QVERIFY(gone.waitForFinished());
        QList<QByteArray> lines = info.split('\n');
        lines[0] = QByteArray::number(gonePid);
        {
            QFile f(lockPath);
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(lines.join('\n'));
        }
        SingleInstance next(dir.path());
        QCOMPARE(next.claim(100ms), SingleInstance::Claim::first);
    }

    // What the lock file says decides nothing while its holder runs: a file emptied or naming a
    // process that is gone does not let a later start take a profile in use.
    void aHeldProfileIsNotTakenOverWhateverItsFileSays()
    {
        const QList<QByteArray> contents{QByteArray(), QByteArray("1\n"), QByteArray("999999999\nx\ny\n")};
        for (const QByteArray &content : contents) {
            QTemporaryDir dir;
            SingleInstance running(dir.path());
            QCOMPARE(running.claim(), SingleInstance::Claim::first);
            {
                QFile f(running.lockFilePath());
                QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
                f.write(content);
            }
            // The running program answers from this event loop.
            QCOMPARE(laterStart(dir.path()), SingleInstance::Claim::forwarded);
        }
    }

    // Any program of this user can connect. One that says nothing, too much or something else is
    // not answered and does not hold up the program; many of them do not keep a later start out.
    void aCallerThatDoesNotAskProperlyIsNotAnswered()
    {
        QTemporaryDir dir;
        SingleInstance running(dir.path());
        QCOMPARE(running.claim(), SingleInstance::Claim::first);
        QSignalSpy raised(&running, &SingleInstance::raiseRequested);

        struct Case {
            QByteArray says;
            bool dropped; // the program closes the connection without an answer
        };
        const QList<Case> cases{{QByteArray(), false},
                                {QByteArray("rai"), false},
                                {QByteArray("hello\n"), true},
                                {QByteArray("raise now\n"), true},
                                {QByteArray(500, 'x'), true}};
        std::vector<std::unique_ptr<QLocalSocket>> callers;
        for (const Case &c : cases) {
            auto caller = std::make_unique<QLocalSocket>();
            caller->connectToServer(running.socketName());
            QVERIFY(caller->waitForConnected(2000));
            caller->write(c.says);
            caller->flush();
            callers.push_back(std::move(caller));
        }
        for (std::size_t i = 0; i < callers.size(); ++i) {
            QLocalSocket &caller = *callers[i];
            if (cases[int(i)].dropped)
                QTRY_COMPARE(caller.state(), QLocalSocket::UnconnectedState);
            QCOMPARE(caller.readAll(), QByteArray());
        }
        QCOMPARE(raised.count(), 0);

        // However many keep their connections open without a word, a later start still gets in.
        for (int i = 0; i < 40; ++i) {
            auto silent = std::make_unique<QLocalSocket>();
            silent->connectToServer(running.socketName());
            QVERIFY(silent->waitForConnected(2000));
            callers.push_back(std::move(silent));
            // The running program takes each one as it comes.
            QCoreApplication::processEvents();
        }
        QCOMPARE(laterStart(dir.path()), SingleInstance::Claim::forwarded);
        QCOMPARE(raised.count(), 1);
    }

    // A program of an older build listened through the toolkit's local server, on the same socket
    // with the same lines: a later start and it still find each other, both ways.
    void theToolkitsLocalSocketsSpeakTheSameLines()
    {
        QTemporaryDir dir;
        SingleInstance running(dir.path());
        QCOMPARE(running.claim(), SingleInstance::Claim::first);
        QSignalSpy raised(&running, &SingleInstance::raiseRequested);
        QLocalSocket caller;
        caller.connectToServer(running.socketName());
        QVERIFY(caller.waitForConnected(2000));
        caller.write("raise\n");
        QTRY_VERIFY(caller.canReadLine());
        QCOMPARE(caller.readLine(), QByteArray("ok\n"));
        QCOMPARE(raised.count(), 1);

        // The older build holds the profile's lock and listens through the toolkit.
        QTemporaryDir olderDir;
        SingleInstance olderLock(olderDir.path());
        QCOMPARE(olderLock.claim(), SingleInstance::Claim::first);
        const QString path = olderLock.socketName();
        QFile::remove(path);
        QLocalServer older;
        QVERIFY(older.listen(path));
        int asked = 0;
        connect(&older, &QLocalServer::newConnection, &older, [&] {
            QLocalSocket *socket = older.nextPendingConnection();
            connect(socket, &QLocalSocket::readyRead, socket, [&asked, socket] {
                if (socket->canReadLine() && socket->readLine() == "raise\n") {
                    ++asked;
                    socket->write("ok\n");
                }
            });
        });
        QCOMPARE(laterStart(olderDir.path()), SingleInstance::Claim::forwarded);
        QCOMPARE(asked, 1);
    }

#ifdef Q_OS_UNIX
    // The socket is this user's alone; what lies in its place from a program that crashed is
    // replaced; and the socket's file goes with the program.
    void theSocketIsTheUsersAloneAndGoesWithTheProgram()
    {
        QTemporaryDir dir;
        QString path;
        {
            SingleInstance probe(dir.path());
            path = probe.socketName();
        }
        {
            QFile left(path);
            QVERIFY(left.open(QIODevice::WriteOnly));
            left.write("left behind");
        }
        {
            SingleInstance running(dir.path());
            QCOMPARE(running.claim(), SingleInstance::Claim::first);
            struct stat info {};
            QCOMPARE(::lstat(QFile::encodeName(path).constData(), &info), 0);
            QVERIFY(S_ISSOCK(info.st_mode));
            QCOMPARE(info.st_mode & 0777, mode_t(0600));
            QCOMPARE(laterStart(dir.path()), SingleInstance::Claim::forwarded);
        }
        QVERIFY(!QFile::exists(path));
    }
#endif
};

KORVELIN_TEST(SingleInstanceTest)
#include "single_instance_test.moc"
