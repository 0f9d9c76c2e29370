#pragma once
// Shared pieces of the image decoders: the size limits every decoder applies
// before it allocates, a bounds-checked little-endian byte reader for the
// formats we parse ourselves (BMP, TGA), and an allocation that reports
// failure instead of throwing.
#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

namespace plat {

// No side may exceed this, and the RGBA pixel buffer may not exceed
// kMaxImageBytes.
constexpr int64_t kMaxImageSide = 16384;
constexpr int64_t kMaxImageBytes = int64_t{256} << 20;

// True when a width x height RGBA image is within the limits above.
inline bool ImageSizeAllowed(int64_t width, int64_t height) {
  return width > 0 && height > 0 && width <= kMaxImageSide && height <= kMaxImageSide &&
         width * height * 4 <= kMaxImageBytes;
}

// Resizes a pixel buffer; false (buffer emptied) when memory runs out.
inline bool AllocImageBytes(std::vector<uint8_t>& buffer, size_t bytes, uint8_t fill = 0) {
  try {
    buffer.assign(bytes, fill);
    return true;
  } catch (const std::bad_alloc&) {
    std::vector<uint8_t>().swap(buffer);
    return false;
  }
}

// Reads little-endian values from a byte range. Every read checks the bytes
// left first and returns false, without moving, when they are not there.
class ImageByteReader {
 public:
  ImageByteReader(const uint8_t* data, size_t size) : data_(data), size_(data ? size : 0) {}

  size_t Size() const { return size_; }
  size_t Pos() const { return pos_; }
  size_t Left() const { return size_ - pos_; }

  bool Seek(size_t pos) {
    if (pos > size_) return false;
    pos_ = pos;
    return true;
  }
  bool Skip(size_t bytes) {
    if (bytes > Left()) return false;
    pos_ += bytes;
    return true;
  }
  // A pointer to the next `bytes` bytes, consumed; nullptr when fewer are left.
  const uint8_t* Take(size_t bytes) {
    if (bytes > Left()) return nullptr;
    const uint8_t* p = data_ + pos_;
    pos_ += bytes;
    return p;
  }
  bool U8(uint8_t& v) {
    const uint8_t* p = Take(1);
    if (!p) return false;
    v = p[0];
    return true;
  }
  bool U16(uint16_t& v) {
    const uint8_t* p = Take(2);
    if (!p) return false;
    v = static_cast<uint16_t>(p[0] | (p[1] << 8));
    return true;
  }
  bool U32(uint32_t& v) {
    const uint8_t* p = Take(4);
    if (!p) return false;
    v = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
        (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
    return true;
  }
  bool I32(int32_t& v) {
    uint32_t u = 0;
    if (!U32(u)) return false;
    v = static_cast<int32_t>(u);
    return true;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

}  // namespace plat
