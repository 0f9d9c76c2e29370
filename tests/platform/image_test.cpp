// Image decoding, scaling and turning. Inputs are written in code by the
// fixture writers (tools/image_fixtures.h), so every case states its bytes.
#include "platform/image.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/image_bmp.h"
#include "platform/image_jpeg.h"
#include "platform/image_png.h"
#include "platform/image_tga.h"
#include "tools/image_fixtures.h"
#include "tests/testdata_required.h"

namespace {

using fixtures::Bytes;
using fixtures::Rgba;
using plat::IMAGE;

// Decodes with the format found from the bytes alone, passing the whole vector's data and size.
int Decode(const Bytes& b, IMAGE& img) { return plat::DecodeImage(b.data(), b.size(), img); }

// c starts zeroed and is returned whatever GetImagePixel returns. An out-of-range read also zeroes
// the output, as MakeImageAndPixelBounds checks.
Rgba Px(const IMAGE& img, int x, int y) {
  Rgba c{};
  plat::GetImagePixel(img, x, y, c.data());
  return c;
}

// Joins the channels as text, so a failed assertion shows all four values, e.g. "255,0,0,128".
std::string Str(const Rgba& c) {
  return std::to_string(c[0]) + "," + std::to_string(c[1]) + "," + std::to_string(c[2]) + "," +
         std::to_string(c[3]);
}

// Restores the decoder switch whatever a test does with it.
struct ZeroAlphaGuard {
  // Captured when the guard is built and written back in its destructor. Even an ASSERT that
  // leaves a test early restores the switch for later tests.
  int saved = plat::GetZeroAlphaOpaque();
  ~ZeroAlphaGuard() { plat::SetZeroAlphaOpaque(saved); }
};

// An RGBA test pattern with different values in every channel and pixel.
Bytes Pattern(int w, int h) {
  Bytes p(size_t(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* q = &p[(size_t(y) * w + x) * 4];
      // Each channel is its own linear function of x and y, wrapped to 8 bits. E.g. pixel (1, 0)
      // is 44, 221, 105, 32, and each row shifts every channel by a different step.
      q[0] = uint8_t(x * 41 + y * 7 + 3);
      q[1] = uint8_t(250 - x * 29 - y * 13);
      q[2] = uint8_t(y * 53 + x * 5 + 100);
      q[3] = uint8_t(x * 31 + y * 67 + 1);
    }
  return p;
}

// Opaque palette used as BMP and TGA colour tables, with channels wrapping at 256. E.g. entry 3 is
// 116, 222, 57, 255.
std::vector<Rgba> TestPalette(int n) {
  std::vector<Rgba> pal;
  for (int i = 0; i < n; ++i)
    pal.push_back({uint8_t(i * 37 + 5), uint8_t(255 - i * 11), uint8_t(i * 91 + 40), 255});
  return pal;
}

// The 8-bit value a channel stored through a bit mask of `bits` bits reads back as.
uint8_t ThroughBits(uint8_t v, int bits) {
  if (bits >= 8) return v;
  const uint32_t max = (1u << bits) - 1;
  // Rounds v to the nearest of the field's max + 1 levels, then back to 8 bits. E.g. v = 100
  // through 5 bits: k = (3100 + 127) / 255 = 12, result (3060 + 15) / 31 = 99.
  const uint32_t k = (v * max + 127) / 255;
  return uint8_t((k * 255 + max / 2) / max);
}

// Counts the set bits of a mask, e.g. 0x07E0 gives 6, so ThroughBits models each bit field's
// width.
int MaskBits(uint32_t m) {
  int n = 0;
  for (; m; m >>= 1) n += m & 1;
  return n;
}

// ------------------------------------------------------------------ BMP

struct BmpCase {
  const char* name;
  int header;
  int bpp;
  bool top_down;
  uint32_t compression;
  std::array<uint32_t, 4> masks;
  bool expect_alpha;
};

TEST(ImageBmp, DecodesEveryHeaderDepthAndRowOrder) {
  // Compression codes written into the header: 0 plain, 3 bit fields, 6 bit fields with an alpha
  // mask.
  constexpr uint32_t kRgb = 0, kBitfields = 3, kAlphaBitfields = 6;
  const std::array<uint32_t, 4> kNone{};
  const std::array<uint32_t, 4> k555{0x7C00, 0x03E0, 0x001F, 0};
  const std::array<uint32_t, 4> k565{0xF800, 0x07E0, 0x001F, 0};
  const std::array<uint32_t, 4> k4444{0x0F00, 0x00F0, 0x000F, 0xF000};
  const std::array<uint32_t, 4> k1555{0x7C00, 0x03E0, 0x001F, 0x8000};
  const std::array<uint32_t, 4> kBgra{0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000};
  const std::array<uint32_t, 4> kRgba{0x000000FF, 0x0000FF00, 0x00FF0000, 0xFF000000};
  const std::array<uint32_t, 4> kBgrx{0x00FF0000, 0x0000FF00, 0x000000FF, 0};
  const std::array<uint32_t, 4> k10bit{0x3FF00000, 0x000FFC00, 0x000003FF, 0};
  const BmpCase cases[] = {
      {"core 1", 12, 1, false, kRgb, kNone, false},
      {"core 4", 12, 4, false, kRgb, kNone, false},
      {"core 8", 12, 8, false, kRgb, kNone, false},
      {"core 24", 12, 24, false, kRgb, kNone, false},
      {"info 1 up", 40, 1, false, kRgb, kNone, false},
      {"info 1 down", 40, 1, true, kRgb, kNone, false},
      {"info 4 up", 40, 4, false, kRgb, kNone, false},
      {"info 4 down", 40, 4, true, kRgb, kNone, false},
      {"info 8 up", 40, 8, false, kRgb, kNone, false},
      {"info 8 down", 40, 8, true, kRgb, kNone, false},
      {"info 24 up", 40, 24, false, kRgb, kNone, false},
      {"info 24 down", 40, 24, true, kRgb, kNone, false},
      {"v4 8 down", 108, 8, true, kRgb, kNone, false},
      {"v5 24 up", 124, 24, false, kRgb, kNone, false},
      {"16 rgb 555", 40, 16, false, kRgb, k555, false},
      {"16 bitfields 565", 40, 16, true, kBitfields, k565, false},
      {"16 alphabitfields 4444", 40, 16, false, kAlphaBitfields, k4444, true},
      {"16 v5 1555", 124, 16, false, kBitfields, k1555, true},
      {"32 rgb", 40, 32, false, kRgb, kBgra, true},
      {"32 rgb down", 40, 32, true, kRgb, kBgra, true},
      {"32 bitfields rgba order", 40, 32, false, kBitfields, kRgba, false},
      {"32 alphabitfields rgba order", 40, 32, false, kAlphaBitfields, kRgba, true},
      {"32 v5 bgra", 124, 32, true, kBitfields, kBgra, true},
      {"32 v5 no alpha mask", 124, 32, false, kBitfields, kBgrx, false},
      {"32 v2 bitfields", 52, 32, false, kBitfields, kBgrx, false},
      {"32 v3 bitfields with alpha", 56, 32, false, kBitfields, kBgra, true},
      {"32 ten-bit channels", 40, 32, false, kBitfields, k10bit, false},
  };
  constexpr int kW = 9, kH = 3;  // 9 pixels: several bytes a row even at 1 bit, odd padding
  const Bytes rgba = Pattern(kW, kH);
  for (const BmpCase& c : cases) {
    SCOPED_TRACE(c.name);
    fixtures::BmpLayout s;
    s.width = kW;
    s.height = kH;
    s.bpp = c.bpp;
    s.top_down = c.top_down;
    s.header = c.header;
    s.compression = c.compression;
    s.masks = c.masks;
    Bytes pixels = rgba;
    std::vector<Rgba> pal;
    // Indexed depths take one palette index per pixel. A palette of 1 << bpp entries is written,
    // so every index (i * 7 + 3) mod 2^bpp is in range.
    if (c.bpp <= 8) {
      pal = TestPalette(1 << c.bpp);
      s.palette = pal;
      pixels.assign(size_t(kW) * kH, 0);
      for (int i = 0; i < kW * kH; ++i) pixels[i] = uint8_t((i * 7 + 3) % (1 << c.bpp));
    }
    const Bytes file = fixtures::WriteBmp(s, pixels);
    IMAGE img;
    ASSERT_EQ(Decode(file, img), 0);
    ASSERT_EQ(img.width, kW);
    ASSERT_EQ(img.height, kH);
    ASSERT_EQ(img.pixels.size(), size_t(kW) * kH * 4);
    EXPECT_EQ(img.has_alpha, c.expect_alpha);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        const size_t i = size_t(y) * kW + x;
        Rgba want;
        // 24-bit keeps colours exactly and is opaque. 16- and 32-bit channels go through their
        // mask width, e.g. a 5-bit field reads back as ThroughBits(v, 5). A 10-bit field counts as
        // 8 or more and keeps v, and alpha is 255 where the case expects none.
        if (c.bpp <= 8) {
          want = pal[pixels[i]];
        } else if (c.bpp == 24) {
          want = {rgba[i * 4], rgba[i * 4 + 1], rgba[i * 4 + 2], 255};
        } else {
          for (int k = 0; k < 3; ++k) want[k] = ThroughBits(rgba[i * 4 + k], MaskBits(c.masks[k]));
          want[3] = c.expect_alpha ? ThroughBits(rgba[i * 4 + 3], MaskBits(c.masks[3])) : 255;
        }
        ASSERT_EQ(Str(Px(img, x, y)), Str(want)) << "at " << x << "," << y;
      }
  }
}

TEST(ImageBmp, ZeroAlphaSwitchDecidesAllZeroAlpha) {
  ZeroAlphaGuard guard;
  fixtures::BmpLayout s;
  s.width = 3;
  s.height = 2;
  s.bpp = 32;
  s.masks = {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000};
  Bytes px = Pattern(3, 2);
  // Every alpha byte is cleared, so the two files differ only in pixel (1, 0)'s alpha.
  for (size_t i = 3; i < px.size(); i += 4) px[i] = 0;
  const Bytes zero_alpha = fixtures::WriteBmp(s, px);
  px[7] = 9;  // one pixel with some alpha
  const Bytes some_alpha = fixtures::WriteBmp(s, px);

  IMAGE img;
  // Switch 0: an all-zero alpha channel is taken as stored, so every pixel is transparent but
  // keeps its colour.
  plat::SetZeroAlphaOpaque(0);
  EXPECT_EQ(plat::GetZeroAlphaOpaque(), 0);
  ASSERT_EQ(Decode(zero_alpha, img), 0);
  EXPECT_TRUE(img.has_alpha);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) EXPECT_EQ(Px(img, x, y)[3], 0);
  EXPECT_EQ(Px(img, 2, 1)[0], px[(1 * 3 + 2) * 4]);  // colour kept

