#pragma once
#include "platform/math_types.h"

namespace plat {

// 3D view state. Above the platform everything is Direct3D style
// (left-handed, row vectors); GetViewMatrix/GetProjectionMatrix return such
// matrices, GetClipMatrix the combined view x projection already converted to
// GL clip space for the drawing screen (depth range and y orientation).

// Drawing area = viewport + scissor for all later 2D and 3D drawing.
int SetDrawArea(int left, int top, int right, int bottom);
void GetDrawArea(int* left, int* top, int* right, int* bottom);
// The projection's centre on the screen, in pixels.
int SetCameraScreenCenter(float x, float y);
// Look from position to target with the camera's up direction (world +y
// unless set). -1, the camera unchanged, for a non-finite point, two equal
// points or a view along the up direction.
int SetCameraPositionAndTarget(VECTOR3F position, VECTOR3F target);
// The direction that is up on screen (a dance's camera rolls it); +y by
// default. -1 for a zero or non-finite vector.
int SetCameraUp(VECTOR3F up);
// The vertical field of view over the full screen height, radians (60
// degrees by default). -1 outside (0, pi).
int SetCameraFieldOfView(float fov_y);
int SetCameraNearFar(float near_z, float far_z);
VECTOR3F GetCameraPosition();

MATRIX44 GetViewMatrix();
// Left-handed perspective, the field of view (60 degrees unless set) over
// the full screen height,
// aspect W/H, depth 0..1, projection centre at the camera screen centre.
MATRIX44 GetProjectionMatrix();
MATRIX44 GetClipMatrix();  // view x projection in GL clip space

struct LIGHT {
  VECTOR3F direction;  // normalised
  float diffuse[4];
  float specular[4];
  float ambient[4];
};
int SetLightEnable(int on);
int GetLightEnable();
// The default directional light: direction (1,-1,1) normalised, diffuse and
// specular 1, ambient 0.33.
// SetLight replaces it (the direction is normalised); -1, the light
// unchanged, for a zero or non-finite direction or a non-finite colour.
// ResetLight goes back to the default.
LIGHT GetLight();
LIGHT DefaultLight();
int SetLight(const LIGHT& light);
void ResetLight();

// Projects a world point to drawing-screen pixels (x right, y down); false
// when behind the camera.
bool WorldToScreen(VECTOR3F p, float* sx, float* sy);

// Face culling for 3D drawing, by the winding a triangle shows on screen.
// Direct3D's default culls counter-clockwise triangles (its back faces).
// The drawing screen keeps GL's usual orientation (rows counted from the
// bottom), so the winding GL sees is the winding on screen: the D3D front
// face is GL_CW, and mode 1 is glFrontFace(GL_CW) + glCullFace(GL_BACK).
constexpr int kCullNone = 0;
constexpr int kCullCounterClockwise = 1;  // D3D back faces (the default)
constexpr int kCullClockwise = 2;
void SetCullFaces(int mode);
int GetCullFaces();

// Prepares GL for 3D drawing on the drawing screen: binds it with a
// full-screen viewport, the drawing area as scissor, depth test (less or
// equal) with depth writes, and the culling mode. Model drawing calls it
// before its own draw calls and uploads GetClipMatrix() as given: with
// glUniformMatrix4fv(..., GL_FALSE, &m.m[0][0]) the shader's
// `clip * vec4(p, 1.0)` equals the row-vector product p x M. 0 or -1.
int ApplyViewState();

// Draws flat-coloured triangles (count vertices, a multiple of 3) with the
// current camera, depth test and culling; a debugging and test aid.
int DrawTriangles3D(const VECTOR3F* vertices, int count, unsigned color);

}  // namespace plat
