#include "services/background_jobs.h"

#include "korvelin_test.h"

#include <QImage>
#include <QPainter>
#include <QScopeGuard>
#include <QSemaphore>
#include <QTest>
#include <QThreadPool>

#include <atomic>
#include <memory>

using namespace korvelin;

class BackgroundJobsTest : public QObject {
    Q_OBJECT
private slots:
    // The toolkit's painting hands a large fill to the global pool and waits for it: a job of the
    // program that runs a long time, with that pool down to one thread, must not hold it up. The
    // job waits until the fill is through (bounded, so a fault ends the test rather than hanging
    // it).
    void aLongJobLeavesPaintingItsThreads()
    {
        QThreadPool &global = *QThreadPool::globalInstance();
        const int before = global.maxThreadCount();
        const auto restore = qScopeGuard([&] { global.setMaxThreadCount(before); });
        global.setMaxThreadCount(1);
        // Shared with the job, which may outlive a failed case.
        struct Shared {
            QSemaphore running;
            QSemaphore fillDone;
            std::atomic<bool> sawTheFill = false;
        };
        const auto shared = std::make_shared<Shared>();
        backgroundJobs().start([shared] {
            shared->running.release();
            shared->sawTheFill = shared->fillDone.tryAcquire(1, 20000);
        });
        QVERIFY(shared->running.tryAcquire(1, 20000));

        // Large enough that the raster engine splits the fill among the pool's threads.
        QImage image(600, 600, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 102, 0, 90));
        p.drawRoundedRect(QRectF(10, 10, 580, 580), 24, 24);
        p.end();
        shared->fillDone.release();
        QVERIFY(backgroundJobs().waitForDone(30000));
        QVERIFY(shared->sawTheFill);
        QCOMPARE(QColor::fromRgba(image.pixel(300, 300)).alpha(), 90);
    }
};

KORVELIN_TEST(BackgroundJobsTest)
#include "background_jobs_test.moc"
