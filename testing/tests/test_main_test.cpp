// The test main itself: a test that ends in an exception or a crash fails once, with its cause,
// and the process ends (the crash handler never hands a signal back to itself).
//
// The case runs this executable again as a child in which the class below goes wrong after the
// other classes ran, and looks at what the child printed and how it ended.

#include "korvelin_test.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <stdexcept>
#include <sys/resource.h>

namespace {
const char *const kChildVariable = "KORVELIN_TEST_MAIN_CHILD";
} // namespace

// Runs first in the child, so that the failing class is not the first one Qt Test runs.
class TestMainFirstTest : public QObject {
    Q_OBJECT
private slots:
    void passes() { QVERIFY(true); }
};
KORVELIN_TEST(TestMainFirstTest)

class TestMainTest : public QObject {
    Q_OBJECT
private slots:
    void aBrokenTestFailsOnceAndEnds_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("cause");
        QTest::addColumn<int>("signal"); // 0: a plain exit with code 1
        QTest::newRow("exception in the test")
            << QStringLiteral("throw") << QStringLiteral("ended by an exception: thrown in the test") << 0;
        QTest::newRow("exception from the event loop")
            << QStringLiteral("loop") << QStringLiteral("ended by an exception: thrown in the event loop")
            << 0;
        QTest::newRow("abort") << QStringLiteral("abort") << QStringLiteral("Received signal 6")
                               << int(SIGABRT);
    }
    void aBrokenTestFailsOnceAndEnds()
    {
        QFETCH(QString, how);
        QFETCH(QString, cause);
        QFETCH(int, signal);
        const QByteArray mode = qgetenv(kChildVariable);
        if (!mode.isEmpty()) {
            if (QLatin1String(QTest::currentDataTag()) != QLatin1String(mode))
                QSKIP("another row");
            if (how == QLatin1String("throw"))
                throw std::runtime_error("thrown in the test");
            if (how == QLatin1String("loop")) {
                QTimer::singleShot(0, [] { throw std::runtime_error("thrown in the event loop"); });
                QTest::qWait(1000);
            }
            std::abort();
        }
        QTemporaryDir dir;
        const QString out = dir.filePath(QStringLiteral("out.txt"));
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(kChildVariable), QString::fromLatin1(QTest::currentDataTag()));
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.setStandardOutputFile(out);
        // A child that runs away meets a file size limit instead of filling the disk.
        child.setChildProcessModifier([] {
            const rlimit limit{1 << 20, 1 << 20};
            setrlimit(RLIMIT_FSIZE, &limit);
        });
        child.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(child.waitForStarted());
        const bool ended = child.waitForFinished(120000);
        if (!ended) {
            child.kill();
            child.waitForFinished();
        }
        QFile file(out);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString printed = QString::fromUtf8(file.readAll());
        QVERIFY2(ended, "the child did not end");
        QVERIFY2(printed.size() < 200000, qPrintable(printed.right(2000)));
        QCOMPARE(printed.count(cause), 1);
        QVERIFY2(printed.count(QStringLiteral("Received signal")) <= 1, qPrintable(printed.right(2000)));
        if (signal == 0) {
            QCOMPARE(child.exitStatus(), QProcess::NormalExit);
            QCOMPARE(child.exitCode(), 1);
        } else {
            QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        }
    }
};
KORVELIN_TEST(TestMainTest)

#include "test_main_test.moc"
