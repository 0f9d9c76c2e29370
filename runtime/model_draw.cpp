/*
 * Draws model instances through the platform GPU layer, in a surface pass or in one of the shadow
 * maps' depth passes. DrawModelPass refreshes the instance's matrices and shapes, recomputes the
 * cached visibility, opacity and colour scales of frames and meshes flagged in change area A,
 * culls rigid frames against the frustum and orders the visible meshes (opaque half then
 * semi-transparent half, or by material index for the pmx family). Each mesh then gets a
 * MESH_MATERIAL_STATE from SetupMeshMaterial, its render state and texture stages, and each
 * triangle list is drawn from its vertex buffer block, or from vertices written on the CPU when
 * that path refuses, followed by the toon outline. All draws share one DRAW_GLOBALS: the order
 * buffer, lazily made default textures, stream buffers and scratch, the pass mask and the shadow
 * material filters.
 */
#include "runtime/model_draw.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "runtime/model_instance.h"
#include "runtime/model_table.h"
#include "runtime/cpu_skinning.h"
#include "runtime/shaders.h"
#include "runtime/shadow_view.h"
#include "runtime/floor_draw.h"
#include "runtime/vertex_buffers.h"
#include "runtime/default_textures.h"
#include "runtime/frame_matrices.h"
#include "readmodel/read_model.h"
#include "platform/gpu.h"
#include "platform/texture.h"
#include "platform/view3d.h"

