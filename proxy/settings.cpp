#include "proxy/settings.h"

namespace quillon {

ProxySettings clampSettings(UINT bufSize, UINT buffers, UINT maxBufs, UINT noDefer, UINT noOal, UINT oalBufSize,
                            UINT oalLowSize) {
    ProxySettings s;
    s.bufSize = bufSize < 5 ? 5 : bufSize > 30 ? 30 : bufSize;
    s.buffers = buffers < 3 ? 3 : buffers > 20 ? 20 : buffers;
    s.maxBufs = maxBufs > 64 ? 64 : maxBufs;
    s.noDefer = noDefer != 0;
    s.noOal = noOal != 0;
    LONG b = static_cast<LONG>(oalBufSize);
    b = b < 20 ? 20 : b > 300 ? 300 : b;
    s.oalBufSize = b - b % 10;
    LONG low = static_cast<LONG>(oalLowSize);
    s.oalLowSize = low > s.oalBufSize ? s.oalBufSize : low;
    return s;
}

ProxySettings readSettings(const std::wstring& iniPath) {
    if (iniPath.empty()) return ProxySettings{};
    const wchar_t* f = iniPath.c_str();
    auto key = [f](const wchar_t* name, UINT fallback) { return GetPrivateProfileIntW(L"DSOUND", name, fallback, f); };
    ProxySettings d;
    return clampSettings(key(L"BUFSIZE", d.bufSize), key(L"BUFFERS", d.buffers), key(L"MAXBUFS", d.maxBufs),
                         key(L"NODEFER", 0), key(L"NOOAL", 0), key(L"OALBUFSIZE", d.oalBufSize),
                         key(L"OALLOWSIZE", d.oalLowSize));
}

std::wstring settingsPath() {
    wchar_t image[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, image, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return {}; // no folder known: the defaults stand
    std::wstring path(image, n);
    size_t slash = path.find_last_of(L"\\/");
    path.resize(slash == std::wstring::npos ? 0 : slash + 1);
    return path + L"MRDSOUND.INI";
}

} // namespace quillon
