// The mesh steps of the conversion on a generated skinned grid of about
// 100,000 triangles and 300 bones: normals made from the faces, position
// welding, face classification and partition, and a whole conversion with
// the optional vertex optimisation and normal recalculation switched on.
// Also the normals of a degenerate mesh whose faces all sit on the eight
// corners of one cube.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "convert/convert_read_model.h"
#include "convert/mesh_optimize.h"
#include "convert/mesh_partition.h"
#include "convert/model_base.h"
#include "convert/normals.h"
#include "readmodel/read_model.h"
#include "runtime/model_system.h"
#include "platform/handle.h"
#include "platform/log.h"

namespace {

constexpr int kGrid = 224;  // 2 x 223 x 223 = 99,458 triangles
constexpr int kBones = 300;
constexpr int kMaterials = 12;

// A wavy grid weighted to the four bones nearest along x, without normals
// (nothing welds: the welding benchmark measures the search).
std::unique_ptr<READ_MODEL> BuildModel() {
  auto rm = std::make_unique<READ_MODEL>();
  InitReadModel(*rm);
  READ_FRAME* root = AddReadFrame(*rm, "root", nullptr);
  std::vector<READ_FRAME*> bones;
  // Every bone is a direct child of the root, named b0 to b299.
  for (int b = 0; b < kBones; ++b)
    bones.push_back(AddReadFrame(*rm, ("b" + std::to_string(b)).c_str(), root));
  READ_MESH* mesh = AddReadMesh(*rm, root);
  for (int m = 0; m < kMaterials; ++m) {
    mesh->materials.push_back(AddReadMaterial(*rm, ("m" + std::to_string(m)).c_str()));
  }
  // 50,176 vertices in rows of kGrid; vertex (x, y) sits at index y * kGrid + x.
  const int n = kGrid * kGrid;
  mesh->positions.resize(static_cast<size_t>(n));
  mesh->uvs[0].resize(static_cast<size_t>(n));
  for (int y = 0; y < kGrid; ++y) {
    for (int x = 0; x < kGrid; ++x) {
      const size_t i = static_cast<size_t>(y * kGrid + x);
      // Spacing of 0.1 in x and y with a sine-cosine height, so the face normals vary and no two
      // positions coincide.
      mesh->positions[i] = {x * 0.1f, y * 0.1f, std::sin(x * 0.05f) * std::cos(y * 0.07f)};
      mesh->uvs[0][i] = {x / float(kGrid), y / float(kGrid), 0, 0};
    }
  }
  const int quads = (kGrid - 1) * (kGrid - 1);
  // Sizes the face list for all 99,458 triangles up front; the loop below writes mesh->faces[f] by
  // index and relies on that size.
  ReserveReadFaces(*rm, *mesh, quads * 2, 3);
  int f = 0;
  for (int y = 0; y + 1 < kGrid; ++y) {
    for (int x = 0; x + 1 < kGrid; ++x) {
      // Corners of one quad: a, its right neighbour b, c one row below a, and d diagonal to a.
      const int a = y * kGrid + x, b = a + 1, c = a + kGrid, d = c + 1;
      // Both triangles share the edge b-c and keep the same winding.
      const int tris[2][3] = {{a, c, b}, {b, c, d}};
      for (const auto& t : tris) {
        READ_FACE& face = mesh->faces[static_cast<size_t>(f++)];
        face.index_count = 3;
        // Bands of rows per material: y * 12 / 223 runs from 0 at y = 0 to 11 at y = 222, about
        // 18.6 rows per slot, so all twelve slots are used.
        face.material_slot = y * kMaterials / (kGrid - 1);
        // Positions and UV channel 0 use the same vertex index.
        for (int k = 0; k < 3; ++k) face.position_indices[k] = face.uv_indices[0][k] = t[k];
      }
    }
  }
  std::vector<READ_SKINWEIGHT*> weights(kBones);
  for (int b = 0; b < kBones; ++b) {
    weights[static_cast<size_t>(b)] = AddReadSkinWeight(*rm);
    // Sets the offset matrix's diagonal to one.
    for (int i = 0; i < 4; ++i) weights[static_cast<size_t>(b)]->offset_matrix.m[i][i] = 1.0f;
    // Weight set b belongs to bone b's frame.
    weights[static_cast<size_t>(b)]->frame_index = bones[static_cast<size_t>(b)]->index;
    mesh->skin_weights.push_back(weights[static_cast<size_t>(b)]);
  }
  for (int y = 0; y < kGrid; ++y) {
    for (int x = 0; x < kGrid; ++x) {
      // First of four consecutive bones, chosen by column as x * 296 / 223: x = 0 gives bones 0 to
      // 3 and x = 223 gives 296 to 299; the min keeps first + 3 within the 300 bones.
      const int first = std::min(x * (kBones - 4) / (kGrid - 1), kBones - 4);
      for (int k = 0; k < 4; ++k) {
        // Four equal weights of 0.25 add up to one for every vertex.
        weights[static_cast<size_t>(first + k)]->weights.push_back({y * kGrid + x, 0.25f});
      }
    }
  }
  return rm;
}

void BM_CreateReadMeshNormals(benchmark::State& state) {
  plat::LogSetEcho(false);
  auto rm = BuildModel();
  READ_MESH& mesh = *rm->meshes.first;
  for (auto _ : state) {
    // Runs on the same mesh every iteration; the counter afterwards reports the normals left by
    // the last run.
    if (CreateReadMeshNormals(*rm, mesh) != 0) state.SkipWithError("normals failed");
  }
  state.counters["normals"] = static_cast<double>(mesh.normals.size());
  TermReadModel(*rm);
}
BENCHMARK(BM_CreateReadMeshNormals)->Unit(benchmark::kMillisecond);

// The unit cube's twelve triangles repeated until the mesh has the given
// number of faces: every face shares its positions with thousands of others,
// so each edge is shared by many faces and the fan walk meets them all.
std::unique_ptr<READ_MODEL> BuildStackedCubes(int faces) {
  // Triangles over corner indices whose bits 0, 1 and 2 give x, y and z; each of the six cube
  // sides is two triangles.
  static const int kTriangles[12][3] = {{0, 4, 6}, {0, 6, 2}, {1, 3, 7}, {1, 7, 5},
                                        {0, 1, 5}, {0, 5, 4}, {2, 6, 7}, {2, 7, 3},
                                        {0, 2, 3}, {0, 3, 1}, {4, 5, 7}, {4, 7, 6}};
  auto rm = std::make_unique<READ_MODEL>();
  InitReadModel(*rm);
  READ_MESH* mesh = AddReadMesh(*rm, AddReadFrame(*rm, "root", nullptr));
  for (int i = 0; i < 8; ++i) {
    // Corner i has x from bit 0, y from bit 1 and z from bit 2, so corner 5 is (1, 0, 1).
    mesh->positions.push_back({float(i & 1), float((i >> 1) & 1), float((i >> 2) & 1)});
  }
  ReserveReadFaces(*rm, *mesh, faces, 3);
  for (int f = 0; f < faces; ++f) {
    READ_FACE& face = mesh->faces[static_cast<size_t>(f)];
    face.index_count = 3;
    // f % 12 cycles through the cube, so 10,000 faces are 833 whole cubes and four more triangles.
    for (int k = 0; k < 3; ++k) face.position_indices[k] = kTriangles[f % 12][k];
  }
  return rm;
}

void BM_NormalsOfFacesOnFewPositions(benchmark::State& state) {
  plat::LogSetEcho(false);
  auto rm = BuildStackedCubes(static_cast<int>(state.range(0)));
  READ_MESH& mesh = *rm->meshes.first;
  for (auto _ : state) {
    if (CreateReadMeshNormals(*rm, mesh) != 0) state.SkipWithError("normals failed");
  }
  state.counters["normals"] = static_cast<double>(mesh.normals.size());
  TermReadModel(*rm);
}
BENCHMARK(BM_NormalsOfFacesOnFewPositions)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_PartitionReadMesh(benchmark::State& state) {
  plat::LogSetEcho(false);
  auto rm = BuildModel();
  READ_MESH& mesh = *rm->meshes.first;
  // Reused across iterations; the list count below comes from the last partition.
  MESH_PARTITION part;
  for (auto _ : state) {
    if (PartitionReadMesh(*rm, mesh, part) != 0) state.SkipWithError("partition failed");
  }
  int lists = 0;
  // Adds up the planned triangle lists of every material.
  for (const MATERIAL_PARTITION& mp : part.materials) lists += PlannedTrilistCount(mp);
  state.counters["lists"] = lists;
  TermReadModel(*rm);
}
BENCHMARK(BM_PartitionReadMesh)->Unit(benchmark::kMillisecond);

void BM_WeldReadMeshPositions(benchmark::State& state) {
  plat::LogSetEcho(false);
  for (auto _ : state) {
    // Welding changes the mesh, so a fresh model is built each iteration with timing paused and
    // only the weld is measured.
    state.PauseTiming();
    auto rm = BuildModel();
    state.ResumeTiming();
    if (WeldReadMeshPositions(*rm, *rm->meshes.first) != 0) state.SkipWithError("welding failed");
    state.PauseTiming();
    TermReadModel(*rm);
    state.ResumeTiming();
  }
}
// Five fixed iterations, since every one rebuilds the model.
BENCHMARK(BM_WeldReadMeshPositions)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ConvertWithOptionalPasses(benchmark::State& state) {
  plat::LogSetEcho(false);
  // Opens the model base handle kind only when it is not open yet, and remembers that, so the
  // close at the end undoes only its own open.
  const bool opened =
      !plat::IsHandleKindOpen(kModelBaseHandleKind) &&
      plat::OpenHandleKind(kModelBaseHandleKind, 64, "model base", DeleteModelBaseRecord) == 0;
  MODEL_LOAD_SETTINGS settings;
  settings.smoothing_angle = 1.5620697f;
  settings.optimize_vertices = 1;
  settings.recalculate_normals = 1;
  for (auto _ : state) {
    state.PauseTiming();
    auto rm = BuildModel();
    state.ResumeTiming();
    const int handle = ConvertReadModel(settings, *rm, nullptr);
    state.PauseTiming();
    if (handle < 0) {
      state.SkipWithError("conversion failed");
    } else {
      // Trilist count of this conversion, read before its handle is deleted; the last iteration's
      // value remains.
      state.counters["trilists"] = static_cast<double>(LookupModelBase(handle)->trilists.size());
      plat::DeleteHandle(handle);
    }
    TermReadModel(*rm);
    state.ResumeTiming();
  }
  if (opened) plat::CloseHandleKind(kModelBaseHandleKind);
}
BENCHMARK(BM_ConvertWithOptionalPasses)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
