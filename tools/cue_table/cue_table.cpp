// Writes the speaker-cue grid of the 4- and 6-channel 3D engine: 431 cells of
// five Q15 gains (front left, front right, centre, back left, back right) for
// the right half of 19 elevation rows.
//
//   mrv_cue_table                 prints the table (the committed .inc file)
//   mrv_cue_table --check FILE    exits 1 unless FILE holds exactly that table
//
// Panning model (design choice: a smooth, energy-preserving law that matches
// the handful of measured cells the engine is specified with):
// 1. Horizon: pairwise tangent-law panning around a ring of five speakers at
//    centre 0, front right 30, back right 110, back left -110 and front left
//    -30 degrees, normalised to unit power.
// 2. Overhead and below, the image is an even spread over the four corner
//    speakers (0.5 each, no centre). Between the horizon and a pole the two
//    images are mixed in power: g^2 = cos^2(e) h^2 + sin^2(e) v^2.
// 3. Below the horizon the level falls to kBelowLevel at the pole, with
//    sin^2(e), for the body's shadow.
// 4. The measured anchor cells leave small residuals against this law (a
//    few hundred units at most, and the measurement's own unevenness of a
//    few units); the residual is interpolated linearly in azimuth along the
//    horizon between the anchors at 0, 5 and 180 degrees, and linearly in
//    elevation towards the anchor of each pole. Every anchor is then
//    reproduced exactly, which the generator checks before it writes.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tools/common/table_file.h"

namespace {

constexpr int kRows = 19;
constexpr int kCount[kRows] = {1, 12, 24, 36, 45, 56, 60, 72, 72, 72, 72, 72, 60, 56, 45, 36, 24, 12, 1};
constexpr double kPi = 3.14159265358979323846;
constexpr double kFull = 32767.0;
constexpr double kBelowLevel = 0.5922;

enum { FL, FR, C, BL, BR };

struct Anchor { int row, cell; int gains[5]; };
constexpr Anchor kAnchors[] = {
    {9, 0, {2, 1, 32759, 1, 1}},           // ahead
    {9, 1, {1, 6527, 31735, 1, 2}},        // 5 degrees right
    {9, 36, {2, 2, 0, 23031, 23035}},      // behind
    {0, 0, {9704, 9700, 0, 9700, 9704}},   // straight below
    {18, 0, {16123, 16125, 0, 16125, 16123}}, // straight above
};

double rad(double deg) { return deg * kPi / 180.0; }

// Step 1: unit-power pairwise panning on the horizon, azimuth in degrees.
void horizon(double a, double* g) {
    static const int ring[5] = {C, FR, BR, BL, FL};
    static const double at[5] = {0, 30, 110, 250, 330};
    for (int i = 0; i < 5; ++i) g[i] = 0.0;
    a = std::fmod(std::fmod(a, 360.0) + 360.0, 360.0);
    for (int k = 0; k < 5; ++k) {
        const double lo = at[k], hi = k + 1 < 5 ? at[k + 1] : 360.0;
        if (a < lo || a > hi) continue;
        // Solve p = g1 s1 + g2 s2 for the pair's unit vectors.
        const double x1 = std::sin(rad(lo)), z1 = std::cos(rad(lo));
        const double x2 = std::sin(rad(hi)), z2 = std::cos(rad(hi));
        const double x = std::sin(rad(a)), z = std::cos(rad(a));
        const double det = x1 * z2 - x2 * z1;
        double g1 = (z2 * x - x2 * z) / det, g2 = (-z1 * x + x1 * z) / det;
        const double n = std::sqrt(g1 * g1 + g2 * g2);
        g1 /= n;
        g2 /= n;
        g[ring[k]] = g1;
        g[ring[(k + 1) % 5]] = g2;
        return;
    }
}

// Steps 1-3, at full scale.
void model(double a, double e, double* g) {
    double h[5];
    horizon(a, h);
    const double c = std::cos(rad(e)), s = std::sin(rad(std::fabs(e)));
    const double v[5] = {0.5, 0.5, 0.0, 0.5, 0.5};
    const double level = e < 0 ? 1.0 - (1.0 - kBelowLevel) * s * s : 1.0;
    for (int i = 0; i < 5; ++i) g[i] = kFull * level * std::sqrt(c * c * h[i] * h[i] + s * s * v[i] * v[i]);
}

double rowElevation(int r) { return -90.0 + 10.0 * r; }
double cellAzimuth(int r, int k) { return k * 360.0 / kCount[r]; }

// Residual of anchor n against the model.
void residual(int n, double* r) {
    const Anchor& an = kAnchors[n];
    double g[5];
    model(cellAzimuth(an.row, an.cell), rowElevation(an.row), g);
    for (int i = 0; i < 5; ++i) r[i] = an.gains[i] - g[i];
}

// Step 4.
void correction(double a, double e, double* out) {
    double r0[5], r5[5], r180[5], pole[5], h[5];
    residual(0, r0);
    residual(1, r5);
    residual(2, r180);
    residual(e < 0 ? 3 : 4, pole);
    for (int i = 0; i < 5; ++i) {
        h[i] = a <= 5.0 ? r0[i] + (r5[i] - r0[i]) * (a / 5.0) : r5[i] + (r180[i] - r5[i]) * ((a - 5.0) / 175.0);
        const double t = std::fabs(e) / 90.0;
        out[i] = t == 1.0 ? pole[i] : (1.0 - t) * h[i] + t * pole[i];
    }
}

int cellValue(double v) {
    const double r = std::round(v);
    return r < 0 ? 0 : (r > kFull ? int(kFull) : int(r));
}

std::string render(bool* ok) {
    std::string out;
    out += mrv_tools::remakeHeader("cue_table", "audio/data/speaker_cue_cells.inc");
    out += "// The panning model is described in tools/cue_table/cue_table.cpp.\n";
    out += "// Rows at elevations -90, -80, ..., 90; row r holds count[r] / 2 + 1 cells at\n";
    out += "// azimuths k x 360 / count[r], 0 to 180 degrees (the right half). Each cell:\n";
    out += "// front left, front right, centre, back left, back right, Q15.\n";
    *ok = true;
    char line[128];
    for (int r = 0; r < kRows; ++r) {
        std::snprintf(line, sizeof line, "// elevation %d\n", int(rowElevation(r)));
        out += line;
        for (int k = 0; k <= kCount[r] / 2; ++k) {
            const double a = cellAzimuth(r, k), e = rowElevation(r);
            double g[5], c[5];
            model(a, e, g);
            correction(a, e, c);
            int v[5];
            for (int i = 0; i < 5; ++i) v[i] = cellValue(g[i] + c[i]);
            for (const Anchor& an : kAnchors) {
                if (an.row != r || an.cell != k) continue;
                for (int i = 0; i < 5; ++i) {
                    if (v[i] != an.gains[i]) {
                        std::fprintf(stderr, "anchor row %d cell %d gain %d: model gives %d, measured %d\n", r, k, i,
                                     v[i], an.gains[i]);
                        *ok = false;
                    }
                }
            }
            std::snprintf(line, sizeof line, "{%d, %d, %d, %d, %d},\n", v[0], v[1], v[2], v[3], v[4]);
            out += line;
        }
    }
    return out;
}

} // namespace

int main(int argc, char** argv) {
    mrv_tools::TableArgs args;
    if (!mrv_tools::parseTableArgs(argc, argv, false, args)) return 2;
    bool ok = false;
    const std::string table = render(&ok);
    if (!ok) return 1;
    return mrv_tools::writeOrCheck(table, args);
}
