#pragma once
// The small JSON-over-HTTPS client under the account layers (profile, password, real contacts,
// parental controls, verification).
//
// Owned by one layer, which its service owns; lives on the GUI thread. The token provider is
// asked at the start of every request, so requests follow sign-in and sign-out by themselves;
// without server information or without a token nothing is sent and the answer is status 0.
// The status is never judged here: callers decide by it.

#include "api/api_response.h"
#include "api/http_request.h"
#include "net/service_endpoint.h"
#include "util/json.h"

#include <QMap>
#include <QSslConfiguration>
#include <QString>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace korvelin {

class ApiClient {
public:
    // Header name to value; names compare without regard to case.
    using Headers = QMap<QString, QString>;
    using TokenProvider = std::function<std::optional<QString>()>;

    ApiClient();
    ~ApiClient();
    ApiClient(const ApiClient &) = delete;
    ApiClient &operator=(const ApiClient &) = delete;

    // The application root passes the service host (which may carry ":port") and 443.
    void setServerInfo(QString host, int port);
    [[nodiscard]] const std::optional<QString> &host() const { return _host; }
    [[nodiscard]] const std::optional<int> &port() const { return _port; }

    void setTokenProvider(TokenProvider provider) { _tokenProvider = std::move(provider); }
    [[nodiscard]] bool hasTokenProvider() const { return static_cast<bool>(_tokenProvider); }

    // Trust for the service's certificate (the local service's CA on top of the system's).
    // Verification stays on. Without either, the process's default configuration. The source
    // is asked at each request, so nothing is built before the first one.
    void setSslConfiguration(QSslConfiguration configuration);
    void setSslConfigurationSource(SslConfigurationSource source) { _ssl = std::move(source); }
    [[nodiscard]] QSslConfiguration sslConfiguration() const;

    // Limit for a whole exchange; zero (the default) waits for ever. A request that runs out
    // fails with http::RequestError like any other failed exchange.
    void setTimeout(std::chrono::milliseconds timeout) { _timeout = timeout; }
    [[nodiscard]] std::chrono::milliseconds timeout() const { return _timeout; }

    // Scheme "https" for port 443, "http" otherwise; no port part for 80 and 443.
    [[nodiscard]] std::optional<QString> baseUrl() const;
    // The provider's answer; none without a provider. An empty token counts as none.
    [[nodiscard]] std::optional<QString> authToken() const;
    // "Authorization": "Bearer " + token and "Content-Type": "application/json"; none without
    // a token.
    [[nodiscard]] std::optional<Headers> authJsonHeaders() const;

    // Path begins with "/" and may carry an already encoded query. Failures of the exchange
    // itself propagate as http::RequestError.
    [[nodiscard]] QCoro::Task<ApiResponse> getJson(QString path);
    [[nodiscard]] QCoro::Task<ApiResponse> postJson(QString path, Json body, std::optional<Headers> extraHeaders = {});
    [[nodiscard]] QCoro::Task<ApiResponse> putJson(QString path, Json body, std::optional<Headers> extraHeaders = {});

    // A prepared request (multipart forms) on this client's connection, with its TLS settings
    // and time-out filled in.
    [[nodiscard]] QCoro::Task<http::Answer> send(http::Request request);

    // The standard headers with the extra ones added; an extra header replaces a standard one
    // of the same name.
    [[nodiscard]] static Headers mergeHeaders(Headers standard, const Headers &extra);

private:
    // The client's connection, made by its first request: a client made at start for a service
    // the user may never reach costs nothing until then.
    [[nodiscard]] const std::shared_ptr<QNetworkAccessManager> &network();
    [[nodiscard]] QCoro::Task<ApiResponse> jsonRequest(QByteArray verb, QString path, std::optional<Json> body,
                                                       std::optional<Headers> extraHeaders);

    std::optional<QString> _host;
    std::optional<int> _port;
    TokenProvider _tokenProvider;
    SslConfigurationSource _ssl;
    std::chrono::milliseconds _timeout{0};
    std::shared_ptr<QNetworkAccessManager> _network;
};

} // namespace korvelin
