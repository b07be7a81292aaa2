/*
 * Derives the service's addresses from one host setting and builds the TLS configuration for
 * connecting to it. Name and port are split from the host on each call, while the TLS
 * configuration is cached until certificates are added.
 */
#include "service_endpoint.h"

#include <QFile>

namespace korvelin {

namespace {
// Splits "host[:port]"; a bracketed IPv6 literal keeps its brackets out of the name.
std::pair<QString, int> splitHost(const QString &host)
{
    QString name = host;
    int port = 443;
    const int colon = host.lastIndexOf(QLatin1Char(':'));
    const int bracket = host.lastIndexOf(QLatin1Char(']'));
    // The colon must follow any closing bracket, or the last colon inside "[::1]" would be taken
    // for a port separator. "[::1]:8443" gives the name "::1" and port 8443.
    if (colon > 0 && colon > bracket) {
        bool ok = false;
        const int p = host.mid(colon + 1).toInt(&ok);
        if (ok && p > 0 && p < 65536) {
            name = host.left(colon);
            port = p;
        }
    }
    if (name.startsWith(QLatin1Char('[')) && name.endsWith(QLatin1Char(']')))
        name = name.mid(1, name.size() - 2);
    return {name, port};
}
} // namespace

QString ServiceEndpoint::hostName() const { return splitHost(_host).first; }

int ServiceEndpoint::port() const { return splitHost(_host).second; }

// Uses the host unsplit, so a port and IPv6 brackets stay in the address.
QUrl ServiceEndpoint::webSocketUrl() const { return QUrl(QStringLiteral("wss://") + _host + QStringLiteral("/ws")); }

QString ServiceEndpoint::httpsBase() const { return QStringLiteral("https://") + _host; }

SslConfigurationSource fixedSslConfiguration(QSslConfiguration configuration)
{
    return [configuration = std::move(configuration)] { return configuration; };
}

QSslConfiguration sslConfigurationFrom(const SslConfigurationSource &source)
{
    return source ? source() : QSslConfiguration::defaultConfiguration();
}

bool ServiceEndpoint::addCaFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const auto certs = QSslCertificate::fromData(file.readAll(), QSsl::Pem);
    if (certs.isEmpty())
        return false;
    addCaCertificates(certs);
    return true;
}

void ServiceEndpoint::addCaCertificates(const QList<QSslCertificate> &certificates)
{
    _extraCa += certificates;
    // Drops the cached configuration so the next call includes the new roots; copies already
    // handed out do not change.
    _ssl.reset();
}

QSslConfiguration ServiceEndpoint::sslConfiguration() const
{
    // The cache is filled inside a const method without a lock, so one endpoint must not be used
    // from several threads at once.
    if (_ssl)
        return *_ssl;
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    if (!_extraCa.isEmpty()) {
        // setCaCertificates() replaces the whole list, so the default roots are taken over first
        // and the extra ones appended.
        auto roots = config.caCertificates();
        roots += _extraCa;
        config.setCaCertificates(roots);
    }
    config.setPeerVerifyMode(QSslSocket::VerifyPeer);
    _ssl = config;
    return config;
}

} // namespace korvelin
