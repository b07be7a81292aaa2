#pragma once
// A sound system for tests: it records the streams it makes and what is asked of them, lets a
// test end a playback (the device ran dry, or failed), and refuses or fails on request. A start
// that fails reports the device error from inside start(), as the real module's does.

#include "audio/audio_system.h"

#include <QIODevice>
#include <QList>
#include <QPointer>

#include <memory>

namespace korvelin::testing {

class FakeAudioSystem final : public AudioSystem {
public:
    struct Output {
        PcmFormat format;
        QList<double> volumes;
        // The device position at each start.
        QList<qint64> startedAt;
        int stops = 0;
        bool alive = true;
        std::function<void()> onIdle;
        std::function<void()> onError;
        QPointer<QIODevice> source;
    };
    struct Input {
        PcmFormat format;
        QPointer<QIODevice> sink;
        int stops = 0;
        int cancels = 0;
        bool alive = true;
    };

    // Set to refuse new streams with that text (no device, a format it does not take).
    QString refuseOutput;
    QString refuseInput;
    // Set to make the next starts fail.
    bool failOutputStart = false;
    QString failInputStart;

    QList<std::shared_ptr<Output>> outputs;
    QList<std::shared_ptr<Input>> inputs;
    AudioStandIns standIns;

    void setStandIns(const AudioStandIns &given) override { standIns = given; }

    std::unique_ptr<AudioOutputStream> createOutput(const PcmFormat &format, QString &error) override
    {
        if (!refuseOutput.isEmpty()) {
            error = refuseOutput;
            return nullptr;
        }
        auto record = std::make_shared<Output>();
        record->format = format;
        outputs.append(record);
        return std::make_unique<OutputStream>(this, record);
    }
    std::unique_ptr<AudioInputStream> createInput(const PcmFormat &format, QString &error) override
    {
        if (!refuseInput.isEmpty()) {
            error = refuseInput;
            return nullptr;
        }
        auto record = std::make_shared<Input>();
        record->format = format;
        inputs.append(record);
        return std::make_unique<InputStream>(this, record);
    }

    // The last output's device ran dry, or failed. Each handler is called from a copy, as the
    // module does: it may destroy the stream.
    void idle() { call(outputs.last()->onIdle); }
    void fail() { call(outputs.last()->onError); }

private:
    static void call(const std::function<void()> &handler)
    {
        if (handler) {
            const std::function<void()> copy = handler;
            copy();
        }
    }

    class OutputStream final : public AudioOutputStream {
    public:
        OutputStream(FakeAudioSystem *system, std::shared_ptr<Output> record)
            : _system(system), _record(std::move(record))
        {
        }
        ~OutputStream() override { _record->alive = false; }
        void setVolume(double volume) override { _record->volumes.append(volume); }
        bool start(QIODevice *source) override
        {
            _record->source = source;
            _record->startedAt.append(source ? source->pos() : -1);
            if (_system->failOutputStart) {
                // The record outlives this stream, which the handler may destroy.
                const std::shared_ptr<Output> record = _record;
                call(record->onError);
                return false;
            }
            return true;
        }
        void stop() override { ++_record->stops; }
        void setIdleHandler(std::function<void()> handler) override { _record->onIdle = std::move(handler); }
        void setErrorHandler(std::function<void()> handler) override
        {
            _record->onError = std::move(handler);
        }

    private:
        FakeAudioSystem *_system;
        std::shared_ptr<Output> _record;
    };

    class InputStream final : public AudioInputStream {
    public:
        InputStream(FakeAudioSystem *system, std::shared_ptr<Input> record)
            : _system(system), _record(std::move(record))
        {
        }
        ~InputStream() override { _record->alive = false; }
        QString start(QIODevice *sink) override
        {
            _record->sink = sink;
            return _system->failInputStart;
        }
        void stop() override { ++_record->stops; }
        void cancel() override { ++_record->cancels; }

    private:
        FakeAudioSystem *_system;
        std::shared_ptr<Input> _record;
    };
};

} // namespace korvelin::testing
