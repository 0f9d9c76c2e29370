// Feeds arbitrary bytes to the BMP decoder, with the zero-alpha switch off
// and on, and checks the result is either a whole image or nothing.
#include <cstddef>
#include <cstdint>

#include "platform/image_bmp.h"

namespace {
void Check(int rc, const plat::IMAGE& img) {
  const bool whole = rc == 0 && img.width > 0 && img.height > 0 &&
                     img.pixels.size() == size_t(img.width) * size_t(img.height) * 4;
  const bool nothing = rc == -1 && img.width == 0 && img.height == 0 && img.pixels.empty();
  if (!whole && !nothing) __builtin_trap();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (bool zero_alpha_opaque : {false, true}) {
    plat::IMAGE img;
    Check(plat::DecodeBmp(data, size, zero_alpha_opaque, img), img);
  }
  return 0;
}
