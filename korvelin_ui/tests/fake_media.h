#pragma once
// Media layers for tests: an audio out that records what it was asked to play, and a fetcher
// that answers from a table at once (or fails for an address it does not know).

#include "common/audio_out.h"
#include "common/media_fetcher.h"

#include <QHash>
#include <QList>
#include <QPointer>

namespace korvelin::ui::testing {

class FakeAudioOut final : public AudioOut {
public:
    struct Play {
        QPointer<QObject> owner;
        QByteArray wav;
        PlayOptions options;
    };
    bool play(QObject *owner, const QByteArray &wav, PlayOptions options) override
    {
        if (refuse)
            return false;
        if (_owner)
            endWith(false);
        plays.append({owner, wav, options});
        _owner = owner;
        return true;
    }
    void stop(QObject *owner) override
    {
        if (_owner && _owner == owner) {
            ++stops;
            endWith(false);
        }
    }
    [[nodiscard]] QObject *currentOwner() const override { return _owner; }
    // The samples ran out.
    void reachEnd() { endWith(true); }

    QList<Play> plays;
    int stops = 0;
    bool refuse = false;

private:
    void endWith(bool reachedEnd)
    {
        QObject *o = _owner;
        _owner = nullptr;
        if (o)
            emit stopped(o, reachedEnd);
    }
    QObject *_owner = nullptr;
};

class FakeFetcher final : public MediaFetcher {
public:
    void fetch(const QUrl &url, QObject *context, Callback done) override
    {
        requests.append(url);
        const auto it = files.constFind(url.toString());
        QPointer<QObject> guard(context);
        if (guard && done)
            done(it == files.constEnd() ? std::nullopt : std::optional<QByteArray>(*it));
    }
    QHash<QString, QByteArray> files;
    QList<QUrl> requests;
};

} // namespace korvelin::ui::testing
