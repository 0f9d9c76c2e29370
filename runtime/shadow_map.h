#pragma once
// Shadows of the models: one shadow map per frame, drawn from the light
// (plat::GetLight) over every model of the scene, which the surfaces of
// receiving materials then sample in both eyes with soft edges; and each
// model's shadow flattened onto the floor plane, drawn translucent.
//
// The map covers a sphere around all the models' frames. Its size moves in
// steps and its centre in whole texels of the map, so a model that moves
// does not make the shadow's edges crawl from frame to frame.
#include "platform/math_types.h"

struct MODEL_SHADER;

// What a surface needs to sample the shadow map.
struct SHADOW_VIEW {
  MATRIX44 clip{};             // world to the map's clip space (GL, row vectors)
  float texel = 0.0f;          // one texel in map coordinates (0 to 1)
  float normal_offset = 0.0f;  // world units a point moves out along its normal
};

// Shadows on (the default) or off: off, RenderShadowMap and
// DrawGroundShadows draw nothing and the surfaces sample no map.
void SetShadowsEnabled(int on);
int ShadowsEnabled();

// Once per frame, before the eyes: draws the casting materials of the
// models into the map from the current light and makes the map the one the
// surfaces sample. 0, or -1 when shadows are off or there is no map (the
// surfaces then draw without one).
int RenderShadowMap(const int* models, int count);
// The map the surface pass samples; null when none was drawn this frame.
const SHADOW_VIEW* ActiveShadowView();
// The surfaces stop sampling the map (the next RenderShadowMap brings it).
void ForgetShadowMap();

// Per eye, before the models: each model's shadow on the floor plane
// (y = 0), the materials that cast a floor shadow, in a translucent dark
// colour drawn once per pixel per model. 0, or -1 when nothing could be
// drawn (shadows off, a light that does not shine down).
int DrawGroundShadows(const int* models, int count);
// The floor shadow's colour (rgb 0 to 1 and its opacity).
COLOR4F GroundShadowColour();

// Sets a surface program's shadow uniforms (model drawing calls it).
void SetShadowUniforms(const MODEL_SHADER& shader, const SHADOW_VIEW& view);

// Frees the map (the model system's end).
void ReleaseShadowResources();
