#include "platform/image_png.h"

#include <png.h>
#include <spng.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <new>

#include "platform/image_bytes.h"

namespace plat {
namespace {

// Deflate cannot shrink data by more than about 1032:1; a larger ratio of
// filtered image bytes to file bytes cannot be real image data.
constexpr uint64_t kMaxDeflateRatio = 1032;
// Room for the ancillary chunks the decoder reads for us (text, colour profile)
// and their decompressed form, whatever the file's size.
constexpr size_t kMinChunkBytes = 64 * 1024;
constexpr int kColourMaskAlpha = 4;        // the colour type's alpha bit
constexpr png_uint_32 kIdat = 0x49444154;  // "IDAT" read as a big-endian number
constexpr png_uint_32 kIend = 0x49454E44;  // "IEND"

// libpng's messages go nowhere: a failure is reported by the -1 result.
[[noreturn]] void OnPngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void OnPngWarning(png_structp, png_const_charp) {}

// libpng used to read each chunk before the image data whole into memory,
// and since 1.6.39 it only warns when a chunk is longer than its chunk
// limit, so a length field claiming 2 GiB got 2 GiB allocated before the
// read failed. No chunk can hold more than the file has left: such a chunk
// before the first IDAT refuses the file here, before the decoder sees it.
// (The image data is read in small pieces, and chunks after it are never
// read.)
bool ChunksBeforeImageDataFit(const uint8_t* data, size_t size) {
  size_t pos = 8;
  while (size - pos >= 8) {  // a whole chunk header
    const uint32_t length = png_get_uint_32(data + pos);
    const uint32_t type = png_get_uint_32(data + pos + 4);
    if (type == kIdat || type == kIend) return true;
    if (size - pos < 12 || length > size - pos - 12) return false;  // data and CRC
    pos += 12 + size_t{length};
  }
  return true;  // cut inside a chunk header: the decoder reports it
}

// True when every image data chunk is in the file whole. The decoder stops
// reading once it has every row, so a file cut inside its last image data
// chunk (or its check sum) would pass; libpng read that chunk to its end and
// refused such a file, and so do we. The end chunk may be missing, as it
// could before.
bool ImageDataComplete(const uint8_t* data, size_t size) {
  size_t pos = 8;
  bool seen_image_data = false;
  while (size - pos >= 8) {
    const uint32_t length = png_get_uint_32(data + pos);
    const uint32_t type = png_get_uint_32(data + pos + 4);
    if (type != kIdat && seen_image_data) return true;
    if (size - pos < 12 || length > size - pos - 12) return false;
    seen_image_data = seen_image_data || type == kIdat;
    pos += 12 + size_t{length};
  }
  return seen_image_data && pos == size;
}

struct SpngContext {
  spng_ctx* ctx = spng_ctx_new(0);
  ~SpngContext() {
    if (ctx) spng_ctx_free(ctx);
  }
  SpngContext() = default;
  SpngContext(const SpngContext&) = delete;
  SpngContext& operator=(const SpngContext&) = delete;
};

// The decoder's limits: the sides are capped at the largest texture we
// upload (the decoder runs without a GL context, on loader threads and in
// tools, so this is the fixed image limit, which the texture upload checks
// again against the device's own maximum); a chunk (text, colour profile)
// may be as long as the file or 64 KiB, and the chunks kept together four
// times that (unknown chunks are not kept). Ancillary chunks with a bad CRC
// are dropped, critical ones refuse the file.
bool SetLimits(spng_ctx* ctx, const uint8_t* data, size_t size) {
  const size_t chunk_bytes = std::max(size, kMinChunkBytes);
  return spng_set_png_buffer(ctx, data, size) == 0 &&
         spng_set_image_limits(ctx, kMaxImageSide, kMaxImageSide) == 0 &&
         spng_set_chunk_limits(ctx, chunk_bytes, chunk_bytes * 4) == 0 &&
         spng_set_crc_action(ctx, SPNG_CRC_ERROR, SPNG_CRC_DISCARD) == 0;
}

// 16-bit samples become 8-bit ones as libpng's png_set_scale_16 makes them
// (the nearest value, v * 255 / 65535 rounded).
void ScaleSixteenBitRows(const std::vector<uint16_t>& wide, std::vector<uint8_t>& narrow) {
  for (size_t i = 0; i < wide.size(); ++i) {
    const int high = wide[i] >> 8;
    const int low = wide[i] & 0xFF;
    narrow[i] = static_cast<uint8_t>(high + (((low - high + 128) * 65535) >> 24));
  }
}

// Decodes the image data as RGBA8 (tRNS applied) into pixels.
int DecodeRgba8(spng_ctx* ctx, int bit_depth, std::vector<uint8_t>& pixels) {
  if (bit_depth != 16) {
    return spng_decode_image(ctx, pixels.data(), pixels.size(), SPNG_FMT_RGBA8, SPNG_DECODE_TRNS) ==
                   0
               ? 0
               : -1;
  }
  std::vector<uint16_t> wide;
  try {
    wide.resize(pixels.size());
  } catch (const std::bad_alloc&) {
    return -1;
  }
  if (spng_decode_image(ctx, wide.data(), wide.size() * 2, SPNG_FMT_RGBA16, SPNG_DECODE_TRNS) != 0)
    return -1;
  ScaleSixteenBitRows(wide, pixels);
  return 0;
}

void WriteToMemory(png_structp png, png_bytep data, png_size_t bytes) {
  auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  bool failed = false;
  try {
    out->insert(out->end(), data, data + bytes);
  } catch (const std::exception&) {
    failed = true;
  }
  // The jump back to setjmp must not leave from inside the handler.
  if (failed) png_error(png, "out of memory");
}

void FlushNothing(png_structp) {}

// Only plain locals here: a libpng error jumps back to setjmp.
int WriteRgbRows(png_structp png, png_infop info, int width, int height, png_bytepp rows) {
  if (setjmp(png_jmpbuf(png))) return -1;
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  png_write_image(png, rows);
  png_write_end(png, info);
  return 0;
}

}  // namespace

bool LooksLikePng(const uint8_t* data, size_t size) {
  return data && size >= 8 && png_sig_cmp(data, 0, 8) == 0;
}

int DecodePng(const uint8_t* data, size_t size, IMAGE& out) {
  out = IMAGE{};
  if (!LooksLikePng(data, size) || !ChunksBeforeImageDataFit(data, size) ||
      !ImageDataComplete(data, size))
    return -1;
  SpngContext png;
  if (!png.ctx || !SetLimits(png.ctx, data, size)) return -1;
  spng_ihdr ihdr{};
  if (spng_get_ihdr(png.ctx, &ihdr) != 0) return -1;
  if (!ImageSizeAllowed(ihdr.width, ihdr.height)) return -1;
  spng_trns trns{};
  const bool has_trns = spng_get_trns(png.ctx, &trns) == 0;
  // The filtered image data (one filter byte a row) must be reachable from
  // the file's bytes at deflate's best ratio.
  static constexpr int kChannels[7] = {1, 0, 3, 1, 2, 0, 4};
  const int channels = ihdr.color_type < 7 ? kChannels[ihdr.color_type] : 0;
  if (channels == 0) return -1;
  const uint64_t row_bytes = (uint64_t{ihdr.width} * channels * ihdr.bit_depth + 7) / 8 + 1;
  if (row_bytes * ihdr.height > kMaxDeflateRatio * size) return -1;

  IMAGE img;
  img.width = static_cast<int>(ihdr.width);
  img.height = static_cast<int>(ihdr.height);
  img.has_alpha = (ihdr.color_type & kColourMaskAlpha) || has_trns;
  if (!AllocImageBytes(img.pixels, size_t{ihdr.width} * ihdr.height * 4)) return -1;
  if (DecodeRgba8(png.ctx, ihdr.bit_depth, img.pixels) != 0) return -1;
  out = std::move(img);
  return 0;
}

std::vector<uint8_t> EncodePng24(int width, int height, const uint8_t* rgb_top_down) {
  std::vector<uint8_t> out;
  if (!rgb_top_down || width <= 0 || height <= 0 || width > kMaxImageSide ||
      height > kMaxImageSide) {
    return out;
  }
  png_structp png =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, OnPngError, OnPngWarning);
  if (!png) return out;
  png_infop info = png_create_info_struct(png);
  struct Cleanup {
    png_structp* png;
    png_infop* info;
    ~Cleanup() { png_destroy_write_struct(png, *info ? info : nullptr); }
  } cleanup{&png, &info};
  if (!info) return out;
  std::vector<png_bytep> rows;
  try {
    rows.resize(static_cast<size_t>(height));
  } catch (const std::exception&) {
    return out;
  }
  for (size_t y = 0; y < rows.size(); ++y) {
    rows[y] = const_cast<png_bytep>(rgb_top_down + y * static_cast<size_t>(width) * 3);
  }
  png_set_write_fn(png, &out, WriteToMemory, FlushNothing);
  if (WriteRgbRows(png, info, width, height, rows.data()) != 0) out.clear();
  return out;
}

}  // namespace plat
