/*
 * Records from the microphone through a sound module obtained on demand: start() creates an input
 * stream and starts it on the sink, and stop() or cancel() ends and destroys it.
 */
#include "services/platform/qt_audio_source.h"

#include "audio/audio_loader.h"

namespace korvelin {

QtAudioSource::QtAudioSource(AudioLoader *loader) : _loader(loader) {}

QtAudioSource::~QtAudioSource() = default;

void QtAudioSource::start(const PcmFormat &format, QIODevice *sink)
{
    // The sound module loads here, at the first recording, not when the program starts.
    AudioSystem *system = (_loader ? *_loader : AudioLoader::program()).system();
    if (!system)
        throw PlatformError(QStringLiteral("no audio input device: sound is unavailable"));
    QString error;
    std::unique_ptr<AudioInputStream> stream = system->createInput(format, error);
    if (!stream)
        throw PlatformError(error);
    error = stream->start(sink);
    if (!error.isEmpty())
        throw PlatformError(error);
    // Kept only once it runs: after a throw above, the local pointer has destroyed the new stream
    // and _stream is unchanged.
    _stream = std::move(stream);
}

QCoro::Task<> QtAudioSource::stop()
{
    // Without a stream there is nothing to do, so stop() may follow a failed start() or a
    // cancel().
    if (_stream) {
        _stream->stop();
        _stream.reset();
    }
    co_return;
}

QCoro::Task<> QtAudioSource::cancel()
{
    if (_stream) {
        _stream->cancel();
        _stream.reset();
    }
    co_return;
}

QCoro::Task<PermissionStatus> DesktopMicrophonePermission::request()
{
    co_return PermissionStatus::Granted;
}

} // namespace korvelin
