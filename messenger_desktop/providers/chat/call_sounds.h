#pragma once
// What the chat engine needs of the call tones: the looping ring for invitations and knocks,
// stopping it, and the hang-up tone. The engine starts them and never waits; an implementation
// swallows its own failures. Not owned by the engine.

namespace korvelin {

class ChatCallSounds {
public:
    virtual ~ChatCallSounds() = default;
    virtual void playIncoming() = 0;
    virtual void stopRinging() = 0;
    virtual void playHangup() = 0;
};

} // namespace korvelin
