/*
 * Keeps an integer parameter record (an enable mask, a low shelf as band 0 and peaking bands) and
 * turns each change into matching Q14 and float coefficients. slotOf maps a parameter index to a
 * record word or an enable bit; SetParameter validates and stores, then Design redesigns only the
 * affected band, or every band for the whole record. Bands whose frequencies do not fit the rate
 * are marked undesignable, and the active masks, combining design and enable state, choose which
 * bands ProcessFixed and ProcessFloat run. Init must succeed first, since every other call needs
 * its band tables.
 */
#include "audio/effects/output/equaliser.h"

#include <cmath>
#include <cstring>

#include "audio/primitives/dispatch.h"
#include "audio/primitives/vector.h"

namespace mrv {

// Word 0 is the enable mask, words 1-2 the shelf gain (hundredths of a dB) and frequency, then
// gain, centre and width per peaking band; the zero mask starts every band disabled.
const int32_t kEqDefaultParameters[kEqParameterWords] = {
    0,    0,     100,                                                        // mask, band 0
    0,    200,   100,  0, 400,  200,  0, 600,  200,  0, 1000,  800,  0, 3000, 1000, // bands 1-5
    0,    6000,  3000, 0, 12000, 3000, 0, 14000, 3000, 0, 16000, 3000,           // bands 6-9
};

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int32_t kOk = 0, kNoMemory = 1, kNoTables = 2, kBadRate = 3, kBadChannels = 5, kNullValue = 6,
                  kBadIndex = 10, kBadValue = 11;

// Floors, e.g. 0.49763 x 16384 = 8153.2 gives 8153; negative values round toward minus infinity.
int32_t q14(double k) { return int32_t(std::floor(k * 16384.0)); }

int32_t sat32(int64_t v) { return int32_t(v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : v); }

// Where a parameter index lives in the record: the word, and whether it is
// an enable bit (then `word` is the band).
struct Slot {
    int32_t word;
    bool enable;
    int32_t band;
};

// Index 0 is band 0's enable and 1-2 are the shelf words; band b from 1 owns indices 4b-1 (enable)
// to 4b+2. E.g. index 10: band = 11 / 4 = 2, s = 10 - 8 = 2, word 3 + 3 + 2 = 8, band 2's width.
Slot slotOf(int32_t index) {
    if (index == 0) return {0, true, 0};
    if (index < 3) return {index, false, 0};
    const int32_t band = (index + 1) / 4;
    const int32_t s = index - 4 * band; // -1 enable, 0 gain, 1 centre, 2 width
    if (s < 0) return {0, true, band};
    return {3 + 3 * (band - 1) + s, false, band};
}

// The accepted range of a record word (1..29).
bool inRange(int32_t word, int32_t v) {
    if (word == 1) return v >= -1200 && v <= 1200;
    if (word == 2) return v >= 50 && v <= 2000;
    // From word 3 the words repeat gain, centre, width, so (word - 3) % 3 picks the range.
    switch ((word - 3) % 3) {
    case 0: return v >= -1200 && v <= 1200;
    case 1: return v >= 0 && v <= 20000;
    default: return v >= 0 && v <= 10000;
    }
}

} // namespace

CEqualiser::CEqualiser() { std::memcpy(parameters, kEqDefaultParameters, sizeof(parameters)); }

CEqualiser::~CEqualiser() {
    mrvFree(fixedBands);
    mrvFree(floatBands);
}

int32_t CEqualiser::Init() {
    mrvInit();
    if (fixedBands == nullptr)
        fixedBands = static_cast<EqBand<int32_t>*>(
            mrvCallocTagged(8 * kEqBands, sizeof(EqBand<int32_t>), 0, mrvTag("EQL1")));
    if (floatBands == nullptr)
        floatBands = static_cast<EqBand<float>*>(mrvCallocTagged(8 * kEqBands, sizeof(EqBand<float>), 0, mrvTag("EQL2")));
    if (fixedBands == nullptr || floatBands == nullptr) return kNoMemory;
    for (int32_t c = 0; c < 8; ++c)
        for (int32_t b = 0; b < kEqBands; ++b) {
            fixedBand[c][b] = &fixedBands[kEqBands * c + b];
            floatBand[c][b] = &floatBands[kEqBands * c + b];
        }
    const int32_t s = SetSampleRate(48000);
    if (s != kOk) return s;
    return SetChannels(2);
}

