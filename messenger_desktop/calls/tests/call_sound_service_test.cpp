// The call tones: the synthesised WAV data byte for byte, the play, stop and loop rules against
// a recording audio-out layer, the ring's time-out, and the Qt layer's WAV reading and looping.

#include "calls/call_sound_service.h"
#include "korvelin_test.h"
#include "services/platform/audio_sink_qt.h"
#include "tests/fakes/fake_audio_sink.h"

#include <QCryptographicHash>
#include <QSignalSpy>
#include <QTest>
#include <QtEndian>

using korvelin::AudioRepeat;
using korvelin::CallSoundService;
using korvelin::PcmLoopDevice;
using korvelin::PlatformError;
using korvelin::testing::AudioSinkLog;
using korvelin::testing::FakeAudioSinkFactory;
using Sound = CallSoundService::Sound;
using namespace std::chrono_literals;

namespace {
// Chunk sizes and sample values in a WAV file are little-endian, so these readers convert
// explicitly instead of relying on the host's byte order. The offset is a byte offset into the
// whole file and is not range-checked.
quint32 u32(const QByteArray &b, int at) { return qFromLittleEndian<quint32>(b.constData() + at); }
quint16 u16(const QByteArray &b, int at) { return qFromLittleEndian<quint16>(b.constData() + at); }
// Sample i starts at byte 44 + 2·i, since the header takes 44 bytes and each mono sample two:
// sample 0 is at byte 44, sample 10 at byte 64. The caller must keep i below samplesOf().
qint16 sampleAt(const QByteArray &wav, qint64 i) { return qFromLittleEndian<qint16>(wav.constData() + 44 + 2 * i); }
qint64 samplesOf(const QByteArray &wav) { return (wav.size() - 44) / 2; }

QString L(const char *text) { return QString::fromLatin1(text); }
} // namespace

// Pins the static synthesis functions, with no player involved. The hashes fix each finished file;
// the other tests check rounding, envelope, gaps and end fade separately, so a changed hash can be
// traced to one of those steps.
class CallToneSynthesisTest : public QObject {
    Q_OBJECT
private slots:
    void sounds_data()
    {
        QTest::addColumn<int>("sound");
        QTest::addColumn<int>("samples");
        // SHA-256 of the whole file, from a separate implementation of the tone table.
        QTest::addColumn<QByteArray>("sha256");
        // 8380 is two 150 ms tones of 3308 samples with an 80 ms gap of 1764 between them.
        QTest::newRow("outgoing") << int(Sound::Outgoing) << 8380
                                  << QByteArray("ecdf5b13099a3af21d0fc4a3c2f599100290aa39f501f87a0aea47384e8f0742");
        // Two 400 ms tones of 8820 samples and a 200 ms gap of 4410 add up to 22050, exactly one
        // second per turn of the loop.
        QTest::newRow("incoming") << int(Sound::Incoming) << 22050
                                  << QByteArray("4c4d28e9e7b4fb1fd76011025447eece4b3771e0358c29c948b6f048394a2b75");
        QTest::newRow("connected") << int(Sound::Connected) << 5513
                                   << QByteArray("85a11e0cda33486b36dbe69dd94b74ddfa854045474bbab044374932e98264f4");
        // A tone of 3969 samples is followed directly by one of 6174, together 10143.
        QTest::newRow("hangup") << int(Sound::Hangup) << 10143
                                << QByteArray("a86e543d78a8c122d4ac81ea9fc7cb478f6125a8c1d8005f6d2a3965a585df4f");
    }
    void sounds()
    {
        QFETCH(int, sound);
        QFETCH(int, samples);
        QFETCH(QByteArray, sha256);
        const QByteArray wav = CallSoundService::synthesize(static_cast<Sound>(sound));
        QCOMPARE(wav.size(), 44 + 2 * samples);
        // The header, field by field.
        QCOMPARE(wav.left(4), QByteArray("RIFF"));
        // The RIFF size leaves out its own field and the four bytes before it, so it is the file
        // length less 8. For the 5513 samples of the connected tone the file has 11070 bytes and
        // the field says 11062.
        QCOMPARE(u32(wav, 4), quint32(36 + 2 * samples));
        QCOMPARE(wav.mid(8, 4), QByteArray("WAVE"));
        QCOMPARE(wav.mid(12, 4), QByteArray("fmt "));
        QCOMPARE(u32(wav, 16), quint32(16));
        QCOMPARE(u16(wav, 20), quint16(1));
        QCOMPARE(u16(wav, 22), quint16(1));
        QCOMPARE(u32(wav, 24), quint32(22050));
        // Bytes per second follow from the fields around it: 22050 frames of one 16-bit channel, 2
        // bytes each. Changing the rate or the sample width means changing this and the block size
        // at 32 together.
        QCOMPARE(u32(wav, 28), quint32(44100));
        QCOMPARE(u16(wav, 32), quint16(2));
        QCOMPARE(u16(wav, 34), quint16(16));
        QCOMPARE(wav.mid(36, 4), QByteArray("data"));
        QCOMPARE(u32(wav, 40), quint32(2 * samples));
        // The header checks say nothing about the sample values; the hash covers those too.
        // toHex() yields lower-case digits, so the expected strings must be lower case.
        QCOMPARE(QCryptographicHash::hash(wav, QCryptographicHash::Sha256).toHex(), sha256);
    }

