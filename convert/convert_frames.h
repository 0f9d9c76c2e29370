#pragma once
// The conversion's frames: each read frame as a frame of the model base,
// linked into the hierarchy, with its meshes, shapes and their drivers, and
// the shape meshes laid out.
#include "convert/convert_state.h"

namespace convert {

int BuildFrames(CONVERT_STATE& conv);

}  // namespace convert
