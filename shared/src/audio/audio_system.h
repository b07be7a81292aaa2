#pragma once
// The seam between the program and its sound module.
//
// The sound library pulls a few dozen shared libraries into a process, so the program does not
// link it: the module `korvelin-audio` beside the program does, and AudioLoader opens it at the
// first sound. The module hands out one AudioSystem through an extern "C" entry function; this
// header is all that both sides share, so it holds no code that needs a definition elsewhere
// (plain abstract classes, callbacks instead of signals).
//
// Streams play from or record into a QIODevice the caller owns and keeps open while the stream
// runs. The caller owns the streams; destroying one stops it, also from inside its own callback.
// Everything happens on the GUI thread; callbacks come from the event loop.
//
// A change to anything here changes the entry's version (kAudioSystemEntry).

#include "audio/pcm_format.h"

#include <QString>

#include <functional>
#include <memory>

class QIODevice;

namespace korvelin {

// Sound out of the default output device.
class AudioOutputStream {
public:
    virtual ~AudioOutputStream() = default;
    // 0 (silent) to 1 (full), linear; also while it plays.
    virtual void setVolume(double volume) = 0;
    // Plays from `source` (open for reading) until it runs dry or stop(); a stream that plays
    // already starts over from the device. False when the output does not start.
    virtual bool start(QIODevice *source) = 0;
    virtual void stop() = 0;
    // The source ran dry: everything it gave has been played. A start() from inside goes on.
    virtual void setIdleHandler(std::function<void()> handler) = 0;
    // The output stopped on an error of the device.
    virtual void setErrorHandler(std::function<void()> handler) = 0;
};

// Sound from the default input device.
class AudioInputStream {
public:
    virtual ~AudioInputStream() = default;
    // Captures into `sink` (open for writing) until stop() or cancel(). Throws nothing; an empty
    // text when it runs, else why it does not start.
    [[nodiscard]] virtual QString start(QIODevice *sink) = 0;
    // Ends the capture; what was captured is written first.
    virtual void stop() = 0;
    // Ends the capture and drops what was still buffered.
    virtual void cancel() = 0;
};

// Stand-ins for the default devices on a machine without sound (tests): an empty member keeps
// the device.
struct AudioStandIns {
    // The microphone: "test" gives a 440 Hz tone; otherwise the path of a WAV file of 16-bit PCM
    // in the format a capture asks for, whose samples come first, then silence.
    QString input;
    // The speakers: the path of a file that gets what every output plays, appended as raw
    // samples.
    QString output;
};

class AudioSystem {
public:
    virtual ~AudioSystem() = default;
    // The stand-ins for the streams made from now on. Both stand in at the pace of a sound card.
    virtual void setStandIns(const AudioStandIns &standIns) = 0;
    // A stream on the default output device in `format`; none, with the reason in `error`, when
    // there is no output device or it does not take the format.
    [[nodiscard]] virtual std::unique_ptr<AudioOutputStream> createOutput(const PcmFormat &format,
                                                                          QString &error) = 0;
    // The same for the default input device.
    [[nodiscard]] virtual std::unique_ptr<AudioInputStream> createInput(const PcmFormat &format,
                                                                        QString &error) = 0;
};

// The module's one exported function: its AudioSystem, which lives until the process ends.
using AudioSystemEntry = AudioSystem *(*)();
inline constexpr char kAudioSystemEntry[] = "korvelin_audio_system_v2";

} // namespace korvelin
