/*
 * Caches the engine stream's newest frame and sound level and re-emits both as Qt signals.
 */
#include "calls/remote_stream.h"

#include <QPointer>

namespace korvelin {

RemoteStream::RemoteStream(std::shared_ptr<calls::MediaStream> stream, QObject *parent)
    : QObject(parent), _stream(std::move(stream))
{
    // Other owners may keep the stream alive, so its handlers must notice when this object is
    // gone.
    QPointer<RemoteStream> self(this);
    _stream->setVideoFrameHandler([self](const QImage &frame) {
        if (!self)
            return;
        // Stored before the emit, so slots reading lastFrame() or frameCount() already see this
        // frame.
        self->_lastFrame = frame;
        ++self->_frames;
        emit self->videoFrame(frame);
    });
    _stream->setAudioLevelHandler([self](double db) {
        if (!self)
            return;
        self->_level = db;
        emit self->audioLevelChanged(db);
    });
}

RemoteStream::~RemoteStream()
{
    _stream->setVideoFrameHandler(nullptr);
    _stream->setAudioLevelHandler(nullptr);
}

QString RemoteStream::id() const
{
    return _stream->id();
}
bool RemoteStream::hasVideo() const
{
    // Asked anew on each call; nothing is cached here.
    return !_stream->tracks(calls::TrackKind::Video).empty();
}
bool RemoteStream::hasAudio() const
{
    return !_stream->tracks(calls::TrackKind::Audio).empty();
}

} // namespace korvelin
