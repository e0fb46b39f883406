// MMX forms of operations 29, 32 and 34: one frame a step, each channel
// pair one 8-byte access; EMMS at the end so x87 code may follow.
#include "audio/convert/mix_ops_forms.h"
#include "audio/primitives/format_kernels_mmx.h"

namespace mrv {

using fk::loadM64;
using fk::storeM64;

void expandStereoTo6_MMX(void* dst, const void* src, int n) {
    auto* d = static_cast<unsigned char*>(dst);
    auto* s = static_cast<const unsigned char*>(src);
    const __m64 zero = _mm_setzero_si64();
    for (int i = 0; i < n; ++i, d += 24, s += 8) {
        storeM64(d, loadM64(s));
        storeM64(d + 8, zero);
        storeM64(d + 16, zero);
    }
    _mm_empty();
}

void addStereoTo6_MMX(int32_t* dst, const int32_t* src, const int32_t* stereo, int n) {
    for (int i = 0; i < n; ++i) storeM64(dst + 6 * i, fk::addSat32(loadM64(src + 6 * i), loadM64(stereo + 2 * i)));
    _mm_empty();
}

void takePairFrom6_MMX(void* dst, void* src, int n) {
    auto* d = static_cast<unsigned char*>(dst);
    auto* s = static_cast<unsigned char*>(src);
    const __m64 zero = _mm_setzero_si64();
    for (int i = 0; i < n; ++i, d += 8, s += 24) {
        storeM64(d, loadM64(s));
        storeM64(s, zero);
    }
    _mm_empty();
}

} // namespace mrv
