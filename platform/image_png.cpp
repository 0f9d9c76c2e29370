#include "platform/image_png.h"

#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>

#include "platform/image_bytes.h"

namespace plat {
namespace {

// Deflate cannot shrink data by more than about 1032:1; a larger ratio of
// filtered image bytes to file bytes cannot be real image data.
constexpr uint64_t kMaxDeflateRatio = 1032;
// Room for the ancillary chunks libpng reads for us (text, colour profile)
// and their decompressed form, whatever the file's size.
constexpr size_t kMinChunkBytes = 64 * 1024;
// Most ancillary chunks (text, sPLT, unknown) kept per file.
constexpr png_uint_32 kMaxAncillaryChunks = 128;
constexpr png_uint_32 kIdat = 0x49444154;  // "IDAT" read as a big-endian number
constexpr png_uint_32 kIend = 0x49454E44;  // "IEND"

struct PngSource {
  const uint8_t* data;
  size_t size;
  size_t pos;
};

void ReadFromMemory(png_structp png, png_bytep dst, png_size_t bytes) {
  auto* src = static_cast<PngSource*>(png_get_io_ptr(png));
  if (bytes > src->size - src->pos) png_error(png, "read past the end of the data");
  std::memcpy(dst, src->data + src->pos, bytes);
  src->pos += bytes;
}

// libpng's messages go nowhere: a failure is reported by the -1 result.
[[noreturn]] void OnPngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void OnPngWarning(png_structp, png_const_charp) {}

struct PngHeader {
  png_uint_32 width = 0;
  png_uint_32 height = 0;
  int bit_depth = 0;
  int colour_type = 0;
  int interlace = 0;
  bool has_trns = false;
};

// Reads the chunks before the image data and sets up the conversion to
// RGBA8. Only plain locals live here: a libpng error jumps back to setjmp.
int ReadHeader(png_structp png, png_infop info, PngHeader* hdr) {
  if (setjmp(png_jmpbuf(png))) return -1;
  png_read_info(png, info);
  png_get_IHDR(png, info, &hdr->width, &hdr->height, &hdr->bit_depth, &hdr->colour_type,
               &hdr->interlace, nullptr, nullptr);
  hdr->has_trns = png_get_valid(png, info, PNG_INFO_tRNS) != 0;

  png_set_expand(png);  // palette to RGB, low-depth grey to 8 bits, tRNS to alpha
  png_set_scale_16(png);
  if (!(hdr->colour_type & PNG_COLOR_MASK_COLOR)) png_set_gray_to_rgb(png);
  if (!(hdr->colour_type & PNG_COLOR_MASK_ALPHA) && !hdr->has_trns)
    png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  if (png_get_rowbytes(png, info) != size_t{hdr->width} * 4) png_error(png, "unexpected row size");
  return 0;
}

// libpng reads each chunk before the image data whole into memory, and
// since 1.6.39 it only warns when a chunk is longer than its chunk limit, so
// a length field claiming 2 GiB got 2 GiB allocated (and zeroed) before the
// read failed. No chunk can hold more than the file has left: such a chunk
// before the first IDAT refuses the file here, before libpng sees it. (The
// image data is read in small pieces, and chunks after it are never read.)
bool ChunksBeforeImageDataFit(const uint8_t* data, size_t size) {
  size_t pos = 8;
  while (size - pos >= 8) {  // a whole chunk header
    const uint32_t length = png_get_uint_32(data + pos);
    const uint32_t type = png_get_uint_32(data + pos + 4);
    if (type == kIdat || type == kIend) return true;
    if (size - pos < 12 || length > size - pos - 12) return false;  // data and CRC
    pos += 12 + size_t{length};
  }
  return true;  // cut inside a chunk header: libpng reports it
}

int ReadRows(png_structp png, png_bytepp rows) {
  if (setjmp(png_jmpbuf(png))) return -1;
  png_read_image(png, rows);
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
  if (!LooksLikePng(data, size) || !ChunksBeforeImageDataFit(data, size)) return -1;
  png_structp png =
      png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, OnPngError, OnPngWarning);
  if (!png) return -1;
  png_infop info = png_create_info_struct(png);
  struct Cleanup {
    png_structp* png;
    png_infop* info;
    ~Cleanup() { png_destroy_read_struct(png, *info ? info : nullptr, nullptr); }
  } cleanup{&png, &info};
  if (!info) return -1;

  PngSource src{data, size, 0};
  png_set_read_fn(png, &src, ReadFromMemory);
  // The chunk limit bounds what compressed text and colour profiles may
  // inflate to (the file's own chunks were checked above). The sides are
  // capped at the largest texture we upload: the decoder runs without a GL
  // context (on loader threads and in tools), so this is the fixed image
  // limit, which the texture upload checks again against the device's own
  // maximum.
  png_set_chunk_malloc_max(png, std::max(size, kMinChunkBytes));
  png_set_chunk_cache_max(png, kMaxAncillaryChunks);
  png_set_user_limits(png, kMaxImageSide, kMaxImageSide);
  png_set_crc_action(png, PNG_CRC_DEFAULT, PNG_CRC_WARN_DISCARD);

  PngHeader hdr;
  if (ReadHeader(png, info, &hdr) != 0) return -1;
  if (!ImageSizeAllowed(hdr.width, hdr.height)) return -1;
  // The filtered image data (one filter byte a row) must be reachable from
  // the file's bytes at deflate's best ratio.
  static constexpr int kChannels[7] = {1, 0, 3, 1, 2, 0, 4};
  const int channels = hdr.colour_type >= 0 && hdr.colour_type < 7 ? kChannels[hdr.colour_type] : 0;
  if (channels == 0) return -1;
  const uint64_t row_bytes = (uint64_t{hdr.width} * channels * hdr.bit_depth + 7) / 8 + 1;
  if (row_bytes * hdr.height > kMaxDeflateRatio * size) return -1;

  IMAGE img;
  img.width = static_cast<int>(hdr.width);
  img.height = static_cast<int>(hdr.height);
  img.has_alpha = (hdr.colour_type & PNG_COLOR_MASK_ALPHA) || hdr.has_trns;
  if (!AllocImageBytes(img.pixels, size_t{hdr.width} * hdr.height * 4)) return -1;
  std::vector<png_bytep> rows;
  try {
    rows.resize(hdr.height);
  } catch (const std::bad_alloc&) {
    return -1;
  }
  for (size_t y = 0; y < hdr.height; ++y) rows[y] = &img.pixels[y * hdr.width * 4];
  if (ReadRows(png, rows.data()) != 0) return -1;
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
