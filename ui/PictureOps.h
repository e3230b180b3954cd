// Operations on decoded pictures for the image control: resampling a part of a picture to a size,
// and a mask's alpha laid over a picture.
#pragma once

#include <windows.h>

#include <memory>

#include "ui/Canvas.h"

namespace ui {

// The source rectangle of the picture resampled to width x height by area averaging (each target
// pixel is the mean of the source area it covers); null for an empty or out-of-range rectangle.
std::shared_ptr<Image> resamplePicture(const Image& picture, const RECT& source, int width, int height);
// Multiplies every pixel of the picture (premultiplied) by the alpha of the mask's pixel at the same
// place; the mask must have the picture's size, else nothing changes and false is returned.
bool applyMask(Image& picture, const Image& mask);

}  // namespace ui
