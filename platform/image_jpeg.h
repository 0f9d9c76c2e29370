#pragma once
// JPEG decoding through libjpeg(-turbo): baseline and progressive, YCbCr,
// RGB, greyscale, CMYK and YCCK, always into opaque RGBA8.
#include <cstddef>
#include <cstdint>

#include "platform/image_types.h"

namespace plat {

// True when the data starts with a JPEG start-of-image marker.
bool LooksLikeJpeg(const uint8_t* data, size_t size);

// Decodes a JPEG file held in memory into opaque RGBA. Data that ends early or
// whose entropy-coded data is corrupt is refused, as are oversized images
// and images whose pixel count the file's size cannot account for. 0, or -1
// (out is left empty).
int DecodeJpeg(const uint8_t* data, size_t size, IMAGE& out);

}  // namespace plat
