/*
 * Gives a common RGBA image form (4 bytes a pixel, rows top to bottom) to format detection, pixel
 * access, resampling, rotation, alpha merging and BMP encoding. IsValid guards every function that
 * indexes pixels, so width * height * 4 always matches the buffer. DecodeImage reads the module's
 * zero-alpha switch, while DecodeImageWith takes it as an argument. ScaleImage builds per-axis
 * filter taps with BuildTaps and applies them separably, first down the rows into a float line and
 * then across it.
 */
#include "platform/image.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/image_bmp.h"
#include "platform/image_bytes.h"
#include "platform/image_jpeg.h"
#include "platform/image_png.h"
#include "platform/image_tga.h"

namespace plat {
namespace {

// Written by SetZeroAlphaOpaque and read only by DecodeImage.
int g_zero_alpha_opaque = 0;

bool IsValid(const IMAGE& image) {
  return ImageSizeAllowed(image.width, image.height) &&
         image.pixels.size() == size_t(image.width) * size_t(image.height) * 4;
}

// The source pixels that make up each destination pixel along one axis, with
// their weights (summing to 1). Enlarging interpolates linearly between the
// two nearest source pixel centres (edges clamped); shrinking averages the
// source pixels by how much of each the destination pixel covers.
struct AxisTaps {
  std::vector<int> first;  // per destination pixel: index into index/weight
  std::vector<int> count;
  std::vector<int> index;
  std::vector<float> weight;
};

// Example of enlarging 2 to 4: pixel 1 has centre 0.25, giving source 0 with weight 0.75 and
// source 1 with weight 0.25. Example of shrinking 3 to 2: pixel 0 covers 0 to 1.5, giving source 0
// with 2/3 and source 1 with 1/3.
void BuildTaps(int src, int dst, AxisTaps& t) {
  t.first.resize(dst);
  t.count.resize(dst);
  t.index.clear();
  t.weight.clear();
  const double scale = double(src) / double(dst);
  for (int i = 0; i < dst; ++i) {
    t.first[i] = int(t.index.size());
    if (dst >= src) {
      const double centre = (i + 0.5) * scale - 0.5;
      const double base = std::floor(centre);
      const double f = centre - base;
      const int i0 = std::clamp(int(base), 0, src - 1);
      const int i1 = std::clamp(int(base) + 1, 0, src - 1);
      t.index.push_back(i0);
      t.weight.push_back(float(1.0 - f));
      t.index.push_back(i1);
      t.weight.push_back(float(f));
    } else {
      const double lo = i * scale;
      const double hi = (i + 1) * scale;
      const int j_end = std::min(src, int(std::ceil(hi)));
      for (int j = int(std::floor(lo)); j < j_end; ++j) {
        const double cover = std::min(hi, j + 1.0) - std::max(lo, double(j));
        // Drops slivers of zero width that come from rounding at integer bounds.
        if (cover <= 0) continue;
        t.index.push_back(j);
        t.weight.push_back(float(cover / scale));
      }
    }
    t.count[i] = int(t.index.size()) - t.first[i];
  }
}

// Filter channels of one pixel: colour premultiplied by alpha, alpha, and the
// plain colour for places where every contributing pixel is transparent.
constexpr int kChannels = 7;

inline uint8_t ToByte(float v) {
  return static_cast<uint8_t>(std::clamp(v * 255.0f + 0.5f, 0.0f, 255.0f));
}

}  // namespace

int DecodeImage(const uint8_t* data, size_t size, IMAGE& out) {
  return DecodeImageWith(data, size, g_zero_alpha_opaque != 0, out);
}

int DecodeImageWith(const uint8_t* data, size_t size, bool zero_alpha_opaque, IMAGE& out) {
  // Reset first, so a null or unrecognised input returns with out empty.
  out = IMAGE{};
  if (!data) return -1;
  // Formats are tried in a fixed order by signature, and the first match decides.
  if (LooksLikePng(data, size)) return DecodePng(data, size, out);
  if (LooksLikeJpeg(data, size)) return DecodeJpeg(data, size, out);
  if (LooksLikeBmp(data, size)) return DecodeBmp(data, size, zero_alpha_opaque, out);
  if (LooksLikeTga(data, size)) return DecodeTga(data, size, out);
  return -1;
}

void SetZeroAlphaOpaque(int on) { g_zero_alpha_opaque = on ? 1 : 0; }
int GetZeroAlphaOpaque() { return g_zero_alpha_opaque; }

int MakeImage(int width, int height, bool has_alpha, IMAGE& out) {
  out = IMAGE{};
  if (!ImageSizeAllowed(width, height)) return -1;
  // Built in a local and moved, so out stays empty if the allocation fails.
  IMAGE img;
  img.width = width;
  img.height = height;
  img.has_alpha = has_alpha;
  if (!AllocImageBytes(img.pixels, size_t(width) * size_t(height) * 4)) return -1;
  out = std::move(img);
  return 0;
}

int GetImagePixel(const IMAGE& image, int x, int y, uint8_t rgba[4]) {
  if (!rgba) return -1;
  if (!IsValid(image) || x < 0 || y < 0 || x >= image.width || y >= image.height) {
    std::memset(rgba, 0, 4);
    return -1;
  }
  std::memcpy(rgba, &image.pixels[(size_t(y) * image.width + x) * 4], 4);
  return 0;
}

int SetImagePixel(IMAGE& image, int x, int y, const uint8_t rgba[4]) {
  if (!rgba || !IsValid(image) || x < 0 || y < 0 || x >= image.width || y >= image.height)
    return -1;
  std::memcpy(&image.pixels[(size_t(y) * image.width + x) * 4], rgba, 4);
  return 0;
}

// The target size is dst's current size; its pixels are overwritten.
int ScaleImage(const IMAGE& src, IMAGE& dst) {
  if (!IsValid(src) || !IsValid(dst)) return -1;
  dst.has_alpha = src.has_alpha;
  // Aliasing src and dst needs no resampling once has_alpha is set.
  if (&src == &dst) return 0;
  // At equal sizes the bytes are copied exactly, so filter rounding never changes them.
  if (src.width == dst.width && src.height == dst.height) {
    dst.pixels = src.pixels;
    return 0;
  }
  AxisTaps tx, ty;
  BuildTaps(src.width, dst.width, tx);
  BuildTaps(src.height, dst.height, ty);

  // Each destination row: sum the source rows vertically into `column`
  // (filter channels, source width), then filter that row horizontally.
  const size_t sw = size_t(src.width);
  std::vector<float> column;
  // Resizing can throw; the exception is turned into the -1 return.
  try {
    column.resize(sw * kChannels);
  } catch (const std::bad_alloc&) {
    return -1;
  }
  // Byte-to-unit lookup table used for every channel read.
  float unit[256];
  for (int i = 0; i < 256; ++i) unit[i] = i / 255.0f;

  for (int y = 0; y < dst.height; ++y) {
    std::fill(column.begin(), column.end(), 0.0f);
    for (int k = 0; k < ty.count[y]; ++k) {
      const float wgt = ty.weight[ty.first[y] + k];
      const uint8_t* p = &src.pixels[size_t(ty.index[ty.first[y] + k]) * sw * 4];
      float* c = column.data();
      for (size_t i = 0; i < sw; ++i, p += 4, c += kChannels) {
        const float a = unit[p[3]];
        const float wa = wgt * a;
        for (int j = 0; j < 3; ++j) {
          c[j] += wa * unit[p[j]];
          // The plain colour uses the weight alone and serves as a fallback where every tap is
          // transparent.
          c[4 + j] += wgt * unit[p[j]];
        }
        c[3] += wa;
      }
    }
    uint8_t* out = &dst.pixels[size_t(y) * dst.width * 4];
    for (int x = 0; x < dst.width; ++x, out += 4) {
      float acc[kChannels] = {};
      for (int k = 0; k < tx.count[x]; ++k) {
        const float wgt = tx.weight[tx.first[x] + k];
        const float* c = &column[size_t(tx.index[tx.first[x] + k]) * kChannels];
        for (int j = 0; j < kChannels; ++j) acc[j] += wgt * c[j];
      }
      const float a = acc[3];
      // Dividing by alpha undoes the premultiplication. Example: half an opaque red tap plus half
      // a transparent blue tap gives colour red and alpha 0.5, which stores as 128, so the blue
      // does not bleed.
      for (int j = 0; j < 3; ++j) out[j] = ToByte(a > 1e-6f ? acc[j] / a : acc[4 + j]);
      out[3] = ToByte(a);
    }
  }
  return 0;
}

int TurnImage180(IMAGE& image) {
  if (!IsValid(image)) return -1;
  const size_t n = size_t(image.width) * image.height;
  uint8_t* p = image.pixels.data();
  // Reversing the pixel order turns the image 180 degrees. Swaps run from both ends until they
  // meet, and the middle pixel of an odd count stays put.
  for (size_t i = 0, j = n - 1; i < j; ++i, --j) {
    uint8_t t[4];
    std::memcpy(t, p + i * 4, 4);
    std::memcpy(p + i * 4, p + j * 4, 4);
    std::memcpy(p + j * 4, t, 4);
  }
  return 0;
}

int MergeAlphaChannel(IMAGE& colour, const IMAGE& alpha) {
  if (!IsValid(colour) || !IsValid(alpha) || alpha.width != colour.width ||
      alpha.height != colour.height)
    return -1;
  const size_t count = colour.pixels.size() / 4;
  // Takes byte 0 of each alpha pixel, the red channel.
  for (size_t i = 0; i < count; ++i) colour.pixels[i * 4 + 3] = alpha.pixels[i * 4];
  return 0;
}

std::vector<uint8_t> EncodeBmp24(int width, int height, const uint8_t* rgb_top_down) {
  std::vector<uint8_t> bmp;
  if (!rgb_top_down || !ImageSizeAllowed(width, height)) return bmp;
  // Each row is padded to a multiple of 4 bytes; for width 5, 15 bytes becomes 16.
  const size_t stride = (size_t(width) * 3 + 3) & ~size_t{3};
  const size_t data_bytes = stride * height;
  // 54 bytes are the 14-byte file header plus the 40-byte info header.
  const size_t file_bytes = 54 + data_bytes;
  if (!AllocImageBytes(bmp, file_bytes)) return bmp;
  auto put16 = [&bmp](size_t at, uint32_t v) {
    bmp[at] = uint8_t(v);
    bmp[at + 1] = uint8_t(v >> 8);
  };
  auto put32 = [&bmp](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) bmp[at + i] = uint8_t(v >> (8 * i));
  };
  bmp[0] = 'B';
  bmp[1] = 'M';
  put32(2, uint32_t(file_bytes));
  put32(10, 54);  // pixel data offset
  put32(14, 40);  // BITMAPINFOHEADER
  put32(18, uint32_t(width));
  put32(22, uint32_t(height));  // positive: rows bottom-up
  put16(26, 1);                 // planes
  put16(28, 24);                // bits per pixel
  // Fields left unset stay 0 from the fill: BI_RGB compression, no resolution and no palette.
  put32(34, uint32_t(data_bytes));
  for (int y = 0; y < height; ++y) {
    const uint8_t* s = rgb_top_down + size_t(y) * width * 3;
    // A positive height means bottom-up rows, so source row y lands at file row height - 1 - y.
    uint8_t* d = &bmp[54 + size_t(height - 1 - y) * stride];
    for (int x = 0; x < width; ++x, s += 3, d += 3) {
      // BMP stores pixels in BGR order.
      d[0] = s[2];
      d[1] = s[1];
      d[2] = s[0];
    }
  }
  return bmp;
}

}  // namespace plat
