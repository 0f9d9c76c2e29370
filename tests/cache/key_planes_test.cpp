// The compact form of key values (differences of bit patterns in byte
// planes) gives back every bit: NaN payloads, signed zeros, infinities,
// subnormals, sign and exponent changes between keys, any stride and any
// count; and a baked set whose keys hold such values comes back from its
// entry bit for bit.
#include "cache/key_planes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "cache/baked_motion.h"
#include "cache/cache_entry.h"
#include "platform/log.h"
#include "tests/cache/searched_model.h"
#include "tests/motion/temp_folder.h"
#include "tools/fixtures/pmx_writer.h"
#include "tools/fixtures/vmd_writer.h"

namespace {

float FromBits(uint32_t u) {
  float f = 0.0f;
  std::memcpy(&f, &u, sizeof f);
  return f;
}

// Values no smooth motion has, one after another.
std::vector<float> AwkwardValues() {
  std::vector<float> v = {0.0f,
                          -0.0f,
                          std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity(),
                          FromBits(0x7FC00001),
                          FromBits(0xFFBFFFFF),
                          FromBits(0x7F800001),  // NaN payloads
                          FromBits(0x00000001),
                          FromBits(0x807FFFFF),  // subnormals
                          std::numeric_limits<float>::max(),
                          std::numeric_limits<float>::lowest(),
                          1.0f,
                          std::nextafter(1.0f, 2.0f),
                          -1.0f,
                          0.999999f,
                          1e-38f,
                          -1e38f};
  std::mt19937 random(7);
  for (int i = 0; i < 200; ++i) v.push_back(FromBits(static_cast<uint32_t>(random())));
  for (int i = 0; i < 200; ++i) v.push_back(std::sin(static_cast<float>(i) * 0.05f));
  return v;
}

// Empty arrays compare equal without handing memcmp a null pointer.
bool SameBits(const std::vector<float>& a, const std::vector<float>& b) {
  if (a.size() != b.size()) return false;
  return a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

TEST(KeyPlanesTest, EveryBitComesBackAtEveryStrideAndCount) {
  const std::vector<float> all = AwkwardValues();
  for (const size_t stride : {0u, 1u, 3u, 4u, 7u, 16u, 1000u}) {
    for (const size_t count : {size_t{0}, size_t{1}, size_t{2}, size_t{15}, all.size()}) {
      SCOPED_TRACE("stride " + std::to_string(stride) + ", count " + std::to_string(count));
      const std::vector<float> values(all.begin(), all.begin() + static_cast<long>(count));
      std::vector<uint8_t> packed(count * sizeof(float));
      PackKeyPlanes(values.data(), count, stride, packed.data());
      std::vector<float> back(count, 12345.0f);
      UnpackKeyPlanes(packed.data(), count, stride, back.data());
      EXPECT_TRUE(SameBits(values, back));
    }
  }
}

// Every bit of the packed bytes counts: flipping any one changes the
// values it gives back (the form loses nothing, and hides nothing).
TEST(KeyPlanesTest, EveryPackedBitChangesTheValues) {
  const std::vector<float> values = AwkwardValues();
  const size_t count = 24;
  std::vector<uint8_t> packed(count * sizeof(float));
  PackKeyPlanes(values.data(), count, 4, packed.data());
  const std::vector<float> original(values.begin(), values.begin() + count);
  for (size_t bit = 0; bit < packed.size() * 8; ++bit) {
    std::vector<uint8_t> flipped = packed;
    flipped[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
    std::vector<float> back(count);
    UnpackKeyPlanes(flipped.data(), count, 4, back.data());
    EXPECT_FALSE(SameBits(original, back)) << bit;
  }
}

// Smooth channels take fewer compressed bytes as planes than as floats
// (the real dances' entries: about a fifth fewer).
TEST(KeyPlanesTest, SmoothKeysCompressWell) {
  std::vector<float> values;
  for (int i = 0; i < 20000; ++i) {
    const float t = static_cast<float>(i) / 30.0f;
    values.insert(values.end(), {std::sin(t), std::cos(t) * 0.5f, t * 0.01f, 1.0f});
  }
  std::vector<uint8_t> raw(values.size() * sizeof(float));
  std::memcpy(raw.data(), values.data(), raw.size());
  std::vector<uint8_t> packed(raw.size());
  PackKeyPlanes(values.data(), values.size(), 4, packed.data());
  std::vector<uint8_t> raw_entry, packed_entry;
  ASSERT_EQ(MakeCacheEntry(BAKE_CACHE_KEY{}, raw, 3, raw_entry), 0);
  ASSERT_EQ(MakeCacheEntry(BAKE_CACHE_KEY{}, packed, 3, packed_entry), 0);
  EXPECT_LT(packed_entry.size() * 10, raw_entry.size() * 9);
}

// A baked set whose keys are overwritten with awkward values is encoded,
// put in an entry, opened, decoded and attached to the bare model: every
// key comes back bit for bit.
TEST(KeyPlanesTest, AnEntryGivesBackAwkwardKeysBitForBit) {
  plat::LogSetEcho(false);
  TempFolder temp;
  MODEL_LOAD_SETTINGS s;
  s.motion_files = {temp.Write("m.vmd", fixtures::WriteVmd(fixtures::SampleVmdMotion()))};
  const std::vector<uint8_t> pmx = fixtures::WritePmx(fixtures::SamplePmxModel());
  auto baked = SearchMotions(pmx, temp.path() + "/fixture.pmx", "fixture", s);
  ASSERT_TRUE(baked && baked->motions == 1);
  const std::vector<float> awkward = AwkwardValues();
  size_t next = 0;
  for (READ_ANIM* a = baked->model->anim_sets.first->first_anim; a; a = a->next_in_set) {
    for (READ_KEYSET* k = a->first_keyset; k; k = k->next_in_anim) {
      for (float& v : k->values) v = awkward[next++ % awkward.size()];
    }
  }
  std::vector<uint8_t> bytes, entry;
  ASSERT_EQ(EncodeBakedMotion(*baked->model, *baked->model->anim_sets.first, bytes), 0);
  const BAKE_CACHE_KEY key{{1, 2}, 3, 4};
  ASSERT_EQ(MakeCacheEntry(key, bytes, 3, entry), 0);
  EntryBytes opened;
  ASSERT_EQ(OpenCacheEntry(entry.data(), entry.size(), key, opened), CacheEntryStatus::kOk);
  BAKED_MOTION motion;
  ASSERT_EQ(DecodeBakedMotion(opened.data(), opened.size(), motion), 0);
  s.motion_files = {temp.path() + "/none.vmd"};
  auto bare = SearchMotions(pmx, temp.path() + "/fixture.pmx", "fixture", s);
  ASSERT_TRUE(bare);
  ASSERT_NE(AttachBakedMotion(*bare->model, motion, "Anim000", 0), nullptr);
  EXPECT_EQ(AnimationDifference(*baked->model, *bare->model), "");
}

}  // namespace
