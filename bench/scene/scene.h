// A game-like scene played through the library's exported OpenAL entry
// points, to measure what a game costs in CPU time.
//
// The scene is fixed so that figures stay comparable over time:
// - up to 64 mono 16-bit sources, each looping its own generated 1-second
//   buffer (two tones and some noise, seeded); every eighth source (index
//   7, 15, ...) is at 22050 Hz, the others at 44100 Hz, so that rate
//   conversion to the 48 kHz output runs;
// - each source starts on a sphere of radius 2 to 10 m around the listener
//   and moves along its own horizontal circle, off the listener's axis so
//   that its distance changes and Doppler shifts it; every 5 ms of rendered
//   audio each source gets its new AL_POSITION and AL_VELOCITY;
// - inverse-distance-clamped distance model; listener at the origin facing -z.
// Source i is the same in every run whatever the source count, so a run with
// N sources plays the first N sources of the 64-source scene.
//
// Output: a virtual endpoint of the host OS layer, 48 kHz stereo 16-bit. The
// run drains it as fast as the render thread fills it (no clock), 5 ms at a
// time, moving the sources after each 5 ms; the render thread therefore runs
// flat out, at most one client buffer (60 ms) ahead of the moves, as it would
// be on a player's machine.
//
// Threading: runScene takes over the host OS layer and the library's global
// state (it resets both); run one scene at a time, with no other user of the
// library in the process.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mrv::scene {

inline constexpr int kMaxSources = 64;
inline constexpr int kOutputRate = 48000;
inline constexpr int kOutputChannels = 2;
inline constexpr int kUpdateFrames = kOutputRate / 200;  // 5 ms

struct SceneOptions {
    int sources = kMaxSources;  // 1 to kMaxSources
    double seconds = 60.0;      // seconds of audio to render, > 0
    bool keepOutput = false;    // keep the rendered bytes in the result
    // EAX 2.0 listener environment (0 generic .. 25 psychotic) set before the
    // sources start, which switches the 3D bus's reverb on; -1: none.
    int environment = -1;
    // Moves the sources only while the render thread is idle with the client
    // buffer full, so every move lands at the same output frame on every run
    // and two runs write the same bytes (for checking that a change keeps the
    // output). Costs throughput: the render thread waits for each move.
    bool lockstep = false;
};

// The environment numbered by an EAX 2.0 name ("hangar", "concerthall", ...,
// case ignored) or by its number "0".."25"; -1 for anything else.
int environmentByName(const std::string& name);

struct SceneResult {
    int sources = 0;
    double audioSeconds = 0.0;   // audio consumed from the endpoint after the start
    double cpuSeconds = 0.0;     // user + system time of the process meanwhile
    double wallSeconds = 0.0;
    int64_t positionUpdates = 0;  // rounds of AL_POSITION + AL_VELOCITY for all sources
    // What the engine built for the sources, read from its state at the end
    // of the run: per source voice its 3D engine, format converter and the
    // rate converter of its converter group, counted by class, e.g.
    // "3D engines: CStereoPanner x64; format converters: ...; rate
    // converters: CFoo 44100->48000 x56, ...; keep-alive voice: ...".
    std::string census;
    // Interleaved 16-bit stereo samples at 48 kHz (left, right, left, ...) as
    // the endpoint received them, the silent pre-fill first (only with
    // keepOutput).
    std::vector<int16_t> output;
};

// How source `index` (0 to kMaxSources - 1) is made and moves.
struct SourcePlan {
    int rate;             // 44100 or 22050
    double tone1, tone2;  // Hz, whole numbers so the 1-second buffer loops cleanly
    double phase1, phase2;
    double centre[3];     // of the horizontal circle (y is the height)
    double radius;        // of the circle
    double angle0;        // start angle on the circle, radians
    double omega;         // angular speed, radians per second (either sign)
};
SourcePlan planSource(int index);

// Position and velocity of a source `t` seconds into the scene.
void sourceState(const SourcePlan& plan, double t, float position[3], float velocity[3]);

// The source's 1-second mono 16-bit buffer.
std::vector<int16_t> makeSourceSamples(const SourcePlan& plan, int index);

// Runs the scene. False with a message in `error` when the library refuses
// a step or the render thread stops delivering.
bool runScene(const SceneOptions& options, SceneResult& result, std::string& error);

// Writes interleaved 16-bit stereo 48 kHz samples as a WAV file; false on an
// I/O error or when they exceed a WAV file's 4 GiB.
bool writeWav(const std::string& path, const std::vector<int16_t>& samples);

} // namespace mrv::scene
