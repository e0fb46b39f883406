// The clocked sink (mrv_sink.c) against ALSA directly, as Wine's audio
// driver uses it: a native Linux program, run with the plugin's path.
//
//   mrv_sink_test <libasound_module_pcm_mrvsink.so> <scratch folder>
//
// It takes frames at the device's rate (a known number of frames cannot be
// played in less than their duration), records every frame written in order
// and nothing else, and waits for a late writer instead of running on.
#include "tests/support/wav_file.h"

#include <alsa/asoundlib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string g_plugin, g_folder;

constexpr unsigned kRate = 48000, kChannels = 2;

// A private configuration naming the plugin, as scripts/wine-env.sh writes one.
struct Sink {
    snd_config_t* config = nullptr;
    snd_pcm_t* pcm = nullptr;
    std::string wav;

    explicit Sink(const std::string& name) : wav(g_folder + "/" + name + ".wav") {
        std::remove(wav.c_str());
        std::remove((wav + ".pace").c_str());
        const std::string text = "pcm_type.mrvsink { lib \"" + g_plugin + "\" }\n"
                                 "pcm.sink { type mrvsink file \"" + wav + "\" }\n";
        snd_input_t* in = nullptr;
        if (snd_config_top(&config) < 0 || snd_input_buffer_open(&in, text.data(), ssize_t(text.size())) < 0 ||
            snd_config_load(config, in) < 0) {
            ADD_FAILURE() << "cannot load the configuration";
        }
        if (in) snd_input_close(in);
        const int e = snd_pcm_open_lconf(&pcm, "sink", SND_PCM_STREAM_PLAYBACK, 0, config);
        if (e < 0) ADD_FAILURE() << "cannot open the sink: " << snd_strerror(e);
    }
    ~Sink() {
        if (pcm) snd_pcm_close(pcm);
        if (config) snd_config_delete(config);
    }
    // Interleaved 32-bit stereo at 48 kHz, `bufferFrames` of buffer in periods of `periodFrames`.
    bool configure(snd_pcm_uframes_t bufferFrames, snd_pcm_uframes_t periodFrames) {
        snd_pcm_hw_params_t* hw;
        snd_pcm_hw_params_alloca(&hw);
        unsigned rate = kRate;
        int dir = 0;
        if (snd_pcm_hw_params_any(pcm, hw) < 0 || snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED) < 0 ||
            snd_pcm_hw_params_set_format(pcm, hw, SND_PCM_FORMAT_S32_LE) < 0 ||
            snd_pcm_hw_params_set_channels(pcm, hw, kChannels) < 0 || snd_pcm_hw_params_set_rate_near(pcm, hw, &rate, &dir) < 0 ||
            snd_pcm_hw_params_set_period_size(pcm, hw, periodFrames, 0) < 0 ||
            snd_pcm_hw_params_set_buffer_size(pcm, hw, bufferFrames) < 0 || snd_pcm_hw_params(pcm, hw) < 0)
            return false;
        // Start when the buffer is full: what is measured is the clock, not the first write.
        snd_pcm_sw_params_t* sw;
        snd_pcm_sw_params_alloca(&sw);
        return rate == kRate && snd_pcm_sw_params_current(pcm, sw) >= 0 &&
               snd_pcm_sw_params_set_start_threshold(pcm, sw, bufferFrames) >= 0 && snd_pcm_sw_params(pcm, sw) >= 0;
    }
    // Writes frames [first, first + count) of the ramp; false unless all went.
    bool write(std::size_t first, std::size_t count) {
        std::vector<int32_t> data(count * kChannels);
        for (std::size_t i = 0; i < count; ++i)
            for (unsigned c = 0; c < kChannels; ++c) data[i * kChannels + c] = sample(first + i, c);
        std::size_t done = 0;
        while (done < count) {
            const snd_pcm_sframes_t n = snd_pcm_writei(pcm, data.data() + done * kChannels, count - done);
            if (n < 0) {
                ADD_FAILURE() << "write: " << snd_strerror(int(n));
                return false;
            }
            done += std::size_t(n);
        }
        return true;
    }
    // Frame i of the ramp on channel c: every frame different, both channels
    // apart, well inside the 32-bit range.
    static int32_t sample(std::size_t i, unsigned c) { return int32_t((i + 1) * 1000) * (c == 0 ? 1 : -1); }

    std::map<std::string, long long> pace() const {
        std::map<std::string, long long> values;
        std::ifstream in(wav + ".pace");
        std::string key;
        long long value;
        while (in >> key >> value) values[key] = value;
        return values;
    }
};

using Clock = std::chrono::steady_clock;
double secondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// The file holds frames [0, count) of the ramp, exactly, as the checks read it.
void expectRamp(const std::string& wav, std::size_t count) {
    mrvtest::WavData w;
    std::string error;
    ASSERT_TRUE(mrvtest::readWav(wav, &w, &error)) << error;
    EXPECT_EQ(w.channels, int(kChannels));
    EXPECT_EQ(w.rate, int(kRate));
    EXPECT_EQ(w.bits, 32);
    ASSERT_EQ(w.frames(), count);
    for (std::size_t i = 0; i < count; ++i)
        for (unsigned c = 0; c < kChannels; ++c)
            if (w.at(i, int(c)) != float(Sink::sample(i, c) / 2147483648.0)) {
                ADD_FAILURE() << "frame " << i << " channel " << c << " is " << w.at(i, int(c)) * 2147483648.0
                              << ", not " << Sink::sample(i, c);
                return;
            }
    // The sizes in the header are those of the file: other readers (sox)
    // trust them.
    std::ifstream in(wav, std::ios::binary);
    unsigned char h[44];
    ASSERT_TRUE(in.read(reinterpret_cast<char*>(h), 44));
    in.seekg(0, std::ios::end);
    const std::size_t size = std::size_t(in.tellg());
    EXPECT_EQ(mrvtest::le32(h + 4), size - 8);
    EXPECT_EQ(mrvtest::le32(h + 40), size - 44);
    EXPECT_EQ(size - 44, count * kChannels * 4);
}

