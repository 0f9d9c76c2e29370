#pragma once
// Our own BMP decoder: OS/2 core headers and BITMAPINFOHEADER with its later
// versions (V4, V5); 1, 4 and 8 bits with palettes, 16, 24 and 32 bits;
// bottom-up and top-down rows; uncompressed, bit fields and RLE8/RLE4.
#include <cstddef>
#include <cstdint>

#include "platform/image_types.h"

namespace plat {

// True when the data starts like a BMP file ("BM").
bool LooksLikeBmp(const uint8_t* data, size_t size);

// Decodes a BMP file held in memory into RGBA. A 32-bit file (or one whose
// bit fields carry alpha) has alpha when some alpha value is non-zero; when
// every alpha value is 0 it decodes opaque if zero_alpha_opaque is set, and
// otherwise keeps alpha 0 as stored (has_alpha set). 0, or -1 for truncated,
// corrupt, unsupported or oversized data (out is left empty).
int DecodeBmp(const uint8_t* data, size_t size, bool zero_alpha_opaque, IMAGE& out);

}  // namespace plat
