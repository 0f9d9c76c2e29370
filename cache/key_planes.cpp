/*
 * Delta-codes float bit patterns per channel and splits them into byte planes, and reverses both
 * steps.
 */
#include "cache/key_planes.h"

#include <cstring>

namespace {

uint32_t Bits(float f) {
  uint32_t u = 0;
  std::memcpy(&u, &f, sizeof u);
  return u;
}

float FromBits(uint32_t u) {
  float f = 0.0f;
  std::memcpy(&f, &u, sizeof f);
  return f;
}

}  // namespace

void PackKeyPlanes(const float* values, size_t count, size_t stride, uint8_t* out) {
  if (stride == 0) stride = 1;
  uint8_t* planes[4] = {out, out + count, out + 2 * count, out + 3 * count};
  for (size_t i = 0; i < count; ++i) {
    const uint32_t bits = Bits(values[i]);
    // The first stride values have no predecessor and are stored raw; later differences wrap
    // modulo 2^32, which the addition when unpacking undoes. With stride 3, value 3 is stored as
    // its bits minus those of value 0.
    const uint32_t d = i < stride ? bits : bits - Bits(values[i - stride]);
    for (int b = 0; b < 4; ++b) planes[b][i] = static_cast<uint8_t>(d >> (8 * b));
  }
}

void UnpackKeyPlanes(const uint8_t* in, size_t count, size_t stride, float* values) {
  if (stride == 0) stride = 1;
  const uint8_t* p0 = in;
  const uint8_t* p1 = in + count;
  const uint8_t* p2 = in + 2 * count;
  const uint8_t* p3 = in + 3 * count;
  for (size_t i = 0; i < count; ++i) {
    const uint32_t d =
        uint32_t{p0[i]} | uint32_t{p1[i]} << 8 | uint32_t{p2[i]} << 16 | uint32_t{p3[i]} << 24;
    // Adds the already restored value one stride back, so values must be rebuilt in index order.
    values[i] = FromBits(i < stride ? d : d + Bits(values[i - stride]));
  }
}
