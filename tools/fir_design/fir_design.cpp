// Designs the three coefficient sets of the float polyphase FIR resampler:
// 64 fractional-delay rows of 43 taps each, row k centred on tap
// 21 + (2k - 63) / 128, row 63 - k being row k reversed.
//
// Design: a sinc under a Kaiser window centred on the row's lobe position,
//   up           cutoff 1.00 of the input Nyquist frequency, beta 12.5, +-21 taps, not normalised
//   low-rate up  cutoff 0.86, beta 10, +-22.75 taps, each row normalised to sum 1
//   down         cutoff 0.92, beta 11, +-21 taps, each row normalised to sum 1
// The reference tables these sets replace are known only by a few anchor rows
// (below). The design must come within a set's tolerance of every anchor; the
// anchors themselves then replace the designed values, so the tables hold them
// exactly. A partial anchor (three centre taps) keeps the row's sum at 1 by
// rescaling the row's other taps.
//
// The program fails (exit 1) when any check fails, so a table it writes has
// passed them all.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tools/common/table_file.h"

namespace {

constexpr int kRows = 64;
constexpr int kTaps = 43;
constexpr double kPi = 3.14159265358979323846;

struct SetDesign {
    const char* name;
    double cutoff;   // fraction of the input Nyquist frequency
    double beta;     // Kaiser window parameter
    double halfSpan; // window half-length in taps
    bool normalise;
    double anchorTolerance; // largest allowed |design - anchor|
};

// The low-rate up anchor row ends on a tap 3.04e-4 away from any smooth
// design (its neighbours agree within 1.4e-4), hence 3.1e-4 there.
const SetDesign kSets[3] = {
    {"up", 1.00, 12.5, 21.0, false, 2e-4},
    {"low-rate up", 0.86, 10.0, 22.75, true, 3.1e-4},
    {"down", 0.92, 11.0, 21.0, true, 1.4e-3},
};

struct Anchor {
    int set;
    int row;
    int firstTap;
    std::vector<double> values;
};

const std::vector<Anchor> kAnchors = {
    {0, 0, 0,
     {4.049597e-06, -1.506042e-05, 4.314678e-05, -0.000105052, 0.0002281634, -0.0004542468, 0.000843549,
      -0.001478952, 0.002470093, -0.00395766, 0.006118739, -0.009175323, 0.01341052, -0.01920184, 0.02709233,
      -0.03794922, 0.05334638, -0.07661503, 0.1164214, -0.2045871, 0.6244314, 0.6444016, -0.2068711, 0.1172858,
      -0.07708235, 0.05364431, -0.03815596, 0.02724201, -0.01931211, 0.01349188, -0.009234786, 0.006161439,
      -0.003987594, 0.002490459, -0.001492325, 0.0008519715, -0.0004592977, 0.0002310212, -0.0001065586,
      4.387326e-05, -1.537157e-05, 4.16097e-06, -5.170027e-06}},
    {0, 32, 0,
     {-1.918191e-07, 6.879362e-07, -1.702107e-06, 3.784455e-06, -7.66736e-06, 1.445593e-05, -2.568242e-05,
      4.339361e-05, -7.02182e-05, 0.0001094307, -0.0001650247, 0.0002418366, -0.0003457986, 0.0004844901,
      -0.0006683297, 0.0009131864, -0.001246396, 0.001722066, -0.002467147, 0.00386524, -0.007834115, 1.000091,
      0.007578423, -0.003530837, 0.002136296, -0.0014122, 0.000965534, -0.0006656458, 0.0004559633,
      -0.0003071852, 0.0002018534, -0.0001283436, 7.826593e-05, -4.526426e-05, 2.442714e-05, -1.197042e-05,
      5.038048e-06, -1.546635e-06, 4.563589e-08, 4.186712e-07, -4.194434e-07, 2.89667e-07, -1.077516e-07}},
    {1, 0, 0,
     {-6.399486e-05, 9.901208e-05, -7.800102e-05, -0.0001099526, 0.0005783494, -0.001388978, 0.002444364,
      -0.003399893, 0.00363446, -0.002343845, -0.001221026, 0.007395422, -0.01570991, 0.02459245, -0.03127807,
      0.03195577, -0.02199541, -0.00432515, 0.0566698, -0.1660212, 0.6130326, 0.6266463, -0.1624283, 0.05253258,
      -0.0009152151, -0.0243765, 0.03332067, -0.03180529, 0.02453802, -0.01533651, 0.006921209, -0.0007927723,
      -0.002653872, 0.003814002, -0.003473669, 0.002451191, -0.001364986, 0.0005484664, -8.657562e-05,
      -9.187886e-05, 0.0001054068, -6.612673e-05, 0.0003362198}},
    {1, 32, 20, {0.1271416, 0.8600187, 0.1413262}},
    {2, 0, 0,
     {5.173446e-06, -8.300366e-06, 1.235817e-07, 4.541841e-05, -0.0001762776, 0.0004646448, -0.0009998061,
      0.001866688, -0.003107675, 0.004669791, -0.006344685, 0.007713083, -0.008105593, 0.006584888, -0.00193585,
      -0.007390059, 0.02352902, -0.05012871, 0.09583104, -0.1920561, 0.621381, 0.6375268, -0.1906804, 0.09334572,
      -0.04766697, 0.02138462, -0.00566021, -0.003240599, 0.007503195, -0.008703198, 0.008066054, -0.006526736,
      0.004743909, -0.003122004, 0.001854042, -0.0009797203, 0.0004467146, -0.0001637076, 3.802033e-05,
      3.818628e-06, -9.839371e-06, 5.678613e-06, -1.170022e-06}},
    {2, 32, 20, {0.07200248, 0.9185957, 0.08699211}},
};

using Row = std::vector<double>;
using Table = std::vector<Row>; // kRows rows of kTaps

// Modified Bessel function of the first kind, order 0 (power series).
double besselI0(double x) {
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 200; ++k) {
        const double t = x / (2.0 * k);
        term *= t * t;
        sum += term;
        if (term < sum * 1e-17) break;
    }
    return sum;
}

