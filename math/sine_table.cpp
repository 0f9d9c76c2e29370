#include "math/sine_table.h"

#include <array>
#include <cmath>

namespace {

std::array<float, kSineTableSize> BuildSineTable() {
  std::array<float, kSineTableSize> table{};
  const float pi = 3.14159265358979f;
  for (int i = 0; i < kSineTableSize; ++i) {
    table[static_cast<size_t>(i)] =
        std::sin(2.0f * pi * static_cast<float>(i) / static_cast<float>(kSineTableSize));
  }
  return table;
}

}  // namespace

const float* SineTable() {
  // Built on first use; thread-safe by the rules of function-local statics.
  static const std::array<float, kSineTableSize> table = BuildSineTable();
  return table.data();
}
