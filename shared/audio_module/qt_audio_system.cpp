// The sound module: AudioSystem over Qt Multimedia (QAudioSink, QAudioSource, QMediaDevices),
// and the stand-ins of a machine without sound (a tone or a WAV file as the microphone, a file as
// the speakers), which run at the pace of a sound card on timers.
//
// Built as a loadable module beside the program and opened by AudioLoader at the first sound;
// it is the only part of the build that links Qt Multimedia. GUI thread only.

#include "audio/audio_system.h"

#include "audio/wav_chunks.h"

#include <QAudioDevice>
#include <QAudioSink>
#include <QAudioSource>
#include <QElapsedTimer>
#include <QFile>
#include <QMediaDevices>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>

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

// ---- Stand-ins for machines without sound -------------------------------------------------------

// The samples of a WAV file's data chunk when the file is integer PCM in `format`; empty
// otherwise, with the reason in `error`.
QByteArray wavSamples(const QString &path, const PcmFormat &format, QString &error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("the stand-in microphone %1 cannot be read").arg(path);
        return {};
    }
    const QByteArray wav = file.readAll();
    if (!isRiffWave(wav)) {
        error = QStringLiteral("the stand-in microphone %1 is no WAV file").arg(path);
        return {};
    }
    std::optional<WavFormatFields> fields;
    WavChunkReader chunks(wav);
    while (const auto chunk = chunks.next()) {
        if (chunk->id == "fmt " && chunk->body + 16 <= wav.size())
            fields = wavFormatFields(wav, chunk->body);
        else if (chunk->id == "data" && fields) {
            const bool same = fields->tag == 1 && int(fields->channels) == format.channelCount &&
                              int(fields->sampleRate) == format.sampleRate &&
                              int(fields->bitsPerSample) == 8 * format.bytesPerSample() &&
                              format.sampleFormat == PcmFormat::SampleFormat::Int16;
            const QByteArray samples =
                wav.mid(chunk->body, qMin<qsizetype>(chunk->size, wav.size() - chunk->body));
            if (!same || samples.isEmpty())
                break;
            return samples;
        }
    }
    error = QStringLiteral("the stand-in microphone %1 is not 16-bit PCM at %2 Hz, %3 channel(s)")
                .arg(path)
                .arg(format.sampleRate)
                .arg(format.channelCount);
    return {};
}

// Streams that run on a timer at the pace of their format: what a sound card would take or give
// in the time gone by, each tick.
class PacedStream {
protected:
    explicit PacedStream(const PcmFormat &format) : _format(format) { _timer.setInterval(20); }
    // The bytes due since the start and not yet handled.
    qint64 due()
    {
        const qint64 total = _format.bytesForDuration(_clock.nsecsElapsed() / 1000);
        const qint64 n = total - _done;
        _done = total;
        return n;
    }
    void startPacing()
    {
        _done = 0;
        _clock.start();
        _timer.start();
    }

    PcmFormat _format;
    QTimer _timer;
    QElapsedTimer _clock;
    qint64 _done = 0;
};

// The microphone of a machine without one: a tone, or a WAV file's samples and then silence.
class StandInInputStream final : public AudioInputStream, PacedStream {
public:
    // No samples: the tone.
    StandInInputStream(const PcmFormat &format, QByteArray samples)
        : PacedStream(format), _samples(std::move(samples)), _tone(_samples.isEmpty())
    {
        QObject::connect(&_timer, &QTimer::timeout, [this] { pump(); });
    }

    QString start(QIODevice *sink) override
    {
        _sink = sink;
        _at = 0;
        startPacing();
        return {};
    }
    void stop() override
    {
        // What was captured up to now is written first.
        pump();
        cancel();
    }
    void cancel() override
    {
        _timer.stop();
        _sink = nullptr;
    }

private:
    void pump()
    {
        if (!_sink)
            return;
        qint64 n = due();
        QByteArray chunk;
        chunk.reserve(n);
        while (n > 0) {
            if (_at < _samples.size()) {
                const qint64 take = std::min<qint64>(n, _samples.size() - _at);
                chunk.append(_samples.constData() + _at, take);
                _at += take;
                n -= take;
            } else if (_tone) {
                // A 440 Hz tone at a quarter of full scale, 16-bit, on every channel.
                const int frame = _format.bytesPerFrame();
                for (; n >= frame; n -= frame, ++_toneFrame) {
                    const double t = double(_toneFrame) / _format.sampleRate;
                    const auto v = qint16(8192 * std::sin(2 * std::numbers::pi * 440 * t));
                    for (int c = 0; c < _format.channelCount; ++c)
                        chunk.append(reinterpret_cast<const char *>(&v), 2);
                }
                n = 0;
            } else {
                chunk.append(QByteArray(n, '\0'));
                n = 0;
            }
        }
        _sink->write(chunk);
    }

    QByteArray _samples;
    bool _tone;
    QIODevice *_sink = nullptr;
    qint64 _at = 0;
    qint64 _toneFrame = 0;
};

// The speakers of a machine without any: what plays is appended to a file as raw samples, at
// the pace of the format, so a test can hear what reached the output.
class StandInOutputStream final : public AudioOutputStream, PacedStream {
public:
    StandInOutputStream(const PcmFormat &format, const QString &path) : PacedStream(format), _file(path)
    {
        QObject::connect(&_timer, &QTimer::timeout, [this] { pump(); });
    }

    void setVolume(double) override {}
    bool start(QIODevice *source) override
    {
        if (!_file.isOpen() && !_file.open(QIODevice::WriteOnly | QIODevice::Append))
            return false;
        _source = source;
        startPacing();
        return true;
    }
    void stop() override
    {
        _timer.stop();
        _source = nullptr;
    }
    void setIdleHandler(std::function<void()> handler) override { _onIdle = std::move(handler); }
    // The file never fails the way a device does.
    void setErrorHandler(std::function<void()>) override {}

private:
    void pump()
    {
        if (!_source)
            return;
        const qint64 n = due();
        const QByteArray data = _source->read(n);
        _file.write(data);
        _file.flush();
        if (data.size() < n) {
            // The source ran dry: everything it gave has been played.
            _timer.stop();
            _source = nullptr;
            notify(_onIdle);
            // Nothing after the handler: it may have destroyed this stream.
        }
    }

    QFile _file;
    QIODevice *_source = nullptr;
    std::function<void()> _onIdle;
};

class QtAudioSystem final : public AudioSystem {
public:
    void setStandIns(const AudioStandIns &standIns) override { _standIns = standIns; }

    std::unique_ptr<AudioOutputStream> createOutput(const PcmFormat &format, QString &error) override
    {
        if (!_standIns.output.isEmpty()) {
            if (!format.isValid()) {
                error = QStringLiteral("the audio output does not take this format");
                return nullptr;
            }
            return std::make_unique<StandInOutputStream>(format, _standIns.output);
        }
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
        if (!_standIns.input.isEmpty()) {
            if (!format.isValid()) {
                error = QStringLiteral("the stand-in microphone does not take this format");
                return nullptr;
            }
            if (_standIns.input == QLatin1String("test"))
                return std::make_unique<StandInInputStream>(format, QByteArray());
            QByteArray samples = wavSamples(_standIns.input, format, error);
            if (samples.isEmpty())
                return nullptr;
            return std::make_unique<StandInInputStream>(format, std::move(samples));
        }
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

private:
    AudioStandIns _standIns;
};

} // namespace
} // namespace korvelin

extern "C" Q_DECL_EXPORT korvelin::AudioSystem *korvelin_audio_system_v2()
{
    static korvelin::QtAudioSystem system;
    return &system;
}
