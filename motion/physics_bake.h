#pragma once
// The physics of one motion bake: the model's rigid bodies and joints run in
// a physics world in lock-step with the bake loop, one 1/60 s step per half
// frame, after 180 settling steps in the first pose. The bones driven by
// simulated bodies are read back from them and their local matrices are
// recorded once per whole frame into the work space's physics buffers; a
// looping motion runs several passes, records the last, and pulls its last
// frames towards the first. The keys are made from the buffers after the
// loop.
#include <cstdint>
#include <vector>

#include "readmodel/model_rig.h"
#include "motion/bake_progress.h"
#include "motion/bake_work.h"
#include "motion/physics_world.h"
#include "platform/math_types.h"

struct READ_MODEL;
struct READ_ANIMSET;

// Settling steps before the first half frame: three seconds of simulated
// time in the first pose.
constexpr int kPhysicsSettlingSteps = 180;
// A simulated body farther than this from where its bone puts it has blown
// up (model units; a model is about 20 high).
constexpr float kPhysicsStrayDistance = 1000.0f;
// A world whose every simulated body moves slower than this (model units a
// second) and turns slower than the angular bound (radians a second) is
// still once it has stayed so for kPhysicsStillSteps steps in a row (a
// swinging body stops for a moment at either end of its swing): in a motion
// where no bone moves, it is held from then on.
constexpr float kPhysicsStillSpeed = 0.001f;
constexpr float kPhysicsStillTurn = 0.001f;
constexpr int32_t kPhysicsStillSteps = 30;

// One motion's physics: the world, one body per rig body and one joint per
// rig joint (file order), and what the steps need of the rig.
struct PHYSICS_BAKE {
  PHYSICS_BAKE() = default;
  PHYSICS_BAKE(const PHYSICS_BAKE&) = delete;
  PHYSICS_BAKE& operator=(const PHYSICS_BAKE&) = delete;
  ~PHYSICS_BAKE();  // EndBakePhysics when it has not run

  const MODEL_RIG* rig = nullptr;
  BAKE_WORK* work = nullptr;
  PHYSICS_WORLD world;
  std::vector<PHYSICS_BODY> bodies;
  std::vector<PHYSICS_JOINT> joints;
  std::vector<int32_t> body_bone;    // per body: its bone index
  std::vector<int32_t> body_parent;  // per body: its bone's parent bone index, -1 for a root
  int32_t half_frames = 0;           // 2L + 1
  int32_t loop = 0;
  int32_t passes = 1;  // a looping motion's pass count (at least 1), else 1
  // No bone moves in the motion: once the world is still it is held there
  // (no more steps; every later frame records the held pose).
  int32_t hold_when_still = 0;
  int32_t still_steps = 0;    // steps in a row the world has been still
  int32_t held = 0;           // the world is being held
  int32_t steps_skipped = 0;  // half-frame steps not run while held
  // Blown-up bodies put back to their bones in this motion.
  int32_t strayed_resets = 0;
  int32_t first_strayed_body = -1;
  // Seconds spent inside the world's steps (the benchmark's physics share).
  double step_seconds = 0.0;
  // Asked between chunks of the settling steps whether to stop (null: never);
  // stopped is set once it did.
  BAKE_PROGRESS* progress = nullptr;
  int32_t stopped = 0;
  // The first pass of a looping motion is recorded too (a streamed bake
  // shows it while the later passes run); the last pass records again.
  int32_t record_first_pass = 0;
};

// Creates the world with the motion's gravity, its bodies at the bones' world
// matrices (the rest pose, in work) and its joints, and allocates the
// physics buffer of L + 1 matrices of every bone a body in the world drives
// (zero-filled). PMD body positions are relative to the bone; PMX positions
// are in model space and made relative here. A joint naming a body outside
// the body list is left out with one log line. passes is used for a
// looping motion only; the last pass is the one recorded. 0, or -1 after
// one log line with the rig's message prefix.
int BeginBakePhysics(PHYSICS_BAKE& bake, const MODEL_RIG& rig, BAKE_WORK& work, VECTOR3F gravity,
                     int32_t loop, int32_t passes, uint32_t length);

// The physics of half frame h of a pass, after the poses, world matrices and
// IK of that half frame: at h = 0 of pass 0 every body is put at its bone and
// the world settles for 180 steps, otherwise it takes one step (none once a
// world with hold_when_still is held); the driving bodies are read back into
// their bones' world matrices, and on whole frames of the recorded pass
// their bones' local matrices go to the physics buffers.
void StepBakePhysics(PHYSICS_BAKE& bake, int32_t h, int32_t pass);

// After the loop: for each body that drives its bone (file order), the bone's
// physics buffer becomes matrix keys, converting the bone's animation when it
// has one and its physics keys are not made yet, else adding a matrix
// animation for the bone's frame. 0, or -1 after one log line.
int MakePhysicsKeys(PHYSICS_BAKE& bake, READ_MODEL& model, READ_ANIMSET& anim_set, uint32_t length);

// Destroys the world and frees the physics buffers; logs one line naming the
// first blown-up body when any was put back to its bone in this motion.
void EndBakePhysics(PHYSICS_BAKE& bake);

// The bone that rig body b drives when the physics runs (a simulated body
// that is not on the centre bone), or -1.
int32_t PhysicsDrivenBone(const MODEL_RIG& rig, size_t b);

// The message prefix of the rig's model kind.
const char* RigMessagePrefix(const MODEL_RIG& rig);
