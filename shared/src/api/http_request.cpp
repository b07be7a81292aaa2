#include "api/http_request.h"

#include <QHttpMultiPart>
#include <QNetworkAccessManager>
#include <QNetworkRequest>

#include <QCoro/QCoroSignal>

namespace korvelin::http {

namespace {
struct DeleteLater {
    void operator()(QObject *object) const
    {
        if (object)
            object->deleteLater();
    }
};

QHttpMultiPart *buildMultipart(const Request &request)
{
    auto *multipart = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    for (const auto &field : request.formFields) {
        QHttpPart part;
        part.setRawHeader("Content-Disposition", "form-data; name=\"" + field.name + "\"");
        part.setBody(field.value);
        multipart->append(part);
    }
    for (const auto &file : request.formFiles) {
        QHttpPart part;
        // Quotes and line breaks in a file name would break out of the header.
        QByteArray fileName = file.fileName.toUtf8();
        fileName.replace('"', "%22").replace('\r', "%0D").replace('\n', "%0A");
        part.setRawHeader("Content-Disposition",
                          "form-data; name=\"" + file.name + "\"; filename=\"" + fileName + "\"");
        part.setRawHeader("Content-Type", file.contentType);
        part.setBody(file.bytes);
        multipart->append(part);
    }
    return multipart;
}

// The wait for one reply: settled once, by the reply's end, and deleted with the request's
// coroutine, which drops a settling still queued for it. (Awaiting the reply itself with a
// time-out queues its end at the reply, which lives on until deleteLater: an end that comes with
// the time-out would then run into a wait that is over.)
class ReplyWait final : public QObject {
    Q_OBJECT
public:
    explicit ReplyWait(QNetworkReply *reply)
    {
        connect(reply, &QNetworkReply::finished, this, &ReplyWait::settled);
    }
signals:
    void settled();
};

// Connection-level errors; everything else that comes with an HTTP status is an answer.
bool isTransportError(QNetworkReply::NetworkError error)
{
    return error > QNetworkReply::NoError && error < QNetworkReply::ProxyConnectionRefusedError;
}
} // namespace

std::shared_ptr<QNetworkAccessManager> makeNetworkManager()
{
    return {new QNetworkAccessManager, DeleteLater{}};
}

QCoro::Task<Answer> send(std::shared_ptr<QNetworkAccessManager> manager, Request request)
{
    QNetworkRequest networkRequest(request.url);
    networkRequest.setSslConfiguration(request.ssl);
    networkRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    if (request.stallTimeout.count() > 0)
        networkRequest.setTransferTimeout(static_cast<int>(request.stallTimeout.count()));
    for (const auto &[name, value] : request.headers)
        networkRequest.setRawHeader(name, value);

    QNetworkReply *raw = nullptr;
    if (request.isMultipart()) {
        QHttpMultiPart *multipart = buildMultipart(request);
        // QNetworkRequest would otherwise keep a content type given in the headers.
        networkRequest.setRawHeader("Content-Type", "multipart/form-data; boundary=" + multipart->boundary());
        raw = manager->sendCustomRequest(networkRequest, request.verb, multipart);
        multipart->setParent(raw);
    } else if (request.verb == "GET") {
        raw = manager->get(networkRequest);
    } else {
        raw = manager->sendCustomRequest(networkRequest, request.verb, request.body);
    }
    std::unique_ptr<QNetworkReply, DeleteLater> reply(raw);

    if (!reply->isFinished()) {
        const auto wait = std::make_unique<ReplyWait>(reply.get());
        const auto limit = request.timeout.count() > 0 ? request.timeout : std::chrono::milliseconds{-1};
        (void)co_await qCoro(wait.get(), &ReplyWait::settled, limit);
    }
    if (!reply->isFinished()) {
        reply->abort();
        throw RequestError(RequestError::Kind::Timeout, QNetworkReply::TimeoutError, "request timed out");
    }

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const auto error = reply->error();
    if (!status.isValid() || isTransportError(error)) {
        const auto kind = error == QNetworkReply::OperationCanceledError ? RequestError::Kind::Timeout
                                                                          : RequestError::Kind::Network;
        throw RequestError(kind, error, reply->errorString().toStdString());
    }
    co_return Answer{status.toInt(), reply->readAll()};
}

} // namespace korvelin::http

#include "http_request.moc"
