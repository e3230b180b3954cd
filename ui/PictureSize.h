// The largest picture whose pixels are allocated, and the size a picture's header declares.
#pragma once

#include <cstdint>
#include <string>

namespace ui {

// A window or icon picture is far smaller; the byte total also keeps a 32-bit process's buffer in reach.
constexpr uint64_t kMaxPictureSide = 16384;
constexpr uint64_t kMaxPicturePixelBytes = 128ull * 1024 * 1024;

// Whether width x height pixels of 4 bytes may be allocated: both sides at least 1 and at most the
// side limit, and the bytes within the total. 64-bit arithmetic, so no size wraps.
bool pictureSizeAllowed(uint64_t width, uint64_t height);

// The width and height that a PNG, GIF, BMP or JPEG header declares, read before anything is decoded;
// false for other bytes or a header cut short.
bool declaredPictureSize(const std::string& bytes, uint64_t* width, uint64_t* height);

}  // namespace ui
