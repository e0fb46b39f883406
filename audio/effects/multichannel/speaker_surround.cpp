/*
 * Renders up to seven input planes to a stereo pair, in passes of at most kBlock frames.
 * ProcessPlanar and ProcessInterleaved copy the first inputChannels channels into planes 0..6 and
 * zero the rest. Block then mixes those planes into plane 7 (left) and plane 8 (right), and the
 * callers copy or interleave those two planes out. Every setter stores its raw value and calls
 * Rebuild, which takes the in-range values into core, recomputes every coefficient and zeroes
 * every filter state. From then on, core's filters carry their state from block to block.
 */
#include "audio/effects/multichannel/speaker_surround.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "audio/effects/dsp/effect_status.h"
#include "audio/effects/multichannel/delay_interface.h"
#include "audio/primitives/dispatch.h"
#include "audio/primitives/vector.h"

namespace mrv {

namespace {

// (c0, c1) of the first-order sections F0 F1 F2 G1 G2 G3 D1, then D2's five
// coefficients, per admitted rate.
struct FilterSet {
    uint32_t rate;
    float first[7][2];
    float d2[5];
};
// Rebuild looks rows up by exact rate. SetSampleRate admits only these four rates, so any rate it
// passes finds a row.
constexpr FilterSet kSets[4] = {
    {32000,
     {{0.995319366f, 0.99064064f}, {0.0191555023f, 0.961685181f}, {0.584716797f, 0.169433594f},
      {0.233167648f, -0.533660889f}, {0.0857219696f, 0.828554153f}, {0.532381058f, -0.0647640228f},
      {1.86753404f, 0.867533982f}},
     {0.0227264799f, 1.96560204f, -0.0452759899f, -0.966234028f, 0.0227264799f}},
    {44100,
     {{0.996599197f, 0.993200302f}, {0.0139732361f, 0.972049713f}, {0.659908295f, 0.319818497f},
      {0.429765701f, -0.14046669f}, {0.0636177063f, 0.87276268f}, {0.421827316f, 0.15634346f},
      {1.90217209f, 0.902173996f}},
     {0.0348344408f, 1.97488785f, -0.0695706159f, -0.975242615f, 0.0348344408f}},
    {48000,
     {{0.996873856f, 0.993749619f}, {0.0128517151f, 0.974292755f}, {0.678661346f, 0.3573246f},
      {0.467819214f, -0.0643596649f}, {0.0587387085f, 0.882518768f}, {0.396615982f, 0.206764221f},
      {1.90977597f, 0.909775972f}},
     {0.0228396002f, 1.97707796f, -0.0456001051f, -0.977361023f, 0.0228396002f}},
    {96000,
     {{0.998431683f, 0.996863306f}, {0.00650251843f, 0.986994982f}, {0.81092f, 0.621839941f},
      {0.688186646f, 0.376373351f}, {0.0301607382f, 0.93967855f}, {0.211324871f, 0.577350259f},
      {1.94913685f, 0.953765035f}},
     {0.0352828577f, 1.98847485f, -0.0705444589f, -0.988550305f, 0.0352828577f}},
};

// In each row c1 = -c0 and c2 is close to 1, so each First section is (c0 + z^-1)/(1 - c1 z^-1), a
// first-order all-pass. Three of them in series form each of the two chains in Block's type-0
// path.
constexpr float kAllPassA[3][3] = {{-0.971839905f, 0.97183609f, 0.999996185f},
                                   {-0.785430908f, 0.785429001f, 0.999998093f},
                                   {0.54309845f, -0.543100357f, 0.999998093f}};
constexpr float kAllPassB[3][3] = {{-0.99288559f, 0.992883682f, 0.999998093f},
                                   {-0.917785645f, 0.91778183f, 0.999996185f},
                                   {-0.469726562f, 0.469724655f, 0.999998093f}};

// Base frequency F in Hz, indexed by speakerSize 0..7. Rebuild places the bass low-pass at 3F and
// the resonators at F, 1.5F and 2F. Example: size 1 gives F = 60, a 180 Hz corner and peaks at 60,
// 90 and 120 Hz.
constexpr double kBaseHz[8] = {40, 60, 100, 150, 200, 250, 300, 400};

// Planes (P0..P6) silenced per input type, as bit masks.
constexpr uint8_t kZeroPlanes[12] = {
    0x4F, // 0: P0 P1 P2 P3 P6
    0x5C, // 1: P2 P3 P4 P6
    0x1C, // 2: P2 P3 P4
    0x50, // 3: P4 P6
    0x4C, // 4: P2 P3 P6
    0x0C, // 5: P2 P3
    0x40, // 6: P6
    0x00, // 7
    0x5C, // 8: as 1
    0x40, // 9
    0x40, // 10
    0x20, // 11: P5
};

// In these types Block takes the centre from plane P4 instead of the L+R mid, and gainsFor gives
// them gC 0.71.
bool centreType(int32_t t) { return (t >= 4 && t <= 7) || t == 10 || t == 11; }

// In Block, gD scales the difference surround, gS the side signal, gC the centre and gU the sum
// surround.
struct Gains {
    float gD, gS, gC, gU;
};
// Starts from the defaults and overrides them per type. Type 5 gets gD 0.35532, gU 1.41 and, as a
// centre type, gC 0.71. Type 9 keeps the default gD, gS and gU but gets gC 0.25205.
Gains gainsFor(int32_t t) {
    Gains g{2.82f, 0.63f, 0.355f, 0.282f};
    if (t == 2 || t == 5 || t == 8) g.gD = 0.35532f, g.gU = 1.41f;
    if (t == 7) g.gD = 2.82f, g.gU = 0.70782f;
    if (t == 10) g.gD = 0.282f, g.gU = 2.82f;
    if (t == 9) g.gC = 0.25205f;
    else if (centreType(t)) g.gC = 0.71f;
    return g;
}

// Loads the coefficients and zeroes the state. With c2 = -c0 the section is c0(1 - z^-1)/(1 - c1
// z^-1), with its zero at DC; with c2 = +c0 the zero moves to Nyquist.
void setFirst(CSpeakerSurround::First& f, float c0, float c1, float c2) { f = {c0, c1, c2, 0.0f}; }

// Two-pole band-pass. The pole radius rr = exp(-π·f0/(Q·rate)) gives a bandwidth of about f0/Q,
// and the pole angle is the damped frequency. The gain G(1 - rr²)/2 applies the requested dB as
// 10^(dB/20). Example: f0 = 60 at rate 48000 gives rr ≈ 0.998.
void setResonator(CSpeakerSurround::Resonator& r, double f0, double gainDb, double rate) {
    const double Q = 2.0;
    const double rr = std::exp(-std::numbers::pi * f0 / (Q * rate));
    const double G = std::pow(10.0, gainDb / 20.0);
    r = {float(G * (1.0 - rr * rr) / 2.0),
         float(2.0 * rr * std::cos(2.0 * std::numbers::pi * f0 / rate * std::sqrt(1.0 - 1.0 / (4.0 * Q * Q)))),
         float(-rr * rr), 0.0f, 0.0f};
}

} // namespace

// Transposed form of (c0 + c2·z^-1)/(1 - c1·z^-1); s carries one sample between calls.
float CSpeakerSurround::First::Tick(float x) {
    const float y = c0 * x + s;
    s = c1 * y + c2 * x;
    return y;
}

// Transposed direct-form biquad: y[n] = c0·x[n] + c2·x[n-1] + c4·x[n-2] + c1·y[n-1] + c3·y[n-2],
// so c[1] and c[3] are the feedback terms.
float CSpeakerSurround::Second::Tick(float x) {
    const float y = c[0] * x + s1;
    s1 = c[2] * x + c[1] * y + s2;
    s2 = c[4] * x + c[3] * y;
    return y;
}

// Computes g(1 - z^-2)/(1 - c1·z^-1 - c2·z^-2). The zeros sit at DC and Nyquist, so only the band
// near the pole angle passes.
float CSpeakerSurround::Resonator::Tick(float x) {
    const float y = g * x + s1;
    s1 = c1 * y + s2;
    s2 = c2 * y - g * x;
    return y;
}

// Two one-pole low-passes c0/(1 - c1·z^-1) in series, v being the first and u the second. u reads
// the old v and the old u is returned, so the output lags by two samples. With c0 = 1 - c1 each
// section has unit gain at DC.
float CSpeakerSurround::TwoPole::Tick(float x) {
    const float y = u;
    u = c0 * v + c1 * u;
    v = c0 * x + c1 * v;
    return y;
}

// The dither seed must be nonzero, because the shift register maps state 0 to itself.
int32_t CSpeakerSurround::Init() {
    mrvInit();
    enabled = 1, sideEmphasis = 0, inputType = 7, definitionEnabled = 1, definitionAmount = 0.5f;
    bassEnhanceEnabled = 1, bassEnhanceLevel = 0.6f, speakerSize = 1, inputGain = 1.0f;
    std::memset(planes, 0, sizeof planes);
    ditherState = 1;
    core = Core{};
    Rebuild(44100);
    return kFxOk;
}

void CSpeakerSurround::Rebuild(uint32_t rate) {
    // Falls back to the 44100 set when no row matches.
    const FilterSet* set = &kSets[1];
    for (const FilterSet& s : kSets)
        if (s.rate == rate) set = &s;
    Core& c = core;
    c.rate = set->rate;
    // These checks write into the live core, so a rejected value leaves whatever the core held
    // before, not the default.
    if (inputType >= 0 && inputType <= 11) c.type = inputType;
    if (definitionAmount >= 0.0f && definitionAmount <= 1.0f) c.definitionAmount = definitionAmount;
    if (bassEnhanceLevel >= 0.0f && bassEnhanceLevel <= 1.0f) c.bassLevel = bassEnhanceLevel;
    if (speakerSize >= 0 && speakerSize <= 7) c.speakerSize = speakerSize;
    // Example: inputGain 1 gives 0.89/0.79 ≈ 1.127. inputGain 0.1 gives 0.079, which hits the
    // 0.112 floor, so the result is ≈ 7.95.
    c.compensation = 0.89f / std::max(0.79f * inputGain, 0.112f);
    const auto& f = set->first;
    // F0, F2, G1 and D1 get c2 = -c0, which puts their zero at DC. F1, G2 and G3 get c2 = +c0,
    // which puts their zero at Nyquist.
    setFirst(c.F0, f[0][0], f[0][1], -f[0][0]);
    setFirst(c.F1, f[1][0], f[1][1], f[1][0]);
    setFirst(c.F2, f[2][0], f[2][1], -f[2][0]);
    // Each surround section exists twice, so Surround's difference stage 0 and sum stage 1 keep
    // separate state.
    for (int s = 0; s < 2; ++s) {
        setFirst(c.G1[s], f[3][0], f[3][1], -f[3][0]);
        setFirst(c.G2[s], f[4][0], f[4][1], f[4][0]);
        setFirst(c.G3[s], f[5][0], f[5][1], f[5][0]);
    }
    setFirst(c.D1, f[6][0], f[6][1], -f[6][0]);
    // Clears D2's state before its coefficients are copied in.
    c.D2 = Second{};
    std::memcpy(c.D2.c, set->d2, sizeof c.D2.c);
    for (int i = 0; i < 3; ++i) {
        setFirst(c.allPassA[i], kAllPassA[i][0], kAllPassA[i][1], kAllPassA[i][2]);
        setFirst(c.allPassB[i], kAllPassB[i][0], kAllPassB[i][1], kAllPassB[i][2]);
    }
    // A ≈ 0.708 is used as a squared magnitude: c1 solves (1 - c1)²/(1 - 2·c1·cos w + c1²) = A at
    // w = 2π·3F/R. Each of H0's two sections is therefore about -1.5 dB at 3F, and the pair about
    // -3 dB. The roots multiply to 1, so the smaller root used here lies inside the unit circle.
    const double R = c.rate, F = kBaseHz[c.speakerSize];
    const double A = std::pow(10.0, -3.0 / 20.0);
    const double b = 1.0 - A * std::cos(2.0 * std::numbers::pi * 3.0 * F / R);
    const double c1 = (b - std::sqrt(b * b - (1.0 - A) * (1.0 - A))) / (1.0 - A);
    c.H0 = TwoPole{float(1.0 - c1), float(c1), 0.0f, 0.0f};
    setResonator(c.H1, F, 3.0, R);
    setResonator(c.H2, 1.5 * F, 1.5, R);
    setResonator(c.H3, 2.0 * F, 0.0, R);
    c.follower = 0.0f;
    // Per sample the follower moves 100/R of the gap when rising and 10/R when falling. At 48000
    // that is about 0.21 % rising, and falling is ten times slower.
    c.attack = float(1.0 - 100.0 / R);
    c.release = float(1.0 - 10.0 / R);
}

int32_t CSpeakerSurround::SetSampleRate(uint32_t rate) {
    if (rate != 32000 && rate != 44100 && rate != 48000 && rate != 96000) return kFxBadArgument;
    sampleRate = rate;
    Rebuild(rate);
    return kFxOk;
}

// Each generated setter stores the raw value and rebuilds, which resets all filter state. The
// getter returns the stored value even when the core rejected it.
#define MRV_SETTING(Name, field, Type)                 \
    int32_t CSpeakerSurround::Set##Name(Type v) {      \
        field = v;                                     \
        Rebuild(sampleRate);                           \
        return kFxOk;                                  \
    }                                                  \
    Type CSpeakerSurround::Get##Name() { return field; }
