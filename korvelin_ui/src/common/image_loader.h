#pragma once
// Pictures from URLs for the kit's components (avatars, and later bubbles and the lightbox).
//
// Components take an ImageLoader as a parameter and never reach the network themselves; tests
// pass a double. The callback is always called later from the event loop (never inside load()),
// exactly once, unless the context object has been destroyed first, in which case it is dropped.

#include <QCache>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>
#include <vector>

class QNetworkAccessManager;
class QNetworkReply;

namespace korvelin::ui {

// The network the kit's loaders send through, asked at each request: the application makes it
// at the first download rather than at start.
using NetworkSource = std::function<QNetworkAccessManager *()>;

class ImageLoader {
public:
    using Callback = std::function<void(std::optional<QImage>)>;
    virtual ~ImageLoader() = default;
    virtual void load(const QUrl &url, QObject *context, Callback done) = 0;
    // Whether load() would fetch this address at all. Components show an address that is not
    // accepted as a link instead of a broken picture.
    [[nodiscard]] virtual bool accepts(const QUrl &url) const
    {
        Q_UNUSED(url);
        return true;
    }
};

// Loads over QNetworkAccessManager, decodes with QImageReader and keeps decoded pictures in a
// cache shared by every component that uses this loader. Lives on the GUI thread.
//
// Only https addresses of the service host are fetched; any other address fails at once, so a
// peer cannot make the client contact a host of its choosing by sending a picture address.
class NetworkImageLoader final : public QObject, public ImageLoader {
    Q_OBJECT
public:
    // `serviceHost` is the configured host with an optional ":port" (443 when none).
    NetworkImageLoader(NetworkSource network, QString serviceHost, QObject *parent = nullptr);
    ~NetworkImageLoader() override;

    void load(const QUrl &url, QObject *context, Callback done) override;
    [[nodiscard]] bool accepts(const QUrl &url) const override { return isAllowed(url, _serviceHost); }

    [[nodiscard]] static bool isAllowed(const QUrl &url, const QString &serviceHost);

    // Largest answer read before the download is given up (bytes).
    qint64 maxDownloadBytes = 16 * 1024 * 1024;

private:
    struct Waiter {
        QPointer<QObject> context;
        Callback done;
    };
    void finish(const QString &key, std::optional<QImage> image);
    static void deliver(Waiter waiter, std::optional<QImage> image);

    NetworkSource _network;
    QString _serviceHost;
    QCache<QString, QImage> _cache;
    QHash<QString, std::vector<Waiter>> _pending;
};

} // namespace korvelin::ui
