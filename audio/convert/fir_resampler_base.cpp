/*
 * Implements the shared resampler steps that need no per-form code. Frame prediction and the rate
 * test defer to mrvSrc helpers with the Q15 shift. StartInit and SetRate derive the step and
 * coefficient set from the rate pair. SetRate also reloads rows through the subclass's UseSet but,
 * unlike StartInit, keeps the phase and ring index.
 */
#include "audio/convert/fir_resampler_base.h"

#include "audio/primitives/alloc.h"

namespace mrv {

void CFirResamplerBase::CalcFrames(int* inFrames, int* outFrames) {
    mrvSrcCalcFramesPhase(phase_, step_, kSrcPhaseShiftQ15, inFrames, outFrames);
}

bool CFirResamplerBase::IsSupported(uint32_t inRate, uint32_t outRate) {
    return mrvSrcGeneralRatesSupported(inRate, outRate);
}

int32_t CFirResamplerBase::AudibleTailFrames() const {
    const int32_t audible = (producedFormat_ & kFmtFloat) != 0 ? firFloatAudibleTail(set_) : firIntAudibleTail(set_);
    // The audible tail is capped at the ring the form reads.
    return audible < taps_ ? audible : taps_;
}

void CFirResamplerBase::SetRate(uint32_t inRate, uint32_t outRate) {
    // A refused pair (an output rate of 0 among them) would leave a step the
    // frame accounting cannot use; the bus only asks for supported pairs.
    if (!mrvSrcGeneralRatesSupported(inRate, outRate)) return;
    inRate_ = inRate;
    outRate_ = outRate;
    step_ = mrvSrcStep(inRate, outRate, kSrcPhaseShiftQ15);
    set_ = firChooseSet(inRate, outRate);
    UseSet(set_);
}

void CFirResamplerBase::StartInit(uint32_t inRate, uint32_t outRate, int channels) {
    step_ = mrvSrcStep(inRate, outRate, kSrcPhaseShiftQ15);
    inRate_ = inRate;
    outRate_ = outRate;
    channels_ = channels;
    phase_ = 0;
    ringIndex_ = 0;
    set_ = firChooseSet(inRate, outRate);
}

void* CFirResamplerBase::AllocAligned32(std::size_t bytes, uint32_t tag, void** raw) {
    mrvFree(*raw);
    *raw = mrvCallocTagged(bytes + 31, 1, 0, tag);
    if (*raw == nullptr) return nullptr;
    // The 31 extra bytes cover the round-up: a block 8 bytes past a 32-byte boundary is used from
    // 24 bytes in, leaving 7 spare.
    const uintptr_t a = reinterpret_cast<uintptr_t>(*raw);
    return reinterpret_cast<void*>((a + 31) & ~uintptr_t(31));
}

} // namespace mrv
