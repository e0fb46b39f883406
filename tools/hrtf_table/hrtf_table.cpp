// Writes the head-related transfer function set of the HRTF positioning
// engine: 431 cells on 19 elevation rows (-90 to 90 degrees), each the
// 65-bin half spectrum of a 128-point response at 48000 Hz for the left and
// the right ear of a source on the right half of the circle.
//
//   mrv_hrtf_table [--sofa FILE]                prints the table (the committed .inc file)
//   mrv_hrtf_table [--sofa FILE] --check TABLE  exits 1 unless TABLE holds exactly that table
//
// Source: the MIT KEMAR measurements (normal pinna, 44100 Hz, 512 taps, 710
// directions from -40 to 90 degrees elevation on the same rows and azimuth
// counts as the engine's grid), read with libmysofa from the SOFA file that
// Debian ships with it.
//
// Recipe (every step in double precision):
// 1. Resample: each response is evaluated at the 48000 Hz instants by
//    band-limited interpolation (Kaiser-windowed sinc, half width 24 input
//    samples, beta 8, cut-off 0.95 of the input Nyquist frequency).
// 2. Trim: one window of 128 samples for every cell, starting 8 samples
//    before the earliest onset of the whole set (onset: where the response
//    first reaches 15 % of its peak), so the arrival-time differences
//    between ears and between directions stay intact; the last 24 samples
//    fade out with a half Hann window.
// 3. Cells on the grid: the cell at azimuth a to the right is the
//    measurement at the SOFA azimuth 360 - a (SOFA counts to the left); its
//    left ear is the far ear, receiver 0.
// 4. Rows below -40 degrees, which were not measured: the source sinks
//    below the body, so its arrival-time and level differences between the
//    ears fade. Cell (e, a) with t = (-40 - e) / 50 blends the -40 degree
//    measurement nearest to a with the median-plane response B (the mean of
//    both ears at -40 degrees ahead and behind) as (1 - t) M + t B, both
//    first moved (by the interpolation of step 1) to the onset
//    (1 - t) onset(M) + t onset(B), so the blend stays a single arrival.
//    Straight below is B for both ears.
// 5. Diffuse-field equalisation: the measured responses still carry the
//    dummy head's ear canal and microphones (a resonance near 2.5 kHz, little
//    bass), which colour every direction alike. Every response of both ears
//    is divided by the diffuse field: the power average over all directions
//    (weighted by the solid angle each cell stands for), smoothed over a
//    sixth of an octave, held constant below 100 Hz and above 16 kHz. The
//    divider is one minimum-phase filter (folded cepstrum on a 2048-point
//    grid) for all responses, so interaural and directional delays stay as
//    measured. The 128-sample window of step 2 cuts the filter's tail, so the
//    division is repeated on the windowed result, half a step at a time,
//    11 times. Checked: the diffuse field of the result is flat within 1 dB
//    from 200 Hz to 12 kHz, and no direction and ear lies more than 13 dB
//    above it anywhere from 100 Hz to 16 kHz (the near ear of a source to
//    the side, lifted by head and pinna, reaches 12 dB).
// 6. Transform: the 128-sample response to its 65-bin DFT (real, imaginary).
// 7. Level: the engine turns a spectrum H into 16-bit Q14 values at the
//    voice rate R as 2 x (R / 48000) x IDFT_N(H), saturated at 2, and takes
//    them times 48000 / R as its taps (so every rate keeps the measured
//    response at its bins, and a voice's level does not depend on its
//    rate). Each cell is scaled so that pink noise (equal power per octave,
//    20 Hz to 20 kHz) through its response, summed over both ears, has the
//    power the stereo panner gives a source in that direction: the panner
//    keeps the near side at unit gain and lowers the far side by cos^2 of
//    the lateral angle t (the angle of the direction off the median plane),
//    so the power is 1 + cos^4 t: 2 ahead, behind, above and below (as the
//    same sound unpositioned, which reaches both outputs at unit gain), 1
//    beside the head. A bus's binaural and panned voices then sound equally
//    loud wherever a source is, and a source that moves from one engine to
//    the other keeps its level. Both ears of a cell take one factor, so the
//    interaural level and time differences and each direction's colour stay
//    as measured; what follows the panner is the overall level of a
//    direction (as measured, a source behind would be about 1.6 dB quieter
//    than one ahead, one beside the head about 1.2 dB louder, where the
//    panner makes it 3 dB quieter). Checked: a -12 dBFS sine from 100 Hz to
//    12 kHz through any cell at any rate from 8000 to 48000 Hz stays below
//    full scale (the margin is printed and written into the table), and
//    every Q14 value below the saturation point.
#include <mysofa.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tools/common/table_file.h"

