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
// 5. Transform: the 128-sample response to its 65-bin DFT (real, imaginary).
// 6. Scale: the engine turns a spectrum H into taps at the voice rate R as
//    2 x (R / 48000) x IDFT_N(H), saturated at 2 (16-bit Q14). One scale
//    serves the whole set: unit energy of those taps for a source ahead
//    (both ears averaged) at 48000 Hz, unless that would let some cell at
//    some rate reach more than half of the saturation point, in which case
//    the largest scale that keeps every cell within that headroom. The
//    generator evaluates every cell at the rates 8000 to 48000 Hz the way
//    the engine does before it writes anything.
#include <mysofa.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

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
constexpr double kHeadroomPeak = 0.5; // of the saturation point, in IDFT units (1.0 saturates)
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

// Step 5: 65 bins of the 128-point DFT.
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

// The largest |tap| / 2 the engine derives from a spectrum at the given rate
// (its resizing: N points, the first N / 2 + 1 bins, times R / 48000).
double peakAtRate(const double* re, const double* im, int rate) {
    int n = int(int64_t(rate) * kTaps / 48000);
    if (n % 2 == 0 && rate != 48000) ++n;
    const int k = n / 2 + 1;
    double peak = 0.0;
    for (int i = 0; i < n; ++i) {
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
        peak = std::fmax(peak, std::fabs(double(rate) / 48000.0 * s / n));
    }
    return peak;
}

std::string writeTable(const std::vector<Cell>& cells, double& scaleOut, bool& loudnessBound) {
    std::vector<double> spectra(cells.size() * 4 * kBins);
    for (size_t c = 0; c < cells.size(); ++c)
        for (int ear = 0; ear < 2; ++ear) {
            double* re = &spectra[(c * 4 + size_t(2 * ear)) * kBins];
            spectrum(&cells[c][size_t(ear * kTaps)], re, re + kBins);
        }
    // Unit tap energy ahead: taps = 2 x scale x h.
    const size_t ahead = [&] {
        size_t idx = 0;
        for (int r = 0; r < 9; ++r) idx += size_t(kCount[r] / 2 + 1);
        return idx;
    }();
    double energy = 0.0;
    for (int j = 0; j < 2 * kTaps; ++j) energy += cells[ahead][size_t(j)] * cells[ahead][size_t(j)] / 2.0;
    const double loudScale = 1.0 / (2.0 * std::sqrt(energy));
    double worst = 0.0;
    for (size_t c = 0; c < cells.size(); ++c)
        for (int ear = 0; ear < 2; ++ear)
            for (int rate : kCheckRates) {
                const double* re = &spectra[(c * 4 + size_t(2 * ear)) * kBins];
                worst = std::fmax(worst, peakAtRate(re, re + kBins, rate));
            }
    const double headScale = kHeadroomPeak / worst;
    loudnessBound = loudScale <= headScale;
    const double scale = loudnessBound ? loudScale : headScale;
    scaleOut = scale;

    std::string text;
    char line[128];
    text += "// Generated by tools/hrtf_table: do not edit. Remake with\n";
    text += "//   build/native/tools/hrtf_table/mrv_hrtf_table > audio/data/hrtf_kemar.inc\n";
    text += "// The recipe is described in tools/hrtf_table/hrtf_table.cpp. Source data:\n";
    text += "// KEMAR dummy-head HRTF measurements, normal pinna, by Bill Gardner and\n";
    text += "// Keith Martin, MIT Media Lab (MIT_KEMAR_normal_pinna.sofa of libmysofa).\n";
    text += "// Rows at elevations -90, -80, ..., 90; row r holds count[r] / 2 + 1 cells at\n";
    text += "// azimuths k x 360 / count[r] to the right. Each cell: the left (far) ear's\n";
    text += "// real and imaginary parts of bins 0..64 of a 128-point spectrum at 48000 Hz,\n";
    text += "// then the right (near) ear's.\n";
    std::snprintf(line, sizeof line, "// Scale %.6g (%s).\n", scale,
                  loudnessBound ? "unit tap energy ahead" : "bounded by the headroom");
    text += line;
    size_t c = 0;
    for (int r = 0; r < kRows; ++r)
        for (int k = 0; k <= kCount[r] / 2; ++k, ++c) {
            std::snprintf(line, sizeof line, "// elevation %d, azimuth %.4g\n", 10 * r - 90, k * 360.0 / kCount[r]);
            text += line;
            for (int block = 0; block < 4; ++block) {
                const double* v = &spectra[(c * 4 + size_t(block)) * kBins];
                for (int b = 0; b < kBins; ++b) {
                    std::snprintf(line, sizeof line, "%.7g", scale * v[b]);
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
    const char* sofa = kDefaultSofa;
    const char* check = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--sofa") == 0 && i + 1 < argc) {
            sofa = argv[++i];
        } else if (std::strcmp(argv[i], "--check") == 0 && i + 1 < argc) {
            check = argv[++i];
        } else {
            std::fprintf(stderr, "usage: mrv_hrtf_table [--sofa FILE] [--check TABLE]\n");
            return 2;
        }
    }
    Measurements m;
    if (!load(sofa, m)) return 1;
    std::vector<Cell> cells;
    if (!buildCells(m, cells) || cells.size() != 431) {
        std::fprintf(stderr, "could not build the 431 cells\n");
        return 1;
    }
    double scale = 0.0;
    bool loud = false;
    const std::string text = writeTable(cells, scale, loud);
    if (check == nullptr) {
        std::fwrite(text.data(), 1, text.size(), stdout);
        return 0;
    }
    FILE* f = std::fopen(check, "rb");
    if (f == nullptr) {
        std::fprintf(stderr, "cannot open %s\n", check);
        return 1;
    }
    std::string have;
    char buf[65536];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) have.append(buf, n);
    std::fclose(f);
    if (have != text) {
        std::fprintf(stderr, "%s differs from the generator's output\n", check);
        return 1;
    }
    return 0;
}
