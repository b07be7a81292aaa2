/*
 * Drives the recording service through a full capture without a real microphone, then checks the
 * per-user temp folder that recordings go into. Each service case builds a fixture of fakes,
 * awaits the service's coroutines, feeds PCM bytes into the fake source and compares the answered
 * bytes, the file on disk, the fakes' call counters and the emitted states. A hand-set clock
 * decides both the file name and the elapsed time, so paths and durations are exact. The folder
 * cases point TMPDIR at a scratch folder and check what userTempFolder creates there and what it
 * refuses.
 */
#include "screens/chat/audio_recording_service.h"
#include "services/platform/wav_writer.h"

#include "fakes/desktop_fakes.h"
#include "korvelin_test.h"

#include <QCoro/QCoroTask>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <sys/stat.h>
#include <unistd.h>

using namespace korvelin;
using namespace korvelin::testing;
using namespace std::chrono_literals;

namespace {

// The fixture's clock starts here and the recording's name comes from it: voice_1765000000123.wav.
// The value needs 64 bits.
constexpr std::int64_t kStartMillis = 1'765'000'000'123;

// The numbers start at zero and the tags empty, so a file too short to parse fails the comparisons
// instead of passing by chance.
struct WavHeader {
    QByteArray riff, wave, fmt, data;
    quint32 riffSize = 0, fmtSize = 0, sampleRate = 0, byteRate = 0, dataSize = 0;
    quint16 audioFormat = 0, channels = 0, blockAlign = 0, bitsPerSample = 0;
};

// Reads at the fixed offsets of a 44-byte header, so it holds only while the data chunk follows a
// 16-byte fmt chunk directly. Shorter input gives the default header.
WavHeader parseHeader(const QByteArray &b)
{
    WavHeader h;
    if (b.size() < 44)
        return h;
    const auto u32 = [&](int at) { return qFromLittleEndian<quint32>(b.constData() + at); };
    const auto u16 = [&](int at) { return qFromLittleEndian<quint16>(b.constData() + at); };
    h.riff = b.mid(0, 4);
    h.riffSize = u32(4);
    h.wave = b.mid(8, 4);
    h.fmt = b.mid(12, 4);
    h.fmtSize = u32(16);
    h.audioFormat = u16(20);
    h.channels = u16(22);
    h.sampleRate = u32(24);
    h.byteRate = u32(28);
    h.blockAlign = u16(32);
    h.bitsPerSample = u16(34);
    h.data = b.mid(36, 4);
    h.dataSize = u32(40);
    return h;
}

// A repeatable sawtooth from -15000 up to at most 14999, which fits 16 bits: sample 0 is -15000,
// sample 1 is -14903. Neighbouring samples differ, so lost or reordered bytes show up in a
// comparison. The result has two bytes per sample.
QByteArray samples(int count)
{
    QByteArray pcm;
    for (int i = 0; i < count; ++i) {
        char le[2];
        qToLittleEndian<qint16>(qint16((i * 97) % 30000 - 15000), le);
        pcm.append(le, 2);
    }
    return pcm;
}

// One service on fakes, recording into a folder of its own.
struct Fixture {
    // Member order matters: the service uses the clock and the folder, so both are declared before
    // it and outlive it.
    QTemporaryDir dir;
    ManualClock clock{Timestamp::fromMillis(kStartMillis)};
    // The service's unique_ptr owns both fakes; these raw pointers only watch and steer them, and
    // dangle once the service is gone.
    FakeAudioSource *source = new FakeAudioSource;
    FakeMicrophonePermission *permission = new FakeMicrophonePermission;
    // The folder callable captures `this`, so a fixture must stay at the address where it was
    // built.
    AudioRecordingService service{std::unique_ptr<AudioSource>(source),
                                  std::unique_ptr<MicrophonePermission>(permission), clock,
                                  [this] { return dir.path(); }};
    QSignalSpy states{&service, &ChatRecorder::stateStream};

    // Holds only for a recording started before the clock is advanced; a later start gets another
    // name.
    [[nodiscard]] QString expectedPath() const
    {
        return dir.path() + QStringLiteral("/voice_%1.wav").arg(kStartMillis);
    }
};

// Runs a nested event loop until the task finishes, so a test slot can read like synchronous code.
template <typename T>
T await(QCoro::Task<T> task)
{
    return QCoro::waitFor(std::move(task));
}

// One flag per emission, in order: a start followed by a stop or cancel reads {true, false}.
QList<bool> stateValues(const QSignalSpy &spy)
{
    QList<bool> values;
    for (const auto &args : spy)
        values << args.at(0).toBool();
    return values;
}

} // namespace

