#pragma once
// The shadow state that surface drawing reads: whether shadows are on, the
// shadow map the surfaces sample this frame (drawn by shadow_map.h), and
// the floor shadow's colour.
#include "platform/math_types.h"

struct MODEL_SHADER;

// What a surface or the floor needs to sample a shadow map.
struct SHADOW_VIEW {
  MATRIX44 clip{};             // world to the map's clip space (GL, row vectors)
  float texel = 0.0f;          // one texel in map coordinates (0 to 1)
  float normal_offset = 0.0f;  // world units a point moves out along its normal
  int slot = 0;                // the map's target (plat::CreateShadowTarget)
  // The map's square thrown along the light onto the floor plane (y = 0):
  // its centre and the images of its half sides, where the floor shadow
  // can fall. Zero when the light does not shine down.
  VECTOR3F floor_centre{}, floor_x{}, floor_y{};
};

// Shadows on (the default) or off: off, the shadow map and the floor
// shadows draw nothing and the surfaces sample no map.
void SetShadowsEnabled(int on);
int ShadowsEnabled();

// The map the surface pass samples; null when none was drawn this frame.
const SHADOW_VIEW* ActiveShadowView();
// The map just drawn becomes the one the surfaces sample (this and the
// floor shadow's are forgotten together).
void SetActiveShadowView(const SHADOW_VIEW& view);
// The surfaces stop sampling the map (the next shadow map brings it back).
void ForgetShadowMap();

// The floor shadow's map (the self-shadow's own when the same materials
// cast both); null when none was drawn this frame.
const SHADOW_VIEW* ActiveGroundShadowView();
void SetActiveGroundShadowView(const SHADOW_VIEW& view);

// The floor shadow's colour (rgb 0 to 1 and its opacity).
COLOR4F GroundShadowColour();

// Sets a surface program's shadow uniforms and binds the map (model
// drawing calls it).
void SetShadowUniforms(const MODEL_SHADER& shader, const SHADOW_VIEW& view);

// Frees the map (the model system's end).
void ReleaseShadowResources();
