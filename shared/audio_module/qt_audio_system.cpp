// The sound module: AudioSystem over Qt Multimedia (QAudioSink, QAudioSource, QMediaDevices).
//
// Built as a loadable module beside the program and opened by AudioLoader at the first sound;
// it is the only part of the build that links Qt Multimedia. GUI thread only.

#include "audio/audio_system.h"

#include <QAudioDevice>
#include <QAudioSink>
#include <QAudioSource>
#include <QMediaDevices>

#include <algorithm>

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

// Calls a copy of the handler: the handler may destroy the stream that holds it.
void notify(const std::function<void()> &handler)
{
    if (handler) {
        const std::function<void()> call = handler;
        call();
    }
}

class QtOutputStream final : public AudioOutputStream {
public:
    QtOutputStream(const QAudioDevice &device, const QAudioFormat &format)
        : _sink(new QAudioSink(device, format))
    {
        _connection = QObject::connect(_sink, &QAudioSink::stateChanged, _sink, [this](QAudio::State state) {
            if (state == QAudio::IdleState)
                notify(_onIdle);
            else if (state == QAudio::StoppedState && _sink->error() != QAudio::NoError)
                notify(_onError);
            // Nothing after a handler: it may have destroyed this stream.
        });
    }
    ~QtOutputStream() override
    {
        // The sink may be inside its own signal (a handler ending the playback): it goes once
        // that has been handled.
        QObject::disconnect(_connection);
        _sink->stop();
        _sink->deleteLater();
    }

    void setVolume(double volume) override { _sink->setVolume(std::clamp(volume, 0.0, 1.0)); }
    bool start(QIODevice *source) override
    {
        // A handler may end this stream while the sink starts; the sink itself stays until the
        // event loop is back.
        QAudioSink *sink = _sink;
        sink->start(source);
        return sink->error() == QAudio::NoError;
    }
    void stop() override { _sink->stop(); }
    void setIdleHandler(std::function<void()> handler) override { _onIdle = std::move(handler); }
    void setErrorHandler(std::function<void()> handler) override { _onError = std::move(handler); }

private:
    QAudioSink *_sink;
    QMetaObject::Connection _connection;
    std::function<void()> _onIdle;
    std::function<void()> _onError;
};

class QtInputStream final : public AudioInputStream {
public:
    QtInputStream(const QAudioDevice &device, const QAudioFormat &format)
        : _description(device.description()), _source(device, format)
    {
    }
    ~QtInputStream() override { _source.stop(); }

    QString start(QIODevice *sink) override
    {
        _source.start(sink);
        if (_source.error() != QAudio::NoError)
            return QStringLiteral("audio input %1 does not start (error %2)")
                .arg(_description)
                .arg(int(_source.error()));
        return {};
    }
    void stop() override { _source.stop(); }
    void cancel() override
    {
        _source.reset();
        _source.stop();
    }

private:
    QString _description;
    QAudioSource _source;
};

class QtAudioSystem final : public AudioSystem {
public:
    std::unique_ptr<AudioOutputStream> createOutput(const PcmFormat &format, QString &error) override
    {
        const QAudioDevice device = QMediaDevices::defaultAudioOutput();
        if (device.isNull()) {
            error = QStringLiteral("no audio output device");
            return nullptr;
        }
        const QAudioFormat qtFormat = toQt(format);
        if (!format.isValid() || !device.isFormatSupported(qtFormat)) {
            error = QStringLiteral("the audio output does not take this format");
            return nullptr;
        }
        return std::make_unique<QtOutputStream>(device, qtFormat);
    }

    std::unique_ptr<AudioInputStream> createInput(const PcmFormat &format, QString &error) override
    {
        const QAudioDevice device = QMediaDevices::defaultAudioInput();
        if (device.isNull()) {
            error = QStringLiteral("no audio input device");
            return nullptr;
        }
        const QAudioFormat qtFormat = toQt(format);
        if (!format.isValid() || !device.isFormatSupported(qtFormat)) {
            error = QStringLiteral("audio input %1 does not take %2 Hz, %3 channel(s)")
                        .arg(device.description())
                        .arg(format.sampleRate)
                        .arg(format.channelCount);
            return nullptr;
        }
        return std::make_unique<QtInputStream>(device, qtFormat);
    }
};

} // namespace
} // namespace korvelin

extern "C" Q_DECL_EXPORT korvelin::AudioSystem *korvelin_audio_system_v1()
{
    static korvelin::QtAudioSystem system;
    return &system;
}
