#pragma once
// The records of a model instance, the record of a model handle (kind 14):
// one drawable, animatable copy of a model base. The instance points into
// its model base and keeps only per-instance state: placement, draw
// settings, per-frame and per-mesh state, copies of the materials and
// textures, change bits, the frame and skin matrices, shape results and the
// dynamic vertex buffers of the triangle lists that shapes move. Every
// runtime unit reads them; this header includes none of those units.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "convert/model_base.h"
#include "runtime/anim_state.h"
#include "platform/gpu.h"
#include "platform/handle.h"
#include "platform/math_types.h"

struct MODEL;
struct FRAME;
struct MESH;
struct INSTANCE_PHYSICS;

// Per-instance copy of a material's values.
struct MODEL_MATERIAL {
  const MATERIAL_BASE* base = nullptr;
  COLOR4F diffuse{}, ambient{}, specular{}, emissive{};
  float power = 0.0f;
  int32_t diffuse_layer_count = 0;
  int32_t diffuse_textures[kMaterialMaxLayers] = {};
  int32_t specular_layer_count = 0;
  int32_t specular_textures[kMaterialMaxLayers] = {};
  int32_t normal_layer_count = 0;
  int32_t normal_textures[kMaterialMaxLayers] = {};
  int32_t toon_diffuse_texture = -1;
  int32_t toon_specular_texture = -1;
  int32_t sphere_texture = -1;
  int32_t toon_diffuse_blend = 2;
  int32_t toon_specular_blend = 1;
  int32_t sphere_blend = 2;
  float outline_width = 0.0f;
  float outline_dot_width = 0.0f;
  COLOR4F outline_color{};
  int32_t blend_mode = 1;
  int32_t blend_param = 255;
  int32_t material_type = 0;
  // Material shapes: the texture, sphere and toon colours are taken times
  // the mul factor plus the add factor, with the strength mul.a + add.a,
  // when factors_used.
  uint8_t factors_used = 0;
  COLOR4F texture_mul{1, 1, 1, 1}, texture_add{0, 0, 0, 0};
  COLOR4F sphere_mul{1, 1, 1, 1}, sphere_add{0, 0, 0, 0};
  COLOR4F toon_mul{1, 1, 1, 1}, toon_add{0, 0, 0, 0};
};

// Per-instance texture record: the model base's texture, its sampling
// settings and an optional replacement texture owned by the instance.
struct MODEL_TEXTURE {
  const TEXTURE_BASE* base = nullptr;
  int32_t address_u = 1, address_v = 1, filter_mode = 2;
  int32_t width = 0, height = 0;
  int32_t replacement = -1;
  int32_t replacement_used = 0;
};

// The instance's own dynamic vertex buffer of one triangle list of a shaped
// mesh (empty until made; index data always comes from the model base).
struct TRILIST_BUFFER {
  const TRILIST_BASE* list = nullptr;
  plat::GpuBuffer buffer;
};

struct MESH {
  MESH_BASE* base = nullptr;
  FRAME* frame = nullptr;
  MODEL_MATERIAL* material = nullptr;  // null when the mesh has no material
  int32_t change_bit = 0;              // its bit number in change area A
  // Own settings (defaults: visible, opacity 1, no colour scales).
  uint8_t own_visible = 1;
  uint8_t colour_scale_used = 0;
  COLOR4F colour_scales[4] = {{1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}};
  float opacity = 1.0f;
  int32_t blend_mode_override = -1;
  int32_t blend_param_override = -1;
  // Effective values, derived top-down (UpdateDrawState).
  uint8_t visible = 1;
  uint8_t effective_scales_used = 0;
  COLOR4F effective_scales[4] = {{1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}};
  float effective_opacity = 1.0f;
  // Cache of the draw-order decision.
  uint8_t semi_known = 0;
  uint8_t semi_transparent = 0;
  // Shaped meshes: their lists' entries in MODEL::trilist_buffers and their
  // part of MODEL::shape_work (6 floats per mesh vertex: position, normal).
  int32_t trilist_buffer_first = -1;
  int32_t trilist_buffer_count = 0;
  int64_t shape_work_first = -1;
  // Meshes that UV shapes move: their part of MODEL::uv_work (u, v of set 0
  // per mesh vertex).
  int64_t uv_work_first = -1;
};

