#pragma once
// The bake's own work space, one record per bone of the rig and indexed like
// MODEL_RIG::bones: the bone's animation and sample arrays in the motion
// being baked, its current pose and world matrix, the IK solver's working
// copies and the per-frame matrix buffers. The rig itself (what the reader
// describes) stays read-only during a bake.
#include <cstdint>
#include <vector>

#include "model/read/model_rig.h"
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
  std::vector<MATRIX44> matrix_key_buffer;  // L + 1 local matrices (matrix-keys bones)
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

// The bones whose keys are sampled over the whole motion and rewritten by
// the bake: IK links and effectors, and PMX bones that inherit rotation or
// translation (Parts 6.2, 6.3).
inline bool IsFullLengthBone(const BAKE_BONE& bone) {
  return bone.full_length != 0 || bone.inherit != 0;
}

// The work space of one model's bake: bones[i] belongs to rig.bones[i].
struct BAKE_WORK {
  std::vector<BAKE_BONE_WORK> bones;
};
