// The drawing surface of a window: a premultiplied 32-bit DIB that fills, images (decoded by GDI+)
// and GDI glyphs are blended into by hand, with the same result wherever the product runs.
#include "ui/Canvas.h"

#include <objidl.h>
#include <shlwapi.h>
#include <gdiplus.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <exception>

#include "ui/PictureSize.h"
#include "ui/RichText.h"
#include "utility/log.h"

namespace ui {

namespace {

// Renders pictures, fills and text into a premultiplied 32-bit bitmap in memory. Encoded bytes
// become pixels through decodeImage, and drawImage cuts them into nine pieces that stretch samples
// and blends. Text is broken into measured pieces by layoutLines, which measuring and drawing
// share so that their sizes agree, and blendGlyphs then lays each piece over the bitmap. The
// drawing calls are bounded by the current clip and do nothing until resize has created a bitmap.
// Text work goes through one shared memory DC, so it belongs on a single thread.
struct GdiplusSession {
    ULONG_PTR token = 0;
    bool started = false;
    GdiplusSession() {
        Gdiplus::GdiplusStartupInput input;
        // The token is meaningful only after a successful start, so the destructor shuts down only
        // when this is true.
        started = Gdiplus::GdiplusStartup(&token, &input, nullptr) == Gdiplus::Ok;
    }
    ~GdiplusSession() {
        if (started) Gdiplus::GdiplusShutdown(token);
    }
};

// One memory DC for measuring text on the user-interface thread.
HDC measuringDC() {
    // Created at the first call and kept for the life of the program, which spares a new DC for
    // each measurement.
    static MemoryDC dc;
    return dc.get();
}

// Premultiplied colour arithmetic of the canvas.
DWORD premultiply(DWORD argb) {
    // Half-transparent red 0x80FF0000 has a = 128 and red 255 * 128 / 255 = 128, giving
    // 0x80800000. No colour channel can end up above its alpha.
    const DWORD a = argb >> 24;
    return (a << 24) | ((((argb >> 16) & 0xFF) * a / 255) << 16) | ((((argb >> 8) & 0xFF) * a / 255) << 8) |
           ((argb & 0xFF) * a / 255);
}

// Source over destination, both premultiplied.
DWORD over(DWORD s, DWORD d) {
    // The share of the destination that stays visible. 0x80800000 over opaque white keeps 127 of
    // 255: alpha and red become 128 + 127 = 255, green and blue 127, giving 0xFFFF7F7F.
    const DWORD keep = 255 - (s >> 24);
    DWORD out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        // Adding 127 rounds the division to the nearest value instead of down.
        DWORD channel = ((s >> shift) & 0xFF) + (((d >> shift) & 0xFF) * keep + 127) / 255;
        // Needed for a source whose colour exceeds its alpha: a sum above 255 would spill into the
        // next channel.
        out |= std::min<DWORD>(channel, 255) << shift;
    }
    return out;
}

// Where destination position d of dLength samples a source run of sLength starting at sStart: the two
// neighbours and the weight of the second (of 256). A destination as long as its source samples each
// position itself with weight 0.
void sampleAxis(int d, int dLength, int sStart, int sLength, int& first, int& second, int& weight) {
    // Maps pixel centres, hence the halves. Stretching 2 source pixels to 4, position 1 gives 1.5
    // * 2 / 4 - 0.5 = 0.25: neighbours 0 and 1 with weight 64.
    float f = (d + 0.5f) * sLength / dLength - 0.5f;
    // Positions near the ends fall outside the run, such as -0.25 for position 0 in the same
    // example, and take the edge pixel.
    f = std::min(std::max(f, 0.0f), static_cast<float>(sLength - 1));
    first = static_cast<int>(f);
    // At the last pixel both neighbours are the same, so nothing past the run is read.
    second = std::min(first + 1, sLength - 1);
    weight = static_cast<int>((f - first) * 256.0f + 0.5f);
    // The start is added last because the limits above count from the beginning of the run.
    first += sStart;
    second += sStart;
}

// a and b weighted by weight / 256 of b.
DWORD mix(DWORD a, DWORD b, int weight) {
    // The shortcut returns the pixel unchanged, which makes a copy at the same size exact.
    if (weight == 0 || a == b) return a;
    DWORD out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        int ca = static_cast<int>((a >> shift) & 0xFF), cb = static_cast<int>((b >> shift) & 0xFF);
        // The difference is signed and the shift rounds down: from 10 to 20 with weight 64 gives
        // 12, from 20 to 10 gives 17. The result stays between the two, so no channel overflows
        // into its neighbour.
        out |= static_cast<DWORD>(ca + (((cb - ca) * weight) >> 8)) << shift;
    }
    return out;
}

