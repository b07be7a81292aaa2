#pragma once
// Audio in: the microphone as a source of raw PCM, and the permission to use it.
//
// The source pushes what it captures into a device the caller owns (the WAV file of a voice
// recording); a test double pushes prepared samples. One source object serves one recording at a
// time. GUI thread only.

#include "services/platform/platform_error.h"

#include "audio/pcm_format.h"

#include <QCoro/QCoroTask>

class QIODevice;

namespace korvelin {

class AudioSource {
public:
    virtual ~AudioSource() = default;
    // Starts capturing from the default input device in the given format into sink, which stays
    // owned by the caller and open until stop() or cancel() returned. Throws PlatformError when
    // there is no input device or it cannot start.
    virtual void start(const PcmFormat &format, QIODevice *sink) = 0;
    // Ends the capture; once it completes nothing more is written to the sink.
    virtual QCoro::Task<> stop() = 0;
    // Ends the capture without caring about what was still buffered.
    virtual QCoro::Task<> cancel() = 0;
};

enum class PermissionStatus { Granted, Denied, PermanentlyDenied, Restricted };

class MicrophonePermission {
public:
    virtual ~MicrophonePermission() = default;
    // Asks at every call; the platform may remember the answer.
    virtual QCoro::Task<PermissionStatus> request() = 0;
};

} // namespace korvelin
