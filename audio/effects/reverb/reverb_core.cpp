// CReverbCore: property handling, the designs that turn properties into
// fixed-point coefficients, and the per-frame network.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "audio/effects/reverb/reverb.h"
#include "audio/effects/reverb/reverb_state.h"
#include "audio/primitives/dispatch.h"

namespace mrv {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int32_t kInputLead = 1248; // where raw input waits for the modulation taps

template <class T> bool inRange(T v, T lo, T hi) { return lo <= v && v <= hi; } // NaN fails

// Saturates a 64-bit intermediate into the int32 range, so 3e9 becomes 2147483647.
int32_t sat32(int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// Pole of a one-pole low-pass y = (1 - p) x + p y' whose squared gain at
// 5 kHz is g2 (K = 2 (1 - g2 c) / (1 - g2)), capped at `cap` (also when no
// real pole below 1 exists).
double onePole(double g2, double c, double cap) {
    const double K = 2.0 * (1.0 - g2 * c) / (1.0 - g2);
    // The pole solves p^2 - K p + 1 = 0, whose roots multiply to 1; with K <= 2 there is no real
    // root below 1, so the cap is used, and the negated test also sends a NaN K to the cap. With
    // g2 = 0, K is exactly 2 and the cap results.
    if (!(K > 2.0)) return cap;
    // This is the smaller root. At 48000 Hz, c is about 0.7934; g2 = 0.5 then gives K of about
    // 2.413 and p of about 0.531.
    const double p = (K - std::sqrt(K * K - 4.0)) / 2.0;
    return std::min(p, cap);
}

bool anyOf(int32_t id, std::initializer_list<int32_t> ids) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// The environment model: the steps selected in `steps` (bit k-1 for step k)
// derive Reflections, ReflectionsDelay, Reverb, ReverbDelay and DecayTime
// from the size S.
void applyModel(ReverbProperties& p, const ReverbEnvironmentRow& row, uint32_t steps) {
    const double S = p.environmentSize;
    const double* P = row.p;
    if (steps & 1u) {
        // 2000 log10 of an amplitude ratio is its level in millibels, so a ratio of 0.1 gives
        // -2000.
        const int32_t v = int32_t(2000.0 * std::log10(P[0] / S));
        p.reflections = std::clamp(v, -10000, 1000);
    }
    if (steps & 2u) p.reflectionsDelay = float(std::min(P[1] * S / 1000.0, 0.3));
    if (steps & 4u) {
        // At S = P[2] both branches give P[3] / P[2], so the curve is continuous where it
        // switches.
        const double ratio = S <= P[2] ? P[3] / S : (P[3] / P[2]) * std::pow(2.0 * P[2] / (S + P[2]), P[4]);
        const int32_t v = int32_t(2000.0 * std::log10(ratio));
        p.reverb = std::clamp(v, -10000, 2000);
    }
    if (steps & 8u) p.reverbDelay = float(std::min(P[5] * S / 1000.0, 0.1));
    // Each derived value is clamped to its property's accepted range, so the record stays valid.
    if (steps & 16u) p.decayTime = float(std::clamp(P[6] * S, 0.1, 20.0));
}

// Accepted range of each property id 2..16 (inclusive; integers compared
// exactly, as every bound is small). Flags 0..63 is "no bits above 0x3f".
struct Range {
    bool isFloat;
    float lo, hi;
};
// Indexed by property id. Entries 0 and 1 are empty because those ids never reach valid(). The
// field of id k sits at byte offset 4 (k - 2) of the record.
constexpr Range kRanges[17] = {
    {}, {},
    {false, -10000, 0},  {false, -10000, 0}, {true, 0.0f, 10.0f},   {true, 0.1f, 20.0f},
    {true, 0.1f, 2.0f},  {false, -10000, 1000}, {true, 0.0f, 0.3f}, {false, -10000, 2000},
    {true, 0.0f, 0.1f},  {false, 0, 25},     {true, 1.0f, 100.0f}, {true, 0.0f, 1.0f},
    {true, -100.0f, 0.0f}, {false, 0, 0x3f}, {true, 0.0f, 1.5f},
};

bool valid(int32_t id, const void* value) {
    const Range& r = kRanges[id];
    if (r.isFloat) {
        float f;
        std::memcpy(&f, value, 4);
        return inRange(f, r.lo, r.hi);
    }
    int32_t i;
    std::memcpy(&i, value, 4);
    // Unsigned fields are read as int32, so environment or flags values of 0x80000000 or more come
    // out negative and fail.
    return inRange(i, int32_t(r.lo), int32_t(r.hi));
}

bool validRecord(const ReverbProperties& p) {
    const auto* field = reinterpret_cast<const uint8_t*>(&p);
    // Walks fields 2..15 in record order, 4 bytes apart; the output level is not part of the
    // record.
    for (int32_t id = kReverbRoom; id <= kReverbFlags; ++id)
        if (!valid(id, field + 4 * (id - kReverbRoom))) return false;
    return true;
}

// Smoothing of tap gains, tap delays and line gains, one frame's step.
void smooth(ReverbState& s) {
    // Mode 1 moves each tap gain 1/32 of the way to its target per frame. Truncation toward zero
    // strictly shrinks any non-zero difference (1024 becomes 992; 1 becomes 0), so the target is
    // always reached.
    if (s.smoothMode == 1) {
        if (s.reflGain == s.targetReflGain && s.revGain == s.targetRevGain) {
            s.smoothMode = 0;
        } else {
            s.reflGain = int16_t(s.targetReflGain + (s.reflGain - s.targetReflGain) * 31 / 32);
            s.revGain = int16_t(s.targetRevGain + (s.revGain - s.targetRevGain) * 31 / 32);
        }
    } else if (s.smoothMode == 2) {
        // Fade the taps out, move them, and let mode 1 fade them in again.
        if (s.reflGain != 0 || s.revGain != 0) {
            // Mode 2 is entered when a tap position changes, even in the middle of mode 1.
            s.reflGain = int16_t(s.reflGain * 31 / 32);
            s.revGain = int16_t(s.revGain * 31 / 32);
        } else {
            s.reflPos = s.targetReflPos;
            s.revPos = s.targetRevPos;
            s.smoothMode = 1;
        }
    }
    if (s.lineFlags == 0) return;
    for (int k = 0; k < kReverbLines; ++k) {
        if ((s.lineFlags & (1 << k)) == 0) continue;
        // A line whose position moved first loses 1/16 of its gain each frame for fade[k] frames,
        // then jumps to its new position; the else branch then glides the gain back up.
        if (s.fade[k] > 0) {
            s.lineGain[k] = int16_t(s.lineGain[k] * 15 / 16);
            if (--s.fade[k] == 0) s.linePos[k] = s.targetLinePos[k];
        } else {
            // Half the distance per frame, rounded so that it arrives from
            // above as well as from below.
            const int32_t t = s.targetLineGain[k], c = s.lineGain[k];
            // Going up from 10 to 13 the gain passes 12, then 13; going down from 13 to 10 it
            // passes 11, then 10. From 0 to 4096 it takes about 13 frames.
            s.lineGain[k] = int16_t(c < t ? (t + c + 1) / 2 : (t + c) / 2);
            if (s.lineGain[k] == s.targetLineGain[k]) s.lineFlags &= ~(1 << k);
        }
    }
}

// Linear interpolation between the input line's entries at h - A and
// h - A - 1 by the fraction in the low 5 bits of the table entry.
int32_t modTap(const int16_t* line, int32_t h, int32_t entry) {
    // The high bits of the entry give the whole delay; the low 5 bits are 32nds of a frame. Entry
    // 3216 gives A = 100 at half weight, halfway between the samples 100 and 101 frames back.
    const int32_t A = entry >> 5;
    const int32_t s0 = line[(h - A) & kReverbLineMask];
    const int32_t s1 = line[(h - A - 1) & kReverbLineMask];
    return s0 + (((s1 - s0) * (entry & 31)) >> 5);
}

int32_t rateClassOf(int32_t rate, int32_t* nominal) {
    struct Band { int32_t above; int32_t nominal; int32_t cls; };
    static constexpr Band bands[] = {{44100, 48000, 2}, {32000, 44100, 3}, {24000, 32000, 4},
                                     {22050, 24000, 5}, {16000, 22050, 6}, {12000, 16000, 7},
                                     {11025, 12000, 8}, {8000, 11025, 9}};
    // A rate above a band's lower edge takes that band's nominal rate, which is the next listed
    // rate up: 30000 gives 32000, class 4; exactly 44100 gives class 3; 8000 gives class 10.
    // Classes 2..10 index the rate rows as cls - 2.
    for (const Band& b : bands)
        if (rate > b.above) {
            *nominal = b.nominal;
            return b.cls;
        }
    *nominal = 8000;
    return 10;
}

} // namespace

// The shared sine table is built by the first construction; properties start at the defaults, and
// no memory is allocated until Init.
CReverbCore::CReverbCore() : properties_(kReverbDefaults) { effectSineTable(); }

// The qualified call releases only the core's memory; a derived destructor has already run its own
// Free.
CReverbCore::~CReverbCore() { CReverbCore::Free(); }

int32_t CReverbCore::Init() {
    mrvInit();
    if (state_ == nullptr) {
        auto* s = static_cast<ReverbState*>(mrvCallocTagged(1, sizeof(ReverbState), 0, mrvTag("EAX1")));
        if (s == nullptr) return 1;
        s->inputLine = static_cast<int16_t*>(mrvCallocTagged(kReverbLineSize, sizeof(int16_t), 0, mrvTag("EAX2")));
        s->modTable = static_cast<int32_t*>(mrvCallocTagged(kReverbModTableSize, sizeof(int32_t), 0, mrvTag("EAX4")));
        s->networkLine = static_cast<int32_t*>(mrvCallocTagged(kReverbLineSize, sizeof(int32_t), 0, mrvTag("EAX5")));
        // state_ is set before the three buffers are checked, so Free can release whichever of
        // them were obtained and leave state_ null; a failed Init keeps nothing.
        state_ = s;
        if (s->inputLine == nullptr || s->modTable == nullptr || s->networkLine == nullptr) {
            CReverbCore::Free();
            return 1;
        }
    }
    // When the rate class is already 48000's, as on a repeated Init, SetSampleRate returns 0
    // without any redesign.
    const int32_t status = SetSampleRate(48000);
    if (status != 0) return status;
    // The qualified call keeps a derived SetChannels from running here; CReverb::Init sets its
    // slices itself.
    return CReverbCore::SetChannels(2);
}

int32_t CReverbCore::SetChannels(int32_t channels) {
    if (state_ == nullptr) return 2;
    // A refused count leaves channels_ as it was.
    if (channels != 2 && channels != 4 && channels != 6 && channels != 8) return 5;
    channels_ = channels;
    return 0;
}

void CReverbCore::Free() {
    if (state_ == nullptr) return;
    mrvFree(state_->inputLine);
    mrvFree(state_->modTable);
    mrvFree(state_->networkLine);
    mrvFree(state_);
    state_ = nullptr;
}

bool CReverbCore::Smoothing() const {
    return state_ != nullptr && (state_->smoothMode != 0 || state_->lineFlags != 0);
}

namespace {

// Whether any of n entries (a multiple of 1024) is non-zero, in blocks whose
// OR the compiler can vectorise.
template <class T> bool anyNonZero(const T* p, int32_t n) {
    // n must be a multiple of 1024, because each block reads all 1024 entries.
    for (int32_t i = 0; i < n; i += 1024) {
        T bits = 0;
        for (int32_t k = 0; k < 1024; ++k) bits |= p[i + k];
        if (bits != 0) return true;
    }
    return false;
}

} // namespace

bool CReverbCore::HoldsSound() const {
    if (state_ == nullptr) return false;
    const ReverbState& s = *state_;
    if ((s.flags & kStateProcessed) == 0) return false; // cleared and not run since
    // Checked before the scans as the cheapest test.
    if (s.roomHfState != 0) return true;
    for (const int32_t v : s.dampState)
        if (v != 0) return true;
    return anyNonZero(s.inputLine, kReverbLineSize) || anyNonZero(s.networkLine, kReverbLineSize);
}

void CReverbCore::Clear() {
    if (state_ == nullptr) return;
    ReverbState& s = *state_;
    std::memset(s.inputLine, 0, kReverbLineSize * sizeof(int16_t));
    std::memset(s.networkLine, 0, kReverbLineSize * sizeof(int32_t));
    // The filter memories are signal too: left alone they would replay the
    // old sound's last values into the next one.
    std::memset(s.dampState, 0, sizeof(s.dampState));
    s.roomHfState = 0;
    // Clearing this flag makes HoldsSound answer false without scanning, and lets SetSampleRate
    // skip Clear until Process runs again.
    s.flags &= ~kStateProcessed;
}

int32_t CReverbCore::SetSampleRate(int32_t rate) {
    if (state_ == nullptr) return 2;
    if (rate < 8000 || rate > 48000) return 3;
    ReverbState& s = *state_;
    int32_t nominal = 0;
    const int32_t cls = rateClassOf(rate, &nominal);
    // 47000 and 48000 Hz share class 2, so switching between them changes nothing.
    if (cls == s.rateClass) return 0;
    s.rateClass = cls;
    s.nominalRate = nominal;
    // The modulation table depends on the nominal rate, so Recompute is told to rebuild it even
    // though its record is unchanged.
    if (s.modRecord != 0) s.flags |= kStateRebuildModulation;
    if (s.flags & kStateProcessed) Clear();
    Recompute(kReverbAll);
    // Recompute may have started glides, fades or a crossfade. These lines cancel all of them, so
    // the design for the new rate applies from the next frame instead of gliding from values made
    // for the old one.
    s.smoothMode = 0;
    s.crossfade = 0;
    s.lineFlags = 0;
    std::memset(s.fade, 0, sizeof(s.fade));
    s.modInc = s.targetModInc;
    s.reflPos = s.targetReflPos;
    s.revPos = s.targetRevPos;
    s.reflGain = s.targetReflGain;
    s.revGain = s.targetRevGain;
    for (int k = 0; k < kReverbLines; ++k) {
        s.lineGain[k] = s.targetLineGain[k];
        s.linePos[k] = s.targetLinePos[k];
    }
    return 0;
}

void CReverbCore::LoadEnvironment(uint32_t environment) {
    // Room is the only field this leaves alone; the model then fills in all five derived fields
    // (31 sets steps 1 to 16).
    const ReverbEnvironmentRow& row = kReverbEnvironmentRows[environment];
    ReverbProperties& p = properties_;
    p.environment = environment;
    p.roomHF = row.roomHF;
    p.decayHFRatio = float(row.decayHFRatio);
    p.environmentSize = float(row.size);
    p.environmentDiffusion = float(row.diffusion);
    p.airAbsorptionHF = -5.0f;
    p.roomRolloffFactor = 0.0f;
    p.flags = row.flags;
    applyModel(p, row, 31u);
}

void CReverbCore::RescaleEnvironment() {
    ReverbProperties& p = properties_;
    if (p.environment >= uint32_t(kReverbEnvironments)) return;
    uint32_t steps = 0;
    // Maps each scale flag to its model step; the decay flag, bit 0x01, selects step 16. Only
    // flagged properties are re-derived from the new size.
    if (p.flags & kReverbFlagDecayTimeScale) steps |= 16u;
    if (p.flags & kReverbFlagReflectionsScale) steps |= 1u;
    if (p.flags & kReverbFlagReflectionsDelayScale) steps |= 2u;
    if (p.flags & kReverbFlagReverbScale) steps |= 4u;
    if (p.flags & kReverbFlagReverbDelayScale) steps |= 8u;
    applyModel(p, kReverbEnvironmentRows[p.environment], steps);
}

int32_t CReverbCore::SetProperties(int32_t id, const void* value) {
    // The checks run in order: id 0 succeeds even with a null pointer, a null pointer wins over an
    // unknown id, and the id is checked before the memory.
    if (id == kReverbNone) return 0;
    if (value == nullptr) return 6;
    if (id < kReverbAll || id > kReverbOutputLevel) return 7;
    if (state_ == nullptr) return 2;
    ReverbProperties& p = properties_;
    if (id == kReverbAll) {
        ReverbProperties record;
        // The record is copied and validated before it replaces the current one, so a refused
        // record changes nothing.
        std::memcpy(&record, value, sizeof(record));
        if (!validRecord(record)) return 8;
        p = record;
        return Recompute(kReverbAll);
    }
    if (!valid(id, value)) return 8;
    float f;
    uint32_t u;
    std::memcpy(&f, value, 4);
    std::memcpy(&u, value, 4);
    switch (id) {
    case kReverbRoomRolloffFactor:
        p.roomRolloffFactor = f;
        return 0;
    case kReverbEnvironment:
        // Id 11 is in every design list in Recompute, so a new environment redesigns everything.
        LoadEnvironment(u);
        break;
    case kReverbEnvironmentSize:
        p.environmentSize = f;
        // The size leads into the gains, delays and decay designs, but not the room HF or line
        // lengths.
        RescaleEnvironment();
        break;
    case kReverbAirAbsorptionHF:
        p.airAbsorptionHF = f;
        // Air absorption only matters while the decay HF limit flag is set; id 6 redoes the decay
        // design.
        return (p.flags & kReverbFlagDecayHFLimit) ? Recompute(kReverbDecayHFRatio) : 0;
    case kReverbFlags: {
        // Only a change of the limit bit needs a redesign; the scale bits only take effect at the
        // next size change.
        const uint32_t changed = p.flags ^ u;
        p.flags = u;
        return (changed & kReverbFlagDecayHFLimit) ? Recompute(kReverbDecayHFRatio) : 0;
    }
    case kReverbOutputLevel:
        outputLevel_ = f;
        // Q12, so 1.0 gives 4096 and 1.5 gives 6144; Recompute(16) only runs the modulation check.
        outputGain_ = int32_t(f * 4096.0f);
        break;
    default: // the fields that only need their design redone
        // Copies fields 2, 3, 5..10 and 13 raw to byte offset 4 (id - 2); the ids with other
        // handling returned or broke above.
        std::memcpy(reinterpret_cast<uint8_t*>(&p) + 4 * (id - kReverbRoom), value, 4);
        break;
    }
    return Recompute(id);
}

int32_t CReverbCore::GetProperties(int32_t id, void* value) const {
    // Reading needs no state memory, only the stored properties.
    if (value == nullptr) return 6;
    if (id < kReverbNone || id > kReverbOutputLevel) return 7;
    if (id == kReverbNone) return 0;
    if (id == kReverbAll) {
        std::memcpy(value, &properties_, sizeof(properties_));
    } else if (id == kReverbOutputLevel) {
        std::memcpy(value, &outputLevel_, 4);
    } else {
        std::memcpy(value, reinterpret_cast<const uint8_t*>(&properties_) + 4 * (id - 2), 4);
    }
    return 0;
}

int32_t CReverbCore::Recompute(int32_t id) {
    if (state_ == nullptr) return 2;
    ReverbState& s = *state_;
    const double R = s.nominalRate;
    // A nominal rate outside 8000..48000, for example before any rate class is set, fails with 3.
    if (!(8000.0 <= R && R <= 48000.0)) return 3;
    const ReverbProperties& p = properties_;
    const ReverbRateRow& rates = kReverbRateRows[s.rateClass - 2];
    // 5 kHz is the reference frequency at which onePole matches the squared HF gains.
    const double c5k = std::cos(2.0 * kPi * 5000.0 / R);

    if (anyOf(id, {1, 2, 7, 9, 11, 12})) {
        // Converts millibels to a Q14 gain capped at 0 mB (16384). For example, -2000 mB gives
        // 1638. The cap matters because reflections and reverb may be positive.
        auto gain = [](int32_t mB) { return int16_t(16384.0 * std::pow(10.0, std::min(mB, 0) / 2000.0)); };
        s.targetReflGain = gain(p.room + p.reflections);
        s.targetRevGain = gain(p.room + p.reverb);
        // Outside smoothing, a step larger than 1024 of 16384 starts a glide and a smaller one is
        // taken at once. During smoothing, smooth() picks up the new targets.
        if (s.smoothMode == 0) {
            if (std::abs(s.targetReflGain - s.reflGain) > 1024 || std::abs(s.targetRevGain - s.revGain) > 1024) {
                s.smoothMode = 1;
            } else {
                s.reflGain = s.targetReflGain;
                s.revGain = s.targetRevGain;
            }
        }
    }
    if (anyOf(id, {1, 3, 11})) {
        double pole = 0.0;
        // A level in mB, squared as an amplitude, is 10^(mB / 1000); -1000 gives g2 = 0.1. At 0 mB
        // the pole stays 0, which means no filtering. The cap keeps the Q14 pole below 16384.
        if (p.roomHF < 0) pole = onePole(std::pow(10.0, p.roomHF / 1000.0), c5k, 16383.0 / 16384.0);
        s.roomHfPole = int16_t(16384.0 * pole);
        s.roomHfPoleFloat = float(pole);
    }
    if (anyOf(id, {1, 8, 10, 11, 12})) {
        // Delays are at least 1 ms. For example, 0.02 s at 48000 Hz puts the reflection tap 960
        // frames behind the write position; the reverb tap lies behind both delays.
        const double dR = std::clamp(double(p.reflectionsDelay), 0.001, 0.3);
        const double dV = std::clamp(double(p.reverbDelay), 0.001, 0.1);
        // A delay within a millionth of a frame below a whole frame counts as
        // that frame: x87 intermediates put 0.3 s x 48000 Hz a hair below 14400.
        s.targetReflPos = kReverbLineSize - int32_t(R * dR + 1e-6);
        s.targetRevPos = kReverbLineSize - int32_t(R * (dR + dV) + 1e-6);
        if (s.targetReflPos != s.reflPos || s.targetRevPos != s.revPos) s.smoothMode = 2;
    }
    const float diffusion = p.environmentDiffusion;
    // Diffusion 0 gives class 0; up to 0.25 gives 1; up to 0.5 gives 2; up to 0.75 gives 3;
    // anything above gives 4. The class selects the column of line lengths.
    const int32_t diffusionClass = diffusion > 0.75f ? 4 : diffusion > 0.5f ? 3 : diffusion > 0.25f ? 2 : diffusion > 0.0f ? 1 : 0;
    if (anyOf(id, {1, 11, 13})) {
        for (int i = 0; i < 3; ++i) s.allPassPos[i] = kReverbLineSize - rates.allPass[i];
        for (int k = 0; k < kReverbLines; ++k) {
            const int32_t length = rates.line[k][diffusionClass];
            // Reading at n + linePos[k] returns what was written to line k, at n +
            // kReverbLineWrite[k], length frames earlier.
            s.targetLinePos[k] = kReverbLineWrite[k] - length;
            if (s.targetLinePos[k] != s.linePos[k]) {
                s.lineFlags |= 1 << k;
                // A moved line fades out for its length plus 128 frames before it jumps.
                s.fade[k] = length + 128;
            }
        }
    }
    if (anyOf(id, {1, 5, 6, 11, 12, 13})) {
        const double T = std::clamp(double(p.decayTime), 0.1, 20.0);
        double H = std::clamp(double(p.decayHFRatio), 0.1, 2.0);
        // Air absorption limits the HF decay; without any absorption there is
        // no limit (the formula would divide by zero).
        if ((p.flags & kReverbFlagDecayHFLimit) && p.airAbsorptionHF < 0.0f) {
            // Example: with absorption -5, L = 1200 / 343.9, about 3.49. With T = 2 and H = 2, T H
            // = 4 exceeds that, so H becomes about 1.74.
            const double L = (-6000.0 / p.airAbsorptionHF) / 343.9;
            if (L < T * H) H = L / T;
        }
        // h > 1 only when H < 1, that is when high frequencies decay faster; otherwise every
        // damping pole stays 0.
        double h = 1.0 / H;
        // The loop runs from the last line down because the last line may lower h, and that change
        // must reach every other line.
        for (int k = kReverbLines - 1; k >= 0; --k) {
            const double tk = rates.line[k][diffusionClass] / R;
            // This is the gain per pass that gives 60 dB of decay over T. For example, tk = 0.05 s
            // and T = 2 give about 0.841, which is 3446 in Q12.
            const double gk = std::pow(10.0, -3.0 * tk / T);
            double pole = 0.0;
            if (h > 1.0) {
                // The squared gain at 5 kHz relative to the broadband gain, so that the HF decay
                // lasts T H.
                double r2 = std::pow(gk, 2.0 * (h - 1.0));
                if (k == kReverbLines - 1 && r2 < 0.0003) {
                    // log10 gk = -3 tk / T, so this h gives log10 r2 = -3.5229, which puts r2
                    // exactly at the 0.0003 floor.
                    h = T * 3.5228787452803374 / (6.0 * tk) + 1.0;
                    r2 = std::pow(gk, 2.0 * (h - 1.0));
                }
                pole = onePole(r2, c5k, 4095.0 / 4096.0);
            }
            s.targetLineGain[k] = int16_t(4096.0 * gk);
            s.dampPole[k] = int16_t(4096.0 * pole);
            // A line already moving keeps its fade. Otherwise a step above 512 of 4096 starts a
            // halving glide, with no fade-out, and a smaller step is taken at once.
            if ((s.lineFlags & (1 << k)) == 0) {
                if (std::abs(s.targetLineGain[k] - s.lineGain[k]) > 512) {
                    s.lineFlags |= 1 << k;
                    s.fade[k] = 0;
                } else {
                    s.lineGain[k] = s.targetLineGain[k];
                }
            }
        }
    }
    // Modulation, for every id.
    const int32_t m = p.environment < uint32_t(kReverbEnvironments) ? kReverbEnvironmentRows[p.environment].modulation : 0;
    // The table is rebuilt only when the rate flagged it or the environment's modulation record
    // differs.
    if ((s.flags & kStateRebuildModulation) || m != s.modRecord) {
        s.flags &= ~kStateRebuildModulation;
        s.modRecord = m;
        if (m == 0) {
            s.targetModInc = 0;
            if (s.modInc == 0) {
                s.tapDelayA = s.tapDelayB = 0;
            } else if (s.crossfade <= 256) {
                // A fade-in in progress, or steady state at 0, continues from the same level as a
                // fade-out: crossfade c becomes 512 - c. A fade-out already running is left alone.
                s.crossfade = int16_t(512 - s.crossfade);
            }
            std::memset(s.modTable, 0, kReverbModTableSize * sizeof(int32_t));
        } else {
            const ReverbModulationRow& row = kReverbModulationRows[m - 1];
            // The phase has 25 bits (2^25 = 33554432) and modInc is the fraction of a cycle per
            // frame; 0.5 at 48000 Hz gives 349.
            s.targetModInc = int32_t(row.rate / R * 33554432.0);
            if (s.modInc == 0) s.modInc = s.targetModInc;
            if (s.crossfade <= 256) s.crossfade = int16_t(512 - s.crossfade);
            // The table's peak is 8192 sqrt 2, so off keeps every entry at least base. After >> 9
            // the entries are in 32nds of a frame, matching modTap, and they swing over about
            // depth R frames above base R.
            const int32_t base = int32_t(row.base * R) * 16384;
            const int32_t amp = int32_t(row.depth * R * std::sqrt(2.0) * 0.5);
            const int32_t off = int32_t(amp * 11585.23748352);
            const int16_t* sine = effectSineTable();
            // Table index j holds sin(pi j / 8192), so 4096 - 4i gives cos(2 pi i / 4096): i = 0
            // is the peak and i = 1024 is zero.
            auto cosine = [sine](int32_t i) -> int32_t {
                if (i > 2048) i = 4096 - i;               // S(4096 - i) = S(i)
                if (i > 1024) return -sine[4096 - 4 * (2048 - i)]; // S(2048 - i) = -S(i)
                return sine[4096 - 4 * i];
            };
            for (int32_t i = 0; i < kReverbModTableSize; ++i) s.modTable[i] = (base + off - amp * cosine(i)) >> 9;
        }
    }
    return 0;
}

void CReverbCore::Process(const int32_t* in, int32_t* out, int32_t frames) {
    if (frames <= 0) return;
    if (!enabled_ || state_ == nullptr) {
        // memmove allows overlapping buffers. Before Init, channels_ is 0 and nothing is copied.
        if (in != out && channels_ > 0) std::memmove(out, in, size_t(frames) * size_t(channels_) * sizeof(int32_t));
        return;
    }
    switch (channels_) {
    case 2: ProcessFrames<2>(in, out, frames); break;
    case 4: ProcessFrames<4>(in, out, frames); break;
    case 6: ProcessFrames<6>(in, out, frames); break;
    case 8: ProcessFrames<8>(in, out, frames); break;
    // An unsupported count writes nothing and does not set kStateProcessed.
    default: return;
    }
    state_->flags |= kStateProcessed;
}

template <int C> void CReverbCore::ProcessFrames(const int32_t* in, int32_t* out, int32_t frames) {
    ReverbState& s = *state_;
    int16_t* const input = s.inputLine;
    int32_t* const line = s.networkLine;
    const int32_t* const mod = s.modTable;
    constexpr int32_t M = kReverbLineMask;
    for (int32_t frame = 0; frame < frames; ++frame, in += C, out += C) {
        // Smoothing runs once per frame, before that frame's samples.
        if (s.smoothMode != 0 || s.lineFlags != 0) smooth(s);

        int32_t dry[C];
        for (int c = 0; c < C; ++c) dry[c] = std::clamp(in[c], -32768, 32767);

        const int32_t w = s.inputWrite = (s.inputWrite + 1) & M;
        // The raw mix waits at h until w reaches that slot 1248 frames later and overwrites it
        // with the filtered value; the modulated taps read it in between.
        const int32_t h = (w + kInputLead) & M;
        // The fourth channel (the low-frequency channel of 6 and 8) never
        // feeds the reverb.
        int32_t m;
        // Stereo 1000 and -200 give 400. The result stays within 16 bits because every input was
        // clamped.
        if constexpr (C == 2) m = (dry[0] + dry[1]) >> 1;
        else if constexpr (C == 4) m = (dry[0] + dry[1] + dry[2] + dry[3]) >> 2;
        else if constexpr (C == 6) m = (dry[0] + dry[1] + dry[2] + dry[4] + dry[5]) / 5;
        else m = (dry[0] + dry[1] + dry[2] + dry[4] + dry[5] + dry[6] + dry[7]) / 7;
        input[h] = int16_t(m);

        // Modulated early taps and the signal into the room filter.
        int32_t v = m, xA = 0, xB = 0;
        // Without modulation, v is the mix itself and there are no early taps.
        if (s.modInc != 0) {
            if (s.crossfade == 0) {
                // The top 12 bits of the phase index the table; b is 2048 entries, half a period,
                // away.
                const int32_t p = s.modPhase >> 13;
                s.modPhase = (s.modPhase + s.modInc) & 0x1FFFFFF;
                const int32_t a = mod[p], b = mod[(p - 2048) & 4095];
                // The whole-frame delays are kept for the crossfade, which reads taps without
                // interpolation.
                s.tapDelayA = a >> 5;
                s.tapDelayB = b >> 5;
                const int32_t tA = modTap(input, h, a), tB = modTap(input, h, b);
                v = tA;
                // That is 3/4 of the tap minus 1/4 of the mix.
                xA = tA - ((m + tA) >> 2);
                xB = tB - ((m + tB) >> 2);
            } else {
                int32_t f;
                bool taps;
                // The fade-out holds the last tap delays and scales by f, from 255 down to 0; the
                // fade-in then raises f from 1 to 256. modInc eases down to its target as
                // crossfade counts to 0.
                if (s.crossfade > 256) { // fading the old modulation out, phase held
                    --s.crossfade;
                    f = s.crossfade - 256;
                    taps = s.tapDelayA != 0 || s.tapDelayB != 0;
                } else { // fading the new one in
                    --s.crossfade;
                    s.modInc = s.targetModInc + s.crossfade;
                    f = 256 - s.crossfade;
                    taps = s.targetModInc != 0;
                    if (taps) {
                        const int32_t p = s.modPhase >> 13;
                        s.tapDelayA = mod[p] >> 5;
                        s.tapDelayB = mod[(p - 2048) & 4095] >> 5;
                    } else {
                        s.tapDelayA = s.tapDelayB = 0;
                    }
                }
                if (taps) {
                    const int32_t tA = input[(h - s.tapDelayA) & M], tB = input[(h - s.tapDelayB) & M];
                    v = (f * tA) >> 8;
                    xA = (f * (tA - ((m + tA) >> 2))) >> 8;
                    xB = (f * (tB - ((m + tB) >> 2))) >> 8;
                } else {
                    // When no taps are in use, the fade applies to the plain mix.
                    v = (f * m) >> 8;
                }
            }
        }

        // Room HF low-pass. Rounding toward the input (not down) lets the
        // state settle on the input instead of sticking one step below it.
        const int32_t y = v + (s.roomHfState - v) * s.roomHfPole / 16384;
        s.roomHfState = int16_t(y);
        // The filtered value takes the slot at w; the reflection and reverb taps read it back
        // delay frames later.
        input[w] = int16_t(y);

        // Gains are at most 16384, so the Q14 product fits int16 again.
        const int32_t x = int16_t((input[(w + s.reflPos) & M] * s.reflGain) >> 14);
        const int32_t r = int16_t((input[(w + s.revPos) & M] * s.revGain) >> 14);

        // All-pass diffusion of the reflections. Its halves and quarters
        // round toward zero: rounded down, the recursion holds small negative
        // values for ever after the sound has gone.
        const int32_t n = s.networkWrite = (s.networkWrite + 1) & M;
        const int32_t q1 = (n + s.allPassPos[0]) & M, q2 = (n + s.allPassPos[1]) & M, q3 = (n + s.allPassPos[2]) & M;
        const int64_t a = int64_t(x) - line[q2] / 2;
        const int64_t e = line[q1] + a / 4;
        const int64_t P = line[q3];
        line[n] = sat32(a - e / 4);
        line[q1] = sat32(e);
        line[q2] = sat32((x - P) / 2);
        // The sum and difference of the all-pass outputs spread the diffusion over paired
        // channels.
        const int64_t eSum = e + P / 2, eDiff = e - P / 2;

        // Six feedback lines through a lossless mixing matrix, each damped
        // and attenuated on its way back in.
        int64_t d[kReverbLines];
        int64_t dSum = 0;
        for (int k = 0; k < kReverbLines; ++k) {
            d[k] = line[(n + s.linePos[k]) & M];
            dSum += d[k];
        }
        // dSum / 2 x 1365 / 2048 is about dSum / 3, that is 2/6 of the sum, the Householder term
        // for six lines. With d[k - 1] added below, each line gets a rotated reflection of all six
        // lines.
        const int64_t u = r - dSum / 2 * 1365 / 2048; // toward zero, as above
        int64_t z[kReverbLines];
        for (int k = 0; k < kReverbLines; ++k) {
            const int64_t xk = u + d[k == 0 ? kReverbLines - 1 : k - 1];
            // Rounded toward the input so that a strongly damped line
            // decays to silence instead of holding a small offset.
            const int64_t zk = xk + (s.dampState[k] - xk) * s.dampPole[k] / 4096;
            s.dampState[k] = sat32(zk);
            z[k] = s.dampState[k];
            // The Q12 line gain attenuates the signal on its way back into the line.
            line[(n + kReverbLineWrite[k]) & M] = int32_t(int64_t(s.lineGain[k]) * z[k] / 4096);
        }

        int64_t W[C];
        // Each channel takes the early taps or the diffusion sum or difference, plus its own line;
        // with 6 or 8 channels, channels 2 and 3 take e alone.
        W[0] = xA + eSum + z[0];
        W[1] = xB + eDiff + z[1];
        if constexpr (C == 4) {
            W[2] = eSum + z[2];
            W[3] = eDiff + z[3];
        } else if constexpr (C >= 6) {
            W[2] = e + z[2];
            W[3] = e + z[3];
            W[4] = eSum + z[4];
            W[5] = eDiff + z[5];
        }
        if constexpr (C == 8) {
            W[6] = eSum + ((z[0] + z[4]) >> 1);
            W[7] = eDiff + ((z[1] + z[5]) >> 1);
        }
        // Unity gain, 4096, skips the multiply; 0.5 (2048) halves the wet signal.
        if (outputGain_ != 4096)
            for (int c = 0; c < C; ++c) W[c] = (W[c] * outputGain_) >> 12;
        // The dry value is exact; only the sum is saturated to int32.
        for (int c = 0; c < C; ++c) out[c] = sat32(dry[c] + W[c]);
    }
}

} // namespace mrv
