// The context's voice services as a source host (source_host.h).
#pragma once

#include "audio/api/source/source_host.h"

namespace mrv {

class CContext;

class CContextSourceHost final : public CSourceHost {
public:
    // Null: a host that is never used (the source runs on another host).
    explicit CContextSourceHost(CContext* context) noexcept : context_(context) {}

    os::CRecursiveLock& ContextLock() noexcept override;
    bool AttachVoice(CVoiceElement& voice, bool want3D) noexcept override;
    bool DetachVoice(CVoiceElement& voice) noexcept override;
    bool PlayVoice(CVoiceElement& voice) noexcept override;
    bool PauseVoice(CVoiceElement& voice) noexcept override;
    void SetVoice3D(bool enable, CVoiceElement& voice) noexcept override;
    void Commit3D(CVoiceElement& voice) noexcept override;
    C3DListenerParams* ListenerBlock() noexcept override;
    void MarkListenerDirty() noexcept override;
    // The output format's channels (the engine's before the output is set up).
    int32_t OutputChannels() noexcept override;

private:
    CContext* context_;
};

} // namespace mrv
