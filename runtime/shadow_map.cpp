#include "runtime/shadow_map.h"

#include <algorithm>
#include <cmath>

#include "runtime/floor_draw.h"
#include "runtime/frame_matrices.h"
#include "runtime/model_draw.h"
#include "runtime/model_instance.h"
#include "runtime/model_table.h"
#include "readmodel/read_model.h"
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
// A light whose direction falls less than this throws no floor shadow.
constexpr float kMinFloorLightFall = 0.01f;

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

// Moves a point or an offset along the light (forward) onto the plane
// y = 0 (for an offset: keeps it parallel to the plane).
VECTOR3F AlongLightToFloor(VECTOR3F p, VECTOR3F forward) {
  return Add(p, Scale(forward, -p.y / forward.y));
}

// The map's square (half side r around centre, across the light) thrown
// onto the floor plane, where the floor shadow can fall.
void SetFloorFootprint(SHADOW_VIEW& v, VECTOR3F centre, float r, const VECTOR3F (&axes)[3]) {
  const VECTOR3F forward = axes[2];
  if (!(forward.y < -kMinFloorLightFall)) return;
  v.floor_centre = AlongLightToFloor(centre, forward);
  v.floor_x = AlongLightToFloor(Scale(axes[0], r), forward);
  v.floor_y = AlongLightToFloor(Scale(axes[1], r), forward);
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
  const VECTOR3F centre =
      Add(Add(Scale(right, cx), Scale(up, cy)), Scale(forward, Dot(sphere.centre, forward)));
  SetFloorFootprint(v, centre, r, axes);
  return v;
}

// True when some material of the models casts a floor shadow but not a
// self-shadow or the other way round: the floor shadow then needs a map of
// its own.
bool FloorCastersDiffer(const int* models, int count) {
  for (int i = 0; i < count; ++i) {
    const MODEL* model = LookupModel(models[i]);
    if (!model || !model->visible) continue;
    for (const MESH& mesh : model->meshes) {
      if (!mesh.material || !mesh.material->base) continue;
      const int flags = mesh.material->base->shadow_flags;
      if (((flags & kReadShadowCast) != 0) != ((flags & kReadShadowGround) != 0)) return true;
    }
  }
  return false;
}

// Draws one map: the depth of the pass's materials of every model.
int DrawMap(const int* models, int count, int pass, const SHADOW_VIEW& view) {
  if (plat::CreateShadowTarget(kMapSize, view.slot) != 0) return -1;
  if (plat::BeginShadowTarget(view.slot) != 0) return -1;
  for (int i = 0; i < count; ++i) DrawModelPass(models[i], pass, &view.clip);
  plat::EndShadowTarget();
  return 0;
}

}  // namespace

int RenderShadowMap(const int* models, int count) {
  ForgetShadowMap();
  if (!ShadowsEnabled() || !models || count <= 0) return -1;
  const SPHERE sphere = SceneSphere(models, count);
  if (sphere.radius <= 0.0f) return -1;
  const SHADOW_VIEW view = MakeShadowView(sphere, plat::GetLight().direction);
  if (DrawMap(models, count, kShaderPassDepth, view) != 0) return -1;
  SetActiveShadowView(view);
  // The floor shadow reads the same map unless its casters differ.
  SHADOW_VIEW ground = view;
  if (FloorCastersDiffer(models, count)) {
    ground.slot = 1;
    if (DrawMap(models, count, kShaderPassGround, ground) != 0) return 0;
  }
  SetActiveGroundShadowView(ground);
  return 0;
}

int DrawGroundShadows() {
  const SHADOW_VIEW* view = ActiveGroundShadowView();
  if (!view || !(plat::GetLight().direction.y < -kMinFloorLightFall)) return -1;
  return DrawFloorShadow(*view, GroundShadowColour());
}

void DrawModelSurroundings(const int* /*models*/, int /*count*/) {
  DrawBackgroundGradient();
  DrawFloor();
  DrawGroundShadows();
}
