// Read-mesh optimisation: polygons turned into triangles and positions that
// are equal within a tolerance (with the same weights) welded into one.
#include "convert/mesh_optimize.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

#include "convert/hash_mix.h"
#include "convert/model_base.h"
#include "platform/log.h"

namespace {

constexpr float kWeldTolerance = 0.00001f;

void Log(const char* line) { plat::LogAdd("%s", line); }

// ------------------------------------------------------------ triangulation

int32_t* FaceList(READ_FACE& face, int list) {
  switch (list) {
    case 0: return face.position_indices;
    case 1: return face.normal_indices;
    case 2: return face.color_indices;
    default: return face.uv_indices[list - 3];
  }
}

// Points the eleven index lists of every face at their place in storage
// (list j of face i is the (11 i + j)-th list of capacity entries).
void BindFaceLists(std::vector<READ_FACE>& faces, std::vector<int32_t>& storage, size_t capacity) {
  int32_t* base = storage.data();
  for (size_t i = 0; i < faces.size(); ++i) {
    int32_t* lists = base + i * kReadFaceListCount * capacity;
    READ_FACE& f = faces[i];
    f.position_indices = lists;
    f.normal_indices = lists + capacity;
    f.color_indices = lists + 2 * capacity;
    for (int k = 0; k < kReadUvSetCount; ++k) f.uv_indices[k] = lists + (3 + k) * capacity;
  }
}

// Writes the triangle (a, b, c) of src's corners into dst, every per-corner
// list alike.
void CopyTriangle(READ_FACE& src, READ_FACE& dst, int a, int b, int c) {
  dst.index_count = 3;
  dst.triangle_count = 1;
  dst.material_slot = src.material_slot;
  dst.face_normal = src.face_normal;
  for (int j = 0; j < kReadFaceListCount; ++j) {
    const int32_t* from = FaceList(src, j);
    int32_t* to = FaceList(dst, j);
    to[0] = from[a];
    to[1] = from[b];
    to[2] = from[c];
  }
}

// ------------------------------------------------------------------ welding

// A position's weight digest and grid cell, and its number.
struct WELD_ENTRY {
  uint64_t digest;
  int64_t x, y, z;
  int32_t index;
};

bool WeldLess(const WELD_ENTRY& a, const WELD_ENTRY& b) {
  if (a.digest != b.digest) return a.digest < b.digest;
  if (a.x != b.x) return a.x < b.x;
  if (a.y != b.y) return a.y < b.y;
  if (a.z != b.z) return a.z < b.z;
  return a.index < b.index;
}

// Grid cell of a coordinate: twice the tolerance wide, so two coordinates
// within the tolerance lie in the same or neighbouring cells.
int64_t WeldCell(float v) {
  const double q = std::floor(static_cast<double>(v) / (2.0 * kWeldTolerance));
  return static_cast<int64_t>(std::clamp(q, -1e15, 1e15));
}

// An order-independent digest of a weight list: equal lists (as sets of
// pairs, the same length) digest alike.
uint64_t WeightDigest(const MESH_WEIGHT* pairs, size_t count) {
  uint64_t sum = Mix64(count);
  for (size_t i = 0; i < count; ++i) {
    uint32_t bits;
    std::memcpy(&bits, &pairs[i].weight, 4);
    sum += Mix64((static_cast<uint64_t>(static_cast<uint32_t>(pairs[i].bone)) << 32) | bits);
  }
  return sum;
}

bool SameWeightPair(const MESH_WEIGHT& a, const MESH_WEIGHT& b) {
  // Bit-exact on purpose: welding keeps apart weights that differ in any bit.
  // NOLINTNEXTLINE(bugprone-suspicious-memory-comparison)
  return a.bone == b.bone && std::memcmp(&a.weight, &b.weight, 4) == 0;
}

}  // namespace

// ======================================================================
// Triangulation

