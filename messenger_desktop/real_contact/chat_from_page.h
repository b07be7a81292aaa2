#pragma once
// Where a feature page's "Chat" leads: the conversation with `jid` becomes the main window's
// selection and the window shows the main screen, whether the page was laid over it or reached by
// a replacing go. GUI thread.

#include <QString>

namespace korvelin {

class Router;

void openChatFromPage(Router &router, const QString &jid);

} // namespace korvelin
