// bench/deadline/al_call: the cost of one AL call on the application thread,
// for callgrind. Opens a context on a virtual endpoint of the host OS layer
// that nobody drains (so the render thread soon sleeps), makes 64 playing
// sources and calls one entry point N times round-robin over them:
//   valgrind --tool=callgrind build/bench/bench/deadline/al_call --calls 200000
// minus the same with --calls 100000, divided by 100000, is one call.
// --call picks the entry point: fv (alSourcefv AL_POSITION, the default),
// 3f (alSource3f AL_VELOCITY) or geti (alGetSourcei AL_SOURCE_STATE).
#include "mrv_oal/exports.h"
#include "audio/api/device_manager.h"
#include "audio/api/os/host/host_control.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace mrv;

int main(int argc, char** argv) {
    long calls = 100000;
    std::string which = "fv";
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--calls") == 0) calls = std::strtol(argv[i + 1], nullptr, 10);
        else if (std::strcmp(argv[i], "--call") == 0) which = argv[i + 1];
    }
    os::host::reset();
    os::host::EndpointConfig endpoint;
    endpoint.id = L"{al-call-output}";
    endpoint.hasGuid = true;
    endpoint.guid = Guid{0xCA110001u, 0x0001, 0x0002, {3, 4, 5, 6, 7, 8, 9, 10}};
    endpoint.mixFormat.format = {kWaveFormatExtensible, 2, 48000, 192000, 4, 16, kExtensibleCbSize};
    endpoint.mixFormat.validBitsPerSample = 16;
    endpoint.mixFormat.channelMask = 3;
    endpoint.mixFormat.subFormat = kPcmSubtype;
    endpoint.renderedLimit = 0;
    os::host::addEndpoint(endpoint);
    os::DirectSoundDevice primary{false, kNullGuid, true, "Primary Sound Driver"};
    os::DirectSoundDevice speakers{true, endpoint.guid, true, "AL Call Speakers"};
    os::host::setDirectSound(true, {primary, speakers}, {});
    libraryAttach();

    ALCdevice* device = alcOpenDevice("AL Call Speakers");
    ALCcontext* context = device ? alcCreateContext(device, nullptr) : nullptr;
    if (context == nullptr || !alcMakeContextCurrent(context)) {
        std::fprintf(stderr, "al_call: no context\n");
        return 1;
    }
    ALuint buffer = 0;
    alGenBuffers(1, &buffer);
    std::vector<short> data(4410, 0);
    alBufferData(buffer, AL_FORMAT_MONO16, data.data(), ALsizei(data.size() * 2), 44100);
    std::vector<ALuint> sources(64, 0);
    alGenSources(ALsizei(sources.size()), sources.data());
    for (ALuint s : sources) {
        alSourcei(s, AL_BUFFER, ALint(buffer));
        alSourcei(s, AL_LOOPING, AL_TRUE);
    }
    alSourcePlayv(ALsizei(sources.size()), sources.data());
    if (alGetError() != AL_NO_ERROR) {
        std::fprintf(stderr, "al_call: set-up failed\n");
        return 1;
    }
    ALint sink = 0;
    for (long i = 0; i < calls; ++i) {
        const ALuint s = sources[std::size_t(i) % sources.size()];
        const float v = float(i % 1000);
        if (which == "3f") {
            alSource3f(s, AL_VELOCITY, v, 0.0f, -v);
        } else if (which == "geti") {
            ALint state = 0;
            alGetSourcei(s, AL_SOURCE_STATE, &state);
            sink += state;
        } else {
            const ALfloat position[3] = {v, 1.0f, -v};
            alSourcefv(s, AL_POSITION, position);
        }
    }
    const ALenum error = alGetError();
    alSourceStopv(ALsizei(sources.size()), sources.data());
    alDeleteSources(ALsizei(sources.size()), sources.data());
    alDeleteBuffers(1, &buffer);
    alcMakeContextCurrent(nullptr);
    alcDestroyContext(context);
    alcCloseDevice(device);
    libraryDetach(false);
    os::host::reset();
    std::printf("al_call %s x %ld: error 0x%X (%d)\n", which.c_str(), calls, unsigned(error), int(sink != -1));
    return error == AL_NO_ERROR ? 0 : 1;
}