int TriangulateReadMesh(READ_MODEL& /*model*/, READ_MESH& mesh) {
  const int capacity = mesh.index_capacity;
  if (mesh.faces.empty()) return 0;
  if (capacity < 3 || mesh.index_storage.size() <
                          mesh.faces.size() * kReadFaceListCount * static_cast<size_t>(capacity)) {
    // Faces without index lists cannot be drawn: drop them all.
    mesh.faces.clear();
    mesh.index_storage.clear();
    return 0;
  }
  size_t kept = 0;
  size_t extra = 0;
  bool reshape = false;
  for (const READ_FACE& f : mesh.faces) {
    const int n = std::min(f.index_count, capacity);
    if (n < 3) {
      reshape = true;  // points and lines draw nothing
      continue;
    }
    if (n != f.index_count || n > 3) reshape = true;
    ++kept;
    extra += static_cast<size_t>(n - 3);
  }
  if (!reshape) return 0;
  const size_t total = kept + extra;
  if (total > static_cast<size_t>(std::numeric_limits<int32_t>::max() / kReadFaceListCount / 3)) {
    Log("Read Model Error : ３ポリ変換後のデータを格納するメモリ領域の確保に失敗しました\n");
    return -1;
  }
  try {
    std::vector<READ_FACE> faces(total);
    std::vector<int32_t> storage(total * kReadFaceListCount * 3);
    BindFaceLists(faces, storage, 3);
    // Every face keeps its first triangle in place; the rest are appended.
    size_t first = 0;
    size_t next = kept;
    for (READ_FACE& f : mesh.faces) {
      const int n = std::min(f.index_count, capacity);
      if (n < 3) continue;
      CopyTriangle(f, faces[first++], 0, 1, 2);
    }
    for (READ_FACE& f : mesh.faces) {
      const int n = std::min(f.index_count, capacity);
      if (n <= 3) continue;
      // Zigzag from both ends towards the middle, keeping the winding.
      int made = 1;
      int p = 0;
      int k = 2;
      int m = n - 1;
      for (;;) {
        CopyTriangle(f, faces[next++], p, k, m);
        if (++made == n - 2) break;
        CopyTriangle(f, faces[next++], m, k, k + 1);
        if (++made == n - 2) break;
        p = m;
        k = k + 1;
        m = m - 1;
      }
    }
    mesh.faces.swap(faces);
    mesh.index_storage.swap(storage);
    mesh.index_capacity = 3;
  } catch (const std::exception&) {  // bad_alloc or length_error
    Log("Read Model Error : ３ポリ変換後のデータを格納するメモリ領域の確保に失敗しました\n");
    return -1;
  }
  return 0;
}

// ======================================================================
// Position welding

namespace {

// Per position its (bone reference, weight) pairs from the weight lists:
// pairs[start[i] .. start[i + 1]).
struct WELD_PAIRS {
  std::vector<int32_t> start;
  std::vector<MESH_WEIGHT> pairs;

