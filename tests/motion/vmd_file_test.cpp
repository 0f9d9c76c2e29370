// ParseVmd: signature, key sets by name, frame order, short and truncated
// files, name tables beyond 2048, the shared real-world motion.
#include "tests/testdata_required.h"
#include "motion/vmd_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/log.h"
#include "tools/fixtures/vmd_writer.h"

namespace {

using fixtures::VmdBoneKeyDesc;
using fixtures::VmdEnd;
using fixtures::VmdMotionDesc;
using fixtures::WriteVmd;

class VmdFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::LogSetEcho(false);
    plat::LogClear();
  }
  // TearDown frees vmd after every test, even after tests that already called FreeVmd;
  // FreeVmdIsSafeTwice expects repeated calls to leave the data empty.
  void TearDown() override { FreeVmd(vmd); }
  // Passes the whole vector; tests that need a cut-off image call ParseVmd with a smaller size
  // instead.
  int Parse(const std::vector<uint8_t>& bytes) { return ParseVmd(bytes.data(), bytes.size(), vmd); }
  VMD_DATA vmd;
};

// The x translation serves as a marker that tells apart keys with the same name and frame, as in
// EqualFramesKeepFileOrder.
VmdBoneKeyDesc Bone(const std::string& name, uint32_t frame, float x = 0.0f) {
  VmdBoneKeyDesc k;
  k.name = name;
  k.frame = frame;
  k.translation = VECTOR3F{x, 0.0f, 0.0f};
  return k;
}

// Walks the set's linked list from first_bone_key through next, so order checks see the order the
// parser linked, not the order of the flat bone_keys array.
std::vector<const VMD_BONE_KEY*> Keys(const VMD_KEYSET& set) {
  std::vector<const VMD_BONE_KEY*> keys;
  for (const VMD_BONE_KEY* k = set.first_bone_key; k; k = k->next) keys.push_back(k);
  return keys;
}

TEST_F(VmdFileTest, SignatureAndItsZeroByteAreRequired) {
  std::vector<uint8_t> bytes = WriteVmd(VmdMotionDesc{});
  // One bit flipped at offset 0, 24 or 25 must each fail with exactly the version message;
  // IsVmdImage on 25 bytes is false, so an image needs more than 25 bytes.
  for (size_t i : {size_t{0}, size_t{24}, size_t{25}}) {
    std::vector<uint8_t> bad = bytes;
    bad[i] ^= 1;
    EXPECT_EQ(Parse(bad), -1) << i;
    ASSERT_EQ(plat::LogLines().size(), 1u);
    EXPECT_EQ(plat::LogLines()[0], kVmdVersionMessage);
    // Clearing per case keeps the one-line assert about this case's message only.
    plat::LogClear();
  }
  EXPECT_EQ(ParseVmd(bytes.data(), 20, vmd), -1);  // shorter than the signature
  EXPECT_EQ(Parse(bytes), 0);
  EXPECT_TRUE(IsVmdImage(bytes.data(), bytes.size()));
  EXPECT_FALSE(IsVmdImage(bytes.data(), 25));
}

TEST_F(VmdFileTest, EmptyMotion) {
  ASSERT_EQ(Parse(WriteVmd(VmdMotionDesc{})), 0);
  EXPECT_TRUE(vmd.bone_sets.empty());
  EXPECT_TRUE(vmd.morph_sets.empty());
  EXPECT_FALSE(vmd.camera_set);
  EXPECT_EQ(vmd.last_frame, 0u);
}

// Set b appears first and holds frames 5 and 1, so first_frame is 1 and last_frame 5; the motion's
// last_frame is the largest key frame over all sets (9), and bone_keys keeps all four keys.
TEST_F(VmdFileTest, KeysGroupByNameInOrderOfFirstAppearance) {
  VmdMotionDesc d;
  d.bone_keys = {Bone("b", 5), Bone("a", 3), Bone("b", 1), Bone("c", 9)};
  ASSERT_EQ(Parse(WriteVmd(d)), 0);
  ASSERT_EQ(vmd.bone_sets.size(), 3u);
  EXPECT_STREQ(vmd.bone_sets[0].name, "b");
  EXPECT_STREQ(vmd.bone_sets[1].name, "a");
  EXPECT_STREQ(vmd.bone_sets[2].name, "c");
  EXPECT_EQ(vmd.bone_sets[0].key_count, 2u);
  EXPECT_EQ(vmd.bone_sets[0].first_frame, 1u);
  EXPECT_EQ(vmd.bone_sets[0].last_frame, 5u);
  EXPECT_EQ(vmd.last_frame, 9u);
  EXPECT_EQ(vmd.bone_keys.size(), 4u);
}

