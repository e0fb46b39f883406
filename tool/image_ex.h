// Skin images: PNG resources decoded with GDI+ into 32-bit DIB sections that
// the dialogs paint as backgrounds and the main dialog as its banner.
#pragma once
#include <windows.h>

namespace echora {

class CImageEx {
public:
    CImageEx() = default;
    CImageEx(const CImageEx&) = delete;
    CImageEx& operator=(const CImageEx&) = delete;
    ~CImageEx() { Destroy(); }

    // Decodes PNG resource `id` at its own size. With premultiply the colour
    // of every pixel is scaled by its alpha, as AlphaBlend wants it.
    bool LoadPngResource(HMODULE module, UINT id, bool premultiply);
    // Decodes the background PNG stretched to width x height (bilinear).
    bool LoadScaledBackground(HMODULE module, UINT id, int width, int height);

    bool IsNull() const { return bitmap_ == nullptr; }
    int Width() const { return width_; }
    int Height() const { return height_; }
    bool HasAlpha() const { return alpha_; }
    // Paints the image at (x, y) at its size.
    void Draw(HDC dc, int x, int y) const;
    // The banner: alpha-blended at (0, -5), the control's width by the image's height.
    void DrawBanner(HDC dc, int width) const;
    // Read access to the pixels (top-down BGRA), for tests.
    const BYTE* Bits() const { return static_cast<const BYTE*>(bits_); }

    void Destroy();

private:
    bool Load(HMODULE module, UINT id, bool premultiply, int width, int height, int interpolation);
    HBITMAP bitmap_ = nullptr;
    void* bits_ = nullptr;
    int width_ = 0;
    int height_ = 0;
    bool alpha_ = false;
};

}  // namespace echora