  size_t Count(size_t i) const { return static_cast<size_t>(start[i + 1] - start[i]); }
  const MESH_WEIGHT* Of(size_t i) const { return pairs.data() + start[i]; }
};

// Gathers the pairs of the mesh's n positions. Throws bad_alloc.
void GatherWeldPairs(const READ_MESH& mesh, size_t n, WELD_PAIRS& wp) {
  std::vector<int32_t>& start = wp.start;
  start.assign(n + 1, 0);
  for (const READ_SKINWEIGHT* sw : mesh.skin_weights) {
    if (!sw) continue;
    for (const READ_WEIGHT& w : sw->weights) {
      if (w.position >= 0 && static_cast<size_t>(w.position) < n) ++start[w.position + 1];
    }
  }
  for (size_t i = 0; i < n; ++i) start[i + 1] += start[i];
  wp.pairs.assign(static_cast<size_t>(start[n]), MESH_WEIGHT{});
  std::vector<int32_t> fill(start.begin(), start.end() - 1);
  for (size_t b = 0; b < mesh.skin_weights.size(); ++b) {
    const READ_SKINWEIGHT* sw = mesh.skin_weights[b];
    if (!sw) continue;
    for (const READ_WEIGHT& w : sw->weights) {
      if (w.position >= 0 && static_cast<size_t>(w.position) < n) {
        wp.pairs[static_cast<size_t>(fill[w.position]++)] = {static_cast<int32_t>(b), w.weight};
      }
    }
  }
}

// True when positions i and g lie within the tolerance on every axis and
// carry the same weight pairs (in any order).
bool SameWeldPosition(const READ_MESH& mesh, const WELD_PAIRS& wp, size_t i, size_t g) {
  const VECTOR3F& a = mesh.positions[i];
  const VECTOR3F& b = mesh.positions[g];
  if (!(std::fabs(a.x - b.x) <= kWeldTolerance && std::fabs(a.y - b.y) <= kWeldTolerance &&
        std::fabs(a.z - b.z) <= kWeldTolerance)) {
    return false;
  }
  const size_t count = wp.Count(i);
  if (count != wp.Count(g)) return false;
  const MESH_WEIGHT* pi = wp.Of(i);
  const MESH_WEIGHT* pg = wp.Of(g);
  for (size_t a_i = 0; a_i < count; ++a_i) {
    bool found = false;
    for (size_t b_i = 0; b_i < count && !found; ++b_i) found = SameWeightPair(pi[a_i], pg[b_i]);
    if (!found) return false;
  }
  return true;
}

// Positions sorted by weight digest, grid cell and number: the candidates
// of a position lie in nine runs, one per neighbouring x and y cell, each
// run spanning three z cells. keys: per position its entry; hashed: 1 for
// the finite positions (the only ones sorted). Throws bad_alloc.
struct WELD_GRID {
  std::vector<WELD_ENTRY> keys;
  std::vector<uint8_t> hashed;
  std::vector<WELD_ENTRY> sorted;
};

void SortWeldGrid(const READ_MESH& mesh, const WELD_PAIRS& wp, size_t n, WELD_GRID& grid) {
  grid.keys.assign(n, WELD_ENTRY{});
  grid.hashed.assign(n, 0);
  grid.sorted.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    const VECTOR3F& p = mesh.positions[i];
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) continue;
    grid.keys[i] = {WeightDigest(wp.Of(i), wp.Count(i)), WeldCell(p.x), WeldCell(p.y),
                    WeldCell(p.z), static_cast<int32_t>(i)};
    grid.hashed[i] = 1;
    grid.sorted.push_back(grid.keys[i]);
  }
  std::sort(grid.sorted.begin(), grid.sorted.end(), WeldLess);
}

// For every position the earlier position it merges into (-1 for a kept
// one). False when no position merges. Throws bad_alloc.
bool FindWeldTargets(const READ_MESH& mesh, const WELD_PAIRS& wp, const WELD_GRID& grid, size_t n,
                     std::vector<int32_t>& target) {
  target.assign(n, -1);
  bool merged_any = false;
  for (size_t i = 0; i < n; ++i) {
    if (target[i] >= 0 || !grid.hashed[i]) continue;
    const WELD_ENTRY& k = grid.keys[i];
    for (int64_t dx = -1; dx <= 1; ++dx) {
      for (int64_t dy = -1; dy <= 1; ++dy) {
        const WELD_ENTRY from{k.digest, k.x + dx, k.y + dy, k.z - 1, -1};
        for (auto it = std::lower_bound(grid.sorted.begin(), grid.sorted.end(), from, WeldLess);
             it != grid.sorted.end() && it->digest == k.digest && it->x == from.x &&
             it->y == from.y && it->z <= k.z + 1;
             ++it) {
          const auto g = static_cast<size_t>(it->index);
          if (g <= i || target[g] >= 0) continue;
          if (SameWeldPosition(mesh, wp, i, g)) {
            target[g] = static_cast<int32_t>(i);
            merged_any = true;
          }
        }
      }
    }
  }
  return merged_any;
}

