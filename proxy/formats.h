// What DirectSound accepts as a secondary buffer, and whether the audio
// library plays a format.
#pragma once

#include <windows.h>
#include "proxy/platform.h"

namespace quillon {

class COpenALEngine;

// DirectSound's answer for a secondary buffer's description (the format
// pointer must be set): S_OK; DSERR_BADFORMAT for a format tag other than
// PCM, IEEE float and extensible; DSERR_INVALIDPARAM for 3D with pan
// control, a size outside DSBSIZE_MIN..DSBSIZE_MAX, no channels, a sample
// width that is not a whole number of bytes, a block alignment other than
// channels x bytes per sample, or an extensible block without its extension,
// of a sub-format other than PCM and float, or with more valid bits than
// bits.
HRESULT checkSecondaryBuffer(const DSBUFFERDESC& desc);

// The size rounded up to whole frames, as DirectSound rounds it.
DWORD wholeFrames(DWORD bytes, const WAVEFORMATEX& format);

// Whether the engine's library takes the format and its voices play it (a
// 3D buffer's voice when `threeD`): one frame of silence is handed to it and
// queued on a source of its own. The caller holds neither the audio lock nor
// a stream's lock.
bool libraryPlays(COpenALEngine& engine, const WAVEFORMATEX& format, bool threeD);

} // namespace quillon