// A stretch of text on one line with a single colour and weight; width is in pixels, measured with
// the font it will be drawn in.
struct Piece {
    std::wstring text;
    DWORD color;
    bool bold;
    int width;
};
// The width is the sum of the piece widths, including a blank left at the end by wrapping.
struct Line {
    std::vector<Piece> pieces;
    int width = 0;
};

int textWidth(HDC dc, const std::wstring& text) {
    SIZE size = {};
    ::GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
    return size.cx;
}

// Breaks the runs into lines: at "<n>", at line feeds and, when wrapping, where the width is full
// (after the last blank that fits, else after the last character that fits).
std::vector<Line> layoutLines(const std::wstring& text, const TextStyle& style, int wrapWidth, int* lineHeight) {
    std::vector<TextRun> runs;
    // Without markup the whole text is a single run, and tags in it are shown as written.
    if (style.markup) {
        runs = parseMarkup(text, style.color);
    } else {
        TextRun run;
        run.text = text;
        run.color = style.color;
        runs.push_back(run);
    }
    HDC dc = measuringDC();
    // The regular font sets the height for every line, including those with bold pieces.
    SelectScope select(dc, style.font != nullptr ? style.font : ::GetStockObject(DEFAULT_GUI_FONT));
    TEXTMETRICW metrics = {};
    ::GetTextMetricsW(dc, &metrics);
    *lineHeight = metrics.tmHeight;

    // Starting with one line means that empty text still measures one line high.
    std::vector<Line> lines(1);
    for (const TextRun& run : runs) {
        if (run.lineBreak) {
            lines.emplace_back();
            continue;
        }
        // Bold falls back to the regular font when the style has none. drawText chooses in the
        // same way; if the two differed, the measured widths would not fit the drawn glyphs.
        HFONT font = run.bold && style.boldFont != nullptr ? style.boldFont : style.font;
        SelectScope runFont(dc, font != nullptr ? font : ::GetStockObject(DEFAULT_GUI_FONT));
        size_t start = 0;
        while (start <= run.text.size()) {
            size_t feed = run.text.find(L'\n', start);
            std::wstring rest = run.text.substr(start, feed == std::wstring::npos ? std::wstring::npos : feed - start);
            // Makes a carriage return with line feed break like a line feed alone.
            if (!rest.empty() && rest.back() == L'\r') rest.pop_back();
            while (!rest.empty()) {
                // Fetched anew on each pass, because adding a line may move the vector's contents
                // and leave an older reference dangling.
                Line& line = lines.back();
                // Without wrapping this stays the full length, and the rest goes onto the line as
                // one piece.
                int fit = static_cast<int>(rest.size());
                if (style.wrap && wrapWidth > 0) {
                    SIZE size = {};
                    ::GetTextExtentExPointW(dc, rest.c_str(), fit, std::max(0, wrapWidth - line.width), &fit, nullptr,
                                            &size);
                    // On an empty line at least one character is taken; otherwise a width narrower
                    // than a character would loop forever. On a line with pieces, 0 is fine: the
                    // text moves to a new line with the full width.
                    if (fit == 0 && line.pieces.empty()) fit = 1;  // one character per line at the least
                    if (fit < static_cast<int>(rest.size())) {
                        // The search includes the first character that does not fit. A blank there
                        // means that the word before it fits whole, so fit stays as it is.
                        size_t blank = rest.rfind(L' ', static_cast<size_t>(fit));
                        if (blank != std::wstring::npos && blank > 0 && static_cast<int>(blank) < fit) {
                            // The blank stays with the upper line: "hello world" with 8 characters
                            // fitting has its blank at 5, so "hello " is taken and "world" is
                            // left.
                            fit = static_cast<int>(blank) + 1;
                        }
                    }
                }
                if (fit > 0) {
                    Piece piece{rest.substr(0, static_cast<size_t>(fit)), run.color, run.bold, 0};
                    // Measured after the cut is final, since fit may have moved back to a blank.
                    piece.width = textWidth(dc, piece.text);
                    line.width += piece.width;
                    line.pieces.push_back(std::move(piece));
                    rest.erase(0, static_cast<size_t>(fit));
                }
                if (!rest.empty()) {
                    lines.emplace_back();
                    // Blanks at a wrapping point are dropped so that the next line does not begin
                    // with them. Blanks after a line feed are kept, as this step runs only for
                    // wrapped text.
                    rest.erase(0, rest.find_first_not_of(L' ') == std::wstring::npos ? rest.size()
                                                                                     : rest.find_first_not_of(L' '));
                }
            }
            if (feed == std::wstring::npos) break;
            // The line is added even when nothing follows, so text ending in a line feed has an
            // empty last line: "a\n" gives two.
            lines.emplace_back();
            start = feed + 1;
        }
    }
    return lines;
}

}  // namespace

