#pragma once
// One baked motion as the bake cache keeps it: everything the motion bake
// wrote into the read model for one motion file (its animation set, the
// set's animations, their key sets and every key, bit for bit), without the
// names that depend on where the motion stands in the model's motion search
// ("Anim%03d" and the camera frame "Camera%03d"): those are made again when
// the motion is read back.
//
// Key values (and times that are not simply counted) are written as byte
// planes of their bit patterns' differences (key_planes.h), which zstd
// compresses well and which give back every bit.
//
// One complete animation set in (EncodeBakedMotion), one animation set out
// (DecodeBakedMotion checks the bytes completely, AttachBakedMotion adds
// the result to a read model).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "readmodel/read_model.h"

struct BAKED_KEYSET {
  uint8_t key_type = 0;
  uint8_t data_type = 0;
  uint8_t time_type = 0;
  int32_t target_index = 0;
  float total_time = 0.0f;
  int32_t key_count = 0;
  float step = 0.0f;
  float start_time = 0.0f;
  KeyFloats times;
  KeyFloats values;
};

struct BAKED_ANIM {
  // The animation of the motion's camera frame, which the bake adds to the
  // model; target_name and target_frame_index then come from that frame.
  bool camera = false;
  // The target name is the target frame's own string, not a copy.
  bool frame_own_name = false;
  std::string target_name;
  int32_t target_frame_index = 0;
  float max_time = 0.0f;
  int32_t rotation_order = 0;
  std::vector<BAKED_KEYSET> keysets;
};

struct BAKED_MOTION {
  bool keys_prepared = false;  // the key sets were prepared before they were stored
  float start_time = 0.0f;
  float total_time = 0.0f;
  int32_t set_values[2] = {0, 0};
  std::vector<BAKED_ANIM> anims;
};

// The bytes of one complete animation set of the model. The animation whose
// key sets drive a camera (data type kDataTypeCamera) is the camera frame's;
// a set with more than one such animation is refused. 0, or -1 (nothing
// logged) when it cannot be encoded.
int EncodeBakedMotion(const READ_MODEL& model, const READ_ANIMSET& set, std::vector<uint8_t>& out);

// Reads what EncodeBakedMotion wrote, checking every count against the
// bytes left before anything is allocated, every key type, and that each
// key set holds the keys it claims. 0, or -1 (nothing logged) when the bytes
// are not such a motion; out is then empty.
int DecodeBakedMotion(const uint8_t* data, size_t size, BAKED_MOTION& out);

// The key-data bytes the motion's key sets add to a read model's total.
int64_t BakedMotionKeyBytes(const BAKED_MOTION& motion);

// Adds the motion to the model as the animation set set_name, its camera
// animation on a new frame "Camera%03d" of motion_number, and raises the
// model's key-data total by BakedMotionKeyBytes, as the bake does. The key
// arrays move out of motion. The new set; null, with nothing added, when the
// total would leave int32 (check that first: the bake of the motion logs
// its own line for it), or null after the read model's allocation line, the
// set then maybe half made, like a failed bake's.
READ_ANIMSET* AttachBakedMotion(READ_MODEL& model, BAKED_MOTION& motion, const char* set_name,
                                int motion_number);

// The key-data bytes of one key set as the read model counts them: the
// value bytes of its keys, and 4 more per key with explicit times.
int64_t KeySetDataBytes(uint8_t key_type, uint8_t time_type, int32_t key_count);
