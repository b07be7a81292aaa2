/*
 * Builds the call tones as WAV bytes in memory and plays them through a separate sink per sound. A
 * play method first creates the sinks if needed, then synthesises its tone anew and hands it to
 * its sink. The one-shot tones end a ring before they start, while the ring loops until
 * stopRinging runs, called from outside, by another tone or by the ring timer. Exceptions from
 * set-up, playing and stopping are caught and logged, so a failing sound does not interrupt the
 * caller.
 */
#include "calls/call_sound_service.h"

#include "services/platform/audio_sink_qt.h"
#include "services/platform/desktop_logging.h"

#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <numbers>

namespace korvelin {

// A pointer stays null when set-up threw before reaching it, so each use has to test it.
struct CallSoundService::Players {
    std::unique_ptr<AudioSink> outgoing;
    std::unique_ptr<AudioSink> incoming;
    std::unique_ptr<AudioSink> connected;
    std::unique_ptr<AudioSink> hangup;
    // Configured like the others and kept for a busy tone; nothing plays it.
    std::unique_ptr<AudioSink> busy;
};

namespace {
// Not owned: whoever sets it must reset it to null before destroying that service, or instance()
// returns a dangling reference.
CallSoundService *g_override = nullptr;

const QString wavType = QStringLiteral("audio/wav");

QString errorText(const std::exception_ptr &error)
{
    // Rethrowing is the way to get the type back out of an exception_ptr. The pointer must not be
    // null; callers pass std::current_exception() from inside a catch block.
    try {
        std::rethrow_exception(error);
    } catch (const PlatformError &e) {
        return e.message();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

void logFailure(const char *what, const std::exception_ptr &error)
{
    qCWarning(lcDesktopServices).noquote()
        << QStringLiteral("CallSoundService: ") + QLatin1String(what) + QStringLiteral(" failed: ") + errorText(error);
}

// Fills the 44 bytes that precede the samples; the sizes must match what is appended later. For
// 5513 samples the data size is 11026 and the RIFF size 11062, which is the whole file less its
// first 8 bytes.
QByteArray header(quint32 samples)
{
    QByteArray h(44, '\0');
    char *p = h.data();
    const auto put32 = [p](int at, quint32 v) { qToLittleEndian<quint32>(v, p + at); };
    const auto put16 = [p](int at, quint16 v) { qToLittleEndian<quint16>(v, p + at); };
    std::memcpy(p, "RIFF", 4);
    put32(4, 36 + 2 * samples);
    std::memcpy(p + 8, "WAVE", 4);
    std::memcpy(p + 12, "fmt ", 4);
    put32(16, 16);
    put16(20, 1); // PCM
    put16(22, 1); // one channel
    put32(24, CallSoundService::sampleRate);
    put32(28, CallSoundService::sampleRate * 2);
    put16(32, 2);
    put16(34, 16);
    std::memcpy(p + 36, "data", 4);
    put32(40, 2 * samples);
    return h;
}

// Appends the samples of one tone: a sine under a linear fall from 1 towards 0.
void appendTone(QByteArray &out, int frequencyHz, int samples, double amplitude)
{
    // The sine starts at phase 0 and the envelope ends at 1/samples, so a tone begins at zero and
    // ends close to it, which avoids clicks where tones meet.
    for (int i = 0; i < samples; ++i) {
        const double envelope = std::clamp(1.0 - static_cast<double>(i) / samples, 0.0, 1.0);
        const double value = envelope * amplitude *
                             std::sin(2.0 * std::numbers::pi * frequencyHz * i / CallSoundService::sampleRate) * 32767.0;
        // The clamp keeps the cast within 16 bits even for an amplitude above 1.
        const auto sample = static_cast<qint16>(std::clamp(std::round(value), -32768.0, 32767.0));
        char bytes[2];
        qToLittleEndian<qint16>(sample, bytes);
        out.append(bytes, 2);
    }
}
} // namespace

CallSoundService::CallSoundService(std::unique_ptr<AudioSinkFactory> players, QObject *parent)
    : QObject(parent), _factory(std::move(players))
{
    // Single shot, since each ring starts the timer afresh; on expiry it takes the same path as a
    // stop by a caller, so state, signal and player stay in step.
    _ringTimer.setSingleShot(true);
    connect(&_ringTimer, &QTimer::timeout, this, [this] {
        qCInfo(lcDesktopServices) << "CallSoundService: ring timed out";
        stopRinging();
    });
}

CallSoundService::~CallSoundService() = default;

CallSoundService &CallSoundService::instance()
{
    // Tested on every call, so an override takes effect at once, and the platform service is not
    // created until a call finds none set.
    if (g_override)
        return *g_override;
    // Never disposed: the dispatcher and the call service may ring until the process ends.
    static CallSoundService *const platform = new CallSoundService(std::make_unique<QtAudioSinkFactory>());
    return *platform;
}

void CallSoundService::setInstance(CallSoundService *service) { g_override = service; }

int CallSoundService::sampleCount(int durationMs)
{
    // Zero or negative durations give no samples, so the tone is left out. Otherwise 150 ms gives
    // 3307.5, rounded to 3308; the 64-bit product avoids an int overflow from about 97 seconds on.
    if (durationMs <= 0)
        return 0;
    // d × 22050 / 1000 to the nearest integer, halves up: exact in integers.
    return static_cast<int>((static_cast<qint64>(durationMs) * sampleRate + 500) / 1000);
}

QByteArray CallSoundService::wav(int frequencyHz, int durationMs, double amplitude)
{
    const int n = sampleCount(durationMs);
    QByteArray out = header(static_cast<quint32>(n));
    out.reserve(44 + 2 * n);
    appendTone(out, frequencyHz, n, amplitude);
    return out;
}

// Joins the tones with silence between them but none after the last. The total is summed before
// anything is written because the header comes first and needs it: two 400 ms tones with a 200 ms
// gap make 8820 + 4410 + 8820 = 22050 samples.
QByteArray CallSoundService::wavSequence(const QList<ToneSpec> &tones, int gapMs, double volume, bool loopable)
{
    const int gap = gapMs > 0 ? sampleCount(gapMs) : 0;
    qint64 total = 0;
    for (const ToneSpec &t : tones)
        total += sampleCount(t.durationMs);
    if (!tones.isEmpty())
        total += gap * (tones.size() - 1);

    QByteArray out = header(static_cast<quint32>(total));
    out.reserve(44 + 2 * total);
    for (qsizetype k = 0; k < tones.size(); ++k) {
        appendTone(out, tones[k].frequencyHz, sampleCount(tones[k].durationMs), volume);
        if (k + 1 < tones.size())
            out.append(QByteArray(2 * gap, '\0'));
    }

    // Fades the tail so that the jump back to the start does not click. Counting from the end, k =
    // 1 is the last sample, scaled by 1/(fade + 1), and k = fade keeps nearly its full value.
    if (loopable && total > 0) {
        const qint64 fade = std::min<qint64>(total, loopFadeSamples);
        char *samples = out.data() + 44;
        for (qint64 k = 1; k <= fade; ++k) {
            char *at = samples + 2 * (total - k);
            const qint32 s = qFromLittleEndian<qint16>(at);
            // Integer division truncates toward zero, so negative samples stay negative or zero.
            qToLittleEndian<qint16>(static_cast<qint16>(s * k / (fade + 1)), at);
        }
    }
    return out;
}

QByteArray CallSoundService::synthesize(Sound sound)
{
    switch (sound) {
    case Sound::Outgoing:
        return wavSequence({{700, 150}, {900, 150}}, 80, 0.4);
    case Sound::Incoming:
        return wavSequence({{440, 400}, {480, 400}}, 200, 0.45, true);
    case Sound::Connected:
        return wav(1200, 250, 0.5);
    case Sound::Hangup:
        return wavSequence({{600, 180}, {300, 280}}, 0, 0.5);
    }
    return {};
}

void CallSoundService::ensureInit()
{
    if (_initialised)
        return;
    // Set before the attempt, so a failure also counts as done.
    _initialised = true;
    try {
        _players = std::make_unique<Players>();
        // All sinks are created before any is configured. If the third creation throws, the first
        // two exist without repeat mode or volume set here, and the remaining pointers stay null.
        _players->outgoing = _factory->create(QStringLiteral("call_sound_outgoing"));
        _players->incoming = _factory->create(QStringLiteral("call_sound_incoming"));
        _players->connected = _factory->create(QStringLiteral("call_sound_connected"));
        _players->hangup = _factory->create(QStringLiteral("call_sound_hangup"));
        _players->busy = _factory->create(QStringLiteral("call_sound_busy"));
        _players->outgoing->setRepeat(AudioRepeat::Once);
        _players->incoming->setRepeat(AudioRepeat::Endless);
        _players->connected->setRepeat(AudioRepeat::Once);
        _players->hangup->setRepeat(AudioRepeat::Once);
        _players->busy->setRepeat(AudioRepeat::Once);
        for (AudioSink *p : {_players->incoming.get(), _players->outgoing.get(), _players->connected.get(),
                             _players->hangup.get(), _players->busy.get()})
            p->setVolume(configuredVolume);
    } catch (...) {
        // Left as far as it got, and not tried again.
        logFailure("player set-up", std::current_exception());
    }
}

void CallSoundService::setRinging(bool ringing)
{
    // Listeners hear only real changes, so stopRinging can be called at any time without a
    // spurious signal.
    if (_ringing == ringing)
        return;
    _ringing = ringing;
    emit ringingChanged(ringing);
}

void CallSoundService::stopRinging()
{
    // Timer and state are settled before the player is touched, so the ring counts as over even if
    // there is no player or its stop throws. It does not create the players.
    _ringTimer.stop();
    setRinging(false);
    if (!_players || !_players->incoming)
        return;
    try {
        _players->incoming->stop();
    } catch (...) {
        logFailure("stopping the ring", std::current_exception());
    }
}

void CallSoundService::playOnce(Sound sound, AudioSink *player, const char *what)
{
    try {
        const QByteArray bytes = synthesize(sound);
        if (!player)
            return;
        // Ends a previous run of the same tone, so a quick second call starts it from the
        // beginning.
        player->stop();
        player->play(bytes, wavType);
    } catch (...) {
        logFailure(what, std::current_exception());
    }
}

void CallSoundService::playOutgoing()
{
    // Must come before the player is looked up below, or the first tone would find no sinks.
    ensureInit();
    stopRinging();
    playOnce(Sound::Outgoing, _players ? _players->outgoing.get() : nullptr, "outgoing tone");
}

void CallSoundService::playConnected()
{
    ensureInit();
    stopRinging();
    playOnce(Sound::Connected, _players ? _players->connected.get() : nullptr, "connected tone");
}

void CallSoundService::playHangup()
{
    ensureInit();
    stopRinging();
    playOnce(Sound::Hangup, _players ? _players->hangup.get() : nullptr, "hang-up tone");
}

void CallSoundService::playIncoming()
{
    ensureInit();
    // A second call during a ring neither restarts the sound nor extends the timeout.
    if (_ringing)
        return;
    // Set before playing: after a failure the next call stays quiet until the ring is stopped.
    setRinging(true);
    // Started before the player is tested, so the ringing state also ends by itself when no sound
    // could be played.
    _ringTimer.start(_ringTimeout);
    try {
        const QByteArray bytes = synthesize(Sound::Incoming);
        AudioSink *player = _players ? _players->incoming.get() : nullptr;
        if (!player)
            return;
        player->stop();
        // Set again for each ring, which also covers a set-up that stopped before configuring this
        // sink.
        player->setRepeat(AudioRepeat::Endless);
        player->play(bytes, wavType);
    } catch (...) {
        logFailure("ring", std::current_exception());
    }
}

} // namespace korvelin
