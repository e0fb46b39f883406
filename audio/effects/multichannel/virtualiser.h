// Headphone and speaker virtualiser: renders up to six input channels to two
// outputs by partitioned fast convolution with stored filter sets (presets):
// each of five virtual speaker positions (L, C, R, Ls, Rs) has a 1024-tap
// filter per ear, and the send-weighted sum of the positions feeds a shared
// 6144-tap tail filter per ear; preset mode 0 mixes the positions down with
// fixed gains instead.
//
// Contract:
// - Presets are packed blobs (format in virtualiser_preset.h) chosen by mode
//   and rate: the first preset whose mode matches and whose rate matches or
//   is "any". createVirtualiser uses the library's stored presets;
//   createVirtualiserWithPresets takes the caller's (kept by pointer, they
//   must outlive the object). The key table and mixdown gains are per object.
// - createVirtualiser*(channels, rate): null when Init or SetFormat fails.
// - SetFormat(channels 1..6, rate): 0, or 0xC0000001 with nothing stored for
//   a bad channel count or no preset for the current mode at that rate;
//   success reloads the preset and clears all audio state.
// - SetMode(mode): 0 for the current mode or a loaded preset; 0xC0000001 and
//   nothing changed when no preset exists for (mode, rate).
// - Process forms: any number of frames; the output lags the input by 512
//   frames (the first 512 output frames are silent). Integer input is scaled
//   by 2^-31, output by 2^31, clamped (16-bit: -32768..32767) and truncated.
//   Input must not overlap output.
// - Input mapping to L C R Ls Rs: 1 ch: C; 2: L R; 3: L R, channel 2 to both
//   surrounds; 4: L R Ls Rs; 5: L R C Ls Rs (channels 0 1 2 3 4); 6: L R C,
//   LFE (channel 3) added to L and R, Ls Rs from channels 4 and 5.
// - No allocation while processing, no locks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "audio/effects/multichannel/virtualiser_preset.h"
#include "audio/primitives/alloc.h"
#include "audio/primitives/fft.h"

namespace mrv {

class CVirtualiser : public alignAllocator {
public:
    static constexpr int32_t kBlock = 512;
    static constexpr int32_t kPositions = 5;
    static constexpr int32_t kTailParts = 12;

    CVirtualiser(const VirtualiserPresetBlob* presets, int32_t presetCount);
    virtual ~CVirtualiser();
    virtual int32_t Init();
    virtual int32_t SetFormat(int32_t channels, uint32_t sampleRate);
    virtual void ProcessPlanar(const float* const* in, float* const* out, int32_t frames);
    virtual void ProcessToFloatStereo(float* out, const float* in, int32_t frames);
    virtual void Process32ToStereo(int32_t* out, const int32_t* in, int32_t frames);
    virtual void Process16ToStereo(int16_t* out, const int16_t* in, int32_t frames);
    virtual int32_t SetMode(int32_t newMode);
    virtual int32_t GetMode();

    int32_t channelCount = 2;
    uint32_t sampleRate = 48000;
    int32_t mode = 1;
    int32_t blockFill = 0;
    VirtualiserPresetKey keys[kMaxVirtualiserPresets] = {};
    float mixdown[10] = {};
    float sendGain[kPositions] = {};
    bool convolve = false;
    int32_t loadedPreset = -1;

private:
    int32_t FindPreset(int32_t m, uint32_t rate) const;
    int32_t LoadPreset(int32_t index);
    void ClearAudio();
    void RunBlock();
    // Frame f of an input, mapped to the five positions.
    template <class Get> void MapFrame(int32_t f, Get get);
    void Forward(Mrv32fc* data);
    template <class T> void IntegerToStereo(T* out, const T* in, int32_t frames);

    const VirtualiserPresetBlob* presetBlobs;
    int32_t presetCount;
    MrvsFFTDesc_C_32fc* fft = nullptr;
    Mrv32fc* twist = nullptr;          // w[n] = e^(j pi n / 1024) / sqrt 2
    float* positionIn = nullptr;       // 5 x 512 this block
    float* positionPrev = nullptr;     // 5 x 512 last block
    float* outBlock = nullptr;         // 512 stereo frames ready to go out
    Mrv32fc* spectra = nullptr;        // 5 x 512 this block, then 5 x 512 last block
    Mrv32fc* direct = nullptr;         // 5 positions x 2 ears x 2 partitions x 512
    Mrv32fc* tail = nullptr;           // 2 ears x 12 partitions x 512
    Mrv32fc* tailRing = nullptr;       // 12 x 512 summed spectra
    Mrv32fc* work = nullptr;           // 3 x 512
    int32_t tailAt = 0;
    uint8_t tailCount[kBlock] = {};
};

CVirtualiser* createVirtualiser(int32_t channels, uint32_t sampleRate);
CVirtualiser* createVirtualiserWithPresets(int32_t channels, uint32_t sampleRate,
                                           const VirtualiserPresetBlob* presets, int32_t count);

} // namespace mrv
