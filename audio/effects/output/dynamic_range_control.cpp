/*
 * Applies level-dependent gain to interleaved 32-bit frames in fixed point. Init fills the log and
 * exp tables and sets defaults, then SetFormat fixes channel count and rate and resets the state;
 * createDynamicRangeControl runs them in that order. Process passes each frame through a delay
 * ring while peak and mean-square envelopes select and smooth a gain that scales the delayed
 * samples. A positive gain or SetEnabled turns processing on.
 */
#include "audio/effects/output/dynamic_range_control.h"

#include <cmath>
#include <cstring>

#include "audio/effects/dsp/effect_status.h"
#include "audio/primitives/dispatch.h"

namespace mrv {

namespace {

// dB values are Q16 (65536 per dB, so this is -100 dB), linear gains Q12 (4096 is 1), smoothing
// coefficients Q17, and Log results 256 per octave.
constexpr int32_t kDb100 = -100 * 65536;
constexpr int32_t kOne = 65536;
constexpr int32_t kGainMin = -20 * 65536;
constexpr int32_t kGainMax = 50 * 65536;
constexpr int32_t kGateSlope = -25600;
constexpr int32_t kPlane = 512;
constexpr float kDefaultTimes[8] = {0.5f, 300.0f, 50.0f, 5.0f, 15.0f, 0.16f, 5000.0f, 1.0f};

int32_t sat32(int64_t v) { return int32_t(v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : v); }

// (d x c) >> 17 for any 64-bit d and a Q17 coefficient c, without the
// 81-bit intermediate overflowing: the high and low parts of d separately.
int64_t mulQ17(int64_t d, int32_t c) {
    // For negative d, hi rounds down and lo stays non-negative, so hi * 2^17 + lo still equals d.
    const int64_t hi = d >> 17, lo = d & 0x1FFFF;
    return hi * c + ((lo * c) >> 17);
}

} // namespace

CDynamicRangeControl::~CDynamicRangeControl() {
    mrvFree(logTable);
    mrvFree(expTable);
    mrvFree(ring);
}

// Leaves processing off: gains of 0 dB do not enable it.
int32_t CDynamicRangeControl::Init() {
    mrvInit();
    if (logTable == nullptr) logTable = static_cast<int32_t*>(mrvCallocTagged(256, sizeof(int32_t), 0, mrvTag("DRC1")));
    if (expTable == nullptr) expTable = static_cast<int32_t*>(mrvCallocTagged(256, sizeof(int32_t), 0, mrvTag("DRC2")));
    if (ring == nullptr) ring = static_cast<int32_t*>(mrvCallocTagged(4 * kPlane, sizeof(int32_t), 0, mrvTag("DRC3")));
    if (logTable == nullptr || expTable == nullptr || ring == nullptr) return kFxNoMemory;
    for (int i = 0; i < 256; ++i) {
        logTable[i] = int32_t(256.0 * std::log2((i + 256) / 512.0));
        expTable[i] = int32_t(std::pow(2.0, -i / 256.0) * 4096.0);
    }
    for (int32_t k = 1; k <= 8; ++k) SetTime(k, kDefaultTimes[k - 1]);
    SetCurve(0, 0, kDb100, kDb100, kOne, kOne);
    enabled = 0;
    SetGainA(0);
    SetGainB(0);
    return kFxOk;
}

// 256 x log2(x) from the top bit position and the next 8 bits: Log(1) = -256 + 256 = 0 and
// Log(256) = -256 + 9 x 256 = 2048; 0 also gives 0.
int32_t CDynamicRangeControl::Log(uint64_t x) const {
    if (x == 0) return 0;
    int p = 63;
    while ((x >> p) == 0) --p;
    const uint32_t f = uint32_t(p >= 8 ? (x >> (p - 8)) : (x << (8 - p))) & 255u;
    return logTable[f] + 256 * (p + 1);
}

// Inverse of Log into Q12: Exp(-256) = 4096 >> 1 = 2048, a half, and Exp(512) = (2^24 / 4096) << 2
// = 16384, four; large results saturate.
int32_t CDynamicRangeControl::Exp(int32_t t) const {
    if (t == 0) return 4096;
    if (t < 0) {
        // A shift past the word would be undefined; such a gain is 0 anyway.
        const int64_t m = -int64_t(t);
        return (m >> 8) >= 31 ? 0 : expTable[m & 255] >> (m >> 8);
    }
    const int32_t shift = t >> 8;
    const int64_t g = int64_t((1 << 24) / expTable[t & 255]) << (shift < 18 ? shift : 18);
    return g > INT32_MAX ? INT32_MAX : int32_t(g);
}

// Example: at 48000 Hz, 1 ms spans 48 samples and gives about 5871 in Q17.
int32_t CDynamicRangeControl::CoefficientOf(float ms) const {
    return int32_t((1.0 - std::exp(-2.2 / (double(rate) * ms / 1000.0))) * 131072.0);
}

// Clamps to -20..+50 dB. A positive gain switches processing on, but 0 dB or less never switches
// it off. Example: 6 dB (393216) gives 8172.
int32_t CDynamicRangeControl::StoreGain(int32_t dB, int32_t* linear, int32_t* stored) {
    dB = dB < kGainMin ? kGainMin : dB > kGainMax ? kGainMax : dB;
    *stored = dB;
    *linear = int32_t(std::pow(10.0, dB / 65536.0 / 20.0) * 4096.0);
    if (dB > 0) enabled = 1;
    return dB;
}

int32_t CDynamicRangeControl::SetGainA(int32_t dB) { return StoreGain(dB, &gainA, &gainADb); }
int32_t CDynamicRangeControl::SetGainB(int32_t dB) { return StoreGain(dB, &gainB, &gainBDb); }

int32_t CDynamicRangeControl::SetEnabled(int32_t on) {
    enabled = on != 0 ? 1 : 0;
    return 0;
}

// Returns 0 and changes nothing unless thresholds descend, r1 >= 1 and 0 < r2 <= 1 (Q16). Slopes
// are Q8: r1 = 4 gives 256 x (1 - 1/4) = 192, and r2 = 0.5 gives -256.
int32_t CDynamicRangeControl::SetCurve(int32_t t1, int32_t t2, int32_t t3, int32_t t4, int32_t r1, int32_t r2) {
    if (!(t1 >= t2 && t2 >= t3 && t3 >= t4 && r1 >= kOne && r2 > 0 && r2 <= kOne)) return 0;
    const int32_t t[4] = {t1, t2, t3, t4};
    for (int i = 0; i < 4; ++i) {
        // Held within 32 bits: a threshold above about +96 dB would not
        // convert.
        const double level = std::pow(10.0, t[i] / 65536.0 / 20.0) * 32767.0;
        const int32_t linear = level < 2147483647.0 ? int32_t(level) : INT32_MAX;
        if (i == 0) peakThreshold = linear;
        logThreshold[i] = Log(uint64_t(linear));
        curve[i] = t[i];
    }
    curve[4] = r1;
    curve[5] = r2;
    slope1 = int32_t(256.0 * (1.0 - 65536.0 / r1));
    slope2 = int32_t(256.0 * (1.0 - 65536.0 / r2));
    return 1;
}

// k is 1-based over eight times; zero, negative or NaN ms restores the default.
float CDynamicRangeControl::SetTime(int32_t k, float ms) {
    if (k < 1 || k > 8) return 0.0f;
    if (!(ms > 0.0f)) ms = kDefaultTimes[k - 1];
    times[k - 1] = ms;
    coefficient[k - 1] = CoefficientOf(ms);
    if (k >= 7) UpdateReleaseFactor();
    return ms;
}

float CDynamicRangeControl::GetTime(int32_t k) const { return k >= 1 && k <= 8 ? times[k - 1] : 0.0f; }

// Dividing releaseMs by this once per frame takes it from t7 to t8 in 0.28 x t7 ms, e.g. 1400 ms
// for the defaults 5000 and 1; it is 1 when t7 <= t8.
void CDynamicRangeControl::UpdateReleaseFactor() {
    const double t7 = times[6], t8 = times[7];
    releaseFactor = t7 > t8 ? float(std::pow(2.0, std::log2(t7 / t8) * 1000.0 / (0.28 * t7 * rate))) : 1.0f;
}

float CDynamicRangeControl::SetLookAheadMs(float ms) {
    // Clamped before the conversion: a negative or huge count would be
    // undefined or index outside the ring.
    double frames = double(ms) / 1000.0 * rate;
    if (!(frames > 0.0)) frames = 0.0;
    if (frames > 4096.0) frames = 4096.0;
    const int32_t n = int32_t(frames);
    delay = channels * n;
    lookAheadMs = ms > 0.0f ? ms : 0.0f;
    // Each plane holds 256 frames, so the delay stays below 512 entries: 2 channels and 10 ms at
    // 48000 Hz give 960, cut to 2 x 255 = 510 and 5.3125 ms.
    if (delay >= kPlane) {
        delay = channels * (511 / channels);
        lookAheadMs = float(double(delay / channels) / rate * 1000.0);
    }
    return lookAheadMs;
}

// Only times 1 to 6 travel through DrcSettings, and SetSettings leaves 7 and 8 as they are.
void CDynamicRangeControl::GetSettings(DrcSettings* out) const {
    out->t1 = curve[0];
    out->t2 = curve[1];
    out->t3 = curve[2];
    out->t4 = curve[3];
    out->r1 = curve[4];
    out->r2 = curve[5];
    out->gainA = gainADb;
    out->gainB = gainBDb;
    out->lookAheadMs = lookAheadMs;
    for (int i = 0; i < 6; ++i) out->times[i] = times[i];
}

void CDynamicRangeControl::SetSettings(const DrcSettings* in) {
    SetCurve(in->t1, in->t2, in->t3, in->t4, in->r1, in->r2);
    SetGainA(in->gainA);
    SetGainB(in->gainB);
    SetLookAheadMs(in->lookAheadMs);
    for (int32_t k = 1; k <= 6; ++k) SetTime(k, in->times[k - 1]);
}

int32_t CDynamicRangeControl::SetFormat(int32_t ch, int32_t r) {
    // Other counts would address planes beyond the ring.
    if ((ch != 2 && ch != 4 && ch != 6 && ch != 8) || r < 8000 || r > 192000) return kFxBadArgument;
    channels = ch;
    rate = r;
    // Coefficients, release factor and lookahead depend on rate or channel count and are
    // recomputed; the envelopes restart from silence and unity gain.
    for (int32_t k = 1; k <= 8; ++k) SetTime(k, times[k - 1]);
    UpdateReleaseFactor();
    if (ring != nullptr) std::memset(ring, 0, 4 * kPlane * sizeof(int32_t));
    ringIndex = 0;
    SetLookAheadMs(lookAheadMs);
    target = 4096;
    // The Q12 gain is held shifted left by 17.
    smoothed = int64_t(4096) << 17;
    peak = 0;
    meanSquare = 0;
    releaseMs = times[6];
    return kFxOk;
}

template <int N> void CDynamicRangeControl::Run(int32_t* frames, int32_t count) {
    // Each plane holds one channel pair, two entries per frame, so n frames
    // back is 2n entries back whatever the channel count.
    const int32_t back = 2 * (delay / N);
    const int32_t* c = coefficient;
    for (int32_t f = 0; f < count; ++f) {
        int32_t* x = frames + size_t(f) * N;
        int32_t level = 0;
        for (int ch = 0; ch < N; ++ch) {
            const int32_t v = sat32((int64_t(gainB) * x[ch]) >> 12);
            ring[kPlane * (ch >> 1) + ringIndex + (ch & 1)] = v;
            // Gives |v| for v >= 0 and -v - 1 below (-5 gives 4), so INT32_MIN cannot overflow.
            const int32_t m = v ^ (v >> 31);
            if (m > level) level = m;
        }
        // The peak rises by fraction c[0] of the gap, and otherwise falls by fraction c[1] and one
        // more step.
        if (level > peak) peak += int32_t((int64_t(level - peak) * c[0]) >> 17);
        else peak = peak - int32_t((int64_t(peak) * c[1]) >> 17) - 1;
        meanSquare += mulQ17(int64_t(level) * level - meanSquare, c[2]);
        // Halving the log of the mean square gives the RMS level on the same 256-per-octave scale.
        const int32_t l = Log(uint64_t(meanSquare > 0 ? meanSquare : 0)) >> 1;

        const int32_t* T = logThreshold;
        int64_t t = 0;
        int32_t o = 0, a = c[5];
        bool adaptive = false;
        // Sections, loudest first: the peak above the first threshold, RMS above T[1] with slope1,
        // between T[2] and T[1] unchanged, between T[3] and T[2] with slope2, and below T[3] the
        // gate slope.
        if (peak > peakThreshold) {
            t = (int64_t(T[1] - T[0]) * slope1 - int64_t(Log(uint64_t(peak)) - T[0]) * 256) >> 8;
            o = c[4];
            a = c[3];
            releaseMs = times[6];
        } else if (l >= T[1]) {
            t = (-(int64_t(l - T[1]) * slope1)) >> 8;
            o = c[6];
            releaseMs = times[6];
        } else if (l >= T[2]) {
            adaptive = true;
        } else if (l >= T[3]) {
            t = (-(int64_t(l - T[2]) * slope2)) >> 8;
            adaptive = true;
        } else {
            t = (int64_t(T[2] - T[3]) * slope2 - int64_t(l - T[3]) * kGateSlope) >> 8;
            o = c[7];
        }
        // While releaseMs is above times[7], it shrinks by releaseFactor each frame and its
        // coefficient is recomputed; louder sections reset it to times[6].
        if (adaptive) {
            if (releaseMs > times[7]) {
                releaseMs /= releaseFactor;
                o = CoefficientOf(releaseMs);
            } else {
                o = c[7];
            }
        }
        // Clamped before narrowing so that Exp receives an int32_t.
        if (t < INT32_MIN) t = INT32_MIN;
        const int32_t u = Exp(int32_t(t));
        target = u;
        // A gain that falls while RMS is above T[3] uses the faster coefficient a.
        if (l > T[3] && (int64_t(u) << 17) < smoothed) o = a;
        // One-pole step in Q17: smoothed moves by fraction o of the gap to the new gain.
        smoothed += (((int64_t(u) << 17) - smoothed) >> 17) * o;
        const int64_t applied = ((smoothed >> 17) * gainA) >> 12;

        // This frame's gain scales the sample back entries older, so with lookahead the gain
        // changes before loud samples leave; back = 0 reads the frame just written.
        const int32_t read = (ringIndex - back) & (kPlane - 1);
        for (int ch = 0; ch < N; ++ch)
            x[ch] = sat32((int64_t(ring[kPlane * (ch >> 1) + read + (ch & 1)]) * applied) >> 12);
        ringIndex = (ringIndex + 2) & (kPlane - 1);
    }
}

// Returns frames processed, or 0 when disabled; the templated Run fixes the channel loop at
// compile time.
int32_t CDynamicRangeControl::Process(int32_t* frames, int32_t count) {
    if (enabled == 0 || count <= 0 || ring == nullptr) return 0;
    switch (channels) {
    case 2: Run<2>(frames, count); break;
    case 4: Run<4>(frames, count); break;
    case 6: Run<6>(frames, count); break;
    case 8: Run<8>(frames, count); break;
    default: return 0;
    }
    return count;
}

CDynamicRangeControl* createDynamicRangeControl(int32_t channels, int32_t rate) {
    CDynamicRangeControl* d = new (0, mrvTag("DRC0")) CDynamicRangeControl;
    if (d == nullptr) return nullptr;
    if (d->Init() != 0 || d->SetFormat(channels, rate) != 0) {
        delete d;
        return nullptr;
    }
    // Flat default curve: thresholds 0, 0, -100, -100 dB and ratios 1, which make slope1 and
    // slope2 zero.
    d->SetCurve(0, 0, kDb100, kDb100, kOne, kOne);
    return d;
}

} // namespace mrv
