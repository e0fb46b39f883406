// Cost of one engine cycle as the front end runs it (fresh input windows,
// BeginPass, ApplyPending, Render, EndPass) for 240 output frames of 48 kHz
// stereo 16-bit output, with 1, 16 and 64 voices of 44.1 kHz 16-bit input,
// so every cycle also converts 44.1 kHz to 48 kHz.
//
// - Positioned3D: 3D voices around the listener. On a stereo output the
//   first eight mono voices of the 3D bus take the binaural engine and the
//   rest the stereo panner, so 1 voice measures the binaural engine alone,
//   16 and 64 mostly panners. The bus lowers their quality to 16 (quadratic
//   interpolation); all of them share one converter group.
// - Panned3D: stereo 3D voices (the same tone in both channels), which
//   always take the stereo panner.
// - Mixed2D: plain mono voices through their channel-matrix mixers at
//   quality 256 (polyphase FIR), panned by their output volumes, also
//   sharing one converter group.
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

WAVEFORMATEXTENSIBLE format44k(int channels) {
    WAVEFORMATEXTENSIBLE f{};
    f.Format.wFormatTag = kWaveTagPcm;
    f.Format.nChannels = uint16_t(channels);
    f.Format.nSamplesPerSec = 44100;
    f.Format.wBitsPerSample = 16;
    f.Format.nBlockAlign = uint16_t(2 * channels);
    f.Format.nAvgBytesPerSec = 44100u * f.Format.nBlockAlign;
    return f;
}

struct Voice {
    CVoiceElement voice;
    size_t offset = 0;
};

void runCycles(benchmark::State& state, bool threeD, int channels) {
    const int count = int(state.range(0));
    // The voices outlive the engine, which lists them until it goes.
    std::vector<std::unique_ptr<Voice>> voices;
    auto engine = std::make_unique<CMixerEngine>();
    if (engine->Init(0) != 0 || engine->SetFormat(48000, 16, 2, 0x3) != 0) {
        state.SkipWithError("engine set-up failed");
        return;
    }
    // Twice the material, so a window never has to wrap.
    alignas(16) static int16_t material[2 * kInputFrames * 2];
    for (int i = 0; i < 2 * kInputFrames * channels; ++i) {
        const int frame = (i / channels) % kInputFrames;
        material[i] = int16_t(9000.0 * std::sin(2.0 * 3.14159265358979 * 440.0 * frame / 44100.0));
    }

    const WAVEFORMATEXTENSIBLE format = format44k(channels);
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
            v->voice.inputData = material + v->offset * size_t(channels);
            v->voice.inputBytes = uint32_t(1024 * 2 * channels);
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
        for (auto& v : voices)
            v->offset = (v->offset + v->voice.inputBytes / uint32_t(2 * channels)) % kInputFrames;
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kOutputFrames);
    state.counters["voices"] = double(count);
}

void BM_EngineCycle_Positioned3D(benchmark::State& state) { runCycles(state, true, 1); }
void BM_EngineCycle_Panned3D(benchmark::State& state) { runCycles(state, true, 2); }
void BM_EngineCycle_Mixed2D(benchmark::State& state) { runCycles(state, false, 1); }

BENCHMARK(BM_EngineCycle_Positioned3D)->Arg(1)->Arg(16)->Arg(64)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EngineCycle_Panned3D)->Arg(1)->Arg(16)->Arg(64)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EngineCycle_Mixed2D)->Arg(1)->Arg(16)->Arg(64)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
