#pragma once
// What the call service needs of the call tones, beyond what the chat engine uses: the chirp of
// a call being placed and the beep of an answered one. Both the engine and the call service use
// the one CallSoundService of the application; the looping ring is started only by the engine.
// Every tone but the ring stops the ring first. Not owned by the call service.

#include "providers/chat/call_sounds.h"

namespace korvelin {

class CallTones : public ChatCallSounds {
public:
    virtual void playOutgoing() = 0;
    virtual void playConnected() = 0;
};

} // namespace korvelin