  // Switch 1: the same file decodes opaque with has_alpha false, since no pixel has alpha above 0.
  plat::SetZeroAlphaOpaque(1);
  EXPECT_EQ(plat::GetZeroAlphaOpaque(), 1);
  ASSERT_EQ(Decode(zero_alpha, img), 0);
  EXPECT_FALSE(img.has_alpha);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) EXPECT_EQ(Px(img, x, y)[3], 255);

  // Real alpha stays as stored whatever the switch says.
  ASSERT_EQ(Decode(some_alpha, img), 0);
  EXPECT_TRUE(img.has_alpha);
  EXPECT_EQ(Px(img, 1, 0)[3], 9);
  EXPECT_EQ(Px(img, 0, 0)[3], 0);

  // The per-format entry takes the switch as an argument.
  ASSERT_EQ(plat::DecodeBmp(zero_alpha.data(), zero_alpha.size(), false, img), 0);
  EXPECT_TRUE(img.has_alpha);
  ASSERT_EQ(plat::DecodeBmp(zero_alpha.data(), zero_alpha.size(), true, img), 0);
  EXPECT_FALSE(img.has_alpha);
}

TEST(ImageBmp, ShortPalettesAndOffsets) {
  // Four palette entries for an 8-bit image: indices past them read black.
  fixtures::BmpLayout s;
  s.width = 4;
  s.height = 1;
  s.bpp = 8;
  s.palette = TestPalette(4);
  // Only indices 0 and 3 fall inside the four-entry palette.
  const Bytes idx = {0, 3, 4, 255};
  IMAGE img;
  ASSERT_EQ(Decode(fixtures::WriteBmp(s, idx), img), 0);
  EXPECT_EQ(Str(Px(img, 1, 0)), Str(s.palette[3]));
  EXPECT_EQ(Str(Px(img, 2, 0)), "0,0,0,255");
  EXPECT_EQ(Str(Px(img, 3, 0)), "0,0,0,255");

  // An OS/2 core file whose palette is shorter than 2^bpp: the data offset
  // tells where the palette ends.
  s.header = 12;
  ASSERT_EQ(Decode(fixtures::WriteBmp(s, idx), img), 0);
  EXPECT_EQ(Str(Px(img, 0, 0)), Str(s.palette[0]));
  EXPECT_EQ(Str(Px(img, 1, 0)), Str(s.palette[3]));
  EXPECT_EQ(Str(Px(img, 2, 0)), "0,0,0,255");

  // A data offset of 0 (or past the end): the pixels follow the palette.
  s.header = 40;
  // 5 points inside the file header and 1 << 30 far past the file. Each must be treated like 0,
  // reading the pixels right after the palette.
  for (int32_t bad : {0, 5, 1 << 30}) {
    s.offset_override = bad;
    ASSERT_EQ(Decode(fixtures::WriteBmp(s, idx), img), 0) << bad;
    EXPECT_EQ(Str(Px(img, 1, 0)), Str(s.palette[3]));
  }
}

TEST(ImageBmp, LastRowPaddingMayBeMissing) {
  fixtures::BmpLayout s;
  s.width = 3;
  s.height = 2;
  s.bpp = 24;
  s.drop_last_padding = true;
  const Bytes px = Pattern(3, 2);
  // 24-bit rows of three pixels take 9 bytes padded to 12. The writer leaves off the last row's 3
  // pad bytes, which the decoder accepts; one byte fewer loses pixel data and must fail with the
  // image emptied.
  Bytes file = fixtures::WriteBmp(s, px);
  IMAGE img;
  ASSERT_EQ(Decode(file, img), 0);
  EXPECT_EQ(Px(img, 2, 0)[2], px[2 * 4 + 2]);  // top row, last in the file
  file.pop_back();
  EXPECT_EQ(Decode(file, img), -1);
  EXPECT_TRUE(img.pixels.empty());
}

TEST(ImageBmp, Rle8RunsAbsoluteDeltaAndEnds) {
  fixtures::BmpLayout s;
  s.width = 6;
  s.height = 4;
  s.bpp = 8;
  s.compression = 1;
  s.palette = TestPalette(4);
  const Bytes rle = {
      3, 1,              // row 0: three of 1
      0, 3, 2, 3, 1, 0,  // absolute 2, 3, 1 and a pad byte
      0, 0,              // end of line
      2, 2,              // row 1: two of 2
      0, 2, 3, 1,        // delta: right 3, up 1 -> (5, row 2)
      1, 3,              // one of 3
      0, 0,              // end of line -> row 3
      8, 1,              // eight of 1 in a row of six: the rest is dropped
      0, 1,              // end of bitmap
  };
  IMAGE img;
  ASSERT_EQ(Decode(fixtures::WriteBmp(s, {}, rle), img), 0);
  const auto& p = s.palette;
  // File rows run bottom-up: file row r is image row 3 - r.
  const int want[4][6] = {
      {1, 1, 1, 1, 1, 1},  // file row 3
      {0, 0, 0, 0, 0, 3},  // file row 2: skipped by the delta up to x 5
      {2, 2, 0, 0, 0, 0},  // file row 1: the rest skipped
      {1, 1, 1, 2, 3, 1},  // file row 0
  };
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x) EXPECT_EQ(Str(Px(img, x, y)), Str(p[want[y][x]])) << x << "," << y;

  // Without the end-of-bitmap mark the data is truncated.
  Bytes cut(rle.begin(), rle.end() - 2);
  EXPECT_EQ(Decode(fixtures::WriteBmp(s, {}, cut), img), -1);
  // An absolute run longer than the data left.
  EXPECT_EQ(Decode(fixtures::WriteBmp(s, {}, {0, 9, 1, 2}), img), -1);

  // An image that ends at once is all palette entry 0 ...
  fixtures::BmpLayout empty = s;
  empty.width = 200;
  empty.height = 200;
  // A 200 x 200 image from just the end-of-bitmap pair is accepted.
  ASSERT_EQ(Decode(fixtures::WriteBmp(empty, {}, {0, 1}), img), 0);
  EXPECT_EQ(Str(Px(img, 199, 199)), Str(p[0]));
  // ... but a huge one from a few bytes is refused before allocating.
  empty.width = 16000;
  empty.height = 4000;
  EXPECT_EQ(Decode(fixtures::WriteBmp(empty, {}, {0, 1}), img), -1);
}

TEST(ImageBmp, Rle4Nibbles) {
  fixtures::BmpLayout s;
  s.width = 5;
  s.height = 2;
  s.bpp = 4;
  s.compression = 2;
  s.palette = TestPalette(16);
  const Bytes rle = {
      5, 0x12,              // row 0: 1 2 1 2 1
      0, 0,                 // end of line
      0, 3,    0x31, 0x20,  // row 1: absolute 3 1 2 (two bytes, no pad)
      0, 1,                 // end of bitmap
  };
  IMAGE img;
  ASSERT_EQ(Decode(fixtures::WriteBmp(s, {}, rle), img), 0);
  // Image rows are flipped. File row 1 (absolute 3 1 2) becomes image row 0, with its last two
  // pixels left at entry 0. File row 0's run alternates the nibbles 1 and 2 across five pixels.
  const int want[2][5] = {{3, 1, 2, 0, 0}, {1, 2, 1, 2, 1}};
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 5; ++x)
      EXPECT_EQ(Str(Px(img, x, y)), Str(s.palette[want[y][x]])) << x << "," << y;
}

TEST(ImageBmp, RefusesBadHeaders) {
  fixtures::BmpLayout s;
  s.width = 4;
  s.height = 4;
  s.bpp = 24;
  const Bytes good = fixtures::WriteBmp(s, Pattern(4, 4));
  IMAGE img;
  ASSERT_EQ(Decode(good, img), 0);
  struct Patch {
    const char* name;
    std::function<void(Bytes&)> apply;
  };
  auto set16 = [](Bytes& b, size_t at, uint16_t v) {
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
  };
  // Patch offsets, all little-endian: 14 info-header size, 18 width, 22 height, 28 bit count, 30
  // compression. 16384 x 16384 x 4 bytes is 1 GiB.
  const Patch patches[] = {
      {"width 0", [](Bytes& b) { fixtures::Set32(b, 18, 0); }},
      {"width negative", [](Bytes& b) { fixtures::Set32(b, 18, uint32_t(-4)); }},
      {"height 0", [](Bytes& b) { fixtures::Set32(b, 22, 0); }},
      {"height INT_MIN", [](Bytes& b) { fixtures::Set32(b, 22, 0x80000000u); }},
      {"2 bits", [&](Bytes& b) { set16(b, 28, 2); }},
      {"64 bits", [&](Bytes& b) { set16(b, 28, 64); }},
      {"bit fields at 24 bits", [](Bytes& b) { fixtures::Set32(b, 30, 3); }},
      {"RLE8 at 24 bits", [](Bytes& b) { fixtures::Set32(b, 30, 1); }},
      {"JPEG inside", [](Bytes& b) { fixtures::Set32(b, 30, 4); }},
      {"PNG inside", [](Bytes& b) { fixtures::Set32(b, 30, 5); }},
      {"header size 8", [](Bytes& b) { fixtures::Set32(b, 14, 8); }},
      {"header larger than file", [](Bytes& b) { fixtures::Set32(b, 14, 4000); }},
      {"width over 16384", [](Bytes& b) { fixtures::Set32(b, 18, 16385); }},
      {"over 256 MiB",
       [](Bytes& b) {
         fixtures::Set32(b, 18, 16384);
         fixtures::Set32(b, 22, 16384);
       }},
      {"pixels cut short", [](Bytes& b) { b.erase(b.end() - 13, b.end()); }},
      {"not BM", [](Bytes& b) { b[1] = 'A'; }},
  };
  for (const Patch& p : patches) {
    Bytes b = good;
    p.apply(b);
    // out is filled with junk first, so the checks below prove a refused decode resets width to 0
    // and empties the pixels.
    img.width = 7;
    img.pixels.assign(5, 1);
    EXPECT_EQ(Decode(b, img), -1) << p.name;
    EXPECT_EQ(img.width, 0) << p.name;
    EXPECT_TRUE(img.pixels.empty()) << p.name;
    // DecodeBmp alone must refuse the same bytes, so a refusal is not merely DecodeImage failing
    // to recognise the file.
    EXPECT_EQ(plat::DecodeBmp(b.data(), b.size(), false, img), -1) << p.name;
  }
}

