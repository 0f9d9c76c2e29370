#include "runtime/floor_draw.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "runtime/shaders.h"
#include "platform/gpu.h"
#include "platform/shadow_target.h"
#include "platform/view3d.h"

namespace {

// The floor square's half size, the grid's step and where it fades (model
// units; a model stands about 20 tall).
constexpr float kFloorHalf = 60.0f;
constexpr float kGridStep = 5.0f;
constexpr float kFadeStart = 15.0f;
constexpr float kFadeEnd = 55.0f;
constexpr float kPi = 3.14159265f;

const char* kFloorVertex = R"(#version 330 core
layout(location = 0) in vec3 a_position;
uniform mat4 u_clip;
out vec3 v_world;
void main() {
  v_world = a_position;
  gl_Position = u_clip * vec4(a_position, 1.0);
}
)";

// Grey with lighter grid lines a pixel or so wide at any distance, fading
// out towards the edge.
const char* kFloorPixel = R"(#version 330 core
in vec3 v_world;
uniform vec4 u_fade;  // grid step, fade start, fade end
out vec4 o_colour;
void main() {
  vec2 cell = v_world.xz / u_fade.x;
  vec2 g = abs(fract(cell - 0.5) - 0.5) / max(fwidth(cell), vec2(1e-4));
  float line = 1.0 - min(min(g.x, g.y), 1.0);
  float fade = 1.0 - smoothstep(u_fade.y, u_fade.z, length(v_world.xz));
  vec3 colour = mix(vec3(0.30, 0.30, 0.32), vec3(0.55, 0.56, 0.60), line);
  o_colour = vec4(colour, 0.9 * fade);
}
)";

const char* kGradientVertex = R"(#version 330 core
layout(location = 0) in vec3 a_position;
out float v_height;
void main() {
  v_height = a_position.y * 0.5 + 0.5;
  gl_Position = vec4(a_position.xy, 0.0, 1.0);
}
)";

const char* kGradientPixel = R"(#version 330 core
in float v_height;
uniform vec3 u_top;
uniform vec3 u_bottom;
out vec4 o_colour;
void main() { o_colour = vec4(mix(u_bottom, u_top, v_height), 1.0); }
)";

// The floor shadow: the map's square on the floor plane (a unit square
// carried by u_centre, u_x, u_y), lifted a little above the floor. Its map
// coordinates are affine in the square, so the vertices find them.
const char* kFloorShadowVertex = R"(#version 330 core
layout(location = 0) in vec3 a_position;
uniform mat4 u_clip;
uniform mat4 u_shadow_clip;
uniform vec3 u_centre;
uniform vec3 u_x;
uniform vec3 u_y;
uniform float u_lift;
out vec3 v_map;
void main() {
  vec3 floor_point = u_centre + a_position.x * u_x + a_position.y * u_y;
  v_map = (u_shadow_clip * vec4(floor_point, 1.0)).xyz * 0.5 + 0.5;
  gl_Position = u_clip * vec4(floor_point + vec3(0.0, u_lift, 0.0), 1.0);
}
)";

// A floor point lies in the shadow when the map holds a caster nearer the
// light (one filtered comparison: soft over a texel). Points beyond the
// map's depth compare at its far end, so any caster above them counts.
const char* kFloorShadowPixel = R"(#version 330 core
in vec3 v_map;
uniform sampler2DShadow s_shadow;
uniform vec4 u_colour;
out vec4 o_colour;
void main() {
  float lit = texture(s_shadow, vec3(v_map.xy, min(v_map.z, 1.0)));
  if (lit >= 1.0) discard;
  o_colour = vec4(u_colour.rgb, u_colour.a * (1.0 - lit));
}
)";

// The floor shadow lies this far above the floor plane.
constexpr float kFloorShadowLift = 0.05f;