bool ensureGdiplus() {
    // Started at the first call; a failed start is remembered and not tried again.
    static GdiplusSession session;
    return session.started;
}

Image::Image() = default;
Image::~Image() = default;

namespace {

// Pixels of a decoded bitmap, or null; the size was checked, so the buffer and its stride cannot wrap.
std::shared_ptr<Image> readPixels(Gdiplus::Bitmap& source, UINT width, UINT height) {
    auto decoded = std::make_shared<Image>();
    decoded->width = static_cast<int>(width);
    decoded->height = static_cast<int>(height);
    // May throw when memory runs out; decodeImage catches it and returns null.
    decoded->pixels.resize(static_cast<size_t>(width) * height);
    Gdiplus::BitmapData data = {};
    data.Width = width;
    data.Height = height;
    // Rows are packed without padding, which the y * width indexing of the drawing code depends
    // on.
    data.Stride = static_cast<INT>(width * 4);
    data.PixelFormat = PixelFormat32bppPARGB;
    data.Scan0 = decoded->pixels.data();
    Gdiplus::Rect all(0, 0, decoded->width, decoded->height);
    // Reading into our own buffer converts once; the stream is not needed afterwards.
    if (source.LockBits(&all, Gdiplus::ImageLockModeRead | Gdiplus::ImageLockModeUserInputBuf, PixelFormat32bppPARGB,
                        &data) != Gdiplus::Ok) {
        return nullptr;
    }
    source.UnlockBits(&data);
    return decoded;
}

// True means refused, and the refusal is logged. The sizes are capped for the log because %u
// prints 32 bits.
bool refuseSize(uint64_t width, uint64_t height) {
    if (pictureSizeAllowed(width, height)) return false;
    writeLog("decodeImage", __LINE__, L"picture size refused: %u x %u",
             static_cast<unsigned>(std::min<uint64_t>(width, UINT_MAX)),
             static_cast<unsigned>(std::min<uint64_t>(height, UINT_MAX)));
    return true;
}

}  // namespace

std::shared_ptr<Image> decodeImage(const std::string& bytes) {
    if (bytes.empty() || !ensureGdiplus()) return nullptr;
    // The header's claim is checked before the decoder sees the bytes: some decoders allocate eagerly.
    uint64_t declaredWidth = 0, declaredHeight = 0;
    // A header whose size cannot be read is not refused here; the decoder gets its chance and its
    // size is checked below.
    if (declaredPictureSize(bytes, &declaredWidth, &declaredHeight) && refuseSize(declaredWidth, declaredHeight)) {
        return nullptr;
    }
    IStream* stream = ::SHCreateMemStream(reinterpret_cast<const BYTE*>(bytes.data()), static_cast<UINT>(bytes.size()));
    if (stream == nullptr) return nullptr;
    std::shared_ptr<Image> image;
    try {
        // Owned inside the try block, so the bitmap is gone before the stream it reads from is
        // released.
        std::unique_ptr<Gdiplus::Bitmap> source(Gdiplus::Bitmap::FromStream(stream));
        // Checked again with the decoder's own numbers, which the header check may not have been
        // able to read.
        if (source && source->GetLastStatus() == Gdiplus::Ok && !refuseSize(source->GetWidth(), source->GetHeight())) {
            image = readPixels(*source, source->GetWidth(), source->GetHeight());
        }
    } catch (const std::exception&) {
        // Out of memory for a picture within the limits: it is refused like one that does not decode.
        writeLog("decodeImage", __LINE__, L"picture not decoded: out of memory");
        image.reset();
    }
    // Reached after a decoding failure and after the catch as well, so the reference is dropped on
    // those paths too.
    stream->Release();
    return image;
}

