#include "audio/engine/hrtf_engine.h"

#include "audio/convert/dft_resampler.h"
#include "audio/convert/linear_resampler.h"
#include "audio/engine/fft_convolver.h"
#include "audio/primitives/fastmath.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace mrv {

namespace {

constexpr int32_t kMeasuredRate = 48000;
constexpr int32_t kMeasuredPoints = 128;

// Scratch layout (bytes), all on 16-byte boundaries.
constexpr int32_t kPitchedAt = 0; // 240 mono samples
constexpr int32_t kTapsAt[2] = {480, 992};
constexpr int32_t kQ14At[2] = {1504, 1760};

// Nearest integer, halves to even, within lo..hi; not-a-number gives lo
// clamped from 0. The value is clamped before any conversion.
int32_t roundEven(double v, int32_t lo, int32_t hi) {
    if (std::isnan(v)) v = 0.0;
    if (v <= double(lo)) return lo;
    if (v >= double(hi)) return hi;
    double r = std::floor(v);
    const double d = v - r;
    if (d > 0.5 || (d == 0.5 && std::fmod(r, 2.0) != 0.0)) r += 1.0;
    return int32_t(r);
}

// The cell of a row for an azimuth: folded into 0..360, the left half
// mirrored onto the right.
void cellOfRow(int32_t row, double azimuth, int32_t* cell, int32_t* mirror) {
    double a = std::fmod(azimuth, 360.0);
    if (a < 0.0) a += 360.0;
    *mirror = 0;
    if (a > 180.0) {
        a = 360.0 - a;
        *mirror = 1;
    }
    const int32_t count = kHrtfRowCounts[row];
    *cell = roundEven(a / (360.0 / count), 0, count / 2);
}

} // namespace

CHrtfCellChoice hrtfLookup(float azimuth, float elevation) {
    CHrtfCellChoice c;
    const double az = std::isnan(azimuth) ? 0.0 : double(azimuth);
    const double el = std::isnan(elevation) ? 0.0 : double(elevation);
    if (el <= -90.0) {
        c.lowerRow = c.upperRow = 0;
        c.step = 0;
    } else if (el >= 90.0) {
        c.lowerRow = c.upperRow = kHrtfRows - 1;
        c.step = 0;
    } else {
        const int32_t nearest = roundEven((el + 90.0) / 10.0, 0, kHrtfRows - 1);
        const double a = el - (10.0 * nearest - 90.0);
        if (a >= 0.0) {
            c.lowerRow = nearest;
            c.upperRow = nearest + 1;
            c.step = roundEven(a / 2.5, 0, 4);
            if (c.upperRow > kHrtfRows - 1) {
                c.upperRow = kHrtfRows - 1;
                c.step = 0;
            }
        } else {
            c.lowerRow = nearest - 1;
            c.upperRow = nearest;
            c.step = roundEven((a + 10.0) / 2.5, 0, 4);
            if (c.lowerRow < 0) {
                c.lowerRow = 0;
                c.step = 0;
            }
        }
    }
    cellOfRow(c.lowerRow, az, &c.lowerCell, &c.lowerMirror);
    cellOfRow(c.upperRow, az, &c.upperCell, &c.upperMirror);
    return c;
}

CHrtfEngine::CHrtfEngine() {
    inputFormat_ = kFmtWordNarrow16;
    outputFormat_ = kFmtWordInt32;
}

CHrtfEngine::~CHrtfEngine() { Release(); }

void CHrtfEngine::Release() {
    delete resampler_;
    delete convolver_;
    delete dft_;
    mrvFreeAligned(ownScratch_);
    resampler_ = nullptr;
    convolver_ = nullptr;
    dft_ = nullptr;
    ownScratch_ = nullptr;
    work_ = nullptr;
}

