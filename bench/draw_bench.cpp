// Loading the largest PMD model of the shared test data and drawing it as
// the viewer does: one stereo pair on a 1600x900 headless drawing screen,
// finished on the GPU before the clock stops.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "app/stereo_rig.h"
#include "model/runtime/model_draw.h"
#include "model/runtime/model_system.h"
#include "platform/file.h"
#include "platform/gpu.h"
#include "platform/log.h"
#include "platform/platform.h"
#include "platform/screen.h"
#include "platform/view3d.h"

namespace {

constexpr int kWidth = 1600;
constexpr int kHeight = 900;

// The largest .pmd file below the test data's pmd folder, or empty.
std::string LargestPmd() {
  const std::string dir = std::string(TANDORIA_TESTDATA_DIR) + "/pmd";
  std::string best;
  size_t best_size = 0;
  for (const std::string& folder : plat::FindFiles(dir, "*")) {
    for (const std::string& file : plat::FindFiles(dir + "/" + folder, "*.pmd")) {
      const std::string path = dir + "/" + folder + "/" + file;
      std::vector<uint8_t> bytes;
      if (plat::ReadWholeFile(path, bytes) == 0 && bytes.size() > best_size) {
        best_size = bytes.size();
        best = path;
      }
    }
  }
  return best;
}

// The headless platform, started once for all benchmarks.
bool StartPlatform() {
  static const bool ready = [] {
    plat::LogSetEcho(false);
    plat::SetHeadless(1);
    plat::SetModelSystemHooks(InitModelSystem, TerminateModelSystem);
    plat::SetScreenMode(kWidth, kHeight, 32, 60);
    if (plat::PlatformInit() != 0) return false;
    plat::SetLightEnable(1);
    return true;
  }();
  return ready;
}

void BM_LoadLargestPmd(benchmark::State& state) {
  const std::string path = LargestPmd();
  if (path.empty() || !StartPlatform()) {
    state.SkipWithError("no PMD test data or no headless GL");
    return;
  }
  for (auto _ : state) {
    const int model = LoadModel(path);
    state.PauseTiming();
    if (model < 0) {
      state.SkipWithError("the model does not load");
      break;
    }
    DeleteModel(model);
    state.ResumeTiming();
  }
  state.SetLabel(path.substr(path.find_last_of('/') + 1));
}
BENCHMARK(BM_LoadLargestPmd)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

void BM_DrawStereoPair(benchmark::State& state) {
  const std::string path = LargestPmd();
  if (path.empty() || !StartPlatform()) {
    state.SkipWithError("no PMD test data or no headless GL");
    return;
  }
  const int model = LoadModel(path);
  if (model < 0) {
    state.SkipWithError("the model does not load");
    return;
  }
  STEREO_RIG rig;
  ResetStereoRig(rig);
  SetModelDrawCpuSkinning(static_cast<int>(state.range(0)));
  // One pair to warm up: shaders, default textures.
  plat::ClearDrawScreen();
  DrawStereoPair(rig, kWidth, kHeight, model);
  plat::FinishGpu();
  for (auto _ : state) {
    plat::ClearDrawScreen();
    DrawStereoPair(rig, kWidth, kHeight, model);
    plat::FinishGpu();
  }
  SetModelDrawCpuSkinning(0);
  DeleteModel(model);
  state.SetLabel(state.range(0) ? "CPU skinning" : "GPU skinning");
}
// The GPU work runs on the GL driver's threads: count the whole process.
BENCHMARK(BM_DrawStereoPair)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

}  // namespace
