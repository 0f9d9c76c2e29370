#pragma once
// The rig a PMD or PMX reader describes beside the read model: one BAKE_BONE
// per bone, the IK list, and the rigid bodies and joints as the file gives
// them. The motion bake reads it (IK, inherited rotation, physics); its own
// per-bone work space lives with the bake, indexed like the bones here.
#include <cstdint>
#include <string>
#include <vector>

#include "readmodel/physics_params.h"
#include "platform/math_types.h"

struct READ_FRAME;

// One bone of the model, in the file's bone order, as the reader describes
// it.
struct BAKE_BONE {
  const void* source_record = nullptr;  // the reader's own record of the bone
  READ_FRAME* frame = nullptr;          // the bone's frame; its parent leads to the parent bone
  int32_t bone_type = 0;                // PMD: the file's bone type
  VECTOR3F head_position{};             // model space, as in the file
  VECTOR3F rest_translation{};          // the frame's translation
  QUATERNION rest_rotation{0.0f, 0.0f, 0.0f, 1.0f};
  int32_t knee = 0;               // PMD: the name contains "ひざ"
  int32_t has_rigid_body = 0;     // some rigid body is attached to the bone
  int32_t rigid_body_index = -1;  // the last such body, in file order
  // PMX inherited rotation / translation (the bake mixes them while recording).
  int32_t inherit = 0;  // inherits rotation or translation
  int32_t inherit_rotation = 0;
  int32_t inherit_translation = 0;
  int32_t inherit_source = -1;  // bone index
  float inherit_ratio = 0.0f;
  // Set by the reader from the IK list: the bone is an IK effector or link
  // (its pose changes in the bake, so its keys are sampled over the whole
  // motion), or it is not but its parent is (its local matrix is recorded
  // per frame).
  int32_t full_length = 0;
  int32_t matrix_keys = 0;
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
struct BAKE_RIGIDBODY : RIGIDBODY_PARAMS {
  std::string name;         // CP932
  int32_t bone_index = -1;  // after the centre-bone substitution
  BAKE_BONE* bone = nullptr;
  int32_t on_center = 0;  // the bone is the one named "センター": never driven by the body
};

// A joint as the model file gives it.
struct BAKE_JOINT : JOINT_PARAMS {
  std::string name;    // CP932
  int32_t body_a = 0;  // body indices in file order
  int32_t body_b = 0;
};

// A morph as the bake needs it: bone morphs move bones, group and flip
// morphs pass their weight on (members are indices into MODEL_RIG::morphs;
// loops already cut by the reader); other kinds are listed only so that the
// indices hold.
struct RIG_MORPH_BONE {
  int32_t bone = 0;  // bone index
  VECTOR3F translation{};
  QUATERNION rotation{0.0f, 0.0f, 0.0f, 1.0f};
};
struct RIG_MORPH_MEMBER {
  int32_t morph = 0;
  float factor = 0.0f;
};
struct RIG_MORPH {
  std::string name;  // CP932
  int32_t kind = 0;  // kShapeKind... of the read model
  std::vector<RIG_MORPH_MEMBER> members;
  std::vector<RIG_MORPH_BONE> bones;
};

// Where a loaded file's motions come from.
enum RIG_MOTIONS {
  kRigNoMotions = 0,         // MQO: none
  kRigSearchMotions = 1,     // PMD, PMX: the numbered motion files beside the model
  kRigStandaloneMotion = 2,  // a motion file given as the model: the file itself
};

// Everything a reader hands to the load besides the read model. Pointers
// into bones and iks stay valid while the rig lives (the vectors are sized
// once by the reader).
struct MODEL_RIG {
  std::vector<BAKE_BONE> bones;  // file bone order
  std::vector<IK_ENTRY> iks;     // file order, linked in solving order
  IK_ENTRY* ik_first = nullptr;
  std::vector<BAKE_RIGIDBODY> bodies;  // only when the physics sections were read
  std::vector<BAKE_JOINT> joints;
  // Every morph of the file, in file order, when some morph moves bones;
  // else empty.
  std::vector<RIG_MORPH> morphs;
  int32_t pmx = 0;  // 0 PMD, 1 PMX: which IK solver runs and the message prefix
  RIG_MOTIONS motions = kRigNoMotions;
  // kRigStandaloneMotion: the motion file image (the loaded file itself).
  const uint8_t* motion_image = nullptr;
  size_t motion_size = 0;

  MODEL_RIG() = default;
  MODEL_RIG(const MODEL_RIG&) = delete;
  MODEL_RIG& operator=(const MODEL_RIG&) = delete;
  // Moving keeps every element where it is (the read model points at them).
  MODEL_RIG(MODEL_RIG&&) = default;
  MODEL_RIG& operator=(MODEL_RIG&&) = default;
};
