// Scenes of several models as a user runs them, the viewer as a whole
// process (bench/viewer_process.h), headless at 1600x900 with the bake cache
// empty:
// - BM_Scene/dancers:N: N dancers of one model, each dancing the dance, side
//   by side. "first picture": start, every load, every dancer's first frames
//   baked and the first stereo pair drawn (--frames 1). "baked": the same
//   run waiting for every bake to finish (a pose dump needs them), and
//   "bake" the difference. "frame": the stereo pair's time per frame once
//   all is baked (31 frames less 1, over 30). "peak MB": the process's peak
//   resident size once all is baked.
// - BM_Stage: a generated stage of 200,000 triangles in 500 materials,
//   alone, measured the same way.
// Usage: scene_bench [benchmark flags] [MODEL [DANCE]]; by default the
// shared test data's hzeoV3kaito_Fvr.pmx (with physics) and wavefile_v2.vmd.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/viewer_process.h"
#include "platform/file.h"
#include "platform/number_text.h"
#include "tools/fixtures/pmx_writer.h"

namespace {

using viewer_process::RUN_RESULT;
using viewer_process::RunViewerOnce;

constexpr int kCountedFrames = 30;
constexpr int kStageMaterials = 500;
constexpr int kQuadsAcross = 10, kQuadsDeep = 20;  // 400 triangles a material

struct SCENE_CASE {
  std::vector<std::string> args;  // the models, their motions and places
};

std::string g_model, g_dance;

// N dancers 8 units apart along x, centred on the origin.
SCENE_CASE Dancers(int count) {
  SCENE_CASE c;
  for (int i = 0; i < count; ++i) {
    if (i > 0) c.args.push_back("--model");
    c.args.push_back(g_model);
    c.args.push_back("--motion");
    c.args.push_back(g_dance);
    const float x = 8.0f * (static_cast<float>(i) - 0.5f * static_cast<float>(count - 1));
    c.args.push_back("--place");
    c.args.push_back(plat::ShortestText(x) + ",0");  // a dot under any locale
  }
  return c;
}

RUN_RESULT Run(const SCENE_CASE& c, int frames, const std::string& dump) {
  std::vector<std::string> args = {"--headless", "--no-cache", "--frames", std::to_string(frames)};
  if (!dump.empty()) {
    args.push_back("--dump-pose");
    args.push_back(dump);
  }
  args.insert(args.end(), c.args.begin(), c.args.end());
  return RunViewerOnce(args);
}

void BM_Scene(benchmark::State& state, SCENE_CASE c) {
  char dump[] = "/tmp/tandoria-scene-bench-XXXXXX";
  const int fd = mkstemp(dump);
  if (fd >= 0) close(fd);
  double first = 0, baked = 0, frames = 0, peak = 0;
  for (auto _ : state) {
    const RUN_RESULT a = Run(c, 1, "");
    const RUN_RESULT b = Run(c, 1, dump);
    const RUN_RESULT f = Run(c, 1 + kCountedFrames, dump);
    if (!a.ok || !b.ok || !f.ok) {
      state.SkipWithError("the viewer run failed");
      break;
    }
    first += a.wall_ms;
    baked += b.wall_ms;
    frames += (f.wall_ms - b.wall_ms) / kCountedFrames;
    peak += static_cast<double>(b.max_rss_kb) / 1024.0;
  }
  std::remove(dump);
  const auto average = [](double total) {
    return benchmark::Counter(total, benchmark::Counter::kAvgIterations);
  };
  state.counters["first picture ms"] = average(first);
  state.counters["baked ms"] = average(baked);
  state.counters["bake ms"] = average(baked - first);
  state.counters["frame ms"] = average(frames);
  state.counters["peak MB"] = average(peak);
}

// One patch of quads per material, the patches tiled over the floor in
// steps of height; one bone holds them all.
fixtures::PmxModelDesc Stage() {
  fixtures::PmxModelDesc d;
  d.bones.push_back(fixtures::PmxBoneDesc{});
  d.bones.back().name = "stage";
  for (int m = 0; m < kStageMaterials; ++m) {
    const float left = static_cast<float>(m % 25) * 4.0f - 50.0f;
    const float front = static_cast<float>(m / 25) * 4.0f - 40.0f;
    const float height = static_cast<float>(m % 7 + 1) * 0.05f;  // above the floor
    const uint32_t first = static_cast<uint32_t>(d.vertices.size());
    for (int z = 0; z <= kQuadsDeep; ++z) {
      for (int x = 0; x <= kQuadsAcross; ++x) {
        fixtures::PmxVertexDesc v;
        v.position = VECTOR3F{left + 0.4f * static_cast<float>(x), height,
                              front + 0.2f * static_cast<float>(z)};
        d.vertices.push_back(v);
      }
    }
    for (int z = 0; z < kQuadsDeep; ++z) {
      for (int x = 0; x < kQuadsAcross; ++x) {
        const uint32_t a = first + static_cast<uint32_t>(z * (kQuadsAcross + 1) + x);
        const uint32_t b = a + 1, c = a + kQuadsAcross + 1, e = c + 1;
        d.indices.insert(d.indices.end(), {a, c, b, b, c, e});
      }
    }
    fixtures::PmxMaterialDesc material;
    material.name = "tile" + std::to_string(m);
    material.diffuse = COLOR4F{0.3f + 0.001f * static_cast<float>(m), 0.4f, 0.5f, 1.0f};
    material.index_count = kQuadsAcross * kQuadsDeep * 6;
    d.materials.push_back(material);
  }
  return d;
}

std::string WriteStage() {
  char path[] = "/tmp/tandoria-stage-XXXXXX.pmx";
  const int fd = mkstemps(path, 4);
  if (fd < 0) return {};
  close(fd);
  const std::vector<uint8_t> bytes = fixtures::WritePmx(Stage());
  return plat::WriteWholeFile(path, bytes.data(), bytes.size()) == 0 ? path : std::string();
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  const std::string data = TANDORIA_TESTDATA_DIR;
  g_model = argc > 1 ? argv[1] : data + "/pmx/hzeo-kaito/hzeoV3kaito_Fvr.pmx";
  g_dance = argc > 2 ? argv[2] : data + "/vmd/wavefile_v2.vmd";
  for (int count : {1, 2, 4}) {
    benchmark::RegisterBenchmark(("BM_Scene/dancers:" + std::to_string(count)).c_str(), BM_Scene,
                                 Dancers(count))
        ->Unit(benchmark::kMillisecond)
        ->Iterations(2)
        ->UseRealTime();
  }
  const std::string stage = WriteStage();
  if (!stage.empty()) {
    benchmark::RegisterBenchmark("BM_Stage", BM_Scene, SCENE_CASE{{stage}})
        ->Unit(benchmark::kMillisecond)
        ->Iterations(2)
        ->UseRealTime();
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (!stage.empty() && !std::getenv("KEEP_STAGE")) std::remove(stage.c_str());
  return 0;
}
