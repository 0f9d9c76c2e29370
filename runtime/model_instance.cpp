/*
 * Builds a model instance on a shared model base and takes it down again. Creation sizes the
 * per-instance arrays from the base, copies the texture and material states, and links meshes and
 * frames to their bases and to each other through pointers into those arrays. It then puts the
 * instance at the head of the base's doubly linked instance list, takes a base reference, poses
 * the frames and, on the base's first instance only, computes the bounding boxes. Teardown
 * releases the instance's resources, unlinks it and drops the reference. The placement setters
 * ignore unchanged values and otherwise invalidate the matrices.
 */
#include "runtime/model_instance.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "runtime/animation_playback.h"
#include "runtime/instance_physics.h"
#include "runtime/model_table.h"
#include "runtime/morph_weights.h"
#include "runtime/vertex_buffers.h"
#include "runtime/frame_matrices.h"
#include "platform/texture.h"

namespace {

// Boxes start inverted (min 1e8, max -1e8), so the first Grow sets both corners, and a box that
// never grew stays inverted, which BoxEmpty reports.
constexpr float kBoxStart = 1e8f;

// One 32-bit word per 32 bits plus one: 31 bits gives 1 word, 32 gives 2, 0 gives 1, so there is
// always at least one word.
size_t WordsFor(int bits) { return static_cast<size_t>(bits / 32) + 1; }

void Grow(VECTOR3F& mn, VECTOR3F& mx, VECTOR3F p) {
  mn.x = std::min(mn.x, p.x), mn.y = std::min(mn.y, p.y), mn.z = std::min(mn.z, p.z);
  mx.x = std::max(mx.x, p.x), mx.y = std::max(mx.y, p.y), mx.z = std::max(mx.z, p.z);
}

bool BoxEmpty(VECTOR3F mn, VECTOR3F mx) { return mn.x > mx.x || mn.y > mx.y || mn.z > mx.z; }

// Position of list vertex i in world space at the current pose: rigid lists
// through the frame's world matrix, skinned ones through their weighted
// skin matrices.
VECTOR3F PosedPosition(const MODEL& model, const FRAME& frame, const TRILIST_BASE& list, int i) {
  const VECTOR3F rest = TrilistVertexPosition(list, i);
  if (list.kind == kTrilistRigid) return TransformPoint34(frame.world, rest);
  // At most 64 influences are read per vertex; n is how many TrilistVertexBones filled.
  int bones[64];
  float weights[64];
  const int n = TrilistVertexBones(*model.base, list, i, bones, weights, 64);
  VECTOR3F out{0, 0, 0};
  for (int k = 0; k < n; ++k) {
    // Zero weights and bone indices outside skin_matrices are dropped without renormalising the
    // rest, so a vertex whose influences are all dropped lands at the origin.
    if (weights[k] == 0.0f || bones[k] < 0 ||
        static_cast<size_t>(bones[k]) >= model.skin_matrices.size())
      continue;
    const VECTOR3F q = TransformPoint34(model.skin_matrices[static_cast<size_t>(bones[k])], rest);
    out.x += weights[k] * q.x, out.y += weights[k] * q.y, out.z += weights[k] * q.z;
  }
  return out;
}

// Bounding boxes of the model base, its frames and meshes, from the first
// instance's rest pose. Mesh and frame boxes are kept in the frame's own
// space (drawing carries their corners through the frame's current world
// matrix); the model box encloses the frame boxes in model space.
void ComputeBoundingBoxes(MODEL& model) {
  MODEL_BASE& base = *model.base;
  VECTOR3F model_min{kBoxStart, kBoxStart, kBoxStart},
      model_max{-kBoxStart, -kBoxStart, -kBoxStart};
  for (FRAME& frame : model.frames) {
    FRAME_BASE& fb = *frame.base;
    VECTOR3F frame_min{kBoxStart, kBoxStart, kBoxStart},
        frame_max{-kBoxStart, -kBoxStart, -kBoxStart};
    // Skinned vertices are posed in world space, so this inverse brings them back into frame
    // space. Rigid vertices are used as stored.
    const MATRIX34 to_frame = InverseMatrix34(frame.world);
    for (int k = 0; k < frame.mesh_count; ++k) {
      MESH_BASE& mb = *frame.meshes[k].base;
      VECTOR3F mn{kBoxStart, kBoxStart, kBoxStart}, mx{-kBoxStart, -kBoxStart, -kBoxStart};
      for (int l = 0; l < mb.trilist_count; ++l) {
        const TRILIST_BASE& list = mb.trilists[l];
        // Lists without vertex data add nothing, so a mesh with no data keeps an inverted box.
        if (!list.vertex_data) continue;
        for (int i = 0; i < list.vertex_count; ++i) {
          if (list.kind == kTrilistRigid) {
            const RIGID_VERTEX& v = static_cast<const RIGID_VERTEX*>(list.vertex_data)[i];
            Grow(mn, mx, VECTOR3F{v.position.x, v.position.y, v.position.z});
          } else {
            Grow(mn, mx, TransformPoint34(to_frame, PosedPosition(model, frame, list, i)));
          }
        }
      }
      // The mesh box is stored even when inverted; only a non-empty one widens the frame box.
      mb.box_min = mn;
      mb.box_max = mx;
      if (!BoxEmpty(mn, mx)) {
        Grow(frame_min, frame_max, mn);
        Grow(frame_min, frame_max, mx);
      }
    }
    fb.box_min = frame_min;
    fb.box_max = frame_max;
    if (frame.mesh_count > 0 && !BoxEmpty(frame_min, frame_max)) {
      // Bits 1, 2 and 4 of c pick max or min per axis (c=5 gives max.x, min.y, max.z). The model
      // box is the axis-aligned box around the eight transformed corners, so a rotated frame
      // yields a looser box.
      for (int c = 0; c < 8; ++c) {
        const VECTOR3F corner{(c & 1) ? frame_max.x : frame_min.x,
                              (c & 2) ? frame_max.y : frame_min.y,
                              (c & 4) ? frame_max.z : frame_min.z};
        Grow(model_min, model_max, TransformPoint34(frame.world, corner));
      }
    }
  }
  base.box_min = model_min;
  base.box_max = model_max;
  // Later instances skip the computation, so the boxes always reflect the first instance's pose at
  // creation, with identity model and user matrices.
  base.boxes_made = 1;
}

// Change areas: as large as the model base's, and large enough for every
// run the frames and meshes name.
void AssignChangeAreas(MODEL& model) {
  const MODEL_BASE& base = *model.base;
  const size_t frame_count = base.frames.size();
  // Each size is one past the highest bit used. Example: a frame's A run starting at bit 40 with 3
  // bits gives bits_a 43, which WordsFor turns into 2 words. bits_b starts at frame_count + 1.
  int bits_a = 1, bits_b = static_cast<int>(frame_count) + 1;
  for (const FRAME_BASE& fb : base.frames) {
    int count = 0;
    bits_a = std::max(bits_a, FrameRunA(fb, &count) + count);
    bits_b = std::max(bits_b, FrameRunB(fb, &count) + count);
  }
  for (const MESH_BASE& mb : base.meshes) bits_a = std::max(bits_a, RunFirstBit(mb.change_bit) + 1);
  // The areas are never smaller than the base's, and they start with every bit set, so everything
  // counts as changed at first.
  model.change_a.assign(std::max(base.change_a.size(), WordsFor(bits_a)), 0xFFFFFFFFu);
  model.change_b.assign(std::max(base.change_b.size(), WordsFor(bits_b)), 0xFFFFFFFFu);
}

// Each texture's state starts as its base's.
void CopyTextureStates(MODEL& model) {
  const MODEL_BASE& base = *model.base;
  for (size_t t = 0; t < base.textures.size(); ++t) {
    const TEXTURE_BASE& tb = base.textures[t];
    MODEL_TEXTURE& mt = model.textures[t];
    mt.base = &tb;
    mt.address_u = tb.address_u;
    mt.address_v = tb.address_v;
    mt.filter_mode = tb.filter_mode;
    mt.width = tb.width;
    mt.height = tb.height;
  }
}

// Each material's state starts as its base's.
void CopyMaterialStates(MODEL& model) {
  const MODEL_BASE& base = *model.base;
  for (size_t i = 0; i < base.materials.size(); ++i) {
    const MATERIAL_BASE& mb = base.materials[i];
    MODEL_MATERIAL& mm = model.materials[i];
    mm.base = &mb;
    mm.material_type = mb.material_type;
    mm.diffuse = mb.diffuse;
    mm.ambient = mb.ambient;
    mm.specular = mb.specular;
    mm.emissive = mb.emissive;
    mm.power = mb.power;
    // Counts are clamped to 0..kMaterialMaxLayers, while all kMaterialMaxLayers texture slots
    // below are copied whatever the count.
    mm.diffuse_layer_count = std::clamp(mb.diffuse_layer_count, 0, kMaterialMaxLayers);
    mm.specular_layer_count = std::clamp(mb.specular_layer_count, 0, kMaterialMaxLayers);
    mm.normal_layer_count = std::clamp(mb.normal_layer_count, 0, kMaterialMaxLayers);
    for (int k = 0; k < kMaterialMaxLayers; ++k) {
      mm.diffuse_textures[k] = mb.diffuse_layers[k].texture;
      mm.specular_textures[k] = mb.specular_layers[k].texture;
      mm.normal_textures[k] = mb.normal_layers[k].texture;
    }
    mm.toon_diffuse_texture = mb.toon_diffuse_texture;
    mm.toon_specular_texture = mb.toon_specular_texture;
    mm.sphere_texture = mb.sphere_texture;
    mm.toon_diffuse_blend = mb.toon_diffuse_blend;
    mm.toon_specular_blend = mb.toon_specular_blend;
    mm.sphere_blend = mb.sphere_blend;
    mm.outline_width = mb.outline_width;
    mm.outline_dot_width = mb.outline_dot_width;
    mm.outline_color = mb.outline_color;
    mm.blend_mode = mb.blend_mode;
    mm.blend_param = mb.blend_param;
  }
}

// Links each mesh to its base, frame and material; a shaped mesh gets its
// triangle-list buffers and its run of shape work.
void LinkMeshes(MODEL& model) {
  MODEL_BASE& base = *model.base;
  const size_t frame_count = base.frames.size();
  // Triangle-list buffers and shape work of shaped meshes.
  size_t list_total = 0, work_total = 0;
  for (const MESH_BASE& mb : base.meshes) {
    if (!mb.shaped) continue;
    list_total += static_cast<size_t>(std::max(mb.trilist_count, 0));
    // Six floats of shape work per vertex; a negative vertex count counts as zero here and in the
    // offsets below.
    work_total += static_cast<size_t>(std::max(mb.vertex_count, 0)) * 6;
  }
  model.trilist_buffers = std::vector<TRILIST_BUFFER>(list_total);
  model.shape_work.assign(work_total, 0.0f);

  size_t list_at = 0, work_at = 0;
  for (size_t i = 0; i < base.meshes.size(); ++i) {
    MESH_BASE& mb = base.meshes[i];
    MESH& mesh = model.meshes[i];
    mesh.base = &mb;
    // The frame index comes from the pointer's distance into the base's frame array; a null or
    // out-of-range pointer leaves the mesh without a frame. The same holds for the material below.
    const ptrdiff_t fi = mb.frame ? mb.frame - base.frames.data() : -1;
    mesh.frame = (fi >= 0 && static_cast<size_t>(fi) < frame_count)
                     ? &model.frames[static_cast<size_t>(fi)]
                     : nullptr;
    const ptrdiff_t mi = mb.material ? mb.material - base.materials.data() : -1;
    mesh.material = (mi >= 0 && static_cast<size_t>(mi) < model.materials.size())
                        ? &model.materials[static_cast<size_t>(mi)]
                        : nullptr;
    // A negative first bit from RunFirstBit is clamped to bit 0.
    mesh.change_bit = std::max(RunFirstBit(mb.change_bit), 0);
    mesh.visible = mb.visible;
    if (mb.shaped) {
      mesh.trilist_buffer_first = static_cast<int32_t>(list_at);
      mesh.trilist_buffer_count = mb.trilist_count;
      for (int l = 0; l < mb.trilist_count; ++l)
        model.trilist_buffers[list_at++].list = &mb.trilists[l];
      // Offsets advance with the same stride as the totals above, so each shaped mesh gets its own
      // run of shape work.
      mesh.shape_work_first = static_cast<int64_t>(work_at);
      work_at += static_cast<size_t>(std::max(mb.vertex_count, 0)) * 6;
    }
  }
}

// Links each frame to its base, parent, children and meshes; a frame with
// a shaped mesh starts with its shape weights changed.
void LinkFrames(MODEL& model) {
  MODEL_BASE& base = *model.base;
  const size_t frame_count = base.frames.size();
  size_t child_total = 0;
  // The children live in one shared array: each frame gets a slice sized by its child count, in
  // frame order. Example: frames 1 and 2 under 0, frame 3 under 1: counts {2,1,0,0}, slices start
  // at 0, 2, 3, 3.
  for (const FRAME_BASE& fb : base.frames) child_total += fb.parent ? 1 : 0;
  model.frame_children.assign(child_total, nullptr);
  std::vector<int> child_count(frame_count, 0);
  for (const FRAME_BASE& fb : base.frames) {
    if (fb.parent) ++child_count[static_cast<size_t>(fb.parent - base.frames.data())];
  }
  size_t child_at = 0;
  for (size_t f = 0; f < frame_count; ++f) {
    FRAME_BASE& fb = base.frames[f];
    FRAME& frame = model.frames[f];
    frame.base = &fb;
    frame.parent =
        fb.parent ? &model.frames[static_cast<size_t>(fb.parent - base.frames.data())] : nullptr;
    frame.children = model.frame_children.data() + child_at;
    child_at += static_cast<size_t>(child_count[f]);
    // frame.meshes points at the same index in the instance's meshes as fb.meshes does in the
    // base's, so a frame's meshes must be contiguous in the base.
    const ptrdiff_t first_mesh = fb.meshes ? fb.meshes - base.meshes.data() : 0;
    frame.meshes = fb.mesh_count > 0 ? &model.meshes[static_cast<size_t>(first_mesh)] : nullptr;
    frame.mesh_count = fb.mesh_count;
    // The skin index is -1 when the base pointer lies outside the base's skin bones.
    frame.skin_first = fb.first_targeting_bone ? SkinBoneIndex(base, fb.first_targeting_bone) : 0;
    frame.skin_count = fb.targeting_bone_count;
    // Identity until UpdateFrameMatrices poses the frame.
    frame.world = IdentityMatrix34();
    frame.user_matrix = IdentityMatrix34();
  }
  for (size_t f = 0; f < frame_count; ++f) {
    FRAME& frame = model.frames[f];
    // The slices are filled by counting child_count up from the zero of FRAME{}, in frame order.
    if (frame.parent) frame.parent->children[frame.parent->child_count++] = &frame;
  }
  for (FRAME& frame : model.frames) {
    for (int k = 0; k < frame.mesh_count; ++k) {
      // This reads the mesh bases that LinkMeshes set, so LinkMeshes must run first.
      if (frame.meshes[k].base->shaped) {
        frame.shape_weights_changed = 1;
        model.own_buffers_present = 1;
      }
    }
  }
}

// Allocates and links the instance's arrays. 0, or -1 when memory ran out.
int BuildInstanceArrays(MODEL& model) {
  // The instance arrays are filled before linking, and linking keeps pointers into them, so they
  // must not be resized after this. An allocation failure escapes as std::bad_alloc, which
  // CreateModelInstance catches.
  MODEL_BASE& base = *model.base;
  const size_t frame_count = base.frames.size();
  model.frames.assign(frame_count, FRAME{});
  model.meshes.assign(base.meshes.size(), MESH{});
  model.materials.assign(base.materials.size(), MODEL_MATERIAL{});
  model.textures.assign(base.textures.size(), MODEL_TEXTURE{});
  model.skin_matrices.assign(base.skin_bones.size(), IdentityMatrix34());
  model.shape_weights.assign(base.shapes.size(), 0.0f);
  AssignChangeAreas(model);
  CopyTextureStates(model);
  CopyMaterialStates(model);
  LinkMeshes(model);
  PrepareMorphState(model);
  LinkFrames(model);
  return 0;
}

void UnlinkInstance(MODEL& model) {
  MODEL_BASE* base = model.base;
  // DestroyModelInstance clears base after unlinking, so the destructor's call then returns here,
  // and the count is decremented only once.
  if (!base) return;
  if (model.prev_instance) model.prev_instance->next_instance = model.next_instance;
  if (model.next_instance) model.next_instance->prev_instance = model.prev_instance;
  if (base->first_instance == &model) base->first_instance = model.next_instance;
  model.prev_instance = model.next_instance = nullptr;
  --base->instance_count;
}

}  // namespace

