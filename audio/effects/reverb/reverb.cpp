// CReverb: the core plus its per-channel work area.
#include "audio/effects/reverb/reverb.h"

namespace mrv {

namespace {
// The work area size in 32-bit words; 2, 4, 6 or 8 channels give slices of 48, 24, 16 or 12 words.
constexpr int32_t kWorkWords = 96;
}

// The qualified call runs this class's Free, which releases the work area before the core's
// memory.
CReverb::~CReverb() { CReverb::Free(); }

int32_t CReverb::Init() {
    const int32_t status = CReverbCore::Init();
    if (status != 0) return status;
    if (work_ == nullptr) {
        work_ = static_cast<int32_t*>(mrvCallocTagged(kWorkWords, sizeof(int32_t), 0, mrvTag("EAX6")));
        if (work_ == nullptr) return 1;
        // channels_ was set by the core's Init just above; later changes of the channel count go
        // through SetChannels.
        sliceWords_ = kWorkWords / channels_;
    }
    return 0;
}

int32_t CReverb::SetChannels(int32_t channels) {
    const int32_t status = CReverbCore::SetChannels(channels);
    if (status == 0 && work_ != nullptr) sliceWords_ = kWorkWords / channels_;
    return status;
}

// Resetting to null and zero lets a later Init allocate the area again.
void CReverb::Free() {
    mrvFree(work_);
    work_ = nullptr;
    sliceWords_ = 0;
    CReverbCore::Free();
}

} // namespace mrv
