// Downloaded pictures: whether a file is a picture, and a PNG turned into a standard Windows icon file.
#include "model/PictureFiles.h"

#include <algorithm>
#include <memory>

#include "ui/Canvas.h"
#include "utility/FileHandle.h"
#include "utility/log.h"

namespace {

// The whole file when it is within the picture limit; empty otherwise.
std::string readPictureBytes(const std::wstring& path) {
    utility::FileHandle file;
    // The size is checked before anything is allocated, so an oversized download costs no memory.
    if (!file.openRead(path) || file.size() == 0 || file.size() > kMaxPictureBytes) return {};
    std::string bytes(file.size(), '\0');
    DWORD done = 0;
    // A read may deliver less than asked, so it is repeated from where the last one ended. A read
    // of zero bytes before the end gives an empty result, never a partial picture.
    while (done < bytes.size()) {
        DWORD n = file.read(&bytes[done], static_cast<DWORD>(bytes.size()) - done);
        if (n == 0) return {};
        done += n;
    }
    return bytes;
}

// A picture that claims huge dimensions is refused by the decoder, like one that does not decode.
std::shared_ptr<ui::Image> decodePicture(const std::wstring& path) {
    const std::string bytes = readPictureBytes(path);
    return bytes.empty() ? nullptr : ui::decodeImage(bytes);
}

// Icon files are little-endian: 0x0120 is written as 20 01. The masks also keep sign extension out
// of the bytes.
void put16(std::string& out, unsigned value) {
    out += static_cast<char>(value & 0xff);
    out += static_cast<char>((value >> 8) & 0xff);
}

void put32(std::string& out, DWORD value) {
    put16(out, value & 0xffff);
    put16(out, value >> 16);
}

// Icon pixels carry straight alpha, so each colour is divided by its alpha again, rounded to
// nearest. With alpha 128 a stored 64 becomes (64 * 255 + 64) / 128 = 128. Alpha 0 returns early
// to avoid dividing by zero, and the cap at 255 catches a colour larger than its alpha.
DWORD unpremultiply(DWORD argb) {
    const DWORD a = argb >> 24;
    if (a == 0) return 0;
    if (a == 255) return argb;
    auto channel = [a](DWORD c) { return std::min<DWORD>(255, (c * 255 + a / 2) / a); };
    return a << 24 | channel((argb >> 16) & 0xff) << 16 | channel((argb >> 8) & 0xff) << 8 | channel(argb & 0xff);
}

}  // namespace

bool isPictureFile(const std::wstring& path) { return decodePicture(path) != nullptr; }

IconImage fitIntoSquare(const std::vector<DWORD>& premultiplied, int width, int height, int size) {
    IconImage image;
    image.size = size;
    image.pixels.assign(static_cast<size_t>(size) * size, 0);
    // Unusable dimensions, or fewer pixels than they claim, give back the blank image; the loops
    // below index the source without further checks.
    if (width <= 0 || height <= 0 || size <= 0 || premultiplied.size() < static_cast<size_t>(width) * height) {
        return image;
    }
    // The longer side fills the square. A 100 by 50 picture in a 16 pixel square has scale 0.16,
    // so it becomes 16 by 8 with left 0 and top 4. The minimum of 1 keeps a very thin picture from
    // vanishing.
    const double scale = static_cast<double>(size) / std::max(width, height);
    const int fittedWidth = std::max(1, static_cast<int>(width * scale + 0.5));
    const int fittedHeight = std::max(1, static_cast<int>(height * scale + 0.5));
    const int left = (size - fittedWidth) / 2, top = (size - fittedHeight) / 2;
    // Source columns (or rows) [first, last) that one target pixel covers.
    auto span = [](int target, int fitted, int source, int& first, int& last) {
        // From 100 source columns to 16, target 0 covers [0, 6) and target 1 covers [6, 12). From
        // 10 to 16, target 0 would cover [0, 0), so it is widened to one column. The range is
        // never empty, which keeps count below from being zero.
        first = static_cast<int>(static_cast<long long>(target) * source / fitted);
        last = static_cast<int>((static_cast<long long>(target) + 1) * source / fitted);
        if (last <= first) last = first + 1;
        last = std::min(last, source);
        first = std::min(first, last - 1);
    };
    for (int y = 0; y < fittedHeight; ++y) {
        int y0, y1;
        span(y, fittedHeight, height, y0, y1);
        for (int x = 0; x < fittedWidth; ++x) {
            int x0, x1;
            span(x, fittedWidth, width, x0, x1);
            // The four channels are summed while still premultiplied, so transparent pixels add no
            // colour to the edges; unpremultiply runs only on the average.
            unsigned long long sum[4] = {};
            for (int sy = y0; sy < y1; ++sy) {
                for (int sx = x0; sx < x1; ++sx) {
                    const DWORD p = premultiplied[static_cast<size_t>(sy) * width + sx];
                    for (int c = 0; c < 4; ++c) sum[c] += (p >> (8 * c)) & 0xff;
                }
            }
            const unsigned long long count = static_cast<unsigned long long>(y1 - y0) * (x1 - x0);
            DWORD averaged = 0;
            for (int c = 0; c < 4; ++c) averaged |= static_cast<DWORD>((sum[c] + count / 2) / count) << (8 * c);
            image.pixels[static_cast<size_t>(top + y) * size + left + x] = unpremultiply(averaged);
        }
    }
    return image;
}

