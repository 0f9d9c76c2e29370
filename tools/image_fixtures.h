#pragma once
// Small image-file writers for tests and fuzz seeds: BMP and TGA written byte
// by byte here, PNG and JPEG through libpng and libjpeg. They write exactly
// what they are told (odd headers, palettes, origins, packets) so that tests
// can build the case they need in a few lines.
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
// clang-format off
#include <jpeglib.h>
// clang-format on

namespace fixtures {

using Bytes = std::vector<uint8_t>;
using Rgba = std::array<uint8_t, 4>;

inline void Put16(Bytes& b, uint32_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
inline void Put32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
inline void Set32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}
inline void Set32BE(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * (3 - i)));
}

// ---------------------------------------------------------------- BMP

struct BmpLayout {
  int width = 1;
  int height = 1;
  int bpp = 24;
  bool top_down = false;
  int header = 40;                  // 12 (OS/2 core), 40, 52, 56, 108, 124
  uint32_t compression = 0;         // 0 RGB, 1 RLE8, 2 RLE4, 3 BITFIELDS, 6 ALPHABITFIELDS
  std::array<uint32_t, 4> masks{};  // written in the header (>= 52) or after it
  std::vector<Rgba> palette;        // written as B, G, R (, 0)
  uint32_t colours_used = 0;        // 0: the palette's size when it is shorter than 2^bpp
  bool drop_last_padding = false;
  int32_t offset_override = -1;  // pixel data offset field, -1 for the real one
};

// `pixels`: palette indices (one byte each) for <= 8 bits, else RGBA, both
// top-down; `raw` (if not empty) replaces the pixel data (RLE streams).
inline Bytes WriteBmp(const BmpLayout& s, const Bytes& pixels, const Bytes& raw = {}) {
  Bytes hdr;
  if (s.header == 12) {
    Put16(hdr, uint32_t(s.width));
    Put16(hdr, uint32_t(s.height));
    Put16(hdr, 1);
    Put16(hdr, uint32_t(s.bpp));
  } else {
    Put32(hdr, uint32_t(s.width));
    Put32(hdr, uint32_t(s.top_down ? -s.height : s.height));
    Put16(hdr, 1);
    Put16(hdr, uint32_t(s.bpp));
    Put32(hdr, s.compression);
    Put32(hdr, 0);  // image size
    Put32(hdr, 2835);
    Put32(hdr, 2835);
    uint32_t used = s.colours_used;
    if (!used && s.bpp <= 8 && s.palette.size() < (1u << s.bpp)) used = uint32_t(s.palette.size());
    Put32(hdr, used);
    Put32(hdr, 0);
    if (s.header >= 52) {
      for (int i = 0; i < 3; ++i) Put32(hdr, s.masks[i]);
    }
    if (s.header >= 56) Put32(hdr, s.masks[3]);
    while (hdr.size() + 4 < size_t(s.header)) hdr.push_back(0);
    if (s.header < 52 && (s.compression == 3 || s.compression == 6)) {
      for (int i = 0; i < (s.compression == 6 ? 4 : 3); ++i) Put32(hdr, s.masks[i]);
    }
  }
  Bytes pal;
  for (const Rgba& c : s.palette) {
    pal.push_back(c[2]);
    pal.push_back(c[1]);
    pal.push_back(c[0]);
    if (s.header != 12) pal.push_back(0);
  }
  Bytes data = raw;
  if (raw.empty()) {
    const size_t stride = (size_t(s.width) * s.bpp + 31) / 32 * 4;
    const size_t used = (size_t(s.width) * s.bpp + 7) / 8;
    for (int fy = 0; fy < s.height; ++fy) {
      const int y = s.top_down ? fy : s.height - 1 - fy;
      Bytes row(stride, 0);
      for (int x = 0; x < s.width; ++x) {
        const size_t i = size_t(y) * s.width + x;
        if (s.bpp <= 8) {
          const size_t bit = size_t(x) * s.bpp;
          row[bit / 8] |= uint8_t(pixels[i] << (8 - s.bpp - bit % 8));
        } else if (s.bpp == 24) {
          row[x * 3] = pixels[i * 4 + 2];
          row[x * 3 + 1] = pixels[i * 4 + 1];
          row[x * 3 + 2] = pixels[i * 4];
        } else {
          // 16/32 bits: pixel value made from the masks (8-bit channels
          // scaled down to each mask's width)
          uint32_t v = 0;
          for (int c = 0; c < 4; ++c) {
            const uint32_t m = s.masks[c];
            if (!m) continue;
            int shift = 0;
            while (!((m >> shift) & 1)) ++shift;
            const uint32_t max = m >> shift;
            v |= ((pixels[i * 4 + c] * max + 127) / 255 << shift) & m;
          }
          for (int k = 0; k < s.bpp / 8; ++k) row[x * (s.bpp / 8) + k] = uint8_t(v >> (8 * k));
        }
      }
      if (s.drop_last_padding && fy == s.height - 1) row.resize(used);
      data.insert(data.end(), row.begin(), row.end());
    }
  }
  Bytes f = {'B', 'M'};
  const size_t offset = 14 + 4 + hdr.size() + pal.size();
  Put32(f, uint32_t(offset + data.size()));
  Put32(f, 0);
  Put32(f, s.offset_override >= 0 ? uint32_t(s.offset_override) : uint32_t(offset));
  Put32(f, uint32_t(s.header));
  f.insert(f.end(), hdr.begin(), hdr.end());
  f.insert(f.end(), pal.begin(), pal.end());
  f.insert(f.end(), data.begin(), data.end());
  return f;
}

