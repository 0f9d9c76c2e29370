#include "platform/image_jpeg.h"

// jpeglib.h needs size_t and FILE declared first.
#include <cstdio>
// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include <csetjmp>
#include <cstring>

#include "platform/image_bytes.h"

namespace plat {
namespace {

// A Huffman-coded JPEG spends at least one bit on every 8x8 block of a
// component, so no real file holds more than 512 pixels per byte; twice
// that leaves room and keeps tiny files from claiming huge pixel buffers.
constexpr uint64_t kMaxPixelsPerByte = 1024;
// Real progressive files have a dozen scans; a long run of scans is a way to
// make decoding crawl.
constexpr int kMaxScans = 500;
constexpr long kMaxDecoderMemory = 512L << 20;

struct JpegError {
  jpeg_error_mgr mgr;
  jmp_buf jump;
};

[[noreturn]] void OnJpegError(j_common_ptr cinfo) {
  longjmp(reinterpret_cast<JpegError*>(cinfo->err)->jump, 1);
}

// Warnings that mean the data is truncated or damaged end the decoding;
// harmless ones (odd markers, stray bytes between segments) are ignored.
void OnJpegMessage(j_common_ptr cinfo, int level) {
  if (level >= 0) return;  // trace messages
  switch (cinfo->err->msg_code) {
    case JWRN_JPEG_EOF:
    case JWRN_HIT_MARKER:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_MUST_RESYNC:
    case JWRN_NOT_SEQUENTIAL:
    case JWRN_BOGUS_PROGRESSION:
    case JWRN_ARITH_BAD_CODE: OnJpegError(cinfo);
    default: break;
  }
}

void OnJpegOutput(j_common_ptr) {}

void OnJpegProgress(j_common_ptr cinfo) {
  if (cinfo->is_decompressor &&
      reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > kMaxScans)
    OnJpegError(cinfo);
}

// Reads the header and picks the output colour space. Only plain locals live
// in the functions that call setjmp: an error jumps straight back here.
int ReadHeader(j_decompress_ptr cinfo, JpegError* err, const uint8_t* data, size_t size,
               jpeg_progress_mgr* progress) {
  if (setjmp(err->jump)) return -1;
  jpeg_create_decompress(cinfo);
  cinfo->mem->max_memory_to_use = kMaxDecoderMemory;
  cinfo->progress = progress;
  jpeg_mem_src(cinfo, data, static_cast<unsigned long>(size));
  if (jpeg_read_header(cinfo, TRUE) != JPEG_HEADER_OK) return -1;
  switch (cinfo->jpeg_color_space) {
    case JCS_CMYK:
    case JCS_YCCK: cinfo->out_color_space = JCS_CMYK; break;
    case JCS_GRAYSCALE:
    case JCS_YCbCr:
    case JCS_RGB: cinfo->out_color_space = JCS_RGB; break;
    default: return -1;
  }
  return 0;
}

// Decodes into RGBA rows; row_buffer holds one output scan line.
int ReadPixels(j_decompress_ptr cinfo, JpegError* err, uint8_t* pixels, uint8_t* row_buffer) {
  if (setjmp(err->jump)) return -1;
  jpeg_start_decompress(cinfo);
  const int comps = cinfo->output_components;
  if (cinfo->output_width != cinfo->image_width || cinfo->output_height != cinfo->image_height)
    return -1;
  if ((cinfo->out_color_space == JCS_CMYK && comps != 4) ||
      (cinfo->out_color_space == JCS_RGB && comps != 3))
    return -1;
  // Adobe writes CMYK inverted (0 = full ink).
  const bool inverted = cinfo->saw_Adobe_marker;
  const JDIMENSION w = cinfo->output_width;
  while (cinfo->output_scanline < cinfo->output_height) {
    uint8_t* dst = pixels + size_t{cinfo->output_scanline} * w * 4;
    JSAMPROW row = row_buffer;
    if (jpeg_read_scanlines(cinfo, &row, 1) != 1) return -1;
    for (JDIMENSION x = 0; x < w; ++x, dst += 4) {
      const uint8_t* s = row_buffer + size_t{x} * comps;
      if (comps == 3) {
        dst[0] = s[0];
        dst[1] = s[1];
        dst[2] = s[2];
      } else {
        for (int c = 0; c < 3; ++c) {
          const unsigned ink = inverted ? s[c] : 255u - s[c];
          const unsigned black = inverted ? s[3] : 255u - s[3];
          dst[c] = static_cast<uint8_t>((ink * black + 127) / 255);
        }
      }
      dst[3] = 255;
    }
  }
  return 0;
}

}  // namespace

bool LooksLikeJpeg(const uint8_t* data, size_t size) {
  return data && size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF;
}

int DecodeJpeg(const uint8_t* data, size_t size, IMAGE& out) {
  out = IMAGE{};
  if (!LooksLikeJpeg(data, size)) return -1;
  jpeg_decompress_struct cinfo;
  std::memset(&cinfo, 0, sizeof cinfo);
  JpegError err;
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = OnJpegError;
  err.mgr.emit_message = OnJpegMessage;
  err.mgr.output_message = OnJpegOutput;
  jpeg_progress_mgr progress{};
  progress.progress_monitor = OnJpegProgress;
  struct Cleanup {
    jpeg_decompress_struct* cinfo;
    ~Cleanup() { jpeg_destroy_decompress(cinfo); }
  } cleanup{&cinfo};

  if (ReadHeader(&cinfo, &err, data, size, &progress) != 0) return -1;
  const uint64_t w = cinfo.image_width;
  const uint64_t h = cinfo.image_height;
  if (!ImageSizeAllowed(static_cast<int64_t>(w), static_cast<int64_t>(h))) return -1;
  if (w * h > kMaxPixelsPerByte * size) return -1;

  IMAGE img;
  img.width = static_cast<int>(w);
  img.height = static_cast<int>(h);
  std::vector<uint8_t> row;
  if (!AllocImageBytes(img.pixels, w * h * 4) || !AllocImageBytes(row, w * 4)) return -1;
  if (ReadPixels(&cinfo, &err, img.pixels.data(), row.data()) != 0) return -1;
  out = std::move(img);
  return 0;
}

}  // namespace plat
