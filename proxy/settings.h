// The proxy's settings, read from MRDSOUND.INI (section DSOUND) in the folder
// of the game's executable, with the limits the proxy applies to them.
//
// kSettingKeys is the one statement of the keys, their defaults and their
// ranges: the proxy reads and limits by it, and the tests SettingsAgree.*
// (tool/tests/settings_agree_test.cpp) hold every other place that states
// them to it (the configuration tool's record and fields, the MRDSOUND.INI
// of the player's archive that scripts/package.sh writes, and the README's
// table), since the tool shares no code with the proxy and the others are
// text.
#pragma once

#include <windows.h>

#include <string>

namespace quillon {

// One key of MRDSOUND.INI. A value outside low..high is brought to the
// nearer end, compared unsigned (so a negative text counts as very large)
// unless `isSigned`; `step` truncates it to a multiple after that; a key
// with `highKey` is limited to that key's value instead of `high`, and its
// `low` is the least value the audio library takes (the proxy passes lower
// values on, and the library ignores them).
struct SettingKey {
    const wchar_t* name;
    LONG defaultValue;
    LONG low;
    LONG high;
    bool isSigned = false;
    LONG step = 1;
    const wchar_t* highKey = nullptr;
};

// OpenAL voices per device (the voice budget, offered to the game as 3D
// hardware buffers).
inline constexpr SettingKey kMaxBufsKey{L"MAXBUFS", 64, 0, 64};
// Chunks the write cursor of a stream stands past its play cursor at Play,
// never more than 20 ms nor half the buffer (but always one chunk).
inline constexpr SettingKey kBuffersKey{L"BUFFERS", 4, 3, 20};
// Chunk length of a stream in ms: the worker looks at a playing stream once
// a chunk, and the write cursor's lead at Play is counted in chunks.
inline constexpr SettingKey kBufSizeKey{L"BUFSIZE", 10, 5, 30};
// 1: no deferred buffers (DSBCAPS_LOCDEFER buffers stay with the system).
inline constexpr SettingKey kNoDeferKey{L"NODEFER", 0, 0, 1};
// 1: the audio library is not loaded; every buffer goes to the system
// DirectSound (an A/B switch for the player).
inline constexpr SettingKey kNoOalKey{L"NOOAL", 0, 0, 1};
// The library's output buffer in ms (ALC_BUFFER_MS_MRV), in tens.
inline constexpr SettingKey kOalBufSizeKey{L"OALBUFSIZE", 60, 20, 300, true, 10};
// The library's minimum fill in ms (ALC_MIN_FILL_MS_MRV), at most OALBUFSIZE.
inline constexpr SettingKey kOalLowSizeKey{L"OALLOWSIZE", 30, 20, 300, true, 1, L"OALBUFSIZE"};

// Every key, in the order the player's MRDSOUND.INI and the README list them.
inline constexpr const SettingKey* kSettingKeys[] = {&kMaxBufsKey, &kBuffersKey, &kBufSizeKey,   &kNoDeferKey,
                                                     &kNoOalKey,   &kOalBufSizeKey, &kOalLowSizeKey};

struct ProxySettings {
    UINT maxBufs = kMaxBufsKey.defaultValue;
    UINT buffers = kBuffersKey.defaultValue;
    UINT bufSize = kBufSizeKey.defaultValue;
    BOOL noDefer = kNoDeferKey.defaultValue;
    BOOL noOal = kNoOalKey.defaultValue;
    LONG oalBufSize = kOalBufSizeKey.defaultValue;
    LONG oalLowSize = kOalLowSizeKey.defaultValue;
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
