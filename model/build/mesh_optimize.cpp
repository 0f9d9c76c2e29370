// Mesh optimisation: triangulation, position welding, face classification
// and partition of a read mesh into planned triangle lists, and the two
// whole-model passes over a built model base (skin-bone merging, vertex
// optimisation). Building and filling the lists themselves is in trilist.cpp.
#include "model/build/mesh_optimize.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <string_view>
#include <unordered_map>

#include "model/build/trilist.h"
#include "platform/log.h"

namespace {

constexpr uint16_t kNoList = 0xFFFF;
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

uint64_t Mix64(uint64_t v) {
  v ^= v >> 33;
  v *= 0xff51afd7ed558ccdull;
  v ^= v >> 33;
  v *= 0xc4ceb9fe1a85ec53ull;
  v ^= v >> 33;
  return v;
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

// ---------------------------------------------------------------- partition

int CeilDiv(int64_t a, int64_t b) { return static_cast<int>((a + b - 1) / b); }

// The skin-4 or skin-8 lists of one material while faces are dealt out.
struct LIST_DEALER {
  std::vector<TRILIST_PLAN>* plans = nullptr;
  std::vector<std::vector<uint16_t>> sorted_bones;  // per list, for membership
  std::vector<std::vector<int32_t>> lists_of_bone;  // per bone, lists holding it
  std::vector<int32_t> open_lists;                  // lists with fewer than 54 bones, ascending

  bool Holds(int list, uint16_t bone) const {
    const auto& s = sorted_bones[static_cast<size_t>(list)];
    return std::binary_search(s.begin(), s.end(), bone);
  }

  void AddBone(int list, uint16_t bone) {
    TRILIST_PLAN& plan = (*plans)[static_cast<size_t>(list)];
    plan.bones[plan.bone_count++] = bone;
    auto& s = sorted_bones[static_cast<size_t>(list)];
    s.insert(std::upper_bound(s.begin(), s.end(), bone), bone);
    lists_of_bone[bone].push_back(list);
  }

  int NewList() {
    TRILIST_PLAN plan{};
    plans->push_back(plan);
    sorted_bones.emplace_back();
    open_lists.push_back(static_cast<int>(plans->size()) - 1);
    return static_cast<int>(plans->size()) - 1;
  }

  static bool Room(const TRILIST_PLAN& plan, int triangles) {
    return (static_cast<int64_t>(plan.triangle_count) + triangles) * 3 < kTrilistMaxIndices;
  }

  // Offers the missing bones of the face to a list that has triangle room;
  // bones taken stay even when the list runs out of room.
  bool Offer(int list, const std::vector<uint16_t>& bones) {
    TRILIST_PLAN& plan = (*plans)[static_cast<size_t>(list)];
    for (uint16_t b : bones) {
      if (Holds(list, b)) continue;
      if (plan.bone_count >= kTrilistMaxBones) return false;
      AddBone(list, b);
    }
    return true;
  }

  // Places a face with these bones (ascending, at most 24) and triangles;
  // the list number.
  int Place(const std::vector<uint16_t>& bones, int triangles) {
    const auto& plan_list = *plans;
    // 1. The first list that already holds every bone and has room.
    int best = -1;
    if (!bones.empty()) {
      const std::vector<int32_t>* fewest = &lists_of_bone[bones[0]];
      for (uint16_t b : bones) {
        if (lists_of_bone[b].size() < fewest->size()) fewest = &lists_of_bone[b];
      }
      for (int32_t list : *fewest) {
        if (best >= 0 && list >= best) continue;
        if (!Room(plan_list[static_cast<size_t>(list)], triangles)) continue;
        bool all = true;
        for (uint16_t b : bones) {
          if (!Holds(list, b)) {
            all = false;
            break;
          }
        }
        if (all) best = list;
      }
    } else {
      for (size_t i = 0; i < plan_list.size(); ++i) {
        if (Room(plan_list[i], triangles)) {
          best = static_cast<int>(i);
          break;
        }
      }
    }
    if (best >= 0) return best;
    // 2. The first list that can take the missing bones; lists whose table is
    // full cannot take any and are dropped from the candidates for good.
    if (plans->empty()) NewList();
    for (int pass = 0;; ++pass) {
      size_t kept = 0;
      int accepted = -1;
      for (size_t i = 0; i < open_lists.size(); ++i) {
        const int list = open_lists[i];
        if (accepted < 0 && Room(plan_list[static_cast<size_t>(list)], triangles) &&
            Offer(list, bones)) {
          accepted = list;
        }
        if (plan_list[static_cast<size_t>(list)].bone_count < kTrilistMaxBones) {
          open_lists[kept++] = list;
        }
      }
      open_lists.resize(kept);
      // 3. One more list, then the same again (an empty list takes any
      // face of up to 24 bones, so the second pass always succeeds).
      if (accepted >= 0 || pass > 0) return accepted;
      NewList();
    }
  }
};

// ------------------------------------------------------- skin-bone merging

struct BoneKey {
  int32_t target;
  uint8_t matrix[sizeof(MATRIX34)];
  bool operator==(const BoneKey& o) const {
    return target == o.target && std::memcmp(matrix, o.matrix, sizeof matrix) == 0;
  }
};

struct BoneKeyHash {
  size_t operator()(const BoneKey& k) const {
    std::string_view bytes(reinterpret_cast<const char*>(k.matrix), sizeof k.matrix);
    return std::hash<std::string_view>()(bytes) ^ Mix64(static_cast<uint32_t>(k.target));
  }
};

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

int WeldReadMeshPositions(READ_MODEL& model, READ_MESH& mesh) {
  const size_t n = mesh.positions.size();
  if (n < 2) return 0;
  try {
    // Per position its (bone reference, weight) pairs from the weight lists.
    std::vector<int32_t> start(n + 1, 0);
    for (const READ_SKINWEIGHT* sw : mesh.skin_weights) {
      if (!sw) continue;
      for (const READ_WEIGHT& w : sw->weights) {
        if (w.position >= 0 && static_cast<size_t>(w.position) < n) ++start[w.position + 1];
      }
    }
    for (size_t i = 0; i < n; ++i) start[i + 1] += start[i];
    std::vector<MESH_WEIGHT> pairs(static_cast<size_t>(start[n]));
    {
      std::vector<int32_t> fill(start.begin(), start.end() - 1);
      for (size_t b = 0; b < mesh.skin_weights.size(); ++b) {
        const READ_SKINWEIGHT* sw = mesh.skin_weights[b];
        if (!sw) continue;
        for (const READ_WEIGHT& w : sw->weights) {
          if (w.position >= 0 && static_cast<size_t>(w.position) < n) {
            pairs[static_cast<size_t>(fill[w.position]++)] = {static_cast<int32_t>(b), w.weight};
          }
        }
      }
    }
    auto count_of = [&](size_t i) { return static_cast<size_t>(start[i + 1] - start[i]); };
    auto pairs_of = [&](size_t i) { return pairs.data() + start[i]; };
    auto same = [&](size_t i, size_t g) {
      const VECTOR3F& a = mesh.positions[i];
      const VECTOR3F& b = mesh.positions[g];
      if (!(std::fabs(a.x - b.x) <= kWeldTolerance && std::fabs(a.y - b.y) <= kWeldTolerance &&
            std::fabs(a.z - b.z) <= kWeldTolerance)) {
        return false;
      }
      const size_t count = count_of(i);
      if (count != count_of(g)) return false;
      const MESH_WEIGHT* pi = pairs_of(i);
      const MESH_WEIGHT* pg = pairs_of(g);
      for (size_t a_i = 0; a_i < count; ++a_i) {
        bool found = false;
        for (size_t b_i = 0; b_i < count && !found; ++b_i) found = SameWeightPair(pi[a_i], pg[b_i]);
        if (!found) return false;
      }
      return true;
    };

    // Positions sorted by weight digest, grid cell and number: the
    // candidates of a position lie in nine runs, one per neighbouring x and y
    // cell, each run spanning three z cells.
    std::vector<WELD_ENTRY> keys(n);
    std::vector<uint8_t> hashed(n, 0);
    std::vector<WELD_ENTRY> sorted;
    sorted.reserve(n);
    for (size_t i = 0; i < n; ++i) {
      const VECTOR3F& p = mesh.positions[i];
      if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) continue;
      keys[i] = {WeightDigest(pairs_of(i), count_of(i)), WeldCell(p.x), WeldCell(p.y),
                 WeldCell(p.z), static_cast<int32_t>(i)};
      hashed[i] = 1;
      sorted.push_back(keys[i]);
    }
    std::sort(sorted.begin(), sorted.end(), WeldLess);

    std::vector<int32_t> target(n, -1);  // the position a merged one went into
    bool merged_any = false;
    for (size_t i = 0; i < n; ++i) {
      if (target[i] >= 0 || !hashed[i]) continue;
      const WELD_ENTRY& k = keys[i];
      for (int64_t dx = -1; dx <= 1; ++dx) {
        for (int64_t dy = -1; dy <= 1; ++dy) {
          const WELD_ENTRY from{k.digest, k.x + dx, k.y + dy, k.z - 1, -1};
          for (auto it = std::lower_bound(sorted.begin(), sorted.end(), from, WeldLess);
               it != sorted.end() && it->digest == k.digest && it->x == from.x && it->y == from.y &&
               it->z <= k.z + 1;
               ++it) {
            const auto g = static_cast<size_t>(it->index);
            if (g <= i || target[g] >= 0) continue;
            if (same(i, g)) {
              target[g] = static_cast<int32_t>(i);
              merged_any = true;
            }
          }
        }
      }
    }
    if (!merged_any) return 0;

    // New numbers: kept positions in order; merged ones take their keeper's.
    std::vector<int32_t> renumber(n);
    int32_t kept = 0;
    for (size_t i = 0; i < n; ++i) {
      if (target[i] < 0) renumber[i] = kept++;
    }
    for (size_t i = 0; i < n; ++i) {
      if (target[i] >= 0) renumber[i] = renumber[target[i]];
    }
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
  } catch (const std::bad_alloc&) {
    Log("Read Model Convert Error : "
        "頂点最適化処理で使用するテンポラリバッファの確保に失敗しました\n");
    return -1;
  }
  return 0;
}

// ======================================================================
// Classification and partition

namespace {

// Per position its bones with a weight above 0, ascending, each once (a bone
// listing a position twice keeps the later weight); sets the most weights of
// one position. Throws on allocation failure, with stage naming the step.
void GatherPositionWeights(const READ_MESH& mesh, MESH_PARTITION& partition, const char*& stage) {
  const size_t position_count = mesh.positions.size();
  const size_t bone_count = mesh.skin_weights.size();
  stage = "Read Model Convert Error : 頂点へのボーンの影響に関するデータの初期化に失敗しました\n";
  std::vector<int32_t> raw_start(position_count + 1, 0);
  for (const READ_SKINWEIGHT* sw : mesh.skin_weights) {
    if (!sw) continue;
    for (const READ_WEIGHT& w : sw->weights) {
      if (w.weight > 0.0f && w.position >= 0 && static_cast<size_t>(w.position) < position_count) {
        ++raw_start[w.position + 1];
      }
    }
  }
  for (size_t i = 0; i < position_count; ++i) raw_start[i + 1] += raw_start[i];
  stage =
      "Read Model Convert Error : "
      "頂点へのボーンの影響値の情報を格納するメモリの確保に失敗しました\n";
  std::vector<MESH_WEIGHT> raw(static_cast<size_t>(raw_start[position_count]));
  {
    std::vector<int32_t> fill(raw_start.begin(), raw_start.end() - 1);
    for (size_t b = 0; b < bone_count; ++b) {
      const READ_SKINWEIGHT* sw = mesh.skin_weights[b];
      if (!sw) continue;
      for (const READ_WEIGHT& w : sw->weights) {
        if (w.weight > 0.0f && w.position >= 0 &&
            static_cast<size_t>(w.position) < position_count) {
          raw[static_cast<size_t>(fill[w.position]++)] = {static_cast<int32_t>(b), w.weight};
        }
      }
    }
  }
  partition.position_weight_start.assign(position_count + 1, 0);
  partition.position_weights.reserve(raw.size());
  for (size_t p = 0; p < position_count; ++p) {
    partition.position_weight_start[p] = static_cast<int32_t>(partition.position_weights.size());
    for (int32_t i = raw_start[p]; i < raw_start[p + 1]; ++i) {
      const MESH_WEIGHT& w = raw[static_cast<size_t>(i)];
      if (static_cast<int32_t>(partition.position_weights.size()) >
              partition.position_weight_start[p] &&
          partition.position_weights.back().bone == w.bone) {
        partition.position_weights.back().weight = w.weight;
      } else {
        partition.position_weights.push_back(w);
      }
    }
    partition.max_weights =
        std::max(partition.max_weights, static_cast<int32_t>(partition.position_weights.size()) -
                                            partition.position_weight_start[p]);
  }
  partition.position_weight_start[position_count] =
      static_cast<int32_t>(partition.position_weights.size());
}

// The face's bones (the union of its positions' bones, ascending, into
// bones) and its kind: rigid, skinned with up to 4 or 8 weights, or
// skin-free when a position has more or the bones fill no bone table.
uint8_t ClassifyFace(const READ_MESH& mesh, const READ_FACE& face, int corners,
                     const MESH_PARTITION& partition, std::vector<uint16_t>& bones) {
  const size_t position_count = mesh.positions.size();
  bones.clear();
  int most = 0;
  for (int c = 0; c < corners; ++c) {
    const int32_t p = face.position_indices[c];
    if (p < 0 || static_cast<size_t>(p) >= position_count) continue;
    const int32_t from = partition.position_weight_start[static_cast<size_t>(p)];
    const int32_t to = partition.position_weight_start[static_cast<size_t>(p) + 1];
    most = std::max(most, to - from);
    for (int32_t i = from; i < to; ++i) {
      bones.push_back(
          static_cast<uint16_t>(partition.position_weights[static_cast<size_t>(i)].bone));
    }
  }
  std::sort(bones.begin(), bones.end());
  bones.erase(std::unique(bones.begin(), bones.end()), bones.end());
  uint8_t kind = most == 0   ? kTrilistRigid
                 : most <= 4 ? kTrilistSkin4
                 : most <= 8 ? kTrilistSkin8
                             : kTrilistSkinFree;
  // A face whose bones cannot share one bone table is skin-free.
  if ((kind == kTrilistSkin4 || kind == kTrilistSkin8) &&
      bones.size() > static_cast<size_t>(kTrilistMaxBones)) {
    kind = kTrilistSkinFree;
  }
  return kind;
}

// Deals a skinned face to a list of its material and kind; -1 after the
// log line when no list can take it.
int PlaceSkinnedFace(size_t f, uint8_t kind, const std::vector<uint16_t>& bones, int triangles,
                     size_t bone_count, std::vector<LIST_DEALER>& dealers, size_t slot,
                     MESH_PARTITION& partition) {
  MATERIAL_PARTITION& mp = partition.materials[slot];
  if (dealers[2 * slot].lists_of_bone.empty()) {
    dealers[2 * slot].lists_of_bone.resize(bone_count);
    dealers[2 * slot + 1].lists_of_bone.resize(bone_count);
  }
  LIST_DEALER& dealer = dealers[2 * slot + (kind == kTrilistSkin8 ? 1 : 0)];
  const int list = dealer.Place(bones, triangles);
  if (list < 0) {
    // Only a polygon of more than 21833 triangles fits no list.
    Log("Read Model Convert Error : "
        "マテリアル毎のポリゴンデータを格納するメモリの確保に失敗しました\n");
    return -1;
  }
  (*dealer.plans)[static_cast<size_t>(list)].triangle_count += triangles;
  partition.face_lists[f] = static_cast<uint16_t>(list);
  mp.max_bones = std::max(mp.max_bones, kind == kTrilistSkin4 ? 4 : 8);
  if (dealer.plans->size() >= kNoList) {
    // List numbers are 16-bit: refuse a material that needs 65535 lists.
    Log("Read Model Convert Error : "
        "マテリアル毎のポリゴンデータを格納するメモリの確保に失敗しました\n");
    return -1;
  }
  return 0;
}

// Classifies every face and plans the skinned lists of its material.
// Throws on allocation failure; -1 after the log line when a face fits no
// list.
int PlanFaces(const READ_MESH& mesh, std::vector<LIST_DEALER>& dealers, MESH_PARTITION& partition) {
  const size_t bone_count = mesh.skin_weights.size();
  std::vector<uint16_t> bones;
  bones.reserve(64);
  for (size_t f = 0; f < mesh.faces.size(); ++f) {
    const READ_FACE& face = mesh.faces[f];
    const int corners = std::min(face.index_count, mesh.index_capacity);
    const int triangles = corners - 2;
    if (triangles <= 0) continue;
    const uint8_t kind = ClassifyFace(mesh, face, corners, partition, bones);
    partition.face_kinds[f] = kind;
    size_t slot = 0;
    if (!mesh.materials.empty()) {
      if (face.material_slot < 0 ||
          static_cast<size_t>(face.material_slot) >= mesh.materials.size()) {
        continue;  // a face of no material belongs to no mesh
      }
      slot = static_cast<size_t>(face.material_slot);
    }
    MATERIAL_PARTITION& mp = partition.materials[slot];
    mp.triangles[kind] += triangles;
    if (kind == kTrilistRigid) continue;
    if (kind == kTrilistSkinFree) {
      partition.face_lists[f] = 0;
      mp.max_bones = std::max(mp.max_bones, static_cast<int32_t>(bones.size()));
      continue;
    }
    if (PlaceSkinnedFace(f, kind, bones, triangles, bone_count, dealers, slot, partition) != 0) {
      return -1;
    }
  }
  return 0;
}

}  // namespace

int PartitionReadMesh(READ_MODEL& /*model*/, READ_MESH& mesh, MESH_PARTITION& partition) {
  const char* stage =
      "Read Model Convert Error : トライアングルタイプ配列格納用メモリの確保に失敗しました\n";
  try {
    partition = MESH_PARTITION{};
    const size_t face_count = mesh.faces.size();
    const size_t bone_count = mesh.skin_weights.size();
    if (bone_count > static_cast<size_t>(kReadMeshMaxSkinWeights)) {
      Log("Read Model Convert Error : 頂点へのボーンの影響に関するデータの初期化に失敗しました\n");
      return -1;
    }
    const size_t slot_count = std::max<size_t>(1, mesh.materials.size());
    partition.skinned = bone_count > 0 ? 1 : 0;
    partition.bone_count = static_cast<int32_t>(bone_count);
    partition.face_kinds.assign(face_count, 0);

    GatherPositionWeights(mesh, partition, stage);

    stage =
        "Read Model Convert Error : "
        "マテリアル毎のポリゴンデータを格納するメモリの確保に失敗しました\n";
    partition.materials.resize(slot_count);
    std::vector<LIST_DEALER> dealers(slot_count * 2);
    for (size_t s = 0; s < slot_count; ++s) {
      dealers[2 * s].plans = &partition.materials[s].skin4_lists;
      dealers[2 * s + 1].plans = &partition.materials[s].skin8_lists;
    }
    stage =
        "Read Model Convert Error : "
        "各面とトライアングルリストの関係を保存するメモリ領域の確保に失敗しました\n";
    partition.face_lists.assign(face_count, kNoList);

    stage = "Read Model Convert Error : 面へのボーンの影響に関するデータの初期化に失敗しました\n";
    if (PlanFaces(mesh, dealers, partition) != 0) return -1;
    for (MATERIAL_PARTITION& mp : partition.materials) {
      mp.rigid_list_count = CeilDiv(mp.triangles[kTrilistRigid], kTrilistMaxTriangles);
      mp.skinfree_list_count = CeilDiv(mp.triangles[kTrilistSkinFree], kTrilistMaxTriangles);
    }
  } catch (const std::exception&) {  // bad_alloc or length_error
    Log(stage);
    return -1;
  }
  return 0;
}

int PlannedTrilistCount(const MATERIAL_PARTITION& material) {
  return material.rigid_list_count + static_cast<int>(material.skin4_lists.size()) +
         static_cast<int>(material.skin8_lists.size()) + material.skinfree_list_count;
}

// ======================================================================
// Skin-bone merging

int OptimizeSkinBones(MODEL_BASE& base) {
  const size_t count = base.skin_bones.size();
  if (count == 0) return 0;
  try {
    // 1. Duplicates (same target, byte-equal bind matrix) go into the first.
    std::vector<int32_t> keeper(count);
    std::unordered_map<BoneKey, int32_t, BoneKeyHash> seen;
    seen.reserve(count);
    std::vector<int32_t> kept;
    for (size_t i = 0; i < count; ++i) {
      BoneKey key{};
      key.target = base.skin_bones[i].target_frame;
      std::memcpy(key.matrix, &base.skin_bones[i].inverse_bind, sizeof key.matrix);
      auto [it, fresh] = seen.emplace(key, static_cast<int32_t>(i));
      keeper[i] = it->second;
      if (fresh) kept.push_back(static_cast<int32_t>(i));
    }
    // 2. Kept bones by target frame, ascending; equal targets keep their order.
    std::stable_sort(kept.begin(), kept.end(), [&](int32_t a, int32_t b) {
      return base.skin_bones[static_cast<size_t>(a)].target_frame <
             base.skin_bones[static_cast<size_t>(b)].target_frame;
    });
    std::vector<int32_t> new_index(count, -1);
    for (size_t k = 0; k < kept.size(); ++k)
      new_index[static_cast<size_t>(kept[k])] = static_cast<int32_t>(k);

    // 3. Each kept bone collects the uses of every bone merged into it, in
    // bone order.
    std::vector<std::vector<int32_t>> members(kept.size());
    for (size_t i = 0; i < count; ++i) {
      members[static_cast<size_t>(new_index[static_cast<size_t>(keeper[i])])].push_back(
          static_cast<int32_t>(i));
    }
    std::vector<SKIN_BONE_BASE> bones(kept.size());
    std::vector<SKIN_BONE_USE> uses;
    uses.reserve(base.skin_bone_uses.size());
    std::vector<size_t> first_use(kept.size());
    for (size_t k = 0; k < kept.size(); ++k) {
      bones[k] = base.skin_bones[static_cast<size_t>(kept[k])];
      first_use[k] = uses.size();
      for (int32_t m : members[k]) {
        const SKIN_BONE_BASE& old = base.skin_bones[static_cast<size_t>(m)];
        for (int32_t u = 0; u < old.use_count; ++u) {
          if (old.uses) uses.push_back(old.uses[u]);
        }
      }
      bones[k].use_count = static_cast<int32_t>(uses.size() - first_use[k]);
    }
    // Frames' skin-bone lists point at the kept bones (by new number until
    // the new array is in place).
    SKIN_BONE_BASE* old_data = base.skin_bones.data();
    std::vector<int32_t> ptr_bone(base.skin_bone_ptrs.size(), -1);
    for (size_t i = 0; i < ptr_bone.size(); ++i) {
      SKIN_BONE_BASE* p = base.skin_bone_ptrs[i];
      if (p >= old_data && p < old_data + count) {
        const size_t old = static_cast<size_t>(p - old_data);
        ptr_bone[i] = new_index[static_cast<size_t>(keeper[old])];
      }
    }
    // Everything is allocated: commit.
    base.skin_bones.swap(bones);
    base.skin_bone_uses.swap(uses);
    for (size_t k = 0; k < base.skin_bones.size(); ++k) {
      base.skin_bones[k].uses =
          base.skin_bones[k].use_count > 0 ? base.skin_bone_uses.data() + first_use[k] : nullptr;
    }
    for (size_t i = 0; i < ptr_bone.size(); ++i) {
      if (ptr_bone[i] >= 0) base.skin_bone_ptrs[i] = base.skin_bones.data() + ptr_bone[i];
    }
    // 4. Each frame's run of targeting bones.
    for (FRAME_BASE& frame : base.frames) {
      frame.targeting_bone_count = 0;
      frame.first_targeting_bone = nullptr;
    }
    for (SKIN_BONE_BASE& bone : base.skin_bones) {
      if (bone.target_frame < 0 || static_cast<size_t>(bone.target_frame) >= base.frames.size())
        continue;
      FRAME_BASE& frame = base.frames[static_cast<size_t>(bone.target_frame)];
      if (!frame.first_targeting_bone) frame.first_targeting_bone = &bone;
      ++frame.targeting_bone_count;
    }
  } catch (const std::bad_alloc&) {
    Log("Model Optimize Error : "
        "スキニングメッシュ情報最適化処理で使用するテンポラリバッファの確保に失敗しました\n");
  }
  return 0;
}

// ======================================================================
// Model-level vertex optimisation

namespace {

struct PositionKeyHash {
  size_t operator()(const std::string_view& s) const { return std::hash<std::string_view>()(s); }
};

// Merges equal positions of one frame and redirects its mesh vertices.
// The number of positions removed.
int32_t MergeFramePositions(FRAME_BASE& frame) {
  const int32_t n = frame.position_count;
  if (n < 2 || !frame.positions) return 0;
  const int32_t mw = frame.max_weights;
  // Key: the coordinates' bits and the weight pairs up to the -1 end.
  std::vector<std::string> keys(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) {
    std::string& k = keys[static_cast<size_t>(i)];
    k.append(reinterpret_cast<const char*>(&frame.positions[i]), sizeof(VECTOR3F));
    // Spherical blends differ by their centres too.
    if (static_cast<size_t>(i) < frame.sdef.size())
      k.append(reinterpret_cast<const char*>(&frame.sdef[static_cast<size_t>(i)]),
               sizeof(SDEF_BASE));
    if (mw > 0 && frame.position_weights) {
      const MESH_WEIGHT* w =
          frame.position_weights + static_cast<size_t>(i) * static_cast<size_t>(mw);
      for (int32_t j = 0; j < mw && w[j].bone != -1; ++j)
        k.append(reinterpret_cast<const char*>(&w[j]), 8);
    }
  }
  std::unordered_map<std::string_view, int32_t, PositionKeyHash> first;
  first.reserve(static_cast<size_t>(n));
  std::vector<int32_t> renumber(static_cast<size_t>(n));
  int32_t kept = 0;
  std::vector<int32_t> keeper(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) {
    auto [it, fresh] = first.emplace(keys[static_cast<size_t>(i)], i);
    keeper[static_cast<size_t>(i)] = it->second;
    if (fresh) renumber[static_cast<size_t>(i)] = kept++;
  }
  if (kept == n) return 0;
  for (int32_t i = 0; i < n; ++i)
    renumber[static_cast<size_t>(i)] =
        renumber[static_cast<size_t>(keeper[static_cast<size_t>(i)])];
  for (int32_t i = 0; i < n; ++i) {
    if (keeper[static_cast<size_t>(i)] != i) continue;
    const int32_t to = renumber[static_cast<size_t>(i)];
    frame.positions[to] = frame.positions[i];
    if (static_cast<size_t>(i) < frame.sdef.size())
      frame.sdef[static_cast<size_t>(to)] = frame.sdef[static_cast<size_t>(i)];
    if (mw > 0 && frame.position_weights) {
      std::memmove(frame.position_weights + static_cast<size_t>(to) * static_cast<size_t>(mw),
                   frame.position_weights + static_cast<size_t>(i) * static_cast<size_t>(mw),
                   sizeof(MESH_WEIGHT) * static_cast<size_t>(mw));
    }
  }
  for (int32_t m = 0; m < frame.mesh_count; ++m) {
    MESH_BASE& mesh = frame.meshes[m];
    for (int32_t v = 0; v < mesh.vertex_count; ++v) {
      MESH_VERTEX* mv = MeshVertexAt(mesh, v);
      if (mv->position >= 0 && mv->position < n)
        mv->position = renumber[static_cast<size_t>(mv->position)];
    }
  }
  frame.position_count = kept;
  if (frame.sdef.size() > static_cast<size_t>(kept)) frame.sdef.resize(static_cast<size_t>(kept));
  return n - kept;
}

// Merges byte-equal mesh vertices of one mesh and redirects its faces, its
// lists' maps and the shape vertices that name them; then merges the list
// vertices that now name the same mesh vertex. The vertex bytes removed.
int64_t MergeMeshVertices(MODEL_BASE& base, MESH_BASE& mesh) {
  const int32_t n = mesh.vertex_count;
  const size_t stride = static_cast<size_t>(mesh.vertex_stride);
  int64_t removed_bytes = 0;
  if (n >= 2 && mesh.vertices && stride > 0) {
    std::unordered_map<std::string_view, int32_t, PositionKeyHash> first;
    first.reserve(static_cast<size_t>(n));
    std::vector<int32_t> renumber(static_cast<size_t>(n));
    std::vector<uint8_t> is_keeper(static_cast<size_t>(n), 0);
    int32_t kept = 0;
    // Keys view the vertex bytes in place, so the mapping is made before
    // anything moves.
    std::vector<int32_t> keeper(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) {
      std::string_view bytes(
          reinterpret_cast<const char*>(mesh.vertices + static_cast<size_t>(i) * stride), stride);
      auto [it, fresh] = first.emplace(bytes, i);
      keeper[static_cast<size_t>(i)] = it->second;
      if (fresh) {
        is_keeper[static_cast<size_t>(i)] = 1;
        renumber[static_cast<size_t>(i)] = kept++;
      }
    }
    if (kept < n) {
      for (int32_t i = 0; i < n; ++i)
        renumber[static_cast<size_t>(i)] =
            renumber[static_cast<size_t>(keeper[static_cast<size_t>(i)])];
      first.clear();
      for (int32_t i = 0; i < n; ++i) {
        if (!is_keeper[static_cast<size_t>(i)]) continue;
        const int32_t to = renumber[static_cast<size_t>(i)];
        if (to != i) {
          std::memmove(mesh.vertices + static_cast<size_t>(to) * stride,
                       mesh.vertices + static_cast<size_t>(i) * stride, stride);
        }
      }
      auto remap = [&](int32_t& v) {
        if (v >= 0 && v < n) v = renumber[static_cast<size_t>(v)];
      };
      for (int32_t f = 0; f < mesh.face_count; ++f) {
        for (int32_t& v : mesh.faces[f].vertices) remap(v);
      }
      for (int32_t l = 0; l < mesh.trilist_count; ++l) {
        TRILIST_BASE& list = mesh.trilists[l];
        if (!list.map) continue;
        for (int32_t j = 0; j < list.vertex_count; ++j) remap(list.map[j]);
      }
      // A shape moved each merged vertex alike: one record per vertex stays.
      std::vector<uint8_t> named(static_cast<size_t>(kept), 0);
      for (SHAPE_MESH_BASE& sm : base.shape_meshes) {
        if (sm.mesh != &mesh || !sm.vertices) continue;
        std::fill(named.begin(), named.end(), 0);
        int32_t out = 0;
        for (int32_t j = 0; j < sm.vertex_count; ++j) {
          SHAPE_VERTEX_BASE sv = sm.vertices[j];
          remap(sv.vertex);
          if (sv.vertex >= 0 && sv.vertex < kept) {
            if (named[static_cast<size_t>(sv.vertex)]) continue;
            named[static_cast<size_t>(sv.vertex)] = 1;
          }
          sm.vertices[out++] = sv;
        }
        sm.vertex_count = out;
      }
      removed_bytes += static_cast<int64_t>(n - kept) * static_cast<int64_t>(stride);
      mesh.vertex_count = kept;
    }
  }
  // List vertices that name the same mesh vertex become one.
  std::vector<int32_t> local(static_cast<size_t>(std::max(mesh.vertex_count, 0)), -1);
  for (int32_t l = 0; l < mesh.trilist_count; ++l) {
    TRILIST_BASE& list = mesh.trilists[l];
    removed_bytes += static_cast<int64_t>(CompactTrilistVertices(list, local)) * list.vertex_stride;
  }
  return removed_bytes;
}

}  // namespace

int OptimizeModelVertices(MODEL_BASE& base) {
  base.buffers.reset();  // the vertex data is about to change
  try {
    for (FRAME_BASE& frame : base.frames) {
      if (frame.mesh_count <= 0 || !frame.meshes) continue;
      const int32_t removed = MergeFramePositions(frame);
      const int64_t position_bytes = static_cast<int64_t>(removed) * frame.position_stride;
      base.position_bytes -= static_cast<int32_t>(position_bytes);
      base.vertex_block_size -= static_cast<int32_t>(position_bytes);
      for (int32_t m = 0; m < frame.mesh_count; ++m) {
        base.vertex_block_size -= static_cast<int32_t>(MergeMeshVertices(base, frame.meshes[m]));
      }
    }
  } catch (const std::bad_alloc&) {
    Log("頂点情報最適化処理用のメモリの確保に失敗しました\n");
    return -1;
  }
  RecountTrilistTotals(base);
  return 0;
}
