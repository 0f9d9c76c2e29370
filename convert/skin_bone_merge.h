#pragma once
// Skin-bone merging, a whole-model pass over a built model base.
#include "convert/model_base.h"

// Merges duplicate skin bones, sorts them by target frame, rebuilds their
// uses and the frames' targeting-bone runs. A failed allocation is logged and
// the bones stay as they are; returns 0.
int OptimizeSkinBones(MODEL_BASE& base);