    void sampleCountsRoundHalvesUp_data()
    {
        QTest::addColumn<int>("ms");
        QTest::addColumn<int>("samples");
        // At 22.05 samples per millisecond a duration often ends on a half sample. Halves go up,
        // so 150 ms gives 3308, and every offset computed for a later tone depends on that choice.
        QTest::newRow("150 ms is 3307.5") << 150 << 3308;
        QTest::newRow("250 ms is 5512.5") << 250 << 5513;
        QTest::newRow("80 ms") << 80 << 1764;
        QTest::newRow("400 ms") << 400 << 8820;
        QTest::newRow("1 ms is 22.05") << 1 << 22;
        QTest::newRow("zero") << 0 << 0;
        // A negative duration gives no samples, not a negative count that would spoil a buffer
        // size.
        QTest::newRow("negative") << -5 << 0;
    }
    void sampleCountsRoundHalvesUp()
    {
        QFETCH(int, ms);
        QFETCH(int, samples);
        QCOMPARE(CallSoundService::sampleCount(ms), samples);
        // The generator must agree with sampleCount(); for zero and negative durations this means
        // a file that is just the header.
        QCOMPARE(samplesOf(CallSoundService::wav(440, ms, 0.5)), qint64(samples));
    }

    void oneToneFallsLinearly()
    {
        const QByteArray wav = CallSoundService::wav(1200, 250, 0.5);
        QCOMPARE(sampleAt(wav, 0), qint16(0)); // sin 0
        // Known answers: round(e × 0.5 × sin(2π·1200·i/22050) × 32767).
        QCOMPARE(sampleAt(wav, 1), qint16(5493));
        QCOMPARE(sampleAt(wav, 2), qint16(10347));
        QCOMPARE(sampleAt(wav, 3), qint16(14003));
        // The envelope e is 1 − i/5513, so the last sample still has 1/5513 of the amplitude left.
        // There the sine is about −0.170, giving −0.170 × 16383.5 / 5513 ≈ −0.506, which rounds to
        // −1. An envelope reaching zero at this sample would give 0.
        QCOMPARE(sampleAt(wav, 5512), qint16(-1));
        qint16 peak = 0;
        for (qint64 i = 0; i < samplesOf(wav); ++i)
            peak = std::max<qint16>(peak, static_cast<qint16>(std::abs(sampleAt(wav, i))));
        // Half volume allows at most 0.5 × 32767 = 16383.5, hence 16384 after rounding. The lower
        // bound shows that the tone starts near full volume: sample 5, close to the first crest,
        // is still about 16200.
        QVERIFY(peak <= 16384);
        QVERIFY(peak > 16000);
    }

    void gapsAreSilentAndOnlyBetweenTones()
    {
        const QByteArray out = CallSoundService::synthesize(Sound::Outgoing);
        for (qint64 i = 3308; i < 3308 + 1764; ++i)
            QCOMPARE(sampleAt(out, i), qint16(0));
        // One sample further on, because a tone's own first sample is sin 0 and could not be told
        // from the silence of the gap.
        QVERIFY(sampleAt(out, 3308 + 1764 + 1) != 0); // second tone starts right after
        // The second tone is the same as made alone.
        const QByteArray alone = CallSoundService::wav(900, 150, 0.4);
        // Equality with the separately made tone shows that phase and envelope both start afresh
        // for each tone and do not run on through the gap.
        for (qint64 i = 0; i < 3308; ++i)
            QCOMPARE(sampleAt(out, 3308 + 1764 + i), sampleAt(alone, i));

        // The hang-up tone has no gap: 3969 samples of 600 Hz then 6174 of 300 Hz.
        const QByteArray hangup = CallSoundService::synthesize(Sound::Hangup);
        QCOMPARE(u32(hangup, 40), quint32(20286));
        const QByteArray second = CallSoundService::wav(300, 280, 0.5);
        QCOMPARE(sampleAt(hangup, 3969), qint16(0)); // its first sample
        for (qint64 i = 1; i < 6174; ++i)
            QCOMPARE(sampleAt(hangup, 3969 + i), sampleAt(second, i));
        // One tone alone has no gap either.
        QCOMPARE(samplesOf(CallSoundService::wavSequence({{440, 100}}, 500)), qint64(2205));
    }

