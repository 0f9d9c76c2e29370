#include "platform/image_bmp.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "platform/image_bytes.h"

namespace plat {
namespace {

constexpr uint32_t kBiRgb = 0;
constexpr uint32_t kBiRle8 = 1;
constexpr uint32_t kBiRle4 = 2;
constexpr uint32_t kBiBitfields = 3;
constexpr uint32_t kBiAlphaBitfields = 6;

constexpr uint32_t kCoreHeaderBytes = 12;

// One colour channel described by a bit mask, scaled to 0..255.
struct MaskChannel {
  uint32_t mask = 0;
  int shift = 0;
  uint32_t max = 0;

  void Set(uint32_t m) {
    mask = m;
    shift = m ? std::countr_zero(m) : 0;
    max = m >> shift;
  }
  uint8_t Get(uint32_t pixel) const {
    if (!mask) return 0;
    const uint32_t v = (pixel & mask) >> shift;  // never above max
    return static_cast<uint8_t>((uint64_t{v} * 255 + max / 2) / max);
  }
};

struct BmpInfo {
  int64_t width = 0;
  int64_t height = 0;
  bool top_down = false;
  int bpp = 0;
  uint32_t compression = kBiRgb;
  uint32_t colours_used = 0;
  bool core = false;                  // OS/2 core header: 3-byte palette entries
  std::array<uint32_t, 4> masks{};    // red, green, blue, alpha
  bool masks_in_header = false;       // V2 and later carry R, G, B masks
  bool alpha_mask_in_header = false;  // V3 and later carry the alpha mask
};

// Reads the info header that follows the file header. The reader is left
// just past it.
bool ReadInfoHeader(ImageByteReader& r, BmpInfo& info) {
  uint32_t header_bytes = 0;
  if (!r.U32(header_bytes)) return false;
  if (header_bytes == kCoreHeaderBytes) {
    uint16_t w = 0, h = 0, planes = 0, bpp = 0;
    if (!r.U16(w) || !r.U16(h) || !r.U16(planes) || !r.U16(bpp)) return false;
    info.core = true;
    info.width = w;
    info.height = h;
    info.bpp = bpp;
    return true;
  }
  // BITMAPINFOHEADER (40) and the versions that extend it (52, 56, 108, 124),
  // and the OS/2 2.x header (16..64) whose first fields are laid out alike.
  if (header_bytes < 16) return false;
  const size_t body = header_bytes - 4;
  const uint8_t* p = r.Take(body);
  if (!p) return false;
  std::array<uint8_t, 52> f{};  // fields past the header's end read as 0
  std::memcpy(f.data(), p, std::min(body, f.size()));
  auto u32 = [&f](size_t at) {
    return static_cast<uint32_t>(f[at]) | (static_cast<uint32_t>(f[at + 1]) << 8) |
           (static_cast<uint32_t>(f[at + 2]) << 16) | (static_cast<uint32_t>(f[at + 3]) << 24);
  };
  const int32_t w = static_cast<int32_t>(u32(0));
  const int32_t h = static_cast<int32_t>(u32(4));
  info.width = w;
  info.height = h;
  if (h < 0) {
    info.top_down = true;
    info.height = -static_cast<int64_t>(h);
  }
  info.bpp = f[10] | (f[11] << 8);
  info.compression = u32(12);
  info.colours_used = u32(28);
  if (header_bytes >= 52) {
    info.masks_in_header = true;
    info.masks[0] = u32(36);
    info.masks[1] = u32(40);
    info.masks[2] = u32(44);
  }
  if (header_bytes >= 56) {
    info.alpha_mask_in_header = true;
    info.masks[3] = u32(48);
  }
  return true;
}

bool SupportedLayout(const BmpInfo& info) {
  switch (info.compression) {
    case kBiRgb:
      return info.bpp == 1 || info.bpp == 4 || info.bpp == 8 || info.bpp == 16 || info.bpp == 24 ||
             info.bpp == 32;
    case kBiRle8: return info.bpp == 8 && !info.core;
    case kBiRle4: return info.bpp == 4 && !info.core;
    case kBiBitfields:
    case kBiAlphaBitfields: return (info.bpp == 16 || info.bpp == 32) && !info.core;
    default: return false;
  }
}

using Palette = std::array<std::array<uint8_t, 4>, 256>;

inline void PutPixel(uint8_t* px, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  px[0] = r;
  px[1] = g;
  px[2] = b;
  px[3] = a;
}

// Decodes RLE8 or RLE4 data. Pixels the data skips (delta, end of line, end
// of bitmap) keep the colour of palette entry 0; pixels beyond a row's end are
// dropped. Data that ends before the end-of-bitmap mark (or the last row) is
// an error.
bool DecodeRle(ImageByteReader& r, const BmpInfo& info, const Palette& pal, IMAGE& img) {
  const bool four = info.compression == kBiRle4;
  const int64_t w = info.width;
  const int64_t h = info.height;
  for (int64_t i = 0; i < w * h; ++i) std::memcpy(&img.pixels[i * 4], pal[0].data(), 4);

  int64_t x = 0;
  int64_t y = 0;  // row in file order
  auto put = [&](uint8_t index) {
    if (x < w && y < h) {
      const int64_t row = info.top_down ? y : h - 1 - y;
      std::memcpy(&img.pixels[(row * w + x) * 4], pal[index].data(), 4);
    }
    ++x;
  };
  while (y < h) {
    uint8_t count = 0, value = 0;
    if (!r.U8(count) || !r.U8(value)) return false;
    if (count > 0) {
      for (int i = 0; i < count; ++i) {
        if (four)
          put((i & 1) ? (value & 0x0F) : (value >> 4));
        else
          put(value);
      }
      continue;
    }
    switch (value) {
      case 0:  // end of line
        x = 0;
        ++y;
        break;
      case 1:  // end of bitmap
        return true;
      case 2: {  // delta
        uint8_t dx = 0, dy = 0;
        if (!r.U8(dx) || !r.U8(dy)) return false;
        x += dx;
        y += dy;
        break;
      }
      default: {  // absolute run of `value` pixels, padded to a 16-bit boundary
        const size_t bytes = four ? (value + 1u) / 2u : value;
        const uint8_t* p = r.Take(bytes);
        if (!p || !r.Skip(bytes & 1u)) return false;
        for (int i = 0; i < value; ++i) {
          if (four)
            put((i & 1) ? (p[i / 2] & 0x0F) : (p[i / 2] >> 4));
          else
            put(p[i]);
        }
        break;
      }
    }
  }
  return true;
}

// Bit masks: defaults for BI_RGB, after a 40-byte header for bit fields.
// alpha_from_file: the alpha channel comes from the pixels. False when the
// data ends early.
bool ReadBitMasks(ImageByteReader& r, BmpInfo& info, bool& alpha_from_file) {
  alpha_from_file = false;
  if (info.compression == kBiBitfields || info.compression == kBiAlphaBitfields) {
    if (!info.masks_in_header) {
      if (!r.U32(info.masks[0]) || !r.U32(info.masks[1]) || !r.U32(info.masks[2])) return false;
      if (info.compression == kBiAlphaBitfields && !r.U32(info.masks[3])) return false;
    } else if (!info.alpha_mask_in_header) {
      info.masks[3] = 0;
    }
    alpha_from_file = info.masks[3] != 0;
  } else if (info.bpp == 16) {
    info.masks = {0x7C00, 0x03E0, 0x001F, 0};
  } else if (info.bpp == 32) {
    info.masks = {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000};
    alpha_from_file = true;
  }
  return true;
}

// True when the pixel data offset lies past the headers within the file.
bool OffsetUsable(uint32_t data_offset, size_t headers_end, size_t size) {
  return data_offset >= headers_end && data_offset <= size;
}

// Palette: entries up to the pixel data (when the offset is usable), never
// more than the bit depth can index. Unlisted entries stay opaque black.
// False for an empty or truncated palette.
bool ReadPalette(ImageByteReader& r, const BmpInfo& info, uint32_t data_offset, size_t size,
                 Palette& pal) {
  const size_t headers_end = r.Pos();
  for (auto& c : pal) c = {0, 0, 0, 255};
  if (info.bpp > 8) return true;
  const size_t entry = info.core ? 3 : 4;
  uint64_t count = info.colours_used ? info.colours_used : (1u << info.bpp);
  count = std::min<uint64_t>(count, 1u << info.bpp);
  if (OffsetUsable(data_offset, headers_end, size))
    count = std::min<uint64_t>(count, (data_offset - headers_end) / entry);
  if (count == 0) return false;
  const uint8_t* p = r.Take(count * entry);
  if (!p) return false;
  for (uint64_t i = 0; i < count; ++i) {
    const uint8_t* e = p + i * entry;
    pal[i] = {e[2], e[1], e[0], 255};
  }
  return true;
}

// True when the bytes from the reader's position can hold the pixels.
bool PixelDataFits(const BmpInfo& info, const ImageByteReader& r) {
  const int64_t w = info.width;
  const int64_t h = info.height;
  if (info.compression == kBiRle8 || info.compression == kBiRle4) {
    // An RLE pair covers at most 255 pixels; skips may cover more, so allow
    // a margin, but never a buffer out of all proportion to the data.
    return w * h <= int64_t{256} * static_cast<int64_t>(r.Left()) + 65536;
  }
  const int64_t stride = (w * info.bpp + 31) / 32 * 4;
  // The last row's padding is often left out; it is not needed.
  const int64_t need = stride * (h - 1) + (w * info.bpp + 7) / 8;
  return need <= static_cast<int64_t>(r.Left());
}

// Decodes the uncompressed rows at base into img (already of the image's
// size). any_alpha tells whether a masked pixel has alpha other than 0.
void DecodeRows(const uint8_t* base, const BmpInfo& info, const Palette& pal, bool alpha_from_file,
                IMAGE& img, bool& any_alpha) {
  const int64_t w = info.width;
  const int64_t h = info.height;
  std::array<MaskChannel, 4> ch;
  for (int i = 0; i < 4; ++i) ch[i].Set(info.masks[i]);
  const int64_t stride = (w * info.bpp + 31) / 32 * 4;
  any_alpha = false;
  for (int64_t fy = 0; fy < h; ++fy) {
    const uint8_t* src = base + fy * stride;
    uint8_t* dst = &img.pixels[(info.top_down ? fy : h - 1 - fy) * w * 4];
    for (int64_t x = 0; x < w; ++x, dst += 4) {
      switch (info.bpp) {
        case 1:
        case 4:
        case 8: {
          const int64_t bit = x * info.bpp;
          const int shift = 8 - info.bpp - static_cast<int>(bit & 7);
          const uint8_t index = (src[bit >> 3] >> shift) & ((1 << info.bpp) - 1);
          std::memcpy(dst, pal[index].data(), 4);
          break;
        }
        case 24: {
          const uint8_t* s = src + x * 3;
          PutPixel(dst, s[2], s[1], s[0], 255);
          break;
        }
        default: {  // 16 or 32 bits through the masks
          uint32_t v;
          if (info.bpp == 16) {
            const uint8_t* s = src + x * 2;
            v = s[0] | (s[1] << 8);
          } else {
            const uint8_t* s = src + x * 4;
            v = s[0] | (s[1] << 8) | (s[2] << 16) | (static_cast<uint32_t>(s[3]) << 24);
          }
          const uint8_t a = alpha_from_file ? ch[3].Get(v) : 255;
          any_alpha = any_alpha || a != 0;
          PutPixel(dst, ch[0].Get(v), ch[1].Get(v), ch[2].Get(v), a);
          break;
        }
      }
    }
  }
}

// A masked image whose alpha comes from the file has alpha when some value
// is not 0; with every value 0 it is opaque if zero_alpha_opaque is set, and
// otherwise keeps alpha 0 as stored.
void SettleMaskedAlpha(bool any_alpha, bool zero_alpha_opaque, IMAGE& img) {
  if (any_alpha) {
    img.has_alpha = true;
  } else if (zero_alpha_opaque) {
    const int64_t pixels = int64_t{img.width} * img.height;
    for (int64_t i = 0; i < pixels; ++i) img.pixels[i * 4 + 3] = 255;
  } else {
    img.has_alpha = true;  // alpha 0 everywhere, as stored
  }
}

}  // namespace

bool LooksLikeBmp(const uint8_t* data, size_t size) {
  return data && size >= 2 && data[0] == 'B' && data[1] == 'M';
}

int DecodeBmp(const uint8_t* data, size_t size, bool zero_alpha_opaque, IMAGE& out) {
  out = IMAGE{};
  if (!LooksLikeBmp(data, size)) return -1;
  ImageByteReader r(data, size);
  uint32_t data_offset = 0;
  if (!r.Skip(10) || !r.U32(data_offset)) return -1;

  BmpInfo info;
  if (!ReadInfoHeader(r, info)) return -1;
  if (info.width <= 0 || info.height <= 0) return -1;
  if (!SupportedLayout(info)) return -1;
  if (!ImageSizeAllowed(info.width, info.height)) return -1;
  bool alpha_from_file = false;
  if (!ReadBitMasks(r, info, alpha_from_file)) return -1;
  const size_t headers_end = r.Pos();
  Palette pal;
  if (!ReadPalette(r, info, data_offset, size, pal)) return -1;
  // Pixel data: at the stated offset when it lies past the headers within the
  // file, else right after the palette.
  const size_t pixel_pos = OffsetUsable(data_offset, headers_end, size) ? data_offset : r.Pos();
  if (!r.Seek(pixel_pos)) return -1;
  if (!PixelDataFits(info, r)) return -1;

  IMAGE img;
  img.width = static_cast<int>(info.width);
  img.height = static_cast<int>(info.height);
  if (!AllocImageBytes(img.pixels, static_cast<size_t>(info.width * info.height * 4))) return -1;
  if (info.compression == kBiRle8 || info.compression == kBiRle4) {
    if (!DecodeRle(r, info, pal, img)) return -1;
    out = std::move(img);
    return 0;
  }
  bool any_alpha = false;
  DecodeRows(data + pixel_pos, info, pal, alpha_from_file, img, any_alpha);
  const bool masked = info.bpp == 16 || info.bpp == 32;
  if (masked && alpha_from_file) SettleMaskedAlpha(any_alpha, zero_alpha_opaque, img);
  out = std::move(img);
  return 0;
}

}  // namespace plat
