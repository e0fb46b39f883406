// The proxy's settings, read from MRDSOUND.INI (section DSOUND) in the folder
// of the game's executable, with the limits the proxy applies to them.
#pragma once

#include <windows.h>

#include <string>

namespace quillon {

struct ProxySettings {
    UINT maxBufs = 64;    // OpenAL voices per device, 0..64
    UINT buffers = 4;     // OpenAL buffers queued per stream, 3..20
    UINT bufSize = 10;    // chunk length in ms, 5..30
    BOOL noDefer = 0;     // no deferred buffers
    BOOL noOal = 0;       // no OpenAL-served buffers
    LONG oalBufSize = 60; // library output buffer in ms, 20..300, multiple of 10
    LONG oalLowSize = 30; // library minimum fill in ms, at most oalBufSize
};

// The limits, on the values as GetPrivateProfileIntW returns them (a
// negative text arrives as a large unsigned value).
ProxySettings clampSettings(UINT bufSize, UINT buffers, UINT maxBufs, UINT noDefer, UINT noOal, UINT oalBufSize,
                            UINT oalLowSize);

// Reads and limits the settings of one file; a missing file or key gives
// the default.
ProxySettings readSettings(const std::wstring& iniPath);

// "<drive and folder of the process image>MRDSOUND.INI".
std::wstring settingsPath();

} // namespace quillon
