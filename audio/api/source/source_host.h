// What a source needs of the context that owns it: the context lock, the
// locked engine services for its voice, the listener block and the output
// channel count. The context implements it (context_source_host.h adapts the
// context class); tests implement it with a fake engine.
//
// Contract:
// - Every service takes the context lock for its own duration; the lock is
//   recursive, so a source may call them while it holds the context lock and
//   its own lock (the context lock comes first in the lock order).
// - The host outlives its sources.
#pragma once

#include "audio/api/os/os.h"

#include <cstdint>

namespace mrv {

class CVoiceElement;
class C3DListenerParams;

class CSourceHost {
public:
    virtual ~CSourceHost() = default;

    virtual os::CRecursiveLock& ContextLock() noexcept = 0;
    // Puts the voice on the engine (stopped), on the 3D bus when want3D.
    virtual bool AttachVoice(CVoiceElement& voice, bool want3D) noexcept = 0;
    virtual bool DetachVoice(CVoiceElement& voice) noexcept = 0;
    // Plays the voice, starting the output at the first voice played.
    virtual bool PlayVoice(CVoiceElement& voice) noexcept = 0;
    // Empties the voice's input window and pauses it.
    virtual bool PauseVoice(CVoiceElement& voice) noexcept = 0;
    // Moves an attached voice onto (enable) or off the 3D bus.
    virtual void SetVoice3D(bool enable, CVoiceElement& voice) noexcept = 0;
    // Points the voice at the listener block and marks its 3D state changed.
    virtual void Commit3D(CVoiceElement& voice) noexcept = 0;
    // The context's listener block, or null.
    virtual C3DListenerParams* ListenerBlock() noexcept = 0;
    virtual void MarkListenerDirty() noexcept = 0;
    // Channels of the output the context renders.
    virtual int32_t OutputChannels() noexcept = 0;
};

} // namespace mrv
