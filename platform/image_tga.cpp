#include "platform/image_tga.h"

#include <cstring>

#include "platform/image_bytes.h"

namespace plat {
namespace {

constexpr size_t kHeaderBytes = 18;

struct TgaHeader {
  uint8_t id_length = 0;
  uint8_t colour_map_type = 0;
  uint8_t image_type = 0;
  uint16_t map_first = 0;
  uint16_t map_length = 0;
  uint8_t map_bits = 0;
  uint16_t width = 0;
  uint16_t height = 0;
  uint8_t depth = 0;
  uint8_t descriptor = 0;

  int Kind() const { return image_type & 7; }  // 1 mapped, 2 true colour, 3 grey
  bool Rle() const { return image_type & 8; }
  int AlphaBits() const { return descriptor & 0x0F; }
  bool RightToLeft() const { return descriptor & 0x10; }
  bool TopDown() const { return descriptor & 0x20; }
};

bool ParseHeader(const uint8_t* d, size_t size, TgaHeader& h) {
  if (!d || size < kHeaderBytes) return false;
  auto u16 = [d](size_t at) { return static_cast<uint16_t>(d[at] | (d[at + 1] << 8)); };
  h.id_length = d[0];
  h.colour_map_type = d[1];
  h.image_type = d[2];
  h.map_first = u16(3);
  h.map_length = u16(5);
  h.map_bits = d[7];
  h.width = u16(12);
  h.height = u16(14);
  h.depth = d[16];
  h.descriptor = d[17];

  if (h.colour_map_type > 1) return false;
  switch (h.image_type) {
    case 1:
    case 2:
    case 3:
    case 9:
    case 10:
    case 11: break;
    default: return false;
  }
  if (h.width == 0 || h.height == 0) return false;
  if ((h.descriptor & 0xC0) != 0 || h.AlphaBits() > 8) return false;  // no interleaving
  const bool map_bits_ok =
      h.map_bits == 15 || h.map_bits == 16 || h.map_bits == 24 || h.map_bits == 32;
  if (h.colour_map_type == 1 && h.map_length > 0 && !map_bits_ok) return false;
  switch (h.Kind()) {
    case 1: return h.colour_map_type == 1 && h.map_length > 0 && h.depth == 8;
    case 2: return h.depth == 15 || h.depth == 16 || h.depth == 24 || h.depth == 32;
    default:  // grey, or grey + alpha
      return h.depth == 8 || h.depth == 16;
  }
}

// A 5-5-5 (+ attribute bit) pixel as RGBA.
inline void From555(uint16_t v, uint8_t* px) {
  const uint8_t r = (v >> 10) & 31, g = (v >> 5) & 31, b = v & 31;
  px[0] = static_cast<uint8_t>((r << 3) | (r >> 2));
  px[1] = static_cast<uint8_t>((g << 3) | (g >> 2));
  px[2] = static_cast<uint8_t>((b << 3) | (b >> 2));
  px[3] = (v & 0x8000) ? 255 : 0;
}

// One stored pixel or colour-map entry of `bits` bits as RGBA. 15-bit and
// 24-bit values are opaque.
inline void ColourToRgba(const uint8_t* s, int bits, uint8_t* px) {
  switch (bits) {
    case 15:
    case 16:
      From555(static_cast<uint16_t>(s[0] | (s[1] << 8)), px);
      if (bits == 15) px[3] = 255;
      break;
    case 24:
      px[0] = s[2];
      px[1] = s[1];
      px[2] = s[0];
      px[3] = 255;
      break;
    default:  // 32
      px[0] = s[2];
      px[1] = s[1];
      px[2] = s[0];
      px[3] = s[3];
      break;
  }
}

// The colour map is present whenever the map type says so, even for
// true-colour images that do not use it; only a colour-mapped image keeps
// it, as RGBA entries. False when the data ends early.
bool ReadColourMap(ImageByteReader& r, const TgaHeader& h, std::vector<uint8_t>& map) {
  if (h.colour_map_type != 1 || h.map_length == 0) return true;
  const size_t entry = (h.map_bits + 7u) / 8u;
  const uint8_t* p = r.Take(size_t{h.map_length} * entry);
  if (!p) return false;
  if (h.Kind() == 1) {
    map.resize(size_t{h.map_length} * 4);
    for (size_t i = 0; i < h.map_length; ++i) ColourToRgba(p + i * entry, h.map_bits, &map[i * 4]);
  }
  return true;
}

// Refuse before allocating when the data cannot hold the image: plain
// pixels need bpp bytes each, a run-length packet of 1 + bpp bytes or more
// yields at most 128 pixels.
bool PixelDataFits(const TgaHeader& h, const ImageByteReader& r, size_t bpp, size_t pixels) {
  if (h.Rle()) return pixels <= (r.Left() / (1 + bpp) + 1) * 128;
  return pixels * bpp <= r.Left();
}

// Expands the run-length packets into raw (pixels of bpp bytes). False for
// data that ends early or a run past the image's end.
bool ExpandRuns(ImageByteReader& r, size_t bpp, size_t pixels, std::vector<uint8_t>& raw) {
  size_t n = 0;
  while (n < pixels) {
    uint8_t packet = 0;
    if (!r.U8(packet)) return false;
    const size_t count = (packet & 0x7Fu) + 1u;
    if (count > pixels - n) return false;  // runs past the image's end
    if (packet & 0x80) {
      const uint8_t* p = r.Take(bpp);
      if (!p) return false;
      for (size_t i = 0; i < count; ++i) std::memcpy(&raw[(n + i) * bpp], p, bpp);
    } else {
      const uint8_t* p = r.Take(count * bpp);
      if (!p) return false;
      std::memcpy(&raw[n * bpp], p, count * bpp);
    }
    n += count;
  }
  return true;
}

// The stored pixels in file order, run-length packets expanded.
bool ReadStoredPixels(ImageByteReader& r, const TgaHeader& h, size_t bpp, size_t pixels,
                      std::vector<uint8_t>& raw) {
  if (!AllocImageBytes(raw, pixels * bpp)) return false;
  if (h.Rle()) return ExpandRuns(r, bpp, pixels, raw);
  std::memcpy(raw.data(), r.Take(pixels * bpp), pixels * bpp);
  return true;
}

// Whether the stored pixels (or the colour-map entries) carry alpha.
bool AlphaStored(const TgaHeader& h) {
  const int kind = h.Kind();
  if (kind == 1) return h.map_bits == 16 || h.map_bits == 32;
  if (kind == 2) return h.depth == 16 || h.depth == 32;
  return h.depth == 16;
}

// The stored pixels as RGBA rows, top to bottom and left to right, in img
// (already of the image's size); any_alpha tells whether some alpha is not
// 0. False for a colour-map index outside the map.
bool ConvertPixels(const TgaHeader& h, const std::vector<uint8_t>& raw, size_t bpp,
                   const std::vector<uint8_t>& map, IMAGE& img, bool& any_alpha) {
  const int kind = h.Kind();
  any_alpha = false;
  for (size_t fy = 0; fy < h.height; ++fy) {
    const size_t y = h.TopDown() ? fy : h.height - 1 - fy;
    for (size_t fx = 0; fx < h.width; ++fx) {
      const size_t x = h.RightToLeft() ? h.width - 1 - fx : fx;
      const uint8_t* s = &raw[(fy * h.width + fx) * bpp];
      uint8_t* px = &img.pixels[(y * h.width + x) * 4];
      if (kind == 1) {
        const int entry = s[0] - h.map_first;
        if (entry < 0 || entry >= h.map_length) return false;
        std::memcpy(px, &map[entry * 4], 4);
      } else if (kind == 2) {
        ColourToRgba(s, h.depth, px);
      } else {
        px[0] = px[1] = px[2] = s[0];
        px[3] = h.depth == 16 ? s[1] : 255;
      }
      any_alpha = any_alpha || px[3] != 0;
    }
  }
  return true;
}

}  // namespace

bool LooksLikeTga(const uint8_t* data, size_t size) {
  TgaHeader h;
  return ParseHeader(data, size, h);
}

int DecodeTga(const uint8_t* data, size_t size, IMAGE& out) {
  out = IMAGE{};
  TgaHeader h;
  if (!ParseHeader(data, size, h)) return -1;
  if (!ImageSizeAllowed(h.width, h.height)) return -1;
  ImageByteReader r(data, size);
  if (!r.Skip(kHeaderBytes) || !r.Skip(h.id_length)) return -1;
  std::vector<uint8_t> map;  // RGBA entries
  if (!ReadColourMap(r, h, map)) return -1;

  const size_t bpp = (h.depth + 7u) / 8u;
  const size_t pixels = size_t{h.width} * h.height;
  if (!PixelDataFits(h, r, bpp, pixels)) return -1;
  std::vector<uint8_t> raw;
  if (!ReadStoredPixels(r, h, bpp, pixels, raw)) return -1;

  IMAGE img;
  img.width = h.width;
  img.height = h.height;
  if (!AllocImageBytes(img.pixels, pixels * 4)) return -1;
  bool any_alpha = false;
  if (!ConvertPixels(h, raw, bpp, map, img, any_alpha)) return -1;
  if (AlphaStored(h)) {
    if (!any_alpha && h.AlphaBits() == 0) {
      // No alpha bits declared and nothing but zeros stored: no alpha at all.
      for (size_t i = 0; i < pixels; ++i) img.pixels[i * 4 + 3] = 255;
    } else {
      img.has_alpha = true;
    }
  }
  out = std::move(img);
  return 0;
}

}  // namespace plat