namespace {

constexpr int kRows = 19;
constexpr int kCount[kRows] = {1, 12, 24, 36, 45, 56, 60, 72, 72, 72, 72, 72, 60, 56, 45, 36, 24, 12, 1};
constexpr int kTaps = 128;
constexpr int kBins = kTaps / 2 + 1;
constexpr int kLowestMeasuredRow = 5; // -40 degrees
constexpr double kPi = 3.14159265358979323846;
constexpr double kOutRate = 48000.0;
constexpr double kInRate = 44100.0;
constexpr int kHalfWidth = 24;
constexpr double kBeta = 8.0;
constexpr double kCutoff = 0.95;
constexpr double kOnsetLevel = 0.15;
constexpr int kPreOnset = 8;
constexpr int kFadeOut = 24;
constexpr double kQ14Headroom = 1.0; // the saturation point, in IDFT units
constexpr int kCheckRates[] = {8000, 11025, 16000, 22050, 32000, 44100, 48000};
const char* const kDefaultSofa = "/usr/share/libmysofa/MIT_KEMAR_normal_pinna.sofa";

double besselI0(double x) {
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 60; ++k) {
        term *= (x / (2.0 * k)) * (x / (2.0 * k));
        sum += term;
        if (term < sum * 1e-17) break;
    }
    return sum;
}

struct Measurements {
    unsigned count = 0, length = 0;
    std::vector<double> az, el;
    std::vector<std::vector<double>> ir[2]; // per receiver
    std::vector<double> onset[2];           // in 48 kHz samples
    double windowStart = 0.0;               // in 48 kHz samples
};

// Step 1: the response at time p (48 kHz samples from its first sample).
double interpolate(const std::vector<double>& x, double p) {
    static const double i0Beta = besselI0(kBeta);
    const double t = p * kInRate / kOutRate;
    const int lo = int(std::floor(t)) - kHalfWidth + 1, hi = int(std::floor(t)) + kHalfWidth;
    double sum = 0.0;
    for (int n = lo; n <= hi; ++n) {
        if (n < 0 || n >= int(x.size())) continue;
        const double u = t - n;
        const double r = u / kHalfWidth;
        if (r <= -1.0 || r >= 1.0) continue;
        const double arg = kPi * kCutoff * u;
        const double sinc = u == 0.0 ? 1.0 : std::sin(arg) / arg;
        sum += x[size_t(n)] * kCutoff * sinc * besselI0(kBeta * std::sqrt(1.0 - r * r)) / i0Beta;
    }
    return sum;
}

double onsetOf(const std::vector<double>& x) {
    double peak = 0.0;
    for (double v : x) peak = std::fmax(peak, std::fabs(v));
    const double level = kOnsetLevel * peak;
    for (size_t n = 0; n < x.size(); ++n) {
        if (std::fabs(x[n]) < level) continue;
        const double before = n > 0 ? std::fabs(x[n - 1]) : 0.0;
        const double frac = (level - before) / (std::fabs(x[n]) - before);
        return (double(n) - 1.0 + frac) * kOutRate / kInRate;
    }
    return 0.0;
}