// New numbers: kept positions in order; merged ones take their keeper's.
// The number of positions kept.
int32_t RenumberWelded(const std::vector<int32_t>& target, std::vector<int32_t>& renumber) {
  const size_t n = target.size();
  renumber.assign(n, 0);
  int32_t kept = 0;
  for (size_t i = 0; i < n; ++i) {
    if (target[i] < 0) renumber[i] = kept++;
  }
  for (size_t i = 0; i < n; ++i) {
    if (target[i] >= 0) renumber[i] = renumber[target[i]];
  }
  return kept;
}

// Points the faces, the weights and the shapes of the mesh at the new
// position numbers; a merged position's weights drop to 0.
void RemapWeldedUsers(READ_MODEL& model, READ_MESH& mesh, const std::vector<int32_t>& target,
                      const std::vector<int32_t>& renumber) {
  const size_t n = target.size();
  auto remap = [&](int32_t& index) {
    if (index >= 0 && static_cast<size_t>(index) < n) index = renumber[index];
  };
  for (READ_FACE& f : mesh.faces) {
    const int count = std::min(f.index_count, mesh.index_capacity);
    for (int c = 0; c < count; ++c) remap(f.position_indices[c]);
  }
  for (READ_SKINWEIGHT* sw : mesh.skin_weights) {
    if (!sw) continue;
    for (READ_WEIGHT& w : sw->weights) {
      if (w.position < 0 || static_cast<size_t>(w.position) >= n) continue;
      if (target[w.position] >= 0) w.weight = 0.0f;
      w.position = renumber[w.position];
    }
  }
  // Shapes move positions of this mesh: keep them on the renumbered ones.
  for (READ_SHAPE* s = model.shapes.first; s; s = s->next) {
    if (s->target_mesh != &mesh) continue;
    for (READ_SHAPE_VERTEX& v : s->vertices) remap(v.position);
  }
}

// Moves the kept positions (with their edge scales and spherical-blend
// records) to their new numbers and drops the rest.
void CompactWeldedPositions(READ_MESH& mesh, const std::vector<int32_t>& target,
                            const std::vector<int32_t>& renumber, int32_t kept) {
  const size_t n = target.size();
  const bool has_edges = mesh.edge_scales.size() >= n;
  const bool has_sdef = mesh.sdef.size() >= n;
  for (size_t i = 0; i < n; ++i) {
    if (target[i] >= 0) continue;
    mesh.positions[static_cast<size_t>(renumber[i])] = mesh.positions[i];
    if (has_edges) mesh.edge_scales[static_cast<size_t>(renumber[i])] = mesh.edge_scales[i];
    if (has_sdef) mesh.sdef[static_cast<size_t>(renumber[i])] = mesh.sdef[i];
  }
  mesh.positions.resize(static_cast<size_t>(kept));
  if (has_edges) mesh.edge_scales.resize(static_cast<size_t>(kept));
  if (has_sdef) mesh.sdef.resize(static_cast<size_t>(kept));
}

}  // namespace

int WeldReadMeshPositions(READ_MODEL& model, READ_MESH& mesh) {
  const size_t n = mesh.positions.size();
  if (n < 2) return 0;
  try {
    WELD_PAIRS pairs;
    GatherWeldPairs(mesh, n, pairs);
    WELD_GRID grid;
    SortWeldGrid(mesh, pairs, n, grid);
    std::vector<int32_t> target;
    if (!FindWeldTargets(mesh, pairs, grid, n, target)) return 0;
    std::vector<int32_t> renumber;
    const int32_t kept = RenumberWelded(target, renumber);
    RemapWeldedUsers(model, mesh, target, renumber);
    CompactWeldedPositions(mesh, target, renumber, kept);
  } catch (const std::bad_alloc&) {
    Log("Read Model Convert Error : "
        "頂点最適化処理で使用するテンポラリバッファの確保に失敗しました\n");
    return -1;
  }
  return 0;
}
