// Feeds arbitrary bytes to the PNG decoder: once as they are and once with
// every chunk CRC made valid, so that mutations reach past the CRC checks.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/image_png.h"

namespace {

void Check(int rc, const plat::IMAGE& img) {
  const bool whole = rc == 0 && img.width > 0 && img.height > 0 &&
                     img.pixels.size() == size_t(img.width) * size_t(img.height) * 4;
  const bool nothing = rc == -1 && img.width == 0 && img.pixels.empty();
  if (!whole && !nothing) __builtin_trap();
}

// Rewrites each chunk's CRC; false when nothing changed.
bool FixCrcs(std::vector<uint8_t>& f) {
  bool changed = false;
  size_t pos = 8;
  while (pos + 12 <= f.size()) {
    const uint32_t len = (uint32_t(f[pos]) << 24) | (uint32_t(f[pos + 1]) << 16) |
                         (uint32_t(f[pos + 2]) << 8) | f[pos + 3];
    if (len > f.size() - pos - 12) break;
    const uint32_t crc = uint32_t(crc32(0, &f[pos + 4], len + 4));
    for (int i = 0; i < 4; ++i) {
      const uint8_t b = uint8_t(crc >> (24 - 8 * i));
      changed = changed || f[pos + 8 + len + i] != b;
      f[pos + 8 + len + i] = b;
    }
    pos += 12 + len;
  }
  return changed;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  plat::IMAGE img;
  Check(plat::DecodePng(data, size, img), img);
  std::vector<uint8_t> fixed(data, data + size);
  if (FixCrcs(fixed)) Check(plat::DecodePng(fixed.data(), fixed.size(), img), img);
  return 0;
}
