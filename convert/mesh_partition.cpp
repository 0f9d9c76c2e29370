// Face classification and partition of a read mesh: every face's kind by
// the bones of its positions, and the faces of each material dealt into
// planned triangle lists whose bone tables hold their bones.
#include "convert/mesh_partition.h"

#include <algorithm>
#include <new>
#include <stdexcept>

#include "platform/log.h"

namespace {

constexpr uint16_t kNoList = 0xFFFF;

void Log(const char* line) { plat::LogAdd("%s", line); }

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
