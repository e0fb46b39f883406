/*
 * Tests the linear converters LISRC and LISRCSSE2 and the quadratic converter IIRSRC against
 * models written straight from their definitions. linearReference and quadraticReference compute
 * the whole output from the whole signal. QuadraticModel replays a single Process call frame by
 * frame, on state that persists across calls. The tests feed the converters in irregular chunks
 * and require exact equality of output, phase and consumed-frame counts, so any change in
 * rounding, saturation or step derivation shows up here.
 */
#include "audio/convert/linear_and_iir_src.h"

#include "src_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>

namespace mrv {
namespace {

// Straight from the definition over the whole signal: output k sits at Q12
// position k * step, between input frames i - 2 and i - 1 (i = position >>
// 12), with silence before the first frame.
std::vector<int32_t> linearReference(const std::vector<int32_t>& x, int ch, uint32_t step, size_t outFrames,
                                     bool saturateDiff) {
    std::vector<int32_t> y(outFrames * ch);
    const int64_t frames = int64_t(x.size()) / ch;
    for (size_t k = 0; k < outFrames; ++k) {
        // For example, step 2972 and k = 3 give pos 8916, so i = 2 and f = 724: the output lies
        // between frames 0 and 1, 724/4096 of the way.
        const uint64_t pos = uint64_t(k) * step;
        const int64_t i = int64_t(pos >> 12), f = int64_t(pos & 4095);
        for (int c = 0; c < ch; ++c) {
            // Frames outside the signal read as zero.
            auto at = [&](int64_t n) -> int64_t { return (n < 0 || n >= frames) ? 0 : x[size_t(n) * ch + c]; };
            int64_t d = at(i - 1) - at(i - 2);
            // Saturating forms clamp the frame difference to 16 bits before scaling it.
            if (saturateDiff) d = std::clamp<int64_t>(d, -32768, 32767);
            // The arithmetic shift floors negative products.
            const int64_t v = at(i - 2) + ((d * f) >> 12);
            y[k * ch + c] = int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
        }
    }
    return y;
}

// Uniform in [-amplitude, amplitude]; the fixed seed makes runs repeatable.
std::vector<int32_t> randomSignal(size_t n, int32_t amplitude, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int32_t> d(-amplitude, amplitude);
    std::vector<int32_t> v(n);
    for (auto& s : v) s = d(rng);
    return v;
}

// One converter setup: its channel count, whether it clamps the difference, and a factory for it.
struct LinearForm {
    const char* name;
    int channels;
    bool saturates;
    std::function<CSampleRateConverter*()> make;
};

TEST(LinearResampler, EveryFormMatchesTheDefinitionAcrossChunks) {
    const LinearForm forms[] = {
        {"generic 2", 2, false, [] { return new (0, 0) LISRC(false); }},
        {"generic 8", 8, false, [] { return new (0, 0) LISRC(false); }},
        {"generic 6", 6, false, [] { return new (0, 0) LISRC(false); }},
        {"MMX 2", 2, true, [] { return new (0, 0) LISRC(true); }},
        {"MMX 6", 6, true, [] { return new (0, 0) LISRC(true); }},
        {"SSE2 2", 2, true, [] { return new (0, 0) LISRCSSE2(false); }},
        {"SSE2 4", 4, true, [] { return new (0, 0) LISRCSSE2(false); }},
        {"SSE2 8", 8, true, [] { return new (0, 0) LISRCSSE2(false); }},
    };
    // Q12 steps: input rate x 4096 / output rate, rounded down.
    const uint32_t rates[][3] = {{32000, 44100, 2972}, {11025, 48000, 940}, {88200, 44100, 8192},
                                 {192000, 44100, 17832}};
    for (const LinearForm& form : forms) {
        for (auto& r : rates) {
            for (int32_t amplitude : {12000, 1 << 28}) { // the loud case exceeds 16 bits
                test::StagingArea area;
                test::ConverterPtr c(form.make());
                ASSERT_EQ(c->Init(r[0], r[1], form.channels, area.get()), 0);
                const uint32_t step = r[2];
                const auto x = randomSignal(size_t(form.channels) * 3000, amplitude, 7);
                const auto y = test::drive<int32_t>(*c, x, form.channels, form.channels, test::randomCycles(90, 3));
                // Clamping only matters for the loud signal. At amplitude 12000 differences stay
                // within 24000, well inside 16 bits.
                const auto ref = linearReference(x, form.channels, step, y.size() / form.channels,
                                                 form.saturates && amplitude > 30000);
                // At least 600 frames must be compared.
                ASSERT_GT(y.size(), size_t(form.channels) * 600) << form.name;
                EXPECT_EQ(y, ref) << form.name << " " << r[0] << " -> " << r[1] << " amplitude " << amplitude;
            }
        }
    }
}

TEST(LinearResampler, PaddedSse2FormReadsEightSlotFrames) {
    test::StagingArea area;
    test::ConverterPtr padded(new (0, 0) LISRCSSE2(true));
    ASSERT_EQ(padded->Init(32000, 48000, 6, area.get()), 0);
    EXPECT_EQ(padded->AcceptedFormat(), kFmtWordInt32Padded6);
    const auto x6 = randomSignal(6 * 2000, 20000, 11);
    // Pad slots 6 and 7 hold 999999, which must not reach the output.
    std::vector<int32_t> x8(8 * 2000, 999999);
    for (int f = 0; f < 2000; ++f)
        for (int ch = 0; ch < 6; ++ch) x8[f * 8 + ch] = x6[f * 6 + ch];
    // 8-slot input frames yield 6-channel output, checked against the saturating reference.
    const auto y = test::drive<int32_t>(*padded, x8, 8, 6, test::fixedCycles(200));
    EXPECT_EQ(y, linearReference(x6, 6, 2730, y.size() / 6, true)); // 32000 x 4096 / 48000 = 2730.7
}

TEST(LinearResampler, SkipBeyondTheCommittedInputIsKeptInThePhase) {
    test::StagingArea area;
    LISRC c;
    // 192000 x 4096 / 44100 gives step 17832.
    ASSERT_EQ(c.Init(192000, 44100, 2, area.get()), 0); // step 4.35 frames
    CSrcInputBuffer* buf = c.InputBuffer();
    buf->CommitWritten(2);
    int32_t out[2] = {};
    // One output frame, at position 0, is 2 samples.
    EXPECT_EQ(c.Process(out, 2), 2);
    EXPECT_EQ(buf->FramesConsumed(), 2u); // all of it
    // The next output lies 17832 ahead in Q12. With 2 frames consumed, 17832 - 8192 = 9640 is
    // left.
    EXPECT_EQ(c.Phase(), c.Step() - 2 * 4096);
    buf->Rewind();
    buf->CommitWritten(1);
    // 9640 - 4096 = 5544 is still beyond the frame committed, so nothing is output.
    EXPECT_EQ(c.Process(out, 2), 0); // still skipping
    EXPECT_EQ(buf->FramesConsumed(), 1u);
    EXPECT_EQ(c.Phase(), c.Step() - 3 * 4096);
}

// The quadratic converter's definition over the whole signal.
std::vector<int32_t> quadraticReference(const std::vector<int32_t>& x, int ch, uint32_t step, size_t outFrames) {
    std::vector<int32_t> out(outFrames * ch);
    // Filtered history per channel: y0 newest, then y1, y2.
    std::vector<std::array<int64_t, 3>> y(ch, {0, 0, 0});
    const size_t frames = x.size() / ch;
    uint64_t pos = 0; // Q15 position of the next output
    size_t consumed = 0;
    for (size_t k = 0; k < outFrames; ++k, pos += step) {
        // Frames are consumed until consumed reaches pos >> 15. For example step 21845 and k = 2
        // give pos 43690, which requires 1 frame.
        while (consumed < (pos >> 15) && consumed < frames) {
            for (int c = 0; c < ch; ++c) {
                // Input is clamped to 16 bits before filtering.
                const int64_t v = std::clamp<int64_t>(x[consumed * ch + c], -32768, 32767);
                // The new y0 is v plus 10240/32768 of the change from the old y0, and the older
                // values shift down.
                y[c] = {v + (((v - y[c][0]) * 10240) >> 15), y[c][0], y[c][1]};
            }
            ++consumed;
        }
        // n is the Q15 fraction, s = n^2 in Q15, and h = s / 2.
        const int64_t n = int64_t(pos & 32767), s = (n * n) >> 15, h = s >> 1;
        // Quadratic weights on y2, y1 and y0. At n = 0 they are 16384, 16384 and 0, so the output
        // is the mean of y2 and y1.
        for (int c = 0; c < ch; ++c)
            out[k * ch + c] = int32_t(((h - n + 16384) * y[c][2] + (n - s + 16384) * y[c][1] + h * y[c][0]) >> 15);
    }
    return out;
}

TEST(QuadraticResampler, MatchesTheDefinitionAcrossChunks) {
    for (bool sse2 : {false, true}) {
        for (int ch : {2, 4, 6, 8}) {
            // Q15 steps: input rate x 32768 / output rate, rounded down.
            struct Rates { uint32_t first, second, step; };
            // 32000 x 32768 / 48000 = 21845.3, which floors to 21845.
            for (auto r : {Rates{32000, 48000, 21845}, Rates{96000, 44100, 71331}, Rates{8000, 44100, 5944}}) {
                test::StagingArea area;
                IIRSRC c(false, sse2);
                ASSERT_EQ(c.Init(r.first, r.second, ch, area.get()), 0);
                // Amplitude 40000 exercises the 16-bit clamp.
                const auto x = randomSignal(size_t(ch) * 3000, 40000, 5); // some beyond 16 bits
                const auto y = test::drive<int32_t>(c, x, ch, ch, test::randomCycles(120, 9));
                ASSERT_GT(y.size(), size_t(ch) * 1000);
                EXPECT_EQ(y, quadraticReference(x, ch, r.step, y.size() / ch))
                    << (sse2 ? "SSE2 " : "generic ") << ch << " channels " << r.first << " -> " << r.second;
            }
        }
    }
}

// One call of the quadratic converter, input frame by input frame as the
// definition reads, on a caller-kept state: the frames consumed and the
// samples added.
struct QuadraticModel {
    // step and phase persist across calls, as the converter's own do.
    uint32_t step = 0, phase = 0;
    int64_t y[8][3] = {}; // y0 (newest), y1, y2
    // Adds into out and returns the frames used and the samples added.
    std::pair<uint32_t, int> call(const int32_t* in, int stride, int ch, uint32_t avail, int frames, int32_t* out) {
        uint32_t used = 0;
        int made = 0;
        for (;;) {
            bool starved = false;
            // Phase of 32768 or more needs another input frame. With none left the call ends, even
            // if outputs were requested.
            while (phase >= 32768) {
                if (used == avail) {
                    starved = true;
                    break;
                }
                for (int c = 0; c < ch; ++c) {
                    const int64_t x = std::clamp<int64_t>(in[size_t(used) * stride + c], -32768, 32767);
                    y[c][2] = y[c][1];
                    y[c][1] = y[c][0];
                    y[c][0] = x + (((x - y[c][1]) * 10240) >> 15);
                }
                ++used;
                phase -= 32768;
            }
            // A call ends when it is starved or has made all the frames asked for.
            if (starved || made == frames) break;
            const int64_t n = phase, s = (n * n) >> 15, h = s >> 1;
            for (int c = 0; c < ch; ++c) {
                const int64_t v = ((h - n + 16384) * y[c][2] + (n - s + 16384) * y[c][1] + h * y[c][0]) >> 15;
                // The sum into the accumulator saturates at the int32 limits.
                out[made * ch + c] = int32_t(std::clamp<int64_t>(out[made * ch + c] + v, INT32_MIN, INT32_MAX));
            }
            ++made;
            phase += step;
        }
        return {used, made * ch};
    }
};

// Calls that do not balance input and output (starved calls, calls that
// leave input over, huge requests, blocks of up to the whole staging
// capacity) and accumulators near the 32-bit limits: both forms add, consume
// and keep their phase exactly as the frame-by-frame definition does.
TEST(QuadraticResampler, BothFormsFollowTheDefinitionOnUnbalancedCalls) {
    struct Form { const char* name; int ch; bool padded; };
    for (const Form form : {Form{"2", 2, false}, Form{"4", 4, false}, Form{"6", 6, false}, Form{"padded 6", 6, true},
                            Form{"8", 8, false}}) {
        for (auto rates : {std::pair<uint32_t, uint32_t>{22050, 48000}, {192000, 44100}, {100, 48000}}) {
            for (bool sse2 : {false, true}) {
                test::StagingArea area;
                IIRSRC c(form.padded, sse2);
                ASSERT_EQ(c.Init(rates.first, rates.second, form.ch, area.get()), 0);
                CSrcInputBuffer* buf = c.InputBuffer();
                // Padded 6 reports a stride of 8.
                const int stride = buf->Channels();
                // Capacity in frames: 4 bytes per sample times stride.
                const uint32_t capacity = kSrcCapacityBytes / 4 / uint32_t(stride);
                QuadraticModel model;
                // The model takes the converter's own step, so both advance alike.
                model.step = c.Step();
                std::mt19937 rng(17);
                for (int call = 0; call < 300; ++call) {
                    // One call in four offers the full capacity; the rest offer 0..capacity.
                    const uint32_t avail = rng() % 4 == 0 ? capacity : rng() % (capacity + 1);
                    auto* in = reinterpret_cast<int32_t*>(buf->WritePointer());
                    for (uint32_t i = 0; i < avail * uint32_t(stride); ++i) {
                        const uint32_t r = rng();
                        // One sample in 64 is a full 32-bit value; the rest lie within 45000,
                        // partly beyond 16 bits.
                        in[i] = r % 64 == 0 ? int32_t(r) : int32_t(r % 90001) - 45000;
                    }
                    buf->CommitWritten(avail);
                    // One call in eight asks for no output.
                    const int frames = rng() % 8 == 0 ? 0 : int(rng() % 700);
                    std::vector<int32_t> acc(size_t(frames) * form.ch);
                    for (auto& a : acc) {
                        const uint32_t r = rng();
                        // Half the accumulators lie within 70000 of INT32_MAX or INT32_MIN, to
                        // exercise the saturating add.
                        a = r % 4 == 0 ? INT32_MAX - int32_t(r % 70000) : r % 4 == 1 ? INT32_MIN + int32_t(r % 70000)
                                                                                     : int32_t(r % 2000001) - 1000000;
                    }
                    std::vector<int32_t> expect = acc;
                    const auto [used, added] = model.call(in, stride, form.ch, avail, frames, expect.data());
                    const int n = c.Process(acc.data(), frames * form.ch);
                    ASSERT_EQ(n, added) << form.name << (sse2 ? " SSE2" : " generic") << " call " << call;
                    ASSERT_EQ(buf->FramesConsumed(), used) << form.name << " call " << call;
                    // Phase must match after every call, including starved calls and calls that
                    // ask for nothing.
                    ASSERT_EQ(c.Phase(), model.phase) << form.name << " call " << call;
                    ASSERT_EQ(acc, expect) << form.name << (sse2 ? " SSE2" : " generic") << " call " << call;
                    buf->Rewind();
                }
            }
        }
    }
}

// The kernels alone on random filtered frames over their whole range: the
// SSE2 forms give the generic forms' results bit for bit.
TEST(QuadraticResampler, Sse2KernelsMatchTheGenericKernels) {
    std::mt19937 rng(23);
    for (int ch : {2, 4, 6, 8}) {
        for (int trial = 0; trial < 40; ++trial) {
            const int frames = int(rng() % 300);
            // Six channels on odd trials use the 8-slot stride.
            const int stride = ch == 6 && trial % 2 == 1 ? 8 : ch;
            std::vector<int32_t> in(size_t(frames) * stride);
            for (auto& v : in) v = int32_t(rng());
            // Three leading rows of history per channel, seeded in [-62557, 62557]; b gets the
            // same copy.
            std::vector<int32_t> a((size_t(frames) + 3) * ch), b;
            for (int i = 0; i < 3 * ch; ++i) a[i] = int32_t(rng() % 125115) - 62557;
            b = a;
            mrvIirFilterGeneric(in.data(), stride, ch, frames, a.data());
            mrvIirFilterSse2(in.data(), stride, ch, frames, b.data());
            ASSERT_EQ(a, b) << ch << " channels, filter";

            std::vector<int32_t> y((size_t(frames) + 3) * ch);
            for (auto& v : y) v = rng() % 8 == 0 ? (rng() % 2 ? 62557 : -62557) : int32_t(rng() % 125115) - 62557;
            const uint32_t step = 2000 + rng() % 150000;
            const uint32_t phase = rng() % 32768;
            // For example frames 1, phase 0 and step 32768 give (32768 + 32767) / 32768 + 1 = 2
            // outputs.
            const int outputs = frames == 0 ? 0 : int((uint64_t(frames) * 32768 + 32767 - phase) / step + 1);
            std::vector<int32_t> o1(size_t(outputs) * ch);
            // One accumulator in three lies near INT32_MAX.
            for (auto& v : o1) v = rng() % 3 == 0 ? INT32_MAX - int32_t(rng() % 70000) : int32_t(rng());
            std::vector<int32_t> o2 = o1;
            mrvIirOutputGeneric(y.data(), ch, phase, step, outputs, o1.data());
            mrvIirOutputSse2(y.data(), ch, phase, step, outputs, o2.data());
            ASSERT_EQ(o1, o2) << ch << " channels, output, step " << step;
        }
    }
}

TEST(QuadraticResampler, ConstantSettlesAndLoudInputClips) {
    for (auto [v, expect] : {std::pair{1234, 1234}, std::pair{-20000, -20000}, std::pair{40000, 32767}}) {
        test::StagingArea area;
        // Padded form: 8-slot frames, 6 channels.
        IIRSRC c(true);
        ASSERT_EQ(c.Init(22050, 48000, 6, area.get()), 0);
        std::vector<int32_t> x(8 * 500, v);
        const auto y = test::drive<int32_t>(c, x, 8, 6, test::fixedCycles(100));
        ASSERT_GT(y.size(), 600u);
        // From frame 40 on, the output must be within 1 of the constant, or of 32767 once 40000 is
        // clamped.
        for (size_t i = 6 * 40; i < 600; ++i) EXPECT_NEAR(y[i], expect, 1) << v << " at " << i;
    }
}

TEST(LinearResampler, ARateChangedInPlaceTakesTheNewPairInOrder) {
    // A converter made for 22050 -> 48000 and set in place to 33075 ->
    // 48000 (a voice's pitch raised by 1.5) steps by 33075 x 4096 / 48000 =
    // 2822.4 (Q12) or x 32768 = 22579.2 (Q15); swapped rates would step by
    // 5944 or 47554.
    const auto x = randomSignal(2 * 3000, 12000, 13);
    {
        test::StagingArea area;
        LISRC c;
        ASSERT_EQ(c.Init(22050, 48000, 2, area.get()), 0);
        c.SetRate(33075, 48000);
        // 2822.4 floors to 2822.
        EXPECT_EQ(c.Step(), 2822u);
        const auto y = test::drive<int32_t>(c, x, 2, 2, test::fixedCycles(200));
        ASSERT_GT(y.size(), size_t(2) * 1000);
        EXPECT_EQ(y, linearReference(x, 2, 2822, y.size() / 2, false));
    }
    {
        test::StagingArea area;
        IIRSRC c;
        ASSERT_EQ(c.Init(22050, 48000, 2, area.get()), 0);
        c.SetRate(33075, 48000);
        const auto y = test::drive<int32_t>(c, x, 2, 2, test::fixedCycles(200));
        ASSERT_GT(y.size(), size_t(2) * 1000);
        // 33075 x 32768 / 48000 = 22579.2 floors to 22579.
        EXPECT_EQ(y, quadraticReference(x, 2, 22579, y.size() / 2));
    }
}

} // namespace
} // namespace mrv
