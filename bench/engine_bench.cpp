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
// - Hrtf7Panned60: the 3D load of a busy game scene: 7 mono voices on the
//   binaural engine (attached first, while the bus has room for it) and 60
//   stereo voices on the stereo panner, 67 voices in all.
#include "audio/engine/hrtf_engine.h"
#include "audio/engine/mixer_engine.h"
#include "audio/primitives/fft_forms.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <vector>

namespace {

using namespace mrv;

constexpr int kOutputFrames = 240;
constexpr int kInputFrames = 4096; // looped source material per voice

WaveFormatExtensible format44k(int channels) {
    WaveFormatExtensible f{};
    f.format.formatTag = kWaveFormatPcm;
    f.format.channels = uint16_t(channels);
    f.format.samplesPerSec = 44100;
    f.format.bitsPerSample = 16;
    f.format.blockAlign = uint16_t(2 * channels);
    f.format.avgBytesPerSec = 44100u * f.format.blockAlign;
    return f;
}

struct Voice {
    CVoiceElement voice;
    size_t offset = 0;
};

// `count` voices of `channels` channels each.
struct VoiceSet {
    int count;
    int channels;
};

// Twice the material, so a window never has to wrap.
const int16_t* material(int channels) {
    alignas(16) static int16_t mono[2 * kInputFrames], stereo[2 * kInputFrames * 2];
    int16_t* m = channels == 1 ? mono : stereo;
    for (int i = 0; i < 2 * kInputFrames * channels; ++i) {
        const int frame = (i / channels) % kInputFrames;
        m[i] = int16_t(9000.0 * std::sin(2.0 * 3.14159265358979 * 440.0 * frame / 44100.0));
    }
    return m;
}

// Runs engine cycles with the voice sets attached in order. `binaural` is the
// number of voices that must have taken the binaural engine (-1: unchecked).
// `mode` and `outputChannels` choose the engine mode and its output layout.
void runCycles(benchmark::State& state, bool threeD, std::initializer_list<VoiceSet> sets, int binaural = -1,
               int mode = 0, int outputChannels = 2) {
    int total = 0;
    for (const VoiceSet& set : sets) total += set.count;
    // The voices outlive the engine, which lists them until it goes.
    std::vector<std::unique_ptr<Voice>> voices;
    std::vector<int> voiceChannels;
    auto engine = std::make_unique<CMixerEngine>();
    if (engine->Init(mode) != 0 || engine->SetFormat(48000, 16, outputChannels, 0x3) != 0) {
        state.SkipWithError("engine set-up failed");
        return;
    }
    const int16_t* mono = material(1);
    const int16_t* stereo = material(2);

    int i = 0;
    for (const VoiceSet& set : sets) {
        const WaveFormatExtensible format = format44k(set.channels);
        for (int k = 0; k < set.count; ++k, ++i) {
            voices.push_back(std::make_unique<Voice>());
            voiceChannels.push_back(set.channels);
            CVoiceElement& v = voices.back()->voice;
            v.SetFormat(&format.format, 0);
            v.listener = engine->GetListenerParams();
            int32_t want3D = threeD ? 1 : 0;
            if (engine->AttachVoice(&v, &want3D, 0) != 0 || want3D != (threeD ? 1 : 0)) {
                state.SkipWithError("attach failed");
                return;
            }
            if (threeD) {
                const float angle = 6.2831853f * float(i) / float(total);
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
    }

    alignas(16) static int16_t out[kOutputFrames * 8];
    const uint32_t outBytes = uint32_t(kOutputFrames * outputChannels * 2);
    bool counted = false;
    for (auto _ : state) {
        for (size_t k = 0; k < voices.size(); ++k) {
            const int channels = voiceChannels[k];
            Voice& v = *voices[k];
            v.voice.inputData = (channels == 1 ? mono : stereo) + v.offset * size_t(channels);
            v.voice.inputBytes = uint32_t(1024 * 2 * channels);
        }
        engine->BeginPass();
        engine->ApplyPending();
        uint32_t bytes = outBytes;
        const uint32_t written = engine->Render(out, &bytes);
        engine->EndPass();
        if (written != outBytes) {
            state.SkipWithError("short render");
            break;
        }
        if (!counted && binaural >= 0) {
            // The engines exist from the first pass on.
            counted = true;
            int found = 0;
            for (auto& v : voices) found += dynamic_cast<CHrtfEngine*>(v->voice.Engine()) != nullptr;
            if (found != binaural) {
                state.SkipWithError("the voices did not take the expected engines");
                break;
            }
        }
        for (size_t k = 0; k < voices.size(); ++k) {
            Voice& v = *voices[k];
            v.offset = (v.offset + v.voice.inputBytes / uint32_t(2 * voiceChannels[k])) % kInputFrames;
        }
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kOutputFrames);
    state.counters["voices"] = double(total);
}

int voicesArg(const benchmark::State& state) { return int(state.range(0)); }
void BM_EngineCycle_Positioned3D(benchmark::State& state) { runCycles(state, true, {{voicesArg(state), 1}}); }
void BM_EngineCycle_Panned3D(benchmark::State& state) { runCycles(state, true, {{voicesArg(state), 2}}); }
void BM_EngineCycle_Mixed2D(benchmark::State& state) { runCycles(state, false, {{voicesArg(state), 1}}); }
void BM_EngineCycle_Hrtf7Panned60(benchmark::State& state) { runCycles(state, true, {{7, 1}, {60, 2}}, 7); }
// 48 mono and 16 stereo 2D voices per mode: the stereo ones take the decoders
// (modes 1, 2) or the upmix path (mode 4). Arg: mode; output 2, 6, 8, 6 ch.
void BM_EngineCycle_Mode(benchmark::State& state) {
    const int mode = voicesArg(state);
    const int channels = mode == 0 ? 2 : mode == 2 ? 8 : 6;
    runCycles(state, false, {{48, 1}, {16, 2}}, -1, mode, channels);
}

BENCHMARK(BM_EngineCycle_Positioned3D)->Arg(1)->Arg(16)->Arg(64)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EngineCycle_Panned3D)->Arg(1)->Arg(16)->Arg(64)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EngineCycle_Mixed2D)->Arg(1)->Arg(16)->Arg(64)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EngineCycle_Hrtf7Panned60)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EngineCycle_Mode)->Arg(0)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMicrosecond);

