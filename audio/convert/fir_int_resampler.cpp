#include "audio/convert/fir_int_resampler.h"

#include "audio/convert/fir_kernels.h"
#include "audio/primitives/alloc.h"

#include <cstring>

namespace mrv {

namespace {

constexpr uint32_t kTagGeneric = mrvTag("X005");
constexpr int kPairRingFrames = 33; // 32 taps plus the frame before the window
constexpr int kPairRingWords = 2 * kPairRingFrames * 2;

bool evenChannels(int channels, int most) { return channels >= 2 && channels <= most && channels % 2 == 0; }

// Exact dot product of one channel of a stereo ring window with a row.
inline int64_t dotPair(const int32_t* window, const int32_t* row) {
    int64_t s = 0;
    for (int j = 0; j < kFirIntTaps; ++j) s += int64_t(window[2 * j]) * row[j];
    return s;
}

} // namespace

CONFILTERSRC::CONFILTERSRC(int channels) : CFirResamplerBase(channels, kFirIntTaps) {}

CONFILTERSRC::~CONFILTERSRC() {
    mrvFree(m_ringsRaw);
    mrvFree(m_rowsRaw);
    mrvFree(m_rowTableRaw);
}

int CONFILTERSRC::Init(uint32_t inRate, uint32_t outRate, int channels, void* stagingArea) {
    if (!evenChannels(channels, 8)) return kSrcUnsupported;
    StartInit(inRate, outRate, channels);
    m_taps = kFirIntTaps;
    const int pairs = channels / 2;
    m_rings = static_cast<int32_t*>(AllocAligned32(std::size_t(pairs) * kPairRingWords * 4, kTagGeneric, &m_ringsRaw));
    m_rows = static_cast<int32_t*>(AllocAligned32(kFirIntPhases * kFirIntTaps * 4, kTagGeneric, &m_rowsRaw));
    m_rowTable = static_cast<int32_t**>(AllocAligned32(kFirIntPhases * sizeof(int32_t*), kTagGeneric, &m_rowTableRaw));
    if (m_rings == nullptr || m_rows == nullptr || m_rowTable == nullptr) return kSrcNoClass;
    for (int k = 0; k < kFirIntPhases; ++k) m_rowTable[k] = m_rows + k * kFirIntTaps;
    UseSet(m_set);
    return ReplaceInputBuffer(stagingArea, kTagGeneric, 0, channels);
}

void CONFILTERSRC::UseSet(FirSet set) {
    if (m_rowTable == nullptr) return;
    for (int k = 0; k < kFirIntPhases; ++k)
        for (int j = 0; j < kFirIntTaps; ++j) m_rowTable[k][j] = firIntTap(set, k, j);
}

int CONFILTERSRC::Process(void* out, int samples) {
    int32_t* const dst = static_cast<int32_t*>(out);
    const int pairs = m_channels / 2;
    auto push = [&](const uint8_t* bytes) {
        const int32_t* frame = reinterpret_cast<const int32_t*>(bytes);
        for (int p = 0; p < pairs; ++p) {
            int32_t* ring = m_rings + p * kPairRingWords;
            for (int c = 0; c < 2; ++c) {
                ring[2 * m_ringIndex + c] = frame[2 * p + c];
                ring[2 * (m_ringIndex + kPairRingFrames) + c] = frame[2 * p + c];
            }
        }
        m_ringIndex = m_ringIndex == kPairRingFrames - 1 ? 0 : m_ringIndex + 1;
    };
    auto compute = [&](int frame, uint32_t phase) {
        const int k = int(phase >> 12);
        const int64_t f = phase & 4095;
        const int32_t* rowA = m_rowTable[k];
        const int32_t* rowB = m_rowTable[(k - 1) & 7];
        // Phase 0 interpolates from phase 7 over the window one frame older.
        const int olderB = k == 0 ? 1 : 0;
        int32_t* o = dst + frame * m_channels;
        for (int p = 0; p < pairs; ++p) {
            const int32_t* ring = m_rings + p * kPairRingWords;
            const int32_t* winA = ring + 2 * (m_ringIndex + 1);
            const int32_t* winB = winA - 2 * olderB;
            for (int c = 0; c < 2; ++c) {
                // 64-bit sums: a loud group (several voices summed) would
                // overflow 32-bit products and sums.
                const int64_t a = dotPair(winA + c, rowA);
                const int64_t b = dotPair(winB + c, rowB);
                const int64_t v = ((((a - b) >> 15) * f) >> 12) + (b >> 15);
                o[2 * p + c] = firAddSat32(o[2 * p + c], v);
            }
        }
    };
    return RunFrames(samples, m_channels, push, compute);
}

// ---- 16-bit forms ------------------------------------------------------------

CFirInt16Base::~CFirInt16Base() {
    mrvFree(m_ringsRaw);
    mrvFree(m_rowTableRaw);
}

int CFirInt16Base::AllocRings(int channels) {
    m_rings = static_cast<int16_t*>(AllocAligned32(std::size_t(channels) * 128 * 2, m_tag, &m_ringsRaw));
    m_rowTable =
        static_cast<const int16_t**>(AllocAligned32(kFirIntPhases * sizeof(int16_t*), m_tag, &m_rowTableRaw));
    return (m_rings == nullptr || m_rowTable == nullptr) ? kSrcNoClass : kSrcOk;
}

void CFirInt16Base::PushFrame(const uint8_t* bytes) {
    const int32_t* frame = reinterpret_cast<const int32_t*>(bytes);
    for (int c = 0; c < m_channels; ++c) {
        const int16_t v = int16_t(firSat16(frame[c]));
        m_rings[c * 128 + m_ringIndex] = v;
        m_rings[c * 128 + m_ringIndex + 64] = v;
    }
    m_ringIndex = (m_ringIndex + 1) & 63;
}

CONFILTERSRCMMX::CONFILTERSRCMMX(int channels) : CFirInt16Base(channels, kFirIntTaps, mrvTag("X006")) {}

CONFILTERSRCMMX::~CONFILTERSRCMMX() { mrvFree(m_rowsRaw); }

int CONFILTERSRCMMX::Init(uint32_t inRate, uint32_t outRate, int channels, void* stagingArea) {
    if (!evenChannels(channels, 6)) return kSrcUnsupported;
    StartInit(inRate, outRate, channels);
    m_taps = kFirIntTaps;
    if (AllocRings(channels) != kSrcOk) return kSrcNoClass;
    m_rows = static_cast<int16_t*>(AllocAligned32(kFirIntPhases * kFirIntTaps * 2, m_tag, &m_rowsRaw));
    if (m_rows == nullptr) return kSrcNoClass;
    for (int k = 0; k < kFirIntPhases; ++k) m_rowTable[k] = m_rows + k * kFirIntTaps;
    UseSet(m_set);
    return ReplaceInputBuffer(stagingArea, m_tag, 0, channels);
}

void CONFILTERSRCMMX::UseSet(FirSet set) {
    if (m_rows == nullptr) return;
    for (int k = 0; k < kFirIntPhases; ++k)
        for (int j = 0; j < kFirIntTaps; ++j) m_rows[k * kFirIntTaps + j] = int16_t(firIntTap(set, k, j));
}

int CONFILTERSRCMMX::Process(void* out, int samples) {
    int32_t* const dst = static_cast<int32_t*>(out);
    return RunFrames(
        samples, m_channels, [&](const uint8_t* frame) { PushFrame(frame); },
        [&](int frame, uint32_t phase) {
            firIntFrameMmx(m_rings, m_channels, m_ringIndex, m_rows, phase, dst + frame * m_channels);
        });
}

FastFIRSRC_SSE2::FastFIRSRC_SSE2(int channels, bool padded6)
    : CFirInt16Base(channels, kFirIntMergedPairs, mrvTag("X018")) {
    if (padded6) m_acceptedFormat = kFmtWordInt32Padded6;
}

int FastFIRSRC_SSE2::Init(uint32_t inRate, uint32_t outRate, int channels, void* stagingArea) {
    const bool padded = (m_acceptedFormat & kFmtPadded6) != 0;
    if (!evenChannels(channels, 8) || (padded && channels != 6)) return kSrcUnsupported;
    StartInit(inRate, outRate, channels);
    m_taps = kFirIntMergedPairs;
    if (AllocRings(channels) != kSrcOk) return kSrcNoClass;
    UseSet(m_set);
    const int staging = StagingChannels(channels);
    if (staging < 0) return kSrcRefused;
    return ReplaceInputBuffer(stagingArea, m_tag, 0, staging);
}

void FastFIRSRC_SSE2::UseSet(FirSet set) {
    if (m_rowTable == nullptr) return;
    const int16_t* merged = firIntMergedRows(set);
    for (int k = 0; k < kFirIntPhases; ++k) m_rowTable[k] = merged + k * kFirIntMergedPairs * 2;
}

int FastFIRSRC_SSE2::Process(void* out, int samples) {
    int32_t* const dst = static_cast<int32_t*>(out);
    const int staging = (m_acceptedFormat & kFmtPadded6) ? 8 : m_channels;
    return RunFrames(
        samples, staging, [&](const uint8_t* frame) { PushFrame(frame); },
        [&](int frame, uint32_t phase) {
            firIntFrameSse2(m_rings, m_channels, m_ringIndex, m_rowTable[0], phase, dst + frame * m_channels);
        });
}

} // namespace mrv
