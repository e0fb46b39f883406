// SSE2 half-band stages. Rings hold one slot per channel rounded up to a
// multiple of four (6 counts as 8) and are doubled, so every 32-sample window
// is contiguous. The integer stages keep 16-bit samples: every sample entering
// a stage is saturated, and each coefficient pair is one multiply-add.
#include "audio/convert/halfband.h"

#include <emmintrin.h>

#include "audio/primitives/format_kernels_sse2.h"

#include <algorithm>

namespace mrv {
namespace {

// Same ring length as the generic stage: each sample is written to slot and slot + 32.
constexpr int kRing = 32;

using fk::addSat32;

// Lanes of group g that carry channels (4, or 2 for the last group of 2 and 6).
inline int lanesOf(int channels, int g) { return std::min(4, channels - 4 * g); }

// Two-lane groups load only 64 bits, so a group ending at channel 2 or 6 never reads the next
// frame; the upper lanes come back zero.
inline __m128i loadInt(const int32_t* p, int lanes) {
    return lanes == 4 ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(p))
                      : _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}
// Two-lane groups write only the low 64 bits, leaving the slots after them untouched; adding goes
// through addSat32.
inline void storeInt(int32_t* p, __m128i v, int lanes, bool add) {
    if (lanes == 4) {
        __m128i* q = reinterpret_cast<__m128i*>(p);
        _mm_storeu_si128(q, add ? addSat32(_mm_loadu_si128(q), v) : v);
    } else {
        __m128i* q = reinterpret_cast<__m128i*>(p);
        _mm_storel_epi64(q, add ? addSat32(_mm_loadl_epi64(q), v) : v);
    }
}
// Float counterparts of loadInt and storeInt, with the same 64-bit handling of two-lane groups.
inline __m128 loadFlt(const float* p, int lanes) {
    return lanes == 4 ? _mm_loadu_ps(p)
                      : _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
}
inline void storeFlt(float* p, __m128 v, int lanes, bool add) {
    if (lanes == 4) {
        _mm_storeu_ps(p, add ? _mm_add_ps(_mm_loadu_ps(p), v) : v);
    } else {
        __m128i* q = reinterpret_cast<__m128i*>(p);
        const __m128 cur = _mm_castsi128_ps(_mm_loadl_epi64(q));
        _mm_storel_epi64(q, _mm_castps_si128(add ? _mm_add_ps(cur, v) : v));
    }
}

// Four 16-bit samples (low half) widened to four int32 lanes.
inline __m128i widen16(__m128i v) { return _mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16); }

class CHalfBandStageSse2 final : public CHalfBandStage {
public:
    CHalfBandStageSse2(bool isFloat, bool interp) : float_(isFloat), interp_(interp) {}
    // Frees the raw allocation, not the rounded-up ring start.
    ~CHalfBandStageSse2() override { mrvFree(raw_); }

    int Init(int factor, int channels) override {
        if (factor != 2) return kSrcBadFactor;
        // Only these counts are served; stageForm sends other counts to the generic stage.
        if (channels != 2 && channels != 4 && channels != 6 && channels != 8) return kSrcNoClass;
        mrvFree(raw_);
        channels_ = channels;
        // Channels round up to whole groups of four lanes: 2 becomes 4, 6 becomes 8.
        pad_ = (channels + 3) & ~3;
        index_ = 0;
        // Integer rings hold 16-bit samples, half the size of float rings.
        const size_t elem = float_ ? sizeof(float) : sizeof(int16_t);
        const size_t ringElems = size_t(pad_) * 2 * kRing;
        const uint32_t tag = float_ ? (interp_ ? mrvTag("2CRS") : mrvTag("1CRS"))
                                     : (interp_ ? mrvTag("3CRS") : mrvTag("0CRS"));
        // Room for one or two rings plus 16 bytes to round the start up.
        raw_ = mrvCallocTagged(ringElems * (interp_ ? 1 : 2) * elem + 16, 1, 0, tag);
        if (raw_ == nullptr) return kSrcNoClass;
        // With row and group offsets in multiples of four floats, rounding the start to 16 bytes
        // aligns every slot that _mm_load_ps and _mm_store_ps touch.
        uint8_t* base = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(raw_) + 15) & ~uintptr_t(15));
        ringA_ = base;
        ringB_ = interp_ ? nullptr : base + ringElems * elem;
        const int32_t* qc = interp_ ? kHalfBandInterpCoefsQ16 : kHalfBandDecimCoefsQ15;
        const float* fc = interp_ ? kHalfBandInterpCoefs : kHalfBandDecimCoefs;
        for (int k = 0; k < 16; ++k) {
            const uint32_t c16 = uint16_t(int16_t(qc[k]));
            // Each 32-bit lane holds the 16-bit tap in both halves, so one _mm_madd_epi16 on
            // interleaved samples gives tap × (x[k] + x[31 − k]). Example: tap −1 becomes 0xFFFF
            // in both halves.
            coefPair_[k] = _mm_set1_epi32(int32_t(c16 | (c16 << 16)));
            coefFlt_[k] = _mm_set1_ps(fc[k]);
        }
        return kSrcOk;
    }

    int Process(const void* in, void* out, int* inFrames, int maxOutFrames, bool add, bool padded) override {
        // An uninitialised stage consumes and produces nothing.
        if (raw_ == nullptr) {
            *inFrames = 0;
            return 0;
        }
        if (interp_) {
            const int n = std::min(2 * *inFrames, maxOutFrames & ~1);
            if (float_)
                InterpFloat(static_cast<const float*>(in), static_cast<float*>(out), n / 2, add, padded);
            else
                InterpInt(static_cast<const int32_t*>(in), static_cast<int32_t*>(out), n / 2, add, padded);
            *inFrames = n / 2;
            return n;
        }
        const int n = std::min(*inFrames & ~1, 2 * maxOutFrames);
        if (float_)
            DecimFloat(static_cast<const float*>(in), static_cast<float*>(out), n / 2, add, padded);
        else
            DecimInt(static_cast<const int32_t*>(in), static_cast<int32_t*>(out), n / 2, add, padded);
        *inFrames = n;
        return n / 2;
    }

