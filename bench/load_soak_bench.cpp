// A load/delete soak: one model of the shared test data with textures
// (low-miku's miku.pmd) loaded and deleted 1,000 times in one process. The
// counters give the resident size before and after (after ten warm-up
// rounds) and the live model, model base and texture handles afterwards
// beyond those before; all should stay flat. The test of the same name runs
// fewer rounds with a bound.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "runtime/model_system.h"
#include "platform/handle.h"
#include "platform/log.h"
#include "platform/platform.h"
#include "platform/texture.h"

namespace {

constexpr int kWarmUpRounds = 10;
constexpr int kRounds = 1000;

long ResidentKb() {
  long pages = 0, resident = 0;
  FILE* f = std::fopen("/proc/self/statm", "r");
  if (!f) return 0;
  if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
  std::fclose(f);
  return resident * 4;
}

int LiveHandles() {
  return plat::LiveHandleCount(kModelKind) + plat::LiveHandleCount(kModelBaseKind) +
         plat::LiveHandleCount(plat::kTextureKind);
}

bool StartPlatform() {
  static const bool ready = [] {
    plat::LogSetEcho(false);
    plat::SetHeadless(1);
    plat::SetModelSystemHooks(InitModelSystem, TerminateModelSystem);
    plat::SetScreenMode(640, 480, 32, 60);
    return plat::PlatformInit() == 0;
  }();
  return ready;
}

void BM_LoadDeleteSoak(benchmark::State& state) {
  const std::string path = std::string(TANDORIA_TESTDATA_DIR) + "/pmd/low-miku/miku.pmd";
  if (!StartPlatform()) {
    state.SkipWithError("no headless GL");
    return;
  }
  for (int i = 0; i < kWarmUpRounds; ++i) DeleteModel(LoadModel(path));
  const int handles_before = LiveHandles();
  const long resident_before = ResidentKb();
  for (auto _ : state) {
    const int model = LoadModel(path);
    if (model < 0) {
      state.SkipWithError("the model does not load (no test data?)");
      break;
    }
    DeleteModel(model);
  }
  state.counters["rss_before_kb"] = static_cast<double>(resident_before);
  state.counters["rss_after_kb"] = static_cast<double>(ResidentKb());
  state.counters["handles_left"] = LiveHandles() - handles_before;
  plat::LogClear();
}
BENCHMARK(BM_LoadDeleteSoak)->Iterations(kRounds)->Unit(benchmark::kMillisecond);

}  // namespace
