#pragma once
// Drawing model instances with the current camera, light and drawing area:
// frustum culling by frame boxes, the draw order (material order for PMD/PMX
// models, else opaque meshes before semi-transparent ones), material and
// blend set-up, the built-in shaders with their GPU skinning, the CPU
// skinning path, and the toon outline.
#include <vector>

#include "runtime/default_textures.h"
#include "platform/math_types.h"

struct MODEL;
struct MESH;

// Draws one model instance. 0, or -1 for an invalid handle or when the
// draw-order buffer cannot be enlarged. Failures inside a mesh skip it.
int DrawModel(int handle);
// Draws one pass of a model instance (shaders.h kShaderPass*): the surface
// (DrawModel), the self-shadow map's depth of the materials that cast a
// shadow, or the floor shadow map's depth of those that cast one on the
// floor. clip, when not null, replaces the camera's clip matrix (the shadow
// map's view).
int DrawModelPass(int handle, int pass, const MATRIX44* clip);
// Draws the triangle lists of one instance mesh (all when list is -1), then
// its outline. 0, or -1 when the mesh is invisible or nothing was drawn.
int DrawMesh(MODEL& model, MESH& mesh, int list);

// The default textures, made on first use and kept until the model system
// ends; -1 when one cannot be made.
// (kDefault*Texture: default_textures.h)
int DefaultTexture(int which);

// Every list through the CPU skinning path (tests compare it with the GPU).
void SetModelDrawCpuSkinning(int on);

// Which passes drawing runs, for measuring them one by one: the surfaces of
// opaque meshes, those of semi-transparent meshes, the outlines. All by
// default.
constexpr int kDrawPassOpaque = 1;
constexpr int kDrawPassSemiTransparent = 2;
constexpr int kDrawPassOutline = 4;
constexpr int kDrawPassAll = 7;
void SetModelDrawPasses(int mask);

// Which materials the shadow maps' passes draw: those whose shadow flags
// (kReadShadow*) hold every bit of need and none of skip. need 0 (the
// default) takes the pass's own flag: casting for kShaderPassDepth, casting
// on the floor for kShaderPassGround.
void SetShadowPassMaterials(int need, int skip);

// The model-base mesh indices of the meshes that the last DrawModel drew,
// in drawing order (a test and diagnosis aid).
const std::vector<int>& LastDrawOrder();

// The model system's start resets the drawing globals; its end frees the
// draw-order buffer, the default textures, the shaders and the GPU objects.
void InitModelDrawResources();
void ReleaseModelDrawResources();
