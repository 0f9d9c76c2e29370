#pragma once
// The bake's own work space, one record per bone of the rig and indexed like
// MODEL_RIG::bones: the bone's animation and sample arrays in the motion
// being baked, its current pose and world matrix, the IK solver's working
// copies and the per-frame matrix buffers. The rig itself (what the reader
// describes) stays read-only during a bake.
#include <cstdint>
#include <vector>

#include "readmodel/model_rig.h"
#include "readmodel/read_model.h"
#include "motion/bake_keys.h"
#include "platform/math_types.h"

struct READ_ANIM;
struct VMD_KEYSET;
struct VMD_BONE_KEY;

struct BAKE_BONE_WORK {
  READ_ANIM* anim = nullptr;  // this bone's animation in the current motion; null when none
  // Sample arrays of the animation's two key sets (views into the key sets).
  VECTOR3F* translation_values = nullptr;
  QUATERNION* rotation_values = nullptr;
  float* translation_times = nullptr;
  float* rotation_times = nullptr;
  VECTOR3F sample_rest{};   // the rest translation the samples add the keys' translations to
  int32_t sample_step = 2;  // half frames per sample (see SampleStep)
  // Matrix-keys bones whose keys the recording makes: the keys, one per
  // whole frame, written straight into the arrays that the conversion after
  // the loop hands to the bone's key sets.
  MATRIX_KEY_ARRAYS matrix_keys;
  std::vector<MATRIX44> physics_buffer;  // L + 1 local matrices (rigid-body bones)
  int32_t physics_keys_made = 0;
  int32_t created_by_bake = 0;
  MATRIX44 world{};  // row vectors, translation in the fourth row
  VECTOR3F translation{};
  QUATERNION rotation{0.0f, 0.0f, 0.0f, 1.0f};
  MATRIX44 ik_local{};
  QUATERNION ik_rotation{0.0f, 0.0f, 0.0f, 1.0f};
  const VMD_KEYSET* vmd_keyset = nullptr;
  const VMD_BONE_KEY* key_cursor = nullptr;
  int32_t sample_count = 0;  // entries of the sample arrays (set by the loop's set-up)

  // Fixed for the rig, filled by PrepareBakeWork.
  int32_t parent = -1;       // the parent bone's index; -1 for a root
  int32_t whole_motion = 0;  // full-length or inherit: posed on whole frames, its keys rewritten
  // The bone whose pose an inheriting bone mixes in: the end of its source
  // chain for rotation and for translation; -1 when it inherits nothing.
  int32_t inherit_rotation_from = -1;
  int32_t inherit_translation_from = -1;
};

// The bones whose keys are sampled over the whole motion and rewritten by
// the bake: IK links and effectors, and PMX bones that inherit rotation or
// translation.
inline bool IsFullLengthBone(const BAKE_BONE& bone) {
  return bone.full_length != 0 || bone.inherit != 0;
}

// Half frames per sample of a bone's sample arrays: 2, one sample per whole
// frame, which the bake loop works the half frames in between out from the
// keys for. A matrix-keys bone with keys of its own and a rigid body, when
// the physics runs, keeps a sample on every half frame (1): neither the
// matrix-key conversion nor the recording rewrites it, and its samples stay
// its keys unless the physics makes them. (An animation the bake makes for
// a bone holds whole frames only, whatever this says.)
inline int32_t SampleStep(const BAKE_BONE& bone, bool physics) {
  return physics && bone.matrix_keys && bone.has_rigid_body ? 1 : 2;
}

// One link of an IK chain, resolved to bone indices.
struct BAKE_IK_LINK {
  int32_t bone = 0;
  int32_t parent = -1;
  int32_t knee = 0;          // PMD: bends only about the parent's x axis, one way
  int32_t limit = 0;         // PMX: angle limits apply
  int32_t single_axis = -1;  // PMX limits allow turning about this axis only (0 x, 1 y, 2 z)
  VECTOR3F lower{};
  VECTOR3F upper{};
  // The bound of one turn, half angle 2 x (index + 1) x the entry's angle
  // unit: its sine and cosine, and the cosine of the full angle below which
  // a turn is bounded (above 1 when every turn is).
  float bound_sin = 0.0f;
  float bound_cos = 1.0f;
  float bound_dot = -2.0f;
};

// One IK entry of the rig in solving order, resolved to bone indices.
struct BAKE_IK {
  int32_t ik_bone = 0;
  int32_t effector = 0;
  int32_t effector_parent = -1;
  int32_t iterations = 0;
  float angle_unit = 0.0f;
  std::vector<BAKE_IK_LINK> links;
};

// The work space of one model's bake: bones[i] belongs to rig.bones[i].
struct BAKE_WORK {
  std::vector<BAKE_BONE_WORK> bones;
  std::vector<BAKE_IK> iks;  // solving order; entries naming bones out of range are left out
};
