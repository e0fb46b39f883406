// bench/deadline: how much margin the render thread keeps against a clock.
//
// A virtual endpoint of the host OS layer (48 kHz stereo 16-bit) is consumed
// by the clock, 480 frames every 10 ms, as a sound card would, while 64
// looping positioned sources play and 0 to 8 application threads call
// alSourcefv / alSource3f / alGetSourcei as fast as they can, now and then
// alSourceStop + alSourcePlay and, rarely, alBufferData; optionally with a
// busy loop on every other core. Per configuration it prints one row:
//   underruns   ticks at which the endpoint held less than 480 frames
//   pass        render service obtained -> buffer released (the pass under
//               the context lock), p99.9 and maximum
//   response    consumer's event -> buffer released (wake-up, lock wait and
//               pass), p99.9 and maximum
//   AL calls/s  over all application threads
//   AL wait     one AL call's duration, p99.9 and maximum
// The figures mean something only in the `bench` preset (no sanitizers).
#include "mrv_oal/exports.h"
#include "audio/api/device_manager.h"
#include "audio/api/os/host/host_control.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

namespace mrv {
namespace {

using Clock = std::chrono::steady_clock;

// Each source at index i plays buffers[i % 8], so each of the eight tones is shared by eight
// sources.
constexpr int kSources = 64;
constexpr int kRate = 48000;
// 480 frames is 48000 frames/s times 10 ms; kTickFrames, kRate and kTick must stay in step so the
// clock drains the endpoint at exactly the rate it plays.
constexpr uint32_t kTickFrames = 480;  // 10 ms
constexpr auto kTick = std::chrono::milliseconds(10);
const wchar_t* const kEndpointId = L"{deadline-output}";
const char* const kDeviceName = "Deadline Speakers";

// Used around each timed AL call; steady_clock keeps wall-clock adjustments out of the measured
// durations.
int64_t nanosSince(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t).count();
}

// Log-linear histogram of nanoseconds: 64 steps per power of two (1.6 %),
// fixed size, so recording allocates nothing.
class CHistogram {
public:
    // A negative duration is clamped to 0 and lands in bucket 0; the maximum tracks the clamped
    // value too.
    void Add(int64_t ns) {
        const uint64_t v = uint64_t(std::max<int64_t>(0, ns));
        ++counts_[Index(v)];
        ++total_;
        max_ = std::max(max_, v);
    }
    // A bucket-by-bucket sum, valid because every histogram has the same fixed bucket layout; run
    // uses it to fold the per-thread AL wait histograms into one.
    void Merge(const CHistogram& other) {
        for (std::size_t i = 0; i < counts_.size(); ++i) counts_[i] += other.counts_[i];
        total_ += other.total_;
        max_ = std::max(max_, other.max_);
    }
    uint64_t Total() const { return total_; }
    uint64_t Max() const { return max_; }
    // The upper edge of the bucket holding the q-quantile (never above the maximum).
    uint64_t Quantile(double q) const {
        if (total_ == 0) return 0;
        const uint64_t rank = uint64_t(std::ceil(q * double(total_)));
        uint64_t seen = 0;
        for (std::size_t i = 0; i < counts_.size(); ++i) {
            seen += counts_[i];
            if (seen >= rank) return std::min(UpperEdge(i), max_);
        }
        return max_;
    }

private:
    static std::size_t Index(uint64_t v) {
        // Values below 64 each get a bucket of their own, so short durations are recorded exactly.
        if (v < 64) return std::size_t(v);
        const int shift = 63 - __builtin_clzll(v) - 5;  // v >> shift is in [64, 128)
        return std::size_t(shift) * 64 + std::size_t(v >> shift);
    }
    static uint64_t UpperEdge(std::size_t i) {
        if (i < 64) return i;
        const std::size_t shift = i / 64 - 1;
        return ((uint64_t(i % 64) + 64 + 1) << shift) - 1;
    }
    // 60 rows of 64 counts; the largest 64-bit value gives shift 58, and 58 * 64 + 63 stays inside
    // the array.
    std::array<uint64_t, 64 * 60> counts_{};
    uint64_t total_ = 0;
    uint64_t max_ = 0;
};

// The defaults give 2 buffer lengths x 2 busy modes x 4 thread counts = 16 configurations of 3 s
// each.
struct Options {
    double seconds = 3.0;
    std::vector<int> threads{0, 1, 4, 8};
    std::vector<int> buffers{60, 20};
    std::vector<bool> busy{false, true};
};

// The first three fields choose the configuration; the rest are results. pass and response are
// written by onService on the timer's thread, while ticks and underruns are written by the clock
// loop. The three histograms take about 90 KB, so run allocates each Row on the heap.
struct Row {
    int bufferMs = 0;
    int threads = 0;
    bool busy = false;
    uint64_t ticks = 0;
    uint64_t underruns = 0;
    CHistogram pass;
    CHistogram response;
    CHistogram alWait;
    double alCallsPerSecond = 0.0;
};

// splitmix64: the same stream everywhere.
struct CRandom {
    uint64_t state;
    uint64_t Next() {
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // The top 24 bits of Next fit a float's mantissa exactly, giving a fraction in [0, 1) in steps
    // of 2^-24; for example a fraction of 0.5 with Uniform(-10, 10) gives 0.
    float Uniform(float lo, float hi) { return lo + (hi - lo) * float(Next() >> 40) * 0x1.0p-24f; }
};

// Amplitude 12000 of 32767 leaves headroom. With frames equal to rate (one second), 220 * (1 + i)
// Hz completes a whole number of cycles, so a looping source wraps without a jump.
std::vector<int16_t> tone(int rate, double hz, int frames) {
    std::vector<int16_t> out(std::size_t(frames), 0);
    for (int n = 0; n < frames; ++n)
        out[std::size_t(n)] = int16_t(std::lround(12000.0 * std::sin(2.0 * std::numbers::pi * hz * n / rate)));
    return out;
}

// blockAlign 4 is 2 channels of 2 bytes, and avgBytesPerSec is 48000 * 4 = 192000; channel mask 3
// is front left plus front right.
WaveFormatExtensible pcm16Stereo48k() {
    WaveFormatExtensible f{};
    f.format = {kWaveFormatExtensible, 2, kRate, kRate * 4, 4, 16, kExtensibleCbSize};
    f.validBitsPerSample = 16;
    f.channelMask = 3;
    f.subFormat = kPcmSubtype;
    return f;
}

// Installed via setServiceTimer with the Row as user; a negative sinceEvent is kept out of the
// response histogram.
void onService(void* user, int64_t sinceService, int64_t sinceEvent) {
    Row& row = *static_cast<Row*>(user);
    row.pass.Add(sinceService);
    if (sinceEvent >= 0) row.response.Add(sinceEvent);
}

// One application thread: moves and queries random sources as fast as it can.
void callAl(const std::vector<ALuint>& sources, ALuint spare, const std::vector<int16_t>& spareData, uint64_t seed,
            const std::atomic<bool>& stop, CHistogram& wait, uint64_t& calls) {
    // Each thread receives its own seed (0xCA11 + t), so the threads pick different sources.
    CRandom random{seed};
    // wait and calls belong to this thread alone, so no locking is needed; runConfiguration reads
    // them only after join.
    auto timed = [&](auto call) {
        const Clock::time_point t0 = Clock::now();
        call();
        wait.Add(nanosSince(t0));
        ++calls;
    };
    // A relaxed load is enough because stop only has to be seen eventually; the join after the
    // store is what makes this thread's histogram visible to the main thread.
    while (!stop.load(std::memory_order_relaxed)) {
        const ALuint s = sources[std::size_t(random.Next() % sources.size())];
        const ALfloat position[3] = {random.Uniform(-10, 10), random.Uniform(-2, 2), random.Uniform(-10, 10)};
        timed([&] { alSourcefv(s, AL_POSITION, position); });
        timed([&] { alSource3f(s, AL_VELOCITY, random.Uniform(-5, 5), 0.0f, random.Uniform(-5, 5)); });
        ALint state = 0;
        timed([&] { alGetSourcei(s, AL_SOURCE_STATE, &state); });
        // About 2 in 1000 iterations stop and restart their source; about 1 in 10000 (999 and then
        // 1 in 10) re-upload the thread's spare buffer, which no source plays.
        const uint64_t dice = random.Next() % 1000;
        if (dice < 2) {
            timed([&] { alSourceStop(s); });
            timed([&] { alSourcePlay(s); });
        } else if (dice == 999 && random.Next() % 10 == 0) {
            timed([&] {
                alBufferData(spare, AL_FORMAT_MONO16, spareData.data(), ALsizei(spareData.size() * sizeof(int16_t)),
                             44100);
            });
        }
    }
}

// Brings up a fresh host endpoint, library, device and context, runs the clock for
// options.seconds, and tears everything down even on failure; returns false with a message in
// error.
bool runConfiguration(const Options& options, Row& row, std::string& error) {
    os::host::reset();
    os::host::EndpointConfig endpoint;
    endpoint.id = kEndpointId;
    endpoint.hasGuid = true;
    endpoint.guid = Guid{0xDEAD1100u, 0x0001, 0x0002, {3, 4, 5, 6, 7, 8, 9, 10}};
    endpoint.mixFormat = pcm16Stereo48k();
    endpoint.renderedLimit = 0;  // nobody reads the output
    os::host::addEndpoint(endpoint);
    os::DirectSoundDevice primary{false, kNullGuid, true, "Primary Sound Driver"};
    os::DirectSoundDevice speakers{true, endpoint.guid, true, kDeviceName};
    os::host::setDirectSound(true, {primary, speakers}, {});
    libraryAttach();
    // row.bufferMs is already limited to 20..300 by parseList.
    setOutputSetting(ALC_BUFFER_MS_MRV, row.bufferMs);

    ALCdevice* device = alcOpenDevice(kDeviceName);
    ALCcontext* context = device ? alcCreateContext(device, nullptr) : nullptr;
    // Eight tone buffers plus one spare per application thread; thread t gets buffers[8 + t].
    std::vector<ALuint> buffers(8 + std::size_t(row.threads), 0), sources(kSources, 0);
    bool ok = context != nullptr && alcMakeContextCurrent(context);
    if (ok) {
        // Clears any pending error so that the check after alSourcePlayv covers only this set-up.
        alGetError();
        alDistanceModel(AL_INVERSE_DISTANCE_CLAMPED);
        alGenBuffers(ALsizei(buffers.size()), buffers.data());
        for (int i = 0; i < 8; ++i) {
            // Buffers 3 and 7 are at 22050 Hz, so some sources need a different conversion than
            // the others.
            const int rate = i % 4 == 3 ? 22050 : 44100;
            const std::vector<int16_t> data = tone(rate, 220.0 * (1 + i), rate);
            alBufferData(buffers[std::size_t(i)], AL_FORMAT_MONO16, data.data(), ALsizei(data.size() * 2), rate);
        }
        alGenSources(kSources, sources.data());
        CRandom random{0xDEAD11AEull};
        for (int i = 0; i < kSources; ++i) {
            const ALuint s = sources[std::size_t(i)];
            alSourcei(s, AL_BUFFER, ALint(buffers[std::size_t(i % 8)]));
            alSourcei(s, AL_LOOPING, AL_TRUE);
            alSourcef(s, AL_GAIN, 0.3f);
            alSource3f(s, AL_POSITION, random.Uniform(-10, 10), random.Uniform(-2, 2), random.Uniform(-10, 10));
        }
        alSourcePlayv(kSources, sources.data());
        ok = alGetError() == AL_NO_ERROR;
        if (!ok) error = "AL set-up failed";
    } else {
        error = "no context on the virtual endpoint";
    }

    // A zero result is taken as no frame having reached the endpoint within the wait, and the
    // configuration is not measured.
    if (ok && os::host::waitQueued(kEndpointId, 1, 10000) == 0) {
        ok = false;
        error = "the render thread delivered nothing";
    }
    if (ok) {
        std::atomic<bool> stop{false};
        std::vector<std::thread> busy;
        if (row.busy) {
            // One busy thread for every core but one, and at least one busy thread even if the
            // core count is unknown (reported as 0).
            const unsigned cores = std::max(2u, std::thread::hardware_concurrency());
            for (unsigned i = 0; i + 1 < cores; ++i)
                busy.emplace_back([&stop] {
                    // volatile keeps the compiler from removing the otherwise useless loop.
                    volatile uint64_t spin = 0;
                    while (!stop.load(std::memory_order_relaxed)) spin = spin + 1;
                });
        }
        const std::vector<int16_t> spareData = tone(44100, 330.0, 11025);
        std::vector<CHistogram> waits(std::size_t(row.threads));
        std::vector<uint64_t> calls(std::size_t(row.threads), 0);
        std::vector<std::thread> callers;
        for (int t = 0; t < row.threads; ++t)
            callers.emplace_back(callAl, std::cref(sources), buffers[8 + std::size_t(t)], std::cref(spareData),
                                 0xCA11ull + uint64_t(t), std::cref(stop), std::ref(waits[std::size_t(t)]),
                                 std::ref(calls[std::size_t(t)]));

        // From here the timer sees the passes the clock asks for.
        os::host::setServiceTimer(&onService, &row);
        const Clock::time_point start = Clock::now();
        // One tick per 10 ms, so 3 s gives 300 ticks.
        const auto ticks = int64_t(std::llround(options.seconds * 100.0));
        for (int64_t k = 1; k <= ticks; ++k) {
            // Deadlines are absolute (start + k ticks), so a late wake-up does not push every
            // later tick back.
            std::this_thread::sleep_until(start + k * kTick);
            // The check comes before consume, like a sound card finding too little data at its
            // deadline; consume runs either way.
            if (os::host::queuedFrames(kEndpointId) < kTickFrames) ++row.underruns;
            os::host::consume(kEndpointId, kTickFrames);
            ++row.ticks;
        }
        // elapsed is measured at the end of the clock loop, before the threads are stopped, and is
        // the divisor for AL calls/s.
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        // After this store the callers and spinners leave their loops; the joins must finish
        // before waits and calls are read.
        stop.store(true);
        for (std::thread& t : callers) t.join();
        for (std::thread& t : busy) t.join();
        // Cleared before teardown so the passes rendered while stopping are not recorded in row.
        os::host::setServiceTimer(nullptr, nullptr);
        uint64_t allCalls = 0;
        for (int t = 0; t < row.threads; ++t) {
            row.alWait.Merge(waits[std::size_t(t)]);
            allCalls += calls[std::size_t(t)];
        }
        row.alCallsPerSecond = double(allCalls) / elapsed;
    }

    // Runs whether or not set-up succeeded: once a context exists, its sources and buffers are
    // stopped and deleted before the context goes.
    if (context != nullptr) {
        alSourceStopv(kSources, sources.data());
        alDeleteSources(kSources, sources.data());
        alDeleteBuffers(ALsizei(buffers.size()), buffers.data());
        alcMakeContextCurrent(nullptr);
        alcDestroyContext(context);
    }
    if (device != nullptr) alcCloseDevice(device);
    // Detaching and resetting the host leaves nothing behind for the next configuration, which
    // starts from its own reset.
    libraryDetach(false);
    os::host::reset();
    return ok;
}

// Splits on commas. Because the loop runs while at <= size, an empty text or a trailing comma
// yields an empty item and fails; "0,1,4,8" yields four items, and the last sets at to size + 1,
// which ends the loop.
bool parseList(const char* text, std::vector<int>& out, int lo, int hi) {
    out.clear();
    std::string s = text;
    for (std::size_t at = 0; at <= s.size();) {
        const std::size_t comma = std::min(s.find(',', at), s.size());
        const std::string item = s.substr(at, comma - at);
        char* end = nullptr;
        const long v = std::strtol(item.c_str(), &end, 10);
        if (item.empty() || *end != '\0' || v < lo || v > hi) return false;
        out.push_back(int(v));
        at = comma + 1;
    }
    return !out.empty();
}

void usage(std::FILE* to) {
    std::fprintf(to,
                 "usage: deadline [--seconds S] [--threads LIST] [--buffers LIST] [--busy off|on|both]\n"
                 "  --seconds S      seconds per configuration (default 3)\n"
                 "  --threads LIST   application threads calling AL, e.g. 0,1,4,8 (the default)\n"
                 "  --buffers LIST   client buffer lengths in ms, 20 to 300, e.g. 60,20 (the default)\n"
                 "  --busy MODE      busy loops on the other cores: off, on or both (the default)\n");
}

double ms(uint64_t ns) { return double(ns) / 1e6; }
double us(uint64_t ns) { return double(ns) / 1e3; }

// Options are read as flag-and-value pairs; a flag without a value, an unknown flag or a bad value
// prints usage and returns 2.
int run(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            usage(stdout);
            return 0;
        }
        if (i + 1 >= argc) {
            usage(stderr);
            return 2;
        }
        const char* value = argv[++i];
        bool good = true;
        if (arg == "--seconds") {
            char* end = nullptr;
            options.seconds = std::strtod(value, &end);
            // end != value rejects an empty or non-numeric value, and *end rejects trailing
            // characters such as "3s".
            good = end != value && *end == '\0' && options.seconds >= 0.1 && options.seconds <= 3600.0;
        } else if (arg == "--threads") {
            good = parseList(value, options.threads, 0, 64);
        } else if (arg == "--buffers") {
            good = parseList(value, options.buffers, 20, 300);
        } else if (arg == "--busy") {
            const std::string mode = value;
            good = mode == "off" || mode == "on" || mode == "both";
            // At most one of these matches; "both" restores the default order, off and then on.
            if (mode == "off") options.busy = {false};
            if (mode == "on") options.busy = {true};
            if (mode == "both") options.busy = {false, true};
        } else {
            good = false;
        }
        if (!good) {
            usage(stderr);
            return 2;
        }
    }

