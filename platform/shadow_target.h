#pragma once
// The GL plumbing of shadows: a depth-only render target (a depth texture in
// its own framebuffer) that a shadow pass draws into, its texture sampled
// with depth comparison and linear filtering (each lookup then averages four
// comparisons), and a stencil rule that lets each pixel of the drawing
// screen be drawn once (a translucent shadow that overlaps itself keeps one
// shade).

namespace plat {

// Makes (or remakes, for another size) the target of size x size texels.
// 0, or -1 when GL cannot make it.
int CreateShadowTarget(int size);
void ReleaseShadowTarget();
int ShadowTargetSize();  // 0 when there is none

// Between Begin and End every 3D drawing (ApplyViewState) goes into the
// target over its whole area instead of into the drawing screen. Begin
// clears its depth; End binds the drawing screen again. 0 or -1.
int BeginShadowTarget();
void EndShadowTarget();
bool ShadowTargetActive();

// Binds the target's depth texture to a texture unit for comparison
// sampling (sampler2DShadow). 0, or -1 when there is no target.
int BindShadowTargetTexture(int unit);

// Clears the stencil of the current drawing area to 0.
void ClearDrawAreaStencil();
// 1: later drawing writes only where the stencil is 0 and sets it to 1
// there; 0: the stencil test is off.
void SetStencilOnce(int on);

}  // namespace plat
