// The players and the microphone over the sound module: nothing loads it until the first sound,
// and without it each sound fails as it does without an audio device, with one warning line.
#include "audio/audio_loader.h"
#include "calls/call_sound_service.h"
#include "common/audio_out.h"
#include "screens/chat/audio_recording_service.h"
#include "services/platform/audio_sink_qt.h"
#include "services/platform/qt_audio_source.h"
#include "services/platform/wav_writer.h"

#include "fake_audio_system.h"
#include "fakes/desktop_fakes.h"
#include "korvelin_test.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace korvelin;
using korvelin::testing::FakeAudioSystem;
using korvelin::testing::FakeMicrophonePermission;
using korvelin::testing::runToEnd;

namespace {

QString s(const char *text)
{
    return QString::fromUtf8(text);
}

// Both paths are macros set by the build. The first names a module that has the entry function,
// the second one that opens as a library but lacks it, so that failure can be told from a missing
// file.
const QString kModule = s(KORVELIN_TEST_AUDIO_MODULE);
const QString kNoEntryModule = s(KORVELIN_TEST_NO_ENTRY_MODULE);

// The bytes are a whole WAV, header included, which is why the cases can hand them to a player as
// audio/wav and also parse them back. Making them needs no loader.
QByteArray tone()
{
    return CallSoundService::synthesize(CallSoundService::Sound::Connected);
}

// Every sound layer of the program, each over one loader.
struct SoundLayers {
    explicit SoundLayers(const QString &modulePath) : loader(modulePath) {}

    // First on purpose: the members below keep a reference or pointer to the loader, and members
    // are destroyed in reverse order, so it outlives them all.
    AudioLoader loader;
    ui::QtAudioOut voice{loader};
    QtAudioSinkFactory players{&loader};
    std::unique_ptr<AudioSink> player = players.create(s("call_sound_test"));
    CallSoundService callSounds{std::make_unique<QtAudioSinkFactory>(&loader)};
    // A plain pointer only until the next members are built: the recorder takes ownership of it
    // below, so nothing else may delete it. It must stay declared before the recorder.
    QtAudioSource *microphone = new QtAudioSource(&loader);
    // Declared before the recorder, whose callback reads this path. The folder is therefore
    // removed only after the recorder is gone.
    QTemporaryDir folder;
    // The callback captures this, so a SoundLayers must stay at the address where it was built.
    AudioRecordingService recorder{std::unique_ptr<AudioSource>(microphone),
                                   std::make_unique<FakeMicrophonePermission>(), SystemClock::instance(),
                                   [this] { return folder.path(); }};
};

} // namespace

class SoundModuleTest : public QObject {
    Q_OBJECT
private slots:
    void nothingLoadsUntilTheFirstSound_data()
    {
        QTest::addColumn<QString>("first");
        QTest::newRow("a voice message") << s("voice");
        QTest::newRow("a call tone") << s("tone");
        QTest::newRow("a player") << s("player");
        QTest::newRow("a recording") << s("recording");
    }
    // Each row builds its own layers and so its own loader. One loader for all rows would already
    // be loaded by the second row and prove nothing about it.
    void nothingLoadsUntilTheFirstSound()
    {
        QFETCH(QString, first);
        SoundLayers layers(kModule);
        // Set up as the program does at start: volumes, repeats, a ring time-out.
        layers.player->setRepeat(AudioRepeat::Endless);
        layers.player->setVolume(0.5);
        layers.player->stop();
        layers.callSounds.setRingTimeout(std::chrono::milliseconds(100));
        layers.callSounds.stopRinging();
        layers.voice.stop(this);
        QCOMPARE(layers.recorder.elapsed(), std::chrono::milliseconds(0));
        // The check has to stand between the set-up and the first sound: it shows that none of the
        // calls above, nor building the layers, touched the module.
        QCOMPARE(layers.loader.state(), AudioLoader::State::NotLoaded);

        // This machine may have no audio device: whether the sound plays does not matter here.
        QObject owner;
        if (first == s("voice")) {
            (void)layers.voice.play(&owner, tone(), {});
        } else if (first == s("tone")) {
            layers.callSounds.playConnected();
        } else if (first == s("player")) {
            // On a machine without an output device play throws even though the module loaded, so
            // the exception is swallowed and only the loader's state is judged.
            try {
                layers.player->play(tone(), s("audio/wav"));
            } catch (const PlatformError &) {
            }
        } else {
            (void)runToEnd(layers.recorder.startRecording());
            (void)runToEnd(layers.recorder.cancelRecording());
        }
        // Loaded speaks of the module, not of a device. A module that failed to open would give
        // Unavailable here, as the case without the module shows.
        QCOMPARE(layers.loader.state(), AudioLoader::State::Loaded);
    }

