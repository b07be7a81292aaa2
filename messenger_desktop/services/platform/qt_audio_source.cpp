#include "services/platform/qt_audio_source.h"

#include <QAudioDevice>
#include <QAudioSource>
#include <QMediaDevices>

namespace korvelin {

namespace {

QAudioFormat toQt(const PcmFormat &format)
{
    QAudioFormat f;
    f.setSampleRate(format.sampleRate);
    f.setChannelCount(format.channelCount);
    switch (format.sampleFormat) {
    case PcmFormat::SampleFormat::UInt8:
        f.setSampleFormat(QAudioFormat::UInt8);
        break;
    case PcmFormat::SampleFormat::Int16:
        f.setSampleFormat(QAudioFormat::Int16);
        break;
    case PcmFormat::SampleFormat::Int32:
        f.setSampleFormat(QAudioFormat::Int32);
        break;
    case PcmFormat::SampleFormat::Float:
        f.setSampleFormat(QAudioFormat::Float);
        break;
    case PcmFormat::SampleFormat::Unknown:
        break;
    }
    return f;
}
} // namespace

QtAudioSource::QtAudioSource() = default;
QtAudioSource::~QtAudioSource() = default;

void QtAudioSource::start(const PcmFormat &format, QIODevice *sink)
{
    const QAudioDevice device = QMediaDevices::defaultAudioInput();
    if (device.isNull())
        throw PlatformError(QStringLiteral("no audio input device"));
    if (!device.isFormatSupported(toQt(format)))
        throw PlatformError(QStringLiteral("audio input %1 does not take %2 Hz, %3 channel(s)")
                                .arg(device.description())
                                .arg(format.sampleRate)
                                .arg(format.channelCount));
    auto source = std::make_unique<QAudioSource>(device, toQt(format));
    source->start(sink);
    if (source->error() != QAudio::NoError)
        throw PlatformError(QStringLiteral("audio input %1 does not start (error %2)")
                                .arg(device.description())
                                .arg(int(source->error())));
    _source = std::move(source);
}

QCoro::Task<> QtAudioSource::stop()
{
    if (_source) {
        _source->stop();
        _source.reset();
    }
    co_return;
}

QCoro::Task<> QtAudioSource::cancel()
{
    if (_source) {
        _source->reset();
        _source->stop();
        _source.reset();
    }
    co_return;
}

QCoro::Task<PermissionStatus> DesktopMicrophonePermission::request()
{
    co_return PermissionStatus::Granted;
}

} // namespace korvelin
