#pragma once
// The one reader of untrusted binary model and motion files: a cursor over a
// byte image that checks the bytes left before every read and never moves
// past the end. Numbers are little-endian; floats IEEE 32-bit.
//
// Every read returns false, leaves the cursor where it was and zeroes its
// output when the bytes are not there; a failed read also sets a sticky
// failure flag, so a record can be read field by field and checked once
// with Ok(). Before allocating for a count read from the file, ask
// CountFits(count, record size) whether the bytes left can hold it.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/math_types.h"

class ByteReader {
 public:
  ByteReader(const void* data, size_t size)
      : data_(static_cast<const uint8_t*>(data)), size_(data ? size : 0) {}

  size_t Offset() const { return offset_; }
  size_t Size() const { return size_; }
  size_t Remaining() const { return size_ - offset_; }
  bool AtEnd() const { return offset_ >= size_; }
  bool Ok() const { return ok_; }
  const uint8_t* Data() const { return data_; }

  // True when count records of record_size bytes each fit in the bytes left.
  bool CountFits(uint64_t count, uint64_t record_size) const {
    if (record_size == 0) return true;
    return count <= Remaining() / record_size;
  }
  bool Has(size_t bytes) const { return bytes <= Remaining(); }

  bool Skip(size_t bytes) {
    if (!Has(bytes)) return Fail();
    offset_ += bytes;
    return true;
  }
  // Skips count records of record_size bytes (checked for overflow).
  bool SkipRecords(uint64_t count, uint64_t record_size) {
    if (!CountFits(count, record_size)) return Fail();
    offset_ += static_cast<size_t>(count * record_size);
    return true;
  }
  bool Seek(size_t offset) {
    if (offset > size_) return Fail();
    offset_ = offset;
    return true;
  }

  bool Bytes(void* out, size_t bytes) {
    if (!Has(bytes)) {
      if (out && bytes) std::memset(out, 0, bytes);
      return Fail();
    }
    if (bytes) std::memcpy(out, data_ + offset_, bytes);
    offset_ += bytes;
    return true;
  }
  // A pointer to the next bytes without copying them; null when short.
  const uint8_t* View(size_t bytes) {
    if (!Has(bytes)) {
      Fail();
      return nullptr;
    }
    const uint8_t* p = data_ + offset_;
    offset_ += bytes;
    return p;
  }

  bool U8(uint8_t& v) { return Unsigned(v); }
  bool U16(uint16_t& v) { return Unsigned(v); }
  bool U32(uint32_t& v) { return Unsigned(v); }
  bool I8(int8_t& v) { return Signed<uint8_t>(v); }
  bool I16(int16_t& v) { return Signed<uint16_t>(v); }
  bool I32(int32_t& v) { return Signed<uint32_t>(v); }
  bool F32(float& v) {
    uint32_t bits = 0;
    const bool ok = U32(bits);
    std::memcpy(&v, &bits, sizeof v);
    return ok;
  }
  bool Vec3(VECTOR3F& v) {
    v = VECTOR3F{};
    if (!Has(12)) return Fail();
    F32(v.x);
    F32(v.y);
    F32(v.z);
    return true;
  }
  bool Vec4(VECTOR4F& v) {
    v = VECTOR4F{};
    if (!Has(16)) return Fail();
    F32(v.x);
    F32(v.y);
    F32(v.z);
    F32(v.w);
    return true;
  }

  // A signed index of 1, 2 or 4 bytes (PMX index sizes). Any other size fails.
  bool Index(int bytes, int32_t& v) {
    switch (bytes) {
      case 1: {
        int8_t b = 0;
        const bool ok = I8(b);
        v = b;  // NOLINT(bugprone-signed-char-misuse): one-byte indices are signed (-1: none)
        return ok;
      }
      case 2: {
        int16_t b = 0;
        const bool ok = I16(b);
        v = b;
        return ok;
      }
      case 4: return I32(v);
      default: v = 0; return Fail();
    }
  }

  // A fixed-size text field: the bytes up to the first zero or the field's
  // end. The whole field is consumed.
  bool FixedString(size_t field_bytes, std::string& out) {
    out.clear();
    const uint8_t* p = View(field_bytes);
    if (!p) return false;
    const void* zero = std::memchr(p, 0, field_bytes);
    const size_t length =
        zero ? static_cast<size_t>(static_cast<const uint8_t*>(zero) - p) : field_bytes;
    out.assign(reinterpret_cast<const char*>(p), length);
    return true;
  }

 private:
  bool Fail() {
    ok_ = false;
    return false;
  }
  template <class T>
  bool Unsigned(T& v) {
    v = 0;
    if (!Has(sizeof(T))) return Fail();
    T value = 0;
    for (size_t i = 0; i < sizeof(T); ++i) {
      value = static_cast<T>(value | static_cast<T>(static_cast<T>(data_[offset_ + i]) << (8 * i)));
    }
    v = value;
    offset_ += sizeof(T);
    return true;
  }
  template <class U, class S>
  bool Signed(S& v) {
    U bits = 0;
    const bool ok = Unsigned(bits);
    std::memcpy(&v, &bits, sizeof v);
    return ok;
  }

  const uint8_t* data_;
  size_t size_;
  size_t offset_ = 0;
  bool ok_ = true;
};
