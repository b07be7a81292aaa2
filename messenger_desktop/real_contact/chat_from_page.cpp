/*
 * Selects the conversation before routing to "/", so the main screen opens with it chosen.
 */
#include "real_contact/chat_from_page.h"

#include "navigation/app_router.h"
#include "screens/main_screen.h"

namespace korvelin {

void openChatFromPage(Router &router, const QString &jid)
{
    MainScreenController::selectConversation(jid);
    router.go(QStringLiteral("/"));
}

} // namespace korvelin
