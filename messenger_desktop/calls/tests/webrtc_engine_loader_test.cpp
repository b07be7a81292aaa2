// The call module's loader: the real module yields its engine (loaded off the GUI thread, once
// for every caller that waits meanwhile), which captures the test sources and frees what it
// made; a module that is missing, is no library or lacks the entry leaves calls unavailable
// with one warning line. A new user's module is prepared by the program in a process of its own.
#include "calls/webrtc_engine_loader.h"

#include "korvelin_test.h"
#include "util/async.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

using korvelin::WebRtcEngineLoader;
using namespace korvelin::calls;

namespace {
QString s(const char *text)
{
    return QString::fromUtf8(text);
}

// The engine of a loader, awaited in the event loop.
WebRtcEngine *engineOf(WebRtcEngineLoader &loader)
{
    WebRtcEngine *out = nullptr;
    bool done = false;
    korvelin::startDetached([](WebRtcEngineLoader &l, WebRtcEngine *&e, bool &d) -> QCoro::Task<void> {
        e = co_await l.engine();
        d = true;
    }(loader, out, done));
    if (!QTest::qWaitFor([&] { return done; }, 60000))
        qWarning("the call module did not answer");
    return out;
}
} // namespace

class WebRtcEngineLoaderTest : public QObject {
    Q_OBJECT
private slots:
    void realModuleYieldsItsEngine()
    {
        WebRtcEngineLoader loader(s(KORVELIN_TEST_CALLS_MODULE));
        QCOMPARE(loader.state(), WebRtcEngineLoader::State::NotLoaded);
        QCOMPARE(loader.loadedEngine(), nullptr);
        QTest::failOnWarning(QRegularExpression(s("Calls are unavailable")));
        // Two calls that start together wait for the same load.
        WebRtcEngine *first = nullptr;
        korvelin::startDetached([](WebRtcEngineLoader &l, WebRtcEngine *&e) -> QCoro::Task<void> {
            e = co_await l.engine();
        }(loader, first));
        QVERIFY(loader.state() == WebRtcEngineLoader::State::Loading ||
                loader.state() == WebRtcEngineLoader::State::Loaded);
        WebRtcEngine *engine = engineOf(loader);
        QVERIFY(engine);
        QCOMPARE(first, engine);
        QCOMPARE(loader.loadedEngine(), engine);

        // The test sources start; what was captured is freed with its last reference.
        std::shared_ptr<MediaStream> stream;
        bool answered = false;
        engine->capture(MediaConstraints{.audio = true, .video = true, .source = CaptureSource::Test},
                        [&](std::shared_ptr<MediaStream> s, QString error) {
                            QVERIFY2(error.isEmpty(), qPrintable(error));
                            stream = std::move(s);
                            answered = true;
                        });
        QVERIFY(!answered); // from the event loop, never inside the call
        QTRY_VERIFY_WITH_TIMEOUT(answered, 10000);
        QVERIFY(stream);
        QCOMPARE(stream->tracks(TrackKind::Audio).size(), size_t(1));
        QCOMPARE(stream->tracks(TrackKind::Video).size(), size_t(1));
        QCOMPARE(engine->livePipelines(), 1);
        stream.reset();
        QTRY_COMPARE_WITH_TIMEOUT(engine->livePipelines(), 0, 10000);
    }

    // A warm-up answers at once and loads in the background, once; the call that comes later gets
    // its engine from that load. Where calls are unavailable it warns once, as a call would.
    void warmUpLoadsOnceInTheBackground()
    {
        WebRtcEngineLoader loader(s(KORVELIN_TEST_CALLS_MODULE));
        QTest::failOnWarning(QRegularExpression(s("Calls are unavailable")));
        loader.warmUp();
        // The module is already open in this process (the case above), so a fast worker may
        // have made the engine before warmUp() returned; either way, no second load starts.
        QVERIFY(loader.state() == WebRtcEngineLoader::State::Loading ||
                loader.state() == WebRtcEngineLoader::State::Loaded);
        loader.warmUp();
        QTRY_COMPARE_WITH_TIMEOUT(loader.state(), WebRtcEngineLoader::State::Loaded, 60000);
        WebRtcEngine *engine = loader.loadedEngine();
        QVERIFY(engine);
        loader.warmUp();
        QCOMPARE(engineOf(loader), engine);

        WebRtcEngineLoader missing(s("/nonexistent/") + WebRtcEngineLoader::moduleFileName());
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(s("^Calls are unavailable")));
        missing.warmUp();
        QCOMPARE(missing.state(), WebRtcEngineLoader::State::Unavailable);
        missing.warmUp();
        QCOMPARE(engineOf(missing), nullptr);

