// Motion file discovery: the name letters, the numbered search
// with its gaps, letter case and the order of several matches, and the
// search of a model load (two passes, the --motion list).
#include "motion/motion_files.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "readmodel/load_param.h"
#include "motion/motion_bake.h"
#include "platform/file.h"
#include "platform/log.h"
#include "tests/motion/motion_test_rig.h"
#include "tests/motion/temp_folder.h"
#include "tools/fixtures/vmd_writer.h"

namespace {

// The direction letters use the size of this setting, 122.5, with the sign taken from P or M. With
// no letters, gravity is (0, kG, 0).
constexpr float kG = -122.5f;

MOTION_FILE_OPTIONS Decode(const std::string& name) {
  // Letters are scanned from index 6 + 3 = 9, just after "dancer000", so the 'L' of "Lancer001" at
  // index 0 is never seen.
  return DecodeMotionFileName(name, std::string("dancer").size() + 3, kG);
}

TEST(MotionFileNameTest, LoopLetter) {
  EXPECT_EQ(Decode("dancer000.vmd").loop, 0);
  EXPECT_EQ(Decode("dancer001L.vmd").loop, 1);
  EXPECT_EQ(Decode("dancer001_xLx.vmd").loop, 1);
  EXPECT_EQ(Decode("dancer001l.vmd").loop, 0);   // case-sensitive
  EXPECT_EQ(Decode("dancer001.L.vmd").loop, 0);  // the first '.' ends the letters
  EXPECT_EQ(Decode("Lancer001.vmd").loop, 0);    // the stem is not scanned
}

// After G, an axis letter followed by P or M sets that axis to +|g| or -|g|. A bare G sets
// gravity_present with a zero vector. Any other letter ends the directions, but not the scan for
// L.
TEST(MotionFileNameTest, GravityDirections) {
  MOTION_FILE_OPTIONS o = Decode("dancer000GYM.vmd");
  EXPECT_EQ(o.gravity_present, 1);
  EXPECT_EQ(o.gravity.x, 0.0f);
  EXPECT_EQ(o.gravity.y, -122.5f);
  EXPECT_EQ(o.gravity.z, 0.0f);
  o = Decode("dancer000GXPYM.vmd");
  EXPECT_EQ(o.gravity.x, 122.5f);
  EXPECT_EQ(o.gravity.y, -122.5f);
  o = Decode("dancer000GZP.vmd");
  EXPECT_EQ(o.gravity.z, 122.5f);
  o = Decode("dancer000G.vmd");
  EXPECT_EQ(o.gravity_present, 1);
  EXPECT_EQ(o.gravity.x, 0.0f);
  EXPECT_EQ(o.gravity.y, 0.0f);
  EXPECT_EQ(o.gravity.z, 0.0f);
  o = Decode("dancer000GXPL.vmd");
  EXPECT_EQ(o.gravity.x, 122.5f);
  EXPECT_EQ(o.loop, 1);
  o = Decode("dancer000GXYM.vmd");  // a lone X is skipped
  EXPECT_EQ(o.gravity.x, 0.0f);
  EXPECT_EQ(o.gravity.y, -122.5f);
  o = Decode("dancer000GYPaXM.vmd");  // 'a' ends the directions
  EXPECT_EQ(o.gravity.y, 122.5f);
  EXPECT_EQ(o.gravity.x, 0.0f);
  o = DecodeMotionFileName("dancer000GYP.vmd", 9, 50.0f);  // |g| of the setting
  EXPECT_EQ(o.gravity.y, 50.0f);
  EXPECT_EQ(o.preset, -1);
}

// G followed by digits 0 to 255 sets preset and leaves gravity_present at 0. A number over 255,
// however long, gives preset -1, and gravity falls back to the default (0, g, 0).
TEST(MotionFileNameTest, GravityPresets) {
  MOTION_FILE_OPTIONS o = Decode("dancer000G3.vmd");
  EXPECT_EQ(o.preset, 3);
  EXPECT_EQ(o.gravity_present, 0);
  VECTOR3F g = MotionGravity(o, kG);
  EXPECT_EQ(g.x, 0.0f);
  EXPECT_EQ(g.y, 0.0f);  // nothing writes the presets
  EXPECT_EQ(Decode("dancer000G255.vmd").preset, 255);
  o = Decode("dancer000G300.vmd");
  EXPECT_EQ(o.preset, -1);
  g = MotionGravity(o, kG);
  EXPECT_EQ(g.y, kG);
  EXPECT_EQ(Decode("dancer000G99999999999999.vmd").preset, -1);
  o = Decode("dancer000G3L.vmd");
  EXPECT_EQ(o.preset, 3);
  EXPECT_EQ(o.loop, 1);
  o = Decode("dancer000GYMG7.vmd");  // a direction wins over a preset
  EXPECT_EQ(MotionGravity(o, kG).y, -122.5f);
  // No letters: the default (0, g, 0).
  g = MotionGravity(Decode("dancer001.vmd"), kG);
  EXPECT_EQ(g.y, kG);
  EXPECT_EQ(g.x, 0.0f);
}

// The stem and the extension match in any letter case. Exactly three digits are needed, and
// letters may follow them.
TEST(MotionFileNameTest, NumberedPattern) {
  EXPECT_TRUE(IsNumberedMotionName("dancer000.vmd", "dancer"));
  EXPECT_TRUE(IsNumberedMotionName("DANCER012L.VMD", "dancer"));
  EXPECT_FALSE(IsNumberedMotionName("dancer00.vmd", "dancer"));
  EXPECT_FALSE(IsNumberedMotionName("dancer000.vmx", "dancer"));
  EXPECT_FALSE(IsNumberedMotionName("other000.vmd", "dancer"));
}

// A motion whose one bone key names the file, to tell files apart.
std::vector<uint8_t> Motion(uint32_t last_frame, const std::string& bone = "arm") {
  // The second key carries last_frame. LastFrameOf reads it back, and it becomes the set's
  // total_time, so Motion(11) bakes to a total_time of 11.
  fixtures::VmdMotionDesc d;
  fixtures::VmdBoneKeyDesc k;
  k.name = bone;
  d.bone_keys.push_back(k);
  k.frame = last_frame;
  d.bone_keys.push_back(k);
  return fixtures::WriteVmd(d);
}

uint32_t LastFrameOf(const std::vector<uint8_t>& bytes) {
  // The frame of the second bone key record.
  const size_t at = 54 + 111 + 15;
  // The value is a little-endian uint32 at byte 180. It reads 0 when the image is shorter, for
  // example after a failed search clears it.
  return bytes.size() > at + 3 ? static_cast<uint32_t>(bytes[at] | bytes[at + 1] << 8 |
                                                       bytes[at + 2] << 16 | bytes[at + 3] << 24)
                               : 0;
}

TEST(FindMotionFileTest, NumbersStopAtTheFirstGap) {
  TempFolder dir;
  dir.Write("dancer000.vmd", Motion(10));
  dir.Write("dancer001L.vmd", Motion(11));
  dir.Write("dancer003.vmd", Motion(13));
  dir.Write("dancer002.txt", Motion(12));
  std::vector<uint8_t> image;
  MOTION_FILE_OPTIONS o;
  std::string name;
  ASSERT_EQ(FindMotionFile(dir.path(), "dancer", 0, kG, image, o, &name), 1);
  EXPECT_EQ(name, "dancer000.vmd");
  EXPECT_EQ(LastFrameOf(image), 10u);
  EXPECT_EQ(o.loop, 0);
  ASSERT_EQ(FindMotionFile(dir.path(), "dancer", 1, kG, image, o, &name), 1);
  EXPECT_EQ(o.loop, 1);
  EXPECT_EQ(LastFrameOf(image), 11u);
  // dancer002.txt is not a .vmd file, so index 2 finds nothing, even though dancer003.vmd exists,
  // and the image is cleared.
  EXPECT_EQ(FindMotionFile(dir.path(), "dancer", 2, kG, image, o), 0);
  EXPECT_TRUE(image.empty());
  EXPECT_EQ(FindMotionFile(dir.path() + "/missing", "dancer", 0, kG, image, o), 0);
}

TEST(FindMotionFileTest, StemAndExtensionIgnoreLetterCase) {
  TempFolder dir;
  dir.Write("DANCER000GYP.VMD", Motion(20));
  std::vector<uint8_t> image;
  MOTION_FILE_OPTIONS o;
  std::string name;
  ASSERT_EQ(FindMotionFile(dir.path(), "Dancer", 0, kG, image, o, &name), 1);
  EXPECT_EQ(name, "DANCER000GYP.VMD");
  // The upper-case "YP" in the file name still decodes to +122.5 on y.
  EXPECT_EQ(o.gravity.y, 122.5f);
}

TEST(FindMotionFileTest, SeveralMatchesTakeTheFirstInNtfsOrder) {
  TempFolder dir;
  // Byte order would pick "Dancer000B.vmd" ('D' < 'd'); the order NTFS lists
  // upper-cases letters, so "A" (0x41) comes before "_" (0x5F) and "B".
  dir.Write("dancer000_b.vmd", Motion(1));
  dir.Write("Dancer000B.vmd", Motion(2));
  dir.Write("dancer000aL.vmd", Motion(3));
  std::vector<uint8_t> image;
  MOTION_FILE_OPTIONS o;
  std::string name;
  ASSERT_EQ(FindMotionFile(dir.path(), "dancer", 0, kG, image, o, &name), 1);
  // Upper-cased, 'A' (0x41) sorts before 'B' and '_'. The image and the loop flag both come from
  // the file that was picked, frame 3.
  EXPECT_EQ(name, "dancer000aL.vmd");
  EXPECT_EQ(LastFrameOf(image), 3u);
  EXPECT_EQ(o.loop, 1);
  EXPECT_TRUE(plat::NoCaseNameLess("a", "_"));
  EXPECT_TRUE(plat::NoCaseNameLess("A", "b"));
  // A name that is a prefix of another, ignoring case, sorts first.
  EXPECT_TRUE(plat::NoCaseNameLess("ab", "ABC"));
  EXPECT_FALSE(plat::NoCaseNameLess("b", "A"));
}

TEST(FindMotionFileTest, WildcardLettersInTheStemAreLiteral) {
  TempFolder dir;
  dir.Write("dXncer000.vmd", Motion(1));
  std::vector<uint8_t> image;
  MOTION_FILE_OPTIONS o;
  // '?' is matched only as itself: "dXncer000.vmd" is not found, but a file literally named
  // "d?ncer000.vmd" is.
  EXPECT_EQ(FindMotionFile(dir.path(), "d?ncer", 0, kG, image, o), 0);
  dir.Write("d?ncer000.vmd", Motion(2));
  ASSERT_EQ(FindMotionFile(dir.path(), "d?ncer", 0, kG, image, o), 1);
  EXPECT_EQ(LastFrameOf(image), 2u);
}

class MotionSearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::LogSetEcho(false);
    plat::LogClear();
    param.directory = dir.path();
    param.file_name = "dancer";
  }
  // Sets are read from the linked list in baking order. TotalTime returns -1 when there are fewer
  // than i + 1 sets.
  std::vector<std::string> SetNames() const {
    std::vector<std::string> names;
    for (READ_ANIMSET* s = rig.model.anim_sets.first; s; s = s->next) names.push_back(s->name);
    return names;
  }
  float TotalTime(int i) const {
    READ_ANIMSET* s = rig.model.anim_sets.first;
    while (s && i-- > 0) s = s->next;
    return s ? s->total_time : -1.0f;
  }
  TempFolder dir;
  MODEL_LOAD_PARAM param;
  MotionTestRig rig{{{"arm", -1}}};
};

