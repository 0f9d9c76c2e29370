// --dump-pose: the command line takes the file, and the headless viewer
// writes every bone's position at the shown time as UTF-8 CSV.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/viewer.h"
#include "platform/codepage.h"
#include "platform/file.h"
#include "platform/log.h"
#include "tests/comma_locale.h"
#include "tools/fixtures/vmd_writer.h"
#include "tools/fixtures/pmd_writer.h"

namespace {

// ParseCommandLine returns 0 when the arguments parse and 2 when an option is left without its
// value; the same options object is reused for both calls.
TEST(DumpPoseOption, TakesAFile) {
  VIEWER_OPTIONS o;
  std::string out, err;
  std::vector<const char*> args = {"tandoria", "--dump-pose", "pose.csv", "model.pmd"};
  ASSERT_EQ(
      ParseCommandLine(static_cast<int>(args.size()), const_cast<char**>(args.data()), o, out, err),
      0)
      << err;
  EXPECT_EQ(o.dump_pose, "pose.csv");
  EXPECT_EQ(o.model_path, "model.pmd");
  // Without a file name after it, the option cannot take one, so parsing fails with status 2.
  std::vector<const char*> missing = {"tandoria", "--dump-pose"};
  EXPECT_EQ(ParseCommandLine(static_cast<int>(missing.size()), const_cast<char**>(missing.data()),
                             o, out, err),
            2);
}

// getline splits on newlines and drops each one, so a file that ends with a newline gives no empty
// last line.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(DumpPoseRun, WritesEveryBoneInUtf8AtItsRestPosition) {
  const std::string dir = std::string(TANDORIA_BINARY_DIR) + "/dump_pose_test";
  plat::MakeDirectories(dir);
  fixtures::PmdModelDesc d = fixtures::SamplePmdModel();
  // The name holds a comma and quotes and is written in CP932, as the PMD model keeps names; the
  // CSV must show it in UTF-8 and quoted.
  d.bones.push_back(fixtures::PmdBoneDesc{plat::Utf8ToCp932("腕,\"1\""), 0, 0, 0, 0,
                                          VECTOR3F{1.5f, 2.0f, -3.25f}});
  const std::vector<uint8_t> bytes = fixtures::WritePmd(d);
  const std::string model = dir + "/pose_model.pmd";
  ASSERT_EQ(plat::WriteWholeFile(model, bytes.data(), bytes.size()), 0);
  const std::string csv = dir + "/pose.csv";
  // The same under a locale with a decimal comma (as the desktop's file
  // chooser used to set): the numbers keep their dots.
  for (bool comma : {false, true}) {
    SCOPED_TRACE(comma ? "comma locale" : "C locale");
    std::optional<CommaLocaleScope> locale;
    if (comma) {
      locale.emplace();
      if (!locale->Ready()) GTEST_SKIP() << "no comma-decimal locale could be made (localedef)";
    }
    // An earlier run's file is removed first, so reading it afterwards proves this run wrote it.
    std::remove(csv.c_str());
    VIEWER_OPTIONS options;
    options.model_path = model;
    options.headless = true;
    options.frames = 1;
    options.dump_pose = csv;
    // Log echo is off only while the viewer runs, keeping its messages out of the test output.
    plat::LogSetEcho(false);
    ASSERT_EQ(RunViewer(options), 0);
    plat::LogSetEcho(true);

    std::vector<uint8_t> text;
    ASSERT_EQ(plat::ReadWholeFile(csv, text), 0);
    const std::vector<std::string> lines = Lines(std::string(text.begin(), text.end()));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "name,x,y,z");
    // One line per bone (the mesh frame is not a bone), names in UTF-8.
    ASSERT_EQ(lines.size(), d.bones.size() + 1);
    std::map<std::string, std::string> by_name;
    for (size_t i = 1; i < lines.size(); ++i) {
      // The name may itself hold commas, but x, y and z never do, so the third comma from the end
      // splits them: in "腕,""1""",1.500000,2.000000,-3.250000 the three rfind calls step back over
      // the commas before z, y and x, leaving the name whole.
      const size_t comma = lines[i].rfind(',', lines[i].rfind(',', lines[i].rfind(',') - 1) - 1);
      // The key is the name field as written, quotes included, and the value is "x,y,z".
      by_name[lines[i].substr(0, comma)] = lines[i].substr(comma + 1);
    }
    EXPECT_EQ(by_name["センター"], "0.000000,0.500000,0.000000");
    EXPECT_EQ(by_name["左つま先"], "0.000000,0.000000,-0.300000");
    EXPECT_EQ(by_name["左足ＩＫ"], "0.000000,0.000000,1.000000");
    // A field holding a comma or a quote is wrapped in quotes, with each inner quote doubled.
    EXPECT_EQ(by_name["\"腕,\"\"1\"\"\""], "1.500000,2.000000,-3.250000");
  }
}

