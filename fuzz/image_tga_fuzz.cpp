// Feeds arbitrary bytes to the TGA decoder and checks the result is either a
// whole image or nothing.
#include <cstddef>
#include <cstdint>

#include "platform/image_tga.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  plat::IMAGE img;
  const int rc = plat::DecodeTga(data, size, img);
  const bool whole = rc == 0 && img.width > 0 && img.height > 0 &&
                     img.pixels.size() == size_t(img.width) * size_t(img.height) * 4;
  const bool nothing = rc == -1 && img.width == 0 && img.pixels.empty();
  if (!whole && !nothing) __builtin_trap();
  return 0;
}
