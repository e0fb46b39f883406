// The render paths over the formats they serve, from one fixed scene: a
// voice for each bus the path reads (multichannel, stereo, special,
// high-rate and AC-3 voices), positioned voices that stop part-way so that
// chain B's reverb tail plays on after them, chain A's members on the
// effects path, and requests of changing size. Mode 0 also runs with the
// buses it reads but never enables (stereo, high-rate stereo and special)
// switched on, and with a stretch where only high-rate voices play.
//
// The paths keep nothing in their work memory from one call to the next:
// with that memory filled with noise before every call, the scene renders
// the same bytes as with it left alone.
//
// With MRV_RENDER_DIGESTS naming a file, the test takes every format of
// every path and writes there one line a case with a digest of what the
// case rendered, so that two builds of the engine can be compared where a
// change must leave the sound as it was (render_digests.sh beside this file
// does that for two revisions).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "audio/effects/ac3/tests/ac3_frame_writer.h"
#include "audio/engine/tests/engine_test_support.h"

namespace mrv {
namespace {

using test::makeFormat;
using test::TestVoice;

struct PathCase {
    std::string name;
    int mode;
    bool effects; // mode 0: chain A's members on, so the effects path runs
    bool everyBus; // mode 0: every bus its paths read enabled
    int rate, bits, channels;
    uint32_t speakerFlags; // modes 1 and 2
    int upmixRouting;      // mode 4
};

// Every format each path serves when `every` is set. Otherwise a spread of
// them in which each rate, sample width, channel count, speaker word and
// upmix routing of a path still appears: 35 of the 160 cases, which all
// together take most of a minute under qemu.
std::vector<PathCase> pathCases(bool every) {
    std::vector<PathCase> cases;
    auto add = [&](const char* path, int mode, bool effects, bool everyBus, int rate, int bits, int channels,
                   uint32_t flags, int routing) {
        char name[112];
        std::snprintf(name, sizeof name, "%s%s, %d Hz, %d-bit, %d ch, speakers %u, routing %d", path,
                      everyBus ? ", every bus" : "", rate, bits, channels, unsigned(flags), routing);
        cases.push_back({name, mode, effects, everyBus, rate, bits, channels, flags, routing});
    };
    const int rates[] = {44100, 48000, 96000, 192000}, bitsOf[] = {16, 32}, channelsOf[] = {2, 4, 6, 8};
    for (int r = 0; r < 4; ++r)
        for (int b = 0; b < 2; ++b)
            for (int c = 0; c < 4; ++c) {
                if (!every && (c != r || b != r % 2)) continue;
                add("mode 0 plain", 0, false, false, rates[r], bitsOf[b], channelsOf[c], 0, 0);
                add("mode 0 effects", 0, true, false, rates[r], bitsOf[b], channelsOf[c], 0, 0);
            }
    for (int r = 1; r < 4; ++r)
        for (int channels : {2, 8}) {
            if (!every && (r + channels / 8) % 2 == 0) continue;
            add("mode 0 plain", 0, false, true, rates[r], 16, channels, 0, 0);
            add("mode 0 effects", 0, true, true, rates[r], 16, channels, 0, 0);
        }
    const uint32_t speakerWords[] = {1, 2, 4, 8, 16, 32, 64};
    for (int r = 0; r < 2; ++r)
        for (int b = 0; b < 2; ++b) {
            const int format = 2 * r + b; // the fourth of the words and layouts this format takes
            for (int w = 0; w < 7; ++w) {
                if (!every && w % 4 != format) continue;
                if (w < 6) add("mode 1", 1, false, false, rates[r], bitsOf[b], 6, speakerWords[w], 0);
                add("mode 2", 2, false, false, rates[r], bitsOf[b], 8, speakerWords[w], 0);
            }
            for (int c = 0; c < 4; ++c)
                for (int routing : {0, 1}) {
                    if (!every && (2 * c + routing) % 4 != format) continue;
                    add("mode 4", 4, false, false, rates[r], bitsOf[b], channelsOf[c], 0, routing);
                }
        }
    return cases;
}

// 16-bit noise from a fixed generator.
std::vector<uint8_t> noise16(size_t samples, uint32_t seed, int amplitude) {
    std::vector<uint8_t> bytes(samples * 2);
    for (size_t i = 0; i < samples; ++i) {
        seed = seed * 1664525u + 1013904223u;
        const auto s = int16_t(int32_t(seed >> 16) % (2 * amplitude + 1) - amplitude);
        std::memcpy(&bytes[i * 2], &s, 2);
    }
    return bytes;
}

std::vector<uint8_t> noiseFloat(size_t samples, uint32_t seed) {
    std::vector<uint8_t> bytes(samples * 4);
    for (size_t i = 0; i < samples; ++i) {
        seed = seed * 1664525u + 1013904223u;
        const float s = float(int32_t(seed >> 8) % 20001 - 10000) / 40000.0f;
        std::memcpy(&bytes[i * 4], &s, 4);
    }
    return bytes;
}

// IEC 61937 bursts of a 3/2 stream with a steady coefficient on each channel.
std::vector<uint8_t> ac3Bursts(int frames) {
    ac3test::WriterFrame fr;
    fr.acmod = 7;
    for (auto& b : fr.blk)
        for (int c = 0; c < 5; ++c) b.mant[c][6 + 4 * c] = int16_t(3000 + 1000 * c);
    return test::repeatedBursts(ac3test::burst(ac3test::writeFrame(fr)), frames);
}

// A voice with its whole input; the engine sees at most kWindowFrames of it
// at a time.
struct SceneVoice {
    SceneVoice(const WaveFormatExtensible& f, std::vector<uint8_t> bytes, int special = 0)
        : v(f, special), data(std::move(bytes)), frameBytes(f.format.blockAlign) {}
    static constexpr size_t kWindowFrames = 1024;
    void Feed() {
        const size_t left = data.size() - offset;
        const size_t window = std::min(left, kWindowFrames * frameBytes);
        v.Feed(data.data() + offset, window);
    }
    TestVoice v;
    std::vector<uint8_t> data;
    size_t frameBytes;
    size_t offset = 0;
};

constexpr int kCycles = 24;
// Output frames asked for per call, cycling: whole calls, odd sizes, a
// single frame.
constexpr int kRequests[] = {480, 480, 173, 480, 1, 320, 480, 97};

void fillWithNoise(CMixerEngine& e) {
    // Mixing buffers 2 to 5, the render paths' part of the work memory (0
    // and 1 are the buses' accumulators, which the buses keep clear
    // themselves), and the 3D scratch blocks, which mode 4 borrows.
    uint32_t seed = 0x9E3779B9u;
    auto fill = [&](int32_t* words, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            seed = seed * 1664525u + 1013904223u;
            words[i] = int32_t(seed);
        }
    };
    for (int b = 2; b < 6; ++b) fill(e.mixBuffers[b], kMixBufferWords);
    for (auto& block : e.scratch3D) fill(block, std::size(block));
}

struct Rendered {
    std::vector<uint8_t> bytes;
    std::vector<uint32_t> written; // per call
};

// Builds the case's engine and scene and renders kCycles calls.
Rendered renderScene(const PathCase& c, bool noisyMemory) {
    Rendered r;
    CMixerEngine e;
    EXPECT_EQ(e.Init(c.mode), 0);
    EXPECT_EQ(e.SetFormat(c.rate, c.bits, c.channels, 0), 0);
    if (c.mode == 1 || c.mode == 2) {
        EXPECT_EQ(e.SetSpeakerFlags(c.speakerFlags), 0);
    }
    if (c.mode == 4) {
        EXPECT_EQ(e.SetUpmixRouting(c.upmixRouting), 0);
    }
    if (c.everyBus) {
        for (int32_t bus : {kBusStereo, kBusSpecial, kBusHighRateStereo, kBusHighRateSpecial}) e.enabled[bus] = 1;
    } else {
        const uint32_t hangar = 10;
        EXPECT_EQ(e.SetListenerPropertyB(kReverbEnvironment, &hangar), 0);
    }
    if (c.effects) {
        const uint32_t hall = 5;
        EXPECT_EQ(e.SetListenerPropertyA(kReverbEnvironment, &hall), 0);
        EXPECT_EQ(e.SetReverbEnabledA(1), 0);
        e.SetVoiceSuppressionA(1);
        e.SetPitchStepA(2);
        const int32_t on = 1, gain = 600, centre = 2000, width = 800;
        for (auto [index, value] : {std::pair{4, &gain}, {5, &centre}, {6, &width}, {3, &on}})
            e.SetEqualiserParameterA(index, value);
    }

    // Most voices last the whole run. The high-rate one (which holds each
    // call to half a block) and the positioned ones stop part-way: whole
    // blocks follow, and the reverb's tail plays on after the positioned.
    // With every bus, the high-rate voices last and the others stop early
    // (with no reverb to play on, the high-rate buses then play alone).
    const size_t longFrames = c.everyBus ? 300 : 6000;
    const size_t highRateFrames = c.everyBus ? 12000 : 2000;
    const size_t positionedFrames = c.everyBus ? 300 : 1200;
    std::vector<std::unique_ptr<SceneVoice>> voices;
    auto voice = [&](int channels, int bits, int rate, std::vector<uint8_t> bytes, int special = 0) -> SceneVoice& {
        voices.push_back(
            std::make_unique<SceneVoice>(makeFormat(channels, bits, rate, bits == 32), std::move(bytes), special));
        return *voices.back();
    };
    voice(1, 16, 22050, noise16(longFrames, 1, 9000));
    voice(2, 16, 44100, noise16(longFrames * 2, 2, 9000));
    voice(6, 16, 48000, noise16(longFrames * 6, 3, 6000));
    voice(8, 16, 48000, noise16(longFrames * 8, 4, 6000));
    voice(1, 32, 48000, noiseFloat(longFrames, 5), 1);
    voice(1, 16, 96000, noise16(highRateFrames, 6, 9000));
    if (c.everyBus) {
        voice(2, 16, 96000, noise16(highRateFrames * 2, 9, 9000));
        voice(1, 16, 192000, noise16(highRateFrames * 2, 10, 9000), 1);
    }
    if (!c.everyBus) {
        WaveFormatExtensible ac3 = makeFormat(2, 16, 48000);
        ac3.format.formatTag = kWaveFormatAc3Spdif;
        voices.push_back(std::make_unique<SceneVoice>(ac3, ac3Bursts(3)));
        voices.back()->v.voice.ac3Flag = 1;
    }
    const size_t positioned = voices.size();
    voice(1, 16, 44100, noise16(positionedFrames + 300, 7, 12000));
    voice(2, 16, 48000, noise16(positionedFrames * 2, 8, 12000));

    for (size_t i = 0; i < voices.size(); ++i) {
        CVoiceElement& v = voices[i]->v.voice;
        EXPECT_EQ(voices[i]->v.status, 0) << i;
        v.listener = e.GetListenerParams();
        int32_t want3D = i >= positioned ? 1 : 0;
        EXPECT_EQ(e.AttachVoice(&v, &want3D, 0), 0) << i;
        if (want3D != 0) {
            const float at[3] = {i == positioned ? 1.0f : -2.0f, 0.5f, -1.0f};
            v.source3D.SetPosition(at);
            v.Commit3D();
        }
        EXPECT_EQ(e.Play(&v), 0) << i;
    }

    const bool decoding = c.mode == 1 || c.mode == 2;
    const int outChannels = decoding ? e.decodingChannels : c.channels;
    const uint32_t frameBytes = uint32_t(c.bits / 8 * outChannels);
    std::vector<uint8_t> out(size_t(kMaxOutputFrames) * 8 * 4);
    for (int cycle = 0; cycle < kCycles; ++cycle) {
        for (auto& sv : voices) sv->Feed();
        e.BeginPass();
        e.ApplyPending();
        if (noisyMemory) fillWithNoise(e);
        uint32_t bytes = uint32_t(kRequests[cycle % std::size(kRequests)]) * frameBytes;
        const uint32_t written = e.Render(out.data(), &bytes);
        e.EndPass();
        r.written.push_back(written);
        r.bytes.insert(r.bytes.end(), out.begin(), out.begin() + written);
        for (auto& sv : voices) sv->offset += sv->v.voice.inputBytes;
    }
    for (auto& sv : voices) e.Detach(&sv->v.voice);
    return r;
}

uint64_t digest(const Rendered& r) {
    uint64_t h = 14695981039346656037ull; // FNV-1a
    auto add = [&](const uint8_t* p, size_t n) {
        for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
    };
    add(r.bytes.data(), r.bytes.size());
    add(reinterpret_cast<const uint8_t*>(r.written.data()), r.written.size() * sizeof(uint32_t));
    return h;
}

TEST(RenderPaths, EveryPathRendersTheSameWhateverItsWorkMemoryHeld) {
    const char* digestFile = std::getenv("MRV_RENDER_DIGESTS");
    std::string digests;
    for (const PathCase& c : pathCases(digestFile != nullptr)) {
        SCOPED_TRACE(c.name);
        const Rendered clean = renderScene(c, false);
        const Rendered noisy = renderScene(c, true);
        // The scene reaches the output.
        size_t loud = 0;
        for (uint8_t b : clean.bytes) loud += b != 0;
        EXPECT_GT(loud, clean.bytes.size() / 4);
        EXPECT_EQ(noisy.written, clean.written);
        size_t differing = 0;
        for (size_t i = 0; i < clean.bytes.size() && i < noisy.bytes.size(); ++i)
            differing += clean.bytes[i] != noisy.bytes[i];
        EXPECT_EQ(differing, 0u);
        char line[160];
        std::snprintf(line, sizeof line, "%s: %zu bytes, %016llx\n", c.name.c_str(), clean.bytes.size(),
                      static_cast<unsigned long long>(digest(clean)));
        digests += line;
    }
    if (digestFile != nullptr) {
        std::ofstream file(digestFile, std::ios::binary);
        file << digests;
        EXPECT_TRUE(file.good()) << digestFile;
    }
}

} // namespace
} // namespace mrv