// The FFT of the binaural engine's convolver (256-point real transforms in
// CCS layout, forward and inverse) and the virtualiser's 512-point complex
// transform, generic (Arg 0) beside SSE2 (Arg 1); one transform per item.
template <bool Inverse> void fftRealBench(benchmark::State& state, int order = 8) {
    const bool sse = state.range(0) != 0;
    const int kN = 1 << order;
    MrvsFFTDesc_R_32f* desc = nullptr;
    gen::mrvsFFTInitAlloc_R_32f(&desc, order, 2, 2);
    alignas(16) float src[(1 << 9) + 2], dst[(1 << 9) + 2];
    for (int i = 0; i < kN + 2; ++i) src[i] = float(std::sin(0.37 * i));
    src[1] = src[kN + 1] = 0.0f;
    auto fn = Inverse ? (sse ? &sse2::mrvsFFTInv_CCSToR_32f : &gen::mrvsFFTInv_CCSToR_32f)
                      : (sse ? &sse2::mrvsFFTFwd_RToCCS_32f : &gen::mrvsFFTFwd_RToCCS_32f);
    for (auto _ : state) {
        fn(src, dst, desc, nullptr);
        benchmark::DoNotOptimize(dst);
        benchmark::ClobberMemory();
    }
    gen::mrvsFFTFree_R_32f(desc);
    state.SetItemsProcessed(int64_t(state.iterations()));
    state.SetLabel(sse ? "SSE2" : "generic");
}
void BM_Fft_Real256Forward(benchmark::State& state) { fftRealBench<false>(state); }
void BM_Fft_Real256Inverse(benchmark::State& state) { fftRealBench<true>(state); }
// The complex forward transform of 2^order points, in place.
void fftComplexBench(benchmark::State& state, int order) {
    const bool sse = state.range(0) != 0;
    const int n = 1 << order;
    MrvsFFTDesc_C_32fc* desc = nullptr;
    gen::mrvsFFTInitAlloc_C_32fc(&desc, order, 8, 2);
    std::vector<Mrv32fc> data(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) data[size_t(i)] = Mrv32fc{float(std::sin(0.37 * i)), float(std::cos(0.11 * i))};
    auto fn = sse ? &sse2::mrvsFFTFwd_CToC_32fc : &gen::mrvsFFTFwd_CToC_32fc;
    for (auto _ : state) {
        fn(data.data(), data.data(), desc, nullptr);
        benchmark::DoNotOptimize(data.data());
        benchmark::ClobberMemory();
    }
    gen::mrvsFFTFree_C_32fc(desc);
    state.SetItemsProcessed(int64_t(state.iterations()));
    state.SetLabel(sse ? "SSE2" : "generic");
}
void BM_Fft_Complex512Forward(benchmark::State& state) { fftComplexBench(state, 9); }
BENCHMARK(BM_Fft_Real256Forward)->Arg(0)->Arg(1);
BENCHMARK(BM_Fft_Real256Inverse)->Arg(0)->Arg(1);
BENCHMARK(BM_Fft_Complex512Forward)->Arg(0)->Arg(1);

} // namespace