    void theRingFadesItsEnd()
    {
        const QList<CallSoundService::ToneSpec> ring{{440, 400}, {480, 400}};
        const QByteArray faded = CallSoundService::wavSequence(ring, 200, 0.45, true);
        const QByteArray plain = CallSoundService::wavSequence(ring, 200, 0.45, false);
        // Ties the ring to these exact parameters, so the fade examined below is the one the
        // incoming sound really has.
        QCOMPARE(faded, CallSoundService::synthesize(Sound::Incoming));
        QCOMPARE(faded.size(), plain.size());
        const qint64 n = samplesOf(faded);
        QCOMPARE(n, qint64(22050));
        // Untouched before the last 1102 samples.
        QCOMPARE(faded.left(44 + 2 * (n - 1102)), plain.left(44 + 2 * (n - 1102)));
        bool sawNegative = false;
        // k counts back from the end: k = 1 is the last sample, scaled by 1/1103, and k = 1102 the
        // first faded one, scaled by 1102/1103. The divisor is one more than the fade length, so
        // no step multiplies by exactly 0 or 1.
        for (qint64 k = 1; k <= 1102; ++k) {
            const qint32 s = sampleAt(plain, n - k);
            const qint32 f = sampleAt(faded, n - k);
            // Multiplying before dividing keeps the precision, and the product of a 16-bit sample
            // and 1102 fits in 32 bits. Integer division drops the fraction on both sides of zero:
            // −5 × 551 / 1103 is −2.49 and becomes −2, where rounding down would give −3.
            QCOMPARE(f, s * static_cast<qint32>(k) / 1103); // truncated toward zero
            if (s < 0 && f < 0)
                sawNegative = true;
            QVERIFY(s >= 0 ? f >= 0 : f <= 0);
        }
        // Guards the test itself: without a negative sample that stays negative after scaling, the
        // loop would not have tried truncation below zero.
        QVERIFY(sawNegative);
        // A loud short sequence shows the truncation: the 1102nd from the end keeps 1102/1103.
        const QByteArray shortLoop = CallSoundService::wavSequence({{1000, 200}}, 0, 0.9, true);
        const QByteArray shortPlain = CallSoundService::wavSequence({{1000, 200}}, 0, 0.9, false);
        const qint64 m = samplesOf(shortLoop);
        QCOMPARE(qint32(sampleAt(shortLoop, m - 1102)), qint32(sampleAt(shortPlain, m - 1102)) * 1102 / 1103);
        QCOMPARE(qint32(sampleAt(shortLoop, m - 1)), qint32(sampleAt(shortPlain, m - 1)) / 1103);
    }

    void aShortLoopFadesAllOfIt()
    {
        // Fewer samples than the fade length: every sample fades, the first by N/(N+1).
        const QByteArray plain = CallSoundService::wavSequence({{2000, 10}}, 0, 0.9, false);
        // 10 ms is 220.5 samples, rounded to 221, which is less than 1102. The divisor therefore
        // shrinks to 222, and the fade runs from 221/222 down to 1/222 instead of starting part of
        // the way down.
        const QByteArray faded = CallSoundService::wavSequence({{2000, 10}}, 0, 0.9, true);
        const qint64 n = samplesOf(plain);
        QCOMPARE(n, qint64(221));
        for (qint64 k = 1; k <= n; ++k)
            QCOMPARE(qint32(sampleAt(faded, n - k)), qint32(sampleAt(plain, n - k)) * qint32(k) / qint32(n + 1));
        // Nothing to fade in an empty sequence.
        QCOMPARE(CallSoundService::wavSequence({}, 100, 0.4, true).size(), 44);
    }
};
KORVELIN_TEST(CallToneSynthesisTest)

