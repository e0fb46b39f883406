// The channel-matrix mixer families behind createSupermix. Only the factory
// and the tests name them; every concrete class is a template for its
// channel counts inside the family's own file.
#pragma once

#include "audio/convert/supermix.h"

#include <cstdint>

namespace mrv {

// Every mixer object is allocated with this tag.
inline constexpr uint32_t kSupermixObjectTag = mrvTag("X010");

// Q14 gains. Clamped before the conversion (a float beyond the integer
// range would convert to nonsense); a NaN gain is 0.
int32_t q14Gain32(float g);
// For the 16-bit tables: -32767..32767, so that a multiply-add of two
// 16-bit products (each below 2^30 in magnitude) never wraps.
int16_t q14Gain16(float g);

// Generic integer forms: 8- or 16-bit input, any N, one class per (width, M).
class CSupermixInt : public CSupermix {
public:
    int32_t Attach(CMixVoice* voice) override;
    int32_t LoadGains() override;
    int32_t Bits() const { return bits_; }

protected:
    CSupermixInt(int32_t bits) : CSupermix(bits == 8 ? kFmtWordNarrow8 : kFmtWordNarrow16, kFmtWordInt32), bits_(bits) {}
    int32_t bits_;
    int32_t gains_[64] = {};  // entry j x M + k
};
// Null for a width other than 8 or 16 or M other than 2, 4, 6, 8, or when
// the allocation fails.
CSupermix* newSupermixInt(int32_t bits, int32_t m);

// Generic float forms: any N, one class per M.
class CSupermixFlt : public CSupermix {
public:
    ~CSupermixFlt() override;
    int32_t Attach(CMixVoice* voice) override;
    int32_t LoadGains() override;
    const float* Gains() const { return gains_; }

protected:
    CSupermixFlt() : CSupermix(kFmtWordFloat32, kFmtWordFloat32) {}
    void* tableBlock_ = nullptr;
    float* gains_ = nullptr;  // N x M + 12 floats from a 32-byte boundary, entry j x M + k
};
CSupermix* newSupermixFlt(int32_t m);

// SSE float forms: one class per (N, M), N in 1, 2, 4, 6, 8.
class CSupermixFltSSE : public CSupermixFlt {};
CSupermix* newSupermixFltSSE(int32_t n, int32_t m);

// MMX forms. General: any N and M, gains inside the object, 8-bit (also
// taking 16-bit samples when the voice's converter delivers them) or
// 16-bit input. Dedicated: N = 1 with M = 2, 4, 6 (8- and 16-bit) and N = 2
// with M = 6 (16-bit), gains in their own table, 0 until loaded.
class CSupermixMMX : public CSupermix {
public:
    ~CSupermixMMX() override;
    int32_t Attach(CMixVoice* voice) override;
    int32_t LoadGains() override;
    bool Dedicated() const { return dedicated_; }
    int32_t Bits() const { return bits_; }
    // Gains per pair of inputs and pair of outputs: index of G[j][k].
    static int32_t GainIndex(int32_t j, int32_t k, int32_t m) {
        return ((j / 2) * (m / 2) + k / 2) * 4 + (k % 2) * 2 + (j % 2);
    }

protected:
    CSupermixMMX(int32_t n, int32_t m, int32_t bits, bool dedicated);
    int16_t* Table() { return dedicated_ ? table_ : inlineGains_; }
    int32_t n_, m_, bits_;
    bool dedicated_;
    void* tableBlock_ = nullptr;
    int16_t* table_ = nullptr;
    alignas(32) int16_t inlineGains_[64] = {};
};
// The dedicated form when one exists for (n, m, bits), else the general
// form for the width; null when the allocation fails or n, m, bits are out
// of range.
CSupermix* newSupermixMMX(int32_t n, int32_t m, int32_t bits);
bool supermixMMXHasDedicated(int32_t n, int32_t m, int32_t bits);

// SSE2 forms: 16-bit input, one class per (N, M); N = 6 reads the padded
// six-channel layout, M = 6 writes padded eight-word frames.
class CSupermixQuickSSE2 : public CSupermix {
public:
    ~CSupermixQuickSSE2() override;
    int32_t Attach(CMixVoice* voice) override;
    int32_t LoadGains() override;
    // Gains per pair of input slots and group of four outputs (groups cover
    // 4 outputs for M <= 4, 8 otherwise): index of G[j][k].
    static int32_t GainIndex(int32_t j, int32_t k, int32_t m) {
        const int32_t groups = m <= 4 ? 1 : 2;
        return ((j / 2) * groups + k / 4) * 8 + (k % 4) * 2 + (j % 2);
    }
    static int32_t TableEntries(int32_t n, int32_t m) {
        const int32_t pairs = n >= 6 ? 4 : (n + 1) / 2;
        return pairs * (m <= 4 ? 1 : 2) * 8;
    }

protected:
    CSupermixQuickSSE2(int32_t n, int32_t m);
    int32_t n_, m_;
    void* tableBlock_ = nullptr;
    int16_t* table_ = nullptr;
};
CSupermix* newSupermixQuickSSE2(int32_t n, int32_t m);

// The object of Form<N, M> for N in 1, 2, 4, 6, 8 and M in 2, 4, 6, 8; null
// for other counts or when the allocation fails. The SIMD families call it
// with a form template of their own; the unnamed namespace gives every
// instantiation internal linkage, so each keeps its own file's instruction set.
namespace {
template <template <int, int> class Form, int N> CSupermix* newSupermixFormForM(int32_t m) {
    switch (m) {
    case 2: return new (0, kSupermixObjectTag) Form<N, 2>;
    case 4: return new (0, kSupermixObjectTag) Form<N, 4>;
    case 6: return new (0, kSupermixObjectTag) Form<N, 6>;
    case 8: return new (0, kSupermixObjectTag) Form<N, 8>;
    default: return nullptr;
    }
}
template <template <int, int> class Form> CSupermix* newSupermixForm(int32_t n, int32_t m) {
    switch (n) {
    case 1: return newSupermixFormForM<Form, 1>(m);
    case 2: return newSupermixFormForM<Form, 2>(m);
    case 4: return newSupermixFormForM<Form, 4>(m);
    case 6: return newSupermixFormForM<Form, 6>(m);
    case 8: return newSupermixFormForM<Form, 8>(m);
    default: return nullptr;
    }
}
} // namespace

} // namespace mrv
