#include "model/runtime/animation_playback.h"

#include "model/runtime/model_instance.h"
#include "model/runtime/model_system.h"

// No model base carries animation sets yet, so a valid model has nothing to
// attach and every slot is free.

int AttachAnimation(int model, int /*animset_index*/, int /*source_model*/, int /*match_by_name*/) {
  if (!LookupModel(model)) return -1;
  return -1;
}

int DetachAnimation(int model, int /*slot*/) {
  if (!LookupModel(model)) return -1;
  return 0;
}

int SetAnimationTime(int model, int /*slot*/, float /*time*/) {
  if (!LookupModel(model)) return -1;
  return -1;
}

float GetAnimationLength(int model, int /*slot*/) {
  if (!LookupModel(model)) return -1.0f;
  return -1.0f;
}
