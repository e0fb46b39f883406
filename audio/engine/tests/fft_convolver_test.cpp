/*
 * Tests a convolver that filters a mono 16-bit signal through one FIR filter and one gain per ear
 * and adds the result into interleaved 32-bit stereo frames. reference computes the expected
 * output directly in double precision: one block of delay, and a linear crossfade over two blocks
 * whenever the filters change. run feeds the convolver in cycled chunk sizes and applies SetGains
 * and SetFilters at event frames. The parameterized fixture repeats tests with the generic and the
 * SSE2 primitive dispatch. Other tests cover sizes, a unit impulse, the fused SSE2 block end and a
 * lent scratch area.
 */
#include "audio/engine/fft_convolver.h"
#include "audio/engine/fft_convolver_kernels.h"
#include "audio/primitives/vector_forms.h"
#include "tests/support/float_eval.h"
#include "audio/primitives/cpu_features.h"
#include "tests/support/injected_processor.h"
#include "audio/primitives/dispatch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <vector>

namespace mrv {
namespace {

// Lets unique_ptr own what createFftConvolver returns.
struct ConvolverDeleter {
    void operator()(CFftConvolver* c) const { delete c; }
};
using ConvolverPtr = std::unique_ptr<CFftConvolver, ConvolverDeleter>;

// Uniform integers in [-amplitude, amplitude]; 32767 spans the whole int16 range.
std::vector<int16_t> randomSignal(std::mt19937& rng, int n, int amplitude) {
    std::uniform_int_distribution<int> d(-amplitude, amplitude);
    std::vector<int16_t> x(static_cast<size_t>(n));
    for (auto& s : x) s = int16_t(d(rng));
    return x;
}

// Taps are rescaled so their absolute values sum to sumOfMagnitudes, which bounds the peak output:
// 30000 input × 1.6 = 48000 before gain, well past 16 bits.
std::vector<float> randomTaps(std::mt19937& rng, int n, double sumOfMagnitudes) {
    std::uniform_real_distribution<double> d(-1.0, 1.0);
    std::vector<double> t(static_cast<size_t>(n));
    double sum = 0.0;
    for (auto& v : t) {
        v = d(rng);
        sum += std::fabs(v);
    }
    std::vector<float> taps(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) taps[size_t(i)] = float(t[size_t(i)] * sumOfMagnitudes / sum);
    return taps;
}

// The reference: a direct time-domain convolution in double precision that
// follows the block schedule of filter and gain changes.
struct Event {
    // In reference an event counts for block b once atFrame < (b+1)*L. With L=64 an event at 700
    // lands in block 10 (inputs 640..703), so it reaches the output from frame 704.
    int atFrame; // applied after this many input frames
    std::vector<float> taps[2];
    bool setFilters;
    float gains[2];
    bool setGains;
};

// Output frame t = n + L comes from input frame n, so the first L outputs stay zero. Only complete
// input blocks are walked, and that still covers every output frame below frames.
std::vector<double> reference(const std::vector<int16_t>& x, int L, const std::vector<Event>& events, int ear) {
    const int frames = int(x.size());
    std::vector<double> out(static_cast<size_t>(frames), 0.0);
    std::vector<float> cur, prev;
    // g is the current gain and pg the one before it; the fading-out filter is weighted by pg.
    double g = 1.0, pg = 1.0;
    int count = 2; // no crossfade before the first filters: both responses are zero
    size_t next = 0;
    auto conv = [&](const std::vector<float>& h, int n) {
        double s = 0.0;
        for (int k = 0; k < int(h.size()) && k <= n; ++k) s += double(h[size_t(k)]) * double(x[size_t(n - k)]);
        return s;
    };
    for (int b = 0; (b + 1) * L <= frames; ++b) {
        // All events inside a block take effect for that whole block, never mid-block.
        while (next < events.size() && events[next].atFrame < (b + 1) * L) {
            const Event& e = events[next++];
            if (e.setGains) {
                // A gain change alone leaves count alone, so the new gain applies at once with no
                // fade.
                pg = g;
                g = e.gains[ear];
            }
            if (e.setFilters) {
                prev = cur;
                cur = e.taps[ear];
                // Restarts the two-block crossfade from the previous filter.
                count = 0;
            }
        }
        for (int i = 0; i < L; ++i) {
            const int n = b * L + i, t = n + L;
            if (t >= frames) break;
            const double yNew = cur.empty() ? 0.0 : conv(cur, n) * g;
            if (count >= 2) {
                out[size_t(t)] = yNew;
            } else {
                // at runs from 0 to 2L-1 across the two fade blocks. With L=64 the first frame of
                // the second block has at=64, giving weights 0.5 and 0.5.
                const double F = 2.0 * L, at = count * L + i;
                const double yOld = prev.empty() ? 0.0 : conv(prev, n) * pg;
                out[size_t(t)] = yNew * (at / F) + yOld * ((F - at) / F);
            }
        }
        // Advances once per block and saturates at 2, which ends the fade.
        if (count < 2) ++count;
    }
    return out;
}

// Runs the convolver over x in the given chunk sizes (cycled), applying the
// events between calls.
std::vector<int32_t> run(CFftConvolver& c, const std::vector<int16_t>& x, const std::vector<int>& chunks,
                         const std::vector<Event>& events) {
    // The convolver adds into what the frames held (here a ramp across the
    // 32-bit range), which is taken away again at the end.
    std::vector<int32_t> held(2 * x.size()), out(2 * x.size());
    // The multiply is done in unsigned arithmetic, so the wraparound is well defined and scatters
    // the values over the full 32-bit range.
    for (size_t i = 0; i < held.size(); ++i) out[i] = held[i] = int32_t(uint32_t(i) * 2654435761u);
    int pos = 0;
    size_t next = 0, k = 0;
    const int frames = int(x.size());
    while (pos < frames) {
        // Events are applied before the chunk that starts at their frame.
        while (next < events.size() && events[next].atFrame <= pos) {
            const Event& e = events[next++];
            if (e.setGains) c.SetGains(e.gains[0], e.gains[1]);
            if (e.setFilters) {
                const float* taps[2] = {e.taps[0].data(), e.taps[1].data()};
                c.SetFilters(taps);
            }
        }
        // Chunk sizes cycle; a 0 entry makes Process run with zero frames.
        int n = chunks[k++ % chunks.size()];
        // Chunks are cut at the next event so that changes land exactly on atFrame. For example,
        // pos 690 with a chunk of 37 and an event at 700 gives n=10.
        if (next < events.size() && pos + n > events[next].atFrame) n = events[next].atFrame - pos;
        // Trims the last chunk; oneShot's 1<<20 becomes the whole signal in one call.
        if (pos + n > frames) n = frames - pos;
        c.Process(x.data() + pos, out.data() + 2 * pos, n);
        pos += n;
    }
    // Unsigned subtraction recovers the added amount modulo 2^32 without signed overflow.
    for (size_t i = 0; i < out.size(); ++i) out[i] = int32_t(uint32_t(out[i]) - uint32_t(held[i]));
    return out;
}

// Nothing is cut at the 16-bit limits: the filters and gains of these cases
// take loud inputs well beyond them.
void expectMatches(const std::vector<int32_t>& got, const std::vector<double>& want, int ear, const char* what) {
    // Counts every mismatch but reports only the first four.
    int bad = 0;
    for (size_t t = 0; t < want.size(); ++t) {
        const double w = want[t];
        // The 1.25 tolerance absorbs float rounding against the double reference.
        if (std::fabs(double(got[2 * t + size_t(ear)]) - w) > 1.25 && ++bad < 5)
            ADD_FAILURE() << what << " ear " << ear << " frame " << t << ": got " << got[2 * t + size_t(ear)]
                          << ", want " << w;
    }
    EXPECT_EQ(bad, 0) << what << " ear " << ear;
}

// The FFT size is the next power of two at or above 2×taps, with 8 as the minimum (59→118→128,
// 65→130→256), and the block is half of it. The scratch size stays 4112 for every length, and
// lengths above 128 or below 1 give nullptr.
TEST(FftConvolver, SizesFollowTheFilterLength) {
    struct Case { int taps, fft, block; };
    const Case cases[] = {{1, 8, 4}, {2, 8, 4}, {4, 8, 4}, {5, 16, 8}, {29, 64, 32},
                          {59, 128, 64}, {64, 128, 64}, {65, 256, 128}, {117, 256, 128}, {128, 256, 128}};
    for (const Case& c : cases) {
        ConvolverPtr conv(createFftConvolver(c.taps));
        ASSERT_NE(conv, nullptr) << c.taps;
        EXPECT_EQ(conv->FilterLength(), c.taps);
        EXPECT_EQ(conv->FftSize(), c.fft) << c.taps;
        EXPECT_EQ(conv->BlockLength(), c.block) << c.taps;
        EXPECT_EQ(conv->GetScratchSize(), 4112);
    }
    EXPECT_EQ(createFftConvolver(129), nullptr);
    EXPECT_EQ(createFftConvolver(0), nullptr);
    EXPECT_EQ(createFftConvolver(-3), nullptr);
}

// cpuGeneric injects no features; the SSE2 mask also includes MMX and SSE.
constexpr uint32_t cpuGeneric = 0, cpuSse2 = kCpuMmx | kCpuSse | kCpuSse2;

// Runs each case with the primitives in their generic and in their SSE2
// forms (truncating and rounding conversions), then restores the slots.
class FftConvolverForms : public ::testing::TestWithParam<uint32_t> {
protected:
    // The injected processor is in place before dispatch is reset, so mrvInit picks its column
    // from the injected features.
    void SetUp() override {
        processor_.emplace(GetParam());
        mrvResetDispatchForTest();
        mrvInit();
        EXPECT_EQ(mrvDispatchChosenColumn(), GetParam() == cpuGeneric ? kMrvColumnGeneric : kMrvColumnSse2);
    }
    void TearDown() override {
        // The injected processor goes first, and only then is dispatch chosen again.
        processor_.reset();
        mrvResetDispatchForTest();
        mrvInit();
    }

private:
    std::optional<test::ScopedProcessor> processor_;
};
INSTANTIATE_TEST_SUITE_P(Forms, FftConvolverForms, ::testing::Values(cpuGeneric, cpuSse2));

// The one-shot run is checked against reference. Every other chunking, including single frames and
// zero-length calls, must then match it bit for bit.
TEST_P(FftConvolverForms, MatchesDirectConvolutionInAnyChunking) {
    std::mt19937 rng(1234);
    const std::vector<int> oneShot = {1 << 20};
    const std::vector<int> chunkings[] = {{1}, {7, 0, 130, 3, 64}, {240, 240, 17}};
    for (int taps : {1, 3, 17, 59, 64, 117, 128}) {
        const std::vector<int16_t> x = randomSignal(rng, 2000, 30000);
        // A single event at frame 0 sets filters and gains before any input. Peaks can reach about
        // 30000 × 1.6 × 1.3 = 62400.
        Event e{0, {randomTaps(rng, taps, 0.9), randomTaps(rng, taps, 1.6)}, true, {0.8f, 1.3f}, true};
        const std::vector<Event> events = {e};
        ConvolverPtr whole(createFftConvolver(taps));
        ASSERT_NE(whole, nullptr);
        const std::vector<int32_t> got = run(*whole, x, oneShot, events);
        const int L = whole->BlockLength();
        // The filters set before any input fade in over the first two blocks.
        for (int ear = 0; ear < 2; ++ear) expectMatches(got, reference(x, L, events, ear), ear, "one shot");
        for (const auto& chunks : chunkings) {
            ConvolverPtr c(createFftConvolver(taps));
            EXPECT_EQ(run(*c, x, chunks, events), got) << "taps " << taps << " chunk " << chunks[0];
        }
    }
}

// With a unit impulse each output equals the input L frames earlier; the right ear's impulse of
// 4.0 scales that by four.
TEST(FftConvolver, UnitImpulseDelaysByOneBlockAndKeepsWhatPassesFullScale) {
    std::mt19937 rng(7);
    for (int taps : {128, 59, 1}) {
        ConvolverPtr c(createFftConvolver(taps));
        std::vector<float> unit(static_cast<size_t>(taps), 0.0f), loud(static_cast<size_t>(taps), 0.0f);
        unit[0] = 1.0f;
        loud[0] = 4.0f; // right ear: up to four times full scale, kept whole
        const float* f[2] = {unit.data(), loud.data()};
        c->SetFilters(f);
        // Let the fade-in from the silent start pass on a silent input.
        const int L = c->BlockLength();
        std::vector<int16_t> silence(static_cast<size_t>(2 * L), 0);
        std::vector<int32_t> sink(static_cast<size_t>(4 * L));
        // 2L silent frames let the two-block fade-in finish; sink holds those 2L stereo frames and
        // is ignored.
        c->Process(silence.data(), sink.data(), 2 * L);
        const std::vector<int16_t> x = randomSignal(rng, 1000, 32767);
        std::vector<int32_t> out(2 * x.size());
        c->Process(x.data(), out.data(), int(x.size()));
        for (int t = 0; t < int(x.size()); ++t) {
            // The first L outputs come from the silent lead-in, so they are zero.
            const int want = t < L ? 0 : x[size_t(t - L)];
            // Tolerances are 1 on the left and 4 on the ×4 right ear.
            EXPECT_NEAR(out[2 * size_t(t)], want, 1) << taps << " frame " << t;
            EXPECT_NEAR(out[2 * size_t(t) + 1], 4 * want, 4) << taps << " frame " << t;
        }
    }
}

TEST_P(FftConvolverForms, FilterChangeCrossfadesOverTwoBlocksAndGainAloneDoesNot) {
    std::mt19937 rng(99);
    for (int taps : {128, 59, 20}) {
        const std::vector<int16_t> x = randomSignal(rng, 3000, 12000);
        std::vector<Event> events = {
            {0, {randomTaps(rng, taps, 1.0), randomTaps(rng, taps, 1.0)}, true, {1.0f, 0.5f}, true},
            // A new pair and new gains mid-block.
            {700, {randomTaps(rng, taps, 1.0), randomTaps(rng, taps, 1.0)}, true, {0.6f, 1.2f}, true},
            // A gain change alone, right at a block boundary.
            {1280, {}, false, {0.25f, 0.9f}, true},
            // Filters again while the gains stay.
            {2100, {randomTaps(rng, taps, 1.0), randomTaps(rng, taps, 1.0)}, true, {}, false},
        };
        ConvolverPtr c(createFftConvolver(taps));
        // Chunk sizes 37, 211 and 5 do not line up with any block length, so block ends fall
        // mid-chunk.
        const std::vector<int32_t> got = run(*c, x, {37, 211, 5}, events);
        for (int ear = 0; ear < 2; ++ear)
            expectMatches(got, reference(x, c->BlockLength(), events, ear), ear, "crossfade");
    }
}

// The fused SSE2 block end against the steps it stands for: the SSE2 gain
// multiply, the crossfade expression, the SSE2 rounding conversion to 32
// bits and the interleave, on values beyond the 16-bit and the 32-bit range
// and halfway cases too.
TEST(FftConvolver, FusedBlockEndMatchesTheSse2PrimitiveSteps) {
    // Skipped without SSE2, because the SSE2 primitives are called directly.
    if (!mrvHasSse2()) GTEST_SKIP() << "no SSE2";
    std::mt19937 rng(31);
    std::uniform_real_distribution<float> d(-50000.0f, 50000.0f);
    for (int L : {4, 8, 64, 128}) {
        for (bool fading : {false, true}) {
            // at 0 is the first block of a fade and at L the second.
            for (int at : {0, L}) {
                std::vector<float> valid[2], old[2], up(2 * size_t(L)), down(2 * size_t(L));
                for (int ear = 0; ear < 2; ++ear) {
                    valid[ear].resize(size_t(L));
                    old[ear].resize(size_t(L));
                    for (int i = 0; i < L; ++i) {
                        // Every seventh value is an exact .5 to probe rounding ties, some are ±3e9
                        // to go beyond int32, and the rest are random values beyond 16 bits.
                        valid[ear][size_t(i)] = i % 7 == 3 ? float(i) + 0.5f : i % 11 == 5 ? (i & 1 ? 3e9f : -3e9f) : d(rng);
                        old[ear][size_t(i)] = d(rng);
                    }
                }
                for (int i = 0; i < 2 * L; ++i) {
                    // The same ramps reference uses: up is i/2L and down its complement; at
                    // selects the half.
                    up[size_t(i)] = float(i) / float(2 * L);
                    down[size_t(i)] = float(2 * L - i) / float(2 * L);
                }
                const float gain[2] = {0.7f, fading ? 1.3f : 1.0f}, prev[2] = {1.1f, 0.4f};
                // got starts at 77, so the expectation requires every slot to be overwritten.
                std::vector<int32_t> want(2 * size_t(L)), got(2 * size_t(L), 77);
                std::vector<int32_t> ear32[2] = {std::vector<int32_t>(size_t(L)), std::vector<int32_t>(size_t(L))};
                for (int ear = 0; ear < 2; ++ear) {
                    std::vector<float> v = valid[ear];
                    if (!fading) {
                        sse2::mrvsMulC_32f_I(gain[ear], v.data(), L);
                    } else {
                        for (int i = 0; i < L; ++i)
                            v[size_t(i)] = test::stored(test::stored(test::stored(v[size_t(i)] * gain[ear]) * up[size_t(at + i)]) +
                                                        test::stored(test::stored(old[ear][size_t(i)] * prev[ear]) * down[size_t(at + i)]));
                    }
                    sse2::mrvsConvert_32f32s_Sfs(v.data(), ear32[ear].data(), L, 1, 0);
                }
                // Interleaves the ears into left/right pairs, as the frames buffer holds them.
                for (int i = 0; i < L; ++i)
                    for (int ear = 0; ear < 2; ++ear) want[2 * size_t(i) + size_t(ear)] = ear32[ear][size_t(i)];

                FftConvolverBlockEnd end{};
                for (int ear = 0; ear < 2; ++ear) {
                    end.valid[ear] = valid[ear].data();
                    // A null old means no fade, and only the gain multiply applies.
                    end.old[ear] = fading ? old[ear].data() : nullptr;
                    end.gain[ear] = gain[ear];
                    end.prevGain[ear] = prev[ear];
                }
                // The ramp pointers are offset by at to pick the half of the two-block fade.
                end.rampUp = up.data() + at;
                end.rampDown = down.data() + at;
                end.length = L;
                end.frames = got.data();
                fftConvolverBlockEndSse2(end);
                EXPECT_EQ(got, want) << "L " << L << (fading ? " fading at " : " at ") << at;
            }
        }
    }
}

TEST(FftConvolver, LentScratchGivesTheSameStream) {
    std::mt19937 rng(5);
    const std::vector<int16_t> x = randomSignal(rng, 1500, 20000);
    const std::vector<Event> events = {{0, {randomTaps(rng, 117, 1.0), randomTaps(rng, 117, 1.0)}, true, {1, 1}, false},
                                       {900, {randomTaps(rng, 117, 1.0), randomTaps(rng, 117, 1.0)}, true, {1, 1}, false}};
    ConvolverPtr own(createFftConvolver(117)), lent(createFftConvolver(117));
    // Static and 16-aligned with 16 spare bytes, so area+4 is misaligned yet still has 4112 bytes
    // in bounds.
    alignas(16) static uint8_t area[4112 + 16];
    // Too small, misaligned and null areas all return the same error value; only an aligned area
    // of 4112 bytes is accepted.
    EXPECT_EQ(lent->SetScratch(area, 4111), int(0xC0000001u));
    EXPECT_EQ(lent->SetScratch(area + 4, 4112), int(0xC0000001u));
    EXPECT_EQ(lent->SetScratch(nullptr, 4112), int(0xC0000001u));
    ASSERT_EQ(lent->SetScratch(area, 4112), 0);
    // Both streams must agree bit for bit, across a filter change at frame 900.
    EXPECT_EQ(run(*lent, x, {100}, events), run(*own, x, {100}, events));
}

} // namespace
} // namespace mrv
