#pragma once
// The media upload: the bytes go as they are to the service's "/upload"; only the returned
// address, name, size and type travel inside the encrypted message.
//
// Lives on the GUI thread; FileUploadService extends it. The root sets the base address and,
// after each sign-in, the session token.

#include "net/service_endpoint.h"
#include "util/json.h"

#include <QByteArray>
#include <QSslConfiguration>
#include <QString>

#include <QCoro/QCoroTask>

#include <chrono>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace korvelin {

struct FileUploadResult {
    QString url;
    QString fileName;
    qint64 fileSize = 0;
    QString fileType;

    // Missing members take their defaults; a member of the wrong type gives none.
    [[nodiscard]] static std::optional<FileUploadResult> fromJson(const Json &object);
    friend bool operator==(const FileUploadResult &, const FileUploadResult &) = default;
};

class FileUploadServiceBase {
public:
    FileUploadServiceBase();
    virtual ~FileUploadServiceBase();
    FileUploadServiceBase(const FileUploadServiceBase &) = delete;
    FileUploadServiceBase &operator=(const FileUploadServiceBase &) = delete;

    // The service host, which may carry ":port".
    void setServerInfo(const QString &host);
    [[nodiscard]] const QString &baseUrl() const { return _baseUrl; }

    void setToken(std::optional<QString> token) { _token = std::move(token); }
    [[nodiscard]] const std::optional<QString> &token() const { return _token; }

    // As the API client's: asked at each upload, the process's default without either.
    void setSslConfiguration(QSslConfiguration configuration);
    void setSslConfigurationSource(SslConfigurationSource source) { _ssl = std::move(source); }

    // An upload may take long; it ends only when nothing moves for this long (default 15 s).
    void setStallTimeout(std::chrono::milliseconds timeout) { _stallTimeout = timeout; }
    [[nodiscard]] std::chrono::milliseconds stallTimeout() const { return _stallTimeout; }

    // The largest file the service takes: 100 MiB. Pickers refuse a larger file before reading
    // it; an upload of more bytes is refused here without a request.
    static constexpr qint64 largestUpload = 100LL * 1024 * 1024;

    // None without a base address, for more than largestUpload bytes, on any status outside
    // 200..299 and for an answer that is no usable object. The token argument wins over the stored one; with neither, the request
    // goes without "Authorization". Failures of the exchange throw http::RequestError.
    // Virtual so that a test can stand between the engine and the service (hold an answer).
    [[nodiscard]] virtual QCoro::Task<std::optional<FileUploadResult>>
    uploadFile(QByteArray bytes, QString fileName, QString contentType, std::optional<QString> token = {});

    // A URL beginning with "http" as it is, anything else behind the base address.
    [[nodiscard]] QString getFileUrl(const QString &url) const;

    // "N B", "N.N KB", "N.N MB" with a point; no GB step.
    [[nodiscard]] static QString formatFileSize(qint64 bytes);

private:
    QString _baseUrl;
    std::optional<QString> _token;
    SslConfigurationSource _ssl;
    std::chrono::milliseconds _stallTimeout{15000};
    std::shared_ptr<QNetworkAccessManager> _network;
};

} // namespace korvelin
