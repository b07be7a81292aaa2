// Placeholder bodies while the engine's parts are written; each part replaces its own.
#include "providers/chat_provider.h"

namespace korvelin {

// Gives ChatProvider bodies that return at once, with no network traffic, timers or signals. The
// constructor keeps the services it is handed and creates a message store, and a few setters keep
// their argument. The other bodies ignore what they are given and answer with a fixed neutral
// value, so a caller can run through its whole path without changing any chat state.
Q_LOGGING_CATEGORY(lcChat, "korvelin.chat")

ChatProvider::ChatProvider(EncryptionServiceBase &encryptionService, FileUploadServiceBase &fileUploadService,
                           MessageRecallService &messageRecallService, PreKeyServiceBase &preKeyService,
                           SessionService &sessionService, WebSocketBridgeService &bridge, QObject *parent)
    : QObject(parent), _encryption(encryptionService), _fileUpload(fileUploadService), _recall(messageRecallService),
      _preKeys(preKeyService), _session(sessionService), _bridge(&bridge), _clock(&SystemClock::instance()),
      _messageStore(std::make_unique<MessageStore>())
{
}
// Defaulted out of line: a unique_ptr member needs its complete type at the point where the
// destructor is defined.
ChatProvider::~ChatProvider() = default;
void ChatProvider::dispose() {}
void ChatProvider::setProfileService(ProfileService *p) { _profileService = p; }
void ChatProvider::setPreferences(const PreferencesService *p) { _preferences = p; }
void ChatProvider::setStoreDirectory(const QString &) {}
// Keeps the address, not a copy, so the clock has to outlive the provider or be replaced by
// another call.
void ChatProvider::setClock(const Clock &clock) { _clock = &clock; }
// Stores the value and touches no timer, as does setSyncInterval.
void ChatProvider::setRefreshInterval(std::chrono::milliseconds d) { _refreshInterval = d; }
void ChatProvider::setSyncInterval(std::chrono::milliseconds d) { _syncInterval = d; }
// Absence is nullopt and not an empty Conversation, so callers test the result before using it.
std::optional<Conversation> ChatProvider::getConversation(const QString &) const { return std::nullopt; }
QList<Message> ChatProvider::getMessagesForConversation(const QString &) const { return {}; }
bool ChatProvider::isUserOnline(const QString &) const { return false; }
// Answers true for each name without asking a service. The co_return makes the body a coroutine,
// so the answer still comes through co_await.
QCoro::Task<bool> ChatProvider::checkUserExists(QString) { co_return true; }
std::optional<Draft> ChatProvider::entwurfFuer(const QString &) const { return std::nullopt; }
bool ChatProvider::canRecall() const { return false; }
// Writes the flag without emitting a signal, so a view has to read it again to see the change.
void ChatProvider::setAnwesenheitGeteilt(bool shared) { _s.anwesenheitGeteilt = shared; }
std::optional<QString> ChatProvider::lastSync() const { return std::nullopt; }
void ChatProvider::setCurrentUser(const QString &) {}
// A lone co_return is enough to make this a coroutine. QCoro tasks start eagerly, so this one is
// finished when the caller receives it.
QCoro::Task<void> ChatProvider::switchAccount(QString) { co_return; }
void ChatProvider::setCurrentChatJid(const std::optional<QString> &) {}
void ChatProvider::requestConversations() {}
void ChatProvider::loadHistory(const QString &) {}
void ChatProvider::requestMessagesSince(const std::optional<QString> &) {}
QCoro::Task<void> ChatProvider::merkeEntwurf(QString, QString) { co_return; }
void ChatProvider::zeigeAnwesenheit(bool) {}
QCoro::Task<void> ChatProvider::loadLocalHistory() { co_return; }
QCoro::Task<void> ChatProvider::startHistory(QString, QString) { co_return; }
QCoro::Task<void> ChatProvider::restoreHistory() { co_return; }
QCoro::Task<QList<SearchHit>> ChatProvider::sucheUeberGeraete(QString) { co_return QList<SearchHit>{}; }
void ChatProvider::clearLocalState() {}
void ChatProvider::persistAndBackup(const QString &, const Message &, const QString &) {}
// The send commands answer false, meaning not sent, and add nothing to the message lists.
QCoro::Task<bool> ChatProvider::sendMessage(QString, QString) { co_return false; }
QCoro::Task<bool> ChatProvider::sendReply(QString, QString, Message) { co_return false; }
QCoro::Task<bool> ChatProvider::sendVaporMessage(QString, QString, int, std::optional<Message>) { co_return false; }
QCoro::Task<bool> ChatProvider::sendFileMessage(QString, QByteArray, QString, QString) { co_return false; }
QCoro::Task<bool> ChatProvider::sendVoiceMessage(QString, QByteArray, int) { co_return false; }
QCoro::Task<bool> ChatProvider::forwardMessage(QString, Message) { co_return false; }
QCoro::Task<bool> ChatProvider::sendReaction(QString, QString, SignalReaction) { co_return false; }
void ChatProvider::sendTypingIndicator(const QString &) {}
void ChatProvider::markConversationRead(const QString &) {}
QCoro::Task<void> ChatProvider::deleteMessage(QString, QString) { co_return; }
QCoro::Task<void> ChatProvider::deleteConversation(QString) { co_return; }
QCoro::Task<bool> ChatProvider::recallMessage(QString, QString) { co_return false; }
void ChatProvider::klopfe(const QString &) {}
void ChatProvider::expireVaporMessage(const QString &, const QString &) {}
void ChatProvider::markVaporRead(const QString &) {}
void ChatProvider::handleIncomingMessage(const Json &) {}
void ChatProvider::updateMessageStatus(const QString &, const QString &, MessageStatus) {}
void ChatProvider::addOrUpdateReactionToLocalMessage(const QString &, const QString &, const QString &, const QString &) {}
QCoro::Task<void> ChatProvider::flushOutbox() { co_return; }
// nullopt means that there is no ciphertext, which a caller can tell apart from an empty byte
// array.
QCoro::Task<std::optional<QByteArray>> ChatProvider::encryptForPeer(QString, QString) { co_return std::nullopt; }
QCoro::Task<void> ChatProvider::establishSession(QString) { co_return; }
QString ChatProvider::nextTextMessageId() { return {}; }

} // namespace korvelin