MODEL::MODEL() = default;

MODEL::~MODEL() {
  // A record freed without the delete steps (a failed load) still unlinks.
  UnlinkInstance(*this);
  base = nullptr;
}

int SkinBoneIndex(const MODEL_BASE& base, const SKIN_BONE_BASE* bone) {
  if (!bone) return -1;
  // Pointer distance into the base's array; a pointer outside it gives -1.
  const ptrdiff_t i = bone - base.skin_bones.data();
  return (i >= 0 && i < static_cast<ptrdiff_t>(base.skin_bones.size())) ? static_cast<int>(i) : -1;
}

int CreateModelInstance(MODEL* model, int base_handle) {
  if (!model) return -1;
  MODEL_BASE* base = LookupModelBase(base_handle);
  if (!base) return -1;
  model->base = base;
  model->base_handle = base_handle;
  try {
    BuildInstanceArrays(*model);
  } catch (const std::bad_alloc&) {
    // The instance is not linked yet, so clearing base makes the destructor's UnlinkInstance do
    // nothing.
    model->base = nullptr;
    model->base_handle = -1;
    return -1;
  }
  // Inserted at the head of the base's instance list.
  model->next_instance = base->first_instance;
  model->prev_instance = nullptr;
  if (base->first_instance) base->first_instance->prev_instance = model;
  base->first_instance = model;
  ++base->instance_count;
  model->model_matrix = IdentityMatrix34();
  model->user_matrix = IdentityMatrix34();
  model->matrices_valid = 0;
  AddRefModelBase(base_handle);
  // The boxes are computed from the posed frame world matrices, so the matrices are updated first.
  UpdateFrameMatrices(*model);
  if (!base->boxes_made) ComputeBoundingBoxes(*model);
  // The result is 0 whether or not the vertex buffers and physics world could be made.
  SetupInstanceVertexBuffers(*model);
  // A world that could not be made was logged; the instance works without.
  CreateInstancePhysics(*model);
  return 0;
}