    // A machine without a sound card: the module stands in with a WAV file's samples (then
    // silence) as the microphone and a file as the speakers, or with a tone. A voice message
    // recorded from the one plays into the other unchanged.
    void standInsRecordAndPlayWithoutASoundCard()
    {
        SoundLayers layers(kModule);
        const PcmFormat format = AudioRecordingService::captureFormat();
        QByteArray samples;
        for (int i = 0; i < 4410; ++i) {
            // Values run from -10000 to 9999 and fit 16 bits: i = 0 gives -10000, i = 541 gives
            // 20017 % 20000 - 10000 = -9983. As 37 shares no factor with 20000, no value repeats
            // within the 4410 samples, so a lost or shifted sample shows up in the comparison.
            const auto v = qint16((i * 37) % 20000 - 10000);
            samples.append(reinterpret_cast<const char *>(&v), 2);
        }
        const QString mic = layers.folder.filePath(s("mic.wav"));
        QFile micFile(mic);
        QVERIFY(micFile.open(QIODevice::WriteOnly));
        micFile.write(WavWriter::header(format, quint32(samples.size())) + samples);
        // The module opens this file by its path when the recording starts, so everything must be
        // on disk by then and not in this object's buffer.
        micFile.close();
        const QString speakers = layers.folder.filePath(s("speakers.pcm"));
        layers.loader.setStandIns({.input = mic, .output = speakers});
        // The module's sound system is one per process: the cases after this get the devices.
        const auto devices = qScopeGuard([&] { layers.loader.setStandIns({}); });

        // A recording well past the file's 0.1 s: its samples, then silence.
        QVERIFY(runToEnd(layers.recorder.startRecording()).value.value_or(false));
        QTRY_VERIFY_WITH_TIMEOUT(layers.recorder.elapsed() >= std::chrono::milliseconds(300), 10000);
        const auto stopped = runToEnd(layers.recorder.stopRecording());
        // Two levels are checked: the task ended with a value, and that value holds a recording.
        // Only then may the double dereference below be used.
        QVERIFY(stopped.value && *stopped.value);
        const QByteArray wav = **stopped.value;
        const auto data = ui::parseWav(wav);
        QVERIFY(data);
        QCOMPARE(data->format, format);
        QVERIFY(data->pcm.size() > samples.size());
        QCOMPARE(data->pcm.left(samples.size()), samples);
        // The bytes past the samples must all be zero. With 26460 bytes recorded and 8820 from the
        // file, that is 17640 zeros of silence, plus the zero bytes that occur inside the samples
        // themselves.
        QCOMPARE(data->pcm.count('\0'), data->pcm.size() - samples.size() + samples.count('\0'));

        // Played, the speakers get every sample, and the playback reaches its end.
        QObject owner;
        // The spy is attached before play, so a stop signal cannot slip by before the wait begins.
        QSignalSpy ended(&layers.voice, &ui::AudioOut::stopped);
        QVERIFY(layers.voice.play(&owner, wav, {}));
        // Playback is paced like a sound card and takes about as long as the recording did. It
        // ends when a read returns fewer bytes than were due.
        QVERIFY(ended.wait(10000));
        QCOMPARE(ended.first().at(1).toBool(), true);
        QFile played(speakers);
        QVERIFY(played.open(QIODevice::ReadOnly));
        // The file holds raw samples without a header, hence the comparison with the parsed data
        // and not with the WAV. Each write is flushed before the end is reported, so the file is
        // complete by now.
        QCOMPARE(played.readAll(), data->pcm);

        // The tone: sound where no file is named.
        layers.loader.setStandIns({.input = s("test"), .output = speakers});
        QVERIFY(runToEnd(layers.recorder.startRecording()).value.value_or(false));
        QTRY_VERIFY_WITH_TIMEOUT(layers.recorder.elapsed() >= std::chrono::milliseconds(100), 10000);
        const auto toneStopped = runToEnd(layers.recorder.stopRecording());
        QVERIFY(toneStopped.value && *toneStopped.value);
        const auto toneData = ui::parseWav(**toneStopped.value);
        QVERIFY(toneData && !toneData->pcm.isEmpty());
        // Silence would be zero bytes throughout. The tone swings up to 8192 either way, and a
        // sample has a zero high byte only between 0 and 255, so zeros stay far below half.
        QVERIFY(toneData->pcm.count('\0') < toneData->pcm.size() / 2);
    }

