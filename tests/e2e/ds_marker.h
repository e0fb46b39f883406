// The marker: a steady voice a DirectSound game of the end-to-end tests plays
// in the same output as the buffer it tests, so that the sink's file tells a
// late renderer from a buffer that ran dry (dstest::removeMarker).
//
// A Marker plays from start() to stop(): a constant level on each channel
// (kMarkerLevel, of 16-bit full scale: a different sign per channel, so that
// no frame of a tone heard alike on both can cancel it on every channel at
// once), looping, from a whole buffer that cannot run dry. So in the file a
// frame where every channel is exactly 0 means that the whole output stopped
// (Wine played silence for a renderer that was late), and a stretch where the
// marker plays without the tested sound means the tested buffer ran dry.
// Start it before the tested buffer's Play: right before, for a start from
// a quiet output (both then begin in the same output pass, the marker never
// after; the library's output is low, and its first pass over the tested
// buffer is the large one a start takes), or some tens of milliseconds
// before, as in a game where other sounds already play (the output then
// runs steadily). Stop it once the tested sound has been heard to its end.
//
// Through the proxy it is a static looping source of the audio library the
// proxy loaded (found by its module, once the game's buffer has been made:
// the proxy's context is the current one, and there is only one); through
// the system DirectSound, a second looping buffer. Through the library it
// also says how far the library has mixed it (mixedFrames): where the
// output stands, so that a game can tell when the library mixed nothing
// between two of its calls (a renderer held up: the sink waits for a late
// writer instead of recording silence, so the file cannot show that). A
// Marker may be started and stopped again; it lets its objects go in
// release(), which must come before the game releases its device (that may
// unload the library).
#pragma once

#include "tests/support/al_loader.h"

#include <windows.h>
#include <mmsystem.h>
#include <mmreg.h>
#include <dsound.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace dsgame {

constexpr short kMarkerLevel[2] = {256, -256};
constexpr DWORD kMarkerRate = 48000;

// 16-bit PCM, as the games and the marker play it.
inline WAVEFORMATEX pcm16(WORD channels, DWORD rate) {
    WAVEFORMATEX f{};
    f.wFormatTag = WAVE_FORMAT_PCM;
    f.nChannels = channels;
    f.nSamplesPerSec = rate;
    f.wBitsPerSample = 16;
    f.nBlockAlign = static_cast<WORD>(2 * channels);
    f.nAvgBytesPerSec = rate * f.nBlockAlign;
    return f;
}

class Marker {
public:
    Marker() = default;
    Marker(const Marker&) = delete;
    Marker& operator=(const Marker&) = delete;
    ~Marker() { release(); }

    // Starts the marker: through the library the proxy loaded, or with
    // `systemDs`, as a buffer of the game's device `ds`. False (said on
    // stderr) when it cannot play.
    bool start(IDirectSound8* ds, bool systemDs) {
        if (!made_ && !make(ds, systemDs)) return false;
        made_ = true;
        if (system_ != nullptr) return played(system_->Play(0, 0, DSBPLAY_LOOPING));
        al_.sourcePlay(source_);
        ALint state = 0;
        al_.getSourcei(source_, AL_SOURCE_STATE, &state);
        if (al_.getError() != AL_NO_ERROR || state != AL_PLAYING) {
            std::fprintf(stderr, "the marker's source does not play\n");
            return false;
        }
        return true;
    }

    // The marker's frames the library has mixed since start(), read without
    // a lock (0 through the system DirectSound).
    DWORD mixedFrames() const { return played_ != nullptr ? *played_ / 4 : 0; }

    void stop() {
        if (system_ != nullptr) system_->Stop();
        if (source_ != 0) al_.sourceStop(source_);
    }

    // Stops it and lets its objects go: before the game releases its
    // device, which may unload the library.
    void release() {
        stop();
        played_ = nullptr;
        if (source_ != 0) al_.deleteSources(1, &source_), source_ = 0;
        if (buffer_ != 0) al_.deleteBuffers(1, &buffer_), buffer_ = 0;
        if (system_ != nullptr) system_->Release(), system_ = nullptr;
        made_ = false;
    }

private:
    static bool played(HRESULT hr) {
        if (FAILED(hr)) std::fprintf(stderr, "the marker's Play failed: 0x%08lx\n", static_cast<unsigned long>(hr));
        return SUCCEEDED(hr);
    }

    bool make(IDirectSound8* ds, bool systemDs) {
        std::vector<short> samples(2 * kMarkerRate / 10); // 100 ms
        for (std::size_t i = 0; i < samples.size(); i += 2) samples[i] = kMarkerLevel[0], samples[i + 1] = kMarkerLevel[1];
        const DWORD bytes = static_cast<DWORD>(samples.size() * sizeof(short));
        if (systemDs) {
            WAVEFORMATEX f = pcm16(2, kMarkerRate);
            DSBUFFERDESC d{};
            d.dwSize = sizeof d;
            d.dwFlags = DSBCAPS_GETCURRENTPOSITION2;
            d.dwBufferBytes = bytes;
            d.lpwfxFormat = &f;
            HRESULT hr = ds->CreateSoundBuffer(&d, &system_, nullptr);
            void* p = nullptr;
            DWORD n = 0;
            if (SUCCEEDED(hr)) hr = system_->Lock(0, 0, &p, &n, nullptr, nullptr, DSBLOCK_ENTIREBUFFER);
            if (SUCCEEDED(hr)) {
                std::memcpy(p, samples.data(), n < bytes ? n : bytes);
                hr = system_->Unlock(p, n, nullptr, 0);
            }
            if (FAILED(hr)) std::fprintf(stderr, "the marker's buffer: 0x%08lx\n", static_cast<unsigned long>(hr));
            return SUCCEEDED(hr);
        }
        const HMODULE library = GetModuleHandleW(L"mrv_oal.dll");
        if (library == nullptr) {
            std::fprintf(stderr, "the marker: the proxy has not loaded mrv_oal.dll\n");
            return false;
        }
        const volatile ALuint* (*played)(ALuint) = nullptr;
        if (!mrvdemo::loadAl(library, al_) || !mrvdemo::findEntry(library, "alMrvSourcePlayed", played)) return false;
        al_.getError();
        al_.genBuffers(1, &buffer_);
        al_.bufferData(buffer_, AL_FORMAT_STEREO16, samples.data(), static_cast<ALsizei>(bytes),
                       static_cast<ALsizei>(kMarkerRate));
        al_.genSources(1, &source_);
        al_.sourcei(source_, AL_BUFFER, static_cast<ALint>(buffer_));
        al_.sourcei(source_, AL_LOOPING, AL_TRUE);
        if (const ALenum e = al_.getError(); e != AL_NO_ERROR) {
            std::fprintf(stderr, "the marker's source: AL error 0x%x\n", static_cast<unsigned>(e));
            return false;
        }
        played_ = played(source_);
        return true;
    }

    bool made_ = false;
    mrvdemo::AlApi al_{};
    ALuint source_ = 0, buffer_ = 0;
    const volatile ALuint* played_ = nullptr; // the library's count of the bytes it mixed
    IDirectSoundBuffer* system_ = nullptr;
};

} // namespace dsgame
