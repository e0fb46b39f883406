// Generic channel interleave and de-interleave.
#include "audio/primitives/vector_checks.h"
#include "audio/primitives/vector_forms.h"

namespace mrv::gen {
namespace {

// Sample f of channel c lands at dst[f * channelCount + c]. With 3 channels, frame 2 of channel 1
// goes to index 7. The index is widened to intptr_t so the product cannot overflow int.
template <class T> int interleave(const T* const* channels, int channelCount, int frames, T* dst) {
    if (channels == nullptr || dst == nullptr) return kMrvStsNullPtrErr;
    // Null pointers are reported before sizes, and zero frames count as a size error.
    if (frames <= 0 || channelCount < 1) return kMrvStsSizeErr;
    // Any channel count works here, odd ones above 1 included.
    for (int c = 0; c < channelCount; ++c) {
        const T* s = channels[c];
        T* d = dst + c;
        for (int f = 0; f < frames; ++f) d[static_cast<intptr_t>(f) * channelCount] = s[f];
    }
    return kMrvStsNoErr;
}

// The inverse walk: channel c takes every channelCount-th sample, starting at src[c].
template <class T> int deinterleave(const T* src, int channelCount, int frames, T** channels) {
    if (src == nullptr || channels == nullptr) return kMrvStsNullPtrErr;
    if (frames <= 0 || channelCount < 1) return kMrvStsSizeErr;
    for (int c = 0; c < channelCount; ++c) {
        const T* s = src + c;
        T* d = channels[c];
        for (int f = 0; f < frames; ++f) d[f] = s[static_cast<intptr_t>(f) * channelCount];
    }
    return kMrvStsNoErr;
}

} // namespace

int mrvsInterleave_16s(const int16_t* const* channels, int channelCount, int frames, int16_t* dst) {
    return interleave(channels, channelCount, frames, dst);
}
int mrvsInterleave_32f(const float* const* channels, int channelCount, int frames, float* dst) {
    return interleave(channels, channelCount, frames, dst);
}
int mrvsDeinterleave_16s(const int16_t* src, int channelCount, int frames, int16_t** channels) {
    return deinterleave(src, channelCount, frames, channels);
}
int mrvsDeinterleave_32f(const float* src, int channelCount, int frames, float** channels) {
    return deinterleave(src, channelCount, frames, channels);
}

} // namespace mrv::gen