    void withoutTheModuleEverySoundFailsCleanly_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("reason");
        QTest::newRow("module missing") << s("/nonexistent/korvelin-audio.so") << s("No such file");
        QTest::newRow("module without entry") << kNoEntryModule << s("has no entry korvelin_audio_system_v2");
    }
    void withoutTheModuleEverySoundFailsCleanly()
    {
        QFETCH(QString, path);
        QFETCH(QString, reason);
        SoundLayers layers(path);
        // Besides hiding the line, this makes the case fail if the warning never comes, so it has
        // to be set before the first sound. The reason is escaped to match as plain text.
        QTest::ignoreMessage(
            QtWarningMsg, QRegularExpression(s("^Sound is unavailable: the sound module does not load: .*") +
                                             QRegularExpression::escape(reason)));

        // The voice bubble's playback answers false and plays nothing.
        QObject owner;
        QSignalSpy stopped(&layers.voice, &ui::AudioOut::stopped);
        QVERIFY(!layers.voice.play(&owner, tone(), {}));
        QCOMPARE(layers.voice.currentOwner(), nullptr);
        // A playback that never began must not announce an end either.
        QCOMPARE(stopped.count(), 0);
        QCOMPARE(layers.loader.state(), AudioLoader::State::Unavailable);
        // Said once; every later sound fails quietly.
        QTest::failOnWarning(QRegularExpression(s("Sound is unavailable")));

        // A player throws, as without an output device.
        try {
            layers.player->play(tone(), s("audio/wav"));
            // QFAIL returns from the function and does not throw, so the catch below cannot
            // mistake it for the expected error.
            QFAIL("a player played without the sound module");
        } catch (const PlatformError &e) {
            QVERIFY2(e.message().contains(s("no audio output device")), e.what());
        }
        layers.player->stop();

        // The microphone throws, as without an input device, and the recording does not start
        // and leaves no file.
        QBuffer sink;
        QVERIFY(sink.open(QIODevice::WriteOnly));
        // A second microphone over the same loader, since the recorder owns the one in the layers.
        // It lets the exception be seen directly, which the recorder turns into a plain false.
        QtAudioSource microphone(&layers.loader);
        try {
            microphone.start(AudioRecordingService::captureFormat(), &sink);
            QFAIL("the microphone started without the sound module");
        } catch (const PlatformError &e) {
            QVERIFY2(e.message().contains(s("no audio input device")), e.what());
        }
        QVERIFY(runToEnd(microphone.stop()).done);
        const auto started = runToEnd(layers.recorder.startRecording());
        // Not starting is an answer and not an error: the task finishes, carries no failure, and
        // its value is false.
        QVERIFY(started.done && !started.failed());
        QCOMPARE(started.value, std::optional<bool>(false));
        QVERIFY(!layers.recorder.isRecording());
        QVERIFY(QDir(layers.folder.path()).isEmpty());

        // A call tone is logged and otherwise ignored; the ring still runs its course.
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(s("^CallSoundService: .* failed: .*no audio output")));
        layers.callSounds.playIncoming();
        QVERIFY(layers.callSounds.isRinging());
        layers.callSounds.stopRinging();
        QCOMPARE(layers.loader.state(), AudioLoader::State::Unavailable);
    }
};
KORVELIN_TEST(SoundModuleTest)

// The call tones' players and the microphone over a sound system double.
class SoundLayersTest : public QObject {
    Q_OBJECT
private slots:
    void playerPlaysTheWavAtItsVolume()
    {
        FakeAudioSystem system;
        AudioLoader loader(system);
        QtAudioSink player(s("call_sound_test"), &loader);
        player.setVolume(0.3);
        player.setRepeat(AudioRepeat::Endless);
        const QByteArray bytes = tone();
        player.play(bytes, s("audio/wav"));
        QCOMPARE(system.outputs.size(), 1);
        // This refers to the double's record of the stream, which outlives the stream itself. That
        // is why it can still be read after the next play has replaced the stream.
        const auto &output = *system.outputs[0];
        QCOMPARE(output.format, (PcmFormat{CallSoundService::sampleRate, 1, PcmFormat::SampleFormat::Int16}));
        // The volume was set before any stream existed. The player has to remember it and apply it
        // once when it opens the stream.
        QCOMPARE(output.volumes, QList<double>{0.3});
        QCOMPARE(output.startedAt.size(), 1);
        // An endless player's device goes round: more than the samples, starting over.
        QVERIFY(output.source);
        const QByteArray samples = parsePcmWav(bytes).samples;
        // Asking for 10 bytes more than there are gives all samples and then the first 10 bytes
        // again. A source that ended would return fewer.
        QCOMPARE(output.source->read(samples.size() + 10), samples + samples.left(10));
        // Volume reaches the playing stream, clamped.
        player.setVolume(4.0);
        QCOMPARE(output.volumes, (QList<double>{0.3, 1.0}));
        // Another play replaces the stream; stop ends it.
        player.play(bytes, s("audio/wav"));
        QVERIFY(!output.alive);
        QCOMPARE(system.outputs.size(), 2);
        // The new stream starts at the clamped 1.0, not at the 4.0 that was asked for or the 0.3
        // of the first stream.
        QCOMPARE(system.outputs[1]->volumes, QList<double>{1.0});
        player.stop();
        QCOMPARE(system.outputs[1]->stops, 1);
        QVERIFY(!system.outputs[1]->alive);
    }