// A convex polygon drawn as a fan of triangles.
struct QUAD {
  plat::GpuBuffer vertices;
  plat::GpuBuffer indices;
  plat::GPU_VERTEX_LAYOUT layout;
  int index_count = 0;
};

struct FLOOR_STATE {
  int floor_on = 1;
  int gradient_on = 0;
  float top[3] = {0, 0, 0}, bottom[3] = {0, 0, 0};
  plat::GpuProgram floor_program, gradient_program, shadow_program;
  QUAD floor_quad, screen_quad;
  bool tried = false, made = false;
};

FLOOR_STATE& F() {
  static FLOOR_STATE f;
  return f;
}

// corners: x, y, z of each corner in order around the polygon.
int MakeQuad(QUAD& q, const std::vector<float>& corners) {
  const int count = static_cast<int>(corners.size() / 3);
  std::vector<uint16_t> indices;
  for (int k = 1; k + 1 < count; ++k) {
    indices.insert(indices.end(), {0, static_cast<uint16_t>(k), static_cast<uint16_t>(k + 1)});
  }
  q.layout = plat::GPU_VERTEX_LAYOUT{};
  q.layout.stride = 12;
  q.layout.Add(0, 3, plat::kGpuAttribFloat, 0);
  q.index_count = static_cast<int>(indices.size());
  if (q.vertices.Create(plat::kGpuVertexBuffer, corners.size() * sizeof(float), corners.data(),
                        0) != 0) {
    return -1;
  }
  return q.indices.Create(plat::kGpuIndexBuffer, indices.size() * sizeof(uint16_t), indices.data(),
                          0);
}

// The floor's visible part: the octagon around the circle where the grid
// has faded out (nothing of the square beyond it shows), so that the
// software rasteriser shades 30% less of the plane than the whole square.
std::vector<float> FloorOctagon() {
  const float r = std::min(kFadeEnd / std::cos(kPi / 8.0f), kFloorHalf);
  std::vector<float> corners;
  for (int k = 0; k < 8; ++k) {
    const float a = kPi / 4.0f * static_cast<float>(k);
    corners.insert(corners.end(), {r * std::cos(a), 0.0f, r * std::sin(a)});
  }
  return corners;
}

// The programs and quads, made on first use (a failure is not tried again).
bool MakeResources() {
  FLOOR_STATE& f = F();
  if (f.tried) return f.made;
  f.tried = true;
  const std::vector<float> screen = {-1, -1, 0, -1, 1, 0, 1, 1, 0, 1, -1, 0};
  f.made = f.floor_program.Create(kFloorVertex, kFloorPixel, "floor") == 0 &&
           f.gradient_program.Create(kGradientVertex, kGradientPixel, "background") == 0 &&
           f.shadow_program.Create(kFloorShadowVertex, kFloorShadowPixel, "floor shadow") == 0 &&
           MakeQuad(f.floor_quad, FloorOctagon()) == 0 && MakeQuad(f.screen_quad, screen) == 0;
  return f.made;
}

int DrawQuad(const QUAD& q, const plat::GPU_RENDER_STATE& state) {
  if (plat::ApplyGpuRenderState(state) != 0) return -1;
  plat::GPU_DRAW d;
  d.vertices = &q.vertices;
  d.layout = &q.layout;
  d.indices = &q.indices;
  d.index_count = q.index_count;
  const int result = plat::DrawGpuTriangles(d);
  plat::ResetGpuState();
  return result;
}

}  // namespace

void SetBackgroundGradient(int on, const int top[3], const int bottom[3]) {
  FLOOR_STATE& f = F();
  f.gradient_on = on && top && bottom ? 1 : 0;
  if (!f.gradient_on) return;
  for (int i = 0; i < 3; ++i) {
    f.top[i] = static_cast<float>(std::clamp(top[i], 0, 255)) / 255.0f;
    f.bottom[i] = static_cast<float>(std::clamp(bottom[i], 0, 255)) / 255.0f;
  }
}

