#pragma once
// Where the service lives and how its TLS certificate is checked.
//
// The host is one setting shared by the WebSocket endpoint and the HTTPS base. It may carry
// ":port" (the local service listens on a high port); without one the port is 443. TLS
// verification is always on; an extra CA (the local service's own) can be trusted on top of
// the system's roots.

#include <QList>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

namespace korvelin {

// Where a client takes the TLS configuration of its next request from. Asked only when a request
// is made: building a configuration loads the TLS backend and the system's roots, which costs
// several milliseconds a program should not spend before its first page is shown.
using SslConfigurationSource = std::function<QSslConfiguration()>;

// A source that always gives this configuration.
[[nodiscard]] SslConfigurationSource fixedSslConfiguration(QSslConfiguration configuration);
// What the source gives; the process's default configuration when there is no source.
[[nodiscard]] QSslConfiguration sslConfigurationFrom(const SslConfigurationSource &source);

class ServiceEndpoint {
public:
    ServiceEndpoint() = default;
    explicit ServiceEndpoint(QString host) : _host(std::move(host)) {}

    [[nodiscard]] const QString &host() const { return _host; }
    void setHost(QString host) { _host = std::move(host); }

    // Host name without a port, and the port (443 when the host names none).
    [[nodiscard]] QString hostName() const;
    [[nodiscard]] int port() const;

    // "wss://" + host + "/ws" and "https://" + host.
    [[nodiscard]] QUrl webSocketUrl() const;
    [[nodiscard]] QString httpsBase() const;

    // Adds the certificates of a PEM file to the trusted roots; false when the file cannot be
    // read or holds no certificate.
    bool addCaFile(const QString &path);
    void addCaCertificates(const QList<QSslCertificate> &certificates);
    [[nodiscard]] const QList<QSslCertificate> &extraCaCertificates() const { return _extraCa; }

    // The default configuration with the extra CA added; peer verification stays on. Worked
    // out on the first call and kept until the trusted roots change.
    [[nodiscard]] QSslConfiguration sslConfiguration() const;

private:
    QString _host;
    QList<QSslCertificate> _extraCa;
    mutable std::optional<QSslConfiguration> _ssl;
};

} // namespace korvelin
