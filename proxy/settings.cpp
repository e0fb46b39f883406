/*
 * Turns the raw key values into ProxySettings within their ranges: settingsPath names the file
 * beside the executable, readSettings reads each key with its default through
 * GetPrivateProfileIntW, and clampSettings limits them.
 */
#include "proxy/settings.h"

namespace quillon {

namespace {

// The key's range, for a value as GetPrivateProfileIntW returns it.
UINT limitUnsigned(UINT value, const SettingKey& key) {
    const UINT low = static_cast<UINT>(key.low), high = static_cast<UINT>(key.high);
    // Example: BUFFERS=-1 arrives as 4294967295, lies above 20, and becomes 20.
    return value < low ? low : value > high ? high : value;
}

LONG limitSigned(UINT text, const SettingKey& key) {
    const LONG value = static_cast<LONG>(text);
    const LONG limited = value < key.low ? key.low : value > key.high ? key.high : value;
    // After the limit the value is cut down to a multiple of step: OALBUFSIZE=125 gives 120, and
    // -5 gives 20.
    return limited - limited % key.step;
}

} // namespace

ProxySettings clampSettings(UINT bufSize, UINT buffers, UINT maxBufs, UINT noDefer, UINT noOal, UINT oalBufSize,
                            UINT oalLowSize) {
    ProxySettings s;
    s.bufSize = limitUnsigned(bufSize, kBufSizeKey);
    s.buffers = limitUnsigned(buffers, kBuffersKey);
    s.maxBufs = limitUnsigned(maxBufs, kMaxBufsKey);
    s.noDefer = limitUnsigned(noDefer, kNoDeferKey);
    s.noOal = limitUnsigned(noOal, kNoOalKey);
    s.oalBufSize = limitSigned(oalBufSize, kOalBufSizeKey);
    // No lower limit here: the library keeps its own minimum fill for a
    // value below the least it takes.
    const LONG low = static_cast<LONG>(oalLowSize);
    // Only the upper bound holds: OALLOWSIZE=90 with OALBUFSIZE=60 gives 60, while -1 stays -1.
    s.oalLowSize = low > s.oalBufSize ? s.oalBufSize : low;
    return s;
}

ProxySettings readSettings(const std::wstring& iniPath) {
    if (iniPath.empty()) return ProxySettings{};
    const wchar_t* f = iniPath.c_str();
    auto key = [f](const SettingKey& k) {
        return GetPrivateProfileIntW(L"DSOUND", k.name, static_cast<INT>(k.defaultValue), f);
    };
    return clampSettings(key(kBufSizeKey), key(kBuffersKey), key(kMaxBufsKey), key(kNoDeferKey), key(kNoOalKey),
                         key(kOalBufSizeKey), key(kOalLowSizeKey));
}

std::wstring settingsPath() {
    wchar_t image[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, image, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return {}; // no folder known: the defaults stand
    std::wstring path(image, n);
    size_t slash = path.find_last_of(L"\\/");
    // With no slash nothing is kept before the file name.
    path.resize(slash == std::wstring::npos ? 0 : slash + 1);
    return path + L"MRDSOUND.INI";
}

} // namespace quillon
