#pragma once
// The last reader of the loader's chain: a file no model reader accepted is
// tried as a motion file and becomes a model holding only that motion, as
// the animation set "Anim000".
#include "model/runtime/model_system.h"

// A model base handle, or -1 when the image is not a bakeable motion.
int LoadMotionOnlyModel(const MODEL_LOAD_PARAM& param);
