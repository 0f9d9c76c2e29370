// The loader's handling of files that are no model at all: every reader
// declines them silently, and the loader then says once what the file is not;
// and of a load whose motion bake the progress hook stops.
#include "runtime/model_loader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "runtime/model_system.h"
#include "platform/file.h"
#include "platform/log.h"
#include "platform/messages.h"
#include "tests/support/headless_suite.h"
#include "tools/fixtures/pmd_writer.h"
#include "tools/fixtures/vmd_writer.h"

namespace fs = std::filesystem;

namespace {

class ModelLoaderTest : public HeadlessModelSuite<> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ready_);
    dir_ = fs::temp_directory_path() /
           ("tandoria_loader_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
            "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    plat::LogSetEcho(false);
    plat::LogClear();
    // The loader's lines in the Japanese they are specified in.
    plat::SetLanguage(plat::kJapanese);
  }
  void TearDown() override {
    plat::SetLanguage(plat::kEnglish);
    fs::remove_all(dir_);
  }

  std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string path = (dir_ / name).string();
    EXPECT_EQ(plat::WriteWholeFile(path, bytes.data(), bytes.size()), 0);
    return path;
  }

  fs::path dir_;
};

struct NotAModel {
  const char* name;
  std::vector<uint8_t> bytes;
};

void PrintTo(const NotAModel& c, std::ostream* os) { *os << c.name; }

class NotAModelTest : public ModelLoaderTest, public ::testing::WithParamInterface<NotAModel> {};

TEST_P(NotAModelTest, IsRefusedWithOneLineNamingTheFile) {
  const std::string path = Write(GetParam().name, GetParam().bytes);
  EXPECT_EQ(LoadModel(path), -1);
  const std::vector<std::string>& lines = plat::LogLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(plat::FullPath(path)), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("PMD、PMX、MQO"), std::string::npos) << lines[0];
}

INSTANTIATE_TEST_SUITE_P(
    Files, NotAModelTest,
    ::testing::Values(NotAModel{"empty.pmx", {}},
                      NotAModel{"text.pmd", {'h', 'e', 'l', 'l', 'o', '\n'}},
                      NotAModel{"image.pmx",
                                {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13}},
                      // One byte short of the motion signature: not even a motion file.
                      NotAModel{"short.vmd", {'V', 'o', 'c', 'a', 'l', 'o', 'i', 'd'}}),
    [](const ::testing::TestParamInfo<NotAModel>& info) {
      std::string name = info.param.name;
      for (char& c : name) {
        if (c == '.') c = '_';
      }
      return name;
    });

TEST_F(ModelLoaderTest, AFolderGivenAsTheModelIsNoModel) {
  const fs::path folder = dir_ / "folder.pmx";
  fs::create_directories(folder);
  EXPECT_EQ(LoadModel(folder.string()), -1);
  const std::vector<std::string>& lines = plat::LogLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("folder.pmx"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("PMD、PMX、MQO"), std::string::npos) << lines[0];
}

// Stops the bake at its report number stop_at; counts the reports.
struct StopAfter {
  int stop_at = 0;
  int reports = 0;
  float last_fraction = 0.0f;
  static int Hear(void* user, int, int, float fraction) {
    StopAfter& s = *static_cast<StopAfter*>(user);
    s.last_fraction = fraction;
    return s.reports++ == s.stop_at ? 1 : 0;
  }
};

// The sample model (rigid bodies and a joint: the bake runs its physics)
// with a motion of 120 frames beside it. Stopped at the start of the bake
// and inside its loop, the load fails with the cancel result and one line
// naming the file; no other reader is tried. Without the hook the same
// files load.
TEST_F(ModelLoaderTest, StoppedMotionBakeCancelsTheLoadWithOneLine) {
  const std::string path = Write("dancer.pmd", fixtures::WritePmd(fixtures::SamplePmdModel()));
  fixtures::VmdMotionDesc motion;
  fixtures::VmdBoneKeyDesc key;
  key.name = "\x83\x5a\x83\x93\x83\x5e\x81\x5b";  // センター in CP932
  motion.bone_keys.push_back(key);
  key.frame = 120;
  key.translation = VECTOR3F{0.0f, 1.0f, 0.0f};
  motion.bone_keys.push_back(key);
  Write("dancer000.vmd", fixtures::WriteVmd(motion));
  for (const int stop_at : {0, 10}) {
    SCOPED_TRACE(stop_at);
    plat::LogClear();
    StopAfter stop;
    stop.stop_at = stop_at;
    GlobalLoadSettings().progress = MODEL_LOAD_PROGRESS{StopAfter::Hear, &stop};
    const int result = LoadModel(path);
    GlobalLoadSettings().progress = MODEL_LOAD_PROGRESS{};
    EXPECT_EQ(result, kLoadCancelled);
    EXPECT_EQ(stop.reports, stop_at + 1);
    EXPECT_LT(stop.last_fraction, 1.0f);
    const std::vector<std::string>& lines = plat::LogLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(plat::FullPath(path)), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("中止"), std::string::npos) << lines[0];
  }
  plat::LogClear();
  const int model = LoadModel(path);
  EXPECT_GE(model, 0);
  EXPECT_EQ(DeleteModel(model), 0);
}

TEST(ModelReaderChain, OffersMqoPmxPmdThenTheMotionOnlyReader) {
  int readers = 0;
  for (const ModelReaderFn* reader = ModelReaderChain(); *reader; ++reader) ++readers;
  EXPECT_EQ(readers, 4);
}

}  // namespace