int BackgroundGradientOn() { return F().gradient_on; }

int DrawBackgroundGradient() {
  FLOOR_STATE& f = F();
  if (!f.gradient_on || !MakeResources()) return -1;
  f.gradient_program.Use();
  plat::SetGpuUniform3f(f.gradient_program.Uniform("u_top"), f.top[0], f.top[1], f.top[2]);
  plat::SetGpuUniform3f(f.gradient_program.Uniform("u_bottom"), f.bottom[0], f.bottom[1],
                        f.bottom[2]);
  plat::GPU_RENDER_STATE state;
  state.depth_test = 0;
  state.depth_write = 0;
  state.cull = plat::kCullNone;
  return DrawQuad(f.screen_quad, state);
}

void SetFloorEnabled(int on) { F().floor_on = on ? 1 : 0; }

int FloorEnabled() { return F().floor_on; }

void AppendFloorBoundBoxes(std::vector<BOUND_BOX>& out) {
  if (!F().floor_on) return;
  // Tiles, so that those out of the picture are left out of the range.
  constexpr int kTiles = 12;
  const float half = kFloorHalf / kTiles;
  for (int i = 0; i < kTiles; ++i) {
    for (int j = 0; j < kTiles; ++j) {
      const VECTOR3F centre{-kFloorHalf + (2 * i + 1) * half, 0.0f,
                            -kFloorHalf + (2 * j + 1) * half};
      out.push_back(BOUND_BOX{centre, {{half, 0, 0}, {0, 0, 0}, {0, 0, half}}});
    }
  }
}

int DrawFloor() {
  FLOOR_STATE& f = F();
  if (!f.floor_on || !MakeResources()) return -1;
  f.floor_program.Use();
  plat::SetGpuUniformMatrix(f.floor_program.Uniform("u_clip"), plat::GetClipMatrix());
  plat::SetGpuUniform4f(f.floor_program.Uniform("u_fade"), kGridStep, kFadeStart, kFadeEnd, 0.0f);
  plat::GPU_RENDER_STATE state;
  state.blend = 1;
  state.cull = plat::kCullNone;
  return DrawQuad(f.floor_quad, state);
}

int DrawFloorShadow(const SHADOW_VIEW& view, const COLOR4F& colour) {
  FLOOR_STATE& f = F();
  if (!MakeResources() || plat::BindShadowTargetTexture(kUnitShadowMap, view.slot) != 0) return -1;
  const plat::GpuProgram& p = f.shadow_program;
  p.Use();
  plat::SetGpuUniform1i(p.Uniform("s_shadow"), kUnitShadowMap);
  plat::SetGpuUniformMatrix(p.Uniform("u_clip"), plat::GetClipMatrix());
  plat::SetGpuUniformMatrix(p.Uniform("u_shadow_clip"), view.clip);
  const VECTOR3F c = view.floor_centre, x = view.floor_x, y = view.floor_y;
  plat::SetGpuUniform3f(p.Uniform("u_centre"), c.x, c.y, c.z);
  plat::SetGpuUniform3f(p.Uniform("u_x"), x.x, x.y, x.z);
  plat::SetGpuUniform3f(p.Uniform("u_y"), y.x, y.y, y.z);
  plat::SetGpuUniform1f(p.Uniform("u_lift"), kFloorShadowLift);
  plat::SetGpuUniform4f(p.Uniform("u_colour"), colour.r, colour.g, colour.b, colour.a);
  plat::GPU_RENDER_STATE state;
  state.blend = 1;
  state.depth_write = 0;
  state.cull = plat::kCullNone;
  return DrawQuad(f.screen_quad, state);
}

void ReleaseFloorResources() {
  FLOOR_STATE& f = F();
  f.floor_program.Release();
  f.gradient_program.Release();
  f.shadow_program.Release();
  f.floor_quad = QUAD{};
  f.screen_quad = QUAD{};
  f.tried = false;
  f.made = false;
}
