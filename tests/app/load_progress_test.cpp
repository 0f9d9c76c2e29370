// The viewer's side of a long motion bake, headless: a held Escape stops the
// load and ends the run like a quit (also for a load from the panel), and a
// bake longer than a second is told on standard error only. The clock is the
// test's own: every reading moves it on by a fixed step.
#include "app/load_progress.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/viewer.h"
#include "app/viewer_actions.h"
#include "readmodel/load_param.h"
#include "runtime/model_system.h"
#include "runtime/streamed_bake.h"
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

// The test's clock for a long bake: every reading moves it on by 100 ms,
// and the bake of the model on screen is held still from the first reading
// that finds it running until four seconds of this clock have passed. The
// run is told of a bake that runs past a second however fast the machine
// bakes, and even when the helper would finish before the wait begins.
bool g_bake_held = false;
uint32_t g_hold_until = 0;
uint32_t HoldingTicks() {
  g_ticks += 100;
  const int model = Viewer().model;
  if (model < 0) return g_ticks;
  if (!g_bake_held && g_hold_until == 0 && GetModelBakeProgress(model) >= 0.0f) {
    PauseModelBake(model, true);
    g_bake_held = true;
    g_hold_until = g_ticks + 4000;
  } else if (g_bake_held && g_ticks >= g_hold_until) {
    PauseModelBake(model, false);
    g_bake_held = false;
  }
  return g_ticks;
}

// Standard error hears a bake that runs past a second, a line a second (no
// terminal here) and the motion's end; a quick bake (a clock that does not
// move) prints nothing; standard output stays empty either way.
TEST_F(LoadProgressTest, LongBakeIsToldOnStandardErrorOnly) {
  const struct {
    uint32_t (*clock)();
    const char* expected;
  } cases[] = {
      {SteppingTicks, ""},
      {HoldingTicks, "Baking motion 0: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    g_ticks = 0;
    g_tick_step = 0;
    g_bake_held = false;
    g_hold_until = 0;
    plat::SetTickSource(c.clock);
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
    EXPECT_GT(g_hold_until, 0u) << "the bake was never held";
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

// Standard error that is no terminal hears a motion's last line once, however
// often the bake reports it done (a wait hears "done" until every key is in
// place), and a line at most once an interval before it.
TEST_F(LoadProgressTest, TheLastLineIsToldOnceAndTheRestOnceAnInterval) {
  const struct {
    const char* name;
    std::vector<float> fractions;  // one report every 100 ms of the test's clock
    std::vector<std::string> lines;
  } cases[] = {
      {"done told again and again",
       {0.5f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f},
       {"Baking motion 0: 50%", "Baking motion 0: 100%"}},
      {"ten reports a second",
       {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f, 0.9f, 0.95f, 0.99f, 1.0f, 1.0f},
       {"Baking motion 0: 10%", "Baking motion 0: 99%", "Baking motion 0: 100%"}},
  };
  plat::SetHeadless(1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StepTheClock(0);
    // Past the headless delay: the lines start at once.
    g_ticks = 0;
    ::testing::internal::CaptureStderr();
    {
      LoadProgressScope scope;
      const MODEL_LOAD_PROGRESS hook = scope.Hook();
      g_ticks = 5000;
      for (float fraction : c.fractions) {
        g_ticks += 100;
        EXPECT_EQ(hook.report(hook.user, 0, -1, fraction), 0);
      }
    }
    const std::string err = ::testing::internal::GetCapturedStderr();
    std::vector<std::string> lines;
    for (size_t at = 0, end; (end = err.find('\n', at)) != std::string::npos; at = end + 1)
      lines.push_back(err.substr(at, end - at));
    EXPECT_EQ(lines, c.lines) << err;
  }
  plat::SetHeadless(0);
}
