/*
 * Tests the equaliser's parameter result codes, bit-exact pass-through at zero gain, and band
 * responses against a double-precision reference. It also covers the rule that bands must lie
 * below half the rate and the pass-through of channels beyond the first pair. measure runs a sine
 * in place through ProcessFloat or ProcessFixed, and amplitude extracts its level by correlation.
 * reference computes the expected magnitude from the stored parameter record.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "audio/effects/output/equaliser.h"

namespace mrv {
namespace {

constexpr double kPi = 3.14159265358979323846;

std::unique_ptr<CEqualiser> makeEq(int rate, int channels = 2) {
    std::unique_ptr<CEqualiser> eq(createEqualiser());
    if (!eq || eq->SetSampleRate(rate) != 0 || eq->SetChannels(channels) != 0) return nullptr;
    return eq;
}

int set(CEqualiser& eq, int index, int value) { return eq.SetParameter(index, &value); }

// The response of the bands in `mask`, in double precision from the
// Regalia-Mitra formulas: shelf 1 + k0 (1 + A1(z)), peak 1 + k0 (1 - A2(z)),
// each added to the direct path; q14 takes the coefficients as the fixed
// form holds them (floor of k x 16384).
double reference(const int32_t* p, int mask, double rate, double f, bool q14 = false) {
    // With q14 each coefficient is floored to a multiple of 1/16384. For example 0.3 becomes
    // floor(4915.2) / 16384 = 4915 / 16384.
    auto q = [q14](double k) { return q14 ? std::floor(k * 16384.0) / 16384.0 : k; };
    const std::complex<double> z1 = std::polar(1.0, -2.0 * kPi * f / rate), z2 = z1 * z1;
    const double w = 2.0 * kPi / rate;
    std::complex<double> h = 1.0;
    if (mask & 1) {
        // Gains are in millibels, so 10^(mB / 2000) is the linear amplitude: 1200 mB gives 10^0.6,
        // about 3.98 (12 dB). Cuts use (t - G) / (t + G) and boosts use (t - 1) / (t + 1).
        const double G = std::pow(10.0, p[1] / 2000.0), t = std::tan(p[2] * w / 2.0);
        const double k1 = q(p[1] < 0 ? (t - G) / (t + G) : (t - 1.0) / (t + 1.0));
        // At DC, A1 = 1, so the shelf adds (G - 1) and the total is G. At half the rate A1 = -1
        // and the band adds nothing.
        h += q((G - 1.0) / 2.0) * (1.0 + (k1 + z1) / (1.0 + k1 * z1));
    }
    for (int b = 1; b < 10; ++b) {
        if ((mask & (1 << b)) == 0) continue;
        // Bands 1..9 take three words each after the mask and band 0's two words, so band b starts
        // at word 3 + 3(b - 1).
        const int32_t* r = p + 3 + 3 * (b - 1);
        const double G = std::pow(10.0, r[0] / 2000.0), t = std::tan(r[2] * w / 2.0), c = std::cos(r[1] * w);
        const double hh = r[0] < 0 ? (t - G) / (t + G) : (t - 1.0) / (t + 1.0);
        const double k1 = q(-c * (1.0 - hh)), k2 = q(-hh);
        const std::complex<double> A = (k2 + k1 * z1 + z2) / (1.0 + k1 * z1 + k2 * z2);
        // At the centre the second-order all-pass equals -1, so the band adds G - 1 and the gain
        // there is G. At DC, A is 1 and the band adds nothing.
        h += q((G - 1.0) / 2.0) * (1.0 - A);
    }
    return std::abs(h);
}

// Projects the second half of x onto a sine and a cosine at f, given in cycles per sample. Twice
// the magnitude divided by the sample count is the sine's amplitude.
double amplitude(const std::vector<double>& x, double f) {
    double s = 0.0, c = 0.0;
    const size_t from = x.size() / 2;
    for (size_t i = from; i < x.size(); ++i) {
        s += x[i] * std::sin(2.0 * kPi * f * double(i));
        c += x[i] * std::cos(2.0 * kPi * f * double(i));
    }
    return 2.0 * std::hypot(s, c) / double(x.size() - from);
}

// Gain of a sine of frequency f on channel 0 through the float or fixed
// form (fixed on the 16-bit scale, amplitude 8000).
double measure(CEqualiser& eq, double f, bool fixed, int channel = 0) {
    const int ch = eq.channels;
    // Uses half a second of samples at the current rate. Only the chosen channel carries the sine;
    // the others stay zero.
    const int n = int(eq.rate) / 2;
    const double amp = fixed ? 8000.0 : 0.25;
    std::vector<double> y(static_cast<size_t>(n));
    if (fixed) {
        std::vector<int32_t> buf(size_t(n) * ch, 0);
        for (int i = 0; i < n; ++i) buf[size_t(i) * ch + channel] = int32_t(std::lround(amp * std::sin(2.0 * kPi * f * i / eq.rate)));
        eq.ProcessFixed(buf.data(), buf.data(), n);
        for (int i = 0; i < n; ++i) y[i] = buf[size_t(i) * ch + channel];
    } else {
        std::vector<float> buf(size_t(n) * ch, 0.0f);
        for (int i = 0; i < n; ++i) buf[size_t(i) * ch + channel] = float(amp * std::sin(2.0 * kPi * f * i / eq.rate));
        eq.ProcessFloat(buf.data(), buf.data(), n);
        for (int i = 0; i < n; ++i) y[i] = buf[size_t(i) * ch + channel];
    }
    // Dividing f by the rate gives cycles per sample, and dividing by amp gives a linear gain,
    // which is 1 for a pass-through.
    return amplitude(y, f / eq.rate) / amp;
}

TEST(Equaliser, ParameterTableGivesTheDocumentedResultCodes) {
    auto eq = makeEq(48000);
    ASSERT_TRUE(eq);
    struct Case { int index, value, code; } cases[] = {
        {0, 5, 0},      {1, -1200, 0},   {1, 1200, 0},   {1, 1201, 11},  {1, -1201, 11}, {2, 50, 0},
        {2, 2000, 0},   {2, 40, 11},     {2, 2001, 11},  {3, -7, 0},     {4, 600, 0},    {4, 1300, 11},
        {5, 0, 0},      {5, 20000, 0},   {5, 20001, 11}, {5, -1, 11},    {6, 10000, 0},  {6, 10001, 11},
        {35, 1, 0},     {36, -1200, 0},  {37, 16000, 0}, {38, 0, 0},     {40, 0, 10},    {-1, 0, 10},
    };
    for (const Case& c : cases) EXPECT_EQ(set(*eq, c.index, c.value), c.code) << c.index << " " << c.value;
    EXPECT_EQ(eq->SetParameter(4, nullptr), 6);
    int32_t v = 0;
    EXPECT_EQ(eq->GetParameter(4, nullptr), 6);
    EXPECT_EQ(eq->GetParameter(40, &v), 10);
    // Refused values left the stored ones; enables read back as 0 or 1.
    ASSERT_EQ(eq->GetParameter(2, &v), 0);
    // Index 2 keeps the 2000 it last accepted, since 40 and 2001 were refused. Index 0 was set to
    // 5 and index 3 to -7, and both read back as 1.
    EXPECT_EQ(v, 2000);
    ASSERT_EQ(eq->GetParameter(0, &v), 0);
    EXPECT_EQ(v, 1);
    ASSERT_EQ(eq->GetParameter(3, &v), 0);
    EXPECT_EQ(v, 1);
    ASSERT_EQ(eq->GetParameter(4, &v), 0);
    EXPECT_EQ(v, 600);

    // The whole record: each field checked, the mask not; a refused record
    // changes nothing.
    int32_t record[30];
    std::memcpy(record, kEqDefaultParameters, sizeof(record));
    // A mask of -1 is accepted, but word 29 (band 9's width) at 10001 is one above the limit.
    // Index 5 therefore still holds the 20000 set earlier.
    record[0] = -1;
    record[29] = 10001;
    EXPECT_EQ(eq->SetParameter(39, record), 11);
    ASSERT_EQ(eq->GetParameter(5, &v), 0);
    EXPECT_EQ(v, 20000);
    record[29] = 3000;
    EXPECT_EQ(eq->SetParameter(39, record), 0);
    int32_t back[30];
    ASSERT_EQ(eq->GetParameter(39, back), 0);
    EXPECT_EQ(std::memcmp(back, record, sizeof(back)), 0);

    EXPECT_EQ(eq->SetChannels(3), 5);
    EXPECT_EQ(eq->SetSampleRate(7999), 3);
    EXPECT_EQ(eq->SetSampleRate(192001), 3);
    CEqualiser bare; // no tables before Init
    EXPECT_EQ(bare.SetSampleRate(48000), 2);
    EXPECT_EQ(bare.SetChannels(2), 2);
    EXPECT_EQ(bare.Design(39), 2);
}

TEST(Equaliser, GainZeroOnEveryBandLeavesTheSignalBitExact) {
    auto eq = makeEq(48000, 8);
    ASSERT_TRUE(eq);
    ASSERT_EQ(set(*eq, 0, 1), 0);
    for (int b = 1; b < 10; ++b) ASSERT_EQ(set(*eq, 4 * b - 1, 1), 0);
    ASSERT_TRUE(eq->IsActive());
    // Each enabled band sets bit b of channel 0's active mask, giving 0x3FF for all ten.
    EXPECT_EQ(eq->active[0], 0x3FF);
    std::mt19937 rng(3);
    std::uniform_int_distribution<int32_t> any(INT32_MIN, INT32_MAX);
    std::vector<int32_t> in(8 * 2000), out(in.size());
    for (int32_t& v : in) v = any(rng);
    eq->ProcessFixed(in.data(), out.data(), 2000);
    EXPECT_EQ(out, in);
    std::vector<float> fin(in.size()), fout(in.size());
    for (size_t i = 0; i < in.size(); ++i) fin[i] = float(in[i]) / 2147483648.0f;
    eq->ProcessFloat(fin.data(), fout.data(), 2000);
    EXPECT_EQ(fout, fin);
}

TEST(Equaliser, MagnitudeAtTheCentreIsTheSetGainAndTheResponseFollowsTheDesign) {
    struct Case { int rate, band, gain, centre, width; } cases[] = {
        {48000, 5, 1200, 3000, 1000},   {48000, 2, -1200, 400, 200},  {44100, 9, 600, 16000, 3000},
        {22050, 4, -600, 1000, 800},    {96000, 9, 1200, 20000, 5000}, {192000, 8, -900, 19000, 10000},
        {8000, 1, 300, 200, 100},
    };
    for (const Case& c : cases) {
        for (bool fixed : {false, true}) {
            auto eq = makeEq(c.rate);
            ASSERT_TRUE(eq);
            ASSERT_EQ(set(*eq, 4 * c.band, c.gain), 0);
            ASSERT_EQ(set(*eq, 4 * c.band + 1, c.centre), 0);
            ASSERT_EQ(set(*eq, 4 * c.band + 2, c.width), 0);
            ASSERT_EQ(set(*eq, 4 * c.band - 1, 1), 0);
            ASSERT_EQ(eq->active[0], 1 << c.band) << c.rate << " " << c.centre;
            const double dB = 20.0 * std::log10(measure(*eq, c.centre, fixed));
            EXPECT_NEAR(dB, c.gain / 100.0, fixed ? 0.05 : 0.01) << c.rate << " " << c.centre << " " << fixed;
            for (double m : {0.25, 0.7, 1.3, 3.0}) {
                const double f = c.centre * m;
                if (f >= c.rate / 2.0) continue;
                // The fixed form is compared against Q14-floored coefficients with a looser
                // tolerance: 2e-3 against 1e-4.
                EXPECT_NEAR(measure(*eq, f, fixed), reference(eq->parameters, 1 << c.band, c.rate, f, fixed), fixed ? 2e-3 : 1e-4)
                    << c.rate << " " << f << " " << fixed;
            }
        }
    }
    // The shelf: its gain at low frequencies, unity near half the rate.
    auto eq = makeEq(48000);
    ASSERT_EQ(set(*eq, 1, -900), 0);
    ASSERT_EQ(set(*eq, 2, 500), 0);
    ASSERT_EQ(set(*eq, 0, 1), 0);
    for (double f : {20.0, 250.0, 500.0, 2000.0, 15000.0})
        EXPECT_NEAR(measure(*eq, f, false), reference(eq->parameters, 1, 48000, f), 1e-4) << f;
    EXPECT_NEAR(20.0 * std::log10(measure(*eq, 20.0, false)), -9.0, 0.1);
}

TEST(Equaliser, OnlyBandsBelowHalfTheRateAreDesignedAndOthersPassThrough) {
    // Band 9 (16000 Hz, width 3000): beyond half of 8000 and of 22050 Hz
    // (where it would fold back to 6050 Hz), designed at 44100 Hz.
    for (int rate : {8000, 22050, 32000, 44100, 96000}) {
        auto eq = makeEq(rate);
        ASSERT_EQ(set(*eq, 36, 1200), 0);
        ASSERT_EQ(set(*eq, 35, 1), 0);
        // At 32000 Hz the 16000 Hz centre equals half the rate rather than lying below it, so the
        // band stays undesigned there.
        const bool designed = rate >= 44100;
        EXPECT_EQ((eq->designable[0] >> 9) & 1, designed ? 1 : 0) << rate;
        EXPECT_EQ(eq->IsActive(), designed) << rate;
        if (!designed) {
            std::vector<float> in(2 * 512), out(in.size());
            for (size_t i = 0; i < in.size(); ++i) in[i] = float(std::sin(0.3 * double(i)));
            eq->ProcessFloat(in.data(), out.data(), 512);
            EXPECT_EQ(out, in) << rate;
        }
    }
    // A shelf above half the rate is not designed either.
    auto eq = makeEq(8000);
    ASSERT_EQ(set(*eq, 2, 2000), 0);
    // At 8000 Hz a 2000 Hz shelf is within half the rate (4000 Hz), so bit 0 of designable is set.
    EXPECT_EQ(eq->designable[0] & 1, 1);
    ASSERT_EQ(eq->SetSampleRate(8000), 0);
    // A rate change redesigns: band 9 comes back at 48000.
    ASSERT_EQ(set(*eq, 36, 600), 0);
    ASSERT_EQ(set(*eq, 35, 1), 0);
    // Band 9 stays inactive at 8000 Hz even when enabled. SetSampleRate(48000) redesigns every
    // band, so it becomes active and gives its 600 mB (6 dB) at 16000 Hz.
    EXPECT_FALSE(eq->active[0] & (1 << 9));
    ASSERT_EQ(eq->SetSampleRate(48000), 0);
    EXPECT_TRUE(eq->active[0] & (1 << 9));
    EXPECT_NEAR(20.0 * std::log10(measure(*eq, 16000, false)), 6.0, 0.01);
}

TEST(Equaliser, ChannelsBeyondTheFirstPairPassUnchangedAndDisablingClearsTheBand) {
    auto eq = makeEq(48000, 6);
    ASSERT_EQ(set(*eq, 4, 1200), 0);
    ASSERT_EQ(set(*eq, 3, 1), 0);
    for (int c = 0; c < 6; ++c) {
        // Bands are designed only for channels 0 and 1, so the 12 dB boost at 200 Hz appears there
        // while channels 2 to 5 keep unit gain.
        const double g = measure(*eq, 200, false, c);
        if (c < 2) {
            EXPECT_NEAR(20.0 * std::log10(g), 12.0, 0.01) << c;
        } else {
            EXPECT_NEAR(g, 1.0, 1e-6) << c;
        }
    }
    // Disabling band 1 also clears its states, so the float and fixed states read zero afterwards.
    ASSERT_EQ(set(*eq, 3, 0), 0);
    EXPECT_FALSE(eq->IsActive());
    EXPECT_EQ(eq->floatBand[0][1]->s1, 0.0f);
    EXPECT_EQ(eq->fixedBand[1][1]->s2, 0);
}

} // namespace
} // namespace mrv