// ---------------------------------------------------------------- TGA

struct TgaLayout {
  int width = 1;
  int height = 1;
  int type = 2;    // 1, 2, 3 plain; 9, 10, 11 run-length encoded
  int depth = 24;  // bits per stored pixel
  int alpha_bits = 0;
  bool top = false;              // origin at the top (else bottom)
  bool right_to_left = false;    // origin at the right
  std::string id;                // image ID field
  std::vector<Rgba> colour_map;  // written for type 1/9 (or when map_for_true_colour)
  int map_bits = 24;
  int map_first = 0;
  bool footer = false;          // TGA 2.0 footer
  bool packets_per_row = true;  // run-length packets never cross a row
};

inline void TgaPixel(Bytes& b, const uint8_t* p, int bits) {
  switch (bits) {
    case 8: b.push_back(p[0]); break;
    case 15:
    case 16: {
      const uint32_t v = ((p[0] >> 3) << 10) | ((p[1] >> 3) << 5) | (p[2] >> 3) |
                         (bits == 16 && p[3] >= 128 ? 0x8000u : 0u);
      Put16(b, v);
      break;
    }
    case 24: b.insert(b.end(), {p[2], p[1], p[0]}); break;
    default: b.insert(b.end(), {p[2], p[1], p[0], p[3]}); break;
  }
}

