#pragma once
// The other side's media as the screens see them: each decoded picture of the remote video (the
// call page paints the latest one) and the level of the remote sound. Made by the call service
// when the peer's first track arrives and replaced at the next call; the pictures come on the
// GUI thread at most as fast as the page takes them.

#include "calls/engine/webrtc_engine.h"

#include <QImage>
#include <QObject>

#include <memory>
#include <optional>

namespace korvelin {

class RemoteStream : public QObject {
    Q_OBJECT
public:
    explicit RemoteStream(std::shared_ptr<calls::MediaStream> stream, QObject *parent = nullptr);
    ~RemoteStream() override;

    [[nodiscard]] QString id() const;
    [[nodiscard]] bool hasVideo() const;
    [[nodiscard]] bool hasAudio() const;
    [[nodiscard]] const QImage &lastFrame() const { return _lastFrame; }
    [[nodiscard]] qint64 frameCount() const { return _frames; }
    // RMS in dB (0 at full scale); none before the first measurement.
    [[nodiscard]] std::optional<double> audioLevel() const { return _level; }
    [[nodiscard]] calls::MediaStream *engineStream() const { return _stream.get(); }

signals:
    void videoFrame(const QImage &frame);
    void audioLevelChanged(double rmsDb);

private:
    std::shared_ptr<calls::MediaStream> _stream;
    QImage _lastFrame;
    qint64 _frames = 0;
    std::optional<double> _level;
};

} // namespace korvelin
