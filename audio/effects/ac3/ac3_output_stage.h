// Back half of the AC-3 decoding core: per audio block it picks the stereo
// mode, builds the downmix table, computes the channel gains, inverse
// transforms each decoded channel into the output accumulators, then windows,
// overlap-adds, limits and writes every output channel.
//
// Positions: 0 left, 1 centre, 2 right, 3 left surround (or the single
// surround), 4 right surround, 5 LFE. Samples leave in -1.0..0.999999999.
// Render-time only: no allocation; state lives in the owning core.
#pragma once

#include <cstdint>

namespace mrv::ac3 {

struct BlockParams;

// What the output stage needs of the stream's syncinfo and bsi.
struct StreamInfo {
    int acmod = 2;
    int bsmod = 0;
    int lfeon = 0;
    int cmixlev = 0;
    int surmixlev = 0;
    int dialnorm = 0;
    int dialnorm2 = 0;
    int compre = 0;
    int compr = 0; // signed code
    int compr2e = 0;
    int compr2 = 0;
    int dynrng = 0; // signed code
    int dynrng2 = 0;
    int xbsi1e = 0;
    int dmixmod = 0;
    int ltrtcmixlev = 0;
    int ltrtsurmixlev = 0;
    int lorocmixlev = 0;
    int lorosurmixlev = 0;
    bool karaoke = false;
};

// Input position of stream channel ch (stream order) under audio coding mode acmod.
int channelPosition(int acmod, int ch);

class CAc3OutputStage {
public:
    // Forgets every buffer and the remembered configuration.
    void Initialise();
    // Takes over the block's choices; a changed output configuration or LFE
    // choice clears the overlap buffers.
    void Prepare(const BlockParams& p);
    // Configuration 2 becomes Lt/Rt unless the stereo choice keeps Lo/Ro.
    void StereoRule(const StreamInfo& s);
    void BuildDownmix(const StreamInfo& s);
    void ComputeGains(const StreamInfo& s);
    // coefficients: 256 gain-scaled transform coefficients of one channel.
    void TransformAndAccumulate(int inputPosition, const double* coefficients, bool shortBlocks);
    void ClearWithoutData();
    void ClearAll();
    void WindowAndWrite();

    int outmod() const { return outConfig; }
    double gain[2] = {1.0, 1.0};
    double downmix[6][6] = {};
    bool overload = false;

private:
    bool firstCall = true;
    int passedConfig = 0;
    int outConfig = 0;
    int lfeOut = 0;
    int dualChoice = 0;
    int stereoChoice = 0;
    int compMode = 0;
    int prevConfig = -1;
    int prevLfe = -1;
    double cutScale = 1.0, boostScale = 1.0, outputGain = 1.0;
    const double* userDownmix = nullptr;
    const double* karaokeParams = nullptr;
    double* outputs[6] = {};
    int strides[6] = {};
    bool hasData[6] = {};
    alignas(16) double acc[6][512] = {};
    alignas(16) double overlap[6][256] = {};
};

} // namespace mrv::ac3
