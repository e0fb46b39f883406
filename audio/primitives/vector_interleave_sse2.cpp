// SSE2 channel interleave and de-interleave: even channel counts up to 8 move
// a pair of channels at a time, four float frames or eight 16-bit frames per
// step; other counts take the generic form. Results equal the generic form's.
#include "audio/primitives/vector_sse2_util.h"

#include <cstring>

namespace mrv::sse2 {
namespace {

// Only 2, 4, 6 and 8 channels reach the pair kernels. The callers send 1 channel to the copy and
// every other count to the generic form.
bool pairKernelFits(int channelCount) {
    return channelCount == 2 || channelCount == 4 || channelCount == 6 || channelCount == 8;
}

void interleavePairs32f(const float* const* channels, int channelCount, int frames, float* dst) {
    // n4 rounds frames down to a multiple of four. For example, 10 frames run two vector steps and
    // two scalar frames.
    const int n4 = frames & ~3;
    for (int c = 0; c < channelCount; c += 2) {
        const float* a = channels[c];
        const float* b = channels[c + 1];
        for (int f = 0; f < n4; f += 4) {
            const __m128 va = ld(a + f), vb = ld(b + f);
            // lo holds a0 b0 a1 b1 and hi holds a2 b2 a3 b3, each pair being one frame of channels
            // c and c+1.
            const __m128 lo = _mm_unpacklo_ps(va, vb), hi = _mm_unpackhi_ps(va, vb);
            float* d = dst + static_cast<intptr_t>(f) * channelCount + c;
            // Each 64-bit half stores one frame's pair, and the next half lands channelCount
            // floats further on, so other channels' slots between them are never touched.
            _mm_storel_pi(reinterpret_cast<__m64*>(d), lo);
            _mm_storeh_pi(reinterpret_cast<__m64*>(d + channelCount), lo);
            _mm_storel_pi(reinterpret_cast<__m64*>(d + 2 * channelCount), hi);
            _mm_storeh_pi(reinterpret_cast<__m64*>(d + 3 * channelCount), hi);
        }
        // Leftover frames go one sample at a time.
        for (int f = n4; f < frames; ++f) {
            dst[static_cast<intptr_t>(f) * channelCount + c] = a[f];
            dst[static_cast<intptr_t>(f) * channelCount + c + 1] = b[f];
        }
    }
}

void deinterleavePairs32f(const float* src, int channelCount, int frames, float** channels) {
    const int n4 = frames & ~3;
    for (int c = 0; c < channelCount; c += 2) {
        float* a = channels[c];
        float* b = channels[c + 1];
        for (int f = 0; f < n4; f += 4) {
            const float* s = src + static_cast<intptr_t>(f) * channelCount + c;
            __m128 x = _mm_setzero_ps(), y = _mm_setzero_ps();
            // x gathers frames f and f+1 as a0 b0 a1 b1, and y gathers frames f+2 and f+3 the same
            // way.
            x = _mm_loadl_pi(x, reinterpret_cast<const __m64*>(s));
            x = _mm_loadh_pi(x, reinterpret_cast<const __m64*>(s + channelCount));
            y = _mm_loadl_pi(y, reinterpret_cast<const __m64*>(s + 2 * channelCount));
            y = _mm_loadh_pi(y, reinterpret_cast<const __m64*>(s + 3 * channelCount));
            // Shuffle 2,0,2,0 takes x0 x2 y0 y2, the four samples of channel c. Shuffle 3,1,3,1
            // takes the odd lanes for channel c+1.
            st(a + f, _mm_shuffle_ps(x, y, _MM_SHUFFLE(2, 0, 2, 0)));
            st(b + f, _mm_shuffle_ps(x, y, _MM_SHUFFLE(3, 1, 3, 1)));
        }
        for (int f = n4; f < frames; ++f) {
            a[f] = src[static_cast<intptr_t>(f) * channelCount + c];
            b[f] = src[static_cast<intptr_t>(f) * channelCount + c + 1];
        }
    }
}

// One 32-bit word holds a frame of a channel pair.
void interleavePairs16s(const int16_t* const* channels, int channelCount, int frames, int16_t* dst) {
    // Eight 16-bit frames go per vector step, and the remaining frames % 8 go scalar.
    const int n8 = frames & ~7;
    alignas(16) uint32_t words[8];
    for (int c = 0; c < channelCount; c += 2) {
        const int16_t* a = channels[c];
        const int16_t* b = channels[c + 1];
        for (int f = 0; f < n8; f += 8) {
            const __m128i va = ldi(a + f), vb = ldi(b + f);
            // Unpacking gives a0 b0 a1 b1 and so on, so each 32-bit word k holds frame f+k of the
            // pair in memory order.
            _mm_store_si128(reinterpret_cast<__m128i*>(words), _mm_unpacklo_epi16(va, vb));
            _mm_store_si128(reinterpret_cast<__m128i*>(words + 4), _mm_unpackhi_epi16(va, vb));
            // memcpy writes each 4-byte pair at its strided place without a 32-bit store through
            // an int16_t pointer.
            for (int k = 0; k < 8; ++k)
                std::memcpy(dst + static_cast<intptr_t>(f + k) * channelCount + c, &words[k], 4);
        }
        for (int f = n8; f < frames; ++f) {
            dst[static_cast<intptr_t>(f) * channelCount + c] = a[f];
            dst[static_cast<intptr_t>(f) * channelCount + c + 1] = b[f];
        }
    }
}

void deinterleavePairs16s(const int16_t* src, int channelCount, int frames, int16_t** channels) {
    const int n8 = frames & ~7;
    alignas(16) uint32_t words[8];
    for (int c = 0; c < channelCount; c += 2) {
        int16_t* a = channels[c];
        int16_t* b = channels[c + 1];
        for (int f = 0; f < n8; f += 8) {
            // Each frame's pair is gathered into one word. On little-endian x86, channel c is the
            // low half and channel c+1 the high half.
            for (int k = 0; k < 8; ++k)
                std::memcpy(&words[k], src + static_cast<intptr_t>(f + k) * channelCount + c, 4);
            const __m128i w0 = _mm_load_si128(reinterpret_cast<const __m128i*>(words));
            const __m128i w1 = _mm_load_si128(reinterpret_cast<const __m128i*>(words + 4));
            // Shifting left 16 and then arithmetically right 16 sign-extends the low half. For
            // example, a word holding -2 low and 5 high gives -2 here and 5 from the plain right
            // shift below.
            const __m128i a0 = _mm_srai_epi32(_mm_slli_epi32(w0, 16), 16);
            const __m128i a1 = _mm_srai_epi32(_mm_slli_epi32(w1, 16), 16);
            // Both halves are already in int16 range, so the saturating pack returns them
            // unchanged.
            sti(a + f, _mm_packs_epi32(a0, a1));
            sti(b + f, _mm_packs_epi32(_mm_srai_epi32(w0, 16), _mm_srai_epi32(w1, 16)));
        }
        for (int f = n8; f < frames; ++f) {
            a[f] = src[static_cast<intptr_t>(f) * channelCount + c];
            b[f] = src[static_cast<intptr_t>(f) * channelCount + c + 1];
        }
    }
}

} // namespace

int mrvsInterleave_16s(const int16_t* const* channels, int channelCount, int frames, int16_t* dst) {
    // The checks run in the same order as the generic form's, so bad arguments get the same status
    // on every path.
    if (channels == nullptr || dst == nullptr) return kMrvStsNullPtrErr;
    if (frames <= 0 || channelCount < 1) return kMrvStsSizeErr;
    // With one channel the interleaved and planar layouts coincide, so a plain copy does the work.
    if (channelCount == 1) return mrvsCopy_16s(channels[0], dst, frames);
    if (!pairKernelFits(channelCount)) return gen::mrvsInterleave_16s(channels, channelCount, frames, dst);
    interleavePairs16s(channels, channelCount, frames, dst);
    return kMrvStsNoErr;
}

int mrvsInterleave_32f(const float* const* channels, int channelCount, int frames, float* dst) {
    if (channels == nullptr || dst == nullptr) return kMrvStsNullPtrErr;
    if (frames <= 0 || channelCount < 1) return kMrvStsSizeErr;
    if (channelCount == 1) return mrvsCopy_32f(channels[0], dst, frames);
    if (!pairKernelFits(channelCount)) return gen::mrvsInterleave_32f(channels, channelCount, frames, dst);
    interleavePairs32f(channels, channelCount, frames, dst);
    return kMrvStsNoErr;
}

int mrvsDeinterleave_16s(const int16_t* src, int channelCount, int frames, int16_t** channels) {
    if (src == nullptr || channels == nullptr) return kMrvStsNullPtrErr;
    if (frames <= 0 || channelCount < 1) return kMrvStsSizeErr;
    // The copy then applies its own checks. When src equals channels[0], nothing is copied.
    if (channelCount == 1) return mrvsCopy_16s(src, channels[0], frames);
    if (!pairKernelFits(channelCount)) return gen::mrvsDeinterleave_16s(src, channelCount, frames, channels);
    deinterleavePairs16s(src, channelCount, frames, channels);
    return kMrvStsNoErr;
}

int mrvsDeinterleave_32f(const float* src, int channelCount, int frames, float** channels) {
    if (src == nullptr || channels == nullptr) return kMrvStsNullPtrErr;
    if (frames <= 0 || channelCount < 1) return kMrvStsSizeErr;
    if (channelCount == 1) return mrvsCopy_32f(src, channels[0], frames);
    if (!pairKernelFits(channelCount)) return gen::mrvsDeinterleave_32f(src, channelCount, frames, channels);
    deinterleavePairs32f(src, channelCount, frames, channels);
    return kMrvStsNoErr;
}

} // namespace mrv::sse2
