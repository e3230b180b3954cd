// Pictures made by the tests: PNG files of known pixels, built with zlib.
#include "support/pictures.h"

#include <zlib.h>

#include "utility/ustring.h"

namespace qxtest {

namespace {

// Builds PNG files in memory, so that a test knows the colour of each pixel. makePng turns a pixel
// callback into rows, compresses them and writes the header, optional padding and the data as
// chunks with length and checksum. testPicture is a fixed sample made that way, and
// withClaimedSize changes the stated size of a finished file. The format stores its numbers with
// the high byte first, which put32 does.
void put32(std::string& out, unsigned long value) {
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xff);
}

void chunk(std::string& png, const char* type, const std::string& data) {
    // The length counts the data alone, the checksum also the type: IEND has length 0 but a
    // checksum over four bytes.
    put32(png, static_cast<unsigned long>(data.size()));
    const std::string typed = std::string(type, 4) + data;
    png += typed;
    put32(png, crc32(0, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size())));
}

}  // namespace

std::string makePng(int width, int height, const std::function<DWORD(int x, int y)>& pixel, size_t paddingBytes) {
    std::string rows;
    for (int y = 0; y < height; ++y) {
        rows += '\0';  // no filter
        for (int x = 0; x < width; ++x) {
            const DWORD argb = pixel(x, y);
            // The callback gives ARGB, the file holds RGBA: 0xFFFF0000, opaque red, is stored as
            // FF 00 00 FF.
            rows += static_cast<char>((argb >> 16) & 0xff);
            rows += static_cast<char>((argb >> 8) & 0xff);
            rows += static_cast<char>(argb & 0xff);
            rows += static_cast<char>(argb >> 24);
        }
    }
    // This is the largest size the result can have; compress2 replaces it with the real one, to
    // which the string is then cut.
    uLongf packedSize = compressBound(static_cast<uLong>(rows.size()));
    std::string packed(packedSize, '\0');
    compress2(reinterpret_cast<Bytef*>(&packed[0]), &packedSize, reinterpret_cast<const Bytef*>(rows.data()),
              static_cast<uLong>(rows.size()), 9);
    packed.resize(packedSize);

    std::string header;
    put32(header, static_cast<unsigned long>(width));
    put32(header, static_cast<unsigned long>(height));
    header += std::string("\x08\x06\x00\x00\x00", 5);  // 8 bits, RGBA, deflate, no filter set, no interlace
    std::string png = "\x89PNG\r\n\x1a\n";
    chunk(png, "IHDR", header);
    // The small first letter marks the chunk as one that decoders may skip, so the file grows and
    // the picture stays the same.
    if (paddingBytes > 0) chunk(png, "qxPd", std::string(paddingBytes, 'p'));
    chunk(png, "IDAT", packed);
    chunk(png, "IEND", "");
    return png;
}

std::string testPicture(size_t paddingBytes) {
    return makePng(
        64, 40,
        [](int x, int y) -> DWORD {
            if (x < 8 && y < 8) return 0;
            return x < 32 ? 0xFFFF0000 : 0xFF0000FF;
        },
        paddingBytes);
}

std::string withClaimedSize(const std::string& png, unsigned long width, unsigned long height) {
    // Signature (8), length (4), "IHDR" (4), then width and height; the checksum covers type and data.
    std::string changed = png;
    std::string size;
    put32(size, width);
    put32(size, height);
    changed.replace(16, 8, size);
    std::string crc;
    // From offset 12, 4 bytes of type and 13 of header data make 17, which puts the checksum at
    // 29.
    put32(crc, crc32(0, reinterpret_cast<const Bytef*>(changed.data() + 12), 17));
    changed.replace(29, 4, crc);
    return changed;
}

std::string base64(const std::string& bytes) { return utility::base64Encode(bytes); }

}  // namespace qxtest
