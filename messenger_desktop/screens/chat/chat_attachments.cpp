#include "screens/chat/chat_panel.h"

#include "screens/chat/chat_panel_support.h"

// Attachments and voice messages: what a tap on a file or a picture in a bubble does.

namespace korvelin {

using namespace chat_panel;

void ChatDetailPanel::handleFileTap(const QString &url)
{
    openExternal(url);
}

void ChatDetailPanel::handleImageTap(const QString &url)
{
    if (_onImageTap)
        _onImageTap(url);
    else
        setLightboxUrl(url);
}

} // namespace korvelin
