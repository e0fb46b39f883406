/*
 * Tests CLinearResampler, a 16-bit linear interpolator with a Q12 step, in plain, MMX and
 * MMX-with-SSE2 forms. createLinearResampler picks the form from the processor flags that
 * ScopedProcessor sets. Tests check the step SetRatio stores, how CalcFrames sizes a call, the
 * two-sample start delay and its carry across calls, and chunked output against referenceOutput or
 * against the plain form, together with Position after each call.
 */
#include "audio/convert/linear_resampler.h"

#include "audio/convert/tests/pcm_test_support.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace mrv {
namespace {

using testing_support::randomInt;
using test::ScopedProcessor;

// The three forms: plain, MMX, and the MMX class on a processor with SSE2.
enum Form { kPlain, kMmx, kSse2 };
constexpr Form kForms[] = {kPlain, kMmx, kSse2};

// The flags are in place while createLinearResampler runs. dynamic_cast checks the result: plain
// gives no CLinearResamplerMmx, the other two do, and only kSse2 reports UsesSse2.
std::unique_ptr<CLinearResampler> makeForm(int form) {
    ScopedProcessor cpu(form == kPlain ? 0u : (form == kMmx ? kCpuMmx : kCpuMmx | kCpuSse | kCpuSse2));
    std::unique_ptr<CLinearResampler> r(createLinearResampler());
    EXPECT_NE(r, nullptr);
    const auto* mmx = dynamic_cast<CLinearResamplerMmx*>(r.get());
    EXPECT_EQ(mmx != nullptr, form != kPlain);
    if (mmx != nullptr) {
        EXPECT_EQ(mmx->UsesSse2(), form == kSse2);
    }
    return r;
}

TEST(LinearResampler, SetRatioTruncatesAndFloorsTheStep) {
    // false converts to 0, which is kPlain.
    auto r = makeForm(false);
    struct Case { float ratio; int32_t returned, step; };
    // 0.01 x 4096 = 40.96 returns 40, but the step floors at 128. 0.99999 gives 4095.96, which
    // truncates to 4095. 1e12 is capped at 16777216, which is 4096 x 4096.
    const Case cases[] = {{0.01f, 40, 128}, {1.5f, 6144, 6144}, {1.0f, 4096, 4096},
                          {0.99999f, 4095, 4095}, {1.0f / 32, 128, 128}, {1e12f, 16777216, 16777216}};
    for (const Case& c : cases) {
        EXPECT_EQ(r->SetRatio(c.ratio), c.returned) << c.ratio;
        EXPECT_EQ(r->Step(), c.step) << c.ratio;
    }
}

TEST(LinearResampler, CalcFramesSizesEitherSide) {
    auto r = makeForm(false);
    int in = 10, out = 100;
    // At ratio 1, 10 input samples cover output positions 0..10, so out drops from 100 to 11.
    r->CalcFrames(&in, &out);
    EXPECT_EQ(in, 10);
    EXPECT_EQ(out, 11);
    in = 10, out = 5;
    // Five outputs need only 5 inputs, so in is trimmed.
    r->CalcFrames(&in, &out);
    EXPECT_EQ(in, 5);
    EXPECT_EQ(out, 5);
    r->SetRatio(2.0f);
    in = 10, out = 100;
    r->CalcFrames(&in, &out);
    EXPECT_EQ(out, 6);  // positions 0, 2, ..., 10 samples
}

TEST(LinearResampler, UnitRatioDelaysByTwoAndContinuesAcrossCalls) {
    for (int mmx : kForms) {
        auto r = makeForm(mmx);
        const int16_t first[] = {1, 2, 3, 4};
        int16_t out[5] = {};
        int in = 4;
        // Two leading zeros delay the stream by two samples.
        EXPECT_EQ(r->Process(first, out, &in, 5), 5);
        const int16_t want[] = {0, 0, 1, 2, 3};
        for (int i = 0; i < 5; ++i) EXPECT_EQ(out[i], want[i]) << mmx;
        EXPECT_EQ(in, 4);
        // The next output is at 5 x 4096; minus 4 consumed samples, that leaves 4096.
        EXPECT_EQ(r->Position(), 4096u);
        const int16_t second[] = {5, 6, 7, 8};
        in = 4;
        // The second call continues from the carried samples: 4, 5, 6, 7.
        EXPECT_EQ(r->Process(second, out, &in, 4), 4);
        const int16_t want2[] = {4, 5, 6, 7};
        for (int i = 0; i < 4; ++i) EXPECT_EQ(out[i], want2[i]) << mmx;
    }
}

// Output n of a constant ratio sits at stream position n x step: the
// interpolation between stream samples k - 2 and k - 1 (two leading zeros).
int16_t referenceOutput(const std::vector<int16_t>& x, int64_t n, int32_t step) {
    // For example step 2990 and n = 5 give p = 14950, so i = 3 and f = 2662: between x[1] and
    // x[2].
    const int64_t p = n * step;
    const int64_t i = p >> 12;
    const int64_t f = p & 4095;
    auto at = [&](int64_t k) { return k < 0 ? 0 : int64_t(x[k]); };
    const int64_t a = at(i - 2), b = at(i - 1);
    // floor division of f x (b - a) by 4096
    int64_t d = f * (b - a);
    // Integer division truncates toward zero; this rounds down instead, so -1 / 4096 gives -1
    // rather than 0.
    d = d >= 0 ? d / 4096 : -((-d + 4095) / 4096);
    return int16_t(a + d);
}

TEST(LinearResampler, ChunkedStreamsMatchTheInterpolationFormula) {
    std::vector<int16_t> x(3000);
    for (auto& v : x) v = randomInt<int16_t>(-32768, 32767);
    // Q12 steps: ratio x 4096 truncated (0.73 x 4096 = 2990.08, 1.37 x 4096 =
    // 5611.52, 3.9 x 4096 = 15974.4; as floats the products land just there).
    struct Case { float ratio; int32_t step; };
    for (const Case c : {Case{1.0f, 4096}, Case{0.5f, 2048}, Case{0.73f, 2990}, Case{1.37f, 5611}, Case{2.0f, 8192},
                         Case{0.03125f, 128}, Case{3.9f, 15974}, Case{1.0f / 4096, 128}, Case{1.0f + 1.0f / 4096, 4097},
                         Case{4095.0f / 4096, 4095}}) {
        const float ratio = c.ratio;
        const int32_t step = c.step;
        for (int mmx : kForms) {
            auto r = makeForm(mmx);
            r->SetRatio(ratio);
            ASSERT_EQ(r->Step(), step) << ratio;
            std::vector<int16_t> got;
            std::size_t pos = 0;
            for (int iter = 0; iter < 2000 && pos < x.size(); ++iter) {
                // Random chunks of 1..40 in and out, which CalcFrames then trims to a matching
                // pair.
                int in = int(std::min<std::size_t>(randomInt<int>(1, 40), x.size() - pos));
                int out = randomInt<int>(1, 40);
                r->CalcFrames(&in, &out);
                // Exactly sized copies: a read past the block trips ASan.
                std::vector<int16_t> block(x.begin() + pos, x.begin() + pos + in);
                std::vector<int16_t> dst(out);
                // Process writes back in as the number of samples consumed.
                const int written = r->Process(block.data(), dst.data(), &in, out);
                ASSERT_LE(written, out);
                got.insert(got.end(), dst.begin(), dst.begin() + written);
                pos += in;
            }
            ASSERT_GT(got.size(), 100u);
            for (std::size_t n = 0; n < got.size(); ++n)
                ASSERT_EQ(got[n], referenceOutput(x, int64_t(n), step)) << ratio << " mmx " << mmx << " n " << n;
        }
    }
}

TEST(LinearResampler, MmxFormMatchesPlainFormWhenTheRatioChanges) {
  for (int form : {kMmx, kSse2}) {
    std::vector<int16_t> x(4000);
    for (auto& v : x) v = randomInt<int16_t>(-32768, 32767);
    auto plain = makeForm(kPlain);
    auto mmx = makeForm(form);
    std::size_t pos = 0;
    for (int iter = 0; iter < 300 && pos < x.size(); ++iter) {
        if (iter % 7 == 0) {
            // Every 14th iteration resets the ratio to 1; the others pick 100/4096 to 12000/4096.
            const float ratio = iter % 14 == 0 ? 1.0f : float(randomInt<int>(100, 12000)) / 4096.0f;
            plain->SetRatio(ratio);
            mmx->SetRatio(ratio);
        }
        int in = int(std::min<std::size_t>(randomInt<int>(1, 30), x.size() - pos));
        int out = randomInt<int>(1, 30);
        // Sizes come from the plain form, and the SIMD form gets the same in.
        plain->CalcFrames(&in, &out);
        int in2 = in;
        std::vector<int16_t> a(out), b(out);
        const int na = plain->Process(x.data() + pos, a.data(), &in, out);
        const int nb = mmx->Process(x.data() + pos, b.data(), &in2, out);
        ASSERT_EQ(na, nb);
        ASSERT_EQ(in, in2);
        ASSERT_EQ(a, b) << iter;
        ASSERT_EQ(plain->Position(), mmx->Position());
        pos += in;
    }
  }
}

// Runs of every length up to past a vector step, from every phase near a
// block's end, at the smallest, unit, largest and odd steps, with blocks
// exactly as long as CalcFrames asks (a read past one trips ASan) or
// shorter, so that the input ends inside a run: the SIMD forms against the
// plain one, output, count and state.
TEST(LinearResampler, SimdFormsMatchPlainFormAtRunAndBlockEdges) {
    // Includes the smallest step 128 and the largest 16777216.
    const int32_t steps[] = {128, 129, 4095, 4096, 4097, 6144, 16383, 65536, 16777216};
    for (int form : {kMmx, kSse2}) {
        for (const int32_t step : steps) {
            for (int trial = 0; trial < 60; ++trial) {
                auto plain = makeForm(kPlain);
                auto simd = makeForm(form);
                const float ratio = float(step) / 4096.0f;
                plain->SetRatio(ratio);
                simd->SetRatio(ratio);
                ASSERT_EQ(plain->Step(), step);
                // A lead-in block puts the position anywhere in a sample.
                std::vector<int16_t> lead(randomInt<int>(1, 9));
                for (auto& v : lead) v = randomInt<int16_t>(-32768, 32767);
                int ina = int(lead.size()), inb = ina;
                std::vector<int16_t> a(64), b(64);
                int outLead = randomInt<int>(1, 12);
                plain->CalcFrames(&ina, &outLead);
                inb = ina;
                ASSERT_EQ(plain->Process(lead.data(), a.data(), &ina, outLead),
                          simd->Process(lead.data(), b.data(), &inb, outLead));
                for (int blockNo = 0; blockNo < 3; ++blockNo) {
                    int in = randomInt<int>(0, 24), out = randomInt<int>(0, 24);
                    // Odd trials skip CalcFrames, so a block may end inside a run.
                    if (trial % 2 == 0) plain->CalcFrames(&in, &out);
                    std::vector<int16_t> block(in);
                    for (auto& v : block) v = randomInt<int16_t>(-32768, 32767);
                    // One spare slot preset to 77 must stay unchanged in both forms.
                    std::vector<int16_t> oa(out + 1, 77), ob(out + 1, 77);
                    int in2 = in;
                    const int na = plain->Process(block.data(), oa.data(), &in, out);
                    const int nb = simd->Process(block.data(), ob.data(), &in2, out);
                    ASSERT_EQ(na, nb) << form << " step " << step;
                    ASSERT_EQ(in, in2) << form << " step " << step;
                    ASSERT_EQ(oa, ob) << form << " step " << step; // nothing past the run either
                    ASSERT_EQ(plain->Position(), simd->Position());
                }
            }
        }
    }
}

} // namespace
} // namespace mrv
