#pragma once
// The scene around the models: a background of one colour (the drawing
// screen's clear colour) or of a vertical gradient, and a floor on the
// plane y = 0 that receives the models' floor shadows (drawn here from a
// shadow map). The floor is a faint grey square with a grid that fades out
// with the distance from the centre: the shadow shows on it, and the grid's
// lines give both eyes of a stereo pair features to fuse.

#include <vector>

#include "runtime/instance_records.h"
#include "runtime/shadow_view.h"

// The gradient, top and bottom colours (0 to 255 each); off draws nothing
// (the clear colour stays the background).
void SetBackgroundGradient(int on, const int top[3], const int bottom[3]);
int BackgroundGradientOn();
// Per eye, first: fills the drawing area with the gradient when one is set.
// 0, or -1 when none is set or it cannot be drawn.
int DrawBackgroundGradient();

// The floor on (the default) or off.
void SetFloorEnabled(int on);
int FloorEnabled();
// Per eye, after the background and before the models: the floor with the
// current camera, writing depth. 0, or -1 when off or it cannot be drawn.
int DrawFloor();

// Per eye, after the floor: the floor shadow read from a shadow map over
// the map's square thrown onto the floor plane, in the colour (its alpha
// being the shadow's opacity), without writing depth. 0 or -1.
int DrawFloorShadow(const SHADOW_VIEW& view, const COLOR4F& colour);

// Appends boxes that hold the floor when it is on (flat tiles of the
// square), for the stereo pair's depth range.
void AppendFloorBoundBoxes(std::vector<BOUND_BOX>& out);

// Frees the programs and buffers (before the GL context goes).
void ReleaseFloorResources();
