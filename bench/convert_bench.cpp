// Conversion of a generated read model of about 100,000 triangles, 300 bones
// and 4 weights per vertex into a model base: time per conversion, and the
// growth of the process's peak resident size during the first conversion.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "convert/convert_read_model.h"
#include "convert/model_base.h"
#include "readmodel/read_model.h"
#include "runtime/model_system.h"
#include "platform/handle.h"
#include "platform/log.h"

namespace {

constexpr int kGrid = 224;  // 224 x 224 positions, 2 x 223 x 223 = 99,458 triangles
constexpr int kBones = 300;
constexpr int kMaterials = 12;

// ru_maxrss is the process's high-water resident size, in kilobytes on Linux, and it never falls,
// so the difference between two readings shows only growth beyond the earlier peak.
long PeakRssKb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// A bone chain and one skinned grid mesh: each position is weighted by the
// four bones nearest to it along the grid's x axis.
void BuildModel(READ_MODEL& rm) {
  InitReadModel(rm);
  rm.file_path = "bench.pmx";
  rm.file_name = "bench";
  rm.pmx_family = 1;
  std::vector<READ_FRAME*> bones;
  READ_FRAME* parent = nullptr;
  // Each bone is the child of the one before it, so the bones form one chain: the root sits at the
  // origin and each later bone sits 0.1 above its parent.
  for (int b = 0; b < kBones; ++b) {
    parent = AddReadFrame(rm, ("bone" + std::to_string(b)).c_str(), parent);
    parent->translation = {0.0f, b == 0 ? 0.0f : 0.1f, 0.0f};
    bones.push_back(parent);
  }
  std::vector<READ_MATERIAL*> materials;
  for (int m = 0; m < kMaterials; ++m) {
    materials.push_back(AddReadMaterial(rm, ("mat" + std::to_string(m)).c_str()));
  }
  READ_MESH* mesh = AddReadMesh(rm, bones[0]);
  mesh->materials = materials;
  const int n = kGrid * kGrid;
  mesh->positions.resize(n);
  mesh->normals.assign(n, VECTOR3F{0, 0, -1});
  mesh->uvs[0].resize(n);
  mesh->edge_scales.assign(n, 1.0f);
  for (int y = 0; y < kGrid; ++y) {
    for (int x = 0; x < kGrid; ++x) {
      const int i = y * kGrid + x;
      mesh->positions[i] = {x * 0.1f, y * 0.1f, std::sin(x * 0.05f)};
      mesh->uvs[0][i] = {x / float(kGrid), y / float(kGrid), 0, 0};
    }
  }
  // A side of 224 positions has 223 quads, and each quad becomes two triangles. The faces are
  // reserved up front, three indices each, so the loop below can fill them by index.
  const int quads = (kGrid - 1) * (kGrid - 1);
  ReserveReadFaces(rm, *mesh, quads * 2, 3);
  int f = 0;
  for (int y = 0; y + 1 < kGrid; ++y) {
    for (int x = 0; x + 1 < kGrid; ++x) {
      const int a = y * kGrid + x, b = a + 1, c = a + kGrid, d = c + 1;
      const int tris[2][3] = {{a, c, b}, {b, c, d}};
      for (const auto& t : tris) {
        READ_FACE& face = mesh->faces[f++];
        face.index_count = 3;
        // This splits the rows evenly among the 12 materials. For example, y = 222 gives 2664 /
        // 223 = 11, so the slot never reaches 12.
        face.material_slot = y * kMaterials / (kGrid - 1);
        for (int k = 0; k < 3; ++k) {
          // One index serves the position, the normal and the first UV set, because all three
          // arrays hold one entry per grid position.
          face.position_indices[k] = face.normal_indices[k] = face.uv_indices[0][k] = t[k];
        }
      }
    }
  }
  std::vector<READ_SKINWEIGHT*> weights(kBones);
  for (int b = 0; b < kBones; ++b) {
    weights[b] = AddReadSkinWeight(rm);
    for (int i = 0; i < 4; ++i) weights[b]->offset_matrix.m[i][i] = 1.0f;
    // The offset is the identity with a y offset of -0.1 * b, the negative of bone b's height in
    // the chain.
    weights[b]->offset_matrix.m[3][1] = -0.1f * b;
    weights[b]->frame_index = bones[b]->index;
  }
  for (int y = 0; y < kGrid; ++y) {
    for (int x = 0; x < kGrid; ++x) {
      // This picks a window of four consecutive bones that slides along x, each bone weighted 0.25
      // so the four sum to 1. For example, x = 112 gives 112 * 296 / 223 = 148, so bones 148 to
      // 151. At x = 223 the value is already 296, so the min only guards the top.
      const int first = std::min(x * (kBones - 4) / (kGrid - 1), kBones - 4);
      for (int k = 0; k < 4; ++k) {
        weights[first + k]->weights.push_back({y * kGrid + x, 0.25f});
      }
    }
  }
  // Only skin weights that received any vertices are attached to the mesh.
  for (READ_SKINWEIGHT* w : weights) {
    if (!w->weights.empty()) mesh->skin_weights.push_back(w);
  }
}

void BM_ConvertReadModel(benchmark::State& state) {
  plat::LogSetEcho(false);
  // The handle kind is opened only when it is not open yet. The result is remembered so the end of
  // the run closes only what this run opened.
  const bool opened =
      !plat::IsHandleKindOpen(kModelBaseHandleKind) &&
      plat::OpenHandleKind(kModelBaseHandleKind, 32768, "３Ｄモデル", DeleteModelBaseRecord) == 0;
  auto rm = std::make_unique<READ_MODEL>();
  BuildModel(*rm);
  MODEL_LOAD_SETTINGS settings;
  settings.smoothing_angle = 1.5620697f;
  const long rss_before = PeakRssKb();
  // A value of -1 means not yet measured, so only the first conversion's peak growth is recorded.
  long rss_delta = -1;
  int32_t main_bytes = 0, vertex_bytes = 0, lists = 0;
  for (auto _ : state) {
    const int handle = ConvertReadModel(settings, *rm, "/tmp");
    if (handle < 0) {
      state.SkipWithError("conversion failed");
      break;
    }
    // Reading the sizes and deleting the handle stay out of the timed part. Deleting the handle
    // each iteration keeps handles and memory from piling up across conversions.
    state.PauseTiming();
    if (rss_delta < 0) rss_delta = PeakRssKb() - rss_before;
    const MODEL_BASE* base = LookupModelBase(handle);
    main_bytes = base->main_block_size;
    vertex_bytes = base->vertex_block_size;
    lists = static_cast<int32_t>(base->trilists.size());
    plat::DeleteHandle(handle);
    state.ResumeTiming();
  }
  state.counters["triangles"] = (kGrid - 1) * (kGrid - 1) * 2;
  state.counters["trilists"] = lists;
  state.counters["peak_rss_growth_MB"] = rss_delta / 1024.0;
  state.counters["main_block_MB"] = main_bytes / 1048576.0;
  state.counters["vertex_block_MB"] = vertex_bytes / 1048576.0;
  // The read model is built once, used by every conversion, and freed only after the last one.
  TermReadModel(*rm);
  if (opened) plat::CloseHandleKind(kModelBaseHandleKind);
}
BENCHMARK(BM_ConvertReadModel)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