struct FRAME {
  FRAME_BASE* base = nullptr;
  FRAME* parent = nullptr;
  FRAME** children = nullptr;  // into MODEL::frame_children
  int32_t child_count = 0;
  MESH* meshes = nullptr;  // consecutive in MODEL::meshes
  int32_t mesh_count = 0;
  // The skin matrices of the skin bones that target this frame.
  int32_t skin_first = 0;
  int32_t skin_count = 0;
  MATRIX34 world{};
  MATRIX34 user_matrix{};
  uint8_t user_matrix_used = 0;
  // A local matrix composed by the animation playback; used while set.
  uint8_t pose_used = 0;
  MATRIX34 pose_local{};
  // Own draw settings and the effective ones (see MESH).
  uint8_t own_visible = 1;
  float opacity = 1.0f;
  uint8_t colour_scale_used = 0;
  COLOR4F colour_scales[4] = {{1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}};
  uint8_t visible = 1;
  float effective_opacity = 1.0f;
  uint8_t effective_scales_used = 0;
  COLOR4F effective_scales[4] = {{1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}};
  uint8_t shape_weights_changed = 0;
};

// A box in the scene (model_bounds.h): its centre and its three half
// edges, which need not stand at right angles (a point has none).
struct BOUND_BOX {
  VECTOR3F centre;
  VECTOR3F half_edges[3];
};

struct MODEL : plat::HANDLE_HEADER {
  // Out of line (model_instance.cpp): the physics world's type is complete
  // only there.
  MODEL();
  MODEL(const MODEL&) = delete;
  MODEL& operator=(const MODEL&) = delete;
  ~MODEL() override;

  MODEL* prev_instance = nullptr;
  MODEL* next_instance = nullptr;
  int base_handle = -1;
  MODEL_BASE* base = nullptr;

  // Per-instance copies of the model base's change-bit areas. Area B: bit 0
  // the placement, bit (frame index + 1) a frame whose matrix is out of date.
  // Area A: frames and meshes whose derived draw state is out of date.
  std::vector<uint32_t> change_a;
  std::vector<uint32_t> change_b;

  VECTOR3F translation{0, 0, 0};
  VECTOR3F scale{1, 1, 1};
  int32_t rotation_kind = 0;  // 0: Euler x, y, z in radians
  float rotation[4] = {0, 0, 0, 0};
  MATRIX34 user_matrix{};
  uint8_t user_matrix_used = 0;
  MATRIX34 model_matrix{};
  std::vector<MATRIX34> skin_matrices;  // one per skin bone of the model base
  uint8_t matrices_valid = 0;
  uint8_t animations_evaluated = 1;

  uint8_t visible = 1;
  COLOR4F colour_scales[4] = {{1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}};
  float opacity = 1.0f;
  int32_t use_depth_buffer = 1;
  int32_t write_depth_buffer = 1;
  int32_t depth_compare = 4;  // less-or-equal
  int32_t depth_bias = 0;
  uint8_t wireframe = 0;
  int32_t texture_filter = 2;  // linear
  uint8_t no_outline = 0;
  uint8_t shapes_off = 0;
  // Set once dynamic buffers exist; also means "shapes must be re-applied".
  uint8_t own_buffers_present = 0;

  std::vector<FRAME> frames;
  std::vector<FRAME*> frame_children;
  std::vector<MESH> meshes;
  std::vector<MODEL_MATERIAL> materials;
  std::vector<MODEL_TEXTURE> textures;
  std::vector<TRILIST_BUFFER> trilist_buffers;
  std::vector<float> shape_work;
  // Per model-base shape: the weight it is applied with (the playback writes
  // the sum over its attachments here and marks the frame changed).
  std::vector<float> shape_weights;
  // Models with shapes of other kinds than vertex shapes (morph_weights.h):
  // the weights shapes are applied with after groups and flips, group and
  // flip shapes in evaluation order, and the UV work of UV-shaped meshes.
  std::vector<float> morph_weights;
  std::vector<int32_t> morph_order;
  std::vector<float> uv_work;
  // The bound boxes at rest (model_bounds.h): one per skin bone of the
  // model base, then one per frame for its rigid lists, as the lowest and
  // highest corners (lowest above highest: no vertices). Worked out on first
  // use.
  std::vector<VECTOR3F> rest_box_corners;  // lowest, highest per box
  uint8_t rest_boxes_made = 0;

  // Attached animations (animation_playback.h): attach_capacity slots, and
  // per frame attach_capacity links (frame f, slot a at f x capacity + a).
  int32_t attach_capacity = 0;
  int32_t attach_count = 0;
  std::vector<ANIM_ATTACH> attachments;
  std::vector<FRAME_ANIM_LINK> frame_links;
  // The run-time physics world, when the model base has rigid bodies.
  std::unique_ptr<INSTANCE_PHYSICS> physics;
};

// The instance frame of a model-base frame, and of an index.
inline FRAME* InstanceFrame(MODEL& model, const FRAME_BASE* frame) {
  if (!frame || !model.base) return nullptr;
  const ptrdiff_t i = frame - model.base->frames.data();
  return (i >= 0 && i < static_cast<ptrdiff_t>(model.frames.size()))
             ? &model.frames[static_cast<size_t>(i)]
             : nullptr;
}
