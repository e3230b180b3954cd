// Pictures made by the tests: PNG files of known pixels, built with zlib.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

namespace qxtest {

// A PNG (8-bit RGBA) whose pixel at (x, y) is pixel(x, y) as 0xAARRGGBB; paddingBytes of an ancillary
// chunk that decoders skip make the file larger without changing the picture.
std::string makePng(int width, int height, const std::function<DWORD(int x, int y)>& pixel, size_t paddingBytes = 0);

// The test picture: 64 x 40, its left half opaque red, its right half opaque blue, the top-left 8 x 8
// pixels fully transparent.
std::string testPicture(size_t paddingBytes = 0);

// The same PNG claiming other dimensions in its header (with a valid checksum); its data stays as it was.
std::string withClaimedSize(const std::string& png, unsigned long width, unsigned long height);

// Base64 for routes that answer with bytes.
std::string base64(const std::string& bytes);

}  // namespace qxtest
