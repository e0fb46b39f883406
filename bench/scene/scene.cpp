// The scene benchmark's scene: its sources, their motion, and one run through
// the exported entry points on a virtual endpoint. See scene.h.
#include "bench/scene/scene.h"

#include "mrv_oal/exports.h"
#include "audio/api/context.h"
#include "audio/api/device_manager.h"
#include "audio/api/handles.h"
#include "audio/api/os/host/host_control.h"
#include "audio/convert/format_converter.h"
#include "audio/convert/sample_rate_converter.h"
#include "audio/engine/bus.h"
#include "audio/effects/chain/effect_chain.h"
#include "audio/engine/src_group.h"

#include <cxxabi.h>
#include <sys/resource.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <numbers>
#include <typeinfo>

namespace mrv::scene {
namespace {

// The root seed that randomFor mixes into every source's generators; changing it changes every
// plan and every sample buffer, and so the scene that all figures measure.
constexpr uint64_t kSceneSeed = 0x5CE7E5EEDull;
constexpr double kTwoPi = 2.0 * std::numbers::pi;
// A render thread that delivers nothing for this long has stopped.
constexpr uint32_t kStallMs = 10000;
// Host-layer id of the virtual endpoint; runScene registers the endpoint under it and passes the
// same id to every bufferFrames, waitQueued, consume and renderedBytes call.
const wchar_t* const kEndpointId = L"{scene-output}";
// Used both as the DirectSound name of the endpoint's device entry and as the name given to
// alcOpenDevice, so the two always agree.
const char* const kDeviceName = "Scene Speakers";

// splitmix64: small, fast and the same on every compiler and library, unlike
// the standard distributions.
class CSceneRandom {
public:
    // The whole generator state is this one counter, so equal seeds give equal sequences on any
    // platform.
    explicit CSceneRandom(uint64_t seed) : state_(seed) {}
    // Each call steps the counter by a fixed odd constant and mixes the result, so the n-th output
    // depends only on the seed and n.
    uint64_t Next() {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Uniform in [lo, hi).
    double Uniform(double lo, double hi) { return lo + (hi - lo) * double(Next() >> 11) * 0x1.0p-53; }

private:
    uint64_t state_;
};

// Builds source index's generator for one stream (0 for its plan, 1 for its noise) from the index
// and stream alone, so source i draws the same numbers whatever the source count or call order;
// index + 1 keeps index 0 from adding nothing to the seed, and the stream lands in the top byte.
CSceneRandom randomFor(int index, uint64_t stream) {
    return CSceneRandom(kSceneSeed ^ (uint64_t(index + 1) * 0xD1B54A32D192ED03ull) ^ (stream << 56));
}

// User plus system CPU time of the whole process, the library's threads included; runScene takes
// the difference of two readings.
double cpuSecondsNow() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) * 1e-6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The endpoint's mix format; the literal 4s (bytes per frame, and bytes per second as rate * 4 =
// 192000) hold only for 2 channels of 16 bits.
WaveFormatExtensible pcm16Stereo48k() {
    WaveFormatExtensible f{};
    f.format = {kWaveFormatExtensible, kOutputChannels, kOutputRate, kOutputRate * 4, 4, 16, kExtensibleCbSize};
    f.validBitsPerSample = 16;
    f.channelMask = 3;
    f.subFormat = kPcmSubtype;
    return f;
}

// Appends the low `bytes` bytes of value, least significant first: 0x1234 with 2 bytes appends
// 0x34 then 0x12.
void putLe(std::vector<uint8_t>& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(uint8_t(value >> (8 * i)));
}

// Everything a run opened, closed in reverse order whatever step failed.
struct SceneSession {
    ALCdevice* device = nullptr;
    ALCcontext* context = nullptr;
    // Filled only after alGenSources succeeds; runScene clears it on failure so the destructor
    // never deletes names that were not made.
    std::vector<ALuint> sources;
    std::vector<ALuint> buffers;