TEST_F(VmdFileTest, DescendingKeysComeOutAscending) {
  VmdMotionDesc d;
  // f-- > 0 runs f from 9 down to 0, writing frames 27, 24, …, 0; the list must come out 0, 3, …,
  // 27 with prev mirroring next.
  for (uint32_t f = 10; f-- > 0;) d.bone_keys.push_back(Bone("arm", f * 3));
  ASSERT_EQ(Parse(WriteVmd(d)), 0);
  const auto keys = Keys(vmd.bone_sets[0]);
  ASSERT_EQ(keys.size(), 10u);
  for (size_t i = 0; i < keys.size(); ++i) {
    EXPECT_EQ(keys[i]->frame, i * 3);
    EXPECT_EQ(keys[i]->prev, i ? keys[i - 1] : nullptr);
  }
  EXPECT_EQ(keys.back()->next, nullptr);
}

TEST_F(VmdFileTest, EqualFramesKeepFileOrder) {
  VmdMotionDesc d;
  d.bone_keys = {Bone("arm", 4, 1.0f), Bone("arm", 2, 2.0f), Bone("arm", 4, 3.0f),
                 Bone("arm", 4, 4.0f), Bone("arm", 0, 5.0f)};
  ASSERT_EQ(Parse(WriteVmd(d)), 0);
  const auto keys = Keys(vmd.bone_sets[0]);
  ASSERT_EQ(keys.size(), 5u);
  // Frames 4, 2, 4, 4, 0 sort stably: frame 0 (x 5), frame 2 (x 2), then the three frame-4 keys in
  // file order (x 1, 3, 4).
  const float expected[] = {5.0f, 2.0f, 1.0f, 3.0f, 4.0f};
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(keys[i]->translation.x, expected[i]) << i;
}

TEST_F(VmdFileTest, NamesCompareAllFifteenBytes) {
  VmdMotionDesc d;
  // The bytes after the zero make a different 15-byte name, so it gets a set of its own although
  // it reads as "arm"; the first set keeps the keys at 0 and 2.
  d.bone_keys = {Bone("arm", 0), Bone(std::string("arm\0x", 5), 1), Bone("arm", 2)};
  ASSERT_EQ(Parse(WriteVmd(d)), 0);
  ASSERT_EQ(vmd.bone_sets.size(), 2u);
  EXPECT_EQ(vmd.bone_sets[0].key_count, 2u);
  EXPECT_STREQ(vmd.bone_sets[1].name, "arm");  // the zero ends the name
  // A full 15-byte name keeps its zero terminator in the table.
  VMD_DATA other;
  VmdMotionDesc d2;
  // Seventeen characters are cut to the field's fifteen, and STREQ shows a terminator follows
  // them.
  d2.bone_keys = {Bone("0123456789ABCDEFG", 0)};
  std::vector<uint8_t> bytes = WriteVmd(d2);
  ASSERT_EQ(ParseVmd(bytes.data(), bytes.size(), other), 0);
  EXPECT_STREQ(other.bone_sets[0].name, "0123456789ABCDE");
}

