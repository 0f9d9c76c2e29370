/*
 * Builds every mip level of a power-of-two RGBA image on the CPU. BuildMipLevels checks the image
 * first. It then halves the newest level into the next one with HalveInto, until both sides are 1.
 * Each new texel blends a two-by-two block through Half.
 */
#include "platform/mipmaps.h"

#include <algorithm>
#include <new>

#include "platform/image_bytes.h"

namespace plat {
namespace {

bool IsPowerOfTwo(int v) { return v > 0 && (v & (v - 1)) == 0; }

// Halfway between p and q in 8.8 fixed point, rounded.
inline int Half(int p, int q) { return p + (((q - p) * 128 + 128) >> 8); }

void HalveInto(const IMAGE& src, IMAGE& dst) {
  const int sw = src.width;
  // A step of 0 makes a and b, or row0 and row1, the same texel. A 4 x 1 source thus blends only
  // horizontal pairs.
  const int x_step = src.width > 1 ? 1 : 0;  // a side of 1 stays 1
  const int y_step = src.height > 1 ? 1 : 0;
  for (int y = 0; y < dst.height; ++y) {
    const uint8_t* row0 = &src.pixels[size_t(y << y_step) * sw * 4];
    const uint8_t* row1 = row0 + size_t(y_step) * sw * 4;
    uint8_t* out = &dst.pixels[size_t(y) * dst.width * 4];
    for (int x = 0; x < dst.width; ++x, out += 4) {
      const size_t a = size_t(x << x_step) * 4;
      const size_t b = a + size_t(x_step) * 4;
      for (int c = 0; c < 4; ++c) {
        out[c] = uint8_t(Half(Half(row0[a + c], row0[b + c]), Half(row1[a + c], row1[b + c])));
      }
    }
  }
}

}  // namespace

bool CpuMipmapsFit(const IMAGE& image) {
  return IsPowerOfTwo(image.width) && IsPowerOfTwo(image.height);
}

int BuildMipLevels(const IMAGE& image, std::vector<IMAGE>& levels) {
  levels.clear();
  if (!CpuMipmapsFit(image) || !ImageSizeAllowed(image.width, image.height) ||
      image.pixels.size() != size_t(image.width) * size_t(image.height) * 4) {
    return -1;
  }
  try {
    levels.reserve(32);  // no reallocation while `above` points into it
    const IMAGE* above = &image;
    // An 8 x 2 image gives three levels: 4 x 1, 2 x 1 and 1 x 1. The count is the log2 of the
    // longer side.
    while (above->width > 1 || above->height > 1) {
      IMAGE level;
      level.width = std::max(1, above->width / 2);
      level.height = std::max(1, above->height / 2);
      level.has_alpha = image.has_alpha;
      level.pixels.resize(size_t(level.width) * size_t(level.height) * 4);
      HalveInto(*above, level);
      levels.push_back(std::move(level));
      above = &levels.back();
    }
  } catch (const std::bad_alloc&) {
    // Swapping with an empty vector frees the capacity too, so a failure returns an empty list.
    std::vector<IMAGE>().swap(levels);
    return -1;
  }
  return 0;
}

}  // namespace plat
