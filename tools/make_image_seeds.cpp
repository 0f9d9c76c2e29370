// Writes the seed corpora of the image decoder fuzzers: tiny files of each
// format covering its variants (headers, depths, origins, compression).
//   make_image_seeds [corpus directory]   (default: fuzz/corpus)
// Files go to <dir>/image_bmp_fuzz/, image_tga_fuzz/, image_png_fuzz/ and
// image_jpeg_fuzz/.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/file.h"
#include "tools/image_fixtures.h"

namespace {

using fixtures::Bytes;

// Fills w x h RGBA pixels (4 bytes each) with byte i*29 + (i/7)*3, cut to 8 bits, so nearby bytes
// differ; for example i = 7 gives 203 + 3 = 206.
Bytes Pattern(int w, int h) {
  Bytes p(size_t(w) * h * 4);
  for (size_t i = 0; i < p.size(); ++i) p[i] = uint8_t(i * 29 + (i / 7) * 3);
  return p;
}

// Each index is (i*5 + i/3) % levels, so it always lies inside a palette of `levels` entries; for
// example i = 4 with 6 levels gives 21 % 6 = 3.
Bytes Indices(int n, int levels) {
  Bytes p(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) p[i] = uint8_t((i * 5 + i / 3) % levels);
  return p;
}

// Opaque entries whose channels wrap at 256; for example i = 9 gives red 279, stored as 23.
std::vector<fixtures::Rgba> Palette(int n) {
  std::vector<fixtures::Rgba> pal;
  for (int i = 0; i < n; ++i)
    pal.push_back({uint8_t(i * 31), uint8_t(255 - i * 9), uint8_t(i * 77), 255});
  return pal;
}

// Raised by Save on each failed write; main turns any count into exit code 1.
int failures = 0;

// Makes the folder on every call, so the seed functions need no setup. A failed write is counted
// and the run goes on, so later seeds are still written.
void Save(const std::string& dir, const std::string& name, const Bytes& b) {
  if (plat::MakeDirectories(dir) != 0 ||
      plat::WriteWholeFile(dir + "/" + name, b.data(), b.size()) != 0) {
    std::fprintf(stderr, "cannot write %s/%s\n", dir.c_str(), name.c_str());
    ++failures;
    return;
  }
  std::printf("%s/%s: %zu bytes\n", dir.c_str(), name.c_str(), b.size());
}

// One layout is changed step by step, so each file keeps every field the earlier steps left set,
// such as the masks and compression.
void BmpSeeds(const std::string& dir) {
  fixtures::BmpLayout s;
  s.width = 5;
  s.height = 3;
  for (int bpp : {1, 4, 8}) {
    s.bpp = bpp;
    // At 8 bits only 6 of 256 colours are given, so WriteBmp writes a colours-used count of 6. At
    // 1 and 4 bits the palette is full and the count stays 0.
    s.palette = Palette(bpp == 8 ? 6 : 1 << bpp);
    Save(dir, "pal" + std::to_string(bpp) + ".bmp",
         fixtures::WriteBmp(s, Indices(15, int(s.palette.size()))));
  }
  // With the 12-byte core header, WriteBmp writes 16-bit sizes and 3-byte palette entries.
  s.header = 12;
  s.bpp = 4;
  s.palette = Palette(16);
  Save(dir, "core4.bmp", fixtures::WriteBmp(s, Indices(15, 16)));
  s.header = 40;
  s.palette.clear();
  s.bpp = 24;
  s.top_down = true;
  Save(dir, "rgb24_top_down.bmp", fixtures::WriteBmp(s, Pattern(5, 3)));
  s.top_down = false;
  s.bpp = 16;
  s.compression = 3;
  s.masks = {0xF800, 0x07E0, 0x001F, 0};
  // The header is 40 bytes (under 52), so WriteBmp writes the three masks after the header.
  Save(dir, "bitfields565.bmp", fixtures::WriteBmp(s, Pattern(5, 3)));
  s.bpp = 32;
  // A 124-byte header holds all four masks itself, alpha included.
  s.header = 124;
  s.masks = {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000};
  Save(dir, "v5_argb32.bmp", fixtures::WriteBmp(s, Pattern(5, 3)));
  s.header = 40;
  // Compression 0 writes no masks, but WriteBmp still packs each 32-bit pixel through the masks
  // left from the step before.
  s.compression = 0;
  Save(dir, "rgb32.bmp", fixtures::WriteBmp(s, Pattern(5, 3)));

  fixtures::BmpLayout r;
  r.width = 6;
  r.height = 4;
  r.bpp = 8;
  r.compression = 1;
  r.palette = Palette(4);
  // The raw bytes replace the pixel data, so the empty pixel list is never read.
  Save(dir, "rle8.bmp", fixtures::WriteBmp(r, {}, {3, 1, 0, 3, 2, 3, 1, 0, 0, 0, 2, 2,
                                                   0, 2, 3, 1, 1, 3, 0, 0, 8, 1, 0, 1}));
  r.width = 5;
  r.height = 2;
  r.bpp = 4;
  r.compression = 2;
  r.palette = Palette(16);
  Save(dir, "rle4.bmp", fixtures::WriteBmp(r, {}, {5, 0x12, 0, 0, 0, 3, 0x31, 0x20, 0, 1}));
}

void TgaSeeds(const std::string& dir) {
  fixtures::TgaLayout s;
  s.width = 5;
  s.height = 3;
  Bytes px = Pattern(5, 3);
  // Gives each row a run of two pixels, so the run-length types get a run packet as well as raw
  // packets.
  for (int y = 0; y < 3; ++y)  // a run of two at the start of each row
    std::memcpy(&px[(y * 5 + 1) * 4], &px[y * 5 * 4], 4);
  s.depth = 24;
  Save(dir, "rgb24.tga", fixtures::WriteTga(s, px));
  s.type = 10;
  s.depth = 32;
  s.alpha_bits = 8;
  s.top = true;
  s.footer = true;
  Save(dir, "rle32_top.tga", fixtures::WriteTga(s, px));
  s.type = 2;
  s.depth = 16;
  s.alpha_bits = 1;
  s.right_to_left = true;
  s.footer = false;
  s.id = "seed";
  // 16-bit pixels get their top bit from alpha >= 128. The ID "seed" and the right-to-left origin
  // stay set for the next two files.
  Save(dir, "rgb16_right.tga", fixtures::WriteTga(s, px));
  s.type = 11;
  s.depth = 8;
  s.alpha_bits = 0;
  // Type 11 & 7 is 3, so WriteTga stores only the R byte of each pixel.
  Save(dir, "rle_grey8.tga", fixtures::WriteTga(s, px));
  s.type = 9;
  s.colour_map = Palette(7);
  s.map_bits = 16;
  s.map_first = 0;
  // Type 9 takes one index byte a pixel; the 7-entry map is written as 16-bit entries.
  Save(dir, "rle_mapped16.tga", fixtures::WriteTga(s, Indices(15, 7)));

  fixtures::TgaLayout p;  // the 8 x 8 white stand-in texture
  p.width = 8;
  p.height = 8;
  p.type = 10;
  p.depth = 32;
  p.alpha_bits = 8;
  p.footer = true;
  // All 64 pixels are equal and packets stop at row ends, so each row becomes one 8-pixel run
  // packet.
  Save(dir, "placeholder.tga", fixtures::WriteTga(p, Bytes(8 * 8 * 4, 255)));
}

void PngSeeds(const std::string& dir) {
  struct Kind {
    const char* name;
    int type, depth;
    bool interlace;
  };
  const Kind kinds[] = {
      {"grey1.png", PNG_COLOR_TYPE_GRAY, 1, false},
      {"grey16_interlaced.png", PNG_COLOR_TYPE_GRAY, 16, true},
      {"grey_alpha8.png", PNG_COLOR_TYPE_GRAY_ALPHA, 8, false},
      {"rgb8.png", PNG_COLOR_TYPE_RGB, 8, false},
      {"rgba8_interlaced.png", PNG_COLOR_TYPE_RGB_ALPHA, 8, true},
      {"palette2_trns.png", PNG_COLOR_TYPE_PALETTE, 2, true},
  };
  for (const Kind& k : kinds) {
    fixtures::PngLayout s;
    s.width = 6;
    s.height = 5;
    s.colour_type = k.type;
    s.bit_depth = k.depth;
    s.interlace = k.interlace;
    const int ch = fixtures::PngChannels(k.type);
    std::vector<uint16_t> v(size_t(6) * 5 * ch);
    // Samples are reduced modulo 2^depth so each one fits the bit depth, as WritePng needs.
    const uint32_t levels = k.depth == 16 ? 65536u : 1u << k.depth;
    for (size_t i = 0; i < v.size(); ++i) v[i] = uint16_t((i * 2654435761u >> 7) % levels);
    if (k.type == PNG_COLOR_TYPE_PALETTE) {
      // At depth 2 this gives 4 entries, one for each index. Only the first two get tRNS alpha.
      for (uint32_t i = 0; i < levels; ++i)
        s.palette.push_back({uint8_t(i * 60), uint8_t(i * 9), 200});
      s.palette_alpha = {0, 90};
    }
    if (k.type == PNG_COLOR_TYPE_RGB) {
      s.has_trns_colour = true;
      // The transparent colour is the first pixel's own samples, so at least that pixel matches
      // it.
      s.trns_colour.red = v[0];
      s.trns_colour.green = v[1];
      s.trns_colour.blue = v[2];
    }
    Save(dir, k.name, fixtures::WritePng(s, v));
  }
  // Text chunks whose length field claims far more than the file holds:
  // libpng once allocated the claimed length before reading it.
  fixtures::PngLayout s;
  s.width = 2;
  s.height = 2;
  const Bytes image = fixtures::WritePng(s, std::vector<uint16_t>(2 * 2 * 4, 128));
  const Bytes text = {'T', 'i', 't', 'l', 'e', 0, 'x'};
  const Bytes itxt = {'T', 'i', 't', 'l', 'e', 0, 0, 0, 0, 0, 'x'};
  Bytes claim = image;
  fixtures::InsertPngChunk(claim, "tEXt", text, 0x7fffffff);
  Save(dir, "text_claims_2gib.png", claim);
  // Keeps 43 bytes: signature and IHDR (33), the inserted chunk's length and type (8) and 2 data
  // bytes, so the file ends inside the chunk.
  Save(dir, "text_claims_2gib_at_end.png", Bytes(claim.begin(), claim.begin() + 33 + 8 + 2));
  claim = image;
  fixtures::InsertPngChunk(claim, "iTXt", itxt, 0x7fffffff);
  Save(dir, "itxt_claims_2gib.png", claim);
}

void JpegSeeds(const std::string& dir) {
  struct Kind {
    const char* name;
    int comps;
    bool progressive;
  };
  const Kind kinds[] = {
      {"grey.jpg", 1, false},
      {"colour.jpg", 3, false},
      {"progressive.jpg", 3, true},
      {"cmyk.jpg", 4, false},
  };
  for (const Kind& k : kinds) {
    fixtures::JpegLayout s;
    s.width = 16;
    s.height = 8;
    s.components = k.comps;
    s.progressive = k.progressive;
    s.quality = 50;
    s.optimize = true;
    Bytes px(size_t(16) * 8 * k.comps);
    // The pixel index mod 16 picks the column, so every row has 8 columns at 40, then 8 at 220.
    for (size_t i = 0; i < px.size(); ++i) px[i] = uint8_t((i / k.comps) % 16 < 8 ? 40 : 220);
    Save(dir, k.name, fixtures::WriteJpeg(s, px));
  }
}

}  // namespace

// Every format runs even after a failed write. Failures only change the exit code.
int main(int argc, char** argv) {
  const std::string root = argc > 1 ? argv[1] : "fuzz/corpus";
  BmpSeeds(root + "/image_bmp_fuzz");
  TgaSeeds(root + "/image_tga_fuzz");
  PngSeeds(root + "/image_png_fuzz");
  JpegSeeds(root + "/image_jpeg_fuzz");
  return failures ? 1 : 0;
}
