// The bake cache against the load without it. Each model is loaded as the
// viewer loads it (LoadModel, then the first stereo pair drawn and
// finished): with the motion baked into an empty cache (cold, once), with
// the motion read from the cache (warm) and without the motion (none), the
// last two alternated several times; plain and looping (the motion given
// as "<model stem>000L.vmd", three physics passes).
//
//   cache_bench [benchmark flags] [MOTION.vmd] [MODEL...]
//
// Defaults: the shared dance motion and the largest shared models with
// rigid bodies. Counters, in milliseconds per load (medians of the warm and
// none loads): cold (the whole bake in the load), cold_stream (the first
// dancing picture of a load whose bake streams, empty cache), cold_minus_none
// (cold_stream - none, the goal is at most 500), baked (until the streamed
// bake is done), bake_x_realtime (the motion's play time / baked), stop (the
// release of a model whose bake has just started), warm, none, warm_cpu and none_cpu (process CPU
// time, every thread), warm_x_none (warm / none, the goal is at most 1.1), warm_motion (the motion
// phase of a warm load: the entry read, checked, decompressed and added), entry_KB (the entry file)
// and peak_MB.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "app/stereo_rig.h"
#include "bench/bench_models.h"
#include "cache/bake_cache.h"
#include "cache/baked_motion.h"
#include "convert/key_sets.h"
#include "app/play_clock.h"
#include "runtime/animation_playback.h"
#include "runtime/model_system.h"
#include "runtime/streamed_bake.h"
#include "platform/file.h"
#include "platform/gpu.h"
#include "platform/load_phases.h"
#include "platform/screen.h"

namespace fs = std::filesystem;

