#include "motion/motion_bake.h"

// MOTION CALL SITE. The motion code (motion file search, VMD parsing, the
// bake loop with IK, physics baking) is not part of the build yet, so models
// load without animation sets and a motion file is not a model. When it
// arrives, these two functions run it:
//  - FindAndBakeMotions: for each search pass and each motion number found,
//    recompute the rest-pose world matrices of the bones, take the gravity
//    from the motion file name or the load settings, bake the file with IK
//    (and with physics when the rig has bodies and the physics mode is 0),
//    release the file image, and count the animation set.
//  - BakeStandaloneMotion: bake the image as "Anim000" without bones.

int FindAndBakeMotions(const MODEL_LOAD_PARAM& /*param*/, READ_MODEL& /*model*/,
                       MODEL_RIG& /*rig*/) {
  return 0;
}

int BakeStandaloneMotion(READ_MODEL& /*model*/, const uint8_t* /*image*/, size_t /*size*/) {
  return -1;
}
