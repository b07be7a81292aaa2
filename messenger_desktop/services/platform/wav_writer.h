#pragma once
// A PCM WAV file written while it is recorded.
//
// The file is created exclusively (never an existing file or a link planted under its name) and
// readable by the user only. The 44-byte header is written first with zero sizes and completed
// by finish(), so a file cut short by a crash still starts like a WAV file. GUI thread only.

#include "services/platform/platform_error.h"

#include "audio/pcm_format.h"

#include <QFile>
#include <QIODevice>

#include <memory>

namespace korvelin {

class WavWriter final : public QIODevice {
public:
    // Throws PlatformError when the file exists already or cannot be created; 16-bit and 8-bit
    // integer and 32-bit float samples are supported.
    [[nodiscard]] static std::unique_ptr<WavWriter> create(const QString &path, const PcmFormat &format);
    ~WavWriter() override;

    // Completes the header with the sizes of the samples written and closes the file. Throws
    // PlatformError when that cannot be written.
    void finish();

    [[nodiscard]] qint64 dataBytes() const { return _dataBytes; }
    [[nodiscard]] QString path() const { return _file.fileName(); }
    [[nodiscard]] bool isSequential() const override { return true; }

    // The 44-byte header for that many bytes of samples.
    [[nodiscard]] static QByteArray header(const PcmFormat &format, quint32 dataBytes);

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *data, qint64 size) override;

private:
    WavWriter(const QString &path, const PcmFormat &format);

    QFile _file;
    PcmFormat _format;
    qint64 _dataBytes = 0;
};

// This user's own folder for temporary files: created with access for the user alone, and
// refused when what stands under its name is not a folder of this user closed to everyone else.
// Throws PlatformError.
[[nodiscard]] QString userTempFolder();

} // namespace korvelin
