/*
 * Builds, at compile time, the routing tables from voice channel counts 1, 2, 4, 6 and 8 to bus
 * counts 2, 4, 6 and 8, and looks them up by count. Each pair starts as one readable matrix of Def
 * cells. routingOf, gainsOf and signsOf expand that matrix into three parallel arrays of the same
 * length, and kLayouts keeps pointers to them. findRoutingLayout maps the two counts to a slot of
 * kLayouts. All arrays have static storage, so the returned pointers stay valid for the life of
 * the program.
 */
#include "audio/engine/routing.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace mrv {
namespace {

// Each kind sets different flags. kOn routes the cell and keeps its level. kInverted does the same
// and also sets the sign byte to 255. kOff marks the cell route-off and muted. kRouteOffOnly marks
// it route-off but leaves its default gain unmuted.
enum Kind : uint8_t { kOn, kInverted, kOff, kRouteOffOnly };

struct Def {
    int32_t level;
    Kind kind;
};

// Whole decibels in the dB x 65536 scale: dB(-6) is -393216 and dB(-18) is -1179648.
constexpr int32_t dB(int whole) { return whole * 65536; }

// O, X and R all carry level 0, so only their kind tells them apart.
constexpr Def O{0, kOn};
constexpr Def X{0, kOff};
constexpr Def R{0, kRouteOffOnly};
constexpr Def M6{dB(-6), kOn};
constexpr Def M18{dB(-18), kOn};
// Levels that are not whole decibels, as the mixes were tuned.
constexpr Def M301{int32_t(0xFFFCFD08u), kOn};       // -3.01 dB, 0.7070
constexpr Def M120{int32_t(0xFFFECCE7u), kOn};       // -1.20 dB, 0.8710
constexpr Def M606{int32_t(0xFFF9F1D1u), kOn};       // -6.06 dB, 0.4980
// The inverted forms share the magnitudes of M120 and M606; only their sign bytes differ.
constexpr Def M120Inv{int32_t(0xFFFECCE7u), kInverted};
constexpr Def M606Inv{int32_t(0xFFF9F1D1u), kInverted};

// Mono reaches every output at full level, the LFE included.
constexpr Def k1to2[] = {O, O};
constexpr Def k1to4[] = {O, O, O, O};
constexpr Def k1to6[] = {O, O, O, O, O, O};
constexpr Def k1to8[] = {O, O, O, O, O, O, O, O};

// Each line is one input row. Stereo keeps its sides: L feeds only left outputs and R only right
// ones.
constexpr Def k2to2[] = {O, X,
                         X, O};
constexpr Def k2to4[] = {O, X, O, X,
                         X, O, X, O};
// With a centre, each side also feeds C and LFE at -6 dB, so both sides sum there.
constexpr Def k2to6[] = {O, X, M6, M6, O, X,
                         X, O, M6, M6, X, O};
constexpr Def k2to8[] = {O, X, M6, M6, O, X, O, X,
                         X, O, M6, M6, X, O, X, O};

// Quad to stereo: each back input joins the front of its own side at -18 dB.
constexpr Def k4to2[] = {O, X,
                         X, O,
                         M18, X,
                         X, M18};
constexpr Def k4to4[] = {O, X, X, X,
                         X, O, X, X,
                         X, X, O, X,
                         X, X, X, O};
// The front pair also feeds C and LFE at -6 dB, and the back pair goes straight to BL and BR.
constexpr Def k4to6[] = {O, X, M6, M6, X, X,
                         X, O, M6, M6, X, X,
                         X, X, X, X, O, X,
                         X, X, X, X, X, O};
// As k4to6, but each input also feeds the side output of its own side at -6 dB.
constexpr Def k4to8[] = {O, X, M6, M6, X, X, M6, X,
                         X, O, M6, M6, X, X, X, M6,
                         X, X, X, X, O, X, M6, X,
                         X, X, X, X, X, O, X, M6};

// The back pair folds into the front with a phase difference between the
// two sides, so a matrix decoder can steer it back out.
constexpr Def k6to2[] = {O, X,
                         X, O,
                         M301, M301,
                         X, X,
                         M120, M606Inv,
                         M606, M120Inv};
// Rows follow FL FR C LFE BL BR. C joins both fronts at full level. The LFE row is route-off only:
// routing cuts it, but it stays unmuted in the default gains.
constexpr Def k6to4[] = {O, X, X, X,
                         X, O, X, X,
                         O, O, X, X,
                         R, R, X, X,
                         X, X, O, X,
                         X, X, X, O};
constexpr Def k6to6[] = {O, X, X, X, X, X,
                         X, O, X, X, X, X,
                         X, X, O, X, X, X,
                         X, X, X, O, X, X,
                         X, X, X, X, O, X,
                         X, X, X, X, X, O};
// Fronts and backs also feed the side pair of their own side at -6 dB, while C and LFE map only to
// themselves.
constexpr Def k6to8[] = {O, X, X, X, X, X, M6, X,
                         X, O, X, X, X, X, X, M6,
                         X, X, O, X, X, X, X, X,
                         X, X, X, O, X, X, X, X,
                         X, X, X, X, O, X, M6, X,
                         X, X, X, X, X, O, X, M6};

// Rows follow FL FR C LFE BL BR SL SR. C feeds both sides at full level and LFE is dropped. The
// back and side pairs join their own side at -18 dB.
constexpr Def k8to2[] = {O, X,
                         X, O,
                         O, O,
                         X, X,
                         M18, X,
                         X, M18,
                         M18, X,
                         X, M18};
// C and LFE fold as in k6to4, and the side pair merges fully into the back pair.
constexpr Def k8to4[] = {O, X, X, X,
                         X, O, X, X,
                         O, O, X, X,
                         R, R, X, X,
                         X, X, O, X,
                         X, X, X, O,
                         X, X, O, X,
                         X, X, X, O};
// The back inputs spread over both back outputs, M120 to their own side and M606 to the other. The
// side inputs land on the back outputs at full level.
constexpr Def k8to6[] = {O, X, X, X, X, X,
                         X, O, X, X, X, X,
                         X, X, O, X, X, X,
                         X, X, X, O, X, X,
                         X, X, X, X, M120, M606,
                         X, X, X, X, M606, M120,
                         X, X, X, X, O, X,
                         X, X, X, X, X, O};
constexpr Def k8to8[] = {O, X, X, X, X, X, X, X,
                         X, O, X, X, X, X, X, X,
                         X, X, O, X, X, X, X, X,
                         X, X, X, O, X, X, X, X,
                         X, X, X, X, O, X, X, X,
                         X, X, X, X, X, O, X, X,
                         X, X, X, X, X, X, O, X,
                         X, X, X, X, X, X, X, O};

// Every cell gets the full level range INT32_MIN to 0. Only routeOff varies, and it is set for
// both X and R cells.
template <std::size_t C> constexpr std::array<RoutingRow, C> routingOf(const Def (&d)[C]) {
    std::array<RoutingRow, C> out{};
    for (std::size_t i = 0; i < C; ++i)
        out[i] = {d[i].kind == kOff || d[i].kind == kRouteOffOnly ? 1 : 0, INT32_MIN, 0, 0};
    return out;
}
template <std::size_t C> constexpr std::array<GainCell, C> gainsOf(const Def (&d)[C]) {
    std::array<GainCell, C> out{};
    // Only kOff mutes. An R cell keeps an unmuted default gain at its level.
    for (std::size_t i = 0; i < C; ++i) out[i] = {d[i].kind == kOff ? 1 : 0, d[i].level};
    return out;
}
template <std::size_t C> constexpr std::array<uint8_t, C> signsOf(const Def (&d)[C]) {
    std::array<uint8_t, C> out{};
    // 255 is the byte form of -1, so an inverted cell's gain is negated. Every other kind, muted
    // ones included, gets 1.
    for (std::size_t i = 0; i < C; ++i) out[i] = d[i].kind == kInverted ? 255 : 1;
    return out;
}

// For each pair n to b, builds the three arrays from knTob. It also checks at compile time that
// the matrix holds exactly n x b cells, so a missing or extra cell stops the build.
#define MRV_LAYOUT(n, b)                                                                        \
    constexpr auto kRouting##n##to##b = routingOf(k##n##to##b);                                 \
    constexpr auto kGains##n##to##b = gainsOf(k##n##to##b);                                     \
    constexpr auto kSigns##n##to##b = signsOf(k##n##to##b);                                     \
    static_assert(sizeof(k##n##to##b) / sizeof(Def) == n * b, "layout " #n " to " #b " size");
// One RoutingLayout pointing at the three arrays MRV_LAYOUT made for the same pair.
#define MRV_ENTRY(n, b) {n, b, kRouting##n##to##b.data(), kGains##n##to##b.data(), kSigns##n##to##b.data()}

MRV_LAYOUT(1, 2) MRV_LAYOUT(1, 4) MRV_LAYOUT(1, 6) MRV_LAYOUT(1, 8)
MRV_LAYOUT(2, 2) MRV_LAYOUT(2, 4) MRV_LAYOUT(2, 6) MRV_LAYOUT(2, 8)
MRV_LAYOUT(4, 2) MRV_LAYOUT(4, 4) MRV_LAYOUT(4, 6) MRV_LAYOUT(4, 8)
MRV_LAYOUT(6, 2) MRV_LAYOUT(6, 4) MRV_LAYOUT(6, 6) MRV_LAYOUT(6, 8)
MRV_LAYOUT(8, 2) MRV_LAYOUT(8, 4) MRV_LAYOUT(8, 6) MRV_LAYOUT(8, 8)

// Indexed [input index][output index] with inputs 1, 2, 4, 6, 8 and outputs 2, 4, 6, 8.
constexpr RoutingLayout kLayouts[5][4] = {
    {MRV_ENTRY(1, 2), MRV_ENTRY(1, 4), MRV_ENTRY(1, 6), MRV_ENTRY(1, 8)},
    {MRV_ENTRY(2, 2), MRV_ENTRY(2, 4), MRV_ENTRY(2, 6), MRV_ENTRY(2, 8)},
    {MRV_ENTRY(4, 2), MRV_ENTRY(4, 4), MRV_ENTRY(4, 6), MRV_ENTRY(4, 8)},
    {MRV_ENTRY(6, 2), MRV_ENTRY(6, 4), MRV_ENTRY(6, 6), MRV_ENTRY(6, 8)},
    {MRV_ENTRY(8, 2), MRV_ENTRY(8, 4), MRV_ENTRY(8, 6), MRV_ENTRY(8, 8)},
};

#undef MRV_LAYOUT
#undef MRV_ENTRY

// Returns the row of kLayouts for a voice channel count, or -1 for any other count, such as 0 or
// 3.
int inputIndex(int n) {
    switch (n) {
    case 1: return 0;
    case 2: return 1;
    case 4: return 2;
    case 6: return 3;
    case 8: return 4;
    default: return -1;
    }
}

} // namespace

const RoutingLayout* findRoutingLayout(int inputs, int outputs) {
    const int i = inputIndex(inputs);
    // Outputs must be even and within 2..8, so 0, 3 and 10 all give null. outputs / 2 - 1 then
    // maps 2, 4, 6, 8 to 0..3; for example, 6 inputs to 8 outputs reads kLayouts[3][3].
    if (i < 0 || outputs < 2 || outputs > 8 || (outputs & 1) != 0) return nullptr;
    return &kLayouts[i][outputs / 2 - 1];
}

} // namespace mrv