class CallSoundServiceTest : public QObject {
    Q_OBJECT
    std::shared_ptr<AudioSinkLog> _log;
    std::unique_ptr<CallSoundService> _sounds;

    // The log entries of the ring's player with the player name removed, in call order, such as
    // "stop" or "repeat=endless".
    [[nodiscard]] QStringList incoming() const { return _log->of(L("call_sound_incoming")); }

private slots:
    void init()
    {
        // The log is shared with the factory, so a test can read calls and plant failures after
        // the service has taken the factory over. Each test function and data row gets a new pair,
        // with no players created yet.
        _log = std::make_shared<AudioSinkLog>();
        _sounds = std::make_unique<CallSoundService>(std::make_unique<FakeAudioSinkFactory>(_log));
    }
    void cleanup() { _sounds.reset(); }

    void firstUseConfiguresThePlayersOnce()
    {
        // Constructing the service opens no audio output; the players come with the first sound.
        QCOMPARE(_log->created, 0);
        _sounds->playConnected();
        _sounds->playHangup();
        QCOMPARE(_log->created, 5);
        // Set-up makes two passes, repeat modes first and then volumes, and finishes before the
        // first stop or play. The volume pass starts with the incoming player, an order that
        // aFailedSetUpIsNotRetried relies on.
        const QStringList setup = _log->calls.mid(0, 10);
        QCOMPARE(setup, (QStringList{L("call_sound_outgoing:repeat=once"), L("call_sound_incoming:repeat=endless"),
                                     L("call_sound_connected:repeat=once"), L("call_sound_hangup:repeat=once"),
                                     L("call_sound_busy:repeat=once"), L("call_sound_incoming:volume=0.5"),
                                     L("call_sound_outgoing:volume=0.5"), L("call_sound_connected:volume=0.5"),
                                     L("call_sound_hangup:volume=0.5"), L("call_sound_busy:volume=0.5")}));
        QCOMPARE(_log->calls.filter(L("repeat=")).size(), 5);
        QVERIFY(_log->of(L("call_sound_busy")).filter(L("play")).isEmpty());
    }

    void eachSoundPlaysItsBytesOnItsPlayer_data()
    {
        QTest::addColumn<int>("sound");
        QTest::addColumn<QString>("player");
        QTest::newRow("outgoing") << int(Sound::Outgoing) << L("call_sound_outgoing");
        QTest::newRow("connected") << int(Sound::Connected) << L("call_sound_connected");
        QTest::newRow("hangup") << int(Sound::Hangup) << L("call_sound_hangup");
    }
    void eachSoundPlaysItsBytesOnItsPlayer()
    {
        QFETCH(int, sound);
        QFETCH(QString, player);
        // Ringing first creates the players and gives the sound something to interrupt. Clearing
        // the log then removes the set-up entries, so the exact comparison below sees just this
        // one sound.
        _sounds->playIncoming();
        QVERIFY(_sounds->isRinging());
        _log->calls.clear();
        switch (static_cast<Sound>(sound)) {
        case Sound::Outgoing:
            _sounds->playOutgoing();
            break;
        case Sound::Connected:
            _sounds->playConnected();
            break;
        default:
            _sounds->playHangup();
        }
        // The ring stops first, then the sound's own player is stopped and plays.
        QCOMPARE(_log->calls, (QStringList{L("call_sound_incoming:stop"), player + L(":stop"), player + L(":play")}));
        QVERIFY(!_sounds->isRinging());
        QCOMPARE(_log->played.value(player), CallSoundService::synthesize(static_cast<Sound>(sound)));
        QCOMPARE(_log->mimeTypes.value(player), L("audio/wav"));
    }

    void ringsOnceUntilStopped()
    {
        QSignalSpy changes(_sounds.get(), &CallSoundService::ringingChanged);
        _sounds->playIncoming();
        _sounds->playIncoming(); // a knock during an invitation
        QCOMPARE(incoming().filter(L("play")).size(), 1);
        // mid(2) skips the repeat and volume entries of the set-up. What is left belongs to the
        // first ring; the second call added nothing, not even a stop that would restart the tone.
        QCOMPARE(incoming().mid(2), (QStringList{L("stop"), L("repeat=endless"), L("play")}));
        QCOMPARE(_log->played.value(L("call_sound_incoming")), CallSoundService::synthesize(Sound::Incoming));
        QCOMPARE(changes.size(), 1);

        _sounds->stopRinging();
        QVERIFY(!_sounds->isRinging());
        QCOMPARE(incoming().last(), L("stop"));
        _sounds->playIncoming();
        QCOMPARE(incoming().filter(L("play")).size(), 2);
        // The signal follows the state and not the calls: on, off and on again make three, while
        // the repeated playIncoming() counted for nothing.
        QCOMPARE(changes.size(), 3);
    }