// ------------------------------------------------------------------ TGA

struct TgaCase {
  const char* name;
  int type;
  int depth;
  int alpha_bits;
  int map_bits;  // for colour-mapped types
};

// What a pattern pixel reads back as through the given TGA storage.
Rgba TgaExpected(const TgaCase& c, const Bytes& rgba, const Bytes& idx,
                 const std::vector<Rgba>& map, size_t i) {
  const int kind = c.type & 7;
  // Keeps the top five bits and refills the low three from the top three. E.g. 200 is 25 << 3 and
  // 200 >> 5 is 6, giving 206, which is what a 5-bit field reads back as.
  auto five = [](uint8_t v) { return uint8_t(((v >> 3) << 3) | (v >> 5)); };
  auto through = [&](const uint8_t* p, int bits) -> Rgba {
    switch (bits) {
      case 15: return {five(p[0]), five(p[1]), five(p[2]), 255};
      // 16-bit pixels keep one alpha bit: a stored alpha of 128 or more reads 255, anything less
      // reads 0.
      case 16: return {five(p[0]), five(p[1]), five(p[2]), uint8_t(p[3] >= 128 ? 255 : 0)};
      case 24: return {p[0], p[1], p[2], 255};
      default: return {p[0], p[1], p[2], p[3]};
    }
  };
  // Mapped pixels go through their map entry at map_bits. Grey pixels use the pattern's red as the
  // grey level and, at 16 bits, its alpha.
  if (kind == 1) return through(map[idx[i]].data(), c.map_bits);
  if (kind == 3)
    return {rgba[i * 4], rgba[i * 4], rgba[i * 4], c.depth == 16 ? rgba[i * 4 + 3] : uint8_t(255)};
  return through(&rgba[i * 4], c.depth);
}

TEST(ImageTga, DecodesEveryTypeDepthAndOrigin) {
  const TgaCase cases[] = {
      {"true colour 24", 2, 24, 0, 0},  {"true colour 32", 2, 32, 8, 0},
      {"true colour 16", 2, 16, 1, 0},  {"true colour 15", 2, 15, 0, 0},
      {"rle 24", 10, 24, 0, 0},         {"rle 32", 10, 32, 8, 0},
      {"rle 16", 10, 16, 1, 0},         {"grey 8", 3, 8, 0, 0},
      {"grey + alpha 16", 3, 16, 8, 0}, {"rle grey 8", 11, 8, 0, 0},
      {"mapped 24", 1, 8, 0, 24},       {"mapped 32", 1, 8, 8, 32},
      {"mapped 16", 1, 8, 1, 16},       {"rle mapped 24", 9, 8, 0, 24},
      {"rle mapped 15", 9, 8, 0, 15},
  };
  constexpr int kW = 7, kH = 3;
  // Runs of equal pixels on the left, all different on the right, so that
  // run-length files hold both kinds of packet.
  Bytes rgba = Pattern(kW, kH);
  for (int y = 0; y < kH; ++y)
    for (int x = 1; x < 3; ++x)
      std::memcpy(&rgba[(size_t(y) * kW + x) * 4], &rgba[size_t(y) * kW * 4], 4);
  Bytes idx(size_t(kW) * kH);
  // Index 2 at every third position gives repeated values for run packets. The others, (i * 5) mod
  // 11, stay inside the 11-entry map.
  for (size_t i = 0; i < idx.size(); ++i) idx[i] = uint8_t(i % 3 == 0 ? 2 : (i * 5) % 11);
  std::vector<Rgba> map = TestPalette(11);
  // Map entries get alpha i * 23, e.g. entry 10 has 230. 16-bit entries keep only 255 or 0 of it.
  for (size_t i = 0; i < map.size(); ++i) map[i][3] = uint8_t(i * 23);

  for (const TgaCase& c : cases) {
    // Bit 0 stores rows top first, and bit 1 stores columns right to left. Origin 3 also writes
    // the footer, and every origin must decode to the same image.
    for (int origin = 0; origin < 4; ++origin) {
      SCOPED_TRACE(std::string(c.name) + " origin " + std::to_string(origin));
      fixtures::TgaLayout s;
      s.width = kW;
      s.height = kH;
      s.type = c.type;
      s.depth = c.depth;
      s.alpha_bits = c.alpha_bits;
      s.top = origin & 1;
      s.right_to_left = origin & 2;
      s.id = "image id";
      s.footer = origin == 3;
      if ((c.type & 7) == 1) {
        s.colour_map = map;
        s.map_bits = c.map_bits;
      }
      const Bytes file = fixtures::WriteTga(s, (c.type & 7) == 1 ? idx : rgba);
      IMAGE img;
      ASSERT_EQ(Decode(file, img), 0);
      ASSERT_EQ(img.width, kW);
      ASSERT_EQ(img.height, kH);
      // has_alpha is expected exactly when pixels or map entries are 16 or 32 bits. 15-bit, 24-bit
      // and 8-bit grey carry none.
      const bool alpha = c.depth == 32 || c.depth == 16 || c.map_bits == 32 || c.map_bits == 16;
      EXPECT_EQ(img.has_alpha, alpha);
      for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
          const size_t i = size_t(y) * kW + x;
          ASSERT_EQ(Str(Px(img, x, y)), Str(TgaExpected(c, rgba, idx, map, i)))
              << "at " << x << "," << y;
        }
    }
  }
}

TEST(ImageTga, HandWrittenBottomLeftFile) {
  // 2 x 2, 24 bits, origin bottom left: the first stored row is the bottom.
  const Bytes file = {0,   0, 2, 0,        0,   0,  0, 0,   0,      0,   0, 0, 2,
                      0,   2, 0, 24,       0,   0,  0, 255, /**/ 0, 255, 0,  // bottom: red, green
                      255, 0, 0, /**/ 255, 255, 255};                        // top: blue, white
  IMAGE img;
  ASSERT_EQ(Decode(file, img), 0);
  EXPECT_EQ(Str(Px(img, 0, 0)), "0,0,255,255");
  EXPECT_EQ(Str(Px(img, 1, 0)), "255,255,255,255");
  EXPECT_EQ(Str(Px(img, 0, 1)), "255,0,0,255");
  EXPECT_EQ(Str(Px(img, 1, 1)), "0,255,0,255");
  EXPECT_FALSE(img.has_alpha);
}

TEST(ImageTga, PlaceholderTextureFile) {
  // The built-in stand-in texture: 8 x 8 white, 32 bits with 8 alpha bits,
  // run-length encoded a row a packet, with the TGA 2.0 footer: 84 bytes.
  fixtures::TgaLayout s;
  s.width = 8;
  s.height = 8;
  s.type = 10;
  s.depth = 32;
  s.alpha_bits = 8;
  s.footer = true;
  const Bytes file = fixtures::WriteTga(s, Bytes(8 * 8 * 4, 255));
  // 84 bytes: an 18-byte header, eight run packets of one count byte plus one 4-byte pixel (40),
  // and the 26-byte footer.
  ASSERT_EQ(file.size(), 84u);
  IMAGE img;
  ASSERT_EQ(Decode(file, img), 0);
  EXPECT_EQ(img.width, 8);
  EXPECT_EQ(img.height, 8);
  EXPECT_TRUE(img.has_alpha);
  // Every byte is 255, so the image is white and fully opaque though has_alpha is set.
  EXPECT_TRUE(
      std::all_of(img.pixels.begin(), img.pixels.end(), [](uint8_t v) { return v == 255; }));
}

TEST(ImageTga, AlphaRules) {
  fixtures::TgaLayout s;
  s.width = 3;
  s.height = 2;
  s.depth = 32;
  Bytes px = Pattern(3, 2);
  for (size_t i = 3; i < px.size(); i += 4) px[i] = 0;
  IMAGE img;
  // No alpha bits declared and nothing but zeros stored: opaque.
  s.alpha_bits = 0;
  ASSERT_EQ(Decode(fixtures::WriteTga(s, px), img), 0);
  EXPECT_FALSE(img.has_alpha);
  EXPECT_EQ(Px(img, 1, 1)[3], 255);
  // Eight alpha bits declared: zeros are real transparency.
  s.alpha_bits = 8;
  ASSERT_EQ(Decode(fixtures::WriteTga(s, px), img), 0);
  EXPECT_TRUE(img.has_alpha);
  EXPECT_EQ(Px(img, 1, 1)[3], 0);
  // No alpha bits declared, but alpha stored: kept.
  s.alpha_bits = 0;
  // px[7] is the alpha of pixel (1, 0), read back below.
  px[7] = 77;
  ASSERT_EQ(Decode(fixtures::WriteTga(s, px), img), 0);
  EXPECT_TRUE(img.has_alpha);
  EXPECT_EQ(Px(img, 1, 0)[3], 77);
  // 15-bit pixels have no alpha at all.
  s.depth = 15;
  ASSERT_EQ(Decode(fixtures::WriteTga(s, px), img), 0);
  EXPECT_FALSE(img.has_alpha);
}

