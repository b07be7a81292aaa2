#pragma once
// The four sounds of a call, synthesised at run time as mono 16-bit PCM WAV files in memory:
// the chirp of a call being placed, the ring of an incoming call (also for knocks), the beep of
// an answered call and the hang-up tone. No sound files exist.
//
// One object serves the whole application (instance()): the chat engine rings for "call_invite"
// and "knock" and plays the hang-up tone for "call_terminate"; the call service plays the other
// sounds and stops the ring. Every operation starts its sound and returns; none reports an error
// (a failing player is logged and otherwise ignored). A ring stops by itself when its time-out
// ends (45 s), so neither an unanswered invitation nor a knock rings on for ever.
//
// Owns its five players (made by the factory on first use). GUI thread only.

#include "calls/call_tones.h"
#include "services/platform/audio_sink.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <memory>

namespace korvelin {

class CallSoundService : public QObject, public CallTones {
    Q_OBJECT
public:
    // One tone of a sequence.
    struct ToneSpec {
        int frequencyHz = 0;
        int durationMs = 0;
    };
    enum class Sound { Outgoing, Incoming, Connected, Hangup };

    static constexpr int sampleRate = 22050;
    // The faded end of a loopable sound, about 50 ms.
    static constexpr int loopFadeSamples = 1102;
    static constexpr double configuredVolume = 0.5;
    static constexpr std::chrono::milliseconds defaultRingTimeout{45000};

    explicit CallSoundService(std::unique_ptr<AudioSinkFactory> players, QObject *parent = nullptr);
    ~CallSoundService() override;

    // The application's one service over the sound module (loaded at the first sound, not when
    // the service is made), created on first use and never disposed; setInstance() puts another
    // in its place (tests), nullptr returns to it.
    [[nodiscard]] static CallSoundService &instance();
    static void setInstance(CallSoundService *service);

    // The user places a call.
    void playOutgoing() override;
    // An invitation or a knock: the looping ring, until stopRinging(), another sound, or the
    // ring time-out. While it rings, another call does nothing.
    void playIncoming() override;
    // The user answered a call.
    void playConnected() override;
    // A call ended or was declined.
    void playHangup() override;
    // Stops the ring, whether or not it rings.
    void stopRinging() override;

    [[nodiscard]] bool isRinging() const { return _ringing; }
    [[nodiscard]] std::chrono::milliseconds ringTimeout() const { return _ringTimeout; }
    void setRingTimeout(std::chrono::milliseconds timeout) { _ringTimeout = timeout; }

    // The sounds, byte for byte what the players get.
    [[nodiscard]] static QByteArray synthesize(Sound sound);
    // One tone with a linear fall from full amplitude towards zero.
    [[nodiscard]] static QByteArray wav(int frequencyHz, int durationMs, double amplitude);
    // Tones one after another, each with its own fall, `gapMs` of silence between them; a
    // loopable sequence fades its last samples out so the repetition does not click.
    [[nodiscard]] static QByteArray wavSequence(const QList<ToneSpec> &tones, int gapMs, double volume = 0.4,
                                                bool loopable = false);
    // Samples for a duration at the sample rate, halves away from zero.
    [[nodiscard]] static int sampleCount(int durationMs);

signals:
    // The ring started or stopped (for screens and tests).
    void ringingChanged(bool ringing);

private:
    struct Players;
    void ensureInit();
    void playOnce(Sound sound, AudioSink *player, const char *what);
    void setRinging(bool ringing);

    std::unique_ptr<AudioSinkFactory> _factory;
    std::unique_ptr<Players> _players;
    bool _initialised = false;
    bool _ringing = false;
    std::chrono::milliseconds _ringTimeout = defaultRingTimeout;
    QTimer _ringTimer;
};

} // namespace korvelin
