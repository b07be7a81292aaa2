/*
 * Records samples into a WAV file through the QIODevice interface. create() checks the format,
 * makes the file, writes a header for zero bytes and opens the device; writes then arrive in
 * writeData(), which appends and counts them, and finish() returns to the start to write the
 * header again with that count. Both size fields derive from the count, so it must match the
 * samples in the file. userTempFolder() stands apart and yields the program's folder under the
 * system's temporary path.
 */
#include "services/platform/wav_writer.h"

#include <QDir>
#include <QtEndian>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace korvelin {

namespace {

constexpr qint64 kHeaderSize = 44;

void appendLe32(QByteArray &out, quint32 v)
{
    char b[4];
    qToLittleEndian(v, b);
    out.append(b, 4);
}

void appendLe16(QByteArray &out, quint16 v)
{
    char b[2];
    qToLittleEndian(v, b);
    out.append(b, 2);
}

bool supported(const PcmFormat &format)
{
    switch (format.sampleFormat) {
    case PcmFormat::SampleFormat::UInt8:
    case PcmFormat::SampleFormat::Int16:
    case PcmFormat::SampleFormat::Int32:
    case PcmFormat::SampleFormat::Float:
        return format.channelCount > 0 && format.sampleRate > 0;
    case PcmFormat::SampleFormat::Unknown:
        break;
    }
    return false;
}

} // namespace

QByteArray WavWriter::header(const PcmFormat &format, quint32 dataBytes)
{
    const auto bytesPerSample = quint16(format.bytesPerSample());
    const auto channels = quint16(format.channelCount);
    const auto rate = quint32(format.sampleRate);
    const bool isFloat = format.sampleFormat == PcmFormat::SampleFormat::Float;
    QByteArray out;
    out.reserve(int(kHeaderSize));
    out.append("RIFF", 4);
    // The RIFF size leaves out its own 8 bytes of tag and size: 44 - 8 = 36, plus the samples.
    appendLe32(out, 36 + dataBytes);
    out.append("WAVE", 4);
    out.append("fmt ", 4);
    // The length of the six format fields that follow: 2 + 2 + 4 + 4 + 2 + 2 = 16.
    appendLe32(out, 16);
    // The WAV format tag: 3 for float samples, 1 for integer PCM.
    appendLe16(out, isFloat ? 3 : 1);
    appendLe16(out, channels);
    appendLe32(out, rate);
    appendLe32(out, rate * channels * bytesPerSample);
    appendLe16(out, quint16(channels * bytesPerSample));
    appendLe16(out, quint16(bytesPerSample * 8));
    out.append("data", 4);
    appendLe32(out, dataBytes);
    return out;
}

WavWriter::WavWriter(const QString &path, const PcmFormat &format) : _file(path), _format(format) {}

// Closes the file without completing the header: a recording dropped before finish() keeps the
// data size of zero.
WavWriter::~WavWriter()
{
    if (_file.isOpen())
        _file.close();
}

std::unique_ptr<WavWriter> WavWriter::create(const QString &path, const PcmFormat &format)
{
    if (!supported(format))
        throw PlatformError(QStringLiteral("WAV files of this sample format are not written"));
    std::unique_ptr<WavWriter> writer(new WavWriter(path, format));
    // NewOnly is O_CREAT|O_EXCL: it refuses an existing file and a (dangling) link alike.
    if (!writer->_file.open(QIODevice::WriteOnly | QIODevice::NewOnly,
                            QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        throw PlatformError(QStringLiteral("cannot create %1: %2").arg(path, writer->_file.errorString()));
    // Holds the place of the final header, so samples start at byte 44 and finish() overwrites
    // exactly these bytes.
    const QByteArray head = header(format, 0);
    if (writer->_file.write(head) != head.size())
        throw PlatformError(QStringLiteral("cannot write %1: %2").arg(path, writer->_file.errorString()));
    // Opens the device itself, apart from the file: QIODevice::write() refuses data on a closed
    // device and would not reach writeData().
    writer->open(QIODevice::WriteOnly);
    return writer;
}

qint64 WavWriter::readData(char *, qint64)
{
    return -1;
}

qint64 WavWriter::writeData(const char *data, qint64 size)
{
    // The RIFF sizes are 32 bits: what does not fit is dropped rather than written unaccounted.
    const qint64 room = qint64(0xFFFFFFFFu) - 36 - _dataBytes;
    // An empty file has room for 4294967295 - 36 = 4294967259 bytes, which keeps the sum in
    // header() within 32 bits.
    const qint64 take = qMin(size, qMax<qint64>(room, 0));
    if (take > 0) {
        const qint64 written = _file.write(data, take);
        if (written < 0)
            return -1;
        _dataBytes += written;
    }
    return size;
}

void WavWriter::finish()
{
    // A second call does nothing, also after a failed first one, since the file is closed before
    // the throw.
    if (!_file.isOpen())
        return;
    const QByteArray head = header(_format, quint32(_dataBytes));
    const bool ok = _file.seek(0) && _file.write(head) == head.size() && _file.flush();
    // Taken before close(), which clears the error text.
    const QString error = _file.errorString();
    _file.close();
    close();
    if (!ok)
        throw PlatformError(QStringLiteral("cannot complete %1: %2").arg(_file.fileName(), error));
}

QString userTempFolder()
{
#ifdef Q_OS_UNIX
    const uid_t uid = getuid();
    const QString path = QDir::tempPath() + QStringLiteral("/korvelin-") + QString::number(uid);
    const QByteArray native = QFile::encodeName(path);
    // An existing folder is the usual case from the second call on; the checks below decide
    // whether it is accepted.
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        throw PlatformError(QStringLiteral("cannot create %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno))));
    struct stat st {};
    // lstat() does not follow a link, so a link to a folder fails the S_ISDIR test.
    if (::lstat(native.constData(), &st) != 0)
        throw PlatformError(QStringLiteral("cannot inspect %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno))));
    // 077 covers the rights of group and others: 0700 passes, while 0750 leaves 050 and is
    // refused.
    if (!S_ISDIR(st.st_mode) || st.st_uid != uid || (st.st_mode & 077) != 0)
        throw PlatformError(QStringLiteral("%1 is not a private folder of this user").arg(path));
    return path;
#else
    const QString path = QDir::tempPath() + QStringLiteral("/korvelin");
    if (!QDir().mkpath(path))
        throw PlatformError(QStringLiteral("cannot create %1").arg(path));
    return path;
#endif
}

} // namespace korvelin