TEST(ImageTga, PacketsMayCrossRowsButNotTheImageEnd) {
  fixtures::TgaLayout s;
  s.width = 5;
  s.height = 3;
  s.type = 10;
  s.depth = 24;
  s.packets_per_row = false;
  const Bytes px(5 * 3 * 4, 200);  // one run across all rows
  IMAGE img;
  ASSERT_EQ(Decode(fixtures::WriteTga(s, px), img), 0);
  EXPECT_EQ(Str(Px(img, 4, 2)), "200,200,200,255");

  // A 2 x 1, 24-bit run-length header: type 10 at byte 2, width 2 at byte 12, height 1 at byte 14,
  // depth 24 at byte 16.
  const Bytes header = {0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 1, 0, 24, 0};
  auto with = [&](const Bytes& tail) {
    Bytes f = header;
    f.insert(f.end(), tail.begin(), tail.end());
    return f;
  };
  // A packet byte with bit 7 set is a run of (low 7 bits + 1) copies of one pixel; without it,
  // that many raw pixels follow. 0x81 is a run of 2, 0x82 a run of 3, 0x02 three raw pixels.
  EXPECT_EQ(Decode(with({0x81, 1, 2, 3}), img), 0);                     // run of 2: exact
  EXPECT_EQ(Decode(with({0x82, 1, 2, 3}), img), -1);                    // run of 3 > 2 pixels
  EXPECT_EQ(Decode(with({0x02, 1, 2, 3, 4, 5, 6, 7, 8, 9}), img), -1);  // raw 3 > 2
  EXPECT_EQ(Decode(with({0x80, 1, 2, 3, 0x00, 4, 5}), img), -1);        // data ends in a pixel
  EXPECT_EQ(Decode(with({0x80, 1, 2, 3}), img), -1);                    // data ends early
  EXPECT_TRUE(img.pixels.empty());
}

TEST(ImageTga, RefusesBadHeaders) {
  fixtures::TgaLayout s;
  s.width = 2;
  s.height = 2;
  s.type = 1;
  s.depth = 8;
  s.colour_map = TestPalette(3);
  // The good file is 2 x 2 with 8-bit indices into a 3-entry map. Header bytes: 1 map type, 2
  // image type, 3 first map index, 5 and 6 map length, 7 entry bits, 12 to 15 size, 16 pixel
  // depth, 17 descriptor.
  const Bytes good = fixtures::WriteTga(s, {0, 1, 2, 1});
  IMAGE img;
  ASSERT_EQ(Decode(good, img), 0);
  struct Patch {
    const char* name;
    std::function<void(Bytes&)> apply;
  };
  // Setting byte 6 to 0x40 makes the map 0x4003 = 16387 entries long.
  const Patch patches[] = {
      {"index past the map", [](Bytes& b) { b.back() = 3; }},
      {"index below the first entry", [](Bytes& b) { b[3] = 1; }},  // map starts at 1
      {"no colour map", [](Bytes& b) { b[1] = 0; }},
      {"map type 2", [](Bytes& b) { b[1] = 2; }},
      {"image type 4", [](Bytes& b) { b[2] = 4; }},
      {"image type 32", [](Bytes& b) { b[2] = 32; }},
      {"map entries of 8 bits", [](Bytes& b) { b[7] = 8; }},
      {"16-bit indices", [](Bytes& b) { b[16] = 16; }},
      {"width 0", [](Bytes& b) { b[12] = b[13] = 0; }},
      {"height 0", [](Bytes& b) { b[14] = b[15] = 0; }},
      {"interleaved", [](Bytes& b) { b[17] |= 0x40; }},
      {"image ID longer than the file", [](Bytes& b) { b[0] = 255; }},
      {"map longer than the file", [](Bytes& b) { b[6] = 0x40; }},
      {"pixels cut short", [](Bytes& b) { b.pop_back(); }},
      {"header cut short", [](Bytes& b) { b.resize(17); }},
      {"true colour at 8 bits", [](Bytes& b) { b[2] = 2; }},
      {"grey at 24 bits",
       [](Bytes& b) {
         b[2] = 3;
         b[16] = 24;
       }},
      {"huge true colour",
       [](Bytes& b) {
         b[2] = 2;
         b[16] = 32;
         b[12] = 0x00, b[13] = 0x40, b[14] = 0x00, b[15] = 0x40;  // 16384 x 16384
       }},
      {"huge run-length from a few bytes",
       [](Bytes& b) {
         b[2] = 10;
         b[16] = 24;
         // 16000 x 4000 passes the size caps, so the refusal rests on a few run-length bytes being
         // unable to fill it.
         b[12] = 0x80, b[13] = 0x3E, b[14] = 0xA0, b[15] = 0x0F;  // 16000 x 4000
       }},
  };
  for (const Patch& p : patches) {
    Bytes b = good;
    p.apply(b);
    EXPECT_EQ(Decode(b, img), -1) << p.name;
    EXPECT_TRUE(img.pixels.empty()) << p.name;
    EXPECT_EQ(plat::DecodeTga(b.data(), b.size(), img), -1) << p.name;
  }
}

// ------------------------------------------------------------------ PNG

struct PngCase {
  const char* name;
  int colour_type;
  int depth;
  bool trns;
};

TEST(ImagePng, DecodesEveryColourTypeAndDepth) {
  const PngCase cases[] = {
      {"grey 1", PNG_COLOR_TYPE_GRAY, 1, false},
      {"grey 2", PNG_COLOR_TYPE_GRAY, 2, false},
      {"grey 2 trns", PNG_COLOR_TYPE_GRAY, 2, true},
      {"grey 4", PNG_COLOR_TYPE_GRAY, 4, false},
      {"grey 8", PNG_COLOR_TYPE_GRAY, 8, false},
      {"grey 8 trns", PNG_COLOR_TYPE_GRAY, 8, true},
      {"grey 16", PNG_COLOR_TYPE_GRAY, 16, false},
      {"grey 16 trns", PNG_COLOR_TYPE_GRAY, 16, true},
      {"grey alpha 8", PNG_COLOR_TYPE_GRAY_ALPHA, 8, false},
      {"grey alpha 16", PNG_COLOR_TYPE_GRAY_ALPHA, 16, false},
      {"rgb 8", PNG_COLOR_TYPE_RGB, 8, false},
      {"rgb 8 trns", PNG_COLOR_TYPE_RGB, 8, true},
      {"rgb 16", PNG_COLOR_TYPE_RGB, 16, false},
      {"rgb 16 trns", PNG_COLOR_TYPE_RGB, 16, true},
      {"palette 1", PNG_COLOR_TYPE_PALETTE, 1, false},
      {"palette 2", PNG_COLOR_TYPE_PALETTE, 2, false},
      {"palette 4", PNG_COLOR_TYPE_PALETTE, 4, false},
      {"palette 4 trns", PNG_COLOR_TYPE_PALETTE, 4, true},
      {"palette 8", PNG_COLOR_TYPE_PALETTE, 8, false},
      {"palette 8 trns", PNG_COLOR_TYPE_PALETTE, 8, true},
      {"rgba 8", PNG_COLOR_TYPE_RGB_ALPHA, 8, false},
      {"rgba 16", PNG_COLOR_TYPE_RGB_ALPHA, 16, false},
  };
  constexpr int kW = 11, kH = 7;  // Adam7 passes of uneven sizes
  for (const PngCase& c : cases) {
    for (bool interlace : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (interlace ? " interlaced" : ""));
      fixtures::PngLayout s;
      s.width = kW;
      s.height = kH;
      s.colour_type = c.colour_type;
      s.bit_depth = c.depth;
      s.interlace = interlace;
      const int ch = fixtures::PngChannels(c.colour_type);
      const bool palette = c.colour_type == PNG_COLOR_TYPE_PALETTE;
      // The number of values a sample can take: 2^depth, except that 16-bit samples use 256 values
      // scaled by 257. E.g. grey 2 has 4 levels and palette 8 has 256 entries.
      const uint32_t levels = palette ? (1u << c.depth) : c.depth == 16 ? 256u : (1u << c.depth);
      // Sample values; 16-bit samples are multiples of 257 so that they map
      // to exact 8-bit values.
      std::vector<uint16_t> samples(size_t(kW) * kH * ch);
      for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
          for (int k = 0; k < ch; ++k) {
            uint32_t v = uint32_t(x * 3 + y * 5 + k * 7 + x * y) % levels;
            // At 8 and 16 bits this second formula spreads values over 0 to 255; below 8 bits the
            // first one wraps at levels.
            if (levels == 256) v = uint32_t(x * 37 + y * 11 + k * 53) % 256;
            samples[(size_t(y) * kW + x) * ch + k] = uint16_t(c.depth == 16 ? v * 257 : v);
          }
      std::vector<Rgba> pal;
      if (palette) {
        for (uint32_t i = 0; i < levels; ++i) {
          pal.push_back({uint8_t(i * 40 + 1), uint8_t(255 - i * 13), uint8_t(i * 7), 255});
          s.palette.push_back({pal.back()[0], pal.back()[1], pal.back()[2]});
        }
        if (c.trns) {
          // Fewer alpha entries than colours: the rest are opaque.
          for (uint32_t i = 0; i + 1 < levels; ++i) {
            // Alpha i * 50 + 3 for every entry but the last, which stays 255 in pal.
            s.palette_alpha.push_back(uint8_t(i * 50 + 3));
            pal[i][3] = s.palette_alpha.back();
          }
        }
      }
      // The transparent colour is the first pixel's.
      if (c.trns && !palette) {
        s.has_trns_colour = true;
        s.trns_colour.gray = samples[0];
        s.trns_colour.red = samples[0];
        s.trns_colour.green = ch >= 3 ? samples[1] : 0;
        s.trns_colour.blue = ch >= 3 ? samples[2] : 0;
      }
      const Bytes file = fixtures::WritePng(s, samples);
      IMAGE img;
      ASSERT_EQ(Decode(file, img), 0);
      ASSERT_EQ(img.width, kW);
      ASSERT_EQ(img.height, kH);
      // has_alpha is expected for either kind of tRNS, or for a colour type with an alpha channel.
      EXPECT_EQ(img.has_alpha, c.trns || (c.colour_type & PNG_COLOR_MASK_ALPHA));
      auto to8 = [&](uint16_t v) {
        // Low depths scale to 0 to 255, e.g. 2-bit 2 becomes 2 * 255 / 3 = 170. At 16 bits, v /
        // 257 is exact because every sample is a multiple of 257.
        return c.depth == 16 ? uint8_t(v / 257) : uint8_t(v * 255 / ((1u << c.depth) - 1));
      };
      int transparent = 0;
      for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
          const uint16_t* v = &samples[(size_t(y) * kW + x) * ch];
          Rgba want;
          if (palette) {
            want = pal[v[0]];
          } else if (ch <= 2) {
            want = {to8(v[0]), to8(v[0]), to8(v[0]), ch == 2 ? to8(v[1]) : uint8_t(255)};
            // The transparent colour matches on raw samples, before scaling to 8 bits.
            if (c.trns && v[0] == s.trns_colour.gray) want[3] = 0;
          } else {
            want = {to8(v[0]), to8(v[1]), to8(v[2]), ch == 4 ? to8(v[3]) : uint8_t(255)};
            if (c.trns && v[0] == s.trns_colour.red && v[1] == s.trns_colour.green &&
                v[2] == s.trns_colour.blue)
              want[3] = 0;
          }
          transparent += want[3] == 0;
          ASSERT_EQ(Str(Px(img, x, y)), Str(want)) << "at " << x << "," << y;
        }
      if (c.trns && !palette) {
        // The transparent colour is the first pixel's, so at least one pixel must come out with
        // alpha 0.
        EXPECT_GT(transparent, 0);
      }
    }
  }
}

