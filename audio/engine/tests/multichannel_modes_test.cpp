/*
 * Tests for CMixerEngine's multichannel output modes 1, 2 and 4: which buses and effect modules
 * Init builds for each, which rates and channel counts SetFormat accepts, how SetSpeakerFlags sets
 * the decoding channels, effect layouts and up-converter, and how decoder settings are stored and
 * forwarded. The render tests go through playTone, which attaches one voice and runs each cycle as
 * Feed, BeginPass, ApplyPending, Render, EndPass, then detaches it. They measure each output
 * channel's RMS only from the second half of the run on, once the effects have settled.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "audio/effects/multichannel/matrix_decoder.h"
#include "audio/engine/routing.h"
#include "audio/engine/tests/engine_test_support.h"

namespace mrv {
namespace {

using test::makeFormat;
using test::TestVoice;

constexpr double kPi = 3.14159265358979323846;

// Init, then SetFormat at 16 bits with a zero channel mask. Returns null if either step fails, so
// callers can ASSERT_NE.
std::unique_ptr<CMixerEngine> makeModeEngine(int mode, int rate, int channels) {
    auto e = std::make_unique<CMixerEngine>();
    if (e->Init(mode) != 0) return nullptr;
    if (e->SetFormat(rate, 16, channels, 0) != 0) return nullptr;
    return e;
}

TEST(MultichannelModes, InitBuildsEachModeWithItsBusesAndModules) {
    struct Case {
        int mode;
        int enabled[kBusCount];
    };
    // Modes 1 and 2 enable the same buses. Mode 4 differs only in bus index 2, which is off.
    const Case cases[] = {{1, {1, 1, 1, 1, 1, 1, 0, 0, 0, 1}},
                          {2, {1, 1, 1, 1, 1, 1, 0, 0, 0, 1}},
                          {4, {1, 1, 0, 1, 1, 1, 0, 0, 0, 1}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        CMixerEngine e;
        ASSERT_EQ(e.Init(c.mode), 0);
        EXPECT_EQ(e.mode, c.mode);
        for (int i = 0; i < kBusCount; ++i) EXPECT_EQ(e.enabled[i], c.enabled[i]) << i;
        const MultichannelModules& m = e.modules;
        // Modes 1 and 2 decode, with mode 2 adding a second decoder, plus virtualisers, dynamics
        // and delays. Mode 4 builds the upmixer, speaker surround and matrix instead. Every mode
        // builds the bass manager.
        const bool decoding = c.mode != 4;
        EXPECT_EQ(m.decoders[0] != nullptr, decoding);
        EXPECT_EQ(m.decoders[1] != nullptr, c.mode == 2);
        EXPECT_EQ(m.virtualisers[0] != nullptr && m.virtualisers[1] != nullptr, decoding);
        EXPECT_EQ(m.dynamics != nullptr && m.surroundDelay != nullptr && m.delayEffect != nullptr, decoding);
        EXPECT_NE(m.bassManager, nullptr);
        EXPECT_EQ(m.upmixer != nullptr && m.speakerSurround[1] != nullptr && m.matrices[1] != nullptr, !decoding);
        // A refused mode afterwards keeps this one.
        EXPECT_EQ(e.Init(3), kEngineFailure);
        EXPECT_EQ(e.mode, c.mode);
    }
}

TEST(MultichannelModes, SetFormatRefusesOtherLayoutsAndStoresNothing) {
    struct Case {
        int mode, rate, channels, status;
    };
    // Mode 1 takes only six channels at 44.1 or 48 kHz, mode 2 only eight channels, and mode 4
    // takes two, six or eight. Rates of 96 kHz and above are refused in every mode.
    const Case cases[] = {{1, 48000, 6, 0},  {1, 44100, 6, 0},  {1, 48000, 2, 6}, {1, 96000, 6, 6},
                          {1, 48000, 8, 6},  {2, 48000, 8, 0},  {2, 48000, 6, 6}, {2, 192000, 8, 6},
                          {4, 48000, 2, 0},  {4, 44100, 6, 0},  {4, 48000, 8, 0}, {4, 96000, 6, 6}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << ", " << c.rate << " Hz, " << c.channels << " ch");
        CMixerEngine e;
        ASSERT_EQ(e.Init(c.mode), 0);
        EXPECT_EQ(e.SetFormat(c.rate, 16, c.channels, 0x3F), c.status);
        // After a refusal the defaults remain (two channels, 48 kHz, zero mask and flags), so the
        // 0x3F mask passed in was not stored.
        if (c.status != 0) {
            EXPECT_EQ(e.outputChannels, 2);
            EXPECT_EQ(e.outputRate, 48000);
            EXPECT_EQ(e.channelMask, 0u);
            EXPECT_EQ(e.speakerFlags, 0u);
        } else {
            EXPECT_EQ(e.outputChannels, c.channels);
            EXPECT_EQ(e.Bus(kBusAc3).Channels(), 6);
            // SetFormat sets the speaker word by mode: 32 for mode 1, 64 for mode 2, none for mode
            // 4.
            EXPECT_EQ(e.speakerFlags, c.mode == 1 ? 32u : c.mode == 2 ? 64u : 0u);
        }
    }
}

TEST(MultichannelModes, SpeakerFlagsChooseTheDecodingAndEffectLayouts) {
    // bit, decoding channels, chain A, chain B (eight-channel output).
    const int table[][4] = {{1, 2, 6, 6},  {2, 2, 6, 6},   {4, 6, 6, 6}, {8, 2, 2, 2},
                            {16, 4, 4, 4}, {32, 6, 6, 6}, {64, 8, 8, 8}};
    // One engine is reused, each row switching the speaker word from the previous row's.
    auto e = makeModeEngine(2, 48000, 8);
    ASSERT_NE(e, nullptr);
    for (const auto& row : table) {
        SCOPED_TRACE(row[0]);
        ASSERT_EQ(e->SetSpeakerFlags(uint32_t(row[0])), 0);
        EXPECT_EQ(e->decodingChannels, row[1]);
        int a = 0, b = 0;
        e->GetEffectChannelLayout(&a, &b);
        EXPECT_EQ(a, row[2]);
        EXPECT_EQ(b, row[3]);
        // The up-converter follows the decoding channels: for example 6 channels give index 6 / 2
        // - 1 = 2, and 2 channels give index 0.
        EXPECT_EQ(e->upConverter, e->upConverters[row[1] / 2 - 1]);
        // The 3D bus takes chain B's channel count, except that a two-channel chain B gives a
        // six-channel 3D bus.
        EXPECT_EQ(e->Bus(kBus3D).Channels(), row[3] == 2 ? 6 : row[3]);
    }
    // No bit, two bits (3), and a bit outside the table (128) are all refused and leave the last
    // accepted word, 64.
    EXPECT_EQ(e->SetSpeakerFlags(0), kEngineUnsupported);
    EXPECT_EQ(e->SetSpeakerFlags(3), kEngineUnsupported);
    EXPECT_EQ(e->SetSpeakerFlags(128), kEngineUnsupported);
    EXPECT_EQ(e->speakerFlags, 64u);
    auto up = makeModeEngine(4, 48000, 6);
    ASSERT_NE(up, nullptr);
    // Mode 4 refuses speaker words with kEngineFailure, not kEngineUnsupported.
    EXPECT_EQ(up->SetSpeakerFlags(32), kEngineFailure);
}

TEST(MultichannelModes, DecoderModeNeedsAHeadphoneLayout) {
    auto e = makeModeEngine(1, 48000, 6);
    ASSERT_NE(e, nullptr);
    // Mode 1 starts with speaker word 32, which is not a headphone word, so the decoder mode is
    // refused until word 1 is set.
    EXPECT_EQ(e->SetDecoderMode(2), kEngineInvalidArg); // speaker word 32
    ASSERT_EQ(e->SetSpeakerFlags(1), 0);
    // A request for 7 is accepted but stored as 2, and the decoder reports 2 as well.
    EXPECT_EQ(e->SetDecoderMode(7), 0);
    EXPECT_EQ(e->decoderMode, 2);
    EXPECT_EQ(e->modules.decoders[0]->GetDecodingMode(), 2);
    EXPECT_EQ(e->SetMatrixDecoderSetting(1, 9), 0);
    EXPECT_EQ(e->modules.decoders[0]->GetDimension(), 9);
    EXPECT_EQ(e->SetDecoderMode(3), 0);
    EXPECT_EQ(e->matrixSettings[1], 3);
    // In decoder mode 3 the setting is only stored, so the decoder keeps the 9 it had.
    EXPECT_EQ(e->SetMatrixDecoderSetting(1, 11), 0); // stored, not forwarded in mode 3
    EXPECT_EQ(e->modules.decoders[0]->GetDimension(), 9);
}

// out holds the rendered interleaved samples, and written holds the byte count Render returned for
// each cycle.
struct ToneRun {
    std::vector<int16_t> out;
    std::vector<uint32_t> written;
};

// Plays `voiceChannels` 16-bit channels holding `amplitude` x sin at 1 kHz on
// `toneChannel` (amplitude 0: silence) for `cycles` render cycles.
ToneRun playTone(CMixerEngine& e, int voiceChannels, int toneChannel, double amplitude, int cycles) {
    ToneRun run;
    TestVoice v(makeFormat(voiceChannels, 16, 48000));
    EXPECT_EQ(v.status, 0);
    // 240 frames per cycle plus one spare cycle, so the voice never runs dry before the last
    // Render.
    const int frames = 240 * (cycles + 1);
    std::vector<int16_t> input(size_t(frames * voiceChannels), 0);
    for (int f = 0; f < frames; ++f)
        input[size_t(f * voiceChannels + toneChannel)] =
            int16_t(std::lround(amplitude * std::sin(2.0 * kPi * 1000.0 * f / 48000.0)));
    int32_t want3D = 0;
    EXPECT_EQ(e.AttachVoice(&v.voice, &want3D, 0), 0);
    EXPECT_EQ(e.Play(&v.voice), 0);
    const auto* bytes = reinterpret_cast<const uint8_t*>(input.data());
    const size_t total = input.size() * sizeof(int16_t);
    size_t offset = 0;
    // In modes 1 and 2 the rendered block has the decoding channel count once that is set.
    // Otherwise it has the output channel count. The block holds 480 frames, twice one cycle.
    const int ch = e.decodingChannels > 0 && (e.mode == 1 || e.mode == 2) ? e.decodingChannels : e.outputChannels;
    std::vector<int16_t> block(size_t(480) * ch);
    for (int c = 0; c < cycles; ++c) {
        // Offers all the bytes not yet used. The offset then advances by inputBytes, the amount
        // the voice actually took this cycle.
        v.Feed(bytes + offset, total - offset);
        e.BeginPass();
        e.ApplyPending();
        uint32_t size = uint32_t(block.size() * sizeof(int16_t));
        const uint32_t w = e.Render(block.data(), &size);
        e.EndPass();
        run.written.push_back(w);
        // Render returns bytes, so w / 2 is the number of int16 samples to keep.
        run.out.insert(run.out.end(), block.begin(), block.begin() + w / 2);
        offset += v.voice.inputBytes;
    }
    // Detaching lets the same engine run another playTone, as the tone test does after its silent
    // run.
    e.Detach(&v.voice);
    return run;
}

// RMS of one interleaved channel from fromFrame on. Returns 0 when no frames remain.
double rms(const std::vector<int16_t>& out, int channels, int channel, int fromFrame) {
    double acc = 0;
    int n = 0;
    for (size_t i = size_t(fromFrame * channels + channel); i < out.size(); i += size_t(channels), ++n)
        acc += double(out[i]) * out[i];
    return n > 0 ? std::sqrt(acc / n) : 0.0;
}

struct ModeCase {
    int mode, outputChannels, voiceChannels, toneChannel;
};

// Multichannel voices reach the speaker of their channel unchanged: unity
// routing, 0 dB volume, a bypassed bass manager and dynamics whose ratio-1
// curve and full-scale limiter leave a -12 dB tone alone.
TEST(MultichannelModes, ATonePlaysOnItsSpeakerAtItsLevelAndSilenceStaysSilent) {
    const ModeCase cases[] = {{1, 6, 6, 0}, {1, 6, 6, 2}, {1, 6, 6, 5}, {2, 8, 8, 1},
                              {2, 8, 8, 7}, {4, 6, 6, 4}, {4, 8, 8, 6}};
    const double amplitude = 8192.0;
    for (const ModeCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << ", channel " << c.toneChannel);
        auto e = makeModeEngine(c.mode, 48000, c.outputChannels);
        ASSERT_NE(e, nullptr);
        const int cycles = 16;
        const ToneRun quiet = playTone(*e, c.voiceChannels, c.toneChannel, 0.0, cycles);
        // Each cycle writes 240 frames × channels × 2 bytes, for example 2880 bytes for six
        // channels.
        for (uint32_t w : quiet.written) EXPECT_EQ(w, 240u * c.outputChannels * 2);
        for (int16_t s : quiet.out) ASSERT_EQ(s, 0);

        const ToneRun tone = playTone(*e, c.voiceChannels, c.toneChannel, amplitude, cycles);
        for (uint32_t w : tone.written) EXPECT_EQ(w, 240u * c.outputChannels * 2);
        // Measures from frame 1920, half of the 16 cycles.
        const int settled = 240 * cycles / 2;
        for (int o = 0; o < c.outputChannels; ++o) {
            const double level = rms(tone.out, c.outputChannels, o, settled);
            // A sine's RMS is its amplitude / √2, about 5793 for 8192, within 2%. Every other
            // speaker must stay below 1% of the amplitude.
            if (o == c.toneChannel) EXPECT_NEAR(level, amplitude / std::sqrt(2.0), amplitude * 0.02) << o;
            else EXPECT_LT(level, amplitude * 0.01) << o;
        }
    }
}

// Mode 4 without upmix routing sends a stereo voice straight to the front
// pair at 0 dB.
TEST(MultichannelModes, UpmixModeWithoutRoutingKeepsStereoOnTheFronts) {
    auto e = makeModeEngine(4, 48000, 6);
    ASSERT_NE(e, nullptr);
    const double amplitude = 8192.0;
    // The tone is on the stereo voice's channel 1, so only output 1 should carry it, at full
    // level.
    const ToneRun run = playTone(*e, 2, 1, amplitude, 16);
    const double expected[6] = {0, amplitude / std::sqrt(2.0), 0, 0, 0, 0};
    for (int o = 0; o < 6; ++o) EXPECT_NEAR(rms(run.out, 6, o, 240 * 8), expected[o], amplitude * 0.02) << o;
}

// Matrix-decoded stereo: a hard-left tone comes out mostly on the front
// left speaker; nothing turns into NaN-born noise or clipping.
TEST(MultichannelModes, DecodedHardLeftStaysOnTheFrontLeft) {
    for (int mode : {1, 2}) {
        SCOPED_TRACE(mode);
        const int ch = mode == 1 ? 6 : 8;
        auto e = makeModeEngine(mode, 48000, ch);
        ASSERT_NE(e, nullptr);
        // A tone on channel 0 of a stereo voice only. Left must be clearly audible yet below a
        // full-scale sine's RMS, and every other speaker below a quarter of it.
        const ToneRun run = playTone(*e, 2, 0, 4096.0, 24);
        const double left = rms(run.out, ch, 0, 240 * 12);
        EXPECT_GT(left, 1000.0);
        EXPECT_LT(left, 32767.0 / std::sqrt(2.0));
        for (int o = 1; o < ch; ++o) EXPECT_LT(rms(run.out, ch, o, 240 * 12), left * 0.25) << o;
    }
}

// Narrower speaker words fold the eight-channel mix with the layout tables'
// default gains; the headphone words render two ears. Every word keeps the
// frame count of its layout.
TEST(MultichannelModes, EverySpeakerWordRendersItsLayout) {
    const double amplitude = 8192.0;
    for (uint32_t word : {1u, 2u, 4u, 8u, 16u, 32u, 64u}) {
        SCOPED_TRACE(word);
        // A fresh engine for each word, so no word starts from the previous word's state.
        auto e = makeModeEngine(2, 48000, 8);
        ASSERT_NE(e, nullptr);
        ASSERT_EQ(e->SetSpeakerFlags(word), 0);
        const int dc = e->decodingChannels;
        const ToneRun run = playTone(*e, 8, 0, amplitude, 24);
        for (uint32_t w : run.written) EXPECT_EQ(w, 240u * dc * 2);
        const int settled = 240 * 12;
        // Words 1 and 2 give two-ear output, which is checked only for sound on channel 0 of the
        // two.
        if ((word & 3u) != 0) {
            EXPECT_GT(rms(run.out, 2, 0, settled), 10.0);
            continue;
        }
        // Narrower words fold the eight channels with the 8-to-dc layout. At eight channels there
        // is no fold, and only speaker 0 should carry the tone.
        const RoutingLayout* layout = dc == 8 ? nullptr : findRoutingLayout(8, dc);
        for (int o = 0; o < dc; ++o) {
            double g = o == 0 ? 1.0 : 0.0;
            if (layout != nullptr) {
                const GainCell& cell = layout->defaultGains[o];
                // A level is in 1/65536 dB: for example -196608 gives -3 dB, a gain of about
                // 0.708. A muted cell expects silence.
                g = cell.mute != 0 ? 0.0 : std::pow(10.0, cell.level / 65536.0 / 20.0);
            }
            EXPECT_NEAR(rms(run.out, dc, o, settled), g * amplitude / std::sqrt(2.0), amplitude * 0.02) << o;
        }
    }
}

} // namespace
} // namespace mrv
