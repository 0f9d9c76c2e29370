// The viewer's side of a long motion bake, headless: a held Escape stops the
// load and ends the run like a quit (also for a load from the panel), and a
// bake longer than a second is told on standard error only. The clock is the
// test's own: every reading moves it on by a fixed step.
#include "app/load_progress.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "app/viewer.h"
#include "app/viewer_actions.h"
#include "model/read/load_param.h"
#include "model/runtime/model_system.h"
#include "platform/file.h"
#include "platform/input.h"
#include "platform/log.h"
#include "platform/platform.h"
#include "platform/messages.h"
#include "platform/timer.h"
#include "tools/fixtures/pmd_writer.h"
#include "tools/fixtures/vmd_writer.h"

namespace fs = std::filesystem;

namespace {

constexpr int kKeyEscape = 0x01;

uint32_t g_ticks = 0;
uint32_t g_tick_step = 0;
uint32_t SteppingTicks() { return g_ticks += g_tick_step; }

// A clock that runs g_speed times as fast as the real one, from 0.
std::chrono::steady_clock::time_point g_real_start;
uint32_t g_speed = 0;
uint32_t FastTicks() {
  const auto real = std::chrono::steady_clock::now() - g_real_start;
  return g_ticks = static_cast<uint32_t>(
             std::chrono::duration_cast<std::chrono::milliseconds>(real).count() * g_speed);
}

class LoadProgressTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::SetLanguage(plat::kEnglish);
    plat::LogSetEcho(false);
    plat::LogClear();
    folder_ = std::string(TANDORIA_BINARY_DIR) + "/load_progress_" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    // The sample model (rigid bodies: the bake runs its physics) and a
    // motion of 200 frames beside it.
    model_ = Write("dancer.pmd", fixtures::WritePmd(fixtures::SamplePmdModel()));
    fixtures::VmdMotionDesc motion;
    fixtures::VmdBoneKeyDesc key;
    key.name = "\x83\x5a\x83\x93\x83\x5e\x81\x5b";  // センター in CP932
    motion.bone_keys.push_back(key);
    key.frame = 2000;
    key.translation = VECTOR3F{0.0f, 1.0f, 0.0f};
    motion.bone_keys.push_back(key);
    Write("dancer000.vmd", fixtures::WriteVmd(motion));
  }
  void TearDown() override {
    plat::ClearInjectedInput();
    plat::SetTickSource(nullptr);
    fs::remove_all(folder_);
  }
  std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string path = folder_ + "/" + name;
    EXPECT_EQ(plat::WriteWholeFile(path, bytes.data(), bytes.size()), 0);
    return path;
  }
  static void SpeedUpTheClock(uint32_t speed) {
    g_ticks = 0;
    g_speed = speed;
    g_real_start = std::chrono::steady_clock::now();
    plat::SetTickSource(FastTicks);
  }
  static void StepTheClock(uint32_t step) {
    g_ticks = 0;
    g_tick_step = step;
    plat::SetTickSource(SteppingTicks);
  }
  VIEWER_OPTIONS Batch() const {
    VIEWER_OPTIONS options;
    options.headless = true;
    options.model_path = model_;
    options.frames = 2;
    options.screenshot = folder_ + "/shot.bmp";
    return options;
  }

  std::string folder_;
  std::string model_;
};

// The start-up's load is stopped: the run ends at once with status 0, no
// picture, one line naming the file, and the load settings without a hook.
TEST_F(LoadProgressTest, HeldEscapeStopsTheStartUpLoadAndEndsTheRunLikeAQuit) {
  StepTheClock(100);
  plat::InjectKey(kKeyEscape, 1);
  const VIEWER_OPTIONS options = Batch();
  EXPECT_EQ(RunViewer(options), 0);
  EXPECT_FALSE(fs::exists(options.screenshot));
  ASSERT_EQ(plat::LogLines().size(), 1u);
  EXPECT_NE(plat::LogLines()[0].find("was stopped while baking its motions"), std::string::npos)
      << plat::LogLines()[0];
  EXPECT_NE(plat::LogLines()[0].find("dancer.pmd"), std::string::npos);
}

// A load from the panel (or a dropped file) that is stopped ends the frame
// loop, even once Escape is no longer held.
TEST_F(LoadProgressTest, StoppedLoadOfAnotherModelEndsTheFrameLoop) {
  VIEWER_OPTIONS options = Batch();
  options.model_path = FindDemoModel();
  ASSERT_FALSE(options.model_path.empty());
  ASSERT_EQ(ViewerStartUp(options), 0);
  ASSERT_GE(Viewer().model, 0);
  plat::LogClear();
  StepTheClock(100);
  plat::InjectKey(kKeyEscape, 1);
  const int shown = Viewer().model;
  LoadAnotherModel(Viewer(), model_);
  plat::ClearInjectedInput();
  EXPECT_EQ(Viewer().model, shown) << "the model on screen stays until the end";
  EXPECT_EQ(Viewer().load_stopped, 1);
  EXPECT_FALSE(ViewerFrameMayRun(Viewer(), false));
  EXPECT_EQ(plat::LogLines().size(), 1u);
  plat::PlatformShutdown();
}

// Standard error hears a bake in the load that runs past a second, a line
// a second (no terminal here) and the motion's end; a quick bake prints nothing; standard
// output stays empty either way.
TEST_F(LoadProgressTest, LongBakeIsToldOnStandardErrorOnly) {
  const struct {
    uint32_t speed;  // the clock runs this many times as fast as the real one
    const char* expected;
  } cases[] = {
      {0, ""},
      {50, "Baking motion 0: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.speed);
    SpeedUpTheClock(c.speed);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    // A pose dump of a running clock needs the whole motion, so the run
    // waits for its bake.
    VIEWER_OPTIONS options = Batch();
    options.dump_pose = folder_ + "/pose.csv";
    const int result = RunViewer(options);
    const uint32_t seconds = g_ticks / 1000;
    const std::string err = ::testing::internal::GetCapturedStderr();
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(out, "");
    if (*c.expected == '\0') {
      EXPECT_EQ(err, "");
      continue;
    }
    EXPECT_EQ(err.find('\r'), std::string::npos);
    ASSERT_GE(err.size(), 2u);
    EXPECT_EQ(err.back(), '\n');
    size_t lines = 0;
    for (size_t at = 0; (at = err.find(c.expected, at)) != std::string::npos; ++at) ++lines;
    EXPECT_GE(lines, 2u) << err;
    EXPECT_LE(lines, seconds + 2) << err;
    const std::string last = "Baking motion 0: 100%\n";
    ASSERT_GE(err.size(), last.size());
    EXPECT_EQ(err.substr(err.size() - last.size()), last) << err;
  }
}

TEST_F(LoadProgressTest, TheHookIsInPlaceOnlyDuringTheLoad) {
  ASSERT_EQ(ViewerStartUp(Batch()), 0);
  EXPECT_GE(Viewer().model, 0);
  EXPECT_EQ(GlobalLoadSettings().progress.report, nullptr);
  plat::PlatformShutdown();
}

}  // namespace
