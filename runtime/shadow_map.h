#pragma once
// Shadows of the models: one shadow map per frame, drawn from the light
// (plat::GetLight) over every model of the scene, which the surfaces of
// receiving materials then sample in both eyes with soft edges; and each
// model's shadow flattened onto the floor plane, drawn translucent.
//
// The map covers a sphere around all the models. Its size moves in steps
// and its centre in whole texels of the map, so a model that moves does not
// make the shadow's edges crawl from frame to frame.
#include "runtime/shadow_view.h"

// Once per frame, before the eyes: draws the casting materials of the
// models into the map from the current light and makes the map the one the
// surfaces sample. 0, or -1 when shadows are off or there is no map (the
// surfaces then draw without one).
int RenderShadowMap(const int* models, int count);

// Per eye, before the models: each model's shadow on the floor plane
// (y = 0), the materials that cast a floor shadow, in a translucent dark
// colour drawn once per pixel per model. 0, or -1 when nothing could be
// drawn (shadows off, a light that does not shine down).
int DrawGroundShadows(const int* models, int count);

// Per eye, before the models: the gradient background, the floor
// (floor_draw.h) and the models' floor shadows, each as it is switched.
void DrawModelSurroundings(const int* models, int count);