TEST(ImagePng, SixteenBitSamplesRoundToNearest) {
  fixtures::PngLayout s;
  s.width = 4;
  s.height = 1;
  s.colour_type = PNG_COLOR_TYPE_GRAY;
  s.bit_depth = 16;
  const std::vector<uint16_t> v = {0, 128, 65535, 40000};
  IMAGE img;
  ASSERT_EQ(Decode(fixtures::WritePng(s, v), img), 0);
  for (int x = 0; x < 4; ++x) {
    // E.g. 40000 * 255 / 65535 = 155.65, which rounds to 156. The tolerance of 1 applies only
    // here; the two ends are checked exactly below.
    const int want = int((v[x] * 255.0 / 65535.0) + 0.5);
    EXPECT_NEAR(Px(img, x, 0)[0], want, 1) << x;
  }
  EXPECT_EQ(Px(img, 0, 0)[0], 0);
  EXPECT_EQ(Px(img, 2, 0)[0], 255);
}

TEST(ImagePng, RefusesCorruptOrOversizedFiles) {
  fixtures::PngLayout s;
  s.width = 16;
  s.height = 16;
  s.colour_type = PNG_COLOR_TYPE_RGB;
  const Bytes good = fixtures::WritePng(s, std::vector<uint16_t>(16 * 16 * 3, 77));
  IMAGE img;
  ASSERT_EQ(Decode(good, img), 0);
  // IHDR: width at 16, height at 20, depth 24, colour type 25; the first
  // IDAT chunk's data begins at 41 (33 + length + type).
  struct Patch {
    const char* name;
    std::function<void(Bytes&)> apply;
    // Set when a patch changes bytes inside a checksummed chunk. FixPngCrcs then rewrites the
    // CRCs, so the decoder must refuse the patched value itself, not a checksum.
    bool fix_crc;
  };
  const Patch patches[] = {
      {"IHDR CRC wrong", [](Bytes& b) { b[29] ^= 1; }, false},
      {"zlib header wrong", [](Bytes& b) { b[41] ^= 0x0F; }, true},
      {"bit depth 3", [](Bytes& b) { b[24] = 3; }, true},
      {"colour type 5", [](Bytes& b) { b[25] = 5; }, true},
      {"width 0", [](Bytes& b) { fixtures::Set32BE(b, 16, 0); }, true},
      {"width over 16384", [](Bytes& b) { fixtures::Set32BE(b, 16, 16385); }, true},
      {"over 256 MiB",
       [](Bytes& b) {
         fixtures::Set32BE(b, 16, 16384);
         fixtures::Set32BE(b, 20, 16384);
       },
       true},
      {"more pixels than the data can hold",
       [](Bytes& b) {
         fixtures::Set32BE(b, 16, 8000);
         fixtures::Set32BE(b, 20, 8000);
       },
       true},
      {"signature only", [](Bytes& b) { b.resize(8); }, false},
      {"cut inside the image data", [](Bytes& b) { b.resize(60); }, false},
  };
  for (const Patch& p : patches) {
    Bytes b = good;
    p.apply(b);
    if (p.fix_crc) fixtures::FixPngCrcs(b);
    EXPECT_EQ(Decode(b, img), -1) << p.name;
    EXPECT_TRUE(img.pixels.empty()) << p.name;
    EXPECT_EQ(plat::DecodePng(b.data(), b.size(), img), -1) << p.name;
  }
}

// ru_maxrss is the process's peak resident size so far and never decreases, so a difference shows
// only new peaks.
long PeakRssKb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

