/*
 * Answers the chat engine's interface with almost no state: the current user, the current chat and
 * a disposed flag. Conversation list, history and knocks go to the bridge as long as it exists and
 * dispose() hasn't been called. The remaining coroutines finish without waiting for anything, with
 * an empty or false result.
 */
#include "app/pending_chat_engine.h"

#include "app/app_logging.h"
#include "model/jid.h"
#include "services/websocket_bridge_service.h"

namespace korvelin {

PendingChatEngine::PendingChatEngine(WebSocketBridgeService &bridge, QObject *parent)
    : ChatEngine(parent), _bridge(&bridge)
{
}

// Stored in normalized form, unlike the chat JID, which is kept as given. changed() is emitted
// even when the value is the same.
void PendingChatEngine::setCurrentUser(const QString &user)
{
    _currentUserJid = normalizeJid(user);
    emit changed();
}

QCoro::Task<void> PendingChatEngine::switchAccount(QString) { co_return; }
QCoro::Task<void> PendingChatEngine::startHistory(QString, QString) { co_return; }
QCoro::Task<void> PendingChatEngine::loadLocalHistory() { co_return; }

void PendingChatEngine::requestConversations()
{
    // _bridge is a QPointer and turns null when the bridge is destroyed, so a late call is dropped
    // silently.
    if (_bridge && !_disposed)
        _bridge->requestConversations();
}

void PendingChatEngine::clearLocalState()
{
    // Forgets only the open chat; the current user stays set.
    _currentChatJid.reset();
    emit changed();
}

void PendingChatEngine::loadHistory(const QString &jid)
{
    if (_bridge && !_disposed)
        _bridge->loadHistory(jid);
}

void PendingChatEngine::setCurrentChatJid(const std::optional<QString> &jid)
{
    _currentChatJid = jid;
    emit changed();
}

QCoro::Task<void> PendingChatEngine::merkeEntwurf(QString, QString) { co_return; }

void PendingChatEngine::klopfe(const QString &jid)
{
    // The bridge gets only the part before the first "@": "anna@server" becomes "anna", and a name
    // without "@" passes whole.
    if (_bridge && !_disposed)
        _bridge->sendKnock(jid.section(QLatin1Char('@'), 0, 0));
}

QCoro::Task<QList<SearchHit>> PendingChatEngine::sucheUeberGeraete(QString) { co_return QList<SearchHit>{}; }

QCoro::Task<bool> PendingChatEngine::sendMessage(QString, QString)
{
    qCWarning(lcApp) << "DesktopApp: the chat engine is not in this build; nothing was sent";
    co_return false;
}

QCoro::Task<bool> PendingChatEngine::sendReply(QString, QString, Message)
{
    qCWarning(lcApp) << "DesktopApp: the chat engine is not in this build; nothing was sent";
    co_return false;
}

QCoro::Task<bool> PendingChatEngine::sendVaporMessage(QString, QString, int, std::optional<Message>)
{
    qCWarning(lcApp) << "DesktopApp: the chat engine is not in this build; nothing was sent";
    co_return false;
}

} // namespace korvelin