int32_t CEqualiser::SetSampleRate(int32_t r) {
    if (fixedBands == nullptr || floatBands == nullptr) return kNoTables;
    if (r < 8000 || r > 192000) return kBadRate;
    rate = double(r);
    omega = 2.0 * kPi / rate;
    Design(kEqWholeRecord);
    return kOk;
}

int32_t CEqualiser::SetChannels(int32_t n) {
    if (fixedBands == nullptr || floatBands == nullptr) return kNoTables;
    if (n != 2 && n != 4 && n != 6 && n != 8) return kBadChannels;
    channels = n;
    return kOk;
}

int32_t CEqualiser::SetParameter(int32_t index, const int32_t* value) {
    if (value == nullptr) return kNullValue;
    if (index < 0 || index > kEqWholeRecord) return kBadIndex;
    // Every word is checked before anything is copied, so a bad value leaves the record unchanged;
    // word 0, the mask, is taken as given.
    if (index == kEqWholeRecord) {
        for (int32_t w = 1; w < kEqParameterWords; ++w)
            if (!inRange(w, value[w])) return kBadValue;
        std::memcpy(parameters, value, sizeof(parameters));
        return Design(index);
    }
    const Slot s = slotOf(index);
    if (s.enable) {
        const int32_t bit = 1 << s.band;
        // Any nonzero value enables the band and zero disables it.
        parameters[0] = *value != 0 ? (parameters[0] | bit) : (parameters[0] & ~bit);
    } else {
        if (!inRange(s.word, *value)) return kBadValue;
        parameters[s.word] = *value;
    }
    return Design(index);
}

int32_t CEqualiser::GetParameter(int32_t index, int32_t* value) const {
    if (value == nullptr) return kNullValue;
    if (index < 0 || index > kEqWholeRecord) return kBadIndex;
    if (index == kEqWholeRecord) {
        std::memcpy(value, parameters, sizeof(parameters));
        return kOk;
    }
    const Slot s = slotOf(index);
    *value = s.enable ? (parameters[0] >> s.band) & 1 : parameters[s.word];
    return kOk;
}

bool CEqualiser::ShelfDesignable() const { return int32_t(rate) / 2 >= parameters[2]; }

// A centre at or above half the rate would fold back to a mirrored
// frequency, so only centres below it are designed.
bool CEqualiser::PeakDesignable(int32_t band) const {
    const int64_t R = int32_t(rate);
    const int32_t centre = parameters[3 + 3 * (band - 1) + 1];
    const int32_t width = parameters[3 + 3 * (band - 1) + 2];
    // E.g. at 8000 Hz band 6's default 6000 Hz centre fails (12000 >= 8000), so that band is
    // switched off.
    return 2 * int64_t(centre) < R && R / 2 >= width;
}

// Zeroes the allpass memories of every channel, so a band that becomes active again starts from
// silence.
void CEqualiser::ClearBand(int32_t band) {
    for (int32_t c = 0; c < 8; ++c) {
        fixedBand[c][band]->s1 = fixedBand[c][band]->s2 = 0;
        floatBand[c][band]->s1 = floatBand[c][band]->s2 = 0.0f;
    }
}

// A designable band becomes active only if its enable bit is set; an undesignable one is
// deactivated and its memories cleared.
void CEqualiser::SetBandState(int32_t band, bool canDesign) {
    const int32_t bit = 1 << band;
    for (int32_t c = 0; c < 2; ++c) {
        if (canDesign) {
            designable[c] |= bit;
            active[c] = (parameters[0] & bit) != 0 ? (active[c] | bit) : (active[c] & ~bit);
        } else {
            designable[c] &= ~bit;
            active[c] &= ~bit;
        }
    }
    if (!canDesign) ClearBand(band);
}

