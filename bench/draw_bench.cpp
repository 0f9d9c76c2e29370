// Drawing models as the viewer does: one stereo pair on a 1600x900 headless
// drawing screen, finished on the GPU before the clock stops.
// Usage: draw_bench [benchmark flags] [MODEL...]; without models, every PMD
// and PMX file of the shared test data. Per model: the whole pair, then the
// passes one by one (surfaces of opaque meshes, of semi-transparent meshes,
// outlines), none of them (the clear, the matrices and the finish alone),
// the whole pair anti-aliased (a multisampled screen, as the viewer draws by
// default), with shadows and the floor (the viewer's default look; the plain
// pair has them off), with both, and the largest test PMD also with CPU
// skinning. Counters per
// pair in milliseconds: "process cpu" counts every thread (the software GL
// driver rasterises on threads of its own), "draw thread cpu" only the
// drawing thread (draw calls, state changes, vertex processing).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "app/depth_budget.h"
#include "app/stereo_rig.h"
#include "bench/bench_models.h"
#include "runtime/floor_draw.h"
#include "runtime/model_draw.h"
#include "runtime/model_system.h"
#include "runtime/shadow_map.h"
#include "platform/file.h"
#include "platform/gpu.h"
#include "platform/screen.h"

namespace {

struct DRAW_CASE {
  std::string path;
  int passes = kDrawPassAll;
  int cpu_skinning = 0;
  int samples = 0;  // multisampling of the drawing screen (anti-aliasing)
  int shadows = 0;  // 1: the shadow map, the floor and the floor shadows too
};

const char* PassName(int passes) {
  switch (passes) {
    case kDrawPassOpaque: return "opaque";
    case kDrawPassSemiTransparent: return "semi-transparent";
    case kDrawPassOutline: return "outline";
    case 0: return "clear";
    default: return "pair";
  }
}

void BM_DrawStereoPair(benchmark::State& state, const DRAW_CASE& c) {
  if (!bench_models::StartPlatform()) {
    state.SkipWithError("no headless GL");
    return;
  }
  const int model = LoadModel(c.path);
  if (model < 0) {
    state.SkipWithError("the model does not load");
    return;
  }
  STEREO_RIG rig;
  ResetStereoRig(rig);
  plat::SetDrawScreenSamples(c.samples);
  SetModelDrawCpuSkinning(c.cpu_skinning);
  SetModelDrawPasses(c.passes);
  SetShadowsEnabled(c.shadows);
  SetFloorEnabled(c.shadows);
  // One pair to warm up: shaders, default textures.
  plat::ClearDrawScreen();
  DrawStereoPair(rig, bench_models::kWidth, bench_models::kHeight, {&model, 1});
  plat::FinishGpu();
  const double process0 = bench_models::ProcessCpuMs();
  const double thread0 = bench_models::ThreadCpuMs();
  for (auto _ : state) {
    plat::ClearDrawScreen();
    DrawStereoPair(rig, bench_models::kWidth, bench_models::kHeight, {&model, 1});
    plat::FinishGpu();
  }
  const double pairs = double(state.iterations());
  state.counters["process cpu"] = (bench_models::ProcessCpuMs() - process0) / pairs;
  state.counters["draw thread cpu"] = (bench_models::ThreadCpuMs() - thread0) / pairs;
  SetModelDrawPasses(kDrawPassAll);
  SetModelDrawCpuSkinning(0);
  plat::SetDrawScreenSamples(0);
  SetShadowsEnabled(1);
  SetFloorEnabled(1);
  DeleteModel(model);
  state.SetLabel(bench_models::ModelLabel(c.path) + " " + PassName(c.passes) +
                 (c.cpu_skinning ? " CPU skinning" : "") +
                 (c.samples ? " anti-aliased x" + std::to_string(c.samples) : "") +
                 (c.shadows ? " shadows" : ""));
}

// The largest .pmd file of the list, or empty.
std::string LargestPmd(const std::vector<std::string>& models) {
  std::string best;
  size_t best_size = 0;
  for (const std::string& path : models) {
    std::vector<uint8_t> bytes;
    const bool pmd = path.size() > 4 && (path.substr(path.size() - 4) == ".pmd" ||
                                         path.substr(path.size() - 4) == ".PMD");
    if (pmd && plat::ReadWholeFile(path, bytes) == 0 && bytes.size() > best_size) {
      best_size = bytes.size();
      best = path;
    }
  }
  return best;
}

void Register(const DRAW_CASE& c) {
  const std::string name = "BM_DrawStereoPair/" + bench_models::ModelLabel(c.path) + "/" +
                           PassName(c.passes) + (c.cpu_skinning ? "/cpu_skinning" : "") +
                           (c.samples ? "/antialiased" : "") + (c.shadows ? "/shadows" : "");
  // The GPU work runs on the GL driver's threads: count the whole process.
  benchmark::RegisterBenchmark(name.c_str(), BM_DrawStereoPair, c)
      ->Unit(benchmark::kMillisecond)
      ->MeasureProcessCPUTime()
      ->UseRealTime();
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  const std::vector<std::string> models = bench_models::ModelsFromCommandLine(argc, argv);
  for (const std::string& path : models) {
    for (int passes :
         {kDrawPassAll, kDrawPassOpaque, kDrawPassSemiTransparent, kDrawPassOutline, 0}) {
      Register(DRAW_CASE{path, passes, 0, 0, 0});
    }
    Register(DRAW_CASE{path, kDrawPassAll, 0, kAntiAliasSamples, 0});
    Register(DRAW_CASE{path, kDrawPassAll, 0, 0, 1});
    Register(DRAW_CASE{path, kDrawPassAll, 0, kAntiAliasSamples, 1});
  }
  const std::string largest = LargestPmd(models);
  if (!largest.empty()) Register(DRAW_CASE{largest, kDrawPassAll, 1, 0, 0});
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
