// A small OpenAL scene, played through mrv_oal.dll as an application plays
// it: the library is loaded with LoadLibrary and every entry point found with
// GetProcAddress. All sound is made here; no sample files.
//
// The scene (about 11 seconds):
//   0.0 s  a looping stereo music bed starts (an A major chord, 220, 275 and
//          330 Hz, pulsing twice a second, the middle note a little more on
//          the right);
//   1.0 s  a mono effect (a steady 1 kHz tone, looping) starts 4 m to the
//          left and circles the listener one and a half times in 4.5 s,
//          passing in front, to the right, behind, and ending on the right;
//   3.25 s half way round, the listener enters a concert hall (EAX 2.0
//          environment 7): from here the effect, on the 3D bus, is heard
//          with the hall's reverberation (the stereo music bed stays dry);
//   5.6 s  the effect fades out and stops, and the hall's tail rings on;
//   6.1 s  the music stops; then 5 s for the tail to die away (a busy
//          machine may hold the sink's clock for a second or more of it).
// Exits 0 when every call succeeded.
#include "tests/support/al_loader.h"

#include <windows.h>

#include <cmath>
#include <cstdio>
#include <vector>

namespace {

using Al = mrvdemo::AlApi;

constexpr int kRate = 48000;
constexpr double kTwoPi = 6.283185307179586;

int16_t sample(double v) {
    v = std::fmax(-1.0, std::fmin(1.0, v));
    return int16_t(std::lrint(v * 32767.0));
}

// Two seconds of the chord, interleaved stereo; every partial completes whole
// cycles, so the loop joins without a click.
std::vector<int16_t> musicBed() {
    const int frames = 2 * kRate;
    std::vector<int16_t> out(std::size_t(frames) * 2);
    for (int i = 0; i < frames; ++i) {
        const double t = double(i) / kRate;
        const double pulse = 0.6 + 0.4 * std::cos(kTwoPi * 2.0 * t);  // twice a second
        const double a = std::sin(kTwoPi * 220.0 * t), cs = std::sin(kTwoPi * 275.0 * t),
                     e = std::sin(kTwoPi * 330.0 * t);
        out[2 * std::size_t(i)] = sample(0.12 * pulse * (a + 0.7 * cs + e));
        out[2 * std::size_t(i) + 1] = sample(0.12 * pulse * (a + 1.0 * cs + e));
    }
    return out;
}

// Half a second of a steady 1 kHz tone, mono.
std::vector<int16_t> effectTone() {
    const int frames = kRate / 2;
    std::vector<int16_t> out(static_cast<std::size_t>(frames));
    for (int i = 0; i < frames; ++i) out[std::size_t(i)] = sample(0.5 * std::sin(kTwoPi * 1000.0 * i / kRate));
    return out;
}

bool ok(Al& al, const char* what) {
    const ALenum e = al.getError();
    if (e != AL_NO_ERROR) std::fprintf(stderr, "scene_demo: %s: error 0x%04x\n", what, unsigned(e));
    return e == AL_NO_ERROR;
}

int run(Al& al) {
    ALCdevice* device = al.openDevice(nullptr);
    if (device == nullptr) {
        std::fprintf(stderr, "scene_demo: no output device\n");
        return 1;
    }
    ALCcontext* context = al.createContext(device, nullptr);
    if (context == nullptr || !al.makeContextCurrent(context)) {
        std::fprintf(stderr, "scene_demo: no context\n");
        al.closeDevice(device);
        return 1;
    }
    bool good = true;
    ALuint buffers[2] = {0, 0}, sources[2] = {0, 0};
    al.genBuffers(2, buffers);
    al.genSources(2, sources);
    good = ok(al, "making buffers and sources") && good;
    const std::vector<int16_t> music = musicBed(), effect = effectTone();
    al.bufferData(buffers[0], AL_FORMAT_STEREO16, music.data(), ALsizei(music.size() * 2), kRate);
    al.bufferData(buffers[1], AL_FORMAT_MONO16, effect.data(), ALsizei(effect.size() * 2), kRate);
    good = ok(al, "filling the buffers") && good;

    const ALuint bed = sources[0], fx = sources[1];
    al.sourcei(bed, AL_BUFFER, ALint(buffers[0]));
    al.sourcei(bed, AL_LOOPING, 1);
    al.sourcef(bed, AL_GAIN, 0.8f);
    al.sourcei(fx, AL_BUFFER, ALint(buffers[1]));
    al.sourcei(fx, AL_LOOPING, 1);
    al.source3f(fx, AL_POSITION, -4.0f, 0.0f, 0.0f);
    good = ok(al, "setting up the sources") && good;

    al.sourcePlay(bed);
    Sleep(1000);
    al.sourcePlay(fx);
    good = ok(al, "starting") && good;
    // One and a half turns around the listener in 4.5 s, one step every
    // 20 ms: from the left through the front, the right, behind, the left
    // and the front again to the right, 4 m away.
    const int steps = 225;
    const float turns = 1.5f, radius = 4.0f;
    for (int i = 0; i <= steps; ++i) {
        if (i == steps / 2 && al.eaxSet != nullptr) {
            // The EAX 2.0 listener set, environment id: a concert hall.
            const MrvGuid listener = {0x0306A6A8, 0xB224, 0x11D2, {0x99, 0xE5, 0x00, 0x00, 0xE8, 0xD8, 0xC7, 0x22}};
            uint32_t concertHall = 7;
            if (al.eaxSet(&listener, 11, 0, &concertHall, 4) != 0) {
                std::fprintf(stderr, "scene_demo: EAXSet refused the environment\n");
                good = false;
            }
        }
        // Azimuth 0 ahead (-z), growing clockwise seen from above (+x right).
        const float azimuth = -1.5707964f + turns * 6.2831855f * float(i) / float(steps);
        al.source3f(fx, AL_POSITION, radius * std::sin(azimuth), 0.0f, -radius * std::cos(azimuth));
        Sleep(20);
    }
    // Fade out over 100 ms before stopping, so the tone is not cut mid-wave.
    for (int i = 9; i >= 0; --i) {
        al.sourcef(fx, AL_GAIN, float(i) / 10.0f);
        Sleep(10);
    }
    al.sourceStop(fx);
    Sleep(500);
    al.sourceStop(bed);
    ALint state = 0;
    al.getSourcei(bed, AL_SOURCE_STATE, &state);
    good = ok(al, "stopping") && state == AL_STOPPED && good;
    Sleep(5000);

    al.deleteSources(2, sources);
    al.deleteBuffers(2, buffers);
    good = ok(al, "deleting") && good;
    al.makeContextCurrent(nullptr);
    al.destroyContext(context);
    al.closeDevice(device);
    return good ? 0 : 1;
}

} // namespace

int main() {
    HMODULE dll = LoadLibraryW(L"mrv_oal.dll");
    if (dll == nullptr) {
        std::fprintf(stderr, "scene_demo: mrv_oal.dll not found beside the program\n");
        return 1;
    }
    Al al{};
    const int status = mrvdemo::loadAl(dll, al) ? run(al) : 1;
    FreeLibrary(dll);
    if (status == 0) std::printf("scene_demo: scene played\n");
    return status;
}