    // The header of a Markdown table whose columns match the row printf below.
    std::printf("| buffer ms | AL threads | busy cores | underruns / ticks | pass p99.9 ms | pass max ms "
                "| response p99.9 ms | response max ms | AL calls/s | AL wait p99.9 us | AL wait max us |\n"
                "|---:|---:|:---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    std::fflush(stdout);
    // Buffer length varies slowest, then busy, then thread count; the first failed configuration
    // stops the run with exit code 1.
    for (int bufferMs : options.buffers)
        for (bool busy : options.busy)
            for (int threads : options.threads) {
                // On the heap because the Row's three histograms are large.
                auto row = std::make_unique<Row>();
                row->bufferMs = bufferMs;
                row->threads = threads;
                row->busy = busy;
                std::string error;
                if (!runConfiguration(options, *row, error)) {
                    std::fprintf(stderr, "deadline: %s\n", error.c_str());
                    return 1;
                }
                std::printf("| %d | %d | %s | %llu / %llu | %.2f | %.2f | %.2f | %.2f | %.0f | %.1f | %.1f |\n",
                            bufferMs, threads, busy ? "yes" : "no", (unsigned long long)row->underruns,
                            (unsigned long long)row->ticks, ms(row->pass.Quantile(0.999)), ms(row->pass.Max()),
                            ms(row->response.Quantile(0.999)), ms(row->response.Max()), row->alCallsPerSecond,
                            us(row->alWait.Quantile(0.999)), us(row->alWait.Max()));
                // Flushes each row as soon as its configuration finishes, since a full run takes
                // about 48 s by default.
                std::fflush(stdout);
            }
    return 0;
}

} // namespace
} // namespace mrv

// Keeps main outside namespace mrv and hands the arguments to run.
int main(int argc, char** argv) { return mrv::run(argc, argv); }
