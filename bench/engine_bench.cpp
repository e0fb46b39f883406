// Cost of one engine cycle as the front end runs it (fresh input windows,
// BeginPass, ApplyPending, Render, EndPass) for 240 output frames of 48 kHz
// stereo 16-bit output, with 1, 16 and 64 voices of 44.1 kHz mono 16-bit
// input, so every cycle also converts 44.1 kHz to 48 kHz.
//
// - panned_3d: 3D voices around the listener. On a stereo output they get
//   the stereo panner (the binaural engine is not part of the build); the
//   bus lowers their quality to 16 (quadratic interpolation), and all of
//   them share one converter group.
// - mixed_2d: plain voices through their channel-matrix mixers at quality
//   256 (polyphase FIR), also sharing one converter group.
#include "audio/engine/mixer_engine.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using namespace mrv;

constexpr int kOutputFrames = 240;
constexpr int kInputFrames = 4096; // looped source material per voice

WAVEFORMATEXTENSIBLE monoFormat() {
    WAVEFORMATEXTENSIBLE f{};
    f.Format.wFormatTag = kWaveTagPcm;
    f.Format.nChannels = 1;
    f.Format.nSamplesPerSec = 44100;
    f.Format.wBitsPerSample = 16;
    f.Format.nBlockAlign = 2;
    f.Format.nAvgBytesPerSec = 88200;
    return f;
}

struct Voice {
    CVoiceElement voice;
    size_t offset = 0;
};

void runCycles(benchmark::State& state, bool threeD) {
    const int count = int(state.range(0));
    auto engine = std::make_unique<CMixerEngine>();
    if (engine->Init(0) != 0 || engine->SetFormat(48000, 16, 2, 0x3) != 0) {
        state.SkipWithError("engine set-up failed");
        return;
    }
    // Twice the material, so a window never has to wrap.
    alignas(16) static int16_t material[2 * kInputFrames];
    for (int i = 0; i < 2 * kInputFrames; ++i)
        material[i] = int16_t(9000.0 * std::sin(2.0 * 3.14159265358979 * 440.0 * (i % kInputFrames) / 44100.0));

    const WAVEFORMATEXTENSIBLE format = monoFormat();
    std::vector<std::unique_ptr<Voice>> voices;
    for (int i = 0; i < count; ++i) {
        voices.push_back(std::make_unique<Voice>());
        CVoiceElement& v = voices.back()->voice;
        v.SetFormat(&format.Format, 0);
        v.listener = engine->GetListenerParams();
        int32_t want3D = threeD ? 1 : 0;
        if (engine->AttachVoice(&v, &want3D, 0) != 0 || want3D != (threeD ? 1 : 0)) {
            state.SkipWithError("attach failed");
            return;
        }
        if (threeD) {
            const float angle = 6.2831853f * float(i) / float(count);
            const float at[3] = {4.0f * std::sin(angle), 0.0f, 4.0f * std::cos(angle)};
            v.source3D.SetPosition(at);
            v.Commit3D();
        } else {
            int32_t right = -(i % 12) * 65536; // a little panning per voice
            v.SetOutputVolume(1, &right);
        }
        engine->Play(&v);
        voices.back()->offset = size_t(i * 37) % kInputFrames;
    }

    alignas(16) static int16_t out[kOutputFrames * 2];
    for (auto _ : state) {
        for (auto& v : voices) {
            v->voice.inputData = material + v->offset;
            v->voice.inputBytes = 1024 * 2;
        }
        engine->BeginPass();
        engine->ApplyPending();
        uint32_t bytes = sizeof(out);
        const uint32_t written = engine->Render(out, &bytes);
        engine->EndPass();
        if (written != sizeof(out)) {
            state.SkipWithError("short render");
            break;
        }
        for (auto& v : voices) v->offset = (v->offset + v->voice.inputBytes / 2) % kInputFrames;
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kOutputFrames);
    state.counters["voices"] = double(count);
    for (auto& v : voices) engine->Detach(&v->voice);
}

void BM_EngineCycle_Panned3D(benchmark::State& state) { runCycles(state, true); }
void BM_EngineCycle_Mixed2D(benchmark::State& state) { runCycles(state, false); }

BENCHMARK(BM_EngineCycle_Panned3D)->Arg(1)->Arg(16)->Arg(64)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EngineCycle_Mixed2D)->Arg(1)->Arg(16)->Arg(64)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
