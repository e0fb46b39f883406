/*
 * Builds and maintains each voice's channel mixer, which adds the voice's samples, weighted by its
 * gain matrix, into the bus accumulator. createSupermix chooses a form from the sample width, the
 * resample quality, the bus sample size and the bus CPU word, then installs it on the voice.
 * Attach binds the form, sets up gain storage and marks the gains dirty. LoadGains later turns the
 * voice's float matrix into the form's table, either Q14 integers or floats. The generic integer
 * forms read unsigned 8-bit or signed 16-bit input and add 32-bit sums; the generic float form
 * adds float sums.
 */
#include "audio/convert/supermix.h"

#include "audio/convert/supermix_forms.h"
#include "audio/primitives/cpu_features.h"
#include "audio/primitives/fastmath.h"

#include <cstring>

namespace mrv {
namespace {


bool validBusChannels(int32_t m) { return m == 2 || m == 4 || m == 6 || m == 8; }

// A zero-filled float or int16 table used from its first 32-byte boundary.
void* allocTable(std::size_t bytes, uint32_t tag, void** block) {
    *block = mrvCallocTagged(bytes + 32, 1, 0, tag);
    if (*block == nullptr) return nullptr;
    // The 32 extra bytes let the address round up to the next 32-byte boundary and stay inside the
    // block. *block keeps the unrounded pointer for freeing.
    return reinterpret_cast<void*>((reinterpret_cast<uintptr_t>(*block) + 31) & ~uintptr_t(31));
}

// Adds a contribution into an accumulator word with two's-complement
// wrap-around, as the vector adds do.
inline int32_t wrapAdd(int32_t a, int32_t b) { return int32_t(uint32_t(a) + uint32_t(b)); }

inline int32_t saturate32(int64_t v) {
    return v > INT32_MAX ? INT32_MAX : (v < INT32_MIN ? INT32_MIN : int32_t(v));
}

// 8-bit samples are unsigned and centred on 128: 255 becomes 127 * 256 = 32512, and 0 becomes
// -32768. 16-bit samples are used as they are.
template <int Bits> inline int32_t sampleAt(const void* in, std::size_t i) {
    if constexpr (Bits == 8)
        return (int32_t(static_cast<const uint8_t*>(in)[i]) - 128) * 256;
    else
        return static_cast<const int16_t*>(in)[i];
}

// Width is the input sample width and M the bus channel count. gains_ is laid out by input row, so
// the gain from input j to output k is at j * M + k.
template <int Width, int M> class CSupermixIntForm final : public CSupermixInt {
public:
    CSupermixIntForm() : CSupermixInt(Width) {}
    void Mix(const void* in, void* out, int32_t frames) override {
        const int32_t n = inputChannels_;
        int32_t* o = static_cast<int32_t*>(out);
        for (int32_t f = 0; f < frames; ++f, o += M) {
            // x holds at most eight samples; createSupermix only builds a mixer for 1 to 8 input
            // channels.
            int32_t x[8];
            for (int32_t j = 0; j < n; ++j) x[j] = sampleAt<Width>(in, std::size_t(f) * n + j);
            for (int32_t k = 0; k < M; ++k) {
                // 64-bit sum: eight full-scale samples at gain 1.0 already
                // reach 2^32.
                int64_t sum = 0;
                for (int32_t j = 0; j < n; ++j) sum += int64_t(x[j]) * gains_[j * M + k];
                // Gains are Q14, with 16384 as 1.0: sample 1000 at gain 8192 gives 8192000 >> 14 =
                // 500. The sum is clipped to 32 bits before the wrapping add into the accumulator.
                o[k] = wrapAdd(o[k], saturate32(sum >> 14));
            }
        }
    }
};

template <int M> class CSupermixFltForm final : public CSupermixFlt {
public:
    void Mix(const void* in, void* out, int32_t frames) override {
        const int32_t n = inputChannels_;
        const float* x = static_cast<const float*>(in);
        float* o = static_cast<float*>(out);
        for (int32_t f = 0; f < frames; ++f, x += n, o += M) {
            for (int32_t k = 0; k < M; ++k) {
                float sum = 0.0f;
                for (int32_t j = 0; j < n; ++j) sum += x[j] * gains_[j * M + k];
                // The float form neither scales nor clips.
                o[k] += sum;
            }
        }
    }
};

// Bus channel counts other than 2, 4, 6 and 8 give null, which createSupermix reports as 4.
template <template <int> class T> CSupermix* newForM(int32_t m) {
    switch (m) {
    case 2: return new (0, kSupermixObjectTag) T<2>;
    case 4: return new (0, kSupermixObjectTag) T<4>;
    case 6: return new (0, kSupermixObjectTag) T<6>;
    case 8: return new (0, kSupermixObjectTag) T<8>;
    default: return nullptr;
    }
}
template <int M> using IntForm8 = CSupermixIntForm<8, M>;
template <int M> using IntForm16 = CSupermixIntForm<16, M>;

// Whether a mixer the voice already has still serves it.
bool mixerStillFits(const CSupermix* mixer, int32_t n, int32_t m, int32_t bits, int32_t quality,
                    int32_t busBytes) {
    if (mixer->InputChannels() != n || mixer->OutputChannels() != m) return false;
    const uint32_t w = mixer->InputWord();
    // Narrow input is kept when the mixer accepts either 8-bit or 16-bit integers.
    if (bits == 8 || bits == 16) return mrvFormatCovers(w, kFmtWidth16 | kFmtInteger) || mrvFormatCovers(w, kFmtWidth8 | kFmtInteger);
    if (bits == 24 || bits == 32) {
        // This mirrors createSupermix's path choice. Wide samples go through the 16-bit integer
        // path at linear or quadratic quality or on a 2-byte bus, and through the float path at
        // FIR quality on a 4-byte bus. Any other combination returns false, so the mixer is
        // rebuilt.
        if (busBytes == 2 || quality == kSrcQualityLinear || quality == kSrcQualityQuadratic)
            return mrvFormatCovers(w, kFmtWidth16 | kFmtInteger);
        if (quality == kSrcQualityFir && busBytes == 4) return mrvFormatCovers(w, kFmtWidth32 | kFmtFloat);
    }
    return false;
}

} // namespace

int32_t q14Gain32(float g) {
    // NaN is the only value unequal to itself; it maps to gain 0.
    if (!(g == g)) return 0;
    const float scaled = g * 16384.0f;
    if (scaled >= 2147483520.0f) return 2147483520;  // largest float below 2^31
    if (scaled <= -2147483648.0f) return INT32_MIN;
    // Example: g = 0.5 gives 8192, and g = 1.0 gives 16384.
    return mrvFloatToInt(scaled);
}

int16_t q14Gain16(float g) {
    if (!(g == g)) return 0;
    const float scaled = g * 16384.0f;
    if (scaled >= 32767.0f) return 32767;
    // The 16-bit table clamps symmetrically at ±32767, which limits gains to just under ±2.0.
    if (scaled <= -32767.0f) return -32767;
    return int16_t(mrvFloatToInt(scaled));
}

int32_t CSupermix::Attach(CMixVoice* voice) {
    // A null voice returns 2 and leaves the mixer unchanged.
    if (voice == nullptr) return 2;
    voice_ = voice;
    inputChannels_ = voice->Channels();
    outputChannels_ = voice->BusChannels();
    return 0;
}

// --- generic integer forms ---

int32_t CSupermixInt::Attach(CMixVoice* voice) {
    const int32_t st = CSupermix::Attach(voice);
    if (st != 0) return st;
    // Every cell starts at unity (16384), and marking the gains dirty makes the voice load the
    // real matrix later.
    for (int32_t& g : gains_) g = 16384;
    voice->MarkGainsDirty();
    return 0;
}

int32_t CSupermixInt::LoadGains() {
    // The voice's matrix uses the same j * m + k layout as gains_.
    if (voice_ == nullptr || !voice_->HasBus()) return 6;
    const float* g = voice_->GainMatrix();
    const int32_t m = outputChannels_;
    for (int32_t j = 0; j < inputChannels_; ++j)
        for (int32_t k = 0; k < m; ++k) gains_[j * m + k] = q14Gain32(g[j * m + k]);
    return 0;
}

CSupermix* newSupermixInt(int32_t bits, int32_t m) {
    if (bits == 8) return newForM<IntForm8>(m);
    if (bits == 16) return newForM<IntForm16>(m);
    return nullptr;
}

// --- generic float forms ---

CSupermixFlt::~CSupermixFlt() { mrvFree(tableBlock_); }

int32_t CSupermixFlt::Attach(CMixVoice* voice) {
    const int32_t st = CSupermix::Attach(voice);
    if (st != 0) return st;
    mrvFree(tableBlock_);
    // The old table is freed first so that a second Attach does not leak. gains_ is nulled so that
    // a failed allocation leaves LoadGains returning 4.
    gains_ = nullptr;
    const int32_t cells = inputChannels_ * outputChannels_;
    // The table holds one float per input-output pair plus 12 spare entries, zero-filled by the
    // allocator.
    gains_ = static_cast<float*>(allocTable(sizeof(float) * std::size_t(cells + 12), mrvTag("X011"), &tableBlock_));
    if (gains_ == nullptr) return 4;
    for (int32_t i = 0; i < cells; ++i) gains_[i] = 1.0f;
    voice->MarkGainsDirty();
    return 0;
}

int32_t CSupermixFlt::LoadGains() {
    if (voice_ == nullptr || !voice_->HasBus()) return 6;
    if (gains_ == nullptr) return 4;
    const float* g = voice_->GainMatrix();
    const int32_t cells = inputChannels_ * outputChannels_;
    // NaN gains are stored as 0.
    for (int32_t i = 0; i < cells; ++i) gains_[i] = (g[i] == g[i]) ? g[i] : 0.0f;
    return 0;
}

CSupermix* newSupermixFlt(int32_t m) { return newForM<CSupermixFltForm>(m); }

// --- MMX family: gains and set-up (the Mix kernels sit in supermix_mmx.cpp) ---

CSupermixMMX::CSupermixMMX(int32_t n, int32_t m, int32_t bits, bool dedicated)
    : CSupermix(dedicated ? (bits == 8 ? kFmtWordNarrow8 : kFmtWordNarrow16)
                          : (bits == 8 ? kFmtWordNarrow8Or16 : kFmtWordNarrow16),
                kFmtWordInt32),
      n_(n), m_(m), bits_(bits), dedicated_(dedicated) {}

CSupermixMMX::~CSupermixMMX() { mrvFree(tableBlock_); }

int32_t CSupermixMMX::Attach(CMixVoice* voice) {
    const int32_t st = CSupermix::Attach(voice);
    if (st != 0) return st;
    if (dedicated_) {
        mrvFree(tableBlock_);
        // The dedicated form gets a fresh 64-entry int16 table. The other form keeps its gains
        // inline.
        table_ = static_cast<int16_t*>(allocTable(sizeof(int16_t) * 64, mrvTag("X013"), &tableBlock_));
        if (table_ == nullptr) return 4;
    } else {
        // Full level from every real input channel; a mono voice's partner
        // slot stays 0.
        std::memset(inlineGains_, 0, sizeof(inlineGains_));
        for (int32_t j = 0; j < n_; ++j)
            for (int32_t k = 0; k < m_; ++k) inlineGains_[GainIndex(j, k, m_)] = 16384;
    }
    voice->MarkGainsDirty();
    return 0;
}

int32_t CSupermixMMX::LoadGains() {
    if (voice_ == nullptr || !voice_->HasBus()) return 6;
    int16_t* t = Table();
    // Returns 4 when there is no table to fill.
    if (t == nullptr) return 4;
    const float* g = voice_->GainMatrix();
    for (int32_t j = 0; j < n_; ++j)
        for (int32_t k = 0; k < m_; ++k) t[GainIndex(j, k, m_)] = q14Gain16(g[j * m_ + k]);
    return 0;
}

bool supermixMMXHasDedicated(int32_t n, int32_t m, int32_t bits) {
    // Dedicated kernels exist for mono to 2, 4 or 6 bus channels, and for 16-bit stereo to 6.
    if (n == 1) return m == 2 || m == 4 || m == 6;
    return n == 2 && m == 6 && bits == 16;
}

// --- SSE2 family: gains and set-up (the Mix kernels sit in supermix_quick_sse2.cpp) ---

CSupermixQuickSSE2::CSupermixQuickSSE2(int32_t n, int32_t m)
    : CSupermix(n == 6 ? kFmtWordNarrow16Padded6 : kFmtWordNarrow16, m == 6 ? kFmtWordInt32Padded6 : kFmtWordInt32),
      n_(n), m_(m) {}

CSupermixQuickSSE2::~CSupermixQuickSSE2() { mrvFree(tableBlock_); }

int32_t CSupermixQuickSSE2::Attach(CMixVoice* voice) {
    const int32_t st = CSupermix::Attach(voice);
    if (st != 0) return st;
    mrvFree(tableBlock_);
    // The table is sized by TableEntries for this n and m; the previous one is freed first.
    table_ = static_cast<int16_t*>(
        allocTable(sizeof(int16_t) * std::size_t(TableEntries(n_, m_)), mrvTag("X014"), &tableBlock_));
    if (table_ == nullptr) return 4;
    voice->MarkGainsDirty();
    return 0;
}

int32_t CSupermixQuickSSE2::LoadGains() {
    if (voice_ == nullptr || !voice_->HasBus()) return 6;
    if (table_ == nullptr) return 4;
    const float* g = voice_->GainMatrix();
    for (int32_t j = 0; j < n_; ++j)
        for (int32_t k = 0; k < m_; ++k) table_[GainIndex(j, k, m_)] = q14Gain16(g[j * m_ + k]);
    return 0;
}

// --- the factory ---

int32_t createSupermix(CMixVoice* voice) {
    // 6 when there is no voice or no bus to mix into.
    if (voice == nullptr || !voice->HasBus()) return 6;
    const int32_t n = voice->Channels();
    const int32_t m = voice->BusChannels();
    const int32_t bits = voice->BitsPerSample();
    const int32_t quality = voice->ResampleQuality();
    const int32_t busBytes = voice->BusBytesPerSample();

    // An existing mixer always has its gains marked dirty, and it is kept when it still fits the
    // voice's settings.
    if (CSupermix* old = voice->Mixer()) {
        voice->MarkGainsDirty();
        if (mixerStillFits(old, n, m, bits, quality, busBytes)) return 0;
        voice->SetMixer(nullptr);  // destroys it
    }
    if (!validBusChannels(m)) return 8;
    // The gain tables hold at most eight input channels, and only these
    // widths have a sample path.
    if (n < 1 || n > 8) return 8;
    if (bits != 8 && bits != 16 && bits != 24 && bits != 32) return 8;

    const uint32_t cpu = voice->BusCpuWord();
    const bool wide = bits == 24 || bits == 32;
    // Example: 24-bit samples at FIR quality on a 4-byte bus take the float path, while 24-bit at
    // linear quality are mixed as 16-bit integers.
    const bool floatPath = wide && !(quality == kSrcQualityLinear || quality == kSrcQualityQuadratic || busBytes == 2);
    const bool vectorN = n == 1 || n == 2 || n == 4 || n == 6 || n == 8;

    CSupermix* mixer = nullptr;
    if (floatPath) {
        // The SSE float form needs a vector-friendly input count; otherwise, or when it cannot be
        // built, the generic float form is used for the bus count.
        if ((cpu & kCpuSse) && vectorN) mixer = newSupermixFltSSE(n, m);
        if (mixer == nullptr) mixer = newSupermixFlt(m);
    } else {
        const int32_t width = wide ? 16 : bits;
        // The MMX and generic integer forms do not require vectorN.
        if ((cpu & kCpuSse2) && vectorN)
            mixer = newSupermixQuickSSE2(n, m);
        else if (cpu & kCpuMmx)
            mixer = newSupermixMMX(n, m, width);
        else
            mixer = newSupermixInt(width, m);
    }
    if (mixer == nullptr) return 4;

    // The mixer is installed before Attach so that a failed Attach can be undone through
    // SetMixer(nullptr). RecomputeGains runs even after a failed Attach.
    voice->SetMixer(mixer);
    const int32_t st = mixer->Attach(voice);
    if (st != 0) voice->SetMixer(nullptr);  // destroys the half-made mixer
    voice->RecomputeGains();
    return st;
}

} // namespace mrv
