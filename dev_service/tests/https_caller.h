/*
 * Turns a verb, a path and a body into one blocking HTTPS request and hands back what came of it.
 * The base address and the token are fixed when a Caller is made; get, post, put and upload shape
 * their arguments and pass through call, which runs an event loop until the reply has finished or
 * the wait runs out. HTTP errors come back as ordinary answers, so a test has to check the status
 * itself.
 */
#pragma once
// HTTPS calls to the local service for its own tests: a bare client that sends exactly what it
// is given, as one signed-in user (or nobody, without a token).

#include "dev_service_fixture.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QSslConfiguration>

#include <memory>

namespace korvelin::devservice::testing {

// TLS that trusts the test certificates.
inline QSslConfiguration trusting()
{
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    QFile ca(::korvelin::testing::DevService::caFile());
    if (ca.open(QIODevice::ReadOnly))
        ssl.setCaCertificates(ssl.caCertificates() + QSslCertificate::fromData(ca.readAll(), QSsl::Pem));
    return ssl;
}

// The status stays 0 when no HTTP status arrived, as after a timeout or a failed connection. The
// body is empty for anything but a JSON object, so a picture is compared through bytes.
struct Answer {
    int status = 0;
    QJsonObject body;
    QByteArray bytes; // the body as it came
};

class Caller {
public:
    // An empty token sends no "Authorization".
    Caller(const ::korvelin::testing::DevService &service, QString token)
        : _base(QStringLiteral("https://") + service.host()), _token(std::move(token))
    {
    }

    Answer call(const QByteArray &verb, const QString &path, const QByteArray &body = {},
                const QByteArray &contentType = "application/json", const QString &pinHash = {})
    {
        QNetworkRequest request{QUrl(_base + path)};
        request.setSslConfiguration(trusting());
        if (!_token.isEmpty())
            request.setRawHeader("Authorization", "Bearer " + _token.toLatin1());
        request.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
        if (!pinHash.isEmpty())
            request.setRawHeader("X-Parental-Pin", pinHash.toLatin1());
        std::unique_ptr<QNetworkReply> reply(_network.sendCustomRequest(request, verb, body));
        QSignalSpy finished(reply.get(), &QNetworkReply::finished);
        // A reply that had finished before the spy was attached would not signal again, hence the
        // check first. After 30 seconds the caller gets an empty Answer.
        if (!reply->isFinished() && !finished.wait(30000))
            return {};
        const QByteArray bytes = reply->readAll();
        return {reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
                QJsonDocument::fromJson(bytes).object(), bytes};
    }
    Answer get(const QString &path) { return call("GET", path); }
    Answer post(const QString &path, const QJsonObject &body, const QString &pinHash = {})
    {
        return call("POST", path, QJsonDocument(body).toJson(QJsonDocument::Compact), "application/json",
                    pinHash);
    }
    Answer put(const QString &path, const QJsonObject &body, const QString &pinHash = {})
    {
        return call("PUT", path, QJsonDocument(body).toJson(QJsonDocument::Compact), "application/json",
                    pinHash);
    }
    Answer upload(const QByteArray &bytes, const char *fileName)
    {
        // The delimiter must match the boundary named in the content type below. fileName is put
        // in unescaped, so it must hold no quote or line break.
        const QByteArray form =
            "--b0und\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + QByteArray(fileName) +
            "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + bytes + "\r\n--b0und--\r\n";
        return call("POST", QStringLiteral("/upload"), form, "multipart/form-data; boundary=b0und");
    }

private:
    QString _base;
    QString _token;
    QNetworkAccessManager _network;
};

} // namespace korvelin::devservice::testing