// A motion with camera keys only: its camera frame is no bone. The dumps
// list the model's bones (and morphs) only, the same whether the keys were
// baked in this run or read from the bake cache.
TEST(DumpPoseRun, ACameraMotionAddsNoRowWhetherBakedOrReadFromTheCache) {
  const std::string dir = std::string(TANDORIA_BINARY_DIR) + "/dump_pose_camera_test";
  std::filesystem::remove_all(dir);
  plat::MakeDirectories(dir);
  const std::string cache = dir + "/cache";
  // A fresh cache folder, given to the viewer through the environment, means the first run must
  // bake and store its entry.
  setenv("TANDORIA_CACHE_DIR", cache.c_str(), 1);
  const fixtures::PmdModelDesc d = fixtures::SamplePmdModel();
  const std::vector<uint8_t> bytes = fixtures::WritePmd(d);
  const std::string model = dir + "/camera_only.pmd";
  ASSERT_EQ(plat::WriteWholeFile(model, bytes.data(), bytes.size()), 0);
  fixtures::VmdMotionDesc motion;
  // Two camera keys, at frame 0 and frame 30, with the second moving the distance to -20.
  motion.camera_keys.resize(2);
  motion.camera_keys[1].frame = 30;
  motion.camera_keys[1].distance = -20.0f;
  const std::vector<uint8_t> vmd = fixtures::WriteVmd(motion);
  ASSERT_EQ(plat::WriteWholeFile(dir + "/camera_only000.vmd", vmd.data(), vmd.size()), 0);

  std::vector<std::string> poses, morphs;
  // Both runs use the same options; only the cache's content differs between them.
  for (const char* run : {"fresh bake", "from the cache"}) {
    SCOPED_TRACE(run);
    VIEWER_OPTIONS options;
    options.model_path = model;
    options.headless = true;
    options.frames = 1;
    options.hold_time = true;
    // Time is held at frame 10, between the two camera keys.
    options.time_frames = 10.0f;
    options.dump_pose = dir + "/pose.csv";
    options.dump_morphs = dir + "/morphs.csv";
    options.bake_cache = true;
    plat::LogSetEcho(false);
    ASSERT_EQ(RunViewer(options), 0);
    plat::LogSetEcho(true);
    std::vector<uint8_t> text;
    ASSERT_EQ(plat::ReadWholeFile(options.dump_pose, text), 0);
    poses.emplace_back(text.begin(), text.end());
    ASSERT_EQ(plat::ReadWholeFile(options.dump_morphs, text), 0);
    morphs.emplace_back(text.begin(), text.end());
    const std::vector<std::string> lines = Lines(poses.back());
    // One header line plus one line per bone; no extra line for the camera.
    EXPECT_EQ(lines.size(), d.bones.size() + 1) << poses.back();
    EXPECT_EQ(poses.back().find("Camera"), std::string::npos) << poses.back();
    // The second run must find the first one's entry.
    if (poses.size() == 1) {
      // Without a stored entry the second run would bake again and would test nothing about the
      // cache.
      ASSERT_FALSE(plat::FindFiles(cache, "*.bake").empty()) << "nothing was stored";
    }
  }
  // Both dumps must match byte for byte whether the keys came from a bake or from the cache.
  EXPECT_EQ(poses[0], poses[1]);
  EXPECT_EQ(morphs[0], morphs[1]);
  // The variable is cleared so later tests do not use this folder, which is then removed.
  unsetenv("TANDORIA_CACHE_DIR");
  std::filesystem::remove_all(dir);
}

}  // namespace
