#pragma once
// The bytes of a media file behind a URL, for the bodies that need more than a picture (a voice
// message to play or to save).
//
// Like the image loader, a component takes a MediaFetcher as a parameter and never reaches the
// network itself. The callback is always called later from the event loop, exactly once, unless
// the context object has been destroyed first, in which case it is dropped.

#include "common/image_loader.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

namespace korvelin::ui {

class MediaFetcher {
public:
    using Callback = std::function<void(std::optional<QByteArray>)>;
    virtual ~MediaFetcher() = default;
    virtual void fetch(const QUrl &url, QObject *context, Callback done) = 0;
};

// Fetches over QNetworkAccessManager from https addresses of the service host only (the same
// rule as NetworkImageLoader), at most maxDownloadBytes. GUI thread only.
class NetworkMediaFetcher final : public QObject, public MediaFetcher {
    Q_OBJECT
public:
    NetworkMediaFetcher(NetworkSource network, QString serviceHost, QObject *parent = nullptr);
    void fetch(const QUrl &url, QObject *context, Callback done) override;

    qint64 maxDownloadBytes = 32 * 1024 * 1024;

private:
    NetworkSource _network;
    QString _serviceHost;
};

} // namespace korvelin::ui