    // Sources are stopped and deleted before the buffers because OpenAL refuses to delete a buffer
    // still attached to a source; the context is made non-current before it is destroyed, and the
    // device closes last.
    ~SceneSession() {
        if (!sources.empty()) {
            alSourceStopv(ALsizei(sources.size()), sources.data());
            alDeleteSources(ALsizei(sources.size()), sources.data());
        }
        if (!buffers.empty()) alDeleteBuffers(ALsizei(buffers.size()), buffers.data());
        if (context != nullptr) {
            alcMakeContextCurrent(nullptr);
            alcDestroyContext(context);
        }
        if (device != nullptr) alcCloseDevice(device);
        // Runs on every return after libraryAttach, since the session is built only after it, and
        // leaves the host layer empty for the next run.
        libraryDetach(false);
        os::host::reset();
    }
};

// alGetError returns and clears the first error recorded since the last read, so one check after a
// batch of calls covers the whole batch under that step's name.
bool alFailed(const char* step, std::string& error) {
    ALenum code = alGetError();
    if (code == AL_NO_ERROR) return false;
    char text[128];
    std::snprintf(text, sizeof text, "%s failed: AL error 0x%04X", step, unsigned(code));
    error = text;
    return true;
}

// Falls back to the mangled name when demangling fails, and drops a leading "mrv::", so
// "mrv::CFoo" is tallied as "CFoo".
std::string className(const std::type_info& type) {
    int status = 0;
    char* plain = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    std::string name = status == 0 && plain != nullptr ? plain : type.name();
    std::free(plain);
    if (name.rfind("mrv::", 0) == 0) name.erase(0, 5);
    return name;
}

// Counts the 3D engines, format converters and group rate converters of the
// sources' voices by class, and names the keep-alive voice's 3D engine, under
// the context lock.
std::string takeCensus(ALCcontext* handle) {
    // The ALCcontext handle points at a HandleCell whose object is the context; the dynamic_cast
    // gives null, reported as "no context", when that object is not a CContext.
    auto* context = dynamic_cast<CContext*>(static_cast<CContextBase*>(reinterpret_cast<HandleCell*>(handle)->object));
    if (context == nullptr) return "no context";
    // Held for the whole census so the render thread cannot change voices, groups or the bus while
    // they are read.
    os::CLockHold hold(context->Lock());
    std::map<std::string, int> engines;
    std::map<std::string, int> formats;
    std::map<std::string, int> converters;
    for (CContextSource* source : context->Sources()) {
        CVoiceElement* voice = source->Voice();
        ++engines[voice->engine3D != nullptr ? className(typeid(*voice->engine3D)) : "none"];
        ++formats[voice->formatConverter != nullptr ? className(typeid(*voice->formatConverter)) : "none"];
        std::string converter = "none";
        // The key carries the voice's rate and the bus rate, so 44100 Hz and 22050 Hz sources into
        // a 48000 Hz bus are tallied apart, e.g. "CFoo 44100->48000" and "CFoo 22050->48000".
        if (voice->group != nullptr && voice->group->converter != nullptr)
            converter = className(typeid(*voice->group->converter)) + " " + std::to_string(voice->sampleRate) + "->" +
                        (voice->bus != nullptr ? std::to_string(voice->bus->Rate()) : std::string("?"));
        ++converters[converter];
    }
    std::string out;
    // Joins sections with "; " and writes each entry as " name xN,", then pop_back removes the
    // last comma; runScene always has at least one source, so every map has an entry.
    auto list = [&out](const char* title, const std::map<std::string, int>& counts) {
        out += out.empty() ? "" : "; ";
        out += title;
        for (auto& [name, count] : counts) out += " " + name + " x" + std::to_string(count) + ",";
        out.pop_back();
    };
    list("3D engines:", engines);
    list("format converters:", formats);
    list("rate converters:", converters);
    // The silent keep-alive voice holds a place on the 3D bus too.
    CVoiceElement& keepAlive = context->KeepAliveVoice();
    out += "; keep-alive voice: ";
    out += keepAlive.engine3D != nullptr ? className(typeid(*keepAlive.engine3D)) : "no 3D engine";
    uint32_t environment = 0;
    const bool reverb = context->Engine().chainB.IsReverbEnabled() != 0;
    // Reads back property 11 of the listener set B, the same id runScene passes to EAXSet, so the
    // census shows the environment actually in force.
    context->Engine().GetListenerPropertyB(11, &environment);
    out += reverb ? "; reverb on the 3D bus, environment " + std::to_string(environment) : "; reverb off";
    return out;
}

} // namespace

// The draws come in a fixed order from the source's own stream, so adding, removing or reordering
// a draw changes every later field of every plan. Indices with index % 8 == 7 (7, 15, ..., 63) get
// 22050 Hz: 8 of the 64.
SourcePlan planSource(int index) {
    CSceneRandom rng = randomFor(index, 0);
    SourcePlan p{};
    p.rate = index % 8 == 7 ? 22050 : 44100;
    // Flooring keeps whole cycles per second, so the 1-second buffer loops without a jump; tone2
    // stays below 4000 Hz, under 11025 Hz, the Nyquist limit of a 22050 Hz source.
    p.tone1 = std::floor(rng.Uniform(110.0, 880.0));
    p.tone2 = std::floor(rng.Uniform(880.0, 4000.0));
    p.phase1 = rng.Uniform(0.0, kTwoPi);
    p.phase2 = rng.Uniform(0.0, kTwoPi);
    // A uniform direction on the sphere, at a distance of 2 to 10 m.
    double distance = rng.Uniform(2.0, 10.0);
    // A uniform height in [-1, 1) with a uniform azimuth is uniform on the sphere; e.g. distance
    // 5, height 0.6, azimuth 0 gives across 0.8 and start (4, 3, 0).
    double height = rng.Uniform(-1.0, 1.0);
    double azimuth = rng.Uniform(0.0, kTwoPi);
    double across = std::sqrt(1.0 - height * height);
    double start[3] = {distance * across * std::cos(azimuth), distance * height, distance * across * std::sin(azimuth)};
    // The circle runs through the start point with its centre beside it, so
    // the source comes nearer and goes away again (a radial velocity).
    p.radius = rng.Uniform(1.0, 3.0);
    p.angle0 = rng.Uniform(0.0, kTwoPi);
    // The centre sits so that angle0 on the circle lands exactly on start, and the circle lies in
    // the horizontal plane at start's height.
    p.centre[0] = start[0] - p.radius * std::cos(p.angle0);
    p.centre[1] = start[1];
    p.centre[2] = start[2] - p.radius * std::sin(p.angle0);
    // Speed in [0.5, 1.5) rad/s with its sign taken from the low bit of one more draw.
    p.omega = rng.Uniform(0.5, 1.5) * (rng.Next() & 1 ? 1.0 : -1.0);
    return p;
}

// Position at angle a = angle0 + omega * t, and velocity as its time derivative (-r omega sin a,
// 0, r omega cos a); at t = 0 this is the planned start. E.g. radius 2, omega 1, a = 0 gives
// velocity (0, 0, 2).
void sourceState(const SourcePlan& p, double t, float position[3], float velocity[3]) {
    double a = p.angle0 + p.omega * t;
    position[0] = float(p.centre[0] + p.radius * std::cos(a));
    position[1] = float(p.centre[1]);
    position[2] = float(p.centre[2] + p.radius * std::sin(a));
    velocity[0] = float(-p.radius * p.omega * std::sin(a));
    velocity[1] = 0.0f;
    velocity[2] = float(p.radius * p.omega * std::cos(a));
}

// Exactly rate samples, one second; noise uses stream 1 so it never shifts the plan's draws. Peaks
// reach at most 0.35 + 0.2 + 0.1 = 0.65, e.g. 0.65 * 32767 rounds to 21299, so the clamp is only a
// guard.
std::vector<int16_t> makeSourceSamples(const SourcePlan& p, int index) {
    CSceneRandom noise = randomFor(index, 1);
    std::vector<int16_t> out(std::size_t(p.rate));
    for (int n = 0; n < p.rate; ++n) {
        double t = double(n) / p.rate;
        double v = 0.35 * std::sin(kTwoPi * p.tone1 * t + p.phase1) + 0.2 * std::sin(kTwoPi * p.tone2 * t + p.phase2) +
                   0.1 * noise.Uniform(-1.0, 1.0);
        out[std::size_t(n)] = int16_t(std::lround(std::clamp(v, -1.0, 1.0) * 32767.0));
    }
    return out;
}

// Matches the lower-cased name against the table or the index written in decimal: "Hangar" and
// "10" give 10, but "010" does not, since std::to_string(10) is "10".
int environmentByName(const std::string& name) {
    static const char* const kNames[26] = {
        "generic",  "paddedcell",      "room",    "bathroom",      "livingroom", "stoneroom", "auditorium",
        "concerthall", "cave",         "arena",   "hangar",        "carpetedhallway", "hallway", "stonecorridor",
        "alley",    "forest",          "city",    "mountains",     "quarry",     "plain",     "parkinglot",
        "sewerpipe", "underwater",     "drugged", "dizzy",         "psychotic"};
    std::string lower;
    for (char c : name) lower += char(std::tolower(static_cast<unsigned char>(c)));
    for (int i = 0; i < 26; ++i)
        if (lower == kNames[i] || lower == std::to_string(i)) return i;
    return -1;
}

// The render thread refills the whole free room on each wake-up, so a full
// client buffer means the pass that answered the last consume is over.
bool waitFull(const std::wstring& id) {
    // Zero buffer frames counts as failure, since it means the render thread has delivered
    // nothing.
    const uint32_t full = os::host::bufferFrames(id);
    return full > 0 && os::host::waitQueued(id, full, kStallMs) >= full;
}

bool runScene(const SceneOptions& options, SceneResult& result, std::string& error) {
    // Cleared first so a failed run returns zeros, not the previous run's figures.
    result = SceneResult{};
    // The negated comparison also rejects a NaN duration.
    if (options.sources < 1 || options.sources > kMaxSources || !(options.seconds > 0.0) ||
        options.seconds > 24.0 * 3600.0 || options.environment < -1 || options.environment > 25) {
        error = "bad scene options";
        return false;
    }
    // One step per 5 ms of audio, 200 per second: 1.0 s gives 200 steps, and anything rounding to
    // 0 still runs 1.
    const int64_t steps = std::max<int64_t>(1, std::llround(options.seconds * 200.0));

    // Clears endpoints left by an earlier run before this one is registered.
    os::host::reset();
    os::host::EndpointConfig endpoint;
    endpoint.id = kEndpointId;
    endpoint.hasGuid = true;
    endpoint.guid = Guid{0x5CE7E000u, 0x0001, 0x0002, {3, 4, 5, 6, 7, 8, 9, 10}};
    endpoint.mixFormat = pcm16Stereo48k();
    // A sound card keeps no copy of what it played: the stand-in records only
    // when the output is asked for, so the figures hold the library's work.
    if (!options.keepOutput) endpoint.renderedLimit = 0;
    // A sound card wakes the render thread once per device period (10 ms),
    // not each time the benchmark takes 5 ms. Lock-step waits for a refill
    // after every 5 ms, so there each take wakes it.
    endpoint.eventPerPeriod = !options.lockstep;
    os::host::addEndpoint(endpoint);
    os::DirectSoundDevice primary{false, kNullGuid, true, "Primary Sound Driver"};
    // Shares the endpoint's guid, which ties this DirectSound entry, and so kDeviceName, to the
    // virtual endpoint.
    os::DirectSoundDevice speakers{true, endpoint.guid, true, kDeviceName};
    os::host::setDirectSound(true, {primary, speakers}, {});
    libraryAttach();

    SceneSession session;
    session.device = alcOpenDevice(kDeviceName);
    if (session.device == nullptr) {
        error = "alcOpenDevice refused the virtual endpoint";
        return false;
    }
    session.context = alcCreateContext(session.device, nullptr);
    if (session.context == nullptr || !alcMakeContextCurrent(session.context)) {
        error = "no context on the virtual endpoint";
        return false;
    }
    // Discards any error left by device and context creation, so the first check reports only the
    // listener set-up.
    alGetError();

    alDistanceModel(AL_INVERSE_DISTANCE_CLAMPED);
    const ALfloat origin[3] = {0.0f, 0.0f, 0.0f};
    // At-vector (0, 0, -1) then up-vector (0, 1, 0): facing -z with +y up.
    const ALfloat facing[6] = {0.0f, 0.0f, -1.0f, 0.0f, 1.0f, 0.0f};
    alListenerfv(AL_POSITION, origin);
    alListenerfv(AL_VELOCITY, origin);
    alListenerfv(AL_ORIENTATION, facing);
    if (alFailed("listener set-up", error)) return false;
    if (options.environment >= 0) {
        // The EAX 2.0 listener set, environment id: the reverb on the 3D bus.
        static const MrvGuid kListener2 = {0x0306A6A8, 0xB224, 0x11D2, {0x99, 0xE5, 0x00, 0x00, 0xE8, 0xD8, 0xC7, 0x22}};
        uint32_t environment = uint32_t(options.environment);
        if (EAXSet(&kListener2, 11, 0, &environment, sizeof environment) != 0) {
            error = "EAXSet refused the environment";
            return false;
        }
    }

    const int n = options.sources;
    std::vector<SourcePlan> plans;
    for (int i = 0; i < n; ++i) plans.push_back(planSource(i));
    // Sized before generation; on failure it is cleared so the session deletes nothing.
    session.buffers.assign(std::size_t(n), 0);
    alGenBuffers(n, session.buffers.data());
    if (alFailed("alGenBuffers", error)) {
        session.buffers.clear();
        return false;
    }
    for (int i = 0; i < n; ++i) {
        std::vector<int16_t> samples = makeSourceSamples(plans[std::size_t(i)], i);
        // Mono 16-bit at the plan's rate, rate * 2 bytes, looped below to play for the whole run.
        alBufferData(session.buffers[std::size_t(i)], AL_FORMAT_MONO16, samples.data(),
                     ALsizei(samples.size() * sizeof(int16_t)), plans[std::size_t(i)].rate);
    }
    if (alFailed("alBufferData", error)) return false;
    session.sources.assign(std::size_t(n), 0);
    alGenSources(n, session.sources.data());
    if (alFailed("alGenSources", error)) {
        session.sources.clear();
        return false;
    }
    for (int i = 0; i < n; ++i) {
        ALuint s = session.sources[std::size_t(i)];
        float position[3], velocity[3];
        sourceState(plans[std::size_t(i)], 0.0, position, velocity);
        alSourcei(s, AL_BUFFER, ALint(session.buffers[std::size_t(i)]));
        alSourcei(s, AL_LOOPING, AL_TRUE);
        alSourcef(s, AL_GAIN, 0.5f);
        alSourcefv(s, AL_POSITION, position);
        alSourcefv(s, AL_VELOCITY, velocity);
    }
    if (alFailed("source set-up", error)) return false;

    const std::wstring id = kEndpointId;
    // Both clocks start just before play, so set-up and buffer generation stay out of the figures.
    const double cpu0 = cpuSecondsNow();
    const auto wall0 = std::chrono::steady_clock::now();
    alSourcePlayv(n, session.sources.data());
    if (alFailed("alSourcePlayv", error)) return false;

    // The first play pre-fills the client with silence up to the minimum
    // fill, and its first pass fills the rest at once; drain the client once
    // that pass is over, then take 5 ms at a time and move every source
    // after each.
    if (!waitFull(id)) {
        error = "the render thread delivered nothing";
        return false;
    }
    // Drops the silent pre-fill and the first full pass, which the run does not time as scene
    // audio.
    os::host::consume(id, os::host::bufferFrames(id));
    if (options.lockstep && !waitFull(id)) {
        error = "the render thread stopped delivering";
        return false;
    }
    for (int64_t step = 1; step <= steps; ++step) {
        // Each step waits for and takes kUpdateFrames, 240 frames at 48 kHz, failing when the
        // render thread stalls for kStallMs.
        if (os::host::waitQueued(id, kUpdateFrames, kStallMs) < uint32_t(kUpdateFrames)) {
            error = "the render thread stopped delivering";
            return false;
        }
        os::host::consume(id, kUpdateFrames);
        if (options.lockstep && !waitFull(id)) {
            error = "the render thread stopped delivering";
            return false;
        }
        // Time comes from the audio consumed, not the wall clock: step 200 is t = 1.0 s whatever
        // the speed of the machine.
        const double t = double(step) / 200.0;
        for (int i = 0; i < n; ++i) {
            float position[3], velocity[3];
            sourceState(plans[std::size_t(i)], t, position, velocity);
            alSourcefv(session.sources[std::size_t(i)], AL_POSITION, position);
            alSourcefv(session.sources[std::size_t(i)], AL_VELOCITY, velocity);
        }
        ++result.positionUpdates;
    }
    // Both clocks stop before the census so reading the engine state is not counted.
    const auto wall1 = std::chrono::steady_clock::now();
    const double cpu1 = cpuSecondsNow();
    if (alFailed("moving the sources", error)) return false;
    result.census = takeCensus(session.context);

    result.sources = n;
    // Counts only the stepped audio, not the drained pre-fill and first pass.
    result.audioSeconds = double(steps) / 200.0;
    result.cpuSeconds = cpu1 - cpu0;
    result.wallSeconds = std::chrono::duration<double>(wall1 - wall0).count();
    if (options.keepOutput) {
        std::vector<uint8_t> bytes = os::host::renderedBytes(id);
        result.output.resize(bytes.size() / 2);
        for (std::size_t i = 0; i < result.output.size(); ++i)
            result.output[i] = int16_t(uint16_t(bytes[2 * i] | (bytes[2 * i + 1] << 8)));
    }
    return true;
}

bool writeWav(const std::string& path, const std::vector<int16_t>& samples) {
    // A WAV file counts its bytes in 32 bits.
    if (samples.size() > (0xFFFFFFFFu - 36u) / 2u) return false;
    const uint32_t dataBytes = uint32_t(samples.size() * 2);
    std::vector<uint8_t> head;
    head.insert(head.end(), {'R', 'I', 'F', 'F'});
    // The RIFF size counts everything after its own field: "WAVE", the 24-byte fmt chunk and the
    // 8-byte data header, 36 bytes, plus the data.
    putLe(head, 36 + dataBytes, 4);
    head.insert(head.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    putLe(head, 16, 4);
    putLe(head, 1, 2);  // PCM
    putLe(head, kOutputChannels, 2);
    putLe(head, kOutputRate, 4);
    // Byte rate 48000 * 2 * 2 = 192000, and block align 4 bytes per frame.
    putLe(head, kOutputRate * kOutputChannels * 2, 4);
    putLe(head, kOutputChannels * 2, 2);
    putLe(head, 16, 2);
    head.insert(head.end(), {'d', 'a', 't', 'a'});
    putLe(head, dataBytes, 4);
    std::vector<uint8_t> body;
    body.reserve(dataBytes);
    // The cast keeps the two's-complement bits: -1 is written as 0xFF, 0xFF.
    for (int16_t v : samples) putLe(body, uint16_t(v), 2);

    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    bool ok = std::fwrite(head.data(), 1, head.size(), f) == head.size() &&
              std::fwrite(body.data(), 1, body.size(), f) == body.size();
    // A failing close fails the write even when both fwrite calls succeeded.
    return std::fclose(f) == 0 && ok;
}

} // namespace mrv::scene
