#pragma once
// The microphone through Qt Multimedia's QAudioSource on the default input device.
//
// Qt applies no automatic gain, echo cancellation or noise suppression to what QAudioSource
// delivers, which is what voice messages want.

#include "services/platform/audio_source.h"

#include <memory>

class QAudioSource;

namespace korvelin {

class QtAudioSource final : public AudioSource {
public:
    QtAudioSource();
    ~QtAudioSource() override;

    void start(const PcmFormat &format, QIODevice *sink) override;
    QCoro::Task<> stop() override;
    QCoro::Task<> cancel() override;

private:
    std::unique_ptr<QAudioSource> _source;
};

// A desktop grants every program the microphone; what can still fail is opening the device,
// which the capture reports itself.
class DesktopMicrophonePermission final : public MicrophonePermission {
public:
    QCoro::Task<PermissionStatus> request() override;
};

} // namespace korvelin
