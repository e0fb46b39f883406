/*
 * Renders up to six input channels to stereo in blocks of 512 frames. Each Process form maps every
 * frame onto five positions with MapFrame and hands back the sample at the same index of the
 * previous block's output, then calls RunBlock once a block is full. RunBlock either mixes the
 * positions down with the preset's gains, or convolves them in the frequency domain with
 * per-position direct filters plus a shared tail filter fed by a send-weighted sum. Init allocates
 * every buffer, builds the twist table and the preset keys, and must come before SetFormat and any
 * processing. LoadPreset turns packed taps into filter spectra for the preset that FindPreset
 * picks.
 */
#include "audio/effects/multichannel/virtualiser.h"

#include <cmath>
#include <cstring>
#include <numbers>

#include "audio/effects/dsp/effect_status.h"
#include "audio/primitives/dispatch.h"
#include "audio/primitives/vector.h"

namespace mrv {

namespace {

// Every buffer is laid out in rows of N = 512 entries, one block.
constexpr int32_t N = CVirtualiser::kBlock;
constexpr float kTapScale = 0.0055242716f; // 1 / (128 sqrt 2)

// Aligned, tagged allocation of count elements; Init treats a null result as out of memory.
template <class T> T* allocate(size_t count) {
    return static_cast<T*>(mrvAllocAlignedTagged(count * sizeof(T), 0, mrvTag("00HD")));
}

// Adds conj(a x b) into acc over the block.
void addConjProduct(const Mrv32fc* a, const Mrv32fc* b, Mrv32fc* acc, int32_t from, int32_t to) {
    // The [from, to) range lets RunBlock add a single bin k when that bin's tailCount admits a
    // tail partition.
    for (int32_t k = from; k < to; ++k) {
        acc[k].re += a[k].re * b[k].re - a[k].im * b[k].im;
        acc[k].im -= a[k].re * b[k].im + a[k].im * b[k].re;
    }
}

} // namespace

// The count is clamped to 0..kMaxVirtualiserPresets so Init and FindPreset never index past keys;
// the blob array is kept by pointer.
CVirtualiser::CVirtualiser(const VirtualiserPresetBlob* presets, int32_t count)
    : presetBlobs(presets), presetCount(count < 0 ? 0 : count > kMaxVirtualiserPresets ? kMaxVirtualiserPresets : count) {}

CVirtualiser::~CVirtualiser() {
    if (fft != nullptr) mrvsFFTFree_C_32fc(fft);
    for (void* p : {static_cast<void*>(twist), static_cast<void*>(positionIn), static_cast<void*>(positionPrev),
                    static_cast<void*>(outBlock), static_cast<void*>(spectra), static_cast<void*>(direct),
                    static_cast<void*>(tail), static_cast<void*>(tailRing), static_cast<void*>(work)})
        mrvFreeAligned(p);
}

// Fails unless a preset for the current mode at 48000 Hz (or an any-rate preset) parses and loads,
// even though SetFormat sets the real rate later.
int32_t CVirtualiser::Init() {
    mrvInit();
    if (fft == nullptr && mrvsFFTInitAlloc_C_32fc(&fft, 9, 8, 1) != 0) return kFxBadArgument;
    twist = allocate<Mrv32fc>(N);
    positionIn = allocate<float>(kPositions * N);
    positionPrev = allocate<float>(kPositions * N);
    outBlock = allocate<float>(2 * N);
    spectra = allocate<Mrv32fc>(2 * kPositions * N);
    direct = allocate<Mrv32fc>(kPositions * 2 * 2 * N);
    tail = allocate<Mrv32fc>(2 * kTailParts * N);
    tailRing = allocate<Mrv32fc>(kTailParts * N);
    work = allocate<Mrv32fc>(3 * N);
    if (twist == nullptr || positionIn == nullptr || positionPrev == nullptr || outBlock == nullptr ||
        spectra == nullptr || direct == nullptr || tail == nullptr || tailRing == nullptr || work == nullptr)
        return kFxNoMemory;
    // w[n] turns a quarter of a 512-point bin per sample; e.g. w[256] = e^(j pi/4) / sqrt 2 =
    // (0.5, 0.5).
    for (int32_t n = 0; n < N; ++n) {
        const double a = std::numbers::pi * n / 1024.0;
        twist[n] = {float(std::cos(a) / std::sqrt(2.0)), float(std::sin(a) / std::sqrt(2.0))};
    }
    // Each slot is reset and only blobs that parse get valid keys, so FindPreset skips slots past
    // presetCount and blobs with a bad header.
    for (int32_t i = 0; i < kMaxVirtualiserPresets; ++i) {
        VirtualiserPresetHeader h;
        keys[i] = {};
        if (i < presetCount && parseVirtualiserHeader(presetBlobs[i], h))
            keys[i] = {h.rate, h.mode, true, h.anyRate};
    }
    const int32_t index = FindPreset(mode, 48000);
    if (index < 0 || LoadPreset(index) != 0) return kFxBadArgument;
    ClearAudio();
    return kFxOk;
}

// Returns the lowest matching index, so an earlier any-rate preset wins over a later exact-rate
// one; -1 when none matches.
int32_t CVirtualiser::FindPreset(int32_t m, uint32_t rate) const {
    for (int32_t i = 0; i < presetCount; ++i)
        if (keys[i].valid && keys[i].mode == m && (keys[i].anyRate || keys[i].rate == rate)) return i;
    return -1;
}

// In place; there is no inverse transform, so RunBlock transforms conjugated products forward
// instead.
void CVirtualiser::Forward(Mrv32fc* data) { mrvsFFTFwd_CToC_32fc(data, data, fft, nullptr); }

int32_t CVirtualiser::LoadPreset(int32_t index) {
    VirtualiserPresetHeader h;
    if (!parseVirtualiserHeader(presetBlobs[index], h)) return kFxBadArgument;
    // Clearing first leaves the filters of positions missing from the mask, and the tail when bit
    // 0 is clear, at zero so they add nothing.
    std::memset(direct, 0, sizeof(Mrv32fc) * kPositions * 4 * N);
    std::memset(tail, 0, sizeof(Mrv32fc) * 2 * kTailParts * N);
    // Mode 0 selects the mixdown path; any other mode convolves.
    convolve = h.mode != 0;
    std::memcpy(mixdown, h.mixdown, sizeof mixdown);
    std::memcpy(sendGain, h.sendGain, sizeof sendGain);
    // tailCount[k] counts the tail partitions bin k uses: j is k's distance from the nearer end of
    // the spectrum, and counting stops at the first limit j does not stay below. Example: limits
    // 300, 200, 100, 0 and k = 450 give j = 61 and count = 3.
    for (int32_t k = 0; k < N; ++k) {
        const int32_t j = k < N - 1 - k ? k : N - 1 - k;
        int32_t count = 0;
        while (count < kTailParts && j < h.tailBins[count]) ++count;
        tailCount[k] = uint8_t(count);
    }
    VirtualiserBlockReader reader(presetBlobs[index].data, h.length, h.dataOffset, h.maxBits, h.scaleExp);
    float taps[N];
    // Each decoded block is scaled, twisted and transformed in place into a filter spectrum. A
    // short or malformed blob stops the load with kFxBadArgument.
    auto load = [&](Mrv32fc* spectrum) {
        if (!reader.Next(taps)) return false;
        for (int32_t n = 0; n < N; ++n)
            spectrum[n] = {kTapScale * taps[n] * twist[n].re, kTapScale * taps[n] * twist[n].im};
        Forward(spectrum);
        return true;
    };
    // Blocks are consumed in stream order, so the indices here must match the ones RunBlock uses:
    // tail e * kTailParts + i, direct (p * 2 + e) * 2 + part.
    if (h.mask & 1)
        for (int32_t e = 0; e < 2; ++e)
            for (int32_t i = 0; i < kTailParts; ++i)
                if (!load(tail + size_t(e * kTailParts + i) * N)) return kFxBadArgument;
    // L and R share mask bit 2, so they are present or absent together.
    static constexpr uint8_t kBit[kPositions] = {2, 4, 2, 8, 16}; // L C R Ls Rs
    for (int32_t p = 0; p < kPositions; ++p) {
        if (!(h.mask & kBit[p])) continue;
        for (int32_t e = 0; e < 2; ++e)
            for (int32_t part = 0; part < 2; ++part)
                if (!load(direct + size_t((p * 2 + e) * 2 + part) * N)) return kFxBadArgument;
    }
    loadedPreset = index;
    return kFxOk;
}

// Clears only the signal history and block position; filters and gains stay as loaded.
void CVirtualiser::ClearAudio() {
    std::memset(positionIn, 0, sizeof(float) * kPositions * N);
    std::memset(positionPrev, 0, sizeof(float) * kPositions * N);
    std::memset(outBlock, 0, sizeof(float) * 2 * N);
    std::memset(spectra, 0, sizeof(Mrv32fc) * 2 * kPositions * N);
    std::memset(tailRing, 0, sizeof(Mrv32fc) * kTailParts * N);
    tailAt = 0;
    blockFill = 0;
}

// The preset for the new rate loads before channelCount and sampleRate change, so on failure both
// keep their old values.
int32_t CVirtualiser::SetFormat(int32_t channels, uint32_t rate) {
    if (channels < 1 || channels > 6) return kFxBadArgument;
    const int32_t index = FindPreset(mode, rate);
    if (index < 0 || LoadPreset(index) != 0) return kFxBadArgument;
    channelCount = channels;
    sampleRate = rate;
    ClearAudio();
    return kFxOk;
}

// Unlike SetFormat it keeps the audio history, so the ring and previous spectra carry into the new
// filters.
int32_t CVirtualiser::SetMode(int32_t newMode) {
    if (newMode == mode) return kFxOk;
    const int32_t index = FindPreset(newMode, sampleRate);
    if (index < 0 || LoadPreset(index) != 0) return kFxBadArgument; // the mode stays as it was
    mode = newMode;
    return kFxOk;
}

int32_t CVirtualiser::GetMode() { return mode; }

template <class Get> void CVirtualiser::MapFrame(int32_t f, Get get) {
    float pos[kPositions] = {};
    switch (channelCount) {
    case 1: pos[1] = get(0); break;
    case 2: pos[0] = get(0), pos[2] = get(1); break;
    case 3: pos[0] = get(0), pos[2] = get(1), pos[3] = pos[4] = get(2); break;
    case 4: pos[0] = get(0), pos[2] = get(1), pos[3] = get(2), pos[4] = get(3); break;
    case 5: pos[0] = get(0), pos[2] = get(1), pos[1] = get(2), pos[3] = get(3), pos[4] = get(4); break;
    // SetFormat accepts 1..6 channels, so only 6 arrives here.
    default: {
        const float lfe = get(3);
        pos[0] = get(0) + lfe, pos[2] = get(1) + lfe, pos[1] = get(2), pos[3] = get(4), pos[4] = get(5);
        break;
    }
    }
    // positionIn is position-major: row p holds the block's samples of position p.
    for (int32_t p = 0; p < kPositions; ++p) positionIn[p * N + f] = pos[p];
}

// Overwrites outBlock, which the Process forms read over the next N frames. positionPrev must
// still hold the previous block, so the copy at the end has to stay last.
void CVirtualiser::RunBlock() {
    float* outL = outBlock;
    float* outR = outBlock + N;
    if (!convolve) {
        for (int32_t n = 0; n < N; ++n) {
            float l = 0, r = 0;
            for (int32_t p = 0; p < kPositions; ++p) {
                // mixdown holds left and right gains interleaved per position.
                l += positionIn[p * N + n] * mixdown[2 * p];
                r += positionIn[p * N + n] * mixdown[2 * p + 1];
            }
            outL[n] = l, outR[n] = r;
        }
    } else {
        Mrv32fc* cur = spectra;
        Mrv32fc* prev = spectra + kPositions * N;
        // Last block's spectra are saved for the second direct partition before cur is
        // overwritten.
        std::memcpy(prev, cur, sizeof(Mrv32fc) * kPositions * N);
        Mrv32fc* ring = tailRing + size_t(tailAt) * N;
        // This block's slot in the ring receives the send-weighted sum of all position spectra,
        // the input of the tail.
        std::memset(ring, 0, sizeof(Mrv32fc) * N);
        for (int32_t p = 0; p < kPositions; ++p) {
            Mrv32fc* s = cur + p * N;
            const float* x0 = positionPrev + p * N;
            const float* x1 = positionIn + p * N;
            // Previous block goes in the real part and current block in the imaginary part, both
            // twisted, so one 512-point transform spans 1024 samples.
            for (int32_t n = 0; n < N; ++n)
                s[n] = {x0[n] * twist[n].re - x1[n] * twist[n].im, x0[n] * twist[n].im + x1[n] * twist[n].re};
            Forward(s);
            for (int32_t k = 0; k < N; ++k) ring[k].re += sendGain[p] * s[k].re, ring[k].im += sendGain[p] * s[k].im;
        }
        for (int32_t e = 0; e < 2; ++e) {
            // Rows 0 and 1 of work accumulate the left and right ears.
            Mrv32fc* acc = work + e * N;
            std::memset(acc, 0, sizeof(Mrv32fc) * N);
            for (int32_t p = 0; p < kPositions; ++p) {
                // Partition 0 filters this block's spectrum and partition 1 the previous one, 1024
                // taps of direct filter per position and ear.
                addConjProduct(cur + p * N, direct + size_t((p * 2 + e) * 2) * N, acc, 0, N);
                addConjProduct(prev + p * N, direct + size_t((p * 2 + e) * 2 + 1) * N, acc, 0, N);
            }
            // Partition i filters the slot written i blocks ago: with tailAt = 3, i = 5 reads slot
            // (3 - 5 + 12) % 12 = 10.
            for (int32_t i = 0; i < kTailParts; ++i) {
                const Mrv32fc* block = tailRing + size_t((tailAt - i + kTailParts) % kTailParts) * N;
                const Mrv32fc* part = tail + size_t(e * kTailParts + i) * N;
                for (int32_t k = 0; k < N; ++k)
                    if (i < tailCount[k]) addConjProduct(block, part, acc, k, k + 1);
            }
            // The forward transform of the conjugated sum is the conjugate of an unscaled inverse
            // transform; o[n] then takes the imaginary part of conj(acc[n] w[n]).
            Forward(acc);
            float* o = e == 0 ? outL : outR;
            for (int32_t n = 0; n < N; ++n) o[n] = -(acc[n].re * twist[n].im + acc[n].im * twist[n].re);
        }
        // Advanced after both ears, so both read the same slot for partition 0.
        tailAt = (tailAt + 1) % kTailParts;
    }
    std::memcpy(positionPrev, positionIn, sizeof(float) * kPositions * N);
}

// Input is interleaved with channelCount samples per frame, output interleaved stereo. Each output
// sample is read before RunBlock overwrites outBlock, so it comes from the previous block.
void CVirtualiser::ProcessToFloatStereo(float* out, const float* in, int32_t frames) {
    if (out == nullptr || in == nullptr) return;
    const int32_t ch = channelCount;
    for (int32_t f = 0; f < frames; ++f) {
        MapFrame(blockFill, [&](int c) { return in[size_t(f) * size_t(ch) + size_t(c)]; });
        out[2 * f] = outBlock[blockFill];
        out[2 * f + 1] = outBlock[N + blockFill];
        if (++blockFill == N) {
            RunBlock();
            blockFill = 0;
        }
    }
}

// in[c] must exist for every channel below channelCount, and out must hold two channel buffers.
void CVirtualiser::ProcessPlanar(const float* const* in, float* const* out, int32_t frames) {
    if (out == nullptr || in == nullptr) return;
    for (int32_t f = 0; f < frames; ++f) {
        MapFrame(blockFill, [&](int c) { return in[c][f]; });
        out[0][f] = outBlock[blockFill];
        out[1][f] = outBlock[N + blockFill];
        if (++blockFill == N) {
            RunBlock();
            blockFill = 0;
        }
    }
}

namespace {
// Scales by 2^31 and clamps in double, so the narrowing cast stays in range. Example: 0.5 gives
// 1073741824 as int32_t but 32767 as int16_t, and -1.0 gives exactly -2147483648.
template <class T> T clampOut(float v) {
    const double d = double(v) * 2147483648.0;
    constexpr double lo = sizeof(T) == 2 ? -32768.0 : -2147483648.0;
    constexpr double hi = sizeof(T) == 2 ? 32767.0 : 2147483647.0;
    // NaN compares unequal to itself and becomes 0.
    if (!(d == d)) return T(0);
    return T(d < lo ? lo : d > hi ? hi : d);
}
} // namespace

// Shared by both integer forms; each divides input by 2^31, so a 16-bit sample of 16384 enters as
// 2^-17.
template <class T> void CVirtualiser::IntegerToStereo(T* out, const T* in, int32_t frames) {
    if (out == nullptr || in == nullptr) return;
    const int32_t ch = channelCount;
    for (int32_t f = 0; f < frames; ++f) {
        MapFrame(blockFill, [&](int c) { return float(double(in[size_t(f) * size_t(ch) + size_t(c)]) / 2147483648.0); });
        out[2 * f] = clampOut<T>(outBlock[blockFill]);
        out[2 * f + 1] = clampOut<T>(outBlock[N + blockFill]);
        if (++blockFill == N) {
            RunBlock();
            blockFill = 0;
        }
    }
}

void CVirtualiser::Process32ToStereo(int32_t* out, const int32_t* in, int32_t frames) { IntegerToStereo(out, in, frames); }
void CVirtualiser::Process16ToStereo(int16_t* out, const int16_t* in, int32_t frames) { IntegerToStereo(out, in, frames); }

CVirtualiser* createVirtualiserWithPresets(int32_t channels, uint32_t sampleRate, const VirtualiserPresetBlob* presets,
                                           int32_t count) {
    // Uses the class's tagged operator new; a failed Init or SetFormat deletes the object, and its
    // destructor releases the buffers and the FFT descriptor.
    CVirtualiser* v = new (0, mrvTag("00HD")) CVirtualiser(presets, count);
    if (v == nullptr) return nullptr;
    if (v->Init() != 0 || v->SetFormat(channels, sampleRate) != 0) {
        delete v;
        return nullptr;
    }
    return v;
}

CVirtualiser* createVirtualiser(int32_t channels, uint32_t sampleRate) {
    int32_t count = 0;
    // The stored table has static storage, so it outlives the object that keeps a pointer to it.
    const VirtualiserPresetBlob* presets = storedVirtualiserPresets(&count);
    return createVirtualiserWithPresets(channels, sampleRate, presets, count);
}

} // namespace mrv
