// The motion bake of one model and one motion, without physics, with physics
// and with physics for a looping motion: VMD parsing and sampling, the bake
// loop (pose evaluation, world matrices, IK, physics, recording) and the
// key-set preparation that follows it at load time.
//
//   bake_bench [MODEL.pmx|MODEL.pmd] [MOTION.vmd] [benchmark flags]
//
// Defaults: the shared test model with leg IK and the shared dance motion.
// The counters split the time per bake: sampling (parse, conversion,
// what BakeMotion spends outside the loop), pose, matrices, ik,
// recording, setup (the loop's set-up and the matrix-key conversion) and
// keysets (PrepareKeySets); physics (the whole physics step) with bullet
// (Bullet's own world steps inside it), bullet_share (of the whole bake) and
// ms_per_frame (the bake per motion frame). bake_s and keysets_s are CPU seconds of the
// baking thread (the machine may be busy with other work); the split is
// measured in wall-clock laps and scaled to bake_s.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "readmodel/read_model.h"
#include "convert/key_sets.h"
#include "formats/pmd_reader.h"
#include "formats/pmx_reader.h"
#include "motion/bake_motion.h"
#include "motion/bake_timing.h"
#include "platform/file.h"
#include "platform/log.h"
#include "tools/fixtures/file_image.h"

namespace {

std::string g_model = std::string(TANDORIA_TESTDATA_DIR) + "/pmx/hzeo-kaito/hzeoV3kaito_F.pmx";
std::string g_motion = std::string(TANDORIA_TESTDATA_DIR) + "/vmd/wavefile_v2.vmd";

bool EndsWith(const std::string& s, const char* tail) {
  const std::string t(tail);
  return s.size() >= t.size() && s.compare(s.size() - t.size(), t.size(), t) == 0;
}

// One read model with its rig, as a reader leaves it before the motions.
struct LoadedModel {
  std::unique_ptr<fixtures::FileImage> image;
  std::unique_ptr<PMD_READ_STATE> pmd;
  std::unique_ptr<PMX_READ_STATE> pmx;
  READ_MODEL* model = nullptr;
  MODEL_RIG* rig = nullptr;

