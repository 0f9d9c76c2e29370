#pragma once
// The bake loop: the step of BakeMotion after the sampling of the VMD keys.
// It poses the bones at every half frame, solves IK on whole frames, steps
// the physics, and writes the baked poses back.
#include <cstdint>
#include <memory>

#include "motion/bake_progress.h"
#include "motion/bake_stream.h"
#include "motion/bake_work.h"
#include "platform/math_types.h"

struct READ_MODEL;
struct READ_ANIMSET;
struct MODEL_RIG;

// What the motion search hands to the physics of one motion;
// none (a null pointer) when the model has no rigid body or the load
// settings switch physics off.
struct PHYSICS_BAKE_INFO {
  VECTOR3F gravity{0.0f, -122.5f, 0.0f};
  int32_t loop = 0;    // the file name's "L"
  int32_t passes = 1;  // 3 with the loop flag, else 1
  // When no bone has keys of its own in the motion (a camera-only or
  // lip-sync-only file), the world stops stepping once it is still and
  // holds that pose for the rest of the motion.
  int32_t hold_when_still = 1;
};

// The bake loop over one motion of length frames (the VMD last frame):
// the pose evaluation at every half frame, the world matrices, IK on whole
// frames, the physics, and the recording of the baked poses into the sample
// arrays; then the matrix-key conversion. Odd half frames pose and place
// only the bones that are not posed over the whole motion; IK runs on the
// whole frames of the first pass, after which the bones hanging below the
// chains are placed again so that their recorded local matrices follow the
// solved chains. Nothing is allocated inside the half-frame loop.
//
// On entry (left by BakeMotion's conversion stages):
//  - anim_set is the motion's animation set (the loop adds animations to it
//    for full-length bones that have no keys in the motion);
//  - work.bones[i] belongs to rig.bones[i]; for every bone whose name
//    matched a VMD bone key set: anim (translation key set first, rotation
//    key set second; samples every sample_step half frames (see
//    SampleStep) over the whole motion for whole-motion bones, else from
//    the key set's first frame to its last), the four sample-array views,
//    the rest translation the samples add to
//    and vmd_keyset; every VMD key of the set has its segment start
//    (translation_samples, rotation_samples) recorded. Other bones have no
//    anim; every other field is at its default (the key cursor is null, the
//    world matrices are not yet reset to the rest pose: the loop's set-up
//    does that).
//  - model.key_data_bytes counts every key set made so far; the loop keeps
//    it exact for what it adds or reallocates.
// The loop must not follow inheritance chains or IK lists into a loop.
// Every kBakeProgressHalfFrames half frames the loop reports how far it has
// come over all its passes (progress may be null).
// A stop asked by the progress hook leaves the physics world gone and the
// animation set half made. After Finish, the samples of every bone with an
// animation that has neither matrix keys nor physics keys are its keys.
//
// The loop runs in three steps, so that the middle one can run on a helper
// thread (BakeMotion runs them in a row):
//  - Begin (the loading thread): the work space, the animations of
//    whole-motion bones without keys, the matrix-key arrays, the bone lists
//    and, with a stream, the stream's layout and values (sized) — everything
//    that changes the read model's structure;
//  - RunPasses: the physics world, the passes over the half frames; only
//    values are written into arrays that already have their size, and the
//    stream's frame count is published after every whole frame of the first
//    pass;
//  - Finish: the recorded keys become the bones' keys (animations are added
//    or converted), the physics world goes.
// Begin and Finish return 0 or -1 (one line logged); RunPasses 0, -1, or
// kLoadCancelled when the progress hook asked it to stop (Finish is then
// not run). The object keeps references to everything it is given.
class BakeLoop {
 public:
  BakeLoop(READ_MODEL& model, const MODEL_RIG& rig, BAKE_WORK& work, READ_ANIMSET& anim_set,
           uint32_t length, const PHYSICS_BAKE_INFO* physics, BAKE_PROGRESS* progress,
           BAKE_STREAM* stream = nullptr);
  ~BakeLoop();
  BakeLoop(const BakeLoop&) = delete;
  BakeLoop& operator=(const BakeLoop&) = delete;

  int Begin();
  int RunPasses();
  int Finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};
