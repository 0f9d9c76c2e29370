// A switch to a motion that is not baked yet while another motion's bake
// runs, as PageDown does it: the time from the switch until the new
// motion's first frames are baked (playback may show frames 0 to 1), with
// the dance looping (three physics passes) on the first motion and plain on
// the second, and no bake cache.
//
//   build/switch_bench [MODEL ...] [DANCE.vmd]
//
// Counters: switch_ms (the switch to the first frames, wall clock) and
// stop_ms (the release of the model, which stops both bakes).
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_models.h"
#include "runtime/model_system.h"
#include "runtime/streamed_bake.h"
#include "platform/file.h"

namespace fs = std::filesystem;

namespace {

std::string g_dance = std::string(TANDORIA_TESTDATA_DIR) + "/vmd/wavefile_v2.vmd";

double MsSince(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// The dance twice beside a copy of the model: "<stem>000L.vmd" (looping)
// and "<stem>001.vmd"; the paths of the two motions.
std::vector<std::string> WriteMotions(const std::string& model, const std::string& folder) {
  fs::create_directories(folder);
  const std::string stem = fs::path(model).stem().string();
  const std::vector<std::string> motions = {folder + "/" + stem + "000L.vmd",
                                            folder + "/" + stem + "001.vmd"};
  for (const std::string& m : motions)
    fs::copy_file(g_dance, m, fs::copy_options::overwrite_existing);
  return motions;
}

void BM_Switch(benchmark::State& state, const std::string& model_path) {
  if (!bench_models::StartPlatform()) {
    state.SkipWithError("no headless platform");
    return;
  }
  const std::string folder = fs::temp_directory_path().string() + "/tandoria_switch_bench";
  MODEL_LOAD_SETTINGS& s = GlobalLoadSettings();
  s.motion_files = WriteMotions(model_path, folder);
  s.stream_bake = 1;
  s.bake_cache_dir.clear();
  double switch_ms = 0.0, stop_ms = 0.0;
  for (auto _ : state) {
    const int model = LoadModel(model_path);
    if (model < 0) {
      state.SkipWithError("the model did not load");
      break;
    }
    // The first motion's bake is well under way when the user switches.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const auto t0 = std::chrono::steady_clock::now();
    while (UpdateModelBake(model, 1, false) >= 0 && GetBakedTimeLimit(model, 1) == 0.0f) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    switch_ms += MsSince(t0);
    const auto t1 = std::chrono::steady_clock::now();
    DeleteModel(model);
    stop_ms += MsSince(t1);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["switch_ms"] = n > 0 ? switch_ms / n : 0.0;
  state.counters["stop_ms"] = n > 0 ? stop_ms / n : 0.0;
  s.motion_files.clear();
  s.stream_bake = 0;
  fs::remove_all(folder);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::vector<std::string> models = bench_models::ModelsAndMotion(argc, argv, g_dance);
  if (models.empty()) models = bench_models::ModelsFromCommandLine(1, argv);
  for (const std::string& path : models) {
    benchmark::RegisterBenchmark(("BM_Switch/" + bench_models::ModelLabel(path)).c_str(), BM_Switch,
                                 path)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3)
        ->UseRealTime();
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
