// Operations on decoded pictures for the image control: resampling a part of a picture to a size,
// and a mask's alpha laid over a picture.
#include "ui/PictureOps.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace ui {

namespace {

// One source pixel's share of a target pixel along one axis.
struct Tap {
    int source;
    double weight;
};

// For each of count target pixels, the source pixels (from first, sourceLength of them) it covers.
std::vector<std::vector<Tap>> areaTaps(int first, int sourceLength, int count) {
    std::vector<std::vector<Tap>> taps(static_cast<size_t>(count));
    const double step = static_cast<double>(sourceLength) / count;
    for (int t = 0; t < count; ++t) {
        const double begin = t * step, end = (t + 1) * step;
        const int last = std::min(sourceLength, static_cast<int>(std::ceil(end)));
        for (int s = static_cast<int>(std::floor(begin)); s < last; ++s) {
            double covered = std::min(end, s + 1.0) - std::max(begin, static_cast<double>(s));
            if (covered > 0) taps[static_cast<size_t>(t)].push_back({first + s, covered / step});
        }
    }
    return taps;
}

}  // namespace

std::shared_ptr<Image> resamplePicture(const Image& picture, const RECT& source, int width, int height) {
    const int sw = source.right - source.left, sh = source.bottom - source.top;
    if (width <= 0 || height <= 0 || sw <= 0 || sh <= 0 || source.left < 0 || source.top < 0 ||
        source.right > picture.width || source.bottom > picture.height ||
        picture.pixels.size() < static_cast<size_t>(picture.width) * picture.height) {
        return nullptr;
    }
    const auto columns = areaTaps(source.left, sw, width);
    const auto rows = areaTaps(source.top, sh, height);
    // Across first (every source row of the rectangle), then down; four channels as doubles.
    std::vector<double> across(static_cast<size_t>(sh) * width * 4, 0.0);
    for (int y = 0; y < sh; ++y) {
        const DWORD* line = picture.pixels.data() + static_cast<size_t>(source.top + y) * picture.width;
        for (int x = 0; x < width; ++x) {
            double* out = &across[(static_cast<size_t>(y) * width + x) * 4];
            for (const Tap& tap : columns[static_cast<size_t>(x)]) {
                const DWORD p = line[tap.source];
                for (int c = 0; c < 4; ++c) out[c] += ((p >> (8 * c)) & 0xFF) * tap.weight;
            }
        }
    }
    auto result = std::make_shared<Image>();
    result->width = width;
    result->height = height;
    result->pixels.assign(static_cast<size_t>(width) * height, 0u);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            double sum[4] = {};
            for (const Tap& tap : rows[static_cast<size_t>(y)]) {
                const double* in = &across[(static_cast<size_t>(tap.source - source.top) * width + x) * 4];
                for (int c = 0; c < 4; ++c) sum[c] += in[c] * tap.weight;
            }
            DWORD p = 0;
            for (int c = 0; c < 4; ++c) {
                p |= static_cast<DWORD>(std::clamp(std::lround(sum[c]), 0L, 255L)) << (8 * c);
            }
            result->pixels[static_cast<size_t>(y) * width + x] = p;
        }
    }
    return result;
}

bool applyMask(Image& picture, const Image& mask) {
    if (mask.width != picture.width || mask.height != picture.height || mask.pixels.size() != picture.pixels.size()) {
        return false;
    }
    for (size_t i = 0; i < picture.pixels.size(); ++i) {
        const DWORD alpha = mask.pixels[i] >> 24, p = picture.pixels[i];
        DWORD out = 0;
        for (int c = 0; c < 4; ++c) out |= ((((p >> (8 * c)) & 0xFF) * alpha + 127) / 255) << (8 * c);
        picture.pixels[i] = out;
    }
    return true;
}

}  // namespace ui
