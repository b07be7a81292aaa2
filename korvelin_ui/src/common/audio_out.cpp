/*
 * Extracts raw samples from WAV bytes and plays them for one owner at a time. play() ends the
 * current playback, parses the data, opens a stream and lets it read from a buffer over the
 * samples. When the stream runs idle, its handler rewinds for a loop or calls end(), which also
 * serves stop() and stream errors, clears the state and emits stopped(). A non-null _ownerKey
 * marks a playback as running.
 */
#include "common/audio_out.h"

#include "audio/audio_loader.h"
#include "audio/wav_chunks.h"

#include <QBuffer>
#include <QtEndian>

#include <algorithm>

namespace korvelin::ui {

std::optional<WavData> parseWav(const QByteArray &wav)
{
    if (!isRiffWave(wav))
        return std::nullopt;
    std::optional<PcmFormat> format;
    WavChunkReader chunks(wav);
    while (const auto chunk = chunks.next()) {
        const qsizetype body = chunk->body;
        const quint32 size = chunk->size;
        if (chunk->id == "fmt ") {
            // Both the declared size and the bytes at hand must cover the 16 bytes of basic fields
            // before they are read.
            if (size < 16 || body + 16 > wav.size())
                return std::nullopt;
            const WavFormatFields fields = wavFormatFields(wav, body);
            if (fields.channels == 0 || fields.channels > 8 || fields.sampleRate == 0 || fields.sampleRate > 384000)
                return std::nullopt;
            PcmFormat f;
            f.channelCount = fields.channels;
            f.sampleRate = static_cast<int>(fields.sampleRate);
            // 1 is integer PCM, 3 IEEE float; 0xFFFE (extensible) carries the same in its GUID,
            // whose first two bytes are the tag.
            quint16 kind = fields.tag;
            // The GUID starts at byte 24, so its tag needs 26 bytes. In a shorter chunk the tag
            // stays 0xFFFE and is rejected below.
            if (fields.tag == 0xFFFE && size >= 26 && body + 26 <= wav.size())
                kind = qFromLittleEndian<quint16>(wav.constData() + body + 24);
            const quint16 bits = fields.bitsPerSample;
            if (kind == 1 && bits == 8)
                f.sampleFormat = PcmFormat::SampleFormat::UInt8;
            else if (kind == 1 && bits == 16)
                f.sampleFormat = PcmFormat::SampleFormat::Int16;
            else if (kind == 1 && bits == 32)
                f.sampleFormat = PcmFormat::SampleFormat::Int32;
            else if (kind == 3 && bits == 32)
                f.sampleFormat = PcmFormat::SampleFormat::Float;
            else
                return std::nullopt;
            format = f;
        } else if (chunk->id == "data") {
            // Samples cannot be cut into frames without a format, so "fmt " has to come before
            // "data".
            if (!format)
                return std::nullopt;
            // A cut-off file keeps the samples it has, in whole frames.
            const qsizetype available = wav.size() - body;
            const qsizetype length = std::min<qsizetype>(available, static_cast<qsizetype>(size));
            const int frame = format->bytesPerFrame();
            // With 4-byte frames, 1003 bytes keep 1000.
            return WavData{*format, wav.mid(body, length - length % frame)};
        }
    }
    return std::nullopt;
}

QtAudioOut::QtAudioOut(QObject *parent) : AudioOut(parent) {}

QtAudioOut::QtAudioOut(AudioLoader &loader, QObject *parent) : AudioOut(parent), _loader(&loader) {}

QtAudioOut::~QtAudioOut()
{
    // The stream reads from the buffer: it stops before the buffer goes.
    _stream.reset();
}

// The old playback ends before the new data is checked, so it stays ended even if this returns
// false.
bool QtAudioOut::play(QObject *owner, const QByteArray &wav, PlayOptions options)
{
    if (_ownerKey)
        end(false);
    const auto data = parseWav(wav);
    if (!data)
        return false;
    // The sound module loads here, at the first sound, not when the program starts.
    AudioSystem *system = (_loader ? *_loader : AudioLoader::program()).system();
    if (!system)
        return false;
    QString error;
    std::unique_ptr<AudioOutputStream> stream = system->createOutput(data->format, error);
    if (!stream)
        return false;

    _pcm = data->pcm;
    const qint64 startUs = std::max<qint64>(0, options.start.count()) * 1000;
    qsizetype from = data->format.bytesForDuration(startUs);
    // Starting inside a frame would mix up bytes and channels: with 4-byte frames, 1002 becomes
    // 1000. A start past the end is held at the end.
    from = std::min(from - from % std::max(1, data->format.bytesPerFrame()), _pcm.size());
    _buffer = std::make_unique<QBuffer>();
    _buffer->setData(_pcm);
    _buffer->open(QIODevice::ReadOnly);
    _buffer->seek(from);
    _stream = std::move(stream);
    _stream->setVolume(std::clamp(options.volume, 0.0, 1.0));
    _loop = options.loop;
    _owner = owner;
    // _owner turns null if the owner is destroyed; the raw address stays, so end() still knows
    // that something was playing.
    _ownerKey = owner;
    _stream->setIdleHandler([this] {
        if (_loop && _buffer) {
            // A loop restarts at the first sample, not at options.start.
            _buffer->seek(0);
            if (!startStream())
                end(false);
            return;
        }
        end(true);
    });
    _stream->setErrorHandler([this] {
        // During a start, startStream()'s caller handles the failure. Calling end() here would
        // destroy the stream inside its own start().
        if (!_starting)
            end(false);
    });
    if (!startStream()) {
        // Cleared without stopped(), since the caller learns of the failure from the result.
        _stream.reset();
        _buffer.reset();
        _owner = nullptr;
        _ownerKey = nullptr;
        return false;
    }
    return true;
}

bool QtAudioOut::startStream()
{
    _starting = true;
    const bool started = _stream->start(_buffer.get());
    _starting = false;
    return started;
}

void QtAudioOut::stop(QObject *owner)
{
    if (_ownerKey && owner == _ownerKey)
        end(false);
}

// The state is cleared before the signal, so a slot that calls play() at once finds nothing
// playing.
void QtAudioOut::end(bool reachedEnd)
{
    QObject *key = _ownerKey;
    _ownerKey = nullptr;
    _owner = nullptr;
    // This may run inside the stream's own handler: a stream may be destroyed there, and its
    // device goes once the event loop is back.
    _stream.reset();
    if (_buffer)
        _buffer.release()->deleteLater();
    if (key)
        emit stopped(key, reachedEnd);
}

} // namespace korvelin::ui
