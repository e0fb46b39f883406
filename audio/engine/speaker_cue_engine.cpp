/*
 * Renders a mono voice to a 4- or 6-speaker bus from a measured grid of per-speaker gains, and
 * adds two optional filters: an elevation cue for sources below the horizon and a side cue for
 * sources to one side. UpdateGains folds the azimuth into 0..180 and blends four grid cells around
 * the direction into per-channel targets for the gain ramp. It also selects or crossfades the
 * elevation filter and sets the side-cue gains. Process resamples the input in slices; per slice
 * it filters the mono block, mixes it through MixKernel and adds the side-cue signal to one front
 * and one back channel. Init must run first: it picks the coefficients by input rate and resets
 * all cue state.
 */
#include "audio/engine/interp3d.h"
#include "audio/engine/speaker_engine.h"
#include "audio/primitives/fastmath.h"

#include <cmath>
#include <utility>

namespace mrv {

namespace {

// There is one row per 10 degrees of elevation, from -90 to 90. kCount is the number of cells
// around the full circle in each row.
constexpr int kRows = 19;
constexpr int kCount[kRows] = {1, 12, 24, 36, 45, 56, 60, 72, 72, 72, 72, 72, 60, 56, 45, 36, 24, 12, 1};

const int16_t kCells[431][5] = {
#include "audio/data/speaker_cue_cells.inc"
};

// Row r stores only kCount[r] / 2 + 1 cells, covering 0..180 degrees, because left-side sources
// are mirrored. start[r] is the row's first flat index: row 0 stores 1 cell and row 1 stores 7, so
// row 2 starts at 8.
struct CRowOffsets {
    int start[kRows];
    constexpr CRowOffsets() : start() {
        int at = 0;
        for (int r = 0; r < kRows; ++r) {
            start[r] = at;
            at += kCount[r] / 2 + 1;
        }
    }
};
constexpr CRowOffsets kRowOffsets;
// The rows store 1, 7, 13, 19, 23, 29, 31, five rows of 37, then the same counts falling. That
// makes 431 cells, so the last row's single cell is at 430.
static_assert(kRowOffsets.start[18] == 430, "the grid holds 431 cells");

// Elevation-cue sections (b0, b1, a1; Q14) for the rows -90 .. -10 degrees.
const int16_t kElevation22050[9][3] = {{3736, 2588, 5244},  {3811, 2962, 4497},  {4418, 3245, 2931},
                                       {5343, 3565, 655},   {6073, 4545, -2270}, {7313, 4834, -5004},
                                       {8449, 5188, -7811}, {8787, 5143, -8820}, {8836, -3803, 7164}};
const int16_t kElevation32000[9][3] = {{4141, 2155, 8715},   {4153, 2570, 8236},   {4881, 2829, 7020},
                                       {6071, 3153, 5086},   {6801, 4505, 2572},   {8766, 5149, -759},
                                       {11117, 6357, -5239}, {12296, 6935, -7695}, {12744, 7094, -8775}};
const int16_t kElevation44100[9][3] = {{4668, 1513, 10908},  {4625, 1955, 10588},  {5478, 2104, 9691},
                                       {6917, 2246, 8216},   {7581, 3692, 6367},   {10142, 4134, 3547},
                                       {13645, 5290, -769},  {16008, 6137, -3876}, {17303, 6678, -5736}};
const int16_t kElevation48000[9][3] = {{4847, 1303, 11374},  {4789, 1753, 11085},  {5683, 1860, 10262},
                                       {7199, 1924, 8905},   {7845, 3374, 7219},   {10578, 3667, 4604},
                                       {14411, 4583, 554},   {17143, 5218, -2432}, {18747, 5613, -4267}};
// Side-cue sections (b0, b1, b2, a1, a2; Q14).
const int16_t kSide22050[5] = {447, -174, -146, 29333, -14971};
const int16_t kSide32000[5] = {509, -337, -84, 30816, -15406};
const int16_t kSide44100[5] = {584, -511, -9, 31540, -15673};
const int16_t kSide48000[5] = {610, -567, 17, 31678, -15731};
// Side-cue level (Q15) by azimuth, 35 to 145 degrees in steps of 5.
const int32_t kSideAzimuthGain[23] = {2355,  4902,  7535,  10522, 12974, 15803, 17895, 19657,
                                      21056, 21761, 22124, 22460, 22118, 21776, 21057, 19653,
                                      17905, 15792, 12993, 10542, 7540,  4908,  2353};

int16_t saturate16(int32_t v) { return int16_t(v < -32768 ? -32768 : (v > 32767 ? 32767 : v)); }

// Under the default rounding mode, 2.5 picks 2 and 3.5 picks 4.
int nearestIndex(double v) { return int(std::nearbyint(v)); } // ties to even

int clampInt(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Folds any azimuth into 0..180; true when it was on the left (mirrored).
bool foldAzimuth(float azimuth, float* folded) {
    // fmod keeps the sign of its argument, so -90 gives -90, which is moved to 270 and then folds
    // to 90 with mirror set. Exactly 180 is not mirrored. An infinite azimuth makes fmod return
    // NaN, which the next check places ahead.
    double a = std::fmod(double(azimuth), 360.0);
    if (a < 0) a += 360.0;
    if (!(a == a)) a = 0.0; // NaN
    const bool mirror = a > 180.0;
    *folded = float(mirror ? 360.0 - a : a);
    return mirror;
}

// rowF and m are the nearest row and cell. rowT is the neighbouring row on the source's side, with
// nearest cell e. c and en are the neighbouring cells in rowF and rowT. u is the fraction of the
// way from rowF's elevation toward rowT's, and h is the fraction from cell e toward en.
struct CGridPoint { int rowF, rowT, m, c, e, en; double u, h; };

CGridPoint locate(float a, float elevation) {
    CGridPoint p{};
    // A direction with infinite or NaN components has a NaN elevation: it is
    // placed level, as a NaN azimuth is placed ahead.
    const double el = std::isnan(elevation) ? 0.0 : double(elevation);
    // At elevation 23, (23 + 90) / 10 = 11.3 gives row 11, which is 20 degrees. 23 is above that,
    // so rowT is 12 and u is 0.3. At -90 the neighbour would be -1; it is clamped back to 0, and u
    // is 0.
    p.rowF = clampInt(nearestIndex((el + 90.0) / 10.0), 0, kRows - 1);
    const double rowElevation = -90.0 + 10.0 * p.rowF;
    p.rowT = clampInt(el > rowElevation ? p.rowF + 1 : p.rowF - 1, 0, kRows - 1);
    p.u = std::fabs(el - rowElevation) / 10.0;
    // Cells are clamped to the stored half circle 0..count/2. In rows 0 and 18 the spacing is 360,
    // so only cell 0 exists.
    auto nearestCell = [a](int row, int* cell, int* neighbour) {
        const double spacing = 360.0 / kCount[row];
        const int last = kCount[row] / 2;
        *cell = clampInt(nearestIndex(a / spacing), 0, last);
        *neighbour = clampInt(a > *cell * spacing ? *cell + 1 : *cell - 1, 0, last);
    };
    nearestCell(p.rowF, &p.m, &p.c);
    nearestCell(p.rowT, &p.e, &p.en);
    const double spacingT = 360.0 / kCount[p.rowT];
    // h uses rowT's spacing only. Take azimuth 47 at elevation 23. Row 11 has 5-degree cells,
    // giving m 9 and c 10. Row 12 has 6-degree cells: 47 / 6 = 7.83 gives e 8, and 47 is below 48,
    // so en is 7 and h is 1/6.
    p.h = std::fabs(a - p.e * spacingT) / spacingT;
    return p;
}

} // namespace

const int16_t* CSpeakerCueEngine::Cell(int row, int cell) { return kCells[kRowOffsets.start[row] + cell]; }

void CSpeakerCueEngine::LookupCell(float azimuth, float elevation, float* gains) {
    const CGridPoint p = locate(azimuth, elevation);
    // Blends bilinearly: u goes to the rowT pair and 1 - u to the rowF pair. Within each pair, h
    // goes to the neighbour cell and 1 - h to the nearest. Each result is truncated toward zero.
    const double w = 1.0 - p.u, i = 1.0 - p.h;
    const int16_t* tn = Cell(p.rowT, p.en);
    const int16_t* te = Cell(p.rowT, p.e);
    const int16_t* fc = Cell(p.rowF, p.c);
    const int16_t* fm = Cell(p.rowF, p.m);
    for (int k = 0; k < 5; ++k)
        gains[k] = float(std::trunc(p.u * (p.h * tn[k] + i * te[k]) + w * (p.h * fc[k] + i * fm[k])));
}

// A dry section returns its input without touching x1 or y1, so it starts from zero state once
// coefficients are loaded. Products are summed in 32 bits, shifted down from Q14 and saturated to
// int16 before being stored as feedback.
int16_t CSpeakerCueEngine::CFirstOrder::Run(int16_t x) {
    if (dry) return x;
    const int32_t y = saturate16((b0 * x + b1 * x1 + a1 * y1) >> 14);
    x1 = x;
    y1 = y;
    return int16_t(y);
}

// A two-pole, two-zero section in Q14 with the same saturation. The history shifts only after the
// output is formed.
int16_t CSpeakerCueEngine::CSideSection::Run(int16_t x) {
    const int32_t y = saturate16((b0 * x + b1 * x1 + b2 * x2 + a1 * y1 + a2 * y2) >> 14);
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    return int16_t(y);
}

int CSpeakerCueEngine::Init(int channels, int bits, int speakerCount, const float* speakerVectors,
                            C3DVoiceLink* voice) {
    // Returns before the base Init, so a wrong count leaves this call with no effect on the base
    // state.
    if (speakerCount != 4 && speakerCount != 6) return k3DFailed;
    const int status = C3DEngine::Init(channels, bits, speakerCount, speakerVectors, voice);
    if (status != k3DOk) return status;
    bits_ = bits;
    ramp_ = CGainRamp();
    const int rate = inputRate_;
    const int16_t* side = nullptr;
    filterSet_ = nullptr;
    // Only these four input rates have coefficient sets. At any other rate filterSet_ stays null,
    // the side coefficients stay zero and cueEnable_ becomes 0, so neither cue runs. The light
    // form also turns the cues off.
    switch (rate) {
    case 22050: filterSet_ = kElevation22050, side = kSide22050; break;
    case 32000: filterSet_ = kElevation32000, side = kSide32000; break;
    case 44100: filterSet_ = kElevation44100, side = kSide44100; break;
    case 48000: filterSet_ = kElevation48000, side = kSide48000; break;
    default: break;
    }
    cueEnable_ = (filterSet_ != nullptr && light_ == 0) ? 1 : 0;
    filters_[0] = CFirstOrder();
    filters_[1] = CFirstOrder();
    active_ = &filters_[0];
    previous_ = &filters_[1];
    filterOn_ = false;
    // Five milliseconds in samples, with the rate first cut to whole kHz: 44100 gives 44 x 5 =
    // 220, and 22050 gives 110.
    crossfadeLength_ = rate / 1000 * 5;
    crossfadeLeft_ = 0;
    // -1 matches no real row or cell, so the first UpdateGains always records a cell change.
    cellRow_ = cellIndex_ = -1;
    cellMirror_ = 0;
    lastRow_ = lastCell_ = -1;
    lastMirror_ = 0;
    cellChanged_ = 0;
    side_ = CSideSection();
    if (side != nullptr) {
        side_.b0 = side[0], side_.b1 = side[1], side_.b2 = side[2], side_.a1 = side[3], side_.a2 = side[4];
    }
    sideOn_ = 0;
    sideRight_ = 0;
    return k3DOk;
}

void CSpeakerCueEngine::DirectionToAngles(const float* v, float* azimuth, float* elevation) {
    verticalPolarAngles(v, azimuth, elevation);
}

void CSpeakerCueEngine::UpdateGains() {
    // The channel mapping below covers only these two counts.
    if (speakerCount_ != 4 && speakerCount_ != 6) return;
    float e, f;
    NearFieldSplit(speakerCount_, &e, &f);
    float a;
    const bool mirror = foldAzimuth(azimuth_, &a);
    float cell[5];
    LookupCell(a, elevation_, cell);
    float ch[8] = {};
    if (speakerCount_ == 6) {
        // Six speakers map the grid's FL FR C BL BR onto channels 0, 1, 2, 4 and 5, and leave the
        // LFE silent. A mirrored (left-side) source swaps each left/right pair.
        ch[0] = cell[0], ch[1] = cell[1], ch[2] = cell[2], ch[3] = 0.0f, ch[4] = cell[3], ch[5] = cell[4];
        if (mirror) std::swap(ch[0], ch[1]), std::swap(ch[4], ch[5]);
    } else {
        // For four speakers, the fronts come from the back cells of the azimuth seen from the
        // rear, 180 - a. A source at 30 degrees takes its fronts from the back gains at 150 and
        // its backs from its own cell.
        float opposite[5];
        LookupCell(180.0f - a, elevation_, opposite);
        ch[0] = opposite[3], ch[1] = opposite[4], ch[2] = cell[3], ch[3] = cell[4];
        if (mirror) std::swap(ch[0], ch[1]), std::swap(ch[2], ch[3]);
    }
    float targets[8] = {};
    // Each target adds the even near-field part f, scaled to 32768, to the grid gain times the
    // directional part e. It then applies the voice's per-channel gain; SetTargets saturates the
    // result to Q15.
    for (int i = 0; i < speakerCount_; ++i) targets[i] = (f * 32768.0f + ch[i] * e) * voiceGains_[i];
    SetTargets(targets);

    // The nearest cell picks the elevation cue.
    const CGridPoint p = locate(a, elevation_);
    // The elevation filter changes only when the nearest row, nearest cell or side changes. Small
    // moves within one cell keep the current filter and never restart a crossfade. The old values
    // move to lastRow_, lastCell_ and lastMirror_.
    if (p.rowF != cellRow_ || p.m != cellIndex_ || int32_t(mirror) != cellMirror_) {
        lastRow_ = cellRow_, lastCell_ = cellIndex_, lastMirror_ = cellMirror_;
        cellRow_ = p.rowF, cellIndex_ = p.m, cellMirror_ = mirror ? 1 : 0;
        cellChanged_ = 1;
        if (cueEnable_ != 0) {
            // Rows 0..8 are -90..-10 degrees, the nine rows of filterSet_.
            if (p.rowF <= 8) {
                const bool wasOn = filterOn_;
                // The outgoing filter becomes previous_ and keeps its state for the crossfade.
                // active_ is rebuilt from zero state with the new row's coefficients.
                std::swap(active_, previous_);
                if (!wasOn) *previous_ = CFirstOrder(); // fade in from the unfiltered signal
                const int16_t* k = filterSet_[p.rowF];
                *active_ = CFirstOrder();
                active_->b0 = k[0], active_->b1 = k[1], active_->a1 = k[2];
                active_->dry = false;
                filterOn_ = true;
                crossfadeLeft_ = crossfadeLength_;
            } else {
                // At row 9 or above, the filter stops at once without a fade.
                filterOn_ = false;
                crossfadeLeft_ = 0;
            }
        }
    }

    // Side cue for sources well to one side.
    sideOn_ = 0;
    // Applies to folded azimuths 35..145. The table index rounds (a - 35) / 5, so 90 gives 11, the
    // table's middle entry. The front and back amounts are that Q15 gain times, respectively, the
    // directional amplitude and the back speaker's voice gain, both also times gain_.
    if (cueEnable_ != 0 && a >= 35.0f && a <= 145.0f) {
        sideOn_ = 1;
        sideRight_ = mirror ? 0 : 1;
        side_.azimuthGain = kSideAzimuthGain[clampInt(nearestIndex((a - 35.0) / 5.0), 0, 22)];
        const int back = speakerCount_ == 6 ? (sideRight_ ? 5 : 4) : (sideRight_ ? 3 : 2);
        side_.frontGain = (side_.azimuthGain * q15Saturate(e * gain_ * 32767.0f)) >> 15;
        side_.backGain = (side_.azimuthGain * q15Saturate(voiceGains_[back] * gain_ * 32767.0f)) >> 15;
    }
}

// Fades linearly from the old filter to the new one over crossfadeLength_ samples. k counts down
// from the length, so with length 220 the first sample is all old and the last faded one is 1/220
// old. Both filters see every input sample during the fade. A zero length is replaced by 1 so the
// division stays defined.
void CSpeakerCueEngine::ApplyElevationFilter(int16_t* block, int frames) {
    if (!filterOn_) return;
    const int32_t length = crossfadeLength_ > 0 ? crossfadeLength_ : 1;
    for (int i = 0; i < frames; ++i) {
        const int16_t x = block[i];
        const int16_t fresh = active_->Run(x);
        if (crossfadeLeft_ > 0) {
            const int32_t k = crossfadeLeft_--;
            const int16_t old = previous_->Run(x);
            block[i] = int16_t((k * old + (length - k) * fresh) / length);
        } else {
            block[i] = fresh;
        }
    }
}

int CSpeakerCueEngine::Process(const void* in, int32_t* out, int* inputFrames, int outputFrames) {
    int16_t local[k3DScratchFrames];
    // Uses the bus scratch block when there is one, else a stack buffer of the same size, so
    // rendering does not allocate.
    int16_t* block = scratch_[0] != nullptr ? static_cast<int16_t*>(scratch_[0]) : local;
    const int channels = speakerCount_;
    // The side cue's front and back channels are fixed for the whole call by the sideRight_ the
    // last UpdateGains set.
    const int front = sideRight_ ? 1 : 0;
    const int back = channels == 6 ? (sideRight_ ? 5 : 4) : (sideRight_ ? 3 : 2);
    return resampleMonoInSlices(
        in, bits_, inputFrames, outputFrames, block, step_, phase_, prevSample_, curSample_, [&](int first, int got) {
            // The elevation filter runs in place first, so both the main mix and the side cue hear
            // the filtered signal. first is the slice's frame offset into out.
            ApplyElevationFilter(block, got);
            int32_t* o = out + first * channels;
            MixKernel(block, o, got);
            if (sideOn_ != 0) {
                for (int i = 0; i < got; ++i, o += channels) {
                    // The side section runs only while the cue is on, so its history freezes when
                    // a source leaves the side. Its Q15 gains are applied with a 15-bit shift and
                    // added on top of the mixed channels.
                    const int32_t y = side_.Run(block[i]);
                    o[front] += (y * side_.frontGain) >> 15;
                    o[back] += (y * side_.backGain) >> 15;
                }
            }
        });
}

template <CMixForm Form, int Channels>
void CSpeakerCueEngineT<Form, Channels>::MixKernel(const int16_t* s, int32_t* out, int frames) {
    // The mix form is fixed at compile time, so each instantiation calls exactly one kernel with a
    // constant channel count.
    if constexpr (Form == CMixForm::Sse2) {
        speakerMixSse2(s, out, frames, Channels, ramp_);
    } else if constexpr (Form == CMixForm::Mmx) {
        speakerMixMmx(s, out, frames, Channels, ramp_);
    } else {
        speakerMixGeneric(s, out, frames, Channels, ramp_);
    }
}

// These six instantiations are the ones createSpeakerCueEngine can return.
template class CSpeakerCueEngineT<CMixForm::Generic, 4>;
template class CSpeakerCueEngineT<CMixForm::Generic, 6>;
template class CSpeakerCueEngineT<CMixForm::Mmx, 4>;
template class CSpeakerCueEngineT<CMixForm::Mmx, 6>;
template class CSpeakerCueEngineT<CMixForm::Sse2, 4>;
template class CSpeakerCueEngineT<CMixForm::Sse2, 6>;

// Any form other than SSE2 or MMX gets the generic kernel. Counts other than 4 and 6 get null.
C3DEngine* createSpeakerCueEngine(int speakers, CMixForm form, bool light) {
    const uint32_t tag = mrvTag("X017");
    if (speakers == 4) {
        switch (form) {
        case CMixForm::Sse2: return new (0, tag) CSpeakerCueEngineT<CMixForm::Sse2, 4>(light);
        case CMixForm::Mmx: return new (0, tag) CSpeakerCueEngineT<CMixForm::Mmx, 4>(light);
        default: return new (0, tag) CSpeakerCueEngineT<CMixForm::Generic, 4>(light);
        }
    }
    if (speakers == 6) {
        switch (form) {
        case CMixForm::Sse2: return new (0, tag) CSpeakerCueEngineT<CMixForm::Sse2, 6>(light);
        case CMixForm::Mmx: return new (0, tag) CSpeakerCueEngineT<CMixForm::Mmx, 6>(light);
        default: return new (0, tag) CSpeakerCueEngineT<CMixForm::Generic, 6>(light);
        }
    }
    return nullptr;
}

} // namespace mrv
