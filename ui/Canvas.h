// The drawing surface of a window: a premultiplied 32-bit DIB that fills, images (decoded by GDI+)
// and GDI glyphs are blended into by hand, with the same result wherever the product runs.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "ui/Gdi.h"

namespace ui {

// A decoded picture in premultiplied ARGB.
struct Image {
    Image();
    ~Image();
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;

    int width = 0;
    int height = 0;
    bool large = false;  // read from the double-size variants: drawn without the interface scale
    std::vector<DWORD> pixels;
};

// Decodes PNG, JPEG, BMP or GIF bytes; null when they are none of these, when the picture is larger than
// pictureSizeAllowed lets through, or when its pixels do not fit in memory. Never throws.
std::shared_ptr<Image> decodeImage(const std::string& bytes);
// The whole picture sampled to width x height exactly as Canvas::drawImage stretches a picture without
// corners, so that drawing the copy at its own size gives the same pixels. Null when it does not fit in memory.
std::shared_ptr<Image> fitImage(const Image& image, int width, int height);

enum class Align { Near, Center, Far };

struct TextStyle {
    HFONT font = nullptr;
    HFONT boldFont = nullptr;
    DWORD color = 0xFF000000;
    Align align = Align::Near;
    Align valign = Align::Center;
    bool wrap = false;    // break lines at the rectangle's width
    bool markup = false;  // "<n>", "<c ...>", "<b>" are read as markup
};

class Canvas {
public:
    Canvas();
    ~Canvas();
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;

    bool resize(int width, int height);
    int width() const { return m_dib.width; }
    int height() const { return m_dib.height; }
    HDC dc() const { return m_dc.get(); }
    // Premultiplied AARRGGBB at a point; 0 outside.
    DWORD pixel(int x, int y) const;

    void clear();
    // Later drawing stays inside the rectangle (and the canvas).
    void setClip(const RECT& clip);
    void fill(const RECT& rect, DWORD argb);
    // Stretches the image into dest; corners (left, top, right, bottom, in layout units) keep their
    // size: source corners are doubled for large images, destination corners are scaled.
    void drawImage(const Image& image, const RECT& dest, const RECT& corners, float scale);
    // The source rectangle of the image (pixels) stretched into dest.
    void drawImagePart(const Image& image, const RECT& source, const RECT& dest);
    void drawText(const std::wstring& text, const RECT& rect, const TextStyle& style);

    // Size of the text block as drawText lays it out (wrapWidth 0: no wrapping).
    static SIZE measureText(const std::wstring& text, const TextStyle& style, int wrapWidth);

private:
    void stretch(const Image& image, const RECT& source, const RECT& dest);
    void blendGlyphs(int x, int y, const std::wstring& text, HFONT font, DWORD argb);

    MemoryDC m_dc;
    Dib m_dib;
    HGDIOBJ m_oldBitmap = nullptr;
    RECT m_clip = {};
};

// Starts GDI+ for the process on first use; it stays until exit.
bool ensureGdiplus();

}  // namespace ui
