// Plain sample helpers shared by the format converters, the channel-matrix
// mixers and the HRTF pitch resampler.
//
// Contract:
// - 8-bit samples are unsigned with 128 as zero; they widen to the 16-bit
//   scale as (u - 128) << 8, so 0 -> -32768, 128 -> 0, 255 -> 32512.
// - Source and destination never overlap.
// - The widening helpers take the source first; convertU8ToS16 takes the
//   destination first. The widening helpers pick their MMX form from the
//   processor word the caller passes (the copy its mix bus keeps); the forms
//   give identical results and have no alignment demand.
// - convertU8ToS16 is an SSE2 kernel: both buffers start on 16-byte
//   boundaries, and it touches exactly count samples of each.
// - No state, no allocation; safe on any thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mrv {

// Copies bytes bytes: whole 64-byte blocks, then 4-byte words, then the last
// 0 to 3 bytes.
void copyBlock(void* dst, const void* src, std::size_t bytes);

// dst[i] = src[i] sign-extended, for frames x channels samples.
void widenS16ToS32(const int16_t* src, int32_t* dst, int frames, int channels, uint32_t cpuWord);
// dst[i] = (src[i] - 128) << 8, for frames x channels samples.
void widenU8ToS32(const uint8_t* src, int32_t* dst, int frames, int channels, uint32_t cpuWord);

// The forms behind the two dispatchers above (count = frames x channels).
void widenS16ToS32Generic(const int16_t* src, int32_t* dst, int count);
void widenS16ToS32Mmx(const int16_t* src, int32_t* dst, int count);
void widenU8ToS32Generic(const uint8_t* src, int32_t* dst, int count);
void widenU8ToS32Mmx(const uint8_t* src, int32_t* dst, int count);

// dst[i] = (src[i] - 128) << 8 as 16-bit samples (SSE2, aligned buffers).
void convertU8ToS16(int16_t* dst, const uint8_t* src, int count);
// The same on any processor and any alignment.
void convertU8ToS16Generic(int16_t* dst, const uint8_t* src, int count);

} // namespace mrv
