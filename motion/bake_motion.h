#pragma once
// The motion conversion: one VMD file image becomes one
// animation set of the read model. Bone keys are sampled on whole frames
// through their Bezier curves (the bake loop works out the half frames
// between them) and the bake loop (IK, physics) rewrites what it drives;
// camera keys become the frame "Camera%03d" with five key sets, morph
// keys the key sets of one animation on "Mesh".
#include <cstddef>
#include <cstdint>
#include <memory>

#include "motion/bake_loop.h"

struct READ_MODEL;
struct MODEL_RIG;

// Bakes the file image into the read model as the animation set set_name;
// motion_number names the camera frame "Camera%03d". rig null (or without
// bones) bakes no bones (the motion-only path); physics null runs no
// physics. progress, when given, hears fraction 0 first, the bake loop's
// rising fractions, and 1 once the motion is complete. 0, -1 after logging
// one line, or kLoadCancelled (nothing logged) when the progress hook asked
// to stop; a failure or a stop removes what the bake added to the read
// model (the animation set, the camera frame, their key data).
int BakeMotion(READ_MODEL& model, const uint8_t* image, size_t size, int motion_number,
               const char* set_name, const MODEL_RIG* rig, const PHYSICS_BAKE_INFO* physics,
               BAKE_PROGRESS* progress = nullptr);

// BakeMotion in its three steps (see BakeLoop), for a bake that runs on a
// helper thread while the model is shown: Begin makes everything that
// changes the read model (the animation set, the animations and key sets
// with their sizes, the camera frame and keys, the morph keys) and, with a
// stream, lays it out; Run writes only values (and the stream's); Finish
// makes the recorded keys the bones' keys. Run and Finish touch the read
// model and the rig, so nothing else may while they run. The physics
// settings are copied; the read model, rig, progress and stream must
// outlive the object. Begin returns 0, -1 (one line; nothing it added is
// left) or kLoadCancelled; Run 0, -1 or kLoadCancelled; Finish 0, -1 or
// kLoadCancelled. After a failed or stopped Run or Finish,
// RemoveWhatWasAdded takes the motion's set, camera frame and key data out
// of the read model.
class MotionBake {
 public:
  MotionBake();
  ~MotionBake();
  MotionBake(const MotionBake&) = delete;
  MotionBake& operator=(const MotionBake&) = delete;

  int Begin(READ_MODEL& model, const uint8_t* image, size_t size, int motion_number,
            const char* set_name, const MODEL_RIG* rig, const PHYSICS_BAKE_INFO* physics,
            BAKE_PROGRESS* progress, BAKE_STREAM* stream);
  int Run();
  int Finish();
  void RemoveWhatWasAdded();

  // The motion's animation set (null before Begin or after a failed one).
  READ_ANIMSET* AnimSet() const;
  // The motion's last frame L.
  uint32_t Length() const;

 private:
  struct Parts;
  std::unique_ptr<Parts> parts_;
};
