// The 3D view: drawing area, camera, Direct3D-style view and projection
// matrices and their conversion to GL clip space.
//
// The projection always covers the full screen (W x H, viewport at 0,0); the
// camera screen centre moves its centre by an offset in normalised device
// coordinates, and the drawing area only clips (scissor). So a point with
// normalised coordinates (x, y) lands at (cx + x * W / 2, cy - y * H / 2)
// whatever the drawing area is.
#include "platform/view3d.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/gl_context.h"
#include "platform/shadow_target.h"
#include "platform/platform_state.h"

namespace plat {

namespace {

// The default vertical field of view in radians; ResetView3D restores it along with every other
// VIEW_STATE field.
constexpr float kFovY = 1.0471976f;  // 60 degrees over the full screen height

// The camera, draw-area, light and culling state shared by the functions below. The defaults
// describe a 640 x 480 screen with the camera ten units behind the origin, looking along +z.
struct VIEW_STATE {
  int width = 640, height = 480;
  int left = 0, top = 0, right = 640, bottom = 480;
  float centre_x = 320.0f, centre_y = 240.0f;
  VECTOR3F position = {0.0f, 0.0f, -10.0f};
  VECTOR3F target = {0.0f, 0.0f, 0.0f};
  VECTOR3F up = {0.0f, 1.0f, 0.0f};
  float fov_y = kFovY;
  float near_z = 1.0f, far_z = 5000.0f;
  // Only the on/off flag that GetLightEnable reports; the light's values come from has_light and
  // light_values.
  int light = 1;
  int has_light = 0;  // 0: the default light
  LIGHT light_values{};
  int cull = kCullCounterClockwise;
};

// The GL objects for DrawTriangles3D, made by CreateView3D; a zero program means they were not
// created.
struct DEBUG_DRAW {
  GLuint program = 0;
  GLuint vao = 0;
  GLuint vbo = 0;
  GLint clip_loc = -1;
  GLint colour_loc = -1;
};

VIEW_STATE g_view;
DEBUG_DRAW g_debug;

float Length(VECTOR3F a) { return std::sqrt(Dot(a, a)); }

// Row-major product a x b for row vectors, so Multiply(view, projection) applies the view first.
// Sums run in double and are rounded once per element.
MATRIX44 Multiply(const MATRIX44& a, const MATRIX44& b) {
  MATRIX44 r{};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      double sum = 0.0;
      for (int k = 0; k < 4; ++k) sum += static_cast<double>(a.m[i][k]) * b.m[k][j];
      r.m[i][j] = static_cast<float>(sum);
    }
  return r;
}

// The camera basis for looking from position to target with the camera's up
// direction (+y unless set), or false when the two points coincide or the
// view runs along the up direction.
bool CameraBasis(VECTOR3F position, VECTOR3F target, VECTOR3F* x, VECTOR3F* y, VECTOR3F* z) {
  if (!std::isfinite(position.x) || !std::isfinite(position.y) || !std::isfinite(position.z) ||
      !std::isfinite(target.x) || !std::isfinite(target.y) || !std::isfinite(target.z))
    return false;
  VECTOR3F forward = Sub(target, position);
  const float len = Length(forward);
  if (!(len > 0.0f)) return false;
  forward = Scale(forward, 1.0f / len);
  // Left-handed basis: right = up x forward. The defaults give forward (0,0,1) and up (0,1,0), so
  // right is (1,0,0) and the new y (forward x right) is (0,1,0). A forward parallel to the stored
  // up leaves right near zero and fails.
  VECTOR3F right = Cross(g_view.up, forward);
  const float rlen = Length(right);
  if (!(rlen > 1e-6f)) return false;
  right = Scale(right, 1.0f / rlen);
  *x = right;
  *y = Cross(forward, right);
  *z = forward;
  return true;
}

const char* kDebugVertex = R"(#version 330 core
layout(location = 0) in vec3 a_position;
uniform mat4 u_clip;
void main() { gl_Position = u_clip * vec4(a_position, 1.0); }
)";

const char* kDebugFragment = R"(#version 330 core
uniform vec4 u_colour;
out vec4 o_colour;
void main() { o_colour = u_colour; }
)";

}  // namespace

