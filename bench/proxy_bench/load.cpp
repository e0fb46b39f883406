#include "bench/proxy_bench/load.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace proxybench {

DWORD Load::gameBufferBytes() const {
    ULONGLONG ms = std::max<ULONGLONG>(1000, 2ULL * queued * chunkMs);
    ULONGLONG frames = ms * rate / 1000;
    return static_cast<DWORD>(frames * 2);
}

WAVEFORMATEX monoFormat(DWORD rate) {
    WAVEFORMATEX f{};
    f.wFormatTag = WAVE_FORMAT_PCM;
    f.nChannels = 1;
    f.nSamplesPerSec = rate;
    f.wBitsPerSample = 16;
    f.nBlockAlign = 2;
    f.nAvgBytesPerSec = rate * 2;
    return f;
}

void streamPosition(int i, float out[3]) {
    const double kTwoPi = 6.283185307179586;
    // Eight streams to a ring, each ring turned a little so no two streams
    // share a direction.
    const int ring = i / 8;
    const double angle = kTwoPi * (i % 8) / 8.0 + 0.3 * ring;
    const double radius = 2.0 + 2.0 * (ring % 5);
    out[0] = static_cast<float>(radius * std::sin(angle));
    out[1] = static_cast<float>((i % 3) - 1);
    out[2] = static_cast<float>(radius * std::cos(angle));
}

GameAudio::GameAudio(int stream, DWORD rate) : second_(rate) {
    const double kTwoPi = 6.283185307179586;
    // Whole numbers of cycles in the second, so it loops without a click.
    const double a = 110.0 + 23.0 * stream, b = 2.0 * a + 7.0;
    for (DWORD i = 0; i < rate; ++i) {
        double t = static_cast<double>(i) / rate;
        second_[i] = static_cast<int16_t>(std::lrint(6000.0 * std::sin(kTwoPi * a * t) + 3000.0 * std::sin(kTwoPi * b * t)));
    }
}

void GameAudio::copy(int16_t* out, size_t samples) {
    while (samples > 0) {
        size_t n = std::min(samples, second_.size() - next_);
        std::memcpy(out, second_.data() + next_, n * sizeof(int16_t));
        out += n;
        samples -= n;
        next_ = (next_ + n) % second_.size();
    }
}

namespace {

double processCpuSeconds() {
    FILETIME created, exited, kernel, user;
    if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) return 0;
    auto seconds = [](const FILETIME& f) {
        ULARGE_INTEGER u;
        u.LowPart = f.dwLowDateTime;
        u.HighPart = f.dwHighDateTime;
        return static_cast<double>(u.QuadPart) * 1e-7;
    };
    return seconds(kernel) + seconds(user);
}

// User + system time from a Linux /proc/<pid>/stat file (fields 14 and 15,
// counted after the command name's closing parenthesis, in ticks of 1/100 s);
// -1 when it cannot be read.
double statCpuSeconds(const std::string& path) {
    if (path.empty()) return -1;
    std::FILE* f = std::fopen(path.c_str(), "r");
    if (f == nullptr) return -1;
    char text[1024] = {};
    size_t n = std::fread(text, 1, sizeof text - 1, f);
    std::fclose(f);
    const char* p = std::strrchr(text, ')');
    if (n == 0 || p == nullptr) return -1;
    unsigned long long user = 0, system = 0;
    // After ") ": state, then fields 4 to 13, then utime and stime.
    if (std::sscanf(p + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &user, &system) != 2) return -1;
    return static_cast<double>(user + system) / 100.0;
}

} // namespace

void Meter::start() {
    server0_ = statCpuSeconds(serverStat_);
    QueryPerformanceCounter(&wall0_);
    cpu0_ = processCpuSeconds();
}

void Meter::stop(RunResult& result) const {
    result.cpuSeconds = processCpuSeconds() - cpu0_;
    LARGE_INTEGER now, frequency;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    result.wallSeconds = static_cast<double>(now.QuadPart - wall0_.QuadPart) / static_cast<double>(frequency.QuadPart);
    double server = statCpuSeconds(serverStat_);
    result.serverCpuSeconds = server0_ >= 0 && server >= 0 ? server - server0_ : -1;
}

} // namespace proxybench
