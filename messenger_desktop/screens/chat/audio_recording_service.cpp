/*
 * Runs one microphone capture at a time into a WAV file, through coroutines that can suspend while
 * permission is asked or the audio source winds down. A start hands the new writer to the source
 * and stores the members only once the capture runs; stop and cancel take them out again, one to
 * answer the file's bytes, the other to delete it. The _recording flag decides what a call does,
 * and it is cleared before the first suspension, so a repeated stop or cancel finds nothing to do.
 */
#include "screens/chat/audio_recording_service.h"

#include "services/platform/desktop_logging.h"
#include "services/platform/qt_audio_source.h"
#include "services/platform/wav_writer.h"

#include <QFile>
#include <QPointer>

namespace korvelin {

AudioRecordingService::AudioRecordingService(QObject *parent)
    : AudioRecordingService(std::make_unique<QtAudioSource>(), std::make_unique<DesktopMicrophonePermission>(),
                            SystemClock::instance(), &userTempFolder, parent)
{
}

AudioRecordingService::AudioRecordingService(std::unique_ptr<AudioSource> source,
                                             std::unique_ptr<MicrophonePermission> permission, const Clock &clock,
                                             FolderProvider folder, QObject *parent)
    : ChatRecorder(parent), _source(std::move(source)), _permission(std::move(permission)), _clock(clock),
      _folder(std::move(folder))
{
}

AudioRecordingService::~AudioRecordingService()
{
    // The capture writes into the file: end it before the file is closed.
    _source.reset();
}

PcmFormat AudioRecordingService::captureFormat()
{
    // The recorder of the original settings also names 128000 bit/s; PCM has no bit rate of its
    // own to set, it follows from rate, channels and sample size.
    return PcmFormat{.sampleRate = 44100, .channelCount = 1, .sampleFormat = PcmFormat::SampleFormat::Int16};
}

QCoro::Task<bool> AudioRecordingService::startRecording()
{
    if (_recording)
        co_return true;
    // The permission request can outlast this service; after the co_await, members are touched
    // only while this guard is still set.
    QPointer<AudioRecordingService> self(this);
    const PermissionStatus permission = co_await _permission->request();
    if (!self)
        co_return false;
    if (permission != PermissionStatus::Granted)
        co_return false;
    // Another start may have won while the permission was asked; one capture at a time.
    if (_recording)
        co_return true;

    // Path and writer stay local until the capture runs, so a failure in any step below leaves the
    // members idle.
    QString path;
    std::unique_ptr<WavWriter> writer;
    try {
        path = _folder() + QStringLiteral("/voice_") + QString::number(_clock.now().millis()) + QStringLiteral(".wav");
        writer = WavWriter::create(path, captureFormat());
        _source->start(captureFormat(), writer.get());
    } catch (const std::exception &e) {
        qCDebug(lcDesktopServices) << "Voice recording does not start:" << e.what();
        // A null writer means that no file was created here, so nothing is removed. Otherwise the
        // source failed to start, and the writer goes before its file does.
        if (writer) {
            writer.reset();
            QFile::remove(path);
        }
        co_return false;
    }
    _writer = std::move(writer);
    _path = path;
    _startedAt = _clock.elapsed();
    _recording = true;
    emit stateStream(true);
    co_return true;
}

QCoro::Task<std::optional<QByteArray>> AudioRecordingService::stopRecording()
{
    if (!_recording)
        co_return std::nullopt;
    _recording = false;
    QPointer<AudioRecordingService> self(this);
    emit stateStream(false);
    // A directly connected slot runs inside the emit and may have deleted the service.
    if (!self)
        co_return std::nullopt;
    // Reset after the signal, so such a slot can still read the final elapsed(); cancelRecording()
    // resets first, and its listeners read zero.
    _startedAt.reset();
    try {
        co_await _source->stop();
    } catch (const std::exception &e) {
        qCDebug(lcDesktopServices) << "Voice recording: capture stop failed:" << e.what();
    }
    if (!self)
        co_return std::nullopt;
    // The exchange leaves _path empty; a mere move would leave the optional engaged, and
    // currentPath() would still answer a value.
    const std::optional<QString> path = std::exchange(_path, std::nullopt);
    if (auto writer = std::move(_writer)) {
        try {
            writer->finish();
        } catch (const std::exception &e) {
            qCDebug(lcDesktopServices) << "Voice recording: file not completed:" << e.what();
        }
    }
    // A missing file answers nullopt like an idle stop, but one that exists and cannot be opened
    // throws; callers must expect both.
    if (!path || !QFile::exists(*path))
        co_return std::nullopt;
    QFile file(*path);
    if (!file.open(QIODevice::ReadOnly))
        throw PlatformError(QStringLiteral("cannot read %1: %2").arg(*path, file.errorString()));
    co_return file.readAll();
}

QCoro::Task<> AudioRecordingService::cancelRecording()
{
    if (!_recording)
        co_return;
    _recording = false;
    _startedAt.reset();
    const std::optional<QString> path = std::exchange(_path, std::nullopt);
    // The file goes whatever happens below, also when a listener or the capture ends this
    // service meanwhile.
    std::unique_ptr<WavWriter> writer = std::move(_writer);
    QPointer<AudioRecordingService> self(this);
    emit stateStream(false);
    if (self) {
        try {
            co_await _source->cancel();
        } catch (const std::exception &e) {
            qCDebug(lcDesktopServices) << "Voice recording: capture cancel failed:" << e.what();
        }
    }
    // The writer outlives the source's cancel, which may still use it, and goes before its file is
    // removed.
    writer.reset();
    if (path && QFile::exists(*path))
        QFile::remove(*path);
}

std::chrono::milliseconds AudioRecordingService::elapsed() const
{
    if (!_startedAt)
        return std::chrono::milliseconds(0);
    // Truncates: 1234900 microseconds since the start give 1234 ms.
    return std::chrono::duration_cast<std::chrono::milliseconds>(_clock.elapsed() - *_startedAt);
}

} // namespace korvelin
