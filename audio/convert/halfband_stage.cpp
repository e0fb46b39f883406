/*
 * Defines the half-band coefficient sets, the generic stage and the factory that picks a stage for
 * a form. The generic stage is a template over int32 or float samples and over decimating or
 * interpolating. Each channel keeps its recent input in a 32-sample ring written twice, so Dot can
 * walk the filter window without wrapping. A decimating stage keeps even and odd input samples in
 * separate rings. Process reads frames at a stride of 8 slots or the channel count, writes or adds
 * packed frames, and steps the ring index once per input pair or input frame.
 */
#include "audio/convert/halfband.h"

#include "audio/convert/src_sample_ops.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

namespace mrv {

const float kHalfBandDecimCoefs[16] = {
    -1.97814097e-05f, 7.22566911e-05f, -0.000195236003f, 0.000442167395f,
    -0.000890264695f, 0.00164417003f,  -0.00284031895f,  0.0046535302f,
    -0.00731056603f,  0.0111213401f,   -0.0165534392f,   0.0244196001f,
    -0.0364034884f,   0.0568660796f,   -0.1018923f,      0.316883296f,
};
// Integer decimating taps at a scale of 2^15; the stage shifts its sum right by 15.
const int32_t kHalfBandDecimCoefsQ15[16] = {-1,   2,   -6,    14,  -29,   54,   -93,   152,
                                            -240, 364, -542, 800, -1193, 1863, -3339, 10384};
const float kHalfBandInterpCoefs[16] = {
    -3.95628085e-05f, 0.000144513397f, -0.000390472007f, 0.00088433479f,
    -0.00178052904f,  0.00328833889f,  -0.00568063883f,  0.00930706039f,
    -0.0146211302f,   0.0222426709f,   -0.0331068784f,   0.0488392003f,
    -0.0728069916f,   0.113732196f,    -0.2037846f,      0.633766592f,
};
// 65536 × a decimator tap equals the interpolator tap at scale 2^15: 0.316883296 × 65536 and
// 0.633766592 × 32768 both round to 20767. The integer interpolator therefore also shifts by 15.
const int32_t kHalfBandInterpCoefsQ16[16] = {-1,   5,    -13,   29,   -58,   108,   -186,  305,
                                             -479, 729, -1085, 1600, -2386, 3727, -6678, 20767};

CHalfBandStage::~CHalfBandStage() = default;

namespace {

// A power of two, so the index wraps with a mask. Slots index and index + 32 both get each sample,
// so the window index + 1 … index + 32 runs oldest to newest without a wrap.
constexpr int kRing = 32; // samples per channel, stored twice

// Widening to 64 bits keeps the centre-tap shift and the added sum from wrapping before
// saturation.
inline int64_t widen(int32_t v) { return v; }
inline float widen(float v) { return v; }

// Integer results saturate to the 32-bit range, whether they overwrite or accumulate.
inline void put(int32_t& dst, int64_t v, bool add) {
    if (add)
        mrvAccumulateSat(dst, v);
    else
        dst = mrvSat32(v);
}
inline void put(float& dst, float v, bool add) { dst = add ? dst + v : v; }

// Generic stage for int32 or float samples; decimating or interpolating.
template <class T, bool Interp>
class CHalfBandStageGeneric final : public CHalfBandStage {
public:
    ~CHalfBandStageGeneric() override { mrvFree(raw_); }

    int Init(int factor, int channels) override {
        if (factor != 2) return kSrcBadFactor;
        if (channels <= 0) return kSrcNoClass;
        // Freeing the old rings first lets a stage be initialised again, and the cleared
        // allocation starts the history at zero.
        mrvFree(raw_);
        channels_ = channels;
        index_ = 0;
        // An interpolating stage needs one ring per channel; a decimating stage needs two, for
        // even and odd input samples.
        const int rings = Interp ? 1 : 2;
        const uint32_t tag = std::is_same_v<T, float> ? (Interp ? mrvTag("2CRS") : mrvTag("1CRS"))
                                                      : (Interp ? mrvTag("3CRS") : mrvTag("0CRS"));
        raw_ = mrvCallocTagged(size_t(rings) * size_t(channels) * 2 * kRing, sizeof(T), 0, tag);
        if (raw_ == nullptr) return kSrcNoClass;
        ringA_ = static_cast<T*>(raw_);
        ringB_ = Interp ? nullptr : ringA_ + size_t(channels) * 2 * kRing;
        for (int k = 0; k < 16; ++k) {
            if constexpr (std::is_same_v<T, float>)
                coef_[k] = Interp ? kHalfBandInterpCoefs[k] : kHalfBandDecimCoefs[k];
            else
                coef_[k] = Interp ? kHalfBandInterpCoefsQ16[k] : kHalfBandDecimCoefsQ15[k];
        }
        return kSrcOk;
    }

