// Makes the virtualiser's stored presets (audio/data/virtualiser_presets.inc):
// eleven packed blobs, a plain mixdown and ten convolution presets, from the
// KEMAR head-related impulse responses that Debian ships with libmysofa plus
// a synthetic decaying room tail.
//
//   mrv_virtualiser_presets [--sofa FILE] <out.inc>        writes the table
//   mrv_virtualiser_presets [--sofa FILE] --check <file>   fails unless <file> is exactly that
//
// Recipe (double precision until packing):
// - Direct filters (1024 taps a position and ear): the KEMAR response at
//   elevation 0 nearest to the position's azimuth (SOFA counts azimuth to
//   the left): headphone presets (modes 1 to 3) put L, C, R, Ls, Rs at 30,
//   0, -30, 110 and -110 degrees. The speaker presets keep the fronts as
//   they are (L and R straight to their own ear, C to both at -3 dB) and
//   place the surrounds at +-110 (mode 4, reference) or +-140 degrees
//   (mode 5, wide). 44100 Hz uses the measurements as they are; 48000 Hz
//   evaluates them at the new instants by Kaiser-windowed sinc
//   interpolation. One scale for the whole set puts the largest tap at 0.5.
// - Tail (6144 taps an ear): independent noise for each ear (fixed seeds)
//   under an exponential decay of the preset's reverberation time, faded in
//   over its first 5 ms, at the preset's level against the direct sound;
//   the stored per-partition bin counts damp its high frequencies as it
//   goes on. Modes 1 to 3 differ in room: 0.25, 0.45 and 0.7 s; the speaker
//   modes send only the surrounds to a 0.3 s tail.
#include <mysofa.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <numbers>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tools/common/table_file.h"

#include "tools/common/bessel.h"

#include "audio/effects/multichannel/virtualiser_preset.h"

