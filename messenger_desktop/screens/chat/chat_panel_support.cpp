/*
 * Passes an address to the desktop's own handler if its scheme, in any letter case, is http or
 * https.
 */
#include "screens/chat/chat_panel_support.h"

#include <QDesktopServices>
#include <QUrl>

namespace korvelin::chat_panel {

void openExternal(const QString &url)
{
    const QUrl u(url);
    const QString scheme = u.scheme().toLower();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        QDesktopServices::openUrl(u);
}

} // namespace korvelin::chat_panel
