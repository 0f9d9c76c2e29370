// The bytes of a baked motion: a set encoded and decoded comes back bit for
// bit; cut or inconsistent bytes are refused before anything is allocated
// for them.
#include "cache/baked_motion.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/log.h"
#include "tests/cache/searched_model.h"
#include "tests/motion/temp_folder.h"
#include "tools/fixtures/pmx_writer.h"
#include "tools/fixtures/vmd_writer.h"

namespace {

class BakedMotionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::LogSetEcho(false);
    MODEL_LOAD_SETTINGS s;
    s.motion_files = {temp_.Write("m.vmd", fixtures::WriteVmd(fixtures::SampleVmdMotion()))};
    model_ = fixtures::WritePmx(fixtures::SamplePmxModel());
    baked_ = SearchMotions(model_, temp_.path() + "/fixture.pmx", "fixture", s);
    ASSERT_TRUE(baked_ && baked_->motions == 1);
    ASSERT_EQ(EncodeBakedMotion(*baked_->model, *baked_->model->anim_sets.first, bytes_), 0);
  }
  // The model as the reader leaves it, without motions.
  std::unique_ptr<SearchedModel> Bare() {
    MODEL_LOAD_SETTINGS s;
    s.motion_files = {temp_.path() + "/none.vmd"};
    plat::LogClear();
    return SearchMotions(model_, temp_.path() + "/fixture.pmx", "fixture", s);
  }

  TempFolder temp_;
  std::vector<uint8_t> model_;
  std::unique_ptr<SearchedModel> baked_;
  std::vector<uint8_t> bytes_;
};

TEST_F(BakedMotionTest, DecodedAndAttachedItIsTheBakedSetBitForBit) {
  BAKED_MOTION motion;
  ASSERT_EQ(DecodeBakedMotion(bytes_.data(), bytes_.size(), motion), 0);
  auto bare = Bare();
  ASSERT_TRUE(bare);
  ASSERT_NE(AttachBakedMotion(*bare->model, motion, "Anim000", 0), nullptr);
  EXPECT_EQ(AnimationDifference(*baked_->model, *bare->model), "");
  // The camera frame and the bone frames' own names.
  int cameras = 0;
  for (const READ_ANIM* a = bare->model->anim_sets.first->first_anim; a; a = a->next_in_set) {
    cameras += std::strcmp(a->target_name, "Camera000") == 0;
  }
  EXPECT_EQ(cameras, 1);
}

TEST_F(BakedMotionTest, CutBytesAreRefused) {
  BAKED_MOTION motion;
  for (size_t keep = 0; keep < bytes_.size(); ++keep) {
    EXPECT_NE(DecodeBakedMotion(bytes_.data(), keep, motion), 0) << keep;
    EXPECT_TRUE(motion.anims.empty());
  }
  std::vector<uint8_t> longer = bytes_;
  longer.push_back(0);
  EXPECT_NE(DecodeBakedMotion(longer.data(), longer.size(), motion), 0);
}

// Counts and types no real set has: refused, and a count the bytes cannot
// hold allocates nothing (ASan would see a huge allocation).
TEST_F(BakedMotionTest, CountsAndTypesThatDoNotHoldAreRefused) {
  const auto put32 = [](std::vector<uint8_t>& b, size_t at, uint32_t v) {
    std::memcpy(b.data() + at, &v, 4);
  };
  // Layout: anim count at 0, set flags at 4; the first animation at 24
  // (flags, name length, name, frame index, max time, rotation order,
  // key-set count);
  // its first key set after that (key type, data type, time type, flags,
  // target, total time, key count, step, start, time count, value count).
  uint32_t name_bytes = 0;
  std::memcpy(&name_bytes, bytes_.data() + 28, 4);
  const size_t keysets_at = 32 + name_bytes + 12;
  const size_t keyset = keysets_at + 4;
  const struct {
    const char* what;
    size_t at;
    uint32_t value;
    int width;
  } cases[] = {
      {"anim count", 0, 0xFFFFFFFF, 4},
      {"set flags", 4, 2, 4},
      {"anim flags", 24, 8, 4},
      {"name length", 28, 0xFFFFFF00, 4},
      {"key-set count", keysets_at, 0x7FFFFFFF, 4},
      {"key type", keyset, 9, 1},
      {"time type", keyset + 2, 2, 1},
      {"key-set flags", keyset + 3, 4, 1},
      {"negative key count", keyset + 12, 0xFFFFFFFF, 4},
      {"key count above the values", keyset + 12, 0x01000000, 4},
      {"time count", keyset + 24, 0xFFFFFFF0, 4},
      {"value count", keyset + 28, 0xFFFFFFF0, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> bad = bytes_;
    if (c.width == 1) {
      bad[c.at] = static_cast<uint8_t>(c.value);
    } else {
      put32(bad, c.at, c.value);
    }
    BAKED_MOTION motion;
    EXPECT_NE(DecodeBakedMotion(bad.data(), bad.size(), motion), 0);
  }
}

TEST_F(BakedMotionTest, ASetWithTwoCameraAnimationsIsNotEncoded) {
  READ_MODEL& model = *baked_->model;
  READ_ANIMSET* set = model.anim_sets.first;
  READ_ANIM* anim = AddReadAnim(model, set);
  ASSERT_NE(anim, nullptr);
  anim->target_name = AddReadString(model, "Camera999");
  READ_KEYSET* keys = AddReadKeySet(model, anim);
  ASSERT_NE(keys, nullptr);
  keys->key_type = kKeyTypeFloat;
  keys->data_type = kDataTypeCamera;
  std::vector<uint8_t> out;
  EXPECT_NE(EncodeBakedMotion(model, *set, out), 0);
}

}  // namespace