TEST_F(VmdFileTest, BoneKeyFieldsAndCurves) {
  VmdMotionDesc d;
  VmdBoneKeyDesc k = Bone("arm", 7);
  k.translation = VECTOR3F{1.0f, 2.0f, 3.0f};
  k.rotation = QUATERNION{0.1f, 0.2f, 0.3f, 0.9f};
  // A curve is linear exactly when x1 equals y1 and x2 equals y2: {20,20,107,107} and {-1,-1,5,5}
  // give 1, the other two give 0.
  k.curves[0] = {20, 20, 107, 107};
  k.curves[1] = {127, 0, 0, 127};
  k.curves[2] = {-1, -1, 5, 5};
  k.curves[3] = {10, 11, 12, 13};
  d.bone_keys = {k};
  ASSERT_EQ(Parse(WriteVmd(d)), 0);
  const VMD_BONE_KEY& b = vmd.bone_keys[0];
  EXPECT_EQ(b.frame, 7u);
  EXPECT_EQ(b.translation.z, 3.0f);
  EXPECT_EQ(b.rotation.w, 0.9f);
  EXPECT_EQ(b.linear[0], 1);
  EXPECT_EQ(b.linear[1], 0);
  EXPECT_EQ(b.linear[2], 1);
  EXPECT_EQ(b.linear[3], 0);
  // Each control byte maps to value / 127 * 3, signed: 127 gives 3, 0 gives 0 and -1 gives -3/127.
  EXPECT_FLOAT_EQ(b.curves[1][0], 3.0f);  // 127 / 127 * 3
  EXPECT_FLOAT_EQ(b.curves[1][1], 0.0f);
  EXPECT_FLOAT_EQ(b.curves[2][0], -3.0f / 127.0f);
  EXPECT_FLOAT_EQ(b.curves[3][0], 10.0f / 127.0f * 3.0f);
  EXPECT_FLOAT_EQ(b.curves[3][1], 11.0f / 127.0f * 3.0f);
  EXPECT_FLOAT_EQ(b.curves[3][2], 12.0f / 127.0f * 3.0f);
  EXPECT_FLOAT_EQ(b.curves[3][3], 13.0f / 127.0f * 3.0f);
}

TEST_F(VmdFileTest, MorphAndCameraKeys) {
  VmdMotionDesc d;
  // Smile's keys at 60 and 0 come out ascending, so its first key is frame 0 and the next has
  // weight 1.0; the morph key at 60 also sets the motion's last_frame above the camera's 30.
  d.morph_keys = {{"smile", 60, 1.0f}, {"blink", 5, 0.5f}, {"smile", 0, 0.0f}};
  fixtures::VmdCameraKeyDesc c;
  c.frame = 30;
  c.distance = -20.0f;
  c.position = VECTOR3F{1.0f, 2.0f, 3.0f};
  c.rotation = VECTOR3F{0.5f, 0.0f, 0.0f};
  // Unequal pairs make camera curve 4 non-linear, while curve 0, left at its default, stays
  // linear.
  c.curves[4] = {1, 2, 3, 4};  // x1, y1, x2, y2
  c.view_angle = 45;
  c.projection = 1;
  d.camera_keys = {c};
  c.frame = 0;
  d.camera_keys.push_back(c);
  ASSERT_EQ(Parse(WriteVmd(d)), 0);
  ASSERT_EQ(vmd.morph_sets.size(), 2u);
  EXPECT_EQ(vmd.morph_sets[0].first_morph_key->frame, 0u);
  EXPECT_EQ(vmd.morph_sets[0].first_morph_key->next->weight, 1.0f);
  ASSERT_TRUE(vmd.camera_set);
  EXPECT_EQ(vmd.camera_set->key_count, 2u);
  EXPECT_EQ(vmd.camera_set->first_frame, 0u);
  EXPECT_EQ(vmd.camera_set->last_frame, 30u);
  const VMD_CAMERA_KEY& k = *vmd.camera_set->first_camera_key->next;
  EXPECT_EQ(k.frame, 30u);
  EXPECT_EQ(k.distance, -20.0f);
  EXPECT_EQ(k.position.y, 2.0f);
  EXPECT_EQ(k.rotation.x, 0.5f);
  EXPECT_EQ(k.view_angle, 45u);
  EXPECT_EQ(k.projection, 1);
  EXPECT_EQ(k.linear[4], 0);
  EXPECT_EQ(k.linear[0], 1);
  EXPECT_FLOAT_EQ(k.curves[4][0], 1.0f / 127.0f * 3.0f);
  EXPECT_FLOAT_EQ(k.curves[4][1], 2.0f / 127.0f * 3.0f);
  EXPECT_FLOAT_EQ(k.curves[4][2], 3.0f / 127.0f * 3.0f);
  EXPECT_FLOAT_EQ(k.curves[4][3], 4.0f / 127.0f * 3.0f);
  EXPECT_EQ(vmd.last_frame, 60u);
}