namespace {

// Toon materials are drawn unlit: ambient plus diffuse under this light,
// the shading coming from the toon ramp.
constexpr float kToonLight = 0.6f;
// Smallest on-screen outline width in pixels, used when a material's dot width is below 1e-7;
// OutlineWidth widens the model-unit width until it reaches it.
constexpr float kMinOutlinePixels = 1.125f;

// Process-wide draw state, reached only through G() so it is built on first use.
struct DRAW_GLOBALS {
  // Sized to twice the mesh count: the first mesh_count slots take opaque meshes, the rest
  // semi-transparent ones. It only grows, until ReleaseModelDrawResources frees it.
  std::vector<MESH*> order;  // opaque half, then semi-transparent half
  // Handles of the four default textures, -1 until made; default_tried keeps a failed make from
  // being retried until Init or Release resets it.
  int defaults[4] = {-1, -1, -1, -1};
  bool default_tried[4] = {false, false, false, false};
  // Reused by every CPU-drawn list: reserved and rewritten for each list before its draw.
  plat::GpuBuffer stream_vertices;
  plat::GpuBuffer stream_indices;
  // The CPU path's vertices of one list in the rigid block format; index_scratch holds its indices
  // with out-of-range ones replaced.
  std::vector<uint8_t> scratch;
  std::vector<uint16_t> index_scratch;
  // Nonzero sends every list down the CPU path.
  int cpu_skinning = 0;
  // Mask of kDrawPass* bits, kept within kDrawPassAll by SetModelDrawPasses.
  int passes = kDrawPassAll;
  int shadow_need = 0, shadow_skip = 0;  // SetShadowPassMaterials
  // Base mesh indices in the order the last DrawModelPass drew them.
  std::vector<int> last_order;
};

DRAW_GLOBALS& G() {
  static DRAW_GLOBALS g;
  return g;
}

// What drawing needs of the platform's 3D state, read once per draw.
struct DRAW_CONTEXT {
  // Replaced by the shadow map's clip matrix in a depth pass (PassContext).
  MATRIX44 clip;
  MATRIX44 view;
  VECTOR3F eye;
  plat::LIGHT light;
  int lighting;
  int pass = kShaderPassSurface;        // kShaderPass*: surface, depth or ground
  const SHADOW_VIEW* shadow = nullptr;  // the map the surfaces sample, if any
};

// Reads the platform's 3D state; pass stays surface and shadow null, which PassContext then sets.
DRAW_CONTEXT CurrentContext() {
  DRAW_CONTEXT c;
  c.clip = plat::GetClipMatrix();
  c.view = plat::GetViewMatrix();
  c.eye = plat::GetCameraPosition();
  c.light = plat::GetLight();
  c.lighting = plat::GetLightEnable();
  return c;
}

// The material set-up of one mesh.
struct MESH_MATERIAL_STATE {
  // Defaults: white diffuse, zero for the rest; a mesh without a material keeps them.
  COLOR4F diffuse{1, 1, 1, 1}, ambient{0, 0, 0, 0}, specular{0, 0, 0, 0}, emissive{0, 0, 0, 0};
  float power = 0.0f;
  int toon = 0;
  // SetupMeshMaterial sets this from the material, so it stays 1 only for a mesh with no material.
  int toon_multiply = 1;
  int sphere = 0;  // 0 none, 1 add, 2 multiply
  int specular_on = 0;
  int specular_ramp = 0;
  int lighting = 0;
  int vertex_diffuse = 0, vertex_specular = 0;
  int normal_map = 0, specular_map = 0, second_layer = 0;
  float alpha_scale = 1.0f;
  int blend_mode = 1;
  // Applied before the surface draw; the outline and shadow passes work on copies or changes of
  // it.
  plat::GPU_RENDER_STATE state;
  COLOR4F outline_colour{0, 0, 0, 1};
  float outline_width = 0.0f;
  int opaque = 0;                           // alpha above 0 on every pixel
  int shadow = 0;                           // samples the shadow map
  const MODEL_MATERIAL* factors = nullptr;  // material shapes' texture factors in use
};

// ---------------------------------------------------------- draw state

bool ModelScalesUsed(const MODEL& model) {
  // Exact comparison: a scale counts as used only when some channel is not exactly 1.
  for (const COLOR4F& c : model.colour_scales)
    if (c.r != 1.0f || c.g != 1.0f || c.b != 1.0f || c.a != 1.0f) return true;
  return false;
}

// Multiplies own scales by the parent's channel by channel, an unused side counting as white.
// Example: own diffuse (0.5,1,1,1) and parent (1,1,1,0.5), both used, give (0.5,1,1,0.5); with
// neither used the output is all ones and used is 0.
void Combine(uint8_t own_used, const COLOR4F* own, uint8_t parent_used, const COLOR4F* parent,
             uint8_t* used, COLOR4F* out) {
  for (int k = 0; k < 4; ++k) {
    COLOR4F c = own_used ? own[k] : COLOR4F{1, 1, 1, 1};
    if (parent_used)
      c = COLOR4F{c.r * parent[k].r, c.g * parent[k].g, c.b * parent[k].b, c.a * parent[k].a};
    out[k] = c;
  }
  *used = (own_used || parent_used) ? 1 : 0;
}

// Needs the frame's effective values to be current: a mesh is visible only if its base, its own
// flag and its frame are, and its opacity and scales multiply the frame's.
void UpdateMeshState(MESH& mesh) {
  const FRAME& f = *mesh.frame;
  mesh.visible = (mesh.base->visible && mesh.own_visible && f.visible) ? 1 : 0;
  mesh.effective_opacity = mesh.opacity * f.effective_opacity;
  Combine(mesh.colour_scale_used, mesh.colour_scales, f.effective_scales_used, f.effective_scales,
          &mesh.effective_scales_used, mesh.effective_scales);
  // Opacity or scales may have changed, so IsMeshSemiTransparent must work the answer out again.
  mesh.semi_known = 0;
}

// Recomputes the effective state of a frame, its descendants and all their
// meshes, and clears their bits in change area A.
void UpdateDrawState(MODEL& model, FRAME& frame) {
  int count = 0;
  // The frame's whole run of change bits is cleared before the recomputation.
  ClearChangeBits(model.change_a, FrameRunA(*frame.base, &count), count);
  // The frame must be an element of model.frames; its index comes from pointer distance.
  const size_t first = static_cast<size_t>(&frame - model.frames.data());
  // Descendants are taken to follow the frame contiguously, the range clamped to the last frame
  // and a negative count read as 0. Example: frame 3 with 4 descendants in 6 frames gives 3 to
  // min(5, 7) = 5.
  const size_t last =
      std::min(model.frames.size() - 1,
               first + static_cast<size_t>(std::max(frame.base->descendant_count, 0)));
  const uint8_t model_used = ModelScalesUsed(model) ? 1 : 0;
  // Each frame reads its parent's effective values, so a parent must precede its children for them
  // to be current; a root frame takes the model's visibility, opacity and scales.
  for (size_t i = first; i <= last; ++i) {
    FRAME& f = model.frames[i];
    const FRAME* p = f.parent;
    f.visible = (f.own_visible && (p ? p->visible : model.visible)) ? 1 : 0;
    f.effective_opacity = f.opacity * (p ? p->effective_opacity : model.opacity);
    Combine(f.colour_scale_used, f.colour_scales, p ? p->effective_scales_used : model_used,
            p ? p->effective_scales : model.colour_scales, &f.effective_scales_used,
            f.effective_scales);
    for (int k = 0; k < f.mesh_count; ++k) UpdateMeshState(f.meshes[k]);
  }
}

// -1 for an index outside the table or a texture with no base; a replacement handle wins over the
// base texture.
int TextureHandle(const MODEL& model, int index) {
  if (index < 0 || static_cast<size_t>(index) >= model.textures.size()) return -1;
  const MODEL_TEXTURE& t = model.textures[static_cast<size_t>(index)];
  if (t.replacement_used) return t.replacement;
  return t.base ? t.base->texture : -1;
}

bool TextureHasAlpha(const MODEL& model, int index) {
  if (index < 0 || static_cast<size_t>(index) >= model.textures.size()) return false;
  const MODEL_TEXTURE& t = model.textures[static_cast<size_t>(index)];
  // A replacement texture is taken as carrying alpha: nothing tells otherwise.
  if (t.replacement_used) return true;
  return t.base && t.base->has_alpha;
}

int BlendMode(const MESH& mesh) {
  // An override of 0 or more wins; with no material the mode is 1 and the parameter 255.
  if (mesh.blend_mode_override >= 0) return mesh.blend_mode_override;
  return mesh.material ? mesh.material->blend_mode : 1;
}

int BlendParam(const MESH& mesh) {
  if (mesh.blend_param_override >= 0) return mesh.blend_param_override;
  return mesh.material ? mesh.material->blend_param : 255;
}

// Cached until semi_known is cleared. Opaque needs blend mode 1 with parameter 255, alpha 1 from
// the vertices or from material times scale, effective opacity 1 and a first diffuse texture
// without alpha. Example: material alpha 1 with a used scale alpha of 0.8 makes the mesh
// semi-transparent.
bool IsMeshSemiTransparent(const MODEL& model, MESH& mesh) {
  if (mesh.semi_known) return mesh.semi_transparent;
  bool opaque = BlendMode(mesh) == 1 && BlendParam(mesh) == 255;
  if (opaque) {
    if (mesh.base->diffuse_from_vertices) {
      opaque = !mesh.base->semi_transparent_vertices;
    } else {
      const float alpha = mesh.material ? mesh.material->diffuse.a : 1.0f;
      opaque = alpha == 1.0f && (!mesh.effective_scales_used || mesh.effective_scales[0].a == 1.0f);
    }
  }
  if (opaque) opaque = mesh.effective_opacity == 1.0f;
  if (opaque && mesh.material && mesh.material->diffuse_layer_count > 0) {
    opaque = !TextureHasAlpha(model, mesh.material->diffuse_textures[0]);
  }
  mesh.semi_transparent = opaque ? 0 : 1;
  mesh.semi_known = 1;
  return mesh.semi_transparent;
}

COLOR4F Scaled(COLOR4F c, const COLOR4F& s) {
  return COLOR4F{c.r * s.r, c.g * s.g, c.b * s.b, c.a * s.a};
}

// Decides the material, blending, culling and features of a mesh. False
// when the mesh is invisible (its diffuse alpha is 0).
bool SetupMeshMaterial(const MODEL& model, const MESH& mesh, const DRAW_CONTEXT& ctx,
                       MESH_MATERIAL_STATE& ms) {
  const MODEL_MATERIAL* mat = mesh.material;
  // Every field starts from its default on each call.
  ms = MESH_MATERIAL_STATE{};
  if (mat) {
    ms.diffuse = mat->diffuse;
    ms.ambient = mat->ambient;
    ms.specular = mat->specular;
    ms.emissive = mat->emissive;
    ms.power = mat->power;
  }
  if (mesh.effective_scales_used) {
    ms.diffuse = Scaled(ms.diffuse, mesh.effective_scales[0]);
    ms.ambient = Scaled(ms.ambient, mesh.effective_scales[1]);
    ms.specular = Scaled(ms.specular, mesh.effective_scales[2]);
    ms.emissive = Scaled(ms.emissive, mesh.effective_scales[3]);
  }
  // Below 1e-7 diffuse alpha the mesh is skipped entirely.
  if (ms.diffuse.a <= 0.0000001f) return false;

  plat::GPU_RENDER_STATE& st = ms.state;
  st.depth_test = model.use_depth_buffer;
  st.depth_write = model.write_depth_buffer;
  st.depth_compare = model.depth_compare;
  st.depth_bias = model.depth_bias;
  st.wireframe = model.wireframe;
  // Only meshes marked for back-face culling cull; others draw both sides.
  st.cull = mesh.base->cull_back_faces ? plat::kCullCounterClockwise : plat::kCullNone;
  ms.blend_mode = BlendMode(mesh);
  // Blend parameter times effective opacity, truncated and clamped to 0..255, then scaled to 0..1.
  // Example: 255 at opacity 0.5 gives 127.5, truncated to 127, so 127/255 ≈ 0.498.
  const double param = std::trunc(BlendParam(mesh) * static_cast<double>(mesh.effective_opacity));
  ms.alpha_scale = static_cast<float>(std::clamp(param, 0.0, 255.0) / 255.0);
  // Mode 0 turns blending off; 2 adds source times alpha onto the target; 4 and 11 multiply the
  // target by the source colour; 14 writes the source over the target; anything else is ordinary
  // alpha blending.
  switch (ms.blend_mode) {
    case 0: st.blend = 0; break;
    case 2:
      st.blend = 1, st.src_factor = plat::kGpuBlendSrcAlpha, st.dst_factor = plat::kGpuBlendOne;
      break;
    case 4:
    case 11:
      st.blend = 1, st.src_factor = plat::kGpuBlendZero, st.dst_factor = plat::kGpuBlendSrcColor;
      break;
    case 14:
      st.blend = 1, st.src_factor = plat::kGpuBlendOne, st.dst_factor = plat::kGpuBlendZero;
      break;
    default:  // 1, 10 and unknown modes: alpha blending
      st.blend = 1, st.src_factor = plat::kGpuBlendSrcAlpha,
      st.dst_factor = plat::kGpuBlendInvSrcAlpha;
      break;
  }
  // Specular is on for vertex specular or any specular channel above 1e-5.
  ms.specular_on = (mesh.base->specular_from_vertices || ms.specular.r > 0.00001f ||
                    ms.specular.g > 0.00001f || ms.specular.b > 0.00001f)
                       ? 1
                       : 0;
  ms.vertex_diffuse = mesh.base->diffuse_from_vertices ? 1 : 0;
  ms.vertex_specular = mesh.base->specular_from_vertices ? 1 : 0;
  if (mat) {
    // Material types 1 and 2 are drawn with the toon program, every other type lit.
    ms.toon = (mat->material_type == 1 || mat->material_type == 2) ? 1 : 0;
    ms.toon_multiply = mat->toon_diffuse_blend == 2 ? 1 : 0;
    ms.normal_map = mat->normal_layer_count > 0 ? 1 : 0;
    ms.specular_map = mat->specular_layer_count > 0 ? 1 : 0;
    ms.second_layer = mat->diffuse_layer_count >= 2 ? 1 : 0;
    // A sphere mode is set only for a toon material that has a sphere texture and blend 1 or 2.
    if (ms.toon && mat->sphere_texture >= 0 && (mat->sphere_blend == 1 || mat->sphere_blend == 2)) {
      ms.sphere = mat->sphere_blend;
    }
    ms.specular_ramp = ms.toon;
    ms.outline_colour = mat->outline_color;
    ms.outline_width = mat->outline_width;
    if (mat->factors_used) ms.factors = mat;
  }
  // Toon materials ignore the scene's lighting flag.
  ms.lighting = ms.toon ? 0 : ctx.lighting;
  return true;
}

void BindStage(const MODEL& model, int unit, int texture_index, int fallback, int filter) {
  // A valid texture brings its own address modes; otherwise the fallback handle is bound with
  // address mode 1 on both axes.
  int handle = TextureHandle(model, texture_index);
  int au = 1, av = 1;
  if (handle >= 0) {
    const MODEL_TEXTURE& t = model.textures[static_cast<size_t>(texture_index)];
    au = t.address_u;
    av = t.address_v;
  } else {
    handle = fallback;
  }
  plat::BindGpuTexture(unit, handle, au, av, filter);
}

void BindDefault(int unit, int which, int address, int filter) {
  plat::BindGpuTexture(unit, DefaultTexture(which), address, address, filter);
}

// Makes the default textures before any stage is bound: making a texture
// changes the binding of the active unit.
void MakeDefaultTextures() {
  // Each call makes a missing default texture once; later calls return the stored handle.
  for (int k = 0; k < 4; ++k) DefaultTexture(k);
}

// The texture stages of a mesh, set once per mesh.
void BindMeshTextures(const MODEL& model, const MESH& mesh, const MESH_MATERIAL_STATE& ms) {
  const MODEL_MATERIAL* mat = mesh.material;
  const int filter = model.texture_filter;
  const int white = DefaultTexture(kDefaultWhiteTexture);
  // Without a material only the diffuse unit is bound, to white.
  if (!mat) {
    BindDefault(kUnitDiffuse, kDefaultWhiteTexture, 1, filter);
    return;
  }
  BindStage(model, kUnitDiffuse, mat->diffuse_layer_count > 0 ? mat->diffuse_textures[0] : -1,
            white, filter);
  // The normal map has no fallback: a missing texture binds -1.
  if (ms.normal_map) BindStage(model, kUnitNormalMap, mat->normal_textures[0], -1, filter);
  if (ms.specular_map) {
    BindStage(model, kUnitSpecularMap, mat->specular_textures[0], white, filter);
  } else if (ms.toon) {
    BindDefault(kUnitSpecularMap, kDefaultWhiteTexture, 1, filter);
  }
  if (ms.toon) {
    const int toon = mat->toon_diffuse_texture;
    if (toon >= 0) {
      BindStage(model, kUnitToonDiffuse, toon, white, filter);
    } else if (mat->material_type == 1) {
      BindDefault(kUnitToonDiffuse, toon == -2 ? kDefaultToonTexture2 : kDefaultToonTexture1, 3,
                  filter);
    } else {
      BindDefault(kUnitToonDiffuse, kDefaultWhiteTexture, 3, filter);
    }
    const int toon_specular = mat->toon_specular_texture;
    // The toon specular ramp falls back to the first default toon, or the second for -2.
    if (toon_specular >= 0) {
      BindStage(model, kUnitToonSpecular, toon_specular, DefaultTexture(kDefaultToonTexture1),
                filter);
    } else {
      BindDefault(kUnitToonSpecular,
                  toon_specular == -2 ? kDefaultToonTexture2 : kDefaultToonTexture1, 3, filter);
    }
    if (mat->sphere_texture >= 0) {
      // White leaves a multiplied colour unchanged and black an added one, so a sphere that is out
      // of range or only a placeholder (without replacement) binds the neutral default of its
      // blend.
      const int fallback = mat->sphere_blend == 2 ? kDefaultWhiteTexture : kDefaultBlackTexture;
      const MODEL_TEXTURE* t = static_cast<size_t>(mat->sphere_texture) < model.textures.size()
                                   ? &model.textures[static_cast<size_t>(mat->sphere_texture)]
                                   : nullptr;
      if (!t || (!t->replacement_used && t->base && t->base->placeholder_used)) {
        BindDefault(kUnitSphere, fallback, 1, filter);
      } else {
        BindStage(model, kUnitSphere, mat->sphere_texture, DefaultTexture(fallback), filter);
      }
    }
  }
  if (ms.second_layer) BindStage(model, kUnitSecondLayer, mat->diffuse_textures[1], white, filter);
}

void SetColour(int location, const COLOR4F& c) {
  plat::SetGpuUniform4f(location, c.r, c.g, c.b, c.a);
}

void SetUniforms(const MODEL_SHADER& sh, const DRAW_CONTEXT& ctx, const MESH_MATERIAL_STATE& ms) {
  // The clip matrix is the only uniform every pass sets.
  plat::SetGpuUniformMatrix(sh.clip, ctx.clip);
  // The shadow maps' depth passes read nothing but the position.
  if (ctx.pass == kShaderPassDepth || ctx.pass == kShaderPassGround) return;
  const plat::LIGHT& l = ctx.light;
  plat::SetGpuUniform4fv(sh.light_diffuse, 1, l.diffuse);
  plat::SetGpuUniform4fv(sh.light_ambient, 1, l.ambient);
  plat::SetGpuUniform4fv(sh.light_specular, 1, l.specular);
  plat::SetGpuUniform3f(sh.light_dir, l.direction.x, l.direction.y, l.direction.z);
  plat::SetGpuUniform3f(sh.eye, ctx.eye.x, ctx.eye.y, ctx.eye.z);
  // The camera's right and up axes in world space (columns of the view).
  plat::SetGpuUniform3f(sh.view_x, ctx.view.m[0][0], ctx.view.m[1][0], ctx.view.m[2][0]);
  plat::SetGpuUniform3f(sh.view_y, ctx.view.m[0][1], ctx.view.m[1][1], ctx.view.m[2][1]);
  SetColour(sh.diffuse, ms.diffuse);
  SetColour(sh.ambient, ms.ambient);
  SetColour(sh.specular, ms.specular);
  SetColour(sh.emissive, ms.emissive);
  plat::SetGpuUniform1f(sh.power, ms.power);
  plat::SetGpuUniform1f(sh.alpha_scale, ms.alpha_scale);
  // The toon light is kToonLight times the light's diffuse colour.
  plat::SetGpuUniform3f(sh.toon_light, kToonLight * l.diffuse[0], kToonLight * l.diffuse[1],
                        kToonLight * l.diffuse[2]);
  // Shadow uniforms are set only when the mesh receives shadows and a shadow view is active.
  if (ms.shadow && ctx.shadow) SetShadowUniforms(sh, *ctx.shadow);
  if (ms.factors) {
    const MODEL_MATERIAL& f = *ms.factors;
    SetColour(sh.texture_mul, f.texture_mul);
    SetColour(sh.texture_add, f.texture_add);
    SetColour(sh.sphere_mul, f.sphere_mul);
    SetColour(sh.sphere_add, f.sphere_add);
    SetColour(sh.toon_mul, f.toon_mul);
    SetColour(sh.toon_add, f.toon_add);
  }
}

// The surface program's features for a mesh's material state.
uint32_t ShaderFeatures(const MESH_MATERIAL_STATE& ms) {
  // One bit per enabled feature; GetModelShader picks the program from these bits with the vertex
  // kind, tangents and pass.
  uint32_t f = 0;
  if (ms.lighting) f |= kShaderFeatureLighting;
  if (ms.toon) f |= kShaderFeatureToon;
  if (ms.toon_multiply) f |= kShaderFeatureToonMultiply;
  if (ms.sphere == 1) f |= kShaderFeatureSphereAdd;
  if (ms.sphere == 2) f |= kShaderFeatureSphereMultiply;
  if (ms.specular_on) f |= kShaderFeatureSpecular;
  if (ms.specular_ramp) f |= kShaderFeatureSpecularRamp;
  if (ms.vertex_diffuse) f |= kShaderFeatureVertexDiffuse;
  if (ms.vertex_specular) f |= kShaderFeatureVertexSpecular;
  if (ms.normal_map) f |= kShaderFeatureNormalMap;
  if (ms.specular_map) f |= kShaderFeatureSpecularMap;
  if (ms.second_layer) f |= kShaderFeatureSecondLayer;
  if (ms.opaque) f |= kShaderFeatureOpaque;
  if (ms.factors) f |= kShaderFeatureMaterialFactors;
  if (ms.shadow) f |= kShaderFeatureShadow;
  return f;
}

void SetWorld(const MODEL_SHADER& sh, const MATRIX34& world) {
  // The 3x4 matrix goes up as three four-float rows.
  plat::SetGpuUniform4fv(sh.world, 3, &world.m[0][0]);
}

// The bone palette of a skinned list: its bone table's skin matrices.
void SetPalette(const MODEL_SHADER& sh, const MODEL& model, const TRILIST_BASE& list) {
  // Every one of the kTrilistMaxBones slots is written: slots past the clamped bone count, or
  // whose bone slot, skin bone or skin matrix is out of range, get the identity.
  std::array<float, kBonePaletteRows * 4> rows{};
  const MATRIX34 identity = IdentityMatrix34();
  const FRAME_BASE& frame = *list.mesh->frame;
  const int count = std::clamp(list.bone_count, 0, kTrilistMaxBones);
  for (int j = 0; j < kTrilistMaxBones; ++j) {
    const MATRIX34* m = &identity;
    if (j < count) {
      const int slot = list.bones[j];
      if (slot >= 0 && slot < frame.skin_bone_count && frame.skin_bones) {
        // List bone slots index the frame's skin bones, which SkinBoneIndex maps to the model's
        // skin matrices.
        const int g = SkinBoneIndex(*model.base, frame.skin_bones[slot]);
        if (g >= 0 && static_cast<size_t>(g) < model.skin_matrices.size())
          m = &model.skin_matrices[static_cast<size_t>(g)];
      }
    }
    std::memcpy(&rows[static_cast<size_t>(j) * 12], &m->m[0][0], sizeof(float) * 12);
  }
  plat::SetGpuUniform4fv(sh.bones, kBonePaletteRows, rows.data());
}

const plat::GpuBuffer* ShapedBuffer(const MODEL& model, const MESH& mesh,
                                    const TRILIST_BASE& list) {
  // A mesh's list at position k in its base lists uses buffer trilist_buffer_first + k; no such
  // buffer, or an invalid one, gives null and the block's buffer is drawn.
  if (mesh.trilist_buffer_first < 0) return nullptr;
  const ptrdiff_t k = &list - mesh.base->trilists;
  if (k < 0 || k >= mesh.trilist_buffer_count) return nullptr;
  const TRILIST_BUFFER& tb =
      model.trilist_buffers[static_cast<size_t>(mesh.trilist_buffer_first + k)];
  return tb.buffer.Valid() ? &tb.buffer : nullptr;
}

// Draws a list from its vertex buffer block with the built-in shaders.
// False when the block or the shader is missing.
bool DrawListOnGpu(const DRAW_CONTEXT& ctx, const MODEL& model, const MESH& mesh,
                   const TRILIST_BASE& list, const MESH_MATERIAL_STATE& ms, bool outline,
                   float outline_width) {
  // Refuses before drawing anything when CPU skinning is forced or the list kind is past
  // kTrilistSkin8, so the caller can fall back without a double draw.
  if (G().cpu_skinning || list.kind > kTrilistSkin8) return false;
  const VERTEX_BUFFER_BLOCK* block = TrilistBlock(*model.base, list);
  if (!block || !block->vertex_buffer.Valid() || !block->index_buffer.Valid()) return false;
  MODEL_SHADER* sh = GetModelShader(block->format.kind, block->format.tangents,
                                    outline ? kShaderPassOutline : ctx.pass, ShaderFeatures(ms));
  if (!sh) return false;
  sh->program.Use();
  SetUniforms(*sh, ctx, ms);
  plat::SetGpuUniform1f(sh->outline_width, outline_width);
  // Rigid lists take the frame's world matrix; skinned lists take the bone palette instead.
  if (list.kind == kTrilistRigid) {
    SetWorld(*sh, mesh.frame->world);
  } else {
    SetPalette(*sh, model, list);
  }
  plat::GPU_DRAW d;
  const plat::GpuBuffer* shaped = ShapedBuffer(model, mesh, list);
  // A shaped buffer holds this list's vertices alone, hence base vertex 0; the block's buffer is
  // shared, so the list's first vertex is the base.
  d.vertices = shaped ? shaped : &block->vertex_buffer;
  d.base_vertex = shaped ? 0 : TrilistFirstVertex(list);
  d.layout = &block->layout;
  d.indices = &block->index_buffer;
  // Outline indices follow the list's surface indices in the index buffer, so they start
  // index_count further on.
  d.first_index = TrilistFirstIndex(list) + (outline ? list.index_count : 0);
  d.index_count = outline ? TrilistOutlineCount(list) : list.index_count;
  plat::DrawGpuTriangles(d);
  return true;
}

// Draws a list from vertices made on the CPU (skinned lists blended into
// world space) through the rigid shaders.
void DrawListOnCpu(const DRAW_CONTEXT& ctx, const MODEL& model, const MESH& mesh,
                   const TRILIST_BASE& list, const MESH_MATERIAL_STATE& ms, bool outline,
                   float outline_width) {
  DRAW_GLOBALS& g = G();
  // Returns without drawing on an empty list, a missing shader, failed allocation or a failed
  // buffer upload.
  const int index_count = outline ? TrilistOutlineCount(list) : list.index_count;
  const uint16_t* src = outline ? list.outline_indices : list.indices;
  if (index_count <= 0 || !src || list.vertex_count <= 0 || !list.vertex_data) return;
  // Always the rigid format: skinning is done here, so the rigid shaders see world-space or
  // frame-space vertices.
  const BLOCK_VERTEX_FORMAT f =
      BlockVertexFormat(kTrilistRigid, ms.normal_map, mesh.base->uv_set_count);
  MODEL_SHADER* sh = GetModelShader(kTrilistRigid, f.tangents,
                                    outline ? kShaderPassOutline : ctx.pass, ShaderFeatures(ms));
  if (!sh) return;
  try {
    g.scratch.resize(static_cast<size_t>(list.vertex_count) * f.stride);
    g.index_scratch.resize(static_cast<size_t>(index_count));
  } catch (const std::bad_alloc&) {
    return;  // the list is not drawn
  }
  // A first index of -1 means the mesh has no shape or UV work.
  const float* work =
      mesh.shape_work_first >= 0 ? model.shape_work.data() + mesh.shape_work_first : nullptr;
  const float* uv_work =
      mesh.uv_work_first >= 0 ? model.uv_work.data() + mesh.uv_work_first : nullptr;
  WriteTrilistVertices(*model.base, list, f, work, g.scratch.data(), uv_work);
  MATRIX34 world = mesh.frame->world;
  if (list.kind != kTrilistRigid) {
    SkinTrilistOnCpu(model, list, f, g.scratch.data());
    // Skinned vertices come out already in world space, so the world matrix is the identity.
    world = IdentityMatrix34();
  }
  // Any index past the vertex count becomes 0 so the streamed draw stays within the written
  // vertices.
  for (int i = 0; i < index_count; ++i) {
    g.index_scratch[static_cast<size_t>(i)] = src[i] < list.vertex_count ? src[i] : 0;
  }
  const size_t vbytes = g.scratch.size();
  const size_t ibytes = g.index_scratch.size() * sizeof(uint16_t);
  // A nonzero result from any reserve or write leaves the list undrawn.
  if (g.stream_vertices.Reserve(plat::kGpuVertexBuffer, vbytes, 1) != 0 ||
      g.stream_indices.Reserve(plat::kGpuIndexBuffer, ibytes, 1) != 0 ||
      g.stream_vertices.Write(0, vbytes, g.scratch.data(), 1) != 0 ||
      g.stream_indices.Write(0, ibytes, g.index_scratch.data(), 1) != 0) {
    return;
  }
  sh->program.Use();
  SetUniforms(*sh, ctx, ms);
  plat::SetGpuUniform1f(sh->outline_width, outline_width);
  SetWorld(*sh, world);
  const plat::GPU_VERTEX_LAYOUT layout = BlockVertexLayout(f);
  plat::GPU_DRAW d;
  d.vertices = &g.stream_vertices;
  d.layout = &layout;
  d.indices = &g.stream_indices;
  d.base_vertex = 0;
  d.first_index = 0;
  d.index_count = index_count;
  plat::DrawGpuTriangles(d);
}

void DrawList(const DRAW_CONTEXT& ctx, const MODEL& model, const MESH& mesh,
              const TRILIST_BASE& list, const MESH_MATERIAL_STATE& ms, bool outline,
              float outline_width) {
  // Lists with nothing to draw for this pass are skipped; otherwise the GPU path is tried first.
  if ((outline ? TrilistOutlineCount(list) : list.index_count) <= 0) return;
  if (!DrawListOnGpu(ctx, model, mesh, list, ms, outline, outline_width)) {
    DrawListOnCpu(ctx, model, mesh, list, ms, outline, outline_width);
  }
}

// The outline width in model units: the material's width, widened so that
// it covers at least the minimum pixel width at the frame's origin.
float OutlineWidth(const DRAW_CONTEXT& ctx, const MESH& mesh, const MODEL_MATERIAL& mat) {
  // Projects the frame origin and a point w along the camera's right axis to the screen and
  // compares their pixel distance d with the minimum m. Example: w 0.1 at d 0.5 with m 1.125
  // becomes 0.1 × 1.125 / 0.5 = 0.225.
  float w = mat.outline_width;
  const MATRIX34& world = mesh.frame->world;
  const VECTOR3F origin{world.m[0][3], world.m[1][3], world.m[2][3]};
  const VECTOR3F right{ctx.view.m[0][0], ctx.view.m[1][0], ctx.view.m[2][0]};
  const VECTOR3F side{origin.x + right.x * w, origin.y + right.y * w, origin.z + right.z * w};
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  // If either point fails to project, the material's width is used unchanged.
  if (!plat::WorldToScreen(origin, &x0, &y0) || !plat::WorldToScreen(side, &x1, &y1)) return w;
  const float d = std::fabs(x1 - x0);
  const float m = mat.outline_dot_width < 0.0000001f ? kMinOutlinePixels : mat.outline_dot_width;
  if (d < m) {
    // A distance below 1e-8 would divide by almost nothing, so the width is multiplied by 1e7
    // instead.
    if (d < 0.00000001f) {
      w *= 10000000.0f;
    } else {
      w = w * m / d;
    }
  }
  return w;
}

void DrawOutline(const DRAW_CONTEXT& ctx, const MODEL& model, const MESH& mesh, int only_list,
                 const MESH_MATERIAL_STATE& surface) {
  const MODEL_MATERIAL* mat = mesh.material;
  // Outlines are drawn only for toon materials on models that allow them, and only with a positive
  // width or dot width.
  if (!mat || !surface.toon || model.no_outline) return;
  if (!(mat->outline_width > 0.000001f || mat->outline_dot_width > 0.000001f)) return;
  const float w = OutlineWidth(ctx, mesh, *mat);
  // A copy of the surface state: flat outline colour at alpha 1, unlit and without specular,
  // keeping the surface's alpha scale.
  MESH_MATERIAL_STATE ms = surface;
  ms.diffuse = COLOR4F{mat->outline_color.r, mat->outline_color.g, mat->outline_color.b, 1.0f};
  ms.ambient = ms.specular = ms.emissive = COLOR4F{0, 0, 0, 0};
  ms.power = 0.0f;
  ms.specular_on = 0;
  ms.lighting = 0;
  ms.state.cull = plat::kCullClockwise;  // front faces culled: only the shell's back shows
  // The outline's pixel stage does not discard: an outline of alpha 0 is
  // left out here, as every one of its pixels would be.
  if (ms.diffuse.a * ms.alpha_scale <= 0.0f) return;
  // A failed render state skips the whole outline.
  if (plat::ApplyGpuRenderState(ms.state) != 0) return;
  for (int l = 0; l < mesh.base->trilist_count; ++l) {
    if (only_list >= 0 && l != only_list) continue;
    DrawList(ctx, model, mesh, mesh.base->trilists[l], ms, true, w);
  }
}

int ShadowFlags(const MESH& mesh) {
  const MODEL_MATERIAL* mat = mesh.material;
  // A mesh without a material, or a material without a base, takes part in every shadow role.
  return mat && mat->base ? mat->base->shadow_flags : kReadShadowAll;
}

// A shadow map's pass of a mesh whose material takes part in it: its depth
// into the self-shadow's map (the casting materials) or into the floor
// shadow's (the materials that cast a floor shadow).
int DrawMeshShadowPass(const DRAW_CONTEXT& ctx, MODEL& model, MESH& mesh) {
  MESH_MATERIAL_STATE ms;
  // -1 when the material is invisible, 0 when the mesh is filtered out of this pass.
  if (!SetupMeshMaterial(model, mesh, ctx, ms)) return -1;
  const DRAW_GLOBALS& g = G();
  // With no filter set, the depth pass needs the cast flag and the other pass the ground flag; the
  // mesh must have every needed bit and none of the skipped ones.
  const int need = g.shadow_need
                       ? g.shadow_need
                       : (ctx.pass == kShaderPassDepth ? kReadShadowCast : kReadShadowGround);
  const int flags = ShadowFlags(mesh);
  if ((flags & need) != need || (flags & g.shadow_skip) != 0) return 0;
  plat::GPU_RENDER_STATE& st = ms.state;
  // Depth only: no culling, blending or wireframe, depth test and write on, no bias.
  st.cull = plat::kCullNone;
  st.depth_test = 1;
  st.depth_compare = 4;
  st.depth_write = 1;
  st.depth_bias = 0;
  st.wireframe = 0;
  st.blend = 0;
  if (plat::ApplyGpuRenderState(st) != 0) return -1;
  for (int l = 0; l < mesh.base->trilist_count; ++l) {
    DrawList(ctx, model, mesh, mesh.base->trilists[l], ms, false, 0.0f);
  }
  return 0;
}

int DrawMeshWith(const DRAW_CONTEXT& ctx, MODEL& model, MESH& mesh, int only_list) {
  // Any pass other than the surface pass goes to the shadow-map path.
  if (ctx.pass != kShaderPassSurface) return DrawMeshShadowPass(ctx, model, mesh);
  MESH_MATERIAL_STATE ms;
  if (!SetupMeshMaterial(model, mesh, ctx, ms)) return -1;
  // Surfaces sample the shadow map only when one is active and the material receives shadows.
  ms.shadow = ctx.shadow && (ShadowFlags(mesh) & kReadShadowReceive) ? 1 : 0;
  if (plat::ApplyGpuRenderState(ms.state) != 0) return -1;
  BindMeshTextures(model, mesh, ms);
  const int passes = G().passes;
  const bool semi = IsMeshSemiTransparent(model, mesh);
  // An opaque mesh's alpha is 1 from its material, texture and opacity; a
  // second layer's alpha is not part of that test.
  ms.opaque = !semi && !ms.second_layer && !ms.factors;
  // With all passes on every mesh draws in the opaque pass; otherwise a semi-transparent mesh
  // draws its lists only when the semi-transparent bit is set. The outline follows its own bit
  // either way.
  const int surface = passes == kDrawPassAll || !semi ? kDrawPassOpaque : kDrawPassSemiTransparent;
  for (int l = 0; l < mesh.base->trilist_count && (passes & surface); ++l) {
    if (only_list >= 0 && l != only_list) continue;
    DrawList(ctx, model, mesh, mesh.base->trilists[l], ms, false, 0.0f);
  }
  if (passes & kDrawPassOutline) DrawOutline(ctx, model, mesh, only_list, ms);
  return 0;
}

// True when all eight corners of the box, carried through the world matrix,
// lie outside one and the same plane of the view frustum.
bool OutsideFrustum(const MATRIX44& clip, const MATRIX34& world, VECTOR3F mn, VECTOR3F mx) {
  // An inverted box counts as no box and is never culled.
  if (mn.x > mx.x || mn.y > mx.y || mn.z > mx.z) return false;  // no box
  int outside[6] = {0, 0, 0, 0, 0, 0};
  // Conservative: the box is culled only when all eight clip-space corners fail the same plane
  // test, so a box spanning planes but outside none is kept.
  for (int c = 0; c < 8; ++c) {
    const VECTOR3F local{(c & 1) ? mx.x : mn.x, (c & 2) ? mx.y : mn.y, (c & 4) ? mx.z : mn.z};
    const VECTOR3F p = TransformPoint34(world, local);
    float v[4];
    for (int j = 0; j < 4; ++j)
      v[j] = p.x * clip.m[0][j] + p.y * clip.m[1][j] + p.z * clip.m[2][j] + clip.m[3][j];
    outside[0] += v[0] < -v[3];
    outside[1] += v[0] > v[3];
    outside[2] += v[1] < -v[3];
    outside[3] += v[1] > v[3];
    outside[4] += v[2] < -v[3];
    outside[5] += v[2] > v[3];
  }
  for (int k = 0; k < 6; ++k)
    if (outside[k] == 8) return true;
  return false;
}

// The context of a pass: the surface pass samples the shadow map when one
// was drawn; the depth pass sees through the map's clip matrix.
DRAW_CONTEXT PassContext(int pass, const MATRIX44* clip) {
  DRAW_CONTEXT ctx = CurrentContext();
  ctx.pass = pass;
  // A depth pass looks through the shadow map's clip matrix instead of the camera's.
  if (clip) ctx.clip = *clip;
  if (pass == kShaderPassSurface) ctx.shadow = ActiveShadowView();
  return ctx;
}

int MaterialIndex(const MODEL& model, const MESH& mesh) {
  // The index of the mesh's base material in the model's material array, -1 without a material so
  // such meshes sort first.
  return mesh.base->material ? static_cast<int>(mesh.base->material - model.base->materials.data())
                             : -1;
}

}  // namespace

