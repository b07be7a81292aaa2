// The voice playback over a sound system: what it opens and starts, how a playback ends, the
// loop, and the starts that fail (no device, a device that does not start, no WAV).
#include "audio/audio_loader.h"
#include "common/audio_out.h"
#include "fake_audio_system.h"
#include "korvelin_test.h"

#include <QSignalSpy>
#include <QTest>
#include <QtEndian>

using namespace std::chrono_literals;
using korvelin::AudioLoader;
using korvelin::PcmFormat;
using korvelin::testing::FakeAudioSystem;
using korvelin::ui::AudioOut;
using korvelin::ui::PlayOptions;
using korvelin::ui::QtAudioOut;

namespace {

// Builds a whole WAV in memory: a 44-byte header, then pcmBytes of sample data. The header fields
// are computed from the arguments, so rate, channels, bits and length must fit together for the
// duration a test has in mind.
QByteArray wav(int rate, quint16 channels, quint16 bits, qsizetype pcmBytes)
{
    QByteArray w("RIFF");
    // WAV numbers are little-endian whatever the host is. The explicit length in append matters:
    // most of these numbers contain zero bytes, and the overload without a length would stop at
    // the first one.
    auto le32 = [&](quint32 v) {
        char b[4];
        qToLittleEndian(v, b);
        w.append(b, 4);
    };
    auto le16 = [&](quint16 v) {
        char b[2];
        qToLittleEndian(v, b);
        w.append(b, 2);
    };
    // The RIFF size leaves out the eight bytes up to and including itself: 4 for "WAVE", 24 for
    // the format chunk and 8 for the data chunk's header make 36, plus the samples.
    le32(quint32(36 + pcmBytes));
    w.append("WAVEfmt ");
    le32(16);
    le16(1);
    le16(channels);
    le32(quint32(rate));
    // Bytes per second, then bytes per frame: 8000 Hz in 16-bit stereo gives 32000 and 4.
    le32(quint32(rate * channels * bits / 8));
    le16(quint16(channels * bits / 8));
    le16(bits);
    w.append("data");
    le32(quint32(pcmBytes));
    w.append(QByteArray(pcmBytes, '\x01'));
    return w;
}

// One second of 16-bit stereo at 8 kHz: 4 bytes a frame.
QByteArray second()
{
    // A millisecond is therefore 32 bytes, which the expected byte positions in the tests build
    // on.
    return wav(8000, 2, 16, 32000);
}

// The order of the members matters: they are constructed from top to bottom, so the system exists
// before the loader and the loader before the output that is given it. Destruction runs the other
// way, so the owner and the spy go while the output is still there.
struct Fixture {
    FakeAudioSystem system;
    AudioLoader loader{system};
    QtAudioOut out{loader};
    QSignalSpy stopped{&out, &AudioOut::stopped};
    QObject owner;

    // True when exactly one stop has been reported so far and it carries this owner and this flag.
    // The count is checked first because at(0) needs an entry; a second stop makes the answer
    // false too.
    [[nodiscard]] bool ended(QObject *who, bool reachedEnd) const
    {
        return stopped.count() == 1 && stopped.at(0).at(0).value<QObject *>() == who &&
               stopped.at(0).at(1).toBool() == reachedEnd;
    }
};

} // namespace