private:
    // A ring row holds pad_ samples, and group g starts four samples in.
    int16_t* Ring16(uint8_t* ring, int slot, int g) const {
        return reinterpret_cast<int16_t*>(ring) + size_t(slot) * pad_ + 4 * g;
    }
    float* RingF(uint8_t* ring, int slot, int g) const {
        return reinterpret_cast<float*>(ring) + size_t(slot) * pad_ + 4 * g;
    }

    // Saturates four (or two) int32 samples to 16 bits and writes both copies.
    void PutInt(uint8_t* ring, const int32_t* src, int g, int lanes) const {
        const __m128i v = loadInt(src, lanes);
        // _mm_packs_epi32 saturates each lane to 16 bits; in two-lane groups the zeroed upper
        // lanes keep the padding slots at zero.
        const __m128i s = _mm_packs_epi32(v, v);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(Ring16(ring, index_, g)), s);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(Ring16(ring, index_ + kRing, g)), s);
    }
    void PutFlt(uint8_t* ring, const float* src, int g, int lanes) const {
        const __m128 v = loadFlt(src, lanes);
        _mm_store_ps(RingF(ring, index_, g), v);
        _mm_store_ps(RingF(ring, index_ + kRing, g), v);
    }

    // c[k] * (x[k] + x[31 - k]) summed over k in [k0, k1), four channels.
    __m128i DotInt(uint8_t* ring, int g, int k0, int k1) const {
        __m128i acc = _mm_setzero_si128();
        const int first = index_ + 1;
        for (int k = k0; k < k1; ++k) {
            const __m128i a = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(Ring16(ring, first + k, g)));
            const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(Ring16(ring, first + 31 - k, g)));
            // Interleaving pairs each sample with its mirror, so the madd with the doubled tap
            // adds both products into one 32-bit lane per channel.
            acc = _mm_add_epi32(acc, _mm_madd_epi16(_mm_unpacklo_epi16(a, b), coefPair_[k]));
        }
        return acc;
    }
    __m128 DotFlt(uint8_t* ring, int g) const {
        __m128 acc = _mm_setzero_ps();
        const int first = index_ + 1;
        for (int k = 0; k < 16; ++k) {
            const __m128 a = _mm_load_ps(RingF(ring, first + k, g));
            const __m128 b = _mm_load_ps(RingF(ring, first + 31 - k, g));
            acc = _mm_add_ps(acc, _mm_mul_ps(coefFlt_[k], _mm_add_ps(a, b)));
        }
        return acc;
    }

    void DecimInt(const int32_t* in, int32_t* out, int pairs, bool add, bool padded) {
        const int stride = padded ? 8 : channels_;
        const int groups = pad_ / 4;
        // Each output frame consumes two input frames.
        for (int j = 0; j < pairs; ++j, in += 2 * stride, out += channels_) {
            for (int g = 0; g < groups; ++g) {
                const int lanes = lanesOf(channels_, g);
                PutInt(ringA_, in + 4 * g, g, lanes);
                PutInt(ringB_, in + stride + 4 * g, g, lanes);
                // |sum| <= 2 x 32768 x 19076 and the centre adds 32768 x
                // 16384: below 2^31, so one 32-bit accumulator suffices.
                const __m128i sum = DotInt(ringA_, g, 0, 16);
                const __m128i o = widen16(
                    _mm_loadl_epi64(reinterpret_cast<const __m128i*>(Ring16(ringB_, index_ + 16, g))));
                // o << 14 is o × 0.5 at scale 2^15, added before a single shift by 15. Example: o
                // = 1000 and sum = 0 give 16384000 >> 15 = 500.
                const __m128i y = _mm_srai_epi32(_mm_add_epi32(_mm_slli_epi32(o, 14), sum), 15);
                storeInt(out + 4 * g, y, lanes, add);
            }
            index_ = (index_ + 1) & (kRing - 1);
        }
    }

    void InterpInt(const int32_t* in, int32_t* out, int frames, bool add, bool padded) {
        const int stride = padded ? 8 : channels_;
        const int groups = pad_ / 4;
        const __m128i one = _mm_set1_epi32(1);
        // Each input frame yields two packed output frames.
        for (int j = 0; j < frames; ++j, in += stride, out += 2 * channels_) {
            for (int g = 0; g < groups; ++g) {
                const int lanes = lanesOf(channels_, g);
                PutInt(ringA_, in + 4 * g, g, lanes);
                // The whole sum can reach 2 x 32768 x 38156 > 2^31: the outer
                // pairs and the innermost pair are summed apart and halved
                // before they are added, which keeps (A + B) >> 15 exact.
                const __m128i a = DotInt(ringA_, g, 0, 15);
                const __m128i b = DotInt(ringA_, g, 15, 16);
                // (a >> 1) + (b >> 1) + (a & b & 1) equals floor((a + b) / 2) without forming a +
                // b; for a = 3, b = 5 it gives 1 + 2 + 1 = 4. The shift by 14 then completes the
                // shift by 15.
                const __m128i half = _mm_add_epi32(_mm_add_epi32(_mm_srai_epi32(a, 1), _mm_srai_epi32(b, 1)),
                                                   _mm_and_si128(_mm_and_si128(a, b), one));
                storeInt(out + 4 * g, _mm_srai_epi32(half, 14), lanes, add);
                // The second frame of the pair is window sample x[16], widened back from 16 bits.
                const __m128i x16 = widen16(
                    _mm_loadl_epi64(reinterpret_cast<const __m128i*>(Ring16(ringA_, index_ + 1 + 16, g))));
                storeInt(out + channels_ + 4 * g, x16, lanes, add);
            }
            // The index steps once per input frame and wraps with the mask.
            index_ = (index_ + 1) & (kRing - 1);
        }
    }

    void DecimFloat(const float* in, float* out, int pairs, bool add, bool padded) {
        const int stride = padded ? 8 : channels_;
        const int groups = pad_ / 4;
        const __m128 halfV = _mm_set1_ps(0.5f);
        for (int j = 0; j < pairs; ++j, in += 2 * stride, out += channels_) {
            for (int g = 0; g < groups; ++g) {
                const int lanes = lanesOf(channels_, g);
                PutFlt(ringA_, in + 4 * g, g, lanes);
                PutFlt(ringB_, in + stride + 4 * g, g, lanes);
                const __m128 sum = DotFlt(ringA_, g);
                const __m128 o = _mm_load_ps(RingF(ringB_, index_ + 16, g));
                // The odd sample at window position 16 takes the 0.5 centre tap, as in the generic
                // stage.
                storeFlt(out + 4 * g, _mm_add_ps(sum, _mm_mul_ps(halfV, o)), lanes, add);
            }
            index_ = (index_ + 1) & (kRing - 1);
        }
    }

    void InterpFloat(const float* in, float* out, int frames, bool add, bool padded) {
        const int stride = padded ? 8 : channels_;
        const int groups = pad_ / 4;
        for (int j = 0; j < frames; ++j, in += stride, out += 2 * channels_) {
            for (int g = 0; g < groups; ++g) {
                const int lanes = lanesOf(channels_, g);
                PutFlt(ringA_, in + 4 * g, g, lanes);
                // The first frame of the pair is filtered; the second is window sample x[16],
                // passed through.
                storeFlt(out + 4 * g, DotFlt(ringA_, g), lanes, add);
                storeFlt(out + channels_ + 4 * g, _mm_load_ps(RingF(ringA_, index_ + 1 + 16, g)), lanes, add);
            }
            index_ = (index_ + 1) & (kRing - 1);
        }
    }

    // Built once in Init, so the inner loops only load them.
    __m128i coefPair_[16];
    __m128 coefFlt_[16];
    uint8_t* ringA_ = nullptr;
    uint8_t* ringB_ = nullptr;
    void* raw_ = nullptr;
    // Fixed at construction; Init and Process branch on them.
    bool float_;
    bool interp_;
    int32_t channels_ = 0;
    int32_t pad_ = 0;
    int32_t index_ = 0;
};

} // namespace

// Channels are not checked here; Init rejects counts other than 2, 4, 6 and 8.
CHalfBandStage* createHalfBandStageSse2(bool isFloat, bool interpolating) {
    return new (0, mrvTag("CRSU")) CHalfBandStageSse2(isFloat, interpolating);
}

} // namespace mrv
