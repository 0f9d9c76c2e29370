#pragma once
#include <cstdint>
#include <vector>

namespace plat {

// The program's window icon, drawn in code: two overlapping discs (a stereo
// pair) on a dark rounded square. Fills size x size RGBA pixels, rows top to
// bottom. 0, or -1 for a size outside 16..256.
int MakeWindowIcon(int size, std::vector<uint8_t>& rgba);

}  // namespace plat
