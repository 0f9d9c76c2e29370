// Loading models as the viewer does, split into the load's phases: file
// read, parse, motion, texture lookup, decode, upload, the rest of the
// conversion, vertex buffers and the first stereo pair drawn and finished.
// Usage: load_bench [benchmark flags] [MODEL...]; without models, every PMD
// and PMX file of the shared test data. Each phase is reported as a counter
// in milliseconds per load: "<phase>" is the loading thread's wall time in
// it, "<phase> cpu" the process's CPU time meanwhile (all threads).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "app/stereo_rig.h"
#include "bench/bench_models.h"
#include "runtime/model_system.h"
#include "platform/gpu.h"
#include "platform/load_phases.h"
#include "platform/screen.h"

namespace {

void BM_Load(benchmark::State& state, const std::string& path) {
  if (!bench_models::StartPlatform()) {
    state.SkipWithError("no headless GL");
    return;
  }
  STEREO_RIG rig;
  ResetStereoRig(rig);
  plat::LOAD_PHASE_TIMES sum;
  for (auto _ : state) {
    plat::EnableLoadPhases(true);
    const int model = LoadModel(path);
    if (model >= 0) {
      plat::LoadPhaseScope phase(plat::kPhaseFirstFrame);
      plat::ClearDrawScreen();
      DrawStereoPair(rig, bench_models::kWidth, bench_models::kHeight, {&model, 1});
      plat::FinishGpu();
    }
    const plat::LOAD_PHASE_TIMES t = plat::GetLoadPhases();
    plat::EnableLoadPhases(false);
    for (int i = 0; i < plat::kPhaseCount; ++i) {
      sum.wall_ms[i] += t.wall_ms[i];
      sum.cpu_ms[i] += t.cpu_ms[i];
    }
    state.PauseTiming();
    if (model < 0) {
      state.SkipWithError("the model does not load");
      break;
    }
    DeleteModel(model);
    state.ResumeTiming();
  }
  for (int i = 0; i < plat::kPhaseCount; ++i) {
    const std::string name = plat::LoadPhaseName(i);
    state.counters[name] = benchmark::Counter(sum.wall_ms[i], benchmark::Counter::kAvgIterations);
    state.counters[name + " cpu"] =
        benchmark::Counter(sum.cpu_ms[i], benchmark::Counter::kAvgIterations);
  }
  state.counters["peak MB"] = bench_models::PeakRssMb();
  state.SetLabel(bench_models::ModelLabel(path));
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  for (const std::string& path : bench_models::ModelsFromCommandLine(argc, argv)) {
    benchmark::RegisterBenchmark(("BM_Load/" + bench_models::ModelLabel(path)).c_str(), BM_Load,
                                 path)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3)
        ->MeasureProcessCPUTime()
        ->UseRealTime();
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
