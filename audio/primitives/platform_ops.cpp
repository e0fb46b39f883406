// Plain forms of the six platform operations.
#include "audio/primitives/platform_ops.h"

#include "audio/primitives/vector.h"

#include <cstdlib>
#include <cstring>

namespace mrv {

// The block holds the raw start, at least one pointer-sized word, then the aligned address. start
// skips one word and rounding up adds at most 31 bytes, so len + 32 + sizeof(void*) always fits
// the data. With 8-byte pointers, raw 0x1008 gives start 0x1010 and aligned 0x1020, with the raw
// address kept at 0x1018.
void* mrvpMalloc_8u(int len) {
    if (len <= 0) return nullptr;
    // The raw block's address sits in the word before the aligned address.
    const size_t bytes = static_cast<size_t>(len) + 32 + sizeof(void*);
    void* raw = std::malloc(bytes);
    if (raw == nullptr) return nullptr;
    const uintptr_t start = reinterpret_cast<uintptr_t>(raw) + sizeof(void*);
    void* aligned = reinterpret_cast<void*>((start + 31) & ~uintptr_t(31));
    std::memcpy(static_cast<uint8_t*>(aligned) - sizeof(void*), &raw, sizeof(void*));
    return aligned;
}

// p must come from mrvpMalloc_8u, because the raw address is read back from the word just below p.
void mrvpFree(void* p) {
    if (p == nullptr) return;
    void* raw;
    std::memcpy(&raw, static_cast<uint8_t*>(p) - sizeof(void*), sizeof(void*));
    std::free(raw);
}

int mrvpAdd_32f_I(const float* src, float* srcDst, int len) {
    if (src == nullptr || srcDst == nullptr) return kMrvStsNullPtrErr;
    if (len <= 0) return kMrvStsSizeErr;
    for (int i = 0; i < len; ++i) srcDst[i] += src[i];
    return kMrvStsNoErr;
}

int mrvpMulC_32f_I(float value, float* srcDst, int len) {
    if (srcDst == nullptr) return kMrvStsNullPtrErr;
    if (len <= 0) return kMrvStsSizeErr;
    for (int i = 0; i < len; ++i) srcDst[i] *= value;
    return kMrvStsNoErr;
}

int mrvpInterleave_32f(const float* const* channels, int channelCount, int frames, float* dst) {
    if (channels == nullptr || dst == nullptr) return kMrvStsNullPtrErr;
    if (channelCount < 1 || frames <= 0) return kMrvStsSizeErr;
    // Every channel pointer is checked before the first write, so an error leaves dst untouched.
    for (int c = 0; c < channelCount; ++c) {
        if (channels[c] == nullptr) return kMrvStsNullPtrErr;
    }
    for (int f = 0; f < frames; ++f)
        for (int c = 0; c < channelCount; ++c) dst[static_cast<intptr_t>(f) * channelCount + c] = channels[c][f];
    return kMrvStsNoErr;
}

int mrvpDeinterleave_32f(const float* src, int channelCount, int frames, float** channels) {
    if (src == nullptr || channels == nullptr) return kMrvStsNullPtrErr;
    if (channelCount < 1 || frames <= 0) return kMrvStsSizeErr;
    for (int c = 0; c < channelCount; ++c) {
        if (channels[c] == nullptr) return kMrvStsNullPtrErr;
    }
    for (int f = 0; f < frames; ++f)
        for (int c = 0; c < channelCount; ++c) channels[c][f] = src[static_cast<intptr_t>(f) * channelCount + c];
    return kMrvStsNoErr;
}

} // namespace mrv
