// The host camera service on the real media module: "takePhoto" writes the test source's picture
// as a PNG of this user's own; a source that is missing, does not start or has no such property
// is the host's own error, with one log line; another method is no host error. The file name
// and a folder that cannot be written over a fake engine.

#include "korvelin_test.h"
#include "test_await.h"

#include "calls/webrtc_engine_loader.h"
#include "fakes/fake_calls.h"
#include "profile/module_camera.h"
#include "services/platform/platform_error.h"
#include "util/timestamp.h"

#include <QFileInfo>
#include <QImage>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace korvelin;

namespace {

QString s(const char *text)
{
    return QString::fromUtf8(text);
}

// The loader of the real module, one for the whole run (the module is never unloaded).
WebRtcEngineLoader &realModule()
{
    static WebRtcEngineLoader loader(s(KORVELIN_TEST_CALLS_MODULE));
    return loader;
}

const QVariantMap kFront{{QStringLiteral("cameraDevice"), QStringLiteral("front")}};

} // namespace

class ModuleCameraTest : public QObject {
    Q_OBJECT
private slots:
    void theTestSourceGivesAPhotoFile()
    {
        QTemporaryDir dir;
        ManualClock clock(Timestamp::fromMillis(1'765'800'000'000));
        ModuleCamera camera(realModule(), s("videotestsrc pattern=ball"), clock, [&dir] { return dir.path(); });
        const QVariant answer = test::await(camera.invokeMethod(s("takePhoto"), kFront));
        QCOMPARE(answer.toString(), dir.filePath(s("selfie_1765800000000.png")));
        const QImage photo(answer.toString());
        QVERIFY(!photo.isNull());
        QVERIFY(photo.width() > 0 && photo.height() > 0);
        QCOMPARE(QFileInfo(answer.toString()).permissions() & (QFile::ReadGroup | QFile::ReadOther),
                 QFile::Permissions());
        // A second one in the same millisecond gets a name of its own.
        const QVariant again = test::await(camera.invokeMethod(s("takePhoto"), kFront));
        QCOMPARE(again.toString(), dir.filePath(s("selfie_1765800000000_1.png")));
    }

    void aSourceThatCannotStartIsTheHostsError_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("reason");
        QTest::newRow("no such device") << s("v4l2src device=/nonexistent/video9") << s("does not start");
        QTest::newRow("no such element") << s("nosuchsrc") << s("the media element nosuchsrc is missing");
        QTest::newRow("no such property") << s("videotestsrc colour=red") << s("has no property colour");
        QTest::newRow("nothing set") << QString() << s("no picture source is set");
    }
    void aSourceThatCannotStartIsTheHostsError()
    {
        QFETCH(QString, source);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        ManualClock clock;
        ModuleCamera camera(realModule(), source, clock, [&dir] { return dir.path(); });
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(s("^Camera: no photo: .*") +
                                                              QRegularExpression::escape(reason)));
        try {
            (void)test::await(camera.invokeMethod(s("takePhoto"), kFront));
            QFAIL("a source that cannot start gave a photo");
        } catch (const HostCallError &e) {
            QVERIFY2(QString::fromUtf8(e.what()).contains(reason), e.what());
        }
        QVERIFY(QDir(dir.path()).isEmpty());
    }

    void otherMethodsAndAnUnwritableFolder()
    {
        testing::FakeEngine engine;
        WebRtcEngineLoader loader(engine);
        ManualClock clock;
        ModuleCamera camera(loader, s("v4l2src"), clock,
                            [] () -> QString { throw PlatformError(s("the folder is not private")); });
        // Not a call of this service: no host error.
        QVERIFY_THROWS_EXCEPTION(PlatformError, (void)test::await(camera.invokeMethod(s("record"), {})));
        QTest::ignoreMessage(QtWarningMsg, "Camera: no photo: the folder is not private");
        QVERIFY_THROWS_EXCEPTION(HostCallError, (void)test::await(camera.invokeMethod(s("takePhoto"), kFront)));
        QCOMPARE(engine.frameSources, QStringList{s("v4l2src")});
    }
};

KORVELIN_TEST(ModuleCameraTest)
#include "module_camera_test.moc"