TEST_F(MotionSearchTest, ConsecutiveNumbersOnly) {
  dir.Write("dancer000.vmd", Motion(10));
  dir.Write("dancer001L.vmd", Motion(11));
  dir.Write("dancer003.vmd", Motion(13));
  // dancer002 is missing, so dancer003 is never reached. Anim001 gets total_time 11 from
  // Motion(11).
  EXPECT_EQ(FindAndBakeMotions(param, rig.model, rig.rig), 2);
  EXPECT_EQ(SetNames(), (std::vector<std::string>{"Anim000", "Anim001"}));
  EXPECT_EQ(TotalTime(1), 11.0f);
  EXPECT_TRUE(plat::LogLines().empty());
}

TEST_F(MotionSearchTest, GapAtOneLeavesOnlyAnim000) {
  dir.Write("dancer000.vmd", Motion(10));
  dir.Write("dancer002.vmd", Motion(12));
  EXPECT_EQ(FindAndBakeMotions(param, rig.model, rig.rig), 1);
  EXPECT_EQ(SetNames(), (std::vector<std::string>{"Anim000"}));
}

TEST_F(MotionSearchTest, FailedBakeEndsTheSearch) {
  dir.Write("dancer000.vmd", Motion(10));
  // The damaged first byte makes the bake of 001 fail. The search stops there with one log line,
  // and dancer002 is never loaded.
  std::vector<uint8_t> bad = Motion(11);
  bad[0] = 'X';
  dir.Write("dancer001.vmd", bad);
  dir.Write("dancer002.vmd", Motion(12));
  EXPECT_EQ(FindAndBakeMotions(param, rig.model, rig.rig), 1);
  EXPECT_EQ(SetNames(), (std::vector<std::string>{"Anim000"}));
  ASSERT_EQ(plat::LogLines().size(), 1u);
}

