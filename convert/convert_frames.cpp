/*
 * Turns each prepared frame, in conv.frames order, into its frame of the model base. A frame is
 * linked into its parent's or the top-level sibling chain, gets its copied transform fields, and
 * gets its two change runs. It then takes its share of the positions, normals, skin bones and
 * shapes, and its meshes are built. Cursors in the conversion state advance from frame to frame,
 * so the frame order fixes each frame's slices and change bits. After all frames, the per-shape
 * mesh lists gathered while meshes were built are moved into one contiguous array.
 */
#include "convert/convert_frames.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <unordered_map>
#include <vector>

#include "math/frame_decompose.h"
#include "convert/anim_set_storage.h"
#include "convert/convert_meshes.h"
#include "convert/mesh_partition.h"
#include "convert/model_base.h"
#include "convert/normals.h"
#include "convert/trilist.h"
#include "readmodel/load_param.h"
#include "platform/log.h"
#include "platform/thread_pool.h"

namespace convert {

namespace {

void LinkFrame(CONVERT_STATE& conv, FRAME_BASE& fb, const READ_FRAME& rf);
void CopyFrameFields(FRAME_BASE& fb, const READ_FRAME& rf);
void MakeFrameRuns(CONVERT_STATE& conv, FRAME_BASE& fb);
int BuildFrame(CONVERT_STATE& conv, FrameWork& fw);
int CopyShapeDrivers(CONVERT_STATE& conv, SHAPE_BASE& sb, const READ_SHAPE& s,
                     int32_t frame_shapes);
int LayOutShapeMeshes(CONVERT_STATE& conv);

// Appends the frame at the end of its parent's child chain, or of the model's top-level chain when
// it has no parent, so siblings keep build order. Only top-level frames are counted, and the chain
// ends must start null.
void LinkFrame(CONVERT_STATE& conv, FRAME_BASE& fb, const READ_FRAME& rf) {
  MODEL_BASE& b = *conv.base;
  if (rf.parent) {
    FRAME_BASE& parent = b.frames[static_cast<size_t>(rf.parent->index)];
    fb.parent = &parent;
    fb.prev_sibling = parent.last_child;
    if (parent.last_child) {
      parent.last_child->next_sibling = &fb;
    } else {
      parent.first_child = &fb;
    }
    parent.last_child = &fb;
  } else {
    fb.prev_sibling = b.last_top_frame;
    if (b.last_top_frame) {
      b.last_top_frame->next_sibling = &fb;
    } else {
      b.first_top_frame = &fb;
    }
    b.last_top_frame = &fb;
    ++b.top_frame_count;
  }
}

void CopyFrameFields(FRAME_BASE& fb, const READ_FRAME& rf) {
  fb.translation = rf.translation;
  fb.scale = rf.scale;
  fb.rotation_order = rf.rotation_order;
  fb.rotation = rf.rotation;
  fb.quaternion = rf.quaternion;
  fb.rotation_mode = rf.rotation_mode;
  fb.pre_rotation = rf.pre_rotation;
  fb.post_rotation = rf.post_rotation;
  // DecomposeFrameMatrix is given the transform together with the translation, scale, rotation and
  // order just copied.
  DecomposeFrameMatrix(rf.transform, fb.translation, fb.scale, fb.rotation, fb.rotation_order);
  // Bit 1 marks a visible frame; bits 4 and 8 are tested by BuildFrameMatrices to use the pre- and
  // post-rotation.
  fb.flags =
      (rf.visible ? 1 : 0) | (rf.pre_rotation_used ? 4 : 0) | (rf.post_rotation_used ? 8 : 0);
}

// Run A covers the frame, its descendants and all their meshes (bits in visit
// order); run B the frame and its descendants (bits by frame index). Each run
// takes its own words of its area.
void MakeFrameRuns(CONVERT_STATE& conv, FRAME_BASE& fb) {
  MODEL_BASE& b = *conv.base;
  // For example, a frame with 2 descendants and 5 meshes below it takes 8 bits starting at bit_a.
  const int count_a = fb.subtree_mesh_count + fb.descendant_count + 1;
  fb.change_a = MakeChangeRun(b.change_a.data() + conv.change_a_next, conv.bit_a, count_a);
  conv.change_a_next += fb.change_a.word_count;
  // bit_a advances only for the frame itself. Its descendants and meshes take the following bits
  // as they are built, so frames must arrive in visit order.
  ++conv.bit_a;
  fb.change_b =
      MakeChangeRun(b.change_b.data() + conv.change_b_next, fb.index + 1, fb.descendant_count + 1);
  conv.change_b_next += fb.change_b.word_count;
}

int BuildFrame(CONVERT_STATE& conv, FrameWork& fw) {
  MODEL_BASE& b = *conv.base;
  const READ_FRAME& rf = *fw.frame;
  // The slot comes from rf.index, not from the loop position.
  FRAME_BASE& fb = b.frames[static_cast<size_t>(rf.index)];
  fb.model = &b;
  fb.name = StoreModelBaseString(b, rf.name);
  fb.index = rf.index;
  fb.smoothing_angle = rf.smoothing_angle;
  fb.auto_normals = conv.rm.auto_normals;
  LinkFrame(conv, fb, rf);
  CopyFrameFields(fb, rf);
  fb.subtree_mesh_count = fw.subtree_meshes;
  fb.descendant_count = fw.descendants;
  MakeFrameRuns(conv, fb);
  fb.max_weights = fw.max_weights;
  // 12 bytes plus 8 per weight; for example, 4 weights give a stride of 44.
  fb.position_stride = 12 + 8 * fw.max_weights;
  fb.first_position = conv.next_position;
  fb.first_normal = conv.next_normal;
  // Points at the next unused skin-bone slot; AppendSkinBones fills it as this frame's meshes are
  // built.
  fb.skin_bones =
      b.skin_bone_ptrs.empty() ? nullptr : b.skin_bone_ptrs.data() + conv.next_skin_bone;
  fb.shapes = rf.shape_count > 0 ? &b.shapes[static_cast<size_t>(conv.next_shape)] : nullptr;
  for (READ_SHAPE* s = rf.first_shape; s; s = s->next_in_frame) {
    SHAPE_BASE& sb = b.shapes[static_cast<size_t>(conv.next_shape)];
    sb.frame = &fb;
    sb.name = StoreModelBaseString(b, s->name);
    if (CopyShapeDrivers(conv, sb, *s, rf.shape_count) != 0) return -1;
    // Shapes take consecutive slots from next_shape. shape_base_index records each read shape's
    // slot for BuildShapeVertices.
    conv.shape_base_index[s] = conv.next_shape++;
    ++fb.shape_count;
  }
  return fw.builds_meshes ? BuildMeshes(conv, fb, rf) : 0;
}

// The kind of a shape and what it drives besides vertices: members of the
// same frame (others are left out) and material changes (of a material the
// model has, or -1 for all).
int CopyShapeDrivers(CONVERT_STATE& conv, SHAPE_BASE& sb, const READ_SHAPE& s,
                     int32_t frame_shapes) {
  MODEL_BASE& b = *conv.base;
  sb.kind = s.kind;
  // Any shape of another kind marks the whole model.
  if (s.kind != kShapeKindVertex) b.derived_shapes = 1;
  try {
    sb.first_member = static_cast<int32_t>(b.shape_members.size());
    for (const READ_SHAPE_MEMBER& m : s.members) {
      // A member is an index among the frame's shapes; one out of range is dropped silently.
      if (m.shape >= 0 && m.shape < frame_shapes)
        b.shape_members.push_back(SHAPE_MEMBER_BASE{m.shape, m.factor});
    }
    sb.member_count = static_cast<int32_t>(b.shape_members.size()) - sb.first_member;
    sb.first_material = static_cast<int32_t>(b.shape_materials.size());
    for (const READ_SHAPE_MATERIAL& m : s.materials) {
      // -1 is kept and stands for all materials; other values outside the read model's materials
      // are skipped.
      if (m.material < -1 || m.material >= conv.rm.materials.count) continue;
      b.shape_materials.push_back(SHAPE_MATERIAL_BASE{
          m.material, m.operation, m.diffuse, m.specular, m.ambient, m.outline_color,
          m.outline_size, m.texture_factor, m.sphere_factor, m.toon_factor});
    }
    sb.material_count = static_cast<int32_t>(b.shape_materials.size()) - sb.first_material;
  } catch (const std::bad_alloc&) {
    plat::LogAdd(CONVERT_ERROR "モデル基本データ保存用のメモリの確保に失敗しました\n");
    return -1;
  }
  return 0;
}

int LayOutShapeMeshes(CONVERT_STATE& conv) {
  MODEL_BASE& b = *conv.base;
  size_t total = 0;
  for (const auto& list : conv.shape_meshes) total += list.size();
  // Sized once before any pointer into it is taken, so no later growth can move the shapes'
  // shape_meshes pointers.
  b.shape_meshes.resize(total);
  size_t next = 0;
  // conv.shape_meshes is indexed by shape slot, the same order as b.shapes; a shape with no meshes
  // gets nullptr.
  for (size_t i = 0; i < conv.shape_meshes.size(); ++i) {
    SHAPE_BASE& shape = b.shapes[i];
    shape.shape_mesh_count = static_cast<int32_t>(conv.shape_meshes[i].size());
    shape.shape_meshes = conv.shape_meshes[i].empty() ? nullptr : &b.shape_meshes[next];
    for (SHAPE_MESH_BASE& sm : conv.shape_meshes[i]) b.shape_meshes[next++] = std::move(sm);
  }
  // Swapping with an empty vector releases the lists' storage, which clear() would keep.
  std::vector<std::vector<SHAPE_MESH_BASE>>().swap(conv.shape_meshes);
  return 0;
}

}  // namespace

// Stops at the first failing frame. Any allocation failure not handled further down is logged here
// as -1.
int BuildFrames(CONVERT_STATE& conv) {
  try {
    for (FrameWork& fw : conv.frames) {
      if (BuildFrame(conv, fw) != 0) return -1;
    }
    return LayOutShapeMeshes(conv);
  } catch (const std::bad_alloc&) {
    plat::LogAdd(CONVERT_ERROR
                 "頂点座標と頂点法線を一時的に格納するメモリ領域の確保に失敗しました\n");
    return -1;
  }
}

}  // namespace convert
