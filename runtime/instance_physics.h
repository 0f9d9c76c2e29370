#pragma once
// The run-time physics world of a model instance: made when the instance is
// created on a model base with rigid bodies, with the bodies at the current
// world matrices of their frames and the joints as the model base stores
// them, and destroyed with the instance. Nothing steps it: the baked motions
// already carry the simulated bones.
#include <vector>

#include "motion/physics_world.h"
#include "platform/math_types.h"

struct MODEL;

struct INSTANCE_PHYSICS {
  INSTANCE_PHYSICS() = default;
  INSTANCE_PHYSICS(const INSTANCE_PHYSICS&) = delete;
  INSTANCE_PHYSICS& operator=(const INSTANCE_PHYSICS&) = delete;
  ~INSTANCE_PHYSICS();

  PHYSICS_WORLD world;
  std::vector<MATRIX44> bone_matrices;  // per body: its frame's world matrix
  std::vector<PHYSICS_BODY> bodies;     // one per model-base rigid body, in order
  std::vector<PHYSICS_JOINT> joints;    // one per model-base joint, in order
};

// Makes the instance's world when its model base has at least one rigid
// body (gravity (0, g, 0) with the model base's g); none otherwise. A joint
// without both of its bodies is left out with one log line. 0, or -1 (one
// log line) when memory ran out; the instance then has no world.
int CreateInstancePhysics(MODEL& model);

// Destroys the instance's world with its bodies and joints.
void DestroyInstancePhysics(MODEL& model);
