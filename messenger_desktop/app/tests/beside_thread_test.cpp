#include "app/beside_thread.h"

#include "korvelin_test.h"

#include <QTest>

#include <atomic>
#include <chrono>
#include <thread>

#if defined(__linux__)
#include <pthread.h>
#include <sched.h>
#endif

using namespace korvelin;

class BesideThreadTest : public QObject {
    Q_OBJECT
private slots:
    void runsTheBodyAndJoinsWhenDestroyed()
    {
        std::atomic<bool> ran = false;
        {
            const BesideThread worker([&ran] {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                ran = true;
            });
        }
        QVERIFY(ran);
    }

#if defined(__linux__)
    // The creator runs on the given number of cores; the worker starts off the creator's core
    // when there is another one, and in the end may use every core the creator may.
    void startsElsewhereWhenThereIsAnotherCoreAndEndsFree_data()
    {
        QTest::addColumn<int>("cores");
        QTest::newRow("one core: nowhere else to go") << 1;
        QTest::newRow("two cores") << 2;
        QTest::newRow("every core") << 0;
    }
    void startsElsewhereWhenThereIsAnotherCoreAndEndsFree()
    {
        QFETCH(int, cores);
        cpu_set_t all;
        QCOMPARE(sched_getaffinity(0, sizeof all, &all), 0);
        if (cores > CPU_COUNT(&all))
            QSKIP("this machine has fewer cores");

        bool elsewhere = false;
        int workerCpu = -1;
        cpu_set_t creatorMask, workerMask;
        CPU_ZERO(&workerMask);
        // A thread of its own is the creator, so the test's thread keeps its cores.
        std::thread creator([&] {
            cpu_set_t mine = all;
            if (cores > 0) {
                CPU_ZERO(&mine);
                for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < cores; ++cpu)
                    if (CPU_ISSET(cpu, &all)) {
                        CPU_SET(cpu, &mine);
                        ++taken;
                    }
            }
            pthread_setaffinity_np(pthread_self(), sizeof mine, &mine);
            creatorMask = mine;
            const BesideThread worker([&] {
                workerCpu = sched_getcpu();
                pthread_getaffinity_np(pthread_self(), sizeof workerMask, &workerMask);
            });
            elsewhere = worker.startedElsewhere();
        });
        creator.join();

        QCOMPARE(elsewhere, CPU_COUNT(&creatorMask) > 1);
        QVERIFY(workerCpu >= 0);
        // Not left held off the creator's core: the worker may go wherever its creator may.
        QVERIFY(CPU_EQUAL(&workerMask, &creatorMask));
    }
#endif
};

KORVELIN_TEST(BesideThreadTest)
#include "beside_thread_test.moc"