MRV_SETTING(Enabled, enabled, int16_t)
MRV_SETTING(SideEmphasis, sideEmphasis, int16_t)
MRV_SETTING(BassEnhanceEnabled, bassEnhanceEnabled, int16_t)
MRV_SETTING(SpeakerSize, speakerSize, int32_t)
MRV_SETTING(BassEnhanceLevel, bassEnhanceLevel, float)
MRV_SETTING(DefinitionEnabled, definitionEnabled, int16_t)
MRV_SETTING(DefinitionAmount, definitionAmount, float)
MRV_SETTING(InputGain, inputGain, float)
#undef MRV_SETTING

int32_t CSpeakerSurround::SetInputType(int32_t v) {
    inputType = v;
    // Type 7 and every type not listed read no input at all, so all seven planes start the block
    // zeroed.
    inputChannels = (v == 1 || v == 8) ? 2 : (v == 6 || v == 10) ? 6 : 0;
    Rebuild(sampleRate);
    return kFxOk;
}
int32_t CSpeakerSurround::GetInputType() { return inputType; }

// Steps a 12-bit shift register twice, feeding bits 0, 6, 8 and 11 back into bit 11. The low two
// bits of the new state then pick +1e-10 (for 1), -1e-10 (for 3) or 0 (for 0 and 2).
float CSpeakerSurround::Dither() {
    float d = 0.0f;
    for (int k = 0; k < 2; ++k) {
        const uint32_t s = ditherState;
        const uint32_t bit = (s ^ (s >> 6) ^ (s >> 8) ^ (s >> 11)) & 1u;
        ditherState = (s >> 1) | (bit << 11);
    }
    switch (ditherState & 3u) {
    case 1: d = 1e-10f; break;
    case 3: d = -1e-10f; break;
    default: break;
    }
    return d;
}

