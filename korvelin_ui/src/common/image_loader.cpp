/*
 * Takes a picture address through an address test, a cache of decoded pictures and a table of
 * downloads under way, and starts a network request only when none of these settles it. The
 * finished answer is tested again, decoded, cached and handed to the callers waiting under the
 * same key. Success and failure leave by the same queued path, with an empty optional standing for
 * failure.
 */
#include "common/image_loader.h"

#include <QBuffer>
#include <QImageReader>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

namespace korvelin::ui {

NetworkImageLoader::NetworkImageLoader(NetworkSource network, QString serviceHost, QObject *parent)
    : QObject(parent), _network(std::move(network)), _serviceHost(std::move(serviceHost))
{
    // Cost is in kilobytes of decoded pixels: about 64 MB of pictures stay decoded.
    _cache.setMaxCost(64 * 1024);
}

NetworkImageLoader::~NetworkImageLoader() = default;

bool NetworkImageLoader::isAllowed(const QUrl &url, const QString &serviceHost)
{
    if (!url.isValid() || url.scheme() != QLatin1String("https") || !url.userInfo().isEmpty())
        return false;
    QString host = serviceHost.trimmed().toLower();
    int port = 443;
    const int colon = host.lastIndexOf(QLatin1Char(':'));
    if (colon > 0 && !host.endsWith(QLatin1Char(']'))) {
        bool ok = false;
        port = host.mid(colon + 1).toInt(&ok);
        if (!ok)
            return false;
        host = host.left(colon);
    }
    return !host.isEmpty() && url.host().toLower() == host && url.port(443) == port;
}

void NetworkImageLoader::deliver(Waiter waiter, std::optional<QImage> image)
{
    QObject *context = waiter.context.data();
    if (!context)
        return;
    // The context can still be destroyed between this posting and the call, so the guard is looked
    // at again when the call runs.
    QMetaObject::invokeMethod(
        context,
        [guard = QPointer<QObject>(context), done = std::move(waiter.done), image = std::move(image)] {
            if (guard && done)
                done(image);
        },
        Qt::QueuedConnection);
}

void NetworkImageLoader::load(const QUrl &url, QObject *context, Callback done)
{
    if (!context)
        return;
    Waiter waiter{context, std::move(done)};
    if (!isAllowed(url, _serviceHost)) {
        deliver(std::move(waiter), std::nullopt);
        return;
    }
    const QString key = url.toString(QUrl::FullyEncoded);
    // The cache keeps its own QImage and the waiter gets a copy sharing the pixels, so a later
    // eviction does not touch a picture on its way.
    if (const QImage *cached = _cache.object(key)) {
        deliver(std::move(waiter), *cached);
        return;
    }
    // An entry here means a download for this key is running. Three loads of one address during it
    // make one request and three callbacks.
    auto it = _pending.find(key);
    if (it != _pending.end()) {
        it->push_back(std::move(waiter));
        return;
    }
    _pending[key].push_back(std::move(waiter));

    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    QNetworkReply *reply = _network()->get(request);
    connect(reply, &QNetworkReply::downloadProgress, reply, [this, reply](qint64 received, qint64) {
        // Aborting makes the reply emit finished with an error, so the waiters are answered by the
        // handler below.
        if (received > maxDownloadBytes)
            reply->abort();
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply, key] {
        reply->deleteLater();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // A redirect may have left the service host; the final address must pass the same test.
        if (reply->error() != QNetworkReply::NoError || status < 200 || status >= 300
            || !isAllowed(reply->url(), _serviceHost)) {
            finish(key, std::nullopt);
            return;
        }
        QByteArray data = reply->readAll();
        QBuffer buffer(&data);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer);
        reader.setAutoTransform(true);
        QImage image = reader.read();
        if (image.isNull()) {
            finish(key, std::nullopt);
            return;
        }
        // The cost is at least 1: an 8 by 8 picture of 4 bytes a pixel has 256 bytes, which would
        // round down to 0 and count for nothing.
        _cache.insert(key, new QImage(image), std::max<qsizetype>(1, image.sizeInBytes() / 1024));
        finish(key, std::move(image));
    });
}

void NetworkImageLoader::finish(const QString &key, std::optional<QImage> image)
{
    // Taking the entry out ends the download's turn: a later load of a failed address starts a new
    // request instead of joining a list nobody will answer.
    auto waiters = _pending.take(key);
    for (auto &w : waiters)
        deliver(std::move(w), image);
}

} // namespace korvelin::ui
