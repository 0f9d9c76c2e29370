/*
 * Keeps the frame's shadow state in one function-local static: the on/off switch, the surface
 * map's view and the floor shadow's view, each with a flag saying it was set. The setters fill a
 * view and raise its flag. The Active getters hand a view out only while shadows are on, its flag
 * is up and its slot's target has a size. Forgetting, switching off or releasing lowers both flags
 * together.
 */
#include "runtime/shadow_view.h"

#include "runtime/shaders.h"
#include "platform/gpu.h"
#include "platform/shadow_target.h"

namespace {

struct SHADOW_STATE {
  int enabled = 1;
  bool drawn = false, ground_drawn = false;
  SHADOW_VIEW view, ground;
};

SHADOW_STATE& S() {
  static SHADOW_STATE s;
  return s;
}

}  // namespace

void SetShadowsEnabled(int on) {
  S().enabled = on ? 1 : 0;
  // Lowering the flags here means switching back on shows no map until the next shadow map is
  // drawn.
  if (!on) S().drawn = S().ground_drawn = false;
}

int ShadowsEnabled() { return S().enabled; }

const SHADOW_VIEW* ActiveShadowView() {
  const SHADOW_STATE& s = S();
  // A set flag alone is not enough: a slot whose target reports no size still yields null.
  return s.enabled && s.drawn && plat::ShadowTargetSize(s.view.slot) > 0 ? &s.view : nullptr;
}

const SHADOW_VIEW* ActiveGroundShadowView() {
  const SHADOW_STATE& s = S();
  return s.enabled && s.ground_drawn && plat::ShadowTargetSize(s.ground.slot) > 0 ? &s.ground
                                                                                  : nullptr;
}

void SetActiveGroundShadowView(const SHADOW_VIEW& view) {
  S().ground = view;
  S().ground_drawn = true;
}

void SetActiveShadowView(const SHADOW_VIEW& view) {
  S().view = view;
  S().drawn = true;
}

void ForgetShadowMap() { S().drawn = S().ground_drawn = false; }

COLOR4F GroundShadowColour() { return COLOR4F{0.0f, 0.0f, 0.0f, 0.55f}; }

void SetShadowUniforms(const MODEL_SHADER& shader, const SHADOW_VIEW& view) {
  plat::SetGpuUniformMatrix(shader.shadow_clip, view.clip);
  plat::SetGpuUniform1f(shader.shadow_offset, view.normal_offset);
  plat::BindShadowTargetTexture(kUnitShadowMap, view.slot);
}

void ReleaseShadowResources() {
  S().drawn = S().ground_drawn = false;
  plat::ReleaseShadowTarget();
}
