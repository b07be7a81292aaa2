// The WAV header that a recording gets, read back by the two WAV readers of the program: the
// voice bubble's (every sample type it plays) and the call tones' (integer PCM only).
#include "common/audio_out.h"
#include "services/platform/audio_sink_qt.h"
#include "services/platform/wav_writer.h"

#include "korvelin_test.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

using korvelin::PcmFormat;
using korvelin::PlatformError;
using korvelin::WavWriter;
using Sample = korvelin::PcmFormat::SampleFormat;

// Lets the format travel through the QVariant behind addColumn() and QFETCH.
Q_DECLARE_METATYPE(korvelin::PcmFormat)

namespace QTest {
// Makes a failed QCOMPARE print both formats, such as "44100 Hz, 1 ch" and the sample type's
// number. QTest releases the text with delete[], hence the copy by qstrdup().
template <> inline char *toString(const korvelin::PcmFormat &f)
{
    const QByteArray text = QByteArray::number(f.sampleRate) + " Hz, " + QByteArray::number(f.channelCount) +
                            " ch, type " + QByteArray::number(int(f.sampleFormat));
    return qstrdup(text.constData());
}
} // namespace QTest

class WavFormatTest : public QObject {
    Q_OBJECT
private slots:
    void headerReadsBackAsTheSameFormat_data()
    {
        QTest::addColumn<PcmFormat>("format");
        // Whether the call tones' reader accepts the row; it must throw for the float one.
        QTest::addColumn<bool>("integerPcm");
        QTest::addColumn<int>("bitsPerSample");
        QTest::newRow("8 bit mono") << PcmFormat{8000, 1, Sample::UInt8} << true << 8;
        QTest::newRow("16 bit mono, the recordings") << PcmFormat{44100, 1, Sample::Int16} << true << 16;
        QTest::newRow("16 bit stereo") << PcmFormat{48000, 2, Sample::Int16} << true << 16;
        QTest::newRow("32 bit stereo") << PcmFormat{96000, 2, Sample::Int32} << true << 32;
        QTest::newRow("float mono") << PcmFormat{22050, 1, Sample::Float} << false << 32;
    }
    void headerReadsBackAsTheSameFormat()
    {
        QFETCH(PcmFormat, format);
        QFETCH(bool, integerPcm);
        QFETCH(int, bitsPerSample);
        // A tenth of a second of samples, a distinct byte each, so a shifted data chunk shows.
        const qint64 dataBytes = format.bytesForDuration(100000);
        // The samples must end on a whole frame. For 16 bit mono at 44100 Hz that is 4410 frames
        // of 2 bytes, 8820 bytes.
        QCOMPARE(dataBytes % format.bytesPerFrame(), 0);
        QByteArray pcm;
        // 7 is odd, so the pattern runs through all 256 byte values before it repeats, and
        // neighbouring bytes always differ.
        for (qint64 i = 0; i < dataBytes; ++i)
            pcm.append(char(i * 7));
        const QByteArray header = WavWriter::header(format, quint32(dataBytes));
        QCOMPARE(header.size(), 44);
        // The fields are read at their fixed offsets, independently of both parsers: channels at
        // 22, rate at 24, bytes per second at 28, bytes per frame at 32, bits per sample at 34.
        // For 16 bit stereo at 48000 Hz the last three are 192000, 4 and 16.
        QCOMPARE(qFromLittleEndian<quint16>(header.constData() + 22), quint16(format.channelCount));
        QCOMPARE(qFromLittleEndian<quint32>(header.constData() + 24), quint32(format.sampleRate));
        QCOMPARE(qFromLittleEndian<quint32>(header.constData() + 28),
                 quint32(format.bytesForDuration(1000000)));
        QCOMPARE(qFromLittleEndian<quint16>(header.constData() + 32), quint16(format.bytesPerFrame()));
        QCOMPARE(qFromLittleEndian<quint16>(header.constData() + 34), quint16(bitsPerSample));
        const QByteArray wav = header + pcm;

        // The voice bubble's reader takes all rows, float included, and must return the samples
        // byte for byte.
        const auto played = korvelin::ui::parseWav(wav);
        QVERIFY(played.has_value());
        QCOMPARE(played->format, format);
        QCOMPARE(played->pcm, pcm);

        if (integerPcm) {
            const korvelin::PcmWav tone = korvelin::parsePcmWav(wav);
            QCOMPARE(tone.format, format);
            QCOMPARE(tone.samples, pcm);
        } else {
            QVERIFY_THROWS_EXCEPTION(PlatformError, korvelin::parsePcmWav(wav));
        }
    }

    void formatWithoutLayoutIsNotWritten_data()
    {
        QTest::addColumn<PcmFormat>("format");
        // The first three rows each break a single field, so each condition is tested alone; the
        // last is the default format.
        QTest::newRow("no sample type") << PcmFormat{44100, 1, Sample::Unknown};
        QTest::newRow("no rate") << PcmFormat{0, 1, Sample::Int16};
        QTest::newRow("no channel") << PcmFormat{44100, 0, Sample::Int16};
        QTest::newRow("nothing set") << PcmFormat{};
    }
    void formatWithoutLayoutIsNotWritten()
    {
        QFETCH(PcmFormat, format);
        QVERIFY(!format.isValid());
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("voice.wav"));
        QVERIFY_THROWS_EXCEPTION(PlatformError, (void)WavWriter::create(path, format));
        // The format is refused before the file is opened, so a failed create() leaves no empty
        // file behind.
        QVERIFY(!QFile::exists(path));
    }
};
KORVELIN_TEST(WavFormatTest)

#include "wav_format_test.moc"
