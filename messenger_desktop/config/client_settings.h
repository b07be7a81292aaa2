#pragma once
// The program's settings: where the service is and how it is trusted.
//
// They come from the command line and the environment (KORVELIN_SERVICE_HOST,
// KORVELIN_JID_DOMAIN, KORVELIN_CA_FILE, KORVELIN_STUN_HOSTS, KORVELIN_CALL_CAPTURE,
// KORVELIN_CALL_AUDIO_OUT, KORVELIN_ICE_ADDRESSES, KORVELIN_CAMERA_SOURCE,
// KORVELIN_AUDIO_IN, KORVELIN_AUDIO_OUT), command line first. The defaults
// reach the local service on this machine. TLS verification is never switched off; the local
// service is trusted through the extra CA file.

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace korvelin {

struct ClientSettings {
    // Host name with an optional ":port"; shared by the WebSocket endpoint and the HTTPS base.
    QString serviceHost = QStringLiteral("localhost:8443");
    // Domain appended to bare user names.
    QString jidDomain = QStringLiteral("korvelin.local");
    // PEM file with extra trusted CA certificates; empty for none.
    QString caFile;
    // STUN servers of the call engine (port 19302); an empty list ("--stun-hosts=") sets none.
    QStringList stunHosts{QStringLiteral("stun.l.google.com"), QStringLiteral("stun1.l.google.com"),
                          QStringLiteral("stun2.l.google.com")};
    // Where calls capture from: "device" (the microphone and camera) or "test" (a generated tone
    // and picture, for machines without devices and for tests).
    QString callCapture = QStringLiteral("device");
    // Where the peer's voice goes: "device" (the speakers) or "none" (only measured, for tests).
    QString callAudioOut = QStringLiteral("device");
    // The only local addresses the call engine's ICE gathers on ("127.0.0.1" keeps calls on
    // loopback); empty: every interface.
    QStringList iceAddresses;
    // The picture source of the profile's camera: a source element of the media module, with
    // optional "property=value" words ("v4l2src device=/dev/video1"); a test picture in tests
    // ("videotestsrc").
    QString cameraSource = QStringLiteral("v4l2src");
    // What voice messages record from: "device" (the microphone), "test" (a generated tone) or
    // the path of a WAV file whose samples the microphone gives, for machines without one.
    QString audioIn = QStringLiteral("device");
    // Where voice messages and tones play: "device" (the speakers) or the path of a file that
    // gets what plays, as raw samples, for machines without speakers.
    QString audioOut = QStringLiteral("device");

    // Reads "--service-host H", "--jid-domain D", "--ca-file F", "--stun-hosts a,b,c",
    // "--call-capture device|test", "--call-audio-out device|none", "--ice-addresses a,b",
    // "--camera-source S", "--audio-in device|test|WAV", "--audio-out device|FILE" (also in the "--name=value" form) over the environment over the defaults. Unknown arguments are
    // left for the caller; an option without its value, or a value of a choice it does not
    // offer, is an error.
    struct ParseResult {
        bool ok = true;
        QString error;
        QStringList remaining;
    };
    static ParseResult load(ClientSettings &settings, const QStringList &arguments,
                            const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment());
};

} // namespace korvelin
