#pragma once
// Fixed media files for the client's end-to-end tests: a small PNG, a short WAV and a missing
// file, under "/_test/media/", without a token (like uploaded files, which image loaders fetch
// without one). Nothing here depends on the service's state.
//
//   GET /_test/media/pixel.png  -> 200 image/png, 4 x 3 orange pixels
//   GET /_test/media/tone.wav   -> 200 audio/wav, 0.25 s of a 440 Hz tone, 8 kHz mono 16 bit
//   GET /_test/media/<other>    -> 404

#include <QByteArray>

class QHttpServer;

namespace korvelin::devservice {

void registerMediaRoutes(QHttpServer &http);

// The served files, for the service's own tests.
[[nodiscard]] QByteArray testPng();
[[nodiscard]] QByteArray testWav();

} // namespace korvelin::devservice
