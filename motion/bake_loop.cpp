#include "motion/bake_loop.h"

// STUB: the bake loop (IK, physics) of Parts 6.3 and 6.5 is not built yet.
// Without it the sampled VMD keys go to the compaction unchanged, which is
// what the loop does for a model without IK, inheritance and rigid bodies.
int RunBakeLoop(READ_MODEL& /*model*/, const MODEL_RIG& /*rig*/, BAKE_WORK& /*work*/,
                READ_ANIMSET& /*anim_set*/, const VMD_DATA& /*vmd*/, uint32_t /*length*/,
                const PHYSICS_BAKE_INFO* /*physics*/) {
  return 0;
}