bool load(const char* path, Measurements& m) {
    int err = 0;
    MYSOFA_HRTF* h = mysofa_load(path, &err);
    if (h == nullptr || err != MYSOFA_OK) {
        std::fprintf(stderr, "cannot load %s (error %d)\n", path, err);
        return false;
    }
    bool ok = h->R == 2 && h->E == 1 && h->DataSamplingRate.elements >= 1 &&
              h->DataSamplingRate.values[0] == float(kInRate) && h->SourcePosition.elements == h->M * 3;
    if (!ok) std::fprintf(stderr, "%s: expected two receivers at 44100 Hz\n", path);
    for (MYSOFA_ATTRIBUTE* a = h->SourcePosition.attributes; ok && a != nullptr; a = a->next)
        if (std::strcmp(a->name, "Type") == 0 && std::strcmp(a->value, "spherical") != 0) {
            std::fprintf(stderr, "%s: source positions are not spherical\n", path);
            ok = false;
        }
    if (ok) {
        m.count = h->M;
        m.length = h->N;
        for (unsigned i = 0; i < h->M; ++i) {
            m.az.push_back(h->SourcePosition.values[3 * i]);
            m.el.push_back(h->SourcePosition.values[3 * i + 1]);
            for (int r = 0; r < 2; ++r) {
                const float* v = h->DataIR.values + (size_t(i) * 2 + size_t(r)) * h->N;
                m.ir[r].emplace_back(v, v + h->N);
                m.onset[r].push_back(onsetOf(m.ir[r].back()));
            }
        }
        double earliest = 1e9;
        for (int r = 0; r < 2; ++r)
            for (double o : m.onset[r]) earliest = std::fmin(earliest, o);
        m.windowStart = std::floor(earliest) - kPreOnset;
    }
    mysofa_free(h);
    return ok;
}

double angleGap(double a, double b) {
    const double d = std::fabs(std::fmod(a - b + 720.0, 360.0));
    return std::fmin(d, 360.0 - d);
}

// The measurement at elevation el nearest to SOFA azimuth az, or -1.
int nearest(const Measurements& m, double el, double az) {
    int best = -1;
    double gap = 1e9;
    for (unsigned i = 0; i < m.count; ++i) {
        if (std::fabs(m.el[i] - el) > 0.01) continue;
        const double g = m.el[i] >= 89.99 ? 0.0 : angleGap(m.az[i], az);
        if (g < gap) {
            gap = g;
            best = int(i);
        }
    }
    return best;
}

// Step 2: the trimmed 128-sample response of one measurement and ear,
// delayed by `shift` samples.
std::vector<double> render(const Measurements& m, int i, int ear, double shift) {
    std::vector<double> h(kTaps);
    for (int j = 0; j < kTaps; ++j) {
        double w = 1.0;
        if (j >= kTaps - kFadeOut) w = 0.5 * (1.0 + std::cos(kPi * (j - (kTaps - kFadeOut) + 1) / (kFadeOut + 1)));
        h[size_t(j)] = w * interpolate(m.ir[ear][size_t(i)], m.windowStart + j - shift);
    }
    return h;
}

using Cell = std::vector<double>; // 2 x 128 samples: left ear, right ear

bool buildCells(const Measurements& m, std::vector<Cell>& cells) {
    // The median-plane response of step 4: four responses at their mean onset.
    const int front = nearest(m, -40.0, 0.0), back = nearest(m, -40.0, 180.0);
    if (front < 0 || back < 0) return false;
    const int bottomIds[4][2] = {{front, 0}, {front, 1}, {back, 0}, {back, 1}};
    double bottomOnset = 0.0;
    for (const auto& b : bottomIds) bottomOnset += m.onset[b[1]][size_t(b[0])] / 4.0;
    auto bottomAt = [&](double onset) {
        std::vector<double> sum(kTaps, 0.0);
        for (const auto& b : bottomIds) {
            const std::vector<double> h = render(m, b[0], b[1], onset - m.onset[b[1]][size_t(b[0])]);
            for (int j = 0; j < kTaps; ++j) sum[size_t(j)] += h[size_t(j)] / 4.0;
        }
        return sum;
    };

    for (int r = 0; r < kRows; ++r) {
        const double el = 10.0 * r - 90.0;
        for (int k = 0; k <= kCount[r] / 2; ++k) {
            const double a = k * 360.0 / kCount[r];
            const double sofaAz = std::fmod(360.0 - a, 360.0);
            Cell cell(2 * kTaps);
            if (r >= kLowestMeasuredRow) {
                const int i = nearest(m, el, sofaAz);
                if (i < 0 || (el < 89.99 && angleGap(m.az[size_t(i)], sofaAz) > 0.01)) {
                    std::fprintf(stderr, "no measurement at elevation %g azimuth %g\n", el, sofaAz);
                    return false;
                }
                for (int ear = 0; ear < 2; ++ear) {
                    const std::vector<double> h = render(m, i, ear, 0.0);
                    std::copy(h.begin(), h.end(), cell.begin() + ear * kTaps);
                }
            } else {
                const double t = (-40.0 - el) / 50.0;
                const int i = nearest(m, -40.0, sofaAz);
                for (int ear = 0; ear < 2; ++ear) {
                    const double own = m.onset[ear][size_t(i)];
                    const double target = (1.0 - t) * own + t * bottomOnset;
                    const std::vector<double> h = render(m, i, ear, target - own);
                    const std::vector<double> b = bottomAt(target);
                    for (int j = 0; j < kTaps; ++j)
                        cell[size_t(ear * kTaps + j)] = (1.0 - t) * h[size_t(j)] + t * b[size_t(j)];
                }
            }
            cells.push_back(std::move(cell));
        }
    }
    return true;
}