int CHrtfEngine::Init(int channels, int bits, int speakerCount, const float* speakerVectors, C3DVoiceLink* voice) {
    if (bits != 16) return k3DFailed;
    const int base = C3DEngine::Init(channels, bits, speakerCount, speakerVectors, voice);
    if (base != k3DOk) return base;
    Release();
    keptChoice_ = CHrtfCellChoice{}; // the taps follow the rate
    keptSet_ = nullptr;

    resampler_ = createLinearResampler();
    if (resampler_ == nullptr) return k3DFailed;
    dft_ = new (0, mrvTag("X016")) CDftResampler();
    if (dft_ == nullptr) return k3DNoMemory;
    const uint32_t rate = inputRate_ > 0 ? uint32_t(inputRate_) : 0u;
    if (dft_->Init(kMeasuredRate, rate, kMeasuredPoints) != 0) return k3DNoMemory;
    taps_ = dft_->TargetLength();
    // The resizer scales its Q14 values by voiceRate / 48000, which keeps
    // them clear of saturation but would make a sound saved at 11025 Hz play
    // 13 dB quieter than the same sound at 48000 Hz. N taps at the voice
    // rate have the measured response at every bin only without that
    // factor, so the float taps take it out again.
    tapScale_ = float((1.0 / 16384.0) * (rate > 0 ? double(kMeasuredRate) / double(rate) : 1.0));

    convolver_ = createFftConvolver(taps_);
    if (convolver_ == nullptr) return k3DFailed;
    const int32_t size = GetScratchSize();
    ownScratch_ = static_cast<uint8_t*>(mrvAllocAlignedTagged(size_t(size), 0, mrvTag("X016")));
    if (ownScratch_ == nullptr || SetScratch(ownScratch_, size) != 0) return k3DFailed;

    set_ = hrtfSetForSelector(voice->HasBus() ? voice->BusHrtfSelector() : 1);
    const int32_t row = roundEven((double(elevation_) + 90.0) / 10.0, 0, kHrtfRows - 1);
    CHrtfCellChoice nearest;
    nearest.lowerRow = nearest.upperRow = row;
    cellOfRow(row, azimuth_, &nearest.lowerCell, &nearest.lowerMirror);
    nearest.upperCell = nearest.lowerCell;
    nearest.upperMirror = nearest.lowerMirror;

    // Both gains are still 0 here, so the voice starts from silent filters
    // and fades in over the convolver's crossfade after its first update.
    InterpolateCells(nearest);
    LoadFilters(voiceGains_[0] * gain_, voiceGains_[1] * gain_);
    // Nothing audible is in force yet: the first update must load the
    // filters of its direction even when that is the initial one.
    inForce_ = CHrtfCellChoice{};
    return k3DOk;
}

int CHrtfEngine::Reset(int channels, int bits, int speakerCount, const float* speakerVectors, C3DVoiceLink* voice) {
    if (voice == nullptr) return k3DBadArgument;
    // The filter length, the resizer's tables and the convolver's size all
    // follow the rate: another rate needs a new engine.
    if (bits != 16 || resampler_ == nullptr || dft_ == nullptr || convolver_ == nullptr ||
        voice->SampleRate() != inputRate_)
        return k3DUnsupported;
    const int base = C3DEngine::Init(channels, bits, speakerCount, speakerVectors, voice);
    if (base != k3DOk) return base;
    gain_ = 0.0f;
    resampler_->Reset();
    convolver_->Reset();
    // The scratch it last used may be gone with its bus; the bus's present
    // one serves, else a block of its own as a new engine has.
    int32_t lent = 0;
    void* area = voice->BusSharedScratch(&lent);
    if (area == nullptr || SetScratch(area, lent) != k3DOk) {
        const int32_t size = GetScratchSize();
        if (ownScratch_ == nullptr)
            ownScratch_ = static_cast<uint8_t*>(mrvAllocAlignedTagged(size_t(size), 0, mrvTag("X016")));
        if (ownScratch_ == nullptr || SetScratch(ownScratch_, size) != 0) return k3DFailed;
    }
    set_ = hrtfSetForSelector(voice->HasBus() ? voice->BusHrtfSelector() : 1);
    // Init loads filters scaled by the gains, both 0: every tap is zero (of
    // either sign), and so is every bin the convolver's Reset left in both
    // responses, which filter to the same silence. That load is counted, not
    // made again: resizing the spectra costs more than the rest of a reset.
    ++filterLoads_;
    inForce_ = CHrtfCellChoice{};
    return k3DOk;
}

void CHrtfEngine::InterpolateCells(const CHrtfCellChoice& c) {
    const float* lower = set_->rows[c.lowerRow] + size_t(c.lowerCell) * kHrtfCellFloats;
    const float* upper = set_->rows[c.upperRow] + size_t(c.upperCell) * kHrtfCellFloats;
    const float w = float(c.step) / 4.0f;
    for (int ear = 0; ear < 2; ++ear) {
        // A mirrored cell swaps the ears: its far-ear blocks feed the right.
        const int lo = (ear == 0) == (c.lowerMirror == 0) ? 0 : 2;
        const int up = (ear == 0) == (c.upperMirror == 0) ? 0 : 2;
        for (int part = 0; part < 2; ++part) {
            const float* a = lower + (lo + part) * kHrtfBins;
            const float* b = upper + (up + part) * kHrtfBins;
            float* dst = spectra_[2 * ear + part];
            for (int k = 0; k < kHrtfBins; ++k) dst[k] = a[k] + w * (b[k] - a[k]);
        }
    }
}