int CreateView3D() {
  // A second call while the program exists fails and leaves the existing objects alone.
  if (g_debug.program) return -1;
  g_debug.program = BuildGlProgram(kDebugVertex, kDebugFragment, "3D debug");
  if (!g_debug.program) return -1;
  g_debug.clip_loc = glGetUniformLocation(g_debug.program, "u_clip");
  g_debug.colour_loc = glGetUniformLocation(g_debug.program, "u_colour");
  glGenVertexArrays(1, &g_debug.vao);
  glGenBuffers(1, &g_debug.vbo);
  glBindVertexArray(g_debug.vao);
  glBindBuffer(GL_ARRAY_BUFFER, g_debug.vbo);
  glEnableVertexAttribArray(0);
  glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, sizeof(VECTOR3F), nullptr);
  glBindVertexArray(0);
  return 0;
}

void DestroyView3D() {
  if (HasGlContext()) {
    if (g_debug.vbo) glDeleteBuffers(1, &g_debug.vbo);
    if (g_debug.vao) glDeleteVertexArrays(1, &g_debug.vao);
    if (g_debug.program) glDeleteProgram(g_debug.program);
  }
  g_debug = DEBUG_DRAW{};
}

void ResetView3D(int width, int height) {
  g_view = VIEW_STATE{};
  g_view.width = width;
  g_view.height = height;
  g_view.right = width;
  g_view.bottom = height;
  // Integer division happens before the conversion, so an odd width such as 641 centres at 320,
  // not 320.5.
  g_view.centre_x = static_cast<float>(width / 2);
  g_view.centre_y = static_cast<float>(height / 2);
  if (HasGlContext()) ApplyDrawAreaScissor();
}

void ApplyDrawAreaScissor() {
  glEnable(GL_SCISSOR_TEST);
  // GL counts scissor rows from the bottom. On a 480-pixel screen, an area with top 100 and bottom
  // 300 becomes y 180, height 200.
  glScissor(g_view.left, g_view.height - g_view.bottom, g_view.right - g_view.left,
            g_view.bottom - g_view.top);
}

int SetDrawArea(int left, int top, int right, int bottom) {
  // Edges are clamped into the screen first, so left -10 becomes 0. An area that is empty after
  // clamping returns -1 and keeps the previous one.
  left = std::clamp(left, 0, g_view.width);
  right = std::clamp(right, 0, g_view.width);
  top = std::clamp(top, 0, g_view.height);
  bottom = std::clamp(bottom, 0, g_view.height);
  if (left >= right || top >= bottom) return -1;
  g_view.left = left;
  g_view.top = top;
  g_view.right = right;
  g_view.bottom = bottom;
  if (IsPlatformReady()) ApplyDrawAreaScissor();
  return 0;
}

void GetDrawArea(int* left, int* top, int* right, int* bottom) {
  if (left) *left = g_view.left;
  if (top) *top = g_view.top;
  if (right) *right = g_view.right;
  if (bottom) *bottom = g_view.bottom;
}

int SetCameraScreenCenter(float x, float y) {
  if (!std::isfinite(x) || !std::isfinite(y)) return -1;
  g_view.centre_x = x;
  g_view.centre_y = y;
  return 0;
}

int SetCameraPositionAndTarget(VECTOR3F position, VECTOR3F target) {
  VECTOR3F x, y, z;
  // The basis is built only to check the pair; GetViewMatrix rebuilds it from the stored points
  // each time.
  if (!CameraBasis(position, target, &x, &y, &z)) return -1;
  g_view.position = position;
  g_view.target = target;
  return 0;
}

int SetCameraUp(VECTOR3F up) {
  if (!std::isfinite(up.x) || !std::isfinite(up.y) || !std::isfinite(up.z)) return -1;
  const float len = Length(up);
  if (!(len > 1e-6f)) return -1;
  g_view.up = Scale(up, 1.0f / len);
  return 0;
}

int SetCameraFieldOfView(float fov_y) {
  // The negated comparisons make NaN fail too. The bound sits just under pi, where the tangent of
  // half the angle grows without limit.
  if (!(fov_y > 0.0f) || !(fov_y < 3.1415f)) return -1;
  g_view.fov_y = fov_y;
  return 0;
}

int SetCameraNearFar(float near_z, float far_z) {
  if (!std::isfinite(near_z) || !std::isfinite(far_z) || !(near_z > 0.0f) || !(far_z > near_z))
    return -1;
  g_view.near_z = near_z;
  g_view.far_z = far_z;
  return 0;
}

