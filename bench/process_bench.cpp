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

extern char** environ;

namespace {

int64_t MonotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec;
}

std::string ViewerPath() {
  const char* v = std::getenv("TANDORIA_VIEWER");
  return v && *v ? v : TANDORIA_VIEWER_PATH;
}

struct RUN_RESULT {
  bool ok = false;
  double wall_ms = 0;
  double cpu_ms = 0;
  int64_t spawn_ns = 0;
  int64_t exit_ns = 0;
  std::map<std::string, double> phases;  // name -> wall ms; "cpu:" name -> cpu ms
  int64_t main_entry_ns = 0;
  int64_t end_ns = 0;
};

void ReadPhaseFile(const std::string& path, RUN_RESULT& r) {
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string name;
    fields >> name;
    if (name == "main_entry_ns") {
      fields >> r.main_entry_ns;
    } else if (name == "end_ns") {
      fields >> r.end_ns;
    } else {
      double wall = 0, cpu = 0;
      fields >> wall >> cpu;
      r.phases[name] = wall;
      r.phases["cpu:" + name] = cpu;
    }
  }
}

// Runs the viewer once with the given arguments in a scratch folder.
RUN_RESULT RunViewerOnce(const std::vector<std::string>& args) {
  RUN_RESULT r;
  char scratch[] = "/tmp/tandoria-process-bench-XXXXXX";
  if (!mkdtemp(scratch)) return r;
  const std::string dir = scratch;
  std::vector<std::string> env_text = {"TANDORIA_CACHE_DIR=" + dir + "/cache",
                                       "XDG_CONFIG_HOME=" + dir + "/config",
                                       "TANDORIA_LOAD_PHASES=" + dir + "/phases"};
  std::vector<char*> env;
  for (char** e = environ; *e; ++e) env.push_back(*e);
  for (std::string& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  std::vector<std::string> argv_text = {ViewerPath()};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  r.spawn_ns = MonotonicNs();
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned == 0) {
    int status = 0;
    rusage ru{};
    wait4(pid, &status, 0, &ru);
    r.exit_ns = MonotonicNs();
    r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    r.wall_ms = double(r.exit_ns - r.spawn_ns) / 1e6;
    r.cpu_ms = double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1e3 +
               double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e3;
    ReadPhaseFile(dir + "/phases", r);
  }
  std::system(("rm -rf '" + dir + "'").c_str());
  return r;
}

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
