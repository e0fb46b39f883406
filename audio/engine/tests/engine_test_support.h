// Voices and formats for the mixer engine tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "audio/engine/mixer_engine.h"

namespace mrv::test {

inline WaveFormatExtensible makeFormat(int channels, int bits, int rate, bool isFloat = false) {
    WaveFormatExtensible f{};
    f.format.formatTag = isFloat ? kWaveFormatIeeeFloat : kWaveFormatPcm;
    f.format.channels = uint16_t(channels);
    f.format.samplesPerSec = uint32_t(rate);
    f.format.bitsPerSample = uint16_t(bits);
    f.format.blockAlign = uint16_t(channels * bits / 8);
    f.format.avgBytesPerSec = uint32_t(rate) * f.format.blockAlign;
    return f;
}

// A voice whose input window is a 16-byte aligned block of its own.
struct TestVoice {
    explicit TestVoice(const WaveFormatExtensible& f, int special = 0) {
        status = voice.SetFormat(&f.format, special);
    }
    // Points the window at `bytes` bytes of data (copied to aligned memory).
    void Feed(const void* data, size_t bytes) {
        storage.assign(bytes + 32, 0);
        auto base = reinterpret_cast<uintptr_t>(storage.data());
        auto* aligned = reinterpret_cast<uint8_t*>((base + 15) & ~uintptr_t(15));
        std::memcpy(aligned, data, bytes);
        voice.inputData = aligned;
        voice.inputBytes = uint32_t(bytes);
    }
    CVoiceElement voice;
    int32_t status = 0;
    std::vector<uint8_t> storage;
};

// An engine after Init(0) and SetFormat.
inline std::unique_ptr<CMixerEngine> makeEngine(int rate = 48000, int channels = 2, int bits = 16) {
    auto e = std::make_unique<CMixerEngine>();
    if (e->Init(0) != 0) return nullptr;
    if (e->SetFormat(rate, bits, channels, 0) != 0) return nullptr;
    return e;
}

// `count` copies of one IEC 61937 burst: the bytes of an AC-3 voice (16-bit
// stereo frames at 48 kHz).
inline std::vector<uint8_t> repeatedBursts(const std::vector<uint32_t>& burst, int count) {
    std::vector<uint8_t> bytes;
    for (int i = 0; i < count; ++i)
        bytes.insert(bytes.end(), reinterpret_cast<const uint8_t*>(burst.data()),
                     reinterpret_cast<const uint8_t*>(burst.data() + burst.size()));
    return bytes;
}

inline int busOf(CMixerEngine& e, const CVoiceElement& v) {
    for (int i = 0; i < kBusCount; ++i)
        if (v.bus == &e.Bus(i)) return i;
    return -1;
}

} // namespace mrv::test