void DestroyModelInstance(MODEL* model) {
  if (!model) return;
  ReleaseAnimationAttachments(*model);
  DestroyInstancePhysics(*model);
  ReleaseInstanceVertexBuffers(*model);
  model->shape_work.clear();
  model->shape_work.shrink_to_fit();
  for (MODEL_TEXTURE& t : model->textures) {
    // Only replacements marked used and valid are released; the reset keeps a second call from
    // releasing them again.
    if (t.replacement_used && t.replacement >= 0) plat::ReleaseTexture(t.replacement);
    t.replacement = -1;
    t.replacement_used = 0;
  }
  // The handle is saved before unlinking clears it. The reference is released last because the
  // base may be freed with it, while UnlinkInstance still reads the base.
  const int base_handle = model->base_handle;
  UnlinkInstance(*model);
  model->base = nullptr;
  model->base_handle = -1;
  // The instance held one reference; the base goes with the last one.
  if (base_handle >= 0) ReleaseModelBase(base_handle);
}

int SetModelPosition(int handle, VECTOR3F position) {
  MODEL* model = LookupModel(handle);
  if (!model) return -1;
  // Exact float comparison: an unchanged position returns without invalidating the matrices.
  if (position.x == model->translation.x && position.y == model->translation.y &&
      position.z == model->translation.z) {
    return 0;
  }
  model->translation = position;
  model->matrices_valid = 0;
  // MarkAllMatricesChanged runs only while bit 0 of change_b is clear. The scale and rotation
  // setters use the same rule.
  if (!TestChangeBit(model->change_b, 0)) MarkAllMatricesChanged(*model);
  return 0;
}

int SetModelScale(int handle, VECTOR3F scale) {
  MODEL* model = LookupModel(handle);
  if (!model) return -1;
  if (scale.x == model->scale.x && scale.y == model->scale.y && scale.z == model->scale.z) return 0;
  model->scale = scale;
  model->matrices_valid = 0;
  if (!TestChangeBit(model->change_b, 0)) MarkAllMatricesChanged(*model);
  return 0;
}

int SetModelRotation(int handle, VECTOR3F euler) {
  MODEL* model = LookupModel(handle);
  if (!model) return -1;
  // A rotation held in another kind is always replaced, even when the angles match the stored
  // ones.
  if (model->rotation_kind == 0 && euler.x == model->rotation[0] && euler.y == model->rotation[1] &&
      euler.z == model->rotation[2]) {
    return 0;
  }
  model->rotation_kind = 0;
  model->rotation[0] = euler.x;
  model->rotation[1] = euler.y;
  model->rotation[2] = euler.z;
  model->matrices_valid = 0;
  if (!TestChangeBit(model->change_b, 0)) MarkAllMatricesChanged(*model);
  return 0;
}