void CHrtfEngine::LoadFilters(float leftScale, float rightScale) {
    const float scale[2] = {leftScale, rightScale};
    float* taps[2];
    for (int ear = 0; ear < 2; ++ear) {
        int16_t* q14 = reinterpret_cast<int16_t*>(work_ + kQ14At[ear]);
        taps[ear] = reinterpret_cast<float*>(work_ + kTapsAt[ear]);
        dft_->ResizeSpectrum(spectra_[2 * ear], spectra_[2 * ear + 1], q14, 32767.0f);
        const float toTap = tapScale_ * scale[ear];
        for (int32_t i = 0; i < taps_; ++i) taps[ear][i] = float(q14[i]) * toTap;
    }
    const float* const filters[2] = {taps[0], taps[1]};
    convolver_->SetFilters(filters);
    ++filterLoads_;
}

void CHrtfEngine::UpdateGains() {
    if (convolver_ == nullptr || set_ == nullptr) return;
    convolver_->SetGains(voiceGains_[0] * gain_, voiceGains_[1] * gain_);
    const CHrtfCellChoice choice = hrtfLookup(azimuth_, elevation_);
    if (choice == inForce_) return;
    inForce_ = choice;
    if (choice == keptChoice_ && set_ == keptSet_) {
        // The taps of these cells were made before (a source that stays
        // put, or plays again where it stopped): the same numbers again.
        const float* const filters[2] = {keptTaps_[0], keptTaps_[1]};
        convolver_->SetFilters(filters);
        ++filterLoads_;
        return;
    }
    InterpolateCells(choice);
    LoadFilters(1.0f, 1.0f);
    for (int ear = 0; ear < 2; ++ear)
        std::memcpy(keptTaps_[ear], work_ + kTapsAt[ear], sizeof(float) * size_t(taps_));
    keptChoice_ = choice;
    keptSet_ = set_;
}

int CHrtfEngine::Process(const void* in, int32_t* out, int* inputFrames, int outputFrames) {
    const int available = *inputFrames;
    *inputFrames = 0;
    if (convolver_ == nullptr || in == nullptr || out == nullptr || available < 0) return 0;
    const int16_t* src = static_cast<const int16_t*>(in);
    int16_t* pitched = reinterpret_cast<int16_t*>(work_ + kPitchedAt);
    int consumed = 0, produced = 0;
    while (produced < outputFrames) {
        int chunkOut = outputFrames - produced < kHrtfChunkFrames ? outputFrames - produced : kHrtfChunkFrames;
        int chunkIn = available - consumed;
        resampler_->CalcFrames(&chunkIn, &chunkOut);
        if (chunkOut <= 0) break;
        const int n = resampler_->Process(src + consumed, pitched, &chunkIn, chunkOut);
        consumed += chunkIn;
        if (n <= 0) break;
        convolver_->Process(pitched, out + 2 * produced, n);
        produced += n;
    }
    *inputFrames = consumed;
    return produced;
}

void CHrtfEngine::FramesNeeded(int* inputFrames, int* outputFrames) {
    if (resampler_ == nullptr) {
        C3DEngine::FramesNeeded(inputFrames, outputFrames);
        return;
    }
    resampler_->CalcFrames(inputFrames, outputFrames);
}

void CHrtfEngine::SetPitch(float ratio) {
    C3DEngine::SetPitch(ratio);
    if (resampler_ != nullptr) resampler_->SetRatio(ratio);
}

int32_t CHrtfEngine::GetScratchSize() {
    return kHrtfScratchBytes + (convolver_ != nullptr ? convolver_->GetScratchSize() : kFftConvolverScratchBytes);
}

int CHrtfEngine::SetScratch(void* p, int32_t size) {
    if (p == nullptr || size < GetScratchSize() || (reinterpret_cast<uintptr_t>(p) & 15) != 0) return k3DBadScratch;
    uint8_t* area = static_cast<uint8_t*>(p);
    if (convolver_ != nullptr && convolver_->SetScratch(area + kHrtfScratchBytes, size - kHrtfScratchBytes) != 0)
        return k3DBadScratch;
    work_ = area;
    if (ownScratch_ != nullptr && ownScratch_ != area) {
        mrvFreeAligned(ownScratch_);
        ownScratch_ = nullptr;
    }
    return k3DOk;
}

void CHrtfEngine::DirectionToAngles(const float* v, float* azimuth, float* elevation) {
    verticalPolarAngles(v, azimuth, elevation);
}

int32_t CHrtfEngine::TailFrames() const {
    if (convolver_ == nullptr) return C3DEngine::TailFrames();
    const int64_t out = int64_t(convolver_->BlockLength()) + taps_ + 2;
    const int64_t in = (out * step_ + 4095) / 4096 + 3;
    return int32_t(in < 65536 ? in : 65536);
}

void CHrtfEngine::SelectHrtfSet() {
    if (voice_ == nullptr || !voice_->HasBus()) return;
    const CHrtfSet* set = hrtfSetForSelector(voice_->BusHrtfSelector());
    if (set != set_) {
        set_ = set;
        inForce_ = CHrtfCellChoice{};
    }
}

} // namespace mrv