class QtAudioOutTest : public QObject {
    Q_OBJECT
private slots:
    void startsInTheWavsFormatWhereAsked_data()
    {
        // Positions are bytes into the sample data, not milliseconds or frames.
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("startMs");
        QTest::addColumn<double>("volume");
        QTest::addColumn<int>("channels");
        QTest::addColumn<qint64>("position");
        QTest::addColumn<double>("volumeSet");
        QTest::newRow("from the start") << second() << 0 << 0.5 << 2 << qint64(0) << 0.5;
        // 250 ms at 32 bytes each is byte 8000, which is frame 2000 at 4 bytes a frame.
        QTest::newRow("from 250 ms, a whole frame") << second() << 250 << 1.0 << 2 << qint64(8000) << 1.0;
        // A tenth of a second at 22050 Hz is 2205 frames of one byte. The odd byte position is
        // right here, while in 16-bit stereo it would fall inside a frame.
        QTest::newRow("odd frames, 8 bit mono")
            << wav(22050, 1, 8, 22050) << 100 << 1.0 << 1 << qint64(2205) << 1.0;
        // 5000 ms would be byte 160000; the position is held at the 32000 bytes there are, and the
        // play still succeeds.
        QTest::newRow("past the end: at the end") << second() << 5000 << 1.0 << 2 << qint64(32000) << 1.0;
        QTest::newRow("before the start: at the start") << second() << -20 << 1.0 << 2 << qint64(0) << 1.0;
        // Volumes outside 0 to 1 are brought to the nearer bound before they reach the device.
        QTest::newRow("too loud: full") << second() << 0 << 1.7 << 2 << qint64(0) << 1.0;
        QTest::newRow("below silent: silent") << second() << 0 << -0.5 << 2 << qint64(0) << 0.0;
    }
    void startsInTheWavsFormatWhereAsked()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, startMs);
        QFETCH(double, volume);
        QFETCH(int, channels);
        QFETCH(qint64, position);
        QFETCH(double, volumeSet);
        Fixture f;
        QVERIFY(f.out.play(&f.owner, bytes,
                           PlayOptions{.volume = volume, .start = std::chrono::milliseconds(startMs)}));
        QCOMPARE(f.system.outputs.size(), 1);
        const auto &output = *f.system.outputs[0];
        // The format is compared with what parseWav reads from the same bytes; the channel count
        // from the table is a second check that does not rest on the parser.
        QCOMPARE(output.format, korvelin::ui::parseWav(bytes)->format);
        QCOMPARE(output.format.channelCount, channels);
        // Comparing whole lists also proves that the output was started once and had its volume
        // set once.
        QCOMPARE(output.startedAt, QList<qint64>{position});
        QCOMPARE(output.volumes, QList<double>{volumeSet});
        QCOMPARE(f.out.currentOwner(), &f.owner);
        QCOMPARE(f.stopped.count(), 0);
    }

    void playbackEnds_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("reachedEnd");
        // Running dry is the one ending that counts as reaching the end; a listener can tell it
        // from a failure, a stop or a replacement by the flag.
        QTest::newRow("the samples ran out") << QStringLiteral("idle") << true;
        QTest::newRow("the device failed") << QStringLiteral("error") << false;
        QTest::newRow("its owner stopped it") << QStringLiteral("stop") << false;
        QTest::newRow("another play replaced it") << QStringLiteral("replace") << false;
    }
    void playbackEnds()
    {
        QFETCH(QString, how);
        QFETCH(bool, reachedEnd);
        Fixture f;
        QVERIFY(f.out.play(&f.owner, second(), {}));
        QObject next;
        if (how == QLatin1String("idle"))
            f.system.idle();
        else if (how == QLatin1String("error"))
            f.system.fail();
        else if (how == QLatin1String("stop"))
            f.out.stop(&f.owner);
        else
            QVERIFY(f.out.play(&next, second(), {}));
        QVERIFY(f.ended(&f.owner, reachedEnd));
        QVERIFY(!f.system.outputs[0]->alive);
        // In the "replace" row the new owner is already in place although the first owner's end
        // has been reported; in the other rows nobody owns the output any more.
        QCOMPARE(f.out.currentOwner(), how == QLatin1String("replace") ? &next : nullptr);
        // Another owner's stop leaves the playing one alone.
        f.out.stop(&f.owner);
        // The count stays at one in every row: after a replacement the first owner no longer owns
        // the playback, and in the other rows there is nothing left to stop.
        QCOMPARE(f.stopped.count(), 1);
    }

    void loopStartsOverEachTimeItRunsDry()
    {
        Fixture f;
        QVERIFY(f.out.play(&f.owner, second(), PlayOptions{.loop = true, .start = 500ms}));
        f.system.idle();
        f.system.idle();
        const auto &output = *f.system.outputs[0];
        // The start offset applies to the first round alone: 500 ms is byte 16000, and both
        // restarts begin at byte 0. All three starts are on the same output, so looping opens no
        // new one.
        QCOMPARE(output.startedAt, (QList<qint64>{16000, 0, 0}));
        QVERIFY(output.alive);
        QCOMPARE(f.out.currentOwner(), &f.owner);
        QCOMPARE(f.stopped.count(), 0);
        // A restart that fails ends the playback, not at its end.
        f.system.failOutputStart = true;
        f.system.idle();
        QVERIFY(f.ended(&f.owner, false));
        QVERIFY(!output.alive);
    }

    void failedStartPlaysNothing_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("refuse");
        QTest::addColumn<bool>("failStart");
        QTest::addColumn<int>("opened");
        // The last column tells how far a play gets: a refused device and unreadable bytes leave
        // no output behind, while a device that fails to start has been opened and must be given
        // up again.
        QTest::newRow("no output device")
            << second() << QStringLiteral("no audio output device") << false << 0;
        QTest::newRow("the device does not start") << second() << QString() << true << 1;
        QTest::newRow("not a WAV") << QByteArray("OggS") << QString() << false << 0;
    }
    void failedStartPlaysNothing()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, refuse);
        QFETCH(bool, failStart);
        QFETCH(int, opened);
        Fixture f;
        f.system.refuseOutput = refuse;
        f.system.failOutputStart = failStart;
        QVERIFY(!f.out.play(&f.owner, bytes, {}));
        QCOMPARE(f.system.outputs.size(), opened);
        if (opened)
            QVERIFY(!f.system.outputs[0]->alive);
        QCOMPARE(f.out.currentOwner(), nullptr);
        // A play that answered false reports no end either.
        QCOMPARE(f.stopped.count(), 0);
        // The next play goes ahead once the device does.
        f.system.refuseOutput.clear();
        f.system.failOutputStart = false;
        // The same AudioOut is used again, so a failed play must leave nothing behind that blocks
        // the next one.
        QVERIFY(f.out.play(&f.owner, second(), {}));
        QCOMPARE(f.out.currentOwner(), &f.owner);
    }

    void endingFromTheStoppedSignalIsSafe()
    {
        // A listener that starts the next recording as soon as one ends: the stream that ran dry
        // is replaced from inside its own handler.
        Fixture f;
        QObject next;
        bool replayed = false;
        // The check on the owner limits the replay to the end of the first recording; without it
        // the end of the second would start another.
        QObject::connect(&f.out, &AudioOut::stopped, &f.out, [&](QObject *who, bool) {
            if (who == &f.owner)
                replayed = f.out.play(&next, second(), {});
        });
        QVERIFY(f.out.play(&f.owner, second(), {}));
        f.system.idle();
        QVERIFY(replayed);
        QCOMPARE(f.out.currentOwner(), &next);
        // The replay needs an output of its own: clearing away the finished one must not take down
        // the one started during the signal.
        QCOMPARE(f.system.outputs.size(), 2);
        QVERIFY(!f.system.outputs[0]->alive);
        QVERIFY(f.system.outputs[1]->alive);
    }
};
KORVELIN_TEST(QtAudioOutTest)

#include "audio_out_test.moc"