// Resamples the whole image to the given size into a new one and leaves the source alone. Empty
// sizes, an empty source or a pixel buffer that cannot be allocated give null. The large flag is
// not carried over.
std::shared_ptr<Image> fitImage(const Image& image, int width, int height) {
    if (width <= 0 || height <= 0 || image.width <= 0 || image.height <= 0 || image.pixels.empty()) return nullptr;
    std::shared_ptr<Image> fitted;
    try {
        fitted = std::make_shared<Image>();
        fitted->pixels.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
    } catch (const std::exception&) {
        return nullptr;
    }
    fitted->width = width;
    fitted->height = height;
    // The horizontal neighbours are the same for each row, so they are worked out once.
    std::vector<int> x0(static_cast<size_t>(width)), x1(x0.size()), wx(x0.size());
    for (int x = 0; x < width; ++x) sampleAxis(x, width, 0, image.width, x0[x], x1[x], wx[x]);
    for (int y = 0; y < height; ++y) {
        int y0 = 0, y1 = 0, wy = 0;
        sampleAxis(y, height, 0, image.height, y0, y1, wy);
        const DWORD* top = image.pixels.data() + static_cast<size_t>(y0) * image.width;
        const DWORD* bottom = image.pixels.data() + static_cast<size_t>(y1) * image.width;
        DWORD* row = fitted->pixels.data() + static_cast<size_t>(y) * width;
        for (int x = 0; x < width; ++x) {
            // Blends along the two rows first and then between them. As the pixels are
            // premultiplied, fully transparent ones add no colour fringe.
            row[x] = mix(mix(top[x0[x]], top[x1[x]], wx[x]), mix(bottom[x0[x]], bottom[x1[x]], wx[x]), wy);
        }
    }
    return fitted;
}

Canvas::Canvas() = default;

Canvas::~Canvas() {
    // GDI does not delete a bitmap that is selected into a DC, so the original one goes back
    // before the members are destroyed.
    if (m_oldBitmap != nullptr) ::SelectObject(m_dc.get(), m_oldBitmap);
}

bool Canvas::resize(int width, int height) {
    width = std::max(width, 1);
    height = std::max(height, 1);
    // At an unchanged size the pixels and the clip are kept; a caller that wants an empty surface
    // has to call clear.
    if (m_dib.bitmap && m_dib.width == width && m_dib.height == height) return true;
    if (m_oldBitmap != nullptr) ::SelectObject(m_dc.get(), m_oldBitmap);
    // Reset before creating, so that after a failure the destructor does not select the old bitmap
    // a second time.
    m_oldBitmap = nullptr;
    if (!m_dib.create(width, height)) return false;
    m_oldBitmap = ::SelectObject(m_dc.get(), m_dib.bitmap.get());
    m_clip = {0, 0, width, height};
    return true;
}

DWORD Canvas::pixel(int x, int y) const {
    if (x < 0 || y < 0 || x >= m_dib.width || y >= m_dib.height) return 0;
    return m_dib.bits[static_cast<size_t>(y) * m_dib.width + x];
}

// Makes the surface fully transparent and also lifts the clip, so a clip has to be set after this
// call.
void Canvas::clear() {
    if (m_dib.bits != nullptr) std::fill_n(m_dib.bits, static_cast<size_t>(m_dib.width) * m_dib.height, 0u);
    m_clip = {0, 0, m_dib.width, m_dib.height};
}

void Canvas::setClip(const RECT& clip) {
    RECT all = {0, 0, m_dib.width, m_dib.height};
    // The clip is cut to the bitmap because the pixel loops check no other bounds. Without an
    // overlap it becomes empty and drawing has no effect.
    if (!::IntersectRect(&m_clip, &clip, &all)) m_clip = {};
}

// Takes a colour that is not premultiplied and converts it once before the loop. Opaque colours
// overwrite; others are blended.
void Canvas::fill(const RECT& rect, DWORD argb) {
    const DWORD alpha = argb >> 24;
    RECT area = {};
    if (alpha == 0 || m_dib.bits == nullptr || !::IntersectRect(&area, &rect, &m_clip)) return;
    const DWORD color = premultiply(argb);
    for (int y = area.top; y < area.bottom; ++y) {
        DWORD* row = m_dib.bits + static_cast<size_t>(y) * m_dib.width;
        for (int x = area.left; x < area.right; ++x) row[x] = alpha == 255 ? color : over(color, row[x]);
    }
}

