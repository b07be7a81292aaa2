#pragma once
// The voice recorder as the chat composer drives it.
//
// The composer starts, stops and cancels recordings, shows elapsed(), and follows stateStream
// for its whole life, so that a recording ended elsewhere closes its recording bar too. The
// client's AudioRecordingService implements it; the chat panel hands it to the composer, which
// does not own it. GUI thread only.

#include <QByteArray>
#include <QObject>
#include <QCoro/QCoroTask>

#include <chrono>
#include <optional>

namespace korvelin {

class ChatRecorder : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~ChatRecorder() override = default;

    // True once a recording runs, also when one was running already; false when none starts
    // (for instance without the microphone permission).
    virtual QCoro::Task<bool> startRecording() = 0;
    // Ends the recording and answers the recorded audio; none when nothing was recording or
    // nothing was recorded.
    virtual QCoro::Task<std::optional<QByteArray>> stopRecording() = 0;
    // Ends the recording and discards it.
    virtual QCoro::Task<> cancelRecording() = 0;
    // Time since the recording started; zero when none runs.
    [[nodiscard]] virtual std::chrono::milliseconds elapsed() const = 0;

signals:
    // True when a recording starts, false when it stops or is cancelled, whoever caused it. A
    // listener sees only what is emitted after it connects.
    void stateStream(bool recording);
};

} // namespace korvelin
