// The sound module's loader: the real module yields its sound system; a module that is missing,
// is no library, lacks the entry or is named without a folder leaves sound unavailable with one
// warning line.
#include "audio/audio_loader.h"

#include "korvelin_test.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using korvelin::AudioLoader;
using korvelin::PcmFormat;

namespace {

QString s(const char *text)
{
    return QString::fromUtf8(text);
}

const QString kModule = s(KORVELIN_TEST_AUDIO_MODULE);
const QString kNoEntryModule = s(KORVELIN_TEST_NO_ENTRY_MODULE);

// Restores the current folder when it goes.
struct CurrentFolder {
    QString before = QDir::currentPath();
    ~CurrentFolder() { QDir::setCurrent(before); }
};

} // namespace

class AudioLoaderTest : public QObject {
    Q_OBJECT
private slots:
    void realModuleYieldsItsSoundSystem()
    {
        AudioLoader loader(kModule);
        QCOMPARE(loader.state(), AudioLoader::State::NotLoaded);
        QTest::failOnWarning(QRegularExpression(s("Sound is unavailable")));
        korvelin::AudioSystem *system = loader.system();
        QVERIFY(system);
        QCOMPARE(loader.state(), AudioLoader::State::Loaded);
        QVERIFY(loader.error().isEmpty());
        QCOMPARE(loader.system(), system);
        // The module's one system, whoever loads it.
        AudioLoader other(kModule);
        QCOMPARE(other.system(), system);

        // A format without a layout is never opened; a real one opens where there is a device
        // (this machine may have none).
        QString error;
        QVERIFY(!system->createOutput(PcmFormat{}, error));
        QVERIFY(!error.isEmpty());
        error.clear();
        QVERIFY(!system->createInput(PcmFormat{}, error));
        QVERIFY(!error.isEmpty());
        error.clear();
        const PcmFormat voice{44100, 1, PcmFormat::SampleFormat::Int16};
        if (!system->createOutput(voice, error))
            QVERIFY(!error.isEmpty());
        error.clear();
        if (!system->createInput(voice, error))
            QVERIFY(!error.isEmpty());
    }

    void theProgramLooksBesideItself()
    {
        // The file the build makes, in the program's folder and nowhere else.
        QCOMPARE(AudioLoader::moduleFileName(), QFileInfo(kModule).fileName());
        QCOMPARE(AudioLoader::program().modulePath(),
                 QCoreApplication::applicationDirPath() + QLatin1Char('/') + AudioLoader::moduleFileName());
        QVERIFY(QDir::isAbsolutePath(AudioLoader::program().modulePath()));
    }

    void unavailableModuleWarnsOnceAndYieldsNothing_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason");
        QTest::newRow("missing file") << s("missing") << s("No such file");
        QTest::newRow("not a library") << s("text") << s("Cannot load library");
        QTest::newRow("no entry") << s("no entry") << s("has no entry korvelin_audio_system_v2");
        // The real module in the current folder: a bare name is never looked up.
        QTest::newRow("bare name") << s("bare") << s("is not an absolute path");
        QTest::newRow("no folder") << s("empty") << s("the program's folder is unknown");
    }
    void unavailableModuleWarnsOnceAndYieldsNothing()
    {
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        CurrentFolder folder;
        QString path;
        if (kind == s("missing")) {
            path = dir.filePath(AudioLoader::moduleFileName());
        } else if (kind == s("text")) {
            path = dir.filePath(AudioLoader::moduleFileName());
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("not a library\n");
        } else if (kind == s("no entry")) {
            path = kNoEntryModule;
        } else if (kind == s("bare")) {
            QVERIFY(QFile::copy(kModule, dir.filePath(AudioLoader::moduleFileName())));
            QVERIFY(QDir::setCurrent(dir.path()));
            path = AudioLoader::moduleFileName();
        }

        AudioLoader loader(path);
        QTest::ignoreMessage(
            QtWarningMsg, QRegularExpression(s("^Sound is unavailable: the sound module does not load: .*") +
                                             QRegularExpression::escape(reason)));
        QCOMPARE(loader.system(), nullptr);
        QCOMPARE(loader.state(), AudioLoader::State::Unavailable);
        QVERIFY2(loader.error().contains(reason), qPrintable(loader.error()));
        // Said once; later sounds fail quietly.
        QTest::failOnWarning(QRegularExpression(s("Sound is unavailable")));
        QCOMPARE(loader.system(), nullptr);
        QCOMPARE(loader.state(), AudioLoader::State::Unavailable);
    }
};
KORVELIN_TEST(AudioLoaderTest)

#include "audio_loader_test.moc"
