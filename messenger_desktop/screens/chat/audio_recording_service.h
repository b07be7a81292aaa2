#pragma once
// Voice messages from the microphone.
//
// Records into a WAV file (PCM, 44.1 kHz, mono, 16 bit) named "voice_<ms>.wav" in this user's
// private temporary folder, created exclusively. stopRecording() answers the whole file and
// leaves it in place; cancelRecording() deletes it. Owns its audio source, permission layer and
// the file being written; the clock stays owned by the caller. GUI thread only.

#include "chat/chat_recorder.h"
#include "services/platform/audio_source.h"

#include "util/timestamp.h"

#include "audio/pcm_format.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace korvelin {

class WavWriter;

class AudioRecordingService final : public ChatRecorder {
    Q_OBJECT
public:
    // Answers the folder for new recordings; throws PlatformError when there is none.
    using FolderProvider = std::function<QString()>;

    // The microphone of the desktop, the system clock and userTempFolder().
    explicit AudioRecordingService(QObject *parent = nullptr);
    AudioRecordingService(std::unique_ptr<AudioSource> source, std::unique_ptr<MicrophonePermission> permission,
                          const Clock &clock, FolderProvider folder, QObject *parent = nullptr);
    ~AudioRecordingService() override;

    QCoro::Task<bool> startRecording() override;
    QCoro::Task<std::optional<QByteArray>> stopRecording() override;
    QCoro::Task<> cancelRecording() override;
    [[nodiscard]] std::chrono::milliseconds elapsed() const override;

    [[nodiscard]] bool isRecording() const { return _recording; }
    // The file being recorded; none while idle.
    [[nodiscard]] const std::optional<QString> &currentPath() const { return _path; }

    // PCM, 44100 Hz, one channel, 16-bit samples.
    [[nodiscard]] static PcmFormat captureFormat();

private:
    std::unique_ptr<AudioSource> _source;
    std::unique_ptr<MicrophonePermission> _permission;
    const Clock &_clock;
    FolderProvider _folder;

    bool _recording = false;
    std::optional<std::chrono::microseconds> _startedAt;
    std::optional<QString> _path;
    std::unique_ptr<WavWriter> _writer;
};

} // namespace korvelin