TEST(ImagePng, ChunkLongerThanTheFileIsRefusedWithoutAllocatingIt) {
  fixtures::PngLayout s;
  s.width = 4;
  s.height = 4;
  s.colour_type = PNG_COLOR_TYPE_RGB;
  const Bytes good = fixtures::WritePng(s, std::vector<uint16_t>(4 * 4 * 3, 9));
  const Bytes text = {'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 'h', 'i'};
  const Bytes itxt = {'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 0, 0, 0, 0, 'h', 'i'};
  // declared is the length written in the inserted chunk's header, which may exceed the bytes of
  // data inserted. result is the expected DecodePng return.
  struct Case {
    const char* name;
    const char (&type)[5];
    const Bytes& data;
    uint32_t declared;
    int result;
  };
  const Case cases[] = {
      {"tEXt as long as it is", "tEXt", text, uint32_t(text.size()), 0},
      {"iTXt as long as it is", "iTXt", itxt, uint32_t(itxt.size()), 0},
      {"tEXt claiming 2 GiB", "tEXt", text, 0x7fffffff, -1},
      {"iTXt claiming 2 GiB", "iTXt", itxt, 0x7fffffff, -1},
      {"zTXt claiming 2 GiB", "zTXt", text, 0x7fffffff, -1},
      {"private chunk claiming 2 GiB", "prVt", text, 0x7fffffff, -1},
      {"tEXt claiming 1 MiB", "tEXt", text, 1u << 20, -1},
  };
  const long peak_before = PeakRssKb();
  for (const Case& c : cases) {
    Bytes b = good;
    fixtures::InsertPngChunk(b, c.type, c.data, c.declared);
    IMAGE img;
    EXPECT_EQ(plat::DecodePng(b.data(), b.size(), img), c.result) << c.name;
    // A successful decode holds 4 x 4 RGBA pixels; a refused one holds none.
    EXPECT_EQ(img.pixels.size(), c.result == 0 ? 4u * 4u * 4u : 0u) << c.name;
    // The file cut right after the claiming chunk's header, or inside it.
    if (c.result == 0) continue;
    for (size_t cut : {size_t{8}, size_t{10}}) {
      // 33 = 8 signature bytes + 25 of IHDR, where the inserted chunk begins. Cut 8 keeps just its
      // length and type; cut 10 also keeps two bytes of its data.
      const Bytes head(b.begin(), b.begin() + 33 + static_cast<std::ptrdiff_t>(cut));
      EXPECT_EQ(plat::DecodePng(head.data(), head.size(), img), -1) << c.name << ", cut " << cut;
    }
  }
  // libpng used to allocate (and zero) the declared length first.
  EXPECT_LT(PeakRssKb() - peak_before, 256L * 1024) << "kB of peak resident size";
}

// ------------------------------------------------------------------ JPEG

// A 32 x 32 image in four flat quadrants: red, green / blue, white (RGB);
// 0, 85 / 170, 255 (grey); the same colours as Adobe CMYK.
Bytes Quadrants(int comps) {
  const uint8_t rgb[4][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
  Bytes p;
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) {
      // q is 0 top-left, 1 top-right, 2 bottom-left, 3 bottom-right, giving grey levels 0, 85, 170
      // and 255.
      const int q = (y / 16) * 2 + x / 16;
      if (comps == 1) {
        p.push_back(uint8_t(q * 85));
      } else if (comps == 3) {
        p.insert(p.end(), rgb[q], rgb[q] + 3);
      } else {
        // Adobe CMYK is stored inverted: 255 = no ink. No black ink.
        p.insert(p.end(), {rgb[q][0], rgb[q][1], rgb[q][2], 255});
      }
    }
  return p;
}

TEST(ImageJpeg, BaselineProgressiveGreyAndCmyk) {
  struct Case {
    const char* name;
    int comps;
    bool progressive;
    bool full_chroma;
  };
  const Case cases[] = {
      {"baseline 4:2:0", 3, false, false},
      {"baseline 4:4:4", 3, false, true},
      {"progressive 4:2:0", 3, true, false},
      {"progressive 4:4:4", 3, true, true},
      {"grey", 1, false, false},
      {"grey progressive", 1, true, false},
      {"cmyk", 4, false, true},
      {"cmyk progressive", 4, true, true},
  };
  const uint8_t rgb[4][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fixtures::JpegLayout s;
    s.width = 32;
    s.height = 32;
    s.components = c.comps;
    s.progressive = c.progressive;
    s.full_chroma = c.full_chroma;
    const Bytes file = fixtures::WriteJpeg(s, Quadrants(c.comps));
    IMAGE img;
    ASSERT_EQ(Decode(file, img), 0);
    ASSERT_EQ(img.width, 32);
    ASSERT_EQ(img.height, 32);
    EXPECT_FALSE(img.has_alpha);
    for (int q = 0; q < 4; ++q) {
      const Rgba got = Px(img, (q % 2) * 16 + 8, (q / 2) * 16 + 8);  // quadrant centre
      for (int k = 0; k < 3; ++k) {
        const int want = c.comps == 1 ? q * 85 : rgb[q][k];
        // Each quadrant is sampled at its centre, 8 pixels from its edges, with a tolerance of 12
        // for lossy coding and subsampled chroma. Alpha must be 255.
        EXPECT_NEAR(got[k], want, 12) << "quadrant " << q << " channel " << k;
      }
      EXPECT_EQ(got[3], 255);
    }
  }
}

// 13 x 7 fills neither whole 8-pixel blocks nor 16-pixel chroma blocks, so the decoded size must
// come from the header. The bottom-right pixel still reads mid grey.
TEST(ImageJpeg, OddSizes) {
  fixtures::JpegLayout s;
  s.width = 13;
  s.height = 7;
  const Bytes file = fixtures::WriteJpeg(s, Bytes(13 * 7 * 3, 128));
  IMAGE img;
  ASSERT_EQ(Decode(file, img), 0);
  EXPECT_EQ(img.width, 13);
  EXPECT_EQ(img.height, 7);
  EXPECT_NEAR(Px(img, 12, 6)[1], 128, 3);
}

// The offset of the frame header's height field (SOF0..SOF2).
size_t SofSizeOffset(const Bytes& b) {
  for (size_t i = 2; i + 9 < b.size(); ++i)
    if (b[i] == 0xFF && (b[i + 1] == 0xC0 || b[i + 1] == 0xC1 || b[i + 1] == 0xC2)) return i + 5;
  return 0;
}

TEST(ImageJpeg, RefusesCorruptOrOversizedFiles) {
  fixtures::JpegLayout s;
  s.width = 32;
  s.height = 32;
  const Bytes good = fixtures::WriteJpeg(s, Quadrants(3));
  const size_t sof = SofSizeOffset(good);
  ASSERT_GT(sof, 0u);
  IMAGE img;
  struct Patch {
    const char* name;
    std::function<void(Bytes&)> apply;
  };
  // Height first, then width, each high byte first, in frame-header order.
  auto set_size = [sof](Bytes& b, int w, int h) {
    b[sof] = uint8_t(h >> 8), b[sof + 1] = uint8_t(h);
    b[sof + 2] = uint8_t(w >> 8), b[sof + 3] = uint8_t(w);
  };
  const Patch patches[] = {
      {"width 0", [&](Bytes& b) { set_size(b, 0, 32); }},
      {"height 0", [&](Bytes& b) { set_size(b, 32, 0); }},
      {"more pixels than the data can hold", [&](Bytes& b) { set_size(b, 4000, 4000); }},
      {"over 16384", [&](Bytes& b) { set_size(b, 20000, 8); }},
      {"cut in the middle of the scan", [](Bytes& b) { b.resize(b.size() * 2 / 3); }},
      {"cut after the header", [&](Bytes& b) { b.resize(sof + 20); }},
      {"start marker only", [](Bytes& b) { b.resize(3); }},
  };
  for (const Patch& p : patches) {
    Bytes b = good;
    p.apply(b);
    EXPECT_EQ(Decode(b, img), -1) << p.name;
    EXPECT_TRUE(img.pixels.empty()) << p.name;
    EXPECT_EQ(plat::DecodeJpeg(b.data(), b.size(), img), -1) << p.name;
  }
}

// ------------------------------------------------------------------ all formats

TEST(ImageDecode, RecognisesFormatsByContentOnly) {
  IMAGE img;
  EXPECT_EQ(plat::DecodeImage(nullptr, 0, img), -1);
  EXPECT_EQ(Decode({}, img), -1);
  EXPECT_EQ(Decode({'h', 'e', 'l', 'l', 'o'}, img), -1);
  EXPECT_EQ(Decode(Bytes(64, 0), img), -1);  // zeros: not even a TGA (width 0)
  EXPECT_TRUE(img.pixels.empty());

  fixtures::PngLayout ps;
  ps.width = 2;
  ps.height = 2;
  ps.colour_type = PNG_COLOR_TYPE_RGB;
  const Bytes png = fixtures::WritePng(ps, std::vector<uint16_t>(12, 9));
  fixtures::JpegLayout js;
  js.width = 8;
  js.height = 8;
  const Bytes jpg = fixtures::WriteJpeg(js, Bytes(8 * 8 * 3, 200));
  fixtures::BmpLayout bs;
  const Bytes bmp = fixtures::WriteBmp(bs, Pattern(1, 1));
  fixtures::TgaLayout ts;
  const Bytes tga = fixtures::WriteTga(ts, Pattern(1, 1));
  EXPECT_TRUE(plat::LooksLikePng(png.data(), png.size()));
  EXPECT_TRUE(plat::LooksLikeJpeg(jpg.data(), jpg.size()));
  EXPECT_TRUE(plat::LooksLikeBmp(bmp.data(), bmp.size()));
  EXPECT_TRUE(plat::LooksLikeTga(tga.data(), tga.size()));
  // TGA has no signature, so the TGA check must not claim files that carry another format's
  // signature.
  for (const Bytes* f : {&png, &jpg, &bmp}) EXPECT_FALSE(plat::LooksLikeTga(f->data(), f->size()));
  EXPECT_EQ(Decode(png, img), 0);
  EXPECT_EQ(img.width, 2);
  EXPECT_EQ(Decode(jpg, img), 0);
  EXPECT_EQ(img.width, 8);
  EXPECT_EQ(Decode(bmp, img), 0);
  EXPECT_EQ(Decode(tga, img), 0);
  // Each format's own entry refuses the others.
  EXPECT_EQ(plat::DecodePng(jpg.data(), jpg.size(), img), -1);
  EXPECT_EQ(plat::DecodeJpeg(png.data(), png.size(), img), -1);
  EXPECT_EQ(plat::DecodeBmp(tga.data(), tga.size(), false, img), -1);
  EXPECT_EQ(plat::DecodeTga(bmp.data(), bmp.size(), img), -1);
}

// Every prefix of a valid file is either refused (out left empty) or decoded
// to the full size; prefixes that lose image data are refused. Each prefix is
// copied into a buffer of exactly its length so that the sanitizers see any
// read past its end.
TEST(ImageDecode, EveryTruncationIsRefusedOrComplete) {
  struct File {
    const char* name;
    Bytes bytes;
    size_t tail;  // bytes at the end the image does not need
  };
  std::vector<File> files;
  {
    fixtures::BmpLayout s;
    s.width = 9;
    s.height = 5;
    s.bpp = 8;
    s.palette = TestPalette(20);
    Bytes idx(45);
    for (size_t i = 0; i < idx.size(); ++i) idx[i] = uint8_t(i % 20);
    files.push_back({"bmp 8", fixtures::WriteBmp(s, idx), 3});  // last row padding
    s.bpp = 32;
    s.palette.clear();
    s.header = 124;
    s.compression = 3;
    s.masks = {0xFF0000, 0xFF00, 0xFF, 0xFF000000};
    // Nine 4-byte pixels make 36-byte rows with no padding, so no byte is spare.
    files.push_back({"bmp 32 v5", fixtures::WriteBmp(s, Pattern(9, 5)), 0});
    fixtures::BmpLayout r;
    r.width = 6;
    r.height = 2;
    r.bpp = 8;
    r.compression = 1;
    r.palette = TestPalette(4);
    // Tail 0: the RLE8 stream needs its final end-of-bitmap pair.
    files.push_back(
        {"bmp rle8", fixtures::WriteBmp(r, {}, {3, 1, 0, 3, 2, 3, 1, 0, 0, 0, 6, 2, 0, 1}), 0});
  }
  {
    fixtures::TgaLayout s;
    s.width = 9;
    s.height = 5;
    s.type = 10;
    s.depth = 32;
    s.alpha_bits = 8;
    s.footer = true;
    s.id = "id";
    Bytes px = Pattern(9, 5);
    std::fill(px.begin(), px.begin() + 16, 7);
    // 26 is the TGA footer, which the image does not need.
    files.push_back({"tga rle 32", fixtures::WriteTga(s, px), 26});
    s.type = 1;
    s.depth = 8;
    s.footer = false;
    s.colour_map = TestPalette(9);
    Bytes idx(45);
    for (size_t i = 0; i < idx.size(); ++i) idx[i] = uint8_t(i % 9);
    files.push_back({"tga mapped", fixtures::WriteTga(s, idx), 0});
  }
  {
    fixtures::PngLayout s;
    s.width = 9;
    s.height = 5;
    s.colour_type = PNG_COLOR_TYPE_PALETTE;
    s.bit_depth = 4;
    s.interlace = true;
    for (int i = 0; i < 16; ++i) s.palette.push_back({uint8_t(i * 16), uint8_t(i), 3});
    s.palette_alpha = {0, 128, 255};
    std::vector<uint16_t> v(45);
    for (size_t i = 0; i < v.size(); ++i) v[i] = uint16_t(i % 16);
    files.push_back({"png palette interlaced", fixtures::WritePng(s, v), 12});  // IEND
    s.colour_type = PNG_COLOR_TYPE_RGB_ALPHA;
    s.bit_depth = 16;
    s.interlace = false;
    s.palette.clear();
    s.palette_alpha.clear();
    std::vector<uint16_t> w(45 * 4);
    for (size_t i = 0; i < w.size(); ++i) w[i] = uint16_t(i * 1234);
    files.push_back({"png rgba 16", fixtures::WritePng(s, w), 12});
  }
  {
    fixtures::JpegLayout s;
    s.width = 16;
    s.height = 16;
    Bytes px(16 * 16 * 3);
    for (size_t i = 0; i < px.size(); ++i) px[i] = uint8_t(i * 7);
    files.push_back({"jpeg baseline", fixtures::WriteJpeg(s, px), 2});  // EOI
    s.progressive = true;
    files.push_back({"jpeg progressive", fixtures::WriteJpeg(s, px), 2});
  }
  for (const File& f : files) {
    SCOPED_TRACE(f.name);
    IMAGE full;
    ASSERT_EQ(Decode(f.bytes, full), 0);
    for (size_t len = 0; len < f.bytes.size(); ++len) {
      // At least one byte is allocated so the pointer is valid even for the empty prefix. Only len
      // bytes are copied and passed.
      auto copy = std::make_unique<uint8_t[]>(len ? len : 1);
      std::memcpy(copy.get(), f.bytes.data(), len);
      IMAGE img;
      const int rc = plat::DecodeImage(copy.get(), len, img);
      if (rc == 0) {
        EXPECT_EQ(img.width, full.width) << len;
        EXPECT_EQ(img.height, full.height) << len;
        EXPECT_EQ(img.pixels.size(), full.pixels.size()) << len;
      } else {
        EXPECT_EQ(rc, -1) << len;
        EXPECT_TRUE(img.pixels.empty()) << len;
        EXPECT_EQ(img.width, 0) << len;
      }
      // A prefix missing more than the spare tail must fail. One within the tail may decode, but
      // then only to the full size, as checked above.
      if (len + f.tail < f.bytes.size()) {
        EXPECT_EQ(rc, -1) << "prefix " << len << " decoded";
      }
    }
  }
}

// ------------------------------------------------------------------ operations

TEST(ImageOps, MakeImageAndPixelBounds) {
  IMAGE img;
  ASSERT_EQ(plat::MakeImage(3, 2, true, img), 0);
  EXPECT_EQ(img.width, 3);
  EXPECT_EQ(img.height, 2);
  EXPECT_TRUE(img.has_alpha);
  ASSERT_EQ(img.pixels.size(), 24u);
  EXPECT_TRUE(std::all_of(img.pixels.begin(), img.pixels.end(), [](uint8_t v) { return v == 0; }));
  // Each side must be 1 to 16384. 16384 x 16384 still fails on its 1 GiB of RGBA, and INT_MAX on
  // both sides fails too.
  const std::pair<int, int> bad_sizes[] = {
      {0, 1}, {1, 0}, {-1, 5}, {16385, 1}, {1, 16385}, {16384, 16384}, {INT_MAX, INT_MAX}};
  for (auto [w, h] : bad_sizes) {
    IMAGE bad;
    // width is set to 9 first, so the check proves a refused MakeImage resets it.
    bad.width = 9;
    EXPECT_EQ(plat::MakeImage(w, h, false, bad), -1) << w << "x" << h;
    EXPECT_EQ(bad.width, 0);
    EXPECT_TRUE(bad.pixels.empty());
  }

  const uint8_t red[4] = {255, 0, 0, 128};
  EXPECT_EQ(plat::SetImagePixel(img, 2, 1, red), 0);
  uint8_t got[4] = {1, 1, 1, 1};
  EXPECT_EQ(plat::GetImagePixel(img, 2, 1, got), 0);
  EXPECT_EQ(0, std::memcmp(got, red, 4));
  EXPECT_EQ(img.pixels[(1 * 3 + 2) * 4 + 3], 128);  // row-major, RGBA
  const Bytes before = img.pixels;
  const std::pair<int, int> outside[] = {{-1, 0}, {0, -1}, {3, 0}, {0, 2}, {INT_MIN, INT_MAX}};
  for (auto [x, y] : outside) {
    std::fill(got, got + 4, 7);
    EXPECT_EQ(plat::GetImagePixel(img, x, y, got), -1) << x << "," << y;
    // A refused read writes zeros over the 7s.
    EXPECT_EQ(got[0] | got[1] | got[2] | got[3], 0) << x << "," << y;
    EXPECT_EQ(plat::SetImagePixel(img, x, y, red), -1) << x << "," << y;
  }
  EXPECT_EQ(img.pixels, before);
  // An image whose buffer does not match its size is refused, not read.
  IMAGE broken = img;
  broken.pixels.resize(5);
  EXPECT_EQ(plat::GetImagePixel(broken, 0, 0, got), -1);
  EXPECT_EQ(plat::SetImagePixel(broken, 0, 0, red), -1);
  EXPECT_EQ(plat::TurnImage180(broken), -1);
}

TEST(ImageOps, TurnBy180) {
  IMAGE img;
  ASSERT_EQ(plat::MakeImage(3, 2, false, img), 0);
  img.pixels = Pattern(3, 2);
  const IMAGE orig = img;
  ASSERT_EQ(plat::TurnImage180(img), 0);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) EXPECT_EQ(Str(Px(img, x, y)), Str(Px(orig, 2 - x, 1 - y)));
  ASSERT_EQ(plat::TurnImage180(img), 0);
  EXPECT_EQ(img.pixels, orig.pixels);
  IMAGE one;
  ASSERT_EQ(plat::MakeImage(1, 1, false, one), 0);
  EXPECT_EQ(plat::TurnImage180(one), 0);
  IMAGE empty;
  // A default IMAGE has no pixels and is refused.
  EXPECT_EQ(plat::TurnImage180(empty), -1);
}

IMAGE Filled(int w, int h, Rgba c, bool alpha) {
  IMAGE img;
  // The result is not checked, so callers must pass sizes that MakeImage accepts.
  plat::MakeImage(w, h, alpha, img);
  for (size_t i = 0; i < img.pixels.size(); i += 4) std::memcpy(&img.pixels[i], c.data(), 4);
  return img;
}

TEST(ImageScale, FlatColourStaysFlat) {
  struct Case {
    int sw, sh, dw, dh;
    Rgba colour;
  };
  const Case cases[] = {
      {100, 60, 128, 64, {40, 120, 200, 255}},  // wider, shorter
      {100, 60, 64, 32, {40, 120, 200, 255}},
      {100, 60, 256, 128, {1, 254, 77, 255}},
      {3, 5, 1, 1, {9, 8, 7, 255}},
      {1, 1, 16, 8, {200, 100, 50, 255}},
      {37, 41, 64, 16, {90, 90, 90, 128}},  // half transparent
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.sw) + "x" + std::to_string(c.sh) + " -> " + std::to_string(c.dw) +
                 "x" + std::to_string(c.dh));
    const IMAGE src = Filled(c.sw, c.sh, c.colour, c.colour[3] != 255);
    IMAGE dst;
    // dst is made opaque; after scaling it must take has_alpha from the source.
    ASSERT_EQ(plat::MakeImage(c.dw, c.dh, false, dst), 0);
    ASSERT_EQ(plat::ScaleImage(src, dst), 0);
    EXPECT_EQ(dst.has_alpha, src.has_alpha);
    for (int y = 0; y < c.dh; ++y)
      for (int x = 0; x < c.dw; ++x) ASSERT_EQ(Str(Px(dst, x, y)), Str(c.colour)) << x << "," << y;
  }
}

