#pragma once
// The microphone: the default input device through the sound module, which the first start
// loads (AudioLoader).
//
// The module's capture (Qt's QAudioSource) applies no automatic gain, echo cancellation or noise
// suppression, which is what voice messages want.

#include "services/platform/audio_source.h"

#include <memory>

namespace korvelin {

class AudioInputStream;
class AudioLoader;

class QtAudioSource final : public AudioSource {
public:
    // `loader` stays owned by the caller and outlives this; none is the program's.
    explicit QtAudioSource(AudioLoader *loader = nullptr);
    ~QtAudioSource() override;

    void start(const PcmFormat &format, QIODevice *sink) override;
    QCoro::Task<> stop() override;
    QCoro::Task<> cancel() override;

private:
    AudioLoader *_loader;
    std::unique_ptr<AudioInputStream> _stream;
};

// A desktop grants every program the microphone; what can still fail is opening the device,
// which the capture reports itself.
class DesktopMicrophonePermission final : public MicrophonePermission {
public:
    QCoro::Task<PermissionStatus> request() override;
};

} // namespace korvelin
