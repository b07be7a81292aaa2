/*
 * Builds authorised JSON requests from settings held by the client and passes them to http::send,
 * which does the exchange. The three verb helpers all end in jsonRequest, which gathers base URL,
 * token headers, TLS settings and time-out, then turns the answer into an ApiResponse. Server
 * information and a token provider have to be set first, or jsonRequest returns before any network
 * access. Prepared requests go through send, which shares the same lazily made network manager but
 * needs neither.
 */
#include "api/api_client.h"

#include <QNetworkAccessManager>
#include <QUrl>

namespace korvelin {

ApiClient::ApiClient() = default;

ApiClient::~ApiClient() = default;

const std::shared_ptr<QNetworkAccessManager> &ApiClient::network()
{
    if (!_network)
        _network = http::makeNetworkManager();
    return _network;
}

void ApiClient::setSslConfiguration(QSslConfiguration configuration)
{
    // Wrapped as a source, so a fixed configuration and a setSslConfigurationSource callback share
    // one member and the later call wins.
    _ssl = fixedSslConfiguration(std::move(configuration));
}

QSslConfiguration ApiClient::sslConfiguration() const { return sslConfigurationFrom(_ssl); }

void ApiClient::setServerInfo(QString host, int port)
{
    _host = std::move(host);
    _port = port;
}

std::optional<QString> ApiClient::baseUrl() const
{
    if (!_host || !_port)
        return std::nullopt;
    const int port = *_port;
    const QString scheme = port == 443 ? QStringLiteral("https") : QStringLiteral("http");
    const QString portPart = port == 80 || port == 443 ? QString() : QLatin1Char(':') + QString::number(port);
    return scheme + QStringLiteral("://") + *_host + portPart;
}

std::optional<QString> ApiClient::authToken() const
{
    if (!_tokenProvider)
        return std::nullopt;
    auto token = _tokenProvider();
    // An empty token would otherwise go out as a bare "Bearer " header.
    if (token && token->isEmpty())
        return std::nullopt;
    return token;
}

std::optional<ApiClient::Headers> ApiClient::authJsonHeaders() const
{
    const auto token = authToken();
    if (!token)
        return std::nullopt;
    return Headers{{QStringLiteral("Authorization"), QStringLiteral("Bearer ") + *token},
                   {QStringLiteral("Content-Type"), QStringLiteral("application/json")}};
}

ApiClient::Headers ApiClient::mergeHeaders(Headers standard, const Headers &extra)
{
    // QMap keys are case-sensitive, so a plain insert would keep both "Content-Type" and an extra
    // "content-type". Every standard name that matches without regard to case is erased first;
    // erase returns the next iterator, which keeps the loop valid.
    for (auto it = extra.cbegin(); it != extra.cend(); ++it) {
        for (auto s = standard.begin(); s != standard.end();) {
            if (s.key().compare(it.key(), Qt::CaseInsensitive) == 0)
                s = standard.erase(s);
            else
                ++s;
        }
        standard.insert(it.key(), it.value());
    }
    return standard;
}

QCoro::Task<ApiResponse> ApiClient::getJson(QString path)
{
    return jsonRequest("GET", std::move(path), std::nullopt, std::nullopt);
}

QCoro::Task<ApiResponse> ApiClient::postJson(QString path, Json body, std::optional<Headers> extraHeaders)
{
    return jsonRequest("POST", std::move(path), std::move(body), std::move(extraHeaders));
}

QCoro::Task<ApiResponse> ApiClient::putJson(QString path, Json body, std::optional<Headers> extraHeaders)
{
    return jsonRequest("PUT", std::move(path), std::move(body), std::move(extraHeaders));
}

QCoro::Task<ApiResponse> ApiClient::jsonRequest(QByteArray verb, QString path, std::optional<Json> body,
                                                std::optional<Headers> extraHeaders)
{
    // Everything this client contributes is read before the first suspension; after it only
    // the coroutine's own values are touched, so the client may go away meanwhile.
    const auto base = baseUrl();
    auto headers = authJsonHeaders();
    if (!base || !headers)
        co_return ApiResponse(0);
    if (extraHeaders)
        headers = mergeHeaders(std::move(*headers), *extraHeaders);

    http::Request request;
    request.verb = verb;
    // Joined without a separator, hence the leading "/" that paths need.
    request.url = QUrl(*base + path);
    for (auto it = headers->cbegin(); it != headers->cend(); ++it)
        request.headers.append({it.key().toUtf8(), it.value().toUtf8()});
    if (body)
        request.body = QByteArray::fromStdString(json::compact(*body));
    request.ssl = sslConfiguration();
    request.timeout = _timeout;

    // http::send takes the manager by value, so its coroutine holds a share of its own and the
    // connection outlives this client if need be. A RequestError passes through here to the
    // caller.
    const http::Answer answer = co_await http::send(network(), std::move(request));
    co_return ApiResponse::fromBody(answer.status, answer.body);
}

QCoro::Task<http::Answer> ApiClient::send(http::Request request)
{
    // Overwrites whatever the caller put in these two fields; stallTimeout, headers and URL stay
    // as given, and no token is added.
    request.ssl = sslConfiguration();
    request.timeout = _timeout;
    return http::send(network(), std::move(request));
}

} // namespace korvelin