void Canvas::drawImage(const Image& image, const RECT& dest, const RECT& corners, float scale) {
    if (image.pixels.empty() || dest.right <= dest.left || dest.bottom <= dest.top) return;
    // The corners are given in unscaled units. A large image has two pixels per unit, so with a
    // scale of 1.5 a corner of 6 covers 12 source pixels and 9 on the canvas.
    const int factor = image.large ? 2 : 1;
    auto scaled = [scale](LONG v) { return static_cast<int>(v * scale + 0.5f); };
    // Source and destination edges of the nine pieces.
    const int sx[4] = {0, std::min<int>(corners.left * factor, image.width),
                       std::max<int>(image.width - corners.right * factor, 0), image.width};
    // The limits keep the edges inside the image. Corners that overlap turn the middle negative,
    // as 0, 6, 4, 10 for two corners of 6 in 10 pixels, and stretch skips that piece.
    const int sy[4] = {0, std::min<int>(corners.top * factor, image.height),
                       std::max<int>(image.height - corners.bottom * factor, 0), image.height};
    const int dx[4] = {dest.left, dest.left + scaled(corners.left), dest.right - scaled(corners.right), dest.right};
    const int dy[4] = {dest.top, dest.top + scaled(corners.top), dest.bottom - scaled(corners.bottom), dest.bottom};
    for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < 3; ++column) {
            // With all corners zero the outer pieces are empty, and the centre alone covers the
            // whole destination.
            stretch(image, {sx[column], sy[row], sx[column + 1], sy[row + 1]},
                    {dx[column], dy[row], dx[column + 1], dy[row + 1]});
        }
    }
}

// The source is in the image's own pixels here; the large flag does not double it.
void Canvas::drawImagePart(const Image& image, const RECT& source, const RECT& dest) { stretch(image, source, dest); }

// Bilinear sampling that never reads outside the source rectangle, so the pieces of an image with
// corners meet without seams; a piece at its own size is copied exactly.
void Canvas::stretch(const Image& image, const RECT& source, const RECT& dest) {
    const int sw = source.right - source.left, sh = source.bottom - source.top;
    const int dw = dest.right - dest.left, dh = dest.bottom - dest.top;
    RECT area = {};
    if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0 || m_dib.bits == nullptr || !::IntersectRect(&area, &dest, &m_clip)) {
        return;
    }
    // A source reaching outside the image is not trimmed: nothing is drawn.
    if (source.left < 0 || source.top < 0 || source.right > image.width || source.bottom > image.height) return;
    std::vector<int> x0(static_cast<size_t>(area.right - area.left)), x1(x0.size()), wx(x0.size());
    for (int x = area.left; x < area.right; ++x) {
        size_t i = static_cast<size_t>(x - area.left);
        // Counted from the destination's own edge and not from the visible area, so clipping hides
        // pixels without shifting the picture.
        sampleAxis(x - dest.left, dw, source.left, sw, x0[i], x1[i], wx[i]);
    }
    for (int y = area.top; y < area.bottom; ++y) {
        int y0 = 0, y1 = 0, wy = 0;
        sampleAxis(y - dest.top, dh, source.top, sh, y0, y1, wy);
        const DWORD* top = image.pixels.data() + static_cast<size_t>(y0) * image.width;
        const DWORD* bottom = image.pixels.data() + static_cast<size_t>(y1) * image.width;
        DWORD* row = m_dib.bits + static_cast<size_t>(y) * m_dib.width;
        for (int x = area.left; x < area.right; ++x) {
            size_t i = static_cast<size_t>(x - area.left);
            DWORD s = mix(mix(top[x0[i]], top[x1[i]], wx[i]), mix(bottom[x0[i]], bottom[x1[i]], wx[i]), wy);
            // Opaque pixels replace the canvas and empty ones are skipped, which leaves the
            // blending to the pixels that need it.
            if (s >> 24 == 255) {
                row[x] = s;
            } else if (s != 0) {
                row[x] = over(s, row[x]);
            }
        }
    }
}

// The width is that of the widest line. A wrapWidth of 0 turns wrapping off, even when the style
// asks for it.
SIZE Canvas::measureText(const std::wstring& text, const TextStyle& style, int wrapWidth) {
    int lineHeight = 0;
    std::vector<Line> lines = layoutLines(text, style, wrapWidth, &lineHeight);
    SIZE size = {0, static_cast<LONG>(lineHeight * lines.size())};
    for (const Line& line : lines) size.cx = std::max<LONG>(size.cx, line.width);
    return size;
}