double lobePosition(int row) { return 21.0 + (2.0 * row - 63.0) / 128.0; }

Row designRow(const SetDesign& d, int row) {
    Row r(kTaps, 0.0);
    const double centre = lobePosition(row);
    const double i0Beta = besselI0(d.beta);
    double sum = 0.0;
    for (int j = 0; j < kTaps; ++j) {
        const double x = j - centre;
        if (std::fabs(x) > d.halfSpan) continue;
        const double arg = kPi * d.cutoff * x;
        const double sinc = (x == 0.0) ? d.cutoff : d.cutoff * std::sin(arg) / arg;
        const double u = x / d.halfSpan;
        const double window = besselI0(d.beta * std::sqrt(1.0 - u * u)) / i0Beta;
        r[j] = sinc * window;
        sum += r[j];
    }
    if (d.normalise)
        for (double& v : r) v /= sum;
    return r;
}

Row reversed(const Row& r) { return Row(r.rbegin(), r.rend()); }

int failures = 0;
void fail(const std::string& what) {
    std::fprintf(stderr, "fir_design: %s\n", what.c_str());
    ++failures;
}

// Rows 0..31 designed (and anchored), rows 32..63 their mirrors, as floats.
std::vector<std::vector<float>> buildSet(int set) {
    const SetDesign& d = kSets[set];
    Table rows(kRows);
    for (int k = 0; k < kRows; ++k) rows[k] = designRow(d, k);

    // The design must already be close to every anchor before the anchors
    // replace it: this is what says the recipe (and our row numbering) is right.
    for (const Anchor& a : kAnchors) {
        if (a.set != set) continue;
        for (size_t i = 0; i < a.values.size(); ++i) {
            const double err = std::fabs(rows[a.row][a.firstTap + i] - a.values[i]);
            if (err > d.anchorTolerance) {
                char msg[160];
                std::snprintf(msg, sizeof msg, "%s row %d tap %zu: design is %.3g from the anchor (limit %.3g)",
                              d.name, a.row, a.firstTap + i, err, d.anchorTolerance);
                fail(msg);
            }
        }
    }

    // Only rows 0..31 are kept; an anchor in the upper half lands reversed on
    // its mirror row.
    for (const Anchor& a : kAnchors) {
        if (a.set != set) continue;
        const bool upper = a.row >= kRows / 2;
        const int row = upper ? kRows - 1 - a.row : a.row;
        std::vector<bool> pinned(kTaps, false);
        double pinnedSum = 0.0;
        for (size_t i = 0; i < a.values.size(); ++i) {
            const int tap = a.firstTap + int(i);
            const int at = upper ? kTaps - 1 - tap : tap;
            rows[row][at] = a.values[i];
            pinned[at] = true;
            pinnedSum += a.values[i];
        }
        if (d.normalise && int(a.values.size()) < kTaps) {
            double freeSum = 0.0;
            for (int j = 0; j < kTaps; ++j)
                if (!pinned[j]) freeSum += rows[row][j];
            const double scale = (1.0 - pinnedSum) / freeSum;
            for (int j = 0; j < kTaps; ++j)
                if (!pinned[j]) rows[row][j] *= scale;
        }
    }
    for (int k = kRows / 2; k < kRows; ++k) rows[k] = reversed(rows[kRows - 1 - k]);

    std::vector<std::vector<float>> out(kRows, std::vector<float>(kTaps));
    for (int k = 0; k < kRows; ++k)
        for (int j = 0; j < kTaps; ++j) out[k][j] = float(rows[k][j]);
    return out;
}