TEST_F(MotionSearchTest, SecondStemFirstWithARunningCount) {
  TempFolder other;
  other.Write("extra000.vmd", Motion(5));
  other.Write("extra001.vmd", Motion(6));
  dir.Write("dancer000.vmd", Motion(10));
  param.settings.second_motion_stem = "extra";
  param.settings.second_motion_dir = other.path();
  // The second stem is searched first: extra000 and extra001 become Anim000 and Anim001, and
  // dancer000 becomes Anim002. Numbering runs on across both searches.
  EXPECT_EQ(FindAndBakeMotions(param, rig.model, rig.rig), 3);
  EXPECT_EQ(SetNames(), (std::vector<std::string>{"Anim000", "Anim001", "Anim002"}));
  EXPECT_EQ(TotalTime(0), 5.0f);
  EXPECT_EQ(TotalTime(2), 10.0f);
}

// A bake that fails half way (its keys would pass the key-data limit) ends
// its search and leaves no half-made set: the next search's motion takes
// its number.
TEST_F(MotionSearchTest, FailedBakeLeavesNoSetAndTheNumberGoesOn) {
  TempFolder other;
  other.Write("extra000.vmd", Motion(5));     // 6 samples, 216 bytes
  other.Write("extra001.vmd", Motion(2000));  // 2001 samples: too many
  dir.Write("dancer000.vmd", Motion(10));     // 11 samples, 396 bytes
  param.settings.second_motion_stem = "extra";
  param.settings.second_motion_dir = other.path();
  // This leaves 1000 bytes. extra000 uses 216, leaving 784. extra001 would need 2001 × 36 = 72036
  // bytes, so its bake fails, and dancer000 then takes 396 bytes as Anim001.
  rig.model.key_data_bytes = static_cast<int32_t>(kReadMaxKeyDataBytes - 1000);
  EXPECT_EQ(FindAndBakeMotions(param, rig.model, rig.rig), 2);
  EXPECT_EQ(SetNames(), (std::vector<std::string>{"Anim000", "Anim001"}));
  EXPECT_EQ(TotalTime(1), 10.0f);
  // No bytes of the failed bake remain in the running total.
  EXPECT_EQ(rig.model.key_data_bytes, kReadMaxKeyDataBytes - 1000 + 216 + 396);
  EXPECT_EQ(plat::LogLines().size(), 1u);
}

