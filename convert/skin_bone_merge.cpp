// Skin-bone merging: duplicate skin bones (same target frame, byte-equal
// bind matrix) become one, sorted by target frame.
#include "convert/skin_bone_merge.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string_view>
#include <unordered_map>

#include "convert/hash_mix.h"
#include "platform/log.h"

namespace {

void Log(const char* line) { plat::LogAdd("%s", line); }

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

// 1. Duplicates (same target, byte-equal bind matrix) go into the first:
// per bone its keeper, and the kept bones in bone order.
void FindDuplicateBones(const MODEL_BASE& base, std::vector<int32_t>& keeper,
                        std::vector<int32_t>& kept) {
  const size_t count = base.skin_bones.size();
  keeper.assign(count, 0);
  std::unordered_map<BoneKey, int32_t, BoneKeyHash> seen;
  seen.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    BoneKey key{};
    key.target = base.skin_bones[i].target_frame;
    std::memcpy(key.matrix, &base.skin_bones[i].inverse_bind, sizeof key.matrix);
    auto [it, fresh] = seen.emplace(key, static_cast<int32_t>(i));
    keeper[i] = it->second;
    if (fresh) kept.push_back(static_cast<int32_t>(i));
  }
}

// 2. Kept bones by target frame, ascending; equal targets keep their order.
// Per old bone its new number (-1 for a merged one).
void OrderKeptBones(const MODEL_BASE& base, std::vector<int32_t>& kept,
                    std::vector<int32_t>& new_index) {
  std::stable_sort(kept.begin(), kept.end(), [&](int32_t a, int32_t b) {
    return base.skin_bones[static_cast<size_t>(a)].target_frame <
           base.skin_bones[static_cast<size_t>(b)].target_frame;
  });
  new_index.assign(base.skin_bones.size(), -1);
  for (size_t k = 0; k < kept.size(); ++k)
    new_index[static_cast<size_t>(kept[k])] = static_cast<int32_t>(k);
}

// The merged bones and their uses before they replace the model's.
struct MERGED_BONES {
  std::vector<SKIN_BONE_BASE> bones;
  std::vector<SKIN_BONE_USE> uses;
  std::vector<size_t> first_use;  // per bone, into uses
};

// 3. Each kept bone collects the uses of every bone merged into it, in bone
// order.
void GatherMergedBones(const MODEL_BASE& base, const std::vector<int32_t>& keeper,
                       const std::vector<int32_t>& kept, const std::vector<int32_t>& new_index,
                       MERGED_BONES& merged) {
  const size_t count = base.skin_bones.size();
  std::vector<std::vector<int32_t>> members(kept.size());
  for (size_t i = 0; i < count; ++i) {
    members[static_cast<size_t>(new_index[static_cast<size_t>(keeper[i])])].push_back(
        static_cast<int32_t>(i));
  }
  merged.bones.resize(kept.size());
  merged.uses.reserve(base.skin_bone_uses.size());
  merged.first_use.resize(kept.size());
  for (size_t k = 0; k < kept.size(); ++k) {
    merged.bones[k] = base.skin_bones[static_cast<size_t>(kept[k])];
    merged.first_use[k] = merged.uses.size();
    for (int32_t m : members[k]) {
      const SKIN_BONE_BASE& old = base.skin_bones[static_cast<size_t>(m)];
      for (int32_t u = 0; u < old.use_count; ++u) {
        if (old.uses) merged.uses.push_back(old.uses[u]);
      }
    }
    merged.bones[k].use_count = static_cast<int32_t>(merged.uses.size() - merged.first_use[k]);
  }
}

// Frames' skin-bone lists point at the kept bones: per list entry the new
// bone number (-1 for a pointer outside the bones), until the new array is
// in place.
std::vector<int32_t> MapBonePointers(const MODEL_BASE& base, const std::vector<int32_t>& keeper,
                                     const std::vector<int32_t>& new_index) {
  const size_t count = base.skin_bones.size();
  const SKIN_BONE_BASE* old_data = base.skin_bones.data();
  std::vector<int32_t> ptr_bone(base.skin_bone_ptrs.size(), -1);
  for (size_t i = 0; i < ptr_bone.size(); ++i) {
    const SKIN_BONE_BASE* p = base.skin_bone_ptrs[i];
    if (p >= old_data && p < old_data + count) {
      const size_t old = static_cast<size_t>(p - old_data);
      ptr_bone[i] = new_index[static_cast<size_t>(keeper[old])];
    }
  }
  return ptr_bone;
}

// Everything is allocated: the merged bones replace the model's, their use
// pointers and the frames' bone pointers are bound to the new arrays.
void CommitMergedBones(MODEL_BASE& base, MERGED_BONES& merged,
                       const std::vector<int32_t>& ptr_bone) {
  base.skin_bones.swap(merged.bones);
  base.skin_bone_uses.swap(merged.uses);
  for (size_t k = 0; k < base.skin_bones.size(); ++k) {
    base.skin_bones[k].uses = base.skin_bones[k].use_count > 0
                                  ? base.skin_bone_uses.data() + merged.first_use[k]
                                  : nullptr;
  }
  for (size_t i = 0; i < ptr_bone.size(); ++i) {
    if (ptr_bone[i] >= 0) base.skin_bone_ptrs[i] = base.skin_bones.data() + ptr_bone[i];
  }
}

// 4. Each frame's run of targeting bones.
void LinkTargetingBones(MODEL_BASE& base) {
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
}

}  // namespace

int OptimizeSkinBones(MODEL_BASE& base) {
  if (base.skin_bones.empty()) return 0;
  try {
    std::vector<int32_t> keeper;
    std::vector<int32_t> kept;
    FindDuplicateBones(base, keeper, kept);
    std::vector<int32_t> new_index;
    OrderKeptBones(base, kept, new_index);
    MERGED_BONES merged;
    GatherMergedBones(base, keeper, kept, new_index, merged);
    const std::vector<int32_t> ptr_bone = MapBonePointers(base, keeper, new_index);
    CommitMergedBones(base, merged, ptr_bone);
    LinkTargetingBones(base);
  } catch (const std::bad_alloc&) {
    Log("Model Optimize Error : "
        "スキニングメッシュ情報最適化処理で使用するテンポラリバッファの確保に失敗しました\n");
  }
  return 0;
}
