#pragma once
// Key values as the bake cache stores them: the 32-bit patterns of one key
// set's floats, each minus the pattern one stride before it (the same
// channel of the previous key), split into four byte planes (all the lowest
// bytes, then all the next, ...). Neighbouring keys of a baked motion move
// little, so the differences are small numbers whose upper planes are
// nearly all 0x00 or 0xFF runs: zstd finds them as long matches instead of
// float noise. Integer differences of bit patterns undo exactly, whatever
// the floats hold (NaNs, infinities, signed zeros): the round trip is bit
// for bit.
#include <cstddef>
#include <cstdint>

// Writes the planes of count floats (4 * count bytes) to out. A stride of
// 0 is taken as 1.
void PackKeyPlanes(const float* values, size_t count, size_t stride, uint8_t* out);

// Reads the planes of count floats (4 * count bytes at in) back into values.
void UnpackKeyPlanes(const uint8_t* in, size_t count, size_t stride, float* values);