TEST_F(MotionSearchTest, ListedMotionFilesReplaceTheSearch) {
  TempFolder other;
  other.Write("b.vmd", Motion(7));
  other.Write("a.vmd", Motion(8));
  dir.Write("dancer000.vmd", Motion(10));
  param.settings.motion_files = {other.path() + "/b.vmd", other.path() + "/a.vmd"};
  // The numbered dancer000 is not loaded, and the sets follow the list order, b then a.
  EXPECT_EQ(FindAndBakeMotions(param, rig.model, rig.rig), 2);
  EXPECT_EQ(SetNames(), (std::vector<std::string>{"Anim000", "Anim001"}));
  EXPECT_EQ(TotalTime(0), 7.0f);
  EXPECT_EQ(TotalTime(1), 8.0f);
}

TEST_F(MotionSearchTest, MissingListedFileEndsTheListWithOneLine) {
  TempFolder other;
  other.Write("a.vmd", Motion(8));
  param.settings.motion_files = {other.path() + "/a.vmd", other.path() + "/none.vmd",
                                 other.path() + "/a.vmd"};
  // The missing second entry stops the list, so the repeat of a.vmd after it is not baked.
  EXPECT_EQ(FindAndBakeMotions(param, rig.model, rig.rig), 1);
  ASSERT_EQ(plat::LogLines().size(), 1u);
  EXPECT_NE(plat::LogLines()[0].find("none.vmd"), std::string::npos);
}

TEST_F(MotionSearchTest, StandaloneMotionIsAnim000WithoutBones) {
  READ_MODEL model;
  InitReadModel(model);
  const std::vector<uint8_t> bytes = fixtures::WriteVmd(fixtures::SampleVmdMotion());
  // The model has no frames, yet the motion is still baked into a set named Anim000. A damaged
  // header byte makes the bake return -1.
  EXPECT_EQ(BakeStandaloneMotion(model, bytes.data(), bytes.size()), 0);
  ASSERT_EQ(model.anim_sets.count, 1);
  EXPECT_STREQ(model.anim_sets.first->name, "Anim000");
  std::vector<uint8_t> bad = bytes;
  bad[3] = 0;
  EXPECT_EQ(BakeStandaloneMotion(model, bad.data(), bad.size()), -1);
  TermReadModel(model);
}

}  // namespace