VECTOR3F GetCameraPosition() { return g_view.position; }

MATRIX44 GetViewMatrix() {
  // These world axes are the fallback: when the stored points no longer give a basis (say after
  // SetCameraUp along the view), CameraBasis writes nothing and the matrix only translates by the
  // camera position.
  VECTOR3F x{1, 0, 0}, y{0, 1, 0}, z{0, 0, 1};
  CameraBasis(g_view.position, g_view.target, &x, &y, &z);
  const VECTOR3F e = g_view.position;
  MATRIX44 m{};
  // The camera axes go down the columns because points are row vectors multiplied on the left. The
  // last row holds -dot(axis, eye), so the default eye (0,0,-10) gives a z translation of 10.
  m.m[0][0] = x.x;
  m.m[0][1] = y.x;
  m.m[0][2] = z.x;
  m.m[1][0] = x.y;
  m.m[1][1] = y.y;
  m.m[1][2] = z.y;
  m.m[2][0] = x.z;
  m.m[2][1] = y.z;
  m.m[2][2] = z.z;
  m.m[3][0] = -Dot(x, e);
  m.m[3][1] = -Dot(y, e);
  m.m[3][2] = -Dot(z, e);
  m.m[3][3] = 1.0f;
  return m;
}

MATRIX44 GetProjectionMatrix() {
  const double w = g_view.width, h = g_view.height;
  // At the default 60 degrees, ys = 1 / tan(30 degrees) ≈ 1.732; on 640 x 480, xs = 1.732 / (4/3)
  // ≈ 1.299.
  const double ys = 1.0 / std::tan(g_view.fov_y * 0.5);
  const double xs = ys / (w / h);
  const double n = g_view.near_z, f = g_view.far_z;
  MATRIX44 m{};
  m.m[0][0] = static_cast<float>(xs);
  m.m[1][1] = static_cast<float>(ys);
  // After the division by w = view z, view z = n gives depth 0 and z = f gives depth 1. With n 1
  // and f 5000, z = 1 gives 1.0002 - 1.0002 = 0.
  m.m[2][2] = static_cast<float>(f / (f - n));
  m.m[2][3] = 1.0f;
  m.m[3][2] = static_cast<float>(-n * f / (f - n));
  // Shift of the projection centre from the screen middle, in normalised
  // device units; multiplied by w (= view z) through the third row.
  m.m[2][0] = static_cast<float>((2.0 * g_view.centre_x - w) / w);
  // The sign is reversed because pixel rows run down. For x, centre_x 400 on a 640 screen gives
  // (800 - 640) / 640 = 0.25, which moves the centre 0.25 x 320 = 80 pixels right.
  m.m[2][1] = static_cast<float>((h - 2.0 * g_view.centre_y) / h);
  return m;
}

MATRIX44 GetClipMatrix() {
  // Direct3D depth 0..1 becomes GL's -1..1: z' = 2 z - w. The y axis needs no
  // change because the drawing screen keeps GL's bottom-up rows.
  MATRIX44 to_gl{};
  to_gl.m[0][0] = 1.0f;
  to_gl.m[1][1] = 1.0f;
  // Row-vector form of z' = 2z - w: depth 0 maps to -w and depth 1 to +w.
  to_gl.m[2][2] = 2.0f;
  to_gl.m[3][2] = -1.0f;
  to_gl.m[3][3] = 1.0f;
  return Multiply(Multiply(GetViewMatrix(), GetProjectionMatrix()), to_gl);
}

int SetLightEnable(int on) {
  g_view.light = on ? 1 : 0;
  return 0;
}

int GetLightEnable() { return g_view.light; }

LIGHT DefaultLight() {
  LIGHT light{};
  const float k = 1.0f / std::sqrt(3.0f);
  light.direction = {k, -k, k};
  for (int i = 0; i < 4; ++i) {
    light.diffuse[i] = 1.0f;
    light.specular[i] = 1.0f;
    light.ambient[i] = 0.33f;
  }
  return light;
}

LIGHT GetLight() { return g_view.has_light ? g_view.light_values : DefaultLight(); }

