// The formats scene of the DirectSound game (ds_game formats) and its
// checks (ds_checks, DsFormats): a table of buffer formats, rates and
// SetFrequency calls, each played through the proxy in turn, and what each
// must give. A case is refused (CreateSoundBuffer or SetFrequency answers
// the error DirectSound gives), or made, served by the library (a hardware
// buffer) or by the system DirectSound, and heard: a tone at the buffer's
// rate, heard at tone x frequency / rate.
#pragma once

#include <windows.h>
#include <mmsystem.h>
#include <mmreg.h>
#include <dsound.h>

namespace dsformats {

enum class Sample { Pcm, Float, ExtensiblePcm, ExtensibleFloat, ExtensibleShort };
enum class Served { Refused, Library, System };

struct Case {
    const char* what;
    Sample sample;
    WORD bits;
    WORD channels;
    DWORD rate;
    DWORD flags;
    HRESULT created;       // CreateSoundBuffer's answer
    Served served;         // for a deferred buffer: once it plays
    DWORD frequency;       // SetFrequency before Play (0: none)
    HRESULT frequencySet;  // its answer
    double toneHz;         // the tone in the buffer, at its rate
    // Whether the tone is heard as it is: Wine's own DirectSound (the system
    // one under test) plays a 64-bit float buffer, but as full-scale noise,
    // so only that something is heard is checked of those.
    bool toneChecked;
};

constexpr DWORD k3d = DSBCAPS_CTRL3D, kFreq = DSBCAPS_CTRLFREQUENCY, kHw = DSBCAPS_LOCHARDWARE,
                kDefer = DSBCAPS_LOCDEFER;

// Played in this order; each heard case is a tone of its own, 400 ms long,
// with 500 ms of silence after it.
inline const Case kCases[] = {
    {"16-bit PCM, 3D", Sample::Pcm, 16, 1, 44100, k3d, S_OK, Served::Library, 0, S_OK, 300, true},
    {"8-bit PCM stereo", Sample::Pcm, 8, 2, 22050, 0, S_OK, Served::Library, 0, S_OK, 350, true},
    {"24-bit PCM stereo, extensible", Sample::ExtensiblePcm, 24, 2, 48000, 0, S_OK, Served::Library, 0, S_OK, 400,
     true},
    {"32-bit float", Sample::Float, 32, 1, 44100, 0, S_OK, Served::Library, 0, S_OK, 450, true},
    {"64-bit float", Sample::Float, 64, 1, 44100, 0, S_OK, Served::System, 0, S_OK, 500, false},
    {"64-bit float, 3D", Sample::Float, 64, 1, 44100, k3d, S_OK, Served::System, 0, S_OK, 550, false},
    {"64-bit float stereo, extensible", Sample::ExtensibleFloat, 64, 2, 44100, 0, S_OK, Served::System, 0, S_OK, 575,
     false},
    {"64-bit float in hardware", Sample::Float, 64, 1, 44100, kHw, DSERR_CONTROLUNAVAIL, Served::Refused, 0, S_OK, 0,
     false},
    {"12-bit PCM", Sample::Pcm, 12, 1, 44100, 0, DSERR_INVALIDPARAM, Served::Refused, 0, S_OK, 0, false},
    {"extensible tag without its extension", Sample::ExtensibleShort, 16, 1, 44100, 0, DSERR_INVALIDPARAM,
     Served::Refused, 0, S_OK, 0, false},
    {"99 Hz", Sample::Pcm, 16, 1, 99, 0, DSERR_INVALIDPARAM, Served::Refused, 0, S_OK, 0, false},
    {"100 Hz", Sample::Pcm, 16, 1, 100, 0, S_OK, Served::Library, 0, S_OK, 20, true},
    {"192,000 Hz", Sample::Pcm, 16, 1, 192000, 0, S_OK, Served::Library, 0, S_OK, 600, true},
    {"200,000 Hz", Sample::Pcm, 16, 1, 200000, 0, S_OK, Served::System, 0, S_OK, 650, true},
    {"200,001 Hz", Sample::Pcm, 16, 1, 200001, 0, DSERR_INVALIDPARAM, Served::Refused, 0, S_OK, 0, false},
    {"SetFrequency(200000)", Sample::Pcm, 16, 1, 44100, kFreq, S_OK, Served::Library, 200000, S_OK, 441, true},
    {"SetFrequency(192001)", Sample::Pcm, 16, 1, 44100, kFreq, S_OK, Served::Library, 192001, S_OK, 500, true},
    {"SetFrequency(200000), 3D", Sample::Pcm, 16, 1, 44100, k3d | kFreq, S_OK, Served::Library, 200000, S_OK, 330,
     true},
    // Low rates far above their own: every DirectSound rate plays at every
    // rate SetFrequency sets (a tone of whole cycles in the 2 s buffer).
    {"100 Hz, SetFrequency(200000)", Sample::Pcm, 16, 1, 100, kFreq, S_OK, Served::Library, 200000, S_OK, 1.5, true},
    {"100 Hz, SetFrequency(200000), 3D", Sample::Pcm, 16, 1, 100, k3d | kFreq, S_OK, Served::Library, 200000, S_OK, 1,
     true},
    {"100 Hz, SetFrequency(48100)", Sample::Pcm, 16, 1, 100, kFreq, S_OK, Served::Library, 48100, S_OK, 1, true},
    {"800 Hz, SetFrequency(196000)", Sample::Pcm, 16, 1, 800, kFreq, S_OK, Served::Library, 196000, S_OK, 3, true},
    {"SetFrequency(200001): refused, the buffer's own rate stays", Sample::Pcm, 16, 1, 44100, kFreq, S_OK,
     Served::Library, 200001, DSERR_INVALIDPARAM, 700, true},
    {"deferred 64-bit float", Sample::Float, 64, 1, 44100, kDefer, S_OK, Served::System, 0, S_OK, 750, false},
    {"deferred, SetFrequency(196000) while the system has it", Sample::Pcm, 16, 1, 44100, kDefer | kFreq, S_OK,
     Served::Library, 196000, S_OK, 400, true},
};

// The rate a case plays at (the one SetFrequency set, when it took one),
// and the frequency its tone is heard at.
inline DWORD playsAt(const Case& c) { return c.frequency != 0 && c.frequencySet == S_OK ? c.frequency : c.rate; }
inline double heardHz(const Case& c) { return c.toneHz * playsAt(c) / c.rate; }

constexpr DWORD kToneMs = 400, kGapMs = 500;
// After a turn of the system's DirectSound: beside 32 busy loops Wine's own
// was heard up to 0.75 s late (its play cursor moving with the clock all the
// same), into the next turn.
constexpr DWORD kSystemGapMs = 1500;

} // namespace dsformats