std::string buildIconFile(const std::vector<IconImage>& images) {
    std::string out;
    put16(out, 0);  // reserved
    put16(out, 1);  // an icon, not a cursor
    put16(out, static_cast<unsigned>(images.size()));
    std::vector<std::string> bodies;
    for (const IconImage& image : images) {
        const int size = image.size;
        // Mask rows are padded to whole 32-bit units: 4 bytes for 16 pixels, 8 for 48 and 32 for
        // 256.
        const DWORD maskStride = static_cast<DWORD>((size + 31) / 32 * 4);
        const DWORD colourBytes = static_cast<DWORD>(size) * size * 4;
        std::string body;
        put32(body, 40);                       // BITMAPINFOHEADER
        put32(body, static_cast<DWORD>(size));
        put32(body, static_cast<DWORD>(size) * 2);  // colour and mask, one above the other
        put16(body, 1);
        put16(body, 32);
        put32(body, BI_RGB);
        put32(body, colourBytes + maskStride * size);
        for (int i = 0; i < 4; ++i) put32(body, 0);
        // Rows go from the last to the first because a DIB with positive height is stored
        // bottom-up. put32 turns 0xAARRGGBB into the byte order blue, green, red, alpha.
        for (int y = size - 1; y >= 0; --y) {
            for (int x = 0; x < size; ++x) put32(body, image.pixels[static_cast<size_t>(y) * size + x]);
        }
        for (int y = size - 1; y >= 0; --y) {
            std::string row(maskStride, '\0');
            for (int x = 0; x < size; ++x) {
                if ((image.pixels[static_cast<size_t>(y) * size + x] >> 24) == 0) {
                    // The leftmost pixel is the highest bit: x = 10 sets 0x20 in byte 1.
                    row[x / 8] = static_cast<char>(row[x / 8] | (0x80 >> (x % 8)));
                }
            }
            body += row;
        }
        bodies.push_back(std::move(body));
    }
    // The bodies follow the 6 byte header and one 16 byte entry per image, so with four images the
    // first starts at 70. A 16 pixel body takes 40 + 1024 + 64 = 1128 bytes, which puts the next
    // at 1198. The bodies are built first because each entry needs its size.
    DWORD offset = static_cast<DWORD>(6 + 16 * images.size());
    for (size_t i = 0; i < images.size(); ++i) {
        const int size = images[i].size;
        out += static_cast<char>(size >= 256 ? 0 : size);  // 0 stands for 256
        out += static_cast<char>(size >= 256 ? 0 : size);
        out += '\0';  // no palette
        out += '\0';
        put16(out, 1);   // planes
        put16(out, 32);  // bits per pixel
        put32(out, static_cast<DWORD>(bodies[i].size()));
        put32(out, offset);
        offset += static_cast<DWORD>(bodies[i].size());
    }
    for (const std::string& body : bodies) out += body;
    return out;
}

bool convertPictureToIcon(const std::wstring& picturePath, const std::wstring& iconPath) {
    static const char kFn[] = "convertPictureToIcon";
    const std::shared_ptr<ui::Image> picture = decodePicture(picturePath);
    if (!picture) {
        writeLog(kFn, __LINE__, L"not a picture: %s", picturePath.c_str());
        return false;
    }
    std::vector<IconImage> images;
    // Every size is made from the original picture, not from the next larger icon, so rounding
    // does not add up.
    for (int size : {16, 32, 48, 256}) images.push_back(fitIntoSquare(picture->pixels, picture->width, picture->height, size));
    const std::string bytes = buildIconFile(images);
    utility::FileHandle file;
    if (!file.create(iconPath) || !file.write(bytes.data(), static_cast<DWORD>(bytes.size()))) {
        writeLog(kFn, __LINE__, L"icon not written: %s %d", iconPath.c_str(), static_cast<int>(::GetLastError()));
        // Closed before the deletion, as an open handle can keep Windows from removing the file.
        // The error number is logged first, since these calls may change it.
        file.close();
        ::DeleteFileW(iconPath.c_str());
        return false;
    }
    return true;
}
