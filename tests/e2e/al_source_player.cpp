// Plays one scripted source scene through mrv_oal.dll into the sink:
//   queue  one 2D source queues 0.3 s of 1 kHz, 0.2 s of a quiet 3 kHz
//          marker (-60 dBFS) and 0.3 s of 2 kHz, and plays them out; the
//          middle part is quiet rather than silent so that its length can
//          be measured apart from a gap a late render leaves beside it;
//   pan    a 2D 1 kHz source panned hard right;
//   stop   a 1 kHz source is stopped and, at once, a 2 kHz source started, so
//          the sink shows where the stop took effect.
// Exits 0 when every call succeeded.
#include "tests/support/al_loader.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr int kRate = 48000;

std::vector<int16_t> tone(double hz, double seconds, double amplitude = 0.5) {
    std::vector<int16_t> out(std::size_t(seconds * kRate));
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = int16_t(std::lrint(amplitude * 32767 * std::sin(6.283185307179586 * hz * double(i) / kRate)));
    return out;
}

struct Scene {
    mrvdemo::AlApi& al;
    bool good = true;

    void check(const char* what) {
        const ALenum e = al.getError();
        if (e != AL_NO_ERROR) {
            std::fprintf(stderr, "al_source_player: %s: error 0x%04x\n", what, unsigned(e));
            good = false;
        }
    }
    ALuint buffer(const std::vector<int16_t>& pcm) {
        ALuint b = 0;
        al.genBuffers(1, &b);
        al.bufferData(b, AL_FORMAT_MONO16, pcm.data(), ALsizei(pcm.size() * 2), kRate);
        return b;
    }
    // A source played as a plain (not positioned) voice.
    ALuint source2D() {
        ALuint s = 0;
        al.genSources(1, &s);
        al.sourcei(s, AL_2D_SOURCE_MRV, 1);
        return s;
    }
    bool waitStopped(ALuint s, int timeoutMs) {
        for (int waited = 0; waited < timeoutMs; waited += 10) {
            ALint state = 0;
            al.getSourcei(s, AL_SOURCE_STATE, &state);
            if (state == AL_STOPPED) return true;
            Sleep(10);
        }
        return false;
    }

    void queue() {
        const ALuint parts[3] = {buffer(tone(1000, 0.3)), buffer(tone(3000, 0.2, 0.001)), buffer(tone(2000, 0.3))};
        const ALuint s = source2D();
        al.sourceQueueBuffers(s, 3, parts);
        al.sourcePlay(s);
        check("queue and play");
        if (!waitStopped(s, 20000)) { std::fprintf(stderr, "al_source_player: queue never finished\n"); good = false; }
        ALint processed = 0;
        al.getSourcei(s, AL_BUFFERS_PROCESSED, &processed);
        if (processed != 3) { std::fprintf(stderr, "al_source_player: %d buffers processed\n", int(processed)); good = false; }
    }
    void pan() {
        const ALuint b = buffer(tone(1000, 0.1));
        const ALuint s = source2D();
        al.sourcei(s, AL_BUFFER, ALint(b));
        al.sourcei(s, AL_LOOPING, 1);
        al.sourcei(s, AL_PAN_MRV, 10000);
        al.sourcePlay(s);
        check("pan and play");
        Sleep(500);
        al.sourceStop(s);
    }
    void stop() {
        const ALuint low = buffer(tone(1000, 0.1)), high = buffer(tone(2000, 0.1));
        const ALuint a = source2D(), b = source2D();
        al.sourcei(a, AL_BUFFER, ALint(low));
        al.sourcei(a, AL_LOOPING, 1);
        al.sourcei(b, AL_BUFFER, ALint(high));
        al.sourcei(b, AL_LOOPING, 1);
        al.sourcePlay(a);
        Sleep(400);
        al.sourceStop(a);
        al.sourcePlay(b);
        check("stop one, start the other");
        Sleep(400);
        al.sourceStop(b);
    }
};

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: al_source_player queue|pan|stop\n");
        return 2;
    }
    HMODULE dll = LoadLibraryW(L"mrv_oal.dll");
    if (dll == nullptr) {
        std::fprintf(stderr, "al_source_player: mrv_oal.dll not found beside the program\n");
        return 1;
    }
    mrvdemo::AlApi al{};
    int status = 1;
    if (mrvdemo::loadAl(dll, al)) {
        ALCdevice* device = al.openDevice(nullptr);
        ALCcontext* context = device ? al.createContext(device, nullptr) : nullptr;
        if (context && al.makeContextCurrent(context)) {
            Scene scene{al};
            if (std::strcmp(argv[1], "queue") == 0) scene.queue();
            else if (std::strcmp(argv[1], "pan") == 0) scene.pan();
            else if (std::strcmp(argv[1], "stop") == 0) scene.stop();
            else scene.good = false;
            Sleep(300); // let the tail reach the endpoint
            al.makeContextCurrent(nullptr);
            al.destroyContext(context);
            status = scene.good ? 0 : 1;
        } else {
            std::fprintf(stderr, "al_source_player: no device or context\n");
        }
        if (device) al.closeDevice(device);
    }
    FreeLibrary(dll);
    return status;
}