TEST(ImageScale, EnlargedCheckerIsSmooth) {
  IMAGE src;
  ASSERT_EQ(plat::MakeImage(2, 2, false, src), 0);
  const Rgba black{0, 0, 0, 255}, white{255, 255, 255, 255};
  plat::SetImagePixel(src, 0, 0, black.data());
  plat::SetImagePixel(src, 1, 0, white.data());
  plat::SetImagePixel(src, 0, 1, white.data());
  plat::SetImagePixel(src, 1, 1, black.data());
  IMAGE dst;
  ASSERT_EQ(plat::MakeImage(64, 64, false, dst), 0);
  ASSERT_EQ(plat::ScaleImage(src, dst), 0);
  // Corners keep the source colours; neighbours differ by little (a hard
  // nearest-neighbour edge would jump by 255); the middle is grey.
  EXPECT_EQ(Str(Px(dst, 0, 0)), Str(black));
  EXPECT_EQ(Str(Px(dst, 63, 0)), Str(white));
  EXPECT_EQ(Str(Px(dst, 63, 63)), Str(black));
  int max_step = 0;
  std::vector<bool> seen(256);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      const int v = Px(dst, x, y)[0];
      seen[v] = true;
      EXPECT_EQ(Px(dst, x, y)[1], v);
      EXPECT_EQ(Px(dst, x, y)[3], 255);
      if (x > 0) max_step = std::max(max_step, std::abs(v - Px(dst, x - 1, y)[0]));
      if (y > 0) max_step = std::max(max_step, std::abs(v - Px(dst, x, y - 1)[0]));
    }
  EXPECT_LE(max_step, 12);
  EXPECT_NEAR(Px(dst, 31, 31)[0], 128, 8);
  EXPECT_GT(std::count(seen.begin(), seen.end(), true), 20);  // many levels in between
}

TEST(ImageScale, ShrinkingAveragesByArea) {
  // Single-pixel checker halved: every pixel is the mean.
  IMAGE src;
  ASSERT_EQ(plat::MakeImage(4, 4, false, src), 0);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) {
      // Odd x + y is white, so each 2 x 2 block averages two 0s and two 255s to 127.5, expected as
      // 128.
      const uint8_t v = (x + y) % 2 ? 255 : 0;
      const Rgba c{v, v, v, 255};
      plat::SetImagePixel(src, x, y, c.data());
    }
  IMAGE dst;
  ASSERT_EQ(plat::MakeImage(2, 2, false, dst), 0);
  ASSERT_EQ(plat::ScaleImage(src, dst), 0);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 2; ++x) EXPECT_EQ(Px(dst, x, y)[0], 128);

  // 3 -> 2: each output pixel covers one and a half source pixels.
  IMAGE row;
  ASSERT_EQ(plat::MakeImage(3, 1, false, row), 0);
  const Rgba k{0, 0, 0, 255}, w{255, 255, 255, 255};
  plat::SetImagePixel(row, 0, 0, k.data());
  plat::SetImagePixel(row, 1, 0, w.data());
  plat::SetImagePixel(row, 2, 0, k.data());
  IMAGE two;
  ASSERT_EQ(plat::MakeImage(2, 1, false, two), 0);
  ASSERT_EQ(plat::ScaleImage(row, two), 0);
  EXPECT_EQ(Px(two, 0, 0)[0], 85);  // (0 * 1 + 255 * 0.5) / 1.5
  EXPECT_EQ(Px(two, 1, 0)[0], 85);
}

