#pragma once
// The GL plumbing of shadows: depth-only render targets (a depth texture in
// its own framebuffer each) that a shadow pass draws into, their textures
// sampled with depth comparison and linear filtering (each lookup then
// averages four comparisons), and a stencil rule that lets each pixel of the
// drawing screen be drawn once (a translucent shadow that overlaps itself
// keeps one shade).

namespace plat {

// The targets: slot 0 for the self-shadow, slot 1 for a second map (the
// floor shadow's, when its casters differ from the self-shadow's).
constexpr int kShadowTargetSlots = 2;

// Makes (or remakes, for another size) the slot's target of size x size
// texels. 0, or -1 when GL cannot make it or the slot is out of range.
int CreateShadowTarget(int size, int slot = 0);
void ReleaseShadowTarget();          // every slot
int ShadowTargetSize(int slot = 0);  // 0 when there is none

// Between Begin and End every 3D drawing (ApplyViewState) goes into the
// slot's target over its whole area instead of into the drawing screen.
// Begin clears its depth unless keep_depth; End binds the drawing screen
// again. 0 or -1.
int BeginShadowTarget(int slot = 0, bool keep_depth = false);
void EndShadowTarget();
bool ShadowTargetActive();

// Copies one slot's depth into another's of the same size (outside
// Begin/End). 0, or -1 when either is missing or the sizes differ.
int CopyShadowTarget(int from, int to);

// Binds the slot's depth texture to a texture unit for comparison sampling
// (sampler2DShadow). 0, or -1 when there is no target.
int BindShadowTargetTexture(int unit, int slot = 0);

// Clears the stencil of the current drawing area to 0.
void ClearDrawAreaStencil();
// 1: later drawing writes only where the stencil is 0 and sets it to 1
// there; 0: the stencil test is off.
void SetStencilOnce(int on);

}  // namespace plat
