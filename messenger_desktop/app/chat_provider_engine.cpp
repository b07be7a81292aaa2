/*
 * Makes the wrapped ChatProvider and ties its signals to the same-named signals of the interface,
 * so listeners connected to a ChatEngine hear the provider's events without needing its type.
 */
#include "app/chat_provider_engine.h"

namespace korvelin {

ChatProviderEngine::ChatProviderEngine(EncryptionServiceBase &encryption, FileUploadServiceBase &upload,
                                       MessageRecallService &recall, PreKeyServiceBase &preKeys,
                                       SessionService &session, WebSocketBridgeService &bridge, QObject *parent)
    : ChatEngine(parent),
      _provider(std::make_unique<ChatProvider>(encryption, upload, recall, preKeys, session, bridge))
{
    // Signal to signal, so the arguments go on unchanged; a provider signal missing from this
    // block would not reach the interface's listeners.
    connect(_provider.get(), &ChatProvider::changedIn, this, &ChatEngine::changedIn);
    connect(_provider.get(), &ChatProvider::changed, this, &ChatEngine::changed);
    connect(_provider.get(), &ChatProvider::callEvents, this, &ChatEngine::callEvents);
    connect(_provider.get(), &ChatProvider::messageStoreReplaced, this, &ChatEngine::messageStoreReplaced);
    connect(_provider.get(), &ChatProvider::heldWithoutKeys, this, &ChatEngine::heldWithoutKeys);
    connect(_provider.get(), &ChatProvider::conversationListReceived, this,
            &ChatEngine::conversationListReceived);
}

ChatProviderEngine::~ChatProviderEngine() = default;

} // namespace korvelin