int DefaultTexture(int which) {
  // Only 0 to 3 are valid; each is made at most once, and a failed make stays -1 until Init or
  // Release resets it.
  if (which < 0 || which > 3) return -1;
  DRAW_GLOBALS& g = G();
  if (g.defaults[which] < 0 && !g.default_tried[which]) {
    g.default_tried[which] = true;
    g.defaults[which] = MakeDefaultTexture(which);
  }
  return g.defaults[which];
}

void SetModelDrawCpuSkinning(int on) { G().cpu_skinning = on ? 1 : 0; }

void SetModelDrawPasses(int mask) { G().passes = mask & kDrawPassAll; }

// A need of 0 selects each pass's default requirement.
void SetShadowPassMaterials(int need, int skip) {
  G().shadow_need = need;
  G().shadow_skip = skip;
}

// Rewritten by every DrawModelPass.
const std::vector<int>& LastDrawOrder() { return G().last_order; }

void InitModelDrawResources() {
  DRAW_GLOBALS& g = G();
  // Marks the four default textures as not made so their next use makes them again.
  for (int k = 0; k < 4; ++k) {
    g.defaults[k] = -1;
    g.default_tried[k] = false;
  }
}

// Frees the default textures and the stream buffers, swaps the vectors with empty ones to drop
// their capacity, then releases shaders, shadow and floor resources and the platform's GPU
// objects.
void ReleaseModelDrawResources() {
  DRAW_GLOBALS& g = G();
  for (int k = 0; k < 4; ++k) {
    if (g.defaults[k] >= 0) plat::ReleaseTexture(g.defaults[k]);
    g.defaults[k] = -1;
    g.default_tried[k] = false;
  }
  std::vector<MESH*>().swap(g.order);
  std::vector<uint8_t>().swap(g.scratch);
  std::vector<uint16_t>().swap(g.index_scratch);
  g.last_order.clear();
  g.stream_vertices.Release();
  g.stream_indices.Release();
  ReleaseModelShaders();
  ReleaseShadowResources();
  ReleaseFloorResources();
  plat::ReleaseGpuObjects();
}