    int Process(const void* inV, void* outV, int* inFrames, int maxOutFrames, bool add, bool padded) override {
        const T* in = static_cast<const T*>(inV);
        T* out = static_cast<T*>(outV);
        const int ch = channels_;
        const int stride = padded ? 8 : ch;
        if constexpr (Interp) {
            // The output count is even and at most twice the input. Example: *inFrames 5 and
            // maxOutFrames 9 give n = 8, consuming 4 frames.
            const int n = std::min(2 * *inFrames, maxOutFrames & ~1);
            for (int j = 0; j < n / 2; ++j, in += stride) {
                for (int c = 0; c < ch; ++c) {
                    T* ring = ringA_ + size_t(c) * 2 * kRing;
                    ring[index_] = ring[index_ + kRing] = in[c];
                    // After the write, x[31] is the newest sample and x[0] is the sample from 31
                    // frames earlier.
                    const T* x = ring + index_ + 1;
                    const auto sum = Dot(x);
                    if constexpr (std::is_same_v<T, float>)
                        put(out[c], sum, add);
                    else
                        put(out[c], sum >> 15, add);
                    // Every second output frame is window sample x[16] itself, passed through
                    // without taps.
                    put(out[ch + c], widen(x[16]), add);
                }
                out += 2 * ch;
                index_ = (index_ + 1) & (kRing - 1);
            }
            *inFrames = n / 2;
            return n;
        } else {
            // The input count is even, at most two frames per output frame. Example: *inFrames 7
            // and maxOutFrames 2 give n = 4 and 2 output frames.
            const int n = std::min(*inFrames & ~1, 2 * maxOutFrames);
            for (int j = 0; j < n / 2; ++j, in += 2 * stride, out += ch) {
                for (int c = 0; c < ch; ++c) {
                    T* even = ringA_ + size_t(c) * 2 * kRing;
                    T* odd = ringB_ + size_t(c) * 2 * kRing;
                    even[index_] = even[index_ + kRing] = in[c];
                    odd[index_] = odd[index_ + kRing] = in[stride + c];
                    const auto sum = Dot(even + index_ + 1);
                    // The odd sample between e[15] and e[16] of the window.
                    const T o = odd[index_ + 16];
                    if constexpr (std::is_same_v<T, float>)
                        put(out[c], sum + 0.5f * o, add);
                    else
                        put(out[c], (widen(o) >> 1) + (sum >> 15), add);
                }
                // The index steps once per input pair here and once per input frame in the
                // interpolating branch.
                index_ = (index_ + 1) & (kRing - 1);
            }
            *inFrames = n;
            return n / 2;
        }
    }

private:
    // Σ c[k] (x[k] + x[31 - k]) over the 32-sample window, oldest first.
    auto Dot(const T* x) const {
        if constexpr (std::is_same_v<T, float>) {
            float sum = 0.0f;
            for (int k = 0; k < 16; ++k) sum += coef_[k] * (x[k] + x[31 - k]);
            return sum;
        } else {
            // Sixteen products of a 32-bit sample pair and a tap cannot wrap a 64-bit sum.
            int64_t sum = 0;
            for (int k = 0; k < 16; ++k) sum += int64_t(coef_[k]) * (int64_t(x[k]) + x[31 - k]);
            return sum;
        }
    }

    T* ringA_ = nullptr;
    T* ringB_ = nullptr;
    T coef_[16] = {};
    void* raw_ = nullptr;
    int32_t taps_ = 32;
    int32_t factor_ = 2;
    int32_t channels_ = 0;
    int32_t index_ = 0;
    int32_t ringLength_ = kRing;
};

} // namespace

// The generic forms are built here with tagged placement new, and the SSE2 forms are delegated;
// any value outside the four forms yields null.
CHalfBandStage* createHalfBandStage(HalfBandForm form, bool interpolating) {
    const uint32_t tag = mrvTag("CRSU");
    switch (form) {
    case HalfBandForm::Int:
        if (interpolating) return new (0, tag) CHalfBandStageGeneric<int32_t, true>();
        return new (0, tag) CHalfBandStageGeneric<int32_t, false>();
    case HalfBandForm::Float:
        if (interpolating) return new (0, tag) CHalfBandStageGeneric<float, true>();
        return new (0, tag) CHalfBandStageGeneric<float, false>();
    case HalfBandForm::IntSse2:
        return createHalfBandStageSse2(false, interpolating);
    case HalfBandForm::FloatSse2:
        return createHalfBandStageSse2(true, interpolating);
    }
    return nullptr;
}

} // namespace mrv
