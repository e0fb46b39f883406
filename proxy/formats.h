// What DirectSound accepts as a secondary buffer, and whether the audio
// library plays a format.
#pragma once

#include <windows.h>
#include "proxy/platform.h"

namespace quillon {

class COpenALEngine;

// The values DirectSound takes for a buffer's volume, pan and frequency
// (DSBFREQUENCY_ORIGINAL, 0, gives the format's own rate back), and the
// rates it takes for a buffer's format: DSBFREQUENCY_MIN..DSBFREQUENCY_MAX
// as DirectSound 8 defines them, for every device. The library's voices
// play every one of them by pitch (SetFrequency); which formats they play,
// rates among them, the library says (libraryPlays).
constexpr DWORD kMinFrequency = 100, kMaxFrequency = 200000;
inline bool validVolume(LONG v) { return v >= DSBVOLUME_MIN && v <= DSBVOLUME_MAX; }
inline bool validPan(LONG p) { return p >= DSBPAN_LEFT && p <= DSBPAN_RIGHT; }
inline bool validFrequency(DWORD f) {
    return f == DSBFREQUENCY_ORIGINAL || (f >= kMinFrequency && f <= kMaxFrequency);
}

// DirectSound's answer for a secondary buffer's description (the format
// pointer must be set) on a device made by DirectSoundCreate8 (`version8`)
// or DirectSoundCreate: S_OK; DSERR_BADFORMAT for a format tag other than
// PCM, IEEE float and extensible; DSERR_INVALIDPARAM for 3D with pan
// control on a DirectSound 8 device (DirectSound 7 takes it: the games of
// its time ask for DSBCAPS_CTRLDEFAULT | DSBCAPS_CTRL3D), a size outside
// DSBSIZE_MIN..DSBSIZE_MAX, a rate outside kMinFrequency..kMaxFrequency, no
// channels, a sample width that is not a whole number of bytes, a block
// alignment other than channels x bytes per sample, or an extensible block
// without its extension, of a sub-format other than PCM and float, or with
// more valid bits than bits.
HRESULT checkSecondaryBuffer(const DSBUFFERDESC& desc, bool version8);

// The size rounded up to whole frames, as DirectSound rounds it.
DWORD wholeFrames(DWORD bytes, const WAVEFORMATEX& format);

// Whether the engine's library takes the format and its voices play it (a
// 3D buffer's voice when `threeD`): one frame of silence is handed to it
// and queued on a source of its own, once per format and engine (the
// engine keeps what a trial found; false without keeping it when the
// library had no source or buffer to spare). The library's buffer calls
// refuse every format and rate its voices do not play (64-bit floats, and
// rates above 192,000 Hz, among them), so what it takes plays. The caller
// holds neither the audio lock nor a stream's lock.
bool libraryPlays(COpenALEngine& engine, const WAVEFORMATEX& format, bool threeD);

} // namespace quillon
