// The EAX scenes that al_eax_player plays through mrv_oal.dll and that the
// SceneEax* checks in wav_checks read back from the sink's WAV file.
//
// Reverb: a 1 kHz tone burst in front of the listener with the EAX 2.0
// environment "generic" (0), then, once its tail has died away, the same
// burst with "hangar" (10). Occlusion: a burst of two tones (200 Hz and
// 5 kHz) in front of the listener, then the same with full occlusion
// (-10000 mB at 5 kHz) and the default low-frequency ratio 0.25, which
// muffles the sound: 200 Hz at -10000 x 0.25 = -2500 mB, 5 kHz at -100 dB;
// no listener property is set, so no reverb colours it.
#pragma once

#include "audio/include/mrv_oal/al.h"

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace sceneEax {

constexpr int kRate = 48000;
constexpr int kBurstFrames = kRate * 3 / 10;  // 0.3 s
constexpr int kReverbGapMs = 3000;            // after each reverb burst: room for its tail
constexpr int kOcclusionGapMs = 400;
constexpr uint32_t kGeneric = 0, kHangar = 10;
constexpr int32_t kFullOcclusion = -10000;
constexpr float kOcclusionLfRatio = 0.25f;    // the EAX 2.0 default
constexpr double kLowHz = 200.0, kHighHz = 5000.0, kToneHz = 1000.0;
constexpr double kPi = 3.14159265358979323846;

// The EAX 2.0 property sets (the published GUIDs).
inline const MrvGuid kListener2 = {0x0306A6A8, 0xB224, 0x11D2, {0x99, 0xE5, 0x00, 0x00, 0xE8, 0xD8, 0xC7, 0x22}};
inline const MrvGuid kBuffer2 = {0x0306A6A7, 0xB224, 0x11D2, {0x99, 0xE5, 0x00, 0x00, 0xE8, 0xD8, 0xC7, 0x22}};
constexpr uint32_t kEnvironmentId = 11, kOcclusionId = 9, kOcclusionLfRatioId = 10;

// A burst of sines at the given frequencies, each of `amplitude`, with 5 ms
// raised-cosine ends so that it starts and stops without a click.
inline std::vector<int16_t> burst(std::initializer_list<double> hz, double amplitude) {
    std::vector<int16_t> x(kBurstFrames);
    const int ramp = kRate / 200;
    for (int i = 0; i < kBurstFrames; ++i) {
        double v = 0;
        for (double f : hz) v += amplitude * std::sin(2 * kPi * f * i / kRate);
        const int edge = i < kBurstFrames - 1 - i ? i : kBurstFrames - 1 - i;
        if (edge < ramp) v *= 0.5 - 0.5 * std::cos(kPi * edge / ramp);
        x[std::size_t(i)] = int16_t(std::lround(v));
    }
    return x;
}

} // namespace sceneEax