// One second written into a buffer that holds it all, then drained: the
// device plays it in no less than a second (a null device takes it at once),
// and, the writer never being behind, counts no late period.
TEST(MrvSink, TakesFramesAtTheDeviceRate) {
    Sink sink("pace");
    ASSERT_TRUE(sink.pcm && sink.configure(kRate, kRate / 100));
    const Clock::time_point start = Clock::now();
    ASSERT_TRUE(sink.write(0, kRate));
    ASSERT_EQ(snd_pcm_drain(sink.pcm), 0);
    const double wall = secondsSince(start);
    std::printf("%u frames played in %.3f s\n", kRate, wall);
    EXPECT_GE(wall, 1.0);
    EXPECT_LT(wall, 10.0) << "a clock far slower than the rate";
    snd_pcm_close(sink.pcm);
    sink.pcm = nullptr;
    expectRamp(sink.wav, kRate);
    EXPECT_EQ(sink.pace()["frames"], kRate);
    EXPECT_EQ(sink.pace()["late_periods"], 0);
    EXPECT_EQ(sink.pace()["period_frames"], kRate / 100);
}

// A writer that stops for 100 ms after filling the 40 ms buffer: the device
// waits for it (no silence recorded, nothing skipped), its clock restarts
// when the data comes, so the last 40 ms still take 40 ms, and the periods it
// waited for are counted: the ticks at 50, 60 ... 100 ms at least.
TEST(MrvSink, WaitsForALateWriterAndCountsItsPeriods) {
    Sink sink("late");
    const snd_pcm_uframes_t period = kRate / 100;
    ASSERT_TRUE(sink.pcm && sink.configure(4 * period, period));
    const Clock::time_point start = Clock::now();
    ASSERT_TRUE(sink.write(0, 4 * period));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(sink.write(4 * period, 4 * period));
    ASSERT_EQ(snd_pcm_drain(sink.pcm), 0);
    const double wall = secondsSince(start);
    snd_pcm_close(sink.pcm);
    sink.pcm = nullptr;
    std::printf("late periods %lld, played in %.3f s\n", sink.pace()["late_periods"], wall);
    expectRamp(sink.wav, 8 * period);
    EXPECT_GE(sink.pace()["late_periods"], 5);
    EXPECT_GE(wall, 0.140) << "the clock ran on while it waited";
}

// Two streams of one process into one file, as Wine's DirectSound and the
// library each open the device: the second, started while the first plays,
// is mixed in where the first has got to (a 1 s buffer of one value, a
// 0.1 s buffer of another started 0.1 s in), nothing is overwritten, and
// the file is as long as the first stream.
TEST(MrvSink, MixesAStreamStartedWhileAnotherPlays) {
    Sink first("mix"), second("mix");
    ASSERT_TRUE(first.pcm && second.pcm);
    ASSERT_TRUE(first.configure(kRate, kRate / 100) && second.configure(kRate / 10, kRate / 100));
    constexpr int32_t a = 1 << 20, b = 1 << 10;
    auto play = [](Sink& sink, int32_t value, std::size_t frames) {
        const std::vector<int32_t> data(frames * kChannels, value);
        return snd_pcm_writei(sink.pcm, data.data(), frames) == snd_pcm_sframes_t(frames);
    };
    ASSERT_TRUE(play(first, a, kRate));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(play(second, b, kRate / 10));
    ASSERT_EQ(snd_pcm_drain(second.pcm), 0);
    ASSERT_EQ(snd_pcm_drain(first.pcm), 0);
    snd_pcm_close(second.pcm);
    snd_pcm_close(first.pcm);
    second.pcm = first.pcm = nullptr;

    mrvtest::WavData w;
    std::string error;
    ASSERT_TRUE(mrvtest::readWav(first.wav, &w, &error)) << error;
    ASSERT_EQ(w.frames(), std::size_t(kRate));
    std::size_t alone = 0, both = 0, firstBoth = SIZE_MAX;
    for (std::size_t i = 0; i < w.frames(); ++i) {
        const double v = double(w.at(i, 0)) * 2147483648.0;
        if (v == a) ++alone;
        else if (v == a + b) ++both, firstBoth = std::min(firstBoth, i);
    }
    EXPECT_EQ(both, std::size_t(kRate / 10)) << "the second stream, whole";
    EXPECT_EQ(alone + both, w.frames()) << "every frame holds the first stream";
    EXPECT_GE(firstBoth, std::size_t(kRate / 10)) << "the second stream starts where the first has got to";
}

} // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: mrv_sink_test <plugin .so> <scratch folder>\n");
        return 2;
    }
    // ALSA takes a relative library path as one in its own plugin folder.
    g_plugin = std::filesystem::absolute(argv[1]).string();
    g_folder = argv[2];
    return RUN_ALL_TESTS();
}
