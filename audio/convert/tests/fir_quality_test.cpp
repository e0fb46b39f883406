// Quality floors of the FIR resamplers, measured against a double-precision
// reference: a sine sampled at the input rate must come out as the same sine
// sampled at the output times the phase arithmetic gives, delayed by the
// filter's documented lag, with the set's passband gain; tones above the
// output's Nyquist frequency must be rejected when converting down.
#include "audio/convert/tests/fir_test_support.h"

#include "audio/primitives/cpu_features.h"


namespace mrv {
namespace {

using namespace firtest;

struct QualityCase {
    const char* name;
    bool isFloat;
    SrcForm form;
    uint32_t inRate, outRate;
    double gain;       // passband gain of the set
    double gainTol;    // largest |gain - nominal| over the passband tones
    double passband;   // tones up to this fraction of min(in, out) / 2
    double lowSnrDb;   // tone against everything else, tones up to 0.25 of that band
    double fullSnrDb;  // the same over the whole passband
    double maxPhase;   // radians off the documented lag
    double stopDb;     // level of a tone at 0.97 of the input Nyquist frequency; 0: not checked
};

constexpr double kIntLag = 17.0625;
constexpr double kFloatLag = 22.5078125;

// Converts a sine on channel 0 (channel 1 silent) and returns channel 0 of
// the outputs whose whole filter window lies inside the input, with the
// input time each stands for: output n at n * step / 32768 - lag.
std::vector<double> convertTone(const QualityCase& c, double freq, double amplitude, std::vector<double>* times) {
    const int channels = 2;
    const int frames = 6000;
    std::vector<double> y;
    auto b = c.isFloat ? buildFloat(c.form, channels, c.inRate, c.outRate)
                       : buildInt(c.form, channels, c.inRate, c.outRate);
    EXPECT_EQ(b->status, 0) << c.name;
    if (b->status != 0) return y;
    const double w = 2 * kPi * freq / c.inRate;
    if (c.isFloat) {
        std::vector<float> in(frames * channels);
        for (int n = 0; n < frames; ++n) in[2 * n] = float(amplitude * std::sin(w * n));
        const auto out = runCycles(*b->src, in, channels, channels);
        for (size_t n = 0; n < out.size() / 2; ++n) y.push_back(out[2 * n]);
    } else {
        std::vector<int32_t> in(frames * channels);
        for (int n = 0; n < frames; ++n) in[2 * n] = int32_t(std::lround(amplitude * std::sin(w * n)));
        const auto out = runCycles(*b->src, in, channels, channels);
        for (size_t n = 0; n < out.size() / 2; ++n) y.push_back(out[2 * n]);
    }
    const double step = double((uint64_t(c.inRate) << 15) / c.outRate);
    const double lag = c.isFloat ? kFloatLag : kIntLag;
    std::vector<double> kept;
    times->clear();
    for (size_t n = 0; n < y.size(); ++n) {
        const double t = double(n) * step / 32768.0 - lag;
        if (t > 2 * lag + 2 && t < frames - 2 * lag - 2) {
            kept.push_back(y[n]);
            times->push_back(t);
        }
    }
    return kept;
}

// Floors per set and form. The integer sets interpolate linearly between 8
// phases, so their error grows with frequency; the float sets have 64 rows.
// The up sets are full-band (nothing to stop); the low-rate and down sets
// are low-pass designs relative to the input rate.
const QualityCase kCases[] = {
    {"int generic up 32000->48000", false, SrcForm::Generic, 32000, 48000, 1.0, 0.008, 0.7, 65, 48, 2e-3, 0},
    {"int generic up 44100->48000", false, SrcForm::Generic, 44100, 48000, 1.0, 0.008, 0.7, 65, 48, 2e-3, 0},
    {"int generic low-rate 11025->44100", false, SrcForm::Generic, 11025, 44100, 0.95, 0.006, 0.55, 58, 52, 2e-3, -30},
    {"int generic low-rate 16000->48000", false, SrcForm::Generic, 16000, 48000, 0.95, 0.006, 0.55, 58, 52, 2e-3, -30},
    {"int generic down 88200->48000", false, SrcForm::Generic, 88200, 48000, 1.0, 0.004, 0.7, 72, 59, 2e-3, -12},
    {"int generic down 50000->48000", false, SrcForm::Generic, 50000, 48000, 1.0, 0.007, 0.7, 66, 49, 2e-3, -12},
    {"int mmx up 32000->48000", false, SrcForm::Mmx, 32000, 48000, 1.0, 0.008, 0.7, 65, 48, 2e-3, 0},
    {"int mmx low-rate 16000->48000", false, SrcForm::Mmx, 16000, 48000, 0.95, 0.006, 0.55, 58, 52, 2e-3, -30},
    {"int mmx down 88200->48000", false, SrcForm::Mmx, 88200, 48000, 1.0, 0.004, 0.7, 72, 59, 2e-3, -12},
    {"int sse2 up 32000->48000", false, SrcForm::Sse2, 32000, 48000, 1.0, 0.008, 0.7, 65, 48, 2e-3, 0},
    {"int sse2 low-rate 11025->44100", false, SrcForm::Sse2, 11025, 44100, 0.95, 0.006, 0.55, 58, 52, 2e-3, -30},
    {"int sse2 down 50000->48000", false, SrcForm::Sse2, 50000, 48000, 1.0, 0.007, 0.7, 66, 49, 2e-3, -12},
    {"float generic up 32000->48000", true, SrcForm::Generic, 32000, 48000, 1.0, 2e-4, 0.7, 100, 84, 1e-4, 0},
    {"float generic up 44100->48000", true, SrcForm::Generic, 44100, 48000, 1.0, 2e-4, 0.7, 100, 84, 1e-4, 0},
    {"float generic low-rate 11025->48000", true, SrcForm::Generic, 11025, 48000, 1.0, 2e-4, 0.55, 83, 82, 1e-4, -45},
    {"float generic down 88200->48000", true, SrcForm::Generic, 88200, 48000, 1.0, 2e-4, 0.7, 98, 90, 1e-4, -13},
    {"float generic down 50000->48000", true, SrcForm::Generic, 50000, 48000, 1.0, 2e-4, 0.7, 95, 84, 1e-4, -13},
    {"float sse up 32000->48000", true, SrcForm::Sse, 32000, 48000, 1.0, 2e-4, 0.7, 100, 84, 1e-4, 0},
    {"float sse low-rate 16000->44100", true, SrcForm::Sse, 16000, 44100, 1.0, 2e-4, 0.55, 83, 82, 1e-4, -45},
    {"float sse2 up 24000->44100", true, SrcForm::Sse2, 24000, 44100, 1.0, 2e-4, 0.7, 100, 84, 1e-4, 0},
    {"float sse2 down 96000->44100", true, SrcForm::Sse2, 96000, 44100, 1.0, 2e-4, 0.7, 98, 90, 1e-4, -13},
};

TEST(FirQuality, EveryCaseMeetsItsFloor) {
    for (const QualityCase& c : kCases) {
        const double amplitude = c.isFloat ? 8388608.0 * 0.5 : 16000.0;
        const double band = 0.5 * std::min(c.inRate, c.outRate);
        for (double frac : {0.02, 0.1, 0.25, 0.4, 0.55, 0.7}) {
            if (frac > c.passband + 1e-9) break;
            const double freq = frac * band;
            std::vector<double> t;
            const auto y = convertTone(c, freq, amplitude, &t);
            ASSERT_FALSE(y.empty()) << c.name;
            const ToneFit f = fitTone(y, t, 2 * kPi * freq / c.inRate, amplitude);
            EXPECT_NEAR(f.gain, c.gain, c.gainTol) << c.name << " at " << freq << " Hz";
            EXPECT_LE(std::fabs(f.phaseErr), c.maxPhase) << c.name << " at " << freq << " Hz";
            EXPECT_GE(f.snrDb, frac <= 0.25 ? c.lowSnrDb : c.fullSnrDb) << c.name << " at " << freq << " Hz";
        }
        if (c.stopDb < 0) {
            std::vector<double> t;
            const auto y = convertTone(c, 0.97 * 0.5 * c.inRate, amplitude, &t);
            // levelDb of a full-scale sine is -3 dB; report relative to the tone.
            EXPECT_LE(levelDb(y, amplitude) + 3.0103, c.stopDb) << c.name;
        }
    }
}

} // namespace
} // namespace mrv