    void stopWithoutRingStopsThePlayerOnly()
    {
        _sounds->playConnected(); // players exist
        _log->calls.clear();
        QSignalSpy changes(_sounds.get(), &CallSoundService::ringingChanged);
        _sounds->stopRinging();
        // The player is stopped even when no ring is recorded, but ringingChanged stays quiet
        // because the state did not change.
        QCOMPARE(_log->calls, QStringList{L("call_sound_incoming:stop")});
        QCOMPARE(changes.size(), 0);
        // Before any player exists there is nothing to stop, and nothing is created for it.
        auto log = std::make_shared<AudioSinkLog>();
        CallSoundService fresh(std::make_unique<FakeAudioSinkFactory>(log));
        fresh.stopRinging();
        QCOMPARE(log->created, 0);
    }

    void hangupAfterTerminateStillSounds()
    {
        // "call_terminate" with no ring: stop, then the hang-up tone all the same.
        _sounds->stopRinging();
        _sounds->playHangup();
        QCOMPARE(_log->of(L("call_sound_hangup")).filter(L("play")).size(), 1);
    }

    void theRingStopsByItselfAfterItsTimeOut()
    {
        _sounds->setRingTimeout(20ms);
        // Checks the default as a constant, since waiting for it would take 45 seconds.
        QCOMPARE(CallSoundService::defaultRingTimeout, 45000ms);
        QSignalSpy changes(_sounds.get(), &CallSoundService::ringingChanged);
        _sounds->playIncoming();
        QVERIFY(_sounds->isRinging());
        // The 30 seconds are an upper limit for a slow machine; the macro runs the event loop,
        // which the timer needs, and returns as soon as the ring has ended.
        QTRY_VERIFY_WITH_TIMEOUT(!_sounds->isRinging(), 30000);
        QCOMPARE(incoming().last(), L("stop"));
        QCOMPARE(changes.size(), 2);
        // A later knock rings again.
        _sounds->playIncoming();
        QVERIFY(_sounds->isRinging());
        QCOMPARE(incoming().filter(L("play")).size(), 2);
    }

    void aStoppedRingLeavesNoTimerBehind()
    {
        _sounds->setRingTimeout(1h);
        _sounds->playIncoming();
        _sounds->stopRinging();
        // The time-out is set while nothing rings and must apply to the next ring. Had the
        // one-hour value stayed in force, the wait below would run out.
        _sounds->setRingTimeout(20ms);
        _sounds->playIncoming();
        QTRY_VERIFY_WITH_TIMEOUT(!_sounds->isRinging(), 30000); // the new ring has the new time-out
    }

    void playerFailuresAreSwallowed()
    {
        // Failures are keyed as "player:action". A call that is made to fail leaves no entry in
        // the log, which is why the play counts here leave out the failed attempt.
        _log->failOn.insert(L("call_sound_incoming:play"));
        _sounds->playIncoming(); // must not throw
        // Still counts as ringing: the next one stays quiet until the ring is stopped.
        QVERIFY(_sounds->isRinging());
        _sounds->playIncoming();
        QCOMPARE(incoming().filter(L("stop")).size(), 1);
        // Assignment replaces the whole set, so playing the ring would work again while stopping
        // it now fails. The ringing state must be cleared even then, or a later invitation would
        // stay silent.
        _log->failOn = {L("call_sound_incoming:stop"), L("call_sound_hangup:play")};
        _sounds->playHangup();
        QVERIFY(!_sounds->isRinging());
        _log->failOn.clear();
        _sounds->playIncoming();
        QCOMPARE(incoming().filter(L("play")).size(), 1);
    }

    void aFailedSetUpIsNotRetried()
    {
        // Volumes are set for the incoming player first and the outgoing one second, so this
        // failure ends the set-up after one volume. The players remain usable, and the second call
        // neither creates five more nor configures them again.
        _log->failOn.insert(L("call_sound_outgoing:volume"));
        _sounds->playOutgoing();
        _sounds->playOutgoing();
        QCOMPARE(_log->created, 5);
        QCOMPARE(_log->calls.filter(L("repeat=")).size(), 5);   // configured once
        QCOMPARE(_log->calls.filter(L(":volume=")).size(), 1); // the incoming player only
        QCOMPARE(_log->of(L("call_sound_outgoing")).filter(L("play")).size(), 2); // and still plays
    }

