#pragma once
// A recording audio-out layer: every player call lands in one shared log, in order, as
// "<player id>:<what>" ("call_sound_incoming:repeat=endless", ":volume=0.5", ":stop", ":play"),
// the bytes of the last play per player are kept, and a call named in failOn throws
// PlatformError instead.

#include "services/platform/audio_sink.h"

#include <QHash>
#include <QSet>
#include <QStringList>

#include <memory>

namespace korvelin::testing {

struct AudioSinkLog {
    QStringList calls;
    QHash<QString, QByteArray> played; // by player id
    QHash<QString, QString> mimeTypes;
    QSet<QString> failOn;              // e.g. "call_sound_incoming:play"
    int created = 0;

    [[nodiscard]] QStringList of(const QString &playerId) const
    {
        QStringList out;
        for (const QString &c : calls) {
            if (c.startsWith(playerId + QLatin1Char(':')))
                out.append(c.mid(playerId.size() + 1));
        }
        return out;
    }
};

class FakeAudioSink final : public AudioSink {
public:
    FakeAudioSink(QString id, std::shared_ptr<AudioSinkLog> log) : _id(std::move(id)), _log(std::move(log)) {}

    [[nodiscard]] QString playerId() const override { return _id; }
    void setRepeat(AudioRepeat repeat) override
    {
        record(repeat == AudioRepeat::Endless ? QStringLiteral("repeat=endless") : QStringLiteral("repeat=once"));
    }
    void setVolume(double volume) override { record(QStringLiteral("volume=") + QString::number(volume)); }
    void stop() override { record(QStringLiteral("stop")); }
    void play(const QByteArray &wav, const QString &mimeType) override
    {
        record(QStringLiteral("play"));
        _log->played.insert(_id, wav);
        _log->mimeTypes.insert(_id, mimeType);
    }

private:
    void record(const QString &what)
    {
        const QString call = _id + QLatin1Char(':') + what;
        const QString kind = _id + QLatin1Char(':') + what.section(QLatin1Char('='), 0, 0);
        if (_log->failOn.contains(kind))
            throw PlatformError(QStringLiteral("fake failure of ") + kind);
        _log->calls.append(call);
    }

    QString _id;
    std::shared_ptr<AudioSinkLog> _log;
};

class FakeAudioSinkFactory final : public AudioSinkFactory {
public:
    explicit FakeAudioSinkFactory(std::shared_ptr<AudioSinkLog> log) : _log(std::move(log)) {}
    [[nodiscard]] std::unique_ptr<AudioSink> create(const QString &playerId) override
    {
        ++_log->created;
        return std::make_unique<FakeAudioSink>(playerId, _log);
    }

private:
    std::shared_ptr<AudioSinkLog> _log;
};

} // namespace korvelin::testing
