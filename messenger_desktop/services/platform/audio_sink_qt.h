#pragma once
// Audio out on the default output device through the sound module, which the first play loads
// (AudioLoader).
//
// The WAV header gives the format (PCM integer samples); the samples play from memory, and an
// endless player reads them round and round, so a ring repeats without a gap or a reload.

#include "services/platform/audio_sink.h"

#include "audio/pcm_format.h"

#include <QIODevice>

#include <memory>

namespace korvelin {

class AudioLoader;
class AudioOutputStream;

// The format and the samples of a PCM WAV file; throws PlatformError for anything else.
struct PcmWav {
    PcmFormat format;
    QByteArray samples;
};
[[nodiscard]] PcmWav parsePcmWav(const QByteArray &wav);

// Samples read once, or round and round until stopped. Owns its copy.
class PcmLoopDevice final : public QIODevice {
public:
    PcmLoopDevice(QByteArray samples, AudioRepeat repeat, QObject *parent = nullptr);
    [[nodiscard]] bool isSequential() const override { return true; }
    [[nodiscard]] qint64 bytesAvailable() const override;

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *data, qint64 size) override;

private:
    QByteArray _samples;
    AudioRepeat _repeat;
    qint64 _position = 0;
};

class QtAudioSink final : public AudioSink {
public:
    // `loader` stays owned by the caller and outlives this; none is the program's.
    explicit QtAudioSink(QString playerId, AudioLoader *loader = nullptr);
    ~QtAudioSink() override;

    [[nodiscard]] QString playerId() const override { return _id; }
    void setRepeat(AudioRepeat repeat) override { _repeat = repeat; }
    void setVolume(double volume) override;
    void stop() override;
    void play(const QByteArray &wav, const QString &mimeType) override;

private:
    QString _id;
    AudioRepeat _repeat = AudioRepeat::Once;
    double _volume = 1.0;
    AudioLoader *_loader;
    std::unique_ptr<AudioOutputStream> _stream;
    std::unique_ptr<PcmLoopDevice> _device;
};

// Players that load the sound module at their first play, not when they are made.
class QtAudioSinkFactory final : public AudioSinkFactory {
public:
    explicit QtAudioSinkFactory(AudioLoader *loader = nullptr) : _loader(loader) {}
    [[nodiscard]] std::unique_ptr<AudioSink> create(const QString &playerId) override;

private:
    AudioLoader *_loader;
};

} // namespace korvelin
