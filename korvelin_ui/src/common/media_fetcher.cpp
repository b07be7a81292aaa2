/*
 * Fetches raw bytes under the image loader's address rule, tested before the request and again on
 * the address finally reached. Nothing is cached or merged: two fetches of one address make two
 * requests. The caller's callback travels inside the handler of its own reply, and each outcome is
 * queued to the context object.
 */
#include "common/media_fetcher.h"

#include "common/image_loader.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

namespace korvelin::ui {

namespace {

void deliver(QObject *context, MediaFetcher::Callback done, std::optional<QByteArray> bytes)
{
    if (!context)
        return;
    QMetaObject::invokeMethod(
        context,
        [guard = QPointer<QObject>(context), done = std::move(done), bytes = std::move(bytes)] {
            if (guard && done)
                done(bytes);
        },
        Qt::QueuedConnection);
}

} // namespace

NetworkMediaFetcher::NetworkMediaFetcher(NetworkSource network, QString serviceHost, QObject *parent)
    : QObject(parent), _network(std::move(network)), _serviceHost(std::move(serviceHost))
{
}

void NetworkMediaFetcher::fetch(const QUrl &url, QObject *context, Callback done)
{
    if (!context)
        return;
    if (!NetworkImageLoader::isAllowed(url, _serviceHost)) {
        deliver(context, std::move(done), std::nullopt);
        return;
    }
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    QNetworkReply *reply = _network()->get(request);
    connect(reply, &QNetworkReply::downloadProgress, reply, [this, reply](qint64 received, qint64) {
        // The abort ends in the finished handler with an error, so an oversized file gives an
        // empty optional and not its first part.
        if (received > maxDownloadBytes)
            reply->abort();
    });
    // The guard turns null if the context is destroyed during the download, and deliver() then
    // drops the result. The lambda is mutable because the callback is moved out of it, which holds
    // as a reply finishes once.
    connect(reply, &QNetworkReply::finished, this,
            [this, reply, guard = QPointer<QObject>(context), done = std::move(done)]() mutable {
                reply->deleteLater();
                const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
                if (reply->error() != QNetworkReply::NoError || status < 200 || status >= 300
                    || !NetworkImageLoader::isAllowed(reply->url(), _serviceHost)) {
                    deliver(guard.data(), std::move(done), std::nullopt);
                    return;
                }
                deliver(guard.data(), std::move(done), reply->readAll());
            });
}

} // namespace korvelin::ui