int DrawMesh(MODEL& model, MESH& mesh, int list) {
  // Draws one mesh with the current platform state in the surface pass, using the mesh's cached
  // state and matrices as they stand; list -1 draws every list. The cull setting is saved and
  // restored around the draw.
  if (!model.base || !mesh.base) return -1;
  MakeDefaultTextures();
  const int saved_cull = plat::GetCullFaces();
  const int result = DrawMeshWith(CurrentContext(), model, mesh, list);
  plat::ResetGpuState();
  plat::SetCullFaces(saved_cull);
  return result;
}

int DrawModel(int handle) { return DrawModelPass(handle, kShaderPassSurface, nullptr); }

// -1 for an unknown handle, a model without a base or a failed allocation; 0 for a hidden model,
// with nothing drawn.
int DrawModelPass(int handle, int pass, const MATRIX44* clip) {
  MODEL* model = LookupModel(handle);
  if (!model || !model->base) return -1;
  if (!model->visible) return 0;
  MODEL_BASE& base = *model->base;
  DRAW_GLOBALS& g = G();
  const size_t mesh_count = model->meshes.size();
  if (g.order.size() < 2 * mesh_count) {
    try {
      g.order.resize(2 * mesh_count);
    } catch (const std::bad_alloc&) {
      return -1;
    }
  }
  // Matrices and shapes are brought up to date before culling and drawing read them.
  UpdateFrameMatrices(*model);
  if (!base.shapes.empty()) ApplyShapes(*model);
  const DRAW_CONTEXT ctx = PassContext(pass, clip);

  MESH** opaque = g.order.data();
  MESH** semi = opaque + mesh_count;
  size_t opaque_count = 0, semi_count = 0;
  for (FRAME& frame : model->frames) {
    if (frame.mesh_count <= 0) continue;
    int count = 0;
    // Any set bit in the frame's run recomputes the frame and its descendants.
    if (TestChangeBit(model->change_a, FrameRunA(*frame.base, &count)))
      UpdateDrawState(*model, frame);
    if (!frame.visible) continue;
    // Only frames with no skinned lists are culled, and only once boxes exist: skinned vertices
    // follow their bones, not the frame's world matrix.
    if (!frame.base->has_skinned_lists && base.boxes_made &&
        OutsideFrustum(ctx.clip, frame.world, frame.base->box_min, frame.base->box_max)) {
      continue;
    }
    for (int k = 0; k < frame.mesh_count; ++k) {
      MESH& mesh = frame.meshes[k];
      // A mesh flagged on its own is refreshed without touching its frame.
      if (TestChangeBit(model->change_a, mesh.change_bit)) {
        UpdateMeshState(mesh);
        ClearChangeBits(model->change_a, mesh.change_bit, 1);
      }
      if (!mesh.visible) continue;
      // The pmx family puts every mesh in the opaque half by insertion, keeping equal indices in
      // arrival order. Example: indices 2, 0, 2, 1 end as 0, 1, 2, 2.
      if (base.pmx_family) {
        // Sorted by material index, after every mesh of the same or a lower one.
        const int index = MaterialIndex(*model, mesh);
        size_t at = opaque_count;
        while (at > 0 && MaterialIndex(*model, *opaque[at - 1]) > index) --at;
        // Shifts the tail one slot right to open position at.
        std::move_backward(opaque + at, opaque + opaque_count, opaque + opaque_count + 1);
        opaque[at] = &mesh;
        ++opaque_count;
      } else if (IsMeshSemiTransparent(*model, mesh)) {
        semi[semi_count++] = &mesh;
      } else {
        opaque[opaque_count++] = &mesh;
      }
    }
  }
  // Default textures are made before any stage is bound, since making one changes the active
  // unit's binding.
  MakeDefaultTextures();
  const int saved_cull = plat::GetCullFaces();
  g.last_order.clear();
  auto draw = [&](MESH* mesh) {
    g.last_order.push_back(static_cast<int>(mesh->base - base.meshes.data()));
    DrawMeshWith(ctx, *model, *mesh, -1);
  };
  // Opaque meshes draw first so semi-transparent ones blend over them.
  for (size_t i = 0; i < opaque_count; ++i) draw(opaque[i]);
  for (size_t i = 0; i < semi_count; ++i) draw(semi[i]);
  // Leaves the GPU state reset and the platform's cull setting as it was before the draw.
  plat::ResetGpuState();
  plat::SetCullFaces(saved_cull);
  return 0;
}
