// --dump-morphs: the command line takes the file, and the headless viewer
// writes every morph's kind and applied weight at the shown time as CSV.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/viewer.h"
#include "platform/file.h"
#include "platform/log.h"
#include "tests/comma_locale.h"
#include "tools/fixtures/pmx_writer.h"
#include "tools/fixtures/vmd_writer.h"

namespace {

TEST(DumpMorphsOption, TakesAFile) {
  VIEWER_OPTIONS o;
  std::string out, err;
  std::vector<const char*> args = {"tandoria", "--dump-morphs", "morphs.csv", "model.pmx"};
  ASSERT_EQ(
      ParseCommandLine(static_cast<int>(args.size()), const_cast<char**>(args.data()), o, out, err),
      0)
      << err;
  EXPECT_EQ(o.dump_morphs, "morphs.csv");
  std::vector<const char*> missing = {"tandoria", "--dump-morphs"};
  EXPECT_EQ(ParseCommandLine(static_cast<int>(missing.size()), const_cast<char**>(missing.data()),
                             o, out, err),
            2);
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The sample model with a motion that raises its group from 0 at frame 0 to
// 1 at frame 10, shown at frame 5: the group is at 0.5 and gives each of
// its two vertex morphs 0.5 x 0.5.
TEST(DumpMorphsRun, WritesEveryMorphWithItsKindAndWeight) {
  const std::string dir = std::string(TANDORIA_BINARY_DIR) + "/dump_morphs_test";
  plat::MakeDirectories(dir);
  const std::vector<uint8_t> model_bytes = fixtures::WritePmx(fixtures::SamplePmx21Model());
  const std::string model = dir + "/morphs.pmx";
  ASSERT_EQ(plat::WriteWholeFile(model, model_bytes.data(), model_bytes.size()), 0);
  fixtures::VmdMotionDesc motion;
  const std::string group = "\x83\x4f\x83\x8b\x81\x5b\x83\x76";  // グループ in CP932
  motion.morph_keys = {{group, 0, 0.0f}, {group, 10, 1.0f}};
  const std::vector<uint8_t> motion_bytes = fixtures::WriteVmd(motion);
  ASSERT_EQ(plat::WriteWholeFile(dir + "/morphs000.vmd", motion_bytes.data(), motion_bytes.size()),
            0);
  const std::string csv = dir + "/morphs.csv";
  // The same under a locale with a decimal comma (as the desktop's file
  // chooser used to set): the numbers keep their dots.
  for (bool comma : {false, true}) {
    SCOPED_TRACE(comma ? "comma locale" : "C locale");
    std::optional<CommaLocaleScope> locale;
    if (comma) {
      locale.emplace();
      if (!locale->Ready()) GTEST_SKIP() << "no comma-decimal locale could be made (localedef)";
    }
    std::remove(csv.c_str());
    VIEWER_OPTIONS options;
    options.model_path = model;
    options.headless = true;
    options.frames = 1;
    options.hold_time = true;
    options.time_frames = 5.0f;
    options.dump_morphs = csv;
    plat::LogSetEcho(false);
    ASSERT_EQ(RunViewer(options), 0);
    plat::LogSetEcho(true);

    std::vector<uint8_t> text;
    ASSERT_EQ(plat::ReadWholeFile(csv, text), 0);
    const std::vector<std::string> expected = {
        "name,kind,weight",           "あ,vertex,0.250000",     "い,vertex,0.250000",
        "グループ,group,0.500000",    "ボーン,bone,0.000000",   "UV,uv,0.000000",
        "追加UV1,uv1,0.000000",       "材質,material,0.000000", "フリップ,flip,0.000000",
        "インパルス,impulse,0.000000"};
    EXPECT_EQ(Lines(std::string(text.begin(), text.end())), expected);
  }
}

}  // namespace
