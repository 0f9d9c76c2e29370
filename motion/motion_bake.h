#pragma once
// The motion bake of a model load: the model's motion files are found
// beside it and baked, with IK and physics, into the read model's animation
// sets before the conversion.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "cache/cache_entry.h"
#include "motion/bake_loop.h"
#include "motion/bake_motion.h"
#include "motion/bake_stream.h"

#include "readmodel/load_param.h"
#include "readmodel/model_rig.h"
#include "readmodel/read_model.h"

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

// A motion that the streaming search has begun and that is baked later,
// on a helper thread: its bake after Begin, the stream playback reads, the
// progress the bake reports to, and what storing it in the bake cache needs.
struct BEGUN_MOTION {
  MotionBake bake;
  BAKE_STREAM stream;
  BAKE_PROGRESS progress;
  int set_index = 0;  // the motion's number ("Anim%03d")
  int loop = 0;       // the file name's loop letter: three physics passes
  int store = 0;      // a cache is set and the key below names the motion
  BAKE_CACHE_KEY cache_key;
};

// FindAndBakeMotions, but a motion the bake cache does not hold is only
// begun (MotionBake::Begin with its stream) and handed out in begun, in
// motion order, for the caller to run and finish; it counts as added, and
// its animation set is marked streamed. The motions are numbered from
// first_number (a dance added to a model that has motions already).
// Returns the number of animation sets added, or kLoadCancelled.
int FindAndBeginMotions(const MODEL_LOAD_PARAM& param, READ_MODEL& model, MODEL_RIG& rig,
                        std::vector<std::unique_ptr<BEGUN_MOTION>>& begun, int first_number = 0);

// Bakes a whole motion file image, with no bones, into the read model as the
// animation set "Anim000" (a motion file loaded as a model of its own). 0, or
// -1 when the image is not a motion that can be baked.
int BakeStandaloneMotion(READ_MODEL& model, const uint8_t* image, size_t size);
