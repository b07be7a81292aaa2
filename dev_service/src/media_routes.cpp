/*
 * Serves two fixed media bodies from one GET route and answers 404 for other names. The PNG is
 * copied from a constant table, while the WAV is computed anew for each request as a sine wave
 * behind a hand-written header. The route handler captures nothing, so requests share no changing
 * state.
 */
#include "media_routes.h"

#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QtEndian>

#include <cmath>

namespace korvelin::devservice {

namespace {

const unsigned char kPng[] = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52,
    0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x03, 0x08, 0x02, 0x00, 0x00, 0x00, 0x3b, 0x96, 0x39,
    0x91, 0x00, 0x00, 0x00, 0x10, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0xf8, 0x9f, 0xc6, 0x00,
    0x47, 0x0c, 0x38, 0x39, 0x00, 0x52, 0x7c, 0x10, 0xbd, 0x98, 0x7a, 0x56, 0xda, 0x00, 0x00, 0x00,
    0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82,
};

// RIFF numbers are little-endian, so the bytes are put in that order whatever the host's own.
void putLe32(QByteArray &out, quint32 v)
{
    char b[4];
    qToLittleEndian(v, b);
    out.append(b, 4);
}

void putLe16(QByteArray &out, quint16 v)
{
    char b[2];
    qToLittleEndian(v, b);
    out.append(b, 2);
}

} // namespace

QByteArray testPng()
{
    // The size is passed because the table contains zero bytes, where a C string would end.
    return QByteArray(reinterpret_cast<const char *>(kPng), sizeof(kPng));
}

QByteArray testWav()
{
    constexpr quint32 rate = 8000;
    // 8000 / 4 = 2000 samples, a quarter of a second and 110 whole periods of the tone.
    constexpr quint32 frames = rate / 4;
    QByteArray pcm;
    for (quint32 i = 0; i < frames; ++i) {
        const double s = std::sin(2 * M_PI * 440.0 * i / rate);
        // Going through qint16 keeps the two's complement bits of negative samples: -8000 is
        // written as 57536.
        putLe16(pcm, static_cast<quint16>(static_cast<qint16>(std::lround(s * 8000))));
    }
    QByteArray wav("RIFF");
    // The size counts what follows this field: 4 bytes of "WAVE", 24 of the format chunk, 8 of the
    // data header and 4000 of samples make 4036.
    putLe32(wav, static_cast<quint32>(36 + pcm.size()));
    wav.append("WAVEfmt ");
    putLe32(wav, 16);
    putLe16(wav, 1); // integer PCM
    putLe16(wav, 1); // mono
    putLe32(wav, rate);
    // Bytes per second, then bytes per sample frame, then bits per sample; they have to agree with
    // the rate and the mono format above.
    putLe32(wav, rate * 2);
    putLe16(wav, 2);
    putLe16(wav, 16);
    wav.append("data");
    putLe32(wav, static_cast<quint32>(pcm.size()));
    wav.append(pcm);
    return wav;
}

void registerMediaRoutes(QHttpServer &http)
{
    http.route(QStringLiteral("/_test/media/<arg>"), QHttpServerRequest::Method::Get,
               [](const QString &name, const QHttpServerRequest &, QHttpServerResponder &&responder) {
                   if (name == QLatin1String("pixel.png"))
                       return responder.write(testPng(), "image/png");
                   if (name == QLatin1String("tone.wav"))
                       return responder.write(testWav(), "audio/wav");
                   responder.write(QByteArray("{\"error\":\"NOT_FOUND\"}"), "application/json",
                                   QHttpServerResponder::StatusCode::NotFound);
               });
}

} // namespace korvelin::devservice