  bool Load(const std::vector<uint8_t>& bytes, const std::string& path) {
    image = std::make_unique<fixtures::FileImage>(bytes, path);
    if (EndsWith(path, ".pmd") || EndsWith(path, ".PMD")) {
      pmd = std::make_unique<PMD_READ_STATE>();
      if (ReadPmdModel(image->param, *pmd) != 0) return false;
      model = &pmd->model;
      rig = &pmd->rig;
    } else {
      pmx = std::make_unique<PMX_READ_STATE>();
      if (ReadPmxModel(image->param, *pmx) != 0) return false;
      model = &pmx->model;
      rig = &pmx->rig;
    }
    return true;
  }
};

// A progress hook as cheap as the viewer's between its pictures: it reads
// the clock and counts its calls.
struct ProgressCalls {
  int64_t calls = 0;
};
int CountProgress(void* user, int, int, float) {
  ++static_cast<ProgressCalls*>(user)->calls;
  benchmark::DoNotOptimize(std::chrono::steady_clock::now());
  return 0;
}

// physics: 0 none, 1 with the default gravity, 2 the same for a looping
// motion (three passes). report: the bake reports its progress to a hook.
void Bake(benchmark::State& state, int physics, bool report = false) {
  std::vector<uint8_t> model_bytes, motion_bytes;
  if (plat::ReadWholeFile(g_model, model_bytes) != 0 ||
      plat::ReadWholeFile(g_motion, motion_bytes) != 0) {
    state.SkipWithError(("cannot read " + g_model + " or " + g_motion).c_str());
    return;
  }
  BAKE_TIMING timing;
  ProgressCalls calls;
  double cpu = 0.0, wall = 0.0, keysets = 0.0;
  int bones = 0, iks = 0, bodies = 0;
  for (auto _ : state) {
    state.PauseTiming();
    LoadedModel m;
    if (!m.Load(model_bytes, g_model)) {
      state.SkipWithError(("cannot read the model " + g_model).c_str());
      return;
    }
    bones = static_cast<int>(m.rig->bones.size());
    iks = static_cast<int>(m.rig->iks.size());
    bodies = static_cast<int>(m.rig->bodies.size());
    state.ResumeTiming();
    SetBakeTiming(&timing);
    const double c0 = ThreadCpuSeconds();
    const auto w0 = std::chrono::steady_clock::now();
    PHYSICS_BAKE_INFO info;
    info.loop = physics == 2 ? 1 : 0;
    info.passes = info.loop ? 3 : 1;
    const bool with_physics = physics != 0 && !m.rig->bodies.empty();
    BAKE_PROGRESS progress;
    progress.hook = MODEL_LOAD_PROGRESS{CountProgress, &calls};
    const int result =
        BakeMotion(*m.model, motion_bytes.data(), motion_bytes.size(), 0, "Anim000", m.rig,
                   with_physics ? &info : nullptr, report ? &progress : nullptr);
    const auto w1 = std::chrono::steady_clock::now();
    const double c1 = ThreadCpuSeconds();
    SetBakeTiming(nullptr);
    PrepareKeySets(*m.model);
    const double c2 = ThreadCpuSeconds();
    if (result != 0) {
      state.SkipWithError("the bake failed");
      return;
    }
    cpu += c1 - c0;
    wall += std::chrono::duration<double>(w1 - w0).count();
    keysets += c2 - c1;
    state.PauseTiming();
    m = LoadedModel{};  // freed outside the timing
    state.ResumeTiming();
  }
  // The laps are wall-clock time; scaled to the CPU time of the whole bake,
  // time other processes took from the thread drops out of the split.
  const double n = static_cast<double>(state.iterations());
  const double scale = wall > 0.0 ? cpu / wall / n : 0.0;
  const double loop =
      timing.pose + timing.matrices + timing.ik + timing.physics + timing.recording + timing.setup;
  state.counters["bake_s"] = cpu / n;
  state.counters["sampling_s"] = (wall - loop) * scale;
  state.counters["pose_s"] = timing.pose * scale;
  state.counters["matrices_s"] = timing.matrices * scale;
  state.counters["ik_s"] = timing.ik * scale;
  // The physics share: Bullet's own world steps against everything else in
  // the physics (sync, read-back, recording) and against the whole bake.
  state.counters["physics_s"] = timing.physics * scale;
  state.counters["bullet_s"] = timing.physics_steps * scale;
  state.counters["bullet_share"] = cpu > 0.0 ? timing.physics_steps * scale * n / cpu : 0.0;
  state.counters["ms_per_frame"] =
      timing.half_frames > 0
          ? cpu / n * 1e3 /
                (static_cast<double>(timing.half_frames) / n / 2.0 / (physics == 2 ? 3.0 : 1.0))
          : 0.0;
  state.counters["bodies"] = bodies;
  state.counters["recording_s"] = timing.recording * scale;
  state.counters["setup_s"] = timing.setup * scale;
  state.counters["keysets_s"] = keysets / n;
  state.counters["half_frames"] = static_cast<double>(timing.half_frames) / n;
  state.counters["bones"] = bones;
  state.counters["iks"] = iks;
  if (report) state.counters["progress_calls"] = static_cast<double>(calls.calls) / n;
}
void BM_BakeWithoutPhysics(benchmark::State& state) { Bake(state, 0); }
void BM_BakeWithPhysics(benchmark::State& state) { Bake(state, 1); }
void BM_BakeWithPhysicsLooping(benchmark::State& state) { Bake(state, 2); }
// The same bakes with the load's progress hook in place: its cost is the
// difference from the plain ones.
void BM_BakeWithoutPhysicsReporting(benchmark::State& state) { Bake(state, 0, true); }
void BM_BakeWithPhysicsReporting(benchmark::State& state) { Bake(state, 1, true); }
BENCHMARK(BM_BakeWithoutPhysics)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_BakeWithoutPhysicsReporting)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_BakeWithPhysics)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_BakeWithPhysicsReporting)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_BakeWithPhysicsLooping)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

// Model and motion paths come first; every other argument goes to the
// benchmark library.
int main(int argc, char** argv) {
  std::vector<char*> rest{argv[0]};
  int paths = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--", 0) == 0) {
      rest.push_back(argv[i]);
    } else if (paths++ == 0) {
      g_model = arg;
    } else {
      g_motion = arg;
    }
  }
  plat::LogSetEcho(false);
  int count = static_cast<int>(rest.size());
  benchmark::Initialize(&count, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
