// The default textures' pictures: white, black, a four-band toon ramp
// (run-length TGA images) and a grey ramp.
#include "runtime/default_textures.h"

#include <cstdint>
#include <utility>
#include <vector>

#include "platform/image.h"
#include "platform/texture.h"

namespace {

// A run-length encoded TGA image whose rows are runs of grey values.
std::vector<uint8_t> BandTga(int width, int height, bool alpha,
                             const std::vector<std::pair<int, int>>& runs) {
  // An 18-byte TGA header, with every field zero except those set below.
  std::vector<uint8_t> t(18, 0);
  t[2] = 10;  // run-length true colour
  t[12] = static_cast<uint8_t>(width & 0xFF);
  t[13] = static_cast<uint8_t>(width >> 8);
  t[14] = static_cast<uint8_t>(height & 0xFF);
  t[15] = static_cast<uint8_t>(height >> 8);
  t[16] = alpha ? 32 : 24;
  // The low bits give 8 alpha bits for the 32-bit image.
  t[17] = static_cast<uint8_t>(0x20 | (alpha ? 8 : 0));  // top-left origin
  for (int y = 0; y < height; ++y) {
    for (const auto& [count, grey] : runs) {
      // Each packet's high bit marks a repeat, and its low seven bits hold count minus one, so a
      // 64-pixel run writes 0xBF and then one pixel.
      t.push_back(static_cast<uint8_t>(0x80 | (count - 1)));
      for (int c = 0; c < 3; ++c) t.push_back(static_cast<uint8_t>(grey));
      // The alpha of every pixel is fully opaque.
      if (alpha) t.push_back(255);
    }
  }
  return t;
}

}  // namespace

int MakeDefaultTexture(int which) {
  plat::IMAGE image;
  if (which == kDefaultToonTexture2) {
    // Each column's grey equals x, rising from 0 to 255 across all 8 rows.
    if (plat::MakeImage(256, 8, false, image) != 0) return -1;
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 256; ++x) {
        const uint8_t px[4] = {static_cast<uint8_t>(x), static_cast<uint8_t>(x),
                               static_cast<uint8_t>(x), 255};
        plat::SetImagePixel(image, x, y, px);
      }
  } else {
    std::vector<uint8_t> tga;
    if (which == kDefaultWhiteTexture) tga = BandTga(8, 8, true, {{8, 255}});
    if (which == kDefaultBlackTexture) tga = BandTga(8, 8, false, {{8, 0}});
    if (which == kDefaultToonTexture1)
      tga = BandTga(256, 8, false, {{64, 0}, {64, 85}, {64, 170}, {64, 255}});
    if (plat::DecodeImage(tga.data(), tga.size(), image) != 0) return -1;
  }
  // Gives CreateTexture's result, or -1 if making or decoding the image failed.
  return plat::CreateTexture(image, nullptr);
}
