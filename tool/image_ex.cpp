/*
 * Decodes PNG resources with GDI+ into 32-bit top-down DIB sections and paints them with GDI. Load
 * is the common path: it drops any old image, decodes from a stream over a copy of the resource,
 * and draws the result into the DIB's own memory at the requested size. LoadPngResource and
 * LoadScaledBackground only choose the size, pixel format and interpolation. Draw copies the
 * pixels as they are, while DrawBanner alpha-blends them.
 */
#include "tool/image_ex.h"

#include <objidl.h>
#include <gdiplus.h>

#include <mutex>

namespace echora {

namespace {

// GDI+ is started once, on first use, and stays up for the process.
void StartGdiPlus() {
    // std::call_once makes the start-up happen once even if several threads load images;
    // GdiplusShutdown is never called, so the token stays in a function-local static.
    static std::once_flag once;
    std::call_once(once, [] {
        static ULONG_PTR token = 0;
        Gdiplus::GdiplusStartupInput input;
        Gdiplus::GdiplusStartup(&token, &input, nullptr);
    });
}

// The bytes of a "PNG" resource in a movable global block, with a stream on it.
IStream* OpenPngStream(HMODULE module, UINT id) {
    // The resource must have the custom type "PNG"; any other type, or a missing id, gives null.
    HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(id), L"PNG");
    if (!found) return nullptr;
    DWORD size = SizeofResource(module, found);
    HGLOBAL loaded = LoadResource(module, found);
    const void* data = loaded ? LockResource(loaded) : nullptr;
    if (!data || !size) return nullptr;
    // The resource bytes are copied into a movable global block because CreateStreamOnHGlobal
    // works on an HGLOBAL, not on a locked resource.
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, size);
    if (!block) return nullptr;
    void* dst = GlobalLock(block);
    CopyMemory(dst, data, size);
    GlobalUnlock(block);
    IStream* stream = nullptr;
    // The stream frees the block when released.
    if (FAILED(CreateStreamOnHGlobal(block, TRUE, &stream))) {
        // The block is freed here only because no stream took ownership of it.
        GlobalFree(block);
        return nullptr;
    }
    return stream;
}

}  // namespace

void CImageEx::Destroy() {
    if (bitmap_) DeleteObject(bitmap_);
    bitmap_ = nullptr;
    bits_ = nullptr;
    width_ = height_ = 0;
    alpha_ = false;
}

bool CImageEx::Load(HMODULE module, UINT id, bool premultiply, int width, int height, int interpolation) {
    // Dropping the old image first means a failed load leaves the object empty, so IsNull is true.
    Destroy();
    StartGdiPlus();
    IStream* stream = OpenPngStream(module, id);
    if (!stream) return false;
    bool ok = false;
    {
        Gdiplus::Bitmap source(stream);
        if (source.GetLastStatus() == Gdiplus::Ok) {
            // A width or height of 0 or less means the image's own size in that direction.
            int w = width > 0 ? width : static_cast<int>(source.GetWidth());
            int h = height > 0 ? height : static_cast<int>(source.GetHeight());
            BITMAPINFO bi{};
            bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
            bi.bmiHeader.biWidth = w;
            bi.bmiHeader.biHeight = -h;  // top-down
            bi.bmiHeader.biPlanes = 1;
            bi.bmiHeader.biBitCount = 32;
            bi.bmiHeader.biCompression = BI_RGB;
            bitmap_ = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits_, nullptr, 0);
            if (bitmap_) {
                // GDI must finish any pending drawing before the DIB's memory is written directly.
                GdiFlush();
                // The pixels start as transparent black; e.g. a 400 by 300 image clears 400*300*4
                // = 480000 bytes.
                ZeroMemory(bits_, static_cast<size_t>(w) * h * 4);
                // Drawing into a premultiplied-ARGB bitmap over the DIB's own
                // memory scales colours by alpha, which is what AlphaBlend
                // expects of a banner; the background is opaque either way.
                Gdiplus::Bitmap target(w, h, w * 4,
                                       premultiply ? PixelFormat32bppPARGB : PixelFormat32bppARGB,
                                       static_cast<BYTE*>(bits_));
                // The GDI+ bitmap uses a stride of w*4 over the DIB's memory, so drawing into it
                // fills the DIB section directly.
                Gdiplus::Graphics g(&target);
                g.SetInterpolationMode(static_cast<Gdiplus::InterpolationMode>(interpolation));
                g.SetPixelOffsetMode(Gdiplus::PixelOffsetModeHalf);
                // SourceCopy writes the source's alpha into the target instead of blending it over
                // the cleared pixels.
                g.SetCompositingMode(Gdiplus::CompositingModeSourceCopy);
                ok = g.DrawImage(&source, Gdiplus::Rect(0, 0, w, h)) == Gdiplus::Ok;
                // The synchronous flush makes sure every pixel is in the DIB before the GDI+
                // objects go out of scope.
                g.Flush(Gdiplus::FlushIntentionSync);
                width_ = w;
                height_ = h;
                // The source's pixel format decides whether DrawBanner uses per-pixel alpha.
                alpha_ = Gdiplus::IsAlphaPixelFormat(source.GetPixelFormat());
            }
        }
    }
    stream->Release();
    // A failed draw still leaves a DIB section, which Destroy frees along with the size.
    if (!ok) Destroy();
    return ok;
}

bool CImageEx::LoadPngResource(HMODULE module, UINT id, bool premultiply) {
    // Premultiplied images are drawn with high-quality bicubic and the others with bilinear; at
    // the image's own size this matters only for the drawing step itself.
    return Load(module, id, premultiply, 0, 0,
                premultiply ? Gdiplus::InterpolationModeHighQualityBicubic : Gdiplus::InterpolationModeBilinear);
}

bool CImageEx::LoadScaledBackground(HMODULE module, UINT id, int width, int height) {
    return Load(module, id, false, width, height, Gdiplus::InterpolationModeBilinear);
}

// BitBlt with SRCCOPY ignores alpha, which suits the opaque background. Draw does nothing on an
// empty image.
void CImageEx::Draw(HDC dc, int x, int y) const {
    if (!bitmap_) return;
    HDC mem = CreateCompatibleDC(dc);
    HGDIOBJ old = SelectObject(mem, bitmap_);
    BitBlt(dc, x, y, width_, height_, mem, 0, 0, SRCCOPY);
    SelectObject(mem, old);
    DeleteDC(mem);
}

void CImageEx::DrawBanner(HDC dc, int width) const {
    if (!bitmap_) return;
    HDC mem = CreateCompatibleDC(dc);
    HGDIOBJ old = SelectObject(mem, bitmap_);
    // The constant alpha is 255 throughout; per-pixel alpha is used only when the source has
    // alpha, and it expects the premultiplied pixels that LoadPngResource(..., true) produces.
    BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, static_cast<BYTE>(alpha_ ? AC_SRC_ALPHA : 0)};
    // The banner is clipped to the narrower of the control and the image, e.g. a 500-pixel control
    // over a 600-pixel image draws 500.
    int w = width < width_ ? width : width_;
    GdiAlphaBlend(dc, 0, -5, w, height_, mem, 0, 0, w, height_, blend);
    SelectObject(mem, old);
    DeleteDC(mem);
}

}  // namespace echora
