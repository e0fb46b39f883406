/*
 * Turns the stored settings and rate into filter coefficients in Recompute, then runs each frame
 * through an input high-pass, a two-channel side widening, a state-variable split with boosted low
 * and high parts, a cubic soft clipper and, at high rates, an output low-pass. Every setter ends
 * in Recompute, which also clears all filter memory. createEnhancer picks a subclass whose Process
 * fixes the channel count at compile time. ProcessS16 wraps Process, converting chunk by chunk
 * through the object's work buffers.
 */
#include "audio/effects/output/enhancer.h"

#include <cmath>

#include "audio/effects/dsp/effect_status.h"
#include "audio/primitives/vector.h"

namespace mrv {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kSqrt2 = 1.41421356237309504880;
constexpr float kDamping = 4.1666665f;

float clampf(float v, float lo, float hi) { return v >= lo ? (v <= hi ? v : hi) : lo; } // NaN -> lo

void setFilter(EnhancerFilter& f, double c0, double c1, double c2, double c3, double c4) {
    f = EnhancerFilter{};
    f.c[0] = float(c0);
    f.c[1] = float(c1);
    f.c[2] = float(c2);
    f.c[3] = float(c3);
    f.c[4] = float(c4);
}

// The body unrolled for a fixed channel count.
template <int N> class CEnhancerN final : public CEnhancer {
public:
    // N is a compile-time constant here, so the channel loops in Frames have fixed trip counts;
    // the base Process passes the stored count instead.
    void Process(const float* in, float* out, int32_t frames) override { Frames(in, out, frames, N); }
};

} // namespace

// n is not checked here; resetting to 48000 Hz redesigns every filter for the new count.
int32_t CEnhancer::SetChannels(int32_t n) {
    channels = n;
    return SetSampleRate(48000);
}

int32_t CEnhancer::SetSampleRate(int32_t r) {
    if (r <= 10000 || r > 192000) return kFxBadArgument;
    rate = float(r);
    return Recompute();
}

int32_t CEnhancer::Recompute() {
    const double r = rate;
    highGain = float(std::pow(10.0, settings.highBoostDb / 20.0));
    lowGain = float(std::pow(10.0, settings.lowBoostDb / 20.0));
    svf = float(2.0 * std::sin(1869.2477 / r));
    bypass = 0;
    for (int i = 0; i < 8; ++i) svfLow[i] = svfBand[i] = 0.0f;
    side = EnhancerFilter{};
    // First-order low-pass with unit gain at DC (c0 + c1 = 1 - c3). At 48 kHz c = tan(pi x 5000 /
    // 48000) = 0.3395, so c0 = c1 = 0.2535 and c3 = 0.4931. With other counts it stays all zero
    // and Frames never runs it.
    if (channels == 2) {
        const double c = std::tan(kPi * 5000.0 / r);
        setFilter(side, c / (c + 1.0), c / (c + 1.0), 0.0, (1.0 - c) / (c + 1.0), 0.0);
    }
    // Bilinear second-order high-pass with Butterworth damping 2 sqrt2 k; its numerator taps k^2,
    // -2k^2, k^2 sum to zero, removing DC. At 80 Hz and 48 kHz, k = 2 / tan(0.005236) = 382.
    const double k = 2.0 / std::tan(kPi * settings.frequencyHz / r);
    const double d = k * k + 2.0 * kSqrt2 * k + 4.0;
    const double o = 2.0 * std::tan(100530.96875 / r);
    const double e = o * o + 2.0 * kSqrt2 * o + 4.0;
    for (int i = 0; i < 8; ++i) {
        setFilter(inputHighPass[i], k * k / d, -2.0 * k * k / d, k * k / d, (2.0 * k * k - 8.0) / d,
                  -(k * k - 2.0 * kSqrt2 * k + 4.0) / d);
        if (r >= 88200.0)
            setFilter(outputLowPass[i], o * o / e, 2.0 * o * o / e, o * o / e, -(2.0 * o * o - 8.0) / e,
                      -(o * o - 2.0 * kSqrt2 * o + 4.0) / e);
        else
            setFilter(outputLowPass[i], 1.0, 0.0, 0.0, 0.0, 0.0);
    }
    return kFxOk;
}