    // The first two rows fail while the stream is being created, the last when a created stream is
    // started. Each message must reach the caller word for word.
    void playerFailureThrows_data()
    {
        QTest::addColumn<QString>("refuse");
        QTest::addColumn<bool>("failStart");
        QTest::addColumn<QString>("message");
        QTest::newRow("no output device")
            << s("no audio output device") << false << s("no audio output device");
        QTest::newRow("format not taken") << s("the audio output does not take this format") << false
                                          << s("the audio output does not take this format");
        QTest::newRow("does not start") << QString() << true << s("the audio output did not start");
    }
    void playerFailureThrows()
    {
        QFETCH(QString, refuse);
        QFETCH(bool, failStart);
        QFETCH(QString, message);
        FakeAudioSystem system;
        AudioLoader loader(system);
        QtAudioSink player(s("call_sound_test"), &loader);
        system.refuseOutput = refuse;
        system.failOutputStart = failStart;
        try {
            player.play(tone(), s("audio/wav"));
            QFAIL("played");
        } catch (const PlatformError &e) {
            QCOMPARE(e.message(), message);
        }
        // In the row where starting fails a stream was already created, and the player must have
        // destroyed it before throwing.
        for (const auto &output : std::as_const(system.outputs))
            QVERIFY(!output->alive);
    }

    void microphoneCapturesIntoTheSink()
    {
        FakeAudioSystem system;
        AudioLoader loader(system);
        QtAudioSource microphone(&loader);
        // Declared after the microphone, so it is destroyed first: each capture that starts has to
        // be stopped or cancelled before the case ends.
        QBuffer sink;
        QVERIFY(sink.open(QIODevice::WriteOnly));
        microphone.start(AudioRecordingService::captureFormat(), &sink);
        QCOMPARE(system.inputs.size(), 1);
        QCOMPARE(system.inputs[0]->format, AudioRecordingService::captureFormat());
        QCOMPARE(system.inputs[0]->sink.data(), &sink);
        QVERIFY(runToEnd(microphone.stop()).done);
        QCOMPARE(system.inputs[0]->stops, 1);
        // Stop and cancel must stay apart down to the stream, since stop keeps what was captured
        // up to now and cancel does not.
        QCOMPARE(system.inputs[0]->cancels, 0);
        QVERIFY(!system.inputs[0]->alive);

        microphone.start(AudioRecordingService::captureFormat(), &sink);
        QVERIFY(runToEnd(microphone.cancel()).done);
        QCOMPARE(system.inputs[1]->cancels, 1);
        QVERIFY(!system.inputs[1]->alive);
        // Nothing runs: both do nothing.
        QVERIFY(runToEnd(microphone.stop()).done);
        QVERIFY(runToEnd(microphone.cancel()).done);
        // The sum is still the single cancel from above, so neither late call reached the finished
        // stream.
        QCOMPARE(system.inputs[1]->stops + system.inputs[1]->cancels, 1);
    }

    // Each row fills just one of the two columns: refuse for a stream that is not created,
    // failStart for one that is created but does not start.
    void microphoneFailureThrowsWithTheReason_data()
    {
        QTest::addColumn<QString>("refuse");
        QTest::addColumn<QString>("failStart");
        QTest::newRow("no input device") << s("no audio input device") << QString();
        QTest::newRow("format not taken")
            << s("audio input Mic does not take 44100 Hz, 1 channel(s)") << QString();
        QTest::newRow("does not start") << QString() << s("audio input Mic does not start (error 1)");
    }
    void microphoneFailureThrowsWithTheReason()
    {
        QFETCH(QString, refuse);
        QFETCH(QString, failStart);
        FakeAudioSystem system;
        AudioLoader loader(system);
        system.refuseInput = refuse;
        system.failInputStart = failStart;
        QtAudioSource microphone(&loader);
        QBuffer sink;
        QVERIFY(sink.open(QIODevice::WriteOnly));
        try {
            microphone.start(AudioRecordingService::captureFormat(), &sink);
            QFAIL("started");
        } catch (const PlatformError &e) {
            // The expected text is whichever column is set: with refuse empty it is the start
            // error, otherwise the refusal.
            QCOMPARE(e.message(), refuse.isEmpty() ? failStart : refuse);
        }
        for (const auto &input : std::as_const(system.inputs))
            QVERIFY(!input->alive);
        // After a failed start the microphone must count as idle, so stop still completes.
        QVERIFY(runToEnd(microphone.stop()).done);
    }
};
KORVELIN_TEST(SoundLayersTest)

#include "sound_module_test.moc"