void Canvas::drawText(const std::wstring& text, const RECT& rect, const TextStyle& style) {
    if (text.empty() || m_dib.bits == nullptr) return;
    int lineHeight = 0;
    std::vector<Line> lines = layoutLines(text, style, rect.right - rect.left, &lineHeight);
    const int total = lineHeight * static_cast<int>(lines.size());
    const int height = rect.bottom - rect.top, width = rect.right - rect.left;
    int y = rect.top;
    // Text taller than the rectangle gets a negative offset and sticks out equally at both ends:
    // 30 in 20 starts 5 above the top. The clip below cuts it off.
    if (style.valign == Align::Center) y += (height - total) / 2;
    if (style.valign == Align::Far) y += height - total;
    // The clip is narrowed to the rectangle for the glyphs and put back at the end; an early
    // return in between would leave it narrowed.
    RECT savedClip = m_clip;
    RECT clip = {};
    ::IntersectRect(&clip, &m_clip, &rect);
    m_clip = clip;
    for (const Line& line : lines) {
        int x = rect.left;
        if (style.align == Align::Center) x += (width - line.width) / 2;
        if (style.align == Align::Far) x += width - line.width;
        for (const Piece& piece : line.pieces) {
            HFONT font = piece.bold && style.boldFont != nullptr ? style.boldFont : style.font;
            blendGlyphs(x, y, piece.text, font, piece.color);
            // Advances by the width measured during layout, so the pieces meet as they were
            // measured.
            x += piece.width;
        }
        y += lineHeight;
    }
    m_clip = savedClip;
}

// GDI draws the glyphs white on black into a scratch bitmap; their brightness is the coverage with
// which the colour is laid over the canvas, so text keeps its alpha on layered windows too.
void Canvas::blendGlyphs(int x, int y, const std::wstring& text, HFONT font, DWORD argb) {
    HDC dc = measuringDC();
    SelectScope select(dc, font != nullptr ? font : ::GetStockObject(DEFAULT_GUI_FONT));
    SIZE size = {};
    ::GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
    TEXTMETRICW metrics = {};
    ::GetTextMetricsW(dc, &metrics);
    // Room for overhanging glyphs on both sides.
    const int pad = metrics.tmOverhang + metrics.tmAveCharWidth / 2 + 1;
    RECT area = {x - pad, y, x + size.cx + pad, y + std::max<LONG>(size.cy, metrics.tmHeight)};
    RECT visible = {};
    // Text outside the clip ends here, before a scratch bitmap is created.
    if (!::IntersectRect(&visible, &area, &m_clip)) return;
    Dib scratch;
    if (!scratch.create(area.right - area.left, area.bottom - area.top)) return;
    {
        // The inner block ends the selection before the scratch bitmap is destroyed. The flush
        // makes GDI finish its batched drawing before the bits are read directly.
        SelectScope bitmap(dc, scratch.bitmap.get());
        ::SetBkMode(dc, TRANSPARENT);
        ::SetTextColor(dc, RGB(255, 255, 255));
        ::TextOutW(dc, pad, 0, text.c_str(), static_cast<int>(text.size()));
        ::GdiFlush();
    }
    // The text colour is not premultiplied; the loop multiplies it by the coverage.
    const DWORD alpha = argb >> 24, red = (argb >> 16) & 0xFF, green = (argb >> 8) & 0xFF, blue = argb & 0xFF;
    for (int py = visible.top; py < visible.bottom; ++py) {
        const DWORD* source = scratch.bits + static_cast<size_t>(py - area.top) * scratch.width;
        DWORD* target = m_dib.bits + static_cast<size_t>(py) * m_dib.width;
        for (int px = visible.left; px < visible.right; ++px) {
            DWORD s = source[px - area.left];
            // Subpixel smoothing can give the three channels different values; the strongest
            // counts, so the text gets no colour fringes.
            DWORD coverage = std::max({(s >> 16) & 0xFF, (s >> 8) & 0xFF, s & 0xFF});
            if (coverage == 0) continue;
            // With opaque red and coverage 128 on a transparent pixel, a is 128 and the result is
            // 0x80800000, which is premultiplied like the rest of the canvas.
            DWORD a = coverage * alpha / 255, keep = 255 - a;
            DWORD d = target[px];
            DWORD outA = a + ((d >> 24) * keep) / 255;
            DWORD outR = (red * a) / 255 + (((d >> 16) & 0xFF) * keep) / 255;
            DWORD outG = (green * a) / 255 + (((d >> 8) & 0xFF) * keep) / 255;
            DWORD outB = (blue * a) / 255 + ((d & 0xFF) * keep) / 255;
            target[px] = (outA << 24) | (outR << 16) | (outG << 8) | outB;
        }
    }
}

}  // namespace ui