namespace {

constexpr const char* kDefaultSofa = "/usr/share/libmysofa/MIT_KEMAR_normal_pinna.sofa";
constexpr int kDirect = 1024, kTail = 6144;
constexpr int16_t kBins[12] = {256, 238, 220, 202, 184, 166, 148, 131, 113, 95, 77, 59};
constexpr float kMixdown[10] = {0.5f, 0.0f, 0.3535f, 0.3535f, 0.0f, 0.5f, 0.5f, 0.0f, 0.0f, 0.5f};

struct Sofa {
    std::vector<double> az, el;
    std::vector<std::vector<double>> ir[2];
    double rate = 0;
};

bool load(const char* path, Sofa& s) {
    int err = 0;
    MYSOFA_HRTF* h = mysofa_load(path, &err);
    if (h == nullptr || err != MYSOFA_OK) {
        std::fprintf(stderr, "cannot load %s (error %d)\n", path, err);
        return false;
    }
    const bool ok = h->R == 2 && h->SourcePosition.elements == h->M * 3 && h->DataSamplingRate.elements >= 1;
    if (ok) {
        s.rate = h->DataSamplingRate.values[0];
        for (unsigned i = 0; i < h->M; ++i) {
            s.az.push_back(h->SourcePosition.values[3 * i]);
            s.el.push_back(h->SourcePosition.values[3 * i + 1]);
            for (int r = 0; r < 2; ++r) {
                const float* v = h->DataIR.values + (size_t(i) * 2 + size_t(r)) * h->N;
                s.ir[r].emplace_back(v, v + h->N);
            }
        }
    } else {
        std::fprintf(stderr, "%s: expected two receivers\n", path);
    }
    mysofa_free(h);
    return ok;
}

size_t nearest(const Sofa& s, double azimuth) {
    size_t best = 0;
    double bestD = 1e9;
    for (size_t i = 0; i < s.az.size(); ++i) {
        double d = std::fabs(std::fmod(s.az[i] - azimuth + 720.0, 360.0));
        d = std::fmin(d, 360.0 - d) + 10.0 * std::fabs(s.el[i]);
        if (d < bestD) bestD = d, best = i;
    }
    return best;
}

using mrv_tools::besselI0;

// x (at inRate) evaluated at the instants of outRate, `length` samples.
std::vector<double> resample(const std::vector<double>& x, double inRate, double outRate, int length) {
    std::vector<double> y(size_t(length), 0.0);
    if (inRate == outRate) {
        for (int n = 0; n < length && n < int(x.size()); ++n) y[size_t(n)] = x[size_t(n)];
        return y;
    }
    constexpr int half = 24;
    constexpr double beta = 8.0, cutoff = 0.95;
    for (int m = 0; m < length; ++m) {
        const double t = m * inRate / outRate;
        double sum = 0.0;
        for (int n = int(std::floor(t)) - half + 1; n <= int(std::floor(t)) + half; ++n) {
            if (n < 0 || n >= int(x.size())) continue;
            const double u = t - n, r = u / half;
            if (std::fabs(r) >= 1.0) continue;
            const double arg = std::numbers::pi * cutoff * u;
            sum += x[size_t(n)] * cutoff * (u == 0.0 ? 1.0 : std::sin(arg) / arg) *
                   besselI0(beta * std::sqrt(1.0 - r * r)) / besselI0(beta);
        }
        y[size_t(m)] = sum;
    }
    return y;
}

struct Design {
    int mode;
    const char* name;
    bool speaker;
    double surroundAz;
    double rt60, tailLevel;
    float send[5];
};

constexpr Design kDesigns[5] = {
    {1, "DH1", false, 110, 0.25, 0.05, {1, 1, 1, 1, 1}},
    {2, "DH2", false, 110, 0.45, 0.06, {1, 1, 1, 1, 1}},
    {3, "DH3", false, 110, 0.70, 0.07, {1, 1, 1, 1, 1}},
    {4, "Speaker Mode 1 (Reference)", true, 110, 0.30, 0.05, {0, 0, 0, 1, 1}},
    {5, "Speaker Mode 2 (Wide)", true, 140, 0.30, 0.05, {0, 0, 0, 1, 1}},
};

std::vector<uint8_t> convolutionPreset(const Sofa& s, const Design& d, double rate, double scale) {
    std::vector<float> pos(size_t(5 * 2 * kDirect), 0.0f), tail(size_t(2 * kTail), 0.0f);
    const double az[5] = {30, 0, -30, d.surroundAz, -d.surroundAz};
    for (int p = 0; p < 5; ++p) {
        const bool front = p < 3;
        for (int e = 0; e < 2; ++e) {
            std::vector<double> h;
            if (d.speaker && front) {
                h.assign(size_t(kDirect), 0.0);
                const double g = p == 1 ? std::sqrt(0.5) : ((p == 0) == (e == 0) ? 1.0 : 0.0);
                h[0] = 0.5 * g;
            } else {
                const size_t i = nearest(s, az[p] < 0 ? az[p] + 360.0 : az[p]);
                h = resample(s.ir[e][i], s.rate, rate, kDirect);
                for (double& v : h) v *= scale;
            }
            for (int k = 0; k < kDirect; ++k) pos[size_t((p * 2 + e) * kDirect + k)] = float(h[size_t(k)]);
        }
    }
    for (int e = 0; e < 2; ++e) {
        std::mt19937 gen(unsigned(1000 * d.mode + 17 * e + (rate == 44100 ? 5 : 0)));
        std::normal_distribution<double> n(0.0, 1.0);
        const double fade = 0.005 * rate;
        for (int k = 0; k < kTail; ++k) {
            const double env = std::exp(-6.907755 * k / (d.rt60 * rate)) * std::fmin(1.0, k / fade);
            tail[size_t(e * kTail + k)] = float(std::fmax(-0.5, std::fmin(0.5, d.tailLevel * env * n(gen))));
        }
    }
    mrv::VirtualiserPresetContent c{d.mode, uint8_t(rate == 48000 ? 0 : 1), 0x1F, d.name, {}, {}, {}, tail.data(),
                                    pos.data()};
    std::memcpy(c.sendGain, d.send, sizeof c.sendGain);
    std::memcpy(c.tailBins, kBins, sizeof c.tailBins);
    std::memcpy(c.mixdown, kMixdown, sizeof c.mixdown);
    // The packer wants partitions of 512 taps in blob order: position taps
    // per position as left 0, left 1, right 0, right 1 - already so laid out.
    return mrv::packVirtualiserPreset(c);
}

std::string makeTable(const Sofa& s) {
    // One scale: the largest tap of the headphone directions at 0.5.
    double peak = 0.0;
    for (double az : {30.0, 0.0, 330.0, 110.0, 250.0, 140.0, 220.0})
        for (int e = 0; e < 2; ++e)
            for (double v : s.ir[e][nearest(s, az)]) peak = std::fmax(peak, std::fabs(v));
    const double scale = 0.5 / peak;
    std::vector<std::vector<uint8_t>> blobs;
    mrv::VirtualiserPresetContent mix{0, 0xFF, 0, "Stereo mixdown", {1, 1, 1, 1, 1}, {}, {}, nullptr, nullptr};
    std::memcpy(mix.tailBins, kBins, sizeof mix.tailBins);
    std::memcpy(mix.mixdown, kMixdown, sizeof mix.mixdown);
    blobs.push_back(mrv::packVirtualiserPreset(mix));
    for (int i = 0; i < 3; ++i) blobs.push_back(convolutionPreset(s, kDesigns[i], 48000.0, scale));
    for (int i = 0; i < 3; ++i) blobs.push_back(convolutionPreset(s, kDesigns[i], 44100.0, scale));
    for (int i = 3; i < 5; ++i) {
        blobs.push_back(convolutionPreset(s, kDesigns[i], 48000.0, scale));
        blobs.push_back(convolutionPreset(s, kDesigns[i], 44100.0, scale));
    }
    std::ostringstream o;
    o << mrv_tools::remakeHeader("virtualiser_presets", "audio/data/virtualiser_presets.inc")
      << "// The virtualiser's stored presets: packed blobs made from the MIT KEMAR\n"
         "// measurements (Bill Gardner and Keith Martin, MIT Media Lab;\n"
         "// MIT_KEMAR_normal_pinna.sofa of libmysofa) and a synthetic room tail.\n";
    for (size_t b = 0; b < blobs.size(); ++b) {
        o << "const uint8_t kPreset" << b << "[] = {";
        for (size_t i = 0; i < blobs[b].size(); ++i) o << (i % 24 == 0 ? "\n" : "") << int(blobs[b][i]) << ",";
        o << "\n};\n";
    }
    o << "const VirtualiserPresetBlob kStoredPresets[] = {\n";
    for (size_t b = 0; b < blobs.size(); ++b) o << "    {kPreset" << b << ", sizeof kPreset" << b << "},\n";
    o << "};\n";
    return o.str();
}

} // namespace

int main(int argc, char** argv) {
    mrv_tools::TableArgs args;
    if (!mrv_tools::parseTableArgs(argc, argv, true, args)) return 2;
    Sofa s;
    if (!load(args.sofa != nullptr ? args.sofa : kDefaultSofa, s)) return 1;
    return mrv_tools::writeOrCheck(makeTable(s), args);
}
