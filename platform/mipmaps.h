#pragma once
// Mipmaps made on the CPU, so that they can be built on a helper thread
// beside the loading and the GL driver is spared its own mipmap pass (in the
// software driver that pass first compiles a shader of its own). Each level
// halves the one above it: every texel is the two-by-two block above it,
// blended in 8-bit fixed point (the horizontal pairs first, then the two
// results), the same arithmetic and rounding as the driver's own filter.
#include <vector>

#include "platform/image.h"

namespace plat {

// True when the image's sides are powers of two, the sizes whose levels are
// made here; other sizes keep the driver's mipmaps.
bool CpuMipmapsFit(const IMAGE& image);

// The levels below the image, each half the size of the one before, down to
// 1 x 1 (a side stops halving at 1). 0, or -1 (bad image, out of memory).
int BuildMipLevels(const IMAGE& image, std::vector<IMAGE>& levels);

}  // namespace plat
