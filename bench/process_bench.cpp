// The whole process as a user meets it: the viewer started as a child,
// `tandoria --headless MODEL --frames 1` (start, load, texture decode and
// upload, the first stereo picture drawn and finished, the end), with an
// empty bake cache and settings folder of its own each run. Reported per run
// in milliseconds: "whole" (spawn to exit, wall) and "whole cpu" (user +
// system of the child, all threads); "exec" (spawn to main: the kernel's exec
// and the dynamic linking), the viewer's own load phases (TANDORIA_LOAD_PHASES,
// platform/load_phases.h), "start" (exec + platform start: what a start
// without a model costs), "picture" (whole less the start-up's fixed wait)
// and "exit" (after the first picture to the process's end). BM_Version
// runs `tandoria --version`: the exec and dynamic linking alone.
// Usage: process_bench [benchmark flags] [MODEL...]; without models, every
// PMD and PMX file of the shared test data. The viewer is the one built
// beside this benchmark (TANDORIA_VIEWER overrides it).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bench/bench_models.h"
#include "bench/viewer_process.h"

namespace {

using viewer_process::RUN_RESULT;
using viewer_process::RunViewerOnce;

// Adds a run's figures to the sums.
void AddRun(const RUN_RESULT& r, std::map<std::string, double>& sum) {
  sum["whole"] += r.wall_ms;
  sum["whole cpu"] += r.cpu_ms;
  if (r.main_entry_ns == 0) return;
  const double exec = double(r.main_entry_ns - r.spawn_ns) / 1e6;
  sum["exec"] += exec;
  for (const auto& [name, ms] : r.phases) sum[name] += ms;
  const auto platform = r.phases.find("platform_start");
  if (platform != r.phases.end()) sum["start"] += exec + platform->second;
  const auto wait = r.phases.find("start_wait");
  sum["picture"] += r.wall_ms - (wait != r.phases.end() ? wait->second : 0.0);
  if (r.end_ns != 0) sum["exit"] += double(r.exit_ns - r.end_ns) / 1e6;
}

void RunAndReport(benchmark::State& state, const std::vector<std::string>& args) {
  std::map<std::string, double> sum;
  for (auto _ : state) {
    const RUN_RESULT r = RunViewerOnce(args);
    if (!r.ok) {
      state.SkipWithError("the viewer run failed");
      return;
    }
    AddRun(r, sum);
  }
  for (const auto& [name, total] : sum)
    state.counters[name] = benchmark::Counter(total, benchmark::Counter::kAvgIterations);
}

void BM_Process(benchmark::State& state, const std::string& path) {
  RunAndReport(state, {"--headless", path, "--frames", "1"});
  state.SetLabel(bench_models::ModelLabel(path));
}

void BM_Version(benchmark::State& state) { RunAndReport(state, {"--version"}); }

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RegisterBenchmark("BM_Version", BM_Version)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(5)
      ->UseRealTime();
  for (const std::string& path : bench_models::ModelsFromCommandLine(argc, argv)) {
    benchmark::RegisterBenchmark(("BM_Process/" + bench_models::ModelLabel(path)).c_str(),
                                 BM_Process, path)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(5)
        ->UseRealTime();
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
