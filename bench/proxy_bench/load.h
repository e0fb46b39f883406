// The load both paths of the proxy benchmark play: N streaming mono 16-bit
// 3D sounds, each fed from its own looping second of game audio, each at a
// fixed position around the listener, streamed in chunks of the proxy's
// length with the proxy's number of buffers queued (both from the
// MRDSOUND.INI beside the program, read by the proxy's own rule).
//
// Each path plays until every stream has played `seconds` of its audio and
// returns what that cost the whole process: CPU time (user + kernel, every
// thread: the game's, the proxy's workers, the library's render thread,
// Wine's audio threads) and wall time, over the time from the first Play to
// the last stream reaching its target; setting up and tearing down are
// outside it.
#pragma once

#include <windows.h>
#include <mmsystem.h>
#include <mmreg.h>
#include <dsound.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace proxybench {

inline constexpr int kMaxStreams = 64; // one wait covers every stream's event

struct Load {
    int streams = 32;
    DWORD rate = 22050;
    double seconds = 20;  // of audio, per stream
    UINT queued = 4;      // buffers queued per stream (BUFFERS)
    UINT chunkMs = 10;    // chunk length (BUFSIZE)
    LONG outputMs = 60;   // the library's output buffer (OALBUFSIZE)
    LONG minFillMs = 30;  // and its minimum fill (OALLOWSIZE)

    DWORD byteRate() const { return rate * 2; }
    // Whole frames, as the proxy cuts them.
    DWORD chunkBytes() const { return static_cast<DWORD>(static_cast<ULONGLONG>(rate) * chunkMs / 1000) * 2; }
    // A DirectSound buffer of at least a second, and long enough that the
    // proxy keeps its chunk length (it shortens chunks when the buffer holds
    // fewer than two queues' worth).
    DWORD gameBufferBytes() const;
    ULONGLONG targetBytes() const { return static_cast<ULONGLONG>(seconds * byteRate()); }
};

// The format of every sound of the benchmark: mono 16-bit PCM at `rate`.
WAVEFORMATEX monoFormat(DWORD rate);

// Stream i's position in DirectSound's frame (+x right, +y up, +z ahead):
// on rings of 2 to 10 m around the listener, above, level and below.
void streamPosition(int i, float out[3]);

// Game audio of one stream: a looping second of two tones, copied out in
// pieces as a game's decoder would hand them over.
class GameAudio {
public:
    GameAudio(int stream, DWORD rate);
    void copy(int16_t* out, size_t samples);

private:
    std::vector<int16_t> second_;
    size_t next_ = 0;
};

struct RunResult {
    double cpuSeconds = 0;
    double wallSeconds = 0;
    double serverCpuSeconds = -1; // of the Wine server meanwhile, when its stat file is known
    ULONGLONG bytesPlayed = 0; // over all streams
    int restarts = 0;          // underruns the feeding thread had to restart (direct path)
    int faults = 0;            // refused calls, stalls, buffers not served by the library
};

// CPU and wall time from start() to stop(), into a result. Under Wine the
// server process signals and waits events for its clients, work that
// Windows does in the kernel within the process's own time; given the Unix
// path of the server's /proc stat file as Wine sees it
// ("Z:/proc/<pid>/stat"), the meter also reads the server's CPU time.
class Meter {
public:
    explicit Meter(const std::string& serverStat) : serverStat_(serverStat) {}
    void start();
    void stop(RunResult& result) const;

private:
    std::string serverStat_;
    double cpu0_ = 0;
    double server0_ = -1;
    LARGE_INTEGER wall0_{};
};

// The feeding loop of both paths: waits for any stream's event, lets
// `serve(i)` refill stream i and return the bytes it has played since its
// last call, and ends when every stream has played the load's target. A
// stream that reaches it goes on playing (and is served) until the others
// do. The wait starts its list after the stream served last: a wait reports
// the first signalled handle of its list, so a fixed list would let the
// first streams crowd out the last ones whenever the thread falls behind.
// A DirectSound call's answer: true when it succeeded, else false with the
// refusal counted in `count` and said on stderr under `path`'s name.
struct Faults {
    int& count;
    const char* path;
    bool operator()(HRESULT hr, const char* what) {
        if (SUCCEEDED(hr)) return true;
        std::fprintf(stderr, "%s: %s failed: 0x%08lx\n", path, what, static_cast<unsigned long>(hr));
        ++count;
        return false;
    }
};

// False, with a fault counted, when no event comes for two seconds.
template <class Serve> bool feedUntilPlayed(const Load& load, const HANDLE* events, Serve serve, RunResult& result) {
    const size_t n = static_cast<size_t>(load.streams);
    std::vector<HANDLE> twice(events, events + n);
    twice.insert(twice.end(), events, events + n);
    std::vector<ULONGLONG> played(n, 0);
    size_t first = 0, done = 0;
    while (done < n) {
        DWORD w = WaitForMultipleObjects(static_cast<DWORD>(n), &twice[first], FALSE, 2000);
        if (w >= WAIT_OBJECT_0 + n) {
            ++result.faults;
            return false;
        }
        size_t i = (first + (w - WAIT_OBJECT_0)) % n;
        first = (i + 1) % n;
        ULONGLONG before = played[i];
        played[i] += serve(static_cast<int>(i));
        result.bytesPlayed += played[i] - before;
        if (before < load.targetBytes() && played[i] >= load.targetBytes()) ++done;
    }
    return true;
}

// Through the proxy: `create8` is DirectSoundCreate8 of the loaded proxy.
using DirectSoundCreate8Fn = HRESULT(WINAPI*)(LPCGUID, LPDIRECTSOUND8*, LPUNKNOWN);
RunResult runProxy(const Load& load, DirectSoundCreate8Fn create8, const std::string& serverStat);

// Through the library's entry points, loaded from `library`, fed by one
// thread or by a thread per source (al_path.cpp).
RunResult runDirect(const Load& load, HMODULE library, const std::string& serverStat, bool threadPerSource);

} // namespace proxybench
