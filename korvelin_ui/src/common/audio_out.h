#pragma once
// Sound out of the speakers for the kit's components: a WAV held in memory, played once or in a
// loop at a volume. The voice bubble plays recordings through it; one AudioOut is shared by all
// bubbles of a chat, so starting one recording ends the one that played before.
//
// QtAudioOut plays on the default output device through the sound module, which it has loaded
// at its first play (AudioLoader); tests use a recording fake. GUI thread only.

#include "audio/pcm_format.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>

#include <chrono>
#include <memory>
#include <optional>

class QBuffer;

namespace korvelin {
class AudioLoader;
class AudioOutputStream;
} // namespace korvelin

namespace korvelin::ui {

// The PCM samples of a WAV file and their format.
struct WavData {
    PcmFormat format;
    QByteArray pcm;
};

// Reads a RIFF/WAVE file of 8, 16 or 32 bit integer PCM or 32 bit float samples. None for
// anything else, a header that points past the end included; a data chunk cut short by a
// truncated file keeps what is there.
[[nodiscard]] std::optional<WavData> parseWav(const QByteArray &wav);

struct PlayOptions {
    bool loop = false;
    // 0 to 1.
    qreal volume = 1.0;
    // Where to begin, from the start of the samples.
    std::chrono::milliseconds start{0};
};

class AudioOut : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~AudioOut() override = default;

    // Plays `wav` for `owner`, ending whatever played before (its owner gets stopped()). False
    // when the data cannot be played; nothing plays then.
    virtual bool play(QObject *owner, const QByteArray &wav, PlayOptions options) = 0;
    // Ends the playback of `owner`, when it is the one playing.
    virtual void stop(QObject *owner) = 0;
    [[nodiscard]] virtual QObject *currentOwner() const = 0;

signals:
    // The playback of `owner` ended: `reachedEnd` when the samples ran out, false when it was
    // stopped or replaced.
    void stopped(QObject *owner, bool reachedEnd);
};

class QtAudioOut final : public AudioOut {
    Q_OBJECT
public:
    // Through the program's sound module.
    explicit QtAudioOut(QObject *parent = nullptr);
    // Through the module of `loader`, which stays owned by the caller and outlives this.
    explicit QtAudioOut(AudioLoader &loader, QObject *parent = nullptr);
    ~QtAudioOut() override;

    bool play(QObject *owner, const QByteArray &wav, PlayOptions options) override;
    void stop(QObject *owner) override;
    [[nodiscard]] QObject *currentOwner() const override { return _owner; }

private:
    void end(bool reachedEnd);
    bool startStream();

    AudioLoader *_loader = nullptr;
    std::unique_ptr<AudioOutputStream> _stream;
    std::unique_ptr<QBuffer> _buffer;
    QByteArray _pcm;
    QPointer<QObject> _owner;
    QObject *_ownerKey = nullptr;
    bool _loop = false;
    // A failing start reports itself through its result, not the stream's error handler.
    bool _starting = false;
};

} // namespace korvelin::ui