// `pixels`, top-down and left to right: RGBA for true colour, index for
// colour-mapped (one byte), grey (and alpha) as R (and A) of RGBA for grey.
inline Bytes WriteTga(const TgaLayout& s, const Bytes& pixels) {
  const int kind = s.type & 7;
  Bytes f;
  f.push_back(uint8_t(s.id.size()));
  f.push_back(s.colour_map.empty() ? 0 : 1);
  f.push_back(uint8_t(s.type));
  Put16(f, uint32_t(s.map_first));
  Put16(f, uint32_t(s.colour_map.size()));
  f.push_back(s.colour_map.empty() ? 0 : uint8_t(s.map_bits));
  Put16(f, 0);
  Put16(f, 0);
  Put16(f, uint32_t(s.width));
  Put16(f, uint32_t(s.height));
  f.push_back(uint8_t(s.depth));
  f.push_back(uint8_t(s.alpha_bits | (s.right_to_left ? 0x10 : 0) | (s.top ? 0x20 : 0)));
  f.insert(f.end(), s.id.begin(), s.id.end());
  for (const Rgba& c : s.colour_map) TgaPixel(f, c.data(), s.map_bits);

  // Stored pixels in file order.
  std::vector<Bytes> stored;
  for (int fy = 0; fy < s.height; ++fy) {
    const int y = s.top ? fy : s.height - 1 - fy;
    for (int fx = 0; fx < s.width; ++fx) {
      const int x = s.right_to_left ? s.width - 1 - fx : fx;
      const size_t i = size_t(y) * s.width + x;
      Bytes px;
      if (kind == 1) {
        px.push_back(pixels[i]);
      } else if (kind == 3) {
        px.push_back(pixels[i * 4]);
        if (s.depth == 16) px.push_back(pixels[i * 4 + 3]);
      } else {
        TgaPixel(px, &pixels[i * 4], s.depth);
      }
      stored.push_back(px);
    }
  }
  if (s.type < 8) {
    for (const Bytes& p : stored) f.insert(f.end(), p.begin(), p.end());
  } else {
    // Greedy packets: a run of equal pixels, else raw pixels up to a repeat.
    const size_t n = stored.size();
    size_t i = 0;
    while (i < n) {
      size_t limit = n;
      if (s.packets_per_row) limit = (i / s.width + 1) * size_t(s.width);
      limit = std::min(limit, i + 128);
      size_t run = 1;
      while (i + run < limit && stored[i + run] == stored[i]) ++run;
      if (run > 1) {
        f.push_back(uint8_t(0x80 | (run - 1)));
        f.insert(f.end(), stored[i].begin(), stored[i].end());
        i += run;
        continue;
      }
      size_t raw = 1;
      while (i + raw < limit && !(i + raw + 1 < limit && stored[i + raw] == stored[i + raw + 1]))
        ++raw;
      f.push_back(uint8_t(raw - 1));
      for (size_t k = 0; k < raw; ++k)
        f.insert(f.end(), stored[i + k].begin(), stored[i + k].end());
      i += raw;
    }
  }
  if (s.footer) {
    Put32(f, 0);  // extension area offset
    Put32(f, 0);  // developer area offset
    const char sig[] = "TRUEVISION-XFILE.";
    f.insert(f.end(), sig, sig + sizeof sig);  // with its terminating 0
  }
  return f;
}

// ---------------------------------------------------------------- PNG

struct PngLayout {
  int width = 1;
  int height = 1;
  int colour_type = PNG_COLOR_TYPE_RGB_ALPHA;
  int bit_depth = 8;
  bool interlace = false;
  std::vector<png_color> palette;
  std::vector<uint8_t> palette_alpha;  // tRNS for palette images
  bool has_trns_colour = false;        // tRNS for grey / RGB images
  png_color_16 trns_colour{};
};

inline int PngChannels(int colour_type) {
  switch (colour_type) {
    case PNG_COLOR_TYPE_GRAY: return 1;
    case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
    case PNG_COLOR_TYPE_RGB: return 3;
    case PNG_COLOR_TYPE_PALETTE: return 1;
    default: return 4;
  }
}

