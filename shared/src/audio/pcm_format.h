#pragma once
// The layout of raw PCM samples: rate, channels and sample type, interleaved frames.
//
// The sound layer and the WAV code speak this instead of the sound library's own format type,
// so nothing above the sound module needs that library to describe a sound.

#include <QtGlobal>

namespace korvelin {

struct PcmFormat {
    enum class SampleFormat { Unknown, UInt8, Int16, Int32, Float };

    int sampleRate = 0;
    int channelCount = 0;
    SampleFormat sampleFormat = SampleFormat::Unknown;

    [[nodiscard]] constexpr int bytesPerSample() const
    {
        switch (sampleFormat) {
        case SampleFormat::UInt8:
            return 1;
        case SampleFormat::Int16:
            return 2;
        case SampleFormat::Int32:
        case SampleFormat::Float:
            return 4;
        case SampleFormat::Unknown:
            break;
        }
        return 0;
    }
    [[nodiscard]] constexpr int bytesPerFrame() const { return bytesPerSample() * channelCount; }
    [[nodiscard]] constexpr bool isValid() const
    {
        return sampleRate > 0 && channelCount > 0 && sampleFormat != SampleFormat::Unknown;
    }
    // Whole frames that play in that many microseconds, as bytes; 0 for an invalid format.
    [[nodiscard]] constexpr qint64 bytesForDuration(qint64 microseconds) const
    {
        if (!isValid())
            return 0;
        return bytesPerFrame() * ((microseconds * sampleRate) / 1000000);
    }

    friend constexpr bool operator==(const PcmFormat &, const PcmFormat &) = default;
};

} // namespace korvelin