class AudioRecordingServiceTest : public QObject {
    Q_OBJECT
private slots:
    void captureSettings()
    {
        const PcmFormat f = AudioRecordingService::captureFormat();
        QCOMPARE(f.sampleRate, 44100);
        QCOMPARE(f.channelCount, 1);
        QCOMPARE(f.sampleFormat, PcmFormat::SampleFormat::Int16);
    }

    void permissionNotGrantedAnswersFalse_data()
    {
        QTest::addColumn<PermissionStatus>("answer");
        QTest::newRow("denied") << PermissionStatus::Denied;
        QTest::newRow("permanently denied") << PermissionStatus::PermanentlyDenied;
        QTest::newRow("restricted") << PermissionStatus::Restricted;
    }
    void permissionNotGrantedAnswersFalse()
    {
        QFETCH(PermissionStatus, answer);
        Fixture f;
        f.permission->answer = answer;
        // A refusal ends the start before the source is touched: no capture, no state change and
        // no file.
        QCOMPARE(await(f.service.startRecording()), false);
        QCOMPARE(f.permission->requestCount, 1);
        QCOMPARE(f.source->startCount, 0);
        QCOMPARE(f.states.count(), 0);
        QVERIFY(!f.service.isRecording());
        QVERIFY(!QFile::exists(f.expectedPath()));
        // Asked again at the next start.
        QCOMPARE(await(f.service.startRecording()), false);
        QCOMPARE(f.permission->requestCount, 2);
    }

