#pragma once
// The last reader of the loader's chain: a file no model reader accepted is
// tried as a motion file and becomes a model holding only that motion, as
// the animation set "Anim000" (no bones, no geometry).
#include <cstddef>
#include <cstdint>

#include "readmodel/load_param.h"

// -1 without a message when the image is not a motion file; else a read
// model with the motion-only flags goes to tail, whose result is returned.
int LoadMotionOnlyModel(const MODEL_LOAD_PARAM& param, READ_MODEL_TAIL tail);