namespace {

constexpr int kRepeats = 11;

std::string g_motion = std::string(TANDORIA_TESTDATA_DIR) + "/vmd/wavefile_v2.vmd";

struct LOAD_TIME {
  double wall_ms = 0.0;
  double cpu_ms = 0.0;
  double motion_ms = 0.0;
};

// One load as the viewer does it, with the settings as they stand.
LOAD_TIME TimeLoad(const std::string& model_path, bool* loaded) {
  STEREO_RIG rig;
  ResetStereoRig(rig);
  plat::EnableLoadPhases(true);
  const double cpu0 = bench_models::ProcessCpuMs();
  const auto t0 = std::chrono::steady_clock::now();
  const int model = LoadModel(model_path);
  if (model >= 0) {
    plat::ClearDrawScreen();
    DrawStereoPair(rig, bench_models::kWidth, bench_models::kHeight, {&model, 1});
    plat::FinishGpu();
  }
  LOAD_TIME t;
  t.wall_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  t.cpu_ms = bench_models::ProcessCpuMs() - cpu0;
  t.motion_ms = plat::GetLoadPhases().wall_ms[plat::kPhaseMotion];
  plat::EnableLoadPhases(false);
  *loaded = model >= 0;
  if (model >= 0) DeleteModel(model);
  return t;
}

// A load with the streamed bake and an empty cache, as the viewer starts:
// the time to the first dancing picture, the time until every motion is
// baked and in place, the motion's play time; then another such load
// released at once, the time its release (stopping the bake) takes.
struct STREAM_TIME {
  double first_ms = 0.0;
  double baked_ms = 0.0;
  double motion_ms = 0.0;
  double stop_ms = 0.0;
};

double MsSince(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

STREAM_TIME TimeStreamedLoad(const std::string& model_path, const std::string& cache_dir,
                             bool* loaded) {
  STEREO_RIG rig;
  ResetStereoRig(rig);
  STREAM_TIME t;
  fs::remove_all(cache_dir);
  auto t0 = std::chrono::steady_clock::now();
  int model = LoadModel(model_path);
  *loaded = model >= 0;
  if (model < 0) return t;
  const int slot = AttachAnimation(model, 0, -1, 0);
  SetAnimationTime(model, slot, 0.0f);
  plat::ClearDrawScreen();
  DrawStereoPair(rig, bench_models::kWidth, bench_models::kHeight, {&model, 1});
  plat::FinishGpu();
  t.first_ms = MsSince(t0);
  t.motion_ms = GetAnimationLength(model, slot) / kPlayFramesPerSecond * 1000.0;
  WaitForModelBake(model, MODEL_LOAD_PROGRESS{});
  t.baked_ms = MsSince(t0);
  DeleteModel(model);
  fs::remove_all(cache_dir);
  model = LoadModel(model_path);
  t0 = std::chrono::steady_clock::now();
  if (model >= 0) DeleteModel(model);
  t.stop_ms = MsSince(t0);
  return t;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

std::string Stem(const std::string& path) { return fs::path(path).stem().string(); }

uint64_t FolderBytes(const std::string& folder) {
  uint64_t bytes = 0;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) bytes += e.file_size(ec);
  return bytes;
}

void BM_Cache(benchmark::State& state, const std::string& model_path, bool looping) {
  if (!bench_models::StartPlatform()) {
    state.SkipWithError("no headless GL");
    return;
  }
  const std::string scratch =
      (fs::temp_directory_path() / ("tandoria_cache_bench_" + std::to_string(::getpid()))).string();
  const std::string cache_dir = scratch + "/cache";
  fs::create_directories(scratch);
  // A looping motion is named as the numbered search names it.
  std::string motion = g_motion;
  if (looping) {
    motion = scratch + "/" + Stem(model_path) + "000L.vmd";
    std::error_code ec;
    fs::remove(motion, ec);
    fs::create_symlink(fs::absolute(g_motion), motion, ec);
  }
  MODEL_LOAD_SETTINGS& settings = GlobalLoadSettings();
  const auto with_motion = [&] {
    settings.motion_files = {motion};
    settings.bake_cache_dir = cache_dir;
  };
  const auto without_motion = [&] {
    settings.motion_files.clear();
    settings.bake_cache_dir.clear();
  };
  bool ok = true;
  LOAD_TIME cold;
  STREAM_TIME streamed;
  std::vector<double> warm, warm_cpu, warm_motion, none, none_cpu;
  for (auto _ : state) {
    with_motion();
    settings.stream_bake = 1;
    streamed = TimeStreamedLoad(model_path, cache_dir, &ok);
    settings.stream_bake = 0;
    fs::remove_all(cache_dir);
    cold = TimeLoad(model_path, &ok);
    for (int i = 0; ok && i < kRepeats; ++i) {
      without_motion();
      const LOAD_TIME n = TimeLoad(model_path, &ok);
      none.push_back(n.wall_ms);
      none_cpu.push_back(n.cpu_ms);
      with_motion();
      const LOAD_TIME w = TimeLoad(model_path, &ok);
      warm.push_back(w.wall_ms);
      warm_cpu.push_back(w.cpu_ms);
      warm_motion.push_back(w.motion_ms);
    }
  }
  const uint64_t entry_bytes = FolderBytes(cache_dir);
  without_motion();
  fs::remove_all(scratch);
  if (!ok) {
    state.SkipWithError("the model does not load");
    return;
  }
  state.counters["cold"] = cold.wall_ms;
  state.counters["cold_stream"] = streamed.first_ms;
  state.counters["cold_minus_none"] = streamed.first_ms - Median(none);
  state.counters["baked"] = streamed.baked_ms;
  state.counters["bake_x_realtime"] = streamed.motion_ms / streamed.baked_ms;
  state.counters["stop"] = streamed.stop_ms;
  state.counters["warm"] = Median(warm);
  state.counters["none"] = Median(none);
  state.counters["warm_cpu"] = Median(warm_cpu);
  state.counters["none_cpu"] = Median(none_cpu);
  state.counters["warm_x_none"] = Median(warm) / Median(none);
  state.counters["warm_motion"] = Median(warm_motion);
  state.counters["entry_KB"] = static_cast<double>(entry_bytes) / 1024.0;
  state.counters["peak_MB"] = bench_models::PeakRssMb();
  state.SetLabel(bench_models::ModelLabel(model_path) + (looping ? " looping" : " plain"));
}

// The pieces of reading one entry, in thread CPU milliseconds: the file
// read, its checks and decompression, the decoding and the adding to a read
// model; then the key-set preparation the conversion runs on what was added
// (nothing: the motion search stores the keys prepared); and the entry's
// size (entry_KB).
void BM_ReadEntry(benchmark::State& state, const std::string& model_path) {
  const std::string scratch =
      (fs::temp_directory_path() / ("tandoria_cache_bench_" + std::to_string(::getpid()))).string();
  const std::string cache_dir = scratch + "/cache";
  bool ok = bench_models::StartPlatform();
  MODEL_LOAD_SETTINGS& settings = GlobalLoadSettings();
  settings.motion_files = {g_motion};
  settings.bake_cache_dir = cache_dir;
  if (ok) TimeLoad(model_path, &ok);
  settings.motion_files.clear();
  settings.bake_cache_dir.clear();
  std::string entry;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(cache_dir, ec)) entry = e.path().string();
  BAKE_CACHE_KEY key;
  uint64_t entry_bytes = 0;
  {
    std::vector<uint8_t> file;
    ok = ok && plat::ReadWholeFile(entry, file) == 0 && file.size() > kCacheEntryHeaderBytes;
    entry_bytes = file.size();
    if (ok) {
      for (int i = 0; i < 2; ++i) {
        for (int b = 0; b < 8; ++b) key.hash[i] |= uint64_t{file[24 + 8 * i + b]} << (8 * b);
      }
      key.bake_version = file[12] | file[13] << 8;
      key.engine_version = file[16] | file[17] << 8;
    }
  }
  double read_ms = 0, open_ms = 0, decode_ms = 0, attach_ms = 0, prepare_ms = 0;
  // Thread CPU time: the machine may be busy with other work.
  const auto lap = [](double& t0) {
    const double t1 = bench_models::ThreadCpuMs();
    const double ms = t1 - t0;
    t0 = t1;
    return ms;
  };
  for (auto _ : state) {
    if (!ok) break;
    READ_MODEL model;
    InitReadModel(model);
    double t0 = bench_models::ThreadCpuMs();
    std::vector<uint8_t> file;
    plat::ReadWholeFile(entry, file);
    read_ms += lap(t0);
    EntryBytes bytes;
    ok = OpenCacheEntry(file.data(), file.size(), key, bytes) == CacheEntryStatus::kOk;
    open_ms += lap(t0);
    BAKED_MOTION motion;
    ok = ok && DecodeBakedMotion(bytes.data(), bytes.size(), motion) == 0;
    decode_ms += lap(t0);
    ok = ok && AttachBakedMotion(model, motion, "Anim000", 0) != nullptr;
    attach_ms += lap(t0);
    PrepareKeySets(model);
    prepare_ms += lap(t0);
    TermReadModel(model);
  }
  fs::remove_all(scratch);
  if (!ok) {
    state.SkipWithError("no entry to read");
    return;
  }
  const auto avg = benchmark::Counter::kAvgIterations;
  state.counters["file_read"] = benchmark::Counter(read_ms, avg);
  state.counters["checks_unpack"] = benchmark::Counter(open_ms, avg);
  state.counters["decode"] = benchmark::Counter(decode_ms, avg);
  state.counters["attach"] = benchmark::Counter(attach_ms, avg);
  state.counters["prepare_keys"] = benchmark::Counter(prepare_ms, avg);
  state.counters["entry_KB"] = static_cast<double>(entry_bytes) / 1024.0;
  state.SetLabel(bench_models::ModelLabel(model_path));
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::vector<std::string> models = bench_models::ModelsAndMotion(argc, argv, g_motion);
  if (models.empty()) {
    const std::string data = TANDORIA_TESTDATA_DIR;
    models = {data + "/pmd/lat-miku/Lat式ミクVer2.31_Sailor夏服.pmd",
              data + "/pmx/hzeo-kaito/hzeoV3kaito_Fvr.pmx"};
  }
  for (const std::string& path : models) {
    benchmark::RegisterBenchmark(("BM_ReadEntry/" + bench_models::ModelLabel(path)).c_str(),
                                 BM_ReadEntry, path)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(5)
        ->UseRealTime();
    for (const bool looping : {false, true}) {
      const std::string name =
          "BM_Cache/" + bench_models::ModelLabel(path) + (looping ? "/looping" : "/plain");
      benchmark::RegisterBenchmark(name.c_str(), BM_Cache, path, looping)
          ->Unit(benchmark::kMillisecond)
          ->Iterations(1)
          ->UseRealTime();
    }
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
