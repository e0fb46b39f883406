/*
 * Forwards each source-host service to the context it wraps, passing the voice by address. The
 * voice services, listener block and context lock all come from that one context pointer. The
 * channel query is the only method with its own logic.
 */
#include "audio/api/source/source_context_host.h"

#include "audio/api/context.h"

namespace mrv {

os::CRecursiveLock& CContextSourceHost::ContextLock() noexcept { return context_->Lock(); }
bool CContextSourceHost::AttachVoice(CVoiceElement& v, bool want3D) noexcept { return context_->AttachVoice(&v, want3D); }
bool CContextSourceHost::DetachVoice(CVoiceElement& v) noexcept { return context_->DetachVoice(&v); }
bool CContextSourceHost::PlayVoice(CVoiceElement& v) noexcept { return context_->PlayVoice(&v); }
bool CContextSourceHost::PauseVoice(CVoiceElement& v) noexcept { return context_->PauseVoice(&v); }
void CContextSourceHost::SetVoice3D(bool enable, CVoiceElement& v) noexcept { context_->SetVoice3D(enable, &v); }
void CContextSourceHost::Commit3D(CVoiceElement& v) noexcept { context_->Commit3D(&v); }
C3DListenerParams* CContextSourceHost::ListenerBlock() noexcept { return context_->ListenerBlock(); }
void CContextSourceHost::MarkListenerDirty() noexcept { context_->MarkListenerDirty(); }

int32_t CContextSourceHost::OutputChannels() noexcept {
    os::CLockHold hold(context_->Lock());
    const int32_t channels = context_->outputFormat.format.channels;
    // A non-positive channel count in the output format means no output is set up yet, so the
    // engine's channel count is used instead.
    return channels > 0 ? channels : context_->Engine().outputChannels;
}

} // namespace mrv