// stage picks one of the two independent G1/G2/G3 sets. The result mixes G2 applied to x with G3
// applied after G1.
float CSpeakerSurround::Surround(int32_t stage, float x) {
    Core& c = core;
    return 0.34f * c.G2[stage].Tick(x) + 0.665f * c.G3[stage].Tick(c.G1[stage].Tick(x));
}

void CSpeakerSurround::Block(int32_t n) {
    Core& c = core;
    const int32_t t = c.type;
    float(*P)[kBlock] = planes;
    float* left = planes[7];
    float* right = planes[8];
    // Input stage: gain, the type's silent planes, dither.
    const float gain = enabled != 0 ? inputGain : inputGain * 0.5f;
    for (int p = 0; p < 7; ++p) {
        // When bit p of kZeroPlanes[t] is set, plane p gets gain 0 and keeps only the dither.
        // c.type is always within 0..11, so the lookup stays in range.
        const float g = (kZeroPlanes[t] >> p) & 1 ? 0.0f : gain;
        for (int32_t i = 0; i < n; ++i) P[p][i] = g * P[p][i] + Dither();
    }
    // Passive downmix. Type 11 uses P6 as a left/right difference; the other types feed P4, P5
    // (and P6 for type 7) equally into both sides.
    if (enabled == 0) {
        for (int32_t i = 0; i < n; ++i) {
            if (t == 11) {
                left[i] = P[6][i] + P[4][i] + P[0][i];
                right[i] = P[4][i] - P[6][i] + P[1][i];
            } else {
                const float shared = P[4][i] + P[5][i] + (t == 7 ? P[6][i] : 0.0f);
                left[i] = P[0][i] + P[2][i] + shared;
                right[i] = P[1][i] + P[3][i] + shared;
            }
        }
    } else {
        const Gains g = gainsFor(t);
        const bool centre = centreType(t);
        const float sideA = sideEmphasis != 0 ? 1.78f : 1.41f, sideB = sideEmphasis != 0 ? 0.158f : 0.5f;
        for (int32_t i = 0; i < n; ++i) {
            // Type 0: P4, scaled by 0.56, runs through both all-pass chains. Their sum and
            // difference replace the fronts, and P4 is cleared.
            if (t == 0) {
                float a = 0.56f * P[4][i], b = a;
                for (int k = 0; k < 3; ++k) a = c.allPassA[k].Tick(a), b = c.allPassB[k].Tick(b);
                P[0][i] = a + b, P[1][i] = a - b, P[4][i] = 0.0f;
            } else if (t == 9) {
                P[0][i] += P[4][i], P[1][i] += P[4][i], P[4][i] = 0.0f;
            }
            // Types 2 and 5 feed P6 to both surround planes.
            if (t == 2 || t == 5) P[2][i] = P[3][i] = P[6][i];
            // Side (w1) and mid (w4) are taken before type 8 overwrites P2 and P3, and before gS
            // scales the side.
            float w1 = P[0][i] - P[1][i];
            const float w4 = P[0][i] + P[1][i];
            if (t == 8) P[2][i] = w1, P[3][i] = -w1;
            w1 *= g.gS;
            const float T = c.F0.Tick(w1);
            // F0's output feeds both F1 and F2. sideEmphasis changes the mix weights from 1.41/0.5
            // to 1.78/0.158.
            w1 = sideA * c.F1.Tick(T) + sideB * T + c.F2.Tick(T);
            float w3 = (centre ? P[4][i] : w4) * g.gC;
            if (definitionEnabled != 0) {
                const float v = 0.79f * w3;
                // Adds D2's output and D1's output, the latter scaled by the core's amount, to
                // 0.79 times the centre.
                w3 = v + c.D2.Tick(v) + c.definitionAmount * c.D1.Tick(v);
            }
            if (centre) w3 += 0.1f * w4;
            float surround = 0.0f;
            // Types 2 and 5 leave surround at 0. Type 11 runs the stage on P6 but keeps it out of
            // the side; the result scales P2 and P3 further down.
            if (t != 2 && t != 5) {
                surround = Surround(0, t == 11 ? P[6][i] : P[2][i] - P[3][i]) * g.gD;
                if (t != 11) w1 += surround;
            }
            // Sum surround: skipped for types 11 and 8, and fed from P6 for type 7.
            if (t != 11 && t != 8) w3 += Surround(1, t == 7 ? P[6][i] : P[2][i] + P[3][i]) * g.gU;
            if (t != 11) w3 += P[5][i];
            // The side signal enters left with + and right with -, and the centre w3 enters both
            // equally.
            left[i] = 0.126f * P[0][i] + w3 + w1;
            right[i] = 0.126f * P[1][i] + w3 - w1;
            if (t != 11) {
                left[i] += 0.251f * P[2][i];
                right[i] += 0.251f * P[3][i];
            } else {
                left[i] += P[2][i] * surround;
                right[i] -= P[3][i] * surround;
            }
        }
        if (bassEnhanceEnabled != 0) {
            for (int32_t i = 0; i < n; ++i) {
                left[i] *= 0.79f, right[i] *= 0.79f;
                // H0 low-passes the mono sum, and the three resonators add peaks on top of it. The
                // follower tracks |B| with a fast rise and a slow fall.
                const float S = c.H0.Tick(left[i] + right[i]);
                float B = c.H1.Tick(S) + c.H2.Tick(S) + c.H3.Tick(S);
                const float a = std::fabs(B);
                if (a > c.follower) c.follower += (1.0f - c.attack) * (a - c.follower);
                else c.follower -= (1.0f - c.release) * (c.follower - a);
                // B is scaled by 1 - compensation·follower. Example: compensation 1.127 and
                // follower 0.3 leave 0.66 of B.
                B -= c.compensation * c.follower * B;
                left[i] += c.bassLevel * 1.41f * B;
                right[i] += c.bassLevel * 1.41f * B;
            }
        }
    }
    // This 1.4125 output gain applies in both the enabled and the disabled path.
    mrvsMulC_32f_I(1.4125f, left, n);
    mrvsMulC_32f_I(1.4125f, right, n);
}

