#pragma once
// PNG decoding through libpng: every colour type and bit depth becomes RGBA8.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/image_types.h"

namespace plat {

// True when the data starts with the PNG signature.
bool LooksLikePng(const uint8_t* data, size_t size);

// Decodes a PNG file held in memory into RGBA (16-bit samples are scaled to
// 8 bits, palettes and grey expanded, tRNS turned into alpha). has_alpha is
// set for colour types with alpha and for images with a tRNS chunk. 0, or -1
// for truncated, corrupt or oversized data (out is left empty).
int DecodePng(const uint8_t* data, size_t size, IMAGE& out);

// Encodes an 8-bit RGB PNG of RGB rows (top to bottom, 3 bytes a pixel).
// Empty for a bad size, a null pointer or a failure inside libpng.
std::vector<uint8_t> EncodePng24(int width, int height, const uint8_t* rgb_top_down);

}  // namespace plat
