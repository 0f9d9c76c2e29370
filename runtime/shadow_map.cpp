#include "runtime/shadow_map.h"

#include <algorithm>
#include <cmath>

#include "runtime/floor_draw.h"
#include "runtime/frame_matrices.h"
#include "runtime/model_draw.h"
#include "runtime/model_instance.h"
#include "runtime/model_table.h"
#include "runtime/shaders.h"
#include "platform/gpu.h"
#include "platform/shadow_target.h"
#include "platform/view3d.h"

namespace {

constexpr int kMapSize = 2048;
// The covered sphere: every frame's origin, widened by a share of its
// radius and a fixed margin for the skin around the bones.
constexpr float kRadiusShare = 0.15f;
constexpr float kRadiusMargin = 3.0f;
constexpr float kMinRadius = 5.0f;
// The radius moves in steps of a quarter octave.
constexpr float kRadiusStepsPerOctave = 4.0f;
constexpr float kNormalOffsetTexels = 1.5f;

struct SPHERE {
  VECTOR3F centre{};
  float radius = 0.0f;
};

struct BOUNDS {
  VECTOR3F lo{1e30f, 1e30f, 1e30f}, hi{-1e30f, -1e30f, -1e30f};
  bool any = false;
  void Add(const VECTOR3F& p) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) return;
    lo = VECTOR3F{std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
    hi = VECTOR3F{std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
    any = true;
  }
};

// Every frame's origin (the bones follow the pose), and the corners of the
// boxes of the frames that hold meshes, carried by the frame.
void AddModelBounds(MODEL& model, BOUNDS& b) {
  UpdateFrameMatrices(model);
  for (const FRAME& f : model.frames) {
    b.Add(VECTOR3F{f.world.m[0][3], f.world.m[1][3], f.world.m[2][3]});
    const VECTOR3F mn = f.base->box_min, mx = f.base->box_max;
    if (f.mesh_count <= 0 || !model.base->boxes_made || mn.x > mx.x || mn.y > mx.y || mn.z > mx.z)
      continue;
    for (int c = 0; c < 8; ++c) {
      const VECTOR3F local{(c & 1) ? mx.x : mn.x, (c & 2) ? mx.y : mn.y, (c & 4) ? mx.z : mn.z};
      b.Add(TransformPoint34(f.world, local));
    }
  }
}

// The sphere around the visible models; radius 0 when there are none.
SPHERE SceneSphere(const int* models, int count) {
  BOUNDS b;
  for (int i = 0; i < count; ++i) {
    MODEL* model = LookupModel(models[i]);
    if (model && model->base && model->visible) AddModelBounds(*model, b);
  }
  if (!b.any) return SPHERE{};
  SPHERE s;
  s.centre = Scale(Add(b.lo, b.hi), 0.5f);
  const VECTOR3F half = Scale(Add(b.hi, Scale(b.lo, -1.0f)), 0.5f);
  const float r = std::sqrt(Dot(half, half));
  s.radius = std::max(kMinRadius, r * (1.0f + kRadiusShare) + kRadiusMargin);
  return s;
}

// The radius rounded up to its step, so that it changes seldom.
float SteppedRadius(float r) {
  const float steps = std::ceil(std::log2(r) * kRadiusStepsPerOctave);
  return std::exp2(steps / kRadiusStepsPerOctave);
}

// The light's axes: right, up, and the direction the light travels.
void LightAxes(VECTOR3F forward, VECTOR3F* right, VECTOR3F* up) {
  const VECTOR3F helper =
      std::fabs(forward.y) > 0.99f ? VECTOR3F{0.0f, 0.0f, 1.0f} : VECTOR3F{0.0f, 1.0f, 0.0f};
  VECTOR3F r = Cross(helper, forward);
  r = Scale(r, 1.0f / std::sqrt(Dot(r, r)));
  *right = r;
  *up = Cross(forward, r);
}

// The map's clip matrix: an orthographic view along the light over the
// sphere, its centre snapped to whole texels across the light.
SHADOW_VIEW MakeShadowView(const SPHERE& sphere, VECTOR3F forward) {
  VECTOR3F right, up;
  LightAxes(forward, &right, &up);
  const float r = SteppedRadius(sphere.radius);
  const float texel_world = 2.0f * r / static_cast<float>(kMapSize);
  const float cx = std::round(Dot(sphere.centre, right) / texel_world) * texel_world;
  const float cy = std::round(Dot(sphere.centre, up) / texel_world) * texel_world;
  const float cz = Dot(sphere.centre, forward);
  SHADOW_VIEW v;
  const VECTOR3F axes[3] = {right, up, forward};
  const float centres[3] = {cx, cy, cz};
  for (int j = 0; j < 3; ++j) {
    v.clip.m[0][j] = axes[j].x / r;
    v.clip.m[1][j] = axes[j].y / r;
    v.clip.m[2][j] = axes[j].z / r;
    v.clip.m[3][j] = -centres[j] / r;
  }
  v.clip.m[3][3] = 1.0f;
  v.texel = 1.0f / static_cast<float>(kMapSize);
  v.normal_offset = kNormalOffsetTexels * texel_world;
  return v;
}

}  // namespace

int RenderShadowMap(const int* models, int count) {
  ForgetShadowMap();
  if (!ShadowsEnabled() || !models || count <= 0) return -1;
  const SPHERE sphere = SceneSphere(models, count);
  if (sphere.radius <= 0.0f) return -1;
  if (plat::CreateShadowTarget(kMapSize) != 0) return -1;
  const SHADOW_VIEW view = MakeShadowView(sphere, plat::GetLight().direction);
  if (plat::BeginShadowTarget() != 0) return -1;
  for (int i = 0; i < count; ++i) DrawModelPass(models[i], kShaderPassDepth, &view.clip);
  plat::EndShadowTarget();
  SetActiveShadowView(view);
  return 0;
}

int DrawGroundShadows(const int* models, int count) {
  if (!ShadowsEnabled() || !models || count <= 0) return -1;
  if (!(plat::GetLight().direction.y < -0.01f)) return -1;
  for (int i = 0; i < count; ++i) {
    plat::ClearDrawAreaStencil();
    plat::SetStencilOnce(1);
    DrawModelPass(models[i], kShaderPassGround, nullptr);
    plat::SetStencilOnce(0);
  }
  return 0;
}

void DrawModelSurroundings(const int* models, int count) {
  DrawBackgroundGradient();
  DrawFloor();
  DrawGroundShadows(models, count);
}