TEST(ImageScale, TransparentPixelsDoNotBleed) {
  IMAGE src;
  ASSERT_EQ(plat::MakeImage(2, 1, true, src), 0);
  const Rgba red{255, 0, 0, 255}, clear_blue{0, 0, 255, 0};
  plat::SetImagePixel(src, 0, 0, red.data());
  plat::SetImagePixel(src, 1, 0, clear_blue.data());
  IMAGE dst;
  ASSERT_EQ(plat::MakeImage(1, 1, false, dst), 0);
  ASSERT_EQ(plat::ScaleImage(src, dst), 0);
  // Colours are weighted by alpha. The clear blue adds no colour, so red stays 255 while alpha
  // averages (255 + 0) / 2 = 127.5, giving 128.
  EXPECT_EQ(Str(Px(dst, 0, 0)), "255,0,0,128");
  EXPECT_TRUE(dst.has_alpha);
  // Where everything is transparent the plain colours are averaged.
  const IMAGE clear = Filled(4, 4, {10, 20, 30, 0}, true);
  ASSERT_EQ(plat::MakeImage(8, 2, false, dst), 0);
  ASSERT_EQ(plat::ScaleImage(clear, dst), 0);
  // With total alpha zero, the plain colour average 10, 20, 30 is kept with alpha 0.
  EXPECT_EQ(Str(Px(dst, 5, 1)), "10,20,30,0");
}

TEST(ImageScale, RefusesBadImages) {
  IMAGE src = Filled(4, 4, {1, 2, 3, 255}, false);
  IMAGE dst;
  IMAGE empty;
  // A default IMAGE on either side is refused.
  EXPECT_EQ(plat::ScaleImage(src, empty), -1);
  EXPECT_EQ(plat::ScaleImage(empty, src), -1);
  ASSERT_EQ(plat::MakeImage(2, 2, false, dst), 0);
  IMAGE broken = src;
  broken.pixels.pop_back();
  EXPECT_EQ(plat::ScaleImage(broken, dst), -1);
  // A height of 3 with a 2 x 2 buffer mismatches and is refused.
  broken = dst;
  broken.height = 3;
  EXPECT_EQ(plat::ScaleImage(src, broken), -1);
  // Same size copies.
  IMAGE same;
  ASSERT_EQ(plat::MakeImage(4, 4, false, same), 0);
  // Equal sizes copy the pixels unchanged.
  ASSERT_EQ(plat::ScaleImage(src, same), 0);
  EXPECT_EQ(same.pixels, src.pixels);
}

TEST(ImageBmpEncode, RoundTripsThroughTheDecoder) {
  constexpr int kW = 5, kH = 3;  // rows of 15 bytes padded to 16
  Bytes rgb(kW * kH * 3);
  for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = uint8_t(i * 17 + 1);
  const Bytes bmp = plat::EncodeBmp24(kW, kH, rgb.data());
  // 54 = 14-byte file header + 40-byte info header, followed by three rows of 16 bytes.
  ASSERT_EQ(bmp.size(), 54u + 16 * kH);
  EXPECT_EQ(bmp[0], 'B');
  EXPECT_EQ(bmp[1], 'M');
  // Bytes 2 and 3 are the low half of the file size, which is enough for this small file.
  EXPECT_EQ(bmp[2] | (bmp[3] << 8), int(bmp.size()));
  EXPECT_EQ(bmp[28], 24);
  // Bottom-up: the first stored row is the last image row, as B, G, R.
  EXPECT_EQ(bmp[54], rgb[(2 * kW) * 3 + 2]);
  EXPECT_EQ(bmp[56], rgb[(2 * kW) * 3 + 0]);
  IMAGE img;
  ASSERT_EQ(Decode(bmp, img), 0);
  ASSERT_EQ(img.width, kW);
  ASSERT_EQ(img.height, kH);
  EXPECT_FALSE(img.has_alpha);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const uint8_t* s = &rgb[(size_t(y) * kW + x) * 3];
      EXPECT_EQ(Str(Px(img, x, y)), Str({s[0], s[1], s[2], 255}));
    }
  // A zero width or null data returns an empty vector.
  EXPECT_TRUE(plat::EncodeBmp24(0, 3, rgb.data()).empty());
  EXPECT_TRUE(plat::EncodeBmp24(3, 3, nullptr).empty());
}

// ------------------------------------------------------------------ real files

// Reads the width and height a file's header states, by its magic.
bool HeaderSize(const Bytes& b, int& w, int& h) {
  auto le16 = [&](size_t at) { return b[at] | (b[at + 1] << 8); };
  auto le32 = [&](size_t at) { return int32_t(le16(at) | (le16(at + 2) << 16)); };
  auto be32 = [&](size_t at) {
    return int((b[at] << 24) | (b[at + 1] << 16) | (b[at + 2] << 8) | b[at + 3]);
  };
  if (b.size() > 26 && b[0] == 'B' && b[1] == 'M') {
    w = le32(18);
    // BMP height is negative for top-down files, so its magnitude is the image height.
    h = std::abs(le32(22));
    return true;
  }
  if (b.size() > 24 && b[0] == 0x89 && b[1] == 'P') {
    w = be32(16);
    h = be32(20);
    return true;
  }
  // Tested last because TGA has no signature: any file whose byte 2 is one of the six image types
  // decoded here counts. Width and height are little-endian at bytes 12 and 14.
  if (b.size() > 18 &&
      (b[2] == 2 || b[2] == 10 || b[2] == 1 || b[2] == 9 || b[2] == 3 || b[2] == 11)) {
    w = le16(12);
    h = le16(14);
    return true;
  }
  return false;  // JPEG: frame header somewhere inside
}

void CollectImages(const std::string& dir, std::vector<std::string>& out) {
  for (const std::string& name : plat::FindFiles(dir, "*")) {
    if (name == "." || name == "..") continue;
    const std::string path = dir + "/" + name;
    if (plat::IsDirectory(path)) {
      CollectImages(path, out);
      continue;
    }
    // A name without a dot gives npos + 1 = 0, so the whole name becomes the extension.
    std::string ext = name.substr(name.find_last_of('.') + 1);
    for (char& ch : ext) ch = char(std::tolower(static_cast<unsigned char>(ch)));
    // Compared in lower case, so upper-case extensions also count. spa and sph files are decoded
    // as images too.
    if (ext == "bmp" || ext == "png" || ext == "tga" || ext == "spa" || ext == "sph" ||
        ext == "jpg" || ext == "jpeg")
      out.push_back(path);
  }
}

TEST(ImageTestdata, EveryTextureDecodes) {
  // Without the data directory the test ends through TESTDATA_MISSING.
  const std::string root = TANDORIA_TESTDATA_DIR;
  if (!plat::IsDirectory(root)) TESTDATA_MISSING() << "no test data at " << root;
  std::vector<std::string> files;
  for (const char* sub : {"pmd", "pmx", "mqo"}) CollectImages(root + "/" + sub, files);
  ASSERT_FALSE(files.empty());
  for (const std::string& path : files) {
    SCOPED_TRACE(path);
    Bytes data;
    ASSERT_EQ(plat::ReadWholeFile(path, data), 0);
    IMAGE img;
    // Each file is decoded by content, whatever its extension says.
    ASSERT_EQ(Decode(data, img), 0);
    EXPECT_GE(img.width, 1);
    EXPECT_GE(img.height, 1);
    EXPECT_LE(img.width, 4096);
    EXPECT_LE(img.height, 4096);
    EXPECT_EQ(img.pixels.size(), size_t(img.width) * img.height * 4);
    int w = 0, h = 0;
    // HeaderSize reads no JPEG sizes, so only BMP, PNG and TGA files are cross-checked against
    // their headers.
    if (HeaderSize(data, w, h)) {
      EXPECT_EQ(img.width, w);
      EXPECT_EQ(img.height, h);
    }
  }
}

TEST(ImageTestdata, SameTextureInDifferentFormatsDecodesAlike) {
  // Some models ship one texture as PNG and as TGA or BMP: the pixels must
  // agree exactly, which pins row order and channel order on real files
  // (bottom-up BMP, bottom-left and run-length TGA).
  const std::string root = TANDORIA_TESTDATA_DIR;
  if (!plat::IsDirectory(root)) TESTDATA_MISSING() << "no test data at " << root;
  const std::pair<const char*, const char*> pairs[] = {
      {"pmd/mokou/moko_hair_01.png", "pmd/mokou/moko_hair_01.tga"},
      {"pmd/low-miku/ro_gumi02.png", "pmd/low-miku/ro_gumi02.tga"},
      {"pmd/low-miku/ro_hatune01.png", "pmd/low-miku/ro_hatune01.tga"},
      {"mqo/webgl-metasequoia/soldier/face_ao.png", "mqo/webgl-metasequoia/soldier/face_ao.bmp"},
      {"mqo/webgl-metasequoia/soldier/body_sensi.png",
       "mqo/webgl-metasequoia/soldier/body_sensi.bmp"},
  };
  int compared = 0;
  for (const auto& [a, b] : pairs) {
    SCOPED_TRACE(std::string(a) + " / " + b);
    Bytes da, db;
    if (plat::ReadWholeFile(root + "/" + a, da) != 0 ||
        plat::ReadWholeFile(root + "/" + b, db) != 0)
      continue;
    IMAGE ia, ib;
    ASSERT_EQ(Decode(da, ia), 0);
    ASSERT_EQ(Decode(db, ib), 0);
    ASSERT_EQ(ia.width, ib.width);
    ASSERT_EQ(ia.height, ib.height);
    size_t differing = 0;
    for (size_t i = 0; i < ia.pixels.size(); i += 4)
      differing += std::memcmp(&ia.pixels[i], &ib.pixels[i], 3) != 0;
    EXPECT_EQ(differing, 0u);
    ++compared;
  }
  if (compared == 0) TESTDATA_MISSING() << "none of the paired files is present";
}

}  // namespace