int SetLight(const LIGHT& light) {
  const VECTOR3F d = light.direction;
  const float length = std::sqrt(Dot(d, d));
  // A NaN length fails isfinite and an overflowing one is infinite, so both are refused along with
  // near-zero directions.
  if (!std::isfinite(length) || length < 1e-6f) return -1;
  for (int i = 0; i < 4; ++i) {
    if (!std::isfinite(light.diffuse[i]) || !std::isfinite(light.specular[i]) ||
        !std::isfinite(light.ambient[i]))
      return -1;
  }
  g_view.light_values = light;
  // The stored direction has unit length, so (0, -2, 0) is kept as (0, -1, 0); the colours are
  // kept as given.
  g_view.light_values.direction = Scale(d, 1.0f / length);
  g_view.has_light = 1;
  return 0;
}

// Only the flag is cleared; the stored values are ignored until the next SetLight overwrites them.
void ResetLight() { g_view.has_light = 0; }

bool WorldToScreen(VECTOR3F p, float* sx, float* sy) {
  const MATRIX44 m = Multiply(GetViewMatrix(), GetProjectionMatrix());
  double c[4];
  for (int j = 0; j < 4; ++j)
    c[j] = static_cast<double>(p.x) * m.m[0][j] + static_cast<double>(p.y) * m.m[1][j] +
           static_cast<double>(p.z) * m.m[2][j] + m.m[3][j];
  // c[3] is the view-space depth, because the projection puts 1 in m[2][3]. Points on or behind
  // the camera plane, and NaN results, return false without writing the outputs.
  if (!(c[3] > 0.0)) return false;
  // The centre offset is already inside the projection, so the screen middle
  // is the reference here.
  const double nx = c[0] / c[3], ny = c[1] / c[3];
  // For example, nx 0.25 on a 640-wide screen gives 320 + 80 = 400. The y line subtracts because
  // normalised y points up and pixel rows count down.
  if (sx) *sx = static_cast<float>(g_view.width * 0.5 + nx * g_view.width * 0.5);
  if (sy) *sy = static_cast<float>(g_view.height * 0.5 - ny * g_view.height * 0.5);
  return true;
}

void SetCullFaces(int mode) {
  // A mode outside 0..2 is ignored and the current mode is kept.
  if (mode >= kCullNone && mode <= kCullClockwise) g_view.cull = mode;
}

int GetCullFaces() { return g_view.cull; }

int ApplyViewState() {
  if (!IsPlatformReady()) return -1;
  if (ShadowTargetActive()) {
    BindShadowTargetForDrawing();
  } else {
    BindDrawScreen();
    ApplyDrawAreaScissor();
  }
  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_LEQUAL);
  glDepthMask(GL_TRUE);
  // With clockwise front faces fixed, mode 1 culls GL back faces (counter-clockwise on screen) and
  // mode 2 culls front faces.
  glFrontFace(GL_CW);
  if (g_view.cull == kCullNone) {
    glDisable(GL_CULL_FACE);
  } else {
    glEnable(GL_CULL_FACE);
    glCullFace(g_view.cull == kCullCounterClockwise ? GL_BACK : GL_FRONT);
  }
  return 0;
}

int DrawTriangles3D(const VECTOR3F* vertices, int count, unsigned color) {
  // Needs CreateView3D to have succeeded. A zero count returns before any GL state changes.
  if (!IsPlatformReady() || !g_debug.program || !vertices || count < 0 || count % 3 != 0) return -1;
  if (count == 0) return 0;
  ApplyViewState();
  glDisable(GL_BLEND);
  glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
  glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  glUseProgram(g_debug.program);
  const MATRIX44 clip = GetClipMatrix();
  glUniformMatrix4fv(g_debug.clip_loc, 1, GL_FALSE, &clip.m[0][0]);
  // The colour is read as 0xRRGGBB with the top byte ignored and alpha fixed at 1; for example,
  // 0xFF8000 gives (1, 0.502, 0).
  glUniform4f(g_debug.colour_loc, ((color >> 16) & 0xFF) / 255.0f, ((color >> 8) & 0xFF) / 255.0f,
              (color & 0xFF) / 255.0f, 1.0f);
  glBindVertexArray(g_debug.vao);
  glBindBuffer(GL_ARRAY_BUFFER, g_debug.vbo);
  // The vertices are uploaded again on every call and replace the buffer's previous contents.
  glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(count) * sizeof(VECTOR3F), vertices,
               GL_STREAM_DRAW);
  glDrawArrays(GL_TRIANGLES, 0, count);
  glBindVertexArray(0);
  glUseProgram(0);
  return 0;
}

}  // namespace plat
