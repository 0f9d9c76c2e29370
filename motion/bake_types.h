#pragma once
// Records shared by the model readers (PMD, PMX) and the motion baking (IK
// solving, physics baking): one BAKE_BONE per bone, the IK list, and the
// rigid bodies and joints as read from the model file. The readers make and
// fill them and own them while a load runs; the baker reads the reader's
// fields and uses the rest as its work space.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/math_types.h"

struct READ_ANIM;
struct READ_FRAME;
struct VMD_KEYSET;
struct VMD_BONE_KEY;

// One bone of the model, in the file's bone order.
struct BAKE_BONE {
  // --- filled by the reader
  const void* source_record = nullptr;  // the reader's own record of the bone
  READ_FRAME* frame = nullptr;          // the bone's frame; its parent leads to the parent bone
  int32_t bone_type = 0;                // PMD: the file's bone type
  VECTOR3F head_position{};             // model space, as in the file
  VECTOR3F rest_translation{};          // the frame's translation
  QUATERNION rest_rotation{0.0f, 0.0f, 0.0f, 1.0f};
  int32_t knee = 0;                     // PMD: the name contains "ひざ"
  int32_t has_rigid_body = 0;           // some rigid body is attached to the bone
  int32_t rigid_body_index = -1;        // the last such body, in file order
  // PMX inherited rotation / translation (the baker mixes them while recording).
  int32_t inherit = 0;                  // inherits rotation or translation
  int32_t inherit_rotation = 0;
  int32_t inherit_translation = 0;
  int32_t inherit_source = -1;          // bone index
  float inherit_ratio = 0.0f;
  // Set by the reader from the IK list: the bone is an IK effector or link
  // (its pose changes in the bake, so its keys are sampled over the whole
  // motion), or it is not but its parent is (its local matrix is recorded
  // per frame).
  int32_t full_length = 0;
  int32_t matrix_keys = 0;

  // --- the baker's work fields
  READ_ANIM* anim = nullptr;
  // Sample arrays of the bone's two key sets (views into the key sets).
  VECTOR3F* translation_values = nullptr;
  QUATERNION* rotation_values = nullptr;
  float* translation_times = nullptr;
  float* rotation_times = nullptr;
  std::vector<MATRIX44> matrix_key_buffer;  // L + 1 local matrices (matrix_keys bones)
  std::vector<MATRIX44> physics_buffer;     // L + 1 local matrices (rigid-body bones)
  int32_t physics_keys_made = 0;
  int32_t created_by_bake = 0;
  MATRIX44 world{};  // row vectors, translation in the fourth row
  VECTOR3F translation{};
  QUATERNION rotation{0.0f, 0.0f, 0.0f, 1.0f};
  MATRIX44 ik_local{};
  QUATERNION ik_rotation{0.0f, 0.0f, 0.0f, 1.0f};
  const VMD_KEYSET* vmd_keyset = nullptr;
  const VMD_BONE_KEY* key_cursor = nullptr;
};

// One link of an IK chain. PMD links carry only the bone; PMX links may
// carry angle limits (radians).
struct IK_LINK {
  int32_t bone = 0;  // bone index
  int32_t limit = 0;
  VECTOR3F lower{};
  VECTOR3F upper{};
};

// One IK bone. The reader keeps the entries in an array and links them into
// the solving order: ascending bone index of the first link, an entry going
// before the first entry whose key is equal or greater (so equal keys end up
// in reverse file order).
struct IK_ENTRY {
  const void* source_record = nullptr;  // the reader's own record
  BAKE_BONE* ik_bone = nullptr;         // its world position is the goal
  BAKE_BONE* effector = nullptr;        // the bone brought to the goal
  std::vector<IK_LINK> links;           // PMD: from the effector's parent upwards
  int32_t iterations = 0;
  float angle_unit = 0.0f;  // PMD: the file's limit angle as stored; PMX: radians
  int32_t has_knee = 0;     // PMD: the IK bone, the effector or a link is a knee
  IK_ENTRY* prev = nullptr;
  IK_ENTRY* next = nullptr;
};

// A rigid body as the model file gives it (PMD units; PMX readers store the
// model-space position, which the physics baking makes bone-relative).
struct BAKE_RIGIDBODY {
  std::string name;  // CP932
  int32_t bone_index = -1;  // after the centre-bone substitution
  BAKE_BONE* bone = nullptr;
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
  int32_t mode = 0;       // 0 follows the bone, 1 simulated, 2 simulated keeping the bone position
  int32_t on_center = 0;  // the bone is the one named "センター": never driven by the body
};

// A joint as the model file gives it (spring constants as stored).
struct BAKE_JOINT {
  std::string name;  // CP932
  int32_t body_a = 0;
  int32_t body_b = 0;
  VECTOR3F position{};
  VECTOR3F rotation{};
  VECTOR3F translation_min{};
  VECTOR3F translation_max{};
  VECTOR3F rotation_min{};
  VECTOR3F rotation_max{};
  VECTOR3F spring_translation{};
  VECTOR3F spring_rotation{};
};
