/*
 * Turns WAV bytes held in memory into sound: the header is parsed into a format and raw samples,
 * an output stream is created for that format, and the stream pulls the samples from a read-only
 * device that either ends or wraps round. Parsing and creating the stream come before the running
 * sound is stopped, so a play that fails there leaves the earlier sound going. The player owns
 * both stream and device, and the device has to outlive the stream's reading.
 */
#include "services/platform/audio_sink_qt.h"

#include "audio/audio_loader.h"
#include "audio/wav_chunks.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace korvelin {

PcmWav parsePcmWav(const QByteArray &wav)
{
    // 44 bytes is the smallest plain PCM file: 12 for the RIFF header, 8 + 16 for the format chunk
    // and 8 for the data chunk's header.
    if (wav.size() < 44 || !isRiffWave(wav))
        throw PlatformError(QStringLiteral("not a WAV file"));
    // Walk the chunks: "fmt " first gives the format, "data" the samples.
    PcmFormat format;
    bool haveFormat = false;
    WavChunkReader chunks(wav);
    while (const auto chunk = chunks.next()) {
        // The size is the file's own claim, so it is held against the bytes that follow the body's
        // start: with a body at 44 in a 120-byte file, a size of 100 exceeds the 76 left and
        // throws.
        if (chunk->size > static_cast<quint64>(wav.size() - chunk->body))
            throw PlatformError(QStringLiteral("WAV chunk runs past the end"));
        if (chunk->id == "fmt ") {
            // The size is tested first, so the fields are read only when 16 bytes of them exist.
            // Tag 1 marks integer PCM.
            if (chunk->size < 16 || wavFormatFields(wav, chunk->body).tag != 1)
                throw PlatformError(QStringLiteral("WAV is not PCM"));
            const WavFormatFields fields = wavFormatFields(wav, chunk->body);
            const int channels = fields.channels;
            const int rate = static_cast<int>(fields.sampleRate);
            const int bits = fields.bitsPerSample;
            if (channels < 1 || rate < 1 || (bits != 8 && bits != 16 && bits != 32))
                throw PlatformError(QStringLiteral("unsupported WAV format"));
            format.channelCount = channels;
            format.sampleRate = rate;
            format.sampleFormat = bits == 8    ? PcmFormat::SampleFormat::UInt8
                                  : bits == 16 ? PcmFormat::SampleFormat::Int16
                                               : PcmFormat::SampleFormat::Int32;
            haveFormat = true;
        } else if (chunk->id == "data") {
            if (!haveFormat)
                throw PlatformError(QStringLiteral("WAV data before its format"));
            // The first data chunk ends the walk; chunks after it are not looked at.
            return PcmWav{format, wav.mid(chunk->body, chunk->size)};
        }
    }
    throw PlatformError(QStringLiteral("WAV without data"));
}

PcmLoopDevice::PcmLoopDevice(QByteArray samples, AudioRepeat repeat, QObject *parent)
    : QIODevice(parent), _samples(std::move(samples)), _repeat(repeat)
{
}

qint64 PcmLoopDevice::bytesAvailable() const
{
    // Endless samples have no remaining length, so a constant large amount is reported. An empty
    // device falls through, as it has nothing to repeat.
    if (_repeat == AudioRepeat::Endless && !_samples.isEmpty())
        return std::numeric_limits<qint32>::max();
    // The base class adds bytes it has already buffered, which _position has passed but the reader
    // has not received.
    return _samples.size() - _position + QIODevice::bytesAvailable();
}

qint64 PcmLoopDevice::readData(char *data, qint64 maxSize)
{
    qint64 written = 0;
    // The test for empty samples also keeps an endless device from wrapping forever without
    // copying. Example: 10 bytes, position 8, 6 wanted: 2 are copied, the position wraps to 0, 4
    // more follow, and it ends at 4.
    while (written < maxSize && !_samples.isEmpty()) {
        if (_position >= _samples.size()) {
            if (_repeat == AudioRepeat::Once)
                break;
            _position = 0;
        }
        const qint64 n = std::min(maxSize - written, _samples.size() - _position);
        std::memcpy(data + written, _samples.constData() + _position, static_cast<size_t>(n));
        written += n;
        _position += n;
    }
    // A finished one-shot device reports its end, so the sink goes idle.
    return written == 0 && maxSize > 0 ? -1 : written;
}

qint64 PcmLoopDevice::writeData(const char *, qint64) { return -1; }

QtAudioSink::QtAudioSink(QString playerId, AudioLoader *loader) : _id(std::move(playerId)), _loader(loader) {}

// Left to themselves, the members would go in reverse order of declaration, the device before the
// stream that reads from it.
QtAudioSink::~QtAudioSink() { stop(); }

void QtAudioSink::setVolume(double volume)
{
    // Kept even while nothing plays, because play() gives it to the next stream.
    _volume = std::clamp(volume, 0.0, 1.0);
    if (_stream)
        _stream->setVolume(_volume);
}

void QtAudioSink::stop()
{
    // The stream reads from the device: it stops before the device goes.
    if (_stream)
        _stream->stop();
    _stream.reset();
    _device.reset();
}

void QtAudioSink::play(const QByteArray &wav, const QString &mimeType)
{
    if (mimeType != QLatin1String("audio/wav"))
        throw PlatformError(QStringLiteral("unsupported audio type ") + mimeType);
    PcmWav pcm = parsePcmWav(wav);
    // The sound module loads here, at the first sound, not when the program starts.
    AudioSystem *system = (_loader ? *_loader : AudioLoader::program()).system();
    if (!system)
        throw PlatformError(QStringLiteral("no audio output device: sound is unavailable"));
    QString error;
    std::unique_ptr<AudioOutputStream> stream = system->createOutput(pcm.format, error);
    if (!stream)
        throw PlatformError(error);
    stop();
    // The repeat mode is copied into the device here, so a later setRepeat() counts from the next
    // play().
    _device = std::make_unique<PcmLoopDevice>(std::move(pcm.samples), _repeat);
    _device->open(QIODevice::ReadOnly);
    _stream = std::move(stream);
    _stream->setVolume(_volume);
    if (!_stream->start(_device.get())) {
        // Drops the stream and device that were just installed, so a failed start leaves the
        // player silent and ready for another play().
        stop();
        throw PlatformError(QStringLiteral("the audio output did not start"));
    }
}

std::unique_ptr<AudioSink> QtAudioSinkFactory::create(const QString &playerId)
{
    return std::make_unique<QtAudioSink>(playerId, _loader);
}

} // namespace korvelin
