// Fixed channel-routing tables from every voice layout (1, 2, 4, 6 or 8
// channels) to every bus layout (2, 4, 6 or 8 channels): the 20 pairs from
// which a voice's gain matrix starts.
//
// Channel order is the interleaved order: 2 = L, R; 4 = FL, FR, BL, BR;
// 6 = FL, FR, C, LFE, BL, BR; 8 = FL, FR, C, LFE, BL, BR, SL, SR.
//
// Contract:
// - Each table has inputs x outputs cells, row by input channel (cell
//   i x outputs + j routes input i to output j).
// - Levels are dB x 65536, at most 0. A route-off cell never reaches its
//   output; every route-off cell is also muted in the default gains except
//   the LFE-to-front cells of the 6- and 8-to-4 layouts ("route-off only").
// - Sign bytes are 1 (+1) or 255 (-1, the gain is negated).
// - The tables are constants: any thread may read them at any time.
#pragma once

#include <cstdint>

namespace mrv {

struct RoutingRow {
    int32_t routeOff;  // 1: the input never reaches this output
    int32_t minLevel;  // INT32_MIN in every row
    int32_t maxLevel;  // 0 in every row
    int32_t reserved;  // 0
};

struct GainCell {
    int32_t mute;
    int32_t level;  // dB x 65536
};

struct RoutingLayout {
    int32_t inputs;
    int32_t outputs;
    const RoutingRow* routing;
    const GainCell* defaultGains;
    const uint8_t* signs;
};

// The tables of one layout pair, or null when inputs is not 1, 2, 4, 6 or 8
// or outputs is not 2, 4, 6 or 8.
const RoutingLayout* findRoutingLayout(int inputs, int outputs);

} // namespace mrv