        WebRtcEngineLoader atHand(*engine);
        atHand.warmUp();
        QCOMPARE(atHand.loadedEngine(), engine);
    }

    // The program lists the framework's plug-ins for a new user in a process of its own, and a
    // load that comes meanwhile waits for that list rather than making it again; where the list
    // exists, or the engine is at hand, nothing runs.
    void aNewUsersModuleIsPreparedInAProcessOfItsOwn()
    {
        QTemporaryDir cache;
        QVERIFY(cache.isValid());
        const QByteArray oldCache = qgetenv("XDG_CACHE_HOME");
        const QByteArray oldRegistry = qgetenv("GST_REGISTRY"), oldRegistry1 = qgetenv("GST_REGISTRY_1_0");
        const auto restore = qScopeGuard([&] {
            for (const auto &[name, value] : {std::pair{"XDG_CACHE_HOME", oldCache},
                                              std::pair{"GST_REGISTRY", oldRegistry},
                                              std::pair{"GST_REGISTRY_1_0", oldRegistry1}}) {
                if (value.isEmpty())
                    qunsetenv(name);
                else
                    qputenv(name, value);
            }
        });
        qputenv("XDG_CACHE_HOME", QFile::encodeName(cache.path()));
        qunsetenv("GST_REGISTRY");
        qunsetenv("GST_REGISTRY_1_0");
        QVERIFY(!WebRtcEngineLoader::pluginListExists());

        WebRtcEngineLoader loader(s(KORVELIN_TEST_CALLS_MODULE));
        QTest::failOnWarning(QRegularExpression(s("Calls are unavailable")));
        loader.prepare(s(KORVELIN_TEST_PROGRAM));
        QVERIFY(loader.preparing());
        loader.prepare(s(KORVELIN_TEST_PROGRAM)); // one at a time
        loader.warmUp();
        // The load is not done before the preparation has ended.
        QTRY_VERIFY_WITH_TIMEOUT(loader.state() == WebRtcEngineLoader::State::Loaded || !loader.preparing(), 120000);
        QVERIFY(!loader.preparing());
        QVERIFY(WebRtcEngineLoader::pluginListExists());
        QTRY_COMPARE_WITH_TIMEOUT(loader.state(), WebRtcEngineLoader::State::Loaded, 60000);

        // With the list made, a loader prepares nothing; nor does one with its engine at hand.
        WebRtcEngineLoader next(s(KORVELIN_TEST_CALLS_MODULE));
        next.prepare(s(KORVELIN_TEST_PROGRAM));
        QVERIFY(!next.preparing());
        QVERIFY(QDir(cache.filePath(s("gstreamer-1.0"))).removeRecursively());
        WebRtcEngineLoader atHand(*loader.loadedEngine());
        atHand.prepare(s(KORVELIN_TEST_PROGRAM));
        QVERIFY(!atHand.preparing());
        // Nor does a program that is not there: the load goes on alone.
        WebRtcEngineLoader missing(s(KORVELIN_TEST_CALLS_MODULE));
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression(s("preparation ended without its list")));
        missing.prepare(cache.filePath(s("no-such-program")));
        QTRY_VERIFY_WITH_TIMEOUT(!missing.preparing(), 10000);
    }

    void theProgramLooksBesideItself()
    {
        QCOMPARE(WebRtcEngineLoader::moduleFileName(), QFileInfo(s(KORVELIN_TEST_CALLS_MODULE)).fileName());
        QCOMPARE(WebRtcEngineLoader::program().modulePath(), QCoreApplication::applicationDirPath() +
                                                                 QLatin1Char('/') +
                                                                 WebRtcEngineLoader::moduleFileName());
    }

    void unavailableModuleWarnsOnce_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason");
        QTest::newRow("missing file") << s("missing") << s("No such file");
        QTest::newRow("not a library") << s("text") << s("Cannot load library");
        QTest::newRow("no entry") << s("no entry") << s("has no entry korvelin_webrtc_engine_v2");
        QTest::newRow("bare name") << s("bare") << s("is not an absolute path");
    }
    void unavailableModuleWarnsOnce()
    {
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        QString path = dir.filePath(WebRtcEngineLoader::moduleFileName());
        if (kind == s("text")) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("not a library\n");
        } else if (kind == s("no entry")) {
            path = s(KORVELIN_TEST_NO_ENTRY_MODULE);
        } else if (kind == s("bare")) {
            path = WebRtcEngineLoader::moduleFileName();
        }
        WebRtcEngineLoader loader(path);
        QTest::ignoreMessage(
            QtWarningMsg, QRegularExpression(s("^Calls are unavailable: the call module does not load: .*") +
                                             QRegularExpression::escape(reason)));
        QCOMPARE(engineOf(loader), nullptr);
        QCOMPARE(loader.state(), WebRtcEngineLoader::State::Unavailable);
        QVERIFY2(loader.error().contains(reason), qPrintable(loader.error()));
        QTest::failOnWarning(QRegularExpression(s("Calls are unavailable")));
        QCOMPARE(engineOf(loader), nullptr);
    }
};
KORVELIN_TEST(WebRtcEngineLoaderTest)

#include "webrtc_engine_loader_test.moc"
