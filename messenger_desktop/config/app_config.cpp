#include "config/app_config.h"

#include "config/client_settings.h"

#include <QUrl>

namespace korvelin {

namespace {
QString &host()
{
    static QString h = ClientSettings().serviceHost;
    return h;
}
} // namespace

void AppConfig::setServiceHost(const QString &serviceHost)
{
    host() = serviceHost;
}

QString AppConfig::serviceHost()
{
    return host();
}

QString AppConfig::baseUrl()
{
    return QStringLiteral("https://") + host();
}

QString AppConfig::resolveMediaUrl(const QString &path)
{
    return resolveMediaUrl(path, baseUrl());
}

QString AppConfig::resolveMediaUrl(const QString &path, const QString &base)
{
    if (path.isEmpty())
        return path;
    if (path.startsWith(QLatin1String("http")))
        return path;
    if (path.startsWith(u'/'))
        return base + path;
    return base + u'/' + path;
}

bool AppConfig::isServiceMediaUrl(const QString &url)
{
    return isServiceMediaUrl(url, host());
}

bool AppConfig::isServiceMediaUrl(const QString &url, const QString &serviceHost)
{
    const QUrl parsed(url, QUrl::StrictMode);
    if (!parsed.isValid() || parsed.scheme() != QLatin1String("https") || !parsed.userInfo().isEmpty())
        return false;
    const QUrl service(QStringLiteral("https://") + serviceHost, QUrl::StrictMode);
    if (!service.isValid() || service.host().isEmpty())
        return false;
    return parsed.host().compare(service.host(), Qt::CaseInsensitive) == 0 && parsed.port(443) == service.port(443);
}

} // namespace korvelin