// ---- Step 5: diffuse-field equalisation ----------------------------------

constexpr int kFine = 2048;                 // fine frequency grid: 23.4 Hz at 48000 Hz
constexpr double kEqLow = 100.0, kEqHigh = 16000.0; // the equaliser holds its ends outside
constexpr double kSmoothOctaves = 1.0 / 6.0;
constexpr int kEqPasses = 11;
constexpr double kEqDamping = 0.5;
constexpr double kFlatLow = 200.0, kFlatHigh = 12000.0, kFlatTolerance = 1.0; // dB, checked
constexpr double kBoostBound = 13.0;        // dB above the diffuse field, checked
constexpr double kClipLow = 100.0, kClipHigh = 12000.0;
constexpr double kClipSine = 0.25118864315095801; // -12 dBFS, the loudest sine that must not clip
constexpr double kPinkLow = 20.0, kPinkHigh = 20000.0; // the band of the level's pink noise

using Complex = std::complex<double>;

// In-place radix-2 transform; inverse without the 1/n.
void fft(std::vector<Complex>& x, bool inverse) {
    const size_t n = x.size();
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(x[i], x[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1) {
        const double a = (inverse ? 2.0 : -2.0) * kPi / double(len);
        for (size_t i = 0; i < n; i += len)
            for (size_t k = 0; k < len / 2; ++k) {
                const Complex w(std::cos(a * double(k)), std::sin(a * double(k)));
                const Complex u = x[i + k], v = x[i + k + len / 2] * w;
                x[i + k] = u + v;
                x[i + k + len / 2] = u - v;
            }
    }
}

// |H|^2 of a response on bins 0..kFine/2 of the fine grid.
std::vector<double> powerSpectrum(const double* h, int n) {
    std::vector<Complex> x(kFine, 0.0);
    for (int j = 0; j < n; ++j) x[size_t(j)] = h[j];
    fft(x, false);
    std::vector<double> p(kFine / 2 + 1);
    for (int k = 0; k <= kFine / 2; ++k) p[size_t(k)] = std::norm(x[size_t(k)]);
    return p;
}

double fineHz(int k) { return k * kOutRate / kFine; }

// The power of pink noise of unit power through a 128-tap response: |H|^2
// weighted by 1 / f over the band on the fine grid.
double pinkPower(const double* h) {
    const std::vector<double> p = powerSpectrum(h, kTaps);
    double sum = 0.0, weights = 0.0;
    for (int k = 1; k <= kFine / 2; ++k) {
        const double f = fineHz(k);
        if (f < kPinkLow || f > kPinkHigh) continue;
        sum += p[size_t(k)] / f;
        weights += 1.0 / f;
    }
    return sum / weights;
}

// Solid-angle weights of the stored cells: a cell stands for its share of
// its row's band, twice when its mirror image on the left is not itself.
std::vector<double> cellWeights() {
    std::vector<double> w;
    for (int r = 0; r < kRows; ++r) {
        const double el = 10.0 * r - 90.0;
        const double lo = std::fmax(-90.0, el - 5.0), hi = std::fmin(90.0, el + 5.0);
        const double band = std::sin(hi * kPi / 180.0) - std::sin(lo * kPi / 180.0);
        for (int k = 0; k <= kCount[r] / 2; ++k) {
            const bool single = k == 0 || 2 * k == kCount[r];
            w.push_back(band / kCount[r] * (single ? 1.0 : 2.0));
        }
    }
    return w;
}

// The diffuse-field power: both ears of every direction, weighted by the
// solid angle each cell stands for.
std::vector<double> diffusePower(const std::vector<Cell>& cells) {
    const std::vector<double> w = cellWeights();
    std::vector<double> sum(kFine / 2 + 1, 0.0);
    double total = 0.0;
    for (size_t c = 0; c < cells.size(); ++c)
        for (int ear = 0; ear < 2; ++ear) {
            const std::vector<double> p = powerSpectrum(&cells[c][size_t(ear * kTaps)], kTaps);
            for (size_t k = 0; k < sum.size(); ++k) sum[k] += w[c] * p[k];
            total += w[c];
        }
    for (double& v : sum) v /= total;
    return sum;
}

// Power averaged over a third of an octave around each bin (at least the
// bin's neighbours).
std::vector<double> smooth(const std::vector<double>& p) {
    std::vector<double> out(p.size());
    const double half = std::pow(2.0, kSmoothOctaves / 2.0);
    for (int k = 0; k < int(p.size()); ++k) {
        int lo = int(std::floor(k / half)), hi = int(std::ceil(k * half));
        lo = std::max(0, std::min(lo, k - 1));
        hi = std::min(int(p.size()) - 1, std::max(hi, k + 1));
        double sum = 0.0;
        for (int j = lo; j <= hi; ++j) sum += p[size_t(j)];
        out[size_t(k)] = sum / (hi - lo + 1);
    }
    return out;
}

// The minimum-phase response of a magnitude given on bins 0..kFine/2
// (folded cepstrum), kFine taps.
std::vector<double> minimumPhase(const std::vector<double>& magnitude) {
    std::vector<Complex> x(kFine);
    for (int k = 0; k < kFine; ++k) x[size_t(k)] = std::log(magnitude[size_t(k <= kFine / 2 ? k : kFine - k)]);
    fft(x, true);
    for (Complex& v : x) v /= double(kFine);
    for (int n = 1; n < kFine / 2; ++n) {
        x[size_t(n)] *= 2.0;
        x[size_t(kFine - n)] = 0.0;
    }
    fft(x, false);
    for (Complex& v : x) v = std::exp(v);
    fft(x, true);
    std::vector<double> h(kFine);
    for (int n = 0; n < kFine; ++n) h[size_t(n)] = x[size_t(n)].real() / kFine;
    return h;
}

// Every response through the equaliser, kept to the 128-sample window with
// its fade-out, as step 2 keeps the measurements.
std::vector<Cell> applyEqualiser(const std::vector<Cell>& cells, const std::vector<double>& eq) {
    std::vector<Cell> out(cells.size(), Cell(2 * kTaps));
    for (size_t c = 0; c < cells.size(); ++c)
        for (int ear = 0; ear < 2; ++ear) {
            const double* h = &cells[c][size_t(ear * kTaps)];
            for (int j = 0; j < kTaps; ++j) {
                double sum = 0.0;
                for (int i = 0; i <= j; ++i) sum += h[i] * eq[size_t(j - i)];
                double w = 1.0;
                if (j >= kTaps - kFadeOut) w = 0.5 * (1.0 + std::cos(kPi * (j - (kTaps - kFadeOut) + 1) / (kFadeOut + 1)));
                out[c][size_t(ear * kTaps + j)] = w * sum;
            }
        }
    return out;
}

// Level of the diffuse field in dB at each fine bin.
std::vector<double> diffuseDb(const std::vector<Cell>& cells) {
    std::vector<double> p = diffusePower(cells);
    for (double& v : p) v = 10.0 * std::log10(std::fmax(v, 1e-30));
    return p;
}

// Largest deviation (dB) of the diffuse field from its mean over the flat band.
double flatness(const std::vector<double>& db) {
    double sum = 0.0, lo = 1e9, hi = -1e9;
    int n = 0;
    for (int k = 0; k <= kFine / 2; ++k)
        if (fineHz(k) >= kFlatLow && fineHz(k) <= kFlatHigh) {
            sum += db[size_t(k)];
            lo = std::fmin(lo, db[size_t(k)]);
            hi = std::fmax(hi, db[size_t(k)]);
            ++n;
        }
    const double mean = sum / n;
    return std::fmax(hi - mean, mean - lo);
}

// Divides the set by its smoothed diffuse-field magnitude with a
// minimum-phase filter (a common filter for all directions and both ears,
// so interaural and directional delays stay). The 128-sample window cuts
// the filter's tail, so the division is repeated on the windowed result
// until the diffuse field is flat.
std::vector<Cell> equalise(const std::vector<Cell>& cells) {
    std::vector<double> magnitude(kFine / 2 + 1, 1.0);
    std::vector<Cell> out = cells;
    for (int pass = 0; pass < kEqPasses; ++pass) {
        const std::vector<double> p = smooth(diffusePower(out));
        // Hold the ends: no boost of what was never measured.
        int lo = 0, hi = kFine / 2;
        while (fineHz(lo) < kEqLow) ++lo;
        while (fineHz(hi) > kEqHigh) --hi;
        for (int k = 0; k <= kFine / 2; ++k) {
            const int at = std::clamp(k, lo, hi);
            magnitude[size_t(k)] *= std::pow(p[size_t(at)], -0.5 * kEqDamping);
        }
        // Unit gain at 1 kHz; the scale of step 7 sets the level.
        const double ref = magnitude[size_t(std::lround(1000.0 * kFine / kOutRate))];
        for (double& m : magnitude) m /= ref;
        out = applyEqualiser(cells, minimumPhase(magnitude));
    }
    return out;
}

// Largest boost (dB) of any direction and ear over the diffuse field, 100 Hz
// to 16 kHz; the diffuse field smoothed as the equaliser sees it.
double largestBoost(const std::vector<Cell>& cells, int* where, double* hz) {
    const std::vector<double> p = smooth(diffusePower(cells));
    double worst = -1e9;
    for (size_t c = 0; c < cells.size(); ++c)
        for (int ear = 0; ear < 2; ++ear) {
            const std::vector<double> q = powerSpectrum(&cells[c][size_t(ear * kTaps)], kTaps);
            for (int k = 0; k <= kFine / 2; ++k) {
                if (fineHz(k) < kEqLow || fineHz(k) > kEqHigh) continue;
                const double b = 10.0 * std::log10(q[size_t(k)] / p[size_t(k)]);
                if (b > worst) {
                    worst = b;
                    *where = int(c);
                    *hz = fineHz(k);
                }
            }
        }
    return worst;
}

// Step 6: 65 bins of the 128-point DFT.
void spectrum(const double* h, double* re, double* im) {
    for (int k = 0; k < kBins; ++k) {
        double sr = 0.0, si = 0.0;
        for (int j = 0; j < kTaps; ++j) {
            const double phi = 2.0 * kPi * double((k * j) % kTaps) / kTaps;
            sr += h[j] * std::cos(phi);
            si -= h[j] * std::sin(phi);
        }
        re[k] = sr;
        // A real response has no imaginary part at 0 Hz and at the Nyquist
        // frequency; keep the rounding noise out of the table.
        im[k] = k == 0 || k == kBins - 1 ? 0.0 : si;
    }
}

// Tap i of the inverse transform the engine takes at the given rate (its
// resizing: N points, the first N / 2 + 1 bins), before any scaling: S / N.
int tapsFor(int rate) {
    int n = int(int64_t(rate) * kTaps / 48000);
    if (n % 2 == 0 && rate != 48000) ++n;
    return n;
}

double tapAtRate(const double* re, const double* im, int rate, int i) {
    const int n = tapsFor(rate);
    const int k = n / 2 + 1;
    double s = re[0];
    const int pairs = n % 2 == 1 ? (n - 1) / 2 : n / 2 - 1;
    if (n % 2 == 0) {
        const double mag = im[k - 1] != 0.0 ? std::hypot(re[k - 1], im[k - 1]) : re[k - 1];
        s += mag * std::cos(kPi * i);
    }
    for (int j = 1; j <= pairs; ++j) {
        const double phi = 2.0 * kPi * double((int64_t(i) * j) % n) / n;
        s += 2.0 * (re[j] * std::cos(phi) - im[j] * std::sin(phi));
    }
    return s / n;
}

// The engine's taps at a rate from a spectrum (its resizing: N points, the
// first N / 2 + 1 bins, the rate factor undone): 2 x IDFT_N.
std::vector<double> tapsAtRate(const double* re, const double* im, int rate) {
    const int n = tapsFor(rate);
    std::vector<double> taps(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) taps[size_t(i)] = 2.0 * tapAtRate(re, im, rate, i);
    return taps;
}

// Largest |response| of the engine's taps at a rate between kClipLow and
// kClipHigh (or 0.45 of the rate), on a twelfth-octave grid and every bin.
double largestGain(const std::vector<double>& taps, int rate) {
    const double top = std::fmin(kClipHigh, 0.45 * rate);
    std::vector<double> freqs;
    for (double f = kClipLow; f <= top; f *= std::pow(2.0, 1.0 / 12.0)) freqs.push_back(f);
    for (int j = 1; j * double(rate) / double(taps.size()) <= top; ++j) freqs.push_back(j * double(rate) / double(taps.size()));
    double worst = 0.0;
    for (double f : freqs) {
        Complex sum = 0.0;
        for (size_t i = 0; i < taps.size(); ++i) sum += taps[i] * std::polar(1.0, -2.0 * kPi * f * double(i) / rate);
        worst = std::fmax(worst, std::abs(sum));
    }
    return worst;
}

std::string writeTable(const std::vector<Cell>& cells, double& margin) {
    std::vector<double> spectra(cells.size() * 4 * kBins);
    for (size_t c = 0; c < cells.size(); ++c)
        for (int ear = 0; ear < 2; ++ear) {
            double* re = &spectra[(c * 4 + size_t(2 * ear)) * kBins];
            spectrum(&cells[c][size_t(ear * kTaps)], re, re + kBins);
        }
    // Step 7: each cell's factor, then the checks on the scaled set.
    std::vector<double> cellScale(cells.size());
    size_t c = 0;
    // Each cell's measured level against the panner's law, relative to the
    // cell ahead, for the log.
    std::vector<double> own(cells.size());
    size_t ahead = 0;
    for (int r = 0; r < kRows; ++r)
        for (int k = 0; k <= kCount[r] / 2; ++k, ++c) {
            const double el = (10.0 * r - 90.0) * kPi / 180.0, az = k * 2.0 * kPi / kCount[r];
            const double lateral = std::asin(std::fmin(1.0, std::cos(el) * std::sin(az)));
            const double cos2 = std::cos(lateral) * std::cos(lateral);
            const double pan = 1.0 + cos2 * cos2;
            double measured = 0.0;
            for (int ear = 0; ear < 2; ++ear) measured += pinkPower(&cells[c][size_t(ear * kTaps)]);
            // The engine's response is 2 x H.
            cellScale[c] = std::sqrt(pan / (4.0 * measured));
            own[c] = 10.0 * std::log10(4.0 * measured / pan);
            if (r == kRows / 2 && k == 0) ahead = c;
        }
    double lowest = 1e9, highest = -1e9;
    for (double v : own) {
        lowest = std::fmin(lowest, v - own[ahead]);
        highest = std::fmax(highest, v - own[ahead]);
    }
    // The Q14 values, and a sine from any direction at any rate.
    double worstPeak = 0.0, worstGain = 0.0;
    for (c = 0; c < cells.size(); ++c)
        for (int ear = 0; ear < 2; ++ear)
            for (int rate : kCheckRates) {
                const double* re = &spectra[(c * 4 + size_t(2 * ear)) * kBins];
                worstGain = std::fmax(worstGain, cellScale[c] * largestGain(tapsAtRate(re, re + kBins, rate), rate));
                for (int i = 0; i < tapsFor(rate); ++i)
                    worstPeak = std::fmax(worstPeak, cellScale[c] * std::fabs(double(rate) / 48000.0 *
                                                                              tapAtRate(re, re + kBins, rate, i)));
            }
    margin = 20.0 * std::log10(1.0 / (worstGain * kClipSine));
    std::fprintf(stderr,
                 "measured levels against the panner's law: %.2f to %.2f dB from the level ahead; a %.0f dBFS sine peaks %.2f dB below full "
                 "scale; largest Q14 value %.3f of saturation\n",
                 lowest, highest, 20.0 * std::log10(kClipSine), margin, worstPeak);
    if (margin <= 0.0 || worstPeak >= kQ14Headroom) {
        std::fprintf(stderr, "the scaled set clips\n");
        return std::string();
    }

    std::string text;
    char line[128];
    text += mrv_tools::remakeHeader("hrtf_table", "audio/data/hrtf_kemar.inc");
    text += "// The recipe is described in tools/hrtf_table/hrtf_table.cpp. Source data:\n";
    text += "// KEMAR dummy-head HRTF measurements, normal pinna, by Bill Gardner and\n";
    text += "// Keith Martin, MIT Media Lab (MIT_KEMAR_normal_pinna.sofa of libmysofa).\n";
    text += "// Rows at elevations -90, -80, ..., 90; row r holds count[r] / 2 + 1 cells at\n";
    text += "// azimuths k x 360 / count[r] to the right. Each cell: the left (far) ear's\n";
    text += "// real and imaginary parts of bins 0..64 of a 128-point spectrum at 48000 Hz,\n";
    text += "// then the right (near) ear's.\n";
    std::snprintf(line, sizeof line, "// Levels: each direction at the stereo panner's; a %.0f dBFS sine peaks %.2f dB below full scale.\n",
                  20.0 * std::log10(kClipSine), margin);
    text += line;
    c = 0;
    for (int r = 0; r < kRows; ++r)
        for (int k = 0; k <= kCount[r] / 2; ++k, ++c) {
            std::snprintf(line, sizeof line, "// elevation %d, azimuth %.4g\n", 10 * r - 90, k * 360.0 / kCount[r]);
            text += line;
            for (int block = 0; block < 4; ++block) {
                const double* v = &spectra[(c * 4 + size_t(block)) * kBins];
                for (int b = 0; b < kBins; ++b) {
                    std::snprintf(line, sizeof line, "%.7g", cellScale[c] * v[b]);
                    text += line;
                    if (std::strpbrk(line, ".e") == nullptr) text += ".0";
                    text += b + 1 < kBins ? "f, " : "f,\n";
                }
            }
        }
    return text;
}

} // namespace

