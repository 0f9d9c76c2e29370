// The physics of one motion bake on a real model's rigid bodies and joints,
// without the rest of the bake: the model stands in its rest pose and sways
// its root bone from side to side while StepBakePhysics runs the settling
// steps and one step per half frame of a motion of 2810 frames (the length
// of the shared test dance). Reports Bullet's own step time against the
// whole (sync, read-back, recording are the rest).
//
// Usage: physics_bench [model.pmd|model.pmx] [benchmark flags]
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "math/matrix44.h"
#include "formats/pmd_file.h"
#include "formats/pmd_reader.h"
#include "formats/pmx_file.h"
#include "formats/pmx_reader.h"
#include "motion/physics_bake.h"
#include "platform/file.h"
#include "platform/log.h"
#include "tools/fixtures/file_image.h"

namespace {

constexpr uint32_t kFrames = 2810;
std::string g_model =
    std::string(TANDORIA_TESTDATA_DIR) + "/pmd/lat-miku/Lat式ミクVer2.31_Sailor夏服.pmd";

// The rest pose's world matrices, with the root bones moved by dx.
void PoseWorld(const MODEL_RIG& rig, BAKE_WORK& work, float dx) {
  for (size_t i = 0; i < rig.bones.size(); ++i) {
    const BAKE_BONE& b = rig.bones[i];
    const READ_FRAME* parent = b.frame ? b.frame->parent : nullptr;
    const BAKE_BONE* pb = parent ? parent->bone_info : nullptr;
    VECTOR3F t = b.rest_translation;
    if (!pb) t.x += dx;
    MATRIX44 local = Translation44(t);
    const ptrdiff_t p = pb ? pb - rig.bones.data() : -1;
    work.bones[i].world = p >= 0 && static_cast<size_t>(p) < i
                              ? Multiply44(local, work.bones[static_cast<size_t>(p)].world)
                              : local;
  }
}

template <class STATE>
void Run(benchmark::State& st, STATE& reader) {
  MODEL_RIG& rig = reader.rig;
  BAKE_WORK work;
  work.bones.resize(rig.bones.size());
  double bullet = 0.0, total = 0.0;
  for (auto _ : st) {
    const auto start = std::chrono::steady_clock::now();
    PoseWorld(rig, work, 0.0f);
    PHYSICS_BAKE bake;
    BeginBakePhysics(bake, rig, work, {0.0f, -98.0f, 0.0f}, 0, 1, kFrames);
    for (int32_t h = 0; h < bake.half_frames; ++h) {
      PoseWorld(rig, work, 2.0f * std::sin(static_cast<float>(h) * 0.05f));
      StepBakePhysics(bake, h, 0);
    }
    bullet += bake.step_seconds;
    EndBakePhysics(bake);
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  const double n = static_cast<double>(st.iterations());
  st.counters["bodies"] = static_cast<double>(rig.bodies.size());
  st.counters["joints"] = static_cast<double>(rig.joints.size());
  st.counters["bullet_ms"] = bullet / n * 1e3;
  st.counters["rest_ms"] = (total - bullet) / n * 1e3;
  st.counters["bullet_share"] = bullet / total;
  st.counters["ms_per_frame"] = total / n * 1e3 / kFrames;
}

void BM_PhysicsBake(benchmark::State& st) {
  std::vector<uint8_t> bytes;
  if (plat::ReadWholeFile(g_model, bytes) != 0) {
    st.SkipWithError(("cannot read " + g_model).c_str());
    return;
  }
  plat::LogSetEcho(false);
  fixtures::FileImage image(std::move(bytes), g_model, 0);
  if (IsPmdImage(image.param.file_image, image.param.file_size)) {
    PMD_READ_STATE reader;
    if (ReadPmdModel(image.param, reader) != 0) return st.SkipWithError("PMD read failed");
    Run(st, reader);
  } else {
    PMX_READ_STATE reader;
    if (ReadPmxModel(image.param, reader) != 0) return st.SkipWithError("PMX read failed");
    Run(st, reader);
  }
}
BENCHMARK(BM_PhysicsBake)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (argc > 1) g_model = argv[1];
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
