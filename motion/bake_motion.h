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
#include "platform/math_types.h"

struct READ_MODEL;
struct MODEL_RIG;
struct VMD_BONE_KEY;

// The value at normalised time t (0 to 1) of one VMD curve with the scaled
// parameters x1, y1, x2, y2 (the factor 3/127 folded in): t itself for a
// linear curve, else Y(u) with X(u) = t found by at most 32 damped
// fixed-point steps.
float EvaluateVmdCurve(float t, int linear, float x1, float y1, float x2, float y2);

// Normalised linear interpolation of q0 towards q1 by s, on the short arc
// (q1 negated when the dot product is negative). A zero result gives the
// identity.
QUATERNION BlendVmdRotation(const QUATERNION& q0, const QUATERNION& q1, float s);

// The largest coordinate a bone's translation sample may have (model units,
// rest position included). No model means a place past it (a model is about
// 20 high; the physics world holds sizes and places to the same bound), and
// keys near the float limit, finite as they are, overflow in the world
// matrices and make the model vanish. Samples past it are taken as the rest
// position, like samples that are not numbers, with one line per motion.
constexpr float kMaxBoneTranslation = 100000.0f;

// Whether a translation sample is finite and within kMaxBoneTranslation.
bool PlausibleTranslation(const VECTOR3F& t);

// The pose of a bone at half frame h in the segment from key ka to the next
// key kb (2 ka.frame <= h < 2 kb.frame): the translations moved along kb's
// curves and added to rest, the rotations blended along kb's rotation curve,
// at t = (h - 2 ka.frame) / (2 kb.frame - 2 ka.frame). A translation that
// is not plausible becomes rest, a rotation that is not finite the
// identity. True when the translation was finite but past the bound.
bool SampleBoneSegment(const VMD_BONE_KEY& ka, const VMD_BONE_KEY& kb, int64_t h,
                       const VECTOR3F& rest, VECTOR3F& translation, QUATERNION& rotation);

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
