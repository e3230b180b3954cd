// The largest picture whose pixels are allocated, and the size a picture's header declares.
#include "ui/PictureSize.h"

namespace ui {

namespace {

// Finds a picture's declared sides in its raw bytes and judges whether sides are small enough.
// declaredPictureSize picks the format by signature, then reads fixed offsets or, for JPEG, walks
// the segments. The byte readers check no bounds, so each caller tests the length first. Parsed
// sides may still be zero or huge; pictureSizeAllowed is the separate test for that.
uint64_t byteAt(const std::string& bytes, size_t at) { return static_cast<unsigned char>(bytes[at]); }

uint64_t bigEndian16(const std::string& b, size_t at) { return byteAt(b, at) << 8 | byteAt(b, at + 1); }
uint64_t bigEndian32(const std::string& b, size_t at) { return bigEndian16(b, at) << 16 | bigEndian16(b, at + 2); }
uint64_t littleEndian16(const std::string& b, size_t at) { return byteAt(b, at + 1) << 8 | byteAt(b, at); }
uint64_t littleEndian32(const std::string& b, size_t at) {
    return littleEndian16(b, at + 2) << 16 | littleEndian16(b, at);
}

bool startsWith(const std::string& bytes, const char* prefix, size_t length) {
    return bytes.size() >= length && bytes.compare(0, length, prefix, length) == 0;
}

// The first start-of-frame segment's size; segments are walked by their lengths.
bool jpegSize(const std::string& b, uint64_t* width, uint64_t* height) {
    // Past the FF D8 that the caller has matched.
    size_t at = 2;
    while (at + 4 <= b.size()) {
        if (byteAt(b, at) != 0xFF) return false;
        const uint64_t marker = byteAt(b, at + 1);
        // Moves one byte only, since the next FF may be the one that starts the marker.
        if (marker == 0xFF) {  // fill byte
            ++at;
            continue;
        }
        if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {  // no length
            at += 2;
            continue;
        }
        if (marker == 0xD9 || marker == 0xDA) return false;  // end of image, or scan data before a frame
        const uint64_t length = bigEndian16(b, at + 2);
        // C4, C8 and CC lie in the range but do not start a frame.
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame) {
            // The sides follow marker (2), length (2) and precision (1), so they end at byte 9.
            if (at + 9 > b.size()) return false;
            *height = bigEndian16(b, at + 5);
            *width = bigEndian16(b, at + 7);
            return true;
        }
        // The length counts its own two bytes but not the marker: 16 at offset 2 leads to offset
        // 20.
        if (length < 2) return false;
        at += 2 + static_cast<size_t>(length);
    }
    return false;
}

}  // namespace

bool pictureSizeAllowed(uint64_t width, uint64_t height) {
    if (width == 0 || height == 0 || width > kMaxPictureSide || height > kMaxPictureSide) return false;
    // The side limit alone would let 1 GiB through; 8192 x 4096 comes to exactly 128 MiB and
    // passes.
    return width * height * 4 <= kMaxPicturePixelBytes;  // both sides are small here: no wrap
}

bool declaredPictureSize(const std::string& b, uint64_t* width, uint64_t* height) {
    if (startsWith(b, "\x89PNG\r\n\x1a\n", 8)) {
        // Signature (8), chunk length (4), chunk type (4) and two sides (8) make 24.
        if (b.size() < 24 || b.compare(12, 4, "IHDR") != 0) return false;
        *width = bigEndian32(b, 16);
        *height = bigEndian32(b, 20);
        return true;
    }
    if (startsWith(b, "GIF87a", 6) || startsWith(b, "GIF89a", 6)) {
        if (b.size() < 10) return false;
        *width = littleEndian16(b, 6);
        *height = littleEndian16(b, 8);
        return true;
    }
    if (startsWith(b, "BM", 2)) {
        if (b.size() < 18) return false;
        // The info header starts after the 14-byte file header with its own size, which tells the
        // two layouts apart.
        if (littleEndian32(b, 14) == 12) {  // the old core header: 16-bit sides
            if (b.size() < 22) return false;
            *width = littleEndian16(b, 18);
            *height = littleEndian16(b, 20);
            return true;
        }
        if (b.size() < 26) return false;
        // Signed sides; a negative height means rows from the top.
        const int32_t w = static_cast<int32_t>(static_cast<uint32_t>(littleEndian32(b, 18)));
        // Widened before it is negated below, so -2147483648 does not overflow. A negative width
        // becomes 0, which pictureSizeAllowed refuses.
        const int32_t h = static_cast<int32_t>(static_cast<uint32_t>(littleEndian32(b, 22)));
        *width = w < 0 ? 0 : static_cast<uint64_t>(w);
        *height = h < 0 ? static_cast<uint64_t>(-static_cast<int64_t>(h)) : static_cast<uint64_t>(h);
        return true;
    }
    if (startsWith(b, "\xFF\xD8", 2)) return jpegSize(b, width, height);
    // As on every false return, the outputs are left unwritten.
    return false;
}

}  // namespace ui
