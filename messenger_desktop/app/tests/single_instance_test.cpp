// One program per profile: the lock, the request to a running program, a lock left behind, and
// a held lock whose file was changed.

#include "korvelin_test.h"

#include "app/single_instance.h"

#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <thread>

using namespace korvelin;
using namespace std::chrono_literals;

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
            // The running program answers from this event loop; the later start runs beside it.
            std::atomic<bool> done{false};
            SingleInstance::Claim claim = SingleInstance::Claim::first;
            std::thread later([&] {
                SingleInstance second(dir.path());
                claim = second.claim(10s);
                done = true;
            });
            const bool ended = QTest::qWaitFor([&] { return done.load(); }, 20000);
            later.join();
            QVERIFY(ended);
            QCOMPARE(claim, SingleInstance::Claim::forwarded);
        }
    }
};

KORVELIN_TEST(SingleInstanceTest)
#include "single_instance_test.moc"
