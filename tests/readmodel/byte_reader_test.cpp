// The bounds-checked reader of binary files: every read is refused when the
// bytes are not there, without moving, and counts are checked against the
// bytes left.
#include "readmodel/byte_reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

namespace {

// Reads of 1, 2, 4, 4, 1 and 2 bytes take 14 of the 16, leaving 2, and each value is assembled low
// byte first.
TEST(ByteReaderTest, LittleEndianNumbers) {
  const uint8_t bytes[] = {0x01, 0x34, 0x12, 0x78, 0x56, 0x34, 0x12, 0x00,
                           0x00, 0x80, 0x3F, 0xFF, 0xFE, 0xFF, 0xFF, 0xFF};
  ByteReader r(bytes, sizeof bytes);
  uint8_t u8;
  uint16_t u16;
  uint32_t u32;
  float f;
  int16_t i16;
  int8_t i8;
  ASSERT_TRUE(r.U8(u8));
  ASSERT_TRUE(r.U16(u16));
  ASSERT_TRUE(r.U32(u32));
  ASSERT_TRUE(r.F32(f));
  ASSERT_TRUE(r.I8(i8));
  ASSERT_TRUE(r.I16(i16));
  EXPECT_EQ(u8, 0x01);
  EXPECT_EQ(u16, 0x1234);
  EXPECT_EQ(u32, 0x12345678u);
  EXPECT_EQ(f, 1.0f);
  EXPECT_EQ(i8, -1);
  EXPECT_EQ(i16, -2);
  EXPECT_EQ(r.Remaining(), 2u);
  EXPECT_TRUE(r.Ok());
}

// Every read here needs at least 4 bytes or uses a refused width; each runs on a fresh 3-byte
// reader and must fail, stay at offset 0 and clear Ok, yet leave the bytes readable.
TEST(ByteReaderTest, ShortReadsFailWithoutMoving) {
  const uint8_t bytes[] = {1, 2, 3};
  struct Case {
    const char* what;
    bool (*read)(ByteReader&);
  };
  const Case cases[] = {
      {"U32",
       [](ByteReader& r) {
         uint32_t v = 7;
         // True when the read succeeded or left v unzeroed, so a failed read must also set its
         // output to 0.
         return r.U32(v) || v != 0;
       }},
      {"F32",
       [](ByteReader& r) {
         float v = 7;
         return r.F32(v) || v != 0;
       }},
      {"Vec3",
       [](ByteReader& r) {
         VECTOR3F v{1, 1, 1};
         return r.Vec3(v) || v.x != 0;
       }},
      {"Skip", [](ByteReader& r) { return r.Skip(4); }},
      {"SkipRecords", [](ByteReader& r) { return r.SkipRecords(2, 2); }},
      {"Bytes",
       [](ByteReader& r) {
         uint8_t b[4];
         return r.Bytes(b, 4);
       }},
      {"View", [](ByteReader& r) { return r.View(4) != nullptr; }},
      {"FixedString",
       [](ByteReader& r) {
         std::string s;
         return r.FixedString(4, s);
       }},
      {"Index 4",
       [](ByteReader& r) {
         int32_t v;
         return r.Index(4, v);
       }},
      {"Index 3",
       [](ByteReader& r) {
         int32_t v;
         // Width 3 is refused even though exactly 3 bytes are left.
         return r.Index(3, v);
       }},
      {"Seek", [](ByteReader& r) { return r.Seek(4); }},
  };
  for (const Case& c : cases) {
    ByteReader r(bytes, sizeof bytes);
    EXPECT_FALSE(c.read(r)) << c.what;
    EXPECT_EQ(r.Offset(), 0u) << c.what;
    EXPECT_FALSE(r.Ok()) << c.what;
    uint8_t b;
    EXPECT_TRUE(r.U8(b)) << c.what;  // the bytes that are there stay readable
  }
}

TEST(ByteReaderTest, CountsAreCheckedAgainstTheBytesLeft) {
  std::vector<uint8_t> bytes(100);
  ByteReader r(bytes.data(), bytes.size());
  ASSERT_TRUE(r.Skip(4));
  // After the skip 96 bytes are left: 12 records of 8 fit exactly, while 13 would need 104.
  EXPECT_TRUE(r.CountFits(12, 8));
  EXPECT_FALSE(r.CountFits(13, 8));
  // A zero count or a zero record size always fits.
  EXPECT_TRUE(r.CountFits(0, 1000));
  EXPECT_TRUE(r.CountFits(1000, 0));
  // Products that overflow 64 bits are not mistaken for small ones.
  EXPECT_FALSE(r.CountFits(std::numeric_limits<uint64_t>::max() / 2 + 2, 2));
  // (2^63 + 1) * 2 wraps to 2, which would fit in 96 bytes; the refusal also leaves the offset at
  // 4.
  EXPECT_FALSE(r.SkipRecords(std::numeric_limits<uint64_t>::max() / 2 + 2, 2));
  EXPECT_EQ(r.Offset(), 4u);
}

TEST(ByteReaderTest, FixedStringsEndAtTheFirstZeroOrTheField) {
  // The first field stops at its zero and drops the x after it, yet the reader still moves the
  // whole 4 bytes; the second field has no zero and keeps all 4.
  const uint8_t bytes[] = {'a', 'b', 0, 'x', 'c', 'd', 'e', 'f'};
  ByteReader r(bytes, sizeof bytes);
  std::string s;
  ASSERT_TRUE(r.FixedString(4, s));
  EXPECT_EQ(s, "ab");
  ASSERT_TRUE(r.FixedString(4, s));
  EXPECT_EQ(s, "cdef");
  EXPECT_TRUE(r.AtEnd());
}

TEST(ByteReaderTest, NullImageIsEmpty) {
  // A null pointer makes the image empty whatever length is given, so every read fails.
  ByteReader r(nullptr, 10);
  uint8_t b;
  EXPECT_EQ(r.Size(), 0u);
  EXPECT_FALSE(r.U8(b));
}

}  // namespace