TEST_F(VmdFileTest, BonesOnlyMeansNoMorphSetsNoCamera) {
  VmdMotionDesc d;
  d.bone_keys = {Bone("arm", 3)};
  // Whichever section the file ends after, a bones-only motion gives no morph sets, no camera and
  // no log lines; FreeVmd resets vmd before the next parse.
  for (VmdEnd end : {VmdEnd::kBones, VmdEnd::kMorphs, VmdEnd::kCameras, VmdEnd::kFull}) {
    d.end_after = end;
    ASSERT_EQ(Parse(WriteVmd(d)), 0);
    EXPECT_EQ(vmd.bone_sets.size(), 1u);
    EXPECT_TRUE(vmd.morph_sets.empty());
    EXPECT_FALSE(vmd.camera_set);
    FreeVmd(vmd);
  }
  EXPECT_TRUE(plat::LogLines().empty());
}

TEST_F(VmdFileTest, FileEndingInsideACountReadsTheRestAsEmpty) {
  VmdMotionDesc d;
  d.bone_keys = {Bone("arm", 3)};
  d.morph_keys = {{"smile", 2, 1.0f}};
  d.end_after = VmdEnd::kMorphs;
  std::vector<uint8_t> bytes = WriteVmd(d);
  // A count cut short after the morphs parses as zero cameras, keeping what was read.
  bytes.push_back(1);  // two bytes of a camera count
  bytes.push_back(0);
  ASSERT_EQ(Parse(bytes), 0);
  EXPECT_EQ(vmd.morph_sets.size(), 1u);
  EXPECT_FALSE(vmd.camera_set);
}

TEST_F(VmdFileTest, CountsBeyondTheFileAreRefusedBeforeAllocation) {
  VmdMotionDesc d;
  d.bone_keys = {Bone("arm", 3), Bone("arm", 4)};
  struct Case {
    int64_t bones, morphs, cameras;
    const char* message;
  } cases[] = {
      {3, -1, -1, kVmdTruncatedBoneMessage},   {0xFFFFFFFF, -1, -1, kVmdTruncatedBoneMessage},
      {-1, 1, -1, kVmdTruncatedMorphMessage},  {-1, 0x7FFFFFFF, -1, kVmdTruncatedMorphMessage},
      {-1, -1, 1, kVmdTruncatedCameraMessage}, {-1, -1, 0xFFFFFFFF, kVmdTruncatedCameraMessage},
  };
  // Each case sets one section's count beyond the records that follow, up to 0xFFFFFFFF; the parse
  // must fail with that section's message and leave no bone sets or keys.
  for (const Case& c : cases) {
    d.bone_count_override = c.bones;
    d.morph_count_override = c.morphs;
    d.camera_count_override = c.cameras;
    d.end_after = VmdEnd::kCameras;
    EXPECT_EQ(Parse(WriteVmd(d)), -1);
    ASSERT_EQ(plat::LogLines().size(), 1u);
    EXPECT_EQ(plat::LogLines()[0], c.message);
    EXPECT_TRUE(vmd.bone_sets.empty() && vmd.bone_keys.empty());
    plat::LogClear();
  }
  // Cut inside the bone records, or inside the bone count.
  d = VmdMotionDesc{};
  d.bone_keys = {Bone("arm", 3)};
  std::vector<uint8_t> bytes = WriteVmd(d);
  // Size 52 ends inside the bone count, which ends at byte 54; one bone record is 111 bytes, so
  // 164 bytes is one short and fails while 165 ends exactly after the bones and parses.
  for (size_t size : {size_t{52}, size_t{54 + 110}}) {
    EXPECT_EQ(ParseVmd(bytes.data(), size, vmd), -1) << size;
    ASSERT_EQ(plat::LogLines().size(), 1u);
    EXPECT_EQ(plat::LogLines()[0], kVmdTruncatedBoneMessage);
    plat::LogClear();
  }
  EXPECT_EQ(ParseVmd(bytes.data(), 54 + 111, vmd), 0);  // ends right after the bones
}

