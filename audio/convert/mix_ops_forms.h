// The individual forms behind operations 27 to 46 of the mixing-operation
// table (mix_ops.h states their contract). Callers normally go through a
// CMixOps; the forms are public for the tables, the tests and the benchmark.
// _MMX and _SSE2 forms only run on processors with that feature; _SSE2 forms
// need 16-byte aligned buffers.
#pragma once

#include <bit>
#include <cstdint>

namespace mrv {

// Downmix weights, as single-precision constants given by their bits.
inline constexpr float kMixW0707 = std::bit_cast<float>(0x3F34FDF4u);  // 0.707 centre
inline constexpr float kMixW0376 = std::bit_cast<float>(0x3EC08312u);  // 0.376 6->2 outer
inline constexpr float kMixW049 = std::bit_cast<float>(0x3EFAE148u);   // 0.49 rear cross
inline constexpr float kMixW0871 = std::bit_cast<float>(0x3F5EF9DBu);  // 0.871 rear direct
inline constexpr float kMixW0586 = std::bit_cast<float>(0x3F160419u);  // 0.586 6->4 outer
inline constexpr float kMixW0424 = std::bit_cast<float>(0x3ED91687u);  // 0.424 8->6 rear outer
inline constexpr float kMixW07079 = std::bit_cast<float>(0x3F3538EFu); // 0.7079 rear spread

// Generic forms.
void copyBuffer(void* dst, const void* src, int bytes);
void expandStereoTo4(void* dst, const void* src, int n);
void expandStereoTo6(void* dst, const void* src, int n);
void expandStereoTo8(void* dst, const void* src, int n);
void expand6To8(void* dst, const void* src, int n);
void addStereoTo6(int32_t* dst, const int32_t* src, const int32_t* stereo, int n);
void takePairFrom4(void* dst, void* src, int n);
void takePairFrom6(void* dst, void* src, int n);
void takePairFrom8(void* dst, void* src, int n);
void reduce8To6(void* dst, const void* src, int n);
void takeSidePairFrom8(void* dst, void* src, int n);
void expand4To8(void* dst, const void* src, int n);
void negateChannel5(int32_t* buf, int n); // the only form, in all three tables
void downmix6To2(const float* src, float* dst, int n);
void downmix6To4(const float* src, float* dst, int n);
void downmix8To6(const float* src, float* dst, int n);
void spread6To8(const float* src, float* dst, int n);
void sum6To2(const float* src, float* dst, int n);
void sum6To4(const float* src, float* dst, int n);
void sum8To6(const float* src, float* dst, int n);

// MMX forms.
void expandStereoTo6_MMX(void* dst, const void* src, int n);
void addStereoTo6_MMX(int32_t* dst, const int32_t* src, const int32_t* stereo, int n);
void takePairFrom6_MMX(void* dst, void* src, int n);

// SSE2 forms (op 27's is copyAlignedSse2, declared in mix_ops.h).
void expandStereoTo4_SSE2(void* dst, const void* src, int n);
void expandStereoTo6_SSE2(void* dst, const void* src, int n);
void expandStereoTo8_SSE2(void* dst, const void* src, int n);
void expand6To8_SSE2(void* dst, const void* src, int n);
void addStereoTo6_SSE2(int32_t* dst, const int32_t* src, const int32_t* stereo, int n);
void takePairFrom4_SSE2(void* dst, void* src, int n);
void takePairFrom6_SSE2(void* dst, void* src, int n);
void takePairFrom8_SSE2(void* dst, void* src, int n);
void reduce8To6_SSE2(void* dst, const void* src, int n);
void takeSidePairFrom8_SSE2(void* dst, void* src, int n);
void expand4To8_SSE2(void* dst, const void* src, int n);
void downmix6To2_SSE2(const float* src, float* dst, int n);
void downmix6To4_SSE2(const float* src, float* dst, int n);
void downmix8To6_SSE2(const float* src, float* dst, int n);
void spread6To8_SSE2(const float* src, float* dst, int n);
void sum6To2_SSE2(const float* src, float* dst, int n);
void sum6To4_SSE2(const float* src, float* dst, int n);
void sum8To6_SSE2(const float* src, float* dst, int n);

} // namespace mrv
