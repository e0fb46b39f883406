/*
 * Holds the copy and widening helpers, including the scalar widening forms and the two
 * dispatchers. Each dispatcher turns frames × channels into a sample count and picks the MMX or
 * the scalar form by the kCpuMmx bit of the processor word the caller passes.
 */
#include "audio/convert/pcm_helpers.h"

#include "audio/primitives/cpu_features.h"

#include <cstring>

namespace mrv {

void copyBlock(void* dst, const void* src, std::size_t bytes) {
    auto* d = static_cast<uint8_t*>(dst);
    const auto* s = static_cast<const uint8_t*>(src);
    const std::size_t blocks = bytes / 64;
    for (std::size_t b = 0; b < blocks; ++b, d += 64, s += 64) std::memcpy(d, s, 64);
    // After the whole blocks fewer than 64 bytes remain: bytes 70 moves one block, then one 4-byte
    // word, then the last 2 bytes one at a time.
    bytes -= blocks * 64;
    const std::size_t words = bytes / 4;
    for (std::size_t w = 0; w < words; ++w, d += 4, s += 4) std::memcpy(d, s, 4);
    for (std::size_t i = 0; i < bytes % 4; ++i) d[i] = s[i];
}

void widenS16ToS32Generic(const int16_t* src, int32_t* dst, int count) {
    for (int i = 0; i < count; ++i) dst[i] = src[i];
}

void widenU8ToS32Generic(const uint8_t* src, int32_t* dst, int count) {
    for (int i = 0; i < count; ++i) dst[i] = (int32_t(src[i]) - 128) * 256;
}

void convertU8ToS16Generic(int16_t* dst, const uint8_t* src, int count) {
    for (int i = 0; i < count; ++i) dst[i] = int16_t((int32_t(src[i]) - 128) * 256);
}

void widenS16ToS32(const int16_t* src, int32_t* dst, int frames, int channels, uint32_t cpuWord) {
    // The count is an int product, so frames × channels must fit in int.
    const int count = frames * channels;
    if (cpuWord & kCpuMmx)
        widenS16ToS32Mmx(src, dst, count);
    else
        widenS16ToS32Generic(src, dst, count);
}

void widenU8ToS32(const uint8_t* src, int32_t* dst, int frames, int channels, uint32_t cpuWord) {
    const int count = frames * channels;
    if (cpuWord & kCpuMmx)
        widenU8ToS32Mmx(src, dst, count);
    else
        widenU8ToS32Generic(src, dst, count);
}

} // namespace mrv