    void instanceCanBeReplaced()
    {
        CallSoundService &platform = CallSoundService::instance();
        QCOMPARE(&CallSoundService::instance(), &platform);
        // The test keeps ownership of the replacement. It has to be withdrawn with nullptr before
        // cleanup() destroys it, or instance() would refer to a dead object.
        CallSoundService::setInstance(_sounds.get());
        QCOMPARE(&CallSoundService::instance(), _sounds.get());
        CallSoundService::setInstance(nullptr);
        // Withdrawing the replacement brings back the same default object as before, not a new
        // one, so references taken earlier still match.
        QCOMPARE(&CallSoundService::instance(), &platform);
    }
};
KORVELIN_TEST(CallSoundServiceTest)

class QtAudioSinkTest : public QObject {
    Q_OBJECT
private slots:
    void readsTheToneFiles()
    {
        const korvelin::PcmWav pcm = korvelin::parsePcmWav(CallSoundService::synthesize(Sound::Hangup));
        QCOMPARE(pcm.format.sampleRate, 22050);
        QCOMPARE(pcm.format.channelCount, 1);
        QCOMPARE(pcm.format.sampleFormat, korvelin::PcmFormat::SampleFormat::Int16);
        // The parsed samples are raw bytes, so the size is 2 × 10143 and not the number of
        // samples.
        QCOMPARE(pcm.samples.size(), 20286);
    }

    void refusesWhatIsNoPcmWav_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        const QByteArray good = CallSoundService::synthesize(Sound::Connected);
        QByteArray notPcm = good;
        // Byte 20 holds the format tag, where 1 is integer PCM and 3 is IEEE float. Calling data()
        // on the copy detaches it, so the good file stays unchanged for the other rows.
        qToLittleEndian<quint16>(3, notPcm.data() + 20);
        QByteArray longData = good;
        // The data chunk claims 1 GiB while 11026 bytes follow, so the parser has to compare the
        // claimed length with what is there.
        qToLittleEndian<quint32>(1u << 30, longData.data() + 40);
        QByteArray noRiff = good;
        noRiff[0] = 'X';
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("short") << good.left(30);
        QTest::newRow("not RIFF") << noRiff;
        QTest::newRow("float") << notPcm;
        QTest::newRow("data past the end") << longData;
        // The first 36 bytes end exactly after the format chunk: 12 for RIFF and WAVE, 8 for the
        // chunk header and 16 for its body. Everything present is valid, but there is no sound.
        QTest::newRow("header only, no data chunk") << good.left(36);
    }
    void refusesWhatIsNoPcmWav()
    {
        QFETCH(QByteArray, bytes);
        QVERIFY_THROWS_EXCEPTION(PlatformError, korvelin::parsePcmWav(bytes));
    }

    void loopsRoundAndRound()
    {
        PcmLoopDevice endless(QByteArray("abc"), AudioRepeat::Endless);
        QVERIFY(endless.open(QIODevice::ReadOnly));
        // One read may cross the end of the data several times. Eight bytes from "abc" stop after
        // "ab" of the third round, so the next read must go on with "c" and not start over.
        QCOMPARE(endless.read(8), QByteArray("abcabcab"));
        QCOMPARE(endless.read(4), QByteArray("cabc"));
        PcmLoopDevice once(QByteArray("abc"), AudioRepeat::Once);
        QVERIFY(once.open(QIODevice::ReadOnly));
        QCOMPARE(once.read(8), QByteArray("abc"));
        // Played once, the device gives a short read at the end and then nothing, and it reports
        // no bytes left.
        QCOMPARE(once.read(8), QByteArray());
        QCOMPARE(once.bytesAvailable(), 0);
    }

    void refusesOtherTypes()
    {
        korvelin::QtAudioSink sink(L("call_sound_test"));
        // The bytes are a valid WAV file, so it is the stated type that causes the refusal, not
        // the content.
        QVERIFY_THROWS_EXCEPTION(PlatformError,
                                 sink.play(CallSoundService::synthesize(Sound::Connected), L("audio/mpeg")));
        sink.stop(); // nothing plays: no effect
    }
};
KORVELIN_TEST(QtAudioSinkTest)

#include "call_sound_service_test.moc"