// The render path's saturating block helpers, generic and SSE2 forms side by
// side, on one pass's block (480 frames of 2 channels).
#include "audio/engine/bus_saturate_forms.h"
#include "audio/engine/peak_limiter.h"
#include "tests/support/injected_processor.h"

namespace {

template <bool Sse2> void BM_BusSaturate(benchmark::State& state) {
    constexpr int32_t n = 960;
    std::vector<int32_t> a(n), b(n), out(n);
    std::vector<float> f(n);
    std::vector<int16_t> narrow(n);
    for (int32_t i = 0; i < n; ++i) {
        a[i] = int32_t(9000000.0 * std::sin(0.01 * i));
        b[i] = a[i] / 3;
        f[i] = float(a[i]) * 1.5f;
    }
    for (auto _ : state) {
        if (Sse2) {
            mrv::sse2::shiftLeft8Sat(out.data(), a.data(), n);
            mrv::sse2::addSat(out.data(), out.data(), b.data(), n);
            mrv::sse2::floatToIntSat(out.data(), f.data(), n);
            mrv::sse2::narrowTo16(narrow.data(), out.data(), n);
        } else {
            mrv::generic::shiftLeft8Sat(out.data(), a.data(), n);
            mrv::generic::addSat(out.data(), out.data(), b.data(), n);
            mrv::generic::floatToIntSat(out.data(), f.data(), n);
            mrv::generic::narrowTo16(narrow.data(), out.data(), n);
        }
        benchmark::DoNotOptimize(narrow.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * n);
}
BENCHMARK(BM_BusSaturate<false>)->Name("BM_BusSaturate/generic");
BENCHMARK(BM_BusSaturate<true>)->Name("BM_BusSaturate/sse2");

// The positioned sounds' limiter on the 3D bus (240 stereo frames a call on
// the 24-bit scale, one item a frame), generic and SSE2 forms side by side;
// Arg: the signal. 0: noise within the ceiling (the common case: a scan);
// 1: noise that passes it now and then (the gain holds and recovers, the
// frames scaled by the vector kernels); 2: a loud tone (its peaks hold the
// gain every period); 3: the worst case, a sound that grows every frame
// (each frame presses the gain down, frame by frame).
template <bool Sse2> void BM_PeakLimiter(benchmark::State& state) {
    constexpr int32_t frames = 240, blocks = 64, ceiling = kPositionedCeiling * 256;
    std::vector<int32_t> signal(size_t(2 * frames * blocks));
    uint32_t seed = 1;
    for (size_t i = 0; i < signal.size(); ++i) {
        seed = seed * 1664525u + 1013904223u;
        const double noise = double(int32_t(seed >> 8) % 1000001) / 1000000.0; // -1..1
        const double t = double(i / 2);
        double v = 0.0;
        switch (state.range(0)) {
        case 0: v = 0.5 * ceiling * noise; break;
        case 1: v = ceiling * noise * (i % 4096 < 64 ? 1.8 : 0.9); break;
        case 2: v = 1.6 * ceiling * std::sin(2.0 * 3.14159265358979 * 1000.0 / 48000.0 * t); break;
        default: v = ceiling * (1.0 + t / double(frames)) * (i % 2 ? -1.0 : 1.0); break;
        }
        signal[i] = int32_t(std::fmax(-2147483648.0, std::fmin(2147483647.0, v)));
    }
    std::unique_ptr<CPeakLimiter> limiter;
    {
        test::ScopedProcessor cpu(Sse2 ? kCpuMmx | kCpuSse | kCpuSse2 : 0u);
        limiter = std::make_unique<CPeakLimiter>(ceiling);
    }
    std::vector<int32_t> block(size_t(2 * frames));
    size_t at = 0;
    for (auto _ : state) {
        std::memcpy(block.data(), signal.data() + at, block.size() * sizeof(int32_t));
        at = (at + block.size()) % signal.size();
        if (state.range(0) == 3 && at == 0) limiter->Let(); // the sound starts again
        limiter->Process(block.data(), frames, 2);
        benchmark::DoNotOptimize(block.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * frames);
}
BENCHMARK(BM_PeakLimiter<false>)->Name("BM_PeakLimiter/generic")->DenseRange(0, 3);
BENCHMARK(BM_PeakLimiter<true>)->Name("BM_PeakLimiter/sse2")->DenseRange(0, 3);

} // namespace

BENCHMARK_MAIN();

// --- Doppler interpolation kernels: generic, MMX and SSE2 forms side by side.
// One call renders 240 frames of a mono 16-bit voice at a Doppler step
// (Arg: Q12 step, 4096 = no shift): the stereo panner (interpolation and
// pan into a 32-bit stereo output) and the HRTF engine's resampler
// (interpolation into 16-bit samples).
#include "audio/convert/linear_resampler.h"
#include "audio/convert/tests/pcm_test_support.h"
#include "audio/engine/stereo_panner.h"
#include "audio/engine/tests/voice_link_fixture.h"

namespace {

enum class KernelForm { Generic, Mmx, Sse2 };

uint32_t cpuWordOf(KernelForm f) {
    return f == KernelForm::Generic ? 0u : (f == KernelForm::Mmx ? kCpuMmx : kCpuMmx | kCpuSse | kCpuSse2);
}

void runPanner(benchmark::State& state, KernelForm form) {
    test::CFakeVoice voice;
    std::unique_ptr<C3DEngine> panner;
    {
        test::ScopedProcessor cpu(cpuWordOf(form));
        panner.reset(createStereoPanner(1, 16, form != KernelForm::Generic));
    }
    panner->Init(1, 16, 2, nullptr, &voice);
    panner->SetGain(0.8f);
    panner->LoadVoiceGains();
    panner->SetPitch(float(state.range(0)) / 4096.0f);
    const int16_t* in = material(1);
    std::vector<int32_t> out(2 * kOutputFrames);
    int offset = 0;
    for (auto _ : state) {
        int frames = kInputFrames;
        benchmark::DoNotOptimize(panner->Process(in + offset, out.data(), &frames, kOutputFrames));
        offset = (offset + frames) % kInputFrames;
    }
    state.SetItemsProcessed(state.iterations() * kOutputFrames);
}

void runResampler(benchmark::State& state, KernelForm form) {
    std::unique_ptr<CLinearResampler> r;
    {
        test::ScopedProcessor cpu(cpuWordOf(form));
        r.reset(createLinearResampler());
    }
    r->SetRatio(float(state.range(0)) / 4096.0f);
    const int16_t* in = material(1);
    std::vector<int16_t> out(kOutputFrames);
    int offset = 0;
    for (auto _ : state) {
        int frames = kInputFrames, outFrames = kOutputFrames;
        r->CalcFrames(&frames, &outFrames);
        benchmark::DoNotOptimize(r->Process(in + offset, out.data(), &frames, outFrames));
        offset = (offset + frames) % kInputFrames;
    }
    state.SetItemsProcessed(state.iterations() * kOutputFrames);
}

void BM_DopplerPan_Generic(benchmark::State& state) { runPanner(state, KernelForm::Generic); }
void BM_DopplerPan_Mmx(benchmark::State& state) { runPanner(state, KernelForm::Mmx); }
void BM_DopplerPan_Sse2(benchmark::State& state) { runPanner(state, KernelForm::Sse2); }
void BM_DopplerResample_Generic(benchmark::State& state) { runResampler(state, KernelForm::Generic); }
void BM_DopplerResample_Mmx(benchmark::State& state) { runResampler(state, KernelForm::Mmx); }
void BM_DopplerResample_Sse2(benchmark::State& state) { runResampler(state, KernelForm::Sse2); }

} // namespace

BENCHMARK(BM_DopplerPan_Generic)->Arg(4096)->Arg(3979)->Arg(4301);
BENCHMARK(BM_DopplerPan_Mmx)->Arg(4096)->Arg(3979)->Arg(4301);
BENCHMARK(BM_DopplerPan_Sse2)->Arg(4096)->Arg(3979)->Arg(4301);
BENCHMARK(BM_DopplerResample_Generic)->Arg(4096)->Arg(3979)->Arg(4301);
BENCHMARK(BM_DopplerResample_Mmx)->Arg(4096)->Arg(3979)->Arg(4301);
BENCHMARK(BM_DopplerResample_Sse2)->Arg(4096)->Arg(3979)->Arg(4301);

// Stopping and playing a 3D voice again, as a game does with a source, and
// the engine cycle that follows: detach, attach with 3D, place, play, one
// cycle of 240 frames. Arg: the voice's channels (1: binaural engine, 2:
// stereo panner). A voice keeps its 3D engine while it is stopped, so the
// cycle after the play resets that engine instead of building one.
namespace {

void BM_StopPlay3D(benchmark::State& state) {
    const int channels = int(state.range(0));
    auto engine = std::make_unique<CMixerEngine>();
    if (engine->Init(0) != 0 || engine->SetFormat(48000, 16, 2, 0x3) != 0) {
        state.SkipWithError("engine set-up failed");
        return;
    }
    const WaveFormatExtensible format = format44k(channels);
    Voice v;
    v.voice.SetFormat(&format.format, 0);
    v.voice.listener = engine->GetListenerParams();
    const int16_t* input = material(channels);
    const float at[3] = {2.0f, 0.0f, 3.0f};
    alignas(16) static int16_t out[kOutputFrames * 2];
    for (auto _ : state) {
        engine->Detach(&v.voice);
        int32_t want3D = 1;
        if (engine->AttachVoice(&v.voice, &want3D, 0) != 0 || want3D != 1) {
            state.SkipWithError("attach failed");
            break;
        }
        v.voice.source3D.SetPosition(at);
        v.voice.Commit3D();
        engine->Play(&v.voice);
        v.voice.inputData = input;
        v.voice.inputBytes = uint32_t(1024 * 2 * channels);
        engine->BeginPass();
        engine->ApplyPending();
        uint32_t bytes = sizeof(out);
        engine->Render(out, &bytes);
        engine->EndPass();
    }
    engine->Detach(&v.voice);
}

} // namespace

BENCHMARK(BM_StopPlay3D)->Arg(1)->Arg(2);

// --- The DFT resampler's inverse transform (one ear's taps when an HRTF
// voice's cells change): generic and SSE2 forms side by side. Arg: the voice
// rate (44100: N 117, 48000: N 128, 22050: N 59).
#include "audio/convert/dft_resampler.h"

namespace {

void runDftInverse(benchmark::State& state, KernelForm form) {
    std::unique_ptr<CDftResampler> r;
    {
        test::ScopedProcessor cpu(cpuWordOf(form));
        r.reset(new (0, mrvTag("X016")) CDftResampler);
        if (r->Init(48000, uint32_t(state.range(0)), 128) != 0) {
            state.SkipWithError("init failed");
            return;
        }
    }
    const int k = r->BinCount();
    std::vector<float> re(static_cast<size_t>(k)), im(static_cast<size_t>(k));
    for (int j = 0; j < k; ++j) {
        re[size_t(j)] = float(std::cos(0.37 * j)) / float(1 + j);
        im[size_t(j)] = j == 0 ? 0.0f : float(std::sin(0.53 * j)) / float(1 + j);
    }
    std::vector<int16_t> out(static_cast<size_t>(r->TargetLength()));
    const float ratio = float(state.range(0)) / 48000.0f;
    for (auto _ : state) {
        r->InverseTransform(re.data(), im.data(), out.data(), ratio, 32767.0f);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * r->TargetLength());
}

void BM_DftInverse_Generic(benchmark::State& state) { runDftInverse(state, KernelForm::Generic); }
void BM_DftInverse_Sse2(benchmark::State& state) { runDftInverse(state, KernelForm::Sse2); }

} // namespace

BENCHMARK(BM_DftInverse_Generic)->Arg(44100)->Arg(48000)->Arg(22050);
BENCHMARK(BM_DftInverse_Sse2)->Arg(44100)->Arg(48000)->Arg(22050);

// --- The FFT's complex transform at the sizes whose core runs as a whole
// sub-transform (16 and 32 points) and at the core sizes of the binaural
// engine's 128- and 256-point real transforms (64, 128), generic (first Arg
// 0) beside SSE2 (1); second Arg: the order. One transform per item.
namespace {

void BM_Fft_ComplexSmallForward(benchmark::State& state) { fftComplexBench(state, int(state.range(1))); }

} // namespace

BENCHMARK(BM_Fft_ComplexSmallForward)->ArgsProduct({{0, 1}, {4, 5, 6, 7}});

// --- The FFT's real transforms (CCS layout) at 128 and 512 samples, beside
// the convolver's 256 above, generic (first Arg 0) beside SSE2 (1); second
// Arg: the order; third: forward (0) or inverse (1). One transform per item.
namespace {

void BM_Fft_RealOrders(benchmark::State& state) {
    if (state.range(2) != 0)
        fftRealBench<true>(state, int(state.range(1)));
    else
        fftRealBench<false>(state, int(state.range(1)));
}

} // namespace

BENCHMARK(BM_Fft_RealOrders)->ArgsProduct({{0, 1}, {7, 9}, {0, 1}});