TEST_F(VmdFileTest, MoreThan2048NamesAreAllKept) {
  VmdMotionDesc d;
  // 5000 bone names and 3000 morph names, each unique, so every key makes a set, and the last sets
  // keep their names at their indices.
  for (int i = 0; i < 5000; ++i) d.bone_keys.push_back(Bone("b" + std::to_string(i), 1));
  for (int i = 0; i < 3000; ++i) d.morph_keys.push_back({"m" + std::to_string(i), 2, 0.5f});
  ASSERT_EQ(Parse(WriteVmd(d)), 0);
  ASSERT_EQ(vmd.bone_sets.size(), 5000u);
  ASSERT_EQ(vmd.morph_sets.size(), 3000u);
  EXPECT_STREQ(vmd.bone_sets[4999].name, "b4999");
  EXPECT_STREQ(vmd.morph_sets[2999].name, "m2999");
}

// Its speed is measured by bench/vmd_bench; here only the result counts.
TEST_F(VmdFileTest, HundredThousandDescendingKeysComeOutSorted) {
  VmdMotionDesc d;
  // i % 100 picks the bone and frames fall from 100000 to 1, so each of the 100 bones gets 1000
  // keys in descending order.
  for (int i = 0; i < 100000; ++i) {
    // 100 bones, frames descending within each: the worst case of sorted
    // insertion.
    d.bone_keys.push_back(
        Bone("bone" + std::to_string(i % 100), 100000 - static_cast<uint32_t>(i)));
  }
  const std::vector<uint8_t> bytes = WriteVmd(d);
  ASSERT_EQ(Parse(bytes), 0);
  ASSERT_EQ(vmd.bone_sets.size(), 100u);
  EXPECT_EQ(vmd.bone_sets[0].key_count, 1000u);
  uint32_t prev = 0;
  for (const VMD_BONE_KEY* k = vmd.bone_sets[7].first_bone_key; k; k = k->next) {
    EXPECT_LE(prev, k->frame);
    prev = k->frame;
  }
}

TEST_F(VmdFileTest, FreeVmdIsSafeTwice) {
  VmdMotionDesc d;
  d.bone_keys = {Bone("arm", 3)};
  ASSERT_EQ(Parse(WriteVmd(d)), 0);
  // With TearDown this makes three calls; after them no sets remain and last_frame is back to 0.
  FreeVmd(vmd);
  FreeVmd(vmd);
  EXPECT_TRUE(vmd.bone_sets.empty());
  EXPECT_EQ(vmd.last_frame, 0u);
}

TEST_F(VmdFileTest, SharedWavefileMotionParses) {
  const std::string path = TANDORIA_TESTDATA_DIR "/vmd/wavefile_v2.vmd";
  std::vector<uint8_t> bytes;
  // An unreadable file skips the test as missing data rather than failing it.
  if (plat::ReadWholeFile(path, bytes) != 0) TESTDATA_MISSING() << "no shared test data";
  ASSERT_EQ(Parse(bytes), 0);
  EXPECT_TRUE(plat::LogLines().empty());
  size_t keys = 0;
  for (const VMD_KEYSET& s : vmd.bone_sets) {
    keys += s.key_count;
    uint32_t prev = 0;
    for (const VMD_BONE_KEY* k = s.first_bone_key; k; k = k->next) {
      EXPECT_LE(prev, k->frame);
      prev = k->frame;
    }
    // Each set's list ascends and ends at its last_frame, and the set key counts together must
    // equal the flat bone_keys array.
    EXPECT_EQ(prev, s.last_frame);
  }
  EXPECT_EQ(keys, vmd.bone_keys.size());
  // Figures of the file as published (counted independently of the parser).
  EXPECT_EQ(vmd.bone_keys.size(), 14160u);
  EXPECT_EQ(vmd.bone_sets.size(), 140u);
  EXPECT_EQ(vmd.morph_keys.size(), 1279u);
  EXPECT_EQ(vmd.morph_sets.size(), 31u);
  EXPECT_FALSE(vmd.camera_set);
  EXPECT_EQ(vmd.last_frame, 2809u);
}

}  // namespace
