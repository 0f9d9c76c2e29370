// Whole loads with the bake cache: LoadModel bakes a model's motion once and
// reads it the second time into the same model base; the viewer keeps its
// cache where the environment says, unless --no-cache.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/viewer.h"
#include "convert/model_base.h"
#include "runtime/model_instance.h"
#include "runtime/model_loader.h"
#include "runtime/model_system.h"
#include "platform/file.h"
#include "platform/log.h"
#include "tests/support/headless_suite.h"
#include "tests/motion/temp_folder.h"
#include "tools/fixtures/pmx_writer.h"
#include "tools/fixtures/vmd_writer.h"

namespace fs = std::filesystem;

namespace {

// Counts the progress reports of one bake. Hear matches the callback field of MODEL_LOAD_PROGRESS,
// and Load pairs it with &reports_. It casts the user pointer back to a BakeReports, adds one to
// calls and returns 0.
struct BakeReports {
  int calls = 0;
  static int Hear(void* user, int, int, float) {
    ++static_cast<BakeReports*>(user)->calls;
    return 0;
  }
};

// Counts the entries directly in folder, without recursing. The error_code overload turns a
// missing or unreadable folder into 0 instead of an exception, and the loop stops at the first
// error.
size_t FileCount(const std::string& folder) {
  size_t n = 0;
  std::error_code ec;
  for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); ++it) {
    ++n;
  }
  return n;
}

class CacheLoadTest : public HeadlessModelSuite<> {
 protected:
  // Runs after the suite's constructor has set ready_. The log is silenced and cleared so the test
  // can scan every line for errors. Each test gets the sample model and its two motion files in a
  // fresh temp folder.
  void SetUp() override {
    if (!ready_) GTEST_SKIP() << "no headless GL";
    plat::LogSetEcho(false);
    plat::LogClear();
    temp_.Write("sample.pmx", fixtures::WritePmx(fixtures::SamplePmxModel()));
    temp_.Write("sample000.vmd", fixtures::WriteVmd(fixtures::SampleVmdMotion()));
    temp_.Write("sample001L.vmd", fixtures::WriteVmd(fixtures::SampleVmdMotion()));
  }
  // Clears the global settings so later tests get neither this cache folder nor a progress
  // callback that points at reports_, which dies with the fixture.
  void TearDown() override {
    GlobalLoadSettings().bake_cache_dir.clear();
    GlobalLoadSettings().progress = MODEL_LOAD_PROGRESS{};
  }
  // A load of the sample with its two motions; the bake's reports counted.
  int Load(const std::string& cache_dir) {
    // Resets the count so that reports_.calls reflects only this load.
    reports_ = BakeReports();
    GlobalLoadSettings().bake_cache_dir = cache_dir;
    GlobalLoadSettings().progress = MODEL_LOAD_PROGRESS{BakeReports::Hear, &reports_};
    return LoadModel(temp_.path() + "/sample.pmx");
  }
  // Dereferences without a null check, so handle must name a live model.
  static const MODEL_BASE& Base(int handle) { return *LookupModel(handle)->base; }

  TempFolder temp_;
  BakeReports reports_;
};

// The first load gets an empty cache folder setting and serves as the reference. The second bakes
// and fills the cache, and the third must read it.
TEST_F(CacheLoadTest, TheSecondLoadReadsTheMotionsIntoTheSameModelBase) {
  const std::string cache = temp_.path() + "/cache";
  const int baked = Load("");
  const int cold = Load(cache);
  EXPECT_GT(reports_.calls, 0);
  // Two entries, one for each motion file written in SetUp.
  EXPECT_EQ(FileCount(cache), 2u);
  const int warm = Load(cache);
  EXPECT_EQ(reports_.calls, 0) << "the second load baked";
  ASSERT_GE(baked, 0);
  ASSERT_GE(cold, 0);
  ASSERT_GE(warm, 0);
  // Both cached loads must match the reference. Key arrays are compared with memcmp, so NaN
  // payloads and signed zeros must match too, not just compare equal as floats.
  for (const int handle : {cold, warm}) {
    const MODEL_BASE& a = Base(baked);
    const MODEL_BASE& b = Base(handle);
    ASSERT_EQ(a.anim_sets.size(), b.anim_sets.size());
    for (size_t i = 0; i < a.anim_sets.size(); ++i) {
      EXPECT_STREQ(a.anim_sets[i].name, b.anim_sets[i].name);
      EXPECT_EQ(a.anim_sets[i].anim_count, b.anim_sets[i].anim_count);
    }
    EXPECT_EQ(a.frames.size(), b.frames.size());
    EXPECT_EQ(a.keysets.size(), b.keysets.size());
    EXPECT_EQ(a.key_data_bytes, b.key_data_bytes);
    ASSERT_EQ(a.key_arrays.size(), b.key_arrays.size());
    for (size_t i = 0; i < a.key_arrays.size(); ++i) {
      ASSERT_EQ(a.key_arrays[i].size(), b.key_arrays[i].size());
      EXPECT_EQ(std::memcmp(a.key_arrays[i].data(), b.key_arrays[i].data(),
                            a.key_arrays[i].size() * sizeof(float)),
                0)
          << "key array " << i;
    }
  }
  for (const std::string& line : plat::LogLines()) {
    EXPECT_EQ(line.find("Load Error"), std::string::npos) << line;
    EXPECT_EQ(line.find("cache"), std::string::npos) << line;
  }
  // Every handle must delete cleanly, returning 0 for each of the three loads.
  for (const int handle : {baked, cold, warm}) EXPECT_EQ(DeleteModel(handle), 0);
}

}  // namespace
