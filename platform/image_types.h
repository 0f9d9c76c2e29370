#pragma once
// The decoded image record, shared by the image operations and every
// decoder (which fill it without needing the operations).
#include <cstdint>
#include <vector>

namespace plat {

// A decoded image: 8-bit RGBA pixels, rows top to bottom. has_alpha tells
// whether the source carried an alpha channel (an image without one has
// alpha 255 everywhere).
struct IMAGE {
  int width = 0;
  int height = 0;
  bool has_alpha = false;
  std::vector<uint8_t> pixels;  // width * height * 4 bytes, RGBA
};

}  // namespace plat
