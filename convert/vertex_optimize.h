#pragma once
// The model-level vertex optimisation, a whole-model pass over a built
// model base: equal positions and byte-equal mesh vertices merged.
#include "convert/model_base.h"

// The model-level vertex optimisation of the load settings. 0 or -1.
int OptimizeModelVertices(MODEL_BASE& base);