// Each coefficient is kept twice, Q14 for ProcessFixed and float for ProcessFloat, so both paths
// follow one design.
void CEqualiser::Store(int32_t band, double k0, double k1, double k2) {
    for (int32_t c = 0; c < 2; ++c) {
        EqBand<int32_t>& q = *fixedBand[c][band];
        EqBand<float>& f = *floatBand[c][band];
        q.k0 = q14(k0);
        q.k1 = q14(k1);
        q.k2 = q14(k2);
        f.k0 = float(k0);
        f.k1 = float(k1);
        f.k2 = float(k2);
    }
}

void CEqualiser::DesignShelf() {
    if (!ShelfDesignable()) {
        SetBandState(0, false);
        return;
    }
    const int32_t gain = parameters[1];
    // Hundredths of a dB, so 600 gives G = 10^0.3 = 1.995 and k0 = (G - 1)/2 = 0.4976. The
    // first-order allpass in the processing loops equals the input at DC and its negative at
    // Nyquist, so y = x + k0(x + A) is G x at DC and x at Nyquist.
    const double G = std::pow(10.0, gain / 2000.0);
    const double t = std::tan(parameters[2] * omega / 2.0);
    const double k1 = gain < 0 ? (t - G) / (t + G) : (t - 1.0) / (t + 1.0);
    Store(0, (G - 1.0) / 2.0, k1, 0.0);
    SetBandState(0, true);
}

void CEqualiser::DesignPeak(int32_t band) {
    if (!PeakDesignable(band)) {
        SetBandState(band, false);
        return;
    }
    const int32_t* p = &parameters[3 + 3 * (band - 1)];
    const double G = std::pow(10.0, p[0] / 2000.0);
    const double t = std::tan(p[2] * omega / 2.0);
    // t = tan(pi x width / rate) sets the bandwidth and c = cos(2 pi x centre / rate) the centre.
    // The second-order allpass is the input at DC and Nyquist and its negative at the centre, so y
    // = x + k0(x - A) reaches G x there.
    const double c = std::cos(p[1] * omega);
    const double h = p[0] < 0 ? (t - G) / (t + G) : (t - 1.0) / (t + 1.0);
    Store(band, (G - 1.0) / 2.0, -c * (1.0 - h), -h);
    SetBandState(band, true);
}

void CEqualiser::ApplyEnable(int32_t band) {
    const int32_t bit = 1 << band;
    bool cleared = false;
    for (int32_t c = 0; c < 2; ++c) {
        const bool was = (active[c] & bit) != 0;
        // A band runs only when designable at this rate and enabled; turning it off clears its
        // memories once, however many masks changed.
        const bool now = (designable[c] & bit) != 0 && (parameters[0] & bit) != 0;
        active[c] = now ? (active[c] | bit) : (active[c] & ~bit);
        cleared |= was && !now;
    }
    if (cleared) ClearBand(band);
}

// Designing at the actual rate, up to 192 kHz: a high-rate output would
// otherwise keep coefficients made for another rate, with every band at the
// wrong frequency.
int32_t CEqualiser::Design(int32_t index) {
    if (fixedBands == nullptr || floatBands == nullptr) return kNoTables;
    if (rate < 8000.0 || rate > 192000.0) return kBadRate;
    if (index < 0 || index > kEqWholeRecord) return kBadIndex;
    if (index == kEqWholeRecord) {
        DesignShelf();
        for (int32_t b = 1; b < kEqBands; ++b) DesignPeak(b);
        return kOk;
    }
    const Slot s = slotOf(index);
    if (s.enable) ApplyEnable(s.band);
    else if (s.band == 0) DesignShelf();
    else DesignPeak(s.band);
    return kOk;
}

bool CEqualiser::IsActive() const {
    for (int32_t a : active)
        if (a != 0) return true;
    return false;
}