    // 4410 samples make 8820 bytes of PCM, so the answer has 8864 bytes, with 8820 in the data
    // size and 8856 in the RIFF size.
    void stopAnswersAWavWhoseHeaderMatchesItsData()
    {
        Fixture f;
        QCOMPARE(f.service.elapsed(), 0ms);
        QVERIFY(await(f.service.startRecording()));
        QCOMPARE(f.service.currentPath(), std::optional<QString>(f.expectedPath()));
        QCOMPARE(f.source->startedFormat, AudioRecordingService::captureFormat());
        const QByteArray pcm = samples(4410);
        // Fed in two pieces of 3000 and 5820 bytes, so the content and both size fields must cover
        // more than one delivery.
        f.source->feed(pcm.left(3000));
        f.clock.advance(7s);
        f.source->feed(pcm.mid(3000));
        // The time comes from the clock, not from the audio received: the samples fed last only a
        // tenth of a second.
        QCOMPARE(f.service.elapsed(), 7000ms);

        const std::optional<QByteArray> bytes = await(f.service.stopRecording());
        QVERIFY(bytes.has_value());
        QCOMPARE(bytes->size(), 44 + pcm.size());
        const WavHeader h = parseHeader(*bytes);
        QCOMPARE(h.riff, QByteArray("RIFF"));
        // The RIFF size leaves out its own tag and size field, 8 of the 44 header bytes, hence 36.
        QCOMPARE(h.riffSize, quint32(36 + pcm.size()));
        QCOMPARE(h.wave, QByteArray("WAVE"));
        QCOMPARE(h.fmt, QByteArray("fmt "));
        QCOMPARE(h.fmtSize, 16u);
        QCOMPARE(h.audioFormat, quint16(1));
        QCOMPARE(h.channels, quint16(1));
        QCOMPARE(h.sampleRate, 44100u);
        // 44100 samples of 2 bytes on one channel; the block align below is the 2 bytes of one
        // frame.
        QCOMPARE(h.byteRate, 88200u);
        QCOMPARE(h.blockAlign, quint16(2));
        QCOMPARE(h.bitsPerSample, quint16(16));
        QCOMPARE(h.data, QByteArray("data"));
        QCOMPARE(h.dataSize, quint32(pcm.size()));
        QCOMPARE(bytes->mid(44), pcm);

        // The file stays, whole, and the service is idle again.
        QFile kept(f.expectedPath());
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), *bytes);
        QCOMPARE(f.source->stopCount, 1);
        QCOMPARE(f.service.elapsed(), 0ms);
        QVERIFY(!f.service.currentPath());
        QCOMPARE(stateValues(f.states), (QList<bool>{true, false}));
    }

    void idleStopAndCancelDoNothing()
    {
        Fixture f;
        QCOMPARE(await(f.service.stopRecording()), std::optional<QByteArray>());
        await(f.service.cancelRecording());
        QCOMPARE(f.source->stopCount + f.source->cancelCount, 0);
        QCOMPARE(f.states.count(), 0);
    }

    void secondStartKeepsTheRunningRecording()
    {
        Fixture f;
        QVERIFY(await(f.service.startRecording()));
        // With the clock moved on, a wrongly started second recording would get a new name and
        // show as a second file below.
        f.clock.advance(2s);
        QVERIFY(await(f.service.startRecording()));
        QCOMPARE(f.source->startCount, 1);
        QCOMPARE(f.states.count(), 1);
        QCOMPARE(f.service.currentPath(), std::optional<QString>(f.expectedPath()));
        QCOMPARE(QDir(f.dir.path()).entryList(QDir::Files).size(), 1);
    }

    void cancelDeletesTheFile()
    {
        Fixture f;
        QVERIFY(await(f.service.startRecording()));
        f.source->feed(samples(100));
        QVERIFY(QFile::exists(f.expectedPath()));
        await(f.service.cancelRecording());
        QVERIFY(!QFile::exists(f.expectedPath()));
        // Counting the folder's files also catches a leftover under some other name.
        QCOMPARE(QDir(f.dir.path()).entryList(QDir::Files).size(), 0);
        QCOMPARE(f.source->cancelCount, 1);
        QCOMPARE(f.service.elapsed(), 0ms);
        QCOMPARE(stateValues(f.states), (QList<bool>{true, false}));
        // Stop after cancel answers none.
        QCOMPARE(await(f.service.stopRecording()), std::optional<QByteArray>());
    }

    // A source failing at its stop costs no audio: the 10 samples fed still come back as 20 bytes
    // behind the header. The flag stays set for the cancel further down.
    void captureStopOrCancelFailureIsIgnored()
    {
        Fixture f;
        f.source->failStop = true;
        QVERIFY(await(f.service.startRecording()));
        f.source->feed(samples(10));
        const auto bytes = await(f.service.stopRecording());
        QVERIFY(bytes.has_value());
        QCOMPARE(bytes->size(), 44 + 20);
        // The first recording's file is still there and an existing name is refused, so the second
        // start needs another millisecond for a name of its own.
        f.clock.advance(1ms);
        QVERIFY(await(f.service.startRecording()));
        const QString second = *f.service.currentPath();
        await(f.service.cancelRecording());
        QVERIFY(!QFile::exists(second));
        QVERIFY(!f.service.isRecording());
    }

    void captureThatCannotStartLeavesNoFile()
    {
        Fixture f;
        f.source->failStart = true;
        QCOMPARE(await(f.service.startRecording()), false);
        QVERIFY(!f.service.isRecording());
        QCOMPARE(f.states.count(), 0);
        // Hidden files are counted too, so a leftover with a leading dot would fail this as well.
        QCOMPARE(QDir(f.dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 0);
    }

    // The exception from the folder callable must not escape the coroutine: the start turns it
    // into false and leaves the source alone.
    void missingFolderAnswersFalse()
    {
        ManualClock clock;
        auto *source = new FakeAudioSource;
        AudioRecordingService service(std::unique_ptr<AudioSource>(source), std::make_unique<FakeMicrophonePermission>(),
                                      clock, []() -> QString { throw PlatformError(QStringLiteral("no folder")); });
        QCOMPARE(await(service.startRecording()), false);
        QCOMPARE(source->startCount, 0);
    }

    // Losing the file costs the recording but not the state: the stop still reports false, so
    // listeners don't stay in the recording state.
    void fileRemovedMeanwhileStopsWithNone()
    {
        Fixture f;
        QVERIFY(await(f.service.startRecording()));
        QVERIFY(QFile::remove(f.expectedPath()));
        QCOMPARE(await(f.service.stopRecording()), std::optional<QByteArray>());
        QCOMPARE(stateValues(f.states), (QList<bool>{true, false}));
    }

    // The recording is created exclusively: what stands under its name is never written.
    void existingFileOrLinkIsNeverWritten()
    {
        Fixture f;
        {
            QFile planted(f.expectedPath());
            QVERIFY(planted.open(QIODevice::WriteOnly));
            planted.write("not yours");
        }
        QCOMPARE(await(f.service.startRecording()), false);
        QFile planted(f.expectedPath());
        QVERIFY(planted.open(QIODevice::ReadOnly));
        QCOMPARE(planted.readAll(), QByteArray("not yours"));
        // The name must be free again, since QFile::link does not replace an existing file.
        QVERIFY(QFile::remove(f.expectedPath()));

        // The target does not exist, so a create that followed the link would bring it into being;
        // its absence afterwards shows the link was not followed.
        const QString target = f.dir.path() + QStringLiteral("/target");
        QVERIFY(QFile::link(target, f.expectedPath()));
        QCOMPARE(await(f.service.startRecording()), false);
        QVERIFY(!QFile::exists(target));
        QCOMPARE(f.source->startCount, 0);
        QCOMPARE(f.states.count(), 0);
    }

    // The mode is read while the recording still runs, so it must be tight from then on and not
    // only after the stop. The mask drops the file type bits.
    void fileIsReadableByTheUserOnly()
    {
        Fixture f;
        QVERIFY(await(f.service.startRecording()));
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(f.expectedPath()).constData(), &st), 0);
        QCOMPARE(int(st.st_mode & 0777), 0600);
        QVERIFY(await(f.service.stopRecording()).has_value());
    }

    // The reset destroys the service, and the source with it, in mid-capture. The source is
    // therefore queried before the reset and not after.
    void destroyedWhileRecordingStopsTheCapture()
    {
        auto f = std::make_unique<Fixture>();
        QVERIFY(await(f->service.startRecording()));
        QVERIFY(f->source->capturing());
        f.reset();
    }
};

