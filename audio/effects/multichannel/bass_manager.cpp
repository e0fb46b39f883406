/*
 * Bass management for six- or eight-channel output, built on a DelayBank with one delay line per
 * output position and eight Butterworth cascades, one per position. Init allocates the bank and
 * the filters. SetFormat designs the filters and re-applies the stored settings. The Process calls
 * hand blocks of delayed audio to BassBlock, which mixes and filters them in place and then
 * applies the position gains. Settings are stored by logical channel and mapped to a position
 * through MapChannel, so they survive a change of format or layout.
 */
#include "audio/effects/multichannel/bass_manager.h"

#include <cmath>

#include "audio/effects/dsp/effect_status.h"
#include "audio/effects/multichannel/delay_interface.h"
#include "audio/primitives/fastmath.h"
#include "audio/primitives/platform_ops.h"

namespace mrv {

namespace {

// Logical channels per output position, by channel count (index 1..8);
// -1 ends a row. Counts other than 6 and 8 never pass SetFormat but keep a
// defined map.
constexpr int8_t kLayout0[9][8] = {
    {-1},
    {2, -1},
    {0, 1, -1},
    {0, 1, 4, -1},
    {0, 1, 4, 5, -1},
    {0, 1, 2, 3, 4, -1},
    {0, 1, 2, 3, 4, 5, -1},
    {0, 1, 2, 3, 4, 5, 6, -1},
    {0, 1, 2, 3, 4, 5, 6, 7},
};

// Gains of the switch table, as four-decimal floats: +10, -15, -8 and -4.5 dB
// for six channels, +11.5, -16.5, -11 and -4.5 dB for eight.
struct BassGains {
    // boost and trim scale the LFE around the redirected bass when a subwoofer is present;
    // mainsDown and sumTrim are used when there is none and the fronts take the bass.
    float boost, trim, mainsDown, sumTrim;
};
constexpr BassGains kGains6 = {3.1623f, 0.1778f, 0.3981f, 0.5957f};
constexpr BassGains kGains8 = {3.7584f, 0.1496f, 0.2818f, 0.5957f};

// The positions whose bass goes to the LFE, in the order they are summed.
constexpr int32_t kSmallFronts6[] = {0, 2, 1, 4, 5};
constexpr int32_t kSmallFronts8[] = {0, 2, 1, 6, 7, 4, 5};
constexpr int32_t kLargeFronts6[] = {2, 4, 5};
constexpr int32_t kLargeFronts8[] = {2, 6, 7, 4, 5};

} // namespace

CBassManager::~CBassManager() { FreeFilters(); }

void CBassManager::FreeFilters() {
    for (CButterworthCascade*& f : crossover) {
        delete f;
        f = nullptr;
    }
}

int32_t CBassManager::Init(int32_t maxDelayMs, int32_t layout) {
    // Any non-zero layout is stored as 1; it only selects the six-channel row in MapChannel.
    layoutFlag = layout != 0 ? 1 : 0;
    const int32_t st = bank.Init(maxDelayMs, mrvTag("BASS"));
    if (st != 0) return st;
    mrvInitLog2Exp2Tables();
    // All eight filters must be made for Init to succeed. One failure frees the filters already
    // made and the bank, so a failed Init holds no memory.
    for (CButterworthCascade*& f : crossover) {
        f = createButterworthCascade();
        if (f == nullptr) {
            FreeFilters();
            bank.Free();
            return kFxBadArgument;
        }
    }
    for (int32_t i = 0; i < 8; ++i) {
        positionGain[i] = 1.0f;
        positionDelayMs[i] = channelLevel[i] = channelDelayMs[i] = 0;
    }
    return kFxOk;
}

int32_t CBassManager::MapChannel(uint32_t channel) const {
    // Before a format is set, channelCount is 0, so every channel maps to nothing.
    if (channelCount < 1 || channelCount > 8 || channel > 7) return -1;
    const int8_t* row = kLayout0[channelCount];
    static constexpr int8_t kSixWide[8] = {0, 1, 2, 3, 6, 7, -1, -1};
    // With layout 1 and six channels, logical 6 and 7 take positions 4 and 5, while logical 4 and
    // 5 find no entry and return -1.
    if (channelCount == 6 && layoutFlag != 0) row = kSixWide;
    // Rows of eight entries have no -1 terminator, so the index bound stops the scan.
    for (int32_t p = 0; p < 8 && row[p] >= 0; ++p)
        if (uint32_t(row[p]) == channel) return p;
    return -1;
}

// Keeps the stored rate and crossover; with the defaults this designs at 48000 Hz and 100 Hz.
int32_t CBassManager::SetChannels(int32_t channels) { return SetFormat(channels, sampleRate, crossoverHz); }

int32_t CBassManager::SetFormat(int32_t channels, uint32_t rate, int32_t crossoverFreq) {
    // The 100 Hz high-pass needs 100 below Nyquist, hence rate / 2 > 100; at 48000 Hz any
    // crossover from 1 to 23999 passes.
    if ((channels != 6 && channels != 8) || rate > 48000 || crossoverFreq < 1 ||
        uint32_t(crossoverFreq) >= rate / 2 || rate / 2 <= 100)
        return kFxBadArgument;
    channelCount = channels;
    sampleRate = rate;
    crossoverHz = crossoverFreq;
    // Audio from the old format would sit at the wrong positions, so the delay lines are cleared.
    bank.Zero();
    for (int32_t p = 0; p < 8; ++p) {
        // Position 3 gets the order-2 low-pass at the crossover; every other position gets an
        // order-2 high-pass at 100 Hz.
        const int32_t st = p == 3 ? crossover[p]->Design(2, 0, int32_t(rate), float(crossoverFreq))
                                  : crossover[p]->Design(2, 1, int32_t(rate), 100.0f);
        if (st != 0) return st;
    }
    // The position map may have changed, so each stored channel setting is pushed to its new
    // position.
    for (uint32_t i = 0; i < 8; ++i) {
        SetChannelDelay(i, channelDelayMs[i]);
        SetChannelLevel(i, channelLevel[i]);
    }
    return kFxOk;
}

int32_t CBassManager::SetChannelDelay(uint32_t channel, int32_t ms) {
    if (channel > 7) return 0;
    channelDelayMs[channel] = ms;
    const int32_t p = MapChannel(channel);
    if (p >= 0) {
        positionDelayMs[p] = ms;
        bank.SetDelay(p, sampleRate, ms);
    }
    return ms;
}

int32_t CBassManager::GetChannelDelay(uint32_t channel) { return channel > 7 ? 0 : channelDelayMs[channel]; }

int32_t CBassManager::SetChannelLevel(uint32_t channel, int32_t level) {
    if (channel > 7) return 0;
    // The level is in dB in 16.16 fixed point: 15 * 65536 = 983040 reads as 15 dB, is clamped to
    // 10, and 655360 is stored and returned.
    double dB = double(level) / 65536.0;
    dB = dB < -10.0 ? -10.0 : dB > 10.0 ? 10.0 : dB;
    channelLevel[channel] = int32_t(dB * 65536.0);
    const int32_t p = MapChannel(channel);
    // A channel without a position keeps its stored level but changes no gain.
    if (p >= 0) positionGain[p] = mrvFastDbToLinear(float(dB));
    return channelLevel[channel];
}

int32_t CBassManager::GetChannelLevel(uint32_t channel) { return channel > 7 ? 0 : channelLevel[channel]; }

int32_t CBassManager::SetBypass(int32_t value) { return bypass = value; }
int32_t CBassManager::GetBypass() { return bypass; }
int32_t CBassManager::SetSubwoofer(int32_t value) { return subwoofer = value; }
int32_t CBassManager::GetSubwoofer() { return subwoofer; }
int32_t CBassManager::SetBassRedirect(int32_t value) { return bassRedirect = value; }
int32_t CBassManager::GetBassRedirect() { return bassRedirect; }
int32_t CBassManager::SetLargeFronts(int32_t value) { return largeFronts = value; }
int32_t CBassManager::GetLargeFronts() { return largeFronts; }

void CBassManager::BassBlock(int32_t n) {
    float* P[8] = {};
    // Each position's block is read from the bank's delayed data and processed in place there.
    for (int32_t c = 0; c < channelCount; ++c) P[c] = bank.Read(c);
    const bool eight = channelCount == 8;
    const BassGains& g = eight ? kGains8 : kGains6;
    // Every listed position is added into the LFE before any of them is high-passed. The LFE sum
    // thus gets their full-band signal, and the crossover low-pass later removes the rest.
    auto highPassAndSum = [&](const int32_t* list, int32_t count) {
        for (int32_t i = 0; i < count; ++i) mrvpAdd_32f_I(P[list[i]], P[3], n);
        for (int32_t i = 0; i < count; ++i) crossover[list[i]]->Process(P[list[i]], P[list[i]], n);
    };
    if (bypass == 0) {
        if (subwoofer != 0) {
            // The existing LFE content is boosted before the redirected bass is added; the whole
            // sum is then trimmed and low-passed.
            mrvpMulC_32f_I(g.boost, P[3], n);
            if (bassRedirect != 0) {
                if (largeFronts != 0)
                    highPassAndSum(eight ? kLargeFronts8 : kLargeFronts6, eight ? 5 : 3);
                else
                    highPassAndSum(eight ? kSmallFronts8 : kSmallFronts6, eight ? 7 : 5);
            }
            mrvpMulC_32f_I(g.trim, P[3], n);
            crossover[3]->Process(P[3], P[3], n);
        } else if (largeFronts != 0) {
            // Without a subwoofer the LFE input is dropped and every main channel is lowered. The
            // listed positions are summed into a low-passed bass signal, which is added to both
            // fronts before the LFE is silenced.
            mrvsZero_32f(P[3], n);
            for (int32_t c = 0; c < channelCount; ++c) mrvpMulC_32f_I(g.mainsDown, P[c], n);
            const int32_t* list = eight ? kLargeFronts8 : kLargeFronts6;
            const int32_t count = eight ? 5 : 3;
            for (int32_t i = 0; i < count; ++i) mrvpAdd_32f_I(P[list[i]], P[3], n);
            mrvpMulC_32f_I(g.sumTrim, P[3], n);
            for (int32_t i = 0; i < count; ++i) crossover[list[i]]->Process(P[list[i]], P[list[i]], n);
            crossover[3]->Process(P[3], P[3], n);
            mrvpAdd_32f_I(P[3], P[0], n);
            mrvpAdd_32f_I(P[3], P[1], n);
            mrvsZero_32f(P[3], n);
        }
    }
    // Position gains apply in every mode, bypass included.
    for (int32_t c = 0; c < channelCount; ++c) mrvpMulC_32f_I(positionGain[c], P[c], n);
}

void CBassManager::ProcessPlanar(const float* const* in, float* const* out, int32_t frames) {
    // Nothing is written until SetFormat has accepted a channel count.
    if (channelCount != 6 && channelCount != 8) return;
    bank.RunPlanar(in, out, frames, channelCount, [this](int32_t n) { BassBlock(n); });
}

void CBassManager::ProcessInterleaved(const float* in, float* out, int32_t frames) {
    if (channelCount != 6 && channelCount != 8) return;
    bank.RunInterleaved(in, out, frames, channelCount, [this](int32_t n) { BassBlock(n); });
}

CBassManager* createBassManager(int32_t maxDelayMs, int32_t layoutFlag) {
    return createModule<CBassManager>(mrvTag("B003"), maxDelayMs, layoutFlag);
}

} // namespace mrv