void CEqualiser::ProcessFixed(const int32_t* in, int32_t* out, int32_t frames) {
    if (frames <= 0) return;
    if (!IsActive()) {
        // With no band active the samples are copied, or left as they are in place; memmove allows
        // overlap.
        if (in != out) std::memmove(out, in, size_t(frames) * size_t(channels) * sizeof(int32_t));
        return;
    }
    for (int32_t n = 0; n < frames; ++n) {
        const int32_t* x = in + size_t(n) * channels;
        int32_t* o = out + size_t(n) * channels;
        for (int32_t c = 0; c < channels; ++c) {
            const int32_t a = active[c];
            const int64_t xn = x[c];
            if (a == 0) {
                o[c] = x[c];
                continue;
            }
            // x1 and x2 are the channel's last two inputs, shared by every band, while each band
            // keeps its own allpass outputs in s1 and s2.
            const int64_t x1 = historyFixed[c][0], x2 = historyFixed[c][1];
            int64_t y = xn;
            if ((a & 1) != 0) {
                EqBand<int32_t>& b = *fixedBand[c][0];
                // Products are taken in 64 bits and shifted back from Q14; the allpass output is
                // saturated to fit the 32-bit state.
                const int32_t A = sat32(x1 + ((b.k1 * (xn - b.s1)) >> 14));
                b.s1 = A;
                y += (b.k0 * (xn + A)) >> 14;
            }
            for (int32_t k = 1; k < kEqBands; ++k) {
                if ((a & (1 << k)) == 0) continue;
                EqBand<int32_t>& b = *fixedBand[c][k];
                const int32_t A = sat32(x2 + ((b.k1 * (x1 - b.s1)) >> 14) + ((b.k2 * (xn - b.s2)) >> 14));
                b.s2 = b.s1;
                b.s1 = A;
                // Bands run in parallel on the same xn, each adding its correction to the dry
                // input rather than feeding the next band.
                y += (b.k0 * (xn - A)) >> 14;
            }
            o[c] = sat32(y);
            // The history moves only after every band has read x1 and x2.
            historyFixed[c][1] = int32_t(x1);
            historyFixed[c][0] = int32_t(xn);
        }
    }
}

void CEqualiser::ProcessFloat(const float* in, float* out, int32_t frames) {
    if (frames <= 0) return;
    if (!IsActive()) {
        if (in != out) std::memmove(out, in, size_t(frames) * size_t(channels) * sizeof(float));
        return;
    }
    for (int32_t n = 0; n < frames; ++n) {
        const float* x = in + size_t(n) * channels;
        float* o = out + size_t(n) * channels;
        for (int32_t c = 0; c < channels; ++c) {
            const int32_t a = active[c];
            const float xn = x[c];
            if (a == 0) {
                o[c] = xn;
                continue;
            }
            // The structure of ProcessFixed in float, without shifts or saturation.
            const float x1 = historyFloat[c][0], x2 = historyFloat[c][1];
            float y = xn;
            if ((a & 1) != 0) {
                EqBand<float>& b = *floatBand[c][0];
                const float A = x1 + b.k1 * (xn - b.s1);
                b.s1 = A;
                y += b.k0 * (xn + A);
            }
            for (int32_t k = 1; k < kEqBands; ++k) {
                if ((a & (1 << k)) == 0) continue;
                EqBand<float>& b = *floatBand[c][k];
                const float A = x2 + b.k1 * (x1 - b.s1) + b.k2 * (xn - b.s2);
                b.s2 = b.s1;
                b.s1 = A;
                y += b.k0 * (xn - A);
            }
            o[c] = y;
            historyFloat[c][1] = x1;
            historyFloat[c][0] = xn;
        }
    }
}

CEqualiser* createEqualiser() {
    CEqualiser* eq = new (0, mrvTag("EQL0")) CEqualiser;
    // A nonzero Init result, such as a failed allocation, deletes the object and gives null.
    if (eq != nullptr && eq->Init() != 0) {
        delete eq;
        eq = nullptr;
    }
    return eq;
}

} // namespace mrv
