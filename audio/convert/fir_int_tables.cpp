// The integer coefficient sets: phases 0..3 of each (7 - k is k reversed),
// signed Q15, and the merged rows of the 16-bit SSE2 resampler built from them.
#include "audio/convert/fir_tables.h"
#include "audio/primitives/build_once.h"

namespace mrv {

// Three sets of four phase rows, each 32 signed Q15 taps. Phase 0's largest tap sits at index 15,
// and by phase 3 the weight has moved toward index 16, which holds 18084 in the first set.
const int32_t kFirIntPhaseRows[kFirSetCount][kFirIntPhases / 2][kFirIntTaps] = {
    // output rate >= input rate, input rate >= 22050 Hz: full-band interpolator
    {
        {0, 1, -3, 8, -15, 26, -45, 72, -111, 168, -249, 368, -558, 911, -1873, 32552, 2140,
         -985, 595, -392, 266, -180, 120, -78, 49, -29, 17, -9, 4, -2, 1, 0},
        {-1, 4, -9, 20, -39, 71, -121, 195, -303, 458, -679, 1003, -1510, 2427, -4755, 30883,
         7051, -3016, 1788, -1169, 789, -535, 357, -233, 147, -88, 50, -27, 13, -5, 2, -1},
        {-1, 5, -12, 28, -55, 99, -170, 276, -431, 653, -969, 1430, -2144, 3403, -6404, 27702,
         12510, -4884, 2834, -1838, 1238, -839, 562, -368, 232, -141, 80, -43, 21, -9, 3, -1},
        {-1, 5, -13, 30, -59, 109, -188, 308, -482, 733, -1090, 1608, -2401, 3769, -6856, 23302,
         18084, -6266, 3546, -2281, 1532, -1039, 697, -457, 290, -177, 102, -55, 27, -12, 4, -1},
    },
    // output rate >= input rate, input rate < 22050 Hz: low-pass interpolator, gain about 0.95
    {
        {-24, 53, -95, 138, -163, 139, -33, -181, 518, -967, 1485, -2000, 2403, -2523, 1867,
         27259, 5471, -3935, 2978, -2132, 1378, -751, 280, 28, -189, 237, -214, 156, -94, 45,
         -16, 42},
        {-28, 53, -84, 106, -98, 32, 114, -354, 680, -1056, 1413, -1649, 1609, -1005, -1162,
         26177, 9452, -5052, 3239, -2011, 1092, -425, -12, 251, -335, 315, -242, 156, -82, 31,
         -5, -22},
        {-29, 47, -65, 65, -27, -69, 237, -473, 751, -1017, 1184, -1137, 703, 448, -3474, 24089,
         13570, -5698, 3122, -1628, 646, -22, -325, 460, -450, 360, -243, 136, -57, 10, 8, -22},
        {-28, 36, -41, 21, 40, -154, 323, -529, 731, -863, 836, -533, -203, 1685, -4994, 21146,
         17557, -5716, 2598, -1007, 85, 416, -621, 628, -519, 364, -213, 96, -21, -14, 23, -25},
    },
    // output rate < input rate: anti-alias low-pass
    {
        {-2, 3, 0, -14, 49, -118, 234, -406, 635, -909, 1199, -1459, 1615, -1530, 721, 29940,
         4629, -3228, 2503, -1916, 1403, -966, 615, -355, 178, -72, 16, 6, -11, 8, -4, 2},
        {-1, -1, 9, -30, 72, -144, 254, -401, 573, -743, 864, -862, 618, 135, -2421, 28641,
         9080, -4737, 3148, -2156, 1434, -896, 509, -249, 91, -9, -24, 29, -22, 13, -6, 2},
        {1, -5, 15, -39, 82, -149, 240, -346, 445, -499, 450, -212, -357, 1578, -4657, 26145,
         13787, -5828, 3434, -2125, 1272, -696, 321, -97, -19, 63, -66, 51, -32, 17, -7, 2},
        {2, -7, 19, -42, 81, -135, 198, -254, 274, -215, 16, 407, -1193, 2655, -5933, 22648,
         18423, -6285, 3281, -1799, 919, -381, 71, 85, -139, 135, -105, 70, -40, 19, -7, 2},
    },
};

namespace {

// Per set and phase, 40 (older phase, newer phase) int16 pairs. Pair i meets the i-th of the 40
// newest frames, and firIntFrameSse2 blends each pair with the weights 4096 - f and f.
alignas(32) int16_t gMergedRows[kFirSetCount][kFirIntPhases][kFirIntMergedPairs * 2];

void buildMergedRows() {
    for (int s = 0; s < kFirSetCount; ++s) {
        const FirSet set = FirSet(s);
        for (int k = 0; k < kFirIntPhases; ++k) {
            int16_t* row = gMergedRows[s][k];
            // Clears every pair so the ones no tap fills add nothing. These are pairs 0..6 always,
            // pair 7 for k > 0, and half of pairs 7 and 39 for k = 0.
            for (int i = 0; i < kFirIntMergedPairs * 2; ++i) row[i] = 0;
            for (int j = 0; j < kFirIntTaps; ++j) {
                if (k > 0) {
                    // Pair 8 + j lines up with the frame that the generic and MMX forms multiply
                    // by tap j. The SSE2 window starts at slot ringIndex + 24, so pair 8 is slot
                    // ringIndex + 32, the oldest of the 32 newest frames.
                    row[2 * (8 + j)] = int16_t(firIntTap(set, k - 1, j));
                } else {
                    // Phase 0 interpolates from phase 7 over the window one frame older.
                    row[2 * (7 + j)] = int16_t(firIntTap(set, kFirIntPhases - 1, j));
                }
                // The odd element is the newer phase k, weighted by f. For example, f = 1024 gives
                // c = (3 * older + newer) / 4, rounded down.
                row[2 * (8 + j) + 1] = int16_t(firIntTap(set, k, j));
            }
        }
    }
}

// Phase 7 is read one frame older too: phase 0 interpolates from it there.
int32_t gAudibleTails[kFirSetCount];

// Hands the tail helper all 8 phases through firIntTap, not only the 4 stored rows.
void buildAudibleTails() {
    for (int s = 0; s < kFirSetCount; ++s)
        gAudibleTails[s] = firAudibleTail<int32_t>(kFirIntPhases, kFirIntTaps,
                                                    [s](int k, int j) { return firIntTap(FirSet(s), k, j); });
}

} // namespace

int32_t firIntAudibleTail(FirSet set) {
    buildOnce<buildAudibleTails>();
    return gAudibleTails[int(set)];
}

// Returns phase 0 of the set; the other phases follow 80 int16 apart, as firIntFrameSse2 indexes
// them. The same static block serves every caller.
const int16_t* firIntMergedRows(FirSet set) {
    buildOnce<buildMergedRows>();
    return gMergedRows[int(set)][0];
}

} // namespace mrv