// `samples`: channels x width x height values, top-down, each < 2^bit_depth.
inline Bytes WritePng(const PngLayout& s, const std::vector<uint16_t>& samples) {
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::abort();
  }
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, png_size_t n) {
        auto* o = static_cast<Bytes*>(png_get_io_ptr(p));
        o->insert(o->end(), data, data + n);
      },
      nullptr);
  png_set_IHDR(png, info, png_uint_32(s.width), png_uint_32(s.height), s.bit_depth, s.colour_type,
               s.interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (!s.palette.empty()) png_set_PLTE(png, info, s.palette.data(), int(s.palette.size()));
  if (!s.palette_alpha.empty())
    png_set_tRNS(png, info, s.palette_alpha.data(), int(s.palette_alpha.size()), nullptr);
  if (s.has_trns_colour) png_set_tRNS(png, info, nullptr, 0, &s.trns_colour);
  png_write_info(png, info);
  const int ch = PngChannels(s.colour_type);
  const size_t row_bytes = (size_t(s.width) * ch * s.bit_depth + 7) / 8;
  std::vector<Bytes> rows(s.height, Bytes(row_bytes, 0));
  for (int y = 0; y < s.height; ++y) {
    for (int i = 0; i < s.width * ch; ++i) {
      const uint16_t v = samples[size_t(y) * s.width * ch + i];
      Bytes& r = rows[y];
      if (s.bit_depth == 16) {
        r[i * 2] = uint8_t(v >> 8);
        r[i * 2 + 1] = uint8_t(v);
      } else if (s.bit_depth == 8) {
        r[i] = uint8_t(v);
      } else {
        const size_t bit = size_t(i) * s.bit_depth;
        r[bit / 8] |= uint8_t(v << (8 - s.bit_depth - bit % 8));
      }
    }
  }
  std::vector<png_bytep> ptrs;
  for (Bytes& r : rows) ptrs.push_back(r.data());
  png_write_image(png, ptrs.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

// Recomputes every chunk's CRC (after a test patched chunk bytes); false
// when every CRC was already right.
inline bool FixPngCrcs(Bytes& f) {
  bool changed = false;
  size_t pos = 8;
  while (pos + 12 <= f.size()) {
    const uint32_t len = (uint32_t(f[pos]) << 24) | (uint32_t(f[pos + 1]) << 16) |
                         (uint32_t(f[pos + 2]) << 8) | f[pos + 3];
    if (len > f.size() - pos - 12) break;
    const size_t at = pos + 8 + len;
    const uint32_t old_crc = (uint32_t(f[at]) << 24) | (uint32_t(f[at + 1]) << 16) |
                             (uint32_t(f[at + 2]) << 8) | f[at + 3];
    const uint32_t crc = uint32_t(crc32(0, &f[pos + 4], len + 4));
    changed = changed || old_crc != crc;
    Set32BE(f, at, crc);
    pos += 12 + len;
  }
  return changed;
}

// Puts a chunk right after IHDR: its type, `data`, and a length field that
// says `declared` (the data's own length unless a test wants it to lie),
// with the CRC over the type and the data that is there.
inline void InsertPngChunk(Bytes& f, const char (&type)[5], const Bytes& data, uint32_t declared) {
  constexpr size_t kAfterIhdr = 8 + 12 + 13;
  Bytes chunk(8);
  Set32BE(chunk, 0, declared);
  std::memcpy(&chunk[4], type, 4);
  chunk.insert(chunk.end(), data.begin(), data.end());
  chunk.resize(chunk.size() + 4);
  Set32BE(chunk, chunk.size() - 4, uint32_t(crc32(0, &chunk[4], uInt(data.size() + 4))));
  f.insert(f.begin() + kAfterIhdr, chunk.begin(), chunk.end());
}

// ---------------------------------------------------------------- JPEG

struct JpegLayout {
  int width = 1;
  int height = 1;
  int components = 3;  // 1 grey, 3 RGB, 4 CMYK (Adobe, inverted)
  bool progressive = false;
  int quality = 95;
  bool full_chroma = false;  // 4:4:4 instead of 4:2:0
  bool optimize = false;     // optimised Huffman tables (smaller files)
};

// `pixels`: components bytes a pixel, top-down.
inline Bytes WriteJpeg(const JpegLayout& s, const Bytes& pixels) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &buf, &size);
  c.image_width = JDIMENSION(s.width);
  c.image_height = JDIMENSION(s.height);
  c.input_components = s.components;
  c.in_color_space = s.components == 1 ? JCS_GRAYSCALE : s.components == 3 ? JCS_RGB : JCS_CMYK;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, s.quality, TRUE);
  if (s.full_chroma) {
    for (int i = 0; i < c.num_components; ++i) {
      c.comp_info[i].h_samp_factor = 1;
      c.comp_info[i].v_samp_factor = 1;
    }
  }
  if (s.progressive) jpeg_simple_progression(&c);
  c.optimize_coding = s.optimize ? TRUE : FALSE;
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(&pixels[size_t(c.next_scanline) * s.width * s.components]);
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  Bytes out(buf, buf + size);
  std::free(buf);
  return out;
}

}  // namespace fixtures