void CEnhancer::Frames(const float* in, float* out, int32_t frames, int32_t n) {
    const bool filterOut = rate >= 88200.0f;
    const float mix = settings.mix, g = svf, lo = lowGain, hi = highGain;
    for (int32_t f = 0; f < frames; ++f) {
        float x[8];
        // Scaling by 0.25 (-12 dB) leaves room for the boosts before the clipper.
        for (int32_t c = 0; c < n; ++c) x[c] = inputHighPass[c].Tick(in[c] * 0.25f);
        if (n == 2) {
            // The low-passed difference, scaled by mix, is added to the left and taken from the
            // right; mix 0 leaves both unchanged.
            const float s = side.Tick(x[0] - x[1]) * mix;
            x[0] += s;
            x[1] -= s;
        }
        for (int32_t c = 0; c < n; ++c) {
            float& low = svfLow[c];
            float& band = svfBand[c];
            // low updates from the previous band before high is formed, and band then uses the new
            // high.
            low = low + g * band;
            const float high = x[c] - low - kDamping * band;
            band = band + g * high;
            float y = lo * low - kDamping * band + hi * high;
            // y(3 - y^2)/2 reaches plus or minus 1 with zero slope, so the clipper has no corner;
            // e.g. 0.5 becomes 0.6875.
            if (y >= 1.0f) y = 1.0f;
            else if (y <= -1.0f) y = -1.0f;
            else y = y * (3.0f - y * y) * 0.5f;
            out[c] = filterOut ? outputLowPass[c].Tick(y) : y;
        }
        in += n;
        out += n;
    }
}

void CEnhancer::Process(const float* in, float* out, int32_t frames) { Frames(in, out, frames, channels); }

void CEnhancer::ProcessS16(const int16_t* in, int16_t* out, int32_t frames) {
    while (frames > 0) {
        // At most kEnhancerChunk frames keeps channels x n samples within one work row of
        // kEnhancerChunk x 8 floats.
        const int32_t n = frames < kEnhancerChunk ? frames : kEnhancerChunk;
        const int32_t samples = n * channels;
        mrvsConvert_16s32f_Sfs(in, work[0], samples, 15);
        Process(work[0], work[1], n);
        mrvsConvert_32f16s_Sfs(work[1], out, samples, 1, -15);
        in += samples;
        out += samples;
        frames -= n;
    }
}

int32_t CEnhancer::Setting(float* field, int32_t v, int32_t lo, int32_t hi, float unit) {
    v = v < lo ? lo : v > hi ? hi : v;
    *field = float(v) / unit;
    // E.g. SetLowBoost(1500) stores 12.0 dB and returns 1200, and SetMix(30) stores 0.3; each call
    // also clears all filter memory.
    Recompute();
    return v;
}

int32_t CEnhancer::SetLowBoost(int32_t v) { return Setting(&settings.lowBoostDb, v, 300, 1200, 100.0f); }
int32_t CEnhancer::SetHighBoost(int32_t v) { return Setting(&settings.highBoostDb, v, 300, 1200, 100.0f); }
int32_t CEnhancer::SetMix(int32_t v) { return Setting(&settings.mix, v, 0, 100, 100.0f); }
int32_t CEnhancer::SetFrequency(int32_t v) { return Setting(&settings.frequencyHz, v, 20, 200, 1.0f); }

void CEnhancer::GetSettings(EnhancerSettings* out) const { *out = settings; }

// Settings come back from a saved copy; clamping them keeps a damaged copy
// from designing an unstable high-pass.
void CEnhancer::SetSettings(const EnhancerSettings* in) {
    settings.lowBoostDb = clampf(in->lowBoostDb, 3.0f, 12.0f);
    settings.highBoostDb = clampf(in->highBoostDb, 3.0f, 12.0f);
    settings.mix = clampf(in->mix, 0.0f, 1.0f);
    settings.frequencyHz = clampf(in->frequencyHz, 20.0f, 200.0f);
    Recompute();
}

namespace {
// Object blocks start on 32 bytes, more than the 16 the work buffers need.
template <int N> CEnhancer* make() { return new (0, mrvTag("BBE0")) CEnhancerN<N>; }
} // namespace

// Other counts give null without allocating; a failed setup deletes the object again.
CEnhancer* createEnhancer(int32_t channels) {
    CEnhancer* e = channels == 2 ? make<2>() : channels == 4 ? make<4>() : channels == 6 ? make<6>()
                 : channels == 8 ? make<8>() : nullptr;
    if (e != nullptr && e->SetChannels(channels) != kFxOk) {
        delete e;
        e = nullptr;
    }
    return e;
}

} // namespace mrv
