#pragma once
// Audio out: one player per sound, playing WAV bytes held in memory once or endlessly.
//
// A player is made by a factory with a fixed identifier (for logs and test doubles), is set to
// play once or to repeat, to a volume between 0 and 1, and plays one WAV at a time: play()
// replaces whatever it was playing. The player owns its copy of the bytes. Failures throw
// PlatformError. GUI thread only.

#include "services/platform/platform_error.h"

#include <QByteArray>
#include <QString>

#include <memory>

namespace korvelin {

enum class AudioRepeat { Once, Endless };

class AudioSink {
public:
    virtual ~AudioSink() = default;
    [[nodiscard]] virtual QString playerId() const = 0;
    virtual void setRepeat(AudioRepeat repeat) = 0;
    virtual void setVolume(double volume) = 0;
    // Stops what plays; nothing happens when nothing does.
    virtual void stop() = 0;
    // Plays the bytes of a WAV file; `mimeType` is "audio/wav".
    virtual void play(const QByteArray &wav, const QString &mimeType) = 0;
};

class AudioSinkFactory {
public:
    virtual ~AudioSinkFactory() = default;
    [[nodiscard]] virtual std::unique_ptr<AudioSink> create(const QString &playerId) = 0;
};

} // namespace korvelin
