// Output frames per second of the polyphase FIR resamplers, stereo, in
// render cycles of up to 480 output frames as the mix bus runs them.
#include "audio/convert/fir_resamplers.h"
#include "audio/convert/src_input_buffer.h"
#include "audio/primitives/cpu_features.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

using namespace mrv;

// Each cycle passes 240 input and 480 output frames to CalcFrames by pointer and then uses
// whatever values it leaves there. Those values size the copy into the converter's input buffer,
// the commit and the Process call, so a cycle makes at most 480 output frames. The converter is
// deleted at the end.
template <class T>
void runCycles(benchmark::State& state, CSampleRateConverter* src, void* area, uint32_t inRate) {
    const int channels = 2;
    if (src == nullptr || src->Init(inRate, 48000, channels, area) != 0) {
        state.SkipWithError("no converter");
        return;
    }
    std::vector<T> input(240 * channels);
    // The sine has an amplitude of 8000 and advances 0.05 radians per interleaved sample, so left
    // and right differ by one step.
    for (size_t i = 0; i < input.size(); ++i) input[i] = T(8000.0 * std::sin(0.05 * double(i)));
    std::vector<T> acc(480 * channels);
    CSrcInputBuffer* buf = src->InputBuffer();
    int64_t frames = 0;
    for (auto _ : state) {
        int in = 240, out = 480;
        src->CalcFrames(&in, &out);
        std::memcpy(buf->WritePointer(), input.data(), size_t(in) * channels * sizeof(T));
        buf->CommitWritten(uint32_t(in));
        // Process returns interleaved samples. Dividing by the channel count turns them into
        // frames, so SetItemsProcessed reports output frames per second.
        frames += src->Process(acc.data(), out * channels) / channels;
        // Rewind runs every cycle, so the same input is written and consumed again on each
        // iteration.
        buf->Rewind();
        benchmark::DoNotOptimize(acc.data());
    }
    state.SetItemsProcessed(frames);
    delete src;
}

// A bit of 0 stands for the generic form, which needs no processor feature.
bool hasFeature(uint32_t bit) { return bit == 0 || (CpuFeatures().word & bit) != 0; }

void BM_IntFir(benchmark::State& state) {
    const SrcForm form = SrcForm(state.range(0));
    // The integer resampler is registered with forms 0, 1 and 3 only; any other form maps to bit
    // 0.
    const uint32_t bit = form == SrcForm::Mmx ? kCpuMmx : form == SrcForm::Sse2 ? kCpuSse2 : 0;
    if (!hasFeature(bit)) {
        state.SkipWithError("processor lacks the form");
        return;
    }
    // The raw area is handed to Init and stays alive until runCycles has deleted the converter.
    std::vector<uint8_t> area(kSrcAreaRawBytes);
    runCycles<int32_t>(state, createIntegerFirResampler(form, 2, false), area.data(), uint32_t(state.range(1)));
}

void BM_FloatFir(benchmark::State& state) {
    const SrcForm form = SrcForm(state.range(0));
    const uint32_t bit = form == SrcForm::Sse ? kCpuSse : form == SrcForm::Sse2 ? kCpuSse2 : 0;
    if (!hasFeature(bit)) {
        state.SkipWithError("processor lacks the form");
        return;
    }
    std::vector<uint8_t> area(kSrcAreaRawBytes);
    runCycles<float>(state, createFloatFirResampler(form, 2), area.data(), uint32_t(state.range(1)));
}

// Arguments: form (0 generic, 1 MMX, 2 SSE, 3 SSE2), input rate.
BENCHMARK(BM_IntFir)->ArgNames({"form", "in"})->ArgsProduct({{0, 1, 3}, {22050, 44100}});
// Three forms times two input rates give six runs for each resampler.
BENCHMARK(BM_FloatFir)->ArgNames({"form", "in"})->ArgsProduct({{0, 2, 3}, {22050, 44100}});

} // namespace

BENCHMARK_MAIN();