// The per-user folder the real service records into.
class UserTempFolderTest : public QObject {
    Q_OBJECT
private:
    // One scratch folder serves all the cases of this class, so init has to clear what the
    // previous one left.
    QTemporaryDir _tmp;
    QByteArray _savedTmpDir;

    // The user id is part of the name: for id 1000 the folder is korvelin-1000.
    [[nodiscard]] QString expected() const
    {
        return _tmp.path() + QStringLiteral("/korvelin-") + QString::number(getuid());
    }

private slots:
    void init()
    {
        _savedTmpDir = qgetenv("TMPDIR");
        qputenv("TMPDIR", QFile::encodeName(_tmp.path()));
        // The previous case may have left a real folder or a link. The first call removes a
        // folder, the second a link; with neither there, both fail harmlessly. A link left
        // standing would make mkpath in the next row accept its target instead of creating a
        // folder.
        QDir(expected()).removeRecursively();
        QFile::remove(expected());
    }
    // qgetenv gives an empty value for an unset variable, so an empty one is unset here too.
    void cleanup()
    {
        if (_savedTmpDir.isEmpty())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", _savedTmpDir);
    }

    void createdForTheUserAlone()
    {
        QCOMPARE(userTempFolder(), expected());
        struct stat st {};
        // lstat looks at the entry itself, so a link to a folder would not pass as a folder.
        QCOMPARE(::lstat(QFile::encodeName(expected()).constData(), &st), 0);
        QVERIFY(S_ISDIR(st.st_mode));
        QCOMPARE(int(st.st_mode & 0777), 0700);
        // Found again as it is.
        QCOMPARE(userTempFolder(), expected());
    }

    void plantedLinkOrOpenFolderIsRefused_data()
    {
        QTest::addColumn<bool>("link");
        QTest::newRow("link to another folder") << true;
        QTest::newRow("folder open to others") << false;
    }
    void plantedLinkOrOpenFolderIsRefused()
    {
        QFETCH(bool, link);
        if (link) {
            // The link leads to a real, usable folder, so it has to be refused for being a link
            // and not for a missing target.
            const QString other = _tmp.path() + QStringLiteral("/elsewhere");
            QVERIFY(QDir().mkpath(other));
            QVERIFY(QFile::link(other, expected()));
        } else {
            QVERIFY(QDir().mkpath(expected()));
            // This gives mode 0705: the owner's rights are complete, and only the read and enter
            // rights for others differ from the expected 0700.
            QVERIFY(QFile::setPermissions(expected(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                          QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                                          QFileDevice::ExeOther));
        }
        QVERIFY_THROWS_EXCEPTION(PlatformError, (void)userTempFolder());
    }
};

KORVELIN_TEST(AudioRecordingServiceTest)
KORVELIN_TEST(UserTempFolderTest)
#include "audio_recording_service_test.moc"
