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

// Texels on a side: the map is fitted to the models' outline from the
// light, so that this many make a texel one to two pixels of the picture
// at the usual viewing distance (a larger map costs its clearing and
// sampling on the software rasteriser).
constexpr int kMapSize = 1024;
// The covered box across the light: every frame's origin, widened by a
// share of its half size and a fixed margin for the skin around the bones.
constexpr float kRadiusShare = 0.15f;
constexpr float kRadiusMargin = 3.0f;
constexpr float kMinRadius = 5.0f;
// The half size moves in steps of a quarter octave.
constexpr float kRadiusStepsPerOctave = 4.0f;
constexpr float kNormalOffsetTexels = 1.5f;
// A light whose direction falls less than this throws no floor shadow.
constexpr float kMinFloorLightFall = 0.01f;

// The light's axes: right, up, and the direction the light travels.
struct LIGHT_AXES {
  VECTOR3F axis[3];
};

// The models' box in the light's axes: its centre there, its half size
// across the light (one for both sides: the map is square) and along it.
struct LIGHT_BOX {
  VECTOR3F centre{};
  float across = 0.0f, along = 0.0f;
};

struct BOUNDS {
  LIGHT_AXES axes;
  VECTOR3F lo{1e30f, 1e30f, 1e30f}, hi{-1e30f, -1e30f, -1e30f};
  bool any = false;
  void Add(const VECTOR3F& world) {
    const VECTOR3F p{Dot(world, axes.axis[0]), Dot(world, axes.axis[1]), Dot(world, axes.axis[2])};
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

float Widened(float half) {
  return std::max(kMinRadius, half * (1.0f + kRadiusShare) + kRadiusMargin);
}

// The box around the visible models in the light's axes; across 0 when
// there are none. Fitted across the light rather than a sphere around the
// models, so that the map's texels are as small as the models' outline
// from the light allows.
LIGHT_BOX SceneBox(const int* models, int count, const LIGHT_AXES& axes) {
  BOUNDS b;
  b.axes = axes;
  for (int i = 0; i < count; ++i) {
    MODEL* model = LookupModel(models[i]);
    if (model && model->base && model->visible) AddModelBounds(*model, b);
  }
  if (!b.any) return LIGHT_BOX{};
  LIGHT_BOX box;
  box.centre = Scale(Add(b.lo, b.hi), 0.5f);
  const VECTOR3F half = Scale(Add(b.hi, Scale(b.lo, -1.0f)), 0.5f);
  box.across = Widened(std::max(half.x, half.y));
  box.along = Widened(half.z);
  return box;
}

// The radius rounded up to its step, so that it changes seldom.
float SteppedRadius(float r) {
  const float steps = std::ceil(std::log2(r) * kRadiusStepsPerOctave);
  return std::exp2(steps / kRadiusStepsPerOctave);
}

LIGHT_AXES MakeLightAxes(VECTOR3F forward) {
  const VECTOR3F helper =
      std::fabs(forward.y) > 0.99f ? VECTOR3F{0.0f, 0.0f, 1.0f} : VECTOR3F{0.0f, 1.0f, 0.0f};
  VECTOR3F r = Cross(helper, forward);
  r = Scale(r, 1.0f / std::sqrt(Dot(r, r)));
  return LIGHT_AXES{{r, Cross(forward, r), forward}};
}

// Moves a point or an offset along the light (forward) onto the plane
// y = 0 (for an offset: keeps it parallel to the plane).
VECTOR3F AlongLightToFloor(VECTOR3F p, VECTOR3F forward) {
  return Add(p, Scale(forward, -p.y / forward.y));
}

// The map's square (half side r around centre, across the light) thrown
// onto the floor plane, where the floor shadow can fall.
void SetFloorFootprint(SHADOW_VIEW& v, VECTOR3F centre, float r, const LIGHT_AXES& axes) {
  const VECTOR3F forward = axes.axis[2];
  if (!(forward.y < -kMinFloorLightFall)) return;
  v.floor_centre = AlongLightToFloor(centre, forward);
  v.floor_x = AlongLightToFloor(Scale(axes.axis[0], r), forward);
  v.floor_y = AlongLightToFloor(Scale(axes.axis[1], r), forward);
}

// The map's clip matrix: an orthographic view along the light over the
// box, its centre snapped to whole texels across the light.
SHADOW_VIEW MakeShadowView(const LIGHT_BOX& box, const LIGHT_AXES& axes) {
  const float r = SteppedRadius(box.across);
  const float texel_world = 2.0f * r / static_cast<float>(kMapSize);
  const float centres[3] = {std::round(box.centre.x / texel_world) * texel_world,
                            std::round(box.centre.y / texel_world) * texel_world, box.centre.z};
  const float scales[3] = {r, r, box.along};
  SHADOW_VIEW v;
  for (int j = 0; j < 3; ++j) {
    v.clip.m[0][j] = axes.axis[j].x / scales[j];
    v.clip.m[1][j] = axes.axis[j].y / scales[j];
    v.clip.m[2][j] = axes.axis[j].z / scales[j];
    v.clip.m[3][j] = -centres[j] / scales[j];
  }
  v.clip.m[3][3] = 1.0f;
  v.texel = 1.0f / static_cast<float>(kMapSize);
  v.normal_offset = kNormalOffsetTexels * texel_world;
  VECTOR3F centre{};
  for (int j = 0; j < 3; ++j) centre = Add(centre, Scale(axes.axis[j], centres[j]));
  SetFloorFootprint(v, centre, r, axes);
  return v;
}

// Which materials of the models cast only one of the two shadows.
struct LONE_CASTERS {
  bool self = false;   // a self-shadow, no floor shadow
  bool floor = false;  // a floor shadow, no self-shadow
};

LONE_CASTERS FindLoneCasters(const int* models, int count) {
  LONE_CASTERS lone;
  for (int i = 0; i < count; ++i) {
    const MODEL* model = LookupModel(models[i]);
    if (!model || !model->visible) continue;
    for (const MESH& mesh : model->meshes) {
      if (!mesh.material || !mesh.material->base) continue;
      const int flags = mesh.material->base->shadow_flags & (kReadShadowCast | kReadShadowGround);
      lone.self = lone.self || flags == kReadShadowCast;
      lone.floor = lone.floor || flags == kReadShadowGround;
    }
  }
  return lone;
}

// Draws the depth of the models' materials whose shadow flags hold need
// and not skip into a slot's map (cleared first unless keep_depth).
int DrawMap(const int* models, int count, int slot, bool keep_depth, int need, int skip,
            const SHADOW_VIEW& view) {
  if (plat::CreateShadowTarget(kMapSize, slot) != 0) return -1;
  if (plat::BeginShadowTarget(slot, keep_depth) != 0) return -1;
  SetShadowPassMaterials(need, skip);
  for (int i = 0; i < count; ++i) DrawModelPass(models[i], kShaderPassDepth, &view.clip);
  SetShadowPassMaterials(0, 0);
  plat::EndShadowTarget();
  return 0;
}

// The two maps when some materials cast only one of the shadows: the
// materials that cast both go into the self-shadow's map, which is copied
// to the floor shadow's; then each map gets its lone casters. Every
// material is drawn once.
int DrawTwoMaps(const int* models, int count, const LONE_CASTERS& lone, const SHADOW_VIEW& view) {
  constexpr int kBoth = kReadShadowCast | kReadShadowGround;
  if (DrawMap(models, count, 0, false, kBoth, 0, view) != 0) return -1;
  if (plat::CreateShadowTarget(kMapSize, 1) != 0 || plat::CopyShadowTarget(0, 1) != 0) return -1;
  if (lone.floor &&
      DrawMap(models, count, 1, true, kReadShadowGround, kReadShadowCast, view) != 0) {
    return -1;
  }
  if (lone.self && DrawMap(models, count, 0, true, kReadShadowCast, kReadShadowGround, view) != 0) {
    return -1;
  }
  return 0;
}

}  // namespace

int RenderShadowMap(const int* models, int count) {
  ForgetShadowMap();
  if (!ShadowsEnabled() || !models || count <= 0) return -1;
  const LIGHT_AXES axes = MakeLightAxes(plat::GetLight().direction);
  const LIGHT_BOX box = SceneBox(models, count, axes);
  if (box.across <= 0.0f) return -1;
  const SHADOW_VIEW view = MakeShadowView(box, axes);
  // The floor shadow reads the self-shadow's map unless some materials
  // cast only one of the two.
  const LONE_CASTERS lone = FindLoneCasters(models, count);
  SHADOW_VIEW ground = view;
  if (lone.self || lone.floor) {
    ground.slot = 1;
    if (DrawTwoMaps(models, count, lone, view) != 0) return -1;
  } else if (DrawMap(models, count, 0, false, kReadShadowCast, 0, view) != 0) {
    return -1;
  }
  SetActiveShadowView(view);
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
