/*
 * Implements the reader steps that PMD and PMX share. Frames are made by repeated passes until
 * every bone has its parent. IK entries go into a doubly linked list sorted by the bone of their
 * first link. Matrix-key flags are set by looking at each bone's parent frame.
 */
#include "formats/reader_steps.h"

#include <climits>

#include "math/matrix44.h"
#include "readmodel/try_alloc.h"

namespace {

// An entry without links gets the largest key, so it sorts after every entry that has links.
int IkKey(const IK_ENTRY& e) { return e.links.empty() ? INT_MAX : e.links[0].bone; }

bool DrivesChildren(const BAKE_BONE& bone, bool inherit_counts) {
  // inherit_counts decides whether an inheriting bone counts as driving its children, just as a
  // full-length bone always does.
  return bone.full_length || (inherit_counts && bone.inherit);
}

READ_MESH* Fail(const char* prefix, const char* what) {
  plat::LogAdd("%s%s\n", prefix, what);
  return nullptr;
}

}  // namespace

READ_MESH* AddMainMeshArrays(READ_MODEL& model, READ_FRAME* frame, size_t face_count,
                             size_t vertex_count, int uv_sets, const char* prefix) {
  READ_MESH* mesh = AddReadMesh(model, frame);
  if (!mesh) return Fail(prefix, "メッシュオブジェクトの追加に失敗しました");
  // The count is checked against INT_MAX before it is narrowed, so a huge count fails here instead
  // of wrapping to a negative int.
  if (face_count > static_cast<size_t>(INT_MAX) ||
      ReserveReadFaces(model, *mesh, static_cast<int>(face_count), 3) != 0) {
    return Fail(prefix, "面情報を保存するメモリ領域の確保に失敗しました");
  }
  if (!TryResize(mesh->positions, vertex_count) || !TryResize(mesh->edge_scales, vertex_count)) {
    return Fail(prefix, "頂点座標を保存するメモリ領域の確保に失敗しました");
  }
  if (!TryResize(mesh->normals, vertex_count)) {
    return Fail(prefix, "頂点法線を保存するメモリ領域の確保に失敗しました");
  }
  for (int set = 0; set < uv_sets; ++set) {
    if (!TryResize(mesh->uvs[set], vertex_count)) {
      return Fail(prefix, "頂点テクスチャ座標を保存するメモリ領域の確保に失敗しました");
    }
  }
  return mesh;
}

int AddSkinWeightLists(READ_MODEL& model, READ_MESH& mesh, const MODEL_RIG& rig,
                       std::vector<std::vector<READ_WEIGHT>>& users) {
  // The loop stops at the shorter of users and rig.bones, so weight lists past the last bone are
  // ignored.
  for (size_t b = 0; b < users.size() && b < rig.bones.size(); ++b) {
    if (users[b].empty()) continue;
    READ_SKINWEIGHT* sw = AddReadSkinWeight(model);
    if (!sw) return -1;
    const VECTOR3F& head = rig.bones[b].head_position;
    // A head at (1, 9, 0) gives a translation by (-1, -9, 0).
    sw->offset_matrix = Translation44(VECTOR3F{-head.x, -head.y, -head.z});
    sw->frame_index = rig.bones[b].frame->index;
    sw->weights = std::move(users[b]);
    mesh.skin_weights.push_back(sw);
  }
  return 0;
}

int AddFramesParentsFirst(size_t count, const std::function<int64_t(size_t)>& parent_of,
                          const std::function<READ_FRAME*(size_t, READ_FRAME*)>& make,
                          std::vector<READ_FRAME*>& frames) {
  // A null entry marks a bone whose frame is not made yet.
  frames.assign(count, nullptr);
  size_t left = count;
  while (left > 0) {
    size_t made = 0;
    // left is counted again on every pass.
    left = 0;
    for (size_t i = 0; i < count; ++i) {
      if (frames[i]) continue;
      READ_FRAME* parent = nullptr;
      const int64_t p = parent_of(i);
      if (p != -1) {
        // With parents {-1, 2, 0}, pass one makes bone 0, defers bone 1 and then makes bone 2
        // under bone 0. Pass two makes bone 1.
        if (p < 0 || static_cast<uint64_t>(p) >= count || !frames[static_cast<size_t>(p)]) {
          ++left;
          continue;
        }
        parent = frames[static_cast<size_t>(p)];
      }
      frames[i] = make(i, parent);
      if (!frames[i]) return -1;
      ++made;
    }
    // A pass that makes nothing cannot make progress. Parents {1, 0} return -2 on the first pass.
    if (left > 0 && made == 0) return -2;
  }
  return 0;
}

void LinkIkEntry(MODEL_RIG& rig, IK_ENTRY& entry) {
  IK_ENTRY* before = rig.ik_first;
  IK_ENTRY* after = nullptr;
  // The comparison is strict, so the walk stops at the first equal key and the new entry goes in
  // front of it.
  while (before && IkKey(*before) < IkKey(entry)) {
    after = before;
    before = before->next;
  }
  entry.prev = after;
  entry.next = before;
  if (after) {
    after->next = &entry;
  } else {
    rig.ik_first = &entry;
  }
  if (before) before->prev = &entry;
}

void MarkMatrixKeyBones(MODEL_RIG& rig, bool inherit_counts) {
  for (BAKE_BONE& bone : rig.bones) {
    if (DrivesChildren(bone, inherit_counts)) continue;
    // The parent bone is found through the frame tree, not through a parent index.
    const READ_FRAME* parent = bone.frame ? bone.frame->parent : nullptr;
    if (parent && parent->bone_info && DrivesChildren(*parent->bone_info, inherit_counts)) {
      bone.matrix_keys = 1;
    }
  }
}
