// Generic fills, clears, copies and the overlap-safe move.
#include "audio/primitives/vector_checks.h"
#include "audio/primitives/vector_forms.h"

#include <cstring>

namespace mrv::gen {
namespace {

template <class T> int fill(T value, T* dst, int len) {
    if (int s = checkArgs(len, dst)) return s;
    for (int i = 0; i < len; ++i) dst[i] = value;
    return kMrvStsNoErr;
}

// The clears of 16-bit and 32-bit elements test the length before the
// pointer, so a null pointer with a non-positive length reports the length.
template <class T> int clearLengthFirst(T* dst, int len) {
    if (len <= 0) return kMrvStsSizeErr;
    if (dst == nullptr) return kMrvStsNullPtrErr;
    std::memset(dst, 0, sizeof(T) * static_cast<size_t>(len));
    return kMrvStsNoErr;
}

template <class T> int clear(T* dst, int len) {
    if (int s = checkArgs(len, dst)) return s;
    std::memset(dst, 0, sizeof(T) * static_cast<size_t>(len));
    return kMrvStsNoErr;
}

template <class T> int copy(const T* src, T* dst, int len) {
    if (int s = checkArgs(len, src, dst)) return s;
    if (src != dst) std::memcpy(dst, src, sizeof(T) * static_cast<size_t>(len));
    return kMrvStsNoErr;
}

} // namespace

int mrvsSet_32s(int32_t value, int32_t* dst, int len) { return fill(value, dst, len); }
int mrvsSet_32f(float value, float* dst, int len) {
    // A bit copy of the value: the 32-bit fill does the work.
    int32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return mrvsSet_32s(bits, reinterpret_cast<int32_t*>(dst), len);
}
int mrvsSet_64f(double value, double* dst, int len) { return fill(value, dst, len); }

int mrvsZero_8u(uint8_t* dst, int len) { return clear(dst, len); }
int mrvsZero_16s(int16_t* dst, int len) { return clearLengthFirst(dst, len); }
int mrvsZero_32s(int32_t* dst, int len) { return clearLengthFirst(dst, len); }
int mrvsZero_32f(float* dst, int len) { return clearLengthFirst(dst, len); }
int mrvsZero_64f(double* dst, int len) { return clear(dst, len); }

int mrvsCopy_16s(const int16_t* src, int16_t* dst, int len) { return copy(src, dst, len); }
int mrvsCopy_32f(const float* src, float* dst, int len) { return copy(src, dst, len); }
int mrvsCopy_64f(const double* src, double* dst, int len) { return copy(src, dst, len); }

int mrvsMove_32f(const float* src, float* dst, int len) {
    if (int s = checkArgs(len, src, dst)) return s;
    if (src != dst) std::memmove(dst, src, sizeof(float) * static_cast<size_t>(len));
    return kMrvStsNoErr;
}

} // namespace mrv::gen