int main(int argc, char** argv) {
    mrv_tools::TableArgs args;
    if (!mrv_tools::parseTableArgs(argc, argv, true, args)) return 2;
    const char* sofa = args.sofa != nullptr ? args.sofa : kDefaultSofa;
    Measurements m;
    if (!load(sofa, m)) return 1;
    std::vector<Cell> cells;
    if (!buildCells(m, cells) || cells.size() != 431) {
        std::fprintf(stderr, "could not build the 431 cells\n");
        return 1;
    }
    cells = equalise(cells);
    // The checks of the equalised set: a flat diffuse field, and no
    // direction lifted above it by more than a head and pinna can.
    const double flat = flatness(diffuseDb(cells));
    int loudest = 0;
    double loudestHz = 0.0;
    const double boost = largestBoost(cells, &loudest, &loudestHz);
    std::fprintf(stderr, "diffuse field flat within %.2f dB (%g-%g Hz); largest boost %.2f dB (cell %d, %.0f Hz)\n",
                 flat, kFlatLow, kFlatHigh, boost, loudest, loudestHz);
    if (flat > kFlatTolerance || boost > kBoostBound) {
        std::fprintf(stderr, "the equalised set fails its checks (flat within %g dB, boosts up to %g dB)\n",
                     kFlatTolerance, kBoostBound);
        return 1;
    }
    double margin = 0.0;
    const std::string text = writeTable(cells, margin);
    if (text.empty()) return 1;
    return mrv_tools::writeOrCheck(text, args);
}
