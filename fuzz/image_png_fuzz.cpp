// Feeds arbitrary bytes to the PNG decoder: once as they are and once with
// every chunk CRC made valid, so that mutations reach past the CRC checks.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/image_png.h"
#include "tools/image_fixtures.h"

namespace {

void Check(int rc, const plat::IMAGE& img) {
  const bool whole = rc == 0 && img.width > 0 && img.height > 0 &&
                     img.pixels.size() == size_t(img.width) * size_t(img.height) * 4;
  const bool nothing = rc == -1 && img.width == 0 && img.pixels.empty();
  if (!whole && !nothing) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  plat::IMAGE img;
  Check(plat::DecodePng(data, size, img), img);
  std::vector<uint8_t> fixed(data, data + size);
  if (fixtures::FixPngCrcs(fixed)) Check(plat::DecodePng(fixed.data(), fixed.size(), img), img);
  return 0;
}
