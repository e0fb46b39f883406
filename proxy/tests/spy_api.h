// The spy audio library of the proxy's tests: a stand-in for mrv_oal.dll
// that records what the proxy asks of it and plays queued buffers only when
// a test says so. Shared by the spy and the tests.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace spy {

// A call held on its way in: it sets `reached` and waits for `release`
// (once; the call clears the hold), holding none of the spy's locks, so that
// a test acts between two calls of the proxy.
struct Hold {
    HANDLE reached = nullptr, release = nullptr;
};

struct SourceState {
    uint32_t name = 0;
    std::vector<uint32_t> queue; // queued buffer names, head first
    uint32_t buffer = 0;         // AL_BUFFER: the one buffer it plays (an in-place one), or 0
    size_t cursor = 0;           // that buffer's next byte
    bool offsetSet = false;      // AL_SAMPLE_OFFSET set while stopped: the next play starts there
    int firstPass = 0;           // AL_FIRST_PASS_MRV, frames (0: no limit)
    bool startPending = false;   // played, and no pass since
    size_t leadLeft = 0;         // bytes of silence still to play ahead of the buffer
    size_t tail = 0;             // a one-shot's chain's tail: bytes of render after its last byte
                                 // through which it stays AL_PLAYING (a positioned voice's)
    size_t tailLeft = 0;         // of that tail, still to render
    int flagStops = 0;           // times its stop flag stopped it
    int processed = 0;           // leading queue entries already played
    size_t offset = 0;           // bytes of the first unplayed entry already rendered
    int queries = 0;             // the proxy's services: AL_BUFFERS_PROCESSED queries, and of a
                                 // source playing one buffer AL_SOURCE_STATE queries
    int state = 0x1011;          // AL_INITIAL
    int plays = 0;               // alSourcePlay calls
    HANDLE event = nullptr;      // from alMrvSourceEvent
    std::vector<uint8_t> heard;  // bytes of every buffer played, in order, but those marked silence
    size_t starved = 0;          // bytes of silence rendered while it ran dry
    std::vector<std::pair<size_t, size_t>> holes; // where in `heard` that silence is, and how long
    // Where in `heard` the silence of a first pass was played (it is kept
    // out of `heard`), and how many of its bytes.
    std::vector<std::pair<size_t, size_t>> silences;
    size_t renderOnStop = 0;     // renders this many bytes when it is next stopped, first (the
                                 // render thread running between the proxy's last look and its stop)
    size_t renderOnOffset = 0;   // the same when its offset is next set (while it plays)
    size_t renderOnPause = 0;    // the same when it is next paused
    Hold onStateQuery;           // held at its next AL_SOURCE_STATE query
    Hold onOffset;               // held at its next AL_SAMPLE_OFFSET set
    int refusePlays = 0;         // its next plays fail as the library's do when it cannot start
                                 // a source (AL_OUT_OF_MEMORY, the source stopped)
    int playOnStateQuery = 0;    // plays this many more when its state is next asked (the render
                                 // thread running between two calls of the proxy)
    float gain = -1, pitch = -1, rolloff = -1;
    int pan = 0, is2d = -1, relative = -1, disabled3d = -1, looping = -1;
    float position[3] = {}, velocity[3] = {}, direction[3] = {};
    float inner = -1, outer = -1, outerGain = -1, maxDistance = -1, refDistance = -1;
    bool deleted = false;
    const void* context = nullptr; // the context current when it was made
};

// The sources the audio library makes in one context (its alGenSources
// gives AL_OUT_OF_MEMORY past them), as the spy holds to it.
constexpr int kSourcesPerContext = 66;

struct EaxCall {
    bool set;
    GUID guid;
    uint32_t id;
    uint32_t source;
    uint32_t size;
};

struct State {
    std::vector<std::string> log; // "alListenerfv POSITION 1 2 -3" and the like
    std::string openedDevice;
    int setBufferMs = -1, setMinFillMs = -1;
    int contexts = 0, devicesOpen = 0;
    std::vector<SourceState> sources;
    float listenerPosition[3] = {}, listenerVelocity[3] = {}, listenerOrientation[6] = {};
    float dopplerFactor = -1, dopplerVelocity = -1;
    std::vector<EaxCall> eax;
    int eaxResult = 0;
    int uploads = 0;
    int callsWithoutContext = 0; // source and buffer calls made while no context exists
    int sourcesRefused = 0;      // alGenSources calls refused for the cap
    Hold onQueue;                // held at the next alSourceQueueBuffers of any source
};

} // namespace spy

// Exported by the spy (C names, so GetProcAddress finds them).
extern "C" {
typedef spy::State* (*SpyStateFn)();
// Plays the first n not yet played buffers of the source: their bytes go to `heard`, they count as processed
// (the source stops when its queue runs dry), and the source's event is set.
// A source playing one buffer (AL_BUFFER) plays n times 10 ms of it, as one
// pass.
typedef void (*SpyPlayFn)(uint32_t source, int n);
// Renders `bytes` of the source as the library's pass does: the bytes go to
// `heard` as they are consumed, each buffer consumed whole counts as
// processed and sets the source's event, and once the queue runs dry (or
// while the source is not playing) the pass renders silence: zero bytes in
// `heard`, so that a hole shows. A source playing one buffer (AL_BUFFER)
// plays it as the library's pass does: the first after a start takes no
// more of the buffer than its first-pass limit (the rest into `silences`),
// and the buffer's memory is taken as it is at that moment, wrapping when
// looping (each wrap and the end set the event).
// Returns the number of buffers it finished.
typedef int (*SpyRenderFn)(uint32_t source, size_t bytes);
// Moves a looping source playing one buffer on by `bytes` at once, its count
// with it, without keeping what it played (hours of sound in a moment).
typedef void (*SpySkipFn)(uint32_t source, uint64_t bytes);
typedef void (*SpyResetFn)();
}
