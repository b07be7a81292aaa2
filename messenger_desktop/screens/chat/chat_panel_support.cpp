#include "screens/chat/chat_panel_support.h"

#include <QDesktopServices>
#include <QUrl>

namespace korvelin::chat_panel {

QString notAvailable(const QString &what)
{
    return what + QStringLiteral(" ist in dieser Version noch nicht verfügbar.");
}

void openExternal(const QString &url)
{
    const QUrl u(url);
    const QString scheme = u.scheme().toLower();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        QDesktopServices::openUrl(u);
}

} // namespace korvelin::chat_panel
