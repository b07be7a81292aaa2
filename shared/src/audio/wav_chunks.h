#pragma once
// The chunks of a RIFF/WAVE file, read the same way by every WAV reader of the program: the
// call tones' strict one and the voice playback's lenient one each apply their own rules to what
// this finds.

#include <QByteArray>
#include <QtEndian>

#include <optional>

namespace korvelin {

// Whether the bytes start as a RIFF/WAVE file (its 12-byte header).
[[nodiscard]] inline bool isRiffWave(const QByteArray &wav)
{
    return wav.size() >= 12 && wav.startsWith("RIFF") && wav.mid(8, 4) == "WAVE";
}

struct WavChunk {
    QByteArray id;  // its four characters, such as "fmt " or "data"
    qsizetype body; // where its contents start
    quint32 size;   // the length it declares, which may run past the end of the file
};

// The chunks after the RIFF/WAVE header, in order. Only a chunk whose header fits in the file is
// given; the next one starts after the declared length, padded to an even one.
class WavChunkReader {
public:
    explicit WavChunkReader(const QByteArray &wav) : _wav(wav) {}

    [[nodiscard]] std::optional<WavChunk> next()
    {
        if (_at + 8 > _wav.size())
            return std::nullopt;
        WavChunk chunk{_wav.mid(_at, 4), _at + 8, qFromLittleEndian<quint32>(_wav.constData() + _at + 4)};
        _at = chunk.body + static_cast<qsizetype>(chunk.size) + (chunk.size & 1);
        return chunk;
    }

private:
    const QByteArray &_wav;
    qsizetype _at = 12;
};

// The fields of a "fmt " chunk's first 16 bytes; the caller makes sure they are in the file.
struct WavFormatFields {
    quint16 tag;      // 1 integer PCM, 3 IEEE float, 0xFFFE extensible
    quint16 channels;
    quint32 sampleRate;
    quint16 bitsPerSample;
};

[[nodiscard]] inline WavFormatFields wavFormatFields(const QByteArray &wav, qsizetype body)
{
    const char *at = wav.constData() + body;
    return {qFromLittleEndian<quint16>(at), qFromLittleEndian<quint16>(at + 2), qFromLittleEndian<quint32>(at + 4),
            qFromLittleEndian<quint16>(at + 14)};
}

} // namespace korvelin
