/*
 * Closing passes that run once the frames and meshes of the model base exist. Each takes the
 * conversion state and reads or fills the base it points to; passes that can fail log and return
 * -1. The vertex arrays are shrunk to their size first, which moves their storage, so
 * BindModelBaseArrays rebinds pointers into them before any byte totals are taken.
 * BuildFrameMatrices reads each parent's initial_world, so a parent must come before its children
 * in the frame array.
 */
#include "convert/convert_finish.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <unordered_map>
#include <vector>

#include "math/frame_decompose.h"
#include "math/matrix44.h"
#include "convert/anim_set_storage.h"
#include "convert/mesh_partition.h"
#include "convert/model_base.h"
#include "convert/normals.h"
#include "convert/trilist.h"
#include "convert/vertex_optimize.h"
#include "readmodel/load_param.h"
#include "platform/log.h"
#include "platform/thread_pool.h"

namespace convert {

namespace {

// Builds a fresh vector from the elements and swaps it in, dropping spare capacity. The copy can
// throw std::bad_alloc, which CompactVertexArrays catches. Element addresses change, so pointers
// into the vector must be rebound afterwards.
template <class T>
void ShrinkExact(std::vector<T>& v) {
  if (v.capacity() != v.size()) std::vector<T>(v.begin(), v.end()).swap(v);
}

// The bytes an array's elements take; for arrays of pointers, the pointers.
template <class T>
size_t Bytes(const std::vector<T>& v) {
  return v.size() * sizeof(T);  // NOLINT(bugprone-sizeof-expression)
}

}  // namespace

// Fills b.rigid_bodies and b.joints by position in the read lists, so both arrays must already
// hold at least as many entries as their lists.
void BuildPhysics(CONVERT_STATE& conv) {
  MODEL_BASE& b = *conv.base;
  size_t i = 0;
  for (READ_RIGIDBODY* r = conv.rm.rigid_bodies.first; r; r = r->next, ++i) {
    RIGIDBODY_BASE& rb = b.rigid_bodies[i];
    rb.index = r->index;
    rb.name = StoreModelBaseString(b, r->name);
    // Only a frame index inside b.frames links body and frame both ways; otherwise rb.frame is
    // left as it was.
    if (r->frame && InRange(r->frame->index, b.frames.size())) {
      rb.frame = &b.frames[static_cast<size_t>(r->frame->index)];
      rb.frame->rigid_body = &rb;
    }
    // Assigns only the RIGIDBODY_PARAMS part of the read body.
    static_cast<RIGIDBODY_PARAMS&>(rb) = *r;
    rb.center_body = r->on_center_bone;
  }
  i = 0;
  for (READ_JOINT* j = conv.rm.joints.first; j; j = j->next, ++i) {
    JOINT_BASE& jb = b.joints[i];
    jb.index = j->index;
    jb.name = StoreModelBaseString(b, j->name);
    // Bodies are referenced by index into b.rigid_bodies; an index out of range, negative
    // included, leaves nullptr.
    jb.body_a = InRange(j->body_a, b.rigid_bodies.size())
                    ? &b.rigid_bodies[static_cast<size_t>(j->body_a)]
                    : nullptr;
    jb.body_b = InRange(j->body_b, b.rigid_bodies.size())
                    ? &b.rigid_bodies[static_cast<size_t>(j->body_b)]
                    : nullptr;
    static_cast<JOINT_PARAMS&>(jb) = *j;
  }
}

// If a shrinking copy runs out of memory, it logs and returns -1 before BindModelBaseArrays,
// leaving the pointers unbound.
int CompactVertexArrays(CONVERT_STATE& conv) {
  MODEL_BASE& b = *conv.base;
  try {
    ShrinkExact(b.mesh_vertex_bytes);
    ShrinkExact(b.maps);
    ShrinkExact(b.rigid_vertices);
    ShrinkExact(b.skin4_vertices);
    ShrinkExact(b.skin8_vertices);
    ShrinkExact(b.skinfree_vertices);
    ShrinkExact(b.shape_vertices);
  } catch (const std::bad_alloc&) {
    plat::LogAdd(CONVERT_ERROR "頂点座標と頂点法線を格納するメモリ領域の確保に失敗しました\n");
    return -1;
  }
  BindModelBaseArrays(b);
  b.position_bytes = 0;
  // Each frame contributes position_count * position_stride bytes; for example, 100 positions with
  // stride 28 give 2800.
  for (const FRAME_BASE& f : b.frames) b.position_bytes += f.position_count * f.position_stride;
  // The maps take 4 bytes each, skin-free vertices their own byte count and mesh_vertex_bytes is
  // already in bytes; the sum is narrowed to int32_t.
  b.vertex_block_size = static_cast<int32_t>(
      b.rigid_vertices.size() * sizeof(RIGID_VERTEX) +
      b.skin4_vertices.size() * sizeof(SKIN4_VERTEX) +
      b.skin8_vertices.size() * sizeof(SKIN8_VERTEX) +
      static_cast<size_t>(b.skinfree_vertex_bytes) + b.maps.size() * 4 +
      b.faces.size() * sizeof(MESH_FACE) + b.normals.size() * sizeof(MESH_NORMAL) +
      static_cast<size_t>(b.position_bytes) + b.mesh_vertex_bytes.size() +
      b.shape_vertices.size() * sizeof(SHAPE_VERTEX_BASE));
  return 0;
}

// Adds onto the frame counters and model totals rather than setting them, so they must start at
// zero and this pass must run only once. Each list gives index_count / 3 triangles; for example,
// 300 indices give 100.
void SumFrameTotals(CONVERT_STATE& conv) {
  MODEL_BASE& b = *conv.base;
  for (FRAME_BASE& f : b.frames) {
    for (int m = 0; m < f.mesh_count; ++m) {
      const MESH_BASE& mesh = f.meshes[m];
      for (int t = 0; t < mesh.trilist_count; ++t) {
        f.triangle_count += mesh.trilists[t].index_count / 3;
        f.trilist_vertex_count += mesh.trilists[t].vertex_count;
      }
    }
    b.trilist_vertex_total += f.trilist_vertex_count;
  }
  // The model's triangle total comes from the conversion's own running count, not from the
  // per-frame sums above.
  b.triangle_total = conv.triangle_total;
}

int FindSkinBoneSlots(CONVERT_STATE& conv) {
  MODEL_BASE& b = *conv.base;
  for (SKIN_BONE_BASE& bone : b.skin_bones) {
    for (int u = 0; u < bone.use_count; ++u) {
      SKIN_BONE_USE& use = bone.uses[u];
      const FRAME_BASE& f = b.frames[static_cast<size_t>(use.frame_index)];
      use.slot = -1;
      for (int s = 0; s < f.skin_bone_count; ++s) {
        if (f.skin_bones[s] == &bone) {
          use.slot = s;
          break;
        }
      }
      if (use.slot < 0) {
        plat::LogAdd("エラー０\n");
        return -1;
      }
    }
  }
  return 0;
}

// Turns word counts into bytes rounded up to 16; for example, 5 words give 20 bytes, and (20 + 15)
// / 16 * 16 = 32.
void RoundChangeAreas(CONVERT_STATE& conv) {
  conv.base->change_a_used = (conv.change_a_next * 4 + 15) / 16 * 16;
  conv.base->change_b_used = (conv.change_b_next * 4 + 15) / 16 * 16;
}

// Only when the read model asks for it: a mesh whose material's diffuse alpha is below 1 draws
// both sides. Meshes without a material keep their setting.
void ApplyAlphaCulling(CONVERT_STATE& conv) {
  if (!conv.rm.alpha_culling) return;
  for (MESH_BASE& m : conv.base->meshes) {
    if (m.material && m.material->diffuse.a < 1.0f) m.cull_back_faces = 0;
  }
}

// local_kind records the case: 0 leaves the identity, 1 is translation only, and 2 uses the full
// field matrix. Flag bits 8 and 4, set in CopyFrameFields, decide whether the post- and
// pre-rotations take part.
void BuildFrameMatrices(CONVERT_STATE& conv) {
  for (FRAME_BASE& f : conv.base->frames) {
    MATRIX44 local = Identity44();
    const bool rotated = f.rotation.x != 0.0f || f.rotation.y != 0.0f || f.rotation.z != 0.0f;
    const bool scaled = f.scale.x != 1.0f || f.scale.y != 1.0f || f.scale.z != 1.0f;
    const bool moved =
        f.translation.x != 0.0f || f.translation.y != 0.0f || f.translation.z != 0.0f;
    if (rotated || scaled) {
      f.local_kind = 2;
      local = FrameFieldsMatrix(f.scale, (f.flags & 8) ? &f.post_rotation : nullptr, f.rotation,
                                (f.flags & 4) ? &f.pre_rotation : nullptr, f.translation,
                                f.rotation_order);
    } else if (moved) {
      f.local_kind = 1;
      local = Translation44(f.translation);
    } else {
      f.local_kind = 0;
    }
    // Reads the parent's already computed initial_world; a top-level frame's world is its local
    // matrix.
    const MATRIX44 world =
        f.parent ? Multiply44(local, ToMatrix44(f.parent->initial_world)) : local;
    f.local_matrix = ToMatrix34(local);
    f.initial_world = ToMatrix34(world);
    f.inverse_initial_world = ToMatrix34(Inverse44(world));
  }
}

// Vertex optimizing, if enabled, runs before normal recalculation; the first failure stops the
// pass.
int RunModelPasses(CONVERT_STATE& conv) {
  if (conv.settings.optimize_vertices && OptimizeModelVertices(*conv.base) != 0) return -1;
  if (conv.settings.recalculate_normals &&
      RecalculateModelNormals(*conv.base, conv.settings.smoothing_angle) != 0) {
    return -1;
  }
  return 0;
}

// Stops at the first list that fails to fill.
int FillLists(CONVERT_STATE& conv) {
  for (TRILIST_BASE& t : conv.base->trilists) {
    if (FillTriangleList(*conv.base, t) != 0) return -1;
  }
  return 0;
}

void ComputeMainBlockSize(CONVERT_STATE& conv) {
  const MODEL_BASE& b = *conv.base;
  const size_t names = RoundedName(b.name.c_str()) + RoundedName(b.file_name.c_str()) +
                       RoundedName(b.directory.c_str());
  // The index area is rounded up to 16 bytes; for example, 100 bytes count as 112.
  const size_t index_bytes = (Bytes(b.index_area) + 15) / 16 * 16;
  const size_t size =
      names + Bytes(b.change_a) + Bytes(b.change_b) + Bytes(b.frames) + Bytes(b.skin_bone_ptrs) +
      Bytes(b.materials) + Bytes(b.textures) + Bytes(b.lights) + Bytes(b.skin_bones) +
      Bytes(b.skin_bone_uses) + Bytes(b.shapes) + Bytes(b.shape_meshes) + Bytes(b.rigid_bodies) +
      Bytes(b.joints) + Bytes(b.meshes) + Bytes(b.trilists) + index_bytes +
      static_cast<size_t>(b.string_bytes) + Bytes(b.anim_sets) + Bytes(b.anims) + Bytes(b.keysets) +
      static_cast<size_t>(b.key_data_bytes) + Bytes(b.anim_lookup);
  conv.base->main_block_size = static_cast<int32_t>(size);
}

}  // namespace convert
