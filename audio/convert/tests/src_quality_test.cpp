// Tone sweeps through each converter family, measured against a double
// precision sinusoid fitted at the known frequency: the passband amplitude
// error, the signal-to-residual ratio, and the rejection of the alias (down)
// or image (up) a tone leaves behind.
#include "audio/convert/fir_resamplers.h"
#include "audio/convert/sample_rate_converter.h"

#include "src_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <numbers>

namespace mrv {
namespace {

struct QualityCase {
    const char* what;
    uint32_t cpu;
    int channels;
    uint32_t inRate, outRate;
    int quality;
    uint32_t word;
    double tones[3];       // passband tones, Hz
    double minSnrDb;       // every passband tone
    double maxGainErrDb;   // every passband tone
    double rejectTone;     // Hz at the input (0: none)
    double rejectLook;     // Hz where its alias or image lands at the output
    double minRejectDb;
    bool needsFir;
    int phaseShift; // Q12/Q15 step of the rate-driven families; 0 for exact ratios
};

// The rate-driven families advance by a truncated fixed-point step, so a tone
// comes out at hz x (step / 2^shift) / inRate cycles per output frame; that
// pitch offset (below 0.05 %) is the design's, not an error of the filter.
double outputCycles(const QualityCase& q, double hz) {
    if (q.phaseShift == 0) return hz / q.outRate;
    const double step = double(mrvSrcStep(q.inRate, q.outRate, q.phaseShift)) / double(1 << q.phaseShift);
    return hz / q.inRate * step;
}

constexpr double kAmp = 8000.0;

// Runs a tone through a fresh converter; returns the output of channel 1.
std::vector<double> runTone(const QualityCase& q, double hz) {
    test::ScopedProcessor cpu(q.cpu);
    test::StagingArea area;
    CSampleRateConverter* raw = nullptr;
    EXPECT_EQ(createSampleRateConverter(q.channels, q.inRate, q.outRate, q.quality, q.word, area.get(), &raw), 0)
        << q.what;
    test::ConverterPtr c(raw);
    if (!c) return {};
    const int ch = q.channels;
    const size_t frames = size_t(q.inRate) * 6 / 100; // 60 ms
    std::vector<double> out;
    const double w = 2.0 * std::numbers::pi * hz / q.inRate;
    if (q.word & kFmtFloat) {
        std::vector<float> x(frames * ch);
        for (size_t i = 0; i < frames; ++i)
            for (int k = 0; k < ch; ++k) x[i * ch + k] = float(kAmp * std::sin(w * double(i) + k));
        for (float v : test::drive<float>(*c, x, ch, ch, test::fixedCycles(200))) out.push_back(v);
    } else {
        std::vector<int32_t> x(frames * ch);
        for (size_t i = 0; i < frames; ++i)
            for (int k = 0; k < ch; ++k) x[i * ch + k] = int32_t(std::lround(kAmp * std::sin(w * double(i) + k)));
        for (int32_t v : test::drive<int32_t>(*c, x, ch, ch, test::fixedCycles(200))) out.push_back(v);
    }
    std::vector<double> one;
    for (size_t i = 1; i < out.size(); i += size_t(ch)) one.push_back(out[i]);
    return one;
}

TEST(SrcQuality, ToneSweepsMeetTheirFloors) {
    const uint32_t kInt = kFmtWordInt32, kFlt = kFmtWordFloat32;
    const QualityCase cases[] = {
        {"linear 32000 -> 44100", test::kCpuNone, 2, 32000, 44100, 1, kInt, {200, 1000, 3000}, 34, 0.3, 0, 0, 0, false, 12},
        {"linear SSE2 22050 -> 48000", test::kCpuAll, 4, 22050, 48000, 1, kInt, {200, 1000, 3000}, 28, 0.6, 0, 0, 0, false, 12},
        {"quadratic 32000 -> 48000", test::kCpuAll, 2, 32000, 48000, 16, kInt, {200, 1000, 3000}, 55, 0.15, 0, 0, 0, false, 15},
        {"quadratic 96000 -> 44100", test::kCpuAll, 2, 96000, 44100, 16, kInt, {200, 1000, 5000}, 68, 0.05, 0, 0, 0, false, 15},
        // The highest rate a voice reaches by pitch.
        {"quadratic 200000 -> 44100", test::kCpuAll, 2, 200000, 44100, 16, kInt, {200, 1000, 5000}, 68, 0.05, 0, 0, 0, false, 15},
        {"half-band 22050 -> 44100", test::kCpuNone, 2, 22050, 44100, 1, kInt, {500, 4000, 8000}, 75, 0.01, 6000, 16050, 60, false, 0},
        {"half-band SSE2 11025 -> 44100", test::kCpuAll, 2, 11025, 44100, 1, kInt, {300, 2000, 4000}, 72, 0.01, 3000, 8025, 55, false, 0},
        {"half-band 96000 -> 48000", test::kCpuNone, 2, 96000, 48000, 1, kInt, {500, 8000, 16000}, 72, 0.01, 30000, 18000, 72, false, 0},
        {"half-band SSE2 192000 -> 48000", test::kCpuAll, 6, 192000, 48000, 1, kInt, {500, 8000, 16000}, 70, 0.01, 33000, 15000, 90, false, 0},
        {"float half-band 48000 -> 192000", test::kCpuAll, 8, 48000, 192000, 1, kFlt, {500, 8000, 16000}, 100, 0.001, 10000, 38000, 75, false, 0},
        {"float half-band 96000 -> 48000", test::kCpuNone, 2, 96000, 48000, 1, kFlt, {500, 8000, 16000}, 140, 0.001, 30000, 18000, 110, false, 0},
        {"copy 44100", test::kCpuAll, 2, 44100, 44100, 1, kInt, {500, 8000, 16000}, 85, 0.001, 0, 0, 0, false, 0},
        {"integer FIR 44100 -> 48000", test::kCpuAll, 2, 44100, 48000, 256, kInt, {500, 4000, 10000}, 54, 0.1, 0, 0, 0, true, 15},
        {"integer FIR 200000 -> 48000", test::kCpuAll, 2, 200000, 48000, 256, kInt, {500, 4000, 10000}, 54, 0.1, 0, 0, 0, true, 15},
        {"float FIR 32000 -> 48000", test::kCpuAll, 2, 32000, 48000, 256, kFlt, {500, 4000, 10000}, 80, 0.01, 0, 0, 0, true, 15},
    };
    bool fir;
    {
        CSampleRateConverter* c = createIntegerFirResampler(SrcForm::Generic, 2, false);
        fir = c != nullptr;
        delete c;
    }
    const bool verbose = std::getenv("MRV_SRC_QUALITY_VERBOSE") != nullptr;
    for (const QualityCase& q : cases) {
        if (q.needsFir && !fir) continue;
        for (double hz : q.tones) {
            const auto y = runTone(q, hz);
            ASSERT_GT(y.size(), 1000u) << q.what;
            const test::ToneFit fit = test::fitTone(y, 200, outputCycles(q, hz));
            const double gainErr = std::fabs(20.0 * std::log10(fit.amplitude / kAmp));
            if (verbose) std::printf("%s %g Hz: snr %.1f dB, gain error %.3f dB\n", q.what, hz, fit.snrDb, gainErr);
            EXPECT_GE(fit.snrDb, q.minSnrDb) << q.what << " at " << hz << " Hz";
            EXPECT_LE(gainErr, q.maxGainErrDb) << q.what << " at " << hz << " Hz";
        }
        if (q.rejectTone > 0) {
            const auto y = runTone(q, q.rejectTone);
            const test::ToneFit fit = test::fitTone(y, 200, q.rejectLook / q.outRate);
            const double rejectDb = -20.0 * std::log10(std::max(fit.amplitude, 1e-9) / kAmp);
            if (verbose) std::printf("%s reject %g Hz: %.1f dB\n", q.what, q.rejectTone, rejectDb);
            EXPECT_GE(rejectDb, q.minRejectDb) << q.what;
        }
    }
}

} // namespace
} // namespace mrv