// Returns without writing when out is null, or when input is needed and in is null. When
// inputChannels is 0, in is never read and may be null.
void CSpeakerSurround::ProcessPlanar(const float* const* in, float* const* out, int32_t frames) {
    if (out == nullptr || (in == nullptr && inputChannels > 0)) return;
    for (int32_t done = 0; done < frames;) {
        const int32_t n = frames - done < kBlock ? frames - done : kBlock;
        for (int32_t p = 0; p < 7; ++p) {
            if (p < inputChannels) mrvsCopy_32f(in[p] + done, planes[p], n);
            else mrvsZero_32f(planes[p], n);
        }
        Block(n);
        mrvsCopy_32f(planes[7], out[0] + done, n);
        mrvsCopy_32f(planes[8], out[1] + done, n);
        done += n;
    }
}

// Only the first inputChannels pointers are used by the deinterleave. The input stride is
// inputChannels samples per frame and the output stride is 2.
void CSpeakerSurround::ProcessInterleaved(const float* in, float* out, int32_t frames) {
    if (out == nullptr || (in == nullptr && inputChannels > 0)) return;
    float* ptrs[7];
    for (int32_t p = 0; p < 7; ++p) ptrs[p] = planes[p];
    for (int32_t done = 0; done < frames;) {
        const int32_t n = frames - done < kBlock ? frames - done : kBlock;
        for (int32_t p = inputChannels; p < 7; ++p) mrvsZero_32f(planes[p], n);
        if (inputChannels > 0) mrvsDeinterleave_32f(in + size_t(done) * size_t(inputChannels), inputChannels, n, ptrs);
        Block(n);
        const float* outs[2] = {planes[7], planes[8]};
        mrvsInterleave_32f(outs, 2, n, out + size_t(done) * 2);
        done += n;
    }
}

CSpeakerSurround* createSpeakerSurround() { return createModule<CSpeakerSurround>(mrvTag("TSXT")); }

} // namespace mrv
