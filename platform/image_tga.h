#pragma once
// Our own TGA decoder: colour-mapped, true-colour and grey images, plain or
// run-length encoded (types 1, 2, 3, 9, 10, 11); 8, 15, 16, 24 and 32 bits;
// any origin corner. A TGA 2.0 footer after the pixels is ignored.
#include <cstddef>
#include <cstdint>

#include "platform/image_types.h"

namespace plat {

// TGA has no magic number: true when the 18-byte header is one we decode
// (known image type, matching depth, non-zero size).
bool LooksLikeTga(const uint8_t* data, size_t size);

// Decodes a TGA file held in memory into RGBA. Alpha comes from 32-bit
// pixels, the attribute bit of 16-bit pixels, grey+alpha pixels or such
// colour-map entries; when the header declares no alpha bits and every alpha
// value is 0, the image is opaque. 0, or -1 for truncated, corrupt,
// unsupported or oversized data (out is left empty).
int DecodeTga(const uint8_t* data, size_t size, IMAGE& out);

}  // namespace plat