void checkSet(int set, const std::vector<std::vector<float>>& rows) {
    const SetDesign& d = kSets[set];
    char msg[200];
    for (const Anchor& a : kAnchors) {
        if (a.set != set) continue;
        for (size_t i = 0; i < a.values.size(); ++i) {
            const double want = a.values[i];
            const double got = rows[a.row][a.firstTap + i];
            // The anchor's decimal value rounded to float, nothing more.
            if (std::fabs(got - want) > std::fabs(want) * 1.2e-7 + 1e-30) {
                std::snprintf(msg, sizeof msg, "%s row %d tap %zu holds %.9g, anchor %.9g", d.name, a.row,
                              a.firstTap + i, got, want);
                fail(msg);
            }
        }
    }
    for (int k = 0; k < kRows; ++k) {
        double sum = 0.0;
        int peak = 0;
        for (int j = 0; j < kTaps; ++j) {
            sum += rows[k][j];
            if (std::fabs(rows[k][j]) > std::fabs(rows[k][peak])) peak = j;
            if (rows[k][j] != rows[kRows - 1 - k][kTaps - 1 - j]) {
                std::snprintf(msg, sizeof msg, "%s row %d is not row %d reversed", d.name, k, kRows - 1 - k);
                fail(msg);
                break;
            }
        }
        if (std::fabs(sum - 1.0) > 3e-4) {
            std::snprintf(msg, sizeof msg, "%s row %d sums to %.7f", d.name, k, sum);
            fail(msg);
        }
        if (std::fabs(peak - lobePosition(k)) > 0.5 + 1e-9) {
            std::snprintf(msg, sizeof msg, "%s row %d peaks at tap %d, lobe at %.4f", d.name, k, peak,
                          lobePosition(k));
            fail(msg);
        }
    }
}

std::string literal(float v) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%.9g", double(v));
    std::string s(buf);
    if (s.find_first_of(".e") == std::string::npos) s += ".0";
    return s + "f";
}

std::string render(const std::vector<std::vector<std::vector<float>>>& sets) {
    std::ostringstream o;
    o << mrv_tools::remakeHeader("fir_design", "audio/data/fir_float_tables.inc")
      << "// Kaiser-windowed sinc rows, 64 fractional delays x 43 taps per set, row k\n"
         "// centred on tap 21 + (2k - 63) / 128 (row 63 - k is row k reversed):\n"
         "//   up           cutoff 1.00 x input Nyquist, beta 12.5, +-21 taps\n"
         "//   low-rate up  cutoff 0.86, beta 10, +-22.75 taps, rows normalised to sum 1\n"
         "//   down         cutoff 0.92, beta 11, +-21 taps, rows normalised to sum 1\n"
         "// with the reference tables' known rows (0 and 63, and 31 and 32 or their\n"
         "// centre taps) in place of the design. Initialiser of float [3][64][43].\n";
    for (size_t s = 0; s < sets.size(); ++s) {
        o << "// " << kSets[s].name << "\n{\n";
        for (int k = 0; k < kRows; ++k) {
            o << "    {";
            std::string line;
            int col = 5;
            for (int j = 0; j < kTaps; ++j) {
                std::string item = literal(sets[s][k][j]) + (j + 1 < kTaps ? "," : "");
                if (col + int(item.size()) + 1 > 110) {
                    o << "\n     ";
                    col = 5;
                } else if (j > 0) {
                    o << ' ';
                    ++col;
                }
                o << item;
                col += int(item.size());
            }
            o << "},\n";
        }
        o << "},\n";
    }
    return o.str();
}

} // namespace

int main(int argc, char** argv) {
    mrv_tools::TableArgs args;
    if (!mrv_tools::parseTableArgs(argc, argv, false, args)) return 2;
    std::vector<std::vector<std::vector<float>>> sets;
    for (int s = 0; s < 3; ++s) {
        sets.push_back(buildSet(s));
        checkSet(s, sets.back());
    }
    if (failures) return 1;
    return mrv_tools::writeOrCheck(render(sets), args);
}
