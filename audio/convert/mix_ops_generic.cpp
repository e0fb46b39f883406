// Generic forms of operations 27 to 46: one frame at a time, any alignment.
// The downmixes compute in double precision and round once to float.
#include <cstring>

#include "audio/convert/mix_ops_forms.h"

namespace mrv {
namespace {

// The move-only operations copy words that may be int32 or float.
typedef uint32_t __attribute__((__may_alias__)) Word;

// The may_alias attribute on Word lets these loops move int32 and float words through one type.
inline Word* words(void* p) { return static_cast<Word*>(p); }
inline const Word* words(const void* p) { return static_cast<const Word*>(p); }

// Widens to 64 bits so the sum cannot overflow, then clamps: INT32_MAX + 1 gives INT32_MAX, and
// INT32_MIN + -1 gives INT32_MIN.
inline int32_t addSat32(int32_t a, int32_t b) {
    const int64_t s = int64_t(a) + b;
    return s > INT32_MAX ? INT32_MAX : (s < INT32_MIN ? INT32_MIN : int32_t(s));
}

// Stereo frames into the first two channels of wider frames, zero elsewhere.
void expandStereo(void* dst, const void* src, int n, int width) {
    // Each frame reads two words and writes width words; width 6 gives s0 s1 0 0 0 0 at d[6i].
    Word* d = words(dst);
    const Word* s = words(src);
    for (int i = 0; i < n; ++i, d += width, s += 2) {
        d[0] = s[0];
        d[1] = s[1];
        for (int k = 2; k < width; ++k) d[k] = 0;
    }
}

// Moves channels `first` and `first + 1` of each frame out, leaving zeros.
void takePair(void* dst, void* src, int n, int width, int first) {
    Word* d = words(dst);
    // s starts at the pair's offset, so takeSidePairFrom8 (first 6) reads words 8i + 6 and 8i + 7;
    // each word is copied before it is zeroed.
    Word* s = words(src) + first;
    for (int i = 0; i < n; ++i, d += 2, s += width) {
        d[0] = s[0];
        d[1] = s[1];
        s[0] = 0;
        s[1] = 0;
    }
}

} // namespace

void copyBuffer(void* dst, const void* src, int bytes) {
    // The dst == src case skips memcpy, whose buffers must not overlap; a count of zero or less
    // copies nothing instead of turning a negative count into a huge size.
    if (dst != src && bytes > 0) std::memcpy(dst, src, std::size_t(bytes));
}

void expandStereoTo4(void* dst, const void* src, int n) { expandStereo(dst, src, n, 4); }
void expandStereoTo6(void* dst, const void* src, int n) { expandStereo(dst, src, n, 6); }
void expandStereoTo8(void* dst, const void* src, int n) { expandStereo(dst, src, n, 8); }

void expand6To8(void* dst, const void* src, int n) {
    Word* d = words(dst);
    const Word* s = words(src);
    for (int i = 0; i < n; ++i, d += 8, s += 6) {
        d[0] = s[0], d[1] = s[1], d[2] = s[2], d[3] = s[3];
        // Channels 4 and 5 of the 8-channel frame stay silent, while source channels 4 and 5 move
        // to 6 and 7.
        d[4] = 0, d[5] = 0;
        d[6] = s[4], d[7] = s[5];
    }
}

void addStereoTo6(int32_t* dst, const int32_t* src, const int32_t* stereo, int n) {
    for (int i = 0; i < n; ++i) {
        dst[6 * i] = addSat32(src[6 * i], stereo[2 * i]);
        dst[6 * i + 1] = addSat32(src[6 * i + 1], stereo[2 * i + 1]);
    }
}

void takePairFrom4(void* dst, void* src, int n) { takePair(dst, src, n, 4, 0); }
void takePairFrom6(void* dst, void* src, int n) { takePair(dst, src, n, 6, 0); }
void takePairFrom8(void* dst, void* src, int n) { takePair(dst, src, n, 8, 0); }
void takeSidePairFrom8(void* dst, void* src, int n) { takePair(dst, src, n, 8, 6); }

void reduce8To6(void* dst, const void* src, int n) {
    Word* d = words(dst);
    const Word* s = words(src);
    for (int i = 0; i < n; ++i, d += 6, s += 8) {
        d[0] = s[0], d[1] = s[1], d[2] = s[2], d[3] = s[3];
        // Drops channels 4 and 5, undoing expand6To8's placement.
        d[4] = s[6], d[5] = s[7];
    }
}

void expand4To8(void* dst, const void* src, int n) {
    Word* d = words(dst);
    const Word* s = words(src);
    for (int i = 0; i < n; ++i, d += 8, s += 4) {
        d[0] = 0, d[1] = 0, d[2] = 0, d[3] = 0;
        // The first pair of the 4-channel frame lands in 6 and 7, and its pair 2, 3 lands in 4 and
        // 5.
        d[4] = s[2], d[5] = s[3], d[6] = s[0], d[7] = s[1];
    }
}

void negateChannel5(int32_t* buf, int n) {
    // Unsigned subtraction wraps by definition, so INT32_MIN maps to itself without signed
    // overflow.
    for (int i = 0; i < n; ++i) buf[6 * i + 5] = int32_t(0u - uint32_t(buf[6 * i + 5]));
}

void downmix6To2(const float* src, float* dst, int n) {
    const double outer = kMixW0376, direct = kMixW0871, cross = kMixW049;
    for (int i = 0; i < n; ++i, src += 6, dst += 2) {
        // The centre product is taken in single precision before it joins the double sum, and
        // channel 3 is not used; a frame with only channel 0 at 1.0 gives dst0 = kMixW0376 and
        // dst1 = 0.
        const double centre = float(kMixW0707 * src[2]);
        dst[0] = float(outer * (src[0] + centre - direct * src[4] - cross * src[5]));
        dst[1] = float(outer * (src[1] + centre + cross * src[4] + direct * src[5]));
    }
}

void downmix6To4(const float* src, float* dst, int n) {
    const double outer = kMixW0586;
    for (int i = 0; i < n; ++i, src += 6, dst += 4) {
        // Uses the same single-precision centre as downmix6To2; channel 3 is dropped and the rears
        // are only scaled.
        const double centre = float(kMixW0707 * src[2]);
        dst[0] = float(outer * (src[0] + centre));
        dst[1] = float(outer * (src[1] + centre));
        dst[2] = float(outer * src[4]);
        dst[3] = float(outer * src[5]);
    }
}

void downmix8To6(const float* src, float* dst, int n) {
    const double outer = kMixW0424, direct = kMixW0871, cross = kMixW049;
    for (int i = 0; i < n; ++i, src += 8, dst += 6) {
        dst[0] = src[0], dst[1] = src[1], dst[2] = src[2], dst[3] = src[3];
        // Each rear output takes its own channel by direct and the opposite one by cross, adds the
        // matching back channel, then scales the sum by outer.
        dst[4] = float(outer * (direct * src[4] + cross * src[5] + src[6]));
        dst[5] = float(outer * (direct * src[5] + cross * src[4] + src[7]));
    }
}

void spread6To8(const float* src, float* dst, int n) {
    const double w = kMixW07079;
    for (int i = 0; i < n; ++i, src += 6, dst += 8) {
        dst[0] = src[0], dst[1] = src[1], dst[2] = src[2], dst[3] = src[3];
        // The rear pair is scaled once and written to both 4, 5 and 6, 7.
        dst[4] = dst[6] = float(w * src[4]);
        dst[5] = dst[7] = float(w * src[5]);
    }
}

void sum6To2(const float* src, float* dst, int n) {
    for (int i = 0; i < n; ++i, src += 6, dst += 2) {
        // An unweighted sum in double, rounded once: the centre goes to both sides and channel 3
        // is dropped.
        dst[0] = float(double(src[0]) + src[2] + src[4]);
        dst[1] = float(double(src[1]) + src[2] + src[5]);
    }
}

void sum6To4(const float* src, float* dst, int n) {
    const double centreW = kMixW0707;
    for (int i = 0; i < n; ++i, src += 6, dst += 4) {
        // The sum runs in double because centreW is double; the rears are copied unchanged.
        dst[0] = float(src[0] + centreW * src[2]);
        dst[1] = float(src[1] + centreW * src[2]);
        dst[2] = src[4];
        dst[3] = src[5];
    }
}

void sum8To6(const float* src, float* dst, int n) {
    for (int i = 0; i < n; ++i, src += 8, dst += 6) {
        dst[0] = src[0], dst[1] = src[1], dst[2] = src[2], dst[3] = src[3];
        // The back pair 6, 7 folds into the rears 4, 5 without weights.
        dst[4] = float(double(src[4]) + src[6]);
        dst[5] = float(double(src[5]) + src[7]);
    }
}

} // namespace mrv
