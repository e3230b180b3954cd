// Downloaded pictures: whether a file is a picture, and a PNG turned into a standard Windows icon file.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

// Pictures for the window and the emulator are far smaller; a longer download is not one.
constexpr uint64_t kMaxPictureBytes = 16 * 1024 * 1024;

// The file is within the size limit and decodes (GDI+) as a PNG, JPEG, BMP, GIF or icon picture.
bool isPictureFile(const std::wstring& path);

// Reads the PNG (or any picture GDI+ decodes) and writes an .ico with 16, 32, 48 and 256 pixel images,
// the picture fitted into each square with its aspect kept. False, with nothing written, when the
// picture cannot be read.
bool convertPictureToIcon(const std::wstring& picturePath, const std::wstring& iconPath);

// One square icon image: straight (not premultiplied) 32-bit pixels 0xAARRGGBB, rows from the top.
struct IconImage {
    int size = 0;
    std::vector<DWORD> pixels;
};

// The picture (premultiplied 0xAARRGGBB, rows from the top) fitted into a square of this size, centred,
// with its aspect kept: averaged where it shrinks, nearest pixel where it grows; the rest transparent.
IconImage fitIntoSquare(const std::vector<DWORD>& premultiplied, int width, int height, int size);

// The .ico file's bytes: a directory, then per image a 32-bit DIB (colour rows bottom-up, then the 1-bit
// mask that marks fully transparent pixels).
std::string buildIconFile(const std::vector<IconImage>& images);
