// The main of every test program. Each test runs with a bake-cache folder
// and a settings folder of its own, made empty before it starts: tests run
// in parallel processes (ctest -j) and one after another in one process, and
// none may find what another stored (a motion found in the cache bakes at
// once, a settings file changes how the viewer starts). The folders go when
// the program ends, after every helper thread of every test has stopped.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace {

class OwnFoldersPerTest : public ::testing::EmptyTestEventListener {
 public:
  void OnTestProgramStart(const ::testing::UnitTest&) override {
    char folder[] = "/tmp/tandoria-test-XXXXXX";
    if (mkdtemp(folder) != nullptr) root_ = folder;
  }
  void OnTestStart(const ::testing::TestInfo&) override {
    if (root_.empty()) return;
    const std::string folder = root_ + "/" + std::to_string(++count_);
    std::error_code ec;
    std::filesystem::create_directories(folder + "/config", ec);
    setenv("TANDORIA_CACHE_DIR", (folder + "/cache").c_str(), 1);
    setenv("XDG_CACHE_HOME", (folder + "/xdg-cache").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (folder + "/config").c_str(), 1);
  }
  void OnTestProgramEnd(const ::testing::UnitTest&) override {
    std::error_code ec;
    if (!root_.empty()) std::filesystem::remove_all(root_, ec);
  }

 private:
  std::string root_;
  int count_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::UnitTest::GetInstance()->listeners().Append(new OwnFoldersPerTest);
  return RUN_ALL_TESTS();
}
