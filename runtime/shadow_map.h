#pragma once
// Shadows of the models: one shadow map per frame, drawn from the light
// (plat::GetLight) over every model of the scene, which the surfaces of
// receiving materials then sample in both eyes with soft edges, and which
// the floor plane samples for the models' floor shadow: a floor point lies
// in the shadow when a caster stands above it along the light. When the
// materials that cast a floor shadow are not those that cast a self-shadow,
// the floor shadow gets a second map of its own casters.
//
// The map covers a square across the light around all the models (fitted to
// their outline seen from the light). Its size moves in steps and its centre
// in whole texels of the map, so a model that moves does not make the
// shadow's edges crawl from frame to frame.
#include "runtime/shadow_view.h"

// Once per frame, before the eyes: draws the casting materials of the
// models into the map from the current light and makes the map the one the
// surfaces sample, and the floor shadow's map. 0, or -1 when shadows are
// off or there is no map (the surfaces then draw without one).
int RenderShadowMap(const int* models, int count);

// Per eye, before the models: the floor shadow of the frame's map, a
// translucent dark colour on the floor plane (y = 0) over the part of the
// plane the map covers, drawn once per pixel. 0, or -1 when nothing could be
// drawn (shadows off, no map this frame, a light that does not shine down).
int DrawGroundShadows();

// Per eye, before the models: the gradient background, the floor
// (floor_draw.h) and the floor shadow, each as it is switched. The floor
// shadow is that of the models the frame's map was drawn over.
void DrawModelSurroundings(const int* models, int count);
