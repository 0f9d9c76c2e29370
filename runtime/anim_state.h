#pragma once
// The records with which a model instance plays animation sets: one
// ANIM_ATTACH per attachment slot, its ANIM_STATE (current time, current
// key of every key set, evaluated pose of every animated frame), and per
// frame and slot a FRAME_ANIM_LINK that points the frame at the entry that
// drives it.
#include <cstdint>
#include <memory>
#include <vector>

#include "convert/model_base.h"
#include "platform/math_types.h"

struct FRAME;

// Pose flags of an entry.
constexpr uint32_t kPoseTranslation = 1;
constexpr uint32_t kPoseScale = 2;
constexpr uint32_t kPoseEuler = 4;
constexpr uint32_t kPoseQuaternionKey0 = 8;   // from key type 0
constexpr uint32_t kPoseReadyMatrix = 16;     // the entry carries a ready local matrix
constexpr uint32_t kPoseQuaternionKey7 = 32;  // from key type 7

// Where playback stands in one key set.
struct KEYSET_STATE {
  const KEYSET_BASE* keyset = nullptr;
  int32_t shape_index = -1;  // weight slot of a shape-weight key set; -1 until mapped
  float last_value = 0.0f;
  int32_t key = 0;  // the last key whose time is not above the current time
};

// The evaluated pose of one animation of the set.
struct ANIM_ENTRY {
  const ANIM_BASE* anim = nullptr;
  FRAME* frame = nullptr;  // the instance frame it drives; null when unlinked
  VECTOR3F translation{0, 0, 0};
  VECTOR3F scale{1, 1, 1};
  VECTOR3F rotation{0, 0, 0};
  int32_t rotation_order = 0;
  QUATERNION quaternion{0, 0, 0, 1};
  uint32_t pose_flags = 0;
  MATRIX34 local{};  // composed from the pose, or the ready matrix (flag 16)
  uint8_t composed = 0;
  KEYSET_STATE* keysets = nullptr;  // anim->keyset_count of them
  float* weights = nullptr;         // one per shape of the target frame
  int32_t weight_count = 0;
};

struct ANIM_STATE {
  const ANIMSET_BASE* anim_set = nullptr;
  uint8_t evaluated = 0;
  float time = 0.0f;
  std::vector<ANIM_ENTRY> entries;  // one per animation of the set
  std::vector<KEYSET_STATE> keysets;
  std::vector<float> weights;
};

// One attachment slot.
struct ANIM_ATTACH {
  uint8_t used = 0;
  int32_t source_model = -1;  // model handle supplying the set; -1 the instance itself
  int32_t source_base = -1;   // model base handle referenced for a foreign source, else -1
  int32_t set_index = 0;
  int32_t match_by_name = 0;
  int32_t driven_frames = 0;
  std::unique_ptr<ANIM_STATE> state;
};

// Frame f's link for slot a lives at f x capacity + a.
struct FRAME_ANIM_LINK {
  uint8_t used = 0;
  float rate = 0.0f;
  ANIM_ENTRY* entry = nullptr;  // null when the slot's set does not animate the frame
};
