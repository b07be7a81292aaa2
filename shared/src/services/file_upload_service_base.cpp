/*
 * Sends one file as a form upload and turns the JSON answer into a result, or into none when the
 * answer is unusable. The base address, token, TLS source and stall timeout are read before the
 * request goes out, so changing them later does not affect an upload already waiting. The address
 * in a result may be relative; getFileUrl() completes it with the same base address.
 */
#include "services/file_upload_service_base.h"

#include "api/http_request.h"

#include <QNetworkAccessManager>
#include <QUrl>

#include <cmath>
#include <limits>

namespace korvelin {

namespace {
// Reads a text member that may be missing; false when present with another type.
bool readText(const Json &object, const char *key, QString &out)
{
    auto it = object.find(key);
    if (it == object.end())
        return true;
    // A member that is present but null is no string either and fails the whole result; an absent
    // one leaves `out` at its default.
    if (!it->is_string())
        return false;
    out = QString::fromStdString(it->get<std::string>());
    return true;
}
} // namespace

std::optional<FileUploadResult> FileUploadResult::fromJson(const Json &object)
{
    if (!object.is_object())
        return std::nullopt;
    FileUploadResult result;
    if (!readText(object, "url", result.url) || !readText(object, "fileName", result.fileName)
        || !readText(object, "fileType", result.fileType))
        return std::nullopt;
    if (auto it = object.find("fileSize"); it != object.end()) {
        if (it->is_number_integer()) {
            result.fileSize = it->get<std::int64_t>();
        } else if (it->is_number_float()) {
            // Truncated; a size no integer can hold is as unusable as a wrong type.
            const double size = std::trunc(it->get<double>());
            // The negated range also refuses NaN, for which both comparisons are false. The limit
            // lies just under 2^63 (about 9.22e18), which keeps the cast below defined; 1536.7 is
            // 1536 by here.
            if (!(size >= -9.2e18 && size <= 9.2e18))
                return std::nullopt;
            result.fileSize = static_cast<qint64>(size);
        } else {
            return std::nullopt;
        }
    }
    return result;
}

FileUploadServiceBase::FileUploadServiceBase() = default;

FileUploadServiceBase::~FileUploadServiceBase() = default;

void FileUploadServiceBase::setSslConfiguration(QSslConfiguration configuration)
{
    _ssl = fixedSslConfiguration(std::move(configuration));
}

void FileUploadServiceBase::setServerInfo(const QString &host) { _baseUrl = QStringLiteral("https://") + host; }

QCoro::Task<std::optional<FileUploadResult>>
FileUploadServiceBase::uploadFile(QByteArray bytes, QString fileName, QString contentType, std::optional<QString> token)
{
    // An argument that is given wins even when its text is empty; only a missing one falls back to
    // the stored token.
    const std::optional<QString> used = token ? token : _token;
    if (_baseUrl.isEmpty() || bytes.size() > largestUpload)
        co_return std::nullopt;

    http::Request request;
    request.verb = "POST";
    request.url = QUrl(_baseUrl + QStringLiteral("/upload"));
    if (used)
        request.headers.append({"Authorization", "Bearer " + used->toUtf8()});
    // The size check has to stay above this point, because the move leaves `bytes` unspecified.
    request.formFiles.push_back({.name = "file",
                                 .fileName = fileName,
                                 .contentType = contentType.isEmpty() ? QByteArray("application/octet-stream")
                                                                      : contentType.toUtf8(),
                                 .bytes = std::move(bytes)});
    request.ssl = sslConfigurationFrom(_ssl);
    request.stallTimeout = _stallTimeout;

    // The connection is made by the first upload. Nothing of this object is touched after the wait.
    if (!_network)
        _network = http::makeNetworkManager();
    const http::Answer answer = co_await http::send(_network, std::move(request));
    if (answer.status < 200 || answer.status > 299)
        co_return std::nullopt;
    auto object = json::parseObject(
        std::string_view(answer.body.constData(), static_cast<std::size_t>(answer.body.size())),
        "upload answer");
    if (!object)
        co_return std::nullopt;
    co_return FileUploadResult::fromJson(*object);
}

QString FileUploadServiceBase::getFileUrl(const QString &url) const
{
    if (url.startsWith(QLatin1String("http")))
        return url;
    // Joined without a separator, so a relative address needs its own leading slash.
    return _baseUrl + url;
}

// Each unit starts exactly at its power of 1024: 1023 gives "1023 B", 1024 gives "1.0 KB", 1536
// gives "1.5 KB" and 1048576 gives "1.0 MB".
QString FileUploadServiceBase::formatFileSize(qint64 bytes)
{
    if (bytes < 1024)
        return QString::number(bytes) + QStringLiteral(" B");
    if (bytes < 1024 * 1024)
        return QString::number(static_cast<double>(bytes) / 1024.0, 'f', 1) + QStringLiteral(" KB");
    return QString::number(static_cast<double>(bytes) / 1024.0 / 1024.0, 'f', 1) + QStringLiteral(" MB");
}

} // namespace korvelin
