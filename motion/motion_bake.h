#pragma once
// The motion bake of a model load: the model's motion files are found
// beside it and baked, with IK and physics, into the read model's animation
// sets before the conversion.
#include <cstddef>
#include <cstdint>

#include "model/read/load_param.h"
#include "model/read/model_rig.h"
#include "model/read/read_model.h"

// Looks for the model's motion files: first under the load settings' second
// motion stem and directory (when set), then under the model's own file name
// and directory, numbers 000, 001, ... until one is missing; bakes each into
// the read model as the animation set "Anim%03d" (a running count over both
// searches). A bake that fails ends its search; the load goes on. When the
// load settings list motion files (tandoria --motion), those are baked in
// order instead of both searches. The load settings' progress hook hears
// each motion's bake (motion_count: the list's length, -1 for the search);
// when it asks to stop, the search ends there. Returns the number of
// animation sets added, or kLoadCancelled after a stop (the read model then
// holds what was made so far, for the caller to free).
int FindAndBakeMotions(const MODEL_LOAD_PARAM& param, READ_MODEL& model, MODEL_RIG& rig);

// Bakes a whole motion file image, with no bones, into the read model as the
// animation set "Anim000" (a motion file loaded as a model of its own). 0, or
// -1 when the image is not a motion that can be baked.
int BakeStandaloneMotion(READ_MODEL& model, const uint8_t* image, size_t size);
