#pragma once
// A 64-bit finaliser that spreads every input bit over the whole value: the
// digests of position welding and the skin-bone keys are built from it.
#include <cstdint>

inline uint64_t Mix64(uint64_t v) {
  v ^= v >> 33;
  v *= 0xff51afd7ed558ccdull;
  v ^= v >> 33;
  v *= 0xc4ceb9fe1a85ec53ull;
  v ^= v >> 33;
  return v;
}
