#pragma once
// The physical description of rigid bodies and joints, one record each,
// shared by the file records, the rig, the read model and the model base.
#include <cstdint>

#include "platform/math_types.h"

// The physical shape and material of a rigid body, as model files store it
// and as every later stage (rig, read model, model base) keeps it.
struct RIGIDBODY_PARAMS {
  int32_t group = 0;
  int32_t mask = 0;
  int32_t shape = 0;  // 0 sphere, 1 box, 2 capsule
  VECTOR3F size{};
  VECTOR3F position{};
  VECTOR3F rotation{};
  float mass = 0.0f;
  float linear_damping = 0.0f;
  float angular_damping = 0.0f;
  float restitution = 0.0f;
  float friction = 0.0f;
  int32_t mode = 0;  // 0 follows the bone, 1 simulated, 2 simulated keeping the bone position
};

// Where a joint sits between its two bodies and how it limits and springs
// them (spring constants as stored).
struct JOINT_PARAMS {
  VECTOR3F position{};
  VECTOR3F rotation{};
  VECTOR3F translation_min{};
  VECTOR3F translation_max{};
  VECTOR3F rotation_min{};
  VECTOR3F rotation_max{};
  VECTOR3F spring_translation{};
  VECTOR3F spring_rotation{};
};
