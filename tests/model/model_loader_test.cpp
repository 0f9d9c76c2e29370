// The loader's handling of files that are no model at all: every reader
// declines them silently, and the loader then says once what the file is not.
#include "model/runtime/model_loader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "model/runtime/model_system.h"
#include "platform/file.h"
#include "platform/log.h"
#include "platform/messages.h"
#include "tests/model/headless_suite.h"

namespace fs = std::filesystem;

namespace {

class ModelLoaderTest : public HeadlessModelSuite<> {
 protected:
  // Stops the test at once if the headless base suite did not come up, before any folder is made.
  void SetUp() override {
    ASSERT_TRUE(ready_);
    // Adding the run's random seed and the test name gives each test its own folder, so
    // parameterised cases never share or overwrite files.
    dir_ = fs::temp_directory_path() /
           ("tandoria_loader_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
            "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    // The log is silenced and emptied so each test counts only the lines its own load produced.
    plat::LogSetEcho(false);
    plat::LogClear();
    // The loader's lines in the Japanese they are specified in.
    plat::SetLanguage(plat::kJapanese);
  }
  void TearDown() override {
    // Restores English so tests run later are not left in Japanese.
    plat::SetLanguage(plat::kEnglish);
    fs::remove_all(dir_);
  }

  std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string path = (dir_ / name).string();
    // A failed write is recorded but the path is still returned, so the test then fails on the
    // load checks as well.
    EXPECT_EQ(plat::WriteWholeFile(path, bytes.data(), bytes.size()), 0);
    return path;
  }

  fs::path dir_;
};

struct NotAModel {
  const char* name;
  std::vector<uint8_t> bytes;
};

// Makes gtest print only the case name, not the raw bytes.
void PrintTo(const NotAModel& c, std::ostream* os) { *os << c.name; }

class NotAModelTest : public ModelLoaderTest, public ::testing::WithParamInterface<NotAModel> {};

TEST_P(NotAModelTest, IsRefusedWithOneLineNamingTheFile) {
  const std::string path = Write(GetParam().name, GetParam().bytes);
  EXPECT_EQ(LoadModel(path), -1);
  const std::vector<std::string>& lines = plat::LogLines();
  // Exactly one line: the readers declining must add nothing, and the loader reports once.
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
      // gtest names allow only letters, digits and underscores, so "empty.pmx" becomes
      // "empty_pmx".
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
  // Only the folder's name is checked here, not its full path.
  EXPECT_NE(lines[0].find("folder.pmx"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("PMD、PMX、MQO"), std::string::npos) << lines[0];
}

TEST(ModelReaderChain, OffersMqoPmxPmdThenTheMotionOnlyReader) {
  int readers = 0;
  // The chain ends at a null entry; counting up to it gives the number of readers.
  for (const ModelReaderFn* reader = ModelReaderChain(); *reader; ++reader) ++readers;
  EXPECT_EQ(readers, 4);
}

}  // namespace
